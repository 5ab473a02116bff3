// The lock-free multi-producer log queue behind the real-time logger, and its sink.
#pragma once

#include <sys/time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "log_record.h"

// Our own cache-line size: std::hardware_destructive_interference_size varies with -mtune.
inline constexpr std::size_t cache_line_size = 64;

struct LogEntry {
    timeval time{};
    std::int32_t level = 0;
    std::int32_t thread_id = 0;
    std::int32_t line = 0;
    const char* file = "";  // not copied: must live for the whole run
    std::string function_name;
    std::string message;
};

// A producer may fill the cell for position p when sequence == p and publishes it with p + 1;
// a consumer takes it at p + 1 and frees it for the next lap with p + capacity.
struct alignas(cache_line_size) LogQueueCell {
    std::atomic<std::uint32_t> sequence{0};
    LogEntry entry;
};

// Bounded queue of log entries; positions count modulo 2^32 and are compared with a cell's
// sequence as signed 32-bit differences, so the counters may wrap. The fields are open for
// inspection; only resize, try_push and try_pop change them.
class alignas(cache_line_size) LogQueue {
public:
    LogQueue() = default;
    LogQueue(const LogQueue&) = delete;
    LogQueue& operator=(const LogQueue&) = delete;
    // Releases the strings of every cell, last to first, then the cells.
    ~LogQueue();

    // Capacity: the smallest power of two >= requested, at least 2. Throws std::bad_alloc,
    // leaving the queue unchanged, for more than 2^23 cells. Not safe against concurrent use.
    void resize(std::uint32_t requested);
    // Real-time safe: takes no lock, never waits for another producer (only CAS retries), and
    // allocates nothing: the entry's strings are swapped with the cell's (empty ones once a
    // consumer has taken the cell). When full, only `dropped` grows. Any number of producers.
    void try_push(LogEntry& entry) noexcept;
    // Moves the oldest published entry into `entry`; false when there is none. Leaves empty
    // strings in the cell, so a producer never frees memory it did not bring. Safe with
    // concurrent producers and other consumers.
    bool try_pop(LogEntry& entry) noexcept;

    LogQueueCell* cells = nullptr;  // owning, `capacity` cells, 64-byte aligned
    std::uint32_t capacity = 0;
    std::uint32_t mask = 0;
    alignas(cache_line_size) std::atomic<std::uint32_t> enqueue_pos{0};
    alignas(cache_line_size) std::atomic<std::uint32_t> dequeue_pos{0};
    alignas(cache_line_size) std::atomic<std::uint64_t> dropped{0};
};

static_assert(alignof(LogQueueCell) == cache_line_size, "a cell starts on a cache line");
static_assert(sizeof(LogQueueCell) == 2 * cache_line_size, "a cell spans two lines of its own");
static_assert(std::is_standard_layout_v<LogQueue>, "offsets below are well defined");
static_assert(alignof(LogQueue) == cache_line_size, "the queue starts on a cache line");
static_assert(offsetof(LogQueue, mask) + sizeof(std::uint32_t) <= cache_line_size,
              "cells, capacity and mask share the first line");
static_assert(offsetof(LogQueue, enqueue_pos) == 1 * cache_line_size &&
                  offsetof(LogQueue, dequeue_pos) == 2 * cache_line_size &&
                  offsetof(LogQueue, dropped) == 3 * cache_line_size &&
                  sizeof(LogQueue) == 4 * cache_line_size,
              "producers, the consumer and the drop counter each own one cache line");
static_assert(std::atomic<std::uint32_t>::is_always_lock_free &&
                  std::atomic<std::uint64_t>::is_always_lock_free,
              "the producer path must not fall back to a lock");

class QueueSink final : public LogSink {
public:
    // Copies the record into log_queue once log_queue_ready is set; before that does nothing.
    // Lock-free (try_push); copying the record's texts allocates for a text longer than a
    // string's inline buffer.
    void write(LogRecord& record) override;
};

extern QueueSink queue_sink;
extern LogQueue* log_queue;
// Set once by init_rt_logging before any audio thread exists; never cleared.
extern bool log_queue_ready;

// Real-time logger and its queue of 1024 cells, once; starts the consumer that prints the
// queued lines through the console sink. At exit the consumer drains the queue and stops before
// the queue is released.
void init_rt_logging();
