// What every long audio test expects of its checked recording. Header only (GoogleTest).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <iostream>

#include "recording_check.h"

namespace test_support {

// Every sample right but those next to reported xruns, over at least `span` frames, and no more
// left out than the machine's bound; says on the output how much was left out.
inline void expect_clean_recording(const RecordingCheck& check, std::size_t span) {
    std::cout << "recording check: " << check.summary() << std::endl;
    ::testing::Test::RecordProperty("recording_check", check.summary());
    if (!check.mismatch.empty()) {
        ADD_FAILURE() << "wrong sample: " << check.mismatch;
        return;  // the check stopped there, so the rest would only repeat it
    }
    EXPECT_GE(check.checked + check.left_out, span) << check.summary();
    EXPECT_LE(check.left_out_share(), max_left_out_share())
        << "the machine was too loaded to check the audio: " << check.summary();
}

}  // namespace test_support
