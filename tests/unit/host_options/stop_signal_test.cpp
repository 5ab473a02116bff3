// The stop handler of jack-host and web-front, which pw-host's own handler calls.
#include "stop_signal.h"

#include <gtest/gtest.h>

#include <csignal>

#include "stop_signal_fixture.h"

namespace {

using SharedStopSignal = test_support::StopSignalFixture;
using test_support::has_default_action;

// Parameterised by the signal raised, on top of the shared stop-signal fixture.
class FirstStopSignal : public SharedStopSignal, public ::testing::WithParamInterface<int> {};

TEST_P(FirstStopSignal, RequestsTheStopAndRestoresTheDefaultActions) {
    // std::raise returns only after the handler has run on this thread, so the flag can be read
    // right away.
    std::raise(GetParam());
    EXPECT_TRUE(stop_requested.load());
    for (int restored : {SIGABRT, SIGINT, SIGTERM}) EXPECT_TRUE(has_default_action(restored));
}

INSTANTIATE_TEST_SUITE_P(IntAndTerm, FirstStopSignal, ::testing::Values(SIGINT, SIGTERM));

// EXPECT_EXIT runs the block in a child process. _Exit(0) is reached only if the second SIGINT
// failed to kill it, and in that case the test fails.
TEST_F(SharedStopSignal, SecondSignalEndsTheProcessAtOnce) {
    EXPECT_EXIT(
        {
            std::raise(SIGINT);
            std::raise(SIGINT);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGINT), "");
}

}  // namespace
