// What the engine sees when pw-host stops: pw-host on a real graph with the recording fake engine
// in place of the stand-in, whose call log shows every engine call of the running program.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fake_engine_call_log.h"
#include "poll_until.h"
#include "pw_host_fixture.h"

namespace pw_host_test {
namespace {

using Lines = std::vector<std::string>;

// The call log as "name arg arg..." lines.
Lines call_lines(const std::filesystem::path& log) {
    Lines lines = test_support::call_log_lines(log);
    for (std::string& line : lines) std::replace(line.begin(), line.end(), '\t', ' ');
    return lines;
}

class EngineStopTest : public PwHostTest {
protected:
    // pw-host with HTTP and HTTPS ports, so that its instance has a web server, on a graph of
    // 256-frame cycles with audio going through it.
    void start_with_fake_engine() {
        const std::filesystem::path script = engine_files.path() / "script";
        std::ofstream(script) << "web_server_handle=42\nweb_server_status=3\n";
        ASSERT_TRUE(daemon.set_setting("clock.force-quantum", "256"));
        test_support::EnvChanges env = fake_engine_env(call_log);
        env["ORBINE_FAKE_SCRIPT"] = script.string();
        start_host({"-w", "18080", "-s", "18443"}, env);
        ASSERT_TRUE(wait_for_node()) << host_log();
        player = std::make_unique<test_support::PipeWireTestClient>(daemon.socket(),
                                                                    "orbine-test-player", 2, 0);
        recorder = std::make_unique<test_support::PipeWireTestClient>(daemon.socket(),
                                                                      "orbine-test-recorder", 0, 2);
        ASSERT_TRUE(link_through(*player, *recorder)) << host_log();
    }

    test_support::TempDir engine_files;
    const std::filesystem::path call_log = engine_files.path() / "calls";
    std::unique_ptr<test_support::PipeWireTestClient> player;
    std::unique_ptr<test_support::PipeWireTestClient> recorder;
};

TEST_F(EngineStopTest, SigtermEndsWithTheInstancesStopSequenceAndNothingAfter) {
    start_with_fake_engine();
    ASSERT_TRUE(wait_for_log("Process frames = 256")) << host_log();
    // Brought up: the web server's status is the last call, and steady audio adds none.
    Lines running;
    ASSERT_TRUE(test_support::poll_until(
        [&] {
            running = call_lines(call_log);
            return !running.empty() && running.back() == "orbine_Webserver_Status 42";
        },
        20s))
        << host_log();
    ASSERT_GE(running.size(), 2u);
    const std::string web_server = running[running.size() - 2];
    ASSERT_EQ(web_server.rfind("orbine_Webserver 18080 18443 P", 0), 0u) << web_server;
    const std::string process = web_server.substr(web_server.rfind(' ') + 1);

    expect_clean_stop(SIGTERM);

    const Lines calls = call_lines(call_log);
    ASSERT_GE(calls.size(), running.size());
    EXPECT_EQ(Lines(calls.begin() + static_cast<std::ptrdiff_t>(running.size()), calls.end()),
              (Lines{"orbine_Webserver_Stop 42 1000", "orbine_StopUpdateThread " + process,
                     "orbine_ExitProcess " + process}))
        << host_log();
}

}  // namespace
}  // namespace pw_host_test
