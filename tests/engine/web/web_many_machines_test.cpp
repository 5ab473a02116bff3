// The web server against a few machines on the network that try to hold every connection it
// has and reconnect at once when ended, on HTTP and HTTPS, and against a client that trickles a
// head that never ends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "engine_fixture.h"
#include "hostile_client.h"
#include "net.h"
#include "poll_until.h"
#include "temp_dir.h"
#include "web_fixture.h"

namespace {

using namespace std::chrono_literals;
using web_test::Hold;

constexpr int MACHINES = 32;
// Twice what the server lets one machine hold: the rest are refused or make room for others, and
// the machines together could fill the table four times over.
constexpr int CONNECTIONS_PER_MACHINE = 16;
constexpr int REQUESTS = 10;
constexpr int SERVED_AT_LEAST = 9;
// A fresh connection waits in the kernel behind every attacking one that came before it, and the
// server's polling thread takes them in turn. The sanitizers make that several times slower: on
// two cores with nothing else running, answers took up to 1.6 s under ThreadSanitizer.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr auto ANSWER_TIME = 5s;
#else
constexpr auto ANSWER_TIME = 2s;
#endif
// The fresh machine is far away: its first bytes arrive this long after its connection was made.
// Meanwhile the server holds its connection among the attackers' as one more waiting for a head.
constexpr auto FAR_CLIENT_DELAY = 100ms;
// "setup:many-secret" in base64.
constexpr char LOGIN[] = "Authorization: Basic c2V0dXA6bWFueS1zZWNyZXQ=\r\n";

class WebManyMachinesTest : public ::testing::Test {
protected:
    WebManyMachinesTest() {
        environment.set("SETUP_USER", "setup");
        environment.set("SETUP_SECRET", "many-secret");
        environment.set("SSL_CERTIFICATE_PATH", certificate.certificate.string());
        environment.set("SSL_PRIVATE_PATH", certificate.key.string());
        server = std::make_unique<web_test::WebServerGuard>(
            orbine_Webserver(http, https, process.handle()));
    }

    test_support::TempDir storage;
    web_test::Environment environment;
    web_test::Certificate certificate = web_test::make_certificate(storage.path());
    std::uint16_t http = test_support::free_tcp_port();
    std::uint16_t https = test_support::free_tcp_port();
    engine_test::RunningProcess process{
        storage.path(), test_support::free_tcp_port(), {{"WEB_ADDRESS", "127.0.0.1"}}};
    std::unique_ptr<web_test::WebServerGuard> server;
};

// The status of a page asked for on a new connection from a machine that holds no other, and how
// long the answer took from the connect on; 0 when none came within ANSWER_TIME.
struct Answer {
    int status = 0;
    std::chrono::duration<double, std::milli> took{};
};

Answer ask_from_fresh_machine(std::uint16_t port, bool tls) {
    const auto start = std::chrono::steady_clock::now();
    web_test::RawClient client;
    const bool connected = client.connect(port, web_test::machine_address(MACHINES));
    std::this_thread::sleep_for(FAR_CLIENT_DELAY);
    if (connected && (!tls || client.handshake()) &&
        client.send(std::string("GET /api/config HTTP/1.1\r\nHost: x\r\n") + LOGIN + "\r\n")) {
        client.wait_answer(ANSWER_TIME);
    }
    return Answer{client.status(), std::chrono::steady_clock::now() - start};
}

// Under fast churn the connection that has waited longest is a fresh client's, still in its
// handshake: the room a new connection needs must come from the machines that hold the most.
TEST_F(WebManyMachinesTest, AFreshMachineIsServedWhileOthersHoldAllTheyMayAndReconnectAtOnce) {
    ASSERT_EQ(server->status(), 3);
    struct Case {
        const char* what;
        std::uint16_t port;
        bool tls;
        Hold hold;
    };
    const Case cases[] = {
        {"HTTP, trickled heads", http, false, Hold::trickled_head},
        {"HTTPS, silent connections", https, true, Hold::silent},
        {"HTTPS, handshakes that stop after the ClientHello", https, true, Hold::hello_only},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        web_test::ReconnectingAttack attack(c.port, c.hold, MACHINES, CONNECTIONS_PER_MACHINE);
        // Every attacking connection ended once on average: the table is full and churning.
        ASSERT_TRUE(test_support::poll_until(
            [&] { return attack.ended() >= MACHINES * CONNECTIONS_PER_MACHINE; }, 20s));
        int served = 0;
        std::string times;
        for (int i = 0; i < REQUESTS; ++i) {
            const Answer answer = ask_from_fresh_machine(c.port, c.tls);
            if (answer.status == 200 && answer.took < ANSWER_TIME) ++served;
            char shown[32];
            std::snprintf(shown, sizeof shown, " %d in %.1f ms", answer.status,
                          answer.took.count());
            times += shown;
        }
        std::printf("%s: %zu attacking connections ended; fresh machine answered%s\n", c.what,
                    attack.ended(), times.c_str());
        EXPECT_GE(served, SERVED_AT_LEAST)
            << "answered within " << ANSWER_TIME.count() << " s:" << times;
    }
}

// However much it keeps sending, a connection that has not sent a whole head after a few seconds
// is ended, on a fresh connection and on one that has had a request served.
TEST_F(WebManyMachinesTest, ATrickledHeadIsEndedWhileItKeepsSending) {
    web_test::RawClient fresh;
    web_test::RawClient served;
    ASSERT_TRUE(fresh.connect(http));
    ASSERT_TRUE(served.connect(http));
    ASSERT_TRUE(served.send(std::string("GET / HTTP/1.1\r\nHost: x\r\n") + LOGIN + "\r\n"));
    ASSERT_TRUE(test_support::poll_until(
        [&] { return served.receive(10ms) && served.status() == 200; }, 5s, 0ms));
    const std::size_t answered = served.received().size();
    ASSERT_TRUE(fresh.send(web_test::SLOW_HEAD));
    ASSERT_TRUE(served.send(web_test::SLOW_HEAD));
    // A byte from each every 100 ms; ended once the server has closed both.
    bool fresh_open = true;
    bool served_open = true;
    const bool ended = test_support::poll_until(
        [&] {
            fresh_open = fresh_open && fresh.send("a") && fresh.receive(50ms);
            served_open = served_open && served.send("a") && served.receive(50ms);
            return !fresh_open && !served_open;
        },
        20s, 0ms);
    EXPECT_TRUE(ended) << "fresh still open: " << fresh_open
                       << ", after a request still open: " << served_open;
    EXPECT_TRUE(fresh.received().empty()) << "no answer to the trickled head";
    EXPECT_EQ(served.received().size(), answered) << "no answer to the trickled head";
}

}  // namespace
