/*
 * Sums the frames of refused periods since the last report, and reports again once they reach the
 * rate.
 */
#include "refused_period_log.h"

bool RefusedPeriodLog::report(jack_nframes_t frames, jack_nframes_t rate) noexcept {
    if (refusing_ && frames_since_report_ < rate) {
        frames_since_report_ += frames;
        return false;
    }
    refusing_ = true;
    frames_since_report_ = frames;
    return true;
}
