// What a test looks at after a stop handler has run: whether a signal's action is the default
// again, in this process or in another one. Header only.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace test_support {

inline bool has_default_action(int signal_number) {
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    return current.sa_handler == SIG_DFL;
}

// The signals process `pid` has a handler of its own for: /proc's SigCgt mask, bit n-1 for
// signal n; 0 when there is none.
inline unsigned long long caught_signals(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigCgt:")) return std::stoull(line.substr(7), nullptr, 16);
    }
    return 0;
}

// Whether process `pid` still has a handler of its own for the signal.
inline bool catches(pid_t pid, int signal_number) {
    return ((caught_signals(pid) >> (signal_number - 1)) & 1) != 0;
}

// Why catches() cannot tell the handlers of `program` started as process `pid`; empty when it can.
// The kernel knows the handlers of the executable it runs. A program of another architecture runs
// under a user-mode emulator (a cross build's, under qemu-arm): the kernel runs the emulator, which
// catches every signal itself to hand it on to the program, whatever the program's own actions.
inline std::string why_handlers_unseen(pid_t pid, const std::filesystem::path& program) {
    std::error_code error;
    const std::filesystem::path exe = "/proc/" + std::to_string(pid) + "/exe";
    if (std::filesystem::equivalent(exe, program, error) || error) return "";
    char mask[17];
    std::snprintf(mask, sizeof mask, "%016llx", caught_signals(pid));
    return program.filename().string() + " runs as " +
           std::filesystem::read_symlink(exe, error).string() + " (" + exe.string() +
           "), whose handlers are not the program's: SigCgt " + mask;
}

}  // namespace test_support
