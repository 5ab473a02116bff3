// A bound, listening, non-blocking TCP socket: the listener the port registry shares.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace orbine_engine {

class ListeningSocket {
public:
    // Binds address:port (IPv4 or IPv6 text) with SO_REUSEADDR and never SO_REUSEPORT, so a port
    // another process holds is refused rather than silently shared. Null with `error` set (naming
    // the address and port) on failure.
    static std::shared_ptr<ListeningSocket> open(const std::string& address, std::uint16_t port,
                                                 std::string& error);
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;
    ~ListeningSocket();

    int fd() const { return fd_; }
    // A new connection, non-blocking and close-on-exec; -1 when none is waiting.
    int accept_client() const;

private:
    explicit ListeningSocket(int fd) : fd_(fd) {}
    int fd_;
};

// True when `port` fits a TCP port number, 0 to 65535 (a peer's port must also not be 0).
constexpr bool is_tcp_port(std::int64_t port) {
    return port >= 0 && port <= std::numeric_limits<std::uint16_t>::max();
}

// True when `address` is an IPv4 or IPv6 address in text form.
bool is_ip_address(const std::string& address);

}  // namespace orbine_engine
