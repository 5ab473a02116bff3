// The text of a failed system call, for error messages.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

namespace orbine_engine {

// `what` followed by ": " and the text of the current errno; call it right after the failed call,
// before anything else can change errno.
inline std::string with_errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

}  // namespace orbine_engine
