/*
 * Threads take tasks from one queue under one mutex: try_post queues a task and starts a thread
 * only when no idle one is free for it, serve loops taking and running tasks, and stop empties the
 * queue, drops each waiting task and joins every thread.
 */
#include "web/web_page_workers.h"

#include <system_error>

namespace orbine_engine {

PageWorkers::PageWorkers(std::size_t max_threads, std::size_t max_waiting)
    : max_threads_(max_threads), max_waiting_(max_waiting) {}

PageWorkers::~PageWorkers() { stop(); }

bool PageWorkers::try_post(Task task) {
    std::lock_guard lock(mutex_);
    // Counted with the running ones, so that the bound does not depend on how soon a new thread
    // takes its first task.
    if (stopping_ || running_ + waiting_.size() >= max_threads_ + max_waiting_) return false;
    // With one idle thread and no task waiting, 1 <= 0 fails and that thread takes the task
    // instead of a new one.
    if (idle_ <= waiting_.size() && threads_.size() < max_threads_) {
        try {
            threads_.emplace_back([this] { serve(); });
        } catch (const std::system_error&) {
            // The threads there are serve it, later.
            if (threads_.empty()) return false;
        }
    }
    waiting_.push_back(std::move(task));
    posted_.notify_one();
    return true;
}

void PageWorkers::stop() {
    std::deque<Task> dropped;
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(waiting_);
        threads.swap(threads_);
    }
    posted_.notify_all();
    for (Task& task : dropped) task.drop();
    for (std::thread& thread : threads) thread.join();
}

void PageWorkers::serve() {
    std::unique_lock lock(mutex_);
    while (true) {
        ++idle_;
        posted_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        --idle_;
        // Woken with nothing queued only when stopping, since stop takes the queue first; the
        // thread then ends.
        if (waiting_.empty()) return;
        Task task = std::move(waiting_.front());
        waiting_.pop_front();
        ++running_;
        lock.unlock();
        task.run();
        lock.lock();
        --running_;
    }
}

}  // namespace orbine_engine
