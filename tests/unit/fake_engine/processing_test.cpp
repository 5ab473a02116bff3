// The scripted processing and the fixed record of processing calls.
#include <gtest/gtest.h>

#include <array>

#include "allocation_counter.h"
#include "fake_engine.h"

namespace {

// Two four-sample channels whose in and out pointers share the same arrays; a test that wants
// separate outputs repoints out.
struct Chunk {
    std::array<float, 4> left{1, 2, 3, 4};
    std::array<float, 4> right{-1, -2, -3, -4};
    const float* in[2]{left.data(), right.data()};
    float* out[2]{left.data(), right.data()};  // in place, as the JACK host hands its buffers
};

ProcessHandle new_process(std::uint32_t frames = 4) {
    return orbine_InitProcess3("/s", orbine_NewParameters(), frames);
}

// With the default script, each call adds the process's own call count, from 1, to every sample.
// first gets +1 then +2, turning 1..4 into 4..7 and -1..-4 into 2..-1, while second's single call
// adds 1.
TEST(FakeEngineProcessing, AddChunkCounterCountsEachProcessFromOne) {
    fake_engine::reset();
    const ProcessHandle first = new_process();
    const ProcessHandle second = new_process();
    Chunk a, b;
    orbine_ProcessAudio_Planar(first, a.in, a.out);
    orbine_ProcessAudio_Planar(first, a.in, a.out);
    orbine_ProcessAudio_Planar(second, b.in, b.out);
    EXPECT_EQ(a.left, (std::array<float, 4>{4, 5, 6, 7}));  // + 1, then + 2
    EXPECT_EQ(a.right, (std::array<float, 4>{2, 1, 0, -1}));
    EXPECT_EQ(b.left, (std::array<float, 4>{2, 3, 4, 5}));  // its own count
}

// The gain is read when InitProcess3 makes the process, so setting 8 afterwards leaves 0.5.
TEST(FakeEngineProcessing, GainIsTakenWhenTheProcessIsMade) {
    fake_engine::Script script;
    script.processing = fake_engine::Processing::gain;
    script.gain = 0.5f;
    fake_engine::reset(script);
    const ProcessHandle process = new_process();
    fake_engine::script().gain = 8.0f;  // too late for this process
    std::array<float, 4> left_out{}, right_out{};
    Chunk chunk;
    chunk.out[0] = left_out.data();
    // Separate outputs show that gain processing writes only the outputs and leaves the inputs as
    // they were.
    chunk.out[1] = right_out.data();
    orbine_ProcessAudio_Planar(process, chunk.in, chunk.out);
    EXPECT_EQ(left_out, (std::array<float, 4>{0.5f, 1, 1.5f, 2}));
    EXPECT_EQ(right_out, (std::array<float, 4>{-0.5f, -1, -1.5f, -2}));
    EXPECT_EQ(chunk.left, (std::array<float, 4>{1, 2, 3, 4})) << "input untouched";
}

// The process was made for 4 frames, but the scripted 2 limits processing to the first two samples
// of each channel. Left 1,2 become 2,3 with the +1 of the first call, and 3,4 stay.
TEST(FakeEngineProcessing, ScriptedChunkFramesLimitWhatIsWritten) {
    fake_engine::Script script;
    script.process_chunk_frames = 2;
    fake_engine::reset(script);
    const ProcessHandle process = new_process(4);
    EXPECT_EQ(orbine_GetProcessChunkFrames(process), 2u);
    Chunk chunk;
    orbine_ProcessAudio_Planar(process, chunk.in, chunk.out);
    EXPECT_EQ(chunk.left, (std::array<float, 4>{2, 3, 3, 4}));
}

// Only the first kept_process_calls calls are stored with their handle and buffer pointers, while
// the count covers all of them.
TEST(FakeEngineProcessing, KeepsTheFirstCallsAndCountsAll) {
    fake_engine::reset();
    const ProcessHandle process = new_process();
    Chunk chunk;
    const auto total = fake_engine::kept_process_calls + 10;
    for (std::uint64_t i = 0; i < total; ++i)
        orbine_ProcessAudio_Planar(process, chunk.in, chunk.out);

    EXPECT_EQ(fake_engine::process_call_count(), total);
    const auto last_kept = fake_engine::process_call(fake_engine::kept_process_calls - 1);
    EXPECT_EQ(last_kept.process, process);
    EXPECT_EQ(last_kept.in[0], chunk.left.data());
    EXPECT_EQ(last_kept.in[1], chunk.right.data());
    EXPECT_EQ(last_kept.out[0], chunk.left.data());
    EXPECT_EQ(last_kept.out[1], chunk.right.data());
    // A call past the kept ones reads as an empty record with a null process.
    EXPECT_EQ(fake_engine::process_call(fake_engine::kept_process_calls).process, nullptr);

    // reset clears both the count and the kept calls.
    fake_engine::reset();
    EXPECT_EQ(fake_engine::process_call_count(), 0u);
    EXPECT_EQ(fake_engine::process_call(0).process, nullptr);
}

// The process and chunk are set up before the counter exists. Over 100 rounds, the two calls the
// audio thread makes must show no allocation in it.
TEST(FakeEngineProcessing, AudioThreadCallsDoNotAllocate) {
    fake_engine::reset();
    const ProcessHandle process = new_process();
    Chunk chunk;
    test_support::AllocationCounter allocations;
    for (int i = 0; i < 100; ++i) {
        orbine_GetProcessChunkFrames(process);
        orbine_ProcessAudio_Planar(process, chunk.in, chunk.out);
    }
    EXPECT_EQ(allocations.count(), 0u);
}

}  // namespace
