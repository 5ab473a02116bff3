// The environment of web-front: HTTP_PORT, HTTPS_PORT, PROC_PORT, PROC_IP, PROC_VERB.
#pragma once

#include <cstdint>

#include "web_front_settings.h"

namespace web_front {

// strtol in base 10, clamped to the signed 32-bit range and kept bit for bit, so "-1" gives
// 4294967295 and "" gives 0. The clamp is explicit because long is 64 bits on x86-64 and 32 bits
// on armhf; both give the same result.
std::uint32_t port_from_environment(const char* text);

// Reads the variables in the order above; a PROC_VERB other than -v ... -vvvvv is logged as a
// warning and sets nothing.
void read_environment(WebFrontSettings& settings);

}  // namespace web_front
