#include "process_callback.h"

#include <pipewire/filter.h>
#include <spa/node/io.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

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
// Neither FIFO ever holds more than a chunk plus a period, so that is all they need. FIFOs made
// before keep their storage, so a set-up allocates only when it needs more room than they have
// had. `fifo_chunk` is set last: after a throw, the next period does not take the FIFOs as set up.
void reset_fifos(FilterData& data, std::uint32_t chunk, std::uint32_t frames) {
    const std::size_t capacity = std::size_t{chunk} + frames;
    data.fifo_chunk = 0;
    data.in_fifos.resize(channel_count, SampleFifo(0, 0));
    data.out_fifos.resize(channel_count, SampleFifo(0, 0));
    for (std::size_t ch = 0; ch < channel_count; ++ch) {
        data.in_fifos[ch].reset(capacity, 0);
        data.out_fifos[ch].reset(capacity, chunk);
    }
    data.fifo_chunk = chunk;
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

constexpr std::uint64_t retry_interval_nsec = 1'000'000'000;

// A failed set-up blocks the real-time thread for milliseconds and logs several lines, so it is
// tried again at the same period size only a second later; another size is tried at once. A
// clock that stepped back wraps the difference and so never holds a retry.
bool retry_is_due(const FilterData& data, std::uint32_t frames, std::uint64_t now_nsec) {
    const std::optional<FailedSetUp>& failed = data.failed_set_up;
    return !failed || failed->frames != frames || now_nsec - failed->nsec >= retry_interval_nsec;
}

void change_period(FilterData& data, std::uint32_t frames, std::uint64_t now_nsec) {
    if (!retry_is_due(data, frames, now_nsec)) {
        return;
    }
    LOG_RT(LEVEL_INFO) << "Process frames = " << frames;
    if (set_up_instance(data, frames)) {
        data.failed_set_up.reset();
    } else {
        drop_invalid_instance(data);
        data.failed_set_up = FailedSetUp{frames, now_nsec};
    }
}

// An engine promises a fixed chunk per process; this one changed it under its running
// process. The FIFOs are set up anew for the new chunk, as at a period change: the input waiting
// in them and the output not yet played are dropped, and the output starts again with one chunk
// of zeros, so from here on the latency is the new chunk. One WARN line per change. False when
// the FIFOs cannot get the room (out of memory): the instance then counts as invalid.
bool follow_chunk_change(FilterData& data, std::uint32_t chunk, std::uint32_t frames) {
    const std::uint32_t old_chunk = data.fifo_chunk;
    try {
        reset_fifos(data, chunk, frames);
    } catch (...) {
        return false;
    }
    LOG_RT(LEVEL_WARN) << "Engine chunk changed from " << old_chunk << " to " << chunk
                       << " frames, FIFOs set up anew";
    return true;
}

// One engine call on one chunk. A failed call (a negative result) may have written some of its
// output or none: that chunk's output becomes silence on both channels, and the stream goes on
// from the next call with the latency unchanged. On the normal path this costs one branch.
void process_chunk(ProcessHandle process, const float* const* in, float* const* out,
                   std::uint32_t chunk) {
    if (orbine_ProcessAudio_Planar(process, in, out) < 0) [[unlikely]] {
        for (std::size_t ch = 0; ch < channel_count; ++ch) {
            std::memset(out[ch], 0, chunk * sizeof(float));  // all bits zero is 0.0f
        }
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

// The samples that wait between periods: input gathers in the input FIFOs until a chunk is full,
// each chunk's output goes to the end of the output FIFOs and each period takes its samples from
// their front. Any period and chunk, any missing buffer.
void process_through_fifos(FilterData& data, const PortBuffers& buffers, ProcessHandle process,
                           std::uint32_t frames, std::uint32_t chunk) {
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
        process_chunk(process, in, out, chunk);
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

// True when the `frames` samples at `a` and those at `b` share memory.
bool overlap(const float* a, const float* b, std::uint32_t frames) {
    const auto first_a = reinterpret_cast<std::uintptr_t>(a);
    const auto first_b = reinterpret_cast<std::uintptr_t>(b);
    const std::uintptr_t bytes = std::uintptr_t{frames} * sizeof(float);
    return first_a < first_b + bytes && first_b < first_a + bytes;
}

// The engine can work on the port buffers themselves when all four are there and each output
// shares memory with no other buffer: it writes one chunk further on than it reads.
bool ports_allow_in_place(const PortBuffers& buffers, std::uint32_t frames) {
    for (std::size_t ch = 0; ch < channel_count; ++ch) {
        if (buffers.in[ch] == nullptr || buffers.out[ch] == nullptr) {
            return false;
        }
    }
    for (const float* out : buffers.out) {
        for (const float* in : buffers.in) {
            if (overlap(out, in, frames)) {
                return false;
            }
        }
    }
    return !overlap(buffers.out[0], buffers.out[1], frames);
}

// What the in-place road needs: nothing waiting in the input FIFOs and exactly one chunk in the
// output FIFOs.
bool fifos_hold_only_the_carried_chunk(const FilterData& data, std::uint32_t chunk) {
    for (std::size_t ch = 0; ch < channel_count; ++ch) {
        if (data.in_fifos[ch].size() != 0 || data.out_fifos[ch].size() != chunk) {
            return false;
        }
    }
    return true;
}

// The same stream as through the FIFOs, for a period of a whole number of chunks: then the input
// FIFOs stay empty and the output FIFOs hold only the carried chunk, the last chunk's output of
// the period before. That chunk starts the period's output, the engine writes each chunk's
// output one chunk further on, and the last chunk's output is carried to the next period. A
// failed call leaves zeros where it should have written: in the port frames, or in the carried
// chunk.
void process_in_place(FilterData& data, const PortBuffers& buffers, ProcessHandle process,
                      std::uint32_t frames, std::uint32_t chunk) {
    for (std::size_t ch = 0; ch < channel_count; ++ch) {
        std::memcpy(buffers.out[ch], data.out_fifos[ch].data(), chunk * sizeof(float));
    }
    for (std::uint32_t pos = 0; pos < frames; pos += chunk) {
        const bool last = pos + chunk == frames;
        const float* in[channel_count];
        float* out[channel_count];
        for (std::size_t ch = 0; ch < channel_count; ++ch) {
            in[ch] = buffers.in[ch] + pos;
            out[ch] = last ? data.out_fifos[ch].data() : buffers.out[ch] + pos + chunk;
        }
        process_chunk(process, in, out, chunk);
    }
}

void process_period(FilterData& data, const PortBuffers& buffers, std::uint32_t frames) {
    const ProcessHandle process = data.instance->process;
    const std::uint32_t chunk = orbine_GetProcessChunkFrames(process);
    // Not the chunk the FIFOs were set up with (never 0): the engine broke its word. A chunk of
    // 0 leaves nothing to work with (and must not be spun on); any other one is followed.
    if (chunk != data.fifo_chunk) [[unlikely]] {
        if (chunk == 0 || !follow_chunk_change(data, chunk, frames)) {
            drop_invalid_instance(data);
            pass_through(buffers, frames);
            return;
        }
    }
    // From here on the FIFOs are set up for this chunk. When the period is a whole number of
    // chunks every period then leaves them as the in-place road needs them; that is looked at all
    // the same. (A period shorter than a chunk is told apart without a division.)
    if (frames >= chunk && frames % chunk == 0 && fifos_hold_only_the_carried_chunk(data, chunk) &&
        ports_allow_in_place(buffers, frames)) {
        process_in_place(data, buffers, process, frames, chunk);
    } else {
        process_through_fifos(data, buffers, process, frames, chunk);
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
            change_period(data, frames, position->clock.nsec);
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
