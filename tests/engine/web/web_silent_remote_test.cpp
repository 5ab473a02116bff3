// The web server of a remote instance (orbine_Webserver_tcp2) in front of one that takes the
// connection and never answers, as a hung or rebooting box does: requests that need no answer
// from it are answered at once, the pages that do wait only on their own connection and get
// their 502 after the answer time-out, and the waiting pages are bounded.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine_api.h"
#include "hostile_client.h"
#include "net.h"
#include "poll_until.h"
#include "web_fixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The web server's wait for the instance's answer.
constexpr auto ANSWER_TIMEOUT = 3s;
// "setup:silent-secret" in base64.
constexpr char LOGIN[] = "Authorization: Basic c2V0dXA6c2lsZW50LXNlY3JldA==\r\n";
const std::string GET_CONFIG =
    std::string("GET /api/config HTTP/1.1\r\nHost: x\r\nConnection: close\r\n") + LOGIN + "\r\n";

double milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// A TCP port on loopback whose connections the kernel takes and nobody ever reads.
class SilentInstance {
public:
    SilentInstance() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where = web_test::ipv4("127.0.0.1", 0);
        socklen_t length = sizeof where;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&where), length) == 0 && listen(fd_, 64) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&where), &length) == 0) {
            port_ = ntohs(where.sin_port);
        }
    }
    SilentInstance(const SilentInstance&) = delete;
    SilentInstance& operator=(const SilentInstance&) = delete;
    ~SilentInstance() { close(fd_); }

    std::uint16_t port() const { return port_; }
    // True once the web server has connected, within `timeout`.
    bool connected(std::chrono::milliseconds timeout) const {
        pollfd waiting{fd_, POLLIN, 0};
        return poll(&waiting, 1, static_cast<int>(timeout.count())) == 1;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

class WebSilentRemoteTest : public ::testing::Test {
protected:
    WebSilentRemoteTest() {
        environment.set("SETUP_USER", "setup");
        environment.set("SETUP_SECRET", "silent-secret");
        ParameterSetHandle set = orbine_NewParameters();
        orbine_SetParameter(set, "WEB_ADDRESS", "127.0.0.1");
        server = std::make_unique<web_test::WebServerGuard>(
            orbine_Webserver_tcp2(port, 0, "127.0.0.1", instance.port(), set));
        orbine_FreeParameters(set);
    }

    // Clients that have each sent GET /api/config, from `addresses` loopback addresses in turn.
    std::vector<std::unique_ptr<web_test::RawClient>> waiting_clients(int count,
                                                                      int addresses = 1) {
        std::vector<std::unique_ptr<web_test::RawClient>> clients;
        for (int i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<web_test::RawClient>());
            const std::string source = "127.0.0." + std::to_string(2 + i % addresses);
            EXPECT_TRUE(clients.back()->connect(port, source) && clients.back()->send(GET_CONFIG));
        }
        return clients;
    }

    web_test::Environment environment;
    SilentInstance instance;
    std::uint16_t port = test_support::free_tcp_port();
    std::unique_ptr<web_test::WebServerGuard> server;
};

TEST_F(WebSilentRemoteTest, WhilePagesWaitOnTheInstanceWhatNeedsNoAnswerIsAnsweredAtOnce) {
    ASSERT_EQ(server->status(), 1);
    const auto asked = Clock::now();
    auto clients = waiting_clients(4);
    ASSERT_TRUE(instance.connected(10s)) << "a page waits on the instance";

    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"a page that does not exist",
         std::string("GET /no-such-page HTTP/1.1\r\nHost: x\r\n") + LOGIN + "\r\n", 404},
        {"the log-in challenge", "GET /api/config HTTP/1.1\r\nHost: x\r\n\r\n", 401},
        {"a POST that is not JSON",
         std::string("POST /api/config HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n"
                     "Content-Length: 2\r\n") +
             LOGIN + "\r\n{}",
         403},
        {"a header line without a colon",
         std::string("GET /api/config HTTP/1.1\r\nHost: x\r\nBroken header\r\n") + LOGIN + "\r\n",
         400},
        {"a request line of garbage", "\x01\x02 garbage\r\n\r\n", 400},
    };
    for (const Case& c : cases) {
        const auto start = Clock::now();
        EXPECT_EQ(web_test::request_status(port, c.request, "127.0.0.3"), c.status) << c.what;
        const auto took = Clock::now() - start;
        std::printf("%s: %d in %.1f ms, 4 pages waiting on a silent instance\n", c.what, c.status,
                    milliseconds(took));
        EXPECT_LT(took, ANSWER_TIMEOUT / 3) << c.what;
    }

    // Each waiting page's answer, timed as it comes.
    std::vector<Clock::duration> answered(clients.size(), Clock::duration::zero());
    const auto all_answered = [&] {
        bool all = true;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            if (answered[i] == Clock::duration::zero() && !clients[i]->receive(0ms)) {
                answered[i] = Clock::now() - asked;
            }
            all = all && answered[i] != Clock::duration::zero();
        }
        return all;
    };
    EXPECT_TRUE(test_support::poll_until(all_answered, 20s, 1ms));
    for (std::size_t i = 0; i < clients.size(); ++i) {
        std::printf("waiting page: %d after %.1f ms\n", clients[i]->status(),
                    milliseconds(answered[i]));
        EXPECT_EQ(clients[i]->status(), 502);
        EXPECT_GE(answered[i], ANSWER_TIMEOUT - 100ms);
    }
}

// Four workers wait on the instance and 32 pages wait for a worker; the next ones are refused at
// once. A stop answers none of them and waits only for the answer time-out of those at work.
TEST_F(WebSilentRemoteTest, WaitingPagesAreBoundedAndAStopWaitsForOneTimeOutOnly) {
    ASSERT_EQ(server->status(), 1);
    auto clients = waiting_clients(40, 8);  // within the limit per address
    ASSERT_TRUE(instance.connected(10s));

    const auto refused = [&clients] {
        int count = 0;
        for (auto& client : clients) {
            client->receive(0ms);
            count += client->status() != 0;
        }
        return count;
    };
    ASSERT_TRUE(test_support::poll_until([&] { return refused() >= 4; }, 2s));
    EXPECT_EQ(refused(), 4) << "no more than the ones past the bound";
    for (auto& client : clients) {
        if (client->status() == 0) continue;
        EXPECT_EQ(client->status(), 503);
        EXPECT_NE(client->received().find("\r\nRetry-After: 1\r\n"), std::string::npos);
    }

    const auto start = Clock::now();
    EXPECT_EQ(server->stop(5000), 0);
    const auto took = Clock::now() - start;
    std::printf("stop with 36 pages waiting on a silent instance: %.1f ms\n", milliseconds(took));
    for (auto& client : clients) EXPECT_TRUE(client->wait_closed());
    EXPECT_FALSE(web_test::accepts_connections(port));
}

}  // namespace
