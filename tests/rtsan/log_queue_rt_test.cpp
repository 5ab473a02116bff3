// LogQueue::try_push inside the real-time scope: entries built before the scope, queued and
// dropped inside it, by one producer and by several at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "log_queue.h"
#include "realtime_scope.h"

namespace {

using rtsan_test::in_realtime_scope;

// Building the entry copies texts and allocates: that is the record being built, which stays
// outside the scope by design.
std::vector<LogEntry> make_entries(int count, const std::string& tag) {
    std::vector<LogEntry> entries(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        entries[i].level = LEVEL_ERROR;
        entries[i].function_name = "a function name longer than any inline string buffer";
        entries[i].message = tag + " message number " + std::to_string(i) + ", long enough too";
    }
    return entries;
}

TEST(LogQueueInRealtimeScope, PushesAndDropsWithoutBlocking) {
    LogQueue queue;
    queue.resize(8);
    for (int lap = 0; lap < 3; ++lap) {
        SCOPED_TRACE(lap);
        std::vector<LogEntry> entries = make_entries(12, "lap " + std::to_string(lap));
        in_realtime_scope([&] {
            for (LogEntry& entry : entries) queue.try_push(entry);  // the last 4 find it full
        });
        EXPECT_EQ(queue.dropped.load(), 4u * static_cast<std::uint64_t>(lap + 1));
        LogEntry out;
        int taken = 0;
        while (queue.try_pop(out)) ++taken;
        EXPECT_EQ(taken, 8);
        EXPECT_EQ(out.message, "lap " + std::to_string(lap) + " message number 7, long enough too");
    }
}

TEST(LogQueueInRealtimeScope, ConcurrentProducersNeverBlock) {
    constexpr int producers = 3;
    constexpr int per_producer = 2000;
    LogQueue queue;
    queue.resize(64);
    std::atomic<int> running{producers};
    std::vector<std::vector<LogEntry>> entries;
    for (int p = 0; p < producers; ++p) {
        entries.push_back(make_entries(per_producer, "producer " + std::to_string(p)));
    }
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            in_realtime_scope([&] {
                for (LogEntry& entry : entries[p]) queue.try_push(entry);
            });
            running.fetch_sub(1);
        });
    }
    // The consumer takes what it can meanwhile, so pushes meet both free and full cells.
    std::uint64_t taken = 0;
    LogEntry out;
    while (running.load() > 0) {
        if (queue.try_pop(out)) ++taken;
    }
    for (std::thread& thread : threads) thread.join();
    while (queue.try_pop(out)) ++taken;
    EXPECT_EQ(taken + queue.dropped.load(), std::uint64_t{producers} * per_producer);
}

}  // namespace
