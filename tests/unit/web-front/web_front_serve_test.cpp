// web-front runs that start the engine's web server: the settings it passes on, the parameter
// set's life, the listener report, the wait and the exit status. Run as processes against the
// fake engine; the signal shim (LD_PRELOAD) times a signal into the start-up and into a sleep.
#include <gtest/gtest.h>

#include <algorithm>

#include "web_front_run.h"

namespace web_front_test {
namespace {

using test_support::EnvChanges;
using KeyValues = std::vector<std::pair<std::string, std::string>>;

// Counts newline characters, so a last line without a newline is not counted.
int lines_in(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

struct ServeCase {
    const char* name;
    EnvChanges env;
    std::vector<std::string> args;
    // Expected arguments of the web server start call, in this order.
    std::vector<std::string> tcp2_args;  // http, https, address, port
    // Expected parameter pairs, in the order they are added.
    KeyValues params;
};

void PrintTo(const ServeCase& c, std::ostream* os) { *os << c.name; }

class WebFrontServes : public testing::TestWithParam<ServeCase> {};

// The exact engine calls show every setting; the error stream stays empty because the listeners
// come up and the parameter lines are VERB3, below web-front's level.
TEST_P(WebFrontServes, PassesSettingsToTheEngine) {
    const ServeCase& c = GetParam();
    FakeEngineRun run;
    // serve_and_stop starts web-front, stops it with a signal once it is serving, and collects the
    // results.
    const auto result = run.serve_and_stop(c.args, c.env);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    // serving_calls builds the full expected call sequence from the four start arguments and the
    // parameter pairs, so any extra, missing or reordered call fails.
    EXPECT_EQ(run.calls(), serving_calls(c.tcp2_args, c.params));
}

const std::vector<std::string> defaults{"8080", "8443", "localhost", "5010"};

// Ports are read the way strtol reads them: leading blanks and trailing text are skipped and a
// sign is taken, so -1 becomes 4294967295. Out-of-range values come out as 2147483647 and
// 2147483648, the unsigned form of -2147483648. PROC_IP is passed as given, blanks and empty value
// included.
INSTANTIATE_TEST_SUITE_P(
    Environment, WebFrontServes,
    testing::Values(
        ServeCase{"defaults", {}, {}, defaults, {}},
        ServeCase{
            "empty_http_port", {{"HTTP_PORT", ""}}, {}, {"0", "8443", "localhost", "5010"}, {}},
        ServeCase{"numbers_as_strtol_reads_them",
                  {{"HTTP_PORT", " 42x"}, {"HTTPS_PORT", "-1"}, {"PROC_PORT", "+77"}},
                  {},
                  {"42", "4294967295", "localhost", "77"},
                  {}},
        ServeCase{"numbers_clamped_to_32_bits",
                  {{"HTTP_PORT", "99999999999"}, {"HTTPS_PORT", "-99999999999"}},
                  {},
                  {"2147483647", "2147483648", "localhost", "5010"},
                  {}},
        ServeCase{"proc_ip_keeps_blanks",
                  {{"PROC_IP", "  a b "}},
                  {},
                  {"8080", "8443", "  a b ", "5010"},
                  {}},
        ServeCase{"proc_ip_empty", {{"PROC_IP", ""}}, {}, {"8080", "8443", "", "5010"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// From the command line, -i keeps only the first word, and all blanks keep the earlier address. -p
// with text gives 0, but empty or all-blank keeps the earlier value. Here 99999999999 gives
// 4294967295, unlike the environment's clamp, and -4294967295 wraps to 1. Options beat the
// environment, and the last one wins. Words that are not options are skipped. Parameters are split
// at the first "=" and kept in order, repeats included.
INSTANTIATE_TEST_SUITE_P(
    Options, WebFrontServes,
    testing::Values(
        ServeCase{"ip_first_word_only",
                  {{"PROC_IP", "  a b "}},
                  {"-i", "  a b "},
                  {"8080", "8443", "a", "5010"},
                  {}},
        ServeCase{"ip_blanks_keep_address",
                  {{"PROC_IP", "env-host"}},
                  {"-i", "  \t "},
                  {"8080", "8443", "env-host", "5010"},
                  {}},
        ServeCase{
            "port_not_numeric_gives_0", {}, {"-p", "abc"}, {"8080", "8443", "localhost", "0"}, {}},
        ServeCase{"port_empty_keeps_value",
                  {{"PROC_PORT", "77"}},
                  {"-p", ""},
                  {"8080", "8443", "localhost", "77"},
                  {}},
        ServeCase{"port_blanks_keep_value", {}, {"-p", "   "}, defaults, {}},
        ServeCase{"trailing_text_ignored",
                  {},
                  {"-w", "8080x", "-s", " 12 13"},
                  {"8080", "12", "localhost", "5010"},
                  {}},
        ServeCase{"signs_and_overflow",
                  {},
                  {"-w", "-1", "-s", "99999999999", "-p", "+12"},
                  {"4294967295", "4294967295", "localhost", "12"},
                  {}},
        ServeCase{"minus_wraps_modulo_2_32",
                  {},
                  {"-p", "-4294967295"},
                  {"8080", "8443", "localhost", "1"},
                  {}},
        ServeCase{"long_forms",
                  {},
                  {"--ip=remote", "--port", "6000", "--http=81", "--https", "444"},
                  {"81", "444", "remote", "6000"},
                  {}},
        ServeCase{"options_over_environment_last_wins",
                  {{"PROC_PORT", "7"}},
                  {"-p", "8", "-p", "9"},
                  {"8080", "8443", "localhost", "9"},
                  {}},
        ServeCase{"verbose_changes_nothing",
                  {{"PROC_VERB", "-vvvvv"}},
                  {"-v", "-vvvvv", "--verbose"},
                  defaults,
                  {}},
        ServeCase{"other_words_ignored",
                  {},
                  {"stray", "-p", "1", "words"},
                  {"8080", "8443", "localhost", "1"},
                  {}},
        ServeCase{"params_split_at_first_equals_in_order",
                  {},
                  {"-a", "k=v=w", "-a", "=v", "--param=k=", "-a", "k=1", "-a", "k=2"},
                  defaults,
                  {{"k", "v=w"}, {"", "v"}, {"k", ""}, {"k", "1"}, {"k", "2"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// status_bits is the fake engine's status answer: going by the cases, 1 means HTTP is up and 2
// means HTTPS is up. failed_ports lists the expected ERROR lines in order.
struct ListenerCase {
    const char* name;
    int status_bits;
    std::vector<std::string> args;
    std::vector<std::string> failed_ports;
};

void PrintTo(const ListenerCase& c, std::ostream* os) { *os << c.name; }

class WebFrontListeners : public testing::TestWithParam<ListenerCase> {};

// A listener that is not up is an ERROR line (HTTP first) and web-front keeps serving; a port of
// 0 is not reported. The "listening" lines are VERB3 and stay hidden.
TEST_P(WebFrontListeners, ReportsListenersThatAreNotUp) {
    const ListenerCase& c = GetParam();
    FakeEngineRun run("web_server_status=" + std::to_string(c.status_bits) + "\n");
    const auto result = run.serve_and_stop(c.args);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exit_status, 0);
    // The line count must equal the number of failed ports, so no other line reaches the error
    // stream.
    EXPECT_EQ(lines_in(result.err), static_cast<int>(c.failed_ports.size())) << result.err;
    std::size_t position = 0;
    for (const std::string& port : c.failed_ports) {
        // Each search starts where the last one matched, so the ERROR lines must come in the
        // listed order.
        position =
            result.err.find(" ERROR Web server failed to listen on port " + port + "\n", position);
        EXPECT_NE(position, std::string::npos) << port << " in order in:\n" << result.err;
    }
    // Failed listeners do not stop the run: web-front still serves and stops the server at the
    // signal.
    EXPECT_TRUE(run.has_call("orbine_Webserver_Stop"));
}

INSTANTIATE_TEST_SUITE_P(
    StatusBits, WebFrontListeners,
    testing::Values(ListenerCase{"both_up", 3, {}, {}},
                    ListenerCase{"none_up", 0, {}, {"8080", "8443"}},
                    ListenerCase{"http_only", 1, {}, {"8443"}},
                    ListenerCase{"https_only", 2, {}, {"8080"}},
                    ListenerCase{"http_port_0_not_reported", 0, {"-w", "0"}, {"8443"}},
                    ListenerCase{"no_ports_asked", 0, {"-w", "0", "-s", "0"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// When the engine returns no parameter set, web-front stops right after that one call, before any
// -a value is added or the server is started.
TEST(WebFrontStart, NullParameterSetEndsWithErrorAndStatus1) {
    FakeEngineRun run("new_parameters_fails=1\n");
    const auto result = run.run({"-a", "k=v"});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.err.find(" ERROR Error creating the parameters, aborting\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(run.calls(), CallLog{"orbine_NewParameters"});
}

struct StopCase {
    const char* name;
    // Handle that the fake engine hands out when the server is started.
    int handle;
    // Value the fake engine returns from the stop call, which becomes the exit status.
    int stop_result;
    int signal_number;
    int exit_status;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class WebFrontStops : public testing::TestWithParam<StopCase> {};

// The handle goes to the status query and the stop as the engine gave it, also -1.
TEST_P(WebFrontStops, ExitsWithTheStopResult) {
    const StopCase& c = GetParam();
    FakeEngineRun run("web_server_handle=" + std::to_string(c.handle) +
                      "\nweb_server_stop_result=" + std::to_string(c.stop_result) + "\n");
    // SIGTERM and SIGINT must both lead to the same orderly stop.
    const auto result = run.serve_and_stop({}, {}, c.signal_number);
    ASSERT_TRUE(result.exited) << "signal " << result.term_signal;
    EXPECT_EQ(result.exit_status, c.exit_status);
    const CallLog calls = run.calls();
    ASSERT_GE(calls.size(), 2u);
    const std::string handle = std::to_string(c.handle);
    // The last two calls must be the status query and the stop, both with the handle exactly as
    // the engine gave it, and 5000 as the stop's last argument.
    EXPECT_EQ(calls[calls.size() - 2], call({"orbine_Webserver_Status", handle}));
    EXPECT_EQ(calls.back(), call({"orbine_Webserver_Stop", handle, "5000"}));
}

// The exit status is the stop result cut to 8 bits, so -1 becomes 255. A handle of -1 from a
// failed start is still queried and stopped.
INSTANTIATE_TEST_SUITE_P(Results, WebFrontStops,
                         testing::Values(StopCase{"term_0", 7, 0, SIGTERM, 0},
                                         StopCase{"int_3", 7, 3, SIGINT, 3},
                                         StopCase{"minus_1_is_255", 7, -1, SIGTERM, 255},
                                         StopCase{"failed_start_handle", -1, -1, SIGINT, 255}),
                         [](const auto& info) { return std::string(info.param.name); });

// With the shim loaded, the call log also shows each nanosleep as "nanosleep<TAB>s<TAB>ns".
EnvChanges with_shim(EnvChanges changes = {}) {
    // Loads the shim library named by WEB_FRONT_SIGNAL_SHIM into web-front.
    changes["LD_PRELOAD"] = WEB_FRONT_SIGNAL_SHIM;
    return changes;
}

// Handle 7 is what the fake engine gives when no web_server_handle is configured; after_status
// searches for it too.
const CallLog stop_calls{call({"orbine_Webserver_Stop", "7", "5000"})};

// Takes the calls after the first status query with handle 7. If there is no such call the result
// is empty, so the comparison fails.
CallLog after_status(const CallLog& calls) {
    auto status = std::find(calls.begin(), calls.end(), call({"orbine_Webserver_Status", "7"}));
    return status == calls.end() ? CallLog{} : CallLog(status + 1, calls.end());
}

// One SIGTERM inside the status query: web-front goes straight to the stop with no nanosleep in
// between, and exits with the stop result 5.
TEST(WebFrontSignals, SignalDuringStartUpStopsWithoutSleeping) {
    FakeEngineRun run("web_server_stop_result=5\n");
    const auto result = run.run({}, with_shim({{"WEB_FRONT_SHIM_SIGNALS_AT_STATUS", "1"}}));
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_status, 5);
    EXPECT_EQ(after_status(run.calls()), stop_calls);
}

// A second signal before the stop kills the process by SIGTERM, so there is no normal exit and no
// stop call.
TEST(WebFrontSignals, SecondSignalEndsTheProcessAtOnce) {
    FakeEngineRun run;
    const auto result = run.run({}, with_shim({{"WEB_FRONT_SHIM_SIGNALS_AT_STATUS", "2"}}));
    EXPECT_FALSE(result.exited);
    EXPECT_EQ(result.term_signal, SIGTERM);
    EXPECT_FALSE(run.has_call("orbine_Webserver_Stop"));
}

// The shim cuts the first 1-second sleep short with 0.25 s left. The log shows web-front sleeping
// that remaining 0.25 s and then stopping, with exit status 0.
TEST(WebFrontSignals, InterruptedSleepGoesOnForTheRestThenStops) {
    FakeEngineRun run;
    const auto result = run.run({}, with_shim({{"WEB_FRONT_SHIM_INTERRUPT_SLEEP", "1"}}));
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_status, 0);
    const CallLog expected{call({"nanosleep", "1", "0"}), call({"nanosleep", "0", "250000000"}),
                           stop_calls[0]};
    EXPECT_EQ(after_status(run.calls()), expected);
}

}  // namespace
}  // namespace web_front_test
