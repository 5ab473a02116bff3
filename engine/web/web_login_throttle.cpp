/*
 * Keeps failure records per client address behind one mutex: failed raises the count and sets the
 * time an address is free again, hold reports the time left, and succeeded clears the count.
 * Failures up to FREE_FAILURES are logged one line each; later ones and held attempts are counted
 * and logged as one summary per SUMMARY_PERIOD. Once MAX_ADDRESSES records exist, addresses not
 * yet kept all use one shared record. hold also runs a sweep, at most once a second, that logs due
 * summaries and drops records that have gone quiet.
 */
#include "web/web_login_throttle.h"

#include <algorithm>
#include <iterator>

#include "api/engine_log.h"

namespace orbine_engine {

namespace {

// Past this many doublings the wait is at MAX_WAIT anyway; the bound keeps the shift defined.
constexpr int MAX_DOUBLINGS = 16;
constexpr auto SWEEP_PERIOD = std::chrono::seconds(1);
constexpr char SHARED_NAME[] = "addresses past the table";

// The fifth failure waits 1 s, the sixth 2 s, the fourteenth 512 s; the fifteenth would be 1024 s
// and is capped at MAX_WAIT, 900 s.
std::chrono::seconds wait_after(int failures) {
    const int doublings = std::min(failures - WebLoginThrottle::FREE_FAILURES, MAX_DOUBLINGS);
    return std::min(WebLoginThrottle::FIRST_WAIT * (1 << doublings), WebLoginThrottle::MAX_WAIT);
}

}  // namespace

WebLoginThrottle::WebLoginThrottle(Now now, Warn warn)
    : now_(std::move(now)), warn_(std::move(warn)) {}

// Counts not yet logged would be lost with the object, so each record and the shared one are
// summarised here.
WebLoginThrottle::~WebLoginThrottle() {
    const Clock::time_point now = now_();
    for (auto& [address, record] : records_) log_summary(address, record, now);
    log_summary(SHARED_NAME, shared_, now);
}

WebLoginThrottle::Warn WebLoginThrottle::default_warn() {
    return [](const std::string& line) { engine_log(ENGINE_LOG_WARN, line); };
}

std::optional<std::chrono::seconds> WebLoginThrottle::hold(const std::string& address) {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = now_();
    sweep(now);
    // hold makes no record, but when the table is full an unknown address is held by the shared
    // record.
    Record* record = find(address, false);
    if (record == nullptr || now >= record->free_at) return std::nullopt;
    count_unlogged(address, *record, now);
    // Rounded up, so that a client that waits as told is not held again.
    return std::chrono::ceil<std::chrono::seconds>(record->free_at - now);
}

void WebLoginThrottle::failed(const std::string& address, const std::string& user) {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = now_();
    Record* record = find(address, true);
    // Failures older than FORGET_AFTER no longer count, so the wait starts again from the first.
    if (now - record->last_failure >= FORGET_AFTER) record->failures = 0;
    record->last_failure = now;
    record->last_user = user;
    ++record->failures;
    // From the fifth failure on, free_at is moved forward by wait_after.
    if (record->failures >= FREE_FAILURES) record->free_at = now + wait_after(record->failures);
    // The first five failures each get a line; from the sixth they are only counted.
    if (record->failures <= FREE_FAILURES) {
        warn_("Web login failed for user \"" + user + "\" from " + address);
        record->last_line = now;
        return;
    }
    count_unlogged(address, *record, now);
}

void WebLoginThrottle::succeeded(const std::string& address) {
    std::lock_guard lock(mutex_);
    // The shared record stays: one address that logs in does not free the others.
    const auto found = records_.find(address);
    if (found == records_.end()) return;
    found->second.failures = 0;
    found->second.free_at = {};
}

WebLoginThrottle::Record* WebLoginThrottle::find(const std::string& address, bool make) {
    const auto found = records_.find(address);
    if (found != records_.end()) return &found->second;
    // Existing records come first; a full table gives the shared record whether or not `make` is
    // set.
    if (records_.size() >= MAX_ADDRESSES) return &shared_;
    return make ? &records_[address] : nullptr;
}

void WebLoginThrottle::count_unlogged(const std::string& address, Record& record,
                                      Clock::time_point now) {
    ++record.unlogged;
    if (now - record.last_line >= SUMMARY_PERIOD) {
        log_summary(&record == &shared_ ? SHARED_NAME : address, record, now);
    }
}

void WebLoginThrottle::log_summary(const std::string& name, Record& record, Clock::time_point now) {
    if (record.unlogged == 0) return;
    // The summary covers the time since the record's last line, then restarts that time.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now - record.last_line).count();
    warn_("Web login failed " + std::to_string(record.unlogged) + " more times from " + name +
          " in the last " + std::to_string(seconds) + " s, the last for user \"" +
          record.last_user + "\"");
    record.unlogged = 0;
    record.last_line = now;
}

void WebLoginThrottle::sweep(Clock::time_point now) {
    if (now - last_sweep_ < SWEEP_PERIOD) return;
    last_sweep_ = now;
    const auto quiet = [now](const Record& record) {
        return record.unlogged == 0 && now >= record.free_at &&
               now - record.last_failure >= FORGET_AFTER;
    };
    for (auto it = records_.begin(); it != records_.end();) {
        if (now - it->second.last_line >= SUMMARY_PERIOD) log_summary(it->first, it->second, now);
        // A record goes only when nothing is left to log, its wait is over and its last failure is
        // older than FORGET_AFTER.
        it = quiet(it->second) ? records_.erase(it) : std::next(it);
    }
    if (now - shared_.last_line >= SUMMARY_PERIOD) log_summary(SHARED_NAME, shared_, now);
    // The shared record is reset rather than removed, being a member.
    if (quiet(shared_)) shared_ = Record{};
}

}  // namespace orbine_engine
