// The stop handler shared by jack-host and web-front.
#include "stop_signal.h"

#include <gtest/gtest.h>

#include <csignal>

#include "jack_client.h"

namespace {

bool has_default_action(int signal_number) {
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    return current.sa_handler == SIG_DFL;
}

class SharedStopSignal : public ::testing::Test {
protected:
    // As the programs install it; SIGABRT too, to see the handler hand it back.
    void SetUp() override {
        stop_requested.store(false);
        for (int signal_number : {SIGABRT, SIGTERM, SIGINT})
            std::signal(signal_number, handle_stop_signal);
    }
    void TearDown() override {
        for (int signal_number : {SIGABRT, SIGINT, SIGTERM}) std::signal(signal_number, SIG_DFL);
    }
};

class FirstStopSignal : public SharedStopSignal, public ::testing::WithParamInterface<int> {};

TEST_P(FirstStopSignal, RequestsTheStopAndRestoresTheDefaultActions) {
    std::raise(GetParam());
    EXPECT_TRUE(stop_requested.load());
    for (int restored : {SIGABRT, SIGINT, SIGTERM}) EXPECT_TRUE(has_default_action(restored));
}

INSTANTIATE_TEST_SUITE_P(IntAndTerm, FirstStopSignal, ::testing::Values(SIGINT, SIGTERM));

TEST_F(SharedStopSignal, SecondSignalEndsTheProcessAtOnce) {
    EXPECT_EXIT(
        {
            std::raise(SIGINT);
            std::raise(SIGINT);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGINT), "");
}

TEST_F(SharedStopSignal, StopFromJackLeavesTheHandlersInstalled) {
    on_jack_shutdown(nullptr);
    EXPECT_TRUE(stop_requested.load());
    EXPECT_FALSE(has_default_action(SIGINT));
    EXPECT_FALSE(has_default_action(SIGTERM));

    std::raise(SIGINT);
    EXPECT_TRUE(stop_requested.load());
    EXPECT_TRUE(has_default_action(SIGINT));
}

}  // namespace
