// pw-host: the processing engine as a PipeWire filter node.
#include <csignal>
#include <optional>

#include "filter_node.h"
#include "host_startup.h"
#include "instance_factory.h"
#include "stop_handler.h"

namespace {

// Settings, help, version and the engine checks; the settings live on only in the factory.
std::optional<InstanceFactory> start(int argc, char** argv, HostOptions& options) {
    InstanceSettings settings;
    if (!start_host(argc, argv, pw_host_profile, options, settings)) {
        return std::nullopt;
    }
    return make_instance_factory(settings);
}

}  // namespace

int main(int argc, char** argv) {
    HostOptions options;
    const std::optional<InstanceFactory> factory = start(argc, argv, options);
    if (!factory) {
        return 1;
    }
    std::signal(SIGTERM, pw_host::handle_stop_signal);
    std::signal(SIGINT, pw_host::handle_stop_signal);
    return run_filter_node(&argc, &argv, options.client_name, *factory);
}
