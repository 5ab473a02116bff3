#include "web/web_listener.h"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <new>

#include "state/bounded_file.h"
#include "web/web_admission.h"
#include "web/web_deferred_pages.h"
#include "web/web_pages.h"

namespace orbine_engine {

namespace {

// A request head (request line and headers) must fit in this; the library refuses a longer one
// and closes the connection. The log-in header alone may take 4 KiB. Above 32 KiB the library
// maps each connection's memory from the system and gives it back at the close; at 32 KiB or
// less it takes it from the heap, where what many connections leave stays resident.
constexpr std::size_t CONNECTION_MEMORY = 36 * 1024;
// Enough for the few people who use a box's pages at a time, a browser's handful of connections
// each (a browser opens up to six per host); a machine on the network that takes its most holds
// a sixteenth, and past 128 the connection that has waited longest for its head makes room. A
// client sends its head (and makes its handshake) in milliseconds on a LAN, so a connection still
// without one after a few seconds is a trickler, however much it keeps sending.
constexpr ConnectionLimits CONNECTION_LIMITS{128, 8, std::chrono::seconds(5)};
// What the library may hold while ended connections wait for its next round to be closed; with
// CONNECTION_MEMORY it bounds the memory that clients can take.
constexpr unsigned MAX_LIBRARY_CONNECTIONS = 2 * CONNECTION_LIMITS.connections;
// Connections the kernel keeps for the library to take (it may cut this to net.core.somaxconn).
constexpr unsigned LISTEN_BACKLOG = 4 * MAX_LIBRARY_CONNECTIONS;
// An idle connection, or one sending nothing, is closed after this.
constexpr unsigned IDLE_SECONDS = 10;
constexpr std::size_t MAX_PEM_FILE = 1024 * 1024;
constexpr char TLS_PRIORITIES[] = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";

// The request target as the client sent it, kept before the library unescapes it in place.
struct SentTarget {
    std::string text;          // up to a raw NUL, when one came
    const char* at = nullptr;  // where the library keeps it
};

SentTarget* sent_target(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? static_cast<SentTarget*>(info->socket_context) : nullptr;
}

// The library ends the target at the space before the version and hands it on as a C string, so
// a raw NUL inside it shows as a version that starts further on than where the text ends: the
// target as sent then ends in a NUL. Taken once per request, so that the next one cannot be
// measured against where this one was kept.
std::string take_target_as_sent(MHD_Connection* connection, const char* version) {
    SentTarget* target = sent_target(connection);
    if (target == nullptr || target->at == nullptr) return {};
    const auto text_end = reinterpret_cast<std::uintptr_t>(target->at) + target->text.size();
    const auto version_at = reinterpret_cast<std::uintptr_t>(version);
    const bool cut_short = version_at > text_end + 1 && version_at < text_end + CONNECTION_MEMORY;
    target->at = nullptr;
    return cut_short ? target->text + '\0' : target->text;
}

// One request between its head and its answer.
struct Exchange {
    WebRequestHead head;
    std::string body;
    std::shared_ptr<PendingAnswer> pending;  // while a worker serves its page
};

std::optional<std::string> header(MHD_Connection* connection, const char* name) {
    const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Every line of a header that may come more than once, joined as one list.
std::optional<std::string> joined_header(MHD_Connection* connection, const char* name) {
    struct Lines {
        const char* name;
        std::optional<std::string> joined;
        bool failed = false;
    } lines{name, std::nullopt};
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void* context, MHD_ValueKind, const char* key, const char* value) noexcept {
            auto& found = *static_cast<Lines*>(context);
            if (strcasecmp(key, found.name) != 0) return MHD_YES;
            try {
                found.joined = found.joined ? *found.joined + ", " + value : std::string(value);
                return MHD_YES;
            } catch (...) {
                found.failed = true;
                return MHD_NO;
            }
        },
        &lines);
    if (lines.failed) throw std::bad_alloc();
    return lines.joined;
}

std::string peer_of(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr) return "(unknown)";
    char text[INET6_ADDRSTRLEN] = "(unknown)";
    const sockaddr* address = info->client_addr;
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                  sizeof text);
    } else if (address->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                  sizeof text);
    }
    return text;
}

WebRequestHead head_of(MHD_Connection* connection, const char* url, const char* method,
                       const char* version) {
    WebRequestHead head;
    head.method = method;
    head.path = url;
    head.target = take_target_as_sent(connection, version);
    head.peer = peer_of(connection);
    head.host = header(connection, MHD_HTTP_HEADER_HOST);
    head.origin = header(connection, MHD_HTTP_HEADER_ORIGIN);
    head.content_type = header(connection, MHD_HTTP_HEADER_CONTENT_TYPE);
    head.content_length = header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
    head.transfer_encoding = joined_header(connection, MHD_HTTP_HEADER_TRANSFER_ENCODING);
    head.authorization = header(connection, MHD_HTTP_HEADER_AUTHORIZATION);
    return head;
}

MHD_Result queue_answer(MHD_Connection* connection, const WebResponse& answer) {
    MHD_Response* response = MHD_create_response_from_buffer(
        answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    if (!answer.content_type.empty()) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE,
                                answer.content_type.c_str());
    }
    if (!answer.authenticate.empty()) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_WWW_AUTHENTICATE,
                                answer.authenticate.c_str());
    }
    if (!answer.retry_after.empty()) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER, answer.retry_after.c_str());
    }
    if (answer.close) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    MHD_destroy_response(response);
    return queued;
}

int connection_fd(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    return info != nullptr ? info->connect_fd : -1;
}

// The library takes an answer only before the body or after all of it, so an answer in the middle
// of a body is written to the connection directly (through its TLS session for HTTPS), before the
// library closes it. Nothing else writes to the connection meanwhile: the library is in the call
// of its request handler. A full send buffer only loses the answer.
void answer_mid_body(MHD_Connection* connection, const WebResponse& answer) {
    std::string text =
        "HTTP/1.1 " + std::to_string(answer.status) + " " +
        MHD_get_reason_phrase_for(static_cast<unsigned>(answer.status)) +
        "\r\nConnection: close\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\n";
    if (!answer.content_type.empty()) text += "Content-Type: " + answer.content_type + "\r\n";
    text += "\r\n" + answer.body;
    const MHD_ConnectionInfo* tls =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
    if (tls != nullptr && tls->tls_session != nullptr) {
        gnutls_record_send(static_cast<gnutls_session_t>(tls->tls_session), text.data(),
                           text.size());
    } else if (const int fd = connection_fd(connection); fd >= 0) {
        ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
}

// Called after each Finished message of a TLS handshake. The library gives each session its
// descriptor as the transport.
int on_finished(gnutls_session_t session, unsigned, unsigned, unsigned incoming,
                const gnutls_datum_t*) noexcept {
    if (incoming != 0) {
        const int yes = 1;
        ::setsockopt(gnutls_transport_get_int(session), IPPROTO_TCP, TCP_QUICKACK, &yes,
                     sizeof yes);
    }
    return 0;
}

// Over TLS 1.3 the client's Finished ends the handshake and the server has nothing to send after
// it, so the kernel delays its acknowledgement (some 40 ms), and a client that keeps Nagle's rule
// (a plain socket, cpp-httplib by default) holds its request back until it comes: every HTTPS
// request on a new connection waited that long. The Finished is acknowledged at once instead.
// Nagle's rule is off on our side from the start, not only from the library's first answer: none of
// our writes should wait for the acknowledgement of the one before.
void keep_from_delays(MHD_Connection* connection, int fd) {
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    const MHD_ConnectionInfo* tls =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
    if (tls != nullptr && tls->tls_session != nullptr) {
        gnutls_handshake_set_hook_function(static_cast<gnutls_session_t>(tls->tls_session),
                                           GNUTLS_HANDSHAKE_FINISHED, GNUTLS_HOOK_POST,
                                           &on_finished);
    }
}

}  // namespace

// The server library's calls into a listener, all on its polling thread.
struct WebListenerCallbacks {
    // Called once the head has arrived, once per piece of the body, and once at the end. A
    // refusal is sent at once, without reading the body.
    static MHD_Result on_request(void* self, MHD_Connection* connection, const char* url,
                                 const char* method, const char* version, const char* upload_data,
                                 std::size_t* upload_size, void** request) noexcept {
        auto& listener = *static_cast<WebListener*>(self);
        const SiteSource current_site = [&listener] { return listener.users_->current(); };
        try {
            if (*request == nullptr) {
                listener.connections_.head_received(connection_fd(connection));
                auto exchange = std::make_unique<Exchange>();
                exchange->head = head_of(connection, url, method, version);
                const auto refused = refusal(current_site, exchange->head);
                *request = exchange.release();
                return refused ? queue_answer(connection, *refused) : MHD_YES;
            }
            auto& exchange = *static_cast<Exchange*>(*request);
            if (*upload_size != 0) {
                // Past the limit nothing more is kept: the answer goes out at once and the
                // connection is closed.
                if (exchange.body.size() + *upload_size > MAX_WEB_BODY) {
                    answer_mid_body(connection, body_too_large());
                    return MHD_NO;
                }
                exchange.body.append(upload_data, *upload_size);
                *upload_size = 0;
                return MHD_YES;
            }
            if (exchange.pending) {
                // Resumed by the worker, with the page's answer.
                const auto answer = exchange.pending->take();
                return answer ? queue_answer(connection, *answer) : MHD_NO;
            }
            if (!page_exists(exchange.head)) {
                return queue_answer(connection,
                                    serve_page(current_site, exchange.head, exchange.body));
            }
            exchange.pending = listener.deferred_pages_.serve(
                connection, [users = listener.users_, head = std::move(exchange.head),
                             body = std::move(exchange.body)] {
                    return serve_page([&users] { return users->current(); }, head, body);
                });
            return MHD_YES;
        } catch (...) {
            // A failing page answers 500 without telling why.
            try {
                return queue_answer(connection, WebResponse{500, {}, {}, {}, {}});
            } catch (...) {
                return MHD_NO;
            }
        }
    }

    static void on_completed(void* self, MHD_Connection* connection, void** request,
                             MHD_RequestTerminationCode) noexcept {
        static_cast<WebListener*>(self)->connections_.request_ended(connection_fd(connection));
        delete static_cast<Exchange*>(*request);
        *request = nullptr;
    }

    // Called with the request target before it is unescaped.
    static void* on_request_line(void*, const char* target, MHD_Connection* connection) noexcept {
        if (SentTarget* sent = sent_target(connection)) {
            try {
                sent->text = target;
                sent->at = target;
            } catch (...) {
                sent->at = nullptr;
            }
        }
        return nullptr;
    }

    static void on_connection(void* self, MHD_Connection* connection, void** socket_context,
                              MHD_ConnectionNotificationCode code) noexcept {
        auto& listener = *static_cast<WebListener*>(self);
        const int fd = connection_fd(connection);
        if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            delete static_cast<SentTarget*>(*socket_context);
            if (fd >= 0) listener.connections_.remove(fd);
            return;
        }
        if (fd < 0) return;
        keep_from_delays(connection, fd);
        try {
            *socket_context = new SentTarget;
            listener.connections_.admit(fd, peer_of(connection));
        } catch (...) {
            // Not kept: it holds no place, and a stop then waits for its time-out.
        }
    }

    static void on_message(void* self, const char* format, va_list arguments) noexcept {
        auto& listener = *static_cast<WebListener*>(self);
        // Only while starting: later messages are about single clients, and a hostile one could
        // flood the log with them.
        if (listener.started_.load()) return;
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        try {
            std::string line = text;
            while (!line.empty() && line.back() == '\n') line.pop_back();
            if (!listener.start_messages_.empty()) listener.start_messages_ += "; ";
            listener.start_messages_ += line;
        } catch (...) {
        }
    }
};

const char* protocol_name(WebProtocol protocol) {
    return protocol == WebProtocol::https ? "HTTPS" : "HTTP";
}

std::shared_ptr<WebListener> WebListener::open(WebProtocol protocol, const std::string& address,
                                               std::uint16_t port, const TlsFiles& tls,
                                               std::shared_ptr<WebPortRegistry::Users> users,
                                               std::string& error) {
    const std::string where =
        std::string(protocol_name(protocol)) + " on " + address + ":" + std::to_string(port);
    std::string socket_error;
    auto socket = ListeningSocket::open(address, port, socket_error);
    if (!socket) {
        error = "cannot serve " + where + ": " + socket_error;
        return nullptr;
    }
    std::shared_ptr<WebListener> listener(
        new WebListener(protocol, std::move(socket), std::move(users)));
    std::string start_error;
    if (!listener->start(tls, start_error)) {
        error = "cannot serve " + where + ": " + start_error;
        return nullptr;
    }
    return listener;
}

WebListener::WebListener(WebProtocol protocol, std::shared_ptr<ListeningSocket> socket,
                         std::shared_ptr<WebPortRegistry::Users> users)
    : protocol_(protocol),
      socket_(std::move(socket)),
      users_(std::move(users)),
      connections_(CONNECTION_LIMITS) {}

bool WebListener::start(const TlsFiles& tls, std::string& error) {
    // poll(2), not epoll: with epoll the library at times left the closes of clients unnoticed
    // for seconds once the connection table had ended some connections, so that they held their
    // places until their time for a head ran out. A round of poll walks all connections, at most
    // MAX_LIBRARY_CONNECTIONS, which costs microseconds.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC |
                     MHD_USE_ERROR_LOG | MHD_ALLOW_SUSPEND_RESUME;
    std::string certificate;
    std::string key;
    if (protocol_ == WebProtocol::https) {
        flags |= MHD_USE_TLS;
        for (auto [path, content] :
             {std::pair{&tls.certificate, &certificate}, std::pair{&tls.private_key, &key}}) {
            const ReadResult file = read_regular_file(*path, MAX_PEM_FILE);
            if (file.status != ReadStatus::ok) {
                error = *path +
                        (file.status == ReadStatus::missing ? " does not exist" : " " + file.fault);
                return false;
            }
            *content = file.content;
        }
    }
    // The library takes new connections between its rounds over the open ones, so a burst of
    // them (an attacker's, and a client's among them) waits in the kernel rather than have its
    // SYNs dropped, which costs each client a second, then three. An attacker who opens a new
    // connection at once whenever one is ended keeps all it has beyond what the library holds
    // waiting there.
    ::listen(socket_->fd(), static_cast<int>(LISTEN_BACKLOG));
    MHD_Daemon* daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &WebListenerCallbacks::on_request, this,
        MHD_OPTION_EXTERNAL_LOGGER, &WebListenerCallbacks::on_message, this,
        MHD_OPTION_LISTEN_SOCKET, socket_->fd(), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        CONNECTION_MEMORY, MHD_OPTION_CONNECTION_LIMIT, MAX_LIBRARY_CONNECTIONS,
        MHD_OPTION_CONNECTION_TIMEOUT, IDLE_SECONDS, MHD_OPTION_NOTIFY_COMPLETED,
        &WebListenerCallbacks::on_completed, this, MHD_OPTION_NOTIFY_CONNECTION,
        &WebListenerCallbacks::on_connection, this, MHD_OPTION_URI_LOG_CALLBACK,
        &WebListenerCallbacks::on_request_line, this,
        protocol_ == WebProtocol::https ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END,
        certificate.c_str(), MHD_OPTION_HTTPS_MEM_KEY, key.c_str(), MHD_OPTION_HTTPS_PRIORITIES,
        TLS_PRIORITIES, MHD_OPTION_END);
    if (daemon == nullptr) {
        error = start_messages_.empty() ? "the server does not start" : start_messages_;
        return false;
    }
    daemon_ = daemon;
    started_.store(true);
    return true;
}

WebListener::~WebListener() {
    if (daemon_ == nullptr) return;
    // The listening socket is ours (closed with socket_), so the library must let go of it.
    MHD_quiesce_daemon(daemon_);
    connections_.shut_down_all();
    // The library must not stop with a connection suspended, nor see one resumed afterwards.
    deferred_pages_.stop();
    MHD_stop_daemon(daemon_);
}

}  // namespace orbine_engine
