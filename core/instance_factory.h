// The factory that builds a processing instance for a period size.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "instance_settings.h"
#include "process_instance.h"

// Copyable; each copy owns its own copy of the settings. Calling it runs make_instance, so it
// may throw what make_instance throws.
using InstanceFactory = std::function<std::shared_ptr<ProcessInstance>(std::uint32_t frames)>;

InstanceFactory make_instance_factory(const InstanceSettings& settings);

// Chooses the chunk, then brings the engine up: parameter set and parameters, process, metadata,
// update thread, web server. The result is the only reference to a running instance, or empty
// after a FATAL line when the engine refused (the half-built instance is torn down first).
// Throws std::bad_alloc when the engine gives no parameter set; the hosts handle that.
// Not real-time safe: it allocates, logs through the main logger and waits up to 5000 ms for the
// update thread; pw-host calls it on its audio thread only when the period changes.
std::shared_ptr<ProcessInstance> make_instance(const InstanceSettings& settings,
                                               std::uint32_t frames);

// Engine frames per chunk for a period of `frames`; always positive. Logs its choice at INFO.
std::uint32_t select_chunk_frames(std::uint32_t frames);
