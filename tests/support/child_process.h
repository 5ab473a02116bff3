// Runs a program as a child process with a chosen environment and captures its output streams.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// Variables to set (a value) or to remove (nullopt) on top of this process's environment.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

struct ProcessResult {
    bool exited = false;   // ended by exit or return from main
    int exit_status = -1;  // when exited
    int term_signal = 0;   // when killed by a signal
    bool core_dumped = false;
    std::string out;
    std::string err;
};

// Where the child's standard output and error stream go, instead of the files that out() and
// err() read: both onto a descriptor of the test's, as "2>&1 | reader" (the write end of a pipe,
// made close-on-exec so that the child holds no copy of its read end); or fd 2 closed at exec, as
// "2>&-".
struct ChildStreams {
    int out_and_err_fd = -1;
    bool err_closed = false;
};

class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const EnvChanges& env = {},
                 const ChildStreams& streams = {});
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Kills the child with SIGKILL when it still runs.
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    void send_signal(int signal_number) const;
    // The output so far.
    std::string out() const;
    std::string err() const;
    // Polls the error stream until it holds `text`; false on time-out or when the child ended
    // without printing it.
    bool wait_for_err(const std::string& text, std::chrono::milliseconds timeout) const;
    bool wait_for_out(const std::string& text, std::chrono::milliseconds timeout) const;
    // Empty on time-out (the child keeps running).
    std::optional<ProcessResult> wait_for_exit(std::chrono::milliseconds timeout);
    bool running();

private:
    bool wait_for_text(const std::filesystem::path& file, const std::string& text,
                       std::chrono::milliseconds timeout) const;
    // The child has ended, reaped or not.
    bool ended() const;
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::filesystem::path dir_;
};

// Runs to the end; a child still running after `timeout` is killed and the result says so.
ProcessResult run_process(const std::vector<std::string>& argv, const EnvChanges& env = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(30));

std::string read_file(const std::filesystem::path& path);

}  // namespace test_support
