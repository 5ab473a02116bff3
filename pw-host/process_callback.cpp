#include "process_callback.h"

#include <pipewire/filter.h>
#include <spa/node/io.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine_api.h"
#include "filter_data.h"
#include "logger.h"

namespace {

constexpr std::size_t channel_count = 2;  // FL, FR

// One period's port buffers, FL first; any of them is null when its port has no buffer.
struct PortBuffers {
    const float* in[channel_count];
    float* out[channel_count];
};

PortBuffers get_port_buffers(const FilterData& data, std::uint32_t frames) {
    PortBuffers buffers{};
    for (std::size_t ch = 0; ch < channel_count; ++ch) {
        buffers.in[ch] =
            static_cast<const float*>(pw_filter_get_dsp_buffer(data.in_ports[ch], frames));
    }
    for (std::size_t ch = 0; ch < channel_count; ++ch) {
        buffers.out[ch] = static_cast<float*>(pw_filter_get_dsp_buffer(data.out_ports[ch], frames));
    }
    return buffers;
}

bool has_process(const FilterData& data) {
    return data.instance != nullptr && data.instance->process != nullptr;
}

// The old instance is released here, on the real-time thread, as a period change does.
void drop_invalid_instance(FilterData& data) {
    data.instance.reset();
    LOG_RT(LEVEL_WARN) << "Invalid instance";
}

// Input FIFOs empty, output FIFOs one chunk of zeros: the output lags by exactly one chunk.
// Neither FIFO ever holds more than a chunk plus a period, so that is all they reserve.
void reset_fifos(FilterData& data, std::uint32_t chunk, std::uint32_t frames) {
    const std::size_t capacity = std::size_t{chunk} + frames;
    data.in_fifos.assign(channel_count, SampleFifo(capacity, 0));
    data.out_fifos.assign(channel_count, SampleFifo(capacity, chunk));
}

// The factory's result replaces the instance in use, whose last reference drops here. False when
// the result is unusable; a throwing factory or FIFO set-up counts as unusable too.
bool set_up_instance(FilterData& data, std::uint32_t frames) {
    try {
        data.instance = data.factory(frames);
        if (!has_process(data)) {
            return false;
        }
        const std::uint32_t chunk = orbine_GetProcessChunkFrames(data.instance->process);
        if (chunk == 0) {
            return false;
        }
        LOG_RT(LEVEL_VERB5) << "Instance OK, creating buffers";
        reset_fifos(data, chunk, frames);
        data.frames = frames;
        return true;
    } catch (...) {
        return false;
    }
}

void change_period(FilterData& data, std::uint32_t frames) {
    LOG_RT(LEVEL_INFO) << "Process frames = " << frames;
    if (!set_up_instance(data, frames)) {
        drop_invalid_instance(data);
    }
}

void pass_through(const PortBuffers& buffers, std::uint32_t frames) {
    for (std::size_t ch = 0; ch < channel_count; ++ch) {
        if (buffers.out[ch] == nullptr) {
            continue;
        }
        if (buffers.in[ch] != nullptr) {
            std::memmove(buffers.out[ch], buffers.in[ch], frames * sizeof(float));
        } else {
            std::memset(buffers.out[ch], 0, frames * sizeof(float));  // all bits zero is 0.0f
        }
    }
}

void process_period(FilterData& data, const PortBuffers& buffers, std::uint32_t frames) {
    const ProcessHandle process = data.instance->process;
    const std::uint32_t chunk = orbine_GetProcessChunkFrames(process);
    if (chunk == 0) {  // the engine broke its word; do not spin on a zero-sized chunk
        drop_invalid_instance(data);
        pass_through(buffers, frames);
        return;
    }
    for (std::size_t ch = 0; ch < channel_count; ++ch) {
        data.in_fifos[ch].append(buffers.in[ch], frames);  // a missing input is silence
    }

    std::size_t pos = 0;
    while (data.in_fifos[0].size() >= pos + chunk) {
        const float* in[channel_count];
        float* out[channel_count];
        for (std::size_t ch = 0; ch < channel_count; ++ch) {
            in[ch] = data.in_fifos[ch].data() + pos;
            out[ch] = data.out_fifos[ch].grow(chunk);
        }
        orbine_ProcessAudio_Planar(process, in, out);
        pos += chunk;
    }
    for (std::size_t ch = 0; ch < channel_count; ++ch) {
        data.in_fifos[ch].remove_front(pos);
    }

    for (std::size_t ch = 0; ch < channel_count; ++ch) {
        // Also unplayed when the output has no buffer, to keep FL and FR in step.
        data.out_fifos[ch].pop_front(buffers.out[ch], frames);
    }
}

}  // namespace

void on_process(void* user_data, spa_io_position* position) noexcept {
    if (position == nullptr) {  // no cycle length to work with
        return;
    }
    auto& data = *static_cast<FilterData*>(user_data);
    const auto frames = static_cast<std::uint32_t>(position->clock.duration);
    try {
        if (frames != data.frames) {
            change_period(data, frames);
        }
        const PortBuffers buffers = get_port_buffers(data, frames);
        if (has_process(data)) {
            process_period(data, buffers, frames);
        } else {
            pass_through(buffers, frames);
        }
    } catch (...) {
        // Only a log line can still throw here (out of memory); PipeWire must not see it.
    }
}
