// The fake engine's call record, cut the way the instance tests compare it.
#pragma once

#include <cstddef>
#include <string>

namespace instance_test {

// "name arg arg" per call without the orbine_ prefix, joined by " | ": the calls from the
// `from`-th on, made on this thread (calls_here) or on any other thread (calls_elsewhere).
std::string calls_here(std::size_t from = 0);
std::string calls_elsewhere(std::size_t from = 0);
std::size_t call_count();

}  // namespace instance_test
