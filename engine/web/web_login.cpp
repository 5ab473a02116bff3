/*
 * Builds the log-in users from the environment and checks Basic Authorization headers against
 * them. from_environment reads each user and secret variable pair, takes the secret from a file
 * under the storage directory when its variable is empty, and keeps only the SHA-256 digest of
 * each secret. try_login decodes the header with basic_credentials, digests the given password and
 * compares it with every user's digest without stopping early. Plain-text secrets and decoded
 * credentials are overwritten with OPENSSL_cleanse once they are no longer needed.
 */
#include "web/web_login.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <optional>

#include "api/engine_log.h"
#include "web/web_secret_file.h"

namespace orbine_engine {

namespace {

// Longer headers are refused before decoding.
constexpr std::size_t MAX_AUTHORIZATION = 4096;

// One possible user: the variable naming it, the variable holding its secret, and the file under
// the storage directory that supplies a secret when that variable is empty.
struct UserVariables {
    const char* user;
    const char* secret;
    const char* file_name;
};
constexpr UserVariables USER_VARIABLES[] = {
    {"SETUP_USER", "SETUP_SECRET", "setup.secret"},
    {"ADMIN_USER", "ADMIN_SECRET", "admin.secret"},
};

// EVP_sha256 gives 32 bytes, the size of Digest, so the written length needs no use.
WebLogin::Digest digest_of(const std::string& text) {
    WebLogin::Digest digest{};
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

// An unset variable reads as empty, and callers treat empty as not given.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// nullopt when the file can neither be read nor made; the caller then keeps the user without a
// secret, so that user exists but cannot log in.
std::optional<std::string> generated_secret(const std::string& user,
                                            const std::filesystem::path& path, bool may_create) {
    // Only a writable storage gets its directory made; a read-only one can only read a secret kept
    // before.
    if (may_create) {
        std::error_code ignored;  // a missing directory is reported below
        std::filesystem::create_directories(path.parent_path(), ignored);
    }
    std::string error;
    auto stored = load_or_create_secret(path, may_create, error);
    if (!stored) {
        engine_log(ENGINE_LOG_ERROR,
                   "Web login: no secret for user " + user + ", who cannot log in: " + error);
        return std::nullopt;
    }
    // Either way the log names the file and never the secret itself.
    if (stored->created) {
        engine_log(ENGINE_LOG_WARN, "Web login: user " + user +
                                        " has no secret in the environment; a new one is in " +
                                        path.string());
    } else {
        engine_log(ENGINE_LOG_INFO,
                   "Web login: user " + user + " uses the secret kept in " + path.string());
    }
    return std::move(stored->secret);
}

// The user and password of a "Basic" Authorization header.
std::optional<std::pair<std::string, std::string>> basic_credentials(const std::string& header) {
    static constexpr char scheme[] = "basic ";
    constexpr std::size_t scheme_length = sizeof scheme - 1;
    // Something must follow the scheme: "Basic " alone, six bytes, is refused, as is anything past
    // MAX_AUTHORIZATION.
    if (header.size() <= scheme_length || header.size() > MAX_AUTHORIZATION) return std::nullopt;
    for (std::size_t i = 0; i < scheme_length; ++i) {
        const char c = header[i];
        // The scheme is matched without regard to case, lowering ASCII capitals only.
        if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != scheme[i]) return std::nullopt;
    }
    const auto start = header.find_first_not_of(' ', scheme_length);
    const auto end = header.find_last_not_of(' ');
    // Only spaces after the scheme leave nothing to decode.
    if (start == std::string::npos) return std::nullopt;
    const std::string encoded = header.substr(start, end + 1 - start);
    // Base64 comes in groups of four characters, each giving three bytes.
    if (encoded.size() % 4 != 0) return std::nullopt;

    // For example 8 characters reserve 6 bytes; if they end in "==", EVP_DecodeBlock still returns
    // 6 and the padding count of 2 trims the result to 4.
    std::string decoded(encoded.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                       reinterpret_cast<const unsigned char*>(encoded.data()),
                                       static_cast<int>(encoded.size()));
    if (length < 0) return std::nullopt;
    // EVP_DecodeBlock counts the padding as decoded zero bytes.
    std::size_t padding = 0;
    while (padding < 2 && encoded[encoded.size() - 1 - padding] == '=') ++padding;
    decoded.resize(static_cast<std::size_t>(length) - padding);

    // Split at the first colon, so a password may itself contain colons; a decoded text without
    // one yields no credentials.
    const auto colon = decoded.find(':');
    std::optional<std::pair<std::string, std::string>> result;
    if (colon != std::string::npos) {
        result.emplace(decoded.substr(0, colon), decoded.substr(colon + 1));
    }
    OPENSSL_cleanse(decoded.data(), decoded.size());
    return result;
}

}  // namespace

// A user whose name variable is empty is skipped; a named user is kept even when no secret could
// be found, so enabled() only looks at names.
WebLogin WebLogin::from_environment(const std::filesystem::path& storage_dir,
                                    bool storage_read_only) {
    WebLogin login;
    for (const auto& variables : USER_VARIABLES) {
        User user;
        user.name = environment(variables.user);
        if (user.name.empty()) continue;
        // Starts with the variable's value, which is always present here; an empty value turns to
        // the stored or generated secret, which may be nullopt.
        std::optional<std::string> secret = environment(variables.secret);
        if (secret->empty()) {
            const auto file = storage_dir / variables.file_name;
            secret = generated_secret(user.name, file, !storage_read_only);
        }
        if (secret) {
            user.secret_digest = digest_of(*secret);
            user.has_secret = true;
            OPENSSL_cleanse(secret->data(), secret->size());
        }
        login.users_.push_back(std::move(user));
    }
    if (!login.enabled()) {
        engine_log(ENGINE_LOG_WARN,
                   "Web login is disabled: neither SETUP_USER nor ADMIN_USER is set, every page "
                   "answers 403");
    }
    return login;
}

// A header that is not valid Basic credentials gives an Attempt that is refused and names no user.
WebLogin::Attempt WebLogin::try_login(const std::string& authorization) const {
    auto credentials = basic_credentials(authorization);
    if (!credentials) return {};
    const Digest given = digest_of(credentials->second);
    OPENSSL_cleanse(credentials->second.data(), credentials->second.size());
    bool accepted = false;
    // Every user is checked without breaking on a match, and has_secret keeps a user without a
    // secret from matching whatever the digests hold.
    for (const User& user : users_) {
        const bool secret_matches =
            CRYPTO_memcmp(given.data(), user.secret_digest.data(), given.size()) == 0;
        accepted |= user.has_secret && secret_matches && user.name == credentials->first;
    }
    // The named user is returned even when refused, so that a failure can be logged with it.
    return {accepted, std::move(credentials->first)};
}

}  // namespace orbine_engine
