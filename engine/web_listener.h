// One HTTP or HTTPS port this process listens on, shared through the port registry by the web
// servers that serve it: each request goes to the newest of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "port_registry.h"
#include "web_site.h"

namespace httplib {
class Server;
}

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
    // Binds address:port and serves it: one accepting thread, a few serving ones (WebTaskQueue).
    // `tls` names the certificate and key for HTTPS. Null with `error` set (naming the port) when
    // the port or the files are refused.
    static std::shared_ptr<WebListener> open(WebProtocol protocol, const std::string& address,
                                             std::uint16_t port, const TlsFiles& tls,
                                             std::shared_ptr<WebPortRegistry::Users> users,
                                             std::string& error);
    WebListener(const WebListener&) = delete;
    WebListener& operator=(const WebListener&) = delete;
    // Closes the port and ends the connections at once, then joins the serving threads.
    ~WebListener();

    WebProtocol protocol() const { return protocol_; }

private:
    WebListener(WebProtocol protocol, std::uint16_t port, std::unique_ptr<httplib::Server> server);

    const WebProtocol protocol_;
    const std::uint16_t port_;
    std::unique_ptr<httplib::Server> server_;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

const char* protocol_name(WebProtocol protocol);

}  // namespace orbine_engine
