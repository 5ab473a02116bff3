// What the web-server tests share: a clean log-in environment, web servers stopped at the end,
// HTTP clients with credentials, a certificate made with the openssl command, and a port held by
// another process.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "engine_api.h"

namespace web_test {

// Sets and removes environment variables for one test; the log-in and TLS variables start unset.
// Restores what it changed.
class Environment {
public:
    Environment();
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;
    ~Environment();
    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// Stops the web server at the end of the test unless the test stopped it.
class WebServerGuard {
public:
    explicit WebServerGuard(WebServerHandle handle) : handle_(handle) {}
    WebServerGuard(const WebServerGuard&) = delete;
    WebServerGuard& operator=(const WebServerGuard&) = delete;
    ~WebServerGuard();
    WebServerHandle handle() const { return handle_; }
    int status() const { return orbine_Webserver_Status(handle_); }
    int stop(int timeout_ms);

private:
    WebServerHandle handle_;
};

// A client of 127.0.0.1:port with short time-outs; credentials when a user is given.
httplib::Client http_client(std::uint16_t port, const std::string& user = "",
                            const std::string& secret = "");

struct Certificate {
    std::filesystem::path certificate;
    std::filesystem::path key;
};
// A self-signed certificate for localhost and its key, made by the openssl command in `dir`.
Certificate make_certificate(const std::filesystem::path& dir, const std::string& name = "web");

// A child process listening on address:port with SO_REUSEADDR and SO_REUSEPORT, the way a
// careless program would; killed at the end.
class PortHolder {
public:
    PortHolder(const std::string& address, std::uint16_t port);
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    ~PortHolder();
    bool listening() const { return listening_; }

private:
    pid_t pid_ = -1;
    bool listening_ = false;
};

// True when a TCP connection to 127.0.0.1:port is accepted.
bool accepts_connections(std::uint16_t port);

}  // namespace web_test
