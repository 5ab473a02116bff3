// The lock-free multi-producer log queue behind the real-time logger, its sink, and its consumer.
#pragma once

#include <sys/time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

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

struct alignas(cache_line_size) LogQueueCell {
    std::atomic<std::uint32_t> sequence{0};
    LogEntry entry;
};

class alignas(cache_line_size) LogQueue {
public:
    LogQueue() = default;
    LogQueue(const LogQueue&) = delete;
    LogQueue& operator=(const LogQueue&) = delete;
    ~LogQueue();

    // Not safe against concurrent use; throws std::bad_alloc from 2^24 cells on.
    void resize(std::uint32_t requested);
    // Real-time safe: takes no lock, never waits for another producer (only CAS retries), and
    // allocates nothing (the entry's strings are moved into the cell). Any number of producers.
    void try_push(LogEntry& entry);
    // Single consumer at a time. Moves the oldest entry out; false when none is ready.
    bool try_pop(LogEntry& entry);

    std::uint32_t capacity() const { return capacity_; }
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
    // Takes the drop count reported so far back to zero; returns it.
    std::uint64_t take_dropped() { return dropped_.exchange(0, std::memory_order_relaxed); }
    const LogQueueCell& cell(std::uint32_t index) const { return cells_[index]; }
    // Test seam: start both positions (and the cells' sequences) at `position`, e.g. near 2^32.
    void set_start_position(std::uint32_t position);

private:
    LogQueueCell* cells_ = nullptr;  // owning, 64-byte aligned
    std::uint32_t capacity_ = 0;
    std::uint32_t mask_ = 0;
    alignas(cache_line_size) std::atomic<std::uint32_t> enqueue_pos_{0};
    alignas(cache_line_size) std::atomic<std::uint32_t> dequeue_pos_{0};
    alignas(cache_line_size) std::atomic<std::uint64_t> dropped_{0};
};

class QueueSink final : public LogSink {
public:
    // Real-time safe apart from building the record's strings (see try_push).
    void write(LogRecord& record) override;
};

extern LogQueue* log_queue;
extern bool log_queue_ready;

// Real-time logger and its queue of 1024 cells, once; starts the queue's consumer.
void init_rt_logging();
