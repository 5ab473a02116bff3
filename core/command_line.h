// What the command lines of the hosts and of web-front share: the short-option string built from
// the getopt_long table, the option error lines, key=value arguments and numbers read by
// formatted extraction.
#pragma once

#include <getopt.h>

#include <sstream>
#include <string>
#include <vector>

#include "instance_settings.h"

// Each entry's letter, followed by ':' when it takes an argument; the table ends with an all-zero
// entry.
std::string short_options(const std::vector<option>& table);

// The error line for an option that getopt_long rejected ('?'). It reports a missing argument and
// a rejected option alike: a missing argument is the one whose optopt names a table entry that
// takes an argument. An unknown or ambiguous long name leaves optopt 0, and the word as given
// stands in for the letter.
std::string rejected_option_line(const std::vector<option>& table, char** argv);
// " option <letter> needs key=value format"
std::string key_value_error_line(char letter);
// The line, a newline and a flush, on standard error.
void write_option_error(const std::string& line);

// Splits `text` at its first '=' (further ones belong to the value) and appends the pair; false,
// appending nothing, when there is no '='.
bool append_key_value(const char* text, KeyValueList& list);

// Formatted extraction into the field's own unsigned type: leading blanks skipped, digits up to
// the first other character, none gives 0, too large gives the type's maximum, a leading '-'
// negates within the type, and an empty or blank text leaves the field as it was. The stream's
// unsigned short and unsigned int overloads check the range of exactly these types, so the
// results do not depend on the width of long.
template <typename Field>
void read_option_number(const char* text, Field& field) {
    std::istringstream in(text);
    in >> field;
}
