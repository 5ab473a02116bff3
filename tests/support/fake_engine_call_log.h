// Reading the call log that the shared fake engine writes to the file ORBINE_FAKE_LOG names: one
// "name<TAB>arg<TAB>..." line per call, in call order. Header only.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace test_support {

inline std::vector<std::string> call_log_lines(const std::filesystem::path& call_log) {
    std::vector<std::string> lines;
    std::istringstream text(read_file(call_log));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

// The calls by name alone.
inline std::vector<std::string> call_log_names(const std::filesystem::path& call_log) {
    std::vector<std::string> names;
    for (const std::string& line : call_log_lines(call_log))
        names.push_back(line.substr(0, line.find('\t')));
    return names;
}

}  // namespace test_support
