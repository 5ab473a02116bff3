// How often on_process runs a factory that fails: the same period size at most once a second on
// the cycle's clock, another size at once, each attempt with all its lines, the periods between
// passed through quietly.
#include <gtest/gtest.h>
#include <spa/node/io.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "fake_dsp_port.h"
#include "fake_engine.h"
#include "filter_data.h"
#include "instance_factory.h"
#include "log_capture.h"
#include "process_callback.h"

namespace {

using test_support::FakeDspPort;

constexpr std::uint64_t ms = 1'000'000;  // in clock nanoseconds
constexpr std::uint64_t second = 1000 * ms;
// A monotonic clock has long passed zero when PipeWire runs.
constexpr std::uint64_t boot = 4000 * second;
constexpr std::uint32_t max_frames = 1024;

class RetryTest : public ::testing::Test {
protected:
    RetryTest() {
        fake_engine::reset();
        fake_engine::script().init_process_fails = true;
        data.in_ports = {&in[0], &in[1]};
        data.out_ports = {&out[0], &out[1]};
        data.factory = [this](std::uint32_t frames) {
            attempts.push_back({frames, now});
            return make_instance(InstanceSettings{}, frames);
        };
        for (int ch = 0; ch < 2; ++ch) {
            std::fill(in[ch].samples.begin(), in[ch].samples.end(), ch == 0 ? 0.25f : -0.5f);
        }
    }

    // One cycle of `frames` that began at `nsec` on the clock.
    void cycle(std::uint32_t frames, std::uint64_t nsec) {
        now = nsec;
        for (FakeDspPort& port : out) {
            std::fill(port.samples.begin(), port.samples.end(), 0.0f);
        }
        spa_io_position position{};
        position.clock.duration = frames;
        position.clock.nsec = nsec;
        on_process(&data, &position);
    }

    bool passed_through(std::uint32_t frames) const {
        for (int ch = 0; ch < 2; ++ch) {
            if (!std::equal(in[ch].samples.begin(), in[ch].samples.begin() + frames,
                            out[ch].samples.begin())) {
                return false;
            }
        }
        return true;
    }

    struct Attempt {
        std::uint32_t frames;
        std::uint64_t nsec;
    };

    FakeDspPort in[2]{FakeDspPort(max_frames), FakeDspPort(max_frames)};
    FakeDspPort out[2]{FakeDspPort(max_frames), FakeDspPort(max_frames)};
    std::uint64_t now = 0;
    std::vector<Attempt> attempts;
    test_support::HostLogCapture log{LEVEL_INFO};
    FilterData data;  // last: its instance is torn down first
};

// 48 kHz periods of 256 for a little under five seconds: an attempt at the start and then one a
// second, each as soon as its second is over, with all its lines; nothing in between.
TEST_F(RetryTest, AFailingFactoryRunsOnceASecondAtOnePeriodSize) {
    constexpr std::uint32_t frames = 256;
    constexpr std::uint64_t period = frames * second / 48000;
    for (std::uint64_t t = 0; t < 4800 * ms; t += period) {
        cycle(frames, boot + t);
        ASSERT_TRUE(passed_through(frames)) << "at " << t / ms << " ms";
    }

    ASSERT_EQ(attempts.size(), 5u);
    EXPECT_EQ(attempts[0].nsec, boot);
    for (std::size_t i = 1; i < attempts.size(); ++i) {
        const std::uint64_t gap = attempts[i].nsec - attempts[i - 1].nsec;
        EXPECT_GE(gap, second) << "attempt " << i;
        EXPECT_LT(gap, second + period) << "attempt " << i;
    }

    std::vector<std::string> rt_lines;
    std::size_t fatal_lines = 0;
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        rt_lines.insert(rt_lines.end(), {"INFO Process frames = 256", "WARN Invalid instance"});
    }
    for (const std::string& line : log.main_lines()) {
        fatal_lines += line == "FATAL Error creating the process, aborting";
    }
    EXPECT_EQ(log.rt_lines(), rt_lines);
    EXPECT_EQ(fatal_lines, attempts.size());
}

TEST_F(RetryTest, PeriodsBetweenAttemptsAllocateNothing) {
    cycle(256, boot);
    ASSERT_EQ(attempts.size(), 1u);
    test_support::AllocationCounter allocations;
    for (std::uint64_t t = 5 * ms; t < second; t += 5 * ms) {
        cycle(256, boot + t);
    }
    EXPECT_EQ(allocations.count(), 0u);
    EXPECT_EQ(attempts.size(), 1u);
}

// One cycle of a timeline, its time counted from the first.
struct Step {
    std::uint32_t frames;
    std::uint64_t at;
    bool factory_works;
    bool attempt;  // whether the factory runs in this cycle
};

struct Timeline {
    const char* name;
    std::vector<Step> steps;
    friend void PrintTo(const Timeline& t, std::ostream* os) { *os << t.name; }
};

class RetryTimelineTest : public RetryTest, public ::testing::WithParamInterface<Timeline> {};

TEST_P(RetryTimelineTest, FactoryRunsWhereTheTimelineSays) {
    const std::vector<Step>& steps = GetParam().steps;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        fake_engine::script().init_process_fails = !step.factory_works;
        const std::size_t before = attempts.size();
        cycle(step.frames, boot + step.at);
        EXPECT_EQ(attempts.size() - before, step.attempt ? 1u : 0u)
            << "step " << i << ": " << step.frames << " frames at " << step.at / ms << " ms";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Timelines, RetryTimelineTest,
    ::testing::Values(Timeline{"ASecondOnTheClockNotInCycles",
                               {{256, 0, false, true},
                                {256, 1 * ms, false, false},
                                {256, second - 1, false, false},
                                {256, second, false, true},
                                {256, second + 1, false, false},
                                {256, 2 * second + 500 * ms, false, true}}},
                      Timeline{"ANewSizeRunsAtOnce",
                               {{256, 0, false, true},
                                {128, 1 * ms, false, true},
                                {128, 2 * ms, false, false},
                                {256, 3 * ms, false, true},  // the last failure was at 128
                                {256, 4 * ms, false, false},
                                {512, 5 * ms, false, true}}},
                      Timeline{
                          "ASuccessEndsTheWait",
                          {{512, 0, false, true},
                           {256, 1 * ms, true, true},
                           {512, 2 * ms, false, true},  // the last attempt, at 256, passed
                           {512, 3 * ms, false, false},
                           // the instance for 256 was released; its size passes through, as always
                           {256, 4 * ms, true, false},
                           {512, second + 2 * ms, true, true},
                           {512, second + 3 * ms, true, false}}},
                      Timeline{"AClockThatStepsBackDoesNotHold",
                               {{256, second, false, true}, {256, 0, false, true}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RetryTest, AFactoryThatWorksAgainStartsProcessingWithinASecond) {
    cycle(256, boot);
    fake_engine::script().init_process_fails = false;  // the engine could start now
    cycle(256, boot + 500 * ms);
    EXPECT_EQ(data.instance, nullptr);
    EXPECT_TRUE(passed_through(256));

    cycle(256, boot + second);
    ASSERT_NE(data.instance, nullptr);
    EXPECT_EQ(data.frames, 256u);
    EXPECT_EQ(attempts.size(), 2u);
    const std::uint64_t calls = fake_engine::process_call_count();
    EXPECT_GT(calls, 0u);
    cycle(256, boot + second + 5 * ms);
    EXPECT_GT(fake_engine::process_call_count(), calls);
    EXPECT_EQ(attempts.size(), 2u);
}

}  // namespace
