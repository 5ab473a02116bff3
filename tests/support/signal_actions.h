// What a test looks at after a stop handler has run: whether a signal's action is the default
// again, in this process or in another one. Header only.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <fstream>
#include <string>

namespace test_support {

inline bool has_default_action(int signal_number) {
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    return current.sa_handler == SIG_DFL;
}

// Whether process `pid` still has a handler of its own for the signal (/proc's SigCgt mask).
inline bool catches(pid_t pid, int signal_number) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigCgt:")) {
            return ((std::stoull(line.substr(7), nullptr, 16) >> (signal_number - 1)) & 1) != 0;
        }
    }
    return false;
}

}  // namespace test_support
