// Denormal floats cost the audio path dozens of cycles each on many processors; every program
// flushes them to zero from the start, before any static initialiser or thread runs. Threads
// inherit the mode from the thread that creates them.
#include <cstdint>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

__attribute__((constructor(101))) void enable_flush_to_zero() {
#if defined(__x86_64__)
    constexpr unsigned flush_to_zero = 1u << 15;      // FTZ: denormal results become 0
    constexpr unsigned denormals_are_zero = 1u << 6;  // DAZ: denormal inputs read as 0
    _mm_setcsr(_mm_getcsr() | flush_to_zero | denormals_are_zero);
#elif defined(__arm__)
    constexpr std::uint32_t flush_to_zero = std::uint32_t{1} << 24;  // FPSCR.FZ
    std::uint32_t fpscr;
    asm volatile("vmrs %0, fpscr" : "=r"(fpscr));
    fpscr |= flush_to_zero;
    asm volatile("vmsr fpscr, %0" : : "r"(fpscr));
#endif
}

}  // namespace
