// The process-wide real-time logging: the queue sink before start-up, init_rt_logging, and a
// whole program whose real-time lines reach stderr while it runs and when it exits.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>

#include "child_process.h"
#include "log_queue.h"
#include "logger.h"

namespace {

using namespace std::chrono_literals;

// The ready flag is process-wide and BuildsTheLoggerAndItsQueueOnce sets it, so this test can only
// run in a process where that has not happened. The sink must leave a queue alone until the flag
// is set, even when log_queue points at that queue.
TEST(RtLoggingStart, QueueSinkWritesNothingBeforeTheQueueIsReady) {
    if (log_queue_ready) GTEST_SKIP() << "needs a process in which init_rt_logging never ran";
    LogQueue queue;
    queue.resize(4);
    log_queue = &queue;
    LogRecord record(LEVEL_ERROR, "", 1, "");
    record.stream() << "too early";
    queue_sink.write(record);
    // Cleared before the local queue goes out of scope.
    log_queue = nullptr;

    EXPECT_EQ(queue.enqueue_pos.load(), 0u);
    EXPECT_EQ(queue.dropped.load(), 0u);
    // After resize(4) every cell's sequence equals its index, and nothing has moved it.
    for (std::uint32_t i = 0; i < queue.capacity; ++i) {
        EXPECT_EQ(queue.cells[i].sequence.load(), i);
        EXPECT_TRUE(queue.cells[i].entry.message.empty());
    }
}

// The real-time logger starts at the main logger's level, writes only to the queue sink, and has a
// 1024-cell queue. A second init_rt_logging keeps the same logger, queue and cell array.
TEST(RtLoggingStart, BuildsTheLoggerAndItsQueueOnce) {
    init_logging();
    init_rt_logging();
    ASSERT_TRUE(log_queue_ready);
    ASSERT_NE(rt_logger, nullptr);
    ASSERT_NE(log_queue, nullptr);
    EXPECT_EQ(rt_logger->level, main_logger->level);
    EXPECT_EQ(rt_logger->sinks, std::vector<LogSink*>{&queue_sink});
    EXPECT_EQ(log_queue->capacity, 1024u);

    Logger* const logger = rt_logger;
    LogQueue* const queue = log_queue;
    const LogQueueCell* const cells = log_queue->cells;
    init_rt_logging();
    EXPECT_EQ(rt_logger, logger);
    EXPECT_EQ(log_queue, queue);
    EXPECT_EQ(log_queue->cells, cells);
}

// Each pattern is the 24-character time stamp followed by the padded level; the rt and drop
// patterns capture their number.
const std::regex rt_line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ERROR rt line (\d+))");
const std::regex drop_line(
    R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} WARN  Real-time log dropped (\d+) lines)");
const std::regex main_line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} INFO  main line)");

TEST(RtLoggingProgram, LinesAppearWhileTheProgramRuns) {
    // With "wait" the program blocks in sigwait before returning, so the line must reach stderr
    // while the program is still running, not only through its exit handlers.
    test_support::ChildProcess program({RT_LOGGING_PROGRAM, "1", "wait"});
    EXPECT_TRUE(program.wait_for_err("ERROR rt line 0\n", 20s)) << program.err();
    program.send_signal(SIGTERM);
    const auto result = program.wait_for_exit(20s);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->exited);
    EXPECT_EQ(result->exit_status, 0);
}

// 3000 lines is far more than the 1024-cell queue, so some may be dropped. Each line must be
// either printed or counted in a drop report.
TEST(RtLoggingProgram, EveryLineIsPrintedOrCountedByTheEndOfTheProgram) {
    constexpr int lines = 3000;
    const test_support::ProcessResult result =
        test_support::run_process({RT_LOGGING_PROGRAM, std::to_string(lines)});
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exit_status, 0) << result.err;
    // No escape byte is expected, because colour is not used when stderr is not a terminal.
    EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << "stderr is no terminal here";

    std::istringstream err(result.err);
    int printed = 0;
    long dropped = 0;
    int next = 0;
    bool main_seen = false;
    for (std::string text; std::getline(err, text);) {
        std::smatch match;
        if (std::regex_match(text, match, rt_line)) {
            // Numbers only increase; gaps are allowed where lines were dropped.
            EXPECT_GE(std::stoi(match[1]), next) << "out of order: " << text;
            next = std::stoi(match[1]) + 1;
            ++printed;
        } else if (std::regex_match(text, match, drop_line)) {
            dropped += std::stol(match[1]);
        } else {
            EXPECT_TRUE(std::regex_match(text, main_line)) << "unexpected line: " << text;
            main_seen = true;
        }
    }
    EXPECT_TRUE(main_seen);
    // At least one full queue's worth must get through.
    EXPECT_GE(printed, 1024) << "a full queue's worth is printed";
    EXPECT_EQ(printed + dropped, lines);
}

}  // namespace
