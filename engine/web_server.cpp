/*
 * Builds the web server from its settings. One WebSite holds the backend and the log-in, and up to
 * two port leases from the port registry use it, one for HTTP and one for HTTPS. listen checks the
 * port, reads the TLS files from the environment for HTTPS, and acquires a lease. That lease
 * either opens a new WebListener or joins one already serving that address and port. The
 * destructor drops both leases before closing the site, and status reports the leases held as bit
 * flags.
 */
#include "web_server.h"

#include <cstdlib>

#include "engine_api.h"
#include "engine_log.h"
#include "listening_socket.h"

namespace orbine_engine {

namespace {

// Both variables must be set and non-empty, so an empty one counts as absent.
std::optional<TlsFiles> tls_files_from_environment() {
    const char* certificate = std::getenv("SSL_CERTIFICATE_PATH");
    const char* key = std::getenv("SSL_PRIVATE_PATH");
    if (certificate == nullptr || key == nullptr || *certificate == '\0' || *key == '\0') {
        return std::nullopt;
    }
    return TlsFiles{certificate, key};
}

// Returns null, after logging why, on any failure. The port comes in as 32 bits and is checked
// with is_tcp_port before the narrowing casts below.
std::unique_ptr<WebPortRegistry::Lease> listen(WebProtocol protocol, std::uint32_t port,
                                               const std::string& address,
                                               const std::shared_ptr<WebSite>& site) {
    const std::string what = protocol_name(protocol);
    const std::string where = address + ":" + std::to_string(port);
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
    // Set only when the registry calls the factory lambda. It then chooses an INFO line for a new
    // listener and a VERB line for taking over an existing one.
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
    // A listener already open on the port may speak the other protocol, for example HTTP open on
    // 8080 when HTTPS is asked for 8080. Returning null then drops the lease.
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

}  // namespace

WebServer::WebServer(const WebServerSettings& settings)
    : site_(std::make_shared<WebSite>(
          settings.backend,
          WebLogin::from_environment(settings.storage_dir, settings.storage_read_only))) {
    // With both ports 0 the site is still made, but nothing listens and status() gives 0.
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

// The leases go before the site closes. The pages find the current site through the registry and
// look again once if the one they found has closed.
WebServer::~WebServer() {
    http_.reset();
    https_.reset();
    site_->close();
}

// Each held lease sets its own flag, so the result is 0 when neither port listens.
int WebServer::status() const {
    return (http_ ? ORBINE_WEB_HTTP_LISTENING : 0) | (https_ ? ORBINE_WEB_HTTPS_LISTENING : 0);
}

}  // namespace orbine_engine
