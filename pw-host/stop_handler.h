// pw-host's SIGINT/SIGTERM handling. pw_main_loop_quit is not async-signal-safe, so the handler
// only sets the shared stop flag and writes an eventfd, the stop event; a source of the main
// loop reads the event and quits the loop on the main thread. Where the event cannot be had,
// the main loop looks at the flag several times a second instead, so the first signal still
// stops the host through its stop sequence.
#pragma once

struct pw_main_loop;

namespace pw_host {

// Makes a new stop event and adds it to `loop`; a signal writes it from then on. The event
// belongs to the handler, not to the loop, and stays open when the loop goes, so that a late
// signal never writes into a descriptor that was closed and handed out again; an earlier loop's
// event, which must be gone, is closed here. False, after an ERROR line, when the event cannot
// be made or added: the handler then only sets the flag.
bool attach_stop_event(pw_main_loop* loop);

// Runs `loop` until the first SIGINT or SIGTERM, also one that came before the call: until the
// stop event quits it when the event is attached, else looking at the flag every 100 ms. The
// signal is used up: a later call waits for the next one.
void run_until_stop_signal(pw_main_loop* loop);

// Async-signal-safe: the shared stop handler (stop_signal.h: the default actions of SIGABRT,
// SIGINT and SIGTERM back, so that a second signal ends the process at once, and stop_requested
// set), then the stop event written if there is one. Does nothing else.
void handle_stop_signal(int signal_number);

}  // namespace pw_host
