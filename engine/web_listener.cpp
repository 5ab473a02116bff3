#include "web_listener.h"

#include <httplib.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "web_connections.h"
#include "web_pages.h"
#include "web_task_queue.h"

namespace orbine_engine {

namespace {

// Short, so that a stop is not held up by idle clients even where connections cannot be ended
// early.
constexpr time_t KEEP_ALIVE_SECONDS = 2;
constexpr time_t READ_TIMEOUT_SECONDS = 2;
constexpr auto STOP_POLL = std::chrono::milliseconds(10);
// Per port, in place of httplib's pool of eight or more threads with an unbounded queue: enough
// for the few people who use a box's pages at a time.
constexpr std::size_t SERVING_THREADS = 4;
constexpr std::size_t WAITING_CONNECTIONS = 8;

// SO_REUSEADDR only: httplib's default adds SO_REUSEPORT, with which a second program could bind
// the same port and silently take half of its connections.
void reuse_address_only(socket_t fd) {
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

std::string openssl_error() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unusable certificate or key";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

std::unique_ptr<httplib::Server> make_tls_server(const TlsFiles& tls, std::string& error) {
    auto server = std::make_unique<httplib::SSLServer>([&](SSL_CTX& context) {
        ERR_clear_error();
        SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION);
        SSL_CTX_set_options(&context,
                            SSL_OP_NO_COMPRESSION | SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
        const bool usable =
            SSL_CTX_use_certificate_chain_file(&context, tls.certificate.c_str()) == 1 &&
            SSL_CTX_use_PrivateKey_file(&context, tls.private_key.c_str(), SSL_FILETYPE_PEM) == 1 &&
            SSL_CTX_check_private_key(&context) == 1;
        if (!usable) {
            error = "cannot use the certificate " + tls.certificate + " with the key " +
                    tls.private_key + ": " + openssl_error();
        }
        return usable;
    });
    if (!server->is_valid()) {
        if (error.empty()) error = "cannot set up TLS: " + openssl_error();
        return nullptr;
    }
    return server;
}

}  // namespace

const char* protocol_name(WebProtocol protocol) {
    return protocol == WebProtocol::https ? "HTTPS" : "HTTP";
}

std::shared_ptr<WebListener> WebListener::open(WebProtocol protocol, const std::string& address,
                                               std::uint16_t port, const TlsFiles& tls,
                                               std::shared_ptr<WebPortRegistry::Users> users,
                                               std::string& error) {
    const std::string where =
        std::string(protocol_name(protocol)) + " on " + address + ":" + std::to_string(port);
    std::unique_ptr<httplib::Server> server;
    if (protocol == WebProtocol::https) {
        std::string tls_error;
        server = make_tls_server(tls, tls_error);
        if (!server) {
            error = "cannot serve " + where + ": " + tls_error;
            return nullptr;
        }
    } else {
        server = std::make_unique<httplib::Server>();
    }
    server->set_socket_options(reuse_address_only);
    server->set_keep_alive_timeout(KEEP_ALIVE_SECONDS);
    server->set_read_timeout(READ_TIMEOUT_SECONDS, 0);
    server->new_task_queue = [] { return new WebTaskQueue(SERVING_THREADS, WAITING_CONNECTIONS); };
    add_pages(*server, [users] { return users->current(); });

    errno = 0;
    if (!server->bind_to_port(address, port)) {
        error = "cannot listen for " + where + ": " +
                (errno != 0 ? std::strerror(errno) : "the address cannot be bound");
        return nullptr;
    }
    return std::shared_ptr<WebListener>(new WebListener(protocol, port, std::move(server)));
}

WebListener::WebListener(WebProtocol protocol, std::uint16_t port,
                         std::unique_ptr<httplib::Server> server)
    : protocol_(protocol), port_(port), server_(std::move(server)) {
    thread_ = std::thread([this] {
        try {
            server_->listen_after_bind();
        } catch (...) {
            // Nothing to do: the port simply stops serving.
        }
        finished_.store(true);
    });
    // httplib's stop() does nothing before the loop runs, and must not be repeated once it has
    // worked: wait here, so that the destructor's one stop() always takes effect.
    while (!server_->is_running() && !finished_.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

WebListener::~WebListener() {
    if (server_->is_running()) server_->stop();
    // The serving threads notice a closed connection at once; a connection accepted just before
    // the stop is caught on a later round.
    while (!finished_.load()) {
        shut_down_accepted_connections(port_);
        std::this_thread::sleep_for(STOP_POLL);
    }
    thread_.join();
}

}  // namespace orbine_engine
