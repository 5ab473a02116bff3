// Waiting in a test helper for what another thread or process does. Header only.
#pragma once

#include <chrono>
#include <thread>

namespace test_support {

// Asks `done` every `step` until it says true (true) or `timeout` has passed (false).
template <typename Done>
bool poll_until(Done done, std::chrono::milliseconds timeout,
                std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace test_support
