// The stand-in engine's orbine_ProcessAudio_Planar inside the real-time scope: every chunk size,
// and while the update thread changes the gain over the JSON port.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "audio_chunk.h"
#include "engine_fixture.h"
#include "net.h"
#include "realtime_scope.h"
#include "temp_dir.h"

namespace {

using engine_test::Chunk;
using rtsan_test::in_realtime_scope;

TEST(EngineProcessInRealtimeScope, EveryChunkSizeNeitherLocksNorAllocates) {
    for (const std::uint32_t frames : {32u, 64u, 128u, 256u}) {
        SCOPED_TRACE(frames);
        test_support::TempDir dir;
        ProcessHandle process = engine_test::make_process(dir.path(), {}, frames);
        ASSERT_NE(process, nullptr);
        Chunk chunk(frames);  // sized before the scope
        int failures = 0;
        in_realtime_scope([&] {
            // A nonzero return counts as a failure; 1000 calls per size.
            for (int n = 0; n < 1000; ++n) failures += chunk.process(process) != 0;
        });
        EXPECT_EQ(failures, 0);
        // Expects the last right-channel sample to pass through unchanged.
        EXPECT_EQ(chunk.out_right[frames - 1], chunk.in_right[frames - 1]);
        orbine_ExitProcess(process);
    }
}

TEST(EngineProcessInRealtimeScope, GainChangesOverTheJsonPortDoNotReachTheAudioThreadAsLocks) {
    test_support::TempDir dir;
    const std::uint16_t port = test_support::free_tcp_port();
    engine_test::RunningProcess process(dir.path(), port);
    ASSERT_EQ(process.ready(), 0);
    test_support::LineClient client;
    ASSERT_TRUE(client.connect(port));

    std::atomic<bool> running{true};
    std::atomic<long> chunks{0};
    std::thread audio([&] {
        Chunk chunk(64);
        in_realtime_scope([&] {
            while (running.load(std::memory_order_relaxed)) {
                chunk.process(process.handle());
                chunks.fetch_add(1, std::memory_order_relaxed);
            }
        });
    });
    int sets = 0;
    for (int i = 0; i < 200; ++i) {
        // Cycles the gain through 0, -1, … -39 dB.
        const std::string db = std::to_string(-(i % 40));
        // A set counts only if its reply is exactly the ok line.
        if (client.send_line(R"({"set":{"in":{"gain":)" + db + "}}}") &&
            client.read_line() == R"({"ok":true})") {
            ++sets;
        }
    }
    // Must come before join, or the audio loop never ends.
    running = false;
    audio.join();
    EXPECT_EQ(sets, 200);
    // Shows the audio thread really ran during the sets.
    EXPECT_GT(chunks.load(), 0);
}

}  // namespace
