// The frames-per-chunk choice over the engine's list, with the INFO lines that explain it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_engine.h"
#include "instance_factory.h"
#include "log_capture.h"

namespace {

// engine_list is what GetPossibleChunkSizeInFrames returns, period is the value asked for, chunk
// is the expected choice, and lines are the INFO lines in order.
struct ChunkCase {
    const char* name;
    std::vector<std::uint32_t> engine_list;
    std::uint32_t period;
    std::uint32_t chunk;
    std::vector<std::string> lines;
};

const std::vector<std::uint32_t> usual_list{32, 64, 128, 256};
const std::string no_ratio = "INFO Did not find a good frames per chunk ratio";
const std::string use_default = "INFO Using default frames per chunk=64";

std::string selecting(std::uint32_t chunk, bool multiple) {
    return "INFO Selecting processing frames per chunk=" + std::to_string(chunk) +
           (multiple ? " (direct multiple)" : "");
}

class SelectChunkFrames : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(SelectChunkFrames, ChoosesAndExplains) {
    const ChunkCase& c = GetParam();
    fake_engine::Script script;
    script.chunk_sizes = c.engine_list;
    fake_engine::reset(script);
    test_support::LogCapture log;

    // The log is captured only for this call, so lines holds exactly what select_chunk_frames
    // wrote.
    EXPECT_EQ(select_chunk_frames(c.period), c.chunk);
    EXPECT_EQ(log.lines(), c.lines);
    // The list is read once, and not at all for a period of 0.
    const std::vector<std::string> expected_calls =
        c.period == 0 ? std::vector<std::string>{}
                      : std::vector<std::string>{"orbine_GetPossibleChunkSizeInFrames"};
    EXPECT_EQ(fake_engine::call_names(), expected_calls);
}

// The list is walked in order. An entry no larger than the period that divides it is taken, and a
// later such entry replaces it. The walk stops at the first larger entry, which is taken if it is
// a multiple of the period. For 96, 32 divides, 64 does not and 128 ends the walk, giving 32. For
// 48, neither 32 divides nor 64 is a multiple, giving the default 64. For {128, 32} and 64, 128
// comes first and is a multiple, so 32 is never looked at.
INSTANTIATE_TEST_SUITE_P(
    EngineLists, SelectChunkFrames,
    ::testing::Values(
        ChunkCase{"period_0", usual_list, 0, 64, {use_default}},
        ChunkCase{"empty_list", {}, 256, 64, {no_ratio, use_default}},
        ChunkCase{"exact_fit", usual_list, 256, 256, {selecting(256, false)}},
        ChunkCase{"last_smaller_divisor_skips_64", usual_list, 96, 32, {selecting(32, true)}},
        ChunkCase{"smaller_divisor", usual_list, 192, 64, {selecting(64, true)}},
        ChunkCase{"first_larger_multiple", usual_list, 16, 32, {selecting(32, true)}},
        ChunkCase{"nothing_fits", usual_list, 48, 64, {no_ratio, use_default}},
        ChunkCase{"beyond_the_list", usual_list, 512, 256, {selecting(256, true)}},
        ChunkCase{"walk_stops_at_first_larger", {128, 32}, 64, 128, {selecting(128, true)}},
        ChunkCase{"odd_period", usual_list, 4294967295u, 64, {no_ratio, use_default}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
