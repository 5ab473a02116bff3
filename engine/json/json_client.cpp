/*
 * Runs one JSON-port connection as a small state machine driven by the port loop, which polls for
 * wanted_events(), passes what poll() reports to on_events(), calls check_deadline() every round
 * and erases the client once done(). Incoming bytes collect in input_ and are split at line feeds
 * into requests; each is answered through the caller's Answer with this connection's own
 * ChangeCursor. Answers queue in output_ and go out as the socket accepts them. A fault, the
 * peer's end of input or overflow moves the client from open to closing (last answers sent), then
 * draining (our side shut), then done, with the linger deadline bounding the last two.
 */
#include "json/json_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "api/engine_log.h"
#include "json/json_protocol.h"

namespace orbine_engine {

namespace {
// Read per wake-up, so one busy client cannot starve the others.
constexpr std::size_t READ_BUDGET = 64 * 1024;

std::string line_too_long() {
    return "line too long (more than " + std::to_string(JsonClient::MAX_LINE) + " bytes)";
}
}  // namespace

JsonClient::JsonClient(int fd) : fd_(fd) {}

JsonClient::~JsonClient() { ::close(fd_); }

short JsonClient::wanted_events() const {
    switch (state_) {
        case State::open:
            // POLLOUT is asked only while answers are pending: a connected socket is nearly always
            // writable, so asking for it otherwise would wake poll() at once every round.
            return output_.empty() ? POLLIN : POLLIN | POLLOUT;
        case State::closing:
            return POLLOUT;
        case State::draining:
            return POLLIN;
        case State::done:
            break;
    }
    return 0;
}

JsonClient::Clock::time_point JsonClient::deadline() const {
    // Open clients never time out; closing and draining ones must finish by linger_until_, which
    // is set when they leave open.
    return state_ == State::open ? Clock::time_point::max() : linger_until_;
}

void JsonClient::on_events(short revents, const Answer& answer) {
    if (state_ == State::done) return;
    // An error or invalid descriptor ends the client at once, without sending what is queued.
    if (revents & (POLLERR | POLLNVAL)) {
        state_ = State::done;
        return;
    }
    // The steps run in this order so that a peer's end of input, which read_requests turns into
    // closing, has its last answers flushed and our side shut in this same call.
    if (state_ == State::open && (revents & (POLLIN | POLLHUP))) read_requests(answer);
    if (state_ == State::draining && (revents & (POLLIN | POLLHUP))) drain();
    if ((state_ == State::open || state_ == State::closing) && !output_.empty()) flush();
    shut_once_sent();
}

void JsonClient::close_with_error(const std::string& text) {
    if (state_ != State::open) return;
    queue(error_answer(text));
    // queue() may have dropped the client for unread output; it then stays done.
    if (state_ == State::done) return;
    state_ = State::closing;
    linger_until_ = Clock::now() + LINGER;
    flush();
    shut_once_sent();
}

void JsonClient::shut_once_sent() {
    if (state_ == State::closing && output_.empty()) {
        ::shutdown(fd_, SHUT_WR);
        state_ = State::draining;
    }
}

void JsonClient::check_deadline(Clock::time_point now) {
    if (state_ != State::open && state_ != State::done && now >= linger_until_) {
        state_ = State::done;
    }
}

void JsonClient::read_requests(const Answer& answer) {
    char buffer[16 * 1024];
    std::size_t total = 0;
    // With 16 KiB reads and a 64 KiB budget there are at most four full reads per wake-up; bytes
    // left in the socket raise POLLIN again on the next poll().
    while (state_ == State::open && total < READ_BUDGET) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            input_.append(buffer, static_cast<std::size_t>(n));
            total += static_cast<std::size_t>(n);
            answer_lines(answer);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n < 0) {
            state_ = State::done;
            return;
        }
        // The peer has said all it will: its last line needs no line feed.
        if (!input_.empty()) input_.push_back('\n');
        answer_lines(answer);
        // answer_lines may already have closed the client with an error; only a still open client
        // gets the linger deadline here.
        if (state_ == State::open) {
            state_ = State::closing;
            linger_until_ = Clock::now() + LINGER;
        }
        return;
    }
}

void JsonClient::answer_lines(const Answer& answer) {
    std::size_t start = 0;
    while (state_ == State::open) {
        // Searching from scanned_ skips bytes already known to hold no line feed, so a long
        // partial line is not rescanned after every read.
        const std::size_t end = input_.find('\n', scanned_);
        if (end == std::string::npos) break;
        std::string_view line(input_.data() + start, end - start);
        start = end + 1;
        scanned_ = start;
        // The limit counts the raw line, before its trailing carriage return is removed.
        if (line.size() > MAX_LINE) {
            close_with_error(line_too_long());
            break;
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Blank or whitespace-only lines get no answer.
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
        // One cursor per connection: a change request reports what changed since this client's own
        // previous get or change.
        queue(answer(line, cursor_));
    }
    // Drops the answered lines; what is left is a partial line with no line feed, which is why
    // scanned_ can move to its end.
    input_.erase(0, start);
    scanned_ = input_.size();
    // A partial line already past MAX_LINE cannot become valid, so the client is closed without
    // waiting for its line feed; this also bounds input_.
    if (state_ == State::open && input_.size() > MAX_LINE) {
        close_with_error(line_too_long());
    }
}

void JsonClient::queue(const std::string& line) {
    // Many short requests in one read make many answers: hand what is queued to the socket
    // before calling the client slow.
    if (output_.size() + line.size() + 1 > MAX_PENDING_OUTPUT) flush();
    if (state_ == State::done) return;
    // Example: 250 KiB pending and a 10 KiB answer make 260 KiB plus one, over the 256 KiB limit;
    // if flush() could not bring it under, the client is dropped.
    if (output_.size() + line.size() + 1 > MAX_PENDING_OUTPUT) {
        engine_log(ENGINE_LOG_WARN, "JSON client dropped: it does not read its answers");
        state_ = State::done;
        return;
    }
    output_ += line;
    output_ += '\n';
}

void JsonClient::flush() {
    while (!output_.empty()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE; a
        // partial send keeps the rest for the next POLLOUT.
        const ssize_t n = ::send(fd_, output_.data(), output_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            output_.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // A return of 0 or any other error ends the client.
        state_ = State::done;
        return;
    }
}

void JsonClient::drain() {
    char buffer[16 * 1024];
    for (std::size_t total = 0; total < READ_BUDGET;) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            total += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // A return of 0 means the peer has closed, which completes draining; an error ends it as
        // well.
        state_ = State::done;
        return;
    }
}

}  // namespace orbine_engine
