// The user data of pw-host's PipeWire filter: what the process callback works on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "instance_factory.h"
#include "process_instance.h"
#include "sample_fifo.h"

struct pw_main_loop;
struct pw_filter;

// A factory call whose result was unusable: the period size it was made for and the cycle's time
// on the graph clock (monotonic nanoseconds).
struct FailedSetUp {
    std::uint32_t frames;
    std::uint64_t nsec;
};

// Fields in this order, so that destruction releases the FIFOs, then the instance, then the
// factory, then the port lists. The loop and the filter belong to main.
struct FilterData {
    pw_main_loop* loop = nullptr;
    pw_filter* filter = nullptr;
    std::vector<void*> in_ports;   // FL, FR; the ports belong to PipeWire
    std::vector<void*> out_ports;  // FL, FR
    std::uint32_t frames = 0;      // period size the instance in use was built for; 0: none yet
    // The last factory call, when it failed: that period size is tried again a second later.
    std::optional<FailedSetUp> failed_set_up;
    InstanceFactory factory;
    std::shared_ptr<ProcessInstance> instance;
    std::vector<SampleFifo> in_fifos;  // empty until the first instance passes, then FL, FR
    std::vector<SampleFifo> out_fifos;
    std::uint32_t fifo_chunk = 0;  // the chunk the FIFOs were set up for; 0: not set up
};
