// The help text pw-host and jack-host print, filled with the values of one run.
#pragma once

#include <string>

namespace test_support {

enum class HelpHost { pw, jack };

// What a host's help shows that is not the same in every run; the defaults are the values a host
// shows with a clean environment and no options.
struct HostHelpValues {
    HelpHost host;
    std::string program;  // as the host was started
    std::string client_name;
    std::string proc_verb{};  // PROC_VERB as set, nothing when unset
    int json_port = 0;
    std::string state_dir = "/usr/share/tavelo/orbine";
    int http_port = 0;
    int https_port = 0;
};

// The help, byte for byte, with the version text of the fake engine.
std::string host_help_text(const HostHelpValues& values);

}  // namespace test_support
