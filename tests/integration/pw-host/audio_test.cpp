// Audio through pw-host on a real graph: player -> pw-host -> recorder in one cycle, compared
// sample by sample with what was played.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>

#include "net.h"
#include "pw_host_fixture.h"

namespace pw_host_test {
namespace {

using test_support::PipeWireTestClient;

constexpr std::size_t one_second = 48000;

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
    }

    // A fresh recording of `frames` frames.
    test_support::PipeWireRecording record(std::size_t frames) {
        recorder->start_recording();
        EXPECT_TRUE(recorder->wait_recorded(frames, 30s));
        return recorder->recording();
    }

    // A fresh recording of `frames` frames checked against the signal. An xrun on a loaded
    // machine (or under an emulator) shifts a cycle now and then, so recordings are taken for up
    // to 30 s for one clean one; a wrong delay or gain shows in every one of them.
    SignalCheck record_clean(std::size_t frames, std::uint32_t delay, float gain = 1.0f,
                             std::size_t from = 0) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        SignalCheck check;
        do {
            check = check_signal(record(frames), delay, gain, from);
        } while ((!check.mismatch.empty() || check.checked < frames / 2) &&
                 std::chrono::steady_clock::now() < deadline);
        return check;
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

    const SignalCheck check = record_clean(one_second, chunk);
    EXPECT_EQ(check.mismatch, "");
    EXPECT_GE(check.checked, one_second / 2);
    EXPECT_EQ(recorder->recording().periods.back(), 1024u);
    // Ctrl-C ends a running host as cleanly as SIGTERM.
    expect_clean_stop(SIGINT);
}

TEST_F(AudioTest, GainSetThroughTheJsonPortShowsInTheOutput) {
    start_linked("1024");
    ASSERT_TRUE(wait_for_log("frames per chunk=")) << host_log();
    const std::uint32_t chunk = last_chunk();
    EXPECT_EQ(record_clean(one_second / 4, chunk).mismatch, "");

    test_support::LineClient json;
    ASSERT_TRUE(json.connect(json_port, 20s));
    ASSERT_TRUE(json.send_line(R"({"set":{"in":{"gain":-6}}})"));
    EXPECT_EQ(json.read_line(10s), R"({"ok":true})");

    // The engine applies the gain from its next chunk on: a recording started afterwards holds
    // only scaled samples.
    const float gain = static_cast<float>(std::pow(10.0, -6.0 / 20.0));
    const SignalCheck check = record_clean(one_second / 2, chunk, gain, chunk);
    EXPECT_EQ(check.mismatch, "");
    EXPECT_GE(check.checked, one_second / 4);
}

// Large periods keep the exact comparison clear of xruns when many tests share the machine.
TEST_F(AudioTest, ForcedQuantumChangeMakesANewInstanceAndTheAudioGoesOn) {
    start_linked("1024");
    ASSERT_TRUE(wait_for_log("Process frames = 1024")) << host_log();
    EXPECT_EQ(record_clean(one_second / 2, last_chunk()).mismatch, "");

    ASSERT_TRUE(daemon.set_setting("clock.force-quantum", "512"));
    ASSERT_TRUE(wait_for_log("Process frames = 512")) << host_log();
    ASSERT_TRUE(wait_for_log("frames per chunk=", 2)) << host_log();
    const std::uint32_t chunk = last_chunk();

    // Skip what the old instance still played; from then on the new one's delay holds.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (record(one_second / 8).periods.front() != 512 &&
           std::chrono::steady_clock::now() < deadline) {
    }
    const SignalCheck check = record_clean(one_second / 2, chunk);
    EXPECT_EQ(recorder->recording().periods.front(), 512u);
    EXPECT_EQ(check.mismatch, "");
    EXPECT_GE(check.checked, one_second / 4);
    EXPECT_TRUE(host->running());
}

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
    const SignalCheck check = record_clean(one_second / 4, last_chunk());
    EXPECT_EQ(check.mismatch, "");
    EXPECT_GE(check.checked, one_second / 8);
}

}  // namespace
}  // namespace pw_host_test
