/*
 * Parses one request line and answers it against the configuration, always as one line of JSON
 * text.
 */
#include "json/json_protocol.h"

namespace orbine_engine {

std::string to_line(const Json& value) {
    // Indent -1 gives compact output with no line feeds, keeping each answer on one line; invalid
    // UTF-8 is replaced instead of throwing.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string error_answer(const std::string& text) { return to_line(Json{{"error", text}}); }

std::string answer_request(Configuration& config, std::string_view line, ChangeCursor& cursor) {
    // Parsing without exceptions: malformed input yields a discarded value.
    const Json request = Json::parse(line.begin(), line.end(), nullptr, false);
    if (request.is_discarded()) return error_answer("not a JSON value");
    if (!request.is_object() || request.size() != 1) {
        return error_answer("a request is an object with one key: get, change or set");
    }
    const auto entry = request.begin();
    const std::string command = entry.key();
    const Json& argument = entry.value();
    if (command == "get" || command == "change") {
        if (!argument.is_null()) return error_answer("\"" + command + "\" takes null");
        return to_line(command == "get" ? config.get(cursor) : config.changes(cursor));
    }
    if (command == "set") {
        // set returns an error text only on failure, and then the answer names it.
        if (auto error = config.set(argument)) return error_answer(*error);
        return to_line(Json{{"ok", true}});
    }
    return error_answer("unknown request \"" + command + "\"");
}

}  // namespace orbine_engine
