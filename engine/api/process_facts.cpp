/*
 * Reads facts of a process for code outside its own files; a null handle gives an empty path or
 * nullopt, never a failure.
 */
#include "api/process_facts.h"

#include "api/process.h"

namespace orbine_engine {

std::filesystem::path process_storage_dir(ProcessHandle process) {
    return process == nullptr ? std::filesystem::path() : process->store.dir();
}

std::optional<std::string> process_parameter(ProcessHandle process, const std::string& key) {
    if (process == nullptr) return std::nullopt;
    return process->parameters.find(key);
}

}  // namespace orbine_engine
