// Loggers, console sinks, log statements, logging start-up and the engine's log bridge.
#pragma once

#include <pthread.h>

#include <functional>
#include <ios>
#include <ostream>
#include <string>
#include <vector>

#include "log_record.h"

class Logger {
public:
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;
    virtual ~Logger() = default;
    // Hands the record to every sink in order when its level passes.
    virtual void write(LogRecord& record);

    // Plain data: changed only on the main thread during start-up, read by every thread after.
    LogLevel level = LEVEL_WARN;
    std::vector<LogSink*> sinks;  // not owned

protected:
    explicit Logger(LogLevel start_level) : level(start_level) {}
};

// Registers itself in main_logger for its lifetime.
class MainLogger final : public Logger {
public:
    explicit MainLogger(LogLevel start_level);
    ~MainLogger() override;
};

// Registers itself in rt_logger for its lifetime. Its only sink is the lock-free queue sink.
class RtLogger final : public Logger {
public:
    explicit RtLogger(LogLevel start_level);
    ~RtLogger() override;
};

extern Logger* main_logger;
extern Logger* rt_logger;

// Writes whole lines to `out`, one line at a time under its mutex. Formats before locking.
class ConsoleSink : public LogSink {
public:
    explicit ConsoleSink(std::ostream* out);
    ConsoleSink(const ConsoleSink&) = delete;
    ConsoleSink& operator=(const ConsoleSink&) = delete;
    ~ConsoleSink() override;
    void write(LogRecord& record) override;
    // One already formatted line of `level`, under the mutex, flushed. The mutex is released on
    // every path, also when a stream operation throws.
    virtual void write_line(LogLevel level, const std::string& line);

protected:
    std::ostream* out;
    pthread_mutex_t mutex;
    bool use_color;  // isatty(stderr), decided once
};

// Wraps each line in its level's colour code and a reset when stderr is a terminal.
class ColorConsoleSink final : public ConsoleSink {
public:
    ColorConsoleSink(std::ostream* out, std::ostream* color_out);
    void write_line(LogLevel level, const std::string& line) override;

private:
    std::ostream* color_out;
};

// The process-wide console sink (stderr for lines and colours), built on first use. Lives until
// exit and is released after both loggers and the log queue.
ColorConsoleSink& console_sink();

// The statement's message: streams like an ostream, prints a null char pointer as "(null)",
// and hands the record to the logger's sinks when the statement ends.
class LogStatement {
public:
    LogStatement(Logger& logger, LogLevel level, int line);
    LogStatement(const LogStatement&) = delete;
    LogStatement& operator=(const LogStatement&) = delete;
    // Writes the record; a failure to log never escapes a statement.
    ~LogStatement();

    LogStatement& operator<<(const char* text);
    LogStatement& operator<<(char* text) { return *this << static_cast<const char*>(text); }
    LogStatement& operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
        record_.stream() << manipulator;
        return *this;
    }
    template <typename T>
    LogStatement& operator<<(const T& value) {
        record_.stream() << value;
        return *this;
    }

private:
    Logger& logger_;
    LogRecord record_;
};

// True when a statement at `level` on `logger` would print. The pointer is read once.
inline Logger* admitting_logger(Logger* logger, LogLevel level) {
    return (logger != nullptr && level <= logger->level) ? logger : nullptr;
}

// LOG_MAIN(LEVEL_INFO) << "text " << n;  Nothing after LOG_MAIN(...) is evaluated when the
// logger is missing or the level is filtered out. The loop body runs at most once; being no
// `if`, it leaves a caller's `if (c) LOG_MAIN(...) << x; else ...` unambiguous.
#define ORBINE_LOG_TO(logger_ptr, lvl)                                       \
    for (Logger* orbine_log_target_ = admitting_logger((logger_ptr), (lvl)); \
         orbine_log_target_ != nullptr; orbine_log_target_ = nullptr)        \
    LogStatement(*orbine_log_target_, (lvl), __LINE__)
#define LOG_MAIN(lvl) ORBINE_LOG_TO(main_logger, lvl)
// Lock-free: its only sink is the lock-free queue sink. Not free of allocation: a text longer
// than a string's inline buffer allocates, in the record and in the queued copy; building the
// record costs a gettid call. Only the audio callbacks use it.
#define LOG_RT(lvl) ORBINE_LOG_TO(rt_logger, lvl)

using LogHandler = std::function<void(LogLevel, const std::string&)>;
// Receives the engine's log lines; empty until connect_library_log.
extern LogHandler log_handler;

// Console sink and main logger (level 3); a second call only resets the sink list.
void init_logging();
// Both loggers, each when it exists.
void set_log_levels(LogLevel level);
// Levels and engine severity to `verbosity`, then the engine's lines into the main logger.
void connect_library_log(LogLevel verbosity);
// The engine's callback: plain function with the engine's signature. Called on the engine's
// threads; nothing is thrown out of it.
extern "C" void library_log_callback(int level, const char* text);
// What connect_library_log puts into log_handler. The engine's DEBUG lines are always dropped.
void forward_library_log(LogLevel level, const std::string& text);
