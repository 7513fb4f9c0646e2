// The output-unit library: reading a full library (15000 units) from the
// bytes of its binary-safe file against reading the same objects through the
// archiver alone, and the lookup by name against std::lower_bound over the
// sorted names.
#include "engine/camera/zCCSCutscene.h"
#include "engine/camera/zCCSLib.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kUnits = 15000;

struct Library {
    std::vector<uint8_t> bytes;  // the "ou.bin" file
    std::vector<std::string> names;  // every unit's name, sorted
    std::vector<std::string> queries;  // every name and as many misses, shuffled
};

const Library& TheLibrary() {
    static const Library library = [] {
        Library l;
        auto* lib = new zCCSLib();
        lib->SetLoaded(true);
        std::mt19937 random(7);
        for (int i = 0; i < kUnits; ++i) {
            // Dialogue lines: "DIA_<npc>_<topic>_<line>", in no particular order.
            const std::string name = "DIA_NPC" + std::to_string(random() % 400) + "_TOPIC" + std::to_string(i) + "_" +
                                     std::to_string(random() % 20);
            auto* unit = new zCCSBlock();
            unit->SetBlockName(name);
            auto* line = new zCCSAtomicBlock();
            auto* message = new zCEvMsgCutscene(zCEvMsgCutscene::EV_CS_STARTPLAY);
            line->SetCommand(message);
            message->Release();
            unit->InsertChild(line, 0);
            line->Release();
            lib->Add(unit);
            unit->Release();
            l.names.push_back(name);
            l.queries.push_back(name);
            l.queries.push_back(name + "X");
        }
        zCBuffer buffer;
        zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, zARC_MODE_BIN_SAFE, 0, zARC_FLAG_QUIET);
        arc->WriteObject(lib);
        arc->Close();
        arc->Release();
        l.bytes.assign(buffer.GetDataPtr(), buffer.GetDataPtr() + buffer.GetUsedBytes());
        lib->Release();
        std::sort(l.names.begin(), l.names.end());
        std::shuffle(l.queries.begin(), l.queries.end(), random);
        return l;
    }();
    return library;
}

zCArchiver* OpenLibraryFile(zCBuffer& buffer) {
    const Library& l = TheLibrary();
    buffer.Reset();
    buffer.WriteBytes(l.bytes.data(), static_cast<int>(l.bytes.size()));
    return zarcFactory.OpenReadBuffer(buffer, zARC_FLAG_QUIET);
}

void BM_LibraryRead(benchmark::State& state) {
    zCBuffer buffer(static_cast<int>(TheLibrary().bytes.size()));
    for (auto _ : state) {
        zCArchiver* arc = OpenLibraryFile(buffer);
        auto* lib = arc->ReadObjectAs<zCCSLib>(nullptr);
        arc->Close();
        arc->Release();
        benchmark::DoNotOptimize(lib->GetNumInList());
        lib->Release();
    }
    state.SetItemsProcessed(state.iterations() * kUnits);
}

// The reference: the same archive, its objects read one after the other
// through the archiver and held until the end, as any reader of the file
// holds them, then released - without the library's class test, sort and
// event pump.
void BM_ArchiverAlone(benchmark::State& state) {
    zCBuffer buffer(static_cast<int>(TheLibrary().bytes.size()));
    std::vector<zCObject*> objects;
    for (auto _ : state) {
        zCArchiver* arc = OpenLibraryFile(buffer);
        arc->ReadChunkStart("");
        const int count = arc->ReadInt("NumOfItems");
        objects.clear();
        objects.reserve(static_cast<size_t>(kUnits));
        for (int i = 0; i < count; ++i)
            if (zCObject* object = arc->ReadObject("", nullptr)) objects.push_back(object);
        arc->Close();
        arc->Release();
        benchmark::DoNotOptimize(objects.size());
        for (zCObject* object : objects) object->Release();
    }
    state.SetItemsProcessed(state.iterations() * kUnits);
}

void BM_LibrarySearch(benchmark::State& state) {
    const Library& l = TheLibrary();
    zCBuffer buffer(static_cast<int>(l.bytes.size()));
    zCArchiver* arc = OpenLibraryFile(buffer);
    auto* lib = arc->ReadObjectAs<zCCSLib>(nullptr);
    arc->Close();
    arc->Release();
    std::vector<zSTRING> queries(l.queries.begin(), l.queries.end());
    for (auto _ : state) {
        int found = 0;
        for (const zSTRING& query : queries) found += lib->Search(query) >= 0;
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(queries.size()));
    lib->Release();
}

// The reference: binary search over the sorted names in a plain vector.
void BM_LowerBound(benchmark::State& state) {
    const Library& l = TheLibrary();
    for (auto _ : state) {
        int found = 0;
        for (const std::string& query : l.queries) {
            auto it = std::lower_bound(l.names.begin(), l.names.end(), query);
            found += it != l.names.end() && *it == query;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(l.queries.size()));
}

BENCHMARK(BM_LibraryRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiverAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibrarySearch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LowerBound)->Unit(benchmark::kMicrosecond);

}  // namespace
