// Audio through pw-host on a real graph: player -> pw-host -> recorder in one cycle, checked
// sample by sample with what was played. The recordings are long, as a click every few seconds
// is what a listener hears first; a wrong sample is excused only next to a cycle the daemon
// reports as an xrun.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>

#include "net.h"
#include "poll_until.h"
#include "pw_host_fixture.h"
#include "recording_expectations.h"

namespace pw_host_test {
namespace {

using test_support::PipeWireTestClient;
using test_support::RecordingCheck;

constexpr std::size_t one_second = 48000;
// What a long check covers, with a little over for the silence before the signal arrives.
constexpr std::size_t long_check = 20 * one_second;
constexpr std::size_t long_recording = long_check + one_second / 4;

class AudioTest : public PwHostTest {
protected:
    // pw-host on a graph forced to `quantum`, with the player and recorder linked through it.
    void start_linked(const std::string& quantum) {
        ASSERT_TRUE(daemon.set_setting("clock.force-quantum", quantum));
        start_host();
        ASSERT_TRUE(wait_for_node()) << host_log();
        player = std::make_unique<PipeWireTestClient>(daemon.socket(), "orbine-test-player", 2, 0);
        recorder =
            std::make_unique<PipeWireTestClient>(daemon.socket(), "orbine-test-recorder", 0, 2);
        ASSERT_TRUE(link_through(*player, *recorder)) << host_log();
        wait_for_every_link();
    }

    // The links reach the graph one by one, and a link's first cycle can still carry what the
    // port before it held; the checks start once a recording has sound on every channel from its
    // first cycle on.
    void wait_for_every_link() {
        const bool linked = test_support::poll_until(
            [&] {
                const test_support::PipeWireRecording start = record(one_second / 8);
                return std::all_of(start.channels.begin(), start.channels.end(),
                                   [](const std::vector<float>& channel) {
                                       return !channel.empty() && channel.front() != 0.0f;
                                   });
            },
            20s, 0ms);
        ASSERT_TRUE(linked) << "no signal through the links: " << host_log();
    }

    // A fresh recording of `frames` frames.
    test_support::PipeWireRecording record(std::size_t frames) {
        recorder->start_recording();
        EXPECT_TRUE(recorder->wait_recorded(frames, 30s + frames * 1s / one_second));
        return recorder->recording();
    }

    void expect_clean(const RecordingCheck& check, std::size_t span = long_check) {
        test_support::expect_clean_recording(check, span);
    }

    std::unique_ptr<PipeWireTestClient> player;
    std::unique_ptr<PipeWireTestClient> recorder;
};

// A period of 1024 takes chunks of 256: the delay is one chunk, not one period.
TEST_F(AudioTest, SignalComesOutSampleExactDelayedByExactlyOneChunk) {
    start_linked("1024");
    ASSERT_TRUE(wait_for_log("frames per chunk=")) << host_log();
    const std::uint32_t chunk = last_chunk();
    EXPECT_EQ(chunk, 256u);

    const test_support::PipeWireRecording recording = record(long_recording);
    expect_clean(check_signal(recording, chunk));
    EXPECT_EQ(recording.periods.back(), 1024u);
    // Ctrl-C ends a running host as cleanly as SIGTERM.
    expect_clean_stop(SIGINT);
}

// Whether sample `index` is the signal `delay` frames earlier times `gain` on every channel and
// not the signal itself (which a zero on one channel would be): no disturbed sample looks like
// that by chance.
bool scaled_by(const test_support::PipeWireRecording& recording, std::size_t index,
               std::uint32_t delay, float gain) {
    const std::uint64_t frame = recording.frames[index];
    bool changed = false;
    for (std::size_t c = 0; c < recording.channels.size(); ++c) {
        const float played = played_before(static_cast<int>(c), frame, delay);
        if (recording.channels[c][index] != played * gain) return false;
        changed = changed || played * gain != played;
    }
    return changed;
}

// One recording over the change: unity gain up to a chunk boundary, the new gain from there on.
TEST_F(AudioTest, GainSetThroughTheJsonPortShowsInTheOutput) {
    start_linked("1024");
    ASSERT_TRUE(wait_for_log("frames per chunk=")) << host_log();
    const std::uint32_t chunk = last_chunk();
    test_support::LineClient json;
    ASSERT_TRUE(json.connect(json_port, 20s));

    recorder->start_recording();
    ASSERT_TRUE(recorder->wait_recorded(long_recording / 2, 30s));
    ASSERT_TRUE(json.send_line(R"({"set":{"in":{"gain":-6}}})"));
    EXPECT_EQ(json.read_line(10s), R"({"ok":true})");
    ASSERT_TRUE(recorder->wait_recorded(long_recording, 30s));
    const test_support::PipeWireRecording recording = recorder->recording();

    // The engine took the change where the output first shows the new gain.
    const float gain = static_cast<float>(std::pow(10.0, -6.0 / 20.0));
    std::size_t changed = 0;
    while (changed < recording.frames.size() && !scaled_by(recording, changed, chunk, gain)) {
        ++changed;
    }
    ASSERT_LT(changed, recording.frames.size()) << "the gain never changed";
    EXPECT_GE(changed, long_recording / 2) << "the gain changed before it was set";
    const std::uint64_t changed_at = recording.frames[changed];
    // Cycles, and so chunks, begin where the recording does.
    EXPECT_EQ((changed_at - recording.frames.front()) % chunk, 0u) << changed_at;

    expect_clean(check_signal(
        recording, chunk, [&](std::uint64_t frame) { return frame < changed_at ? 1.0f : gain; }));
}

// Large periods keep the exact comparison clear of xruns when many tests share the machine.
TEST_F(AudioTest, ForcedQuantumChangeMakesANewInstanceAndTheAudioGoesOn) {
    start_linked("1024");
    ASSERT_TRUE(wait_for_log("Process frames = 1024")) << host_log();
    expect_clean(check_signal(record(one_second / 2), last_chunk()), one_second / 4);

    ASSERT_TRUE(daemon.set_setting("clock.force-quantum", "512"));
    ASSERT_TRUE(wait_for_log("Process frames = 512")) << host_log();
    ASSERT_TRUE(wait_for_log("frames per chunk=", 2)) << host_log();
    const std::uint32_t chunk = last_chunk();

    // Skip what the old instance still played; from then on the new one's delay holds.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (record(one_second / 8).periods.front() != 512 &&
           std::chrono::steady_clock::now() < deadline) {
    }
    const test_support::PipeWireRecording recording = record(long_recording);
    EXPECT_EQ(recording.periods.front(), 512u);
    expect_clean(check_signal(recording, chunk));
    EXPECT_TRUE(host->running());
}

// The road through pw-host is the one the tests above check at length; here only the late link
// matters, so a short recording does.
TEST_F(AudioTest, UnlinkedInputsPassSilenceAndCrashNothing) {
    ASSERT_TRUE(daemon.set_setting("clock.force-quantum", "1024"));
    start_host();
    ASSERT_TRUE(wait_for_node()) << host_log();
    recorder = std::make_unique<PipeWireTestClient>(daemon.socket(), "orbine-test-recorder", 0, 2);
    ASSERT_TRUE(link("orbine:FL", recorder->input_port(0)));
    ASSERT_TRUE(link("orbine:FR", recorder->input_port(1)));
    ASSERT_TRUE(wait_for_log("Process frames = 1024")) << host_log();

    const test_support::PipeWireRecording silence = record(one_second / 2);
    for (const std::vector<float>& channel : silence.channels) {
        EXPECT_EQ(channel, std::vector<float>(channel.size(), 0.0f));
    }
    EXPECT_TRUE(host->running());

    // Linked late, the inputs come through as always.
    player = std::make_unique<PipeWireTestClient>(daemon.socket(), "orbine-test-player", 2, 0);
    ASSERT_TRUE(link(player->output_port(0), "orbine:FL"));
    ASSERT_TRUE(link(player->output_port(1), "orbine:FR"));
    wait_for_every_link();
    expect_clean(check_signal(record(one_second), last_chunk()), one_second / 2);
}

}  // namespace
}  // namespace pw_host_test
