// The fake engine's script as text: one "key=value" line per Script field.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fake_engine.h"

namespace fake_engine {

// Applies the lines of `text` to `script`, e.g. "chunk_sizes=32,64,128,256", "processing=gain",
// "new_parameters_fails=1". Blank lines and lines starting with '#' are skipped. A line with an
// unknown key or a bad value changes nothing; its error ("line 3: unknown key \"x\"") is returned,
// and the remaining lines still apply.
std::vector<std::string> parse_script(std::string_view text, Script& script);

}  // namespace fake_engine
