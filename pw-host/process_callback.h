// The process event of pw-host's filter node: period changes, pass-through, and the audio through
// the engine with exactly one chunk of latency, by one of two roads that give the same stream:
// in place on the port buffers when the period is a whole number of chunks and the buffers lie
// apart, through the FIFOs otherwise.
// - An engine call that fails (a negative result) gives silence for its chunk on either road; the
//   stream goes on from the next call with the latency unchanged.
// - An engine whose chunk changes under a running process gets the FIFOs set up anew for the new
//   chunk, as at a period change: what waited in them is dropped and the output starts again
//   with one chunk of zeros, so the latency becomes the new chunk. One WARN line on the
//   real-time logger says so. A chunk of 0 is an invalid instance (WARN, pass-through).
#pragma once

struct spa_io_position;

// Runs on PipeWire's real-time thread, one call at a time; `data` is the FilterData.
// Real-time safe in steady state: takes no lock and allocates nothing (the FIFOs keep the storage
// of their set-ups, a chunk plus a period; the per-period pointer lists are on the stack). A
// chunk change sets the FIFOs up here and allocates only when they need more room than they
// have had. A period change builds the new instance here and tears the old one down, which
// blocks and allocates by design; a period size whose set-up failed is tried again only a second
// later on the cycle's clock, and the periods in between pass through, lock-free and
// allocation-free.
// Nothing thrown inside leaves it: a failed set-up counts as an invalid instance.
void on_process(void* data, spa_io_position* position) noexcept;
