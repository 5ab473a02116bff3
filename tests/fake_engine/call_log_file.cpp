#include "call_log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace fake_engine {
namespace {

std::atomic<int> log_fd{-1};

void append_escaped(std::string& line, const std::string& text) {
    for (const char c : text) {
        switch (c) {
            case '\t':
                line += "\\t";
                break;
            case '\n':
                line += "\\n";
                break;
            case '\r':
                line += "\\r";
                break;
            case '\\':
                line += "\\\\";
                break;
            default:
                line += c;
        }
    }
}

}  // namespace

std::string call_log_line(const Call& call) {
    std::string line = call.name;
    for (const auto& arg : call.args) {
        line += '\t';
        append_escaped(line, arg);
    }
    line += '\n';
    return line;
}

void append_to_call_log(const Call& call) {
    const int fd = log_fd.load();
    if (fd < 0) return;
    const std::string line = call_log_line(call);
    // O_APPEND makes each write() land whole at the end, even from several threads or processes.
    while (::write(fd, line.data(), line.size()) < 0 && errno == EINTR) {
    }
}

bool log_calls_to_file(const std::string& path) {
    const int fd =
        path.empty() ? -1 : ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0 && !path.empty()) return false;
    const int previous = log_fd.exchange(fd);
    if (previous >= 0) ::close(previous);
    return true;
}

}  // namespace fake_engine
