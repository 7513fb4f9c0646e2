/*
 * Draws numbers by atomically advancing one state that all threads share.
 */
#include "engine/foundation/zRand.h"

#include <atomic>

namespace {
std::atomic<uint32_t> randState{1};
}

int zRand() {
    uint32_t next = 0;
    uint32_t current = randState.load(std::memory_order_relaxed);
    // A failed exchange reloads current, so next is recomputed.
    do {
        next = current * 214013u + 2531011u;
    } while (!randState.compare_exchange_weak(current, next, std::memory_order_relaxed));
    // Seed 1 steps to 2745024, which yields 41.
    return static_cast<int>((next >> 16) & 0x7FFF);
}

void zSRand(uint32_t seed) { randState.store(seed, std::memory_order_relaxed); }
