// What the code relies on from the target platform: the widths of the basic types on 32-bit ARM
// and x86-64, and a 64-bit drop counter that stays exact past 2^32 where words have 32 bits.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log_queue.h"
#include "log_queue_consumer.h"

namespace {

struct Width {
    const char* type;
    std::size_t bytes;
    std::size_t expected;
};

#if defined(__arm__)
// Debian 12 armhf: 32-bit words and pointers, and a 32-bit time_t (no _TIME_BITS=64).
constexpr std::size_t word_bytes = 4;
constexpr std::size_t time_bytes = 4;
#elif defined(__x86_64__)
constexpr std::size_t word_bytes = 8;
constexpr std::size_t time_bytes = 8;
#else
#error "only armhf and x86-64 are targets"
#endif

TEST(PlatformTypes, WidthsAreThoseOfTheTarget) {
    const std::vector<Width> widths = {
        {"size_t", sizeof(std::size_t), word_bytes},
        {"long", sizeof(long), word_bytes},
        {"void*", sizeof(void*), word_bytes},
        {"time_t", sizeof(std::time_t), time_bytes},
        {"timeval::tv_sec", sizeof(timeval::tv_sec), time_bytes},
    };
    for (const Width& width : widths) {
        EXPECT_EQ(width.bytes, width.expected) << width.type;
    }
}

constexpr std::uint64_t two_to_32 = std::uint64_t{1} << 32;

// Several producers drop into a full queue across 2^32: a counter of 32 bits, or a 64-bit add
// that is not one atomic step on a 32-bit processor, loses counts or wraps to a small number.
TEST(DropCounter, StaysExactPastTwoTo32WithConcurrentProducersAndIsReportedInFull) {
    constexpr int producers = 4;
    constexpr int drops_each = 5000;
    LogQueue queue;
    queue.resize(2);
    for (int i = 0; i < 2; ++i) {
        LogEntry entry;
        queue.try_push(entry);
    }
    const std::uint64_t start = two_to_32 - producers * drops_each / 2;
    queue.dropped.store(start);

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&queue] {
            LogEntry entry;
            for (int i = 0; i < drops_each; ++i) queue.try_push(entry);
        });
    }
    for (std::thread& thread : threads) thread.join();
    const std::uint64_t total = start + producers * drops_each;
    ASSERT_EQ(queue.dropped.load(), total);

    std::mutex mutex;
    std::string printed;
    LogQueueConsumer consumer(queue, [&](LogLevel, const std::string& line) {
        std::lock_guard lock(mutex);
        printed += line;
    });
    const std::string report = "Real-time log dropped " + std::to_string(total) + " lines";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard lock(mutex);
        seen = printed.find(report) != std::string::npos;
    }
    consumer.stop();
    EXPECT_TRUE(seen) << printed;
}

}  // namespace
