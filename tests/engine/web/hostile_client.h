// Clients that speak raw bytes to a web port, as an attacker on the network would: from any
// loopback address (another host, as far as per-address limits go), over plain TCP or TLS, with
// heads and bodies that never end.
#pragma once

#include <netinet/in.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace web_test {

// The start of a request head that a trickling client never ends.
inline constexpr char SLOW_HEAD[] = "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ";

// An IPv4 socket address from its text form.
sockaddr_in ipv4(const std::string& address, std::uint16_t port);

class RawClient {
public:
    RawClient() = default;
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    ~RawClient();

    // Connects to 127.0.0.1:port from `source` (127.0.0.1 or any other loopback address); with
    // `tls`, also makes the TLS handshake (any certificate is taken).
    bool connect(std::uint16_t port, const std::string& source = "127.0.0.1", bool tls = false);
    // Makes the TLS handshake on a connection made without it.
    bool handshake();
    // Connects over TCP and sends a TLS ClientHello (which the server may refuse), but never ends
    // the handshake. False when the TCP connection is not made.
    bool connect_hello_only(std::uint16_t port, const std::string& source);
    // Sends all of `bytes`; false once the server has closed or reset the connection, or has
    // taken nothing for a few seconds.
    bool send(const std::string& bytes);
    // Reads what has arrived, waiting up to `timeout` for the first bytes; false when the server
    // has closed the connection.
    bool receive(std::chrono::milliseconds timeout);
    // True once something can be read, or the server has closed, within `timeout`; reads nothing.
    bool wait_readable(std::chrono::milliseconds timeout);
    // True while the server has not closed the connection; reads nothing.
    bool open_now() const;
    // The status code of the answer received so far, 0 when none.
    int status() const;
    // Reads until an answer's status line has come or the server has closed, within `timeout`;
    // false when neither came.
    bool wait_answer(std::chrono::milliseconds timeout);
    // Reads until the server closes; false when it has not within `timeout`.
    bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    const std::string& received() const { return received_; }
    std::size_t sent() const { return sent_; }

private:
    bool connect_tcp(std::uint16_t port, const std::string& source);
    bool start_tls();

    int fd_ = -1;
    SSL_CTX* context_ = nullptr;
    SSL* tls_ = nullptr;
    std::size_t sent_ = 0;
    std::string received_;
    bool closed_ = false;
};

struct FloodResult {
    int status = 0;       // the answer's status code, 0 when none came
    bool closed = false;  // the server closed the connection
    std::size_t sent = 0;
};

// Sends `head`, then `piece` again and again, at most `budget` bytes in all, until the server
// answers or closes the connection; then reads to the close.
FloodResult flood(RawClient& client, const std::string& head, const std::string& piece,
                  std::size_t budget);

// The loopback address 127.0.n.m of client machine `n` counted from 0 (at most 65023): one
// address per machine, none of them 127.0.0.1.
std::string machine_address(int n);

using Clients = std::vector<std::unique_ptr<RawClient>>;

// How a connection is held without ever being served.
enum class Hold {
    trickled_head,  // sends the start of a head, and more only when the caller trickles it
    silent,         // sends nothing, not even a TLS ClientHello
    hello_only,     // sends a TLS ClientHello and never ends the handshake
};

// Connections to 127.0.0.1:port, `tries` from each of `machines` machines (machine_address) or
// until a connection is not made at all, each held as `hold` says; held (for hello_only) once the
// server has answered every ClientHello or ended the connection, or 30 s have passed. Those the
// server refuses are among them, as they would be among an attacker's.
Clients hold_connections(std::uint16_t port, Hold hold, int machines, int tries);

// Connections to 127.0.0.1:port, `per_machine` from each of `machines` machines (machine_address),
// each held as `hold` says (a trickled head gets a byte every 200 ms) and opened again at once
// whenever the server ends it or refuses it, as an attacker who wants every place would, until
// destroyed. Runs on a thread of its own.
class ReconnectingAttack {
public:
    ReconnectingAttack(std::uint16_t port, Hold hold, int machines, int per_machine);
    ReconnectingAttack(const ReconnectingAttack&) = delete;
    ReconnectingAttack& operator=(const ReconnectingAttack&) = delete;
    ~ReconnectingAttack();
    // Connections the server has ended so far.
    std::size_t ended() const { return ended_.load(); }

private:
    struct Connection {
        std::string source;
        int fd = -1;
        bool connected = false;
    };
    void run();
    void open(Connection& connection);
    void close(Connection& connection);

    const std::uint16_t port_;
    const Hold hold_;
    const std::string first_bytes_;  // sent once connected
    std::vector<Connection> connections_;
    std::atomic<std::size_t> ended_{0};
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// The status code of a whole request sent on a fresh connection; 0 when none came.
int request_status(std::uint16_t port, const std::string& request,
                   const std::string& source = "127.0.0.1");

// All that comes back to a whole request sent on a fresh connection, up to the server's close
// (so the request should ask for it with "Connection: close"); empty when it does not close.
std::string whole_answer(std::uint16_t port, const std::string& request,
                         const std::string& source = "127.0.0.1");

}  // namespace web_test
