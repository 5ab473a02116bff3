// web-front runs that end before anything is started: help, version, option errors, and the
// PROC_VERB warning. Run as processes against the fake engine.
#include <gtest/gtest.h>

#include <map>

#include "web_front_run.h"

namespace web_front_test {
namespace {

using test_support::EnvChanges;

// The help's values that a case changes: "ip", "port", "http", "https", "verb".
using HelpValues = std::map<std::string, std::string>;

// Starts from the values the help prints with no environment or options, then overwrites the named
// ones. Element 0 of web_front_command is the program path that web-front prints in its usage
// line.
std::string help_text(const HelpValues& changes = {}) {
    HelpValues v{
        {"ip", "localhost"}, {"port", "5010"}, {"http", "8080"}, {"https", "8443"}, {"verb", ""}};
    for (const auto& [name, value] : changes) v[name] = value;
    return "TAVELO ORBINE.VX Version fake-1.0\n" + web_front_command({})[0] +
           " [-v] [-i process_ip] [-p process_port] [-w http_port] [-s https_port]\n"
           "  -i, --ip=process_ip        IP adress of the process to connect to (current:" +
           v["ip"] +
           ")\n"
           "  -p, --port=process_port    Port of the process to connect to (current:" +
           v["port"] +
           ")\n"
           "  -w, --http=http_port       Port to listen for HTTP (current:" +
           v["http"] +
           ")\n"
           "  -s, --https=https_port     Port to listen for HTTPS (current:" +
           v["https"] +
           ")\n"
           "  -a, --param=key=value      Add parameter\n"
           "  -v, --verbose              Increase verbose level (default PROC_VERB=" +
           v["verb"] +
           ")\n"
           "  -V, --version              Show version\n"
           "  -h, --help                 This help\n"
           "\n"
           "You can use env vars PROC_IP, PROC_PORT, HTTP_PORT, HTTPS_PORT to set those "
           "parameters\n";
}

// One run that ends early: the environment changes and arguments, the expected exit status, the
// exact standard output and error output, and the fake engine's call log.
struct EndCase {
    const char* name;
    EnvChanges env;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    CallLog calls;
};

// Makes gtest print only the case name instead of the bytes of the struct.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class WebFrontEnds : public testing::TestWithParam<EndCase> {};

// If the process did not exit normally, its status and output are meaningless, so this stops at
// the first assert.
TEST_P(WebFrontEnds, PrintsAndExitsBeforeStarting) {
    const EndCase& c = GetParam();
    FakeEngineRun run;
    const auto result = run.run(c.args, c.env);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(run.calls(), c.calls);
}

// Help and version runs make exactly one engine call, orbine_GetVersion, which supplies the
// "fake-1.0" text. Option errors make none, so they end before the engine is asked for anything.
const CallLog version_only{"orbine_GetVersion"};
const CallLog no_calls{};

// An empty HTTP_PORT shows as 0, and PROC_PORT -1 shows as 4294967295, wrapped to 32 unsigned
// bits. Options given before -h change the values shown; anything after -h is ignored, even an
// unknown option.
INSTANTIATE_TEST_SUITE_P(
    Help, WebFrontEnds,
    testing::Values(
        EndCase{"defaults", {}, {"-h"}, 0, help_text(), "", version_only},
        EndCase{"long_form", {}, {"--help"}, 0, help_text(), "", version_only},
        EndCase{"empty_http_port",
                {{"HTTP_PORT", ""}},
                {"-h"},
                0,
                help_text({{"http", "0"}}),
                "",
                version_only},
        EndCase{"environment_values",
                {{"PROC_IP", " a b "},
                 {"PROC_PORT", "-1"},
                 {"HTTPS_PORT", "443"},
                 {"PROC_VERB", "-vvv"}},
                {"-h"},
                0,
                help_text(
                    {{"ip", " a b "}, {"port", "4294967295"}, {"https", "443"}, {"verb", "-vvv"}}),
                "",
                version_only},
        EndCase{"options_before_help_count",
                {},
                {"-p", "99", "-i", "remote", "-w", "1", "-s", "2", "-h"},
                0,
                help_text({{"ip", "remote"}, {"port", "99"}, {"http", "1"}, {"https", "2"}}),
                "",
                version_only},
        EndCase{
            "options_after_help_ignored", {}, {"-h", "-p", "99"}, 0, help_text(), "", version_only},
        EndCase{"unknown_after_help_ignored", {}, {"-h", "-x"}, 0, help_text(), "", version_only}),
    [](const auto& info) { return std::string(info.param.name); });

// --version also ends the run at once, after earlier options and before a later unknown one is
// looked at.
INSTANTIATE_TEST_SUITE_P(
    Version, WebFrontEnds,
    testing::Values(
        EndCase{"short", {}, {"-V"}, 0, "TAVELO ORBINE.VX Version fake-1.0\n", "", version_only},
        EndCase{"long_after_options",
                {},
                {"-v", "-p", "1", "--version", "-x"},
                0,
                "TAVELO ORBINE.VX Version fake-1.0\n",
                "",
                version_only}),
    [](const auto& info) { return std::string(info.param.name); });

// Each error exits with status 1 and prints one line, starting with a blank, on the error stream.
// The first bad option wins, even before -h. A long option with no argument is reported by its
// short letter. An -a value without "=" fails even after a good -a.
INSTANTIATE_TEST_SUITE_P(
    OptionErrors, WebFrontEnds,
    testing::Values(
        EndCase{"unknown_letter", {}, {"-x"}, 1, "", " option x is unknown\n", no_calls},
        EndCase{"unknown_before_help", {}, {"-x", "-h"}, 1, "", " option x is unknown\n", no_calls},
        EndCase{
            "unknown_long", {}, {"--bogus=1"}, 1, "", " option --bogus=1 is unknown\n", no_calls},
        EndCase{"missing_port_argument",
                {},
                {"-w", "1", "-p"},
                1,
                "",
                " option p needs an agument\n",
                no_calls},
        EndCase{"missing_long_argument",
                {},
                {"--https"},
                1,
                "",
                " option s needs an agument\n",
                no_calls},
        EndCase{
            "missing_param_argument", {}, {"-a"}, 1, "", " option a needs an agument\n", no_calls},
        EndCase{"param_without_equals",
                {},
                {"-a", "k=1", "-a", "kv"},
                1,
                "",
                " option a needs key=value format\n",
                no_calls},
        EndCase{"param_empty",
                {},
                {"--param", ""},
                1,
                "",
                " option a needs key=value format\n",
                no_calls}),
    [](const auto& info) { return std::string(info.param.name); });

// PROC_VERB sets nothing in web-front; what is not -v ... -vvvvv is reported. The help ends the
// run right after the environment is read.
struct VerbCase {
    const char* name;
    const char* value;
    bool warned;
};

void PrintTo(const VerbCase& c, std::ostream* os) { *os << c.name; }

class WebFrontProcVerb : public testing::TestWithParam<VerbCase> {};

// -h ends the run right after the environment is read, so a warning is the only thing that can
// reach the error stream.
TEST_P(WebFrontProcVerb, WarnsOnlyAboutForeignValues) {
    const VerbCase& c = GetParam();
    FakeEngineRun run;
    const auto result = run.run({"-h"}, {{"PROC_VERB", c.value}});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_status, 0);
    if (!c.warned) {
        EXPECT_EQ(result.err, "");
        return;
    }
    // The value is quoted verbatim, so blanks and stray letters show in the message.
    const std::string message = std::string("ENV PROC_VERB unknown ") + c.value;
    EXPECT_NE(result.err.find(" WARN  " + message + "\n"), std::string::npos) << result.err;
    // Exactly one newline: the warning is the only line, not one among several.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

// Only -v through -vvvvv and the empty value are accepted. Six v's, a missing dash, a dash alone,
// a leading blank or any other letter is warned about.
INSTANTIATE_TEST_SUITE_P(
    Values, WebFrontProcVerb,
    testing::Values(VerbCase{"one_v", "-v", false}, VerbCase{"five_v", "-vvvvv", false},
                    VerbCase{"empty", "", false}, VerbCase{"six_v", "-vvvvvv", true},
                    VerbCase{"no_dash", "vvv", true}, VerbCase{"dash_only", "-", true},
                    VerbCase{"leading_blank", " -v", true}, VerbCase{"other_letter", "-vx", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace web_front_test
