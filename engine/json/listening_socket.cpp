/*
 * Opens the listening TCP socket for an IPv4 or IPv6 address given as text, and accepts
 * connections from it without blocking. make_address turns the text into a socket address, trying
 * IPv4 first, then IPv6; open() creates, binds and listens, reporting any failure as text naming
 * the endpoint.
 */
#include "json/listening_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orbine_engine {

namespace {

// Fills `storage` from the address text; the length of the filled address, 0 when it does not
// parse.
socklen_t make_address(const std::string& address, std::uint16_t port, sockaddr_storage& storage) {
    // Zeroed first so fields left unset, such as the IPv6 flow info and scope id, are 0.
    std::memset(&storage, 0, sizeof storage);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        return sizeof(sockaddr_in);
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        return sizeof(sockaddr_in6);
    }
    return 0;
}

std::string endpoint_text(const std::string& address, std::uint16_t port) {
    return address + ":" + std::to_string(port);
}

}  // namespace

bool is_ip_address(const std::string& address) {
    sockaddr_storage storage;
    // The port is 0 because only whether the text parses matters here.
    return make_address(address, 0, storage) != 0;
}

std::shared_ptr<ListeningSocket> ListeningSocket::open(const std::string& address,
                                                       std::uint16_t port, std::string& error) {
    sockaddr_storage storage;
    const socklen_t length = make_address(address, port, storage);
    if (length == 0) {
        error = "cannot listen on " + endpoint_text(address, port) + ": not an IP address";
        return nullptr;
    }
    // Non-blocking, so accept4 returns -1 at once when no connection waits; close-on-exec keeps
    // the descriptor out of programs started later.
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = "cannot listen on " + endpoint_text(address, port) + ": " + std::strerror(errno);
        return nullptr;
    }
    // SO_REUSEADDR lets the port be bound again while old connections on it are still in
    // TIME_WAIT.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0 ||
        ::listen(fd, 64) != 0) {
        // errno is saved before close(), which may change it.
        const int saved = errno;
        ::close(fd);
        error = "cannot listen on " + endpoint_text(address, port) + ": " + std::strerror(saved);
        return nullptr;
    }
    return std::shared_ptr<ListeningSocket>(new ListeningSocket(fd));
}

ListeningSocket::~ListeningSocket() { ::close(fd_); }

int ListeningSocket::accept_client() const {
    // Null address arguments: the peer's address is not recorded.
    return ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

}  // namespace orbine_engine
