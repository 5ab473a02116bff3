/*
 * Builds one web server: a WebSite shared by an HTTP and an HTTPS listener. Each listener is a
 * lease from WebPortRegistry, which either opens a new listener through the given factory or
 * shares one this process already holds at that address and port. Stopping means destroying the
 * server. stop_within does that on a thread of its own, and a stop that outlives its time-out is
 * handed to LateStops, which joins it at program exit.
 */
#include "web/web_server.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "api/engine_log.h"
#include "engine_api.h"
#include "json/listening_socket.h"

namespace orbine_engine {

namespace {

// Both variables must be set and non-empty; otherwise HTTPS cannot be served.
std::optional<TlsFiles> tls_files_from_environment() {
    const char* certificate = std::getenv("SSL_CERTIFICATE_PATH");
    const char* key = std::getenv("SSL_PRIVATE_PATH");
    if (certificate == nullptr || key == nullptr || *certificate == '\0' || *key == '\0') {
        return std::nullopt;
    }
    return TlsFiles{certificate, key};
}

// Null, after logging, when the port is out of range, the TLS files are not named, the registry
// fails, or the port already serves the other protocol.
std::unique_ptr<WebPortRegistry::Lease> listen(WebProtocol protocol, std::uint32_t port,
                                               const std::string& address,
                                               const std::shared_ptr<WebSite>& site) {
    const std::string what = protocol_name(protocol);
    const std::string where = address + ":" + std::to_string(port);
    // Checked before the casts to std::uint16_t below, which would otherwise wrap a large value to
    // another port.
    if (!is_tcp_port(port)) {
        engine_log(ENGINE_LOG_ERROR, "Web server cannot listen for " + what + " on port " +
                                         std::to_string(port) + ": not a TCP port");
        return nullptr;
    }
    TlsFiles tls;
    if (protocol == WebProtocol::https) {
        const auto files = tls_files_from_environment();
        if (!files) {
            engine_log(ENGINE_LOG_ERROR, "Web server cannot listen for HTTPS on " + where +
                                             ": SSL_CERTIFICATE_PATH and SSL_PRIVATE_PATH must "
                                             "name the certificate and its key");
            return nullptr;
        }
        tls = *files;
    }
    bool created = false;
    std::string error;
    auto lease = WebPortRegistry::acquire(
        address, static_cast<std::uint16_t>(port), site,
        [&](const std::shared_ptr<WebPortRegistry::Users>& users, std::string& make_error) {
            created = true;
            return WebListener::open(protocol, address, static_cast<std::uint16_t>(port), tls,
                                     users, make_error);
        },
        error);
    if (!lease) {
        engine_log(ENGINE_LOG_ERROR, "Web server " + error);
        return nullptr;
    }
    // A shared listener keeps its own protocol; returning null drops this lease again.
    if (lease->listener().protocol() != protocol) {
        engine_log(ENGINE_LOG_ERROR, "Web server cannot listen for " + what + " on " + where +
                                         ": this process serves " +
                                         protocol_name(lease->listener().protocol()) + " there");
        return nullptr;
    }
    engine_log(created ? ENGINE_LOG_INFO : ENGINE_LOG_VERB,
               std::string(created ? "Web server listening for " : "Web server taking over ") +
                   what + " on " + where);
    return lease;
}

// The thread doing the destruction, and a future that becomes ready when it has finished.
struct Stopper {
    std::thread thread;
    std::future<void> done;
};

// The stops that ran past their time-out.
class LateStops {
public:
    static LateStops& instance() {
        static LateStops stops;
        return stops;
    }

    void adopt(Stopper stopper) {
        std::lock_guard lock(mutex_);
        // Registered once, under the mutex, on the first late stop.
        if (!joined_at_exit_) {
            // Registered after this object and after the port registry were made, so it runs
            // before their destructors.
            std::atexit(join_all);
            joined_at_exit_ = true;
        }
        // Those that have finished since need only their join.
        std::erase_if(stoppers_, [](Stopper& late) {
            // A zero wait only polls, so adopt never blocks on a stop that is still running.
            if (late.done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
                return false;
            }
            late.thread.join();
            return true;
        });
        stoppers_.push_back(std::move(stopper));
    }

private:
    // The list is swapped out under the lock and joined outside it, so the lock is not held while
    // waiting on threads.
    static void join_all() {
        std::vector<Stopper> stoppers;
        {
            LateStops& stops = instance();
            std::lock_guard lock(stops.mutex_);
            stoppers.swap(stops.stoppers_);
        }
        for (Stopper& stopper : stoppers) stopper.thread.join();
    }

    std::mutex mutex_;
    std::vector<Stopper> stoppers_;
    bool joined_at_exit_ = false;
};

}  // namespace

WebServer::WebServer(const WebServerSettings& settings)
    : site_(std::make_shared<WebSite>(
          settings.backend,
          WebLogin::from_environment(settings.storage_dir, settings.storage_read_only))) {
    // With neither port asked for, the server has only its site and status() gives 0.
    if (settings.http_port == 0 && settings.https_port == 0) return;
    if (!is_ip_address(settings.address)) {
        engine_log(ENGINE_LOG_ERROR, "Web server cannot listen on " + settings.address +
                                         ": WEB_ADDRESS is not an IP address");
        return;
    }
    if (settings.http_port != 0) {
        http_ = listen(WebProtocol::http, settings.http_port, settings.address, site_);
    }
    if (settings.https_port != 0) {
        https_ = listen(WebProtocol::https, settings.https_port, settings.address, site_);
    }
}

// The listeners go first so no new request arrives through them; close then waits for the requests
// already using the backend.
WebServer::~WebServer() {
    http_.reset();
    https_.reset();
    site_->close();
}

int WebServer::status() const {
    return (http_ ? ORBINE_WEB_HTTP_LISTENING : 0) | (https_ ? ORBINE_WEB_HTTPS_LISTENING : 0);
}

bool stop_within(std::unique_ptr<WebServer> server, int timeout_ms) {
    auto stopped = std::make_shared<std::promise<void>>();
    Stopper stopper;
    stopper.done = stopped->get_future();
    // The thread owns the server, so a late stop needs nothing from the caller; the promise is
    // shared so it outlives whichever side finishes first.
    stopper.thread = std::thread([server = std::move(server), stopped]() mutable {
        server.reset();
        stopped->set_value();
    });
    // A negative time-out is clamped to 0, a single immediate check.
    if (stopper.done.wait_for(std::chrono::milliseconds(std::max(timeout_ms, 0))) ==
        std::future_status::ready) {
        stopper.thread.join();
        return true;
    }
    LateStops::instance().adopt(std::move(stopper));
    return false;
}

}  // namespace orbine_engine
