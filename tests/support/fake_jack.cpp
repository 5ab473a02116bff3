/*
 * Defines libjack's client functions over a single process-wide State. Each call is appended as a
 * text line to State::calls and handed to the observer, and results come from the Script that
 * reset installs. FakePort records serve as jack_port_t handles by address and are kept in a deque
 * so the handles stay valid as ports are added; the client handle is the address of a static int.
 * jack_port_get_buffer is left out of the text log and instead stores its port in fixed atomic
 * slots, so process callbacks under test allocate nothing.
 */
#include "fake_jack.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace fake_jack {
namespace {

struct FakePort {
    std::string full_name;
    float* buffer = nullptr;
};

struct State {
    Script script;
    std::vector<std::string> calls;
    std::deque<FakePort> ports;  // stable addresses
    // Counts jack_port_register calls, compared with Script::failing_registration.
    int registrations = 0;
    // Counts jack_connect calls, looked up in Script::failing_connects.
    int connects = 0;
    JackProcessCallback process = nullptr;
    void* process_arg = nullptr;
    JackShutdownCallback shutdown = nullptr;
    CallObserver observer = nullptr;
    void* observer_context = nullptr;
};

// A function-local static, built on first use, so calls made before any reset still find a State.
State& state() {
    static State instance;
    return instance;
}

// The ports of the first jack_port_get_buffer calls since reset, in order: fixed storage, so that
// the callbacks under test still allocate nothing.
constexpr unsigned kept_fetches = 16;
// Atomics, because the process callback may fetch buffers on a different thread from the test that
// reads them.
std::array<std::atomic<jack_port_t*>, kept_fetches> fetched{};
std::atomic<unsigned> fetches{0};

int client_tag;  // its address is the client handle
jack_client_t* fake_client() { return reinterpret_cast<jack_client_t*>(&client_tag); }

std::string hex(unsigned long value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%lx", value);
    return text;
}

// The observer gets a reference to the stored line and runs on the thread that made the call.
void record(std::string call) {
    state().calls.push_back(std::move(call));
    if (state().observer) state().observer(state().calls.back(), state().observer_context);
}

jack_port_t* add_port(std::string full_name, float* buffer) {
    state().ports.push_back(FakePort{std::move(full_name), buffer});
    // The handle is the FakePort's address; reset replaces the deque, so handles from before a
    // reset no longer refer to live ports.
    return reinterpret_cast<jack_port_t*>(&state().ports.back());
}

// nullopt gives null. Otherwise a single malloc block is built: {"a:x","b:yy"} needs 3 pointers
// plus 4 and 5 bytes of text.
const char** port_list(const PortList& list) {
    if (!list) return nullptr;
    // One block like libjack's: the pointers, then the texts; released with free.
    std::size_t bytes = (list->size() + 1) * sizeof(char*);
    for (const auto& name : *list) bytes += name.size() + 1;
    auto** result = static_cast<const char**>(std::malloc(bytes));
    // The texts start right after the terminating null pointer slot.
    char* text = reinterpret_cast<char*>(result + list->size() + 1);
    for (std::size_t i = 0; i < list->size(); ++i) {
        std::memcpy(text, (*list)[i].c_str(), (*list)[i].size() + 1);
        result[i] = text;
        text += (*list)[i].size() + 1;
    }
    result[list->size()] = nullptr;
    return result;
}

}  // namespace

void reset(const Script& script) {
    // Replaces the whole State, the observer and the stored callbacks included, before taking the
    // script.
    state() = State{};
    state().script = script;
    fetches.store(0);
    for (auto& port : fetched) port.store(nullptr);
}

void observe_calls(CallObserver observer, void* context) {
    state().observer = observer;
    state().observer_context = context;
}

std::vector<std::string> calls() { return state().calls; }

std::size_t count(const std::string& function) {
    return static_cast<std::size_t>(
        std::count_if(state().calls.begin(), state().calls.end(), [&](const std::string& call) {
            // Matches the exact name or the name followed by a space, so "jack_on_shutdown" also
            // counts "jack_on_shutdown with argument", while "jack_port" matches no
            // "jack_port_register" line.
            return call == function || call.rfind(function + " ", 0) == 0;
        }));
}

JackProcessCallback process_callback() { return state().process; }
void* process_argument() { return state().process_arg; }
JackShutdownCallback shutdown_callback() { return state().shutdown; }

jack_port_t* make_port(float* buffer) { return add_port("test:port", buffer); }
unsigned buffer_fetches() { return fetches.load(); }
jack_port_t* fetched_port(unsigned index) {
    // Indices of 16 or more were never stored and give null.
    return index < kept_fetches ? fetched[index].load() : nullptr;
}

}  // namespace fake_jack

using fake_jack::state;

jack_client_t* jack_client_open(const char* client_name, jack_options_t options,
                                jack_status_t* status, ...) {
    std::string session = "-";
    // The variadic session name is read only when JackSessionID is set; otherwise "-" is logged.
    if (options & JackSessionID) {
        va_list extra;
        va_start(extra, status);
        session = va_arg(extra, const char*);
        va_end(extra);
    }
    fake_jack::record("jack_client_open " + std::string(client_name) + " " +
                      fake_jack::hex(options) + " " + session);
    *status = static_cast<jack_status_t>(state().script.status);
    return state().script.open_fails ? nullptr : fake_jack::fake_client();
}

char* jack_get_client_name(jack_client_t*) {
    fake_jack::record("jack_get_client_name");
    // Hands out the script's own string storage, valid until the next reset.
    return state().script.assigned_name ? state().script.client_name.data() : nullptr;
}

int jack_set_process_callback(jack_client_t*, JackProcessCallback callback, void* arg) {
    fake_jack::record("jack_set_process_callback");
    state().process = callback;
    state().process_arg = arg;
    return 0;
}

void jack_on_shutdown(jack_client_t*, JackShutdownCallback callback, void* arg) {
    // The argument is not kept; only the callback is stored.
    fake_jack::record(arg == nullptr ? "jack_on_shutdown" : "jack_on_shutdown with argument");
    state().shutdown = callback;
}

jack_nframes_t jack_get_sample_rate(jack_client_t*) {
    fake_jack::record("jack_get_sample_rate");
    return state().script.sample_rate;
}

jack_nframes_t jack_get_buffer_size(jack_client_t*) {
    fake_jack::record("jack_get_buffer_size");
    return state().script.buffer_size;
}

jack_port_t* jack_port_register(jack_client_t*, const char* port_name, const char* port_type,
                                unsigned long flags, unsigned long buffer_size) {
    fake_jack::record("jack_port_register " + std::string(port_name) + " " + port_type + " " +
                      fake_jack::hex(flags) + " " + std::to_string(buffer_size));
    // Post-increment, so failing_registration 0 fails the first call; -1 never matches, because
    // the count starts at 0.
    if (state().registrations++ == state().script.failing_registration) return nullptr;
    // Named "client:port" after the scripted client name, with no buffer.
    return fake_jack::add_port(state().script.client_name + ":" + port_name, nullptr);
}

int jack_activate(jack_client_t*) {
    fake_jack::record("jack_activate");
    return state().script.activate_result;
}

const char** jack_get_ports(jack_client_t*, const char* name_pattern, const char* type_pattern,
                            unsigned long flags) {
    const bool no_patterns = name_pattern == nullptr && type_pattern == nullptr;
    fake_jack::record("jack_get_ports " + fake_jack::hex(flags) + (no_patterns ? "" : " patterns"));
    // A request for output ports, which are the sources, gets the capture list; any other flags
    // get the playback list.
    const bool capture = (flags & JackPortIsOutput) != 0;
    return fake_jack::port_list(capture ? state().script.capture_ports
                                        : state().script.playback_ports);
}

const char* jack_port_name(const jack_port_t* port) {
    const auto* fake = reinterpret_cast<const fake_jack::FakePort*>(port);
    fake_jack::record("jack_port_name " + fake->full_name);
    return fake->full_name.c_str();
}

int jack_connect(jack_client_t*, const char* source, const char* destination) {
    fake_jack::record("jack_connect " + std::string(source) + " " + destination);
    const auto& failing = state().script.failing_connects;
    // Post-increment as with registration: failing_connects {1} makes only the second connect
    // return 1.
    return std::find(failing.begin(), failing.end(), state().connects++) != failing.end() ? 1 : 0;
}

int jack_client_close(jack_client_t*) {
    fake_jack::record("jack_client_close");
    return 0;
}

void* jack_port_get_buffer(jack_port_t* port, jack_nframes_t) {
    // fetch_add gives each call its own index even when calls overlap across threads.
    const unsigned index = fake_jack::fetches.fetch_add(1, std::memory_order_relaxed);
    if (index < fake_jack::kept_fetches) fake_jack::fetched[index].store(port);
    return reinterpret_cast<fake_jack::FakePort*>(port)->buffer;
}
