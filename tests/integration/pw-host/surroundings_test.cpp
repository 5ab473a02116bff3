// pw-host as scripts and supervisors run it: its error stream a pipe whose reader goes away, or
// closed. With the fake engine, whose call log shows the instance's stop.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>

#include "fake_engine_call_log.h"
#include "head_pipe.h"
#include "poll_until.h"
#include "pw_host_fixture.h"

namespace pw_host_test {
namespace {

using test_support::PipeWireTestClient;

class SurroundingsTest : public PwHostTest {
protected:
    // pw-host with a web server port, so that the instance's stop has all three steps.
    void start_fake_engine_host(const test_support::ChildStreams& streams,
                                std::vector<std::string> args = {}) {
        args.insert(args.begin(), {"-w", "8080"});
        start_host(args, fake_engine_env(call_log()), {}, streams);
    }

    std::filesystem::path call_log() const { return state_dir.path() / "calls"; }

    std::vector<std::string> call_names() const { return test_support::call_log_names(call_log()); }
};

// "pw-host 2>&1 | head -n 1": the next line comes from PipeWire's data thread, when the first
// period makes the instance.
TEST_F(SurroundingsTest, ReaderThatGoesAwayAfterOneLineChangesNothing) {
    test_support::HeadPipe pipe;
    start_fake_engine_host({.out_and_err_fd = pipe.write_end()});
    ASSERT_TRUE(pipe.head(1, 20s));
    ASSERT_TRUE(wait_for_node());
    const std::string icon = host_icon;
    ASSERT_TRUE(std::filesystem::exists(icon)) << icon;

    PipeWireTestClient player(daemon.socket(), "orbine-test-player", 2, 0);
    PipeWireTestClient recorder(daemon.socket(), "orbine-test-recorder", 0, 2);
    EXPECT_TRUE(link_through(player, recorder));
    // The chosen chunk is logged before the engine is asked for the process.
    EXPECT_TRUE(test_support::poll_until(
        [&] {
            const auto names = call_names();
            return std::find(names.begin(), names.end(), "orbine_InitProcess3") != names.end();
        },
        20s));

    expect_clean_stop(SIGTERM);
    const std::vector<std::string> names = call_names();
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
              (std::vector<std::string>{"orbine_Webserver_Stop", "orbine_StopUpdateThread",
                                        "orbine_ExitProcess"}));
    EXPECT_FALSE(std::filesystem::exists(icon));
}

// "pw-host 2>&-": the fake engine opens its call log before main, as an engine may open its own
// files; the log lines must not land in it.
TEST_F(SurroundingsTest, ClosedErrorStreamRunsAndStopsCleanly) {
    start_fake_engine_host({.err_closed = true}, {"-v"});
    ASSERT_TRUE(wait_for_node());
    const std::string icon = host_icon;

    expect_clean_stop(SIGTERM);
    for (const std::string& line : test_support::call_log_lines(call_log()))
        EXPECT_TRUE(line.starts_with("orbine_")) << line;
    EXPECT_FALSE(std::filesystem::exists(icon));
}

}  // namespace
}  // namespace pw_host_test
