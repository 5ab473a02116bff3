// Points the process's fd 2 at a pseudo-terminal or a file for one test, and gives back what
// was written there.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace logging_test {

// fd 2 is the slave side of a raw pseudo-terminal (no line-feed translation); a thread keeps
// reading the master side so that writers never block on a full terminal buffer.
class StderrOnPty {
public:
    StderrOnPty();
    StderrOnPty(const StderrOnPty&) = delete;
    StderrOnPty& operator=(const StderrOnPty&) = delete;
    ~StderrOnPty();

    // Waits until `piece` has arrived at least `times` times (the colour sink ends each line
    // with its reset, after the line feed); returns all output so far.
    std::string wait_for(const std::string& piece, std::size_t times,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    void read_master();

    int master_ = -1;
    int slave_ = -1;
    int saved_stderr_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string output_;
    std::thread reader_;
};

// fd 2 is an anonymous temporary file.
class StderrToFile {
public:
    StderrToFile();
    StderrToFile(const StderrToFile&) = delete;
    StderrToFile& operator=(const StderrToFile&) = delete;
    ~StderrToFile();

    std::string contents();

private:
    std::FILE* file_ = nullptr;
    int saved_stderr_ = -1;
};

}  // namespace logging_test
