// A scriptable, recording stand-in for the engine, linked in its place by unit tests.
//
// Every orbine_* call is recorded with its arguments, in order, except the two audio-thread calls
// (orbine_GetProcessChunkFrames, orbine_ProcessAudio_Planar): those are counted and kept in fixed
// storage so that they never allocate, like the real engine's audio path.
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
    Processing processing = Processing::add_chunk_counter;
    float gain = 1.0f;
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
Script& script();

std::vector<Call> calls();
std::vector<std::string> call_names();
// The names as one text, e.g. "orbine_NewParameters orbine_SetParameter ...".
std::string call_sequence();

std::uint64_t process_call_count();
// The i-th processing call (from 0) among the first few thousand.
ProcessCall process_call(std::uint64_t index);

// Sends a line through the log callback that the program installed, as the engine's threads do.
void emit_log(int level, const char* text);

// Handle texts as the call record shows them.
std::string handle_text(ParameterSetHandle set);
std::string handle_text(ProcessHandle process);

}  // namespace fake_engine
