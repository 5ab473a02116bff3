// A PipeWire filter node for tests: plays a known signal on its outputs (play_1, play_2, ...)
// and records its inputs (rec_1, rec_2, ...), every sample tagged with the graph clock's frame.
//
// Use one client that only plays and another that only records around the node under test:
// PipeWire then runs them in graph order within one cycle (player, node under test, recorder),
// so a recorded sample tagged with frame t holds the player's sample of frame t as processed.
//
// A recording client also listens to the daemon's profiler, which reports every cycle of every
// driver, and notes the cycles of its own driver that did not finish in time (xruns): what came
// out there is not the node's doing.
#pragma once

#include <spa/utils/hook.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "recording_check.h"

struct pw_context;
struct pw_core;
struct pw_filter;
struct pw_proxy;
struct pw_registry;
struct pw_thread_loop;
struct spa_dict;
struct spa_io_position;
struct spa_pod;

namespace test_support {

// The played signal: a value per channel and frame, exact in float, in [-0.5, 0.5), different on
// each channel and repeating only after 65536 frames.
float pipewire_test_signal(int channel, std::uint64_t frame);

// Frames, samples and the xruns the profiler reported on the recording's clock, up to the
// last recorded frame.
struct PipeWireRecording : RecordedAudio {
    std::vector<std::uint32_t> periods;  // the cycle length each sample came in
};

class PipeWireTestClient {
public:
    // Connects a node named `node_name` to the daemon at `remote` (its socket path) and waits
    // until it is on the graph, and with inputs, until it listens to the profiler. Throws
    // std::runtime_error when it does not get there.
    PipeWireTestClient(const std::string& remote, const std::string& node_name, int outputs,
                       int inputs, std::size_t record_capacity = 22 * 48000);
    PipeWireTestClient(const PipeWireTestClient&) = delete;
    PipeWireTestClient& operator=(const PipeWireTestClient&) = delete;
    ~PipeWireTestClient();

    std::string output_port(int index) const;  // from 0: "<node>:play_1" ...
    std::string input_port(int index) const;   // from 0: "<node>:rec_1" ...

    // Starts a new recording with the next cycle.
    void start_recording();
    // Polls until the recording holds `frames` frames (or is full).
    bool wait_recorded(std::size_t frames, std::chrono::milliseconds timeout) const;
    // A copy of what has been recorded so far, with the xruns reported up to its last frame
    // (waiting a little for the profiler's report to get that far); recording goes on.
    PipeWireRecording recording() const;
    // Cycles run so far.
    std::uint64_t cycles() const { return cycles_.load(); }

private:
    void close();
    // Binds the profiler when the registry announces it; on the thread loop.
    static void on_global(void* self, std::uint32_t id, std::uint32_t permissions, const char* type,
                          std::uint32_t version, const struct spa_dict* props);
    // Notes the cycles of this client's driver that ended with an xrun; on the thread loop.
    static void on_profile(void* self, const spa_pod* pod);
    // Real-time safe: no lock, no allocation; writes only into storage made by the constructor.
    static void on_process(void* self, spa_io_position* position);

    std::string node_name_;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_filter* filter_ = nullptr;
    spa_hook filter_listener_{};
    pw_registry* registry_ = nullptr;
    spa_hook registry_listener_{};
    pw_proxy* profiler_ = nullptr;
    spa_hook profiler_listener_{};
    std::vector<void*> outputs_;
    std::vector<void*> inputs_;
    std::vector<std::uint64_t> frames_;
    std::vector<std::uint32_t> periods_;
    std::vector<std::vector<float>> samples_;
    std::atomic<bool> restart_{false};
    std::atomic<bool> recording_{false};
    std::atomic<std::size_t> recorded_{0};
    std::atomic<std::uint64_t> cycles_{0};
    std::atomic<std::uint32_t> clock_id_{0};  // the driver's clock, from the process callback
    std::atomic<std::uint64_t> profiled_through_{0};  // first frame the profiler has not covered
    mutable std::mutex xrun_mutex_;
    std::vector<std::uint64_t> xrun_frames_;  // ascending, on the clock clock_id_ names
    std::int32_t last_xrun_count_ = -1;       // the driver's count, -1 before the first report
};

}  // namespace test_support
