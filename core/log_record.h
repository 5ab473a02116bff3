// Log levels, the log record a statement fills, the sink interface, and the console line format.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

using LogLevel = std::int32_t;

// A record of level L passes a threshold T when L <= T.
inline constexpr LogLevel LEVEL_FATAL = 1;
inline constexpr LogLevel LEVEL_ERROR = 2;
inline constexpr LogLevel LEVEL_WARN = 3;
inline constexpr LogLevel LEVEL_INFO = 4;
inline constexpr LogLevel LEVEL_VERB = 5;
inline constexpr LogLevel LEVEL_VERB2 = 6;
inline constexpr LogLevel LEVEL_VERB3 = 7;
inline constexpr LogLevel LEVEL_VERB4 = 8;
inline constexpr LogLevel LEVEL_VERB5 = 9;
inline constexpr LogLevel LEVEL_DEBUG = 10;

// "FATAL" ... "DEBUG"; "NONE" outside 1..10.
const char* log_level_name(LogLevel level);

// One message being built. Lives on the logging thread's stack for one statement; sinks get it
// by reference and copy what they keep.
class LogRecord {
public:
    // Costs one gettid system call and one gettimeofday (taken last, so the time is as late as
    // possible). Both texts are not owned and must outlive the record; neither may be null.
    LogRecord(LogLevel level, const char* pretty_function, std::int32_t line, const char* file);
    LogRecord(const LogRecord&) = delete;
    LogRecord& operator=(const LogRecord&) = delete;
    virtual ~LogRecord();

    virtual const timeval* time() const;
    virtual LogLevel level() const;
    virtual std::int32_t thread_id() const;
    virtual std::int32_t line() const;
    // Copies what was streamed so far; valid until the next call or the record's end.
    virtual const char* message();
    // Short function name cut from pretty_function: the text before the first '(', after the
    // last blank in front of it. Same validity as message().
    virtual const char* function();
    virtual const char* file() const;

    std::ostringstream& stream() { return stream_; }

private:
    timeval time_{};
    LogLevel level_;
    std::int32_t thread_id_;
    std::int32_t line_;
    std::ostringstream stream_;
    const char* pretty_function_;
    const char* file_;
    std::string function_cache_;
    std::string message_cache_;
};

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(LogRecord& record) = 0;
};

// "YYYY-MM-DD HH:MM:SS.mmm LEVEL message\n" in local time; milliseconds truncated, the level
// name left-aligned in five columns.
std::string format_log_line(LogRecord& record);
// Same layout from the parts of a record, for entries taken out of the real-time log queue.
std::string format_log_line(const timeval& time, LogLevel level, const char* message);

// "(nil)" for null; otherwise the first and last `keep` characters around "..." (shorter texts
// keep at most two characters on each side).
std::string abbreviate(const char* text, std::size_t keep);
