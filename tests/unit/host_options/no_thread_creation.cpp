// Linked into a program in place of the C library's pthread_create: every new thread is refused,
// as on a board that has run out of memory or tasks.
#include <pthread.h>

#include <cerrno>

extern "C" int pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) noexcept {
    return EAGAIN;
}
