// Main and real-time loggers for one test, each writing "LEVEL message" into its own list.
#pragma once

#include <string>
#include <vector>

#include "logger.h"

// Records each log record as one line, the level's name, a space, then the message, in the public
// lines list.
class LineRecorder final : public LogSink {
public:
    void write(LogRecord& record) override {
        lines.push_back(std::string(log_level_name(record.level())) + " " + record.message());
    }
    std::vector<std::string> lines;
};

// Owns a main logger and a real-time logger, each given one recorder of its own as a sink.
class LogCapture {
public:
    explicit LogCapture(LogLevel level = LEVEL_DEBUG) : main_(level), rt_(level) {
        main_.sinks.push_back(&main_lines_);
        rt_.sinks.push_back(&rt_lines_);
    }
    const std::vector<std::string>& main_lines() const { return main_lines_.lines; }
    const std::vector<std::string>& rt_lines() const { return rt_lines_.lines; }

private:
    LineRecorder main_lines_;
    LineRecorder rt_lines_;
    // The loggers are declared after the recorders, so they are built after the sinks they point
    // to and destroyed before them.
    MainLogger main_;
    RtLogger rt_;
};
