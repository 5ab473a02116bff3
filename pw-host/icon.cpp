/*
 * Decodes the PNG's base64 text and writes it to a new temporary file whose name, once every byte
 * is written, goes to icon_path for the node's properties and to an exit handler that removes it.
 */
#include "icon.h"

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

std::string icon_path;

std::string base64_decode(std::string_view text) {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::array<int, 256> value{};
    value.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        value[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    }

    std::string result;
    std::uint32_t accumulator = 0;  // wraps; only the low 12 bits matter
    // bits counts the pending bits less 8: each character adds 6, and at 0 or more a byte is
    // taken; four characters give three bytes and return it to -8.
    int bits = -8;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\n' || byte == '\r' || byte == ' ') {
            continue;
        }
        if (value[byte] < 0) {
            break;
        }
        accumulator = accumulator * 64 + static_cast<std::uint32_t>(value[byte]);
        bits += 6;
        if (bits >= 0) {
            result.push_back(static_cast<char>((accumulator >> bits) & 0xFF));
            bits -= 8;
        }
    }
    return result;
}

void write_icon_file(const char* name_template) {
    std::string name = name_template;
    // mkstemp rewrites the X's in place, so name becomes the created file's path.
    const int fd = mkstemp(name.data());
    if (fd == -1) {
        return;
    }
    const std::string png = base64_decode(icon_png_text);
    const ssize_t written = write(fd, png.data(), png.size());
    // Closed before the check, so neither outcome leaves the descriptor open.
    close(fd);
    if (written < 0 || static_cast<std::size_t>(written) != png.size()) {
        // Half an image helps nobody, and nothing would remove it at exit.
        unlink(name.c_str());
        return;
    }
    icon_path = name;
    std::atexit(remove_icon_file);
}

void remove_icon_file() {
    if (icon_path.empty()) {
        return;
    }
    std::error_code ignored;
    std::filesystem::remove(icon_path, ignored);
}
