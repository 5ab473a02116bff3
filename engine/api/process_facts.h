// What code outside the process's own files reads of a process: where it stores its files and
// what it was made with.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "api/engine_exports.h"

namespace orbine_engine {

// The process's storage directory (where the web server keeps its generated secrets); empty
// for a null process.
std::filesystem::path process_storage_dir(ProcessHandle process);

// The value of `key` in the parameters the process was made with.
std::optional<std::string> process_parameter(ProcessHandle process, const std::string& key);

}  // namespace orbine_engine
