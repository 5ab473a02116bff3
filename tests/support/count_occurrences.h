// Counting what a program printed. Header only.
#pragma once

#include <cstddef>
#include <string>

namespace test_support {

// How often `part` stands in `text`, the occurrences counted apart (not overlapping).
inline std::size_t count_occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

}  // namespace test_support
