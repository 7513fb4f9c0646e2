// Small-object allocation: the block pool against plain new/delete.
#include "engine/foundation/zMemory.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

struct Node { void* payload; Node* next; int value; };

void BM_BlockPool(benchmark::State& state) {
    zCBlockPool pool(sizeof(Node), 4096, 0);
    std::vector<void*> live(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        for (auto& p : live) p = pool.Alloc();
        for (auto& p : live) pool.Free(p);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_NewDelete(benchmark::State& state) {
    std::vector<Node*> live(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        for (auto& p : live) p = new Node;
        for (auto& p : live) delete p;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_BlockPool)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_NewDelete)->Arg(64)->Arg(4096)->Arg(65536);
