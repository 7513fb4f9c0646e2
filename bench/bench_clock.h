// Clocks of the benchmarks that time parts of an iteration themselves: the
// wall clock, the process's processor time (all its threads, the display
// driver's among them) and the calling thread's, in seconds.
#pragma once

#include <time.h>

namespace benchclock {

inline double Read(clockid_t clock) {
    timespec t;
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
inline double WallSeconds() { return Read(CLOCK_MONOTONIC); }
inline double ProcessSeconds() { return Read(CLOCK_PROCESS_CPUTIME_ID); }
inline double ThreadSeconds() { return Read(CLOCK_THREAD_CPUTIME_ID); }

}  // namespace benchclock
