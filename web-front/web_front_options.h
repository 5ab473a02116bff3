// The command line of web-front: the option table, help and version, and the option rules.
#pragma once

#include <getopt.h>

#include <optional>
#include <vector>

#include "web_front_settings.h"

namespace web_front {

// help, version, ip, port, http, https, verbose, param; ended by an all-zero entry. The order fixes
// the generated short-option string "hVi:p:w:s:va:".
extern const std::vector<option> long_options;

// Applies the options in command-line order: -i takes the first word of its argument, -p, -w and
// -s read an unsigned 32-bit number by formatted extraction (an empty or blank argument changes
// nothing), -a appends a key=value pair split at the first '=', -v does nothing. Returns the exit
// status when the program ends here: 0 after the help or the version line (standard output), 1
// after an option error (one line on standard error); nothing when it goes on.
std::optional<int> parse_options(int argc, char** argv, WebFrontSettings& settings);

// The help text with the values in force, each line flushed.
void print_help(const WebFrontSettings& settings, const char* program_name);

}  // namespace web_front
