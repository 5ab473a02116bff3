/*
 * Holds the record that one log statement fills, the level names, and the text layout shared by
 * the console sinks and the real-time queue. A record takes its thread id and time when it is
 * built. What was streamed into it becomes a C string only when a sink asks, and the short
 * function name is cut from the pretty function text in the same way; each result goes into a
 * cache the record owns. format_log_line turns either a record or the loose parts of a queued
 * entry into one console line.
 */
#include "log_record.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <iomanip>

const char* log_level_name(LogLevel level) {
    switch (level) {
        case LEVEL_FATAL:
            return "FATAL";
        case LEVEL_ERROR:
            return "ERROR";
        case LEVEL_WARN:
            return "WARN";
        case LEVEL_INFO:
            return "INFO";
        case LEVEL_VERB:
            return "VERB";
        case LEVEL_VERB2:
            return "VERB2";
        case LEVEL_VERB3:
            return "VERB3";
        case LEVEL_VERB4:
            return "VERB4";
        case LEVEL_VERB5:
            return "VERB5";
        case LEVEL_DEBUG:
            return "DEBUG";
        default:
            return "NONE";
    }
}

LogRecord::LogRecord(LogLevel level, const char* pretty_function, std::int32_t line,
                     const char* file)
    : level_(level),
      thread_id_(static_cast<std::int32_t>(syscall(SYS_gettid))),
      line_(line),
      pretty_function_(pretty_function),
      file_(file) {
    gettimeofday(&time_, nullptr);
}

LogRecord::~LogRecord() = default;

const timeval* LogRecord::time() const { return &time_; }
LogLevel LogRecord::level() const { return level_; }
std::int32_t LogRecord::thread_id() const { return thread_id_; }
std::int32_t LogRecord::line() const { return line_; }
const char* LogRecord::file() const { return file_; }

const char* LogRecord::message() {
    // Re-read on every call, so text streamed after an earlier call is included; the copy in
    // message_cache_ is what the returned pointer refers to.
    message_cache_.assign(stream_.view());
    return message_cache_.c_str();
}

const char* LogRecord::function() {
    const char* text = pretty_function_;
    const char* paren = std::strchr(text, '(');
    // With no '(' at all, an empty text included, the whole text is taken as the name.
    if (paren == nullptr) {
        function_cache_.assign(text);
        return function_cache_.c_str();
    }
    // Walks back from the '(' to just after the nearest blank, which drops a return type: "void
    // Logger::write(LogRecord&)" gives "Logger::write". With no blank in front, the walk stops at
    // the start of the text.
    const char* start = paren;
    while (start != text && start[-1] != ' ') --start;
    function_cache_.assign(start, paren);
    return function_cache_.c_str();
}

std::string format_log_line(LogRecord& record) {
    return format_log_line(*record.time(), record.level(), record.message());
}

std::string format_log_line(const timeval& time, LogLevel level, const char* message) {
    const time_t seconds = time.tv_sec;
    tm local{};
    localtime_r(&seconds, &local);

    std::ostringstream line;
    // The date and time fields are zero-padded to two digits and the milliseconds to three, so a
    // tv_usec of 45999 prints as ".045". The fill goes back to blanks before the level name, which
    // is padded to five columns, so "WARN" becomes "WARN ".
    line << (local.tm_year + 1900) << std::setfill('0') << '-' << std::setw(2) << (local.tm_mon + 1)
         << '-' << std::setw(2) << local.tm_mday << ' ' << std::setw(2) << local.tm_hour << ':'
         << std::setw(2) << local.tm_min << ':' << std::setw(2) << local.tm_sec << '.'
         << std::setw(3) << (time.tv_usec / 1000) << ' ' << std::setfill(' ') << std::left
         << std::setw(5) << log_level_name(level) << ' ' << message << '\n';
    return line.str();
}

std::string abbreviate(const char* text, std::size_t keep) {
    if (text == nullptr) return "(nil)";
    const std::string whole(text);
    // A keep of 0 means no shortening at all.
    if (keep == 0) return whole;
    const std::size_t length = whole.size();
    // Both ends fit only when the text is at least twice keep plus two long: with keep 3,
    // "abcdefghijkl" (12 >= 10) gives "abc...jkl".
    if (length >= 2 * (keep + 2)) {
        return whole.substr(0, keep) + "..." + whole.substr(length - keep);
    }
    // Otherwise two characters stay in front from length 4 on, and two at the end from length 6
    // on. With keep 3, "abcdefg" gives "ab...fg", "abcde" gives "ab..." and "abc" gives just
    // "...".
    std::string result = length >= 4 ? whole.substr(0, 2) : std::string();
    result += "...";
    if (length >= 6) result += whole.substr(length - 2);
    return result;
}
