// A second pw-host started on the JSON port a running one holds: its instance cannot be made
// while the first one runs. It must not flood the log meanwhile, and it must take over,
// sample-exact, soon after the first one stops.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>

#include "count_occurrences.h"
#include "net.h"
#include "pw_host_fixture.h"
#include "recording_expectations.h"

namespace pw_host_test {
namespace {

using test_support::ChildProcess;
using test_support::count_occurrences;
using test_support::PipeWireTestClient;

constexpr std::size_t one_second = 48000;
constexpr const char* second_name = "orbine-second";

class RetryTest : public PwHostTest {
protected:
    // The first pw-host running on the player's signal, then the second on its JSON port, between
    // the player and the recorder, once it has tried and failed to make its instance.
    void start_both() {
        ASSERT_TRUE(daemon.set_setting("clock.force-quantum", "256"));
        start_host();
        ASSERT_TRUE(wait_for_node()) << host_log();
        player = std::make_unique<PipeWireTestClient>(daemon.socket(), "orbine-test-player", 2, 0);
        ASSERT_TRUE(link(player->output_port(0), "orbine:FL"));
        ASSERT_TRUE(link(player->output_port(1), "orbine:FR"));
        test_support::LineClient json;
        ASSERT_TRUE(json.connect(json_port, 20s)) << "the first instance never listened\n"
                                                  << host_log();
        chunk = last_chunk();  // the second one's too: the same engine and period

        test_support::EnvChanges env = host_env();
        env["STATE_DIR"] = second_state_dir.path().string();
        second = std::make_unique<ChildProcess>(
            std::vector<std::string>{pw_host_path(), "-j", std::to_string(json_port), "-C",
                                     second_name},
            env);
        recorder =
            std::make_unique<PipeWireTestClient>(daemon.socket(), "orbine-test-recorder", 0, 2);
        ASSERT_TRUE(link_through(*player, *recorder, second_name)) << second->err();
        ASSERT_TRUE(second->wait_for_err("Invalid instance", 20s)) << second->err();
    }

    // What the second pw-host's recorder records next: `frames` frames.
    test_support::PipeWireRecording record_second(std::size_t frames) {
        recorder->start_recording();
        EXPECT_TRUE(recorder->wait_recorded(frames, 30s + frames * 1s / one_second));
        return recorder->recording();
    }

    // The second pw-host, still running after a failed check, is stopped as a user would, so
    // that it removes its icon file; the fixture ends the first.
    void TearDown() override {
        if (second != nullptr && second->running()) {
            second->send_signal(SIGTERM);
            second->wait_for_exit(30s);
        }
        PwHostTest::TearDown();
    }

    test_support::TempDir second_state_dir;
    std::unique_ptr<PipeWireTestClient> player;
    std::unique_ptr<PipeWireTestClient> recorder;
    std::unique_ptr<ChildProcess> second;
    std::uint32_t chunk = 0;
};

// An attempt logs five lines at the default verbosity (the callback's two, the factory's two and
// the engine's refusal): one attempt a second, where one in every period gave hundreds.
TEST_F(RetryTest, SecondHostOnATakenJsonPortLogsAFewLinesASecond) {
    start_both();
    const std::size_t lines_before = count_occurrences(second->err(), "\n");
    const auto start = std::chrono::steady_clock::now();
    record_second(4 * one_second);
    const std::size_t lines = count_occurrences(second->err(), "\n") - lines_before;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::cout << lines << " lines in " << seconds << " s" << std::endl;
    EXPECT_LE(static_cast<double>(lines), 5.0 * (seconds + 1.0)) << second->err();
    EXPECT_TRUE(second->running());
    EXPECT_TRUE(host->running());
}

TEST_F(RetryTest, SecondHostProcessesSampleExactSoonAfterTheFirstStops) {
    start_both();
    ASSERT_GT(chunk, 0u);
    expect_clean_stop(SIGTERM);
    const test_support::PipeWireRecording recording = record_second(8 * one_second);

    // Passed through until its instance is made, then the signal one chunk later, which never
    // equals the signal itself. Taken over after the last sample passed through on both channels
    // (one alone could be a silent cycle where the signal crosses zero), leaving out those within
    // two periods of a reported xrun, whose cycles may carry another cycle's samples; the time
    // counted on the graph clock.
    const auto passed_through = [&](std::size_t j) {
        const std::uint64_t frame = recording.frames[j];
        const std::uint64_t margin = 2ull * recording.periods[j];
        for (const std::uint64_t xrun : recording.xrun_frames) {
            if (frame + margin >= xrun && frame <= xrun + margin) {
                return false;
            }
        }
        for (std::size_t c = 0; c < recording.channels.size(); ++c) {
            if (recording.channels[c][j] != played_before(static_cast<int>(c), frame, 0)) {
                return false;
            }
        }
        return true;
    };
    std::size_t taken_over = recording.frames.size();
    while (taken_over > 0 && !passed_through(taken_over - 1)) {
        --taken_over;
    }
    ASSERT_LT(taken_over, recording.frames.size()) << "never taken over\n" << second->err();
    const std::uint64_t wait = recording.frames[taken_over] - recording.frames.front();
    std::cout << "taken over after " << static_cast<double>(wait) / one_second << " s" << std::endl;
    EXPECT_LE(wait, 2 * one_second) << second->err();
    const test_support::RecordingCheck check = check_signal(
        recording, chunk, [](std::uint64_t) { return 1.0f; }, taken_over);
    test_support::expect_clean_recording(check, 5 * one_second);
    EXPECT_EQ(count_occurrences(second->err(), "Invalid instance"),
              count_occurrences(second->err(), "Process frames = ") - 1)
        << second->err();

    second->send_signal(SIGTERM);
    const std::optional<test_support::ProcessResult> result = second->wait_for_exit(30s);
    ASSERT_TRUE(result) << second->err();
    EXPECT_TRUE(result->exited && result->exit_status == 0) << second->err();
}

}  // namespace
}  // namespace pw_host_test
