#include "web/web_connection_table.h"

#include <sys/socket.h>

#include <algorithm>

namespace orbine_engine {

ConnectionTable::ConnectionTable(ConnectionLimits limits)
    : limits_(limits), deadline_thread_([this] { end_late_heads(); }) {}

ConnectionTable::~ConnectionTable() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    deadline_thread_.join();
}

void ConnectionTable::admit(int fd, const std::string& address) {
    std::lock_guard lock(mutex_);
    if (held_from(address) >= limits_.per_address) {
        ::shutdown(fd, SHUT_RDWR);
        return;
    }
    if (held() >= limits_.connections) {
        const auto oldest = oldest_waiting();
        if (oldest == slots_.end()) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
        end(oldest->first, oldest->second);
    }
    slots_[fd] = Slot{address, Clock::now()};
    changed_.notify_one();
}

void ConnectionTable::head_received(int fd) {
    std::lock_guard lock(mutex_);
    if (const auto slot = slots_.find(fd); slot != slots_.end()) slot->second.waiting = false;
}

void ConnectionTable::request_ended(int fd) {
    std::lock_guard lock(mutex_);
    if (const auto slot = slots_.find(fd); slot != slots_.end() && !slot->second.waiting) {
        slot->second.waiting = true;
        slot->second.waiting_since = Clock::now();
        changed_.notify_one();
    }
}

void ConnectionTable::remove(int fd) {
    std::lock_guard lock(mutex_);
    slots_.erase(fd);
}

void ConnectionTable::shut_down_all() {
    std::lock_guard lock(mutex_);
    for (auto& [fd, slot] : slots_) end(fd, slot);
}

void ConnectionTable::end(int fd, Slot& slot) {
    ::shutdown(fd, SHUT_RDWR);
    slot.ending = true;
}

std::map<int, ConnectionTable::Slot>::iterator ConnectionTable::oldest_waiting() {
    auto oldest = slots_.end();
    for (auto slot = slots_.begin(); slot != slots_.end(); ++slot) {
        const bool waits = slot->second.waiting && !slot->second.ending;
        if (waits &&
            (oldest == slots_.end() || slot->second.waiting_since < oldest->second.waiting_since)) {
            oldest = slot;
        }
    }
    return oldest;
}

unsigned ConnectionTable::held_from(const std::string& address) const {
    return static_cast<unsigned>(std::count_if(slots_.begin(), slots_.end(), [&](const auto& slot) {
        return !slot.second.ending && slot.second.address == address;
    }));
}

unsigned ConnectionTable::held() const {
    return static_cast<unsigned>(std::count_if(
        slots_.begin(), slots_.end(), [](const auto& slot) { return !slot.second.ending; }));
}

// Sleeps until the oldest waiting connection's time is up (or something changes), then ends every
// connection whose time is up.
void ConnectionTable::end_late_heads() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto oldest = oldest_waiting();
        if (oldest == slots_.end()) {
            changed_.wait(lock);
            continue;
        }
        changed_.wait_until(lock, oldest->second.waiting_since + limits_.head_time);
        const auto now = Clock::now();
        for (auto& [fd, slot] : slots_) {
            if (slot.waiting && !slot.ending && now - slot.waiting_since >= limits_.head_time) {
                end(fd, slot);
            }
        }
    }
}

}  // namespace orbine_engine
