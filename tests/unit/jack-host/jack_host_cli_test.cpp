// jack-host's command line, help and the runs that need no JACK server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_help_text.h"
#include "jack_host_program.h"
#include "jack_server.h"
#include "temp_dir.h"

namespace {

using test_support::run_process;

// The fake engine, for a known version text.
test_support::EnvChanges fake_engine_env(test_support::EnvChanges extra = {}) {
    // Overrides any LD_LIBRARY_PATH in extra with the fake engine's directory before
    // clean_host_env builds the environment.
    extra["LD_LIBRARY_PATH"] = ORBINE_BINARY_DIR "/fake_engine_lib";
    return clean_host_env(extra);
}

// A help run: its arguments and the client name the help text should show.
struct HelpCase {
    std::vector<std::string> args;
    std::string client_name;
};

void PrintTo(const HelpCase& help, std::ostream* out) { *out << joined_args(help.args); }

class JackHostHelp : public ::testing::TestWithParam<HelpCase> {};

// Help exits 0, writes exactly the expected text on stdout and nothing on stderr.
TEST_P(JackHostHelp, IsPrintedByteForByteWithTheJackLines) {
    const auto result = run_process(jack_host_command(GetParam().args), fake_engine_env());
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, test_support::host_help_text({.host = test_support::HelpHost::jack,
                                                        .program = jack_host_binary,
                                                        .client_name = GetParam().client_name}));
    EXPECT_EQ(result.err, "");
}

// Per these cases, the last -C or --name before -h sets the name shown, options after -h are never
// read, session options leave the name alone, and an empty -C shows an empty name.
INSTANTIATE_TEST_SUITE_P(ClientName, JackHostHelp,
                         ::testing::Values(HelpCase{{"-h"}, "orbine"},
                                           HelpCase{{"--help"}, "orbine"},
                                           HelpCase{{"-C", "studio", "-h"}, "studio"},
                                           HelpCase{{"--name=studio", "-C", "desk", "-h"}, "desk"},
                                           HelpCase{{"-h", "-C", "studio"}, "orbine"},
                                           HelpCase{{"-S", "abc", "--session=", "-h"}, "orbine"},
                                           HelpCase{{"-C", "", "-h"}, ""}));

// The arguments of one run and the line expected on stderr.
struct OptionError {
    std::vector<std::string> args;
    std::string line;
};

void PrintTo(const OptionError& error, std::ostream* out) { *out << joined_args(error.args); }

class JackHostOptionError : public ::testing::TestWithParam<OptionError> {};

// An option without its argument exits 1, prints nothing on stdout and names the short option on
// stderr, even when --session was typed.
TEST_P(JackHostOptionError, WithoutArgumentIsAnOptionError) {
    const auto result = run_process(jack_host_command(GetParam().args), fake_engine_env());
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(GetParam().line), std::string::npos) << result.err;
}

// -S left as the last argument after a complete -C still lacks its argument.
INSTANTIATE_TEST_SUITE_P(
    MissingArgument, JackHostOptionError,
    ::testing::Values(OptionError{{"-S"}, " option S needs an agument\n"},
                      OptionError{{"--session"}, " option S needs an agument\n"},
                      OptionError{{"-C"}, " option C needs an agument\n"},
                      OptionError{{"-C", "x", "-S"}, " option S needs an agument\n"}));

// A server name that nothing serves, and no server started on demand.
test_support::EnvChanges no_server_env(const test_support::TempDir& state) {
    // A server name unique to this run, with on-demand start turned off, makes the open fail;
    // STATE_DIR points into the test's own temporary directory.
    return clean_host_env({{"JACK_DEFAULT_SERVER", test_support::unique_jack_server_name()},
                           {"JACK_NO_START_SERVER", "1"},
                           {"STATE_DIR", state.path().string()},
                           {"PROC_PORT", "0"}});
}

struct NoServerCase {
    std::vector<std::string> args;
    bool main_lines;  // "MAIN stopping" and "MAIN exiting now", at VERB5 only
};

void PrintTo(const NoServerCase& run, std::ostream* out) { *out << joined_args(run.args); }

class JackHostWithoutServer : public ::testing::TestWithParam<NoServerCase> {};

// With no server, the run exits 1, and the unreachable-server line comes after the open-failed
// line.
TEST_P(JackHostWithoutServer, EndsWithStatusOneAfterTheTwoErrorLines) {
    test_support::TempDir state;
    const auto result = run_process(jack_host_command(GetParam().args), no_server_env(state));
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exit_status, 1);

    const std::string open_failed = "ERROR jack_client_open() failed, status = 0x11\n";
    const std::string unreachable = "ERROR Unable to connect to JACK server\n";
    const auto at_open_failed = result.err.find(open_failed);
    ASSERT_NE(at_open_failed, std::string::npos) << result.err;
    EXPECT_NE(result.err.find(unreachable, at_open_failed), std::string::npos) << result.err;

    // Per the cases below, these lines appear only from five v's up.
    const bool stopping = result.err.find("VERB5 MAIN stopping\n") != std::string::npos;
    const bool exiting = result.err.find("VERB5 MAIN exiting now\n") != std::string::npos;
    EXPECT_EQ(stopping, GetParam().main_lines) << result.err;
    EXPECT_EQ(exiting, GetParam().main_lines) << result.err;
    // find equal to rfind means "MAIN stopping" is logged at most once.
    EXPECT_EQ(result.err.find("MAIN stopping"), result.err.rfind("MAIN stopping"));
}

// No flag and one to four v's give no MAIN lines; five or six give both.
INSTANTIATE_TEST_SUITE_P(Verbosity, JackHostWithoutServer,
                         ::testing::Values(NoServerCase{{}, false}, NoServerCase{{"-v"}, false},
                                           NoServerCase{{"-vvvv"}, false},
                                           NoServerCase{{"-vvvvv"}, true},
                                           NoServerCase{{"-vvvvvv"}, true}));

}  // namespace
