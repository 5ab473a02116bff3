// A program started by a shell or a supervisor may find its standard streams in any state:
// "2>&-" leaves fd 2 closed, so the next file opened takes its number and every log line goes
// into it (JACK's metadata database, a listening socket, the engine's own files); and a reader
// that goes away ("| head -n 1") makes the next log line raise SIGPIPE, whose default action
// ends the process from whichever thread wrote. Both are mended before any library runs: this
// object sits in each program's preinit array, which the dynamic loader runs before the
// initialiser of any shared library (the engine's among them, which may open files), and so
// before main and before any thread. A write to a broken pipe then fails (EPIPE), and the
// console sinks ignore it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace {

// Each of fds 0, 1 and 2 that is closed is opened on /dev/null, input read-only, the outputs
// write-only. Without /dev/null nothing can be done, and the fd stays closed.
void open_closed_standard_fds() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        // The lower fds are open by now, so the lowest free one is this one.
        if (opened != fd && opened != -1) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

void prepare_standard_streams(int /*argc*/, char** /*argv*/, char** /*envp*/) {
    open_closed_standard_fds();
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

// Run by the loader itself; nothing else refers to it, hence `used`.
__attribute__((section(".preinit_array"), used)) void (*const prepare_standard_streams_entry)(
    int, char**, char**) = prepare_standard_streams;
