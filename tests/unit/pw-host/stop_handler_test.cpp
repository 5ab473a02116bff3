// pw-host's stop handler on a real PipeWire main loop (no daemon needed): the signal only sets a
// flag and writes the stop event, and the loop quits on its own thread; without the event the
// loop finds the flag.
#include "stop_handler.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pipewire/pipewire.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "log_capture.h"
#include "signal_actions.h"

namespace {

// While set, the program's eventfd fails as it does when every descriptor is taken.
std::atomic<bool> eventfd_refused{false};

}  // namespace

extern "C" int eventfd(unsigned int initial_value, int flags) noexcept {
    if (eventfd_refused.load()) {
        errno = EMFILE;
        return -1;
    }
    using Eventfd = int (*)(unsigned int, int);
    static const auto next = reinterpret_cast<Eventfd>(dlsym(RTLD_NEXT, "eventfd"));
    return next(initial_value, flags);
}

namespace {

class StopHandlerTest : public ::testing::Test {
protected:
    StopHandlerTest() {
        pw_init(nullptr, nullptr);
        loop = pw_main_loop_new(nullptr);
        // The test's way out when the stop never comes.
        timer = pw_loop_add_timer(pw_main_loop_get_loop(loop), on_timer, this);
    }
    ~StopHandlerTest() override {
        pw_main_loop_destroy(loop);
        pw_deinit();
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGABRT, SIG_DFL);
    }

    // Runs the loop as pw-host does; true when a stop signal ended it before `limit`.
    bool run_until_stopped(std::chrono::milliseconds limit) {
        timespec value{};
        value.tv_sec = static_cast<time_t>(limit.count() / 1000);
        value.tv_nsec = static_cast<long>(limit.count() % 1000) * 1000000;
        pw_loop_update_timer(pw_main_loop_get_loop(loop), timer, &value, nullptr, false);
        pw_host::run_until_stop_signal(loop);
        return !timed_out;
    }

    static void on_timer(void* self, std::uint64_t) {
        auto* test = static_cast<StopHandlerTest*>(self);
        if (!test->attached) {
            // Only the flag ends the polling loop; waiting on would hang the test.
            std::fputs("the loop never saw the stop signal\n", stderr);
            std::_Exit(1);
        }
        test->timed_out = true;
        pw_main_loop_quit(test->loop);
    }

    static void expect_defaults_restored() {
        for (int signal_number : {SIGTERM, SIGINT, SIGABRT})
            EXPECT_TRUE(test_support::has_default_action(signal_number)) << signal_number;
    }

    // As pw-host does; remembered, so that the test knows which road the run takes.
    bool attach() {
        attached = pw_host::attach_stop_event(loop);
        return attached;
    }

    static void install_handlers() {
        std::signal(SIGTERM, pw_host::handle_stop_signal);
        std::signal(SIGINT, pw_host::handle_stop_signal);
        std::signal(SIGABRT, pw_host::handle_stop_signal);
    }

    // Sends SIGTERM from a thread of its own, the only one that may take it, so that the handler
    // surely runs on another thread than the loop's; the sender lives until the loop has
    // stopped, so that a handler which a sanitizer defers still runs.
    bool signal_from_another_thread_stops() {
        sigset_t stop_signals;
        sigemptyset(&stop_signals);
        sigaddset(&stop_signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
        std::atomic<bool> stopped{false};
        std::thread sender([&stopped, stop_signals] {
            pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
            kill(getpid(), SIGTERM);
            while (!stopped.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        const bool result = run_until_stopped(std::chrono::seconds(20));
        stopped = true;
        sender.join();
        pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
        return result;
    }

    pw_main_loop* loop = nullptr;
    spa_source* timer = nullptr;
    bool timed_out = false;
    bool attached = false;
};

TEST_F(StopHandlerTest, SignalFromAnotherThreadQuitsTheLoopAndRestoresDefaults) {
    ASSERT_TRUE(attach());
    install_handlers();
    EXPECT_TRUE(signal_from_another_thread_stops());
    expect_defaults_restored();
}

TEST_F(StopHandlerTest, SignalBeforeTheLoopRunsStillQuitsIt) {
    ASSERT_TRUE(attach());
    install_handlers();
    raise(SIGINT);
    EXPECT_TRUE(run_until_stopped(std::chrono::seconds(20)));
}

// During pw_init and the making of the loop there is no event yet: the signal restores the
// defaults at once and is not lost.
TEST_F(StopHandlerTest, SignalBeforeTheEventIsAttachedStillStops) {
    install_handlers();
    raise(SIGTERM);
    expect_defaults_restored();
    ASSERT_TRUE(attach());
    EXPECT_TRUE(run_until_stopped(std::chrono::seconds(20)));
}

TEST_F(StopHandlerTest, TheSignalIsUsedUpByTheRunItEnds) {
    ASSERT_TRUE(attach());
    install_handlers();
    raise(SIGINT);
    ASSERT_TRUE(run_until_stopped(std::chrono::seconds(20)));
    EXPECT_FALSE(run_until_stopped(std::chrono::milliseconds(200)));
}

// Without a descriptor for the event an ERROR line says so, and the first signal still ends the
// loop, which then looks at the flag.
TEST_F(StopHandlerTest, WithoutTheStopEventTheFirstSignalStillStops) {
    test_support::LogCapture log;
    eventfd_refused = true;
    attach();
    eventfd_refused = false;

    EXPECT_FALSE(attached);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"ERROR Stop event cannot be made (Too many open files); "
                                       "SIGINT and SIGTERM are looked for every 100 ms instead"});
    install_handlers();
    EXPECT_TRUE(signal_from_another_thread_stops());
    expect_defaults_restored();
}

}  // namespace
