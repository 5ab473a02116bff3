// pw-host's stop handler on a real PipeWire main loop (no daemon needed): the signal only
// writes the stop event, and the loop quits on its own thread.
#include "stop_handler.h"

#include <gtest/gtest.h>
#include <pipewire/pipewire.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "filter_data.h"

namespace {

class StopHandlerTest : public ::testing::Test {
protected:
    StopHandlerTest() {
        pw_init(nullptr, nullptr);
        loop = pw_main_loop_new(nullptr);
        pw_host::attach_stop_event(loop);
        // The test's way out when the stop event never comes.
        timer = pw_loop_add_timer(pw_main_loop_get_loop(loop), on_timer, this);
    }
    ~StopHandlerTest() override {
        pw_host::filter_data = nullptr;
        pw_main_loop_destroy(loop);
        pw_deinit();
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGABRT, SIG_DFL);
    }

    // Runs the loop until something quits it; true when the stop event did, before `limit`.
    bool run_loop_stopped_by_event(std::chrono::milliseconds limit) {
        timespec value{};
        value.tv_sec = static_cast<time_t>(limit.count() / 1000);
        value.tv_nsec = static_cast<long>(limit.count() % 1000) * 1000000;
        pw_loop_update_timer(pw_main_loop_get_loop(loop), timer, &value, nullptr, false);
        pw_main_loop_run(loop);
        return !timed_out;
    }

    static void on_timer(void* self, std::uint64_t) {
        auto* test = static_cast<StopHandlerTest*>(self);
        test->timed_out = true;
        pw_main_loop_quit(test->loop);
    }

    static bool is_default(int signal_number) {
        struct sigaction action {};
        sigaction(signal_number, nullptr, &action);
        return action.sa_handler == SIG_DFL;
    }

    static void install_handlers() {
        std::signal(SIGTERM, pw_host::handle_stop_signal);
        std::signal(SIGINT, pw_host::handle_stop_signal);
        std::signal(SIGABRT, pw_host::handle_stop_signal);
    }

    pw_main_loop* loop = nullptr;
    spa_source* timer = nullptr;
    bool timed_out = false;
    FilterData data;
};

TEST_F(StopHandlerTest, SignalFromAnotherThreadQuitsTheLoopAndRestoresDefaults) {
    data.loop = loop;
    pw_host::filter_data = &data;
    install_handlers();

    // Only the sender may take the signal, so the handler surely runs on another thread than the
    // loop's; the sender lives until the loop has stopped, so a handler that a sanitizer defers
    // still runs.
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
    EXPECT_TRUE(run_loop_stopped_by_event(std::chrono::seconds(20)));
    stopped = true;
    sender.join();
    pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
    EXPECT_TRUE(is_default(SIGTERM));
    EXPECT_TRUE(is_default(SIGINT));
    EXPECT_TRUE(is_default(SIGABRT));
}

TEST_F(StopHandlerTest, SignalBeforeTheLoopRunsStillQuitsIt) {
    data.loop = loop;
    pw_host::filter_data = &data;
    install_handlers();
    raise(SIGINT);
    EXPECT_TRUE(run_loop_stopped_by_event(std::chrono::seconds(20)));
}

// Before main has stored the FilterData or its loop, a signal only restores the defaults.
struct EarlyCase {
    const char* name;
    bool filter_data_set;
    friend void PrintTo(const EarlyCase& c, std::ostream* os) { *os << c.name; }
};

class EarlySignalTest : public StopHandlerTest, public ::testing::WithParamInterface<EarlyCase> {};

TEST_P(EarlySignalTest, OnlyRestoresTheDefaultActions) {
    pw_host::filter_data = GetParam().filter_data_set ? &data : nullptr;  // data.loop stays null
    install_handlers();
    raise(SIGTERM);
    EXPECT_TRUE(is_default(SIGTERM));
    EXPECT_TRUE(is_default(SIGINT));
    EXPECT_TRUE(is_default(SIGABRT));
    EXPECT_FALSE(run_loop_stopped_by_event(std::chrono::milliseconds(200)));
}

INSTANTIATE_TEST_SUITE_P(Early, EarlySignalTest,
                         ::testing::Values(EarlyCase{"NoFilterData", false},
                                           EarlyCase{"NoLoop", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
