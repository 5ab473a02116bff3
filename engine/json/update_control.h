// How a process's update thread is started, reported ready, stopped and waited for, across the
// threads that call orbine_StartUpdateThread, orbine_WaitUpdateThreadReady and
// orbine_StopUpdateThread.
#pragma once

#include <condition_variable>
#include <mutex>

namespace orbine_engine {

class UpdateControl {
public:
    UpdateControl();
    UpdateControl(const UpdateControl&) = delete;
    UpdateControl& operator=(const UpdateControl&) = delete;
    ~UpdateControl();

    bool valid() const { return stop_fd_ >= 0; }
    // False when a run is already going on.
    bool begin_run();
    void mark_ready(bool listening);
    void end_run();

    // 0 once the running loop is ready; negative when it failed, has ended, or `timeout_ms`
    // passed first.
    int wait_ready(int timeout_ms);
    // Makes the running loop (or the next one) return; the loop polls stop_fd().
    void request_stop();
    // Consumes a stop request; call when stop_fd() is readable.
    void take_stop();
    int stop_fd() const { return stop_fd_; }
    // Returns once no loop runs.
    void wait_idle();

private:
    enum class State { pending, ready, failed, ended };
    std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::pending;
    bool running_ = false;
    int stop_fd_;
};

}  // namespace orbine_engine
