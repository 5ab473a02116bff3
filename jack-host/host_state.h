// Process-wide state of jack-host, shared by main, the client set-up and the process callback.
// All of it is written on the main thread before the client is activated and never changed
// while the client is active, so the process callback reads it without a lock.
#pragma once

#include <jack/jack.h>

#include <cstddef>
#include <memory>

#include "process_instance.h"
#include "stop_signal.h"

// Set once by open_jack_client before activation; released at exit after the loggers.
extern std::shared_ptr<ProcessInstance> instance;
// The engine's stereo: ports in_1, in_2 and out_1, out_2.
inline constexpr std::size_t channel_count = 2;
// Null until registered.
extern jack_port_t* in_ports[channel_count];
extern jack_port_t* out_ports[channel_count];
// The result of jack_client_open, also when null; kept after the close.
extern jack_client_t* client_handle;
// The server's sample rate, 0 until the set-up reads it: the process callback's measure of time.
extern jack_nframes_t server_sample_rate;

// Registers the release of `instance` at exit. Called first thing in main, after the engine's log
// handler exists and before the loggers do, so that at exit the loggers go first, then the
// instance, and the log handler that the engine may still call while the instance is freed goes
// last.
void register_instance_release();
// The stop sequence after the wait, setup reversed: the client is closed (when it was opened)
// before the instance stops, so no process callback runs when the engine process ends.
void stop_host(bool client_opened);
