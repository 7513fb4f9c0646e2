// Hash map lookups: the engine's sparse array against std::unordered_map,
// on the same object addresses (the archiver's and the caches' key kind).
#include "engine/foundation/zSparseArray.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

struct Object { char bytes[48]; };

// The keys: addresses of live heap objects; the probes: hits in random order,
// or addresses of other objects (misses).
struct Keys {
    explicit Keys(size_t n) {
        for (size_t i = 0; i < 2 * n; ++i) objects.push_back(std::make_unique<Object>());
        std::mt19937 rng(5);
        std::shuffle(objects.begin(), objects.end(), rng);
        for (size_t i = 0; i < n; ++i) stored.push_back(objects[i].get());
        for (size_t i = n; i < 2 * n; ++i) absent.push_back(objects[i].get());
        hits = stored;
        std::shuffle(hits.begin(), hits.end(), rng);
    }
    std::vector<std::unique_ptr<Object>> objects;
    std::vector<const void*> stored, hits, absent;
};

void BM_SparseArrayFind(benchmark::State& state) {
    const Keys keys(static_cast<size_t>(state.range(0)));
    const bool hit = state.range(1) != 0;
    zCSparseArray<const void*, int> map(1031);
    int n = 0;
    for (const void* k : keys.stored) *map.Insert(k) = n++;
    map.Find(keys.stored[0]);  // settles a pending resize
    const auto& probes = hit ? keys.hits : keys.absent;
    for (auto _ : state) {
        int64_t sum = 0;
        for (const void* k : probes) {
            const int* v = map.Find(k);
            sum += v ? *v : 1;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_UnorderedMapFind(benchmark::State& state) {
    const Keys keys(static_cast<size_t>(state.range(0)));
    const bool hit = state.range(1) != 0;
    std::unordered_map<const void*, int> map;
    int n = 0;
    for (const void* k : keys.stored) map[k] = n++;
    const auto& probes = hit ? keys.hits : keys.absent;
    for (auto _ : state) {
        int64_t sum = 0;
        for (const void* k : probes) {
            const auto it = map.find(k);
            sum += it != map.end() ? it->second : 1;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SparseArrayInsertRemove(benchmark::State& state) {
    const Keys keys(static_cast<size_t>(state.range(0)));
    zCSparseArray<const void*, int> map(1031);
    for (auto _ : state) {
        for (const void* k : keys.stored) *map.Insert(k) = 1;
        for (const void* k : keys.hits) map.Remove(k);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_UnorderedMapInsertRemove(benchmark::State& state) {
    const Keys keys(static_cast<size_t>(state.range(0)));
    std::unordered_map<const void*, int> map;
    for (auto _ : state) {
        for (const void* k : keys.stored) map[k] = 1;
        for (const void* k : keys.hits) map.erase(k);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

// Arguments: number of keys, hits (1) or misses (0).
BENCHMARK(BM_SparseArrayFind)->ArgsProduct({{64, 4096, 65536}, {1, 0}});
BENCHMARK(BM_UnorderedMapFind)->ArgsProduct({{64, 4096, 65536}, {1, 0}});
BENCHMARK(BM_SparseArrayInsertRemove)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_UnorderedMapInsertRemove)->Arg(64)->Arg(4096)->Arg(65536);
