// Process-wide state of jack-host, shared by main, the client set-up and the process callback.
// All of it is written on the main thread before the client is activated and never changed
// while the client is active, so the process callback reads it without a lock.
#pragma once

#include <jack/jack.h>

#include <memory>

#include "process_instance.h"
#include "stop_signal.h"

// Set once by open_jack_client before activation; released at exit after the loggers.
extern std::shared_ptr<ProcessInstance> instance;
// in_1, in_2 and out_1, out_2; null until registered.
extern jack_port_t* in_ports[2];
extern jack_port_t* out_ports[2];
// The result of jack_client_open, also when null; kept after the close.
extern jack_client_t* client_handle;

// Registers the release of `instance` at exit. Called first thing in main, after the engine's log
// handler exists and before the loggers do, so that at exit the loggers go first, then the
// instance, and the log handler that the engine may still call while the instance is freed goes
// last.
void register_instance_release();
