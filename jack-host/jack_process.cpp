#include "jack_process.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "engine_api.h"
#include "host_state.h"
#include "logger.h"

RefusedPeriodLog refused_period_log;

namespace {

void fetch_outputs(jack_nframes_t nframes, float* (&out)[channel_count]) noexcept {
    for (std::size_t channel = 0; channel < channel_count; ++channel) {
        out[channel] = static_cast<float*>(jack_port_get_buffer(out_ports[channel], nframes));
    }
}

void silence(float* const (&out)[channel_count], jack_nframes_t frames) noexcept {
    for (float* channel : out) std::fill_n(channel, frames, 0.0f);
}

void refuse_period(jack_nframes_t nframes, std::uint32_t chunk_frames) noexcept {
    float* out[channel_count];
    fetch_outputs(nframes, out);
    silence(out, nframes);
    if (!refused_period_log.report(nframes, server_sample_rate)) return;
    try {
        LOG_RT(LEVEL_ERROR) << "JACK bad number of frames " << nframes << " (expect a multiple of "
                            << chunk_frames << ")";
    } catch (...) {
        // Building the record can fail for want of memory; the period is refused all the same.
    }
}

}  // namespace

int on_jack_process(jack_nframes_t nframes, void* /*unused*/) noexcept {
    const ProcessHandle process = instance->process;
    const std::uint32_t chunk_frames = orbine_GetProcessChunkFrames(process);
    // A chunk size of 0 cannot divide a period; refused like any other bad period.
    if (chunk_frames == 0 || nframes % chunk_frames != 0) {
        refuse_period(nframes, chunk_frames);
        return 0;
    }
    refused_period_log.rearm();

    const float* in[channel_count];
    float* out[channel_count];
    for (std::size_t channel = 0; channel < channel_count; ++channel) {
        in[channel] = static_cast<const float*>(jack_port_get_buffer(in_ports[channel], nframes));
    }
    fetch_outputs(nframes, out);

    const jack_nframes_t chunks = nframes / chunk_frames;
    for (jack_nframes_t k = 0; k < chunks; ++k) {
        // A failed call may have written nothing: the port buffers still hold an older period.
        if (orbine_ProcessAudio_Planar(process, in, out) < 0) silence(out, chunk_frames);
        for (std::size_t channel = 0; channel < channel_count; ++channel) {
            in[channel] += chunk_frames;
            out[channel] += chunk_frames;
        }
    }
    return 0;
}
