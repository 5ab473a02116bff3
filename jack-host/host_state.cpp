/*
 * Defines jack-host's process-wide globals and two helpers. One registers the release of the
 * instance at exit, and stop_host closes the client before stopping the instance.
 */
#include "host_state.h"

#include <cstdlib>

std::shared_ptr<ProcessInstance> instance;
jack_port_t* in_ports[channel_count] = {};
jack_port_t* out_ports[channel_count] = {};
jack_client_t* client_handle = nullptr;
jack_nframes_t server_sample_rate = 0;

namespace {

void release_instance() { instance.reset(); }

}  // namespace

void register_instance_release() { std::atexit(release_instance); }

void stop_host(bool client_opened) {
    if (client_opened) jack_client_close(client_handle);
    if (instance) instance->stop();
}
