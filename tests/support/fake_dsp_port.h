// Port buffers for driving pw-host's process callback without a daemon. Linking
// fake_dsp_port.cpp supplies pw_filter_get_dsp_buffer in place of PipeWire's: the port data that
// the callback passes in must be a FakeDspPort.
#pragma once

#include <cstdint>
#include <vector>

namespace test_support {

struct FakeDspPort {
    explicit FakeDspPort(std::uint32_t max_frames) : samples(max_frames, 0.0f) {}
    std::vector<float> samples;  // the buffer handed out, sized once so requests never allocate
    bool has_buffer = true;      // false: the port gives no buffer this cycle (null)
    float* shared = nullptr;     // when set, handed out instead: a buffer on another's memory
};

}  // namespace test_support
