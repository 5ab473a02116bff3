/*
 * Connects log statements to their sinks: a LOG_MAIN or LOG_RT statement builds a LogStatement,
 * which collects text in its record and, when it ends, hands the record to its Logger, which
 * filters by level and passes it to each sink in turn. The main logger and the colour console sink
 * are function-local statics set up by init_logging, and each logger publishes itself in a global
 * pointer for its lifetime. The engine's lines reach the main logger through library_log_callback,
 * log_handler and forward_library_log once connect_library_log has run.
 */
#include "logger.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <utility>

#include "engine_api.h"

Logger* main_logger = nullptr;
Logger* rt_logger = nullptr;
LogHandler log_handler;

namespace {

// Holds a pthread mutex for one scope, released also when the scope is left by an exception.
class MutexLock {
public:
    explicit MutexLock(pthread_mutex_t& mutex) : mutex_(mutex) { pthread_mutex_lock(&mutex_); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;
    ~MutexLock() { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t& mutex_;
};

const char* color_code(LogLevel level) {
    switch (level) {
        case LEVEL_FATAL:
            return "\x1b[97m\x1b[41m";
        case LEVEL_ERROR:
            return "\x1b[91m";
        case LEVEL_WARN:
            return "\x1b[93m";
        case LEVEL_INFO:
            return "\x1b[97m";
        case LEVEL_VERB:
            return "\x1b[96m";
        case LEVEL_VERB2:
            return "\x1b[95m";
        case LEVEL_VERB3:
            return "\x1b[36m";
        case LEVEL_VERB4:
            return "\x1b[35m";
        case LEVEL_VERB5:
            return "\x1b[94m";
        case LEVEL_DEBUG:
            return "\x1b[90m";
        default:
            return "";
    }
}

constexpr const char* color_reset = "\x1b[0m\x1b[0K";

MainLogger& main_logger_object() {
    // Starts at level 3 (WARN); its construction sets main_logger.
    static MainLogger logger(LEVEL_WARN);
    return logger;
}

}  // namespace

void Logger::write(LogRecord& record) {
    // Filtered again here because a record can reach write without the macro's test, and the level
    // can change in between.
    if (record.level() > level) return;
    for (LogSink* sink : sinks) sink->write(record);
}

MainLogger::MainLogger(LogLevel start_level) : Logger(start_level) { main_logger = this; }
MainLogger::~MainLogger() {
    sinks.clear();
    main_logger = nullptr;
}

RtLogger::RtLogger(LogLevel start_level) : Logger(start_level) { rt_logger = this; }
RtLogger::~RtLogger() {
    sinks.clear();
    rt_logger = nullptr;
}

ConsoleSink::ConsoleSink(std::ostream* out_stream) : out(out_stream) {
    pthread_mutex_init(&mutex, nullptr);
    use_color = isatty(fileno(stderr)) != 0;
}

ConsoleSink::~ConsoleSink() { pthread_mutex_destroy(&mutex); }

void ConsoleSink::write(LogRecord& record) { write_line(record.level(), format_log_line(record)); }

void ConsoleSink::write_line(LogLevel, const std::string& line) {
    MutexLock lock(mutex);
    // An earlier failed write must not silence every later line.
    out->clear();
    *out << line;
    out->flush();
}

ColorConsoleSink::ColorConsoleSink(std::ostream* out_stream, std::ostream* color_stream)
    : ConsoleSink(out_stream), color_out(color_stream) {}

void ColorConsoleSink::write_line(LogLevel level, const std::string& line) {
    // One lock spans the colour code, the line and the reset, so lines from two threads never mix
    // their codes.
    MutexLock lock(mutex);
    out->clear();
    color_out->clear();
    // Levels outside 1..10 have an empty code, so nothing is written in front of the line.
    if (use_color) *color_out << color_code(level);
    *out << line;
    out->flush();
    if (use_color) *color_out << color_reset;
}

ColorConsoleSink& console_sink() {
    static ColorConsoleSink sink(&std::cerr, &std::cerr);
    return sink;
}

// The empty function and file texts make function() and file() return empty strings for every
// record built this way.
LogStatement::LogStatement(Logger& logger, LogLevel level, int line)
    : logger_(logger), record_(level, "", line, "") {}

// Runs at the end of the full expression that made the statement, after every << has added its
// part.
LogStatement::~LogStatement() {
    try {
        logger_.write(record_);
    } catch (...) {
        // A line that cannot be written is lost; the caller goes on.
    }
}

LogStatement& LogStatement::operator<<(const char* text) {
    // Streaming a null char pointer into an ostream is undefined behaviour, hence the substitute
    // text.
    record_.stream() << (text != nullptr ? text : "(null)");
    return *this;
}

void init_logging() {
    // The sink is fetched first so its static finishes construction before the logger's; statics
    // are destroyed in reverse order, so the sink outlives the logger that points to it.
    ColorConsoleSink& sink = console_sink();
    Logger& logger = main_logger_object();
    logger.sinks.clear();
    logger.sinks.push_back(&sink);
}

void set_log_levels(LogLevel level) {
    if (main_logger != nullptr) main_logger->level = level;
    if (rt_logger != nullptr) rt_logger->level = level;
}

void connect_library_log(LogLevel verbosity) {
    set_log_levels(verbosity);
    orbine_SetLogSeverity(verbosity);
    // The previous handler is released only after the new one is in place.
    LogHandler previous = std::exchange(log_handler, LogHandler(forward_library_log));
    // The callback is installed last, so the first line the engine sends already finds the new
    // handler.
    orbine_SetLoggerCallback(library_log_callback);
}

extern "C" void library_log_callback(int level, const char* text) {
    try {
        log_handler(level, std::string(text != nullptr ? text : "(null)"));
    } catch (...) {
        // Nothing may unwind into the engine.
    }
}

void forward_library_log(LogLevel level, const std::string& text) {
    // Other levels are passed through unchanged, and LOG_MAIN evaluates nothing when the main
    // logger is missing or filters the level out.
    if (level == LEVEL_DEBUG) return;
    LOG_MAIN(level) << text.c_str();
}
