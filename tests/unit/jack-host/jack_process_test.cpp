// The JACK process callback against the fake engine and fake port buffers.
#include "jack_process.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "allocation_counter.h"
#include "fake_engine.h"
#include "fake_jack.h"
#include "host_state.h"
#include "log_capture.h"

namespace {

constexpr std::uint32_t chunk = 64;
constexpr std::size_t max_frames = 4 * chunk;
constexpr float untouched = -99.0f;

// An instance with a fake-engine process of 64 frames per chunk, wired into the host state with
// four buffers of known content.
class JackProcessCallback : public ::testing::Test {
protected:
    void SetUp() override {
        fake_engine::reset();
        fake_jack::reset();
        instance = std::make_shared<ProcessInstance>();
        use_chunk(chunk);
        for (std::size_t c = 0; c < 2; ++c) {
            for (std::size_t i = 0; i < max_frames; ++i) {
                inputs[c][i] = static_cast<float>(1000 * (c + 1) + i);
                outputs[c][i] = untouched;
            }
            in_ports[c] = fake_jack::make_port(inputs[c].data());
            out_ports[c] = fake_jack::make_port(outputs[c].data());
        }
    }
    void TearDown() override {
        instance->stop();
        instance.reset();
    }

    // A new engine process of `frames` frames per chunk in the instance.
    void use_chunk(std::uint32_t frames) {
        instance->stop();
        instance->process = orbine_InitProcess3("/tmp", instance->parameter_set, frames);
        ASSERT_NE(instance->process, nullptr);
    }

    bool outputs_untouched() const {
        for (const auto& channel : outputs)
            for (float sample : channel)
                if (sample != untouched) return false;
        return true;
    }

    test_support::HostLogCapture logs;
    std::array<std::array<float, max_frames>, 2> inputs{};
    std::array<std::array<float, max_frames>, 2> outputs{};
};

TEST_F(JackProcessCallback, OneChunkIsOneEngineCallOnThePortBuffers) {
    EXPECT_EQ(on_jack_process(chunk, nullptr), 0);

    ASSERT_EQ(fake_engine::process_call_count(), 1u);
    const fake_engine::ProcessCall call = fake_engine::process_call(0);
    EXPECT_EQ(call.process, instance->process);
    EXPECT_EQ(call.in[0], inputs[0].data());
    EXPECT_EQ(call.in[1], inputs[1].data());
    EXPECT_EQ(call.out[0], outputs[0].data());
    EXPECT_EQ(call.out[1], outputs[1].data());
    // Both inputs first, then both outputs.
    ASSERT_EQ(fake_jack::buffer_fetches(), 4u);
    const jack_port_t* order[] = {in_ports[0], in_ports[1], out_ports[0], out_ports[1]};
    for (unsigned fetch = 0; fetch < 4; ++fetch) {
        EXPECT_EQ(fake_jack::fetched_port(fetch), order[fetch]) << "fetch " << fetch;
    }
    EXPECT_TRUE(logs.rt_lines().empty());
}

TEST_F(JackProcessCallback, EachChunkLandsAtItsOwnFramesWithNoDelay) {
    EXPECT_EQ(on_jack_process(4 * chunk, nullptr), 0);

    ASSERT_EQ(fake_engine::process_call_count(), 4u);
    for (std::uint32_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const fake_engine::ProcessCall call = fake_engine::process_call(k);
        for (std::size_t c = 0; c < 2; ++c) {
            EXPECT_EQ(call.in[c], inputs[c].data() + k * chunk);
            EXPECT_EQ(call.out[c], outputs[c].data() + k * chunk);
        }
    }
    // The fake adds the call's number (from 1): output frame i holds input frame i, processed by
    // the call of its own chunk.
    for (std::size_t c = 0; c < 2; ++c) {
        for (std::size_t i = 0; i < max_frames; ++i) {
            ASSERT_EQ(outputs[c][i], inputs[c][i] + static_cast<float>(i / chunk + 1))
                << "channel " << c << " frame " << i;
        }
    }
    EXPECT_TRUE(logs.rt_lines().empty());
}

TEST_F(JackProcessCallback, EmptyPeriodFetchesTheBuffersAndCallsNoEngine) {
    EXPECT_EQ(on_jack_process(0, nullptr), 0);
    EXPECT_EQ(fake_engine::process_call_count(), 0u);
    EXPECT_EQ(fake_jack::buffer_fetches(), 4u);
    EXPECT_TRUE(logs.rt_lines().empty());
}

struct RefusedCase {
    jack_nframes_t nframes;
    std::uint32_t chunk_frames;
    const char* line;
};

void PrintTo(const RefusedCase& refused, std::ostream* out) {
    *out << refused.nframes << " frames, chunk " << refused.chunk_frames;
}

class JackRefusedPeriod : public JackProcessCallback,
                          public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(JackRefusedPeriod, IsReportedOnTheRealTimeLoggerAndLeavesTheOutputs) {
    use_chunk(GetParam().chunk_frames);

    EXPECT_EQ(on_jack_process(GetParam().nframes, nullptr), 1);

    EXPECT_EQ(fake_engine::process_call_count(), 0u);
    EXPECT_EQ(fake_jack::buffer_fetches(), 0u);
    EXPECT_TRUE(outputs_untouched());
    EXPECT_EQ(logs.rt_lines(), std::vector<std::string>{GetParam().line});
    EXPECT_TRUE(logs.main_lines().empty());
}

INSTANTIATE_TEST_SUITE_P(
    NotAWholeNumberOfChunks, JackRefusedPeriod,
    ::testing::Values(
        RefusedCase{100, 64, "ERROR JACK bad number of frames 100 (expect a multiple of 64)"},
        RefusedCase{32, 64, "ERROR JACK bad number of frames 32 (expect a multiple of 64)"},
        RefusedCase{4294967295u, 64,
                    "ERROR JACK bad number of frames 4294967295 (expect a multiple of 64)"},
        RefusedCase{256, 0, "ERROR JACK bad number of frames 256 (expect a multiple of 0)"}));

TEST_F(JackProcessCallback, RefusalWithoutARealTimeLoggerStillReturnsOne) {
    {
        // Replaces the fixture's real-time logger for this block, then leaves none.
        RtLogger replaced(LEVEL_ERROR);
    }
    EXPECT_EQ(rt_logger, nullptr);
    EXPECT_EQ(on_jack_process(100, nullptr), 1);
    EXPECT_TRUE(outputs_untouched());
}

TEST_F(JackProcessCallback, ARefusedPeriodChangesNothingForTheNext) {
    EXPECT_EQ(on_jack_process(100, nullptr), 1);
    EXPECT_EQ(on_jack_process(2 * chunk, nullptr), 0);
    EXPECT_EQ(fake_engine::process_call_count(), 2u);
}

TEST_F(JackProcessCallback, NormalPathAllocatesNothing) {
    on_jack_process(4 * chunk, nullptr);  // anything lazy happens here
    test_support::AllocationCounter allocations;
    for (int period = 0; period < 100; ++period) {
        on_jack_process(4 * chunk, nullptr);
        on_jack_process(chunk, nullptr);
        on_jack_process(0, nullptr);
    }
    EXPECT_EQ(allocations.count(), 0u);
    EXPECT_EQ(fake_engine::process_call_count(), 4u + 100u * 5u);
}

}  // namespace
