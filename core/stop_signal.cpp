#include "stop_signal.h"

#include <csignal>

std::atomic<bool> stop_requested{false};

void handle_stop_signal(int /*signal_number*/) {
    // Back to the default actions first, so that a second signal ends the process at once.
    std::signal(SIGABRT, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    stop_requested.store(true);
}
