// pw-host's presence on the graph: the filter node with its four ports, the run of the main
// loop, and the ordered stop.
#pragma once

#include <string>

#include "instance_factory.h"

// Exits with status 0 after a stop signal; returns -1 after "can't connect" (no daemon, or
// the filter could not be made or connected).
int run_filter_node(int* argc, char*** argv, const std::string& client_name,
                    const InstanceFactory& factory);
