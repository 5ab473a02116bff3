// The shared stop handler installed for a test as jack-host and web-front install it, and the
// default actions put back after it.
#pragma once

#include <gtest/gtest.h>

#include <csignal>

#include "signal_actions.h"
#include "stop_signal.h"

namespace test_support {

class StopSignalFixture : public ::testing::Test {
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

}  // namespace test_support
