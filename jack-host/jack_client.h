// Bringing jack-host onto a JACK server, and the loss of that server.
#pragma once

#include "instance_factory.h"

// On the main thread, once: opens the client (with the session id when `session` is neither null
// nor empty), reports the open status, installs the process and shutdown callbacks, reports the
// server's rate and buffer size, has `factory` make `instance` for that buffer size, registers
// in_1, in_2, out_1 and out_2, activates, and without a session id connects the ports to the
// first two physical capture and playback ports. Returns 1 when the client runs; 0 when the set-up
// failed, in which case no client is left open. A factory that throws (out of memory) counts as a
// failed factory call.
int open_jack_client(InstanceFactory factory, const char* client_name, const char* session);

// JACK's shutdown callback: only requests the stop that main waits for.
void on_jack_shutdown(void* unused);
