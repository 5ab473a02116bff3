// The optional file that every recorded call is appended to, for programs run against the shared
// fake engine.
#pragma once

#include <string>

#include "fake_engine.h"

namespace fake_engine {

// "name<TAB>arg<TAB>arg...<LF>", with tabs, line breaks and backslashes in arguments escaped.
std::string call_log_line(const Call& call);

// Appends the call's line with a single write(); nothing when no file is open.
void append_to_call_log(const Call& call);

}  // namespace fake_engine
