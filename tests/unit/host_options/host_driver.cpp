// Runs the shared first half of a host's main and prints the settings it filled, one
// "field=value" line each. ORBINE_HOST_PROFILE=jack picks jack-host's profile, else pw-host's.
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "host_startup.h"

int main(int argc, char** argv) {
    // Any value other than exactly "jack", or no variable at all, selects pw-host's profile.
    const char* profile_name = std::getenv("ORBINE_HOST_PROFILE");
    const bool jack = profile_name != nullptr && std::strcmp(profile_name, "jack") == 0;
    HostOptions options;
    InstanceSettings settings;
    // A false result from start_host ends the driver with status 1, before any settings are
    // printed.
    if (!start_host(argc, argv, jack ? jack_host_profile : pw_host_profile, options, settings))
        return 1;

    // One field=value line each, in a fixed order; host_process_test searches these as adjacent
    // substrings, such as json_port, http_port and https_port together.
    std::cout << "client_name=" << options.client_name << "\n"
              << "session=" << options.session << "\n"
              << "verbosity=" << options.verbosity << "\n"
              << "state_filename=" << settings.state_filename << "\n"
              << "onair_filename=" << settings.onair_filename << "\n"
              << "storage_ro=" << settings.storage_ro << "\n"
              << "state_ro=" << settings.state_ro << "\n"
              << "storage_path=" << settings.storage_path.string() << "\n"
              << "json_port=" << settings.json_port << "\n"
              << "http_port=" << settings.http_port << "\n"
              << "https_port=" << settings.https_port << "\n";
    // Then params and metadata, one line per entry, marked "param" and "meta".
    for (const auto& [key, value] : settings.params)
        std::cout << "param " << key << "=" << value << "\n";
    for (const auto& [key, value] : settings.metadata)
        std::cout << "meta " << key << "=" << value << "\n";
    return 0;
}
