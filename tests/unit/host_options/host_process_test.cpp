// What ends a host during its start-up (help, version, option errors, a failed engine check), run
// on the built pw-host and jack-host, and the start-up log lines, run on the driver that prints
// the settings filled: seen from outside, as exit status, standard output and error stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "host_help_text.h"
#include "temp_dir.h"

namespace {

using test_support::EnvChanges;
using test_support::ProcessResult;

// `program` against the shared fake engine, with none of the hosts' variables set.
ProcessResult run_program(const char* program, std::vector<std::string> words, EnvChanges env) {
    // Unsets each host and fake-engine variable the caller did not give; try_emplace leaves the
    // caller's own entries in place.
    for (const char* name : {"STATE_DIR", "PROC_PORT", "HTTP_PORT", "HTTPS_PORT", "PROC_VERB",
                             "ORBINE_FAKE_SCRIPT", "ORBINE_FAKE_LOG"}) {
        env.try_emplace(name, std::nullopt);
    }
    // Points the dynamic loader at FAKE_ENGINE_DIR, so the program loads the shared fake engine.
    env["LD_LIBRARY_PATH"] = FAKE_ENGINE_DIR;
    // The program path goes first as the command word; the help texts expect it as the program
    // name.
    words.insert(words.begin(), program);
    return test_support::run_process(words, env);
}

// The built host of the profile ("pw": pw-host, "jack": jack-host).
const char* host_program(const std::string& profile) {
    return profile == "jack" ? JACK_HOST : PW_HOST;
}

ProcessResult run_host(const char* profile, std::vector<std::string> words, EnvChanges env = {}) {
    return run_program(host_program(profile), std::move(words), std::move(env));
}

// The driver with the profile: start-up as in the host, then the settings it filled on stdout.
ProcessResult run_driver(const char* profile, std::vector<std::string> words, EnvChanges env = {},
                         const char* driver = HOST_DRIVER) {
    // Read by host_driver's main to pick jack-host's or pw-host's profile.
    env["ORBINE_HOST_PROFILE"] = profile;
    return run_program(driver, std::move(words), std::move(env));
}

// The log lines of an error stream as "LEVEL message", without their date and time.
std::vector<std::string> log_lines(const std::string& err) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A last line without '\n' is still taken, and a trailing '\n' adds no empty line because
    // start then equals err.size().
    while (start < err.size()) {
        std::size_t end = err.find('\n', start);
        if (end == std::string::npos) end = err.size();
        const std::string line = err.substr(start, end - start);
        start = end + 1;
        // "YYYY-MM-DD HH:MM:SS.mmm LEVEL message": the level in five columns from the 25th.
        if (line.size() < 30) {
            lines.push_back("unexpected: " + line);
            continue;
        }
        // The timestamp takes 23 characters plus a blank, so the level starts at index 24, padded
        // to five columns, and the message starts at index 30.
        std::string level = line.substr(24, 5);
        // Trims the padding, so "INFO " becomes "INFO".
        level.erase(level.find_last_not_of(' ') + 1);
        lines.push_back(level + " " + line.substr(30));
    }
    return lines;
}

struct OptionErrorCase {
    const char* name;
    const char* profile;
    std::vector<std::string> words;
    // The whole of stderr without its newline; the leading blank is part of the expected text.
    const char* line;
};

class OptionError : public ::testing::TestWithParam<OptionErrorCase> {};

TEST_P(OptionError, OneLineOnStderrAndStatus1) {
    const OptionErrorCase& c = GetParam();

    // No environment is given, so every host variable is unset.
    const ProcessResult result = run_host(c.profile, c.words);

    ASSERT_TRUE(result.exited);
    // Option errors exit with status 1 and print nothing on stdout.
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, std::string(c.line) + "\n");
    EXPECT_EQ(result.out, "");
}

// The cases show that the scan stops at the first bad option (-x before -h), that an argument
// given to an option taking none reports its letter, that --st=x is rejected as written, and that
// -S exists only in jack-host's profile.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, OptionError,
    ::testing::Values(
        OptionErrorCase{"a_without_equals", "pw", {"-a", "kv"}, " option a needs key=value format"},
        OptionErrorCase{"a_empty", "pw", {"--param="}, " option a needs key=value format"},
        OptionErrorCase{
            "m_without_equals", "jack", {"-m", "room"}, " option m needs key=value format"},
        OptionErrorCase{
            "unknown_letter_stops_the_scan", "pw", {"-x", "-h"}, " option x is unknown"},
        OptionErrorCase{"j_last_word", "pw", {"-v", "-j"}, " option j needs an agument"},
        OptionErrorCase{
            "long_name_without_argument", "pw", {"--jsonport"}, " option j needs an agument"},
        OptionErrorCase{
            "argument_to_long_option_without_one", "pw", {"--help=yes"}, " option h is unknown"},
        OptionErrorCase{"unknown_long_name", "pw", {"--bogus"}, " option --bogus is unknown"},
        OptionErrorCase{"ambiguous_prefix", "pw", {"--st=x"}, " option --st=x is unknown"},
        OptionErrorCase{"no_session_in_pw_host", "pw", {"-S", "sess"}, " option S is unknown"},
        OptionErrorCase{"session_without_argument", "jack", {"-S"}, " option S needs an agument"}),
    [](const auto& info) { return std::string(info.param.name); });

// The help shows the values in force when -h is met; what follows it is not read.
TEST(Help, PwHostShowsTheValuesBeforeIt) {
    // -h comes after -j, -w and -C, so the help shows 7000, 8080 and studio together with the
    // environment's values, while the later -j 9 and the unknown -x are never read.
    const ProcessResult result =
        run_host("pw", {"-j", "7000", "-w", "8080", "-C", "studio", "-h", "-j", "9", "-x"},
                 {{"PROC_VERB", "-vv"}, {"STATE_DIR", "/srv/orbine"}, {"HTTPS_PORT", "8443"}});

    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, test_support::host_help_text({.host = test_support::HelpHost::pw,
                                                        .program = PW_HOST,
                                                        .client_name = "studio",
                                                        .proc_verb = "-vv",
                                                        .json_port = 7000,
                                                        .state_dir = "/srv/orbine",
                                                        .http_port = 8080,
                                                        .https_port = 8443}));
    EXPECT_EQ(result.err, "");
}

TEST(Help, JackHostWithDefaultsAndNothingAfterHRead) {
    // Nothing before --help changes a value, so the help shows jack-host's defaults and client
    // name orbine.
    const ProcessResult result = run_host("jack", {"--help", "-j", "7000", "-C", "late"});

    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, test_support::host_help_text({.host = test_support::HelpHost::jack,
                                                        .program = JACK_HOST,
                                                        .client_name = "orbine"}));
    EXPECT_EQ(result.err, "");
}

TEST(Help, FirstOfHelpAndVersionWins) {
    // -V first prints only the version line and ignores the -h after it.
    const ProcessResult version_first = run_host("pw", {"-V", "-h"});
    ASSERT_TRUE(version_first.exited);
    EXPECT_EQ(version_first.exit_status, 0);
    EXPECT_EQ(version_first.out, "TAVELO ORBINE.VX Version fake-1.0\n");
    EXPECT_EQ(version_first.err, "");

    // -h first prints the help, which starts with the same version line and contains "This help".
    const ProcessResult help_first = run_host("pw", {"-h", "--version"});
    ASSERT_TRUE(help_first.exited);
    EXPECT_EQ(help_first.exit_status, 0);
    EXPECT_EQ(help_first.out.substr(0, help_first.out.find('\n', 0)),
              "TAVELO ORBINE.VX Version fake-1.0");
    EXPECT_NE(help_first.out.find("This help\n"), std::string::npos);
    EXPECT_EQ(help_first.err, "");
}

TEST(StartUp, DefaultsWithOnlyTheVersionLine) {
    // With nothing set, the only log line is the version at INFO; the defaults are JSON port 5010,
    // web ports 0 and verbosity 4.
    const ProcessResult result = run_driver("pw", {});

    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(log_lines(result.err),
              std::vector<std::string>{"INFO TAVELO ORBINE.VX Version fake-1.0"});
    EXPECT_NE(result.out.find("storage_path=/usr/share/tavelo/orbine\n"), std::string::npos);
    EXPECT_NE(result.out.find("json_port=5010\nhttp_port=0\nhttps_port=0\n"), std::string::npos);
    EXPECT_NE(result.out.find("verbosity=4\n"), std::string::npos);
}

TEST(StartUp, EnvironmentLinesFollowTheVersionAtVerb2) {
    // Verbosity ends at 6 with PROC_VERB -v and one command-line -v, which lets the queued ENV
    // messages through at VERB2 after the version line; the empty HTTP_PORT queues nothing.
    const ProcessResult result =
        run_driver("jack", {"-v", "-j", "0", "-S", "sess"},
                   {{"PROC_VERB", "-v"}, {"PROC_PORT", "abc"}, {"HTTP_PORT", ""}});

    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(log_lines(result.err),
              (std::vector<std::string>{"INFO TAVELO ORBINE.VX Version fake-1.0",
                                        "VERB2 ENV proc port abc", "VERB2 ENV PROC_VERB -v"}));
    // -j 0 and no web port: the default JSON port after all.
    EXPECT_NE(result.out.find("client_name=orbine\nsession=sess\nverbosity=6\n"),
              std::string::npos);
    EXPECT_NE(result.out.find("json_port=5010\n"), std::string::npos);
}

TEST(StartUp, UnknownProcVerbWarnsBeforeTheVersionLine) {
    // The WARN for an unknown PROC_VERB is logged while the environment is read, so it comes
    // before the version line.
    const ProcessResult result = run_driver("pw", {"-w", "8080"}, {{"PROC_VERB", "-vvvvvvv"}});

    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(log_lines(result.err),
              (std::vector<std::string>{"WARN ENV PROC_VERB unknown -vvvvvvv",
                                        "INFO TAVELO ORBINE.VX Version fake-1.0"}));
    // A web port alone leaves the JSON port at 0.
    EXPECT_NE(result.out.find("json_port=0\nhttp_port=8080\n"), std::string::npos);
}

// A board out of memory or tasks refuses the real-time log thread: the host says so and goes on.
TEST(StartUp, WithoutTheRealTimeLogThreadTheHostGoesOn) {
    // Both a plain start and -V run on HOST_DRIVER_WITHOUT_THREADS, where the log thread cannot be
    // created; the error must be the first log line in either case.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{}, std::vector<std::string>{"-V"}}) {
        SCOPED_TRACE(words.empty() ? "start" : "-V");
        const ProcessResult result = run_driver("pw", words, {}, HOST_DRIVER_WITHOUT_THREADS);

        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exit_status, 0);
        const std::string error_line =
            "ERROR Real-time log thread cannot start (Resource temporarily unavailable); "
            "real-time log lines are printed at exit";
        // at(0) throws when there are no lines, which fails the test instead of reading past the
        // end.
        EXPECT_EQ(log_lines(result.err).at(0), error_line);
        EXPECT_NE(result.out.find(words.empty() ? "json_port=5010\n"
                                                : "TAVELO ORBINE.VX Version fake-1.0\n"),
                  std::string::npos);
    }
}

class FailedEngineCheck : public ::testing::TestWithParam<const char*> {};

TEST_P(FailedEngineCheck, LogsAnErrorAndEndsWithStatus1) {
    // Each host gets its own script and call log in a fresh directory.
    test_support::TempDir dir;
    const std::string script = (dir.path() / "script").string();
    const std::string calls = (dir.path() / "calls").string();
    {
        std::FILE* file = std::fopen(script.c_str(), "w");
        ASSERT_NE(file, nullptr);
        // The script changes only the sample rate the fake engine reports.
        std::fputs("sample_rate=44100\n", file);
        std::fclose(file);
    }

    const ProcessResult result =
        run_host(GetParam(), {}, {{"ORBINE_FAKE_SCRIPT", script}, {"ORBINE_FAKE_LOG", calls}});

    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_status, 1);
    // The version line comes first and the rejected sample rate ends start-up, with nothing on
    // stdout.
    EXPECT_EQ(log_lines(result.err),
              (std::vector<std::string>{"INFO TAVELO ORBINE.VX Version fake-1.0",
                                        "ERROR Bad library sampling rate"}));
    EXPECT_EQ(result.out, "");
    const std::string log = test_support::read_file(calls);
    // The sample rate was queried and the chunk size never was, so start-up stops at this first
    // failed check.
    EXPECT_NE(log.find("orbine_GetSampleRate"), std::string::npos);
    EXPECT_EQ(log.find("orbine_GetChunkSizeInFrames"), std::string::npos);
}

// The same check runs on both built hosts and is named by profile.
INSTANTIATE_TEST_SUITE_P(Hosts, FailedEngineCheck, ::testing::Values("pw", "jack"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
