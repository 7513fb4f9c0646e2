// Hash map lookups and changes: the engine's sparse array against
// std::unordered_map and (when its development files exist) absl's
// flat_hash_map, on the same object addresses (the archiver's and the caches'
// key kind). Compare the times of the same arguments across the maps.
#include "engine/foundation/zSparseArray.h"

#include <benchmark/benchmark.h>

#ifdef VELKOR_HAVE_ABSL
#include <absl/container/flat_hash_map.h>
#endif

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

// One interface over the three maps.
struct Sparse {
    zCSparseArray<const void*, int> map{1031};
    void Put(const void* k, int v) { *map.Insert(k) = v; }
    const int* Get(const void* k) { return map.Find(k); }
    void Erase(const void* k) { map.Remove(k); }
};
struct Std {
    std::unordered_map<const void*, int> map;
    void Put(const void* k, int v) { map[k] = v; }
    const int* Get(const void* k) {
        const auto it = map.find(k);
        return it != map.end() ? &it->second : nullptr;
    }
    void Erase(const void* k) { map.erase(k); }
};
#ifdef VELKOR_HAVE_ABSL
struct Absl {
    absl::flat_hash_map<const void*, int> map;
    void Put(const void* k, int v) { map[k] = v; }
    const int* Get(const void* k) {
        const auto it = map.find(k);
        return it != map.end() ? &it->second : nullptr;
    }
    void Erase(const void* k) { map.erase(k); }
};
#endif

// Lookups of present (range 1 = 1) or absent keys.
template <class M>
void BM_Find(benchmark::State& state) {
    const Keys keys(static_cast<size_t>(state.range(0)));
    const bool hit = state.range(1) != 0;
    M m;
    int n = 0;
    for (const void* k : keys.stored) m.Put(k, n++);
    m.Get(keys.stored[0]);  // settles a pending resize
    const auto& probes = hit ? keys.hits : keys.absent;
    for (auto _ : state) {
        int64_t sum = 0;
        for (const void* k : probes) {
            const int* v = m.Get(k);
            sum += v ? *v : 1;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Inserts of keys that are already there (a value written through the map).
template <class M>
void BM_InsertPresent(benchmark::State& state) {
    const Keys keys(static_cast<size_t>(state.range(0)));
    M m;
    for (const void* k : keys.stored) m.Put(k, 0);
    m.Get(keys.stored[0]);
    for (auto _ : state) {
        for (const void* k : keys.hits) m.Put(k, 1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Steady state: the map holds n keys throughout; each round inserts n more
// and removes them again, so the table keeps its size.
template <class M>
void BM_InsertRemoveSteady(benchmark::State& state) {
    const Keys keys(static_cast<size_t>(state.range(0)));
    M m;
    for (const void* k : keys.stored) m.Put(k, 0);
    for (const void* k : keys.absent) m.Put(k, 0);  // the table grows to its working size once
    for (const void* k : keys.absent) m.Erase(k);
    for (auto _ : state) {
        for (const void* k : keys.absent) m.Put(k, 1);
        for (const void* k : keys.absent) m.Erase(k);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Grow and shrink: an empty map filled with n keys and emptied again.
template <class M>
void BM_InsertRemoveGrowShrink(benchmark::State& state) {
    const Keys keys(static_cast<size_t>(state.range(0)));
    M m;
    for (auto _ : state) {
        for (const void* k : keys.stored) m.Put(k, 1);
        for (const void* k : keys.hits) m.Erase(k);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

// Arguments: number of keys and, for lookups, hits (1) or misses (0).
#define VELKOR_MAP_BENCHMARKS(M)                                                         \
    BENCHMARK_TEMPLATE(BM_Find, M)->ArgsProduct({{64, 4096, 65536}, {1, 0}});            \
    BENCHMARK_TEMPLATE(BM_InsertPresent, M)->Arg(64)->Arg(4096)->Arg(65536);             \
    BENCHMARK_TEMPLATE(BM_InsertRemoveSteady, M)->Arg(64)->Arg(4096)->Arg(65536);        \
    BENCHMARK_TEMPLATE(BM_InsertRemoveGrowShrink, M)->Arg(64)->Arg(4096)->Arg(65536);

VELKOR_MAP_BENCHMARKS(Sparse)
VELKOR_MAP_BENCHMARKS(Std)
#ifdef VELKOR_HAVE_ABSL
VELKOR_MAP_BENCHMARKS(Absl)
#endif
