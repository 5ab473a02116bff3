/*
 * Holds the open descriptors in a set under one mutex, so that a stop can shut all of them down.
 */
#include "web/web_connections.h"

#include <sys/socket.h>

namespace orbine_engine {

void OpenConnections::add(int fd) {
    std::lock_guard lock(mutex_);
    fds_.insert(fd);
}

void OpenConnections::remove(int fd) {
    std::lock_guard lock(mutex_);
    fds_.erase(fd);
}

void OpenConnections::shut_down_all() {
    std::lock_guard lock(mutex_);
    for (const int fd : fds_) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace orbine_engine
