// Reading a small file that someone else may have replaced: a FIFO, a device or a huge file must
// not hold up or exhaust the reader.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace orbine_engine {

enum class ReadStatus { ok, missing, refused };

struct ReadResult {
    ReadStatus status = ReadStatus::refused;
    std::string content;  // when ok
    std::string fault;    // when refused: why, e.g. "not a regular file"
};

// Opens `path` without blocking (a FIFO without a writer does not wait), and reads it only when
// it is a regular file (links followed) of at most `max_size` bytes.
ReadResult read_regular_file(const std::filesystem::path& path, std::size_t max_size);

}  // namespace orbine_engine
