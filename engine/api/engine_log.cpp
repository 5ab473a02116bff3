/*
 * Keeps the severity threshold and the program's callback in atomics so that any thread can log
 * while another changes them; the release store pairs with the acquire load in engine_log.
 */
#include "api/engine_log.h"

#include <atomic>

#include "api/engine_exports.h"

namespace {

std::atomic<int> log_severity{ENGINE_LOG_INFO};
std::atomic<orbine_LogCallback> log_callback{nullptr};

}  // namespace

void engine_log(int level, const std::string& text) {
    if (level > log_severity.load(std::memory_order_relaxed)) return;
    const orbine_LogCallback callback = log_callback.load(std::memory_order_acquire);
    if (callback != nullptr) callback(level, text.c_str());
}

extern "C" void orbine_SetLogSeverity(int level) {
    log_severity.store(level, std::memory_order_relaxed);
}

extern "C" void orbine_SetLoggerCallback(orbine_LogCallback callback) {
    log_callback.store(callback, std::memory_order_release);
}
