#include "log_queue_consumer.h"

#include <sys/time.h>

#include <system_error>
#include <utility>

LogQueueConsumer::LogQueueConsumer(LogQueue& queue, LinePrinter print,
                                   std::chrono::milliseconds interval)
    : queue_(queue), print_(std::move(print)), interval_(interval) {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& error) {
        start_error_ = error.what();
    }
}

LogQueueConsumer::~LogQueueConsumer() { stop(); }

void LogQueueConsumer::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    } else {
        print_round();
    }
}

void LogQueueConsumer::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    // A round after each interval, the first one too: a round at once would race the lines
    // queued while the thread starts, and they can wait one interval like any other.
    while (!wake_.wait_for(lock, interval_, [this] { return stopping_; })) {
        lock.unlock();
        print_round();
        lock.lock();
    }
    lock.unlock();
    // Whatever was queued before stop() was asked for.
    print_round();
}

void LogQueueConsumer::print_round() {
    LogEntry entry;
    for (std::uint32_t taken = 0; taken < queue_.capacity && queue_.try_pop(entry); ++taken) {
        try {
            print_(entry.level, format_log_line(entry.time, entry.level, entry.message.c_str()));
        } catch (...) {
            // A line that cannot be printed is lost; the next one is tried.
        }
    }
    print_drops();
}

void LogQueueConsumer::print_drops() {
    const std::uint64_t dropped = queue_.dropped.load(std::memory_order_relaxed);
    if (dropped == dropped_reported_) return;
    const std::uint64_t count = dropped - dropped_reported_;
    dropped_reported_ = dropped;
    try {
        timeval now{};
        gettimeofday(&now, nullptr);
        const std::string text = "Real-time log dropped " + std::to_string(count) + " lines";
        print_(LEVEL_WARN, format_log_line(now, LEVEL_WARN, text.c_str()));
    } catch (...) {
        // As above: the report is lost, the count is not reported twice.
    }
}
