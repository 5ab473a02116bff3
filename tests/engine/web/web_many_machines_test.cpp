// The web server against a few machines on the network that try to hold every connection it
// has, on HTTP and HTTPS, and against a client that trickles a head that never ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "hostile_client.h"
#include "net.h"
#include "poll_until.h"
#include "temp_dir.h"
#include "web_fixture.h"

namespace {

using namespace std::chrono_literals;
using web_test::Clients;
using web_test::Hold;

constexpr int MACHINES = 32;
// More than the server lets one machine hold: the rest are refused or make room for others.
constexpr int TRIES_PER_MACHINE = 12;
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

// One byte every 200 ms to each trickled connection still open, until stopped.
class Trickle {
public:
    explicit Trickle(Clients& clients)
        : thread_([this, &clients] {
              while (running_) {
                  for (auto& client : clients) {
                      if (client->receive(0ms)) client->send("a");
                  }
                  std::this_thread::sleep_for(200ms);
              }
          }) {}
    ~Trickle() {
        running_ = false;
        thread_.join();
    }

private:
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// The status of a page asked for from a machine that holds no connection, and how long the
// answer took from the connect on.
struct Answer {
    int status = 0;
    std::chrono::duration<double, std::milli> took{};
};

Answer ask_from_fresh_machine(std::uint16_t port, bool tls) {
    const auto start = std::chrono::steady_clock::now();
    web_test::RawClient client;
    if (client.connect(port, web_test::machine_address(MACHINES), tls) &&
        client.send(std::string("GET /api/config HTTP/1.1\r\nHost: x\r\n") + LOGIN + "\r\n")) {
        client.wait_answer(5s);
    }
    return Answer{client.status(), std::chrono::steady_clock::now() - start};
}

TEST_F(WebManyMachinesTest, AFreshMachineIsServedWhileOthersHoldAllTheyMay) {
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
        Clients held = web_test::hold_connections(c.port, c.hold, MACHINES, TRIES_PER_MACHINE);
        std::optional<Trickle> trickle;
        if (c.hold == Hold::trickled_head) trickle.emplace(held);
        const Answer answer = ask_from_fresh_machine(c.port, c.tls);
        trickle.reset();
        // Counted after the answer: the server takes new connections in the order they came.
        const auto holding = std::count_if(held.begin(), held.end(),
                                           [](const auto& client) { return client->open_now(); });
        std::printf("%s: %zu connections held, fresh machine answered %d in %.1f ms\n", c.what,
                    static_cast<std::size_t>(holding), answer.status, answer.took.count());
        EXPECT_EQ(answer.status, 200);
        EXPECT_LT(answer.took, 2s);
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
