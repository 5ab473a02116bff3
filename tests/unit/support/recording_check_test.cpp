/*
 * Tests check_recording on two-channel recordings built from a known signal: a clean one, one with
 * a single wrong sample, wrong samples near reported xruns, and a comparison that begins at a
 * later sample. made_recording fills frames 48000 to 49023 from signal, shifts chosen
 * right-channel samples by 0.5 and attaches the xrun frames. Each test then reads the resulting
 * RecordingCheck's mismatch text, its counts of checked, left-out and xrun frames, or its summary
 * line.
 */
#include "recording_check.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using test_support::check_recording;
using test_support::RecordedAudio;
using test_support::RecordingCheck;
using test_support::XrunMargin;

// Starting away from 0 keeps frame numbers apart from sample indices, so the mismatch text can be
// checked for both (frame 48700 is sample 700).
constexpr std::uint64_t first_frame = 48000;
constexpr std::size_t length = 1024;
// The cases below expect 64 frames excused before an xrun and 128 after: for an xrun at offset
// 500, offsets 436 to 628.
constexpr XrunMargin margin{64, 128};

constexpr std::uint64_t at(std::uint64_t offset) { return first_frame + offset; }

// A ramp in [0, 1) that repeats every 4096 frames, moved down by the channel number so the two
// channels never match. For example, frame 48000 gives 2944 / 4096 = 0.71875 on channel 0 and
// -0.28125 on channel 1.
float signal(int channel, std::uint64_t frame) {
    return static_cast<float>(frame % 4096) / 4096.0f - static_cast<float>(channel);
}

// Two channels of the signal from `first_frame` on, with `xruns` reported and a wrong sample on
// the right channel at each of `wrong_frames`.
RecordedAudio made_recording(std::vector<std::uint64_t> xruns,
                             const std::vector<std::uint64_t>& wrong_frames = {}) {
    RecordedAudio recording;
    recording.channels.resize(2);
    for (std::uint64_t frame = first_frame; frame < first_frame + length; ++frame) {
        recording.frames.push_back(frame);
        for (int c = 0; c < 2; ++c) {
            recording.channels[static_cast<std::size_t>(c)].push_back(signal(c, frame));
        }
    }
    // frame - first_frame is the sample index, so every wrong frame must lie in first_frame ..
    // first_frame + length - 1.
    for (std::uint64_t frame : wrong_frames) recording.channels[1][frame - first_frame] += 0.5f;
    recording.xrun_frames = std::move(xruns);
    return recording;
}

TEST(RecordingCheck, CleanRecordingPassesWithEverySampleCompared) {
    const RecordingCheck check = check_recording(made_recording({}), signal, margin);
    EXPECT_EQ(check.mismatch, "");
    // checked counts frames, not samples: two channels still give 1024.
    EXPECT_EQ(check.checked, length);
    EXPECT_EQ(check.left_out, 0u);
    EXPECT_EQ(check.left_out_share(), 0.0);
}

TEST(RecordingCheck, OneWrongSampleFailsWithItsChannelAndFrame) {
    const RecordingCheck check = check_recording(made_recording({}, {at(700)}), signal, margin);
    // rfind at position 0 is a prefix test: the message must start with the channel, the frame and
    // the sample index.
    EXPECT_EQ(check.mismatch.rfind("channel 1 frame 48700 (sample 700 recorded): ", 0), 0u)
        << check.mismatch;
}

// One wrong right-channel sample at wrong_frame, with xruns reported at the listed frames; excused
// says whether the check should let it pass.
struct XrunCase {
    const char* name;
    std::vector<std::uint64_t> xruns;
    std::uint64_t wrong_frame;
    bool excused;
};

class WrongSampleNearXruns : public ::testing::TestWithParam<XrunCase> {};

TEST_P(WrongSampleNearXruns, IsExcusedOnlyWithinTheMarginOfAReportedXrun) {
    const XrunCase& c = GetParam();
    const RecordingCheck check =
        check_recording(made_recording(c.xruns, {c.wrong_frame}), signal, margin);
    if (c.excused) {
        EXPECT_EQ(check.mismatch, "");
        // An excused sample costs exactly its own frame: one frame left out, all the rest checked.
        EXPECT_EQ(check.left_out, 1u);
        EXPECT_EQ(check.checked, length - 1);
    } else {
        EXPECT_NE(check.mismatch.find("frame " + std::to_string(c.wrong_frame) + " "),
                  std::string::npos)
            << check.mismatch;
    }
}

// Edges follow from the 64/128 margin around at(500): 436 and 628 are in, 435 and 629 are out. An
// xrun at 47900, before the recording, still covers frames up to 48028, so at(20) = 48020 is
// excused. Margins of 500 and 550 together cover 436 to 678.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrongSampleNearXruns,
    ::testing::Values(XrunCase{"AtTheXrun", {at(500)}, at(500), true},
                      XrunCase{"FirstFrameOfTheMargin", {at(500)}, at(436), true},
                      XrunCase{"LastFrameOfTheMargin", {at(500)}, at(628), true},
                      XrunCase{"JustBeforeTheMargin", {at(500)}, at(435), false},
                      XrunCase{"JustAfterTheMargin", {at(500)}, at(629), false},
                      XrunCase{"FarFromAnyXrun", {at(100), at(900)}, at(500), false},
                      XrunCase{"NearTheSecondOfTwoXruns", {at(100), at(900)}, at(950), true},
                      XrunCase{
                          "MarginOfAnXrunBeforeTheRecording", {first_frame - 100}, at(20), true},
                      XrunCase{"BetweenTwoOverlappingMargins", {at(500), at(550)}, at(600), true}),
    [](const auto& info) { return std::string(info.param.name); });

// Being inside a margin excuses only wrong samples; correct ones near the xrun are still counted
// as checked.
TEST(RecordingCheck, RightSamplesNextToAnXrunStillCount) {
    const RecordingCheck check = check_recording(made_recording({at(500)}), signal, margin);
    EXPECT_EQ(check.checked, length);
    EXPECT_EQ(check.left_out, 0u);
    EXPECT_EQ(check.xruns, 1u);
}

TEST(RecordingCheck, ComparesFromTheGivenSampleOn) {
    // Comparing from sample 11 skips indices 0 to 10, including the wrong one at 10, which leaves
    // 1024 - 11 = 1013 checked.
    const RecordingCheck check = check_recording(made_recording({}, {at(10)}), signal, margin, 11);
    EXPECT_EQ(check.mismatch, "");
    EXPECT_EQ(check.checked, length - 11);
}

TEST(RecordingCheck, SummarySaysHowMuchWasLeftOut) {
    std::vector<std::uint64_t> disturbed;
    // Offsets 500 to 599 all lie inside the margin 436 to 628 of the xrun at 500, so all 100
    // frames are left out and none fails.
    for (std::uint64_t offset = 500; offset < 600; ++offset) disturbed.push_back(at(offset));
    // The second xrun comes after the recording and does not count.
    const RecordingCheck check =
        check_recording(made_recording({at(500), at(5000)}, disturbed), signal, margin);
    EXPECT_EQ(check.xruns, 1u);
    EXPECT_EQ(check.left_out, 100u);
    // With 1024 passed as the rate, 924 compared frames give 0.9 s, and 100 left-out frames give
    // 0.0977 s, printed as 0.10 s and 9.8%.
    EXPECT_EQ(check.summary(1024), "compared 0.9 s, left out 0.10 s (9.8%) around 1 xruns");
}

}  // namespace
