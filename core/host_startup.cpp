/*
 * Runs a host's shared start: logging, then start values, environment and command line into
 * HostOptions, the library log bridge at the final verbosity, the default JSON port, the version
 * and queued start-up lines, then the engine check. Only after that check passes are the options
 * copied into InstanceSettings.
 */
#include "host_startup.h"

#include <stdexcept>

#include "check_library.h"
#include "host_help.h"
#include "log_queue.h"
#include "logger.h"

// Any port already set keeps the JSON port off: with http_port 8080 it stays 0.
void apply_default_json_port(HostOptions& options) {
    if (options.json_port == 0 && options.http_port == 0 && options.https_port == 0)
        options.json_port = default_json_port;
}

InstanceSettings make_instance_settings(const HostOptions& options) {
    InstanceSettings settings;
    settings.state_filename = options.state_filename;
    settings.onair_filename = options.onair_filename;
    settings.storage_ro = options.storage_ro;
    settings.state_ro = options.state_ro;
    settings.params = options.params;
    settings.metadata = options.metadata;
    settings.storage_path = options.state_dir;
    settings.json_port = options.json_port;
    settings.http_port = options.http_port;
    settings.https_port = options.https_port;
    return settings;
}

bool start_host(int argc, char** argv, const HostProfile& profile, HostOptions& options,
                InstanceSettings& settings) {
    init_logging();
    init_rt_logging();
    // Reset to the profile's values first; the environment then fills them, and the command line
    // overrides both.
    options = initial_host_options(profile);
    // STATE_DIR, the first variable read, logs nothing; both loggers are at INFO for the rest.
    set_log_levels(LEVEL_INFO);
    read_environment(options);
    parse_options(argc, argv, profile, options);
    // Comes after parse_options, the first point where the verbosity is final.
    connect_library_log(options.verbosity);
    apply_default_json_port(options);

    LOG_MAIN(LEVEL_INFO) << version_line();
    for (const std::string& message : options.startup_messages) LOG_MAIN(LEVEL_VERB2) << message;

    try {
        check_library();
    } catch (const std::runtime_error& failure) {
        LOG_MAIN(LEVEL_ERROR) << failure.what();
        // On this path settings is left as the caller passed it.
        return false;
    }
    settings = make_instance_settings(options);
    return true;
}
