// Only in the shared fake engine: at load time, the script comes from the file named by
// ORBINE_FAKE_SCRIPT and the call log goes to the file named by ORBINE_FAKE_LOG.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fake_engine.h"
#include "script_text.h"

namespace fake_engine {
namespace {

Script script_from_environment() {
    Script script;
    const char* path = std::getenv("ORBINE_FAKE_SCRIPT");
    if (!path || !*path) return script;
    std::ifstream file(path);
    if (!file) {
        std::fprintf(stderr, "fake engine: cannot read script %s\n", path);
        return script;
    }
    std::ostringstream text;
    text << file.rdbuf();
    for (const auto& error : parse_script(text.str(), script)) {
        std::fprintf(stderr, "fake engine: %s: %s\n", path, error.c_str());
    }
    return script;
}

__attribute__((constructor)) void load_from_environment() {
    reset(script_from_environment());
    const char* log_path = std::getenv("ORBINE_FAKE_LOG");
    if (log_path && *log_path && !log_calls_to_file(log_path)) {
        std::fprintf(stderr, "fake engine: cannot open call log %s\n", log_path);
    }
}

}  // namespace
}  // namespace fake_engine
