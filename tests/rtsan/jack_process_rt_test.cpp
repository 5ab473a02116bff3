// jack-host's process callback inside the real-time scope, against the fake engine and the test's
// own JACK port buffers, with the real-time logger and its queue set up as in the program.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>

#include "fake_engine.h"
#include "fake_jack.h"
#include "host_state.h"
#include "jack_process.h"
#include "log_queue.h"
#include "logger.h"
#include "realtime_scope.h"

namespace {

using rtsan_test::in_realtime_scope;

constexpr std::uint32_t chunk = 64;
constexpr std::size_t max_frames = 16 * chunk;
constexpr int periods = 200;

class JackProcessInRealtimeScope : public ::testing::Test {
protected:
    void SetUp() override {
        init_logging();
        init_rt_logging();
        set_log_levels(LEVEL_DEBUG);  // a log line on the normal path would build a record
        fake_engine::reset();
        fake_jack::reset();
        server_sample_rate = 48000;
        refused_period_log = RefusedPeriodLog{};
        instance = std::make_shared<ProcessInstance>();
        instance->process = orbine_InitProcess3("/tmp", instance->parameter_set, chunk);
        ASSERT_NE(instance->process, nullptr);
        for (std::size_t c = 0; c < 2; ++c) {
            in_ports[c] = fake_jack::make_port(inputs[c].data());
            out_ports[c] = fake_jack::make_port(outputs[c].data());
        }
    }
    void TearDown() override {
        instance->stop();
        instance.reset();
    }

    std::array<std::array<float, max_frames>, 2> inputs{};
    std::array<std::array<float, max_frames>, 2> outputs{};
};

// A reported refusal (not a whole number of chunks) builds an ERROR record for the real-time
// logger, which may allocate by design: it is left out here.
TEST_F(JackProcessInRealtimeScope, WholeNumbersOfChunksNeitherLockNorAllocate) {
    for (const std::uint32_t frames : {chunk, 4 * chunk, 16 * chunk}) {
        SCOPED_TRACE(frames);
        const std::uint64_t calls_before = fake_engine::process_call_count();
        int failures = 0;
        in_realtime_scope([&] {
            for (int p = 0; p < periods; ++p) failures += on_jack_process(frames, nullptr);
        });
        EXPECT_EQ(failures, 0);
        EXPECT_EQ(fake_engine::process_call_count() - calls_before,
                  std::uint64_t{periods} * frames / chunk);
    }
}

bool every_other_call_fails(void* /*context*/, std::uint64_t index) { return index % 2 == 0; }

// The refusals between two reports give silence and nothing else; so do failed engine calls.
TEST_F(JackProcessInRealtimeScope, UnreportedRefusalsAndFailedCallsNeitherLockNorAllocate) {
    constexpr jack_nframes_t refused = chunk + 1;
    ASSERT_EQ(on_jack_process(refused, nullptr), 0);  // reported
    fake_engine::fail_process_calls(every_other_call_fails);
    const std::uint64_t calls_before = fake_engine::process_call_count();
    int failures = 0;
    in_realtime_scope([&] {
        // Fewer refused frames than a second holds: none of them is reported.
        for (int p = 0; p < periods; ++p) failures += on_jack_process(refused, nullptr);
        failures += on_jack_process(16 * chunk, nullptr);
    });
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(fake_engine::process_call_count() - calls_before, 16u);
}

}  // namespace
