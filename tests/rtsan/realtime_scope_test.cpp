// The scope itself: without these, a scope that checks nothing would pass every other test here.
#include "realtime_scope.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

using rtsan_test::in_realtime_scope;

constexpr int rtsan_exit_code = 43;

TEST(RealtimeScopeDeathTest, AnAllocationInsideIsReported) {
    int* volatile kept = nullptr;  // escapes, so the allocation cannot be left out
    EXPECT_EXIT(in_realtime_scope([&] { kept = new int(1); }),
                ::testing::ExitedWithCode(rtsan_exit_code), "RealtimeSanitizer.*malloc");
    delete kept;
}

TEST(RealtimeScopeDeathTest, ALockInsideIsReported) {
    EXPECT_EXIT(
        {
            std::mutex mutex;
            in_realtime_scope([&] { std::lock_guard lock(mutex); });
        },
        ::testing::ExitedWithCode(rtsan_exit_code), "RealtimeSanitizer.*pthread_mutex_lock");
}

TEST(RealtimeScope, WorkOutsideIsNotChecked) {
    in_realtime_scope([] {});
    int* volatile kept = new int(2);
    EXPECT_EQ(*kept, 2);
    delete kept;
}

}  // namespace
