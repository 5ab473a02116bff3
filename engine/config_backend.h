// What a web server shows and changes, whether the processing instance lives in this process or
// is reached over TCP, and the few process facts a web server needs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engine_exports.h"

namespace orbine_engine {

// One JSON-line request ({"get":null}, {"change":null} or {"set":{...}}) answered by one JSON line
// (the configuration object, the changes, {"ok":true} or {"error":"..."}); nullopt when the
// instance cannot be reached. Safe to call from several threads at once.
class ConfigBackend {
public:
    virtual ~ConfigBackend() = default;
    virtual std::optional<std::string> request(const std::string& line) = 0;
};

// Talks to the process directly; safe next to its update thread and its audio thread. Keeps the
// process alive while it is used, also past orbine_ExitProcess.
std::shared_ptr<ConfigBackend> make_local_backend(ProcessHandle process);

// Talks to an instance reached over TCP at address:port with the JSON line protocol.
std::shared_ptr<ConfigBackend> make_tcp_backend(std::string address, std::uint32_t port);

// The process's storage directory (where the web server keeps its generated secrets).
std::filesystem::path process_storage_dir(ProcessHandle process);

// The value of `key` in the set (the last one set); nullopt when absent or the set is null.
std::optional<std::string> parameter_value(ParameterSetHandle set, const std::string& key);

// The value of `key` in the parameters the process was made with.
std::optional<std::string> process_parameter(ProcessHandle process, const std::string& key);

}  // namespace orbine_engine
