/*
 * Coordinates one update loop at a time between threads: begin_run claims the single run and
 * resets the state to pending, and mark_ready and end_run move the state on and wake every waiter.
 * wait_ready and wait_idle block on that same condition variable under the same mutex. Stop
 * requests travel separately through a nonblocking eventfd that the loop polls, so request_stop
 * takes no lock.
 */
#include "json/update_control.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

namespace orbine_engine {

UpdateControl::UpdateControl() : stop_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

UpdateControl::~UpdateControl() {
    if (stop_fd_ >= 0) ::close(stop_fd_);
}

bool UpdateControl::begin_run() {
    std::lock_guard lock(mutex_);
    if (running_) return false;
    running_ = true;
    state_ = State::pending;
    return true;
}

void UpdateControl::mark_ready(bool listening) {
    std::lock_guard lock(mutex_);
    state_ = listening ? State::ready : State::failed;
    changed_.notify_all();
}

void UpdateControl::end_run() {
    std::lock_guard lock(mutex_);
    running_ = false;
    if (state_ != State::failed) state_ = State::ended;
    changed_.notify_all();
}

int UpdateControl::wait_ready(int timeout_ms) {
    std::unique_lock lock(mutex_);
    const auto timeout = std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    // A negative timeout becomes 0 ms, which only reports the current state; the predicate also
    // absorbs spurious wake-ups.
    changed_.wait_for(lock, timeout, [this] { return state_ != State::pending; });
    switch (state_) {
        case State::ready:
            return 0;
        case State::pending:
            return -1;  // time-out
        default:
            return -2;  // could not listen, or already ended
    }
}

void UpdateControl::request_stop() {
    const std::uint64_t one = 1;
    // eventfd adds 1 to its counter, so several requests made before one take_stop are read as a
    // single stop.
    [[maybe_unused]] const ssize_t written = ::write(stop_fd_, &one, sizeof one);
}

void UpdateControl::take_stop() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(stop_fd_, &count, sizeof count);
}

void UpdateControl::wait_idle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !running_; });
}

}  // namespace orbine_engine
