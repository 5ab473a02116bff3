// One HTTP or HTTPS port this process listens on, shared through the port registry by the web
// servers that serve it: each request goes to the newest of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "json/listening_socket.h"
#include "json/port_registry.h"
#include "web/web_connection_table.h"
#include "web/web_deferred_pages.h"
#include "web/web_site.h"

struct MHD_Daemon;

namespace orbine_engine {

class WebListener;
using WebPortRegistry = PortRegistry<WebListener, WebSite>;

enum class WebProtocol { http, https };

struct TlsFiles {
    std::string certificate;
    std::string private_key;
};

class WebListener {
public:
    // Binds address:port and serves it with one thread that polls every connection, so that
    // slow or silent clients hold no thread. Each connection has a bounded memory for its request
    // head (a longer head is refused and the connection closed), an idle time-out, and a bounded
    // time for its whole head; the port holds a bounded number of connections, a few from each
    // client address (see ConnectionTable). `tls` names the certificate and key for HTTPS. Null
    // with `error` set (naming the port) when the port or the files are refused.
    static std::shared_ptr<WebListener> open(WebProtocol protocol, const std::string& address,
                                             std::uint16_t port, const TlsFiles& tls,
                                             std::shared_ptr<WebPortRegistry::Users> users,
                                             std::string& error);
    WebListener(const WebListener&) = delete;
    WebListener& operator=(const WebListener&) = delete;
    // Stops accepting, ends the open connections at once, then waits for a page still at work.
    ~WebListener();

    WebProtocol protocol() const { return protocol_; }

private:
    WebListener(WebProtocol protocol, std::shared_ptr<ListeningSocket> socket,
                std::shared_ptr<WebPortRegistry::Users> users);
    bool start(const TlsFiles& tls, std::string& error);
    friend struct WebListenerCallbacks;

    const WebProtocol protocol_;
    const std::shared_ptr<ListeningSocket> socket_;
    const std::shared_ptr<WebPortRegistry::Users> users_;
    ConnectionTable connections_;
    // The pages that ask the processing instance, served off the polling thread so that a slow
    // instance holds up no other request.
    DeferredPages deferred_pages_;
    std::string start_messages_;  // what the server library said while it started
    std::atomic<bool> started_{false};
    MHD_Daemon* daemon_ = nullptr;
};

const char* protocol_name(WebProtocol protocol);

}  // namespace orbine_engine
