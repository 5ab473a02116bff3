// The configuration one process shows on its JSON port and web server: {"in":{"gain":<dB>}} plus
// the read-only "metadata" pairs. Safe from any thread but the audio thread, which only reads
// gain().
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "state/audio_gain.h"

namespace orbine_engine {

using Json = nlohmann::ordered_json;

constexpr double MIN_GAIN_DB = -60.0;
constexpr double MAX_GAIN_DB = 24.0;

// Where one client stands: what it has seen of the configuration.
struct ChangeCursor {
    bool synced = false;  // no get or change yet: a change answers everything
    std::uint64_t seen = 0;
};

class Configuration {
public:
    // Called with the lock held after a change, so saves land in the order of the changes.
    using SaveHook = std::function<void(const Json&)>;
    void set_save_hooks(SaveHook save_state, SaveHook save_onair);

    // Takes a saved state ({"in":{...}}) without saving it again; the error text when it is not a
    // valid state, and then nothing changes.
    std::optional<std::string> load_state(const Json& state);

    // The whole configuration; the cursor moves to now.
    Json get(ChangeCursor& cursor) const;
    // What changed since the cursor's previous get or change ({} when nothing).
    Json changes(ChangeCursor& cursor) const;
    // Checks the values whole and applies them only when all are valid; the error text (naming
    // the key) otherwise.
    std::optional<std::string> set(const Json& values);
    void set_metadata(const std::string& key, const std::string& value);

    const AudioGain& gain() const { return gain_; }

private:
    struct MetadataEntry {
        std::string key;
        std::string value;
        std::uint64_t version;
    };
    std::optional<std::string> apply(const Json& values, bool& changed);
    Json state_locked() const;
    Json metadata_locked(std::uint64_t since) const;

    mutable std::mutex mutex_;
    std::uint64_t version_ = 0;
    double gain_db_ = 0.0;
    std::uint64_t gain_version_ = 0;
    std::vector<MetadataEntry> metadata_;
    SaveHook save_state_;
    SaveHook save_onair_;
    AudioGain gain_;
};

}  // namespace orbine_engine
