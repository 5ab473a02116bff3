/*
 * Keeps each parameter set as a heap object behind the C handle, made, filled and freed through
 * the exported functions, and answers the engine's lookups. orbine_SetParameter copies only keys
 * from the fixed list, so a set never holds a key the engine does not read.
 */
#include "api/parameter_set.h"

#include <algorithm>
#include <array>
#include <new>
#include <string_view>

#include "api/engine_log.h"

namespace orbine_engine {

void Parameters::add(std::string key, std::string value) {
    pairs_.emplace_back(std::move(key), std::move(value));
}

std::optional<std::string> Parameters::find(const std::string& key) const {
    // Searched from the back, so after STATE_RO is added as "0" and then as "1", the value found
    // is "1".
    const auto it = std::find_if(pairs_.rbegin(), pairs_.rend(),
                                 [&key](const auto& pair) { return pair.first == key; });
    if (it == pairs_.rend()) return std::nullopt;
    return it->second;
}

std::string Parameters::get(const std::string& key, const std::string& fallback) const {
    return find(key).value_or(fallback);
}

// An absent key compares unequal, and values such as "true" or "01" also count as false.
bool Parameters::flag(const std::string& key) const { return find(key) == "1"; }

bool is_known_parameter(const std::string& key) {
    static constexpr std::array<std::string_view, 6> known = {
        "STATE_FILENAME", "STATE_ONAIR", "STORAGE_RO", "STATE_RO", "JSON_ADDRESS", "WEB_ADDRESS"};
    return std::find(known.begin(), known.end(), key) != known.end();
}

std::optional<std::string> parameter_value(ParameterSetHandle set, const std::string& key) {
    if (set == nullptr) return std::nullopt;
    return set->parameters.find(key);
}

}  // namespace orbine_engine

using namespace orbine_engine;

extern "C" ParameterSetHandle orbine_NewParameters(void) {
    // nothrow new yields null when allocation fails, rather than throwing across the C interface.
    return new (std::nothrow) orbine_parameter_set;
}

extern "C" void orbine_FreeParameters(ParameterSetHandle set) { delete set; }

extern "C" int orbine_SetParameter(ParameterSetHandle set, const char* key, const char* value) {
    // Any null argument is refused with -1 and no log line.
    if (set == nullptr || key == nullptr || value == nullptr) return -1;
    try {
        if (!is_known_parameter(key)) {
            engine_log(ENGINE_LOG_WARN, std::string("Unknown parameter ") + key + " ignored");
            return -1;
        }
        set->parameters.add(key, value);
        return 0;
    } catch (...) {
        return -1;
    }
}
