/*
 * Builds a PipeWire filter node on its own thread loop, plays pipewire_test_signal on its outputs
 * and records its inputs into buffers sized once by the constructor. The constructor builds
 * context, core, filter and ports under the loop's lock, starts the loop, then waits for the first
 * on_process and, with inputs, the first profiler report; close tears it all down in reverse.
 * on_process runs on the real-time thread and shares state with other threads through atomics:
 * start_recording sets restart_, on_process resets recorded_ and then advances it, and
 * wait_recorded and recording read it with acquire. on_global binds the profiler, and on_profile
 * gathers xrun frames under xrun_mutex_, which recording filters to the recorded span.
 */
#include "pipewire_test_client.h"

#include <pipewire/extensions/profiler.h>
#include <pipewire/impl-module.h>
#include <pipewire/pipewire.h>
#include <spa/node/io.h>
#include <spa/param/profiler.h>
#include <spa/pod/iter.h>
#include <spa/pod/parser.h>

#include <algorithm>
#include <stdexcept>

#include "poll_until.h"

namespace test_support {
namespace {

// Bounds each of the constructor's two waits: for the first cycle and for the first profiler
// report.
constexpr auto connect_timeout = std::chrono::seconds(20);

// Only version and process are set; every other event stays null.
pw_filter_events make_events(void (*process)(void*, spa_io_position*)) {
    pw_filter_events events{};
    events.version = PW_VERSION_FILTER_EVENTS;
    events.process = process;
    return events;
}

// Each port carries mono 32-bit float DSP audio with mapped buffers; the returned pointer
// identifies the port to pw_filter_get_dsp_buffer in on_process.
void* add_port(pw_filter* filter, pw_direction direction, const std::string& name) {
    return pw_filter_add_port(filter, direction, PW_FILTER_PORT_FLAG_MAP_BUFFERS, sizeof(float),
                              pw_properties_new("format.dsp", "32 bit float mono audio",
                                                "port.name", name.c_str(), nullptr),
                              nullptr, 0);
}

// The activation status the profiler reports for a follower that processed its cycle in time
// (PipeWire's public headers do not name the values).
constexpr std::int32_t follower_finished = 3;

// One driver cycle as the profiler reports it.
struct ProfiledCycle {
    std::int32_t xrun_count = -1;  // the driver's own count so far
    bool follower_late = false;    // a follower had not finished when the cycle ended
    // Stays -1 when a report has no clock block.
    std::int32_t clock_id = -1;
    std::int64_t position = 0;
    // Stays 0 without a clock block, and on_profile skips cycles whose duration is not positive.
    std::int64_t duration = 0;
};

// Only the xrun count is kept; the struct's fields are parsed in order, so the counter and the
// three loads are read to get past them.
void parse_info(const spa_pod* info, ProfiledCycle& cycle) {
    std::int64_t counter = 0;
    float load_fast = 0, load_medium = 0, load_slow = 0;
    spa_pod_parse_struct(info, SPA_POD_Long(&counter), SPA_POD_Float(&load_fast),
                         SPA_POD_Float(&load_medium), SPA_POD_Float(&load_slow),
                         SPA_POD_Int(&cycle.xrun_count));
}

// Keeps clock id, position and duration; flags, name, nanosecond time and rate are read only to
// reach them in order.
void parse_clock(const spa_pod* clock, ProfiledCycle& cycle) {
    std::int32_t flags = 0;
    const char* name = nullptr;
    std::int64_t nsec = 0;
    spa_fraction rate{};
    spa_pod_parse_struct(clock, SPA_POD_Int(&flags), SPA_POD_Int(&cycle.clock_id),
                         SPA_POD_String(&name), SPA_POD_Long(&nsec), SPA_POD_Fraction(&rate),
                         SPA_POD_Long(&cycle.position), SPA_POD_Long(&cycle.duration));
}

// Runs once per follower block and ORs into follower_late, so one late follower marks the whole
// cycle; status starts as follower_finished, so only a status read as something else counts.
void parse_follower(const spa_pod* follower, ProfiledCycle& cycle) {
    std::int32_t id = 0;
    const char* name = nullptr;
    std::int64_t prev_signal = 0, signal = 0, awake = 0, finish = 0;
    std::int32_t status = follower_finished;
    spa_pod_parse_struct(follower, SPA_POD_Int(&id), SPA_POD_String(&name),
                         SPA_POD_Long(&prev_signal), SPA_POD_Long(&signal), SPA_POD_Long(&awake),
                         SPA_POD_Long(&finish), SPA_POD_Int(&status));
    cycle.follower_late = cycle.follower_late || status != follower_finished;
}

// Dispatches each property of one profiler object by key; follower blocks can come several times
// and each is parsed, other keys are ignored.
ProfiledCycle parse_profiled_cycle(const spa_pod* object) {
    ProfiledCycle cycle;
    const auto* body = reinterpret_cast<const spa_pod_object*>(object);
    const spa_pod_prop* prop;
    SPA_POD_OBJECT_FOREACH(body, prop) {
        if (prop->key == SPA_PROFILER_info) parse_info(&prop->value, cycle);
        if (prop->key == SPA_PROFILER_clock) parse_clock(&prop->value, cycle);
        if (prop->key == SPA_PROFILER_followerBlock) parse_follower(&prop->value, cycle);
    }
    return cycle;
}

}  // namespace

// Example: channel 0 at frame 65537 gives step 1 and value (1 - 32768) / 65536 = -0.4999847. Any
// channel other than 0 takes the second formula.
float pipewire_test_signal(int channel, std::uint64_t frame) {
    // Steps of 1/65536: one per frame on FL, seven from another start on FR.
    const std::uint64_t step = (channel == 0 ? frame : frame * 7 + 12345) % 65536;
    return (static_cast<float>(step) - 32768.0f) / 65536.0f;
}

// Every recording buffer is allocated here at full capacity, so on_process only writes into
// storage that already exists.
PipeWireTestClient::PipeWireTestClient(const std::string& remote, const std::string& node_name,
                                       int outputs, int inputs, std::size_t record_capacity)
    : node_name_(node_name),
      frames_(record_capacity),
      periods_(record_capacity),
      samples_(static_cast<std::size_t>(inputs), std::vector<float>(record_capacity)) {
    pw_init(nullptr, nullptr);
    loop_ = pw_thread_loop_new(node_name.c_str(), nullptr);
    // Static, because the hooks keep pointers to these tables for as long as the listeners are
    // registered.
    static const pw_filter_events events = make_events(on_process);
    static const pw_registry_events registry_events = {
        .version = PW_VERSION_REGISTRY_EVENTS, .global = on_global, .global_remove = nullptr};

    pw_thread_loop_lock(loop_);
    // Real time where permitted, as audio applications run: on a loaded machine a time-shared
    // player or recorder misses cycles, and the recording no longer shows what pw-host did.
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_),
                              pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    // Each step runs only when the one before it succeeded; a failure leaves the later pointers
    // null and is reported once, after the lock is released.
    if (context_ != nullptr) {
        core_ = pw_context_connect(
            context_, pw_properties_new(PW_KEY_REMOTE_NAME, remote.c_str(), nullptr), 0);
    }
    // The profiler's messages are read by its module's protocol part, which a client loads too.
    if (core_ != nullptr && inputs > 0 &&
        pw_context_load_module(context_, PW_EXTENSION_MODULE_PROFILER, nullptr, nullptr) !=
            nullptr) {
        // The registry serves only to find the profiler, so only a client with inputs gets one.
        registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
        pw_registry_add_listener(registry_, &registry_listener_, &registry_events, this);
    }
    if (core_ != nullptr) {
        filter_ = pw_filter_new(
            core_, node_name.c_str(),
            pw_properties_new("media.type", "Audio", "media.category", "Filter", "media.role",
                              "DSP", "node.name", node_name.c_str(), "node.want-driver", "true",
                              "node.always-process", "true", nullptr));
    }
    if (filter_ != nullptr) {
        pw_filter_add_listener(filter_, &filter_listener_, &events, this);
        for (int i = 0; i < outputs; ++i) {
            outputs_.push_back(
                add_port(filter_, PW_DIRECTION_OUTPUT, "play_" + std::to_string(i + 1)));
        }
        for (int i = 0; i < inputs; ++i) {
            inputs_.push_back(
                add_port(filter_, PW_DIRECTION_INPUT, "rec_" + std::to_string(i + 1)));
        }
    }
    // PW_FILTER_FLAG_RT_PROCESS has on_process called from the real-time data thread.
    const bool connected = filter_ != nullptr &&
                           pw_filter_connect(filter_, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) >= 0;
    pw_thread_loop_unlock(loop_);
    // close() tests each pointer for null, so it can tear down whatever part of the setup got
    // made.
    if (!connected || pw_thread_loop_start(loop_) < 0) {
        close();
        throw std::runtime_error("test client " + node_name + " cannot connect to " + remote);
    }

    // cycles_ turns non-zero at the first on_process, once the node is scheduled in a graph.
    if (!poll_until([this] { return cycles_.load() != 0; }, connect_timeout,
                    std::chrono::milliseconds(20))) {
        close();
        throw std::runtime_error("test client " + node_name + " is not scheduled");
    }
    // on_profile counts only reports on the clock on_process last saw, so this wait comes after
    // the first cycle.
    if (inputs > 0 && !poll_until([this] { return profiled_through_.load() != 0; }, connect_timeout,
                                  std::chrono::milliseconds(20))) {
        close();
        throw std::runtime_error("test client " + node_name +
                                 " gets no profiler reports: xruns would go unseen");
    }
}

PipeWireTestClient::~PipeWireTestClient() { close(); }

void PipeWireTestClient::close() {
    if (loop_ == nullptr) {
        return;
    }
    // The loop thread is stopped first so its callbacks stop running; the objects then go in
    // reverse order of creation.
    pw_thread_loop_stop(loop_);
    if (profiler_ != nullptr) {
        pw_proxy_destroy(profiler_);
        profiler_ = nullptr;
    }
    if (registry_ != nullptr) {
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
        registry_ = nullptr;
    }
    if (filter_ != nullptr) {
        pw_filter_destroy(filter_);
        filter_ = nullptr;
    }
    if (core_ != nullptr) {
        pw_core_disconnect(core_);
        core_ = nullptr;
    }
    if (context_ != nullptr) {
        pw_context_destroy(context_);
        context_ = nullptr;
    }
    pw_thread_loop_destroy(loop_);
    // Cleared last, so a second call returns at once.
    loop_ = nullptr;
}

std::string PipeWireTestClient::output_port(int index) const {
    // Matches add_port's numbering from 1: index 0 is play_1.
    return node_name_ + ":play_" + std::to_string(index + 1);
}

std::string PipeWireTestClient::input_port(int index) const {
    return node_name_ + ":rec_" + std::to_string(index + 1);
}

// Only a request: on_process resets the recording at its next cycle.
void PipeWireTestClient::start_recording() { restart_.store(true, std::memory_order_release); }

bool PipeWireTestClient::wait_recorded(std::size_t frames,
                                       std::chrono::milliseconds timeout) const {
    // Clamped to capacity, so asking for more than fits waits only until the buffer is full. The
    // restart_ test keeps the old count from ending the wait before on_process has reset it.
    const std::size_t wanted = std::min(frames, frames_.size());
    return poll_until(
        [&] {
            return !restart_.load(std::memory_order_acquire) &&
                   recorded_.load(std::memory_order_acquire) >= wanted;
        },
        timeout, std::chrono::milliseconds(20));
}

PipeWireRecording PipeWireTestClient::recording() const {
    // Read once with acquire, pairing with the release in on_process, so the samples and tags
    // below that count are complete.
    const std::size_t count = recorded_.load(std::memory_order_acquire);
    PipeWireRecording result;
    if (count > 0) {
        // The profiler reports in batches, so an xrun in the last cycles may still be on its way.
        const std::uint64_t end = frames_[count - 1] + 1;
        poll_until([&] { return profiled_through_.load() >= end; }, std::chrono::seconds(5),
                   std::chrono::milliseconds(20));
        // With an xrun just before the recording began, whose cycle may still show in it.
        const std::uint64_t begin = frames_[0] - std::min<std::uint64_t>(frames_[0], periods_[0]);
        const std::lock_guard<std::mutex> lock(xrun_mutex_);
        // Each entry is a cycle's start position; it is kept when begin <= frame < end.
        for (std::uint64_t frame : xrun_frames_) {
            if (frame >= begin && frame < end) result.xrun_frames.push_back(frame);
        }
    }
    // Copies exactly count entries while on_process may go on writing beyond them.
    result.frames.assign(frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(count));
    result.periods.assign(periods_.begin(), periods_.begin() + static_cast<std::ptrdiff_t>(count));
    for (const auto& channel : samples_) {
        result.channels.emplace_back(channel.begin(),
                                     channel.begin() + static_cast<std::ptrdiff_t>(count));
    }
    return result;
}

void PipeWireTestClient::on_global(void* self_pointer, std::uint32_t id, std::uint32_t,
                                   const char* type, std::uint32_t, const spa_dict*) {
    auto* self = static_cast<PipeWireTestClient*>(self_pointer);
    // Only the first profiler global is bound; later ones and globals of other types are ignored.
    if (self->profiler_ != nullptr || std::string(type) != PW_TYPE_INTERFACE_Profiler) return;
    static const pw_profiler_events events = {.version = PW_VERSION_PROFILER_EVENTS,
                                              .profile = on_profile};
    self->profiler_ =
        static_cast<pw_proxy*>(pw_registry_bind(self->registry_, id, type, PW_VERSION_PROFILER, 0));
    if (self->profiler_ != nullptr) {
        pw_profiler_add_listener(reinterpret_cast<pw_profiler*>(self->profiler_),
                                 &self->profiler_listener_, &events, self);
    }
}

void PipeWireTestClient::on_profile(void* self_pointer, const spa_pod* pod) {
    auto* self = static_cast<PipeWireTestClient*>(self_pointer);
    // The clock on_process last saw; reports for other drivers are skipped.
    const auto clock_id = static_cast<std::int32_t>(self->clock_id_.load());
    const void* body = SPA_POD_BODY_CONST(pod);
    const std::uint32_t size = SPA_POD_BODY_SIZE(pod);
    // The profile pod's body is a sequence of pods; spa_pod_is_inside ends the walk at its end,
    // and non-profiler pods are skipped.
    for (auto* object = static_cast<const spa_pod*>(body); spa_pod_is_inside(body, size, object);
         object = static_cast<const spa_pod*>(spa_pod_next(object))) {
        if (!spa_pod_is_object_type(object, SPA_TYPE_OBJECT_Profiler)) continue;
        const ProfiledCycle cycle = parse_profiled_cycle(object);
        // A report without a clock block keeps clock_id -1 and duration 0 and is dropped here.
        if (cycle.clock_id != clock_id || cycle.duration <= 0) continue;
        {
            const std::lock_guard<std::mutex> lock(self->xrun_mutex_);
            // An xrun counts when the driver's count changed since the last report on this clock;
            // the first report only sets the baseline. Example: counts 4, 4, 5 mark the third
            // cycle.
            const bool counted =
                self->last_xrun_count_ >= 0 && cycle.xrun_count != self->last_xrun_count_;
            const auto frame = static_cast<std::uint64_t>(cycle.position);
            // A cycle can be reported more than once.
            const bool known = !self->xrun_frames_.empty() && self->xrun_frames_.back() >= frame;
            if ((counted || cycle.follower_late) && !known) {
                self->xrun_frames_.push_back(frame);
            }
            // Updated on every cycle of this clock, xrun or not, so the next change is measured
            // against it.
            self->last_xrun_count_ = cycle.xrun_count;
        }
        const auto through = static_cast<std::uint64_t>(cycle.position + cycle.duration);
        // Only ever raised, so an earlier cycle reported again does not move it back; on_profile
        // is its only writer.
        if (through > self->profiled_through_.load()) self->profiled_through_.store(through);
    }
}

void PipeWireTestClient::on_process(void* self_pointer, spa_io_position* position) {
    auto* self = static_cast<PipeWireTestClient*>(self_pointer);
    // Without a position nothing is played or recorded and the cycle is not counted.
    if (position == nullptr) {
        return;
    }
    // frames is this cycle's length and start the graph clock's frame of its first sample; output
    // sample i gets the signal at start + i.
    const auto frames = static_cast<std::uint32_t>(position->clock.duration);
    const std::uint64_t start = position->clock.position;
    self->clock_id_.store(position->clock.id, std::memory_order_relaxed);

    for (std::size_t c = 0; c < self->outputs_.size(); ++c) {
        auto* out = static_cast<float*>(pw_filter_get_dsp_buffer(self->outputs_[c], frames));
        if (out == nullptr) {
            continue;
        }
        for (std::uint32_t i = 0; i < frames; ++i) {
            out[i] = pipewire_test_signal(static_cast<int>(c), start + i);
        }
    }

    if (self->restart_.load(std::memory_order_acquire)) {
        // Reset before restart_ is cleared, so wait_recorded never sees a finished restart with
        // the old count.
        self->recorded_.store(0, std::memory_order_relaxed);
        self->recording_.store(true, std::memory_order_relaxed);
        // Released after the reset, so a reader that sees no restart pending sees the new count.
        self->restart_.store(false, std::memory_order_release);
    }
    const std::size_t at = self->recorded_.load(std::memory_order_relaxed);
    // The part of this cycle that still fits. Example: capacity 1000, at 900 and 256 frames give
    // count 100; once full, count is 0 and nothing more is stored.
    const std::size_t count = self->recording_.load(std::memory_order_relaxed)
                                  ? std::min<std::size_t>(frames, self->frames_.size() - at)
                                  : 0;
    // Every input buffer is taken in every cycle, recorded or not: one left queued blocks the
    // port's later buffers.
    for (std::size_t c = 0; c < self->inputs_.size(); ++c) {
        const auto* in =
            static_cast<const float*>(pw_filter_get_dsp_buffer(self->inputs_[c], frames));
        for (std::size_t i = 0; i < count; ++i) {
            // A missing buffer records silence.
            self->samples_[c][at + i] = in != nullptr ? in[i] : 0.0f;
        }
    }
    // Tags and recorded_ advance only with inputs, so a play-only client keeps recorded_ at 0.
    if (count > 0 && !self->inputs_.empty()) {
        for (std::size_t i = 0; i < count; ++i) {
            self->frames_[at + i] = start + i;
            self->periods_[at + i] = frames;
        }
        // Release pairs with the acquire loads in wait_recorded and recording, so the samples and
        // tags written above are visible before the new count.
        self->recorded_.store(at + count, std::memory_order_release);
    }
    // Counted in every cycle that has a position, also while not recording.
    self->cycles_.fetch_add(1, std::memory_order_release);
}

}  // namespace test_support
