// The settings both hosts gather from the environment and the command line: what tells the two
// hosts apart, the start values, the getopt_long table, the environment and the option loop.
#pragma once

#include <getopt.h>

#include <cstdint>
#include <string>
#include <vector>

#include "command_line.h"
#include "engine_defaults.h"
#include "instance_settings.h"
#include "log_record.h"

// What tells pw-host and jack-host apart in their settings.
struct HostProfile {
    const char* default_client_name;  // "" for pw-host, "orbine" for jack-host
    bool has_session_option;          // -S/--session, between -C and -v
    const char* name_help_line;       // help line 3, before the current client name
    const char* session_help_line;    // help line 4 when has_session_option
    LogLevel main_lines_level;        // "MAIN stopping" / "MAIN exiting now"
};

extern const HostProfile pw_host_profile;
extern const HostProfile jack_host_profile;

struct HostOptions {
    std::string state_dir;
    std::string client_name;
    std::string session;
    std::uint16_t json_port = 0;
    std::uint32_t http_port = 0;
    std::uint32_t https_port = 0;
    LogLevel verbosity = LEVEL_INFO;  // always 4 (INFO) to 10 (DEBUG)
    std::string state_filename;
    std::string onair_filename;
    bool storage_ro = false;
    bool state_ro = false;
    KeyValueList params;
    KeyValueList metadata;
    std::vector<std::string> startup_messages;  // logged at VERB2 after the version line
};

// The start values of a profile, before the environment is read.
HostOptions initial_host_options(const HostProfile& profile);

// The getopt_long table of a profile, ended by an all-zero entry; short_options (command_line.h)
// makes its short-option string.
std::vector<option> long_options(const HostProfile& profile);

// STATE_DIR, PROC_PORT, HTTP_PORT, HTTPS_PORT and PROC_VERB, each read once and in that order.
// Queues one start-up message per value taken; an unknown PROC_VERB gives a WARN line at once.
void read_environment(HostOptions& options);
// The getopt_long loop; options override the environment, in command-line order. Exits with
// status 0 after -h or -V and with status 1 after an option error (one line on stderr).
void parse_options(int argc, char** argv, const HostProfile& profile, HostOptions& options);
