#include "pipewire_test_client.h"

#include <pipewire/pipewire.h>
#include <spa/node/io.h>

#include <algorithm>
#include <stdexcept>

#include "poll_until.h"

namespace test_support {
namespace {

constexpr auto connect_timeout = std::chrono::seconds(20);

pw_filter_events make_events(void (*process)(void*, spa_io_position*)) {
    pw_filter_events events{};
    events.version = PW_VERSION_FILTER_EVENTS;
    events.process = process;
    return events;
}

void* add_port(pw_filter* filter, pw_direction direction, const std::string& name) {
    return pw_filter_add_port(filter, direction, PW_FILTER_PORT_FLAG_MAP_BUFFERS, sizeof(float),
                              pw_properties_new("format.dsp", "32 bit float mono audio",
                                                "port.name", name.c_str(), nullptr),
                              nullptr, 0);
}

}  // namespace

float pipewire_test_signal(int channel, std::uint64_t frame) {
    // Steps of 1/65536: one per frame on FL, seven from another start on FR.
    const std::uint64_t step = (channel == 0 ? frame : frame * 7 + 12345) % 65536;
    return (static_cast<float>(step) - 32768.0f) / 65536.0f;
}

PipeWireTestClient::PipeWireTestClient(const std::string& remote, const std::string& node_name,
                                       int outputs, int inputs, std::size_t record_capacity)
    : node_name_(node_name),
      frames_(record_capacity),
      periods_(record_capacity),
      samples_(static_cast<std::size_t>(inputs), std::vector<float>(record_capacity)) {
    pw_init(nullptr, nullptr);
    loop_ = pw_thread_loop_new(node_name.c_str(), nullptr);
    static const pw_filter_events events = make_events(on_process);

    pw_thread_loop_lock(loop_);
    // Real time where permitted, as audio applications run: on a loaded machine a time-shared
    // player or recorder misses cycles, and the recording no longer shows what pw-host did.
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_),
                              pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (context_ != nullptr) {
        core_ = pw_context_connect(
            context_, pw_properties_new(PW_KEY_REMOTE_NAME, remote.c_str(), nullptr), 0);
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
    const bool connected = filter_ != nullptr &&
                           pw_filter_connect(filter_, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) >= 0;
    pw_thread_loop_unlock(loop_);
    if (!connected || pw_thread_loop_start(loop_) < 0) {
        close();
        throw std::runtime_error("test client " + node_name + " cannot connect to " + remote);
    }

    if (!poll_until([this] { return cycles_.load() != 0; }, connect_timeout,
                    std::chrono::milliseconds(20))) {
        close();
        throw std::runtime_error("test client " + node_name + " is not scheduled");
    }
}

PipeWireTestClient::~PipeWireTestClient() { close(); }

void PipeWireTestClient::close() {
    if (loop_ == nullptr) {
        return;
    }
    pw_thread_loop_stop(loop_);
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
    loop_ = nullptr;
}

std::string PipeWireTestClient::output_port(int index) const {
    return node_name_ + ":play_" + std::to_string(index + 1);
}

std::string PipeWireTestClient::input_port(int index) const {
    return node_name_ + ":rec_" + std::to_string(index + 1);
}

void PipeWireTestClient::start_recording() { restart_.store(true, std::memory_order_release); }

bool PipeWireTestClient::wait_recorded(std::size_t frames,
                                       std::chrono::milliseconds timeout) const {
    const std::size_t wanted = std::min(frames, frames_.size());
    return poll_until(
        [&] {
            return !restart_.load(std::memory_order_acquire) &&
                   recorded_.load(std::memory_order_acquire) >= wanted;
        },
        timeout, std::chrono::milliseconds(20));
}

PipeWireRecording PipeWireTestClient::recording() const {
    const std::size_t count = recorded_.load(std::memory_order_acquire);
    PipeWireRecording result;
    result.frames.assign(frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(count));
    result.periods.assign(periods_.begin(), periods_.begin() + static_cast<std::ptrdiff_t>(count));
    for (const auto& channel : samples_) {
        result.channels.emplace_back(channel.begin(),
                                     channel.begin() + static_cast<std::ptrdiff_t>(count));
    }
    return result;
}

void PipeWireTestClient::on_process(void* self_pointer, spa_io_position* position) {
    auto* self = static_cast<PipeWireTestClient*>(self_pointer);
    if (position == nullptr) {
        return;
    }
    const auto frames = static_cast<std::uint32_t>(position->clock.duration);
    const std::uint64_t start = position->clock.position;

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
        self->recorded_.store(0, std::memory_order_relaxed);
        self->recording_.store(true, std::memory_order_relaxed);
        // Released after the reset, so a reader that sees no restart pending sees the new count.
        self->restart_.store(false, std::memory_order_release);
    }
    const std::size_t at = self->recorded_.load(std::memory_order_relaxed);
    const std::size_t count = self->recording_.load(std::memory_order_relaxed)
                                  ? std::min<std::size_t>(frames, self->frames_.size() - at)
                                  : 0;
    // Every input buffer is taken in every cycle, recorded or not: one left queued blocks the
    // port's later buffers.
    for (std::size_t c = 0; c < self->inputs_.size(); ++c) {
        const auto* in =
            static_cast<const float*>(pw_filter_get_dsp_buffer(self->inputs_[c], frames));
        for (std::size_t i = 0; i < count; ++i) {
            self->samples_[c][at + i] = in != nullptr ? in[i] : 0.0f;
        }
    }
    if (count > 0 && !self->inputs_.empty()) {
        for (std::size_t i = 0; i < count; ++i) {
            self->frames_[at + i] = start + i;
            self->periods_[at + i] = frames;
        }
        self->recorded_.store(at + count, std::memory_order_release);
    }
    self->cycles_.fetch_add(1, std::memory_order_release);
}

}  // namespace test_support
