#include "stop_handler.h"

#include <pipewire/main-loop.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

#include "filter_data.h"

namespace pw_host {

std::atomic<FilterData*> filter_data{nullptr};

namespace {

std::atomic<int> stop_event_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// On the main thread, inside the loop.
void on_stop_event(void* loop, int fd, std::uint32_t /*mask*/) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t drained = read(fd, &count, sizeof count);
    pw_main_loop_quit(static_cast<pw_main_loop*>(loop));
}

}  // namespace

void attach_stop_event(pw_main_loop* loop) {
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        return;
    }
    if (pw_loop_add_io(pw_main_loop_get_loop(loop), fd, SPA_IO_IN, true, on_stop_event, loop) ==
        nullptr) {
        close(fd);
        return;
    }
    stop_event_fd.store(fd);
}

void handle_stop_signal(int /*signal_number*/) {
    const int saved_errno = errno;
    std::signal(SIGABRT, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    const FilterData* data = filter_data.load();
    const int fd = stop_event_fd.load();
    if (data != nullptr && data->loop != nullptr && fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t sent = write(fd, &one, sizeof one);
    }
    errno = saved_errno;
}

}  // namespace pw_host
