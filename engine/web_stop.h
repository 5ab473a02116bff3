// Stopping a web server within a time-out.
#pragma once

#include <memory>

#include "web_server.h"

namespace orbine_engine {

// Destroys the server on a thread of its own and waits up to `timeout_ms` for it. True when it
// stopped in time; otherwise it goes on stopping in the background, and the program's exit waits
// for it, so that no stop still runs while the engine's process-wide objects are destroyed.
bool stop_within(std::unique_ptr<WebServer> server, int timeout_ms);

}  // namespace orbine_engine
