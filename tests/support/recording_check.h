// A long recording compared sample by sample with what should have come out. A wrong sample is
// left out only within the margin of an xrun the server reported while the recording was made:
// a disturbed cycle is not our fault, a wrong sample anywhere else is. Right samples count as
// checked wherever they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace test_support {

struct RecordedAudio {
    std::vector<std::uint64_t> frames;         // the clock frame of each sample
    std::vector<std::vector<float>> channels;  // channels[c][j] was recorded at frames[j]
    std::vector<std::uint64_t> xrun_frames;    // where the server reported an xrun, ascending
};

// How far around a reported xrun frame the samples are left out.
struct XrunMargin {
    std::uint64_t before = 0;
    std::uint64_t after = 0;
};

// The sample that should have been recorded on `channel` at clock frame `frame`.
using ExpectedSample = std::function<float(int channel, std::uint64_t frame)>;

struct RecordingCheck {
    std::size_t checked = 0;   // frames right on every channel
    std::size_t left_out = 0;  // wrong frames left out as they were next to a reported xrun
    std::size_t xruns = 0;     // reported xruns that fell within the recording
    std::string mismatch;      // the first wrong sample, empty when all checked ones are right

    // The share of the frames looked at that was left out, from 0 to 1.
    double left_out_share() const;
    // One line for the test's output: what was checked and what was left out.
    std::string summary(std::uint32_t rate = 48000) const;
};

// Compares the recording from sample `from` on; stops at the first wrong sample that no reported
// xrun excuses.
RecordingCheck check_recording(const RecordedAudio& recording, const ExpectedSample& expected,
                               XrunMargin margin, std::size_t from = 0);

// The largest share of a recording that may be left out before a test says the machine was too
// loaded to tell: a quarter natively, half under the emulator (where two busy cores run an
// emulated host), or ORBINE_MAX_LEFT_OUT when set.
double max_left_out_share();

}  // namespace test_support
