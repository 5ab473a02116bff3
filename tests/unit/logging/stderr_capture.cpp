/*
 * Redirects fd 2 for the lifetime of an object, either to the slave side of a raw pseudo-terminal
 * or to an anonymous temporary file, and reads back what reached it. Each constructor saves a
 * duplicate of the old fd 2 and each destructor restores it first. C++ and C streams are flushed
 * around every swap, so buffered text lands on the side it was written for. The pty reader thread
 * drains the master side into output_ under mutex_, and wait_for polls that text; the file variant
 * rereads the whole file with pread.
 */
#include "stderr_capture.h"

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <stdexcept>

namespace logging_test {
namespace {

// Flushing before dup2 sends text buffered earlier to the old stderr rather than into the capture.
int redirect_stderr_to(int fd) {
    std::cerr.flush();
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    if (saved < 0 || dup2(fd, STDERR_FILENO) < 0) throw std::runtime_error("cannot redirect fd 2");
    return saved;
}

void restore_stderr(int saved) {
    std::cerr.flush();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
}

}  // namespace

StderrOnPty::StderrOnPty() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
    }
    termios mode{};
    tcgetattr(slave_, &mode);
    cfmakeraw(&mode);
    tcsetattr(slave_, TCSANOW, &mode);
    saved_stderr_ = redirect_stderr_to(slave_);
    reader_ = std::thread([this] { read_master(); });
}

// fd 2 is restored before the reader stops, so no later write lands on the pty. The 20 ms poll
// timeout lets the reader see stop_ and return, so the join ends.
StderrOnPty::~StderrOnPty() {
    restore_stderr(saved_stderr_);
    stop_ = true;
    reader_.join();
    close(slave_);
    close(master_);
}

void StderrOnPty::read_master() {
    char buffer[4096];
    while (!stop_) {
        pollfd ready{master_, POLLIN, 0};
        // The short timeout is what lets the loop notice stop_ when no output arrives.
        if (poll(&ready, 1, 20) <= 0) continue;
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        output_.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string StderrOnPty::wait_for(const std::string& piece, std::size_t times,
                                  std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            std::size_t count = 0;
            for (auto at = output_.find(piece); at != std::string::npos;
                 at = output_.find(piece, at + piece.size())) {
                ++count;
            }
            // Counting does not overlap matches. Reaching the deadline also returns the output, so
            // the caller must check the text itself.
            if (count >= times || std::chrono::steady_clock::now() > deadline) {
                return output_;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

StderrToFile::StderrToFile() : file_(std::tmpfile()) {
    if (file_ == nullptr) throw std::runtime_error("tmpfile failed");
    saved_stderr_ = redirect_stderr_to(fileno(file_));
}

StderrToFile::~StderrToFile() {
    restore_stderr(saved_stderr_);
    std::fclose(file_);
}

std::string StderrToFile::contents() {
    std::cerr.flush();
    std::fflush(stderr);
    std::string text;
    char buffer[4096];
    for (off_t offset = 0;;) {
        // pread uses its own offset and leaves the file position alone, so later writes to fd 2
        // are not disturbed.
        const ssize_t n = pread(fileno(file_), buffer, sizeof buffer, offset);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
    return text;
}

}  // namespace logging_test
