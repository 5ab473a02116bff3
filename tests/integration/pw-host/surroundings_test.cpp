// pw-host as scripts and supervisors run it: its error stream a pipe whose reader goes away, or
// closed. With the fake engine, whose call log shows the instance's stop.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>

#include "fake_engine_call_log.h"
#include "head_pipe.h"
#include "net.h"
#include "poll_until.h"
#include "pw_host_fixture.h"

namespace pw_host_test {
namespace {

using test_support::PipeWireTestClient;

std::string icon_of(const NodeView& view) {
    return view.node["info"]["props"].value("application.icon-name", "");
}

class SurroundingsTest : public PwHostTest {
protected:
    // pw-host with a web server port, so that the instance's stop has all three steps.
    void start_fake_engine_host(const test_support::ChildStreams& streams,
                                std::vector<std::string> args = {}) {
        json_port = test_support::free_tcp_port();
        std::vector<std::string> argv{pw_host_path(), "-j", std::to_string(json_port), "-w",
                                      "8080"};
        argv.insert(argv.end(), args.begin(), args.end());
        test_support::EnvChanges env = host_env();
        env["LD_LIBRARY_PATH"] = program_dir() + "/fake_engine_lib";
        env["ORBINE_FAKE_LOG"] = call_log().string();
        host = std::make_unique<test_support::ChildProcess>(argv, env, streams);
    }

    std::filesystem::path call_log() const { return state_dir.path() / "calls"; }

    std::vector<std::string> call_names() const { return test_support::call_log_names(call_log()); }

    test_support::ProcessResult stop_host() {
        host->send_signal(SIGTERM);
        auto result = host->wait_for_exit(30s);
        EXPECT_TRUE(result.has_value()) << "pw-host did not stop";
        return result.value_or(test_support::ProcessResult{});
    }
};

// "pw-host 2>&1 | head -n 1": the next line comes from PipeWire's data thread, when the first
// period makes the instance.
TEST_F(SurroundingsTest, ReaderThatGoesAwayAfterOneLineChangesNothing) {
    test_support::HeadPipe pipe;
    start_fake_engine_host({.out_and_err_fd = pipe.write_end()});
    ASSERT_TRUE(pipe.head(1, 20s));
    const std::optional<NodeView> view = wait_for_node();
    ASSERT_TRUE(view);
    const std::string icon = icon_of(*view);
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

    const auto result = stop_host();
    EXPECT_TRUE(result.exited) << "signal " << result.term_signal;
    EXPECT_EQ(result.exit_status, 0);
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
    const std::optional<NodeView> view = wait_for_node();
    ASSERT_TRUE(view);
    const std::string icon = icon_of(*view);

    const auto result = stop_host();
    EXPECT_TRUE(result.exited) << "signal " << result.term_signal;
    EXPECT_EQ(result.exit_status, 0);
    for (const std::string& line : test_support::call_log_lines(call_log()))
        EXPECT_TRUE(line.starts_with("orbine_")) << line;
    EXPECT_FALSE(std::filesystem::exists(icon));
}

}  // namespace
}  // namespace pw_host_test
