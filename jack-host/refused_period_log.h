// Which refused periods jack-host reports: JACK runs hundreds of periods a second, and a line for
// each would flood the log while the server's period fits no chunk.
#pragma once

#include <jack/types.h>

#include <cstdint>

// Reports the first refused period after a processed one (or after the start), then one a second
// while the refusals go on. The second is counted in the refused periods' own frames against the
// server's sample rate: the server's time, known from the callback's arguments alone, so that
// deciding needs no clock, no call and no system call, and a test can drive it period by period.
// Real-time safe: no lock, no allocation, no call.
class RefusedPeriodLog {
public:
    // For a refused period of `frames` frames on a server running at `rate`: whether to report
    // it, a second of the server's time or more after the period last reported.
    bool report(jack_nframes_t frames, jack_nframes_t rate) noexcept;
    // A processed period: the next refusal is reported at once.
    void rearm() noexcept { refusing_ = false; }

private:
    bool refusing_ = false;
    // Frames from the start of the period last reported to the start of the next one; 64-bit, so
    // that no run of refused periods wraps it.
    std::uint64_t frames_since_report_ = 0;
};
