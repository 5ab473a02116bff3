// Parameter sets: ordered copies of the key/value texts a program hands the engine.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/engine_exports.h"

namespace orbine_engine {

// Ordered key/value pairs; a key set twice keeps both, and a lookup finds the last.
class Parameters {
public:
    void add(std::string key, std::string value);
    std::optional<std::string> find(const std::string& key) const;
    // The value, or `fallback` when the key is absent.
    std::string get(const std::string& key, const std::string& fallback) const;
    // True when the key is set to "1".
    bool flag(const std::string& key) const;

private:
    std::vector<std::pair<std::string, std::string>> pairs_;
};

// Keys the engine reads; others get a WARN line and are dropped.
bool is_known_parameter(const std::string& key);

// The value of `key` in the set (the last one set); nullopt when absent or the set is null.
std::optional<std::string> parameter_value(ParameterSetHandle set, const std::string& key);

}  // namespace orbine_engine

struct orbine_parameter_set {
    orbine_engine::Parameters parameters;
};
