/*
 * Reads web-front's environment variables into its settings: each port variable goes through
 * port_from_environment and is left alone when unset, PROC_IP is copied as is, and PROC_VERB is
 * only checked so that a malformed value can be warned about.
 */
#include "web_front_environment.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "logger.h"

namespace web_front {

namespace {

void read_port(const char* name, std::uint32_t& port) {
    if (const char* text = std::getenv(name)) port = port_from_environment(text);
}

// True for a dash followed by one to five 'v' letters; the size bound of 2 to 6 caps that count,
// so "-vvvvvv" is rejected.
bool known_verbosity(std::string_view text) {
    return text.size() >= 2 && text.size() <= 6 && text[0] == '-' &&
           text.find_first_not_of('v', 1) == std::string_view::npos;
}

}  // namespace

std::uint32_t port_from_environment(const char* text) {
    const long value = std::clamp<long>(std::strtol(text, nullptr, 10), INT32_MIN, INT32_MAX);
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
}

void read_environment(WebFrontSettings& settings) {
    read_port("HTTP_PORT", settings.http_port);
    read_port("HTTPS_PORT", settings.https_port);
    read_port("PROC_PORT", settings.proc_port);
    if (const char* address = std::getenv("PROC_IP")) settings.proc_address = address;
    const char* verbosity = std::getenv("PROC_VERB");
    if (verbosity != nullptr && *verbosity != '\0' && !known_verbosity(verbosity)) {
        LOG_MAIN(LEVEL_WARN) << "ENV PROC_VERB unknown " << verbosity;
    }
}

}  // namespace web_front
