// The update thread: serves the JSON port of one process on the caller's thread.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "api/engine_log.h"
#include "api/process.h"
#include "json/json_client.h"
#include "json/json_protocol.h"
#include "json/listening_socket.h"
#include "json/port_registry.h"
#include "state/errno_message.h"

namespace orbine_engine {

namespace {

// Identifies one serving loop among the users of a shared listener.
struct JsonPortUser {};
using JsonPorts = PortRegistry<ListeningSocket, JsonPortUser>;

// At most this many clients are served; one more is accepted only to receive a "too many clients"
// error.
constexpr std::size_t MAX_CLIENTS = 32;
// Clients being closed count here too; beyond it a connection is closed at once.
constexpr std::size_t MAX_CONNECTIONS = 2 * MAX_CLIENTS;
// A loop whose listener was taken over looks this often whether it is current again; a loop
// short of file descriptors pauses accepting as long.
constexpr auto RECHECK = std::chrono::milliseconds(250);

using Clock = JsonClient::Clock;

// Serves the JSON port of one process on the calling thread: run() takes the listener lease, then
// polls the stop descriptor, the listener (only while this loop is its current user and accepting
// is not paused) and every client, until a stop is requested or poll() fails.
class JsonPortLoop {
public:
    explicit JsonPortLoop(orbine_process& process)
        : process_(process), user_(std::make_shared<JsonPortUser>()) {}

    int run(int port);

private:
    bool listen(int port);
    void accept_clients();
    int poll_timeout(bool listening) const;

    orbine_process& process_;
    // This loop's identity among the listener's users; the registry compares users by address.
    std::shared_ptr<JsonPortUser> user_;
    std::unique_ptr<JsonPorts::Lease> lease_;
    std::vector<std::unique_ptr<JsonClient>> clients_;
    // Accepting resumes once the clock passes this; the default value means not paused.
    Clock::time_point accept_paused_until_{};
};

bool JsonPortLoop::listen(int port) {
    const std::string address = process_.parameters.get("JSON_ADDRESS", "127.0.0.1");
    const std::string endpoint = address + ":" + std::to_string(port);
    if (!is_tcp_port(port)) {
        engine_log(ENGINE_LOG_ERROR, "JSON port " + std::to_string(port) + " is not a TCP port");
        return false;
    }
    bool opened = false;
    std::string error;
    // The factory runs only when no loop of this process holds address:port already; opened
    // records which case happened, for the log line.
    lease_ = JsonPorts::acquire(
        address, static_cast<std::uint16_t>(port), user_,
        [&](const std::shared_ptr<JsonPorts::Users>&, std::string& why) {
            opened = true;
            return ListeningSocket::open(address, static_cast<std::uint16_t>(port), why);
        },
        error);
    if (!lease_) {
        engine_log(ENGINE_LOG_ERROR, "JSON port " + endpoint + " refused: " + error);
        return false;
    }
    engine_log(ENGINE_LOG_INFO, opened ? "JSON port listening on " + endpoint
                                       : "JSON port " + endpoint + " taken over");
    return true;
}

void JsonPortLoop::accept_clients() {
    // Accepting runs under the users' lock and only while this loop is current, so a loop taking
    // the listener over cannot have new connections slip to the old one.
    lease_->users()->with_current(user_.get(), [this] {
        for (;;) {
            const int fd = lease_->listener().accept_client();
            if (fd < 0) {
                // Retried: an interrupted call or a connection aborted before accept leaves others
                // still waiting.
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    engine_log(ENGINE_LOG_WARN, with_errno("JSON port cannot accept"));
                    // Other errors, such as running short of file descriptors, pause accepting for
                    // RECHECK so the loop does not spin on a listener that stays readable.
                    accept_paused_until_ = Clock::now() + RECHECK;
                }
                return;
            }
            // Beyond MAX_CONNECTIONS the connection is closed without an answer.
            if (clients_.size() >= MAX_CONNECTIONS) {
                ::close(fd);
                continue;
            }
            const auto open = std::count_if(clients_.begin(), clients_.end(),
                                            [](const auto& c) { return !c->closing(); });
            clients_.push_back(std::make_unique<JsonClient>(fd));
            // Example: with 32 open clients the 33rd is kept only long enough to read the error;
            // closing clients do not count toward the 32.
            if (static_cast<std::size_t>(open) >= MAX_CLIENTS) {
                clients_.back()->close_with_error("too many clients");
            }
        }
    });
}

// The poll() time-out in milliseconds: the nearest client deadline, or RECHECK while a lease is
// held but not listened on; -1 (wait forever) when neither applies. ceil keeps a deadline 0.3 ms
// away at 1 rather than 0, and the clamp holds past deadlines at 0 and every wait under a minute.
int JsonPortLoop::poll_timeout(bool listening) const {
    Clock::time_point wake = Clock::time_point::max();
    for (const auto& client : clients_) wake = std::min(wake, client->deadline());
    if (lease_ && !listening) wake = std::min(wake, Clock::now() + RECHECK);
    if (wake == Clock::time_point::max()) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

int JsonPortLoop::run(int port) {
    // Port 0 opens no listener; the loop still marks ready and then only waits for the stop.
    if (port != 0 && !listen(port)) {
        process_.update.mark_ready(false);
        return -1;
    }
    process_.update.mark_ready(true);
    Configuration& config = process_.config;
    // An exception from the configuration becomes an error answer, so one bad request does not end
    // the loop.
    const JsonClient::Answer answer = [&config](std::string_view line, ChangeCursor& cursor) {
        try {
            return answer_request(config, line, cursor);
        } catch (const std::exception& error) {
            return error_answer(std::string("cannot answer: ") + error.what());
        }
    };
    std::vector<pollfd> fds;
    for (;;) {
        // Decided anew each round: a loop whose listener was taken over stops polling it, and
        // polls it again should it become current once more.
        const bool listening =
            lease_ && lease_->is_current() && accept_paused_until_ <= Clock::now();
        fds.clear();
        // The stop descriptor is always fds[0] and the listener fds[1] only when listening; client
        // entries start at first_client in the order of clients_.
        fds.push_back({process_.update.stop_fd(), POLLIN, 0});
        if (listening) fds.push_back({lease_->listener().fd(), POLLIN, 0});
        const std::size_t first_client = fds.size();
        for (const auto& client : clients_) {
            fds.push_back({client->fd(), client->wanted_events(), 0});
        }

        if (::poll(fds.data(), fds.size(), poll_timeout(listening)) < 0) {
            if (errno == EINTR) continue;
            engine_log(ENGINE_LOG_ERROR, with_errno("JSON port poll failed"));
            return -1;
        }
        // A stop request wins over any pending client work.
        if (fds[0].revents != 0) {
            process_.update.take_stop();
            return 0;
        }
        // Counted before accepting: accept_clients appends new clients at the end of clients_, so
        // index i still matches fds[first_client + i] and the new ones wait for the next round.
        const std::size_t polled = fds.size() - first_client;
        if (listening && (fds[1].revents & POLLIN)) accept_clients();
        for (std::size_t i = 0; i < polled; ++i) {
            const short revents = fds[first_client + i].revents;
            if (revents != 0) clients_[i]->on_events(revents, answer);
        }
        const Clock::time_point now = Clock::now();
        // Deadlines are checked for every client, with or without events; finished clients are
        // then removed and their destructors close their sockets.
        for (const auto& client : clients_) client->check_deadline(now);
        std::erase_if(clients_, [](const auto& client) { return client->done(); });
    }
}

}  // namespace

}  // namespace orbine_engine

using namespace orbine_engine;

extern "C" int orbine_StartUpdateThread(ProcessHandle process, int json_port) {
    if (process == nullptr) return -1;
    try {
        // Only one run at a time per process; begin_run refuses a second.
        if (!process->update.begin_run()) {
            engine_log(ENGINE_LOG_ERROR, "The update thread of this process already runs");
            return -1;
        }
    } catch (...) {
        return -1;
    }
    int result = -1;
    try {
        // The loop, with its lease and clients, is destroyed at the end of this block, before
        // end_run, so none of them touches the process once it may be freed.
        JsonPortLoop loop(*process);
        result = loop.run(json_port);
    } catch (const std::exception& error) {
        engine_log(ENGINE_LOG_ERROR, std::string("The update thread failed: ") + error.what());
    }
    // The last use of the process here: orbine_ExitProcess may free it from now on.
    process->update.end_run();
    return result;
}

extern "C" int orbine_StopUpdateThread(ProcessHandle process) {
    if (process == nullptr) return -1;
    // The running loop returns 0 once its stop descriptor reports an event.
    process->update.request_stop();
    return 0;
}

extern "C" int orbine_WaitUpdateThreadReady(ProcessHandle process, int timeout_ms) {
    if (process == nullptr) return -1;
    try {
        // Exceptions become -1 so none crosses the C interface.
        return process->update.wait_ready(timeout_ms);
    } catch (...) {
        return -1;
    }
}
