// The serving threads of one web port: a fixed few, a bounded queue, and an accepting thread held
// back while the queue is full.
#include "web_task_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>

namespace {

using orbine_engine::WebTaskQueue;
using namespace std::chrono_literals;

TEST(WebTaskQueueTest, AFullQueueHoldsTheAcceptingThreadBackUntilAThreadIsFree) {
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ran{0};
    WebTaskQueue queue(1, 1);
    queue.enqueue([&] {
        started.set_value();
        released.wait();
        ++ran;
    });
    started.get_future().wait();
    queue.enqueue([&] { ++ran; });  // waits in the queue

    auto third = std::async(std::launch::async, [&] { queue.enqueue([&] { ++ran; }); });
    EXPECT_EQ(third.wait_for(100ms), std::future_status::timeout) << "the queue takes no more";
    release.set_value();
    EXPECT_EQ(third.wait_for(10s), std::future_status::ready);
    queue.shutdown();
    EXPECT_EQ(ran.load(), 3);
}

TEST(WebTaskQueueTest, ShutdownRunsWhatIsQueuedAndAFailingTaskEndsOnlyItself) {
    std::atomic<int> ran{0};
    {
        WebTaskQueue queue(2, 16);
        for (int i = 0; i < 16; ++i) {
            queue.enqueue([&ran, i] {
                if (i % 4 == 0) throw std::runtime_error("failing page");
                ++ran;
            });
        }
        queue.shutdown();
        EXPECT_EQ(ran.load(), 12);
    }  // a second shutdown, by the destructor, does nothing
    EXPECT_EQ(ran.load(), 12);
}

}  // namespace
