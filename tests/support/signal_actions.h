// What a test looks at after a stop handler has run: whether a signal's action is the default
// again. Header only.
#pragma once

#include <csignal>

namespace test_support {

inline bool has_default_action(int signal_number) {
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    return current.sa_handler == SIG_DFL;
}

}  // namespace test_support
