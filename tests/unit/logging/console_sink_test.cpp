// The console sinks: colour only on a terminal, whole lines under concurrency, the mutex
// released when a stream throws.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logger.h"
#include "stderr_capture.h"

namespace {

using logging_test::StderrOnPty;
using logging_test::StderrToFile;

// Ends every coloured line: the tests split terminal output on it and give it to wait_for as the
// mark to count.
const std::string reset = "\x1b[0m\x1b[0K";

struct ColorCase {
    LogLevel level;
    std::string code;
};

// One case for each level from 1 to 10, then the out-of-range levels 0, 11 and -1, which get an
// empty colour code; the expected text below still puts a reset after their lines.
const std::vector<ColorCase> color_cases = {
    {1, "\x1b[97m\x1b[41m"},
    {2, "\x1b[91m"},
    {3, "\x1b[93m"},
    {4, "\x1b[97m"},
    {5, "\x1b[96m"},
    {6, "\x1b[95m"},
    {7, "\x1b[36m"},
    {8, "\x1b[35m"},
    {9, "\x1b[94m"},
    {10, "\x1b[90m"},
    {0, ""},
    {11, ""},
    {-1, ""},
};

// Formats the line before the sink writes it, so the returned text is exactly what the sink should
// put out; the record has an empty function and file name.
std::string write_record(LogSink& sink, LogLevel level, const std::string& text) {
    LogRecord record(level, "", __LINE__, "");
    record.stream() << text;
    const std::string line = format_log_line(record);
    sink.write(record);
    return line;
}

TEST(ColorConsoleSinkTest, WrapsEachLineInItsColourOnATerminal) {
    StderrOnPty terminal;
    ColorConsoleSink sink(&std::cerr, &std::cerr);
    std::string expected;
    for (const ColorCase& c : color_cases) {
        expected +=
            c.code + write_record(sink, c.level, "level " + std::to_string(c.level)) + reset;
    }
    // wait_for is given the reset and the case count, thirteen, so the comparison covers every
    // line written above.
    EXPECT_EQ(terminal.wait_for(reset, color_cases.size()), expected);
}

TEST(ColorConsoleSinkTest, WritesNoEscapeCodesToAFile) {
    StderrToFile file;
    ColorConsoleSink sink(&std::cerr, &std::cerr);
    std::string expected;
    // On a file every level, in range or not, gives only the formatted line, with no code before
    // it and no reset after it.
    for (const ColorCase& c : color_cases) expected += write_record(sink, c.level, "plain");
    EXPECT_EQ(file.contents(), expected);
}

// The sink writes to two string streams, yet the colour still follows the terminal that stderr was
// switched to.
TEST(ColorConsoleSinkTest, ColourIsDecidedByStderrWhateverTheStreams) {
    std::ostringstream lines;
    std::ostringstream colours;
    {
        StderrOnPty terminal;
        ColorConsoleSink sink(&lines, &colours);
        write_record(sink, LEVEL_ERROR, "to a string");
    }
    // The colour code and the reset land in the second stream, and the formatted line lands in the
    // first.
    EXPECT_EQ(colours.str(), "\x1b[91m" + reset);
    // The first 24 characters are the time stamp and the space after it.
    EXPECT_EQ(lines.str().substr(24), "ERROR to a string\n");
}

// Two writers of 2000 lines each, at the levels whose codes in color_cases are used below to tell
// the threads apart.
TEST(ColorConsoleSinkTest, LinesOfTwoThreadsNeverInterleave) {
    constexpr int lines_per_thread = 2000;
    StderrOnPty terminal;
    ColorConsoleSink sink(&std::cerr, &std::cerr);
    auto writer = [&sink](LogLevel level, char name) {
        for (int i = 0; i < lines_per_thread; ++i) {
            write_record(sink, level, std::string(40, name) + " " + std::to_string(i));
        }
    };
    std::thread first(writer, LEVEL_ERROR, 'a');
    std::thread second(writer, LEVEL_INFO, 'b');
    first.join();
    second.join();
    const std::string output = terminal.wait_for(reset, 2 * lines_per_thread);

    // Every piece between resets is one colour code and one whole line of the same thread.
    int next[2] = {0, 0};
    std::size_t start = 0;
    for (std::size_t end; (end = output.find(reset, start)) != std::string::npos;
         start = end + reset.size()) {
        const std::string piece = output.substr(start, end - start);
        // A piece that starts with the ERROR code is from the first thread; anything else must
        // start with the INFO code.
        const bool is_a = piece.rfind("\x1b[91m", 0) == 0;
        ASSERT_TRUE(is_a || piece.rfind("\x1b[97m", 0) == 0) << piece;
        // Both colour codes are five characters long, so what follows is the formatted line.
        const std::string line = piece.substr(5);
        const int index = is_a ? 0 : 1;
        const std::string message =
            std::string(40, is_a ? 'a' : 'b') + " " + std::to_string(next[index]++) + "\n";
        // Each thread's numbers must arrive in order with none missing; INFO is padded to five
        // columns like every level name.
        ASSERT_EQ(line.substr(24), std::string(is_a ? "ERROR " : "INFO  ") + message);
    }
    // start reaches the end only if the output stops right after a reset.
    EXPECT_EQ(start, output.size()) << "trailing text after the last reset";
    EXPECT_EQ(next[0], lines_per_thread);
    EXPECT_EQ(next[1], lines_per_thread);
}

// A stream buffer that can be made to fail every write.
class FailingBuffer : public std::stringbuf {
public:
    // Starts out failing, so the first write of each test is lost.
    bool failing = true;

protected:
    // Writing fewer characters than asked makes the ostream set badbit, and so does overflow's
    // eof.
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        return failing ? 0 : std::stringbuf::xsputn(text, count);
    }
    int_type overflow(int_type c) override {
        return failing ? traits_type::eof() : std::stringbuf::overflow(c);
    }
};

// A full or broken error stream loses the lines written meanwhile, not every later one.
TEST(ConsoleSinkTest, LineAfterAFailedWriteIsStillWritten) {
    StderrToFile no_terminal;
    FailingBuffer buffer;
    std::ostream stream(&buffer);
    ColorConsoleSink sink(&stream, &stream);
    // This write fails and leaves the stream's badbit set; the test passes only if the next write
    // still reaches the buffer.
    write_record(sink, LEVEL_ERROR, "lost");
    buffer.failing = false;
    const std::string kept = write_record(sink, LEVEL_ERROR, "kept");
    // Only the second line is in the buffer, with nothing of the lost one.
    EXPECT_EQ(buffer.str(), kept);
}

TEST(ConsoleSinkTest, MutexIsReleasedWhenTheStreamThrows) {
    struct Case {
        const char* name;
        std::unique_ptr<ConsoleSink> (*make)(std::ostream*);
    };
    // Both sink kinds are driven through the base class pointer.
    const Case cases[] = {
        {"ConsoleSink", [](std::ostream* s) { return std::make_unique<ConsoleSink>(s); }},
        {"ColorConsoleSink",
         [](std::ostream* s) -> std::unique_ptr<ConsoleSink> {
             return std::make_unique<ColorConsoleSink>(s, s);
         }},
    };
    StderrToFile no_terminal;  // no colour codes in the expected text
    for (const Case& c : cases) {
        FailingBuffer buffer;
        std::ostream stream(&buffer);
        // With badbit in the exception mask, the failed write throws std::ios_base::failure out of
        // sink.write.
        stream.exceptions(std::ios::badbit);
        std::unique_ptr<ConsoleSink> sink = c.make(&stream);
        EXPECT_THROW(write_record(*sink, LEVEL_ERROR, "lost"), std::ios_base::failure) << c.name;

        buffer.failing = false;
        // Clears badbit, so the next write can succeed once the lock is free.
        stream.clear();
        // Another thread must get the mutex; a leaked lock would block it for good.
        auto later = std::async(std::launch::async,
                                [&] { return write_record(*sink, LEVEL_ERROR, "kept"); });
        // A timeout here means the mutex stayed locked after the throw.
        ASSERT_EQ(later.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.name;
        EXPECT_EQ(buffer.str(), later.get()) << c.name;
    }
}

}  // namespace
