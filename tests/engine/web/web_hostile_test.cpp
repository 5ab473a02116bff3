// The web server against hostile clients on the network: bodies past the limit in every form,
// forged posts, guessed log-ins, and slow or silent connections.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "audio_chunk.h"
#include "engine_fixture.h"
#include "hostile_client.h"
#include "net.h"
#include "temp_dir.h"
#include "web_fixture.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr int ENGINE_WARN = 3;
constexpr char SECRET[] = "hostile-secret";
constexpr std::size_t LIMIT = 64 * 1024;

// "setup:hostile-secret" in base64.
constexpr char LOGIN[] = "Authorization: Basic c2V0dXA6aG9zdGlsZS1zZWNyZXQ=\r\n";

// The log-in, set before the web server starts.
struct LoginEnvironment {
    LoginEnvironment() {
        environment.set("SETUP_USER", "setup");
        environment.set("SETUP_SECRET", SECRET);
    }
    web_test::Environment environment;
};

class WebHostileTest : public ::testing::Test, protected LoginEnvironment {
protected:
    double gain() const {
        const auto got = web_test::http_client(port, "setup", SECRET).Get("/api/config");
        if (!got || got->status != 200) return -1000;
        return json::parse(got->body)["in"]["gain"].get<double>();
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(port); }

    test_support::TempDir storage;
    std::uint16_t port = test_support::free_tcp_port();
    std::uint16_t json_port = test_support::free_tcp_port();
    engine_test::RunningProcess process{storage.path(), json_port, {{"WEB_ADDRESS", "127.0.0.1"}}};
    web_test::WebServerGuard server{orbine_Webserver(port, 0, process.handle())};
};

// A set whose body is padded with blanks to `size` bytes: valid JSON of any length.
std::string padded_set(std::size_t size) {
    std::string body = R"({"in":{"gain":-7}})";
    body.append(size - body.size(), ' ');
    return body;
}

std::string chunked(const std::string& body) {
    char length[16];
    std::snprintf(length, sizeof length, "%zx\r\n", body.size());
    return length + body + "\r\n";
}

// Whatever its form, a body past the limit gets 413 while it is still being sent (the budget is
// far above what the kernel buffers hold), and nothing changes.
TEST_F(WebHostileTest, ABodyPastTheLimitIsRefusedInEveryForm) {
    ASSERT_EQ(server.status(), 1);
    const std::string post = "POST /api/config HTTP/1.1\r\nHost: " + host() + "\r\n" + LOGIN +
                             "Content-Type: application/json\r\n";
    const std::string filler(4096, ' ');
    struct Case {
        const char* what;
        std::string head;
        std::string piece;
        int status;
    };
    const Case cases[] = {
        {"chunked, endless", post + "Transfer-Encoding: chunked\r\n\r\n" + chunked("{"),
         chunked(filler), 413},
        {"chunked, one endless chunk", post + "Transfer-Encoding: chunked\r\n\r\nffffffff\r\n{",
         filler, 413},
        {"a length past the limit", post + "Content-Length: 1000000000\r\n\r\n{", filler, 413},
        {"no length, running to the close", post + "\r\n{", filler, 411},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        web_test::RawClient client;
        ASSERT_TRUE(client.connect(port));
        const auto result = web_test::flood(client, c.head, c.piece, 256u << 20);
        EXPECT_EQ(result.status, c.status) << result.sent << " bytes sent";
        EXPECT_TRUE(result.closed);
        EXPECT_LT(result.sent, 256u << 20);
    }
    EXPECT_EQ(gain(), 0.0);
}

TEST_F(WebHostileTest, ABodyJustWithinTheLimitIsTakenInEitherForm) {
    const std::string post = "POST /api/config HTTP/1.1\r\nHost: " + host() + "\r\n" + LOGIN +
                             "Content-Type: application/json\r\nConnection: close\r\n";
    const std::string body = padded_set(LIMIT);
    const std::string over = padded_set(LIMIT + 1);
    EXPECT_EQ(web_test::request_status(port, post + "Content-Length: " +
                                                 std::to_string(body.size()) + "\r\n\r\n" + body),
              200);
    EXPECT_EQ(gain(), -7.0);
    EXPECT_EQ(web_test::request_status(port, post + "Transfer-Encoding: chunked\r\n\r\n" +
                                                 chunked(body.substr(0, 1000)) +
                                                 chunked(body.substr(1000)) + "0\r\n\r\n"),
              200);
    EXPECT_EQ(web_test::request_status(
                  port, post + "Transfer-Encoding: chunked\r\n\r\n" + chunked(over) + "0\r\n\r\n"),
              413);
    EXPECT_EQ(web_test::request_status(port, post + "Content-Length: " +
                                                 std::to_string(over.size()) + "\r\n\r\n" + over),
              413);
}

// A page of another site can make the operator's browser post with the operator's credentials,
// but only as a form (no JSON type without asking first) and always with its own Origin.
TEST_F(WebHostileTest, AForgedPostIsRefusedAndChangesNothing) {
    struct Case {
        const char* what;
        httplib::Headers headers;
        std::string content_type;
        int status;
    };
    const Case cases[] = {
        {"plain text", {}, "text/plain", 403},
        {"a form", {}, "application/x-www-form-urlencoded", 403},
        {"no type", {}, "", 403},
        {"JSON from another origin", {{"Origin", "http://evil.example"}}, "application/json", 403},
        {"JSON from another port", {{"Origin", "http://127.0.0.1:1"}}, "application/json", 403},
        {"an opaque origin", {{"Origin", "null"}}, "application/json", 403},
        {"text from its own origin", {{"Origin", "http://" + host()}}, "text/plain", 403},
    };
    auto client = web_test::http_client(port, "setup", SECRET);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got =
            client.Post("/api/config", c.headers, R"({"in":{"gain":24}})", c.content_type);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->status, c.status);
    }
    EXPECT_EQ(gain(), 0.0);

    const Case accepted[] = {
        {"its own origin", {{"Origin", "http://" + host()}}, "application/json", 200},
        {"no origin, with a charset", {}, "application/json; charset=utf-8", 200},
        {"the type in capitals", {}, "Application/JSON", 200},
    };
    for (const Case& c : accepted) {
        SCOPED_TRACE(c.what);
        const auto got =
            client.Post("/api/config", c.headers, R"({"in":{"gain":-4}})", c.content_type);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->status, c.status);
    }
    EXPECT_EQ(gain(), -4.0);
}

// A path cut short by a NUL would serve what was not asked for, and a body whose end the server
// cannot tell would be read as the next request; both are refused with the head, and a body of
// unknown framing ends the connection.
TEST_F(WebHostileTest, AMalformedPathOrTransferCodingIsRefusedWithTheHead) {
    const std::string get = std::string(" HTTP/1.1\r\nHost: x\r\n") + LOGIN + "\r\n";
    const std::string post = "POST /api/config HTTP/1.1\r\nHost: " + host() + "\r\n" + LOGIN +
                             "Content-Type: application/json\r\n";
    const std::string body = chunked(R"({"in":{"gain":-2}})") + "0\r\n\r\n";
    struct Case {
        const char* what;
        std::string request;
        int status;
        bool closed;
    };
    const Case cases[] = {
        {"a raw NUL in the path", "GET /api/config" + std::string(1, '\0') + "x" + get, 400, true},
        {"a raw NUL ending the path", "GET /api/config" + std::string(1, '\0') + get, 400, true},
        {"an escaped NUL in the path", "GET /api/config%00x" + get, 400, true},
        {"an escaped NUL before a query", "GET /api/config%00?a=b" + get, 400, true},
        {"an escaped NUL in the query only", "GET /api/config?a=%00" + get, 200, false},
        {"a coding before chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n", 501, true},
        {"another coding alone", post + "Transfer-Encoding: gzip\r\n\r\n", 501, true},
        {"chunked twice", post + "Transfer-Encoding: chunked, chunked\r\n\r\n", 501, true},
        {"a second header line",
         post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n", 501, true},
        {"a coding on a GET",
         "GET /api/config" + get.substr(0, get.size() - 2) + "Transfer-Encoding: identity\r\n\r\n",
         501, true},
        {"chunked in capitals", post + "Transfer-Encoding: Chunked\r\n\r\n" + body, 200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        web_test::RawClient client;
        ASSERT_TRUE(client.connect(port));
        ASSERT_TRUE(client.send(c.request));
        ASSERT_TRUE(client.wait_answer(5s));
        EXPECT_EQ(client.status(), c.status);
        // An answer that keeps the connection leaves it open for the next request.
        EXPECT_EQ(client.wait_closed(c.closed ? 5s : 100ms), c.closed);
    }
    EXPECT_EQ(gain(), -2.0);
}

TEST_F(WebHostileTest, EachFailedLogInIsOneWarningWithUserAndPeerButNoSecret) {
    engine_test::LogCapture log;
    // "setup:guess-1" and "admin:guess-2"; the second from another host.
    EXPECT_EQ(web_test::request_status(port,
                                       "GET / HTTP/1.1\r\nHost: x\r\nAuthorization: Basic "
                                       "c2V0dXA6Z3Vlc3MtMQ==\r\n\r\n"),
              401);
    EXPECT_EQ(web_test::request_status(port,
                                       "GET / HTTP/1.1\r\nHost: x\r\nAuthorization: Basic "
                                       "YWRtaW46Z3Vlc3MtMg==\r\n\r\n",
                                       "127.0.0.7"),
              401);
    // No credentials yet: how a browser learns it must log in, no failure.
    EXPECT_EQ(web_test::request_status(port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"), 401);
    EXPECT_EQ(web_test::request_status(
                  port, std::string("GET / HTTP/1.1\r\nHost: x\r\n") + LOGIN + "\r\n"),
              200);

    EXPECT_TRUE(log.wait_for(ENGINE_WARN, "\"setup\" from 127.0.0.1"));
    EXPECT_TRUE(log.wait_for(ENGINE_WARN, "\"admin\" from 127.0.0.7"));
    int failures = 0;
    for (const auto& [level, text] : log.lines()) {
        EXPECT_EQ(text.find("guess-"), std::string::npos) << text;
        if (text.find("login failed") != std::string::npos) ++failures;
    }
    EXPECT_EQ(failures, 2);
}

// Slow heads take no thread: a page is answered at once while 64 connections trickle their
// heads from eight other hosts (each at its most connections); more from one host are refused,
// and the trickling and the silent connections are all ended when their time for a head is up.
TEST_F(WebHostileTest, SlowClientsHoldUpNeitherPagesNorTheJsonPortNorTheAudio) {
    ASSERT_EQ(process.ready(), 0);
    std::vector<std::unique_ptr<web_test::RawClient>> slow;
    for (int i = 0; i < 64; ++i) {
        slow.push_back(std::make_unique<web_test::RawClient>());
        ASSERT_TRUE(slow.back()->connect(port, web_test::machine_address(i / 8)));
        ASSERT_TRUE(slow.back()->send(web_test::SLOW_HEAD));
    }
    web_test::RawClient silent;
    ASSERT_TRUE(silent.connect(port, web_test::machine_address(8)));
    std::atomic<bool> attacking{true};
    std::thread trickle([&] {
        while (attacking) {
            for (auto& client : slow) client->send("a");
            std::this_thread::sleep_for(200ms);
        }
    });
    std::atomic<int> chunks{0};
    std::atomic<bool> audio_right{true};
    std::thread audio([&] {
        engine_test::Chunk chunk(64);
        while (attacking) {
            audio_right =
                audio_right && chunk.process(process.handle()) == 0 && chunk.uniform_gain() == 1.0f;
            ++chunks;
            std::this_thread::sleep_for(1ms);
        }
    });

    web_test::RawClient one_too_many;
    ASSERT_TRUE(one_too_many.connect(port, web_test::machine_address(0)));
    EXPECT_TRUE(one_too_many.wait_closed());
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const auto got = web_test::http_client(port, "setup", SECRET).Get("/api/config");
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(got);
        EXPECT_EQ(got->status, 200);
        EXPECT_LT(took, 1s);
        std::printf("page answered in %.1f ms with 64 slow connections open\n",
                    std::chrono::duration<double, std::milli>(took).count());
        test_support::LineClient json_client;
        ASSERT_TRUE(json_client.connect(json_port));
        ASSERT_TRUE(json_client.send_line(R"({"get":null})"));
        const auto line = json_client.read_line();
        ASSERT_TRUE(line);
        EXPECT_TRUE(json::parse(*line).contains("in"));
    }
    EXPECT_TRUE(silent.wait_closed(20s));
    for (auto& client : slow) {
        EXPECT_TRUE(client->wait_closed(20s)) << "still open though it keeps trickling";
        EXPECT_EQ(client->status(), 0) << "answered a head that never ended";
    }
    attacking = false;
    trickle.join();
    audio.join();
    EXPECT_GT(chunks.load(), 0);
    EXPECT_TRUE(audio_right);
}

}  // namespace
