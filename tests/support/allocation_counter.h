// Counts the heap allocations that the calling thread makes while a counter is alive.
// Linking allocation_counter.cpp replaces the global operator new and delete of the test program.
#pragma once

#include <cstddef>

namespace test_support {

class AllocationCounter {
public:
    AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;
    ~AllocationCounter();
    std::size_t count() const { return count_; }

    // Called by the replaced operator new on every allocation.
    static void note_allocation();

private:
    std::size_t count_ = 0;
    AllocationCounter* outer_;
};

}  // namespace test_support
