// One chunk through orbine_ProcessAudio_Planar next to a plain gain loop over the same samples:
// what the engine's call costs above the arithmetic itself.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine_api.h"

namespace {

// The engine runs at its default 0 dB; the engine does not treat 1.0 specially, and a float
// multiply costs the same whatever the factor.
constexpr float GAIN = 1.0f;

struct Samples {
    explicit Samples(std::size_t frames)
        : in_left(frames), in_right(frames), out_left(frames), out_right(frames) {
        for (std::size_t i = 0; i < frames; ++i) {
            in_left[i] = static_cast<float>(i % 97) / 97.0f - 0.5f;
            in_right[i] = -in_left[i];
        }
    }
    std::vector<float> in_left, in_right, out_left, out_right;
};

// A process without storage and without update thread.
class BenchProcess {
public:
    explicit BenchProcess(std::uint32_t frames) {
        set_ = orbine_NewParameters();
        orbine_SetParameter(set_, "STORAGE_RO", "1");
        process_ = orbine_InitProcess3("", set_, frames);
    }
    ~BenchProcess() {
        orbine_ExitProcess(process_);
        orbine_FreeParameters(set_);
    }
    ProcessHandle handle() const { return process_; }

private:
    ParameterSetHandle set_ = nullptr;
    ProcessHandle process_ = nullptr;
};

void BM_ProcessAudioPlanar(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    BenchProcess process(frames);
    if (process.handle() == nullptr) {
        state.SkipWithError("no process");
        return;
    }
    Samples samples(frames);
    const float* in[] = {samples.in_left.data(), samples.in_right.data()};
    float* out[] = {samples.out_left.data(), samples.out_right.data()};
    for (auto _ : state) {
        orbine_ProcessAudio_Planar(process.handle(), in, out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frames);
}

void BM_PlainGainLoop(benchmark::State& state) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    Samples samples(frames);
    const float* in[] = {samples.in_left.data(), samples.in_right.data()};
    float* out[] = {samples.out_left.data(), samples.out_right.data()};
    float gain = GAIN;
    for (auto _ : state) {
        benchmark::DoNotOptimize(gain);
        for (int channel = 0; channel < 2; ++channel) {
            for (std::size_t i = 0; i < frames; ++i) out[channel][i] = in[channel][i] * gain;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frames);
}

BENCHMARK(BM_ProcessAudioPlanar)->Arg(64)->Arg(256);
BENCHMARK(BM_PlainGainLoop)->Arg(64)->Arg(256);

}  // namespace

BENCHMARK_MAIN();
