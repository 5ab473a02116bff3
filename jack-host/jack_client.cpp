/*
 * Opens and activates the JACK client that runs the processing instance. open_jack_client opens
 * the client, with a session ID when one is given, and installs the process and shutdown
 * callbacks. It records the server's sample rate, makes the instance for the server's buffer size,
 * registers two input and two output ports, and activates. Outside a session it then wires the
 * first physical capture and playback ports to those ports. Each failure after the open closes the
 * client and returns 0, and success returns 1.
 */
#include "jack_client.h"

#include <jack/jack.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "host_state.h"
#include "jack_process.h"
#include "logger.h"

namespace {

// The rate the engine is made for. A server running at another rate is logged as an error, but the
// client still starts.
constexpr jack_nframes_t engine_sample_rate = 48000;

void report_open_failure(jack_status_t status) {
    char status_text[16];
    // Printed in hex so that the jack_status_t bit flags can be read off.
    std::snprintf(status_text, sizeof status_text, "0x%x", static_cast<unsigned>(status));
    LOG_MAIN(LEVEL_ERROR) << "jack_client_open() failed, status = " << status_text;
    if (status & JackServerFailed) {
        LOG_MAIN(LEVEL_ERROR) << "Unable to connect to JACK server";
    }
}

void report_open_status(jack_client_t* client, jack_status_t status) {
    if (status & JackServerStarted) {
        LOG_MAIN(LEVEL_INFO) << "JACK server started";
    }
    if (status & JackNameNotUnique) {
        LOG_MAIN(LEVEL_INFO) << "unique name '" << jack_get_client_name(client)
                             << "' assigned to jack client";
    }
}

// The factory's own failures are logged by the factory; what it throws is logged here.
bool make_instance_for(const InstanceFactory& factory, jack_nframes_t buffer_size) {
    try {
        // A null result is already reported by the factory, so it only becomes false here.
        instance = factory(buffer_size);
    } catch (const std::exception& error) {
        LOG_MAIN(LEVEL_ERROR) << "JACK: cannot make the processing instance: " << error.what();
        return false;
    }
    return instance != nullptr;
}

bool register_ports(jack_client_t* client) {
    struct PortKind {
        const char* format;
        unsigned long flags;
        jack_port_t** handles;
    };
    // The formats give in_1, in_2, out_1 and out_2. The number in the name is 1-based, while the
    // array index is 0-based.
    const PortKind kinds[] = {{"in_%zu", JackPortIsInput, in_ports},
                              {"out_%zu", JackPortIsOutput, out_ports}};
    for (const PortKind& kind : kinds) {
        for (std::size_t i = 0; i < channel_count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, kind.format, i + 1);
            kind.handles[i] =
                jack_port_register(client, name, JACK_DEFAULT_AUDIO_TYPE, kind.flags, 0);
            // Ports registered before the failure are left in place, and the caller then closes
            // the client.
            if (kind.handles[i] == nullptr) {
                LOG_MAIN(LEVEL_ERROR) << "not enough JACK ports available";
                return false;
            }
        }
    }
    return true;
}

// One direction of the automatic connection: the first channel_count physical ports of a kind,
// paired in order with the client's own ports of the other direction.
struct ConnectionSide {
    unsigned long physical_flags;
    jack_port_t* const* own_ports;
    bool physical_is_source;
    const char* missing_warning;
    const char* kind;  // "input" or "output"
};

// Capture ports are physical outputs feeding in_ports, and playback ports are physical inputs fed
// by out_ports.
constexpr ConnectionSide capture_side{JackPortIsPhysical | JackPortIsOutput, in_ports, true,
                                      "JACK: no physical capture ports", "input"};
constexpr ConnectionSide playback_side{JackPortIsPhysical | JackPortIsInput, out_ports, false,
                                       "JACK: no physical playback ports", "output"};

void connect_physical(jack_client_t* client, const ConnectionSide& side) {
    // The result is a null-terminated array, or null when no port matches.
    const char** physical = jack_get_ports(client, nullptr, nullptr, side.physical_flags);
    if (physical == nullptr) {
        LOG_MAIN(LEVEL_WARN) << side.missing_warning;
        return;
    }
    for (std::size_t i = 0; i < channel_count; ++i) {
        // Fewer physical ports than channels ends the loop early. For example, a single capture
        // port connects to in_1, then at i = 1 the loop logs "connected only 1 input ports" and
        // stops.
        if (physical[i] == nullptr) {
            if (i == 0) {
                LOG_MAIN(LEVEL_ERROR) << "JACK: cannot connect " << side.kind << " ports";
            } else {
                LOG_MAIN(LEVEL_ERROR)
                    << "JACK: connected only " << i << " " << side.kind << " ports";
            }
            break;
        }
        const char* own = jack_port_name(side.own_ports[i]);
        // jack_connect takes the source first and the destination second, so the order swaps with
        // the direction.
        const int result = side.physical_is_source ? jack_connect(client, physical[i], own)
                                                   : jack_connect(client, own, physical[i]);
        if (result != 0) {
            LOG_MAIN(LEVEL_ERROR) << "JACK: cannot connect " << side.kind << " port " << i;
        }
    }
    // The array from jack_get_ports belongs to the caller and is freed here.
    std::free(physical);
}

}  // namespace

int open_jack_client(InstanceFactory factory, const char* client_name, const char* session) {
    // An empty session string counts as no session.
    const bool has_session = session != nullptr && session[0] != '\0';
    jack_status_t status{};
    client_handle = has_session ? jack_client_open(client_name, JackSessionID, &status, session)
                                : jack_client_open(client_name, JackNullOption, &status);
    // client_handle keeps the result even when it is null, and stop_host later reads it.
    jack_client_t* const client = client_handle;
    if (client == nullptr) {
        report_open_failure(status);
        return 0;
    }
    report_open_status(client, status);

    // Both callbacks are set before jack_activate.
    jack_set_process_callback(client, on_jack_process, nullptr);
    jack_on_shutdown(client, on_jack_shutdown, nullptr);

    const jack_nframes_t rate = jack_get_sample_rate(client);
    server_sample_rate = rate;
    LOG_MAIN(LEVEL_INFO) << "JACK engine sample rate: " << rate;
    // A mismatch is only logged, and setup continues at the server's rate.
    if (rate != engine_sample_rate) {
        LOG_MAIN(LEVEL_ERROR) << "JACK is running at " << rate << " but process is for "
                              << engine_sample_rate;
    }
    const jack_nframes_t buffer_size = jack_get_buffer_size(client);
    LOG_MAIN(LEVEL_INFO) << "JACK engine buffer sze: " << buffer_size;

    // The instance exists before activation, so the process callback always finds one.
    if (!make_instance_for(factory, buffer_size) || !register_ports(client)) {
        jack_client_close(client);
        return 0;
    }
    // The instance stays set on this path, but the closed client runs no process callback.
    if (jack_activate(client) != 0) {
        LOG_MAIN(LEVEL_ERROR) << "JACK: cannot activate client";
        jack_client_close(client);
        return 0;
    }
    // A session manager makes the connections itself.
    if (has_session) return 1;

    connect_physical(client, capture_side);
    connect_physical(client, playback_side);
    return 1;
}

// JACK calls this when the server goes away. It only sets the flag that the main thread's wait
// watches.
void on_jack_shutdown(void* /*unused*/) { stop_requested.store(true); }
