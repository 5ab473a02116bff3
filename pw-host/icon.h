// The node's icon: a PNG written once to a temporary file whose name the node carries, and an
// ICO whose base64 text is the node's "application.icon" itself.
#pragma once

#include <string>
#include <string_view>

// Base64 texts: a line feed, then lines of 76 characters, each ended by a line feed.
extern const char* const icon_png_text;  // 128x128 RGBA PNG, no padding
extern const char* const icon_ico_text;  // one 24x24 image at 32 bits per pixel

// The temporary icon file; empty unless every byte of the PNG was written.
extern std::string icon_path;

// Skips line feeds, carriage returns and blanks; stops at '=' or any other character outside
// the alphabet. Fewer than 8 pending bits at the end make no byte.
std::string base64_decode(std::string_view text);

// Writes the PNG to a new file from the mkstemp template and registers remove_icon_file at exit.
// A file not written whole is removed at once.
inline constexpr const char* icon_name_template = "/tmp/pngXXXXXX";
void write_icon_file(const char* name_template = icon_name_template);
// Exit handler: removes the file named by icon_path, ignoring every failure.
void remove_icon_file();
