// pw-host's process callback in steady state inside the real-time scope, against the fake engine
// and test-owned port buffers, with the real-time logger and its queue set up as in the program.
#include <gtest/gtest.h>
#include <spa/node/io.h>

#include <cstdint>
#include <vector>

#include "fake_dsp_port.h"
#include "fake_engine.h"
#include "filter_data.h"
#include "instance_factory.h"
#include "log_queue.h"
#include "logger.h"
#include "process_callback.h"
#include "realtime_scope.h"

namespace {

using rtsan_test::in_realtime_scope;
using test_support::FakeDspPort;

constexpr std::uint32_t max_frames = 2048;
constexpr int steady_periods = 200;

struct PeriodCase {
    std::uint32_t period;
    std::uint32_t chunk;
};

class PwProcessInRealtimeScope : public ::testing::TestWithParam<PeriodCase> {
protected:
    PwProcessInRealtimeScope() {
        // Every level admitted: a log line on the steady path would build a record in the scope.
        init_logging();
        init_rt_logging();
        set_log_levels(LEVEL_DEBUG);
        fake_engine::reset();
        fake_engine::script().process_chunk_frames = GetParam().chunk;
        data.in_ports = {&in[0], &in[1]};
        data.out_ports = {&out[0], &out[1]};
        data.factory = [this](std::uint32_t frames) { return make_instance(settings, frames); };
    }

    void run_period(std::uint32_t frames) {
        spa_io_position position{};
        position.clock.duration = frames;
        on_process(&data, &position);
    }

    InstanceSettings settings;  // no ports: no JSON listener, no web server
    FakeDspPort in[2]{FakeDspPort(max_frames), FakeDspPort(max_frames)};
    FakeDspPort out[2]{FakeDspPort(max_frames), FakeDspPort(max_frames)};
    FilterData data;  // last: its instance is torn down first
};

TEST_P(PwProcessInRealtimeScope, SteadyStatePeriodsNeitherLockNorAllocate) {
    const std::uint32_t period = GetParam().period;
    // A period change builds the instance and its FIFOs on the audio thread, which blocks and
    // allocates by design: it stays outside the scope.
    run_period(period);
    ASSERT_EQ(data.frames, period);
    const std::uint64_t calls_before = fake_engine::process_call_count();

    in_realtime_scope([&] {
        for (int p = 0; p < steady_periods; ++p) run_period(period);
    });
    // Every chunk that filled up was processed (one more when leftovers add up to a chunk).
    const std::uint64_t chunks = std::uint64_t{steady_periods} * period / GetParam().chunk;
    const std::uint64_t calls = fake_engine::process_call_count() - calls_before;
    EXPECT_GE(calls, chunks);
    EXPECT_LE(calls, chunks + 1);
}

TEST_P(PwProcessInRealtimeScope, PortsWithoutBuffersNeitherLockNorAllocate) {
    const std::uint32_t period = GetParam().period;
    run_period(period);  // the period change, outside the scope as above
    in[1].has_buffer = false;
    out[0].has_buffer = false;

    in_realtime_scope([&] {
        for (int p = 0; p < steady_periods; ++p) run_period(period);
    });
    EXPECT_EQ(data.frames, period);
}

// A failed set-up is tried again only a second later on the cycle's clock, which stays at 0
// here: every period after it waits, passing through.
TEST_P(PwProcessInRealtimeScope, PeriodsWaitingToRetryAFailedSetUpNeitherLockNorAllocate) {
    const std::uint32_t period = GetParam().period;
    fake_engine::script().init_process_fails = true;
    run_period(period);  // the failed set-up, outside the scope as a period change
    ASSERT_EQ(data.instance, nullptr);

    in_realtime_scope([&] {
        for (int p = 0; p < steady_periods; ++p) run_period(period);
    });
    EXPECT_EQ(data.instance, nullptr);
}

// Failed engine calls give silence for their chunks on the same path: still no lock and no
// allocation.
TEST_P(PwProcessInRealtimeScope, FailingEngineCallsNeitherLockNorAllocate) {
    const std::uint32_t period = GetParam().period;
    run_period(period);  // the period change, outside the scope as above
    fake_engine::fail_process_calls([](void*, std::uint64_t index) { return index % 3 != 0; });
    const std::uint64_t calls_before = fake_engine::process_call_count();

    in_realtime_scope([&] {
        for (int p = 0; p < steady_periods; ++p) run_period(period);
    });
    fake_engine::fail_process_calls(nullptr);
    EXPECT_EQ(data.frames, period);
    EXPECT_GE(fake_engine::process_call_count() - calls_before,
              std::uint64_t{steady_periods} * period / GetParam().chunk);
}

// The excluded path, run inside the scope once: the sanitizer sees the callback's work, and a
// period change is exactly what it would report.
TEST_P(PwProcessInRealtimeScope, DeathTestAPeriodChangeInsideTheScopeIsReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the log queue's consumer thread runs
    const std::uint32_t period = GetParam().period;
    run_period(period);
    EXPECT_EXIT(in_realtime_scope([&] { run_period(period / 2); }), ::testing::ExitedWithCode(43),
                "RealtimeSanitizer");
}

INSTANTIATE_TEST_SUITE_P(PeriodsAndChunks, PwProcessInRealtimeScope,
                         ::testing::Values(PeriodCase{256, 256}, PeriodCase{100, 64},
                                           PeriodCase{32, 64}, PeriodCase{1024, 256},
                                           PeriodCase{96, 256}),
                         [](const auto& info) {
                             return "period" + std::to_string(info.param.period) + "_chunk" +
                                    std::to_string(info.param.chunk);
                         });

}  // namespace
