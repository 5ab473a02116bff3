// A JACK client for tests: plays a known signal on its outputs (play_1, play_2, ...) and records
// its inputs (rec_1, rec_2, ...), every sample tagged with its absolute frame time, so that a test
// can compare what came out with what went in sample by sample.
//
// Use one client that only plays and another that only records around the client under test:
// JACK then runs them in graph order within one period (player, client under test, recorder), so a
// recorded sample tagged with frame t holds the player's sample of frame t as processed.
//
// A client also notes the frame time at each xrun the server reports to it, so that a recording
// can leave out what a disturbed period brought.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "recording_check.h"

namespace test_support {

// The played signal: a value per channel and absolute frame, exact in float, in [-0.5, 0.5),
// different on each channel and repeating only after 4096 frames.
float test_signal(int channel, std::uint32_t frame);

struct Recording {
    std::vector<std::uint32_t> frames;         // the absolute frame of each sample
    std::vector<std::vector<float>> channels;  // channels[c][j] was recorded at frames[j]
    std::vector<std::uint32_t> xrun_frames;    // the frame time when each xrun was reported

    // The part recorded before `frame`, and the part at `frame` and later.
    Recording before(std::uint32_t frame) const;
    Recording since(std::uint32_t frame) const;
    // The same with frames counted on from the first one as 64-bit numbers, which do not wrap.
    RecordedAudio unwrapped() const;
};

// A gain the output takes from `frame` on, with unity gain before.
struct GainFrom {
    std::uint32_t frame = 0;
    float gain = 1.0f;
};

// The recording compared with the played signal at the same frame (no delay at all), at unity
// gain or as `change` says, except within `margin` of a reported xrun.
RecordingCheck check_signal(const Recording& recording, XrunMargin margin,
                            std::optional<GainFrom> change = std::nullopt);

class JackTestClient {
public:
    // Opens and activates `client_name` on the server named `server_name` (never starts one).
    // Throws std::runtime_error when the client cannot be opened or activated.
    JackTestClient(const std::string& server_name, const std::string& client_name, int outputs,
                   int inputs, std::size_t record_capacity = 4 * 48000);
    JackTestClient(const JackTestClient&) = delete;
    JackTestClient& operator=(const JackTestClient&) = delete;
    ~JackTestClient();

    // The name JACK gave the client.
    std::string name() const;
    std::string output_port(int index) const;  // from 0: "<name>:play_1" ...
    std::string input_port(int index) const;   // from 0: "<name>:rec_1" ...

    bool connect(const std::string& source, const std::string& destination);
    bool disconnect(const std::string& source, const std::string& destination);
    // Full names of the ports connected to `port`; empty when it has none or does not exist.
    std::vector<std::string> connections(const std::string& port) const;
    // Full names of the ports matching the regular expression `pattern`.
    std::vector<std::string> ports(const std::string& pattern) const;
    // Polls until a port of that full name exists.
    bool wait_for_port(const std::string& port, std::chrono::milliseconds timeout) const;

    // Asks the server for another period size, as jack_bufsize does; true when the server
    // took it. Every period that begins after the return has the new size.
    bool set_buffer_size(jack_nframes_t frames);
    // The server's estimate of the current frame time.
    std::uint32_t frame_time() const;

    // Starts a new recording with the first period in which every input is connected in the
    // graph that the period runs with: a connection made just before can reach the graph a
    // period later than jack_connect() returns, and would record silence until then.
    void start_recording();
    // Polls until the recording holds `frames` frames (or is full).
    bool wait_recorded(std::size_t frames, std::chrono::milliseconds timeout) const;
    // Polls until the recording holds the frame `frame`; false when it fills up before.
    bool wait_recorded_through(std::uint32_t frame, std::chrono::milliseconds timeout) const;
    // How far around the frame time of a reported xrun a wrong sample is excused: the server
    // reports an xrun once the period is over, and the report reaches the client's notification
    // thread some time later still.
    XrunMargin xrun_margin() const;
    // A copy of what has been recorded so far, with the xruns reported up to its end (waiting
    // a moment for a late report); recording goes on.
    Recording recording() const;

    // Runs `change` between two periods: this client's next period waits in its process callback
    // until `change` has returned, and so does every client this one feeds, as the server runs
    // the graph in order and in sync. Returns the first frame of that period: those clients
    // processed every earlier period before `change` and process it and every later one after.
    // Empty, with `change` not run, when no period begins within `timeout`.
    std::optional<std::uint32_t> between_periods(const std::function<void()>& change,
                                                 std::chrono::milliseconds timeout);

private:
    enum class Hold { none, wanted, holding };

    // Real-time safe: no lock, no allocation; writes only into storage made by the constructor.
    // Except on purpose while between_periods() holds the period: then it sleeps in short steps.
    static int on_process(jack_nframes_t nframes, void* self);
    // Notes the frame time of the xrun; on JACK's notification thread. Takes no lock.
    static int on_xrun(void* self);
    // The frames the server runs in `delay`.
    std::uint32_t frames_in(std::chrono::milliseconds delay) const;
    // Whether every input has a connection in the graph of the running period; process thread.
    bool inputs_connected() const;

    jack_client_t* client_ = nullptr;
    std::vector<jack_port_t*> outputs_;
    std::vector<jack_port_t*> inputs_;
    std::vector<std::uint32_t> frames_;
    std::vector<std::vector<float>> samples_;
    std::atomic<bool> restart_{false};
    std::atomic<bool> recording_{false};
    std::atomic<std::size_t> recorded_{0};
    std::atomic<Hold> hold_{Hold::none};
    std::atomic<std::uint32_t> held_period_{0};
    std::vector<std::uint32_t> xrun_frames_ = std::vector<std::uint32_t>(4096);
    std::atomic<std::size_t> xrun_count_{0};
};

}  // namespace test_support
