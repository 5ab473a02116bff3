// A scriptable, recording stand-in for the engine, linked in its place by unit tests. The same
// code, built as libtavelo.orbine.vx.so, stands in for the engine of whole programs; it reads its
// script from ORBINE_FAKE_SCRIPT and logs calls to ORBINE_FAKE_LOG (script_text.h).
//
// Every orbine_* call is recorded with its arguments, in order, except the two audio-thread calls
// (orbine_GetProcessChunkFrames, orbine_ProcessAudio_Planar): those are counted and kept in fixed
// storage. Real-time safe: those two take no lock and allocate nothing.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "engine_api.h"

namespace fake_engine {

enum class Processing {
    add_chunk_counter,  // out = in + n, n counting the process's calls from 1: visible and exact
    gain,               // out = in * gain
};

struct Script {
    std::string version = "fake-1.0";
    int sample_rate = 48000;
    int chunk_size = 64;
    int channel_count = 2;
    int input_count = 1;
    int output_count = 1;
    std::vector<std::uint32_t> chunk_sizes{32, 64, 128, 256};  // the 0 end is added
    bool new_parameters_fails = false;
    bool init_process_fails = false;
    int ready_result = 0;
    WebServerHandle web_server_handle = 7;
    int web_server_status = 3;
    int web_server_stop_result = 0;
    std::uint32_t process_chunk_frames = 0;  // 0: the frames given to orbine_InitProcess3
    // Each process takes the chunk frames, the processing and the gain when it is made, so the
    // audio thread never reads the script.
    Processing processing = Processing::add_chunk_counter;
    float gain = 1.0f;

    bool operator==(const Script&) const = default;
};

struct Call {
    std::string name;               // e.g. "orbine_SetParameter"
    std::vector<std::string> args;  // as text: handles as "P1"/"S1" ids, numbers in decimal
    std::thread::id thread;
};

struct ProcessCall {
    ProcessHandle process;
    const float* in[2];
    float* out[2];
};

// Clears the record, forgets every handle and sets the script. Not while an update thread runs.
void reset(const Script& script = {});
// Change it only while no engine call runs. orbine_GetVersion's text lasts until the next change.
Script& script();
// From now on `process` gives `frames` as its chunk and processes that many per call: an engine
// that breaks its word that a process's chunk is fixed. Not while the process is in use elsewhere.
void change_process_chunk_frames(ProcessHandle process, std::uint32_t frames);

std::vector<Call> calls();
std::vector<std::string> call_names();
// The names as one text, e.g. "orbine_NewParameters orbine_SetParameter ...".
std::string call_sequence();

std::uint64_t process_call_count();

// Decides whether processing call `index` (from 0, counted as process_call_count counts) fails:
// it then returns -1 and writes nothing, so whatever the output buffers held stays there.
using ProcessFailure = bool (*)(void* context, std::uint64_t index);
// From now on every processing call asks `decide` (null: none fails). Set it while no processing
// call runs; reset() clears it. Real-time safe to call from the processing call: `decide` must be.
void fail_process_calls(ProcessFailure decide, void* context = nullptr);
// Processing calls kept in fixed storage; later calls are only counted.
inline constexpr std::uint64_t kept_process_calls = 8192;
// The i-th processing call (from 0) among the first kept_process_calls; all null when that call
// was not made or not kept.
ProcessCall process_call(std::uint64_t index);
// The latest processing call, however many came before; all null before the first since the last
// reset. Each pointer is kept on its own, so read it while no processing call runs.
ProcessCall last_process_call();

// Sends a line through the log callback that the program installed, as the engine's threads do.
void emit_log(int level, const char* text);

// Handle texts as the call record shows them: "(null)", "S1", "P1", ..., or "(unknown)" for a
// pointer this engine never handed out since the last reset.
std::string handle_text(ParameterSetHandle set);
std::string handle_text(ProcessHandle process);

// Appends every call recorded from now on to the file, one line "name<TAB>arg<TAB>arg...", each
// line written with one write() so that lines of concurrent calls never mix. Tabs, line breaks and
// backslashes inside an argument are written as \t, \n, \r and \\. False when the file cannot
// be opened (calls are then kept in memory only). An empty path stops the file log. Survives
// reset().
bool log_calls_to_file(const std::string& path);

}  // namespace fake_engine
