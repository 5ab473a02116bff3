// on_process driven with real spa_io_position values. The fake engine adds a per-chunk counter
// (1, 2, ...) to every sample, so each processed sample shows which engine call made it.
#include "process_callback.h"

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

namespace {

using test_support::FakeDspPort;

constexpr std::uint32_t max_frames = 2048;
constexpr float untouched = 777.0f;  // preset in every output buffer before a period

// The known input: exact in float, different on each channel.
float input_signal(int ch, std::uint64_t k) {
    const auto value = static_cast<float>(k + 1);
    return ch == 0 ? value : -value;
}

// Output sample j of an instance with chunk c that was set up when the input stood at `start`:
// one chunk of zeros, then the input processed by the engine call that took it.
float expected_output(int ch, std::uint64_t start, std::uint32_t chunk, std::uint64_t j) {
    if (j < chunk) {
        return 0.0f;
    }
    const std::uint64_t k = j - chunk;
    return input_signal(ch, start + k) + static_cast<float>(k / chunk + 1);
}

class OnProcessTest : public ::testing::Test {
protected:
    OnProcessTest() {
        fake_engine::reset();
        data.in_ports = {&in[0], &in[1]};
        data.out_ports = {&out[0], &out[1]};
        data.factory = counting_factory();
    }

    // The real factory, counting its calls.
    InstanceFactory counting_factory() {
        return [this](std::uint32_t frames) {
            factory_frames.push_back(frames);
            return make_instance(settings, frames);
        };
    }

    // One cycle of `frames`: the inputs carry the next samples of the known signal and the
    // outputs start at `untouched`. Returns the number of engine calls in the cycle.
    // An output that shares an input's memory is preset first, so that it holds the input.
    std::uint64_t run_period(std::uint32_t frames) {
        for (int ch = 0; ch < 2; ++ch) {
            std::fill(out[ch].samples.begin(), out[ch].samples.end(), untouched);
            if (out[ch].shared != nullptr) {
                std::fill_n(out[ch].shared, frames, untouched);
            }
        }
        for (int ch = 0; ch < 2; ++ch) {
            for (std::uint32_t i = 0; i < frames; ++i) {
                in[ch].samples[i] = input_signal(ch, input_position + i);
            }
        }
        spa_io_position position{};
        position.clock.duration = frames;
        position.clock.nsec = clock_nsec;
        const std::uint64_t calls_before = fake_engine::process_call_count();
        on_process(&data, &position);
        input_position += frames;
        return fake_engine::process_call_count() - calls_before;
    }

    std::vector<float> output(int ch, std::uint32_t frames) const {
        const float* buffer = out[ch].shared ? out[ch].shared : out[ch].samples.data();
        return {buffer, buffer + frames};
    }
    std::vector<float> input(int ch, std::uint32_t frames) const {
        return {in[ch].samples.begin(), in[ch].samples.begin() + frames};
    }

    // Empty when `actual` is what the instance set up at `start` gives from output sample
    // `first` on; otherwise the first difference.
    static std::string mismatch(const std::vector<float>& actual, int ch, std::uint64_t start,
                                std::uint32_t chunk, std::uint64_t first = 0) {
        for (std::size_t j = 0; j < actual.size(); ++j) {
            const float wanted = expected_output(ch, start, chunk, first + j);
            if (actual[j] != wanted) {
                return "channel " + std::to_string(ch) + " sample " + std::to_string(first + j) +
                       ": " + std::to_string(actual[j]) + " instead of " + std::to_string(wanted);
            }
        }
        return "";
    }

    bool logged(const std::string& line) const {
        const auto lines = rt_log.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    InstanceSettings settings;  // no ports: no JSON listener, no web server
    FakeDspPort in[2]{FakeDspPort(max_frames), FakeDspPort(max_frames)};
    FakeDspPort out[2]{FakeDspPort(max_frames), FakeDspPort(max_frames)};
    std::vector<std::uint32_t> factory_frames;
    std::uint64_t input_position = 0;
    std::uint64_t clock_nsec = 0;  // the cycles' time on the graph clock
    test_support::RtLogCapture rt_log{LEVEL_DEBUG};
    FilterData data;  // last: its instance is torn down first
};

struct PeriodCase {
    std::uint32_t period;
    std::uint32_t chunk;
    std::vector<std::uint64_t> engine_calls;  // per period, from the first
    friend void PrintTo(const PeriodCase& c, std::ostream* os) {
        *os << "period " << c.period << ", chunk " << c.chunk;
    }
};

class ProcessingTest : public OnProcessTest, public ::testing::WithParamInterface<PeriodCase> {};

TEST_P(ProcessingTest, OutputIsTheProcessedInputDelayedByExactlyOneChunk) {
    const PeriodCase& c = GetParam();
    fake_engine::script().process_chunk_frames = c.chunk;

    std::vector<float> stream[2];
    for (std::size_t p = 0; p < c.engine_calls.size(); ++p) {
        EXPECT_EQ(run_period(c.period), c.engine_calls[p]) << "period " << p;
        for (int ch = 0; ch < 2; ++ch) {
            const std::vector<float> period_out = output(ch, c.period);
            stream[ch].insert(stream[ch].end(), period_out.begin(), period_out.end());
            // Unconsumed input and unplayed output always add up to one chunk.
            EXPECT_LT(data.in_fifos[ch].size(), c.chunk) << "period " << p;
            EXPECT_EQ(data.in_fifos[ch].size() + data.out_fifos[ch].size(), c.chunk)
                << "period " << p;
        }
    }
    for (int ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(mismatch(stream[ch], ch, 0, c.chunk), "");
    }
    EXPECT_EQ(factory_frames, std::vector<std::uint32_t>{c.period});
    EXPECT_EQ(data.frames, c.period);
    EXPECT_EQ(rt_log.lines(),
              (std::vector<std::string>{"INFO Process frames = " + std::to_string(c.period),
                                        "VERB5 Instance OK, creating buffers"}));
}

TEST_P(ProcessingTest, SteadyStatePeriodsAllocateNothing) {
    const PeriodCase& c = GetParam();
    fake_engine::script().process_chunk_frames = c.chunk;
    run_period(c.period);  // builds the instance; the FIFOs never need more room than reserved

    const std::uint64_t calls_before = fake_engine::process_call_count();
    test_support::AllocationCounter allocations;
    for (int p = 0; p < 64; ++p) {
        run_period(c.period);
    }
    EXPECT_EQ(allocations.count(), 0u);
    EXPECT_GT(fake_engine::process_call_count(), calls_before);
}

INSTANTIATE_TEST_SUITE_P(PeriodsAndChunks, ProcessingTest,
                         ::testing::Values(PeriodCase{256, 256, {1, 1, 1, 1}},
                                           PeriodCase{100, 64, {1, 2, 1, 2, 1, 2, 1, 2, 2}},
                                           PeriodCase{32, 64, {0, 1, 0, 1, 0, 1}},
                                           PeriodCase{1024, 256, {4, 4, 4}},
                                           PeriodCase{96, 256, {0, 0, 1, 0, 0, 1}}),
                         [](const auto& info) {
                             return "period" + std::to_string(info.param.period) + "_chunk" +
                                    std::to_string(info.param.chunk);
                         });

// Where the output buffers lie during one period.
enum class Layout {
    apart,
    fl_out_on_fl_in,   // one buffer for both, as when a port feeds its own node
    fr_out_in_fl_in,   // the FR output starts 100 samples into the FL input
    fr_out_in_fl_out,  // the FR output starts 100 samples into the FL output
};

struct RoadSegment {
    std::uint32_t period;         // a new instance from the first period of each segment
    std::vector<Layout> layouts;  // one period each
};

// Chunks of 64: the in-place road where the period is a whole number of chunks and no output
// lies on another buffer, the FIFO road otherwise, switching back and forth within one instance.
TEST_F(OnProcessTest, BothRoadsGiveTheSameStreamAcrossSwitchesAndPeriodChanges) {
    constexpr std::uint32_t chunk = 64;
    fake_engine::script().process_chunk_frames = chunk;
    using enum Layout;
    const std::vector<RoadSegment> segments{
        {256,
         {apart, apart, fl_out_on_fl_in, apart, fr_out_in_fl_in, fr_out_in_fl_in, apart,
          fr_out_in_fl_out, apart}},
        {192, {apart, fl_out_on_fl_in, apart, apart}},
        {96, {apart, apart, apart, fl_out_on_fl_in, apart}},
        {128, {fr_out_in_fl_in, apart, fl_out_on_fl_in, apart}},
    };

    for (const RoadSegment& segment : segments) {
        const std::uint64_t start = input_position;
        std::uint64_t played = 0;
        for (std::size_t p = 0; p < segment.layouts.size(); ++p) {
            SCOPED_TRACE("period " + std::to_string(segment.period) + " #" + std::to_string(p));
            const Layout layout = segment.layouts[p];
            out[0].shared = layout == fl_out_on_fl_in ? in[0].samples.data() : nullptr;
            out[1].shared = layout == fr_out_in_fl_in    ? in[0].samples.data() + 100
                            : layout == fr_out_in_fl_out ? out[0].samples.data() + 100
                                                         : nullptr;

            const std::uint64_t first_call = fake_engine::process_call_count();
            const std::uint64_t calls = run_period(segment.period);
            ASSERT_GE(calls, 1u);  // every period here holds at least one chunk
            if (segment.period % chunk == 0) {
                EXPECT_EQ(calls, segment.period / chunk);
            }
            // In place, the engine reads the input port's buffer itself.
            const float* engine_input = fake_engine::process_call(first_call).in[0];
            const bool in_place = engine_input >= in[0].samples.data() &&
                                  engine_input < in[0].samples.data() + max_frames;
            EXPECT_EQ(in_place, segment.period % chunk == 0 && layout == apart);

            // Written last, FR lies over all of FL but its first 100 samples.
            const std::uint32_t seen[2] = {layout == fr_out_in_fl_out ? 100 : segment.period,
                                           segment.period};
            for (int ch = 0; ch < 2; ++ch) {
                EXPECT_EQ(mismatch(output(ch, seen[ch]), ch, start, chunk, played), "");
                EXPECT_LT(data.in_fifos[ch].size(), chunk);
                EXPECT_EQ(data.in_fifos[ch].size() + data.out_fifos[ch].size(), chunk);
            }
            played += segment.period;
        }
    }
    EXPECT_EQ(factory_frames, (std::vector<std::uint32_t>{256, 192, 96, 128}));
}

// An engine whose chunk changes under a running process: at the first period that sees the new
// chunk the FIFOs are set up anew for it, as at a period change. What waited in them is dropped,
// the output starts again with one chunk of zeros of the new size and is from there the input
// delayed by the new chunk (a gain of 1 here); one WARN line per change. The second case is the
// one that corrupted the heap: the output FIFO gave up more samples than it held.
struct ChunkStep {
    std::uint32_t chunk;   // what the engine answers from this period on
    bool output_on_input;  // FL's output on its input: the FIFO road
};

class ChunkChangeTest : public OnProcessTest {
protected:
    void run_steps(std::uint32_t period, std::uint32_t first_chunk,
                   const std::vector<ChunkStep>& steps) {
        fake_engine::script().process_chunk_frames = first_chunk;
        fake_engine::script().processing = fake_engine::Processing::gain;
        std::uint32_t chunk = first_chunk;
        std::uint64_t start = 0;  // input position of the latest set-up
        std::vector<std::string> warnings;
        for (std::size_t p = 0; p < steps.size(); ++p) {
            SCOPED_TRACE("period #" + std::to_string(p) + ", chunk " +
                         std::to_string(steps[p].chunk));
            if (data.instance != nullptr) {
                fake_engine::change_process_chunk_frames(data.instance->process, steps[p].chunk);
            }
            if (p > 0 && steps[p].chunk != chunk) {
                warnings.push_back("WARN Engine chunk changed from " + std::to_string(chunk) +
                                   " to " + std::to_string(steps[p].chunk) +
                                   " frames, FIFOs set up anew");
                chunk = steps[p].chunk;
                start = input_position;
            }
            out[0].shared = steps[p].output_on_input ? in[0].samples.data() : nullptr;
            run_period(period);
            for (int ch = 0; ch < 2; ++ch) {
                const std::vector<float> actual = output(ch, period);
                for (std::uint32_t j = 0; j < period; ++j) {
                    const std::uint64_t k = input_position - period + j - start;
                    const float wanted = k < chunk ? 0.0f : input_signal(ch, start + k - chunk);
                    ASSERT_EQ(actual[j], wanted) << "channel " << ch << " sample " << j;
                }
                EXPECT_EQ(data.in_fifos[ch].size() + data.out_fifos[ch].size(), chunk);
            }
        }
        std::vector<std::string> logged_warnings;
        for (const std::string& line : rt_log.lines()) {
            if (line.rfind("WARN", 0) == 0) logged_warnings.push_back(line);
        }
        EXPECT_EQ(logged_warnings, warnings);
        EXPECT_EQ(factory_frames, std::vector<std::uint32_t>{period});
    }
};

TEST_F(ChunkChangeTest, AtAPeriodOfSeveralChunks) {
    run_steps(256, 64,
              {{64, false},
               {64, true},
               {256, false},
               {256, false},
               {128, false},
               {128, true},
               {128, false},
               {96, false},
               {96, false},
               {256, false}});
}

TEST_F(ChunkChangeTest, ToAChunkLongerThanThePeriod) {
    run_steps(128, 64,
              {{64, false},
               {64, false},
               {256, false},
               {256, false},
               {256, true},
               {256, false},
               {64, false},
               {64, true},
               {3000, false},
               {3000, false},
               {1, false}});
}

TEST_F(ChunkChangeTest, ToZeroTheInstanceIsInvalidAndThePeriodsPassThrough) {
    fake_engine::script().process_chunk_frames = 64;
    run_period(128);
    fake_engine::change_process_chunk_frames(data.instance->process, 0);
    EXPECT_EQ(run_period(128), 0u);
    EXPECT_EQ(data.instance, nullptr);
    EXPECT_EQ(output(0, 128), input(0, 128));
    EXPECT_TRUE(logged("WARN Invalid instance"));
}

// A chunk change needs no allocation once the FIFOs have had the room: an engine that flips
// between two chunks allocates only at the first change to the larger one.
TEST_F(ChunkChangeTest, FlippingBetweenTwoChunksAllocatesOnlyAtTheFirstGrowth) {
    fake_engine::script().process_chunk_frames = 64;
    run_period(128);
    fake_engine::change_process_chunk_frames(data.instance->process, 256);
    run_period(128);
    rt_logger->level = LEVEL_ERROR;  // the WARN lines' records would count too
    test_support::AllocationCounter allocations;
    for (int p = 0; p < 8; ++p) {
        fake_engine::change_process_chunk_frames(data.instance->process, p % 2 ? 256 : 64);
        run_period(128);
    }
    EXPECT_EQ(allocations.count(), 0u);
    EXPECT_EQ(data.fifo_chunk, 256u);
}

// A failed engine call gives silence for its chunk, never old audio, on either road; the stream
// goes on from the next call with the latency unchanged. With a gain of 1 and a chunk of 64,
// call i takes input chunk i and plays as output chunk i + 1; calls 1, 2 and 5 fail: call 1 gives
// the carried chunk on the in-place road, call 2 port frames.
class FailedCallTest : public OnProcessTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FailedCallTest, GivesSilenceForItsChunk) {
    const bool output_on_input = GetParam();  // true: the FIFO road
    constexpr std::uint32_t chunk = 64;
    constexpr std::uint32_t period = 128;
    fake_engine::script().process_chunk_frames = chunk;
    fake_engine::script().processing = fake_engine::Processing::gain;
    fake_engine::fail_process_calls(
        [](void*, std::uint64_t index) { return index == 1 || index == 2 || index == 5; });
    out[0].shared = output_on_input ? in[0].samples.data() : nullptr;
    for (int p = 0; p < 5; ++p) {
        SCOPED_TRACE("period #" + std::to_string(p));
        const std::uint64_t first_call = fake_engine::process_call_count();
        EXPECT_EQ(run_period(period), 2u);
        const float* engine_input = fake_engine::process_call(first_call).in[0];
        EXPECT_EQ(engine_input == in[0].samples.data(), !output_on_input);
        for (int ch = 0; ch < 2; ++ch) {
            const std::vector<float> actual = output(ch, period);
            for (std::uint32_t j = 0; j < period; ++j) {
                const std::uint64_t k = input_position - period + j;
                const std::uint64_t call = k / chunk - 1;
                const bool silent = k < chunk || call == 1 || call == 2 || call == 5;
                const float wanted = silent ? 0.0f : input_signal(ch, k - chunk);
                ASSERT_EQ(actual[j], wanted) << "channel " << ch << " sample " << k;
            }
        }
    }
    fake_engine::fail_process_calls(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Roads, FailedCallTest, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "ThroughTheFifos" : "InPlace");
});

TEST_F(OnProcessTest, NullInputIsSilenceAndNullOutputStillGivesUpItsSamples) {
    fake_engine::script().process_chunk_frames = 64;
    run_period(64);  // outputs the chunk of zeros; the first chunk waits in the output FIFOs

    in[0].has_buffer = false;
    out[1].has_buffer = false;
    EXPECT_EQ(run_period(64), 1u);
    EXPECT_EQ(mismatch(output(0, 64), 0, 0, 64, 64), "");  // the first chunk, as processed
    EXPECT_EQ(output(1, 64), std::vector<float>(64, untouched));

    in[0].has_buffer = true;
    out[1].has_buffer = true;
    run_period(64);
    // FL: the second call's silence plus its counter. FR: the second chunk, in step with FL.
    EXPECT_EQ(output(0, 64), std::vector<float>(64, 2.0f));
    EXPECT_EQ(mismatch(output(1, 64), 1, 0, 64, 128), "");
}

// Each way the factory's result can be unusable; a good factory a second later recovers.
struct FailureCase {
    const char* name;
    void (*arrange)(FilterData& data);
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

void engine_gives_no_process(FilterData&) { fake_engine::script().init_process_fails = true; }

void factory_throws(FilterData&) {
    fake_engine::script().new_parameters_fails = true;  // make_instance throws bad_alloc
}

void instance_without_process(FilterData& data) {
    data.factory = [](std::uint32_t) { return std::make_shared<ProcessInstance>(); };
}

void chunk_of_zero(FilterData& data) {
    data.factory = [](std::uint32_t) {
        auto instance = std::make_shared<ProcessInstance>();
        instance->process = orbine_InitProcess3("", instance->parameter_set, 0);
        return instance;
    };
}

class FactoryFailureTest : public OnProcessTest,
                           public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FactoryFailureTest, PassesThroughAndRetriesASecondLater) {
    GetParam().arrange(data);
    EXPECT_EQ(run_period(256), 0u);
    EXPECT_EQ(output(0, 256), input(0, 256));
    EXPECT_EQ(output(1, 256), input(1, 256));
    EXPECT_EQ(data.frames, 0u);
    EXPECT_EQ(data.instance, nullptr);
    EXPECT_EQ(rt_log.lines(),
              (std::vector<std::string>{"INFO Process frames = 256", "WARN Invalid instance"}));

    fake_engine::script() = fake_engine::Script{};
    data.factory = counting_factory();
    factory_frames.clear();
    clock_nsec += 1'000'000'000;
    const std::uint64_t start = input_position;
    EXPECT_EQ(run_period(256), 1u);
    EXPECT_EQ(factory_frames, std::vector<std::uint32_t>{256});
    EXPECT_EQ(data.frames, 256u);
    EXPECT_EQ(mismatch(output(0, 256), 0, start, 256), "");
    EXPECT_TRUE(logged("VERB5 Instance OK, creating buffers"));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FactoryFailureTest,
    ::testing::Values(FailureCase{"EngineGivesNoProcess", engine_gives_no_process},
                      FailureCase{"FactoryThrows", factory_throws},
                      FailureCase{"InstanceWithoutProcess", instance_without_process},
                      FailureCase{"ChunkOfZero", chunk_of_zero}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OnProcessTest, PassThroughWritesSilenceForNullInputAndSkipsNullOutput) {
    fake_engine::script().init_process_fails = true;
    in[0].has_buffer = false;
    out[1].has_buffer = false;
    run_period(128);
    EXPECT_EQ(output(0, 128), std::vector<float>(128, 0.0f));
    EXPECT_EQ(output(1, 128), std::vector<float>(128, untouched));
}

TEST_F(OnProcessTest, PeriodChangeBuildsTheNewInstanceBeforeReleasingTheOld) {
    fake_engine::script().process_chunk_frames = 96;
    run_period(256);
    run_period(256);  // 64 input samples and 32 output samples now wait in the FIFOs
    const ProcessHandle old_process = data.instance->process;

    fake_engine::script().process_chunk_frames = 128;
    const std::size_t calls_before = fake_engine::calls().size();
    const std::uint64_t start = input_position;
    EXPECT_EQ(run_period(512), 4u);

    EXPECT_EQ(factory_frames, (std::vector<std::uint32_t>{256, 512}));
    EXPECT_TRUE(logged("INFO Process frames = 512"));
    const std::vector<fake_engine::Call> calls = fake_engine::calls();
    std::vector<std::string> sequence;
    for (std::size_t i = calls_before; i < calls.size(); ++i) {
        if (calls[i].name == "orbine_InitProcess3" || calls[i].name == "orbine_ExitProcess") {
            sequence.push_back(calls[i].name + (calls[i].name == "orbine_ExitProcess"
                                                    ? " " + calls[i].args.at(0)
                                                    : std::string()));
        }
    }
    EXPECT_EQ(sequence, (std::vector<std::string>{
                            "orbine_InitProcess3",
                            "orbine_ExitProcess " + fake_engine::handle_text(old_process)}));
    EXPECT_EQ(data.frames, 512u);
    EXPECT_NE(data.instance->process, old_process);

    // What waited in the old FIFOs is gone: the output restarts with a chunk of the new size.
    EXPECT_EQ(mismatch(output(0, 512), 0, start, 128), "");
    EXPECT_EQ(mismatch(output(1, 512), 1, start, 128), "");
    run_period(512);
    EXPECT_EQ(mismatch(output(0, 512), 0, start, 128, 512), "");
}

TEST_F(OnProcessTest, FailedPeriodChangeReleasesTheRunningInstanceAndPassesThrough) {
    run_period(256);
    const ProcessHandle old_process = data.instance->process;
    fake_engine::script().init_process_fails = true;

    run_period(512);
    EXPECT_EQ(data.instance, nullptr);
    const std::vector<fake_engine::Call> calls = fake_engine::calls();
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const fake_engine::Call& call) {
        return call.name == "orbine_ExitProcess" &&
               call.args.at(0) == fake_engine::handle_text(old_process);
    }));
    EXPECT_EQ(output(0, 512), input(0, 512));
    EXPECT_EQ(data.frames, 256u);
    EXPECT_TRUE(logged("WARN Invalid instance"));

    // Back at the released instance's size: pass-through with no factory call, no allocation.
    {
        test_support::AllocationCounter allocations;
        run_period(256);
        EXPECT_EQ(allocations.count(), 0u);
    }
    EXPECT_EQ(output(1, 256), input(1, 256));
    EXPECT_EQ(factory_frames, (std::vector<std::uint32_t>{256, 512}));

    run_period(128);
    EXPECT_EQ(factory_frames, (std::vector<std::uint32_t>{256, 512, 128}));
}

TEST_F(OnProcessTest, NothingHappensWithoutAPeriod) {
    run_period(0);
    spa_io_position* no_position = nullptr;
    on_process(&data, no_position);
    EXPECT_TRUE(factory_frames.empty());
    EXPECT_EQ(output(0, max_frames), std::vector<float>(max_frames, untouched));
    EXPECT_TRUE(rt_log.lines().empty());
}

}  // namespace
