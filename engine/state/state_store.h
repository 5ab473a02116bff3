// The files of one process in its storage directory: the state (the configuration a set
// changes) and the on-air file (the metadata).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "state/configuration.h"

namespace orbine_engine {

struct StorageSettings {
    std::filesystem::path dir;  // empty: nothing is loaded or saved
    std::string state_filename;
    std::string onair_filename;
    bool storage_ro = false;  // nothing is written, not even the directory
    bool state_ro = false;    // the state file is read but never written
};

class StateStore {
public:
    explicit StateStore(StorageSettings settings) : settings_(std::move(settings)) {}

    // Creates the storage directory unless the storage is read-only; an ERROR line when it
    // cannot (the process then runs without saving). Then removes the temporary files that
    // saves of a killed program left behind.
    void prepare() const;
    // Loads the saved state into `config`. A state file that is not a regular file of at most
    // 1 MiB (opened without waiting, so a FIFO cannot hold the start), does not parse, or holds
    // no valid state, is kept aside under a new name (unless the state is read-only) with an ERROR
    // line, and `config` keeps its defaults.
    void load_into(Configuration& config) const;
    // Each written to a temporary file and renamed; nothing when read-only.
    void save_state(const Json& state) const;
    void save_onair(const Json& metadata) const;

    const std::filesystem::path& dir() const { return settings_.dir; }

private:
    bool state_writable() const;
    void save(const std::string& filename, const Json& value) const;
    StorageSettings settings_;
};

}  // namespace orbine_engine
