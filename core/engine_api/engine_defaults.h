// What the engine and the programs take when nothing else is set.
#pragma once

#include <cstdint>

// The engine's storage directory (STATE_DIR).
inline constexpr const char* default_state_dir = "/usr/share/tavelo/orbine";
// The processing instance's JSON port (PROC_PORT).
inline constexpr std::uint16_t default_json_port = 5010;
