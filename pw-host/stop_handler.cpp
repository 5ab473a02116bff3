/*
 * Connects the SIGINT/SIGTERM handler to the PipeWire main loop. attach_stop_event publishes a
 * nonblocking eventfd in stop_event_fd, handle_stop_signal writes to it, and on_stop_event drains
 * it and quits the loop on the main thread. run_until_stop_signal takes that road, or polls
 * stop_requested every 100 ms when stop_event_fd is -1.
 */
#include "stop_handler.h"

#include <pipewire/main-loop.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "logger.h"
#include "stop_signal.h"

namespace pw_host {

namespace {

std::atomic<int> stop_event_fd{-1};
// The signal handler loads this atomic, so it must not fall back to a lock.
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int stop_flag_poll_ms = 100;

void drain_stop_event(int fd) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t drained = read(fd, &count, sizeof count);
}

// On the main thread, inside the loop.
void on_stop_event(void* loop, int fd, std::uint32_t /*mask*/) {
    drain_stop_event(fd);
    pw_main_loop_quit(static_cast<pw_main_loop*>(loop));
}

void replace_stop_event(int fd) {
    const int earlier = stop_event_fd.exchange(fd);
    if (earlier >= 0) close(earlier);
}

// The handler then only sets the flag.
bool without_stop_event(const char* failure, int error) {
    LOG_MAIN(LEVEL_ERROR) << failure << " (" << std::strerror(error)
                          << "); SIGINT and SIGTERM are looked for every " << stop_flag_poll_ms
                          << " ms instead";
    replace_stop_event(-1);
    return false;
}

}  // namespace

bool attach_stop_event(pw_main_loop* loop) {
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        return without_stop_event("Stop event cannot be made", errno);
    }
    if (pw_loop_add_io(pw_main_loop_get_loop(loop), fd, SPA_IO_IN, false, on_stop_event, loop) ==
        nullptr) {
        const int error = errno;
        close(fd);
        return without_stop_event("Stop event cannot be added to the main loop", error);
    }
    replace_stop_event(fd);
    return true;
}

void run_until_stop_signal(pw_main_loop* loop) {
    const int event_fd = stop_event_fd.load();
    if (event_fd >= 0) {
        // A signal before the attach set only the flag; one after it has written the event, and
        // the loop quits at once.
        if (!stop_requested.load()) pw_main_loop_run(loop);
    } else {
        pw_loop* inner = pw_main_loop_get_loop(loop);
        pw_loop_enter(inner);
        while (!stop_requested.load()) {
            pw_loop_iterate(inner, stop_flag_poll_ms);
        }
        pw_loop_leave(inner);
    }
    // Clearing the flag and draining the counter use up this signal, so the next call waits for a
    // new one; a nonblocking read of an empty eventfd only fails.
    stop_requested.store(false);
    if (event_fd >= 0) drain_stop_event(event_fd);
}

void handle_stop_signal(int signal_number) {
    // write may change errno inside the handler, and restoring it keeps the interrupted code's
    // errno as it was.
    const int saved_errno = errno;
    ::handle_stop_signal(signal_number);
    const int fd = stop_event_fd.load();
    if (fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t sent = write(fd, &one, sizeof one);
    }
    errno = saved_errno;
}

}  // namespace pw_host
