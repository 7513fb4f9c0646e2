// Small-object allocation: the block pool against plain new/delete, for
// several object sizes, freeing in the order allocated, in reverse order and
// in a random order (which scatters a free list across its chunks).
#include "engine/foundation/zMemory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <vector>

namespace {

// Free orders.
enum Order { IN_ORDER = 0, REVERSE = 1, RANDOM = 2 };

// The order in which the n live objects are freed.
std::vector<size_t> FreeOrder(size_t n, int order) {
    std::vector<size_t> at(n);
    for (size_t i = 0; i < n; ++i) at[i] = i;
    if (order == REVERSE) std::reverse(at.begin(), at.end());
    if (order == RANDOM) std::shuffle(at.begin(), at.end(), std::mt19937(7));
    return at;
}

// Arguments: objects alive at once, object size in bytes, free order.
void BM_BlockPool(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    zCBlockPool pool(static_cast<uint32_t>(state.range(1)), 4096, 0);
    const std::vector<size_t> order = FreeOrder(n, static_cast<int>(state.range(2)));
    std::vector<void*> live(n);
    for (auto _ : state) {
        for (auto& p : live) p = pool.Alloc();
        for (const size_t i : order) pool.Free(live[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_NewDelete(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    const auto size = static_cast<size_t>(state.range(1));
    const std::vector<size_t> order = FreeOrder(n, static_cast<int>(state.range(2)));
    std::vector<char*> live(n);
    for (auto _ : state) {
        for (auto& p : live) {
            p = new char[size];
            benchmark::DoNotOptimize(p);
        }
        for (const size_t i : order) delete[] live[i];
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_BlockPool)->ArgsProduct({{64, 4096, 65536}, {24, 64, 256}, {IN_ORDER, REVERSE, RANDOM}});
BENCHMARK(BM_NewDelete)->ArgsProduct({{64, 4096, 65536}, {24, 64, 256}, {IN_ORDER, REVERSE, RANDOM}});
