// Flush-to-zero is on when main starts, in a program that links the flush-to-zero object.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "child_process.h"

namespace {

struct ProbeResult {
    std::string register_name;
    unsigned control = 0;
    double product = -1;
    int input_seen = -1;
};

// The probe prints a register name, a control word in hex, a product and a flag. The %15s leaves
// room in name[16] for the terminator, and all four fields must parse.
ProbeResult run_probe(const char* path) {
    const test_support::ProcessResult run = test_support::run_process({path});
    EXPECT_TRUE(run.exited && run.exit_status == 0) << run.err;
    ProbeResult result;
    char name[16] = {};
    EXPECT_EQ(std::sscanf(run.out.c_str(), "%15s %x product %lf input_seen %d", name,
                          &result.control, &result.product, &result.input_seen),
              4)
        << run.out;
    result.register_name = name;
    return result;
}

#if defined(__x86_64__)
// On x86-64 both MXCSR bits must be set: FTZ flushes denormal results, and DAZ reads denormal
// inputs as zero.
constexpr unsigned flush_bits = (1u << 15) | (1u << 6);  // FTZ and DAZ
#elif defined(__arm__)
constexpr unsigned flush_bits = 1u << 24;  // FZ
#else
constexpr unsigned flush_bits = 0;
#endif

// A product of 0 shows a denormal result was flushed, and input_seen of 0 shows a denormal input
// read as zero.
TEST(FlushToZero, IsOnBeforeMainAndDenormalsBecomeZero) {
    if (flush_bits == 0) GTEST_SKIP() << "no flush-to-zero mode on this target";
    const ProbeResult probe = run_probe(FPU_MODE_PROBE);
    EXPECT_EQ(probe.control & flush_bits, flush_bits)
        << probe.register_name << " " << std::hex << probe.control;
    EXPECT_EQ(probe.product, 0.0);
    EXPECT_EQ(probe.input_seen, 0);
}

// The probe built without the object must show the bits clear, a nonzero denormal product, and the
// denormal input seen.
TEST(FlushToZero, ProbeWithoutTheObjectSeesDenormals) {
    if (flush_bits == 0) GTEST_SKIP() << "no flush-to-zero mode on this target";
    const ProbeResult probe = run_probe(FPU_MODE_PROBE_DEFAULT);
    EXPECT_EQ(probe.control & flush_bits, 0u)
        << probe.register_name << " " << std::hex << probe.control;
    EXPECT_GT(probe.product, 0.0);
    EXPECT_EQ(probe.input_seen, 1);
}

}  // namespace
