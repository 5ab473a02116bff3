// A pipe for a child's output whose reader takes the first lines and then goes away, as
// "2>&1 | head -n 1" does: every later write of the child meets a pipe without a reader. Header
// only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

namespace test_support {

class HeadPipe {
public:
    // Both ends close-on-exec, so that a child keeps only the copies it is given.
    HeadPipe() {
        if (pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    }
    HeadPipe(const HeadPipe&) = delete;
    HeadPipe& operator=(const HeadPipe&) = delete;
    ~HeadPipe() {
        close_read_end();
        close(fds_[1]);
    }

    // For ChildStreams::out_and_err_fd.
    int write_end() const { return fds_[1]; }

    // Reads until `lines` line feeds have come (none for 0), then closes the read end. What was
    // read; empty when the lines did not come within `timeout` (the read end is closed all the
    // same). With 0 before the child starts, its first write already finds no reader.
    std::optional<std::string> head(int lines, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string text;
        int seen = 0;
        while (seen < lines) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd readable{fds_[0], POLLIN, 0};
            char c = 0;
            if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) != 1 ||
                read(fds_[0], &c, 1) != 1) {
                close_read_end();
                return std::nullopt;
            }
            text += c;
            if (c == '\n') ++seen;
        }
        close_read_end();
        return text;
    }

private:
    void close_read_end() {
        if (fds_[0] >= 0) close(fds_[0]);
        fds_[0] = -1;
    }

    int fds_[2] = {-1, -1};
};

}  // namespace test_support
