// The process event of pw-host's filter node: period changes, pass-through, and the audio through
// the engine with exactly one chunk of latency, by one of two roads that give the same stream:
// in place on the port buffers when the period is a whole number of chunks and the buffers lie
// apart, through the FIFOs otherwise.
#pragma once

struct spa_io_position;

// Runs on PipeWire's real-time thread, one call at a time; `data` is the FilterData.
// Real-time safe in steady state: takes no lock and allocates nothing (the FIFOs keep the
// capacity reserved at set-up, a chunk plus a period; the per-period pointer lists are on the
// stack). Only an engine whose chunk grows past that makes a FIFO allocate once. A period change
// builds the new instance here and tears the old one down, which blocks and allocates by design;
// a period size whose set-up failed is tried again only a second later on the cycle's clock, and
// the periods in between pass through, lock-free and allocation-free.
// Nothing thrown inside leaves it: a failed set-up counts as an invalid instance.
void on_process(void* data, spa_io_position* position) noexcept;
