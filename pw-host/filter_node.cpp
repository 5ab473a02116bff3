#include "filter_node.h"

#include <pipewire/pipewire.h>
#include <spa/param/latency-utils.h>
#include <spa/pod/builder.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "filter_data.h"
#include "host_options.h"
#include "icon.h"
#include "logger.h"
#include "process_callback.h"
#include "stop_handler.h"

namespace {

constexpr const char* node_name = "TAVELO ORBINE.VX";
constexpr const char* default_application_name = "orbine";
constexpr std::array<const char*, 2> channel_names{"FL", "FR"};

// Only the process callback is set.
pw_filter_events make_filter_events() {
    pw_filter_events events{};
    events.version = PW_VERSION_FILTER_EVENTS;
    events.process = on_process;
    return events;
}
const pw_filter_events filter_events = make_filter_events();

pw_properties* node_properties(const std::string& client_name) {
    const char* application_name =
        client_name.empty() ? default_application_name : client_name.c_str();
    return pw_properties_new("media.type", "Audio",                 //
                             "media.category", "Filter",            //
                             "media.role", "DSP",                   //
                             "application.name", application_name,  //
                             "application.icon", icon_ico_text,     //
                             "application.icon-name", icon_path.c_str(), nullptr);
}

pw_properties* port_properties(const char* channel) {
    return pw_properties_new("format.dsp", "32 bit float mono audio",  //
                             "port.name", channel,                     //
                             "audio.channel", channel,                 //
                             "audio.rate", "48000",                    //
                             "audio.allowed-rates", "[ 48000 ]",       //
                             "audio.format", "f32", nullptr);
}

// False when a port could not be made: the process callback needs all four.
bool add_ports(FilterData& data, pw_direction direction, std::vector<void*>& ports) {
    for (const char* channel : channel_names) {
        void* port = pw_filter_add_port(data.filter, direction, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 4,
                                        port_properties(channel), nullptr, 0);
        if (port == nullptr) {
            return false;
        }
        ports.push_back(port);
    }
    return true;
}

// The filter's own PipeWire context and connection, made before the filter and released after
// it. The context reads PipeWire's configuration for real-time clients: its module-rt gives the
// data thread, on which the process callback runs, real-time scheduling where the system permits
// it (the privilege, or RTKit), and leaves it, quietly, at normal scheduling where it does not.
struct Connection {
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    spa_hook filter_listener{};
};

constexpr const char* realtime_client_config = "client-rt.conf";

// Null when no daemon can be reached or the filter cannot be made.
pw_filter* make_filter(pw_main_loop* loop, Connection& connection, const std::string& client_name,
                       FilterData& data) {
    connection.context =
        pw_context_new(pw_main_loop_get_loop(loop),
                       pw_properties_new(PW_KEY_CONFIG_NAME, realtime_client_config, nullptr), 0);
    if (connection.context == nullptr) {
        return nullptr;
    }
    pw_properties* properties = node_properties(client_name);
    // The client carries the node's properties too, as one made with the filter would.
    connection.core = pw_context_connect(connection.context, pw_properties_copy(properties), 0);
    if (connection.core == nullptr) {
        pw_properties_free(properties);
        return nullptr;
    }
    pw_filter* filter = pw_filter_new(connection.core, node_name, properties);
    if (filter != nullptr) {
        pw_filter_add_listener(filter, &connection.filter_listener, &filter_events, &data);
    }
    return filter;
}

// Set-up reversed; what was not made is null and skipped.
void release_pipewire(FilterData& data, Connection& connection) {
    if (data.filter != nullptr) pw_filter_destroy(data.filter);
    if (connection.core != nullptr) pw_core_disconnect(connection.core);
    if (connection.context != nullptr) pw_context_destroy(connection.context);
    if (data.loop != nullptr) pw_main_loop_destroy(data.loop);
    pw_deinit();
}

// A fixed 10 ms, whatever the period and the engine's chunk.
int connect_filter(pw_filter* filter) {
    std::uint8_t buffer[1024];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer, sizeof buffer);
    const spa_process_latency_info latency{.quantum = 0.0f, .rate = 0, .ns = 10000000};
    const spa_pod* params[] = {
        spa_process_latency_build(&builder, SPA_PARAM_ProcessLatency, &latency)};
    return pw_filter_connect(filter, PW_FILTER_FLAG_RT_PROCESS, params, 1);
}

// The filter is gone before the instance stops, so the process callback can no longer touch
// it. main's locals are left to the end of the process.
[[noreturn]] void stop(FilterData& data, Connection& connection) {
    LOG_MAIN(pw_host_profile.main_lines_level) << "MAIN stopping";
    release_pipewire(data, connection);
    if (data.instance != nullptr) {
        data.instance->stop();
    }
    LOG_MAIN(pw_host_profile.main_lines_level) << "MAIN exiting now";
    std::exit(0);
}

}  // namespace

int run_filter_node(int* argc, char*** argv, const std::string& client_name,
                    const InstanceFactory& factory) {
    FilterData data;
    data.factory = factory;

    pw_init(argc, argv);
    pw_main_loop* loop = pw_main_loop_new(nullptr);
    if (loop != nullptr) {
        pw_host::attach_stop_event(loop);
    }
    data.loop = loop;
    write_icon_file();

    // Without a reachable daemon the filter is null; that is the "can't connect" road too.
    Connection connection;
    if (loop != nullptr) {
        data.filter = make_filter(loop, connection, client_name, data);
    }
    const bool made = data.filter != nullptr &&
                      add_ports(data, PW_DIRECTION_INPUT, data.in_ports) &&
                      add_ports(data, PW_DIRECTION_OUTPUT, data.out_ports);
    if (!made || connect_filter(data.filter) < 0) {
        std::fwrite("can't connect\n", 1, 14, stderr);
        // Nothing PipeWire made outlives the failed attempt.
        release_pipewire(data, connection);
        return -1;
    }

    pw_host::run_until_stop_signal(loop);
    stop(data, connection);
}
