// Runs code the way RealtimeSanitizer checks an audio thread: while the body runs, any allocation,
// lock or blocking system call on this thread ends the program with a report (exit code 43).
#pragma once

#include <utility>

namespace rtsan_test {

// The attribute makes the sanitizer enter its real-time context on entry and leave it on return;
// everything the body calls, on this thread, is checked.
template <typename Body>
void in_realtime_scope(Body&& body) [[clang::nonblocking]] {
    std::forward<Body>(body)();
}

}  // namespace rtsan_test
