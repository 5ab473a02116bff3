// Sets the hosts' environment variables for one test and restores the previous values after it.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace host_options_test {

// The five variables the hosts read; each one is saved and then set or unset when a
// ScopedHostEnvironment is built.
inline constexpr const char* host_variables[] = {"STATE_DIR", "PROC_PORT", "HTTP_PORT",
                                                 "HTTPS_PORT", "PROC_VERB"};

using EnvValues = std::map<std::string, std::string>;

class ScopedHostEnvironment {
public:
    // Every host variable not in `values` is unset.
    explicit ScopedHostEnvironment(const EnvValues& values) {
        for (const char* name : host_variables) {
            const char* old = std::getenv(name);
            // nullopt records an unset variable, kept apart from one that is set but empty, so the
            // destructor can unset it instead of setting "".
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            const auto wanted = values.find(name);
            if (wanted != values.end()) {
                // The final 1 makes setenv replace an existing value.
                setenv(name, wanted->second.c_str(), 1);
            } else {
                unsetenv(name);
            }
        }
    }
    // Copying is deleted so that only one object restores a given set of saved values.
    ScopedHostEnvironment(const ScopedHostEnvironment&) = delete;
    ScopedHostEnvironment& operator=(const ScopedHostEnvironment&) = delete;
    ~ScopedHostEnvironment() {
        // Each saved name is restored on its own, so the map's order does not matter.
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

private:
    // Keyed by variable name; one entry for each of host_variables.
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace host_options_test
