// The web log-in's generated secrets, each kept in a file only its owner can read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orbine_engine {

struct StoredSecret {
    std::string secret;
    bool created = false;  // made by this call, not read from an earlier run
};

// The secret kept at `path` when that file is usable (a regular file of ours, mode 0600, holding a
// secret); otherwise, when `may_create`, a new random secret, written completely to a 0600
// temporary file before it takes the name `path`. Nullopt with `error` set when neither works.
// The secret never appears in `error`.
std::optional<StoredSecret> load_or_create_secret(const std::filesystem::path& path,
                                                  bool may_create, std::string& error);

}  // namespace orbine_engine
