/*
 * Writes files through a locked, flushed temporary file beside the target, then renames it over
 * the target, so readers see either the old or the new content. The temporary names share a hidden
 * prefix built from the target's name. That prefix lets a later cleanup find what a killed writer
 * left and remove only files no live writer holds an flock on. A bad file can also be renamed
 * aside under the first free .bad name, without replacing an existing file.
 */
#include "state/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "state/errno_message.h"

namespace orbine_engine {

namespace {

bool write_all(int fd, const std::string& content) {
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        // A write cut by a signal is retried, a short write continues where it stopped, and a zero
        // return counts as failure so the loop cannot spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Renames without replacing an existing file; link and unlink where the file system cannot.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    // EINVAL or ENOSYS means the flag or the call is not supported here; link then fails with
    // EEXIST on an existing target, just as renameat2 does, which keep_aside relies on.
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

// The hidden name of the temporary files beside `path`, before its six random characters.
std::string temporary_prefix(const std::filesystem::path& path) {
    // For state.json this gives ".state.json.", so its temporaries are named like
    // ".state.json.Ab12Cd".
    return "." + path.filename().string() + ".";
}

bool is_temporary_suffix(const std::string& suffix) {
    constexpr std::size_t RANDOM_CHARACTERS = 6;  // mkostemp's XXXXXX
    if (suffix.size() != RANDOM_CHARACTERS) return false;
    for (const char c : suffix) {
        const bool alphanumeric =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alphanumeric) return false;
    }
    return true;
}

// Removes `path` when it is a regular file that nobody holds locked.
bool remove_if_unlocked(const std::filesystem::path& path) {
    // O_NOFOLLOW refuses a symbolic link and O_NONBLOCK keeps a FIFO from holding the open; the
    // nonblocking exclusive flock fails while a writer still holds its lock.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    const bool removed = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                         ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(path.c_str()) == 0;
    ::close(fd);
    return removed;
}

}  // namespace

std::optional<std::string> write_temporary_beside(const std::filesystem::path& path,
                                                  const std::string& content, mode_t mode,
                                                  std::string& error) {
    const std::string pattern = (path.parent_path() / (temporary_prefix(path) + "XXXXXX")).string();
    // mkostemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = with_errno("cannot create a file beside " + path.string());
        return std::nullopt;
    }
    // The lock is taken before any byte is written, so a cleanup never finds this file unlocked;
    // fchmod replaces mkostemp's owner-only mode.
    bool ok = ::flock(fd, LOCK_EX) == 0 && ::fchmod(fd, mode) == 0 && write_all(fd, content) &&
              ::fsync(fd) == 0;
    if (!ok) error = with_errno("cannot write " + std::string(name.data()));
    // A failing close is reported only when every earlier step succeeded, so the first error text
    // is the one kept.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = with_errno("cannot write " + std::string(name.data()));
    }
    if (!ok) {
        ::unlink(name.data());
        return std::nullopt;
    }
    return std::string(name.data());
}

bool write_file_atomically(const std::filesystem::path& path, const std::string& content,
                           std::string& error) {
    const auto temporary = write_temporary_beside(path, content, 0644, error);
    if (!temporary) return false;
    if (::rename(temporary->c_str(), path.c_str()) != 0) {
        error = with_errno("cannot rename to " + path.string());
        ::unlink(temporary->c_str());
        return false;
    }
    // The rename itself reaches the disk with the directory.
    const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A directory that cannot be opened is simply not synced; the result stays true.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

std::vector<std::filesystem::path> remove_stale_temporaries(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> removed;
    const std::string prefix = temporary_prefix(path);
    std::error_code error;
    // With the error_code overload, a directory that cannot be listed yields no entries, and
    // nothing is removed.
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        // rfind at 0 is a prefix test; ".state.json.tmp" is skipped because its suffix has three
        // characters, not six.
        if (name.rfind(prefix, 0) != 0 || !is_temporary_suffix(name.substr(prefix.size()))) {
            continue;
        }
        if (remove_if_unlocked(entry.path())) removed.push_back(entry.path());
    }
    return removed;
}

std::optional<std::filesystem::path> keep_aside(const std::filesystem::path& path,
                                                std::string& error) {
    for (unsigned n = 0; n < 1000; ++n) {
        std::filesystem::path target = path;
        // First "state.json.bad", then "state.json.bad.1" and so on up to ".bad.999"; only EEXIST
        // moves on to the next name.
        target += n == 0 ? ".bad" : ".bad." + std::to_string(n);
        if (rename_no_replace(path, target)) return target;
        if (errno != EEXIST) {
            error = with_errno("cannot rename " + path.string());
            return std::nullopt;
        }
    }
    error = "cannot rename " + path.string() + ": too many files kept aside";
    return std::nullopt;
}

}  // namespace orbine_engine
