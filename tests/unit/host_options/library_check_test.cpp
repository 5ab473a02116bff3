// check_library: the five format queries in order, stopping at the first mismatch.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "check_library.h"
#include "fake_engine.h"

namespace {

// One row of the table. spoil edits a Script that fits in every respect, and a null spoil leaves
// it fitting. calls is the exact list of query names the fake must have recorded once
// check_library returns or throws.
struct CheckCase {
    const char* name;
    void (*spoil)(fake_engine::Script&);  // null: a fitting engine
    const char* message;                  // null: no exception
    std::vector<std::string> calls;
};

// The queries in the order check_library must make them. A mismatch found at the n-th query
// therefore expects exactly the first n names.
const std::vector<std::string> all_queries = {"orbine_GetSampleRate", "orbine_GetChunkSizeInFrames",
                                              "orbine_GetChannelCount", "orbine_GetAudioInputCount",
                                              "orbine_GetAudioOutputCount"};

// first_queries(3) gives the sample rate, chunk size and channel count names. count must not
// exceed the five names in all_queries.
std::vector<std::string> first_queries(std::size_t count) {
    return {all_queries.begin(), all_queries.begin() + static_cast<std::ptrdiff_t>(count)};
}

class CheckLibrary : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckLibrary, StopsAtTheFirstMismatch) {
    const CheckCase& c = GetParam();
    fake_engine::Script script;
    // The script is altered before reset hands it to the fake, so the spoiled answer is already in
    // place for the first query.
    if (c.spoil != nullptr) c.spoil(script);
    fake_engine::reset(script);

    if (c.message == nullptr) {
        EXPECT_NO_THROW(check_library());
    } else {
        // A try/catch is used instead of EXPECT_THROW so that the message text can also be
        // compared. An exception of any type other than std::runtime_error is not caught here.
        try {
            check_library();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& failure) {
            EXPECT_STREQ(failure.what(), c.message);
        }
    }
    // This is checked in both branches. The recorded names show where the checks stopped, which a
    // message alone cannot show.
    EXPECT_EQ(fake_engine::call_names(), c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CheckLibrary,
    ::testing::Values(CheckCase{"fitting_engine", nullptr, nullptr, all_queries},
                      CheckCase{"sample_rate",
                                [](fake_engine::Script& s) { s.sample_rate = 44100; },
                                "Bad library sampling rate", first_queries(1)},
                      CheckCase{"frame_size", [](fake_engine::Script& s) { s.chunk_size = 128; },
                                "Bad library frame size", first_queries(2)},
                      CheckCase{"channel_count",
                                [](fake_engine::Script& s) { s.channel_count = 1; },
                                "Bad library channel count", first_queries(3)},
                      CheckCase{"input_count", [](fake_engine::Script& s) { s.input_count = 2; },
                                "Bad library input count", first_queries(4)},
                      CheckCase{"output_count", [](fake_engine::Script& s) { s.output_count = 0; },
                                "Bad library output count", first_queries(5)},
                      CheckCase{"first_mismatch_wins",
                                [](fake_engine::Script& s) {
                                    // Both the third query (channels) and the fifth (outputs) are
                                    // wrong. Only the channel message and three calls are
                                    // expected, so the output count must never be asked for.
                                    s.channel_count = 6;
                                    s.output_count = 2;
                                },
                                "Bad library channel count", first_queries(3)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
