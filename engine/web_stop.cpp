/*
 * Stops a web server within a deadline by destroying it on a separate thread and waiting on a
 * future that the thread fulfils. A stop that misses the deadline is handed to the LateStops
 * singleton. LateStops keeps the thread and, on its first adoption, registers an exit handler that
 * joins every late thread it still holds.
 */
#include "web_stop.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace orbine_engine {

namespace {

struct Stopper {
    std::thread thread;
    std::future<void> done;
};

// The stops that ran past their time-out.
class LateStops {
public:
    // A function-local static, built on first use. This happens before adopt registers join_all,
    // so join_all runs before its destructor.
    static LateStops& instance() {
        static LateStops stops;
        return stops;
    }

    void adopt(Stopper stopper) {
        std::lock_guard lock(mutex_);
        if (!joined_at_exit_) {
            // Registered after this object and after the port registry were made, so it runs
            // before their destructors.
            std::atexit(join_all);
            joined_at_exit_ = true;
        }
        // Those that have finished since need only their join.
        std::erase_if(stoppers_, [](Stopper& late) {
            if (late.done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
                return false;
            }
            late.thread.join();
            return true;
        });
        stoppers_.push_back(std::move(stopper));
    }

private:
    static void join_all() {
        std::vector<Stopper> stoppers;
        {
            LateStops& stops = instance();
            std::lock_guard lock(stops.mutex_);
            // The threads are swapped out under the lock and joined outside it, so no join holds
            // the mutex.
            stoppers.swap(stops.stoppers_);
        }
        for (Stopper& stopper : stoppers) stopper.thread.join();
    }

    std::mutex mutex_;
    std::vector<Stopper> stoppers_;
    bool joined_at_exit_ = false;
};

}  // namespace

bool stop_within(std::unique_ptr<WebServer> server, int timeout_ms) {
    // Shared with the thread, so the promise lives as long as whichever side finishes last.
    auto stopped = std::make_shared<std::promise<void>>();
    Stopper stopper;
    stopper.done = stopped->get_future();
    stopper.thread = std::thread([server = std::move(server), stopped]() mutable {
        server.reset();
        stopped->set_value();
    });
    // A negative time-out counts as 0, so the stop is checked once without waiting.
    if (stopper.done.wait_for(std::chrono::milliseconds(std::max(timeout_ms, 0))) ==
        std::future_status::ready) {
        stopper.thread.join();
        return true;
    }
    LateStops::instance().adopt(std::move(stopper));
    return false;
}

}  // namespace orbine_engine
