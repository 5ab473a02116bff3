// The JSON line protocol: one request value per line, one answer line back.
//   {"get":null}     -> the configuration
//   {"change":null}  -> what changed since this client's previous get or change ({} when nothing)
//   {"set":{...}}    -> {"ok":true}, or {"error":"..."} naming the key, and nothing changes
// Every fault answers {"error":"<text>"}.
#pragma once

#include <string>
#include <string_view>

#include "state/configuration.h"

namespace orbine_engine {

// The answer to one request line (without its line feed).
std::string answer_request(Configuration& config, std::string_view line, ChangeCursor& cursor);

// {"error":"<text>"} on one line: an error answer of the protocol, and the web pages' error body.
std::string error_answer(const std::string& text);

// A value as one line of text; bytes that are not UTF-8 are replaced.
std::string to_line(const Json& value);

}  // namespace orbine_engine
