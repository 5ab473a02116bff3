// on_process in steady state next to the same engine calls made straight on the port buffers,
// and next to the bound of its design: those calls plus copying one chunk per channel per
// period, the carried chunk of the in-place road. The differences are what the road costs.
#include <benchmark/benchmark.h>
#include <pipewire/filter.h>
#include <spa/node/io.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine_api.h"
#include "fake_dsp_port.h"
#include "fake_engine.h"
#include "filter_data.h"
#include "instance_factory.h"
#include "process_callback.h"

namespace {

using test_support::FakeDspPort;

// All roads run over the same ports and the same fake engine doing a gain. The ports hold at
// least a chunk, so that the direct calls can run on them at periods shorter than a chunk.
struct Setup {
    Setup(std::uint32_t period, std::uint32_t chunk)
        : period(period),
          in{FakeDspPort(std::max(period, chunk)), FakeDspPort(std::max(period, chunk))},
          out{FakeDspPort(std::max(period, chunk)), FakeDspPort(std::max(period, chunk))},
          carried(chunk) {
        fake_engine::Script script;
        script.processing = fake_engine::Processing::gain;
        script.gain = 0.5f;
        script.process_chunk_frames = chunk;
        fake_engine::reset(script);
        for (auto& port : in) {
            for (std::size_t i = 0; i < port.samples.size(); ++i) {
                port.samples[i] = static_cast<float>(i) / static_cast<float>(port.samples.size());
            }
        }
        data.in_ports = {&in[0], &in[1]};
        data.out_ports = {&out[0], &out[1]};
        data.factory = [this](std::uint32_t frames) { return make_instance(settings, frames); };
        position.clock.duration = period;
        on_process(&data, &position);  // builds the instance
    }

    std::uint32_t period;
    InstanceSettings settings;
    FakeDspPort in[2];
    FakeDspPort out[2];
    std::vector<float> carried;  // the bound's chunk carried from period to period
    spa_io_position position{};
    FilterData data;  // last: torn down first
};

// One period as a host without FIFOs would run it: the four buffers, the chunk size, and one
// engine call per chunk of frames that came in, in place on the port buffers. At periods
// shorter than a chunk that is one call every few periods, on a chunk's worth of the buffers.
// Returns the output buffers.
struct Outputs {
    float* out[2];
};
Outputs direct_engine_calls(Setup& setup, std::uint32_t& pending) {
    const ProcessHandle process = setup.data.instance->process;
    const float* in[2];
    Outputs outputs{};
    for (int ch = 0; ch < 2; ++ch) {
        in[ch] = static_cast<const float*>(pw_filter_get_dsp_buffer(&setup.in[ch], setup.period));
    }
    for (int ch = 0; ch < 2; ++ch) {
        outputs.out[ch] =
            static_cast<float*>(pw_filter_get_dsp_buffer(&setup.out[ch], setup.period));
    }
    const std::uint32_t chunk = orbine_GetProcessChunkFrames(process);
    pending += setup.period;
    for (std::uint32_t pos = 0; pending >= chunk; pending -= chunk, pos += chunk) {
        const float* chunk_in[2] = {in[0] + pos, in[1] + pos};
        float* chunk_out[2] = {outputs.out[0] + pos, outputs.out[1] + pos};
        orbine_ProcessAudio_Planar(process, chunk_in, chunk_out);
    }
    return outputs;
}

template <typename Period>
void run_periods(benchmark::State& state, Period period) {
    Setup setup(static_cast<std::uint32_t>(state.range(0)),
                static_cast<std::uint32_t>(state.range(1)));
    for (auto _ : state) {
        period(setup);
        benchmark::DoNotOptimize(setup.out[0].samples.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * setup.period);
}

void BM_OnProcess(benchmark::State& state) {
    run_periods(state, [](Setup& setup) { on_process(&setup.data, &setup.position); });
}

void BM_DirectEngineCalls(benchmark::State& state) {
    std::uint32_t pending = 0;
    run_periods(state, [&](Setup& setup) { direct_engine_calls(setup, pending); });
}

// The least a host with one chunk of latency can do: the direct calls, and the carried chunk
// copied to each output.
void BM_DesignBound(benchmark::State& state) {
    std::uint32_t pending = 0;
    run_periods(state, [&](Setup& setup) {
        const Outputs outputs = direct_engine_calls(setup, pending);
        for (float* out : outputs.out) {
            std::memcpy(out, setup.carried.data(), setup.carried.size() * sizeof(float));
        }
    });
}

void periods_and_chunks(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"period", "chunk"});
    for (const std::int64_t period : {64, 256, 1024, 4096}) {
        for (const std::int64_t chunk : {64, 256}) {
            benchmark->Args({period, chunk});
        }
    }
}

BENCHMARK(BM_OnProcess)->Apply(periods_and_chunks);
BENCHMARK(BM_DirectEngineCalls)->Apply(periods_and_chunks);
BENCHMARK(BM_DesignBound)->Apply(periods_and_chunks);

}  // namespace

BENCHMARK_MAIN();
