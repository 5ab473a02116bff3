// The stop flag and the SIGINT/SIGTERM handler of jack-host and web-front; pw-host's own handler
// calls this one and then wakes its main loop.
#pragma once

#include <atomic>

// Lock-free: set from a signal handler or a JACK thread, polled by main.
extern std::atomic<bool> stop_requested;
static_assert(std::atomic<bool>::is_always_lock_free);

// Restores the default actions of SIGABRT, SIGINT and SIGTERM, then sets stop_requested.
void handle_stop_signal(int signal_number);
