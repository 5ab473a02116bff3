// The threads that serve one web port: a fixed few for a small box, and a short queue of accepted
// connections waiting for them.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orbine_engine {

class WebTaskQueue final : public httplib::TaskQueue {
public:
    // `threads` serving threads; at most `waiting` connections queued for them. With the queue
    // full, enqueue() waits: the accepting thread stops accepting and further connections wait
    // in the kernel's backlog, taking neither memory nor descriptors here.
    WebTaskQueue(std::size_t threads, std::size_t waiting);
    WebTaskQueue(const WebTaskQueue&) = delete;
    WebTaskQueue& operator=(const WebTaskQueue&) = delete;
    ~WebTaskQueue() override;

    void enqueue(std::function<void()> task) override;
    // Runs what is queued, then joins the threads.
    void shutdown() override;

private:
    void serve();

    const std::size_t max_waiting_;
    std::mutex mutex_;
    std::condition_variable task_ready_;
    std::condition_variable room_;
    std::deque<std::function<void()>> tasks_;
    bool shutting_down_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace orbine_engine
