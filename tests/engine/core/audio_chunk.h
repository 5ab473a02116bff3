// One chunk of audio for the engine's processing: random input on two channels, and outputs
// followed by guard samples that processing must not touch.
#pragma once

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "engine_api.h"

namespace engine_test {

// Two channels of `frames` samples, with guard samples after them that processing must not touch.
struct Chunk {
    static constexpr std::size_t GUARD = 8;
    static constexpr float GUARD_VALUE = 12345.0f;

    explicit Chunk(std::size_t frames, unsigned seed = 1) : frames(frames) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
        for (auto* channel : {&in_left, &in_right}) {
            channel->resize(frames);
            for (float& value : *channel) value = sample(random);
        }
        out_left.assign(frames + GUARD, GUARD_VALUE);
        out_right.assign(frames + GUARD, GUARD_VALUE);
    }
    int process(ProcessHandle process) {
        const float* in[] = {in_left.data(), in_right.data()};
        float* out[] = {out_left.data(), out_right.data()};
        return orbine_ProcessAudio_Planar(process, in, out);
    }
    // The factor every output sample holds to its input, to float rounding; NaN when the
    // samples do not share one (gains one step apart differ by far more).
    float uniform_gain() const {
        const float gain = out_left[0] / in_left[0];
        for (std::size_t i = 0; i < frames; ++i) {
            for (const float ratio : {out_left[i] / in_left[i], out_right[i] / in_right[i]}) {
                if (std::fabs(ratio - gain) > gain * 1e-6f) return NAN;
            }
        }
        return gain;
    }
    bool guards_intact() const {
        for (std::size_t i = frames; i < frames + GUARD; ++i) {
            if (out_left[i] != GUARD_VALUE || out_right[i] != GUARD_VALUE) return false;
        }
        return true;
    }

    std::size_t frames;
    std::vector<float> in_left, in_right, out_left, out_right;
};

}  // namespace engine_test
