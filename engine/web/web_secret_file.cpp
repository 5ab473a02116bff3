/*
 * Keeps the web log-in's secret, 32 lowercase hex characters, in a file. An existing file is used
 * only when it is a regular file owned by the effective user, with no group or other permission
 * bits and valid content. Otherwise a new secret is made from 16 OpenSSL random bytes and written
 * to a temporary file beside the path. That file is published by link when no file exists, so that
 * racing instances agree on one secret, or by rename over an unusable one. Copies of the secret
 * that are dropped are wiped with OPENSSL_cleanse.
 */
#include "web/web_secret_file.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "state/atomic_file.h"
#include "state/errno_message.h"

namespace orbine_engine {

namespace {

constexpr std::size_t SECRET_BYTES = 16;
constexpr std::size_t SECRET_CHARS = 2 * SECRET_BYTES;

// Exactly 32 characters of lowercase hex; an uppercase digit or a trailing space makes the file
// unusable.
bool is_secret_text(const std::string& text) {
    if (text.size() != SECRET_CHARS) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::optional<std::string> random_secret(std::string& error) {
    std::array<unsigned char, SECRET_BYTES> bytes;
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        error = "no random bytes from OpenSSL";
        return std::nullopt;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        // High nibble first: the byte 0xa7 becomes "a7".
        text += hex[byte >> 4];
        text += hex[byte & 0x0f];
    }
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return text;
}

// absent is only ENOENT, the case where link can publish without overwriting; anything else that
// fails is unusable and gets replaced.
enum class Found { secret, absent, unusable };

// Reads the secret at `path` without following a link.
Found read_secret(const std::filesystem::path& path, std::string& secret) {
    // With O_NOFOLLOW a symbolic link at `path` fails to open with an error other than ENOENT, so
    // it counts as unusable, not absent.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? Found::absent : Found::unusable;
    struct stat info {};
    // Two spare bytes hold the 32 characters and a newline, and let a longer file read 34 bytes
    // and fail the length check instead of being cut to a valid-looking prefix.
    char buffer[SECRET_CHARS + 2] = {};
    const bool private_file = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                              info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
    const ssize_t n = private_file ? ::read(fd, buffer, sizeof buffer) : -1;
    ::close(fd);
    std::string text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    OPENSSL_cleanse(buffer, sizeof buffer);
    // Only one trailing newline is dropped, matching what load_or_create_secret writes.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!is_secret_text(text)) {
        OPENSSL_cleanse(text.data(), text.size());
        return Found::unusable;
    }
    secret = std::move(text);
    return Found::secret;
}

}  // namespace

std::optional<StoredSecret> load_or_create_secret(const std::filesystem::path& path,
                                                  bool may_create, std::string& error) {
    StoredSecret result;
    const Found found = read_secret(path, result.secret);
    if (found == Found::secret) return result;
    if (!may_create) {
        error = "the storage is read-only and " + path.string() + " holds no usable secret";
        return std::nullopt;
    }

    auto secret = random_secret(error);
    if (!secret) return std::nullopt;
    std::string content = *secret + "\n";
    const auto temporary = write_temporary_beside(path, content, 0600, error);
    OPENSSL_cleanse(content.data(), content.size());
    if (!temporary) {
        OPENSSL_cleanse(secret->data(), secret->size());
        return std::nullopt;
    }
    // Where no file exists, link() publishes ours only if no other instance was quicker; an
    // unusable file is replaced.
    bool published;
    // Unlike rename, link fails with EEXIST when the name appeared meanwhile, so a quicker
    // instance's secret is never overwritten.
    if (found == Found::absent) {
        published = ::link(temporary->c_str(), path.c_str()) == 0;
        // Saved before unlink can change errno, and restored below for with_errno.
        const int link_error = errno;
        ::unlink(temporary->c_str());
        // The other instance's secret is adopted, so both share it; `created` stays false.
        if (!published && link_error == EEXIST &&
            read_secret(path, result.secret) == Found::secret) {
            OPENSSL_cleanse(secret->data(), secret->size());
            return result;
        }
        errno = link_error;
        if (!published) error = with_errno("cannot create " + path.string());
    } else {
        // The temporary file is in the same directory, so rename replaces the unusable file in one
        // step.
        published = ::rename(temporary->c_str(), path.c_str()) == 0;
        if (!published) {
            error = with_errno("cannot replace " + path.string());
            ::unlink(temporary->c_str());
        }
    }
    if (!published) {
        OPENSSL_cleanse(secret->data(), secret->size());
        return std::nullopt;
    }
    result.secret = std::move(*secret);
    result.created = true;
    return result;
}

}  // namespace orbine_engine
