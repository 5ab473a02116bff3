// jack-host as scripts and supervisors run it, on a real JACK server (dummy driver): an error
// stream whose reader goes away, a closed error stream, and the exit status of a set-up that
// fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "fake_engine_call_log.h"
#include "head_pipe.h"
#include "jack_host_program.h"
#include "jack_server.h"
#include "jack_test_client.h"
#include "net.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::JackServer;
using test_support::JackTestClient;

constexpr auto generous = 20s;

std::vector<std::string> last(const std::vector<std::string>& names, std::size_t count) {
    return {names.end() - static_cast<std::ptrdiff_t>(std::min(count, names.size())), names.end()};
}

// The instance's stop, then the parameter set freed at exit.
const std::vector<std::string> stop_sequence{"orbine_Webserver_Stop", "orbine_StopUpdateThread",
                                             "orbine_ExitProcess", "orbine_FreeParameters"};

class JackHostSurroundings : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<JackServer>();
        host_name = server->client_name("orbine");
        observer =
            std::make_unique<JackTestClient>(server->name(), server->client_name("observer"), 0, 0);
    }

    // The server's environment with a state directory and a free JSON port; the fake engine
    // with its call log when `fake_engine`, else the stand-in.
    test_support::EnvChanges host_env(bool fake_engine) const {
        test_support::EnvChanges env = server->client_env();
        env["STATE_DIR"] = state.path().string();
        env["PROC_PORT"] = std::to_string(test_support::free_tcp_port());
        if (fake_engine) {
            env["LD_LIBRARY_PATH"] = ORBINE_BINARY_DIR "/fake_engine_lib";
            env["ORBINE_FAKE_LOG"] = call_log().string();
        }
        return clean_host_env(env);
    }

    std::filesystem::path call_log() const { return state.path() / "calls"; }

    bool host_ports_up() const {
        for (const char* port : {"in_1", "in_2", "out_1", "out_2"})
            if (!observer->wait_for_port(host_name + ":" + port, generous)) return false;
        return true;
    }

    test_support::TempDir state;
    std::unique_ptr<JackServer> server;
    std::unique_ptr<JackTestClient> observer;
    std::string host_name;
};

// SIGTERM, then the end.
test_support::ProcessResult stop(ChildProcess& host) {
    host.send_signal(SIGTERM);
    const auto result = host.wait_for_exit(generous);
    EXPECT_TRUE(result.has_value()) << "jack-host did not stop";
    return result.value_or(test_support::ProcessResult{});
}

// "jack-host 2>&1 | head -n 1". libjack blocks SIGPIPE in the main thread only; the line that
// comes after the reader has gone is written by the log queue's consumer thread: the audio
// thread's complaint about a period that the engine's chunk does not divide.
TEST_F(JackHostSurroundings, ReaderThatGoesAwayAfterOneLineChangesNothing) {
    test_support::HeadPipe pipe;
    ChildProcess host(jack_host_command({"-C", host_name, "-w", "8080"}), host_env(true),
                      {.out_and_err_fd = pipe.write_end()});
    ASSERT_TRUE(pipe.head(1, generous));
    ASSERT_TRUE(host_ports_up());

    ASSERT_TRUE(observer->set_buffer_size(100));
    // Two periods begun after the change: the one before the second ran jack-host at 100 frames.
    for (int period = 0; period < 2; ++period)
        ASSERT_TRUE(observer->between_periods([] {}, generous));

    const auto result = stop(host);
    EXPECT_TRUE(result.exited) << "signal " << result.term_signal;
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(last(test_support::call_log_names(call_log()), 4), stop_sequence);
}

// The JACK clients that come after jack-host's run, with the path of the target's jack_lsp.
test_support::ProcessResult list_ports(const JackServer& server) {
    return test_support::run_process({ORBINE_JACK_LSP}, server.client_env());
}

// Where libjack keeps the metadata database that every JACK client of the user opens.
std::filesystem::path jack_database_dir() { return "/dev/shm/jack_db-" + std::to_string(getuid()); }

// "jack-host 2>&-": its lines must not land in the first file it opens, JACK's shared metadata
// database among them, which every later client of the user would then fail to open.
TEST_F(JackHostSurroundings, ClosedErrorStreamLeavesJacksDatabaseIntact) {
    ChildProcess host(jack_host_command({"-C", host_name, "-vvvvv"}), host_env(false),
                      {.err_closed = true});
    ASSERT_TRUE(host_ports_up());
    const auto result = stop(host);
    EXPECT_TRUE(result.exited) << "signal " << result.term_signal;
    EXPECT_EQ(result.exit_status, 0);

    const std::string region = test_support::read_file(jack_database_dir() / "__db.001");
    EXPECT_EQ(region.find("JACK engine sample rate"), std::string::npos);
    const test_support::ProcessResult listing = list_ports(*server);
    EXPECT_EQ(listing.exit_status, 0) << listing.err;
    EXPECT_EQ(listing.err.find("Cannot open DB environment"), std::string::npos) << listing.err;
    EXPECT_NE(listing.out.find("system:playback_1"), std::string::npos) << listing.out;
}

// A set-up that fails ends with status 1, so that a supervisor can tell it from a stop. (Without
// a server, the command-line tests show it.)
struct SetUpFailure {
    const char* name;
    std::vector<std::string> args;  // "PORT" stands for a free TCP port
    std::vector<std::string> lines;
};

void PrintTo(const SetUpFailure& failure, std::ostream* out) { *out << failure.name; }

class JackHostSetUpFailure : public JackHostSurroundings,
                             public ::testing::WithParamInterface<SetUpFailure> {};

TEST_P(JackHostSetUpFailure, EndsWithStatusOneAfterItsLines) {
    const std::string port = std::to_string(test_support::free_tcp_port());
    std::vector<std::string> args{"-C", host_name};
    for (const std::string& arg : GetParam().args) args.push_back(arg == "PORT" ? port : arg);

    const auto result = test_support::run_process(jack_host_command(args), host_env(false));
    EXPECT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exit_status, 1) << result.err;
    for (const std::string& line : GetParam().lines)
        EXPECT_NE(result.err.find(line), std::string::npos) << line << "\n" << result.err;
    EXPECT_TRUE(observer->ports("^" + host_name).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, JackHostSetUpFailure,
    ::testing::Values(SetUpFailure{"NameRefused",
                                   {"-C", std::string(300, 'n')},
                                   {"ERROR jack_client_open() failed, status = 0x21\n"}},
                      SetUpFailure{"JsonAndHttpOnOnePort",
                                   {"-j", "PORT", "-w", "PORT"},
                                   {"Address already in use\n",
                                    "FATAL Error starting web server, aborting\n"}},
                      SetUpFailure{"HttpPortOutOfRange",
                                   {"-w", "65536"},
                                   {"FATAL Error starting web server, aborting\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
