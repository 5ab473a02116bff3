// The connections one web port holds, kept so that a few client machines cannot take them all and
// a stop can end them while a page is still at work on one of them. A connection waits for its
// request head (over HTTPS also for its handshake) from its start and again after each request;
// while it waits it holds its place only for a bounded time, and a new connection may take it.
// Connections are ended by shutdown(2) of their descriptor, without closing it: the server library
// owns it and closes it on its next round. The table's own thread ends them, never the library's:
// a shutdown made inside the library's notification of a new connection (polling with epoll)
// left the library blind to the closes of other connections until something else woke it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace orbine_engine {

struct ConnectionLimits {
    unsigned connections;                 // held at once; past it a waiting one makes room
    unsigned per_address;                 // held at once from one client address
    std::chrono::milliseconds head_time;  // to send a whole request head while waiting
};

class ConnectionTable {
public:
    // Starts the thread that ends connections: those told to make room or refused, and those
    // whose head is late.
    explicit ConnectionTable(ConnectionLimits limits);
    ConnectionTable(const ConnectionTable&) = delete;
    ConnectionTable& operator=(const ConnectionTable&) = delete;
    ~ConnectionTable();

    // A new connection from `address`, waiting for its head. Ended at once when its address holds
    // its most already. When the table is full, a waiting connection (the new one among them) is
    // ended to make room: see room_maker. Does not wait for those ends.
    void admit(int fd, const std::string& address);
    // Its head has come: it keeps its place until its request ends.
    void head_received(int fd);
    // Its request has ended: it waits for the next head.
    void request_ended(int fd);
    // Before the descriptor is closed, so that it is never shut down after reuse.
    void remove(int fd);
    // Ends every connection: the client sees the end at once, and a request being answered loses
    // its answer, which is what a stop means; the page's own work still runs to its end.
    void shut_down_all();

private:
    using Clock = std::chrono::steady_clock;
    enum class State {
        waiting,     // for its head, since waiting_since
        in_request,  // between its head and the end of its request
        to_end,      // for the thread to end
        ended,       // shut down, not yet closed by the library
    };
    struct Slot {
        std::string address;
        Clock::time_point waiting_since;
        State state = State::waiting;
    };

    static bool held(const Slot& slot);
    void end(int fd, Slot& slot);
    // The oldest slot that waits for its head; slots_.end() when none.
    std::map<int, Slot>::iterator oldest_waiting();
    // The connection to end to make room: of the addresses that hold the most and have one
    // waiting, the connection that has waited longest. Not simply the longest waiting of all:
    // under fast churn that is a fresh client's connection, still in its handshake, while each
    // address that churns holds many. Among addresses that hold as many, the longest wait
    // decides, as the likeliest to be stalled. The new connection is ended only when its address
    // holds the most and has no other one waiting. slots_.end() when none waits.
    std::map<int, Slot>::iterator room_maker();
    unsigned held_from(const std::string& address) const;
    unsigned held() const;
    void end_connections();

    const ConnectionLimits limits_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, Slot> slots_;
    bool stopping_ = false;
    std::thread ending_thread_;
};

}  // namespace orbine_engine
