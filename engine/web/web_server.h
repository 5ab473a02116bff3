// One web server as the engine's C interface starts it: its site and its hold on the HTTP and
// HTTPS listeners, and its stop within a time-out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "web/config_backend.h"
#include "web/web_listener.h"

namespace orbine_engine {

struct WebServerSettings {
    std::uint32_t http_port = 0;   // 0: no HTTP listener
    std::uint32_t https_port = 0;  // 0: no HTTPS listener
    std::string address;           // where to listen
    std::shared_ptr<ConfigBackend> backend;
    std::filesystem::path storage_dir;  // for generated log-in secrets
    bool storage_read_only = false;     // secrets are then only read, never made
};

class WebServer {
public:
    // Listens on the ports asked for; a port that cannot be served is logged and left out of the
    // status. A port this process already serves is taken over.
    explicit WebServer(const WebServerSettings& settings);
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;
    // Lets go of the listeners (the last user of a port closes it), then waits until no request
    // uses the backend any more.
    ~WebServer();

    // Bit 0: HTTP listening; bit 1: HTTPS listening.
    int status() const;

private:
    std::shared_ptr<WebSite> site_;
    std::unique_ptr<WebPortRegistry::Lease> http_;
    std::unique_ptr<WebPortRegistry::Lease> https_;
};

// Destroys the server on a thread of its own and waits up to `timeout_ms` for it. True when it
// stopped in time; otherwise it goes on stopping in the background, and the program's exit waits
// for it, so that no stop still runs while the engine's process-wide objects are destroyed.
bool stop_within(std::unique_ptr<WebServer> server, int timeout_ms);

}  // namespace orbine_engine
