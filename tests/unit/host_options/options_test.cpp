// parse_options on command lines that do not end the process, and the option tables.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host_options.h"

namespace {

// Every field as text, so that a case shows all that changed and nothing else.
std::string describe(const HostOptions& o) {
    // Each scalar field is printed as name=value. Each list entry gets its own line in list order,
    // so a wrong order or a lost duplicate shows up in the failure diff.
    std::ostringstream text;
    text << "state_dir=" << o.state_dir << "\nclient_name=" << o.client_name
         << "\nsession=" << o.session << "\njson_port=" << o.json_port
         << "\nhttp_port=" << o.http_port << "\nhttps_port=" << o.https_port
         << "\nverbosity=" << o.verbosity << "\nstate_filename=" << o.state_filename
         << "\nonair_filename=" << o.onair_filename << "\nstorage_ro=" << o.storage_ro
         << "\nstate_ro=" << o.state_ro << "\n";
    // params and metadata are ordered lists of pairs and may hold the same key more than once.
    for (const auto& [key, value] : o.params) text << "param [" << key << "]=[" << value << "]\n";
    for (const auto& [key, value] : o.metadata) text << "meta [" << key << "]=[" << value << "]\n";
    for (const auto& message : o.startup_messages) text << "message " << message << "\n";
    return text.str();
}

// words is taken by value so that "host" can be put in front as argv[0]. argv points into the
// buffers of the strings in words, which stay alive until parse returns.
void parse(const HostProfile& profile, std::vector<std::string> words, HostOptions& options) {
    words.insert(words.begin(), "host");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    // argv ends with a null entry as argv[argc], as C command lines do, while argc counts only the
    // words.
    argv.push_back(nullptr);
    parse_options(static_cast<int>(words.size()), argv.data(), profile, options);
}

// expected_change edits a copy of the starting options into what parsing should leave. The profile
// defaults to pw_host_profile unless a case names another.
struct OptionCase {
    const char* name;
    std::vector<std::string> words;
    std::function<void(HostOptions&)> expected_change;
    const HostProfile* profile = &pw_host_profile;
};

class ParseOptions : public ::testing::TestWithParam<OptionCase> {};

// As the environment might leave them: a storage directory, an HTTP port, verbosity 4.
HostOptions environment_result(const HostProfile& profile) {
    HostOptions options = initial_host_options(profile);
    options.state_dir = "/env/dir";
    options.json_port = 1234;
    options.http_port = 8000;
    return options;
}

TEST_P(ParseOptions, ChangesOnlyWhatTheOptionsSay) {
    const OptionCase& c = GetParam();
    // The expected value is copied from the starting options before parsing. Cases therefore state
    // only the fields that change.
    HostOptions options = environment_result(*c.profile);
    HostOptions expected = options;
    c.expected_change(expected);

    parse(*c.profile, c.words, options);

    EXPECT_EQ(describe(options), describe(expected));
}

using KV = KeyValueList;

INSTANTIATE_TEST_SUITE_P(
    CommandLines, ParseOptions,
    ::testing::Values(
        OptionCase{"no_options", {}, [](HostOptions&) {}},
        OptionCase{
            "j_above_16_bits_is_max", {"-j", "70000"}, [](HostOptions& o) { o.json_port = 65535; }},
        OptionCase{
            "j_blank_then_digits", {"-j", " 8000x"}, [](HostOptions& o) { o.json_port = 8000; }},
        OptionCase{"j_empty_leaves_field", {"-j", ""}, [](HostOptions&) {}},
        OptionCase{"j_blank_leaves_field", {"-j", "   "}, [](HostOptions&) {}},
        OptionCase{"j_minus_1_is_max", {"-j", "-1"}, [](HostOptions& o) { o.json_port = 65535; }},
        OptionCase{"j_0", {"-j", "0"}, [](HostOptions& o) { o.json_port = 0; }},
        OptionCase{"w_no_digits_is_0", {"-w", "abc"}, [](HostOptions& o) { o.http_port = 0; }},
        OptionCase{"w_empty_leaves_env_value", {"-w", ""}, [](HostOptions&) {}},
        OptionCase{"s_above_32_bits_is_max",
                   {"--https", "4294967296"},
                   [](HostOptions& o) { o.https_port = 4294967295u; }},
        OptionCase{"later_occurrence_wins",
                   {"-j", "1", "--jsonport=2"},
                   [](HostOptions& o) { o.json_port = 2; }},
        OptionCase{"long_prefix",
                   {"--json", "7000", "--onai=x", "--storer"},
                   [](HostOptions& o) {
                       // "--json", "--onai" and "--storer" are unique prefixes of long option
                       // names, which getopt_long accepts. The argument of "--json" is taken from
                       // the next word.
                       o.json_port = 7000;
                       o.onair_filename = "x";
                       o.storage_ro = true;
                   }},
        OptionCase{"http_is_not_taken_for_https",
                   {"--http", "80"},
                   [](HostOptions& o) { o.http_port = 80; }},
        OptionCase{"a_splits_at_first_equals",
                   {"-a", "k=v=w", "-a", "=v", "-a", "k="},
                   [](HostOptions& o) {
                       // Each -a value is split at its first '=': "k=v=w" becomes k and "v=w",
                       // "=v" gives an empty key, and "k=" an empty value. All three entries are
                       // kept.
                       o.params = KV{{"k", "v=w"}, {"", "v"}, {"k", ""}};
                   }},
        OptionCase{"a_duplicates_kept_in_order",
                   {"-a", "k=1", "--param", "k=2"},
                   [](HostOptions& o) {
                       // A repeated key is appended rather than replacing the earlier entry, and
                       // the short and long spellings feed the same list.
                       o.params = KV{{"k", "1"}, {"k", "2"}};
                   }},
        OptionCase{"m_goes_to_metadata",
                   {"-m", "room=A", "--meta=room=B"},
                   [](HostOptions& o) {
                       // -m and --meta feed metadata and leave params alone. Repeated keys are
                       // kept in order here too.
                       o.metadata = KV{{"room", "A"}, {"room", "B"}};
                   }},
        OptionCase{"texts_and_flags",
                   {"-D", "", "-N", "n.state", "-O", "n.onair", "-R", "-r", "-C", "studio"},
                   [](HostOptions& o) {
                       // An empty -D argument replaces "/env/dir" with an empty string. An empty
                       // -j or -w instead leaves its port as it was.
                       o.state_dir = "";
                       o.state_filename = "n.state";
                       o.onair_filename = "n.onair";
                       o.storage_ro = true;
                       o.state_ro = true;
                       o.client_name = "studio";
                   }},
        OptionCase{"v_steps", {"-v", "--verbose", "-v"}, [](HostOptions& o) { o.verbosity = 7; }},
        OptionCase{"v_stops_at_10", {"-vvvvvvv"}, [](HostOptions& o) { o.verbosity = 10; }},
        OptionCase{"words_that_are_not_options",
                   {"word", "-j", "7000", "other", "-", "-v"},
                   [](HostOptions& o) {
                       // The non-option words "word", "other" and "-" are passed over without
                       // stopping the parse. A single -v moves verbosity from 4 to 5, as v_steps
                       // moves it from 4 to 7 with three. Seven v's would reach 11, but
                       // v_stops_at_10 shows verbosity stops at 10.
                       o.json_port = 7000;
                       o.verbosity = 5;
                   }},
        OptionCase{"jack_session_and_name",
                   {"-S", "sess", "--name=mixer"},
                   [](HostOptions& o) {
                       // -S appears only in the jack profile's table, which is why this case names
                       // jack_host_profile.
                       o.session = "sess";
                       o.client_name = "mixer";
                   },
                   &jack_host_profile}),
    [](const auto& info) { return std::string(info.param.name); });

// The step starts from whatever verbosity the options already hold before parsing. A -v at
// LEVEL_DEBUG changes nothing, while at LEVEL_VERB4 it moves one level.
TEST(ParseOptions, VerbosityStepsFromWhatProcVerbLeft) {
    HostOptions options = initial_host_options(pw_host_profile);
    options.verbosity = LEVEL_DEBUG;
    parse(pw_host_profile, {"-v"}, options);
    EXPECT_EQ(options.verbosity, LEVEL_DEBUG);

    options.verbosity = LEVEL_VERB4;
    parse(pw_host_profile, {"-v"}, options);
    EXPECT_EQ(options.verbosity, LEVEL_VERB5);
}

TEST(OptionTables, ShortStringFollowsTheTable) {
    // The short string follows the table's order. Options that take an argument are followed by
    // ':', and h, V, R, r and v are plain flags. Jack adds "S:" just before v.
    EXPECT_EQ(short_options(long_options(pw_host_profile)), "hVj:D:N:O:a:m:Rrw:s:C:v");
    EXPECT_EQ(short_options(long_options(jack_host_profile)), "hVj:D:N:O:a:m:Rrw:s:C:S:v");

    const std::vector<option> table = long_options(jack_host_profile);
    // 16 entries are the 15 jack options plus the all-zero terminator that getopt_long needs.
    // session sits at index 13, matching S's place in the short string.
    ASSERT_EQ(table.size(), 16u);
    EXPECT_STREQ(table[13].name, "session");
    EXPECT_EQ(table.back().name, nullptr);
    EXPECT_EQ(table.back().val, 0);
}

TEST(OptionTables, ProfilesStartWithTheirClientName) {
    EXPECT_EQ(initial_host_options(pw_host_profile).client_name, "");
    EXPECT_EQ(initial_host_options(jack_host_profile).client_name, "orbine");
}

}  // namespace
