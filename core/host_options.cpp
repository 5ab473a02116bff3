// Host settings from the environment and the command line.
#include "host_options.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>

#include "host_help.h"
#include "logger.h"

// PipeWire host: empty default client name and no session option, so long_options leaves out
// --session and print_help the -S line.
const HostProfile pw_host_profile = {
    .default_client_name = "",
    .has_session_option = false,
    .name_help_line = "  -C, --name=pw_name            PipeWire client name (current:",
    .session_help_line = nullptr,
    .main_lines_level = LEVEL_VERB,
};

// JACK host: client name "orbine" unless -C gives another, and --session/-S is offered.
const HostProfile jack_host_profile = {
    .default_client_name = "orbine",
    .has_session_option = true,
    .name_help_line = "  -C, --name=jack_name          JACK client name (current:",
    .session_help_line = "  -S, --session=jack_session    JACK session name",
    .main_lines_level = LEVEL_VERB5,
};

namespace {

// PROC_VERB texts for verbosity 5 (VERB) to 10 (DEBUG); the whole text must match.
constexpr const char* verbosity_texts[] = {"-v", "-vv", "-vvv", "-vvvv", "-vvvvv", "-vvvvvv"};

// A variable set to an empty text counts as unset: callers get null in both cases.
const char* non_empty_env(const char* name) {
    const char* text = std::getenv(name);
    return (text != nullptr && text[0] != '\0') ? text : nullptr;
}

// strtol in base 10 with no error test, kept in the field's width: 70000 gives 4464 and -1 gives
// all ones, and text without a leading number gives 0, whether long has 32 or 64 bits. Beyond a
// 32-bit long (armhf) strtol clamps to LONG_MAX before the value is narrowed.
template <typename Field>
void read_env_number(const char* text, Field& field) {
    field = static_cast<Field>(std::strtol(text, nullptr, 10));
}

// Verbosity is reset to LEVEL_INFO on every call before PROC_VERB is looked at; -v options handled
// in parse_options increment whatever value is stored.
void read_proc_verb(HostOptions& options) {
    options.verbosity = LEVEL_INFO;
    const char* text = non_empty_env("PROC_VERB");
    if (text == nullptr) return;
    const auto* known =
        std::find_if(std::begin(verbosity_texts), std::end(verbosity_texts),
                     [text](const char* known_text) { return std::strcmp(text, known_text) == 0; });
    if (known != std::end(verbosity_texts)) {
        // The table index is the count of v's beyond the first: "-vvv" sits at index 2 and gives
        // LEVEL_VERB + 2; "vv" without the dash matches nothing.
        options.verbosity = LEVEL_VERB + static_cast<LogLevel>(known - std::begin(verbosity_texts));
    } else {
        // An unknown text leaves LEVEL_INFO in place and is still recorded in startup_messages
        // below.
        LOG_MAIN(LEVEL_WARN) << "ENV PROC_VERB unknown " << text;
    }
    options.startup_messages.push_back(std::string("ENV PROC_VERB ") + text);
}

// Exits with status 1 right after the error line, so no further option is read.
[[noreturn]] void end_with_option_error(const std::string& line) {
    write_option_error(line);
    std::exit(1);
}

// The letter serves only to name the option in the error line.
void append_pair(char letter, const char* text, KeyValueList& list) {
    if (!append_key_value(text, list)) end_with_option_error(key_value_error_line(letter));
}

}  // namespace

HostOptions initial_host_options(const HostProfile& profile) {
    HostOptions options;
    // Only the client name comes from the profile; every other field keeps HostOptions' own
    // initial value until the environment or the command line changes it.
    options.client_name = profile.default_client_name;
    return options;
}

// The table must end in the all-zero entry that getopt_long and short_options stop at, which is
// why --session is pushed before it and never after.
std::vector<option> long_options(const HostProfile& profile) {
    std::vector<option> table = {
        {"help", no_argument, nullptr, 'h'},           {"version", no_argument, nullptr, 'V'},
        {"jsonport", required_argument, nullptr, 'j'}, {"store", required_argument, nullptr, 'D'},
        {"state", required_argument, nullptr, 'N'},    {"onair", required_argument, nullptr, 'O'},
        {"param", required_argument, nullptr, 'a'},    {"meta", required_argument, nullptr, 'm'},
        {"storero", no_argument, nullptr, 'R'},        {"statero", no_argument, nullptr, 'r'},
        {"http", required_argument, nullptr, 'w'},     {"https", required_argument, nullptr, 's'},
        {"name", required_argument, nullptr, 'C'},
    };
    if (profile.has_session_option) table.push_back({"session", required_argument, nullptr, 'S'});
    table.push_back({"verbose", no_argument, nullptr, 'v'});
    table.push_back({nullptr, 0, nullptr, 0});
    return table;
}

void read_environment(HostOptions& options) {
    // An empty STATE_DIR is taken as given: it is not the built-in directory.
    const char* state_dir = std::getenv("STATE_DIR");
    options.state_dir = state_dir != nullptr ? state_dir : default_state_dir;

    // Each non-empty port variable overwrites its field and is recorded in startup_messages with
    // its text as given, even when the number read from it wraps.
    if (const char* text = non_empty_env("PROC_PORT")) {
        read_env_number(text, options.json_port);
        options.startup_messages.push_back(std::string("ENV proc port ") + text);
    }
    if (const char* text = non_empty_env("HTTP_PORT")) {
        read_env_number(text, options.http_port);
        options.startup_messages.push_back(std::string("ENV http port ") + text);
    }
    if (const char* text = non_empty_env("HTTPS_PORT")) {
        read_env_number(text, options.https_port);
        options.startup_messages.push_back(std::string("ENV https port ") + text);
    }
    read_proc_verb(options);
}

void parse_options(int argc, char** argv, const HostProfile& profile, HostOptions& options) {
    const std::vector<option> table = long_options(profile);
    const std::string letters = short_options(table);
    opterr = 0;  // our own one-line errors only
    optind = 0;  // a full restart of getopt's scan
    int long_index = 0;
    for (;;) {
        const int letter = getopt_long(argc, argv, letters.c_str(), table.data(), &long_index);
        switch (letter) {
            case -1:
                return;
            case 'h':
                // Help and version end the program with status 0 mid-scan, so options after -h or
                // -V are never read.
                print_help(profile, options, argv[0]);
                std::exit(0);
            case 'V':
                std::cout << version_line() << std::endl;
                std::exit(0);
            case 'j':
                // Option numbers use formatted extraction, environment numbers use strtol: a value
                // too large for the field gives its maximum here but wraps from the environment.
                read_option_number(optarg, options.json_port);
                break;
            case 'D':
                // A repeated string option keeps only its last value; the same holds for -N, -O,
                // -C and -S.
                options.state_dir = optarg;
                break;
            case 'N':
                options.state_filename = optarg;
                break;
            case 'O':
                options.onair_filename = optarg;
                break;
            case 'a':
                // Repeated -a and -m pairs accumulate in command-line order; one without '=' ends
                // the program.
                append_pair('a', optarg, options.params);
                break;
            case 'm':
                append_pair('m', optarg, options.metadata);
                break;
            case 'R':
                options.storage_ro = true;
                break;
            case 'r':
                options.state_ro = true;
                break;
            case 'w':
                read_option_number(optarg, options.http_port);
                break;
            case 's':
                read_option_number(optarg, options.https_port);
                break;
            case 'C':
                options.client_name = optarg;
                break;
            case 'S':
                options.session = optarg;
                break;
            case 'v':
                // Each -v adds one level; those beyond LEVEL_DEBUG change nothing.
                if (options.verbosity < LEVEL_DEBUG) ++options.verbosity;
                break;
            default:
                // Reached for '?', which getopt_long returns for an unknown option and for a
                // missing argument alike; rejected_option_line tells the two apart.
                end_with_option_error(rejected_option_line(table, argv));
        }
    }
}
