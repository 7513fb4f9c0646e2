// Loading a world file of 1,000 and 10,000 objects from a BIN_SAFE archive
// in memory, against a plain copy of the same bytes in the same run (the
// reference: reading the file's bytes costs at least that). Compare the
// bytes_per_second of the two, and the load's growth from 1k to 10k.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/world/zWorld.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <vector>

namespace {

// The written world of n objects: a tree of groups of ten.
const std::vector<uint8_t>& WorldBytes(int n) {
    static std::map<int, std::vector<uint8_t>> made;
    auto it = made.find(n);
    if (it != made.end()) return it->second;
    auto* world = new zCWorld();
    zCVob* group = nullptr;
    for (int i = 0; i < n; ++i) {
        auto* vob = new zCVob();
        vob->AssignName(zSTRING("VOB_") + zSTRING(i));
        vob->trafoOSToWS.SetPosition(zVECTOR3(float(i % 100) * 50.0f, 0, float(i / 100) * 50.0f));
        if (i % 10 == 0 || !group) {
            world->InsertVob(vob);
            group = vob;
        } else {
            world->InsertVobUnder(vob, group->GetGlobalVobTreeNode());
        }
        vob->Release();
    }
    zworldFile = zTWorldFileGlobals();
    zworldFile.saveMode = 1;
    zCBuffer buffer(1 << 20);
    zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, zARC_MODE_BIN_SAFE, 0, zARC_FLAG_BRIEF_HEADER);
    arc->WriteObject(world);
    arc->Close();
    arc->Release();
    world->Release();
    std::vector<uint8_t> bytes(buffer.GetDataPtr(), buffer.GetDataPtr() + buffer.GetUsedBytes());
    return made.emplace(n, std::move(bytes)).first->second;
}

void BM_LoadWorld(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = WorldBytes(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        zCBuffer buffer(static_cast<int>(bytes.size()));
        buffer.WriteBytes(bytes.data(), static_cast<int>(bytes.size()));
        buffer.Rewind();
        zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer, zARC_FLAG_QUIET);
        auto* world = new zCWorld();
        zworldFile.loadMode = 0;
        arc->ReadObject(world);
        arc->Close();
        arc->Release();
        benchmark::DoNotOptimize(world->GetVobCount());
        state.PauseTiming();
        world->Release();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void BM_PlainRead(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = WorldBytes(static_cast<int>(state.range(0)));
    std::vector<uint8_t> copy(bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

}  // namespace

BENCHMARK(BM_LoadWorld)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRead)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
