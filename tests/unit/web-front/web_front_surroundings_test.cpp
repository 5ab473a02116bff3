// web-front started as scripts and supervisors start it: its error stream a pipe whose reader has
// gone, or closed.
#include <gtest/gtest.h>

#include "head_pipe.h"
#include "net.h"
#include "web_front_run.h"

namespace web_front_test {
namespace {

using namespace std::chrono_literals;

// "web-front 2>&1 | head -n 0": the foreign PROC_VERB makes a WARN line at once, into a pipe that
// nobody reads any more. web-front serves and stops as always.
TEST(WebFrontSurroundings, ReaderGoneBeforeTheFirstLineChangesNothing) {
    test_support::HeadPipe pipe;
    ASSERT_TRUE(pipe.head(0, 0ms));
    FakeEngineRun run;
    const auto result = run.serve_and_stop({}, {{"PROC_VERB", "-x"}}, SIGTERM,
                                           {.out_and_err_fd = pipe.write_end()});
    EXPECT_TRUE(result.exited) << "signal " << result.term_signal;
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(run.calls(), serving_calls({"8080", "8443", "localhost", "5010"}));
}

// "web-front 2>&-" with the stand-in engine: HTTPS without a certificate makes an ERROR line after
// the listeners were opened, and the HTTP one answers.
TEST(WebFrontSurroundings, ClosedErrorStreamStillServesItsPages) {
    test_support::TempDir state;
    const std::uint16_t http_port = test_support::free_tcp_port();
    const test_support::EnvChanges env{
        {"HTTP_PORT", std::to_string(http_port)},
        {"HTTPS_PORT", std::to_string(test_support::free_tcp_port())},
        {"PROC_IP", "127.0.0.1"},
        {"PROC_PORT", std::to_string(test_support::free_tcp_port())},
        {"PROC_VERB", std::nullopt},
        {"STATE_DIR", state.path().string()},
        {"SETUP_USER", std::nullopt},
        {"ADMIN_USER", std::nullopt},
        {"SSL_CERTIFICATE_PATH", std::nullopt},
        {"SSL_PRIVATE_PATH", std::nullopt},
        {"LD_LIBRARY_PATH", std::nullopt},
        {"LD_PRELOAD", std::nullopt}};
    test_support::ChildProcess front(web_front_command({}), env, {.err_closed = true});

    test_support::LineClient client;
    ASSERT_TRUE(client.connect(http_port, 20s));
    ASSERT_TRUE(client.send_raw("GET /api/config HTTP/1.0\r\n\r\n"));
    // Without any user every page is forbidden.
    const std::string status_line = client.read_line(20s).value_or("");
    EXPECT_NE(status_line.find(" 403 "), std::string::npos) << status_line;

    const auto result = stop_web_front(front, SIGTERM);
    EXPECT_TRUE(result.exited) << "signal " << result.term_signal;
    EXPECT_EQ(result.exit_status, 0);
}

}  // namespace
}  // namespace web_front_test
