// Listeners owned process-wide per (address, port) and shared by the instances that serve them.
//
// A new instance on a port that an instance of this process still serves takes the listener
// over: it becomes the listener's current user, so new connections reach it, while the previous
// user keeps whatever it already serves until it releases its lease. The listener is destroyed
// (and its port closed) when its last lease goes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace orbine_engine {

template <class Listener, class User>
class PortRegistry {
public:
    // The users of one listener, oldest first; shared by the listener and its leases.
    class Users {
    public:
        // The newest live user, or null once all have gone.
        std::shared_ptr<User> current() const {
            std::lock_guard lock(mutex_);
            return users_.empty() ? nullptr : users_.back();
        }
        bool is_current(const User* user) const {
            std::lock_guard lock(mutex_);
            return !users_.empty() && users_.back().get() == user;
        }
        // Runs f() with the users locked when `user` is the current one; a takeover waits for it,
        // so a user can accept a connection without racing its successor. Keep f() short.
        template <class F>
        bool with_current(const User* user, F&& f) const {
            std::lock_guard lock(mutex_);
            if (users_.empty() || users_.back().get() != user) return false;
            f();
            return true;
        }

    private:
        friend class PortRegistry;
        mutable std::mutex mutex_;
        std::vector<std::shared_ptr<User>> users_;
    };

    // Makes the listener for a port no user of this process holds; null with `error` set when it
    // cannot (the port is taken by another process, the address is not ours, ...).
    using Factory = std::function<std::shared_ptr<Listener>(const std::shared_ptr<Users>& users,
                                                            std::string& error)>;

private:
    struct Entry;  // declared before Lease names it

public:
    // One user's hold on a listener; releasing it drops the user.
    class Lease {
    public:
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        // The listener itself goes with the last lease's reference to it, outside every lock:
        // its destructor may join threads that ask the users who is current.
        ~Lease() { release(*entry_, user_.get()); }
        Listener& listener() const { return *entry_->listener; }
        const std::shared_ptr<Users>& users() const { return entry_->users; }
        bool is_current() const { return entry_->users->is_current(user_.get()); }

    private:
        friend class PortRegistry;
        Lease(std::shared_ptr<Entry> entry, std::shared_ptr<User> user)
            : entry_(std::move(entry)), user_(std::move(user)) {}
        std::shared_ptr<Entry> entry_;
        std::shared_ptr<User> user_;
    };

    // Takes over the listener this process already has on (address, port), or makes one with
    // `make`. Null when `make` fails; `error` then says why.
    static std::unique_ptr<Lease> acquire(const std::string& address, std::uint16_t port,
                                          std::shared_ptr<User> user, const Factory& make,
                                          std::string& error) {
        State& state = global();
        std::lock_guard lock(state.mutex);
        auto& slot = state.entries[{address, port}];
        if (!slot) {
            auto entry = std::make_shared<Entry>();
            entry->users = std::make_shared<Users>();
            entry->listener = make(entry->users, error);
            if (!entry->listener) {
                state.entries.erase({address, port});
                return nullptr;
            }
            entry->key = {address, port};
            slot = entry;
        }
        {
            std::lock_guard users_lock(slot->users->mutex_);
            slot->users->users_.push_back(user);
        }
        return std::unique_ptr<Lease>(new Lease(slot, std::move(user)));
    }

private:
    using Key = std::pair<std::string, std::uint16_t>;
    struct Entry {
        Key key;
        std::shared_ptr<Users> users;
        std::shared_ptr<Listener> listener;
    };
    struct State {
        std::mutex mutex;
        std::map<Key, std::shared_ptr<Entry>> entries;
    };
    // Never destroyed: a lease still held while the program exits must find it intact.
    static State& global() {
        static State* const state = new State;
        return *state;
    }

    static void release(Entry& entry, const User* user) {
        State& state = global();
        std::lock_guard lock(state.mutex);
        std::lock_guard users_lock(entry.users->mutex_);
        auto& users = entry.users->users_;
        auto it = std::find_if(users.begin(), users.end(),
                               [user](const auto& u) { return u.get() == user; });
        if (it != users.end()) users.erase(it);
        if (users.empty()) state.entries.erase(entry.key);
    }
};

}  // namespace orbine_engine
