// Prints what the real-time threads queued, on a thread of its own, off the audio threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "log_queue.h"
#include "log_record.h"

// Wakes every `interval`, takes the ready entries out of the queue and prints each as a console
// line made from the entry's own time, level and message; then reports new drops as one WARN
// line "Real-time log dropped N lines". Each round takes at most one queue's worth of entries.
class LogQueueConsumer {
public:
    // Receives one formatted line (with its line feed) and the level it is printed at.
    using LinePrinter = std::function<void(LogLevel level, const std::string& line)>;
    static constexpr std::chrono::milliseconds default_interval{100};

    // The queue must be resized already and outlive the consumer. When the thread cannot be
    // started (a board out of memory or tasks), the consumer stays without it: start_error()
    // says why, and stop() prints what was queued.
    LogQueueConsumer(LogQueue& queue, LinePrinter print,
                     std::chrono::milliseconds interval = default_interval);
    LogQueueConsumer(const LogQueueConsumer&) = delete;
    LogQueueConsumer& operator=(const LogQueueConsumer&) = delete;
    ~LogQueueConsumer();

    // Prints what is left, then ends the thread. Idempotent.
    void stop();
    // Empty while the thread runs or ran; otherwise why it could not be started.
    const std::string& start_error() const { return start_error_; }

private:
    void run();
    void print_round();
    void print_drops();

    LogQueue& queue_;
    LinePrinter print_;
    std::chrono::milliseconds interval_;
    std::uint64_t dropped_reported_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::string start_error_;
    std::thread thread_;
};
