/*
 * Compares each engine format query with the value the hosts are built for, in table order, and
 * throws std::runtime_error with the first mismatch's text, so later queries are never made.
 */
#include "check_library.h"

#include <stdexcept>

#include "engine_api.h"

namespace {

// One engine query, the value it must return, and the exception text when it does not.
struct FormatCheck {
    int (*query)();
    int required;
    const char* message;
};

// In this order; the first mismatch ends the checks.
constexpr FormatCheck format_checks[] = {
    {orbine_GetSampleRate, 48000, "Bad library sampling rate"},
    {orbine_GetChunkSizeInFrames, 64, "Bad library frame size"},
    {orbine_GetChannelCount, 2, "Bad library channel count"},
    {orbine_GetAudioInputCount, 1, "Bad library input count"},
    {orbine_GetAudioOutputCount, 1, "Bad library output count"},
};

}  // namespace

void check_library() {
    for (const FormatCheck& check : format_checks) {
        if (check.query() != check.required) throw std::runtime_error(check.message);
    }
}
