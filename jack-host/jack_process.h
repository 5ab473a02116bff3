// The JACK process callback of jack-host.
#pragma once

#include <jack/jack.h>

#include "refused_period_log.h"

// Hands the four port buffers to the engine in place, one processing call per engine chunk: no
// FIFO, no added delay. A chunk whose processing call fails comes out as silence. A period that is
// not a whole number of chunks is refused: its outputs are silent and the result is still 0, as
// jackd removes a client from the graph for good at any other result; the next period that fits
// is processed at once. Refusals are reported as an ERROR on the real-time logger, as
// refused_period_log decides.
// Real-time safe: takes no lock; allocates and logs nothing but a reported refusal, whose record
// goes to the real-time logger, whose sink never blocks.
int on_jack_process(jack_nframes_t nframes, void* unused) noexcept;

// The callback's own record of its refusals, touched only on JACK's process thread while the
// client is active.
extern RefusedPeriodLog refused_period_log;
