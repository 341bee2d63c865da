// Work measured in a process of its own, so that its peak memory is its
// own: the benches that load projects share it.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>

namespace orvalis::bench {

struct Outcome {
    double seconds = 0;
    long peak_kb = 0;
    char text[400] = {};
};

// Runs `work` in a child process; its time, peak memory and outcome (what
// it returned, or "error: " and what it raised).
inline Outcome InChild(const std::function<std::string()>& work) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        Outcome outcome;
        const auto start = std::chrono::steady_clock::now();
        std::string text;
        try {
            text = work();
        } catch (const std::exception& e) {
            text = std::string("error: ") + e.what();
        }
        outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        outcome.peak_kb = usage.ru_maxrss;
        std::snprintf(outcome.text, sizeof outcome.text, "%s", text.c_str());
        (void)!::write(pipe_fds[1], &outcome, sizeof outcome);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    Outcome outcome;
    (void)!::read(pipe_fds[0], &outcome, sizeof outcome);
    ::close(pipe_fds[0]);
    ::waitpid(child, nullptr, 0);
    return outcome;
}

}  // namespace orvalis::bench
