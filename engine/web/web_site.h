// What one web server serves: a processing instance's configuration, behind the log-in.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "web/config_backend.h"
#include "web/web_login.h"
#include "web/web_login_throttle.h"

namespace orbine_engine {

class WebSite {
public:
    WebSite(std::shared_ptr<ConfigBackend> backend, WebLogin login)
        : backend_(std::move(backend)), login_(std::move(login)) {}
    WebSite(const WebSite&) = delete;
    WebSite& operator=(const WebSite&) = delete;

    const WebLogin& login() const { return login_; }
    // Shared by the site's HTTP and HTTPS ports, so that a guesser gains nothing by using both.
    WebLoginThrottle& login_throttle() { return login_throttle_; }

    // A request's use of the backend; false once the site has closed.
    class Visit {
    public:
        explicit Visit(WebSite& site);
        Visit(const Visit&) = delete;
        Visit& operator=(const Visit&) = delete;
        ~Visit();
        explicit operator bool() const { return admitted_; }
        ConfigBackend& backend() const { return *site_.backend_; }

    private:
        WebSite& site_;
        bool admitted_;
    };

    // Refuses new visits and waits for the running ones: afterwards the backend is not used
    // again, so a local process can end.
    void close();

private:
    std::shared_ptr<ConfigBackend> backend_;
    const WebLogin login_;
    WebLoginThrottle login_throttle_;
    std::mutex mutex_;
    std::condition_variable idle_;
    int visits_ = 0;
    bool closed_ = false;
};

}  // namespace orbine_engine
