#include "recording_check.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using test_support::check_recording;
using test_support::RecordedAudio;
using test_support::RecordingCheck;
using test_support::XrunMargin;

constexpr std::uint64_t first_frame = 48000;
constexpr std::size_t length = 1024;
constexpr XrunMargin margin{64, 128};

float signal(int channel, std::uint64_t frame) {
    return static_cast<float>(frame % 4096) / 4096.0f - static_cast<float>(channel);
}

// Two channels of the signal from `first_frame` on, with `xruns` reported and, when given,
// one wrong sample on the right channel at `wrong_frame`.
RecordedAudio made_recording(std::vector<std::uint64_t> xruns,
                             std::optional<std::uint64_t> wrong_frame = std::nullopt) {
    RecordedAudio recording;
    recording.channels.resize(2);
    for (std::uint64_t frame = first_frame; frame < first_frame + length; ++frame) {
        recording.frames.push_back(frame);
        for (int c = 0; c < 2; ++c) {
            recording.channels[static_cast<std::size_t>(c)].push_back(signal(c, frame));
        }
    }
    if (wrong_frame) recording.channels[1][*wrong_frame - first_frame] += 0.5f;
    recording.xrun_frames = std::move(xruns);
    return recording;
}

TEST(RecordingCheck, CleanRecordingPassesWithEverySampleCompared) {
    const RecordingCheck check = check_recording(made_recording({}), signal, margin);
    EXPECT_EQ(check.mismatch, "");
    EXPECT_EQ(check.checked, length);
    EXPECT_EQ(check.left_out, 0u);
    EXPECT_EQ(check.left_out_share(), 0.0);
}

TEST(RecordingCheck, OneWrongSampleFailsWithItsChannelAndFrame) {
    const RecordingCheck check =
        check_recording(made_recording({}, first_frame + 700), signal, margin);
    EXPECT_EQ(check.mismatch.rfind("channel 1 frame 48700 (sample 700 recorded): ", 0), 0u)
        << check.mismatch;
    EXPECT_EQ(check.mismatch_index, 700u);
}

struct XrunCase {
    const char* name;
    std::vector<std::uint64_t> xruns;
    std::uint64_t wrong_frame;
    bool excused;
    std::size_t left_out;  // when excused: the frames within the margins
};

class WrongSampleNearXruns : public ::testing::TestWithParam<XrunCase> {};

TEST_P(WrongSampleNearXruns, IsExcusedOnlyWithinTheMarginOfAReportedXrun) {
    const XrunCase& c = GetParam();
    const RecordingCheck check =
        check_recording(made_recording(c.xruns, first_frame + c.wrong_frame), signal, margin);
    if (c.excused) {
        EXPECT_EQ(check.mismatch, "");
        EXPECT_EQ(check.left_out, c.left_out);
        EXPECT_EQ(check.checked, length - c.left_out);
    } else {
        EXPECT_NE(check.mismatch.find("frame " + std::to_string(first_frame + c.wrong_frame)),
                  std::string::npos)
            << check.mismatch;
    }
}

constexpr std::uint64_t at(std::uint64_t offset) { return first_frame + offset; }

INSTANTIATE_TEST_SUITE_P(
    Cases, WrongSampleNearXruns,
    ::testing::Values(
        XrunCase{"AtTheXrun", {at(500)}, 500, true, 64 + 1 + 128},
        XrunCase{"FirstFrameOfTheMargin", {at(500)}, 436, true, 193},
        XrunCase{"LastFrameOfTheMargin", {at(500)}, 628, true, 193},
        XrunCase{"JustBeforeTheMargin", {at(500)}, 435, false, 0},
        XrunCase{"JustAfterTheMargin", {at(500)}, 629, false, 0},
        XrunCase{"FarFromAnyXrun", {at(100), at(900)}, 500, false, 0},
        XrunCase{"NearTheSecondOfTwoXruns", {at(100), at(900)}, 950, true, 193 + 188},
        XrunCase{"MarginOfAnXrunBeforeTheRecording", {first_frame - 100}, 20, true, 29},
        XrunCase{"OverlappingMarginsCountOnce", {at(500), at(550)}, 600, true, 64 + 50 + 129}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordingCheck, ComparesFromTheGivenSampleOn) {
    const RecordingCheck check =
        check_recording(made_recording({}, first_frame + 10), signal, margin, 11);
    EXPECT_EQ(check.mismatch, "");
    EXPECT_EQ(check.checked, length - 11);
}

TEST(RecordingCheck, SummarySaysHowMuchWasLeftOut) {
    const RecordingCheck check =
        check_recording(made_recording({at(500), first_frame + 5000}), signal, margin);
    EXPECT_EQ(check.xruns, 1u);
    EXPECT_EQ(check.summary(1024), "compared 0.8 s, left out 0.19 s (18.8%) around 1 xruns");
}

}  // namespace
