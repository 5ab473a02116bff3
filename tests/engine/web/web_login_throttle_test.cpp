// The log-in throttle on a clock of the test's own: the growing wait of a guessing address, the
// other addresses left alone, one count a minute in the log, and the bounded table.
#include "web/web_login_throttle.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using orbine_engine::WebLoginThrottle;
using namespace std::chrono_literals;
using Clock = WebLoginThrottle::Clock;

class WebLoginThrottleTest : public ::testing::Test {
protected:
    void advance(Clock::duration by) { now += by; }
    // Failures of `address` until it is held.
    void fail_until_held(const std::string& address) {
        for (int i = 0; i < WebLoginThrottle::FREE_FAILURES; ++i) throttle->failed(address, "x");
    }

    Clock::time_point now = Clock::time_point{} + 24h;
    std::vector<std::string> lines;
    std::unique_ptr<WebLoginThrottle> throttle = std::make_unique<WebLoginThrottle>(
        [this] { return now; }, [this](const std::string& line) { lines.push_back(line); });
};

TEST_F(WebLoginThrottleTest, TheWaitDoublesWithEachFailurePastTheFreeOnesUpToItsBound) {
    struct Step {
        int failures;  // in all, so far
        std::optional<std::chrono::seconds> wait;
    };
    const Step steps[] = {
        {1, std::nullopt}, {4, std::nullopt}, {5, 1s},    {6, 2s},    {7, 4s},
        {10, 32s},         {14, 512s},        {15, 900s}, {40, 900s},
    };
    int failures = 0;
    for (const Step& step : steps) {
        while (failures < step.failures) {
            // Each try made once the last wait is over, as a patient guesser would.
            if (const auto wait = throttle->hold("10.0.0.1")) advance(*wait);
            ASSERT_FALSE(throttle->hold("10.0.0.1"));
            throttle->failed("10.0.0.1", "admin");
            ++failures;
        }
        EXPECT_EQ(throttle->hold("10.0.0.1"), step.wait) << step.failures << " failures";
    }
    // Rounded up while it runs, and over once it has passed.
    advance(899'500ms);
    EXPECT_EQ(throttle->hold("10.0.0.1"), 1s);
    advance(500ms);
    EXPECT_EQ(throttle->hold("10.0.0.1"), std::nullopt);
}

TEST_F(WebLoginThrottleTest, OnlyTheGuessingAddressWaitsAndALogInFreesIt) {
    fail_until_held("10.0.0.1");
    EXPECT_TRUE(throttle->hold("10.0.0.1"));
    EXPECT_FALSE(throttle->hold("10.0.0.2"));
    // Held attempts do not make the wait longer.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(throttle->hold("10.0.0.1"), 1s);

    advance(1s);
    throttle->succeeded("10.0.0.1");
    throttle->failed("10.0.0.1", "x");
    EXPECT_FALSE(throttle->hold("10.0.0.1")) << "failures counted afresh";
}

TEST_F(WebLoginThrottleTest, AQuietAddressStartsAfresh) {
    fail_until_held("10.0.0.1");
    advance(WebLoginThrottle::FORGET_AFTER - 1s);
    throttle->failed("10.0.0.1", "x");
    EXPECT_EQ(throttle->hold("10.0.0.1"), 2s) << "not quiet long enough";
    advance(WebLoginThrottle::FORGET_AFTER);
    throttle->failed("10.0.0.1", "x");
    EXPECT_FALSE(throttle->hold("10.0.0.1"));
}

// A guesser at 100 tries a second for ten minutes, trying again whenever it is held.
TEST_F(WebLoginThrottleTest, AFloodIsLoggedAsOneCountAMinute) {
    long attempts = 0;
    for (auto end = now + 10min; now < end; advance(10ms)) {
        ++attempts;
        if (!throttle->hold("10.0.0.1")) throttle->failed("10.0.0.1", "setup");
    }
    throttle.reset();  // logs what is still counted

    ASSERT_GE(lines.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(lines[i], "Web login failed for user \"setup\" from 10.0.0.1");
    }
    long counted = 0;
    for (std::size_t i = 5; i < lines.size(); ++i) {
        const bool last = i + 1 == lines.size();
        const std::string& line = lines[i];
        SCOPED_TRACE(line);
        const std::string start = "Web login failed ";
        ASSERT_EQ(line.rfind(start, 0), 0u);
        const auto count_end = line.find(' ', start.size());
        counted += std::stol(line.substr(start.size(), count_end - start.size()));
        EXPECT_NE(line.find(" more times from 10.0.0.1 in the last "), std::string::npos);
        EXPECT_NE(line.find(" s, the last for user \"setup\""), std::string::npos);
        // The last one when the server stops, within the minute.
        if (!last) {
            EXPECT_NE(line.find(" in the last 60 s,"), std::string::npos) << "once a minute";
        }
    }
    EXPECT_EQ(lines.size(), 5u + 10u) << "the first failures, then one line a minute";
    EXPECT_EQ(counted + 5, attempts) << "every attempt logged, one way or the other";
}

TEST_F(WebLoginThrottleTest, AddressesPastTheTableAreHeldAsOne) {
    for (std::size_t i = 0; i < WebLoginThrottle::MAX_ADDRESSES; ++i) {
        throttle->failed("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), "x");
    }
    // Each of these has a single failure, but they share one record.
    for (int i = 0; i < WebLoginThrottle::FREE_FAILURES; ++i) {
        EXPECT_FALSE(throttle->hold("10.2.0." + std::to_string(i)));
        throttle->failed("10.2.0." + std::to_string(i), "x");
    }
    EXPECT_TRUE(throttle->hold("10.2.1.1")) << "a new address past the table";
    EXPECT_FALSE(throttle->hold("10.1.0.1")) << "one in the table";

    // Once the quiet addresses are forgotten, there is room again.
    advance(WebLoginThrottle::FORGET_AFTER);
    EXPECT_FALSE(throttle->hold("10.2.1.1"));
    throttle->failed("10.2.1.1", "x");
    EXPECT_FALSE(throttle->hold("10.2.1.1"));
}

}  // namespace
