/*
 * Loads and saves one process's state and on-air files through the bounded reader and the atomic
 * writer, logging each failure rather than returning it. prepare creates the storage directory and
 * clears temporaries that a killed save left. A state file that cannot be used is renamed aside
 * when the state is writable, so a later save does not overwrite it.
 */
#include "state/state_store.h"

#include <system_error>

#include "api/engine_log.h"
#include "json/json_protocol.h"
#include "state/atomic_file.h"
#include "state/bounded_file.h"

namespace orbine_engine {

namespace {

// Far above any state this engine writes; a larger file is not ours.
constexpr std::size_t MAX_STATE_FILE = 1024 * 1024;

void remove_stale_temporaries_of(const std::filesystem::path& path) {
    for (const auto& removed : remove_stale_temporaries(path)) {
        engine_log(ENGINE_LOG_INFO,
                   "Removed " + removed.string() + ", left by an interrupted save");
    }
}

}  // namespace

void StateStore::prepare() const {
    if (settings_.dir.empty()) {
        engine_log(ENGINE_LOG_WARN, "No storage directory: the state is not kept");
        return;
    }
    // Read-only storage neither creates the directory nor removes any temporaries.
    if (settings_.storage_ro) return;
    std::error_code error;
    std::filesystem::create_directories(settings_.dir, error);
    if (error) {
        engine_log(ENGINE_LOG_ERROR, "Cannot create the storage directory " +
                                         settings_.dir.string() + ": " + error.message());
        return;
    }
    // The state's temporaries are left alone when the state is read-only, but the on-air file's
    // are removed whenever the storage is writable.
    if (state_writable()) remove_stale_temporaries_of(settings_.dir / settings_.state_filename);
    remove_stale_temporaries_of(settings_.dir / settings_.onair_filename);
}

void StateStore::load_into(Configuration& config) const {
    if (settings_.dir.empty()) return;
    const std::filesystem::path path = settings_.dir / settings_.state_filename;
    const ReadResult file = read_regular_file(path, MAX_STATE_FILE);
    if (file.status == ReadStatus::missing) return;
    // Parsing without exceptions yields a discarded value on bad JSON; a refused file parses its
    // empty content, but its fault is tested first.
    const Json state = Json::parse(file.content, nullptr, false);
    std::optional<std::string> fault;
    if (file.status == ReadStatus::refused) {
        fault = file.fault;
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
    // The on-air file is written even when state_ro is set; only storage_ro or a missing directory
    // stops it.
    if (!settings_.dir.empty() && !settings_.storage_ro) save(settings_.onair_filename, metadata);
}

void StateStore::save(const std::string& filename, const Json& value) const {
    std::string error;
    // The value goes out as one line ended by a newline; a failed save is only logged.
    if (!write_file_atomically(settings_.dir / filename, to_line(value) + "\n", error)) {
        engine_log(ENGINE_LOG_ERROR, "Cannot save " + filename + ": " + error);
    }
}

}  // namespace orbine_engine
