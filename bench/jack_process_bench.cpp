// on_jack_process next to the same engine calls made directly, on the stand-in engine: what the
// callback's chunk loop and buffer look-ups cost on top of the processing itself.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine_api.h"
#include "host_state.h"
#include "jack_process.h"

namespace {

// The four port buffers of one period, of the largest period measured. On cache lines of their
// own, as JACK's port buffers are: where the linker happens to place them would otherwise weigh
// more than the callback's own work.
constexpr std::size_t max_frames = 2048;
alignas(64) std::array<std::array<float, max_frames>, 4> buffers;

// Stands in for libjack: the ports are indices into `buffers`.
jack_port_t* port(std::size_t index) { return reinterpret_cast<jack_port_t*>(index + 1); }

class EngineProcess {
public:
    EngineProcess() {
        char dir_template[] = "/tmp/orbine-bench-XXXXXX";
        dir_ = mkdtemp(dir_template);
        instance = std::make_shared<ProcessInstance>();
        instance->process = orbine_InitProcess3(dir_.c_str(), instance->parameter_set, 64);
        in_ports[0] = port(0);
        in_ports[1] = port(1);
        out_ports[0] = port(2);
        out_ports[1] = port(3);
        for (auto& buffer : buffers)
            for (std::size_t i = 0; i < max_frames; ++i)
                buffer[i] = static_cast<float>(i % 97) / 97.0f;
    }
    ~EngineProcess() {
        instance.reset();
        std::filesystem::remove_all(dir_);
    }

private:
    std::string dir_;
};

EngineProcess& engine_process() {
    static EngineProcess process;
    return process;
}

void BM_OnJackProcess(benchmark::State& state) {
    engine_process();
    const auto nframes = static_cast<jack_nframes_t>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(on_jack_process(nframes, nullptr));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_EngineCallsDirectly(benchmark::State& state) {
    engine_process();
    const ProcessHandle process = instance->process;
    const auto nframes = static_cast<std::uint32_t>(state.range(0));
    const std::uint32_t chunk = orbine_GetProcessChunkFrames(process);
    for (auto _ : state) {
        const float* in[2] = {buffers[0].data(), buffers[1].data()};
        float* out[2] = {buffers[2].data(), buffers[3].data()};
        for (std::uint32_t done = 0; done < nframes; done += chunk) {
            orbine_ProcessAudio_Planar(process, in, out);
            for (int c = 0; c < 2; ++c) {
                in[c] += chunk;
                out[c] += chunk;
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_OnJackProcess)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(BM_EngineCallsDirectly)->Arg(64)->Arg(256)->Arg(1024);

}  // namespace

void* jack_port_get_buffer(jack_port_t* port, jack_nframes_t) {
    return buffers[reinterpret_cast<std::size_t>(port) - 1].data();
}

BENCHMARK_MAIN();
