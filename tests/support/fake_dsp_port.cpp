#include "fake_dsp_port.h"

// Real-time safe, like PipeWire's: hands out the port's own buffer (or the memory it shares), or
// null when it has none or its own is too small for the request.
extern "C" void* pw_filter_get_dsp_buffer(void* port_data, std::uint32_t n_samples) {
    auto* port = static_cast<test_support::FakeDspPort*>(port_data);
    if (!port->has_buffer) {
        return nullptr;
    }
    if (port->shared != nullptr) {
        return port->shared;
    }
    return port->samples.size() < n_samples ? nullptr : port->samples.data();
}
