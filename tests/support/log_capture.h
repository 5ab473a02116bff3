// Takes the main logger's place (or the real-time logger's) for one test and keeps every line it
// admits as "LEVEL message". Header only: link orbine_logging.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "logger.h"

namespace test_support {

template <typename CapturedLogger>
class BasicLogCapture final : public LogSink {
public:
    explicit BasicLogCapture(LogLevel level = LEVEL_DEBUG) : logger_(level) {
        logger_.sinks.push_back(this);
    }

    void write(LogRecord& record) override {
        std::string line = std::string(log_level_name(record.level())) + " " + record.message();
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    CapturedLogger logger_;  // last: unregistered before the lines go
};

using LogCapture = BasicLogCapture<MainLogger>;
using RtLogCapture = BasicLogCapture<RtLogger>;

// Both loggers at once, as a host's audio side uses them.
class HostLogCapture {
public:
    explicit HostLogCapture(LogLevel level = LEVEL_DEBUG) : main_(level), rt_(level) {}
    std::vector<std::string> main_lines() const { return main_.lines(); }
    std::vector<std::string> rt_lines() const { return rt_.lines(); }

private:
    LogCapture main_;
    RtLogCapture rt_;
};

}  // namespace test_support
