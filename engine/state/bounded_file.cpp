/*
 * Reads a whole small file only after checking, on the opened descriptor itself, that it is a
 * regular file within the size limit, so the checks and the read concern the same file. Every
 * outcome comes back as a ReadResult: missing only for ENOENT, refused with a fault text for any
 * other problem, or ok with the content.
 */
#include "state/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "state/errno_message.h"

namespace orbine_engine {

namespace {

ReadResult refused(std::string fault) { return {ReadStatus::refused, {}, std::move(fault)}; }

}  // namespace

ReadResult read_regular_file(const std::filesystem::path& path, std::size_t max_size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return {ReadStatus::missing, {}, {}};
        return refused(with_errno("cannot be opened"));
    }
    ReadResult result;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        result = refused(with_errno("cannot be read"));
    } else if (!S_ISREG(info.st_mode)) {
        result = refused("not a regular file");
    } else if (static_cast<std::uintmax_t>(info.st_size) > max_size) {
        result = refused("larger than " + std::to_string(max_size) + " bytes");
    } else {
        result.status = ReadStatus::ok;
        // One byte more than allowed shows a file that grew since the fstat.
        std::string content(max_size + 1, '\0');
        std::size_t done = 0;
        while (done < content.size()) {
            const ssize_t n = ::read(fd, content.data() + done, content.size() - done);
            if (n < 0 && errno == EINTR) continue;
            // A read error sets a refused result, which the status tests after the loop then leave
            // untouched.
            if (n < 0) {
                result = refused(with_errno("cannot be read"));
                break;
            }
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        if (result.status == ReadStatus::ok && done > max_size) {
            result = refused("larger than " + std::to_string(max_size) + " bytes");
        } else if (result.status == ReadStatus::ok) {
            content.resize(done);
            result.content = std::move(content);
        }
    }
    ::close(fd);
    return result;
}

}  // namespace orbine_engine
