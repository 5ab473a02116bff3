// The help text and the version line of both hosts (web-front shares the version line).
#pragma once

#include <string>

#include "host_options.h"

void print_help(const HostProfile& profile, const HostOptions& options, const char* program_name);
// "TAVELO ORBINE.VX Version " and the engine's version text, asked anew on each call.
std::string version_line();
