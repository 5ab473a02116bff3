// Loggers, console sinks, log statements, logging start-up and the engine's log bridge.
#pragma once

#include <pthread.h>

#include <functional>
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

class ConsoleSink : public LogSink {
public:
    explicit ConsoleSink(std::ostream* out);
    ~ConsoleSink() override;
    void write(LogRecord& record) override;

protected:
    std::ostream* out;
    pthread_mutex_t mutex;
    bool use_color;  // isatty(stderr), decided once
};

class ColorConsoleSink final : public ConsoleSink {
public:
    ColorConsoleSink(std::ostream* out, std::ostream* color_out);
    void write(LogRecord& record) override;

private:
    std::ostream* color_out;
};

// The statement's message: streams like an ostream, prints a null char pointer as "(null)",
// and hands the record to the logger's sinks when the statement ends.
class LogStatement {
public:
    LogStatement(Logger& logger, LogLevel level, int line);
    LogStatement(const LogStatement&) = delete;
    LogStatement& operator=(const LogStatement&) = delete;
    ~LogStatement();

    LogStatement& operator<<(const char* text);
    LogStatement& operator<<(char* text) { return *this << static_cast<const char*>(text); }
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
// logger is missing or the level is filtered out.
#define ORBINE_LOG_TO(logger_ptr, lvl)                                              \
    if (Logger* orbine_log_target_ = admitting_logger((logger_ptr), (lvl));         \
        orbine_log_target_ == nullptr) {                                            \
    } else                                                                          \
        LogStatement(*orbine_log_target_, (lvl), __LINE__)
#define LOG_MAIN(lvl) ORBINE_LOG_TO(main_logger, lvl)
// Real-time logger: never blocks; only the audio callbacks use it.
#define LOG_RT(lvl) ORBINE_LOG_TO(rt_logger, lvl)

using LogHandler = std::function<void(LogLevel, const std::string&)>;
extern LogHandler log_handler;

// Console sink and main logger (level 3); a second call only resets the sink list.
void init_logging();
// Both loggers, each when it exists.
void set_log_levels(LogLevel level);
// Levels and engine severity to `verbosity`, then the engine's lines into the main logger.
void connect_library_log(LogLevel verbosity);
// The engine's callback: plain function with the engine's signature.
extern "C" void library_log_callback(int level, const char* text);
// What connect_library_log puts into log_handler.
void forward_library_log(LogLevel level, const std::string& text);
