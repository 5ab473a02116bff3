// The 24 engine functions over one process-wide state: the script, the call record and the
// handles made since the last reset.
#include "fake_engine.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "call_log_file.h"

struct orbine_parameter_set {
    int id;
};

struct orbine_process {
    int id;
    // Fixed when the process is made (unless a test breaks the engine's word with
    // change_process_chunk_frames): the audio thread reads them without a lock.
    std::uint32_t chunk_frames;
    fake_engine::Processing processing;
    float gain;
    std::atomic<std::uint64_t> chunk_count{0};

    // The update thread's life: entered, then blocked until stop is asked.
    std::mutex update_mutex;
    std::condition_variable update_changed;
    bool update_entered = false;
    bool stop_asked = false;
};

namespace fake_engine {
namespace {

struct KeptProcessCall {
    std::atomic<bool> written{false};
    ProcessCall call{};
};

struct State {
    std::mutex mutex;  // everything below except the atomics
    Script script;
    std::vector<Call> calls;
    std::vector<std::unique_ptr<orbine_parameter_set>> sets;
    std::vector<std::unique_ptr<orbine_process>> processes;
    std::vector<orbine_ChunkFrames> chunk_list{0};

    std::atomic<orbine_LogCallback> log_callback{nullptr};
    std::atomic<std::uint64_t> process_calls{0};
    std::atomic<ProcessFailure> process_failure{nullptr};
    std::atomic<void*> process_failure_context{nullptr};
    std::array<KeptProcessCall, kept_process_calls> kept_calls;
    // The latest call, one atomic per pointer: concurrent callers never race on it.
    std::atomic<ProcessHandle> latest_process{nullptr};
    std::array<std::atomic<const float*>, 2> latest_in{};
    std::array<std::atomic<float*>, 2> latest_out{};
};

State& state() {
    static State* const instance = new State;  // never destroyed: threads may outlive exit()
    return *instance;
}

std::string text_arg(const char* text) { return text ? text : "(null)"; }

template <typename Handle, typename Object>
std::string id_text(Handle handle, const std::vector<std::unique_ptr<Object>>& objects,
                    char prefix) {
    if (!handle) return "(null)";
    for (const auto& object : objects) {
        if (object.get() == handle) return prefix + std::to_string(object->id);
    }
    return "(unknown)";
}

std::string set_text(ParameterSetHandle set) { return id_text(set, state().sets, 'S'); }
std::string process_text(ProcessHandle process) { return id_text(process, state().processes, 'P'); }

// With the state's mutex held.
void record_locked(const char* name, std::vector<std::string> args) {
    auto& calls = state().calls;
    calls.push_back(Call{name, std::move(args), std::this_thread::get_id()});
    append_to_call_log(calls.back());
}

void record(const char* name, std::vector<std::string> args = {}) {
    std::lock_guard lock(state().mutex);
    record_locked(name, std::move(args));
}

template <typename Result>
Result record_and_answer(const char* name, Result Script::*answer) {
    std::lock_guard lock(state().mutex);
    record_locked(name, {});
    return state().script.*answer;
}

void process_chunk(const orbine_process& process, std::uint64_t call_number, const float* const* in,
                   float* const* out) {
    const float added = static_cast<float>(call_number);
    for (int channel = 0; channel < 2; ++channel) {
        const float* source = in[channel];
        float* target = out[channel];
        if (!source || !target) continue;
        for (std::uint32_t frame = 0; frame < process.chunk_frames; ++frame) {
            target[frame] = process.processing == Processing::gain ? source[frame] * process.gain
                                                                   : source[frame] + added;
        }
    }
}

}  // namespace

void reset(const Script& script) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.script = script;
    s.calls.clear();
    s.sets.clear();
    s.processes.clear();
    s.log_callback = nullptr;
    s.process_calls = 0;
    s.process_failure = nullptr;
    s.process_failure_context = nullptr;
    for (auto& kept : s.kept_calls) kept.written = false;
    s.latest_process = nullptr;
    for (auto& in : s.latest_in) in = nullptr;
    for (auto& out : s.latest_out) out = nullptr;
}

Script& script() { return state().script; }

void change_process_chunk_frames(ProcessHandle process, std::uint32_t frames) {
    process->chunk_frames = frames;
}

std::vector<Call> calls() {
    std::lock_guard lock(state().mutex);
    return state().calls;
}

std::vector<std::string> call_names() {
    std::lock_guard lock(state().mutex);
    std::vector<std::string> names;
    for (const auto& call : state().calls) names.push_back(call.name);
    return names;
}

std::string call_sequence() {
    std::string sequence;
    for (const auto& name : call_names()) {
        if (!sequence.empty()) sequence += ' ';
        sequence += name;
    }
    return sequence;
}

std::uint64_t process_call_count() { return state().process_calls.load(); }

void fail_process_calls(ProcessFailure decide, void* context) {
    state().process_failure_context = context;
    state().process_failure = decide;
}

ProcessCall process_call(std::uint64_t index) {
    if (index >= kept_process_calls) return {};
    const auto& kept = state().kept_calls[index];
    if (!kept.written.load(std::memory_order_acquire)) return {};
    return kept.call;
}

ProcessCall last_process_call() {
    const auto& s = state();
    return ProcessCall{s.latest_process.load(),
                       {s.latest_in[0].load(), s.latest_in[1].load()},
                       {s.latest_out[0].load(), s.latest_out[1].load()}};
}

void emit_log(int level, const char* text) {
    if (const auto callback = state().log_callback.load()) callback(level, text);
}

std::string handle_text(ParameterSetHandle set) {
    std::lock_guard lock(state().mutex);
    return set_text(set);
}

std::string handle_text(ProcessHandle process) {
    std::lock_guard lock(state().mutex);
    return process_text(process);
}

}  // namespace fake_engine

using fake_engine::record;
using fake_engine::record_and_answer;
using fake_engine::Script;
using fake_engine::state;
using std::to_string;

extern "C" {

const char* orbine_GetVersion(void) {
    std::lock_guard lock(state().mutex);
    fake_engine::record_locked("orbine_GetVersion", {});
    return state().script.version.c_str();
}

void orbine_SetLogSeverity(int level) { record("orbine_SetLogSeverity", {to_string(level)}); }

void orbine_SetLoggerCallback(orbine_LogCallback callback) {
    record("orbine_SetLoggerCallback", {callback ? "callback" : "(null)"});
    state().log_callback = callback;
}

int orbine_GetSampleRate(void) {
    return record_and_answer("orbine_GetSampleRate", &Script::sample_rate);
}
int orbine_GetChunkSizeInFrames(void) {
    return record_and_answer("orbine_GetChunkSizeInFrames", &Script::chunk_size);
}
int orbine_GetChannelCount(void) {
    return record_and_answer("orbine_GetChannelCount", &Script::channel_count);
}
int orbine_GetAudioInputCount(void) {
    return record_and_answer("orbine_GetAudioInputCount", &Script::input_count);
}
int orbine_GetAudioOutputCount(void) {
    return record_and_answer("orbine_GetAudioOutputCount", &Script::output_count);
}

const orbine_ChunkFrames* orbine_GetPossibleChunkSizeInFrames(void) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    fake_engine::record_locked("orbine_GetPossibleChunkSizeInFrames", {});
    // Rebuilt only when the script changed, so a list handed out earlier stays valid.
    std::vector<orbine_ChunkFrames> wanted = s.script.chunk_sizes;
    wanted.push_back(0);
    if (wanted != s.chunk_list) s.chunk_list = std::move(wanted);
    return s.chunk_list.data();
}

ParameterSetHandle orbine_NewParameters(void) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    fake_engine::record_locked("orbine_NewParameters", {});
    if (s.script.new_parameters_fails) return nullptr;
    const int id = static_cast<int>(s.sets.size()) + 1;
    s.sets.push_back(std::make_unique<orbine_parameter_set>(orbine_parameter_set{id}));
    return s.sets.back().get();
}

// Sets stay allocated until reset, so a use after free shows up in the record, not as a crash.
void orbine_FreeParameters(ParameterSetHandle set) {
    std::lock_guard lock(state().mutex);
    fake_engine::record_locked("orbine_FreeParameters", {fake_engine::set_text(set)});
}

int orbine_SetParameter(ParameterSetHandle set, const char* key, const char* value) {
    std::lock_guard lock(state().mutex);
    fake_engine::record_locked(
        "orbine_SetParameter",
        {fake_engine::set_text(set), fake_engine::text_arg(key), fake_engine::text_arg(value)});
    return 0;
}

ProcessHandle orbine_InitProcess3(const char* storage_dir, ParameterSetHandle set,
                                  uint32_t frames_per_chunk) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    fake_engine::record_locked("orbine_InitProcess3",
                               {fake_engine::text_arg(storage_dir), fake_engine::set_text(set),
                                to_string(frames_per_chunk)});
    if (s.script.init_process_fails) return nullptr;
    auto process = std::make_unique<orbine_process>();
    process->id = static_cast<int>(s.processes.size()) + 1;
    process->chunk_frames =
        s.script.process_chunk_frames ? s.script.process_chunk_frames : frames_per_chunk;
    process->processing = s.script.processing;
    process->gain = s.script.gain;
    s.processes.push_back(std::move(process));
    return s.processes.back().get();
}

int orbine_SetMetadata(ProcessHandle process, const char* key, const char* value) {
    std::lock_guard lock(state().mutex);
    fake_engine::record_locked("orbine_SetMetadata",
                               {fake_engine::process_text(process), fake_engine::text_arg(key),
                                fake_engine::text_arg(value)});
    return 0;
}

// Processes stay allocated until reset, like sets.
void orbine_ExitProcess(ProcessHandle process) {
    std::lock_guard lock(state().mutex);
    fake_engine::record_locked("orbine_ExitProcess", {fake_engine::process_text(process)});
}

int orbine_StartUpdateThread(ProcessHandle process, int json_port) {
    {
        std::lock_guard lock(state().mutex);
        fake_engine::record_locked("orbine_StartUpdateThread",
                                   {fake_engine::process_text(process), to_string(json_port)});
    }
    if (!process) return -1;
    std::unique_lock lock(process->update_mutex);
    process->update_entered = true;
    process->update_changed.notify_all();
    // A stop that came before the start ends this at once rather than never.
    process->update_changed.wait(lock, [process] { return process->stop_asked; });
    return 0;
}

int orbine_StopUpdateThread(ProcessHandle process) {
    {
        std::lock_guard lock(state().mutex);
        fake_engine::record_locked("orbine_StopUpdateThread", {fake_engine::process_text(process)});
    }
    if (!process) return -1;
    std::lock_guard lock(process->update_mutex);
    process->stop_asked = true;
    process->update_changed.notify_all();
    return 0;
}

int orbine_WaitUpdateThreadReady(ProcessHandle process, int timeout_ms) {
    int ready_result = 0;
    {
        std::lock_guard lock(state().mutex);
        fake_engine::record_locked("orbine_WaitUpdateThreadReady",
                                   {fake_engine::process_text(process), to_string(timeout_ms)});
        ready_result = state().script.ready_result;
    }
    if (ready_result < 0) return ready_result;
    if (!process) return -1;
    std::unique_lock lock(process->update_mutex);
    const bool entered = process->update_changed.wait_for(
        lock, std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0),
        [process] { return process->update_entered; });
    return entered ? ready_result : -1;
}

WebServerHandle orbine_Webserver(uint32_t http_port, uint32_t https_port, ProcessHandle process) {
    std::lock_guard lock(state().mutex);
    fake_engine::record_locked("orbine_Webserver", {to_string(http_port), to_string(https_port),
                                                    fake_engine::process_text(process)});
    return state().script.web_server_handle;
}

WebServerHandle orbine_Webserver_tcp2(uint32_t http_port, uint32_t https_port, const char* address,
                                      uint32_t port, ParameterSetHandle set) {
    std::lock_guard lock(state().mutex);
    fake_engine::record_locked(
        "orbine_Webserver_tcp2",
        {to_string(http_port), to_string(https_port), fake_engine::text_arg(address),
         to_string(port), fake_engine::set_text(set)});
    return state().script.web_server_handle;
}

int orbine_Webserver_Status(WebServerHandle server) {
    std::lock_guard lock(state().mutex);
    fake_engine::record_locked("orbine_Webserver_Status", {to_string(server)});
    return state().script.web_server_status;
}

int orbine_Webserver_Stop(WebServerHandle server, int timeout_ms) {
    std::lock_guard lock(state().mutex);
    fake_engine::record_locked("orbine_Webserver_Stop", {to_string(server), to_string(timeout_ms)});
    return state().script.web_server_stop_result;
}

// Real-time safe: no lock, no allocation.
uint32_t orbine_GetProcessChunkFrames(ProcessHandle process) {
    return process ? process->chunk_frames : 0;
}

// Real-time safe: no lock, no allocation; the first calls go to preallocated storage.
int orbine_ProcessAudio_Planar(ProcessHandle process, const float* const* in, float* const* out) {
    auto& s = state();
    const std::uint64_t index = s.process_calls.fetch_add(1);
    if (index < fake_engine::kept_process_calls) {
        auto& kept = s.kept_calls[index];
        kept.call.process = process;
        kept.call.in[0] = in ? in[0] : nullptr;
        kept.call.in[1] = in ? in[1] : nullptr;
        kept.call.out[0] = out ? out[0] : nullptr;
        kept.call.out[1] = out ? out[1] : nullptr;
        kept.written.store(true, std::memory_order_release);
    }
    s.latest_process.store(process, std::memory_order_relaxed);
    for (int channel = 0; channel < 2; ++channel) {
        s.latest_in[channel].store(in ? in[channel] : nullptr, std::memory_order_relaxed);
        s.latest_out[channel].store(out ? out[channel] : nullptr, std::memory_order_relaxed);
    }
    if (!process || !in || !out) return -1;
    const auto fails = s.process_failure.load();
    if (fails && fails(s.process_failure_context.load(), index)) return -1;
    fake_engine::process_chunk(*process, process->chunk_count.fetch_add(1) + 1, in, out);
    return 0;
}

}  // extern "C"
