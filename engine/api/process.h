// One engine process: its parameters, configuration, storage and update-thread control.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "api/engine_exports.h"
#include "api/parameter_set.h"
#include "json/update_control.h"
#include "state/configuration.h"
#include "state/state_store.h"

struct orbine_process : std::enable_shared_from_this<orbine_process> {
    orbine_process(orbine_engine::Parameters parameters, orbine_engine::StorageSettings storage,
                   std::uint32_t chunk_frames)
        : parameters(std::move(parameters)),
          store(std::move(storage)),
          chunk_frames(chunk_frames) {}

    const orbine_engine::Parameters parameters;  // a copy: the set may be freed at once
    const orbine_engine::StateStore store;
    const std::uint32_t chunk_frames;
    orbine_engine::Configuration config;
    orbine_engine::UpdateControl update;
    // What the handle stands for, let go by orbine_ExitProcess. A web server that is still
    // stopping then (its stop ran past the time-out) holds a reference of its own, so the process
    // outlives the last page that uses it.
    std::shared_ptr<orbine_process> handle_reference;
};
