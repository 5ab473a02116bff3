// The engine's web-server functions: start for a local process or for one reached over TCP,
// status and stop, with handles that count from 1.
#include <cstdlib>
#include <map>
#include <mutex>

#include "api/engine_exports.h"
#include "api/engine_log.h"
#include "api/parameter_set.h"
#include "api/process_facts.h"
#include "engine_defaults.h"
#include "web/config_backend.h"
#include "web/web_server.h"

namespace {

using orbine_engine::WebServer;

// orbine_Webserver_Stop's results besides 0 for a stop in time.
constexpr int STOP_UNKNOWN_HANDLE = -1;
constexpr int STOP_TIMED_OUT = -2;
constexpr char DEFAULT_WEB_ADDRESS[] = "0.0.0.0";

// `next` only grows, so a stopped server's handle is not given to a later one; -1, the start
// failure, is never a handle.
struct Servers {
    std::mutex mutex;
    std::map<WebServerHandle, std::unique_ptr<WebServer>> by_handle;
    WebServerHandle next = 1;
};

Servers& servers() {
    static Servers all;
    return all;
}

WebServerHandle add(std::unique_ptr<WebServer> server) {
    Servers& all = servers();
    std::lock_guard lock(all.mutex);
    const WebServerHandle handle = all.next++;
    all.by_handle.emplace(handle, std::move(server));
    return handle;
}

// Removal happens under the lock, so of two stops on one handle only one gets the server; the
// other sees STOP_UNKNOWN_HANDLE.
std::unique_ptr<WebServer> take(WebServerHandle handle) {
    Servers& all = servers();
    std::lock_guard lock(all.mutex);
    const auto found = all.by_handle.find(handle);
    if (found == all.by_handle.end()) return nullptr;
    auto server = std::move(found->second);
    all.by_handle.erase(found);
    return server;
}

// Logs the exception being handled; for the catch (...) of each function below.
void log_failure(const char* what) noexcept {
    // Rethrowing inside the handler recovers the exception's type; the outer try catches a throw
    // from building or logging the line, keeping the function noexcept.
    try {
        try {
            throw;
        } catch (const std::exception& error) {
            engine_log(ENGINE_LOG_ERROR, std::string(what) + ": " + error.what());
            return;
        } catch (...) {
        }
        engine_log(ENGINE_LOG_ERROR, what);
    } catch (...) {
        // Not even memory for the line.
    }
}

// Starts a web server on the ports with the rest of its settings filled in by `complete`; -1 when
// that or the start fails.
template <class Complete>
WebServerHandle start(std::uint32_t http_port, std::uint32_t https_port, Complete&& complete) {
    // An exception from `complete`, the server's construction or the insertion ends in -1.
    try {
        orbine_engine::WebServerSettings settings;
        settings.http_port = http_port;
        settings.https_port = https_port;
        complete(settings);
        return add(std::make_unique<WebServer>(settings));
    } catch (...) {
        log_failure("Web server failed to start");
        return -1;
    }
}

}  // namespace

extern "C" WebServerHandle orbine_Webserver(uint32_t http_port, uint32_t https_port,
                                            ProcessHandle process) {
    if (process == nullptr) {
        engine_log(ENGINE_LOG_ERROR, "Web server needs a process");
        return -1;
    }
    return start(http_port, https_port, [&](orbine_engine::WebServerSettings& settings) {
        settings.address =
            orbine_engine::process_parameter(process, "WEB_ADDRESS").value_or(DEFAULT_WEB_ADDRESS);
        settings.backend = orbine_engine::make_local_backend(process);
        settings.storage_dir = orbine_engine::process_storage_dir(process);
        // Only the exact value "1" makes storage read-only; an absent or other value leaves
        // secrets creatable.
        settings.storage_read_only =
            orbine_engine::process_parameter(process, "STORAGE_RO").value_or("") == "1";
    });
}

extern "C" WebServerHandle orbine_Webserver_tcp2(uint32_t http_port, uint32_t https_port,
                                                 const char* address, uint32_t port,
                                                 ParameterSetHandle set) {
    // storage_read_only stays false here, so secrets may always be created under the state
    // directory.
    return start(http_port, https_port, [&](orbine_engine::WebServerSettings& settings) {
        settings.address =
            orbine_engine::parameter_value(set, "WEB_ADDRESS").value_or(DEFAULT_WEB_ADDRESS);
        // A null address becomes an empty string before it reaches the backend.
        settings.backend = orbine_engine::make_tcp_backend(address != nullptr ? address : "", port);
        const char* state_dir = std::getenv("STATE_DIR");
        // An empty STATE_DIR counts as unset.
        settings.storage_dir =
            state_dir != nullptr && *state_dir != '\0' ? state_dir : default_state_dir;
    });
}

extern "C" int orbine_Webserver_Status(WebServerHandle handle) {
    try {
        Servers& all = servers();
        // The lock is held while status() runs, so a concurrent stop cannot destroy the server
        // meanwhile.
        std::lock_guard lock(all.mutex);
        const auto found = all.by_handle.find(handle);
        return found == all.by_handle.end() ? 0 : found->second->status();
    } catch (...) {
        return 0;
    }
}

extern "C" int orbine_Webserver_Stop(WebServerHandle handle, int timeout_ms) {
    try {
        // The handle is gone from here on, even when the stop then times out.
        std::unique_ptr<WebServer> server = take(handle);
        if (!server) return STOP_UNKNOWN_HANDLE;
        if (orbine_engine::stop_within(std::move(server), timeout_ms)) return 0;
        engine_log(ENGINE_LOG_ERROR, "Web server did not stop within " +
                                         std::to_string(timeout_ms) + " ms; it goes on stopping");
        return STOP_TIMED_OUT;
    } catch (...) {
        log_failure("Web server failed to stop");
        return STOP_TIMED_OUT;
    }
}
