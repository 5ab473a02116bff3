#include "host_state.h"

#include <cstdlib>

std::shared_ptr<ProcessInstance> instance;
jack_port_t* in_ports[2] = {nullptr, nullptr};
jack_port_t* out_ports[2] = {nullptr, nullptr};
jack_client_t* client_handle = nullptr;

namespace {

void release_instance() { instance.reset(); }

}  // namespace

void register_instance_release() { std::atexit(release_instance); }
