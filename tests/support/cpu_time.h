#pragma once

#include <time.h>

#include <chrono>

namespace orvalis::test {

// Processor time used so far, for comparing the cost of two waits measured
// in the same run (never as a timed bound of its own).
inline std::chrono::duration<double> CpuTime(clockid_t clock) {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return std::chrono::duration<double>(static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9);
}
inline std::chrono::duration<double> ThreadCpuTime() { return CpuTime(CLOCK_THREAD_CPUTIME_ID); }
inline std::chrono::duration<double> ProcessCpuTime() { return CpuTime(CLOCK_PROCESS_CPUTIME_ID); }

// Processor time of `action` in the calling thread.
template <class Action>
std::chrono::duration<double> ThreadCpuTimeOf(Action&& action) {
    const auto before = ThreadCpuTime();
    action();
    return ThreadCpuTime() - before;
}

}  // namespace orvalis::test
