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
        server_sample_rate = 48000;
        refused_period_log = RefusedPeriodLog{};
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

    // Both outputs 0 in their first `frames` frames and untouched after them.
    bool outputs_silent_through(std::size_t frames) const {
        for (const auto& channel : outputs)
            for (std::size_t i = 0; i < max_frames; ++i)
                if (channel[i] != (i < frames ? 0.0f : untouched)) return false;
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

// jackd removes a client whose callback returns anything but 0 from the graph for good.
TEST_P(JackRefusedPeriod, GivesSilenceOnBothOutputsAndReturnsZero) {
    use_chunk(GetParam().chunk_frames);

    EXPECT_EQ(on_jack_process(GetParam().nframes, nullptr), 0);

    EXPECT_EQ(fake_engine::process_call_count(), 0u);
    ASSERT_EQ(fake_jack::buffer_fetches(), 2u);
    EXPECT_EQ(fake_jack::fetched_port(0), out_ports[0]);
    EXPECT_EQ(fake_jack::fetched_port(1), out_ports[1]);
    EXPECT_TRUE(outputs_silent_through(GetParam().nframes));
    EXPECT_EQ(logs.rt_lines(), std::vector<std::string>{GetParam().line});
    EXPECT_TRUE(logs.main_lines().empty());
}

INSTANTIATE_TEST_SUITE_P(
    NotAWholeNumberOfChunks, JackRefusedPeriod,
    ::testing::Values(
        RefusedCase{100, 64, "ERROR JACK bad number of frames 100 (expect a multiple of 64)"},
        RefusedCase{32, 64, "ERROR JACK bad number of frames 32 (expect a multiple of 64)"},
        RefusedCase{255, 64, "ERROR JACK bad number of frames 255 (expect a multiple of 64)"},
        RefusedCase{256, 0, "ERROR JACK bad number of frames 256 (expect a multiple of 0)"}));

TEST_F(JackProcessCallback, RefusalWithoutARealTimeLoggerStillGivesSilenceAndZero) {
    {
        // Replaces the fixture's real-time logger for this block, then leaves none.
        RtLogger replaced(LEVEL_ERROR);
    }
    EXPECT_EQ(rt_logger, nullptr);
    EXPECT_EQ(on_jack_process(100, nullptr), 0);
    EXPECT_TRUE(outputs_silent_through(100));
}

struct ReportCase {
    jack_nframes_t rate;
    jack_nframes_t nframes;
    std::uint32_t chunk_frames;
    unsigned periods_a_second;  // periods of nframes up to the first that starts a second later
};

void PrintTo(const ReportCase& report, std::ostream* out) {
    *out << report.nframes << " frames at " << report.rate << " Hz, chunk " << report.chunk_frames;
}

class JackRefusalReports : public JackProcessCallback,
                           public ::testing::WithParamInterface<ReportCase> {};

// A line for the first refused period, then none until a period starts a second of the server's
// time after the one reported.
TEST_P(JackRefusalReports, ComeOnceASecondOfTheServersTime) {
    const ReportCase& report = GetParam();
    use_chunk(report.chunk_frames);
    server_sample_rate = report.rate;

    std::vector<unsigned> reported_at;
    for (unsigned period = 0; period <= 2 * report.periods_a_second; ++period) {
        const std::size_t lines = logs.rt_lines().size();
        ASSERT_EQ(on_jack_process(report.nframes, nullptr), 0);
        if (logs.rt_lines().size() != lines) reported_at.push_back(period);
    }

    EXPECT_EQ(reported_at,
              (std::vector<unsigned>{0, report.periods_a_second, 2 * report.periods_a_second}));
}

INSTANTIATE_TEST_SUITE_P(Periods, JackRefusalReports,
                         ::testing::Values(ReportCase{48000, 100, 64, 480},
                                           ReportCase{48000, 128, 256, 375},
                                           ReportCase{44100, 100, 64, 441},
                                           ReportCase{96000, 250, 64, 384},
                                           ReportCase{48000, 255, 64, 189}));

TEST_F(JackProcessCallback, AProcessedPeriodLetsTheNextRefusalBeReportedAtOnce) {
    on_jack_process(100, nullptr);
    on_jack_process(100, nullptr);
    ASSERT_EQ(logs.rt_lines().size(), 1u);
    on_jack_process(chunk, nullptr);
    on_jack_process(100, nullptr);
    EXPECT_EQ(logs.rt_lines().size(), 2u);
}

TEST_F(JackProcessCallback, ThePeriodAfterARefusedOneIsProcessedAtOnceInPlace) {
    EXPECT_EQ(on_jack_process(100, nullptr), 0);
    EXPECT_EQ(on_jack_process(4 * chunk, nullptr), 0);

    EXPECT_EQ(fake_engine::process_call_count(), 4u);
    for (std::size_t c = 0; c < 2; ++c) {
        for (std::size_t i = 0; i < max_frames; ++i) {
            ASSERT_EQ(outputs[c][i], inputs[c][i] + static_cast<float>(i / chunk + 1))
                << "channel " << c << " frame " << i;
        }
    }
}

// Fails the processing calls whose bit is set in the mask that `context` points to.
bool fails_by_mask(void* context, std::uint64_t index) {
    return index < 64 && ((*static_cast<const std::uint64_t*>(context) >> index) & 1u) != 0;
}

class JackFailedEngineCall : public JackProcessCallback,
                             public ::testing::WithParamInterface<std::uint64_t> {};

// A failed call writes nothing, so the port buffer still holds an older period: its chunk must
// come out silent, and the next call that succeeds carries the stream on.
TEST_P(JackFailedEngineCall, GivesSilenceInItsOwnChunkOnly) {
    std::uint64_t failing = GetParam();
    fake_engine::fail_process_calls(fails_by_mask, &failing);

    EXPECT_EQ(on_jack_process(4 * chunk, nullptr), 0);

    // The fake adds the number of its successful call: 1 for the first that succeeds.
    float counter = 0.0f;
    for (std::size_t k = 0; k < 4; ++k) {
        const bool failed = ((failing >> k) & 1u) != 0;
        if (!failed) counter += 1.0f;
        for (std::size_t c = 0; c < 2; ++c) {
            for (std::size_t i = k * chunk; i < (k + 1) * chunk; ++i) {
                ASSERT_EQ(outputs[c][i], failed ? 0.0f : inputs[c][i] + counter)
                    << "channel " << c << " frame " << i;
            }
        }
    }
    EXPECT_TRUE(logs.rt_lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Calls, JackFailedEngineCall,
                         ::testing::Values(0b0001u, 0b0010u, 0b1010u, 0b1111u),
                         [](const auto& info) { return "Mask" + std::to_string(info.param); });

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

// Only a reported refusal builds a log record; the refusals between reports and the failed
// engine calls allocate nothing.
TEST_F(JackProcessCallback, UnreportedRefusalsAndFailedCallsAllocateNothing) {
    std::uint64_t failing = 0b0101;
    fake_engine::fail_process_calls(fails_by_mask, &failing);
    on_jack_process(100, nullptr);  // reported
    test_support::AllocationCounter allocations;
    for (int period = 0; period < 100; ++period) on_jack_process(100, nullptr);
    on_jack_process(4 * chunk, nullptr);
    EXPECT_EQ(allocations.count(), 0u);
    EXPECT_EQ(logs.rt_lines().size(), 1u);
    EXPECT_EQ(outputs[0][0], 0.0f);
}

}  // namespace
