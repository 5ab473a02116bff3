// The lock-free log queue: sizes, order, drops, the wrap of its 32-bit positions, no allocation
// on the producer path, and its consumer.
#include "log_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "allocation_counter.h"
#include "log_queue_consumer.h"

namespace {

// The largest capacity that resize accepts; any request above it throws.
constexpr std::uint32_t two_to_23 = std::uint32_t{1} << 23;

LogEntry make_entry(std::int32_t number, LogLevel level = LEVEL_ERROR) {
    LogEntry entry;
    entry.time.tv_sec = 1700000000 + number;
    entry.time.tv_usec = number;
    entry.level = level;
    entry.thread_id = 100 + number;
    entry.line = number;
    entry.file = "file";
    entry.function_name = "function";
    entry.message = "record " + std::to_string(number);
    return entry;
}

// A fresh queue has mask capacity - 1 (7 for 8 cells), cells aligned to a cache line, both
// positions and the drop count at zero, and cell i holding sequence i with an empty message, free
// for the first lap.
void expect_fresh(const LogQueue& queue, std::uint32_t capacity) {
    ASSERT_EQ(queue.capacity, capacity);
    EXPECT_EQ(queue.mask, capacity - 1);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(queue.cells) % cache_line_size, 0u);
    EXPECT_EQ(queue.enqueue_pos.load(), 0u);
    EXPECT_EQ(queue.dequeue_pos.load(), 0u);
    EXPECT_EQ(queue.dropped.load(), 0u);
    std::uint32_t wrong = 0;
    for (std::uint32_t i = 0; i < capacity; ++i) {
        // Counts the bad cells rather than asserting on each one, so a 2^23-cell case fails with
        // one message.
        if (queue.cells[i].sequence.load() != i || !queue.cells[i].entry.message.empty()) ++wrong;
    }
    EXPECT_EQ(wrong, 0u) << "cells not free after resize to " << capacity;
}

TEST(LogQueueResize, RoundsUpToAPowerOfTwoOfAtLeastTwo) {
    // Pairs of request and expected capacity: 0 and 1 become 2, 3 becomes 4 and 1025 becomes 2048.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> cases = {
        {0, 2}, {1, 2}, {2, 2}, {3, 4}, {1024, 1024}, {1025, 2048}, {two_to_23, two_to_23},
    };
    LogQueue queue;
    for (const auto& [requested, capacity] : cases) {
        // Leave something behind, so each resize also replaces a used array.
        if (queue.cells != nullptr) {
            LogEntry entry = make_entry(1);
            queue.try_push(entry);
            // A non-zero drop count must also go back to zero on resize.
            queue.dropped.store(5);
        }
        queue.resize(requested);
        SCOPED_TRACE("requested " + std::to_string(requested));
        expect_fresh(queue, capacity);
    }
}

TEST(LogQueueResize, RefusesMoreThanTwoTo23CellsAndChangesNothing) {
    LogQueue queue;
    queue.resize(4);
    LogEntry entry = make_entry(1);
    queue.try_push(entry);
    queue.dropped.store(3);
    // Kept to check that a refused resize leaves the old array in place.
    const LogQueueCell* cells = queue.cells;
    for (const std::uint32_t requested : {two_to_23 + 1, std::uint32_t{1} << 31, UINT32_MAX}) {
        EXPECT_THROW(queue.resize(requested), std::bad_alloc) << requested;
        EXPECT_EQ(queue.cells, cells);
        EXPECT_EQ(queue.capacity, 4u);
        EXPECT_EQ(queue.mask, 3u);
        EXPECT_EQ(queue.enqueue_pos.load(), 1u);
        EXPECT_EQ(queue.dropped.load(), 3u);
        // The one pushed entry is still in cell 0, whose sequence 1 is its position plus one, the
        // mark of a filled cell.
        EXPECT_EQ(queue.cells[0].sequence.load(), 1u);
        EXPECT_EQ(queue.cells[0].entry.message, "record 1");
    }
}

TEST(LogQueuePush, FillsCellsInOrderThenOnlyCountsDrops) {
    LogQueue queue;
    queue.resize(1024);
    for (std::int32_t i = 0; i < 1024; ++i) {
        LogEntry entry = make_entry(i);
        queue.try_push(entry);
        // try_push moves from the entry, leaving its message empty.
        EXPECT_TRUE(entry.message.empty()) << "moved, not copied";
    }
    auto expect_all_queued = [&queue] {
        for (std::uint32_t i = 0; i < 1024; ++i) {
            const LogQueueCell& cell = queue.cells[i];
            // A filled cell's sequence is its position plus one.
            ASSERT_EQ(cell.sequence.load(), i + 1) << i;
            const LogEntry expected = make_entry(static_cast<std::int32_t>(i));
            ASSERT_EQ(cell.entry.message, expected.message);
            ASSERT_EQ(cell.entry.function_name, "function");
            ASSERT_EQ(cell.entry.line, expected.line);
            ASSERT_EQ(cell.entry.level, expected.level);
            ASSERT_EQ(cell.entry.thread_id, expected.thread_id);
            ASSERT_EQ(cell.entry.time.tv_sec, expected.time.tv_sec);
            ASSERT_EQ(cell.entry.time.tv_usec, expected.time.tv_usec);
            ASSERT_STREQ(cell.entry.file, "file");
        }
    };
    expect_all_queued();
    EXPECT_EQ(queue.dropped.load(), 0u);

    // The 1025th push finds the queue full: it is only counted, enqueue_pos stays at 1024 and no
    // cell changes.
    LogEntry extra = make_entry(5000);
    queue.try_push(extra);
    EXPECT_EQ(queue.dropped.load(), 1u);
    EXPECT_EQ(queue.enqueue_pos.load(), 1024u);
    expect_all_queued();
}

// Starts both positions at `position`, with every cell free for the lap that begins there.
void start_queue_at(LogQueue& queue, std::uint32_t position) {
    queue.enqueue_pos.store(position);
    queue.dequeue_pos.store(position);
    for (std::uint32_t k = 0; k < queue.capacity; ++k) {
        queue.cells[(position + k) & queue.mask].sequence.store(position + k);
    }
}

TEST(LogQueueWrap, PositionsKeepWorkingAcrossTwoTo32) {
    LogQueue queue;
    queue.resize(8);
    // Five positions before the wrap, so the first lap already crosses 2^32.
    start_queue_at(queue, UINT32_MAX - 4);
    // Several laps, each filling the queue to the brim and past it, across the wrap.
    std::int32_t pushed = 0;
    std::int32_t taken = 0;
    for (int lap = 0; lap < 4; ++lap) {
        for (int i = 0; i < 8; ++i) {
            LogEntry entry = make_entry(pushed++);
            queue.try_push(entry);
        }
        // The ninth push of each lap finds the queue full and adds one to dropped.
        LogEntry refused = make_entry(-1);
        queue.try_push(refused);
        EXPECT_EQ(queue.dropped.load(), static_cast<std::uint64_t>(lap + 1));
        LogEntry out;
        for (int i = 0; i < 8; ++i) {
            ASSERT_TRUE(queue.try_pop(out)) << "lap " << lap << " item " << i;
            EXPECT_EQ(out.message, make_entry(taken++).message);
        }
        // After eight pops the lap's entries are all out and the queue is empty.
        EXPECT_FALSE(queue.try_pop(out));
    }
    // 32 pushes were accepted, and the unsigned sum wraps: UINT32_MAX - 4 + 32 is 27.
    EXPECT_EQ(queue.enqueue_pos.load(), UINT32_MAX - 4 + 32);
    EXPECT_EQ(queue.dequeue_pos.load(), queue.enqueue_pos.load());
}

TEST(LogQueuePush, AllocatesNothingWhenQueuedOrDropped) {
    LogQueue queue;
    // Two cells, so the third push is dropped.
    queue.resize(2);
    // Texts longer than any inline string buffer, built before counting starts.
    std::vector<LogEntry> entries;
    for (int i = 0; i < 3; ++i) {
        entries.push_back(make_entry(i));
        // 200 extra characters, so a copy of either string would need the heap.
        entries.back().message.append(200, 'x');
        entries.back().function_name.append(200, 'y');
    }
    std::size_t allocations = 0;
    {
        // Only the pushes run while the counter is alive.
        test_support::AllocationCounter counter;
        for (LogEntry& entry : entries) queue.try_push(entry);
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(queue.dropped.load(), 1u);
    // Cell 1 holds entry 1 at its full length, 8 characters plus 200, so the moved buffers
    // themselves reached the cells.
    EXPECT_EQ(queue.cells[1].entry.message.size(), make_entry(1).message.size() + 200);
}

TEST(LogQueuePop, EmptyQueueGivesNothingAndTakenCellsAreFreedForTheNextLap) {
    LogQueue queue;
    queue.resize(2);
    LogEntry out;
    EXPECT_FALSE(queue.try_pop(out));
    LogEntry entry = make_entry(1);
    queue.try_push(entry);
    ASSERT_TRUE(queue.try_pop(out));
    EXPECT_EQ(out.message, "record 1");
    EXPECT_EQ(out.line, 1);
    // The taken cell's sequence becomes its position plus the capacity, 0 + 2, which frees it for
    // the next lap.
    EXPECT_EQ(queue.cells[0].sequence.load(), 2u);
    // The entry is moved out, so the cell keeps no string buffer.
    EXPECT_TRUE(queue.cells[0].entry.message.empty()) << "a producer must get back no buffer";
    EXPECT_FALSE(queue.try_pop(out));
}

// Collects what a consumer prints, as console lines without their time stamp.
class PrintedLines {
public:
    // The printer captures this, so PrintedLines is declared before the consumer in each test and
    // outlives it.
    LogQueueConsumer::LinePrinter printer() {
        return [this](LogLevel level, const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back({level, line});
        };
    }
    std::vector<std::pair<LogLevel, std::string>> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    std::size_t size() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_.size();
    }
    // Polls every 10 ms and gives false once the deadline has passed.
    bool wait_for(std::size_t count, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (size() < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<LogLevel, std::string>> lines_;
};

// Seven pushes into four cells: entries 0 to 3 are queued and 4 to 6 dropped, so the consumer
// prints four lines and then one drop report of 3, five lines in all.
TEST(LogQueueConsumerTest, PrintsEachEntryFromItsOwnTimeLevelAndMessageThenTheDrops) {
    LogQueue queue;
    queue.resize(4);
    for (std::int32_t i = 0; i < 7; ++i) {
        LogEntry entry = make_entry(i, i % 2 == 0 ? LEVEL_ERROR : LEVEL_VERB4);
        queue.try_push(entry);
    }
    PrintedLines printed;
    LogQueueConsumer consumer(queue, printed.printer(), std::chrono::milliseconds(10));
    ASSERT_TRUE(printed.wait_for(5, std::chrono::seconds(20)));
    consumer.stop();

    const auto lines = printed.lines();
    ASSERT_EQ(lines.size(), 5u);
    for (std::int32_t i = 0; i < 4; ++i) {
        const LogEntry entry = make_entry(i, i % 2 == 0 ? LEVEL_ERROR : LEVEL_VERB4);
        EXPECT_EQ(lines[i].first, entry.level);
        // Each line comes from the entry's own time stamp, not the time it was printed.
        EXPECT_EQ(lines[i].second, format_log_line(entry.time, entry.level, entry.message.c_str()));
    }
    EXPECT_EQ(lines[4].first, LEVEL_WARN);
    EXPECT_EQ(lines[4].second.substr(24), "WARN  Real-time log dropped 3 lines\n");
}

TEST(LogQueueConsumerTest, PrintsNewEntriesWhileRunning) {
    LogQueue queue;
    queue.resize(16);
    PrintedLines printed;
    // Uses the consumer's default wake-up interval.
    LogQueueConsumer consumer(queue, printed.printer());
    for (std::int32_t i = 0; i < 3; ++i) {
        LogEntry entry = make_entry(i);
        queue.try_push(entry);
        // Each entry must be printed before the next one is pushed.
        ASSERT_TRUE(printed.wait_for(static_cast<std::size_t>(i) + 1, std::chrono::seconds(20)));
    }
    EXPECT_EQ(printed.lines().back().second.substr(24), "ERROR record 2\n");
}

TEST(LogQueueConsumerTest, StopPrintsWhatIsLeftAndEachDropCountOnce) {
    LogQueue queue;
    queue.resize(4);
    PrintedLines printed;
    // A wake-up interval no test waits for: only stop() can print here.
    LogQueueConsumer consumer(queue, printed.printer(), std::chrono::hours(1));
    // Six pushes into four cells: two are dropped.
    for (std::int32_t i = 0; i < 6; ++i) {
        LogEntry entry = make_entry(i);
        queue.try_push(entry);
    }
    consumer.stop();
    // A second stop must print nothing more, so the count stays at five.
    consumer.stop();
    const auto lines = printed.lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3].second.substr(24), "ERROR record 3\n");
    EXPECT_EQ(lines[4].second.substr(24), "WARN  Real-time log dropped 2 lines\n");
    // The consumer reports the drops without resetting the queue's counter.
    EXPECT_EQ(queue.dropped.load(), 2u) << "the queue's own count is left alone";
}

// 8 × 20000 = 160000 pushes into 256 cells, so many are dropped.
TEST(LogQueueConsumerTest, EightProducersEveryLinePrintedOrCountedExactlyOnce) {
    constexpr int producers = 8;
    constexpr int per_producer = 20000;
    LogQueue queue;
    queue.resize(256);
    PrintedLines printed;
    LogQueueConsumer consumer(queue, printed.printer(), std::chrono::milliseconds(1));

    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&queue, &go, &printed, p] {
            while (!go.load()) std::this_thread::yield();
            for (int n = 0; n < per_producer; ++n) {
                // Halfway, make sure the consumer has emptied the queue at least once while
                // producers are still at work.
                if (n == per_producer / 2) {
                    // 257 lines are more than the queue can hold, so the consumer has emptied it
                    // at least once; a timeout only lets the producer go on.
                    printed.wait_for(queue.capacity + 1, std::chrono::seconds(20));
                }
                // A default-built entry with only the level, thread and message set.
                LogEntry entry;
                entry.level = LEVEL_ERROR;
                entry.thread_id = p;
                entry.message = std::to_string(p) + " " + std::to_string(n);
                queue.try_push(entry);
            }
        });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
    consumer.stop();

    std::uint64_t printed_entries = 0;
    std::uint64_t reported_drops = 0;
    std::vector<int> last(producers, -1);
    const std::string drop_prefix = "WARN  Real-time log dropped ";
    for (const auto& [level, line] : printed.lines()) {
        const std::string text = line.substr(24);
        if (text.rfind(drop_prefix, 0) == 0) {
            // Drop reports may come more than once; their counts are summed.
            reported_drops += std::stoull(text.substr(drop_prefix.size()));
            continue;
        }
        ASSERT_EQ(text.rfind("ERROR ", 0), 0u) << text;
        int p = -1;
        int n = -1;
        // After "ERROR " the text is the producer and its sequence number.
        ASSERT_EQ(std::sscanf(text.c_str() + 6, "%d %d", &p, &n), 2) << text;
        ASSERT_TRUE(p >= 0 && p < producers) << text;
        // A producer's numbers must rise; drops may leave gaps.
        ASSERT_GT(n, last[p]) << "producer " << p << " out of order";
        last[p] = n;
        ++printed_entries;
    }
    const std::uint64_t pushed = std::uint64_t{producers} * per_producer;
    // Every push is either printed or counted as dropped, 160000 in all.
    EXPECT_EQ(printed_entries + reported_drops, pushed);
    // The reported drops add up to the queue's own count.
    EXPECT_EQ(reported_drops, queue.dropped.load());
    EXPECT_GT(printed_entries, queue.capacity) << "the consumer took part while producers ran";
    // stop left the queue empty.
    EXPECT_EQ(queue.enqueue_pos.load(), queue.dequeue_pos.load());
}

}  // namespace
