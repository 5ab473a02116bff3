// The memory of a host under floods of request heads and bodies, malformed heads and machines
// that hold all the connections they may, before any log-in, round after round: measured on a
// program of its own (the driver with its web server), as its resident set.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "child_process.h"
#include "engine_fixture.h"
#include "hostile_client.h"
#include "net.h"
#include "poll_until.h"
#include "temp_dir.h"
#include "web_fixture.h"

namespace {

using namespace std::chrono_literals;

// Far more than any head or body the server may keep, far less than what it must not keep.
constexpr std::size_t BUDGET = 64u << 20;
constexpr long MIB = 1024;  // VmRSS is in KiB
// A few connections of bounded memory each, with room for the allocator's own slack.
constexpr long MAX_GROWTH_KIB = 4 * MIB;
constexpr long MAX_LEFT_KIB = 1 * MIB;
constexpr int ROUNDS = 10;
// What the server may keep after the first round, when all it makes once has been made.
constexpr long MAX_CREEP_KIB = 2 * MIB;
// The round whose resident size the creep is counted from. AddressSanitizer's allocator fills its
// size classes over the first rounds (some 2 MiB in six rounds, flat from then on); a leak still
// shows as growth over the later rounds, and natively every round counts.
#ifdef __SANITIZE_ADDRESS__
constexpr int CREEP_FROM_ROUND = ROUNDS / 2;
#else
constexpr int CREEP_FROM_ROUND = 1;
#endif
// 32 machines within their limit, a quarter more connections in all than the server holds.
constexpr int HOLDING_MACHINES = 32;
constexpr int HOLDS_PER_MACHINE = 5;
// A connection table full of TLS sessions: 128 of about 20 KiB each (twice that under
// AddressSanitizer, with its red zones and shadow; ThreadSanitizer adds its shadow of every byte
// touched and the metadata of every lock and thread, some 20 MiB in all). The allocator keeps the
// heap it grew for them, to be used again by the next table: MAX_CREEP_KIB bounds what the rounds
// add to it.
#ifdef __SANITIZE_THREAD__
constexpr long MAX_HOLDING_KIB = 40 * MIB;
#else
constexpr long MAX_HOLDING_KIB = 8 * MIB;
#endif

long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// The largest resident set of `pid` while it lives.
class PeakWatch {
public:
    explicit PeakWatch(pid_t pid)
        : pid_(pid), thread_([this] {
              while (watching_) {
                  peak_ = std::max(peak_.load(), resident_kib(pid_));
                  std::this_thread::sleep_for(2ms);
              }
          }) {}
    ~PeakWatch() { stop(); }
    long stop() {
        watching_ = false;
        if (thread_.joinable()) thread_.join();
        return std::max(peak_.load(), resident_kib(pid_));
    }

private:
    pid_t pid_;
    std::atomic<bool> watching_{true};
    std::atomic<long> peak_{0};
    std::thread thread_;
};

// AddressSanitizer holds every freed block in its quarantine, which would show as memory kept;
// the driver frees at once, as it does without the checker. Ignored by other builds.
std::string asan_options_without_quarantine() {
    const char* options = std::getenv("ASAN_OPTIONS");
    return std::string(options != nullptr ? options : "") +
           ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
}

struct Flood {
    const char* what;
    bool tls;
    std::string head;
    std::string piece;
    int status;  // what the server answers before it closes
    int connections = 1;
};

// Open descriptors of `pid`, its connections among them.
long open_descriptors(pid_t pid) {
    std::error_code error;
    long count = 0;
    for (std::filesystem::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", error);
         !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        ++count;
    }
    return count;
}

// One attack of a round, how much the server may take for it, and how much of that it may keep.
struct Attack {
    std::string what;
    std::function<void()> run;
    long max_growth_kib;
    long max_left_kib;
};

// Each of the floods on its own connections, from machines of their own; every one answered as
// the flood expects and closed.
void run_flood(const Flood& flood, std::uint16_t port) {
    std::vector<std::thread> attackers;
    std::vector<web_test::FloodResult> results(flood.connections);
    for (int i = 0; i < flood.connections; ++i) {
        attackers.emplace_back([&, i] {
            web_test::RawClient client;
            if (client.connect(port, web_test::machine_address(i), flood.tls)) {
                results[i] = web_test::flood(client, flood.head, flood.piece, BUDGET);
            }
        });
    }
    for (auto& attacker : attackers) attacker.join();
    for (const auto& result : results) {
        EXPECT_EQ(result.status, flood.status);
        EXPECT_TRUE(result.closed);
        EXPECT_LT(result.sent, BUDGET);
    }
}

// The attack set of the hostile tests, each shape once, ten times over: what a server keeps of
// an attack shows as a resident set that grows from round to round.
TEST(WebMemoryTest, AttacksOfEveryFormTakeAFewMegabytesAtMostAndGiveThemBackRoundAfterRound) {
    test_support::TempDir dir;
    const auto certificate = web_test::make_certificate(dir.path());
    const std::uint16_t http = test_support::free_tcp_port();
    const std::uint16_t https = test_support::free_tcp_port();
    test_support::ChildProcess driver(
        engine_test::driver_command({(dir.path() / "store").string(),
                                     std::to_string(test_support::free_tcp_port()),
                                     "--web=" + std::to_string(http) + "," + std::to_string(https),
                                     "WEB_ADDRESS=127.0.0.1"}),
        {{"SETUP_USER", "setup"},
         {"SETUP_SECRET", "memory-secret"},
         {"SSL_CERTIFICATE_PATH", certificate.certificate.string()},
         {"SSL_PRIVATE_PATH", certificate.key.string()},
         {"ASAN_OPTIONS", asan_options_without_quarantine()}});
    ASSERT_TRUE(driver.wait_for_out("web 3", 20s)) << driver.err();
    const long idle_descriptors = open_descriptors(driver.pid());

    const std::string line(8192, 'a');
    // Each line within what a server allows for one header line; only their sum is too much.
    const std::string headers = "X-Flood: " + std::string(8000, 'a') + "\r\n";
    const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n";
    const std::string post =
        "POST /api/config HTTP/1.1\r\nHost: x\r\nAuthorization: Basic "
        "c2V0dXA6bWVtb3J5LXNlY3JldA==\r\nContent-Type: application/json\r\n";
    const std::string chunked_post = post + "Transfer-Encoding: chunked\r\n\r\n";
    const std::string chunk = "2000\r\n" + line + "\r\n";
    const std::vector<Flood> floods = {
        {"endless headers", false, get, headers, 431},
        {"one endless line", false, "GET /", line, 414},
        {"one endless header line", false, get + "X-Flood: ", line, 431},
        {"endless headers, TLS", true, get, headers, 431},
        {"one endless header line, TLS", true, get + "X-Flood: ", line, 431},
        {"endless chunked body", false, chunked_post, chunk, 413},
        {"endless chunked body, TLS", true, chunked_post, chunk, 413},
        {"endless headers, four at once", false, get, headers, 431, 4},
        {"endless headers, TLS, four at once", true, get, headers, 431, 4},
        {"a NUL in the path", false, "GET /api/config%00 HTTP/1.1\r\nHost: x\r\n\r\n", "", 400},
        {"a coding before chunked", false, post + "Transfer-Encoding: gzip, chunked\r\n\r\n", "",
         501},
    };
    std::vector<Attack> attacks;
    for (const Flood& flood : floods) {
        attacks.push_back({flood.what,
                           [&flood, &http, &https] { run_flood(flood, flood.tls ? https : http); },
                           MAX_GROWTH_KIB, MAX_LEFT_KIB});
    }
    for (const auto& [what, port, hold] :
         {std::tuple{"many machines trickling heads", http, web_test::Hold::trickled_head},
          std::tuple{"many machines stopping handshakes", https, web_test::Hold::hello_only}}) {
        attacks.push_back({what,
                           [port, hold] {
                               web_test::hold_connections(port, hold, HOLDING_MACHINES,
                                                          HOLDS_PER_MACHINE);
                           },
                           MAX_HOLDING_KIB, MAX_HOLDING_KIB});
    }

    // The first connection of each kind makes what every later one reuses.
    for (const bool tls : {false, true}) {
        web_test::RawClient warm;
        ASSERT_TRUE(warm.connect(tls ? https : http, "127.0.0.1", tls));
        ASSERT_TRUE(warm.send(get + "Connection: close\r\n\r\n"));
        EXPECT_TRUE(warm.wait_closed());
    }
    std::vector<long> after_round;
    for (int round = 1; round <= ROUNDS; ++round) {
        const bool shown = round == 1 || round == ROUNDS;
        if (shown) {
            std::printf("round %d\n%-36s %10s %10s %10s\n", round, "attack", "before KiB",
                        "peak KiB", "after KiB");
        }
        for (const Attack& attack : attacks) {
            SCOPED_TRACE("round " + std::to_string(round) + ", " + attack.what);
            const long before = resident_kib(driver.pid());
            PeakWatch peak(driver.pid());
            attack.run();
            const long during = peak.stop();
            // The server lets go of a closed connection on its next round.
            EXPECT_TRUE(test_support::poll_until(
                [&] { return open_descriptors(driver.pid()) <= idle_descriptors; }, 10s));
            const long after = resident_kib(driver.pid());
            if (shown) {
                std::printf("%-36s %10ld %10ld %10ld\n", attack.what.c_str(), before, during,
                            after);
            }
            EXPECT_LE(during - before, attack.max_growth_kib);
#ifndef __SANITIZE_THREAD__
            // Under ThreadSanitizer what stays resident is mostly the runtime's: the shadow of
            // every byte touched and the pages of its allocator's size classes, which it never
            // gives back (up to 1 MiB after four TLS floods, against about 120 KiB without it).
            EXPECT_LE(after - before, attack.max_left_kib);
#endif
        }
        after_round.push_back(resident_kib(driver.pid()));
    }
    std::printf("resident KiB after each round:");
    for (const long kib : after_round) std::printf(" %ld", kib);
    std::printf("\n");
#ifndef __SANITIZE_THREAD__
    // Not under ThreadSanitizer, whose own memory grows by the rounds as said above.
    EXPECT_LE(after_round.back() - after_round[CREEP_FROM_ROUND - 1], MAX_CREEP_KIB);
#endif

    auto page = web_test::http_client(http, "setup", "memory-secret").Get("/api/config");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    driver.send_signal(SIGTERM);
    const auto result = driver.wait_for_exit(20s);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->exited && result->exit_status == 0) << result->err;
}

}  // namespace
