// read_environment: the five variables, their conversions and the start-up messages they queue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_env.h"
#include "host_options.h"
#include "log_capture.h"

namespace {

using host_options_test::EnvValues;
using host_options_test::ScopedHostEnvironment;

// Expected state after read_environment: the ports in the option types' widths, the verbosity as a
// LogLevel number, the messages queued in startup_messages and the lines logged at INFO level.
struct EnvCase {
    const char* name;
    EnvValues env;
    std::string state_dir;
    std::uint16_t json_port;
    std::uint32_t http_port;
    std::uint32_t https_port;
    LogLevel verbosity;
    std::vector<std::string> messages;
    std::vector<std::string> log_lines;
};

class ReadEnvironment : public ::testing::TestWithParam<EnvCase> {};

TEST_P(ReadEnvironment, FillsFieldsAndQueuesMessages) {
    const EnvCase& c = GetParam();
    // Host variables that are not in c.env are unset, so the test process's own environment cannot
    // leak in.
    ScopedHostEnvironment environment(c.env);
    test_support::LogCapture log(LEVEL_INFO);  // the loggers' level while the environment is read
    // pw-host's initial options; nothing_set shows their defaults: the built-in state dir, ports 0
    // and verbosity 4.
    HostOptions options = initial_host_options(pw_host_profile);

    read_environment(options);

    // An empty STATE_DIR is kept as an empty path, while an empty PROC_PORT or PROC_VERB is
    // skipped without a message.
    EXPECT_EQ(options.state_dir, c.state_dir);
    // json_port is 16 bits wide, so PROC_PORT 70000 keeps 70000 - 65536 = 4464 and -1 becomes
    // 65535; the 32-bit https_port turns -1 into 4294967295.
    EXPECT_EQ(options.json_port, c.json_port);
    EXPECT_EQ(options.http_port, c.http_port);
    EXPECT_EQ(options.https_port, c.https_port);
    EXPECT_EQ(options.verbosity, c.verbosity);
    // Each non-empty port or PROC_VERB queues "ENV ..." with its raw text, in the order proc,
    // http, https, PROC_VERB. This holds even for texts without digits, such as abc (port 0), or
    // with blanks and a tail, such as "  5011x" (port 5011).
    EXPECT_EQ(options.startup_messages, c.messages);
    EXPECT_EQ(log.lines(), c.log_lines);
}

// The state dir expected whenever STATE_DIR is unset.
const std::string builtin = "/usr/share/tavelo/orbine";

// Port texts whose results are the same for a 32-bit and a 64-bit long.
INSTANTIATE_TEST_SUITE_P(
    Variables, ReadEnvironment,
    ::testing::Values(
        EnvCase{"nothing_set", {}, builtin, 0, 0, 0, 4, {}, {}},
        EnvCase{"state_dir_empty_is_kept", {{"STATE_DIR", ""}}, "", 0, 0, 0, 4, {}, {}},
        EnvCase{"state_dir", {{"STATE_DIR", "/srv/orbine"}}, "/srv/orbine", 0, 0, 0, 4, {}, {}},
        EnvCase{"proc_port_empty_is_ignored", {{"PROC_PORT", ""}}, builtin, 0, 0, 0, 4, {}, {}},
        EnvCase{"proc_port_keeps_low_16_bits",
                {{"PROC_PORT", "70000"}},
                builtin,
                4464,
                0,
                0,
                4,
                {"ENV proc port 70000"},
                {}},
        EnvCase{"proc_port_no_digits",
                {{"PROC_PORT", "abc"}},
                builtin,
                0,
                0,
                0,
                4,
                {"ENV proc port abc"},
                {}},
        EnvCase{"proc_port_minus_1_wraps",
                {{"PROC_PORT", "-1"}},
                builtin,
                65535,
                0,
                0,
                4,
                {"ENV proc port -1"},
                {}},
        EnvCase{"proc_port_blanks_and_tail",
                {{"PROC_PORT", "  5011x"}},
                builtin,
                5011,
                0,
                0,
                4,
                {"ENV proc port   5011x"},
                {}},
        EnvCase{"http_port_only",
                {{"HTTP_PORT", "8080"}},
                builtin,
                0,
                8080,
                0,
                4,
                {"ENV http port 8080"},
                {}},
        EnvCase{"https_minus_1_wraps",
                {{"HTTPS_PORT", "-1"}},
                builtin,
                0,
                0,
                4294967295u,
                4,
                {"ENV https port -1"},
                {}},
        EnvCase{"proc_verb_empty_is_ignored", {{"PROC_VERB", ""}}, builtin, 0, 0, 0, 4, {}, {}},
        EnvCase{"all_in_order",
                {{"STATE_DIR", "/d"},
                 {"PROC_PORT", "5011"},
                 {"HTTP_PORT", "8080"},
                 {"HTTPS_PORT", "8443"},
                 {"PROC_VERB", "-vv"}},
                "/d",
                5011,
                8080,
                8443,
                6,
                {"ENV proc port 5011", "ENV http port 8080", "ENV https port 8443",
                 "ENV PROC_VERB -vv"},
                {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct VerbCase {
    const char* text;
    // text is the whole PROC_VERB value.
    LogLevel verbosity;  // 4 with a WARN line for a text that is not in the table
};

class ProcVerb : public ::testing::TestWithParam<VerbCase> {};

TEST_P(ProcVerb, WholeTextMustMatch) {
    const VerbCase& c = GetParam();
    // Only PROC_VERB is set; every other host variable is unset.
    ScopedHostEnvironment environment(EnvValues{{"PROC_VERB", c.text}});
    test_support::LogCapture log(LEVEL_INFO);
    HostOptions options = initial_host_options(pw_host_profile);

    read_environment(options);

    EXPECT_EQ(options.verbosity, c.verbosity);
    // The message is queued for every text, known or not.
    EXPECT_EQ(options.startup_messages,
              std::vector<std::string>{std::string("ENV PROC_VERB ") + c.text});
    // A verbosity of LEVEL_INFO marks a rejected text, and that case also logs exactly one WARN
    // line.
    const std::vector<std::string> warn =
        c.verbosity == LEVEL_INFO
            ? std::vector<std::string>{std::string("WARN ENV PROC_VERB unknown ") + c.text}
            : std::vector<std::string>{};
    EXPECT_EQ(log.lines(), warn);
}

// Only "-" followed by one to six v's is accepted, giving 5 to 10; seven v's, a missing dash, a
// capital V, a trailing blank or a bare digit all leave 4.
INSTANTIATE_TEST_SUITE_P(Texts, ProcVerb,
                         ::testing::Values(VerbCase{"-v", 5}, VerbCase{"-vv", 6},
                                           VerbCase{"-vvv", 7}, VerbCase{"-vvvv", 8},
                                           VerbCase{"-vvvvv", 9}, VerbCase{"-vvvvvv", 10},
                                           VerbCase{"-vvvvvvv", 4}, VerbCase{"vv", 4},
                                           VerbCase{"-V", 4}, VerbCase{"-vv ", 4},
                                           VerbCase{"6", 4}),
                         [](const auto& info) {
                             // Names are built from the index because texts such as "-v" hold
                             // characters gtest does not allow in test names.
                             std::string name = "text_" + std::to_string(info.index);
                             return name;
                         });

}  // namespace
