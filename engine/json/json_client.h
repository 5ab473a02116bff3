// One connection to the JSON port: its bytes gathered into request lines, its answers queued.
// Never blocks: the socket is non-blocking and the loop calls in when poll() says so.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "state/configuration.h"

namespace orbine_engine {

class JsonClient {
public:
    static constexpr std::size_t MAX_LINE = 64 * 1024;
    // A client that leaves more answers than this unread is dropped.
    static constexpr std::size_t MAX_PENDING_OUTPUT = 256 * 1024;
    // How long a closing client may take to read its last line.
    static constexpr std::chrono::seconds LINGER{2};

    using Clock = std::chrono::steady_clock;
    using Answer = std::function<std::string(std::string_view line, ChangeCursor& cursor)>;

    // Takes the connected socket and closes it when done.
    explicit JsonClient(int fd);
    JsonClient(const JsonClient&) = delete;
    JsonClient& operator=(const JsonClient&) = delete;
    ~JsonClient();

    int fd() const { return fd_; }
    // The poll() events this client waits for.
    short wanted_events() const;
    void on_events(short revents, const Answer& answer);
    // Sends `text` as a last error answer, then closes.
    void close_with_error(const std::string& text);
    // Ends a closing client whose time ran out.
    void check_deadline(Clock::time_point now);
    bool closing() const { return state_ != State::open; }
    bool done() const { return state_ == State::done; }
    // When the client must be looked at even without events; max() when never.
    Clock::time_point deadline() const;

private:
    enum class State {
        open,      // requests answered
        closing,   // the last answers go out, nothing more is read
        draining,  // our side is shut; the peer's bytes are discarded until it closes
        done,
    };
    void read_requests(const Answer& answer);
    void answer_lines(const Answer& answer);
    void queue(const std::string& line);
    void flush();
    // Once a closing client has sent its last answers: shuts our side and drains the peer.
    void shut_once_sent();
    void drain();

    int fd_;
    State state_ = State::open;
    std::string input_;
    std::size_t scanned_ = 0;  // input_ before this holds no line feed
    std::string output_;
    ChangeCursor cursor_;
    Clock::time_point linger_until_ = Clock::time_point::max();
};

}  // namespace orbine_engine
