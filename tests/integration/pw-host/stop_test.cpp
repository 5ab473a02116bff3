// Stopping pw-host: SIGTERM at many moments, a second signal during the stop, and a daemon that
// goes away under it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "net.h"
#include "pw_host_fixture.h"

namespace pw_host_test {
namespace {

using test_support::PipeWireTestClient;

// The icon file named by the running pw-host's node.
std::string icon_file(const NodeView& view) {
    return view.node["info"]["props"].value("application.icon-name", "");
}

class StopTest : public PwHostTest {};

TEST_F(StopTest, SigtermStopsInOrderAndRemovesTheIcon) {
    start_host({"-v"});
    const std::optional<NodeView> view = wait_for_node();
    ASSERT_TRUE(view) << host_log();
    const std::string icon = icon_file(*view);
    ASSERT_TRUE(std::filesystem::exists(icon));

    expect_clean_stop(SIGTERM);
    const std::string log = host_log();
    const std::size_t stopping = log.find("VERB  MAIN stopping\n");
    const std::size_t exiting = log.find("VERB  MAIN exiting now\n");
    EXPECT_NE(stopping, std::string::npos) << log;
    EXPECT_NE(exiting, std::string::npos) << log;
    EXPECT_LT(stopping, exiting);
    EXPECT_FALSE(std::filesystem::exists(icon));
}

TEST_F(StopTest, DefaultVerbosityPrintsNoStopLines) {
    start_host();
    ASSERT_TRUE(wait_for_node()) << host_log();
    expect_clean_stop(SIGTERM);
    EXPECT_EQ(host_log().find("MAIN "), std::string::npos) << host_log();
}

// When the SIGTERM comes, counted from the moment the node is on the graph.
struct Moment {
    const char* name;
    std::chrono::milliseconds after;
    bool linked;         // player and recorder linked through, so an instance runs
    bool period_change;  // during the build of a new instance for a forced quantum
    friend void PrintTo(const Moment& m, std::ostream* os) { *os << m.name; }
};

class StopMomentTest : public StopTest, public ::testing::WithParamInterface<Moment> {};

TEST_P(StopMomentTest, SigtermAlwaysEndsWithStatusZero) {
    const Moment& moment = GetParam();
    std::unique_ptr<PipeWireTestClient> player;
    std::unique_ptr<PipeWireTestClient> recorder;
    if (moment.linked) {
        player = std::make_unique<PipeWireTestClient>(daemon.socket(), "orbine-test-player", 2, 0);
        recorder =
            std::make_unique<PipeWireTestClient>(daemon.socket(), "orbine-test-recorder", 0, 2);
    }
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_TRUE(daemon.set_setting("clock.force-quantum", "256"));
        start_host();
        ASSERT_TRUE(wait_for_node()) << host_log();
        if (moment.linked) {
            ASSERT_TRUE(link_through(*player, *recorder)) << host_log();
            ASSERT_TRUE(wait_for_log("Process frames = 256")) << host_log();
        }
        if (moment.period_change) {
            ASSERT_TRUE(daemon.set_setting("clock.force-quantum", "128"));
            ASSERT_TRUE(wait_for_log("Process frames = 128")) << host_log();
        }
        std::this_thread::sleep_for(moment.after);
        expect_clean_stop(SIGTERM);
        if (HasFailure()) {
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, StopMomentTest,
                         ::testing::Values(Moment{"AtOnce", 0ms, false, false},
                                           Moment{"After50ms", 50ms, true, false},
                                           Moment{"After300ms", 300ms, true, false},
                                           Moment{"After2s", 2000ms, true, false},
                                           Moment{"DuringPeriodChange", 0ms, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// pw-host's error stream goes into a pipe that the test keeps full, so that the first line of
// the stop sequence blocks: the second signal then comes while the stop is under way.
TEST_F(StopTest, SecondSignalDuringTheStopEndsTheProcessAtOnce) {
    const std::filesystem::path fifo = state_dir.path() / "stderr.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    json_port = test_support::free_tcp_port();
    test_support::EnvChanges env = host_env();
    env["ORBINE_TEST_STDERR"] = fifo.string();
    host = std::make_unique<test_support::ChildProcess>(
        std::vector<std::string>{"/bin/sh", "-c", R"(exec "$0" "$@" 2>"$ORBINE_TEST_STDERR")",
                                 pw_host_path(), "-v", "-j", std::to_string(json_port)},
        env);
    const std::optional<NodeView> view = wait_for_node();
    ASSERT_TRUE(view);

    const int filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(filler, 0);
    const char byte = '.';
    while (write(filler, &byte, 1) == 1) {
    }

    host->send_signal(SIGTERM);
    // Blocked in the stop sequence's first line, it cannot end by itself.
    EXPECT_FALSE(host->wait_for_exit(1s));
    host->send_signal(SIGTERM);
    const std::optional<test_support::ProcessResult> result = host->wait_for_exit(10s);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->exited);
    EXPECT_EQ(result->term_signal, SIGTERM);
    EXPECT_FALSE(result->core_dumped);

    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(text.find("MAIN exiting now"), std::string::npos);
    // The exit handlers did not run: the icon file stays behind.
    const std::string icon = icon_file(*view);
    EXPECT_TRUE(std::filesystem::exists(icon));
    std::filesystem::remove(icon);
    close(filler);
    close(reader);
}

TEST_F(StopTest, DaemonKilledUnderARunningHostCrashesNothing) {
    ASSERT_TRUE(daemon.set_setting("clock.force-quantum", "256"));
    start_host({"-v"});
    ASSERT_TRUE(wait_for_node()) << host_log();
    PipeWireTestClient player(daemon.socket(), "orbine-test-player", 2, 0);
    PipeWireTestClient recorder(daemon.socket(), "orbine-test-recorder", 0, 2);
    ASSERT_TRUE(link_through(player, recorder));
    ASSERT_TRUE(wait_for_log("Process frames = 256")) << host_log();

    daemon.kill_pipewire();
    EXPECT_FALSE(host->wait_for_exit(2s)) << host_log();
    expect_clean_stop(SIGTERM);
    EXPECT_NE(host_log().find("MAIN exiting now"), std::string::npos) << host_log();
}

}  // namespace
}  // namespace pw_host_test
