// The first half of a host's main, shared by pw-host and jack-host.
#pragma once

#include "host_options.h"
#include "instance_settings.h"

// 5010 when no JSON, HTTP or HTTPS port is set; otherwise nothing changes.
void apply_default_json_port(HostOptions& options);
InstanceSettings make_instance_settings(const HostOptions& options);

// Steps 1 to 11 of a host's main: logging start-up, environment, options, log bridge, default
// JSON port, version and start-up lines, engine checks, settings. Returns false after an ERROR
// line when an engine check failed (main then returns 1); exits itself on help, version and
// option errors.
bool start_host(int argc, char** argv, const HostProfile& profile, HostOptions& options,
                InstanceSettings& settings);
