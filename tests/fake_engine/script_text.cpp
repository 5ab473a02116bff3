/*
 * Applies "key=value" lines to a Script, the fake engine's script as text. parse_script splits the
 * text at line breaks, trims each line, skips blank and '#' lines, and looks the key up in a
 * static table that maps each key to a setter. Each setter runs that field's parser and writes the
 * field only when the parser gives a value, so a bad line leaves the Script as it was and only
 * adds an error text. Lines apply in order, so a key given twice keeps its last valid value.
 */
#include "script_text.h"

#include <charconv>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <system_error>

namespace fake_engine {
namespace {

// Strips spaces, tabs and carriage returns from both ends, so a file with CRLF line ends parses
// like one with LF. A text of only such characters gives an empty view, e.g. " \t\r" gives "".
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

template <typename Number>
std::optional<Number> parse_number(std::string_view text) {
    Number value{};
    // The whole text must be consumed: "64x" stops early and gives nullopt, as do an empty text
    // and a value outside Number's range, e.g. "4294967296" for std::uint32_t; "-1" parses for int
    // but not for an unsigned type.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<float> parse_float(std::string_view text) {
    // strtof rather than from_chars, which refuses a leading '+'.
    const std::string copy(text);
    if (copy.empty()) return std::nullopt;
    char* end = nullptr;
    const float value = std::strtof(copy.c_str(), &end);
    // Any trailing text left by strtof, e.g. "1.5dB", makes the value bad.
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

std::optional<bool> parse_flag(std::string_view text) {
    // Only these four exact spellings count; "yes" or "TRUE" give nullopt and so a bad-value
    // error.
    if (text == "1" || text == "true") return true;
    if (text == "0" || text == "false") return false;
    return std::nullopt;
}

std::optional<std::vector<std::uint32_t>> parse_frame_list(std::string_view text) {
    std::vector<std::uint32_t> frames;
    while (!text.empty()) {
        const auto comma = text.find(',');
        // Each piece is trimmed, so "32, 64 ,128" gives {32, 64, 128}; with no comma, substr takes
        // the rest of the text. An empty piece, as in "32,,64", fails to parse.
        const auto number = parse_number<std::uint32_t>(trim(text.substr(0, comma)));
        if (!number || *number == 0) return std::nullopt;  // 0 would end the list early
        frames.push_back(*number);
        if (comma == std::string_view::npos) break;
        // Trace for "32,64": comma is 2, "32" is pushed, the prefix "32," goes and "64" is left;
        // that pass finds no comma, pushes 64 and breaks. An empty text gives an empty list.
        text.remove_prefix(comma + 1);
        if (text.empty()) return std::nullopt;  // a trailing comma
    }
    return frames;
}

std::optional<Processing> parse_processing(std::string_view text) {
    if (text == "add_chunk_counter") return Processing::add_chunk_counter;
    if (text == "gain") return Processing::gain;
    return std::nullopt;
}

// Stores the parsed value in the field; false when the text is not a valid value.
template <typename Field, typename Parser>
std::function<bool(std::string_view, Script&)> setter(Field Script::*field, Parser parser) {
    // One lambda per key: it captures the member pointer and the parser, and moves the parsed
    // value into that member only on success.
    return [field, parser](std::string_view text, Script& script) {
        auto value = parser(text);
        if (!value) return false;
        script.*field = std::move(*value);
        return true;
    };
}

const std::map<std::string_view, std::function<bool(std::string_view, Script&)>>& setters() {
    // Built once, on the first call; the keys are views of string literals, so they stay valid,
    // and a lookup with a view into the script text compares contents.
    static const std::map<std::string_view, std::function<bool(std::string_view, Script&)>> table{
        {"version", setter(&Script::version,
                           [](std::string_view text) { return std::optional<std::string>(text); })},
        {"sample_rate", setter(&Script::sample_rate, parse_number<int>)},
        {"chunk_size", setter(&Script::chunk_size, parse_number<int>)},
        {"channel_count", setter(&Script::channel_count, parse_number<int>)},
        {"input_count", setter(&Script::input_count, parse_number<int>)},
        {"output_count", setter(&Script::output_count, parse_number<int>)},
        {"chunk_sizes", setter(&Script::chunk_sizes, parse_frame_list)},
        {"new_parameters_fails", setter(&Script::new_parameters_fails, parse_flag)},
        {"init_process_fails", setter(&Script::init_process_fails, parse_flag)},
        {"ready_result", setter(&Script::ready_result, parse_number<int>)},
        {"web_server_handle", setter(&Script::web_server_handle, parse_number<WebServerHandle>)},
        {"web_server_status", setter(&Script::web_server_status, parse_number<int>)},
        {"web_server_stop_result", setter(&Script::web_server_stop_result, parse_number<int>)},
        {"process_chunk_frames",
         setter(&Script::process_chunk_frames, parse_number<std::uint32_t>)},
        {"processing", setter(&Script::processing, parse_processing)},
        {"gain", setter(&Script::gain, parse_float)},
    };
    return table;
}

}  // namespace

// Errors come back in line order; the Script keeps every change from the good lines.
std::vector<std::string> parse_script(std::string_view text, Script& script) {
    std::vector<std::string> errors;
    int line_number = 0;
    while (!text.empty()) {
        // Every line counts, skipped ones too, so an error names the line as it stands in the
        // file.
        ++line_number;
        const auto end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        // A last line without '\n' takes the rest of the text; a final '\n' leaves the text empty,
        // so it adds no line.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#') continue;

        const std::string where = "line " + std::to_string(line_number) + ": ";
        // Only the first '=' splits, so "version=a=b" sets version to "a=b".
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            errors.push_back(where + "no '=' in \"" + std::string(line) + "\"");
            continue;
        }
        const std::string_view key = trim(line.substr(0, equals));
        const std::string_view value = trim(line.substr(equals + 1));
        const auto found = setters().find(key);
        if (found == setters().end()) {
            errors.push_back(where + "unknown key \"" + std::string(key) + "\"");
        } else if (!found->second(value, script)) {
            errors.push_back(where + "bad value \"" + std::string(value) + "\" for " +
                             std::string(key));
        }
    }
    return errors;
}

}  // namespace fake_engine
