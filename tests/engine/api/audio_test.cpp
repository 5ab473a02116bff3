// The processing: the input gain from the configuration, applied per chunk on the audio thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "allocation_counter.h"
#include "audio_chunk.h"
#include "engine_fixture.h"
#include "net.h"
#include "temp_dir.h"

namespace {

using engine_test::Chunk;
using test_support::LineClient;

// True only when the engine answers exactly {"ok":true}; std::to_string writes the decibels with
// six decimals, so -6.0206 is sent as -6.020600.
bool set_gain(LineClient& client, double db) {
    return client.send_line(R"({"set":{"in":{"gain":)" + std::to_string(db) + "}}}") &&
           client.read_line() == R"({"ok":true})";
}

TEST(EngineAudioTest, ZeroDecibelsPassesEveryChunkSizeUnchanged) {
    for (const std::uint32_t frames : {32u, 64u, 128u, 256u}) {
        SCOPED_TRACE(frames);
        test_support::TempDir dir;
        ProcessHandle process = engine_test::make_process(dir.path(), {}, frames);
        ASSERT_NE(process, nullptr);
        Chunk chunk(frames);
        EXPECT_EQ(chunk.process(process), 0);
        // The check is exact equality: at 0 dB each output sample must be its input unchanged.
        for (std::size_t i = 0; i < frames; ++i) {
            ASSERT_EQ(chunk.out_left[i], chunk.in_left[i]);
            ASSERT_EQ(chunk.out_right[i], chunk.in_right[i]);
        }
        EXPECT_TRUE(chunk.guards_intact()) << "exactly one chunk is written";
        orbine_ExitProcess(process);
    }
}

TEST(EngineAudioTest, AGainSetBeforeAChunkAppliesToAllOfIt) {
    test_support::TempDir dir;
    const std::uint16_t port = test_support::free_tcp_port();
    engine_test::RunningProcess process(dir.path(), port);
    ASSERT_EQ(process.ready(), 0);
    LineClient client;
    ASSERT_TRUE(client.connect(port));

    struct Step {
        double db;
        float factor;  // the linear gain, to float precision
    };
    // Each factor is 10^(dB/20): -6.0206 dB gives 0.5, 24 dB gives 15.848932 and -60 dB gives
    // 0.001, and the last step returns to 1.
    for (const Step step :
         {Step{-6.0206, 0.5f}, Step{24.0, 15.848932f}, Step{-60.0, 0.001f}, Step{0.0, 1.0f}}) {
        SCOPED_TRACE(step.db);
        // The chunk before the set shows the gain still in force, and every step changes the
        // factor, so the new gain must differ from it.
        Chunk before(64, 7);
        before.process(process.handle());
        const float previous = before.uniform_gain();
        ASSERT_TRUE(set_gain(client, step.db));
        Chunk after(64, 8);
        after.process(process.handle());
        const float gain = after.uniform_gain();
        ASSERT_FALSE(std::isnan(gain)) << "one gain for the whole chunk";
        EXPECT_NEAR(gain, step.factor, step.factor * 1e-5f);
        EXPECT_NE(gain, previous);
    }
}

TEST(EngineAudioTest, ProcessingTakesNoAllocationAndOneGainPerChunkWhileTheGainChanges) {
    test_support::TempDir dir;
    const std::uint16_t port = test_support::free_tcp_port();
    engine_test::RunningProcess process(dir.path(), port);
    ASSERT_EQ(process.ready(), 0);
    std::atomic<bool> setting{true};
    std::atomic<int> sets{0};
    std::thread setter([&] {
        LineClient client;
        if (!client.connect(port)) return;
        // Sets 0, -1, ... -59 dB in turn and ends at the first failed set or when setting is
        // cleared; neighbouring settings are 1 dB apart, so uniform_gain tells them apart.
        for (int i = 0; setting && set_gain(client, -(i % 60)); ++i) ++sets;
    });

    // Chunks back to back until the gain has changed often enough to land inside some of them.
    Chunk chunk(64, 3);
    std::size_t allocations = 0;
    long chunks = 0;
    int mixed = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Runs until 500 sets have been accepted, with 30 seconds as the limit, and processes 100
    // chunks between checks.
    while (sets < 500 && std::chrono::steady_clock::now() < give_up) {
        for (int n = 0; n < 100; ++n, ++chunks) {
            {
                // Only the processing call is counted; uniform_gain runs outside the counter's
                // scope.
                test_support::AllocationCounter counter;
                chunk.process(process.handle());
                allocations += counter.count();
            }
            // A NaN means one chunk shows more than one factor, that is, a gain change landed
            // inside the chunk.
            if (std::isnan(chunk.uniform_gain())) ++mixed;
        }
    }
    setting = false;
    setter.join();
    EXPECT_GE(sets.load(), 500);
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(mixed, 0) << "a chunk never mixes two gains";
}

}  // namespace
