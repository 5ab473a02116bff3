#include "api/engine_format.h"
#include "api/process.h"

using namespace orbine_engine;

// Real-time safe: one atomic load of the gain, then the samples; no lock, no allocation, no
// system call. A gain set before the call applies to the whole chunk.
extern "C" int orbine_ProcessAudio_Planar(ProcessHandle process, const float* const* in,
                                          float* const* out) {
    if (process == nullptr || in == nullptr || out == nullptr) return -1;
    for (int channel = 0; channel < CHANNEL_COUNT; ++channel) {
        if (in[channel] == nullptr || out[channel] == nullptr) return -1;
    }
    const float gain = process->config.gain().linear();
    const std::uint32_t frames = process->chunk_frames;
    for (int channel = 0; channel < CHANNEL_COUNT; ++channel) {
        const float* source = in[channel];
        float* target = out[channel];
        for (std::uint32_t i = 0; i < frames; ++i) target[i] = source[i] * gain;
    }
    return 0;
}
