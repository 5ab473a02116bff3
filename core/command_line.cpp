/*
 * Helpers around getopt_long: the short-option letters are derived from the same table as the long
 * names, so the two never disagree, and rejected options or malformed key=value arguments become
 * single lines on standard error.
 */
#include "command_line.h"

#include <cstring>
#include <iostream>

namespace {

// The reason is appended as given, so each reason text starts with its own space.
std::string option_line(const std::string& name, const char* reason) {
    return " option " + name + reason;
}

// The first entry with this letter decides; the all-zero end entry is skipped by its null name,
// and a letter not in the table gives false.
bool takes_argument(const std::vector<option>& table, int letter) {
    for (const option& entry : table) {
        if (entry.name != nullptr && entry.val == letter) return entry.has_arg == required_argument;
    }
    return false;
}

}  // namespace

std::string short_options(const std::vector<option>& table) {
    std::string letters;
    for (const option& entry : table) {
        if (entry.name == nullptr) break;
        letters += static_cast<char>(entry.val);
        if (entry.has_arg == required_argument) letters += ':';
    }
    return letters;
}

std::string rejected_option_line(const std::vector<option>& table, char** argv) {
    // optopt 0 marks a rejected long name, reported as argv[optind - 1], the word getopt_long has
    // just stepped past.
    if (optopt == 0) return option_line(argv[optind - 1], " is unknown");
    const std::string letter(1, static_cast<char>(optopt));
    return option_line(letter, takes_argument(table, optopt) ? " needs an agument" : " is unknown");
}

std::string key_value_error_line(char letter) {
    return option_line(std::string(1, letter), " needs key=value format");
}

void write_option_error(const std::string& line) { std::cerr << line << std::endl; }

bool append_key_value(const char* text, KeyValueList& list) {
    const char* equals = std::strchr(text, '=');
    if (equals == nullptr) return false;
    // Key is the text before the first '=', value all after it: "a=b=c" gives key "a" and value
    // "b=c", and "=x" gives an empty key.
    list.emplace_back(std::string(text, static_cast<std::size_t>(equals - text)), equals + 1);
    return true;
}
