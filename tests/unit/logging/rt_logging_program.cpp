// Starts logging as a host does and logs through the real-time logger from a second thread, as an
// audio callback would. Usage: rt_logging_program <lines> [wait]
// After the lines, one main-logger INFO line; with "wait" it then waits for SIGTERM; either way
// it ends by returning from main, so the exit handlers run.
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "log_queue.h"
#include "logger.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const int lines = std::atoi(argv[1]);
    const bool wait = argc > 2 && std::strcmp(argv[2], "wait") == 0;

    // Blocked before any thread exists, so that only sigwait below receives it.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    init_logging();
    init_rt_logging();
    set_log_levels(LEVEL_INFO);

    std::thread audio([lines] {
        for (int i = 0; i < lines; ++i) LOG_RT(LEVEL_ERROR) << "rt line " << i;
    });
    audio.join();
    LOG_MAIN(LEVEL_INFO) << "main line";

    if (wait) {
        int signal_number = 0;
        sigwait(&stop_signals, &signal_number);
    }
    return 0;
}
