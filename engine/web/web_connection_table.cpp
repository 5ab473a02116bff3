/*
 * Keeps one slot per descriptor in a map under one mutex. The library's callbacks move slots
 * between waiting and in_request, admit only marks slots to_end, and the ending thread shuts down
 * marked and late slots. Both held counts walk the whole map, so each admit takes time linear in
 * the number of slots.
 */
#include "web/web_connection_table.h"

#include <sys/socket.h>

#include <algorithm>

namespace orbine_engine {

ConnectionTable::ConnectionTable(ConnectionLimits limits)
    : limits_(limits), ending_thread_([this] { end_connections(); }) {}

ConnectionTable::~ConnectionTable() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock because the thread reads it only while holding the lock, so it cannot
        // miss the notify between its check and its wait.
        stopping_ = true;
    }
    changed_.notify_all();
    ending_thread_.join();
}

void ConnectionTable::admit(int fd, const std::string& address) {
    std::lock_guard lock(mutex_);
    // Both counts are taken before the new slot goes in: with limits {128, 8}, the 129th
    // connection finds full true, and the 9th from one address is marked to_end.
    const bool full = held() >= limits_.connections;
    Slot slot{address, Clock::now()};
    if (held_from(address) >= limits_.per_address) slot.state = State::to_end;
    slots_[fd] = slot;
    // The new connection waits, so there is always one to end.
    if (full && slot.state == State::waiting) room_maker()->second.state = State::to_end;
    // Wakes the thread so that a slot marked to_end is shut down now rather than at the next
    // deadline.
    changed_.notify_one();
}

void ConnectionTable::head_received(int fd) {
    std::lock_guard lock(mutex_);
    const auto slot = slots_.find(fd);
    // Only a waiting slot moves on, so a head that arrives after the slot was marked to_end or
    // ended does not save it.
    if (slot != slots_.end() && slot->second.state == State::waiting) {
        slot->second.state = State::in_request;
    }
}

void ConnectionTable::request_ended(int fd) {
    std::lock_guard lock(mutex_);
    const auto slot = slots_.find(fd);
    if (slot != slots_.end() && slot->second.state == State::in_request) {
        slot->second.state = State::waiting;
        // Restarts the head clock; the notify matters when no slot was waiting, because the thread
        // then sleeps with no deadline.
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

bool ConnectionTable::held(const Slot& slot) {
    // Slots marked to_end or ended no longer count, so a connection chosen to end frees its place
    // before it is shut down.
    return slot.state == State::waiting || slot.state == State::in_request;
}

void ConnectionTable::end(int fd, Slot& slot) {
    ::shutdown(fd, SHUT_RDWR);
    slot.state = State::ended;
}

std::map<int, ConnectionTable::Slot>::iterator ConnectionTable::oldest_waiting() {
    auto oldest = slots_.end();
    for (auto slot = slots_.begin(); slot != slots_.end(); ++slot) {
        if (slot->second.state == State::waiting &&
            (oldest == slots_.end() || slot->second.waiting_since < oldest->second.waiting_since)) {
            oldest = slot;
        }
    }
    return oldest;
}

std::map<int, ConnectionTable::Slot>::iterator ConnectionTable::room_maker() {
    std::map<std::string, unsigned> held_by_address;
    for (const auto& [fd, slot] : slots_) {
        if (held(slot)) ++held_by_address[slot.address];
    }
    auto chosen = slots_.end();
    unsigned chosen_held = 0;
    for (auto slot = slots_.begin(); slot != slots_.end(); ++slot) {
        if (slot->second.state != State::waiting) continue;
        // For example, if address A holds 5 with one waiting and address B holds 2 that have
        // waited longer, A's connection is chosen because 5 > 2.
        const unsigned address_held = held_by_address[slot->second.address];
        const bool better = chosen == slots_.end() || address_held > chosen_held ||
                            (address_held == chosen_held &&
                             slot->second.waiting_since < chosen->second.waiting_since);
        if (better) {
            chosen = slot;
            chosen_held = address_held;
        }
    }
    return chosen;
}

unsigned ConnectionTable::held_from(const std::string& address) const {
    return static_cast<unsigned>(std::count_if(slots_.begin(), slots_.end(), [&](const auto& slot) {
        return held(slot.second) && slot.second.address == address;
    }));
}

unsigned ConnectionTable::held() const {
    return static_cast<unsigned>(std::count_if(slots_.begin(), slots_.end(),
                                               [](const auto& slot) { return held(slot.second); }));
}

// Ends what it is told to, then sleeps until the oldest waiting connection's time is up or
// something changes.
void ConnectionTable::end_connections() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto now = Clock::now();
        for (auto& [fd, slot] : slots_) {
            const bool late =
                slot.state == State::waiting && now - slot.waiting_since >= limits_.head_time;
            // Late means waiting for head_time or more, 5 s in the listener's limits.
            if (late || slot.state == State::to_end) end(fd, slot);
        }
        const auto oldest = oldest_waiting();
        if (oldest == slots_.end()) {
            changed_.wait(lock);
        } else {
            // Slots already late were ended above, so this deadline is in the future; an early or
            // spurious wake only reruns the loop.
            changed_.wait_until(lock, oldest->second.waiting_since + limits_.head_time);
        }
    }
}

}  // namespace orbine_engine
