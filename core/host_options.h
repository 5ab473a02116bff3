// The settings both hosts gather from the environment and the command line, help and version,
// the engine's format checks, and the first half of a host's main.
#pragma once

#include <getopt.h>

#include <string>
#include <vector>

#include "instance_settings.h"
#include "log_record.h"

// What tells pw-host and jack-host apart in their settings.
struct HostProfile {
    const char* default_client_name;  // "" for pw-host, "orbine" for jack-host
    bool has_session_option;          // -S/--session, between -C and -v
    const char* name_help_line;       // help line 3
    const char* session_help_line;    // help line 4 when has_session_option
    LogLevel main_lines_level;        // "MAIN stopping" / "MAIN exiting now"
};

extern const HostProfile pw_host_profile;
extern const HostProfile jack_host_profile;

inline constexpr const char* default_state_dir = "/usr/share/tavelo/orbine";
inline constexpr std::uint16_t default_json_port = 5010;

struct HostOptions {
    std::string state_dir;
    std::string client_name;
    std::string session;
    std::uint16_t json_port = 0;
    std::uint32_t http_port = 0;
    std::uint32_t https_port = 0;
    LogLevel verbosity = LEVEL_INFO;
    std::string state_filename;
    std::string onair_filename;
    bool storage_ro = false;
    bool state_ro = false;
    KeyValueList params;
    KeyValueList metadata;
    std::vector<std::string> startup_messages;
};

// The getopt_long table of a profile, ended by an all-zero entry.
std::vector<option> long_options(const HostProfile& profile);
// Each entry's letter, followed by ':' when it takes an argument.
std::string short_options(const std::vector<option>& table);

// STATE_DIR only (step 1) or all five variables in order.
void read_state_dir(HostOptions& options);
void read_environment_rest(HostOptions& options);
// Exits on -h, -V and every option error.
void parse_options(int argc, char** argv, const HostProfile& profile, HostOptions& options);
void print_help(const HostProfile& profile, const HostOptions& options, const char* program_name);
// Throws std::runtime_error with the failed check's text.
void check_library();

// Steps 1 to 11 of a host's main: logging start-up, environment, options, log bridge, default
// JSON port, version line, engine checks, settings. Returns false when the engine check failed
// (main then returns 1); exits itself on help, version and option errors.
bool start_host(int argc, char** argv, const HostProfile& profile, HostOptions& options,
                InstanceSettings& settings);
