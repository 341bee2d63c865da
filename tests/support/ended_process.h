#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace orvalis::test {

// The id of a child that has already ended and been reaped: what a
// process that crashed leaves in the names of its temporaries.
inline pid_t EndedProcessId() {
    const pid_t child = ::fork();
    if (child < 0) std::abort();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

}  // namespace orvalis::test
