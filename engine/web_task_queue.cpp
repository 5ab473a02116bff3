/*
 * A fixed pool of threads takes connection tasks from a bounded deque guarded by one mutex.
 * enqueue blocks on room_ while max_waiting_ tasks wait, and serve signals room_ on each take.
 * shutdown sets the flag, wakes every thread and joins them.
 */
#include "web_task_queue.h"

namespace orbine_engine {

WebTaskQueue::WebTaskQueue(std::size_t threads, std::size_t waiting) : max_waiting_(waiting) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { serve(); });
}

WebTaskQueue::~WebTaskQueue() { shutdown(); }

void WebTaskQueue::enqueue(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return tasks_.size() < max_waiting_; });
    tasks_.push_back(std::move(task));
    task_ready_.notify_one();
}

void WebTaskQueue::shutdown() {
    {
        std::lock_guard lock(mutex_);
        shutting_down_ = true;
    }
    task_ready_.notify_all();
    for (std::thread& thread : threads_) {
        // The joinable check lets shutdown run a second time, as the destructor calls it again.
        if (thread.joinable()) thread.join();
    }
}

void WebTaskQueue::serve() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            task_ready_.wait(lock, [this] { return shutting_down_ || !tasks_.empty(); });
            // Only shutting down with nothing queued gets here with an empty deque, so tasks
            // queued before the shutdown still run.
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
            room_.notify_one();
        }
        try {
            task();
        } catch (...) {
            // httplib answers a failing page itself; anything else only ends this connection.
        }
    }
}

}  // namespace orbine_engine
