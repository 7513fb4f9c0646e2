// The world's object bookkeeping at two sizes: inserting, looking up by name
// and by id, moving (through the movement phase, collision off) and
// removing N objects. Per-object cost should stay flat from 10k to 100k,
// and the name lookup is compared with std::unordered_map on the same names
// and probes (both in random order).
//
// Objects are inserted, moved and removed in the order the engine meets
// them (creation order, as the frame pass walks its active list); the
// random-order removal is there to show what cache misses add at 100k.
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

std::vector<std::string> Names(size_t n) {
    std::vector<std::string> names;
    names.reserve(n);
    for (size_t i = 0; i < n; ++i) names.push_back("VOB_OBJECT_" + std::to_string(i * 7919 % 1000003));
    return names;
}

std::vector<size_t> ShuffledIndices(size_t n) {
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    std::mt19937 rng(11);
    std::shuffle(order.begin(), order.end(), rng);
    return order;
}

// N named vobs at spread positions; the caller owns one reference each.
struct Vobs {
    explicit Vobs(size_t n) : names(Names(n)) {
        for (size_t i = 0; i < n; ++i) {
            auto* vob = new zCVob();
            vob->AssignName(names[i].c_str());
            vob->SetWorldPos(zVECTOR3(float(i % 1000) * 10.0f, 0.0f, float(i / 1000) * 10.0f));
            vobs.push_back(vob);
        }
    }
    ~Vobs() {
        for (zCVob* vob : vobs) vob->Release();
    }
    std::vector<std::string> names;
    std::vector<zCVob*> vobs;
};

void BM_WorldInsert(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    Vobs set(n);
    zCWorld* world = new zCWorld();
    for (auto _ : state) {
        for (zCVob* vob : set.vobs) world->InsertVob(vob);
        state.PauseTiming();
        world->ClearVobs(nullptr);
        state.ResumeTiming();
    }
    world->Release();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void RemoveInOrder(benchmark::State& state, bool shuffled) {
    const auto n = static_cast<size_t>(state.range(0));
    Vobs set(n);
    std::vector<size_t> order = ShuffledIndices(n);
    if (!shuffled) std::sort(order.begin(), order.end());
    zCWorld* world = new zCWorld();
    for (auto _ : state) {
        state.PauseTiming();
        for (zCVob* vob : set.vobs) world->InsertVob(vob);
        state.ResumeTiming();
        for (size_t i : order) world->DetachVob(set.vobs[i]);
    }
    world->Release();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_WorldRemove(benchmark::State& state) { RemoveInOrder(state, false); }
void BM_WorldRemoveRandom(benchmark::State& state) { RemoveInOrder(state, true); }

void BM_WorldLookupByName(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    Vobs set(n);
    zCWorld* world = new zCWorld();
    for (zCVob* vob : set.vobs) world->InsertVob(vob);
    std::vector<zSTRING> probes;
    for (size_t i : ShuffledIndices(n)) probes.emplace_back(set.names[i].c_str());
    for (auto _ : state) {
        size_t found = 0;
        for (const zSTRING& name : probes) found += world->LookupVobByName(name) != nullptr;
        benchmark::DoNotOptimize(found);
    }
    world->Release();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same names and probes in a standard hash map.
void BM_UnorderedMapLookup(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    Vobs set(n);
    std::unordered_map<std::string, zCVob*> map;
    for (size_t i = 0; i < n; ++i) map.emplace(set.names[i], set.vobs[i]);
    std::vector<std::string> probes;
    for (size_t i : ShuffledIndices(n)) probes.push_back(set.names[i]);
    for (auto _ : state) {
        size_t found = 0;
        for (const std::string& name : probes) {
            auto it = map.find(name);
            found += it != map.end() && it->second != nullptr;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_WorldLookupById(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    Vobs set(n);
    zCWorld* world = new zCWorld();
    for (zCVob* vob : set.vobs) world->InsertVob(vob);
    for (auto _ : state) {
        size_t found = 0;
        for (size_t i = 0; i < n; ++i) found += world->FindVobById(uint32_t(1 + (i & 1))) != nullptr;
        benchmark::DoNotOptimize(found);
    }
    world->Release();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_WorldMove(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    Vobs set(n);
    zCWorld* world = new zCWorld();
    for (zCVob* vob : set.vobs) world->InsertVob(vob);
    float step = 1.0f;
    for (auto _ : state) {
        for (zCVob* vob : set.vobs) vob->ShiftWorldPos(zVECTOR3(step, 0.0f, 0.0f));
        step = -step;
    }
    world->Release();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_WorldInsert)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorldRemove)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorldRemoveRandom)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorldLookupByName)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapLookup)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorldLookupById)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorldMove)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
