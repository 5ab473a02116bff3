// The web server's view of a processing instance reached over TCP: one connection, one JSON line
// per request and one answer line back, reconnected on the request after a failure.
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "api/engine_log.h"
#include "json/listening_socket.h"
#include "web/config_backend.h"

namespace orbine_engine {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto CONNECT_TIMEOUT = std::chrono::milliseconds(1000);
constexpr auto ANSWER_TIMEOUT = std::chrono::milliseconds(3000);
// An answer longer than this is not one of ours.
constexpr std::size_t MAX_ANSWER = 1 << 20;

// Waits for `events` on fd until the deadline; false on time-out or error.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd waiting{fd, events, 0};
        const int n = ::poll(&waiting, 1, static_cast<int>(left));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

// A connected non-blocking socket, or -1 with `error` set.
int connect_to(const std::string& address, std::uint32_t port, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int resolved =
        ::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (resolved != 0) {
        error = ::gai_strerror(resolved);
        return -1;
    }
    const auto deadline = Clock::now() + CONNECT_TIMEOUT;
    int fd = -1;
    error = "no address";
    for (addrinfo* entry = found; entry != nullptr && fd < 0; entry = entry->ai_next) {
        fd = ::socket(entry->ai_family, entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                      entry->ai_protocol);
        if (fd < 0) continue;
        int result = ::connect(fd, entry->ai_addr, entry->ai_addrlen);
        if (result != 0 && errno == EINPROGRESS) {
            int status = ETIMEDOUT;
            socklen_t length = sizeof status;
            if (wait_for(fd, POLLOUT, deadline)) {
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &status, &length);
            }
            errno = status;
            result = status == 0 ? 0 : -1;
        }
        if (result != 0) {
            error = std::strerror(errno);
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    return fd;
}

// A mutex to wait for until a deadline, as std::timed_mutex is, but waiting on a condition
// variable: ThreadSanitizer does not see std::timed_mutex's steady-clock waits and would report
// the members it guards as races.
class DeadlineMutex {
public:
    bool try_lock_until(Clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        if (!unlocked_.wait_until(lock, deadline, [this] { return !locked_; })) return false;
        locked_ = true;
        return true;
    }
    void unlock() {
        {
            std::lock_guard lock(mutex_);
            locked_ = false;
        }
        unlocked_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable unlocked_;
    bool locked_ = false;
};

class TcpBackend final : public ConfigBackend {
public:
    TcpBackend(std::string address, std::uint32_t port)
        : address_(std::move(address)), port_(port) {}
    ~TcpBackend() override { disconnect(); }

    // Requests from several pages take turns on the one connection. A request's wait for its
    // answer counts from its arrival, its turn included, so that pages waiting together on a
    // silent instance all time out together and a web server's stop waits for one time-out only.
    std::optional<std::string> request(const std::string& line) override {
        const auto deadline = Clock::now() + ANSWER_TIMEOUT;
        std::unique_lock lock(mutex_, deadline);
        if (!lock || port_ == 0 || !is_tcp_port(port_)) return std::nullopt;
        // A kept connection may have been closed by the instance since (a restart): one retry on
        // a fresh connection.
        const bool reused = fd_ >= 0;
        auto answer = exchange(line, deadline);
        if (!answer && reused && Clock::now() < deadline) answer = exchange(line, deadline);
        return answer;
    }

private:
    std::optional<std::string> exchange(const std::string& line, Clock::time_point deadline) {
        if (fd_ < 0 && !connect()) return std::nullopt;
        auto answer = send_line(line + "\n", deadline) ? read_line(deadline) : std::nullopt;
        if (!answer) disconnect();
        return answer;
    }

    bool connect() {
        std::string error;
        fd_ = connect_to(address_, port_, error);
        if (fd_ < 0) {
            if (reachable_) {
                engine_log(ENGINE_LOG_ERROR, "Web server cannot reach the processing instance at " +
                                                 endpoint() + ": " + error);
            }
            reachable_ = false;
            return false;
        }
        if (!reachable_) {
            engine_log(ENGINE_LOG_INFO,
                       "Web server connected to the processing instance at " + endpoint());
        }
        reachable_ = true;
        return true;
    }

    void disconnect() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        buffer_.clear();
    }

    bool send_line(const std::string& text, Clock::time_point deadline) {
        std::size_t sent = 0;
        while (sent < text.size()) {
            const ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                if (!wait_for(fd_, POLLOUT, deadline)) return false;
            } else {
                return false;
            }
        }
        return true;
    }

    std::optional<std::string> read_line(Clock::time_point deadline) {
        while (true) {
            const auto end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            if (buffer_.size() > MAX_ANSWER) return std::nullopt;
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n > 0) {
                buffer_.append(chunk, static_cast<std::size_t>(n));
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                if (!wait_for(fd_, POLLIN, deadline)) return std::nullopt;
            } else {
                return std::nullopt;
            }
        }
    }

    std::string endpoint() const { return address_ + ":" + std::to_string(port_); }

    const std::string address_;
    const std::uint32_t port_;
    DeadlineMutex mutex_;
    int fd_ = -1;
    std::string buffer_;
    bool reachable_ = true;  // so the first failure is logged
};

}  // namespace

std::shared_ptr<ConfigBackend> make_tcp_backend(std::string address, std::uint32_t port) {
    if (port == 0 || !is_tcp_port(port)) {
        engine_log(ENGINE_LOG_ERROR, "Web server: the processing instance's port " +
                                         std::to_string(port) + " is not a TCP port");
    }
    return std::make_shared<TcpBackend>(std::move(address), port);
}

}  // namespace orbine_engine
