/*
 * Keeps a gain given in dB as the linear factor 10^(dB/20): 0 dB gives 1, -20 dB gives 0.1.
 */
#include "state/audio_gain.h"

#include <cmath>

namespace orbine_engine {

void AudioGain::set_db(double db) {
    linear_.store(static_cast<float>(std::pow(10.0, db / 20.0)), std::memory_order_release);
}

}  // namespace orbine_engine
