// A few threads that serve the pages waiting on a processing instance, so that a slow or silent
// instance holds up only the requests that need it and never the port's polling thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orbine_engine {

class PageWorkers {
public:
    struct Task {
        std::function<void()> run;
        std::function<void()> drop;  // instead of run, when the workers stop first
    };

    // At most `max_threads` threads, started as tasks come, and at most `max_waiting` tasks
    // waiting while all of them run one.
    PageWorkers(std::size_t max_threads, std::size_t max_waiting);
    PageWorkers(const PageWorkers&) = delete;
    PageWorkers& operator=(const PageWorkers&) = delete;
    ~PageWorkers();

    // Takes the task, or false when max_threads + max_waiting are running or waiting, no thread
    // can be started, or the workers have stopped. Never waits.
    bool try_post(Task task);
    // Takes no more tasks, drops the waiting ones, waits for the running ones and joins the
    // threads. Afterwards no task runs.
    void stop();

private:
    void serve();

    const std::size_t max_threads_;
    const std::size_t max_waiting_;
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Task> waiting_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    std::size_t running_ = 0;
    bool stopping_ = false;
};

}  // namespace orbine_engine
