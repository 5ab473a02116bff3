// Running the built jack-host in tests.
#pragma once

#include <string>
#include <vector>

#include "child_process.h"

inline const std::string jack_host_binary = ORBINE_BINARY_DIR "/jack-host/jack-host";

// An environment without the hosts' own variables, so that the user's shell cannot leak into a
// test; `extra` is applied on top.
inline test_support::EnvChanges clean_host_env(const test_support::EnvChanges& extra = {}) {
    test_support::EnvChanges env = {
        {"STATE_DIR", std::nullopt}, {"PROC_PORT", std::nullopt},
        {"HTTP_PORT", std::nullopt}, {"HTTPS_PORT", std::nullopt},
        {"PROC_VERB", std::nullopt}, {"JACK_DEFAULT_SERVER", std::nullopt}};
    for (const auto& [name, value] : extra) env[name] = value;
    return env;
}

// For test parameters that hold a command line.
inline std::string joined_args(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) text += (text.empty() ? "" : " ") + arg;
    return text.empty() ? "(no arguments)" : text;
}

inline std::vector<std::string> jack_host_command(const std::vector<std::string>& args) {
    std::vector<std::string> command{jack_host_binary};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}
