// Who may use the web server: HTTP basic authentication for the users named by SETUP_USER and
// ADMIN_USER, each with its secret (SETUP_SECRET, ADMIN_SECRET).
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace orbine_engine {

class WebLogin {
public:
    // Reads the users and their secrets from the environment. A user without a secret gets a
    // random one, kept in `storage_dir` (the log line names the file, never the secret); a
    // read-only storage only gives the one kept there before.
    static WebLogin from_environment(const std::filesystem::path& storage_dir,
                                     bool storage_read_only);

    // False when no user is defined: log-in is disabled and every page is refused.
    bool enabled() const { return !users_.empty(); }
    struct Attempt {
        bool accepted = false;
        std::string user;  // as the header names it; empty when the header holds no credentials
    };
    // Accepted when the Authorization header names a user with its secret. Every user is
    // checked, and secrets are compared as digests in constant time.
    Attempt try_login(const std::string& authorization) const;

    using Digest = std::array<unsigned char, 32>;  // SHA-256

private:
    struct User {
        std::string name;
        Digest secret_digest{};
        bool has_secret = false;  // false when no secret could be made: this user cannot log in
    };
    std::vector<User> users_;
};

}  // namespace orbine_engine
