/*
 * Sets up the world a web server test runs in and checks it from outside. Environment clears the
 * server's login, certificate and storage variables and restores every variable it touched;
 * WebServerGuard stops a server handle unless stop() already did; http_client and make_certificate
 * give an HTTP client and a self-signed certificate made with the openssl command; PortHolder
 * keeps a port listening in a forked child, and accepts_connections probes whether anything
 * listens.
 */
#include "web_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "child_process.h"
#include "hostile_client.h"

namespace web_test {

namespace {

// Unset by every Environment, so each test starts with none of them set and sets only those it
// needs.
constexpr const char* LOGIN_VARIABLES[] = {
    "SETUP_USER",           "ADMIN_USER",       "SETUP_SECRET", "ADMIN_SECRET",
    "SSL_CERTIFICATE_PATH", "SSL_PRIVATE_PATH", "STATE_DIR"};

}  // namespace

Environment::Environment() {
    for (const char* name : LOGIN_VARIABLES) unset(name);
}

Environment::~Environment() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
}

void Environment::set(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    // try_emplace keeps the first saved value only, so e.g. X=a, set X=b, then set X=c still
    // restores a.
    saved_.try_emplace(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
}

void Environment::unset(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    saved_.try_emplace(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    unsetenv(name.c_str());
}

WebServerGuard::~WebServerGuard() {
    // handle_ is -1 after stop(), so a server is never stopped twice.
    if (handle_ != -1) orbine_Webserver_Stop(handle_, 5000);
}

int WebServerGuard::stop(int timeout_ms) {
    const int result = orbine_Webserver_Stop(handle_, timeout_ms);
    handle_ = -1;
    return result;
}

httplib::Client http_client(std::uint16_t port, const std::string& user,
                            const std::string& secret) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(10, 0);
    if (!user.empty()) client.set_basic_auth(user, secret);
    return client;
}

Certificate make_certificate(const std::filesystem::path& dir, const std::string& name) {
    Certificate made{dir / (name + ".crt"), dir / (name + ".key")};
    const auto result = test_support::run_process(
        {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
         "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=localhost",
         "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", made.key.string(),
         "-out", made.certificate.string()});
    if (!result.exited || result.exit_status != 0) {
        throw std::runtime_error("openssl req failed: " + result.err);
    }
    return made;
}

PortHolder::PortHolder(const std::string& address, std::uint16_t port) {
    int ready[2];
    // The pipe lets the parent wait until the child reports 'y' only when both bind and listen
    // succeeded.
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls in the child of a threaded process.
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
        sockaddr_in where = ipv4(address, port);
        const char result =
            bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 && listen(fd, 8) == 0
                ? 'y'
                : 'n';
        // The child pauses until the destructor kills it, keeping the socket listening in another
        // process.
        if (write(ready[1], &result, 1) != 1) _exit(1);
        while (true) pause();
    }
    // With the write end closed here, a child that dies without writing gives EOF, so read returns
    // 0 and listening_ stays false.
    close(ready[1]);
    char result = 'n';
    listening_ = pid_ > 0 && read(ready[0], &result, 1) == 1 && result == 'y';
    close(ready[0]);
}

PortHolder::~PortHolder() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    // waitpid reaps the killed child, which also releases its socket and the port.
    waitpid(pid_, nullptr, 0);
}

bool accepts_connections(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where = ipv4("127.0.0.1", port);
    // The kernel completes the handshake from the listen backlog even if nothing calls accept, so
    // any listener makes this true.
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    close(fd);
    return connected;
}

}  // namespace web_test
