/*
 * Checks parse_script, which reads key=value lines into a Script and returns one error string for
 * each line it rejects. Each ScriptCase pairs an input text with a change to apply to a
 * default-constructed Script and with the expected error list. The one parameterized test parses
 * into a fresh default Script and compares both the errors and the whole Script. Any field the
 * parser sets beyond the expected change therefore fails the case. The PrintTo overloads give
 * gtest readable failure output for both types.
 */
#include "script_text.h"

#include <gtest/gtest.h>

#include <functional>

namespace fake_engine {

// gtest finds this through argument-dependent lookup in namespace fake_engine, so a failed
// EXPECT_EQ on Script prints these fields instead of raw bytes; channel_count, input_count and
// output_count are not printed.
void PrintTo(const Script& s, std::ostream* out) {
    *out << "{version=" << s.version << " sample_rate=" << s.sample_rate
         << " chunk_size=" << s.chunk_size << " chunk_sizes=";
    // Each frame count is followed by a comma, so {48, 96} prints as 48,96, with a trailing comma.
    for (const auto frames : s.chunk_sizes) *out << frames << ',';
    *out << " new_parameters_fails=" << s.new_parameters_fails
         << " init_process_fails=" << s.init_process_fails << " ready_result=" << s.ready_result
         << " web_server_handle=" << s.web_server_handle << " status=" << s.web_server_status
         << " stop_result=" << s.web_server_stop_result
         << " process_chunk_frames=" << s.process_chunk_frames
         << " processing=" << static_cast<int>(s.processing) << " gain=" << s.gain << "}";
}

namespace {

// name becomes the gtest case name; a null expected_change means the text must leave every field
// at its default; errors are listed in line order.
struct ScriptCase {
    const char* name;
    const char* text;
    std::function<void(Script&)> expected_change;  // applied to the default script
    std::vector<std::string> errors;
};

// Prints only the script text, quoted and escaped by PrintToString, so a failing case shows its
// input rather than the std::function.
void PrintTo(const ScriptCase& c, std::ostream* out) { *out << testing::PrintToString(c.text); }

class ScriptTextTest : public testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptTextTest, AppliesGoodLinesAndReportsBadOnes) {
    const auto& c = GetParam();
    Script expected;
    // A null change leaves expected at its defaults, as in Empty and BadValues, where every line
    // is rejected.
    if (c.expected_change) c.expected_change(expected);
    Script parsed;
    // The errors compare as a whole vector, so the order and the exact wording of each line's
    // message both matter.
    EXPECT_EQ(parse_script(c.text, parsed), c.errors);
    // Checked after the errors, so both mismatches are reported in one run.
    EXPECT_EQ(parsed, expected);
}

// Cases take their names from ScriptCase::name through the last argument; an empty chunk_sizes
// value gives an empty list, while a trailing comma such as "32," is rejected.
INSTANTIATE_TEST_SUITE_P(
    Lines, ScriptTextTest,
    testing::Values(
        ScriptCase{"Empty", "", nullptr, {}},
        ScriptCase{"ChunkSizes",
                   "chunk_sizes=48,96, 192\n",
                   [](Script& s) {
                       // A blank after a comma is accepted: " 192" parses as 192.
                       s.chunk_sizes = {48, 96, 192};
                   },
                   {}},
        ScriptCase{"EmptyChunkSizes", "chunk_sizes=", [](Script& s) { s.chunk_sizes.clear(); }, {}},
        ScriptCase{"GainProcessing",
                   "processing=gain\ngain=-0.5\n",
                   [](Script& s) {
                       // The word gain maps to Processing::gain, and gain takes a negative float.
                       s.processing = Processing::gain;
                       s.gain = -0.5f;
                   },
                   {}},
        ScriptCase{"FailureFlags",
                   "new_parameters_fails=1\ninit_process_fails=true\n",
                   [](Script& s) { s.new_parameters_fails = s.init_process_fails = true; },
                   {}},
        ScriptCase{"WebServerAnswers",
                   "web_server_handle=-1\nweb_server_status=2\nweb_server_stop_result=-4\n",
                   [](Script& s) {
                       // Negative web server answers are stored as given.
                       s.web_server_handle = -1;
                       s.web_server_status = 2;
                       s.web_server_stop_result = -4;
                   },
                   {}},
        // Handles are 64 bits wide on 32-bit targets too.
        ScriptCase{"WideHandle",
                   "web_server_handle=9000000000",
                   [](Script& s) { s.web_server_handle = 9000000000; },
                   {}},
        ScriptCase{"CommentsBlanksAndCarriageReturns",
                   "# a comment\r\n\r\n  version = fake 2.0 beta \r\nready_result=-1\r\n",
                   [](Script& s) {
                       // Blanks around the key and the value are trimmed along with the \r, but
                       // inner spaces stay, giving "fake 2.0 beta".
                       s.version = "fake 2.0 beta";
                       s.ready_result = -1;
                   },
                   {}},
        ScriptCase{"FormatQueries",
                   "sample_rate=44100\nchunk_size=32\nchannel_count=1\ninput_count=2\n"
                   "output_count=0\nprocess_chunk_frames=16",
                   [](Script& s) {
                       // channel_count, input_count and output_count are parsed too, though
                       // PrintTo leaves them out.
                       s.sample_rate = 44100;
                       s.chunk_size = 32;
                       s.channel_count = 1;
                       s.input_count = 2;
                       s.output_count = 0;
                       s.process_chunk_frames = 16;
                   },
                   {}},
        // A bad line changes nothing and the lines after it still apply.
        ScriptCase{"UnknownKey",
                   "colour=red\nsample_rate=44100\n",
                   [](Script& s) { s.sample_rate = 44100; },
                   {"line 1: unknown key \"colour\""}},
        ScriptCase{
            "BadValues",
            "sample_rate=48k\nready_result=\nchunk_sizes=32,,64\nchunk_sizes=32,\n"
            "chunk_sizes=0,32\nprocessing=loud\nnew_parameters_fails=yes\ngain=x\n"
            "process_chunk_frames=-1\njust text\n",
            nullptr,
            {"line 1: bad value \"48k\" for sample_rate", "line 2: bad value \"\" for ready_result",
             "line 3: bad value \"32,,64\" for chunk_sizes",
             "line 4: bad value \"32,\" for chunk_sizes",
             "line 5: bad value \"0,32\" for chunk_sizes",
             "line 6: bad value \"loud\" for processing",
             "line 7: bad value \"yes\" for new_parameters_fails",
             "line 8: bad value \"x\" for gain",
             "line 9: bad value \"-1\" for process_chunk_frames",
             "line 10: no '=' in \"just text\""}}),
    [](const testing::TestParamInfo<ScriptCase>& info) { return info.param.name; });

}  // namespace
}  // namespace fake_engine
