/*
 * Compares a recording with an expected-sample function frame by frame. A frame counts as checked
 * when every channel matches exactly, and as left out when some channel differs but the frame lies
 * within the margin of a reported xrun. Any other difference stops the check with a described
 * mismatch. The xrun count covers only xruns whose margin touches the compared frames.
 * left_out_share and summary read these counts afterwards, and max_left_out_share gives the bound
 * a test holds that share to.
 */
#include "recording_check.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace test_support {
namespace {

// Formats into a fixed 160-byte buffer, which snprintf truncates rather than overruns; %.9g prints
// enough digits to tell any two floats apart.
std::string describe_mismatch(std::size_t channel, std::uint64_t frame, std::size_t index,
                              float got, float wanted) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "channel %zu frame %llu (sample %zu recorded): %.9g instead of %.9g", channel,
                  static_cast<unsigned long long>(frame), index, static_cast<double>(got),
                  static_cast<double>(wanted));
    return text;
}

}  // namespace

// Divides by every frame looked at, checked plus left out, and returns 0 when none was, instead of
// dividing by zero; 900 checked and 100 left out give 0.1.
double RecordingCheck::left_out_share() const {
    const std::size_t looked_at = checked + left_out;
    return looked_at == 0 ? 0.0 : static_cast<double>(left_out) / static_cast<double>(looked_at);
}

// Frame counts become seconds by dividing by `rate`, so 96000 checked frames at 48000 print as
// "compared 2.0 s".
std::string RecordingCheck::summary(std::uint32_t rate) const {
    char text[160];
    std::snprintf(text, sizeof text, "compared %.1f s, left out %.2f s (%.1f%%) around %zu xruns",
                  static_cast<double>(checked) / rate, static_cast<double>(left_out) / rate,
                  100.0 * left_out_share(), xruns);
    return text;
}

RecordingCheck check_recording(const RecordedAudio& recording, const ExpectedSample& expected,
                               XrunMargin margin, std::size_t from) {
    RecordingCheck result;
    const std::vector<std::uint64_t>& frames = recording.frames;
    const std::vector<std::uint64_t>& xruns = recording.xrun_frames;
    // An empty recording, or a `from` past its last sample, gives all-zero counts and an empty
    // mismatch.
    if (from >= frames.size()) return result;

    // With xrun 1000 and after 64, the margin ends before frame 1065 but not before 1064.
    auto margin_ends_before = [&](std::uint64_t xrun, std::uint64_t frame) {
        return xrun + margin.after < frame;
    };
    // With xrun 1000 and before 32, the margin starts after frame 967 but not after frame 968.
    auto margin_starts_after = [&](std::uint64_t xrun, std::uint64_t frame) {
        return xrun > frame + margin.before;
    };
    // Counts the xruns whose margin overlaps frames[from] to the last frame, so an xrun just
    // outside the recording still counts when its margin reaches in.
    result.xruns =
        static_cast<std::size_t>(std::count_if(xruns.begin(), xruns.end(), [&](std::uint64_t xrun) {
            return !margin_ends_before(xrun, frames[from]) &&
                   !margin_starts_after(xrun, frames.back());
        }));

    // Frames only grow, so an xrun whose margin the recording has passed is passed for good.
    std::size_t next_xrun = 0;
    for (std::size_t j = from; j < frames.size(); ++j) {
        const std::uint64_t frame = frames[j];
        while (next_xrun < xruns.size() && margin_ends_before(xruns[next_xrun], frame)) {
            ++next_xrun;
        }
        // Since xrun_frames ascend, later xruns' margins start no earlier, so only the first xrun
        // not yet passed can cover this frame.
        const bool near_xrun =
            next_xrun < xruns.size() && !margin_starts_after(xruns[next_xrun], frame);
        // c stops at the first channel whose sample differs by exact float comparison; it reaches
        // the channel count only when all match, so with no channels every frame is checked.
        std::size_t c = 0;
        while (c < recording.channels.size() &&
               recording.channels[c][j] == expected(static_cast<int>(c), frame)) {
            ++c;
        }
        if (c == recording.channels.size()) {
            ++result.checked;
        } else if (near_xrun) {
            ++result.left_out;
        } else {
            // Only the first differing channel is described, and returning here leaves later
            // frames out of both counts.
            result.mismatch = describe_mismatch(c, frame, j, recording.channels[c][j],
                                                expected(static_cast<int>(c), frame));
            return result;
        }
    }
    return result;
}

double max_left_out_share() {
    // The variable wins over the build and the environment; atof gives 0 for text that is not a
    // number.
    if (const char* set = std::getenv("ORBINE_MAX_LEFT_OUT")) return std::atof(set);
#ifdef ORBINE_EMULATOR
    const bool emulated = true;
#else
    // Without the compile-time flag, the variable being set at all, even to an empty value, counts
    // as emulated.
    const bool emulated = std::getenv("ORBINE_EMULATOR") != nullptr;
#endif
    return emulated ? 0.5 : 0.25;
}

}  // namespace test_support
