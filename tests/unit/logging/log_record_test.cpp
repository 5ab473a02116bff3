// The console line format, the record's accessors and abbreviate.
#include "log_record.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Pins the time zone for the test so that "local time" is known.
class FixedTimeZone {
public:
    // Saves TZ and whether it was set, then sets the zone and calls tzset so local time
    // conversions see it.
    explicit FixedTimeZone(const char* zone) {
        const char* old = std::getenv("TZ");
        if (old != nullptr) saved_ = old;
        had_ = old != nullptr;
        setenv("TZ", zone, 1);
        tzset();
    }
    // Puts TZ back, or removes it if it was unset, and calls tzset again.
    ~FixedTimeZone() {
        if (had_) {
            setenv("TZ", saved_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::string saved_;
    bool had_ = false;
};

// Builds the time with timegm, so it is UTC whatever TZ is; month is 1-based and year is the full
// year.
timeval utc_time(int year, int month, int day, int hour, int minute, int second, long usec) {
    tm broken{};
    broken.tm_year = year - 1900;
    broken.tm_mon = month - 1;
    broken.tm_mday = day;
    broken.tm_hour = hour;
    broken.tm_min = minute;
    broken.tm_sec = second;
    timeval time{};
    time.tv_sec = timegm(&broken);
    time.tv_usec = usec;
    return time;
}

TEST(ConsoleLine, MatchesTheDocumentedExample) {
    FixedTimeZone utc("UTC");
    const std::string line =
        format_log_line(utc_time(2024, 3, 5, 7, 8, 9, 12000), LEVEL_WARN, "abc");
    // 12000 microseconds print as .012, and WARN is padded to five columns before its space.
    EXPECT_EQ(line, "2024-03-05 07:08:09.012 WARN  abc\n");
    // 24 characters of time stamp and space, six of level and space, and three of message.
    EXPECT_EQ(line.size(), 33u + 1u) << "33 characters and the line feed";
}

struct TimeCase {
    const char* zone;
    timeval time;
    const char* expected_prefix;
};

TEST(ConsoleLine, TimeFieldsAreLocalZeroPaddedAndTruncatedToMilliseconds) {
    // Microseconds are cut, not rounded: 1500 gives .001, 999 gives .000 and 999999 gives .999.
    const std::vector<TimeCase> cases = {
        {"UTC", utc_time(2024, 1, 2, 3, 4, 5, 0), "2024-01-02 03:04:05.000 "},
        {"UTC", utc_time(2024, 1, 2, 3, 4, 5, 1500), "2024-01-02 03:04:05.001 "},
        // The largest microsecond value must not round into the next second.
        {"UTC", utc_time(2024, 12, 31, 23, 59, 59, 999999), "2024-12-31 23:59:59.999 "},
        {"UTC", utc_time(1999, 10, 11, 12, 13, 14, 999), "1999-10-11 12:13:14.000 "},
        // Local time, not UTC: two hours east of UTC crosses into the next year.
        {"UTC-2", utc_time(2024, 12, 31, 23, 0, 0, 0), "2025-01-01 01:00:00.000 "},
    };
    for (const TimeCase& c : cases) {
        FixedTimeZone zone(c.zone);
        const std::string line = format_log_line(c.time, LEVEL_INFO, "m");
        // The first 24 characters are the time stamp and its separating space.
        EXPECT_EQ(line.substr(0, 24), c.expected_prefix) << "zone " << c.zone;
    }
}

TEST(ConsoleLine, LevelNamesArePaddedToFiveColumns) {
    FixedTimeZone utc("UTC");
    const timeval time = utc_time(2024, 3, 5, 7, 8, 9, 0);
    // Levels outside 1 to 10 print as NONE.
    const std::vector<std::pair<LogLevel, const char*>> cases = {
        {1, "FATAL "}, {2, "ERROR "},  {3, "WARN  "},  {4, "INFO  "}, {5, "VERB  "},
        {6, "VERB2 "}, {7, "VERB3 "},  {8, "VERB4 "},  {9, "VERB5 "}, {10, "DEBUG "},
        {0, "NONE  "}, {-1, "NONE  "}, {11, "NONE  "},
    };
    for (const auto& [level, padded] : cases) {
        EXPECT_EQ(format_log_line(time, level, "x"),
                  std::string("2024-03-05 07:08:09.000 ") + padded + "x\n")
            << "level " << level;
    }
}

TEST(ConsoleLine, MessageIsWrittenUnchanged) {
    FixedTimeZone utc("UTC");
    const timeval time = utc_time(2024, 3, 5, 7, 8, 9, 0);
    // An empty message leaves the level, its space and the line feed.
    EXPECT_EQ(format_log_line(time, LEVEL_ERROR, ""), "2024-03-05 07:08:09.000 ERROR \n");
    // A line feed inside the message is not escaped: the second text line has no prefix.
    EXPECT_EQ(format_log_line(time, LEVEL_ERROR, "first\nsecond"),
              "2024-03-05 07:08:09.000 ERROR first\nsecond\n");
}

TEST(ConsoleLine, RecordOverloadUsesTheRecordsTimeLevelAndMessage) {
    FixedTimeZone utc("UTC");
    LogRecord record(LEVEL_VERB2, "", 42, "");
    record.stream() << "value " << 17;
    // The record overload uses the record's own time, level and streamed text.
    EXPECT_EQ(format_log_line(record), format_log_line(*record.time(), LEVEL_VERB2, "value 17"));
}

TEST(LogRecordTest, CarriesWhatItWasBuiltWith) {
    // The record's time must lie between these two readings, either one included.
    timeval before{};
    gettimeofday(&before, nullptr);
    LogRecord record(LEVEL_ERROR, "", 42, "file.cpp");
    timeval after{};
    gettimeofday(&after, nullptr);

    EXPECT_EQ(record.level(), LEVEL_ERROR);
    EXPECT_EQ(record.line(), 42);
    EXPECT_STREQ(record.file(), "file.cpp");
    // The thread id is the kernel id of the thread that built the record.
    EXPECT_EQ(record.thread_id(), static_cast<std::int32_t>(gettid()));
    EXPECT_FALSE(timercmp(record.time(), &before, <));
    EXPECT_FALSE(timercmp(record.time(), &after, >));
}

// message() shows everything streamed so far, at each call.
TEST(LogRecordTest, MessageIncludesTextStreamedAfterAnEarlierCall) {
    LogRecord record(LEVEL_INFO, "", 1, "");
    EXPECT_STREQ(record.message(), "");
    record.stream() << "first";
    EXPECT_STREQ(record.message(), "first");
    record.stream() << " second";
    EXPECT_STREQ(record.message(), "first second");
}

TEST(LogRecordTest, FunctionIsTheShortNameBeforeTheParenthesis) {
    // The return type and the parameter list are dropped: "(int)" gives an empty name, and a name
    // with no parenthesis is kept whole.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"", ""},
        {"plain_name", "plain_name"},
        {"(int)", ""},
        {"void on_process(void*, spa_io_position*)", "on_process"},
        {"std::string LogRecord::message()", "LogRecord::message"},
    };
    for (const auto& [pretty, expected] : cases) {
        LogRecord record(LEVEL_INFO, pretty, 1, "");
        EXPECT_STREQ(record.function(), expected) << "pretty function \"" << pretty << "\"";
    }
}

TEST(Abbreviate, KeepsBothEndsAroundAnEllipsis) {
    struct Case {
        const char* text;
        std::size_t keep;
        const char* expected;
    };
    // With keep 3, ten characters keep three at each end and six or seven keep two; five or four
    // give "ab..." and three or none give only the ellipsis; keep 0 leaves the text alone and null
    // gives "(nil)".
    const std::vector<Case> cases = {
        {nullptr, 3, "(nil)"},
        {"abcdefghij", 3, "abc...hij"},
        {"abcdefg", 3, "ab...fg"},
        {"abcdef", 3, "ab...ef"},
        {"abcde", 3, "ab..."},
        {"abcd", 3, "ab..."},
        {"abc", 3, "..."},
        {"", 3, "..."},
        {"abcdefghij", 0, "abcdefghij"},
        {nullptr, 0, "(nil)"},
        {"abcdefghijkl", 4, "abcd...ijkl"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(abbreviate(c.text, c.keep), c.expected)
            << "text " << (c.text ? c.text : "null") << " keep " << c.keep;
    }
}

}  // namespace
