// on_process in steady state next to the same engine calls made straight on the port buffers:
// the difference is what the FIFOs and their one chunk of latency cost.
#include <benchmark/benchmark.h>
#include <pipewire/filter.h>
#include <spa/node/io.h>

#include <cstdint>

#include "engine_api.h"
#include "fake_dsp_port.h"
#include "fake_engine.h"
#include "filter_data.h"
#include "instance_factory.h"
#include "process_callback.h"

namespace {

using test_support::FakeDspPort;

// Both roads run over the same ports and the same fake engine doing a gain.
struct Setup {
    Setup(std::uint32_t period, std::uint32_t chunk)
        : in{FakeDspPort(period), FakeDspPort(period)},
          out{FakeDspPort(period), FakeDspPort(period)} {
        fake_engine::Script script;
        script.processing = fake_engine::Processing::gain;
        script.gain = 0.5f;
        script.process_chunk_frames = chunk;
        fake_engine::reset(script);
        for (auto& port : in) {
            for (std::uint32_t i = 0; i < period; ++i) {
                port.samples[i] = static_cast<float>(i) / static_cast<float>(period);
            }
        }
        data.in_ports = {&in[0], &in[1]};
        data.out_ports = {&out[0], &out[1]};
        data.factory = [this](std::uint32_t frames) { return make_instance(settings, frames); };
        position.clock.duration = period;
        on_process(&data, &position);  // builds the instance
    }

    InstanceSettings settings;
    FakeDspPort in[2];
    FakeDspPort out[2];
    spa_io_position position{};
    FilterData data;  // last: torn down first
};

void BM_OnProcess(benchmark::State& state) {
    const auto period = static_cast<std::uint32_t>(state.range(0));
    Setup setup(period, static_cast<std::uint32_t>(state.range(1)));
    for (auto _ : state) {
        on_process(&setup.data, &setup.position);
        benchmark::DoNotOptimize(setup.out[0].samples.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * period);
}

// What a host without FIFOs does: the four buffers, the chunk size, one call per chunk in place.
void BM_DirectEngineCalls(benchmark::State& state) {
    const auto period = static_cast<std::uint32_t>(state.range(0));
    Setup setup(period, static_cast<std::uint32_t>(state.range(1)));
    const ProcessHandle process = setup.data.instance->process;
    for (auto _ : state) {
        const float* in[2];
        float* out[2];
        for (int ch = 0; ch < 2; ++ch) {
            in[ch] = static_cast<const float*>(pw_filter_get_dsp_buffer(&setup.in[ch], period));
        }
        for (int ch = 0; ch < 2; ++ch) {
            out[ch] = static_cast<float*>(pw_filter_get_dsp_buffer(&setup.out[ch], period));
        }
        const std::uint32_t chunk = orbine_GetProcessChunkFrames(process);
        for (std::uint32_t pos = 0; pos + chunk <= period; pos += chunk) {
            const float* chunk_in[2] = {in[0] + pos, in[1] + pos};
            float* chunk_out[2] = {out[0] + pos, out[1] + pos};
            orbine_ProcessAudio_Planar(process, chunk_in, chunk_out);
        }
        benchmark::DoNotOptimize(setup.out[0].samples.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * period);
}

void periods_and_chunks(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"period", "chunk"});
    for (const std::int64_t period : {256, 1024}) {
        for (const std::int64_t chunk : {64, 256}) {
            benchmark->Args({period, chunk});
        }
    }
}

BENCHMARK(BM_OnProcess)->Apply(periods_and_chunks);
BENCHMARK(BM_DirectEngineCalls)->Apply(periods_and_chunks);

}  // namespace

BENCHMARK_MAIN();
