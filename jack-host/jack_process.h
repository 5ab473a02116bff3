// The JACK process callback of jack-host.
#pragma once

#include <jack/jack.h>

// Hands the four port buffers to the engine in place, one processing call per engine chunk: no
// FIFO, no added delay. A period that is not a whole number of chunks is refused (an ERROR on the
// real-time logger, result 1, outputs not written).
// Real-time safe: on the normal path it takes no lock, allocates nothing and logs nothing; only a
// refused period builds a record for the real-time logger, whose sink never blocks.
int on_jack_process(jack_nframes_t nframes, void* unused) noexcept;
