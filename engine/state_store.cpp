/*
 * Loads and saves a process's state and on-air files, logging failures instead of returning them.
 * The state file is read whole through an ifstream once it is known to exist, parsed without
 * exceptions and passed to the configuration. A file that fails any of these steps is renamed
 * aside when the state is writable. Saves go through write_file_atomically as one JSON line.
 */
#include "state_store.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "atomic_file.h"
#include "engine_log.h"
#include "json_protocol.h"

namespace orbine_engine {

void StateStore::prepare() const {
    if (settings_.dir.empty()) {
        engine_log(ENGINE_LOG_WARN, "No storage directory: the state is not kept");
        return;
    }
    // Read-only storage leaves even the directory uncreated; this prepare removes no temporary
    // files.
    if (settings_.storage_ro) return;
    std::error_code error;
    std::filesystem::create_directories(settings_.dir, error);
    if (error) {
        engine_log(ENGINE_LOG_ERROR, "Cannot create the storage directory " +
                                         settings_.dir.string() + ": " + error.message());
    }
}

void StateStore::load_into(Configuration& config) const {
    if (settings_.dir.empty()) return;
    const std::filesystem::path path = settings_.dir / settings_.state_filename;
    std::error_code missing;
    // exists also returns false when the check itself fails, so such a path is treated like a
    // missing file: defaults, and no log line.
    if (!std::filesystem::exists(path, missing)) return;
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    if (file) text << file.rdbuf();
    const Json state = Json::parse(text.str(), nullptr, false);
    std::optional<std::string> fault;
    // An unopened file leaves the text empty; this branch is taken before the parse result is
    // looked at.
    if (!file) {
        fault = "cannot be read";
    } else if (state.is_discarded()) {
        fault = "not JSON";
    } else {
        fault = config.load_state(state);
    }
    if (!fault) {
        engine_log(ENGINE_LOG_VERB, "State loaded from " + path.string());
        return;
    }
    const std::string what = "State file " + path.string() + " is not usable (" + *fault + ")";
    // With state_ro, storage_ro or no directory, the file is left in place.
    if (!state_writable()) {
        engine_log(ENGINE_LOG_ERROR, what + "; using the defaults");
        return;
    }
    std::string error;
    if (const auto aside = keep_aside(path, error)) {
        engine_log(ENGINE_LOG_ERROR,
                   what + "; kept as " + aside->string() + ", using the defaults");
    } else {
        engine_log(ENGINE_LOG_ERROR, what + "; using the defaults; " + error);
    }
}

bool StateStore::state_writable() const {
    return !settings_.dir.empty() && !settings_.storage_ro && !settings_.state_ro;
}

void StateStore::save_state(const Json& state) const {
    if (state_writable()) save(settings_.state_filename, state);
}

void StateStore::save_onair(const Json& metadata) const {
    if (!settings_.dir.empty() && !settings_.storage_ro) save(settings_.onair_filename, metadata);
}

void StateStore::save(const std::string& filename, const Json& value) const {
    std::string error;
    if (!write_file_atomically(settings_.dir / filename, to_line(value) + "\n", error)) {
        engine_log(ENGINE_LOG_ERROR, "Cannot save " + filename + ": " + error);
    }
}

}  // namespace orbine_engine
