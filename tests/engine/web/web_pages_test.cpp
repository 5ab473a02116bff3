// The pages against a process of this program and against one reached over TCP.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "fuzz_input.h"
#include "net.h"
#include "temp_dir.h"
#include "web_fixture.h"

namespace {

using nlohmann::json;

const engine_test::Parameters LOOPBACK = {{"WEB_ADDRESS", "127.0.0.1"}};

// What every HTML page starts with, up to the inside of its <body>.
constexpr char PAGE_HEAD[] =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Orbine</title></head><body>";

class WebPagesTest : public ::testing::Test {
protected:
    WebPagesTest() {
        environment.set("SETUP_USER", "setup");
        environment.set("SETUP_SECRET", "pages-secret");
    }

    httplib::Client client() const { return web_test::http_client(port, "setup", "pages-secret"); }

    double gain() const {
        const auto got = client().Get("/api/config");
        if (!got || got->status != 200) return -1000;
        return json::parse(got->body)["in"]["gain"].get<double>();
    }

    // True when both pages answer 502, /api/config with a JSON error.
    bool pages_answer_502() const {
        const auto config = client().Get("/api/config");
        const auto page = client().Get("/");
        return config && config->status == 502 &&
               json::parse(config->body, nullptr, false).contains("error") && page &&
               page->status == 502;
    }

    // A tcp2 web server for 127.0.0.1:json_port.
    web_test::WebServerGuard start_remote(std::uint16_t json_port) const {
        ParameterSetHandle set = orbine_NewParameters();
        orbine_SetParameter(set, "WEB_ADDRESS", "127.0.0.1");
        const WebServerHandle handle = orbine_Webserver_tcp2(port, 0, "127.0.0.1", json_port, set);
        orbine_FreeParameters(set);
        return web_test::WebServerGuard(handle);
    }

    web_test::Environment environment;
    test_support::TempDir storage;
    std::uint16_t port = test_support::free_tcp_port();
};

TEST_F(WebPagesTest, ASetChangesTheConfigurationOfALocalProcess) {
    engine_test::RunningProcess process(storage.path(), 0, LOOPBACK);
    auto server = web_test::WebServerGuard(orbine_Webserver(port, 0, process.handle()));
    ASSERT_EQ(server.status(), 1);

    const auto before = client().Get("/api/config");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->status, 200);
    EXPECT_EQ(before->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(json::parse(before->body)["in"]["gain"], 0.0);

    const auto set = client().Post("/api/config", R"({"in":{"gain":-6.5}})", "application/json");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->status, 200);
    EXPECT_EQ(json::parse(set->body), json({{"ok", true}}));
    EXPECT_EQ(gain(), -6.5);
}

TEST_F(WebPagesTest, ABadSetIsRefusedAndChangesNothing) {
    engine_test::RunningProcess process(storage.path(), 0, LOOPBACK);
    auto server = web_test::WebServerGuard(orbine_Webserver(port, 0, process.handle()));

    struct Case {
        const char* what;
        std::string body;
        int status;
    };
    const Case cases[] = {
        {"not JSON", "gain=-6", 400},
        {"not an object", "[-6]", 400},
        {"out of range", R"({"in":{"gain":100}})", 400},
        {"wrong type", R"({"in":{"gain":"loud"}})", 400},
        {"unknown key", R"({"out":{"gain":-6}})", 400},
        {"read-only metadata", R"({"metadata":{"a":"b"}})", 400},
        {"one bad key among good ones", R"({"in":{"gain":-6},"out":1})", 400},
        {"two values on two lines", "{\"in\":{\"gain\":-6}}\n{\"in\":{\"gain\":-30}}", 400},
        {"larger than a request line", std::string(70 * 1024, ' ') + "{}", 413},
    };
    for (const Case& c : cases) {
        const auto got = client().Post("/api/config", c.body, "application/json");
        ASSERT_TRUE(got) << c.what;
        EXPECT_EQ(got->status, c.status) << c.what;
        if (c.status == 400) {
            EXPECT_TRUE(json::parse(got->body).contains("error")) << c.what;
        }
    }
    EXPECT_EQ(gain(), 0.0);
}

// Copying or printing a parsed value recurses once per level: 64 KiB of brackets would run a
// serving thread out of stack, so such a body is refused while it is parsed.
TEST_F(WebPagesTest, ADeeplyNestedBodyIsRefusedBeforeItIsBuilt) {
    engine_test::RunningProcess process(storage.path(), 0, LOOPBACK);
    auto server = web_test::WebServerGuard(orbine_Webserver(port, 0, process.handle()));
    const std::string deep =
        R"({"in":{"gain":)" + std::string(30000, '[') + std::string(30000, ']') + "}}";

    const auto got = client().Post("/api/config", deep, "application/json");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 400);
    EXPECT_NE(json::parse(got->body).value("error", "").find("levels deep"), std::string::npos)
        << got->body;
    const auto set = client().Post("/api/config", R"({"in":{"gain":-2}})", "application/json");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->status, 200);
}

// A bounded run of random and mutated bodies from a fixed seed: each gets 200 or 400 with a JSON
// answer, and the gain never leaves its range.
TEST_F(WebPagesTest, RandomAndMutatedBodiesGetAClearAnswer) {
    engine_test::RunningProcess process(storage.path(), 0, LOOPBACK);
    auto server = web_test::WebServerGuard(orbine_Webserver(port, 0, process.handle()));
    engine_test::FuzzInput input(
        20261216,
        {"{", "}", "[", "]", ":", ",", "\"", "in", "gain", "-6", "1e99", "metadata", "null", "true",
         "\\u0000", "\xff", " ", "\n"},
        {R"({"in":{"gain":-6}})", R"({"in":{"gain":24}})", R"({"metadata":{"a":"b"}})", R"({})"});
    auto http = client();
    for (int n = 0; n < 400; ++n) {
        const std::string body = input.next();
        SCOPED_TRACE(body);
        const auto got = http.Post("/api/config", body, "application/json");
        ASSERT_TRUE(got);
        ASSERT_TRUE(got->status == 200 || got->status == 400) << got->status;
        ASSERT_TRUE(json::parse(got->body, nullptr, false).is_object()) << got->body;
    }
    const double now = gain();
    EXPECT_GE(now, -60.0);
    EXPECT_LE(now, 24.0);
}

TEST_F(WebPagesTest, ThePageShowsTheConfigurationEscaped) {
    engine_test::RunningProcess process(storage.path(), 0, LOOPBACK);
    orbine_SetMetadata(process.handle(), "title", "<script>alert('x')</script> & \"more\"");
    auto server = web_test::WebServerGuard(orbine_Webserver(port, 0, process.handle()));

    const auto page = client().Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type").rfind("text/html", 0), 0u);
    EXPECT_NE(page->body.find("gain"), std::string::npos);
    EXPECT_NE(page->body.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp;"),
              std::string::npos);
    EXPECT_EQ(page->body.find("<script>"), std::string::npos);
    EXPECT_EQ(page->body.rfind(PAGE_HEAD + std::string("<h1>Configuration</h1><pre>"), 0), 0u);
    EXPECT_TRUE(page->body.ends_with("</pre></body></html>\n"));
}

TEST_F(WebPagesTest, ARemoteInstanceIsServedOverItsJsonPort) {
    const std::uint16_t json_port = test_support::free_tcp_port();
    engine_test::RunningProcess process(storage.path(), json_port);
    ASSERT_EQ(process.ready(), 0);
    auto server = start_remote(json_port);
    ASSERT_EQ(server.status(), 1);

    const auto set = client().Post("/api/config", R"({"in":{"gain":-12}})", "application/json");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->status, 200);
    EXPECT_EQ(gain(), -12.0);
    const auto refused = client().Post("/api/config", R"({"in":{"gain":-99}})", "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);

    // The instance itself has the value.
    test_support::LineClient direct;
    ASSERT_TRUE(direct.connect(json_port));
    ASSERT_TRUE(direct.send_line(R"({"get":null})"));
    const auto line = direct.read_line();
    ASSERT_TRUE(line);
    EXPECT_EQ(json::parse(*line)["in"]["gain"], -12.0);
}

TEST_F(WebPagesTest, AnUnreachableInstanceAnswers502UntilItComesUp) {
    const std::uint16_t json_port = test_support::free_tcp_port();
    auto server = start_remote(json_port);
    ASSERT_EQ(server.status(), 1);

    EXPECT_TRUE(pages_answer_502());
    const auto page = client().Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body, PAGE_HEAD + std::string("<p>The processing instance cannot be "
                                                  "reached.</p></body></html>\n"));
    const auto set = client().Post("/api/config", R"({"in":{"gain":-3}})", "application/json");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->status, 502);
    EXPECT_EQ(server.status(), 1);

    engine_test::RunningProcess process(storage.path(), json_port);
    ASSERT_EQ(process.ready(), 0);
    EXPECT_EQ(gain(), 0.0);
}

// An instance serving its most clients answers a new one with an error line and closes: that is
// no configuration, and no page may show it as one.
TEST_F(WebPagesTest, AnInstanceRefusingTheConnectionAnswers502UntilASlotIsFree) {
    const std::uint16_t json_port = test_support::free_tcp_port();
    engine_test::RunningProcess process(storage.path(), json_port);
    ASSERT_EQ(process.ready(), 0);
    std::vector<std::unique_ptr<test_support::LineClient>> others;
    for (int i = 0; i < 32; ++i) {
        others.push_back(std::make_unique<test_support::LineClient>());
        ASSERT_TRUE(others.back()->connect(json_port));
        ASSERT_TRUE(others.back()->send_line(R"({"get":null})"));
        ASSERT_TRUE(others.back()->read_line());
    }
    auto server = start_remote(json_port);
    EXPECT_TRUE(pages_answer_502());

    others.pop_back();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (gain() != 0.0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(gain(), 0.0);
}

TEST_F(WebPagesTest, ARestartedInstanceIsReachedAgainAtOnce) {
    const std::uint16_t json_port = test_support::free_tcp_port();
    auto server = start_remote(json_port);
    {
        engine_test::RunningProcess process(storage.path(), json_port);
        ASSERT_EQ(process.ready(), 0);
        EXPECT_EQ(gain(), 0.0);
    }
    engine_test::RunningProcess restarted(storage.path(), json_port);
    ASSERT_EQ(restarted.ready(), 0);
    // The connection kept from before is dead; the first request after the restart still works.
    const auto set = client().Post("/api/config", R"({"in":{"gain":-1}})", "application/json");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->status, 200);
}

}  // namespace
