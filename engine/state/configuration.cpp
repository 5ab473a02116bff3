/*
 * Holds the gain and the metadata pairs under one mutex, stamping every change with the next value
 * of a shared version counter. Reads compare those stamps with a client's cursor to answer only
 * what changed. Writes are validated whole before apply touches anything, then handed to the save
 * hooks while the lock is still held. The audio thread sees only the AudioGain, updated through
 * its atomic.
 */
#include "state/configuration.h"

#include <algorithm>

namespace orbine_engine {

namespace {

std::string quoted(const std::string& key) { return "\"" + key + "\""; }

// "-60 to 24 dB": the limits are whole numbers of dB, so they are written without a fraction.
std::string gain_range() {
    static_assert(MIN_GAIN_DB == static_cast<int>(MIN_GAIN_DB) &&
                  MAX_GAIN_DB == static_cast<int>(MAX_GAIN_DB));
    return std::to_string(static_cast<int>(MIN_GAIN_DB)) + " to " +
           std::to_string(static_cast<int>(MAX_GAIN_DB)) + " dB";
}

// The error for the first value that is not acceptable, naming its key; nullopt when all are.
std::optional<std::string> check_values(const Json& values) {
    if (!values.is_object()) return "set takes an object";
    // Keys are checked in the object's order, so the first unacceptable key names the error; an
    // empty object passes and changes nothing.
    for (const auto& [key, value] : values.items()) {
        if (key == "metadata") return quoted("metadata") + " is read-only";
        if (key != "in") return "unknown key " + quoted(key);
        if (!value.is_object()) return quoted("in") + " must be an object";
        for (const auto& [in_key, in_value] : value.items()) {
            const std::string name = "in." + in_key;
            if (in_key != "gain") return "unknown key " + quoted(name);
            if (!in_value.is_number()) return quoted(name) + " must be a number";
            const double db = in_value.get<double>();
            // Written negated so that NaN fails too; {"in":{"gain":30}} gives "in.gain" out of
            // range (-60 to 24 dB).
            if (!(db >= MIN_GAIN_DB && db <= MAX_GAIN_DB)) {
                return quoted(name) + " out of range (" + gain_range() + ")";
            }
        }
    }
    return std::nullopt;
}

}  // namespace

void Configuration::set_save_hooks(SaveHook save_state, SaveHook save_onair) {
    std::lock_guard lock(mutex_);
    save_state_ = std::move(save_state);
    save_onair_ = std::move(save_onair);
}

// Callers hold mutex_; check_values has already confirmed that any gain is a number, so
// get<double> is read from a number.
std::optional<std::string> Configuration::apply(const Json& values, bool& changed) {
    changed = false;
    if (auto error = check_values(values)) return error;
    const auto in = values.find("in");
    if (in != values.end()) {
        const auto gain = in->find("gain");
        // A gain equal to the current one takes no version and leaves changed false, so set then
        // saves nothing.
        if (gain != in->end() && gain->get<double>() != gain_db_) {
            gain_db_ = gain->get<double>();
            gain_.set_db(gain_db_);
            gain_version_ = ++version_;
            changed = true;
        }
    }
    return std::nullopt;
}

std::optional<std::string> Configuration::load_state(const Json& state) {
    std::lock_guard lock(mutex_);
    bool changed = false;
    // No save hook runs here, whatever the state changed.
    return apply(state, changed);
}

std::optional<std::string> Configuration::set(const Json& values) {
    std::lock_guard lock(mutex_);
    bool changed = false;
    if (auto error = apply(values, changed)) return error;
    if (changed && save_state_) save_state_(state_locked());
    return std::nullopt;
}

void Configuration::set_metadata(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(metadata_.begin(), metadata_.end(),
                           [&key](const MetadataEntry& entry) { return entry.key == key; });
    // Writing the same value again takes no version and triggers no save.
    if (it != metadata_.end() && it->value == value) return;
    if (it == metadata_.end()) {
        metadata_.push_back({key, value, ++version_});
    } else {
        it->value = value;
        it->version = ++version_;
    }
    // The on-air hook receives every pair, not just the one that changed.
    if (save_onair_) save_onair_(metadata_locked(0));
}

Json Configuration::state_locked() const { return Json{{"in", {{"gain", gain_db_}}}}; }

Json Configuration::metadata_locked(std::uint64_t since) const {
    Json metadata = Json::object();
    for (const MetadataEntry& entry : metadata_) {
        if (entry.version > since) metadata[entry.key] = entry.value;
    }
    return metadata;
}

Json Configuration::get(ChangeCursor& cursor) const {
    std::lock_guard lock(mutex_);
    Json config = state_locked();
    config["metadata"] = metadata_locked(0);
    cursor = {true, version_};
    return config;
}

Json Configuration::changes(ChangeCursor& cursor) const {
    std::lock_guard lock(mutex_);
    Json changed = Json::object();
    // An unsynced cursor counts from 0 and gets both keys, even with empty metadata. Example: seen
    // 5, gain stamped 6, metadata stamped 4 gives only {"in":...}, and the cursor then moves to
    // the newest version.
    const std::uint64_t since = cursor.synced ? cursor.seen : 0;
    if (!cursor.synced || gain_version_ > since) changed["in"] = {{"gain", gain_db_}};
    Json metadata = metadata_locked(since);
    if (!metadata.empty() || !cursor.synced) changed["metadata"] = std::move(metadata);
    cursor = {true, version_};
    return changed;
}

}  // namespace orbine_engine
