// The JACK functions that jack-host calls, defined by the test program in place of libjack:
// scripted results and a record of the calls, so that the client set-up and the process callback
// run without a server.
#pragma once

#include <jack/jack.h>

#include <optional>
#include <string>
#include <vector>

namespace fake_jack {

using PortList = std::optional<std::vector<std::string>>;  // nullopt: jack_get_ports gives null

struct Script {
    bool open_fails = false;
    unsigned status = 0;        // the status word jack_client_open reports
    bool assigned_name = true;  // false: jack_get_client_name gives null
    std::string client_name = "orbine";
    jack_nframes_t sample_rate = 48000;
    jack_nframes_t buffer_size = 256;
    int failing_registration = -1;  // index from 0 of the jack_port_register call that fails
    int activate_result = 0;
    PortList capture_ports = std::vector<std::string>{"system:capture_1", "system:capture_2"};
    PortList playback_ports = std::vector<std::string>{"system:playback_1", "system:playback_2"};
    std::vector<int> failing_connects;  // indices from 0 of jack_connect calls that fail
};

// Forgets every call, port and callback (the observer too) and takes the script.
void reset(const Script& script = {});

// Called with each call as it is recorded, on the calling thread, so that a test can place the
// JACK calls among another fake's (the engine's) in one order. Null: none.
using CallObserver = void (*)(const std::string& call, void* context);
void observe_calls(CallObserver observer, void* context = nullptr);

// Every call but jack_port_get_buffer, in order, with its arguments, e.g.
// "jack_port_register in_1 32 bit float mono audio 0x1 0" or "jack_connect a:x b:y".
std::vector<std::string> calls();
std::size_t count(const std::string& function);

JackProcessCallback process_callback();
void* process_argument();
JackShutdownCallback shutdown_callback();

// A port whose buffer the test owns, for driving the process callback directly.
jack_port_t* make_port(float* buffer);
// jack_port_get_buffer calls since reset: counted without allocating.
unsigned buffer_fetches();
// The port of jack_port_get_buffer call `index` (from 0) since reset; null past the first 16.
jack_port_t* fetched_port(unsigned index);

}  // namespace fake_jack
