// Clocks for the figures the load tests print (never asserted on).
#pragma once
#include <cstdio>
#include <ctime>

namespace load {

inline double seconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Wall and whole-process CPU time from construction on.
struct Stopwatch {
    double wall0 = seconds(CLOCK_MONOTONIC);
    double cpu0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
    double wall() const { return seconds(CLOCK_MONOTONIC) - wall0; }
    double cpu() const { return seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0; }
};

} // namespace load
