// The factory that builds a processing instance for a period size.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "instance_settings.h"
#include "process_instance.h"

// Copyable; owns a copy of the settings. Empty result when the engine refused (after a FATAL line).
// Throws std::bad_alloc when the engine gives no parameter set.
using InstanceFactory = std::function<std::shared_ptr<ProcessInstance>(std::uint32_t frames)>;

InstanceFactory make_instance_factory(const InstanceSettings& settings);
std::shared_ptr<ProcessInstance> make_instance(const InstanceSettings& settings,
                                               std::uint32_t frames);
// Engine frames per chunk for a period of `frames`; always positive.
std::uint32_t select_chunk_frames(std::uint32_t frames);
