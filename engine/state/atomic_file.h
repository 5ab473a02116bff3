// Files written so that a crash leaves either the old or the new content, never a torn file.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orbine_engine {

// Writes `content` to a new file with `mode` in the directory of `path` (a hidden name made from
// it, ".name.XXXXXX"), flushed to the disk. Its name, or nullopt with `error` set and nothing left
// behind. The file is locked (flock) while it is written, so that a cleanup by another instance
// sharing the directory leaves it alone.
std::optional<std::string> write_temporary_beside(const std::filesystem::path& path,
                                                  const std::string& content, mode_t mode,
                                                  std::string& error);

// Writes `content` to a temporary file beside `path`, flushes it to the disk and renames it over
// `path`. False with `error` set when any step fails (the temporary file is then removed).
bool write_file_atomically(const std::filesystem::path& path, const std::string& content,
                           std::string& error);

// Removes the temporary files that writes to `path` left when their program was killed: regular
// files named like those of write_temporary_beside that no writer holds locked. The names
// removed.
std::vector<std::filesystem::path> remove_stale_temporaries(const std::filesystem::path& path);

// Renames `path` to `path`.bad, or .bad.1, .bad.2 ... : the first name that does not exist, so
// nothing is ever overwritten. The new name, or nullopt with `error` set.
std::optional<std::filesystem::path> keep_aside(const std::filesystem::path& path,
                                                std::string& error);

}  // namespace orbine_engine
