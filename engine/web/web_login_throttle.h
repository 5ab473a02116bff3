// Failed log-ins per client address: after a few, that address waits longer and longer before
// its next secret is even looked at, and its failures are logged as a count once a minute
// instead of a line each. Other addresses are not held up.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace orbine_engine {

class WebLoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    using Warn = std::function<void(const std::string&)>;

    // Failures an address has before it must wait; each one is logged on its own line.
    static constexpr int FREE_FAILURES = 5;
    // The wait after the first failure past those; it doubles with each further one, up to
    // MAX_WAIT.
    static constexpr std::chrono::seconds FIRST_WAIT{1};
    static constexpr std::chrono::seconds MAX_WAIT{15 * 60};
    // An address without a failure for this long starts afresh.
    static constexpr std::chrono::seconds FORGET_AFTER{30 * 60};
    // Further failures of an address are logged as one count per this.
    static constexpr std::chrono::seconds SUMMARY_PERIOD{60};
    // Addresses kept at most. Past that, addresses not kept share one record, so that a client
    // with many addresses is held up as one.
    static constexpr std::size_t MAX_ADDRESSES = 1024;

    explicit WebLoginThrottle(Now now = Clock::now, Warn warn = default_warn());
    WebLoginThrottle(const WebLoginThrottle&) = delete;
    WebLoginThrottle& operator=(const WebLoginThrottle&) = delete;
    // Logs the counts not yet logged.
    ~WebLoginThrottle();

    // How long `address` must still wait before a log-in is tried; nullopt when it may try now.
    // A held attempt counts as a failure in the log, but does not make the wait longer.
    std::optional<std::chrono::seconds> hold(const std::string& address);
    // A wrong secret (or none) for `user` (as a log line may show it) from `address`.
    void failed(const std::string& address, const std::string& user);
    // A log-in from `address` succeeded: its failures are forgotten.
    void succeeded(const std::string& address);

private:
    struct Record {
        int failures = 0;  // since the last success, or since they were forgotten
        Clock::time_point last_failure{};
        Clock::time_point free_at{};  // the next attempt is looked at from then on
        std::string last_user;
        long unlogged = 0;  // failures and held attempts since the last line
        Clock::time_point last_line{};
    };

    static Warn default_warn();
    // The record of `address`, made if `make`; the shared one when the table is full.
    Record* find(const std::string& address, bool make);
    // One more failure or held attempt of `address`, logged with the others once a summary is due.
    void count_unlogged(const std::string& address, Record& record, Clock::time_point now);
    void log_summary(const std::string& address, Record& record, Clock::time_point now);
    // Logs the counts that are due and forgets the addresses that have been quiet, at most once a
    // second, so that the work stays small under a flood.
    void sweep(Clock::time_point now);

    const Now now_;
    const Warn warn_;
    std::mutex mutex_;
    std::unordered_map<std::string, Record> records_;
    Record shared_;
    Clock::time_point last_sweep_{};
};

}  // namespace orbine_engine
