#include "platform/system/system.h"

#include <ctime>

namespace plat {

namespace {

uint64_t MonotonicMicroseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// Taken during static initialisation, so that "since the program started"
// holds for every caller, including other static initialisers that ask later.
uint64_t StartMicroseconds() {
    static const uint64_t start = MonotonicMicroseconds();
    return start;
}
[[maybe_unused]] const uint64_t forceStartAtLoad = StartMicroseconds();

}  // namespace

uint64_t ElapsedMicroseconds() { return MonotonicMicroseconds() - StartMicroseconds(); }

uint32_t ElapsedMilliseconds() { return static_cast<uint32_t>(ElapsedMicroseconds() / 1000u); }

}  // namespace plat
