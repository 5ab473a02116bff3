// What web-front gathers from its environment and command line before it starts the web server.
#pragma once

#include <cstdint>
#include <string>

#include "engine_defaults.h"
#include "instance_settings.h"

namespace web_front {

struct WebFrontSettings {
    std::uint32_t http_port = 8080;
    std::uint32_t https_port = 8443;
    std::uint32_t proc_port = default_json_port;
    // Passed on to the engine as text, never resolved here.
    std::string proc_address = "localhost";
    KeyValueList params;
};

}  // namespace web_front
