// Which connection a full table ends to make room, over socket pairs: the table shuts down its
// end, and the test sees the other end closed.
#include "web/web_connection_table.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "poll_until.h"

namespace {

using namespace std::chrono_literals;
using orbine_engine::ConnectionLimits;
using orbine_engine::ConnectionTable;

// Four places, three from one address; no head is late within a test.
constexpr ConnectionLimits LIMITS{4, 3, std::chrono::hours(1)};

// A connection as the table sees it, and the client's end of it.
class Pair {
public:
    Pair() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_); }
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;
    ~Pair() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    int server() const { return fds_[0]; }
    bool ended() const {
        pollfd closed{fds_[1], POLLIN, 0};
        return ::poll(&closed, 1, 0) == 1 && (closed.revents & (POLLIN | POLLHUP)) != 0;
    }

private:
    int fds_[2] = {-1, -1};
};

struct Step {
    const char* connection;
    const char* address;  // admitted from it; nullptr: its head has come
};

struct Case {
    const char* what;
    std::vector<Step> steps;
    const char* ended;
};

TEST(ConnectionTableTest, AFullTableEndsTheLongestWaitingConnectionOfTheAddressThatHoldsMost) {
    const Case cases[] = {
        {"the address that holds most gives up its longest-waiting, not the longest-waiting of all",
         {{"b1", "B"}, {"a1", "A"}, {"a2", "A"}, {"c1", "C"}, {"d1", "D"}},
         "a1"},
        {"of addresses that hold as many, the connection that has waited longest",
         {{"b1", "B"}, {"a1", "A"}, {"a2", "A"}, {"b2", "B"}, {"c1", "C"}},
         "b1"},
        {"a connection in its request keeps its place; its address's waiting one goes",
         {{"a1", "A"}, {"b1", "B"}, {"a2", "A"}, {"a3", "A"}, {"a1", nullptr}, {"c1", "C"}},
         "a2"},
        {"an address all in requests keeps them all; the next one gives up its waiting one",
         {{"a1", "A"},
          {"a2", "A"},
          {"a3", "A"},
          {"b1", "B"},
          {"a1", nullptr},
          {"a2", nullptr},
          {"a3", nullptr},
          {"c1", "C"}},
         "b1"},
        {"the new connection, when its own address then holds most and waits with no other",
         {{"a1", "A"}, {"b1", "B"}, {"c1", "C"}, {"d1", "D"}, {"a1", nullptr}, {"a2", "A"}},
         "a2"},
        {"the new connection, when its address holds its most already",
         {{"a1", "A"}, {"a2", "A"}, {"a3", "A"}, {"a4", "A"}},
         "a4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, Pair> pairs;
        ConnectionTable table(LIMITS);
        for (const Step& step : c.steps) {
            const int fd = pairs[step.connection].server();
            if (step.address != nullptr) {
                table.admit(fd, step.address);
            } else {
                table.head_received(fd);
            }
        }
        const Pair* first_ended = nullptr;
        test_support::poll_until(
            [&] {
                for (const auto& [name, pair] : pairs) {
                    if (pair.ended()) first_ended = &pair;
                }
                return first_ended != nullptr;
            },
            5s);
        if (first_ended == nullptr) {
            ADD_FAILURE() << "no connection ended";
            continue;
        }
        // The table ends all it was told to in one pass under its lock, so once this returns
        // no other end is still to come.
        table.remove(first_ended->server());
        for (const auto& [name, pair] : pairs) {
            EXPECT_EQ(pair.ended(), name == c.ended) << name;
        }
    }
}

}  // namespace
