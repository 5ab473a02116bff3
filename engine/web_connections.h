// Ends the connections a listener of this process accepted, so that the threads serving them
// notice at once instead of after their keep-alive or read time-out.
#pragma once

#include <cstdint>

namespace orbine_engine {

// Shuts down (without closing: the serving thread still owns the descriptor) every connected TCP
// socket of this process whose local port is `port`. A request being answered loses its answer,
// which is what a stop means; the page's own work still runs to its end. Outgoing connections
// never have a listening port as their local port, so only accepted ones are touched.
void shut_down_accepted_connections(std::uint16_t port);

}  // namespace orbine_engine
