// The web server's listeners: HTTPS, ports refused or shared, and the stop with its results.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "engine_fixture.h"
#include "net.h"
#include "temp_dir.h"
#include "web_fixture.h"

namespace {

using nlohmann::json;

const engine_test::Parameters LOOPBACK = {{"WEB_ADDRESS", "127.0.0.1"}};
constexpr int ENGINE_ERROR = 2;

std::size_t thread_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

class WebListenerTest : public ::testing::Test {
protected:
    WebListenerTest() {
        environment.set("SETUP_USER", "setup");
        environment.set("SETUP_SECRET", "listener-secret");
    }

    web_test::WebServerGuard start(std::uint32_t http, std::uint32_t https) {
        return web_test::WebServerGuard(orbine_Webserver(http, https, process.handle()));
    }

    std::unique_ptr<httplib::SSLClient> tls_client(std::uint16_t https, bool with_login) const {
        auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", https);
        client->set_ca_cert_path(certificate_authority.c_str());
        client->enable_server_certificate_verification(true);
        client->set_connection_timeout(5, 0);
        client->set_read_timeout(10, 0);
        if (with_login) client->set_basic_auth("setup", "listener-secret");
        return client;
    }

    web_test::Environment environment;
    test_support::TempDir storage;
    engine_test::RunningProcess process{storage.path(), 0, LOOPBACK};
    std::uint16_t http_port = test_support::free_tcp_port();
    std::uint16_t https_port = test_support::free_tcp_port();
    std::string certificate_authority;
};

TEST_F(WebListenerTest, HttpsServesWithTheCertificateFromTheEnvironment) {
    const auto made = web_test::make_certificate(storage.path());
    certificate_authority = made.certificate.string();
    environment.set("SSL_CERTIFICATE_PATH", made.certificate.string());
    environment.set("SSL_PRIVATE_PATH", made.key.string());
    auto server = start(http_port, https_port);
    ASSERT_EQ(server.status(), 3);

    const auto in = tls_client(https_port, true)->Get("/api/config");
    ASSERT_TRUE(in);
    EXPECT_EQ(in->status, 200);
    EXPECT_TRUE(json::parse(in->body).contains("in"));
    const auto out = tls_client(https_port, false)->Get("/api/config");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, 401);
    // Plain HTTP on the HTTPS port gets no page.
    const auto plain = web_test::http_client(https_port, "setup", "listener-secret").Get("/");
    EXPECT_TRUE(!plain || plain->status != 200);
}

TEST_F(WebListenerTest, HttpsWithoutAUsableCertificateStaysDown) {
    const auto made = web_test::make_certificate(storage.path(), "one");
    const auto other = web_test::make_certificate(storage.path(), "two");
    const auto garbage = storage.path() / "garbage.pem";
    std::ofstream(garbage) << "not a certificate\n";
    struct Case {
        const char* what;
        std::optional<std::string> certificate;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"no variables", std::nullopt, std::nullopt},
        {"no key variable", made.certificate.string(), std::nullopt},
        {"missing files", (storage.path() / "none.crt").string(),
         (storage.path() / "none.key").string()},
        {"key of another certificate", made.certificate.string(), other.key.string()},
        {"not PEM", garbage.string(), garbage.string()},
    };
    for (const Case& c : cases) {
        engine_test::LogCapture log;
        if (c.certificate) environment.set("SSL_CERTIFICATE_PATH", *c.certificate);
        if (!c.certificate) environment.unset("SSL_CERTIFICATE_PATH");
        if (c.key) environment.set("SSL_PRIVATE_PATH", *c.key);
        if (!c.key) environment.unset("SSL_PRIVATE_PATH");
        auto server = start(http_port, https_port);
        EXPECT_EQ(server.status(), 1) << c.what;
        EXPECT_TRUE(log.wait_for(ENGINE_ERROR, std::to_string(https_port))) << c.what;
        EXPECT_FALSE(web_test::accepts_connections(https_port)) << c.what;
    }
}

TEST_F(WebListenerTest, APortHeldByAnotherProcessIsRefused) {
    // The holder sets SO_REUSEPORT: a server setting it too would bind and take half the
    // connections.
    web_test::PortHolder holder("127.0.0.1", http_port);
    ASSERT_TRUE(holder.listening());
    engine_test::LogCapture log;
    auto server = start(http_port, 0);
    EXPECT_EQ(server.status() & 1, 0);
    EXPECT_TRUE(log.wait_for(ENGINE_ERROR, "127.0.0.1:" + std::to_string(http_port)));
}

TEST_F(WebListenerTest, APortNumberBeyondTcpIsRefused) {
    engine_test::LogCapture log;
    auto server = start(70000, 0);
    EXPECT_EQ(server.status(), 0);
    EXPECT_TRUE(log.wait_for(ENGINE_ERROR, "70000"));
}

TEST_F(WebListenerTest, TheNextInstanceTakesThePortOver) {
    test_support::TempDir next_storage;
    engine_test::RunningProcess next(next_storage.path(), 0, LOOPBACK);
    orbine_SetMetadata(next.handle(), "instance", "next");
    const auto served_instance = [this] {
        const auto got =
            web_test::http_client(http_port, "setup", "listener-secret").Get("/api/config");
        if (!got || got->status != 200) return std::string("none");
        return json::parse(got->body)["metadata"].value("instance", std::string("first"));
    };

    auto first = start(http_port, 0);
    ASSERT_EQ(first.status(), 1);
    EXPECT_EQ(served_instance(), "first");
    web_test::WebServerGuard second(orbine_Webserver(http_port, 0, next.handle()));
    ASSERT_EQ(second.status(), 1);
    EXPECT_EQ(first.status(), 1);
    EXPECT_EQ(served_instance(), "next");

    EXPECT_EQ(first.stop(1000), 0);
    EXPECT_EQ(served_instance(), "next");
    EXPECT_EQ(second.stop(1000), 0);
    EXPECT_FALSE(web_test::accepts_connections(http_port));
}

// httplib's own pool is eight or more threads per port on any box, with a queue that grows
// without bound.
TEST_F(WebListenerTest, APortIsServedByAFewThreadsAllJoinedAtTheStop) {
    const std::size_t before = thread_count();
    auto server = start(http_port, 0);
    ASSERT_EQ(server.status(), 1);
    // Once a request is answered, every serving thread exists.
    const auto got =
        web_test::http_client(http_port, "setup", "listener-secret").Get("/api/config");
    ASSERT_TRUE(got);
    ASSERT_EQ(got->status, 200);
    EXPECT_LE(thread_count(), before + 5) << "one accepting and four serving threads";

    EXPECT_EQ(server.stop(1000), 0);
    for (int i = 0; i < 1000 && thread_count() != before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(thread_count(), before);
}

TEST_F(WebListenerTest, StopResults) {
    EXPECT_NE(orbine_Webserver_Stop(-1, 1000), 0);
    EXPECT_NE(orbine_Webserver_Stop(987654321, 1000), 0);
    EXPECT_EQ(orbine_Webserver_Status(-1), 0);

    const WebServerHandle none = orbine_Webserver(0, 0, process.handle());
    ASSERT_NE(none, -1);
    EXPECT_EQ(orbine_Webserver_Status(none), 0);
    EXPECT_EQ(orbine_Webserver_Stop(none, 1000), 0);

    const WebServerHandle handle = orbine_Webserver(http_port, 0, process.handle());
    ASSERT_EQ(orbine_Webserver_Status(handle), 1);
    EXPECT_EQ(orbine_Webserver_Stop(handle, 1000), 0);
    EXPECT_EQ(orbine_Webserver_Status(handle), 0);
    EXPECT_FALSE(web_test::accepts_connections(http_port));
    EXPECT_EQ(orbine_Webserver_Stop(handle, 1000), orbine_Webserver_Stop(-1, 1000));
}

// Idle keep-alive clients, a half-sent request and a silent connection would each hold a plain
// httplib stop for its keep-alive or read time-out, longer than the hosts' 1000 ms.
TEST_F(WebListenerTest, StopIsPromptWithClientsConnected) {
    auto server = start(http_port, 0);
    auto keep_alive = web_test::http_client(http_port, "setup", "listener-secret");
    keep_alive.set_keep_alive(true);
    const auto got = keep_alive.Get("/api/config");
    ASSERT_TRUE(got);
    ASSERT_EQ(got->status, 200);
    test_support::LineClient half;
    ASSERT_TRUE(half.connect(http_port));
    ASSERT_TRUE(half.send_raw("GET /api/config HTTP/1.1\r\nHost: x\r\n"));
    test_support::LineClient silent;
    ASSERT_TRUE(silent.connect(http_port));

    EXPECT_EQ(server.stop(1000), 0);
    EXPECT_TRUE(half.wait_closed());
    EXPECT_TRUE(silent.wait_closed());
    EXPECT_FALSE(web_test::accepts_connections(http_port));
}

// An instance that takes a request and never answers keeps a page busy past the time-out.
TEST_F(WebListenerTest, StopReportsATimeOutAndStillStops) {
    const int mute = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof where;
    ASSERT_EQ(bind(mute, reinterpret_cast<sockaddr*>(&where), length), 0);
    ASSERT_EQ(listen(mute, 4), 0);
    getsockname(mute, reinterpret_cast<sockaddr*>(&where), &length);

    ParameterSetHandle set = orbine_NewParameters();
    orbine_SetParameter(set, "WEB_ADDRESS", "127.0.0.1");
    const WebServerHandle handle =
        orbine_Webserver_tcp2(http_port, 0, "127.0.0.1", ntohs(where.sin_port), set);
    orbine_FreeParameters(set);
    ASSERT_EQ(orbine_Webserver_Status(handle), 1);

    auto page = std::async(std::launch::async, [this] {
        const auto got =
            web_test::http_client(http_port, "setup", "listener-secret").Get("/api/config");
        return got ? got->status : -1;
    });
    // Wait until the request has reached the mute instance.
    pollfd waiting{mute, POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 10000), 1);
    const int taken = accept(mute, nullptr, nullptr);
    waiting = {taken, POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 10000), 1);

    const int result = orbine_Webserver_Stop(handle, 100);
    EXPECT_NE(result, 0);
    EXPECT_NE(result, orbine_Webserver_Stop(-1, 0));
    // The stop goes on: the page finishes its work but its connection is gone.
    EXPECT_EQ(page.get(), -1);
    close(taken);
    close(mute);
    for (int i = 0; i < 1000 && web_test::accepts_connections(http_port); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(web_test::accepts_connections(http_port));
}

// A stop that runs past its time-out goes on in the background while the host ends the process:
// the pages still being answered must not reach a process that is gone. Big metadata keeps each
// page inside the process long enough for the end to fall on one.
TEST_F(WebListenerTest, AProcessEndedWhileItsWebServerStillStopsOutlivesTheLastPage) {
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        test_support::TempDir round_storage;
        ProcessHandle ended = engine_test::make_process(
            round_storage.path(), {{"WEB_ADDRESS", "127.0.0.1"}, {"STORAGE_RO", "1"}});
        ASSERT_NE(ended, nullptr);
        for (int i = 0; i < 64; ++i) {
            orbine_SetMetadata(ended, ("key" + std::to_string(i)).c_str(),
                               std::string(8192, 'm').c_str());
        }
        const std::uint16_t round_port = test_support::free_tcp_port();
        const WebServerHandle handle = orbine_Webserver(round_port, 0, ended);
        ASSERT_EQ(orbine_Webserver_Status(handle), 1);
        std::atomic<bool> asking{true};
        std::atomic<int> answered{0};
        std::vector<std::thread> pages;
        for (int p = 0; p < 3; ++p) {
            pages.emplace_back([&] {
                auto client = web_test::http_client(round_port, "setup", "listener-secret");
                while (asking) {
                    if (client.Get("/api/config")) ++answered;
                }
            });
        }
        while (answered < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));

        orbine_Webserver_Stop(handle, 0);
        orbine_ExitProcess(ended);
        asking = false;
        for (auto& page : pages) page.join();
    }
}

}  // namespace
