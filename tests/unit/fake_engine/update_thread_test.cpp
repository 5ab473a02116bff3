// orbine_StartUpdateThread blocks its thread until orbine_StopUpdateThread; the ready wait follows
// it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "fake_engine.h"

namespace {

using namespace std::chrono_literals;

// After fake_engine::reset, the first handle made here is logged as P1, as the first test expects.
ProcessHandle new_process() { return orbine_InitProcess3("/s", orbine_NewParameters(), 64); }

// An update thread inside orbine_StartUpdateThread; stopped at the end even when a check fails, so
// that a failing test cannot hang.
class UpdateThread {
public:
    UpdateThread(ProcessHandle process, int json_port) : process_(process) {
        // The task publishes its thread id before it blocks in orbine_StartUpdateThread, so id()
        // can compare it with the thread recorded for the call.
        result_ = std::async(std::launch::async, [this, json_port] {
            thread_id_.set_value(std::this_thread::get_id());
            return orbine_StartUpdateThread(process_, json_port);
        });
    }
    // The stop runs before result_ is destroyed; the std::async future's destructor waits for the
    // task and would otherwise block. Tests that already stopped the thread stop it a second time
    // here.
    ~UpdateThread() { orbine_StopUpdateThread(process_); }

    // A promise hands out its future only once, so id() can be called once per object.
    std::thread::id id() { return thread_id_.get_future().get(); }
    bool returns_within(std::chrono::milliseconds timeout) {
        return result_.wait_for(timeout) == std::future_status::ready;
    }
    // Reads the future once; returns_within only waits and does not consume it.
    int result() { return result_.get(); }

private:
    ProcessHandle process_;
    std::promise<std::thread::id> thread_id_;
    std::future<int> result_;
};

TEST(FakeEngineUpdateThread, BlocksUntilStoppedAndIsRecordedOnEntry) {
    fake_engine::reset();
    const ProcessHandle process = new_process();
    UpdateThread update(process, 4000);

    // Waits up to 10000 ms for the update thread to report ready; 0 means ready.
    EXPECT_EQ(orbine_WaitUpdateThreadReady(process, 10000), 0);
    const auto calls = fake_engine::calls();
    const auto start = std::find_if(calls.begin(), calls.end(), [](const fake_engine::Call& call) {
        return call.name == "orbine_StartUpdateThread";
    });
    ASSERT_NE(start, calls.end());
    // The call is recorded on entry, with the process handle and port as text, on the update
    // thread itself.
    EXPECT_EQ(start->args, (std::vector<std::string>{"P1", "4000"}));
    EXPECT_EQ(start->thread, update.id());

    // No return within 100 ms shows that the call blocks until a stop.
    EXPECT_FALSE(update.returns_within(100ms)) << "returned before the stop";
    EXPECT_EQ(orbine_StopUpdateThread(process), 0);
    ASSERT_TRUE(update.returns_within(10s));
    EXPECT_EQ(update.result(), 0);
}

TEST(FakeEngineUpdateThread, StopOfOneProcessLeavesTheOtherBlocked) {
    fake_engine::reset();
    const ProcessHandle first = new_process();
    const ProcessHandle second = new_process();
    UpdateThread first_update(first, 0);
    UpdateThread second_update(second, 0);
    EXPECT_EQ(orbine_WaitUpdateThreadReady(first, 10000), 0);
    EXPECT_EQ(orbine_WaitUpdateThreadReady(second, 10000), 0);

    // Stopping the second process must release only its own update thread.
    orbine_StopUpdateThread(second);
    EXPECT_TRUE(second_update.returns_within(10s));
    EXPECT_FALSE(first_update.returns_within(100ms));
    orbine_StopUpdateThread(first);
    EXPECT_TRUE(first_update.returns_within(10s));
}

TEST(FakeEngineUpdateThread, ReadyWaitResults) {
    fake_engine::reset();
    const ProcessHandle idle = new_process();
    const auto started = std::chrono::steady_clock::now();
    // With no update thread the wait returns a negative value, and only after the full 50 ms.
    EXPECT_LT(orbine_WaitUpdateThreadReady(idle, 50), 0) << "no update thread: time-out";
    EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);

    fake_engine::script().ready_result = -3;
    // A scripted ready_result comes back at once, even with a ten-minute timeout.
    EXPECT_EQ(orbine_WaitUpdateThreadReady(idle, 600000), -3) << "a scripted failure comes at once";

    // A positive scripted result is also returned once an update thread is running.
    fake_engine::script().ready_result = 5;
    UpdateThread update(idle, 0);
    EXPECT_EQ(orbine_WaitUpdateThreadReady(idle, 10000), 5);
}

TEST(FakeEngineUpdateThread, StopBeforeStartDoesNotHang) {
    fake_engine::reset();
    const ProcessHandle process = new_process();
    // The stop comes first, so the later start must return without blocking.
    orbine_StopUpdateThread(process);
    UpdateThread update(process, 0);
    EXPECT_TRUE(update.returns_within(10s));
}

}  // namespace
