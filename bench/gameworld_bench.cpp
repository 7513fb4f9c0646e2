// The game world's lists at two sizes: entering N NPCs into the world (and
// its lists), looking each up by name while it is in the world tree and while
// it is out of the world (listed only), and removing them. The per-object
// cost should stay flat from 1,000 to 10,000, and a lookup out of the world
// should cost about what one in the world tree costs.
#include "engine/foundation/zObjectFactory.h"
#include "game/npc/oNPC.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

struct Npcs {
    explicit Npcs(size_t n) {
        for (size_t i = 0; i < n; ++i) {
            auto* npc = new oCNpc();
            names.push_back("NPC_" + std::to_string(i * 7919 % 1000003));
            npc->SetObjectName(names.back().c_str());
            npc->SetWorldPos(zVECTOR3(float(i % 100) * 50.0f, 0.0f, float(i / 100) * 50.0f));
            npcs.push_back(npc);
        }
    }
    ~Npcs() {
        for (oCNpc* npc : npcs) npc->Release();
    }
    std::vector<std::string> names;
    std::vector<oCNpc*> npcs;
};

oCWorld* NewWorld() {
    if (!zDYNAMIC_CAST<oCObjectFactory>(theObjectFactory)) zInstallObjectFactory(new oCObjectFactory());
    return static_cast<oCWorld*>(theObjectFactory->NewWorld());
}

void BM_GameWorldEnterAndRemove(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    Npcs set(n);
    oCWorld* world = NewWorld();
    for (auto _ : state) {
        for (oCNpc* npc : set.npcs) world->InsertVob(npc);
        for (oCNpc* npc : set.npcs) world->DetachVob(npc);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
    world->Release();
}

void Lookup(benchmark::State& state, bool outOfWorld) {
    const auto n = static_cast<size_t>(state.range(0));
    Npcs set(n);
    oCWorld* world = NewWorld();
    for (oCNpc* npc : set.npcs) world->InsertVob(npc);
    if (outOfWorld)
        for (oCNpc* npc : set.npcs) world->DisableVob(npc);
    std::vector<zSTRING> names;
    for (const std::string& name : set.names) names.emplace_back(name.c_str());
    for (auto _ : state) {
        for (const zSTRING& name : names) benchmark::DoNotOptimize(world->LookupVobByName(name));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
    world->Release();
}

void BM_GameWorldLookupInWorld(benchmark::State& state) { Lookup(state, false); }
void BM_GameWorldLookupOutOfWorld(benchmark::State& state) { Lookup(state, true); }

// The engine's own share, measured on the engine world with the same
// objects: entering and removing them, and a name lookup that misses (every
// lookup of an object out of the world asks the world tree first).
void BM_EngineWorldEnterAndRemove(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    Npcs set(n);
    auto* world = new zCWorld();
    for (auto _ : state) {
        for (oCNpc* npc : set.npcs) world->zCWorld::InsertVobUnder(npc, world->GetGlobalVobTree());
        for (oCNpc* npc : set.npcs) world->zCWorld::DetachVob(npc);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
    world->Release();
}

// A name lookup on the engine world that misses; with readName the
// object's own name is read once per lookup too: the least a lookup out of
// the world pays on top of the miss, so that a renamed object is not found
// by its old name (each read is a visit to the object's memory).
void EngineWorldLookupMiss(benchmark::State& state, bool readName) {
    const auto n = static_cast<size_t>(state.range(0));
    Npcs set(n);
    auto* world = new zCWorld();
    for (oCNpc* npc : set.npcs) world->InsertVob(npc);
    std::vector<zSTRING> names;
    for (const std::string& name : set.names) names.emplace_back((name + "_X").c_str());
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i) {
            benchmark::DoNotOptimize(world->zCWorld::LookupVobByName(names[i]));
            if (readName) benchmark::DoNotOptimize(set.npcs[(i * 7919) % n]->GetObjectName().size());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
    for (oCNpc* npc : set.npcs) world->DetachVob(npc);
    world->Release();
}

void BM_EngineWorldLookupMiss(benchmark::State& state) { EngineWorldLookupMiss(state, false); }
void BM_EngineWorldLookupMissAndName(benchmark::State& state) { EngineWorldLookupMiss(state, true); }

}  // namespace

BENCHMARK(BM_GameWorldEnterAndRemove)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GameWorldLookupInWorld)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GameWorldLookupOutOfWorld)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineWorldEnterAndRemove)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineWorldLookupMiss)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineWorldLookupMissAndName)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
