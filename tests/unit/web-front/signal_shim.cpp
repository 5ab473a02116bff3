// Loaded into web-front with LD_PRELOAD by its tests. It adds web-front's nanosleep calls to the
// fake engine's call log, so their place among the engine calls shows, and it brings a stop signal
// at two moments that a test cannot hit reliably from outside:
//   WEB_FRONT_SHIM_SIGNALS_AT_STATUS=n  SIGTERM n times inside orbine_Webserver_Status, before the
//                                       engine's answer: a signal during the start-up
//   WEB_FRONT_SHIM_INTERRUPT_SLEEP=1    the first sleep is interrupted by SIGTERM with 0.25 s left
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "engine_api.h"

namespace {

void append_to_call_log(const char* line, int length) {
    const char* path = std::getenv("ORBINE_FAKE_LOG");
    if (path == nullptr) return;
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // One write on an O_APPEND descriptor, like the fake engine's own lines.
    [[maybe_unused]] const ssize_t written = write(fd, line, static_cast<size_t>(length));
    close(fd);
}

int env_number(const char* name) {
    const char* text = std::getenv(name);
    return text != nullptr ? std::atoi(text) : 0;
}

template <typename Function>
Function next_definition(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int orbine_Webserver_Status(WebServerHandle server) {
    for (int i = env_number("WEB_FRONT_SHIM_SIGNALS_AT_STATUS"); i > 0; --i) raise(SIGTERM);
    return next_definition<int (*)(WebServerHandle)>("orbine_Webserver_Status")(server);
}

extern "C" int nanosleep(const timespec* request, timespec* remaining) noexcept {
    char line[64];
    const int length = std::snprintf(line, sizeof line, "nanosleep\t%lld\t%ld\n",
                                     static_cast<long long>(request->tv_sec), request->tv_nsec);
    append_to_call_log(line, length);

    static bool interrupted = false;
    if (!interrupted && env_number("WEB_FRONT_SHIM_INTERRUPT_SLEEP") != 0) {
        interrupted = true;
        raise(SIGTERM);
        if (remaining != nullptr) *remaining = timespec{0, 250'000'000};
        errno = EINTR;
        return -1;
    }
    return next_definition<int (*)(const timespec*, timespec*)>("nanosleep")(request, remaining);
}
