/*
 * Plays the test signal and records inputs from JACK's process thread into buffers the constructor
 * sizes once, so the callback never allocates. The process thread publishes the recorded count
 * through `recorded_` with release ordering, and the reading methods load it with acquire ordering
 * before copying. `start_recording()` only sets `restart_`, and the process thread acts on it in
 * the first period whose inputs are all connected. `between_periods()` and `on_process()` pass
 * `hold_` through none, wanted, holding and back to none, so that one period waits while a change
 * runs.
 */
#include "jack_test_client.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "poll_until.h"

namespace test_support {
namespace {

// Copies the null-terminated list JACK returned and frees it with `jack_free`; a null list gives
// an empty vector.
std::vector<std::string> names_of(const char** list) {
    std::vector<std::string> names;
    if (list == nullptr) return names;
    for (const char** name = list; *name != nullptr; ++name) names.emplace_back(*name);
    jack_free(list);
    return names;
}

// Whether `frame` is `reference` or later; frame times wrap around after 2^32 frames.
bool at_or_after(std::uint32_t frame, std::uint32_t reference) {
    // The wrapped difference read as signed: for frame 5 and reference 0xFFFFFFF0 the difference
    // is 21, so 5 counts as later although it is numerically smaller.
    return static_cast<std::int32_t>(frame - reference) >= 0;
}

// The index of the first sample of `recording` made at `frame` or later.
std::size_t index_of(const Recording& recording, std::uint32_t frame) {
    // Linear search; when no frame reaches `frame` this is `frames.size()`, so `before()` returns
    // everything and `since()` returns nothing.
    const auto& frames = recording.frames;
    return static_cast<std::size_t>(
        std::find_if(frames.begin(), frames.end(),
                     [frame](std::uint32_t f) { return at_or_after(f, frame); }) -
        frames.begin());
}

// The samples of `recording` from index `begin` up to `end`, with all its xruns.
Recording slice(const Recording& recording, std::size_t begin, std::size_t end) {
    const auto from = static_cast<std::ptrdiff_t>(begin);
    const auto to = static_cast<std::ptrdiff_t>(end);
    Recording part;
    // The xrun frames are copied whole, not only those inside the slice.
    part.xrun_frames = recording.xrun_frames;
    part.frames.assign(recording.frames.begin() + from, recording.frames.begin() + to);
    for (const auto& channel : recording.channels)
        part.channels.emplace_back(channel.begin() + from, channel.begin() + to);
    return part;
}

// A report reaches the client within this time of the period it is about; longer under load.
constexpr std::chrono::milliseconds xrun_report_delay(250);

}  // namespace

float test_signal(int channel, std::uint32_t frame) {
    // Steps of 1/4096: one per frame on the left channel, three from another start on the right.
    const std::uint32_t step = (channel == 0 ? frame : frame * 3 + 1000) % 4096;
    return (static_cast<float>(step) - 2048.0f) / 4096.0f;
}

RecordingCheck check_signal(const Recording& recording, XrunMargin margin,
                            std::optional<GainFrom> change) {
    return check_recording(
        recording.unwrapped(),
        [&](int channel, std::uint64_t unwrapped) {
            // Truncated back to 32 bits so the expected signal and the gain change are compared in
            // the same wrapping frame time that was played.
            const auto frame = static_cast<std::uint32_t>(unwrapped);
            const bool changed = change && at_or_after(frame, change->frame);
            return test_signal(channel, frame) * (changed ? change->gain : 1.0f);
        },
        margin);
}

Recording Recording::before(std::uint32_t frame) const {
    return slice(*this, 0, index_of(*this, frame));
}

Recording Recording::since(std::uint32_t frame) const {
    return slice(*this, index_of(*this, frame), frames.size());
}

RecordedAudio Recording::unwrapped() const {
    RecordedAudio audio;
    audio.channels = channels;
    if (frames.empty()) return audio;
    const std::uint32_t first = frames.front();
    // Counted from the first frame on, so that reports from before the recording stay before it.
    const auto unwrap = [first](std::uint32_t frame) {
        // With first = 0xFFFFFF00 and frame = 0x100 the signed difference is 512, giving
        // 4294967552 instead of a wrap to 256. A report 116 frames before first = 100 would be
        // -16, and is clamped to 0.
        const std::int64_t unwrapped =
            std::int64_t{first} + static_cast<std::int32_t>(frame - first);
        return static_cast<std::uint64_t>(std::max<std::int64_t>(unwrapped, 0));
    };
    for (std::uint32_t frame : frames) audio.frames.push_back(unwrap(frame));
    for (std::uint32_t frame : xrun_frames) audio.xrun_frames.push_back(unwrap(frame));
    return audio;
}

JackTestClient::JackTestClient(const std::string& server_name, const std::string& client_name,
                               int outputs, int inputs, std::size_t record_capacity)
    : frames_(record_capacity),
      samples_(static_cast<std::size_t>(inputs), std::vector<float>(record_capacity)) {
    jack_status_t status{};
    client_ = jack_client_open(client_name.c_str(),
                               static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                               &status, server_name.c_str());
    if (client_ == nullptr) {
        // `status` is JACK's bit field, printed as a decimal number.
        throw std::runtime_error("test client " + client_name + " cannot open on " + server_name +
                                 ", status " + std::to_string(status));
    }
    auto add_ports = [this](const char* prefix, int count, unsigned long flags,
                            std::vector<jack_port_t*>& ports) {
        for (int i = 0; i < count; ++i) {
            const std::string port = prefix + std::to_string(i + 1);
            ports.push_back(
                jack_port_register(client_, port.c_str(), JACK_DEFAULT_AUDIO_TYPE, flags, 0));
            // The destructor does not run when a constructor throws, so the client is closed here
            // by hand.
            if (ports.back() == nullptr) {
                jack_client_close(client_);
                throw std::runtime_error("test client cannot register " + port);
            }
        }
    };
    add_ports("play_", outputs, JackPortIsOutput, outputs_);
    add_ports("rec_", inputs, JackPortIsInput, inputs_);
    // Both callbacks are set before `jack_activate`, after which `on_process` can run at once; the
    // ports and buffers must already exist by then.
    jack_set_process_callback(client_, on_process, this);
    jack_set_xrun_callback(client_, on_xrun, this);
    if (jack_activate(client_) != 0) {
        jack_client_close(client_);
        throw std::runtime_error("test client cannot activate");
    }
}

JackTestClient::~JackTestClient() {
    // A held period would keep the client from closing.
    hold_.store(Hold::none);
    jack_client_close(client_);
}

// JACK may give a name other than the one asked for, so port names are built from this one.
std::string JackTestClient::name() const { return jack_get_client_name(client_); }

std::string JackTestClient::output_port(int index) const {
    return name() + ":play_" + std::to_string(index + 1);
}

std::string JackTestClient::input_port(int index) const {
    return name() + ":rec_" + std::to_string(index + 1);
}

bool JackTestClient::connect(const std::string& source, const std::string& destination) {
    return jack_connect(client_, source.c_str(), destination.c_str()) == 0;
}

bool JackTestClient::disconnect(const std::string& source, const std::string& destination) {
    return jack_disconnect(client_, source.c_str(), destination.c_str()) == 0;
}

std::vector<std::string> JackTestClient::connections(const std::string& port) const {
    jack_port_t* handle = jack_port_by_name(client_, port.c_str());
    if (handle == nullptr) return {};
    return names_of(jack_port_get_all_connections(client_, handle));
}

std::vector<std::string> JackTestClient::ports(const std::string& pattern) const {
    return names_of(jack_get_ports(client_, pattern.c_str(), nullptr, 0));
}

bool JackTestClient::wait_for_port(const std::string& port,
                                   std::chrono::milliseconds timeout) const {
    return poll_until([&] { return jack_port_by_name(client_, port.c_str()) != nullptr; }, timeout);
}

bool JackTestClient::set_buffer_size(jack_nframes_t frames) {
    return jack_set_buffer_size(client_, frames) == 0;
}

std::uint32_t JackTestClient::frame_time() const { return jack_frame_time(client_); }

void JackTestClient::start_recording() { restart_.store(true); }

bool JackTestClient::wait_recorded(std::size_t frames, std::chrono::milliseconds timeout) const {
    // While a restart is pending, `recorded_` still counts the previous recording and must not be
    // trusted.
    return poll_until(
        [&] { return !restart_.load() && recorded_.load() >= std::min(frames, frames_.size()); },
        timeout);
}

bool JackTestClient::wait_recorded_through(std::uint32_t frame,
                                           std::chrono::milliseconds timeout) const {
    // A recording cut short by its capacity never gets there.
    const std::size_t full =
        frames_.size() - std::min<std::size_t>(frames_.size(), jack_get_buffer_size(client_));
    bool reached = false;
    poll_until(
        [&] {
            if (restart_.load()) return false;
            const std::size_t count = recorded_.load(std::memory_order_acquire);
            // Compares the last recorded frame with the target using the wrapping comparison.
            reached = count > 0 && at_or_after(frames_[count - 1], frame);
            return reached || count > full;
        },
        timeout);
    return reached;
}

Recording JackTestClient::recording() const {
    Recording result;
    // A pending restart reads as an empty recording.
    const std::size_t count = restart_.load() ? 0 : recorded_.load(std::memory_order_acquire);
    result.frames.assign(frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(count));
    for (const auto& channel : samples_) {
        result.channels.emplace_back(channel.begin(),
                                     channel.begin() + static_cast<std::ptrdiff_t>(count));
    }
    if (count == 0) return result;
    // An xrun in the last periods is reported a little later.
    const std::uint32_t end = frames_[count - 1] + 1;
    const std::uint32_t reported_through = end + frames_in(xrun_report_delay);
    poll_until([&] { return at_or_after(jack_frame_time(client_), reported_through); },
               xrun_report_delay * 4);
    // `on_xrun` keeps counting after the 4096 slots are full, so the count is capped to the slots
    // actually written.
    const std::size_t xruns =
        std::min(xrun_count_.load(std::memory_order_acquire), xrun_frames_.size());
    result.xrun_frames.assign(xrun_frames_.begin(),
                              xrun_frames_.begin() + static_cast<std::ptrdiff_t>(xruns));
    // The frame time is the server's estimate, which under load can step back a little.
    std::sort(
        result.xrun_frames.begin(), result.xrun_frames.end(),
        [](std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) < 0; });
    return result;
}

std::optional<std::uint32_t> JackTestClient::between_periods(const std::function<void()>& change,
                                                             std::chrono::milliseconds timeout) {
    hold_.store(Hold::wanted);
    // `on_process` moves the state from wanted to holding and stores that period's first frame
    // before doing so.
    poll_until([this] { return hold_.load() == Hold::holding; }, timeout);
    // Still only wanted: no period began in time, and none will be held now.
    Hold wanted = Hold::wanted;
    // If a period switched the state to holding just after the wait gave up, this exchange fails
    // and `change` still runs while that period is held.
    if (hold_.compare_exchange_strong(wanted, Hold::none)) return std::nullopt;
    change();
    hold_.store(Hold::none);
    // Written by `on_process` before its exchange to holding, so this is the first frame of the
    // held period.
    return held_period_.load();
}

bool JackTestClient::inputs_connected() const {
    return std::all_of(inputs_.begin(), inputs_.end(),
                       [](const jack_port_t* port) { return jack_port_connected(port) > 0; });
}

std::uint32_t JackTestClient::frames_in(std::chrono::milliseconds delay) const {
    // Widened to 64 bits before multiplying: 48000 Hz × 250 ms / 1000 gives 12000 frames.
    return static_cast<std::uint32_t>(std::uint64_t{jack_get_sample_rate(client_)} *
                                      static_cast<std::uint64_t>(delay.count()) / 1000);
}

XrunMargin JackTestClient::xrun_margin() const {
    // Two periods of frames; at period 256 and 48000 Hz the margin is {12000 + 512, 512}.
    const std::uint64_t periods = 2ull * jack_get_buffer_size(client_);
    return XrunMargin{frames_in(xrun_report_delay) + periods, periods};
}

int JackTestClient::on_xrun(void* self_pointer) {
    auto* self = static_cast<JackTestClient*>(self_pointer);
    // Called only on the notification thread, so a relaxed load followed by a release store is
    // enough to publish the frame before the count.
    const std::size_t at = self->xrun_count_.load(std::memory_order_relaxed);
    if (at < self->xrun_frames_.size()) self->xrun_frames_[at] = jack_frame_time(self->client_);
    self->xrun_count_.store(at + 1, std::memory_order_release);
    return 0;
}

int JackTestClient::on_process(jack_nframes_t nframes, void* self_pointer) {
    auto* self = static_cast<JackTestClient*>(self_pointer);
    // The first frame of this period; every output sample and recorded tag is counted from it.
    const jack_nframes_t start = jack_last_frame_time(self->client_);
    // Before anything else: the clients this one feeds wait for its outputs.
    if (self->hold_.load() == Hold::wanted) {
        self->held_period_.store(start);
        Hold wanted = Hold::wanted;
        if (self->hold_.compare_exchange_strong(wanted, Hold::holding)) {
            // Spins until `between_periods()` or the destructor stores none.
            while (self->hold_.load() == Hold::holding)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

    for (std::size_t c = 0; c < self->outputs_.size(); ++c) {
        auto* out = static_cast<float*>(jack_port_get_buffer(self->outputs_[c], nframes));
        for (jack_nframes_t i = 0; i < nframes; ++i)
            out[i] = test_signal(static_cast<int>(c), start + i);
    }

    // The restart is consumed only in a period whose inputs are all connected; until then the
    // earlier recording, if any, goes on.
    if (self->restart_.load(std::memory_order_acquire) && self->inputs_connected()) {
        self->recorded_.store(0, std::memory_order_relaxed);
        self->recording_.store(true, std::memory_order_relaxed);
        // Released after the reset, so a reader that sees no restart pending sees the new count.
        self->restart_.store(false, std::memory_order_release);
    }
    const std::size_t at = self->recorded_.load(std::memory_order_relaxed);
    // A whole period is recorded or none of it. When the capacity is not a multiple of the period
    // size, recording stops short of the capacity.
    if (!self->recording_.load(std::memory_order_relaxed) || self->inputs_.empty() ||
        at + nframes > self->frames_.size()) {
        return 0;
    }
    for (std::size_t c = 0; c < self->inputs_.size(); ++c) {
        const auto* in = static_cast<const float*>(jack_port_get_buffer(self->inputs_[c], nframes));
        std::copy(in, in + nframes, self->samples_[c].begin() + static_cast<std::ptrdiff_t>(at));
    }
    // The frame tags and samples are written before the release store of the count, so a reader
    // that acquires the count sees them.
    for (jack_nframes_t i = 0; i < nframes; ++i) self->frames_[at + i] = start + i;
    self->recorded_.store(at + nframes, std::memory_order_release);
    return 0;
}

}  // namespace test_support
