// The JSON listener owned process-wide per port: taken over by a new instance of the same
// program, closed with its last user, refused when another program holds the port.
#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "child_process.h"
#include "engine_fixture.h"
#include "net.h"
#include "temp_dir.h"

namespace {

using nlohmann::json;
using test_support::LineClient;
using namespace std::chrono_literals;

// The gain a new connection to `port` sees; nullopt when none answers.
std::optional<double> gain_seen_by_new_client(std::uint16_t port) {
    // Each call makes a new connection, with a 1 s connect limit so that an unserved port fails
    // fast.
    LineClient client;
    if (!client.connect(port, 1s) || !client.send_line(R"({"get":null})")) return std::nullopt;
    const auto answer = client.read_line();
    if (!answer) return std::nullopt;
    // get<double> throws if the gain is missing or not a number.
    return json::parse(*answer)["in"]["gain"].get<double>();
}

// Polls until a new connection sees `gain`.
bool new_clients_reach(std::uint16_t port, double gain) {
    // Retries with fresh connections, without pausing, for up to 10 s. A nullopt from a failed
    // attempt never equals `gain`.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (gain_seen_by_new_client(port) == gain) return true;
    }
    return false;
}

double gain_of(LineClient& client) {
    client.send_line(R"({"get":null})");
    // A missing answer becomes a null gain, so get<double> throws rather than returning a made-up
    // number.
    return json::parse(client.read_line().value_or(R"({"in":{"gain":null}})"))["in"]["gain"]
        .get<double>();
}

TEST(JsonListenerTest, ANewInstanceTakesThePortOverWhileTheFirstKeepsItsClients) {
    engine_test::LogCapture log;
    test_support::TempDir dir;
    const std::uint16_t port = test_support::free_tcp_port();
    auto first = std::make_unique<engine_test::RunningProcess>(dir.path() / "first", port);
    ASSERT_EQ(first->ready(), 0);
    LineClient first_client;
    ASSERT_TRUE(first_client.connect(port));
    first_client.send_line(R"({"set":{"in":{"gain":-6}}})");
    // Comparing the optional with a string also fails when no answer came.
    ASSERT_EQ(first_client.read_line(), R"({"ok":true})");

    {
        // The second instance lives in this block only and is destroyed when the block ends.
        engine_test::RunningProcess second(dir.path() / "second", port);
        ASSERT_EQ(second.ready(), 0);
        EXPECT_TRUE(log.contains("taken over"));
        for (int i = 0; i < 10; ++i) {
            // The second instance runs on its own store, with the default 0.0. The first is at -6,
            // so 0.0 on a new connection shows that it reached the second.
            EXPECT_EQ(gain_seen_by_new_client(port), 0.0) << "new connections reach the second";
        }
        // A connection made before the takeover stays with the first instance.
        EXPECT_EQ(gain_of(first_client), -6.0) << "the first still serves its own client";
    }
    // The second has gone: the listener stays, and the first serves new connections again.
    EXPECT_TRUE(new_clients_reach(port, -6.0));

    // Destroying the first instance, the last user of the listener, must close both its client and
    // the listener.
    first.reset();
    EXPECT_TRUE(first_client.wait_closed());
    LineClient nobody;
    // The 200 ms connect limit keeps the "nobody listens" check short.
    EXPECT_FALSE(nobody.connect(port, 200ms)) << "the last user closed the listener";

    // The port is free again for a fresh listener.
    engine_test::RunningProcess third(dir.path() / "third", port);
    // A fresh listener can bind the freed port and serves its own default gain.
    EXPECT_EQ(third.ready(), 0);
    EXPECT_EQ(gain_seen_by_new_client(port), 0.0);
}

TEST(JsonListenerTest, APortThatAnotherProgramHoldsIsRefused) {
    test_support::TempDir dir;
    const std::uint16_t port = test_support::free_tcp_port();
    // The port holder is a separate driver process, so the port belongs to another program and not
    // to another instance in this one.
    test_support::ChildProcess other(
        engine_test::driver_command({(dir.path() / "other").string(), std::to_string(port)}));
    // The driver prints "ready 0" on its stdout once it serves.
    ASSERT_TRUE(other.wait_for_out("ready 0", 10s)) << other.err();

    engine_test::LogCapture log;
    {
        engine_test::RunningProcess refused(dir.path() / "mine", port);
        // A negative ready value signals that the port could not be taken.
        EXPECT_LT(refused.ready(), 0);
        // The log line names the address and port that could not be taken.
        EXPECT_TRUE(log.wait_for(2, "127.0.0.1:" + std::to_string(port)));
        EXPECT_TRUE(refused.stop(5s));
    }
    // The other program still answers on the port with its default gain.
    EXPECT_EQ(gain_seen_by_new_client(port), 0.0) << "the other program keeps its port";

    other.send_signal(SIGTERM);
    const auto result = other.wait_for_exit(10s);
    ASSERT_TRUE(result);
    // SIGTERM must end the other program normally, with exit status 0.
    EXPECT_TRUE(result->exited);
    EXPECT_EQ(result->exit_status, 0);
}

TEST(JsonListenerTest, PortZeroIsReadyWithoutAListener) {
    test_support::TempDir dir;
    engine_test::RunningProcess process(dir.path() / "store", 0);
    // Port 0 means no listener, yet ready still reports 0.
    EXPECT_EQ(process.ready(), 0);
    EXPECT_TRUE(process.stop(5s));
}

TEST(JsonListenerTest, TheReadyWaitTimesOutWhenNoUpdateThreadRuns) {
    test_support::TempDir dir;
    ProcessHandle process = engine_test::make_process(dir.path() / "store");
    ASSERT_NE(process, nullptr);
    // No update thread runs, so even a short wait must fail.
    EXPECT_LT(orbine_WaitUpdateThreadReady(process, 50), 0);
    orbine_ExitProcess(process);
}

TEST(JsonListenerTest, AStopAskedBeforeTheUpdateThreadStartsEndsItAtOnce) {
    test_support::TempDir dir;
    ProcessHandle process = engine_test::make_process(dir.path() / "store");
    ASSERT_NE(process, nullptr);
    // The stop is asked before the start. The start runs on the test thread, so returning at all,
    // with 0, shows it ended at once.
    orbine_StopUpdateThread(process);
    EXPECT_EQ(orbine_StartUpdateThread(process, test_support::free_tcp_port()), 0);
    orbine_ExitProcess(process);
}

TEST(JsonListenerTest, ExitingTheProcessEndsAnUpdateThreadStillRunning) {
    test_support::TempDir dir;
    ProcessHandle process = engine_test::make_process(dir.path() / "store");
    ASSERT_NE(process, nullptr);
    const std::uint16_t port = test_support::free_tcp_port();
    // The start runs on its own thread because it does not return while the update thread runs.
    std::thread update([process, port] { orbine_StartUpdateThread(process, port); });
    ASSERT_EQ(orbine_WaitUpdateThreadReady(process, 5000), 0);
    orbine_ExitProcess(process);
    // The join returns only once exiting the process has ended the update thread.
    update.join();
}

}  // namespace
