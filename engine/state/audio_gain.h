// The input gain, as the configuration sets it and the audio thread reads it.
#pragma once

#include <atomic>

namespace orbine_engine {

class AudioGain {
public:
    void set_db(double db);
    // Real-time safe: one atomic load; no lock, no allocation, no system call.
    float linear() const noexcept { return linear_.load(std::memory_order_acquire); }

private:
    static_assert(std::atomic<float>::is_always_lock_free, "the audio thread must not lock");
    std::atomic<float> linear_{1.0f};
};

}  // namespace orbine_engine
