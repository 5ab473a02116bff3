// pw-host's SIGINT/SIGTERM handling. pw_main_loop_quit is not async-signal-safe, so the handler
// only writes an eventfd; a source of the main loop reads it and quits the loop on the main thread.
#pragma once

#include <atomic>

struct FilterData;
struct pw_main_loop;

namespace pw_host {

// The FilterData on main's stack while the node is being set up or runs; null before that and
// from the start of the stop sequence. Read only by handle_stop_signal.
extern std::atomic<FilterData*> filter_data;
static_assert(std::atomic<FilterData*>::is_always_lock_free);

// Adds the stop event source to `loop`. Call before the loop is stored in the FilterData, so
// that a signal which sees the loop always finds the event. The loop owns the source and its fd.
void attach_stop_event(pw_main_loop* loop);

// Async-signal-safe: restores the default actions of SIGABRT, SIGINT and SIGTERM (a second
// signal ends the process at once), then, when filter_data and its loop are set, writes the
// stop event. Does nothing else.
void handle_stop_signal(int signal_number);

}  // namespace pw_host
