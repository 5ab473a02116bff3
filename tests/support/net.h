// Loopback TCP helpers for tests: a free port, and a client speaking one text line per message.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace test_support {

// A TCP port on 127.0.0.1 that nothing listens on at the moment of the call.
std::uint16_t free_tcp_port();

class LineClient {
public:
    LineClient() = default;
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;
    ~LineClient();

    // Retries until `timeout` while the port refuses.
    bool connect(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    bool send_line(const std::string& line);  // adds the line feed
    bool send_raw(const std::string& bytes);
    // One line without its line feed; empty on time-out or when the peer closed.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // True when the peer closed the connection within the time-out.
    bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    void close();
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::string buffer_;
};

}  // namespace test_support
