// Log statements on the main logger, logging start-up and the engine's log bridge.
#include "logger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_engine.h"

namespace {

// Each field is copied out while write runs, so the tests can inspect a record after the statement
// that made it has finished.
struct Captured {
    LogLevel level;
    std::int32_t line;
    std::string message;
    std::string function;
    std::string file;
    std::string console_line;  // without the time stamp
};

class CapturingSink : public LogSink {
public:
    void write(LogRecord& record) override {
        // The time stamp matched by the real-time test's patterns (four-digit year through
        // milliseconds, then a space) is 24 characters, so substr(24) keeps the level field
        // onward, e.g. "INFO  info\n".
        records.push_back({record.level(), record.line(), record.message(), record.function(),
                           record.file(), format_log_line(record).substr(24)});
    }
    std::vector<Captured> records;
};

// The process's main logger with its console sink swapped for a capturing one.
class MainLoggerTest : public ::testing::Test {
protected:
    // init_logging comes first so that main_logger exists. The console sink is then replaced by
    // the capture alone. TearDown calls init_logging again, which leaves only the console sink, so
    // the list no longer points at capture_ once the fixture is gone.
    void SetUp() override {
        init_logging();
        saved_level_ = main_logger->level;
        main_logger->sinks = {&capture_};
    }
    void TearDown() override {
        main_logger->level = saved_level_;
        init_logging();
    }

    CapturingSink capture_;

private:
    // Only a placeholder: SetUp overwrites it before any test body runs.
    LogLevel saved_level_ = LEVEL_WARN;
};

// Counts calls to counted, so a test can tell whether the streamed part of a statement was
// evaluated at all. Reset before each statement.
int evaluations = 0;
int counted(int value) {
    ++evaluations;
    return value;
}

TEST_F(MainLoggerTest, StatementEvaluatesItsMessageOnlyWhenAdmitted) {
    struct Case {
        LogLevel threshold;
        LogLevel level;
        bool printed;
    };
    // A statement is admitted when its level is at or below the threshold. VERB is rejected at 4
    // and admitted at 5, INFO is rejected at 3, and WARN and FATAL are admitted at 3.
    const Case cases[] = {
        {4, LEVEL_VERB, false}, {5, LEVEL_VERB, true},   {3, LEVEL_INFO, false},
        {3, LEVEL_WARN, true},  {10, LEVEL_DEBUG, true}, {3, LEVEL_FATAL, true},
    };
    for (const Case& c : cases) {
        main_logger->level = c.threshold;
        capture_.records.clear();
        evaluations = 0;
        // When rejected, neither the text nor counted(7) is evaluated, so evaluations stays 0 and
        // no record reaches the sink.
        LOG_MAIN(c.level) << "value " << counted(7);
        EXPECT_EQ(evaluations, c.printed ? 1 : 0) << "level " << c.level << " at " << c.threshold;
        ASSERT_EQ(capture_.records.size(), c.printed ? 1u : 0u);
        if (c.printed) {
            EXPECT_EQ(capture_.records[0].message, "value 7");
        }
    }
}

// A null logger passed directly, and LOG_RT while rt_logger is null, both skip the whole statement
// even at FATAL.
TEST_F(MainLoggerTest, MissingLoggerEvaluatesNothing) {
    Logger* missing = nullptr;
    evaluations = 0;
    ORBINE_LOG_TO(missing, LEVEL_FATAL) << counted(1);
    // Precondition: no RtLogger is alive in this test, so LOG_RT has no target.
    ASSERT_EQ(rt_logger, nullptr);
    LOG_RT(LEVEL_FATAL) << counted(2);
    EXPECT_EQ(evaluations, 0);
}

TEST_F(MainLoggerTest, StatementBuildsTheRecordFromItsParts) {
    const char* no_text = nullptr;
    char* no_mutable_text = nullptr;
    const std::string owned = "owned";
    // Set to the next line, where the statement starts, so that it can be compared with the line
    // the record stores.
    const int line = __LINE__ + 1;
    // Both const and mutable null char pointers print as "(null)". -3 prints with its sign, and
    // std::hex applies only to what follows it, so 255u prints as "ff".
    LOG_MAIN(LEVEL_ERROR) << "a " << no_text << ' ' << no_mutable_text << ' ' << owned << ' ' << 42
                          << ' ' << -3 << ' ' << std::hex << 255u;
    ASSERT_EQ(capture_.records.size(), 1u);
    const Captured& r = capture_.records[0];
    EXPECT_EQ(r.message, "a (null) (null) owned 42 -3 ff");
    EXPECT_EQ(r.level, LEVEL_ERROR);
    EXPECT_EQ(r.line, line);
    // Statements on the main logger record neither a function nor a file name.
    EXPECT_EQ(r.function, "");
    EXPECT_EQ(r.file, "");
}

TEST_F(MainLoggerTest, EverySinkGetsTheRecordInListOrder) {
    std::vector<std::string> order;
    struct NamedSink : LogSink {
        NamedSink(std::vector<std::string>& order_, std::string name_)
            : order(order_), name(std::move(name_)) {}
        void write(LogRecord& record) override { order.push_back(name + record.message()); }
        std::vector<std::string>& order;
        std::string name;
    };
    NamedSink first(order, "first:");
    NamedSink second(order, "second:");
    // These sinks live on the stack; TearDown's init_logging replaces the list with the console
    // sink again.
    main_logger->sinks = {&first, &second};
    LOG_MAIN(LEVEL_WARN) << "x";
    EXPECT_EQ(order, (std::vector<std::string>{"first:x", "second:x"}));
}

// A second init_logging does not add a second console sink; the list is exactly the one console
// sink.
TEST(LoggingStart, InitLoggingTwiceLeavesOneConsoleSink) {
    init_logging();
    init_logging();
    ASSERT_NE(main_logger, nullptr);
    EXPECT_EQ(main_logger->sinks, (std::vector<LogSink*>{&console_sink()}));
}

// Constructing an RtLogger registers it as rt_logger and destroying it clears that. set_log_levels
// changes main_logger and whichever rt_logger is registered at the time.
TEST(LoggingStart, SetLogLevelsChangesTheLoggersThatExist) {
    init_logging();
    const LogLevel saved = main_logger->level;
    {
        RtLogger rt(LEVEL_WARN);
        ASSERT_EQ(rt_logger, &rt);
        set_log_levels(LEVEL_VERB3);
        EXPECT_EQ(main_logger->level, LEVEL_VERB3);
        EXPECT_EQ(rt.level, LEVEL_VERB3);
    }
    // Gone again: statements on it do nothing, and setting levels skips it.
    EXPECT_EQ(rt_logger, nullptr);
    set_log_levels(LEVEL_INFO);
    EXPECT_EQ(main_logger->level, LEVEL_INFO);
    // The level is restored by hand because this plain test has no fixture TearDown.
    main_logger->level = saved;
}

// The fake engine is reset after the capture is in place, so its call list holds only what the
// test itself causes.
class EngineBridgeTest : public MainLoggerTest {
protected:
    void SetUp() override {
        MainLoggerTest::SetUp();
        fake_engine::reset();
    }
};

// connect_library_log sets the main level to the verbosity it is given. It then calls the engine's
// severity setter with that number, then installs the callback, and leaves log_handler set.
TEST_F(EngineBridgeTest, ConnectSetsLevelsThenHandlerThenCallback) {
    connect_library_log(7);
    EXPECT_EQ(main_logger->level, 7);
    EXPECT_EQ(fake_engine::call_sequence(), "orbine_SetLogSeverity orbine_SetLoggerCallback");
    const std::vector<fake_engine::Call> calls = fake_engine::calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args, std::vector<std::string>{"7"});
    EXPECT_EQ(calls[1].args, std::vector<std::string>{"callback"});
    EXPECT_TRUE(static_cast<bool>(log_handler));
}

TEST_F(EngineBridgeTest, EngineLinesReachTheMainLoggerAtTheirOwnLevel) {
    struct Case {
        LogLevel verbosity;
        int engine_level;
        const char* text;
        const char* printed;  // console line after the time stamp; null: dropped
    };
    // Engine levels map to our own: 1 is FATAL, 4 is INFO, 9 is VERB5 (shown at verbosity 10
    // only), and 0 or below is NONE. 5 is dropped at verbosity 4, and 10 and 11 are dropped even
    // at 10. The level field is padded to five characters plus a space, and null text prints as
    // "(null)".
    const Case cases[] = {
        {10, 10, "debug", nullptr},  // the engine's DEBUG lines never print
        {4, 4, "info", "INFO  info\n"},
        {4, 5, "verbose", nullptr},
        {10, 9, "verbose5", "VERB5 verbose5\n"},
        {4, 1, "fatal", "FATAL fatal\n"},
        {4, 0, "zero", "NONE  zero\n"},
        {4, -1, "negative", "NONE  negative\n"},
        {10, 11, "eleven", nullptr},
        {4, 4, nullptr, "INFO  (null)\n"},
        {4, 4, "", "INFO  \n"},
    };
    for (const Case& c : cases) {
        // Reconnected for each case, because the verbosity differs from case to case.
        connect_library_log(c.verbosity);
        capture_.records.clear();
        fake_engine::emit_log(c.engine_level, c.text);
        const std::string label = std::to_string(c.engine_level) + " at " +
                                  std::to_string(c.verbosity) + ": " + (c.text ? c.text : "null");
        if (c.printed == nullptr) {
            EXPECT_TRUE(capture_.records.empty()) << label;
        } else {
            ASSERT_EQ(capture_.records.size(), 1u) << label;
            EXPECT_EQ(capture_.records[0].console_line, c.printed) << label;
        }
    }
}

// Unlike the engine's level-10 lines, a DEBUG statement of our own is admitted at verbosity 10.
TEST_F(EngineBridgeTest, OwnDebugStatementsStillPrintAtVerbosityTen) {
    connect_library_log(10);
    LOG_MAIN(LEVEL_DEBUG) << "ours";
    ASSERT_EQ(capture_.records.size(), 1u);
    EXPECT_EQ(capture_.records[0].console_line, "DEBUG ours\n");
}

}  // namespace
