/*
 * Replaces the global operator new so that each thread can add the sizes it requests to a counter
 * of its own.
 */
#include "tests/support/allocation_count.h"

#include <cstdlib>
#include <new>

namespace orvalis::test {

std::size_t*& AllocationCounter() {
    static thread_local std::size_t* counter = nullptr;
    return counter;
}

}  // namespace orvalis::test

void* operator new(std::size_t size) {
    if (std::size_t* counter = orvalis::test::AllocationCounter()) *counter += size;
    // malloc(0) may return null, which would look like a failure here.
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
