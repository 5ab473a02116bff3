// The run of web-front after its settings: start the engine's web server, report its listeners,
// wait for a stop request, stop it.
#pragma once

#include <optional>

#include "engine_api.h"
#include "web_front_settings.h"

namespace web_front {

// A parameter set with the -a pairs, the web server started for the remote instance with it, the
// set freed at once. Nothing when the engine cannot make a parameter set (logged).
std::optional<WebServerHandle> start_web_server(const WebFrontSettings& settings);

// One line per listener asked for (a port other than 0): up, or an error when it is not.
void report_listeners(WebServerHandle web_server, const WebFrontSettings& settings);

// Returns once stop_requested is set; the flag is tested before each one-second sleep, and a sleep
// that a signal interrupts goes on for the time that remains.
void wait_for_stop();

}  // namespace web_front
