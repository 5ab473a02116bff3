/*
 * Opens loopback TCP or TLS connections from chosen source addresses and drives them byte by byte,
 * to see how a web server copes with clients that never finish. RawClient owns one socket and,
 * once TLS is started, an SSL_CTX and SSL on it; its send, receive and status share the sent_,
 * received_ and closed_ state, and flood, request_status and whole_answer are built from those
 * calls. hold_connections keeps many RawClients open from the calling thread, while
 * ReconnectingAttack runs a thread of its own over non-blocking sockets and reopens each one as
 * soon as it ends. Calls that may write through OpenSSL hold SIGPIPE back while they run.
 */
#include "hostile_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <vector>

#include "poll_until.h"

namespace web_test {

namespace {

// Set as SO_SNDTIMEO, so a blocking write to a server that has stopped reading fails after 3 s and
// RawClient::send returns false instead of hanging.
constexpr timeval SEND_TIMEOUT{3, 0};
// For the answers to a few hundred ClientHellos, or the ends of their connections.
constexpr std::chrono::seconds HELLO_ANSWERS_TIME{30};
// Interval between the single bytes that ReconnectingAttack::run adds to each trickled head.
constexpr std::chrono::milliseconds TRICKLE_STEP{200};

// OpenSSL writes with write(2), which raises SIGPIPE on a connection the server has ended; the
// signal is held back on this thread while it works and then dropped, so that the test process
// (which may be the server's too) keeps its own handling of it.
class SigpipeHeld {
public:
    // pthread_sigmask changes only the calling thread's mask; the previous mask is kept so the
    // destructor can put it back exactly.
    SigpipeHeld() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    }
    ~SigpipeHeld() {
        const timespec now{0, 0};
        // A zero timeout makes sigtimedwait return -1 as soon as no SIGPIPE is pending, so this
        // drains every SIGPIPE raised while blocked and they are not delivered when the mask is
        // restored.
        while (sigtimedwait(&pipe_, nullptr, &now) == SIGPIPE) {
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;

private:
    sigset_t pipe_;
    sigset_t previous_;
};

// The ClientHello that a TLS client sends first, made once in memory: an attacker can send the same
// bytes on every connection and never look at the answer.
std::string client_hello() {
    // The read BIO stays empty, so SSL_do_handshake writes the ClientHello into `written` and
    // stops there, waiting for an answer that never comes; SSL_set_bio gives both BIOs to tls, and
    // SSL_free releases them. Any failed step yields an empty string.
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* tls = context != nullptr ? SSL_new(context) : nullptr;
    std::string hello;
    if (tls != nullptr) {
        BIO* written = BIO_new(BIO_s_mem());
        SSL_set_bio(tls, BIO_new(BIO_s_mem()), written);
        SSL_set_connect_state(tls);
        SSL_do_handshake(tls);
        char* data = nullptr;
        // data points into the BIO's own buffer, so it is copied into hello before SSL_free
        // releases that buffer.
        const long size = BIO_get_mem_data(written, &data);
        if (size > 0) hello.assign(data, static_cast<std::size_t>(size));
        SSL_free(tls);
    }
    if (context != nullptr) SSL_CTX_free(context);
    return hello;
}

// Bytes that ReconnectingAttack::run sends once a connection completes; run takes the empty string
// of silent to mean that nothing is sent.
std::string first_bytes(Hold hold) {
    switch (hold) {
        case Hold::trickled_head:
            return SLOW_HEAD;
        case Hold::hello_only:
            return client_hello();
        case Hold::silent:
            break;
    }
    return "";
}

}  // namespace

sockaddr_in ipv4(const std::string& address, std::uint16_t port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &result.sin_addr);
    return result;
}

// The SSL is freed before its context, and the socket is closed here because an fd handed over
// with SSL_set_fd is left open by SSL_free.
RawClient::~RawClient() {
    if (tls_ != nullptr) SSL_free(tls_);
    if (context_ != nullptr) SSL_CTX_free(context_);
    if (fd_ >= 0) ::close(fd_);
}

// The handshake is tried only after the TCP connection is made; on failure the socket stays in fd_
// until the destructor closes it.
bool RawClient::connect(std::uint16_t port, const std::string& source, bool tls) {
    const SigpipeHeld held;
    return connect_tcp(port, source) && (!tls || handshake());
}

bool RawClient::handshake() {
    const SigpipeHeld held;
    // SSL_connect runs on the blocking socket, so it returns only when the handshake completes (1)
    // or fails.
    return start_tls() && SSL_connect(tls_) == 1;
}

bool RawClient::connect_hello_only(std::uint16_t port, const std::string& source) {
    const SigpipeHeld held;
    if (!connect_tcp(port, source) || !start_tls()) return false;
    // Without blocking, the first step sends the ClientHello and stops to wait for the answer.
    const int flags = ::fcntl(fd_, F_GETFL);
    if (::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    // On the non-blocking socket this call writes the ClientHello and returns once it would have
    // to read; its result is ignored, and the socket stays non-blocking afterwards.
    SSL_connect(tls_);
    return true;
}

bool RawClient::connect_tcp(std::uint16_t port, const std::string& source) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &SEND_TIMEOUT, sizeof SEND_TIMEOUT);
    sockaddr_in from = ipv4(source, 0);
    sockaddr_in to = ipv4("127.0.0.1", port);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        return false;
    }
    // The kernel keeps the bound source, so the server sees this client as that machine.
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    // The check confirms that the kernel kept the bound source address; otherwise the connection
    // counts as not made.
    return ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length) == 0 &&
           bound.sin_addr.s_addr == from.sin_addr.s_addr;
}

bool RawClient::start_tls() {
    // A fresh context with no verification set and no server name, attached to the already
    // connected socket.
    context_ = SSL_CTX_new(TLS_client_method());
    tls_ = context_ != nullptr ? SSL_new(context_) : nullptr;
    return tls_ != nullptr && SSL_set_fd(tls_, fd_) == 1;
}

// The loop covers partial writes from ::send; plain sockets use MSG_NOSIGNAL, the TLS path relies
// on SigpipeHeld. sent_ keeps counting across calls, which flood compares with its budget.
bool RawClient::send(const std::string& bytes) {
    const SigpipeHeld held;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t left = bytes.size() - done;
        long n = 0;
        if (tls_ != nullptr) {
            n = SSL_write(tls_, bytes.data() + done, static_cast<int>(left));
        } else {
            n = ::send(fd_, bytes.data() + done, left, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
        }
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
        sent_ += static_cast<std::size_t>(n);
    }
    return true;
}

// True means the connection is still open, whether or not anything was read; false on close or
// read error, and closed_ keeps it false afterwards. Only the first chunk waits up to `timeout`;
// e.g. with 20 KB waiting, it reads 16384 then 4096 bytes, then a zero-wait poll finds nothing and
// returns true.
bool RawClient::receive(std::chrono::milliseconds timeout) {
    if (closed_) return false;
    const SigpipeHeld held;
    int wait_ms = static_cast<int>(timeout.count());
    for (;;) {
        // Decrypted TLS bytes can sit inside OpenSSL where poll on the socket cannot see them, so
        // they are read without polling.
        const bool buffered = tls_ != nullptr && SSL_pending(tls_) > 0;
        pollfd readable{fd_, POLLIN, 0};
        // Nothing readable in time is taken as a connection still open.
        if (!buffered && ::poll(&readable, 1, wait_ms) <= 0) return true;
        char chunk[16384];
        const long n = tls_ != nullptr ? SSL_read(tls_, chunk, sizeof chunk)
                                       : ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            // Only a plain recv interrupted by a signal is retried; every other failure or
            // zero-byte read counts as the server's close.
            if (n < 0 && tls_ == nullptr && errno == EINTR) continue;
            closed_ = true;
            return false;
        }
        received_.append(chunk, static_cast<std::size_t>(n));
        wait_ms = 0;  // take what has come, without waiting for more
    }
}

bool RawClient::wait_readable(std::chrono::milliseconds timeout) {
    pollfd readable{fd_, POLLIN, 0};
    // POLLIN is also reported at end of stream, so a server close makes this true as well.
    return ::poll(&readable, 1, static_cast<int>(timeout.count())) > 0;
}

bool RawClient::open_now() const {
    // The server's close shows even behind data not yet read.
    pollfd ended{fd_, POLLRDHUP, 0};
    // The fd_ check comes first so poll never runs on -1; POLLHUP and POLLERR are always reported,
    // so a reset also counts as not open.
    return fd_ >= 0 && !closed_ && ::poll(&ended, 1, 0) == 0;
}

bool RawClient::wait_answer(std::chrono::milliseconds timeout) {
    // Each try reads for up to 10 ms and stops once the connection has closed or a status line has
    // been parsed.
    return test_support::poll_until(
        [this] { return !receive(std::chrono::milliseconds(10)) || status() != 0; }, timeout,
        std::chrono::milliseconds(0));
}

int RawClient::status() const {
    // "HTTP/1.1 200" is exactly 12 characters, with the code at offsets 9 to 11; e.g. "HTTP/1.1
    // 413 Payload Too Large" gives 413, and non-digits there give 0 from atoi, read as no answer.
    if (received_.rfind("HTTP/1.", 0) != 0 || received_.size() < 12) return 0;
    return std::atoi(received_.substr(9, 3).c_str());
}

bool RawClient::wait_closed(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The deadline is checked only after a round that found the connection open, so the wait can
    // run about 50 ms past `timeout`; an already closed client returns true at once.
    while (receive(std::chrono::milliseconds(50))) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
    }
    return true;
}

FloodResult flood(RawClient& client, const std::string& head, const std::string& piece,
                  std::size_t budget) {
    FloodResult result;
    // The budget counts everything this client has sent, head and earlier sends included, and the
    // last piece may pass it; e.g. head 100, piece 1000, budget 5000 stops after five pieces at
    // 5100. A zero-wait receive between pieces picks up an early answer or close so the loop can
    // stop on it.
    bool open = client.send(head);
    while (open && client.sent() < budget && client.status() == 0) {
        open = client.send(piece) && client.receive(std::chrono::milliseconds(0));
    }
    result.closed = client.wait_closed(std::chrono::seconds(10));
    result.status = client.status();
    result.sent = client.sent();
    return result;
}

std::string machine_address(int n) {
    return "127.0." + std::to_string(n / 254) + "." + std::to_string(2 + n % 254);
}

Clients hold_connections(std::uint16_t port, Hold hold, int machines, int tries) {
    Clients held;
    for (int machine = 0; machine < machines; ++machine) {
        for (int i = 0; i < tries; ++i) {
            auto client = std::make_unique<RawClient>();
            const std::string source = machine_address(machine);
            const bool connected = hold == Hold::hello_only
                                       ? client->connect_hello_only(port, source)
                                       : client->connect(port, source);
            // Not even the kernel takes more (its backlog is full): the server holds all it
            // lets anyone hold, and waiting on would only let the first ones time out.
            if (!connected) return held;
            // SLOW_HEAD goes out once per connection and its result is ignored; a refused
            // connection is kept like the others.
            if (hold == Hold::trickled_head) client->send(SLOW_HEAD);
            held.push_back(std::move(client));
        }
    }
    if (hold == Hold::hello_only) {
        // One 30 s deadline is shared by all, and the clients are waited on in the order they were
        // made; the first one not readable in time ends the wait.
        const auto deadline = std::chrono::steady_clock::now() + HELLO_ANSWERS_TIME;
        for (auto& client : held) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !client->wait_readable(left)) break;
        }
    }
    return held;
}

ReconnectingAttack::ReconnectingAttack(std::uint16_t port, Hold hold, int machines, int per_machine)
    : port_(port), hold_(hold), first_bytes_(first_bytes(hold)) {
    for (int machine = 0; machine < machines; ++machine) {
        for (int i = 0; i < per_machine; ++i) connections_.push_back({machine_address(machine)});
    }
    // The thread starts last, once every member that run() uses is set up and connections_ no
    // longer changes size.
    thread_ = std::thread([this] { run(); });
}

ReconnectingAttack::~ReconnectingAttack() {
    // run() checks running_ once per round and its poll waits at most 50 ms, so the join returns
    // soon; sockets are closed only after it, when the thread no longer uses them.
    running_ = false;
    thread_.join();
    for (Connection& connection : connections_) close(connection);
}

// Without blocking, so that one connect the kernel holds back does not hold up the others.
void ReconnectingAttack::open(Connection& connection) {
    connection.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (connection.fd < 0) return;
    sockaddr_in from = ipv4(connection.source, 0);
    sockaddr_in to = ipv4("127.0.0.1", port_);
    // EINPROGRESS is the expected answer on a non-blocking socket; run() learns the outcome
    // through POLLOUT and SO_ERROR. Any other failure leaves fd at -1, so the next round tries
    // again.
    if (::bind(connection.fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        (::connect(connection.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
         errno != EINPROGRESS)) {
        close(connection);
    }
}

void ReconnectingAttack::close(Connection& connection) {
    if (connection.fd >= 0) ::close(connection.fd);
    connection.fd = -1;
    // Resetting connected makes the next open start again from the connecting state.
    connection.connected = false;
}

void ReconnectingAttack::run() {
    std::vector<pollfd> watched(connections_.size());
    auto next_trickle = std::chrono::steady_clock::now() + TRICKLE_STEP;
    while (running_) {
        for (std::size_t i = 0; i < connections_.size(); ++i) {
            Connection& connection = connections_[i];
            // A slot whose open failed keeps fd -1; poll ignores negative descriptors and reports
            // nothing for it.
            if (connection.fd < 0) open(connection);
            const short events = connection.connected ? POLLIN | POLLRDHUP : POLLOUT;
            watched[i] = pollfd{connection.fd, events, 0};
        }
        // Any poll error other than EINTR ends the thread; the remaining sockets stay open until
        // the destructor.
        if (::poll(watched.data(), watched.size(), 50) < 0 && errno != EINTR) return;
        for (std::size_t i = 0; i < connections_.size(); ++i) {
            Connection& connection = connections_[i];
            if (watched[i].revents == 0 || connection.fd < 0) continue;
            if (!connection.connected) {
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(connection.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                // SO_ERROR holds the result of the non-blocking connect; a failed one is closed
                // and reopened next round without counting in ended_.
                connection.connected = error == 0;
                if (!connection.connected) {
                    close(connection);
                } else if (!first_bytes_.empty()) {
                    ::send(connection.fd, first_bytes_.data(), first_bytes_.size(),
                           MSG_NOSIGNAL | MSG_DONTWAIT);
                }
                continue;
            }
            // What the server says is read and dropped; its end is taken at once.
            char scratch[4096];
            // Data is read and dropped; a zero read is the server's close, and any error other
            // than EAGAIN or EINTR (such as a reset) also ends the slot and counts in ended_.
            const long n = ::recv(connection.fd, scratch, sizeof scratch, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                close(connection);
                ++ended_;
            }
        }
        if (hold_ == Hold::trickled_head && std::chrono::steady_clock::now() >= next_trickle) {
            for (const Connection& connection : connections_) {
                if (connection.connected) {
                    ::send(connection.fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                }
            }
            // Adding the step to the previous time, not to now, keeps the 200 ms schedule from
            // drifting when a round runs late.
            next_trickle += TRICKLE_STEP;
        }
    }
}

int request_status(std::uint16_t port, const std::string& request, const std::string& source) {
    RawClient client;
    // 0 when the connection or the send fails, as well as when no status line comes within 10 s.
    if (!client.connect(port, source) || !client.send(request)) return 0;
    client.wait_answer(std::chrono::seconds(10));
    return client.status();
}

std::string whole_answer(std::uint16_t port, const std::string& request,
                         const std::string& source) {
    RawClient client;
    // wait_closed uses its default of 5 s; an answer the server does not close in time yields "".
    if (!client.connect(port, source) || !client.send(request) || !client.wait_closed()) {
        return "";
    }
    return client.received();
}

}  // namespace web_test
