/*
 * Replaces the program's global new and delete so that every form of new reports itself to
 * note_allocation before taking memory from malloc or aligned_alloc, and every form of delete
 * releases with free. AllocationCounter objects form a stack for each thread. The constructor
 * pushes itself onto a thread_local pointer and remembers the counter it hid, and the destructor
 * restores that one, so counters must end in the reverse order of their construction, as scoped
 * locals do. An allocation raises every counter on the calling thread's stack, and allocations on
 * other threads reach none of them.
 */
#include "allocation_counter.h"

#include <cstdlib>
#include <new>

namespace test_support {
namespace {
// One chain per thread, so another thread's allocations never touch these counters; null when no
// counter lives on this thread, and then note_allocation does nothing.
thread_local AllocationCounter* active_counter = nullptr;
}  // namespace

AllocationCounter::AllocationCounter() : outer_(active_counter) { active_counter = this; }
AllocationCounter::~AllocationCounter() { active_counter = outer_; }

void AllocationCounter::note_allocation() {
    // Walks from the innermost counter outward through outer_, so with an outer and an inner
    // counter alive, one new raises both by 1.
    for (AllocationCounter* counter = active_counter; counter != nullptr; counter = counter->outer_)
        ++counter->count_;
}

}  // namespace test_support

namespace {

void* allocate(std::size_t size, std::size_t alignment) noexcept {
    test_support::AllocationCounter::note_allocation();
    // A zero-byte request still gets a distinct, non-null block, as operator new must return one.
    if (size == 0) size = 1;
    // Alignment 0 from the plain forms, or any alignment that malloc already guarantees, goes to
    // malloc.
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up:
    // with alignment 64, size 40 becomes 64 and size 100 becomes 128.
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
    void* block = allocate(size, alignment);
    // Only the throwing forms turn null into bad_alloc; the nothrow forms call allocate directly
    // and pass null on.
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

void* operator new(std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new[](std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) {
    return allocate_or_throw(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return allocate_or_throw(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(a));
}
// free releases blocks from both malloc and aligned_alloc, so each delete form ignores its size
// and alignment arguments.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
