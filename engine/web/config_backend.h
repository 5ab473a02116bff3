// What a web server shows and changes, whether the processing instance lives in this process or
// is reached over TCP.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/engine_exports.h"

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

}  // namespace orbine_engine
