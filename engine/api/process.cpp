/*
 * Builds an engine process from a parameter set. It checks the chunk size, the file names and the
 * addresses, fills the storage settings with defaults, creates the shared process object, loads
 * stored state into its config, and ties the config's save hooks to the store. The C handle is the
 * raw pointer of a shared_ptr that the object keeps to itself in handle_reference;
 * orbine_ExitProcess drops that reference, so the object lives on as long as any other shared
 * holder. Failures are logged through engine_log and returned as null or -1.
 */
#include "api/process.h"

#include <memory>
#include <optional>

#include "api/engine_format.h"
#include "api/engine_log.h"
#include "json/listening_socket.h"

namespace orbine_engine {

namespace {

// A name for a file inside the storage directory, nothing that reaches outside it.
bool is_plain_file_name(const std::string& name) {
    // "state.json" passes; "", ".", "a/b" and "../x" fail, and so does "a..b", since any ".." is
    // refused.
    return !name.empty() && name != "." && name.find('/') == std::string::npos &&
           name.find("..") == std::string::npos;
}

// Why the parameters cannot make a process; nullopt when they can.
std::optional<std::string> parameter_fault(const Parameters& parameters, std::uint32_t frames) {
    // Only the first fault found is reported, and the chunk size is checked before any name or
    // address.
    if (!is_supported_chunk(frames)) {
        return "chunk size " + std::to_string(frames) + " is not one of " + supported_chunks_text();
    }
    // Only keys that are present are checked; absent ones take their defaults further down.
    for (const char* key : {"STATE_FILENAME", "STATE_ONAIR"}) {
        const auto name = parameters.find(key);
        if (name && !is_plain_file_name(*name)) {
            return std::string(key) + " \"" + *name + "\" is not a plain file name";
        }
    }
    for (const char* key : {"JSON_ADDRESS", "WEB_ADDRESS"}) {
        const auto address = parameters.find(key);
        if (address && !is_ip_address(*address)) {
            return std::string(key) + " \"" + *address + "\" is not an IP address";
        }
    }
    return std::nullopt;
}

ProcessHandle make_process(const char* storage_dir, ParameterSetHandle set, std::uint32_t frames) {
    if (set == nullptr) {
        engine_log(ENGINE_LOG_ERROR, "Cannot create the process: no parameter set");
        return nullptr;
    }
    const Parameters& parameters = set->parameters;
    if (const auto fault = parameter_fault(parameters, frames)) {
        engine_log(ENGINE_LOG_ERROR, "Cannot create the process: " + *fault);
        return nullptr;
    }
    StorageSettings storage;
    // A null storage directory becomes an empty one.
    storage.dir = storage_dir == nullptr ? "" : storage_dir;
    storage.state_filename = parameters.get("STATE_FILENAME", "state.json");
    storage.onair_filename = parameters.get("STATE_ONAIR", "onair.json");
    storage.storage_ro = parameters.flag("STORAGE_RO");
    storage.state_ro = parameters.flag("STATE_RO");

    auto process = std::make_shared<orbine_process>(parameters, std::move(storage), frames);
    // Without an event file descriptor the only shared_ptr is dropped on return, which frees the
    // half-made process.
    if (!process->update.valid()) {
        engine_log(ENGINE_LOG_ERROR, "Cannot create the process: no event file descriptor");
        return nullptr;
    }
    process->store.prepare();
    process->store.load_into(process->config);
    const StateStore& store = process->store;
    // The hooks refer to the store of the same object that holds the config keeping them.
    process->config.set_save_hooks([&store](const Json& state) { store.save_state(state); },
                                   [&store](const Json& metadata) { store.save_onair(metadata); });
    engine_log(ENGINE_LOG_VERB, "Process created, " + std::to_string(frames) + " frames per chunk");
    // The self-reference keeps the object alive after the local shared_ptr ends at return; the
    // handle handed out is its raw pointer.
    process->handle_reference = process;
    return process.get();
}

}  // namespace

}  // namespace orbine_engine

using namespace orbine_engine;

extern "C" ProcessHandle orbine_InitProcess3(const char* storage_dir, ParameterSetHandle set,
                                             uint32_t frames_per_chunk) {
    // Exceptions thrown while building are logged with their text and reported as a null handle.
    try {
        return make_process(storage_dir, set, frames_per_chunk);
    } catch (const std::exception& error) {
        engine_log(ENGINE_LOG_ERROR, std::string("Cannot create the process: ") + error.what());
        return nullptr;
    }
}

extern "C" int orbine_SetMetadata(ProcessHandle process, const char* key, const char* value) {
    if (process == nullptr || key == nullptr || value == nullptr) return -1;
    try {
        process->config.set_metadata(key, value);
        return 0;
    } catch (...) {
        return -1;
    }
}

extern "C" void orbine_ExitProcess(ProcessHandle process) {
    if (process == nullptr) return;
    // Hosts stop and join the update thread first; should one not, its loop ends here, before
    // the process it serves is gone.
    try {
        // The update loop is told to stop, and this call waits for it to go idle before the
        // self-reference is dropped.
        process->update.request_stop();
        process->update.wait_idle();
    } catch (...) {
    }
    // Freed here, unless a web server still stopping holds it; then with that server.
    const std::shared_ptr<orbine_process> reference = std::move(process->handle_reference);
}

extern "C" uint32_t orbine_GetProcessChunkFrames(ProcessHandle process) {
    // A null handle gives 0, which no supported chunk size equals.
    return process == nullptr ? 0 : process->chunk_frames;
}
