// jack-host on a real JACK server (dummy driver) with the stand-in engine.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <thread>

#include "fake_engine_call_log.h"
#include "jack_host_program.h"
#include "jack_server.h"
#include "jack_test_client.h"
#include "net.h"
#include "recording_expectations.h"
#include "signal_actions.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Ports = std::vector<std::string>;
using test_support::ChildProcess;
using test_support::JackServer;
using test_support::JackServerConfig;
using test_support::JackTestClient;
using test_support::Recording;

// The time limit for each wait in this file.
constexpr auto generous = 20s;

// A private server, a jack-host on it and a test client that watches the graph.
class JackHost : public ::testing::Test {
protected:
    // Must run before start_host, which reads server and host_name. The observer has no ports of
    // its own and only reads the graph.
    void start_server(const JackServerConfig& config = {}) {
        server = std::make_unique<JackServer>(config);
        host_name = server->client_name("orbine");
        observer =
            std::make_unique<JackTestClient>(server->name(), server->client_name("observer"), 0, 0);
    }

    // jack-host under `host_name` with `args` after -C.
    void start_host(std::vector<std::string> args = {}) {
        // The client name goes first, so a test's arguments follow it: {"-S", "4711"} gives "-C",
        // name, "-S", "4711".
        args.insert(args.begin(), {"-C", host_name});
        // A fresh free port for each host, kept so that a test can reach jack-host's line
        // interface on it.
        json_port = test_support::free_tcp_port();
        test_support::EnvChanges env = server->client_env();
        env["STATE_DIR"] = state.path().string();
        env["PROC_PORT"] = std::to_string(json_port);
        host = std::make_unique<ChildProcess>(jack_host_command(args), clean_host_env(env));
    }

    // Waits until all four ports of `client` (by default jack-host) exist.
    bool host_ports_up(std::string client = "") {
        // The default is jack-host's own name; a test passes another when JACK gave jack-host a
        // different one.
        if (client.empty()) client = host_name;
        for (const char* port : {"in_1", "in_2", "out_1", "out_2"})
            if (!observer->wait_for_port(client + ":" + port, generous)) return false;
        return true;
    }

    std::string host_port(const char* port) const { return host_name + ":" + port; }
    // The ':' after the name keeps a client named host_name + "-01" out of the count.
    std::size_t host_port_count() const { return observer->ports("^" + host_name + ":").size(); }

    // SIGINT, then the exit status.
    test_support::ProcessResult stop_host() {
        host->send_signal(SIGINT);
        // With no exit in time, the failure is recorded and an empty result is returned, so
        // callers can still read its fields.
        auto result = host->wait_for_exit(generous);
        EXPECT_TRUE(result.has_value()) << "jack-host did not stop";
        return result.value_or(test_support::ProcessResult{});
    }

    test_support::TempDir state;
    std::unique_ptr<JackServer> server;
    std::unique_ptr<JackTestClient> observer;
    std::unique_ptr<ChildProcess> host;
    std::string host_name;
    std::uint16_t json_port = 0;
};

TEST_F(JackHost, PortsAppearConnectedToTheFirstPhysicalPorts) {
    start_server();
    // The VERB5 lines checked below come with this level of verbosity.
    start_host({"-vvvvv"});
    ASSERT_TRUE(host_ports_up()) << host->err() << server->log();
    // The connections are made right after activation; give them the time to show.
    const auto deadline = std::chrono::steady_clock::now() + generous;
    // Polls every 20 ms; out_2's connection is the last one jack-host makes, so once it shows, the
    // other three should be there too.
    while (observer->connections(host_port("out_2")).empty() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }

    EXPECT_EQ(observer->connections(host_port("in_1")), Ports{"system:capture_1"});
    EXPECT_EQ(observer->connections(host_port("in_2")), Ports{"system:capture_2"});
    EXPECT_EQ(observer->connections(host_port("out_1")), Ports{"system:playback_1"});
    EXPECT_EQ(observer->connections(host_port("out_2")), Ports{"system:playback_2"});
    EXPECT_EQ(host_port_count(), 4u);

    const auto result = stop_host();
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_NE(result.err.find("INFO  JACK engine sample rate: 48000\n"), std::string::npos);
    EXPECT_NE(result.err.find("INFO  JACK engine buffer sze: 256\n"), std::string::npos);
    // "exiting now" is searched from where "stopping" was found, so it must come after it.
    const auto stopping = result.err.find("VERB5 MAIN stopping\n");
    ASSERT_NE(stopping, std::string::npos) << result.err;
    EXPECT_NE(result.err.find("VERB5 MAIN exiting now\n", stopping), std::string::npos);
    // At the default period of 256 a chunk fits, so no ERROR line at all.
    EXPECT_EQ(result.err.find("ERROR"), std::string::npos) << result.err;
    // The client is gone from the server.
    EXPECT_EQ(host_port_count(), 0u);
}

TEST_F(JackHost, WithASessionNothingIsConnected) {
    start_server();
    start_host({"-S", "4711"});
    ASSERT_TRUE(host_ports_up()) << host->err() << server->log();
    // Give a wrong automatic connection the time to appear before looking.
    std::this_thread::sleep_for(300ms);
    for (const char* port : {"in_1", "in_2", "out_1", "out_2"})
        EXPECT_TRUE(observer->connections(host_port(port)).empty()) << port;

    const auto result = stop_host();
    EXPECT_EQ(result.exit_status, 0);
}

TEST_F(JackHost, TakenNameIsReportedWithTheNameJackChose) {
    start_server();
    // The squatter holds host_name first, so JACK gives jack-host host_name + "-01", and its ports
    // are awaited under that name.
    JackTestClient squatter(server->name(), host_name, 0, 0);
    start_host();
    ASSERT_TRUE(host_ports_up(host_name + "-01")) << host->err() << server->log();
    EXPECT_TRUE(host->wait_for_err(
        "INFO  unique name '" + host_name + "-01' assigned to jack client\n", generous))
        << host->err();
    EXPECT_EQ(stop_host().exit_status, 0);
}

constexpr std::uint32_t one_second = 48000;
// Long enough that a wrong sample every few seconds shows.
constexpr std::uint32_t long_check = 20 * one_second;

class JackHostPeriod : public JackHost, public ::testing::WithParamInterface<std::uint32_t> {};

// One recording of 20 s, half before a gain change and half after it: every sample is the played
// one in the same period (no delay), at unity gain up to the period the change was made before
// and at the new gain from that period on.
TEST_P(JackHostPeriod, SignalComesOutSampleExactInTheSamePeriodAndFollowsTheGain) {
    const std::uint32_t period = GetParam();
    // Rate 48000 and the period under test; each parameter runs its own server.
    start_server(JackServerConfig{48000, period, 2, 2});
    start_host();
    ASSERT_TRUE(host_ports_up()) << host->err() << server->log();
    JackTestClient player(server->name(), server->client_name("player"), 2, 0);
    JackTestClient recorder(server->name(), server->client_name("recorder"), 0, 2,
                            long_check + one_second);
    for (int c = 0; c < 2; ++c) {
        const std::string n = std::to_string(c + 1);
        // Only the player feeds the inputs.
        observer->disconnect("system:capture_" + n, host_name + ":in_" + n);
        ASSERT_TRUE(player.connect(player.output_port(c), host_name + ":in_" + n));
        ASSERT_TRUE(recorder.connect(host_name + ":out_" + n, recorder.input_port(c)));
    }

    test_support::LineClient json;
    ASSERT_TRUE(json.connect(json_port, generous));
    recorder.start_recording();
    // Half of the 20 s, i.e. 10 s, is recorded before the gain changes.
    ASSERT_TRUE(recorder.wait_recorded(long_check / 2, generous + 10s));
    // Made between two periods, the change is applied from the next chunk on: every period before
    // it comes out at unity gain, that one and every later one at the new gain.
    const auto changed_at = player.between_periods(
        [&] {
            // -6 dB, which the check below turns into a factor of 10^(-6/20), about 0.501.
            ASSERT_TRUE(json.send_line(R"({"set":{"in":{"gain":-6}}})"));
            EXPECT_EQ(json.read_line(generous), std::optional<std::string>(R"({"ok":true})"));
        },
        generous);
    ASSERT_TRUE(changed_at.has_value());
    // Another 10 s after the change, so each half is as long as the other.
    ASSERT_TRUE(recorder.wait_recorded_through(*changed_at + long_check / 2, generous + 10s));
    const Recording recording = recorder.recording();
    ASSERT_EQ(recording.channels.size(), 2u);
    // The part from the change on must start exactly at the changed_at frame, so that frame is in
    // the recording.
    ASSERT_EQ(recording.since(*changed_at).frames.front(), *changed_at);
    // Frames before changed_at are expected at gain 1, frames from it on at about 0.501.
    test_support::expect_clean_recording(
        test_support::check_signal(
            recording, recorder.xrun_margin(),
            test_support::GainFrom{*changed_at, std::pow(10.0f, -6.0f / 20.0f)}),
        long_check);

    EXPECT_EQ(stop_host().exit_status, 0);
}

// The tests are named Period256 and Period1024.
INSTANTIATE_TEST_SUITE_P(Periods, JackHostPeriod, ::testing::Values(256u, 1024u),
                         [](const auto& info) { return "Period" + std::to_string(info.param); });

TEST_F(JackHost, PeriodTheChunkDoesNotDivideIsRefusedWithAnErrorOnTheConsole) {
    // With the fake engine's chunks of 32, 64, 128 and 256, none divides a period of 100 frames.
    start_server(JackServerConfig{48000, 100, 2, 2});
    start_host();
    ASSERT_TRUE(host_ports_up()) << host->err() << server->log();
    // The audio thread's line reaches the console through the real-time queue's consumer.
    EXPECT_TRUE(
        host->wait_for_err("ERROR JACK bad number of frames 100 (expect a multiple of ", generous))
        << host->err();
    const auto result = stop_host();
    EXPECT_EQ(result.exit_status, 0);
    // Shows that jack-host saw the period of 100.
    EXPECT_NE(result.err.find("INFO  JACK engine buffer sze: 100\n"), std::string::npos);
}

struct ServerEnd {
    const char* name;
    int signal_number;
};

// Lets gtest print a parameter by its name in test output.
void PrintTo(const ServerEnd& end, std::ostream* out) { *out << end.name; }

class JackServerGoesAway : public JackHost, public ::testing::WithParamInterface<ServerEnd> {};

TEST_P(JackServerGoesAway, JackHostStopsWithinTwoSecondsWithStatusZero) {
    start_server();
    start_host({"-vvvvv"});
    ASSERT_TRUE(host_ports_up()) << host->err() << server->log();
    // The observer is closed while its server still runs.
    observer.reset();

    // SIGTERM lets the server shut down; SIGKILL ends it at once. jack-host must stop either way.
    ASSERT_TRUE(server->stop(GetParam().signal_number).has_value());
    // Measured from the server's end to jack-host's exit; it must take less than 2 s.
    const auto since = std::chrono::steady_clock::now();
    auto result = host->wait_for_exit(generous);
    const auto took = std::chrono::steady_clock::now() - since;

    ASSERT_TRUE(result.has_value()) << "jack-host still runs without its server";
    EXPECT_TRUE(result->exited) << result->err;
    EXPECT_EQ(result->exit_status, 0);
    EXPECT_LT(took, 2s);
    EXPECT_NE(result->err.find("VERB5 MAIN exiting now\n"), std::string::npos) << result->err;
}

INSTANTIATE_TEST_SUITE_P(Signals, JackServerGoesAway,
                         ::testing::Values(ServerEnd{"Terminated", SIGTERM},
                                           ServerEnd{"Killed", SIGKILL}),
                         [](const auto& info) { return info.param.name; });

TEST_F(JackHost, SigintDuringTheSetUpStillStopsCleanly) {
    start_server();
    start_host({"-vvvvv"});
    // The set-up runs from the rate report to the connections.
    ASSERT_TRUE(host->wait_for_err("JACK engine sample rate", generous)) << host->err();
    host->send_signal(SIGINT);

    auto result = host->wait_for_exit(generous);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->exited) << result->err;
    EXPECT_EQ(result->exit_status, 0);
    EXPECT_NE(result->err.find("VERB5 MAIN exiting now\n"), std::string::npos) << result->err;
    // Even an interrupted set-up leaves no port behind.
    EXPECT_EQ(host_port_count(), 0u);
}

TEST_F(JackHost, SecondSigintEndsItAtOnce) {
    start_server();
    start_host();
    ASSERT_TRUE(host_ports_up()) << host->err() << server->log();
    // A non-empty text is the reason the handlers cannot be seen for this process; the test is
    // then skipped.
    const std::string unseen = test_support::why_handlers_unseen(host->pid(), jack_host_binary);
    if (!unseen.empty()) GTEST_SKIP() << unseen;
    ASSERT_TRUE(test_support::catches(host->pid(), SIGINT));

    host->send_signal(SIGINT);
    // The first signal hands SIGINT back to its default action; the second one then kills.
    const auto deadline = std::chrono::steady_clock::now() + generous;
    // Once SIGINT is no longer caught, the default action is in place, so the second SIGINT ends
    // the process by the signal instead of through the shutdown.
    while (test_support::catches(host->pid(), SIGINT)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "SIGINT is still caught";
        std::this_thread::yield();
    }
    host->send_signal(SIGINT);

    auto result = host->wait_for_exit(generous);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->exited) << "the shutdown ran to its end: " << result->err;
    EXPECT_EQ(result->term_signal, SIGINT);
}

TEST_F(JackHost, FailedFactoryEndsWithStatusOneAndLeavesNoClient) {
    start_server();
    const std::filesystem::path script = state.path() / "script";
    // The fake engine, found through LD_LIBRARY_PATH, reads this script at load and fails
    // orbine_InitProcess3.
    std::ofstream(script) << "init_process_fails=1\n";
    json_port = 0;
    test_support::EnvChanges env = server->client_env();
    env["LD_LIBRARY_PATH"] = ORBINE_BINARY_DIR "/fake_engine_lib";
    env["ORBINE_FAKE_SCRIPT"] = script.string();
    // Runs jack-host to its end and returns its result directly, so no stop is needed.
    auto result = test_support::run_process(jack_host_command({"-C", host_name, "-vvvvv"}),
                                            clean_host_env(env));

    EXPECT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.err.find("FATAL Error creating the process, aborting\n"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("VERB5 MAIN exiting now\n"), std::string::npos) << result.err;
    // No ':' in the pattern, so a client under any name starting with host_name counts.
    EXPECT_TRUE(observer->ports("^" + host_name).empty());
}

TEST_F(JackHost, StopEndsTheEngineProcessAndFreesItsParametersLast) {
    start_server();
    const std::filesystem::path call_log = state.path() / "calls";
    test_support::EnvChanges env = server->client_env();
    env["LD_LIBRARY_PATH"] = ORBINE_BINARY_DIR "/fake_engine_lib";
    // The fake engine appends one line per call to this file, with the call's name first.
    env["ORBINE_FAKE_LOG"] = call_log.string();
    env["STATE_DIR"] = state.path().string();
    // With -w, the calls at the end are expected to include orbine_Webserver_Stop.
    host = std::make_unique<ChildProcess>(jack_host_command({"-C", host_name, "-w", "8080"}),
                                          clean_host_env(env));
    ASSERT_TRUE(host_ports_up()) << host->err() << server->log();
    EXPECT_EQ(stop_host().exit_status, 0);

    // The instance's stop runs after the client is closed; the parameter set goes with the
    // instance itself, at exit.
    const std::vector<std::string> names = test_support::call_log_names(call_log);
    ASSERT_GE(names.size(), 4u);
    // The last four calls, in this order: the web server, the update thread, the process, and the
    // parameter set last.
    EXPECT_EQ(std::vector<std::string>(names.end() - 4, names.end()),
              (std::vector<std::string>{"orbine_Webserver_Stop", "orbine_StopUpdateThread",
                                        "orbine_ExitProcess", "orbine_FreeParameters"}));
}

TEST(JackTestClients, PlayerToRecorderIsExactAndWithoutDelay) {
    // The reference for the zero-delay checks above: the tools themselves add nothing.
    JackServer server;
    // No jack-host here: the player feeds the recorder directly.
    JackTestClient player(server.name(), server.client_name("player"), 2, 0);
    JackTestClient recorder(server.name(), server.client_name("recorder"), 0, 2);
    ASSERT_TRUE(player.connect(player.output_port(0), recorder.input_port(0)));
    ASSERT_TRUE(player.connect(player.output_port(1), recorder.input_port(1)));
    recorder.start_recording();
    // 4800 frames is a tenth of a second at 48000.
    ASSERT_TRUE(recorder.wait_recorded(4800, generous));
    const test_support::RecordingCheck check =
        test_support::check_signal(recorder.recording(), recorder.xrun_margin());
    // An empty mismatch text means every sample matched the played signal.
    EXPECT_EQ(check.mismatch, "") << check.summary();
}

}  // namespace
