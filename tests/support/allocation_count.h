// The bytes a piece of work asks of operator new on its own thread, for tests
// that hold a step's memory to what it keeps. Only a test binary that adds
// allocation_count.cpp to its sources counts (it replaces operator new).
#pragma once

#include <cstddef>
#include <utility>

namespace orvalis::test {

// Where the current count goes (nullptr: none runs).
std::size_t*& AllocationCounter();

// The bytes allocated through operator new on this thread while work runs,
// whether freed again or not.
template <typename Work>
std::size_t AllocatedBy(Work&& work) {
    std::size_t bytes = 0;
    std::size_t* const outer = std::exchange(AllocationCounter(), &bytes);
    std::forward<Work>(work)();
    AllocationCounter() = outer;
    return bytes;
}

}  // namespace orvalis::test
