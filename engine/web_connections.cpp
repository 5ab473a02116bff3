/*
 * Walks this process's open descriptors under /proc/self/fd and shuts down, in both directions,
 * each one that is a connected, non-listening TCP stream socket bound locally to the given port.
 * is_connection_on makes the per-descriptor test, and shut_down_accepted_connections does the walk
 * and skips the directory stream's own descriptor.
 */
#include "web_connections.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

namespace orbine_engine {

namespace {

// Every failed query answers false. A descriptor that is not a socket fails getsockname, and a
// family other than IPv4 or IPv6 leaves local_port at 0.
bool is_connection_on(int fd, std::uint16_t port) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return false;
    std::uint16_t local_port = 0;
    if (local.ss_family == AF_INET) {
        local_port = ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
    } else if (local.ss_family == AF_INET6) {
        local_port = ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port);
    }
    if (local_port != port) return false;
    int type = 0;
    length = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
        return false;
    }
    // The listening socket shares the local port but reports SO_ACCEPTCONN as nonzero, so it is
    // skipped and stays open.
    int listening = 1;
    length = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || listening != 0) {
        return false;
    }
    sockaddr_storage peer{};
    length = sizeof peer;
    // Only a socket that has a peer counts, because an unconnected one fails getpeername.
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

}  // namespace

void shut_down_accepted_connections(std::uint16_t port) {
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) return;
    const int own = ::dirfd(fds);
    while (const dirent* entry = ::readdir(fds)) {
        char* end = nullptr;
        const int fd = static_cast<int>(std::strtol(entry->d_name, &end, 10));
        // Entries such as "." and ".." do not parse wholly as a number and are skipped, as is the
        // descriptor that readdir itself is using.
        if (end == entry->d_name || *end != '\0' || fd == own) continue;
        if (is_connection_on(fd, port)) ::shutdown(fd, SHUT_RDWR);
    }
    ::closedir(fds);
}

}  // namespace orbine_engine
