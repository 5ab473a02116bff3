// Prints the floating-point control register as main first sees it, then what happens to a
// denormal result and to a denormal input.
#include <cstdio>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

int main() {
#if defined(__x86_64__)
    const unsigned control = _mm_getcsr();
    std::printf("mxcsr %#x\n", control);
#elif defined(__arm__)
    unsigned control;
    asm volatile("vmrs %0, fpscr" : "=r"(control));
    std::printf("fpscr %#x\n", control);
#else
    std::printf("unknown 0\n");
#endif
    volatile float small = 1e-30f;
    volatile float factor = 1e-10f;
    const float product = small * factor;  // 1e-40 is a denormal unless flushed to zero
    volatile float denormal = 1e-40f;
    const bool input_seen = denormal > 0.0f;  // false when denormal inputs read as zero
    std::printf("product %g\ninput_seen %d\n", static_cast<double>(product), input_seen ? 1 : 0);
    return 0;
}
