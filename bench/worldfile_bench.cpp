// Loading a world file of 1,000 and 10,000 objects from a BIN_SAFE archive
// in memory, against plain reads of the same bytes in the same run. Compare
// the bytes_per_second of the load with the references, and the load's growth
// from 1k to 10k objects (linear: about 10x the time).
//
// References (neither measures page faults: their target buffer is made once
// and reused):
//   BM_PlainCopy      the bytes copied into a reused buffer (memcpy);
//   BM_PlainFileRead  the bytes read from a file (fopen, fread into a reused
//                     buffer, fclose; the file is in the page cache).
// The load reads from a buffer filled once as well, so both sides start from
// bytes in memory; the world's destruction is not measured.
//
// Floors (no file at all, the same objects): what any loader of this world
// must at least do, to judge how far a load can go against the plain read.
//   BM_BuildWorldInMemory  the same tree built by the world's own calls (each
//                          object made, named, placed and inserted as a load
//                          inserts it), then the world released unmeasured;
//   BM_MakeObjectsOnly     the same objects only made, named and placed, then
//                          released unmeasured: no world.
// Bytes per second of both are counted against the file's size, so they read
// directly as the best rate a load could reach.
//
// A world file of your own (the demo level, say) is loaded as well when the
// environment variable VELKOR_BENCH_WORLD names it (a host path), or when the
// repository holds one in data/_WORK/DATA/WORLDS: BM_LoadWorldFile and its
// references BM_PlainCopyWorldFile / BM_PlainFileReadWorldFile.
//
// The load of that world file is also split into phases, each timed alone
// (teardown outside the timed part), to show where its time goes:
//   BM_PhaseNewWorld    making the empty world the load reads into;
//   BM_PhaseArchiveOpen opening the archive (header, name table) and closing it;
//   BM_PhaseBspBlock    the level block alone (zCBspTree::LoadBIN on its bytes);
//   BM_PhaseLevelMesh   the level mesh alone (zCMesh::LoadMSH on its part of
//                       the level block, per-corner features as the level);
// the objects and the way net are what the whole load takes beyond these.
//
// Floors of that world file (no file at all, the same objects, made from
// arrays in memory outside the timing; released unmeasured): what any loader
// building these objects must at least do, to judge how far its load can go
// against the plain read.
//   BM_FloorLevelMesh  the level mesh's vertices, polygons and per-corner
//                      features made in blocks as the mesh reader makes them,
//                      with their material references;
//   BM_FloorObjects    the world's objects made by class, named, placed and
//                      inserted into a world that holds the level, as a load
//                      inserts them, each with its visual loaded by name as
//                      the load loads it.
//
// The engine around the world file is set up as the started engine has it:
// options on a copy of the repository's data root (where the visuals' meshes,
// models and textures are found), the visual classes registered, a resource
// manager and the renderer (without a window). The load of the world file
// ends as the engine's load does, with the level's textures loaded; so do
// the floors (the textures are freed before each run, outside the timing).
//   BM_LoadOverFloor   the load of the world file and both floors together
//                      (level mesh, then objects with visuals, then the
//                      level's textures) in turn, one of each a run:
//                      "floor_over_load" is the load's speed as a share of
//                      the floor's (target: at least 0.5).
//
// The benchmark links every class of the engine, as the game does: a world
// file names the classes of its objects, and an object of a class the program
// lacks is read over, so the first reference to it ends the load early.
// A load whose archive ends damaged is reported as an error, not timed.
//
// Run with --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
// so the load and its references alternate.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zResource.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/render/zRndD3D.h"
#include "engine/render/zTexture.h"
#include "engine/script/zParser.h"
#include "engine/spatial/zBspTree.h"
#include "engine/world/zVisual.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include "bench/bench_clock.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using benchclock::WallSeconds;

// The engine's services as a started engine has them, on a copy of the
// repository's data root: made once, before the first world is read.
struct Engine {
    std::filesystem::path root;
    zCOption* options = nullptr;
    std::unique_ptr<zCRnd_D3D> renderer;
    std::unique_ptr<zCResourceManager> manager;
    Engine() {
        zerr.SetFilterLevel(-1);
#ifdef VELKOR_SOURCE_DIR
        root = std::filesystem::temp_directory_path() / ("velkor-worldfile-data-" + std::to_string(::getpid()));
        std::error_code ec;
        std::filesystem::copy(std::filesystem::path(VELKOR_SOURCE_DIR) / "data", root,
                              std::filesystem::copy_options::recursive, ec);
        if (!ec) {
            zCOption::SetDirectoryScriptReader(&zCScriptParser::ReadDirectoryScript);
            options = new zCOption();
            options->Init(zSTRING(), zSTRING((root / "SYSTEM").string()));
            zoptions = options;
        }
#endif
        renderer = std::make_unique<zCRnd_D3D>();
        zrenderer = renderer.get();
        manager = std::make_unique<zCResourceManager>();
        manager->SetThreading(0);
        zresMan = manager.get();
        zCTexture::texAutoConvert = 1;
        zCTexture::texturesEnabled = 1;
        zCVob::InitVobSystem();
        zCVisual::InitVisualClasses();
    }
    ~Engine() {
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
    // The next load finds no texture loaded.
    void FreeTextures() { manager->PurgeAll(zCTexture::GetStaticClassDef()); }
};

Engine& TheEngine() {
    static Engine* engine = new Engine;  // kept to the end: worlds outlive the benchmarks
    return *engine;
}

// Object i of the generated worlds, named and placed.
zCVob* MakeObject(int i) {
    auto* vob = new zCVob();
    vob->AssignName(zSTRING("VOB_") + zSTRING(i));
    vob->trafoOSToWS.SetPosition(zVECTOR3(float(i % 100) * 50.0f, 0, float(i / 100) * 50.0f));
    return vob;
}

// The generated world of n objects: a tree of groups of ten.
zCWorld* BuildWorld(int n) {
    auto* world = new zCWorld();
    zCVob* group = nullptr;
    for (int i = 0; i < n; ++i) {
        zCVob* vob = MakeObject(i);
        if (i % 10 == 0 || !group) {
            world->InsertVob(vob);
            group = vob;
        } else {
            world->InsertVobUnder(vob, group->GetGlobalVobTreeNode());
        }
        vob->Release();
    }
    return world;
}

// The written world of n objects.
std::vector<uint8_t> MakeWorldBytes(int n) {
    zCWorld* world = BuildWorld(n);
    zworldFile = zTWorldFileGlobals();
    zworldFile.saveMode = 1;
    zCBuffer buffer(1 << 20);
    zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, zARC_MODE_BIN_SAFE, 0, zARC_FLAG_BRIEF_HEADER);
    arc->WriteObject(world);
    arc->Close();
    arc->Release();
    world->Release();
    return std::vector<uint8_t>(buffer.GetDataPtr(), buffer.GetDataPtr() + buffer.GetUsedBytes());
}

// The world file named by VELKOR_BENCH_WORLD, else the first one in the
// repository's world folder; empty when there is none.
std::string OuterWorldPath() {
    if (const char* named = std::getenv("VELKOR_BENCH_WORLD"); named && *named) return named;
#ifdef VELKOR_SOURCE_DIR
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(VELKOR_SOURCE_DIR) / "data/_WORK/DATA/WORLDS";
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::string ext = entry.path().extension().string();
        for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (entry.is_regular_file() && ext == ".VLK") return entry.path().string();
    }
#endif
    return std::string();
}

// One set of bytes per world: in memory and as a file for the file reference.
struct WorldData {
    std::vector<uint8_t> bytes;
    std::string file;  // host path
};

struct Worlds {
    std::map<int, WorldData> made;  // by object count; -1: the outer world file
    std::filesystem::path folder;
    Worlds() {
        TheEngine();
        folder = std::filesystem::temp_directory_path() / ("velkor-worldfile-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
    }
    ~Worlds() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    const WorldData& Get(int n) {
        auto it = made.find(n);
        if (it != made.end()) return it->second;
        WorldData data;
        if (n >= 0) {
            data.bytes = MakeWorldBytes(n);
            data.file = (folder / ("WORLD" + std::to_string(n) + ".VLK")).string();
            std::ofstream(data.file, std::ios::binary)
                .write(reinterpret_cast<const char*>(data.bytes.data()),
                       static_cast<std::streamsize>(data.bytes.size()));
        } else if (const std::string path = OuterWorldPath(); !path.empty()) {
            std::ifstream in(path, std::ios::binary);
            data.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            data.file = path;
        }
        return made.emplace(n, std::move(data)).first->second;
    }
};

Worlds& AllWorlds() {
    static Worlds worlds;
    return worlds;
}

// A world's bytes in an archive buffer, opened for reading from the start as
// often as asked.
class ArchiveSource {
public:
    explicit ArchiveSource(const WorldData& data) : buffer(static_cast<int>(data.bytes.size())) {
        buffer.WriteBytes(data.bytes.data(), static_cast<int>(data.bytes.size()));
    }
    zCArchiver* Open() {
        buffer.Rewind();
        return zarcFactory.OpenReadBuffer(buffer, zARC_FLAG_QUIET);
    }

private:
    zCBuffer buffer;
};

// One load of a world's bytes as the engine's load reads a world file: the
// archive, then the level's textures. Null when the archive ended damaged (a
// load that stopped early would time only part of the file).
zCWorld* LoadOnce(ArchiveSource& source) {
    zCArchiver* arc = source.Open();
    auto* world = new zCWorld();
    zworldFile.loadMode = 0;
    bool damaged = !arc;
    if (arc) {
        arc->ReadObject(world);
        damaged = arc->IsDamaged();
        arc->Close();
        arc->Release();
    }
    world->PrepareLevelForDrawing();
    if (damaged) {
        world->Release();
        return nullptr;
    }
    return world;
}

void LoadWorld(benchmark::State& state, const WorldData& data) {
    if (data.bytes.empty()) {
        state.SkipWithError("no world file");
        return;
    }
    const int size = static_cast<int>(data.bytes.size());
    ArchiveSource source(data);
    TheEngine().FreeTextures();
    for (auto _ : state) {
        zCWorld* world = LoadOnce(source);
        if (world) benchmark::DoNotOptimize(world->GetVobCount());
        state.PauseTiming();
        if (!world) state.SkipWithError("world file not read whole");
        else world->Release();
        TheEngine().FreeTextures();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void PlainCopy(benchmark::State& state, const WorldData& data) {
    std::vector<uint8_t> copy(data.bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), data.bytes.data(), data.bytes.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.bytes.size()));
}

void PlainFileRead(benchmark::State& state, const WorldData& data) {
    std::vector<uint8_t> target(data.bytes.size());
    for (auto _ : state) {
        std::FILE* f = std::fopen(data.file.c_str(), "rb");
        const size_t got = f ? std::fread(target.data(), 1, target.size(), f) : 0;
        if (f) std::fclose(f);
        benchmark::DoNotOptimize(got);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(target.size()));
}

void BM_LoadWorld(benchmark::State& state) { LoadWorld(state, AllWorlds().Get(static_cast<int>(state.range(0)))); }
void BM_PlainCopy(benchmark::State& state) { PlainCopy(state, AllWorlds().Get(static_cast<int>(state.range(0)))); }
void BM_PlainFileRead(benchmark::State& state) {
    PlainFileRead(state, AllWorlds().Get(static_cast<int>(state.range(0))));
}

void BM_BuildWorldInMemory(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const WorldData& data = AllWorlds().Get(n);
    for (auto _ : state) {
        zCWorld* world = BuildWorld(n);
        benchmark::DoNotOptimize(world->GetVobCount());
        state.PauseTiming();
        world->Release();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.bytes.size()));
}

void BM_MakeObjectsOnly(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const WorldData& data = AllWorlds().Get(n);
    std::vector<zCVob*> made(static_cast<size_t>(n));
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) made[static_cast<size_t>(i)] = MakeObject(i);
        benchmark::DoNotOptimize(made.data());
        state.PauseTiming();
        for (zCVob* vob : made) vob->Release();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.bytes.size()));
}

void BM_LoadWorldFile(benchmark::State& state) { LoadWorld(state, AllWorlds().Get(-1)); }
void BM_PlainCopyWorldFile(benchmark::State& state) {
    const WorldData& data = AllWorlds().Get(-1);
    if (data.bytes.empty()) return state.SkipWithError("no world file");
    PlainCopy(state, data);
}
void BM_PlainFileReadWorldFile(benchmark::State& state) {
    const WorldData& data = AllWorlds().Get(-1);
    if (data.bytes.empty()) return state.SkipWithError("no world file");
    PlainFileRead(state, data);
}

// The level block of a world file's "MeshAndBsp" chunk, read through the
// archive as the world does; empty when there is none.
std::vector<uint8_t> LevelBlockOf(const WorldData& data) {
    std::vector<uint8_t> block;
    if (data.bytes.empty()) return block;
    ArchiveSource source(data);
    zCArchiver* arc = source.Open();
    if (!arc) return block;
    zSTRING name;
    uint16_t version = 0;
    int size = 0;
    if (arc->ReadChunkStart(name, version) && arc->ReadChunkStart("MeshAndBsp") && arc->ReadIntEntry("size", size) &&
        size > 0) {
        block.resize(static_cast<size_t>(size));
        for (size_t at = 0, part = 0; at < block.size(); at += 65535, ++part) {
            const auto n = static_cast<uint32_t>(std::min<size_t>(65535, block.size() - at));
            arc->ReadRawEntry((std::string("data") + std::to_string(part)).c_str(), block.data() + at, n);
        }
    }
    arc->Close();
    arc->Release();
    return block;
}

void BM_PhaseNewWorld(benchmark::State& state) {
    for (auto _ : state) {
        auto* world = new zCWorld();
        benchmark::DoNotOptimize(world);
        state.PauseTiming();
        world->Release();
        state.ResumeTiming();
    }
}

void BM_PhaseArchiveOpen(benchmark::State& state) {
    const WorldData& data = AllWorlds().Get(-1);
    if (data.bytes.empty()) return state.SkipWithError("no world file");
    ArchiveSource source(data);
    for (auto _ : state) {
        zCArchiver* arc = source.Open();
        if (!arc) return state.SkipWithError("world file not read");
        arc->Close();
        arc->Release();
    }
}

void BM_PhaseBspBlock(benchmark::State& state) {
    const std::vector<uint8_t> block = LevelBlockOf(AllWorlds().Get(-1));
    if (block.empty()) return state.SkipWithError("no level block");
    for (auto _ : state) {
        auto* tree = new zCBspTree();
        size_t consumed = 0;
        if (!tree->LoadBIN(block.data(), block.size(), 0, consumed)) state.SkipWithError("level block not read");
        state.PauseTiming();
        delete tree;
        state.ResumeTiming();
    }
}

// The level mesh's part of a level block: after the block's version and
// length, up to and with the mesh's end chunk.
std::pair<size_t, size_t> LevelMeshPart(const std::vector<uint8_t>& block) {
    size_t pos = 8;
    while (pos + 6 <= block.size()) {
        const uint16_t id = static_cast<uint16_t>(block[pos] | block[pos + 1] << 8);
        uint32_t length = 0;
        std::memcpy(&length, block.data() + pos + 2, 4);
        pos += 6 + length;
        if (pos > block.size()) break;
        if (id == 0xB060) return {8, pos - 8};
    }
    return {0, 0};
}

void BM_PhaseLevelMesh(benchmark::State& state) {
    const std::vector<uint8_t> block = LevelBlockOf(AllWorlds().Get(-1));
    const auto [start, size] = LevelMeshPart(block);
    if (size == 0) return state.SkipWithError("no level mesh");
    for (auto _ : state) {
        auto* mesh = new zCMesh;
        if (!mesh->LoadMSH(block.data() + start, size, false)) state.SkipWithError("level mesh not read");
        state.PauseTiming();
        mesh->Release();
        state.ResumeTiming();
    }
}

// The level mesh of the world file as plain arrays: vertex positions, the
// polygons' fields and their corners (vertex index and feature).
struct LevelArrays {
    struct Poly {
        zTPlane3D plane;
        zCMaterial* material;
        uint32_t firstCorner;
        int16_t sector;
        uint8_t flags;
        uint8_t numCorners;
    };
    zCBspTree tree;  // holds the materials
    std::vector<zVECTOR3> positions;
    std::vector<Poly> polys;
    std::vector<uint32_t> cornerVertex;
    std::vector<zCPolyFeature> cornerFeature;
    std::vector<std::pair<zCMaterial*, int>> materialUses;
    bool ok = false;

    LevelArrays() {
        const std::vector<uint8_t> block = LevelBlockOf(AllWorlds().Get(-1));
        size_t consumed = 0;
        if (block.empty() || !tree.LoadBIN(block.data(), block.size(), 0, consumed) || !tree.GetMesh()) return;
        const zCMesh& mesh = *tree.GetMesh();
        std::unordered_map<const zCPolyVertex*, uint32_t> vertexIndex;
        for (int i = 0; i < mesh.GetNumVert(); ++i) {
            vertexIndex.emplace(mesh.Vertex(i), static_cast<uint32_t>(i));
            positions.push_back(mesh.Vertex(i)->position);
        }
        std::unordered_map<zCMaterial*, int> uses;
        for (int i = 0; i < mesh.GetNumPoly(); ++i) {
            const zCPolygon* poly = mesh.Poly(i);
            polys.push_back(Poly{poly->GetPlane(), poly->GetMaterial(), static_cast<uint32_t>(cornerVertex.size()),
                                 poly->sectorIndex, poly->flags, static_cast<uint8_t>(poly->GetNumVertices())});
            if (poly->GetMaterial()) ++uses[poly->GetMaterial()];
            for (int k = 0; k < poly->GetNumVertices(); ++k) {
                cornerVertex.push_back(vertexIndex.at(poly->GetPolyVertex(k)));
                cornerFeature.push_back(*poly->GetFeature(k));
            }
        }
        materialUses.assign(uses.begin(), uses.end());
        ok = true;
    }
};

// The level mesh's records made from the arrays, as the mesh reader makes
// them; they own nothing but their material references.
struct MadeLevelMesh {
    const LevelArrays* level = nullptr;
    zCPolyVertex* verts = nullptr;
    zCPolygon* polys = nullptr;
    zCPolyVertex** cornerVerts = nullptr;
    zCPolyFeature** cornerFeats = nullptr;
    zCPolyFeature* feats = nullptr;
    std::vector<zCPolygon*> polyList;
    std::vector<zCPolyVertex*> vertList;

    explicit MadeLevelMesh(const LevelArrays& from) : level(&from) {
        const size_t numVerts = from.positions.size(), numPolys = from.polys.size();
        const size_t numCorners = from.cornerVertex.size();
        verts = static_cast<zCPolyVertex*>(::operator new[](numVerts * sizeof(zCPolyVertex)));
        vertList.resize(numVerts);
        for (size_t i = 0; i < numVerts; ++i) {
            vertList[i] = ::new (static_cast<void*>(verts + i)) zCPolyVertex;
            verts[i].position = from.positions[i];
        }
        polys = static_cast<zCPolygon*>(::operator new[](numPolys * sizeof(zCPolygon)));
        cornerVerts = new zCPolyVertex*[numCorners];
        cornerFeats = new zCPolyFeature*[numCorners];
        feats = static_cast<zCPolyFeature*>(::operator new[](numCorners * sizeof(zCPolyFeature)));
        polyList.resize(numPolys);
        for (size_t p = 0; p < numPolys; ++p) {
            const LevelArrays::Poly& record = from.polys[p];
            zCPolygon* poly = ::new (static_cast<void*>(polys + p)) zCPolygon;
            polyList[p] = poly;
            poly->vertList = cornerVerts + record.firstCorner;
            poly->featList = cornerFeats + record.firstCorner;
            poly->numVert = record.numCorners;
            poly->flags = record.flags;
            poly->sectorIndex = record.sector;
            poly->SetPlane(record.plane);
            poly->material = record.material;
            for (uint32_t c = record.firstCorner; c < record.firstCorner + record.numCorners; ++c) {
                cornerVerts[c] = vertList[from.cornerVertex[c]];
                cornerFeats[c] = ::new (static_cast<void*>(feats + c)) zCPolyFeature(from.cornerFeature[c]);
            }
        }
        for (const auto& [material, n] : from.materialUses) material->AddReferences(n);
        benchmark::DoNotOptimize(polyList.data());
        benchmark::DoNotOptimize(vertList.data());
    }
    MadeLevelMesh(const MadeLevelMesh&) = delete;
    MadeLevelMesh& operator=(const MadeLevelMesh&) = delete;
    ~MadeLevelMesh() {
        for (const auto& [material, n] : level->materialUses) material->ReleaseReferences(n);
        ::operator delete[](feats);
        delete[] cornerFeats;
        delete[] cornerVerts;
        ::operator delete[](polys);
        ::operator delete[](verts);
    }
};

LevelArrays& TheLevelArrays() {
    static LevelArrays level;
    return level;
}

void BM_FloorLevelMesh(benchmark::State& state) {
    LevelArrays& level = TheLevelArrays();
    if (!level.ok) return state.SkipWithError("no level mesh");
    for (auto _ : state) {
        auto* made = new MadeLevelMesh(level);
        state.PauseTiming();
        delete made;
        state.ResumeTiming();
    }
    state.counters["polygons"] = static_cast<double>(level.polys.size());
    state.counters["corners"] = static_cast<double>(level.cornerVertex.size());
    state.counters["vertices"] = static_cast<double>(level.positions.size());
}

// The objects of the world file as a load leaves them (class, name, place,
// parent), and a world holding only its level.
struct ObjectRecords {
    struct Record {
        zCClassDef* classDef;
        zSTRING name;
        zMATRIX4 trafo;
        int parent;  // record index, -1 at the top
        zSTRING visual;  // the visual's name, empty for none
    };
    std::vector<Record> records;
    zCWorld* level = nullptr;

    ObjectRecords() {
        const WorldData& data = AllWorlds().Get(-1);
        if (data.bytes.empty()) return;
        ArchiveSource source(data);
        auto* loaded = new zCWorld();
        level = new zCWorld();
        for (zCWorld* world : {loaded, level}) {
            zworldFile.loadMode = world == level ? 2 : 0;  // the level only, or everything
            if (zCArchiver* arc = source.Open()) {
                arc->ReadObject(world);
                arc->Close();
                arc->Release();
            }
        }
        zworldFile.loadMode = 0;
        std::vector<std::pair<zCTree_Vob*, int>> stack;
        for (zCTree_Vob* child = loaded->GetGlobalVobTree()->GetFirstChild(); child; child = child->GetNextSibling())
            stack.emplace_back(child, -1);
        std::reverse(stack.begin(), stack.end());
        while (!stack.empty()) {
            const auto [node, parent] = stack.back();
            stack.pop_back();
            zCVob* vob = node->GetData();
            if (!vob) continue;
            const int index = static_cast<int>(records.size());
            records.push_back(Record{vob->GetClassDescriptor(), vob->GetObjectName(), vob->trafoOSToWS, parent,
                                     vob->GetVisual() ? vob->GetVisual()->GetVisualName() : zSTRING()});
            std::vector<zCTree_Vob*> children;
            for (zCTree_Vob* child = node->GetFirstChild(); child; child = child->GetNextSibling())
                children.push_back(child);
            for (auto it = children.rbegin(); it != children.rend(); ++it) stack.emplace_back(*it, index);
        }
        loaded->Release();
    }
};

ObjectRecords& TheObjectRecords() {
    static ObjectRecords objects;
    return objects;
}

// The objects made into the world that holds the level, each with its
// visual loaded by name as the load loads it.
void MakeObjects(ObjectRecords& objects, std::vector<zCTree_Vob*>& nodes) {
    zCWorld* world = objects.level;
    nodes.resize(objects.records.size());
    for (size_t i = 0; i < objects.records.size(); ++i) {
        const ObjectRecords::Record& record = objects.records[i];
        auto* vob = static_cast<zCVob*>(record.classDef->CreateNewInstance());
        vob->AssignName(record.name);
        vob->trafoOSToWS = record.trafo;
        if (!record.visual.IsEmpty()) vob->SetVisual(record.visual);
        nodes[i] = world->InsertVobUnder(
            vob, record.parent < 0 ? world->GetGlobalVobTree() : nodes[static_cast<size_t>(record.parent)]);
        vob->Release();
    }
    benchmark::DoNotOptimize(world->GetVobCount());
}

void BM_FloorObjects(benchmark::State& state) {
    ObjectRecords& objects = TheObjectRecords();
    if (!objects.level || objects.records.empty()) return state.SkipWithError("no objects");
    std::vector<zCTree_Vob*> nodes;
    for (auto _ : state) {
        MakeObjects(objects, nodes);
        state.PauseTiming();
        objects.level->ClearVobs(nullptr);
        state.ResumeTiming();
    }
    state.counters["objects"] = static_cast<double>(objects.records.size());
}

void BM_LoadOverFloor(benchmark::State& state) {
    const WorldData& data = AllWorlds().Get(-1);
    LevelArrays& level = TheLevelArrays();
    ObjectRecords& objects = TheObjectRecords();
    if (data.bytes.empty() || !level.ok || !objects.level) return state.SkipWithError("no world file");
    ArchiveSource source(data);
    Engine& engine = TheEngine();
    std::vector<zCTree_Vob*> nodes;
    double loadSeconds = 0, floorSeconds = 0;
    for (auto _ : state) {
        engine.FreeTextures();
        double t0 = WallSeconds();
        zCWorld* world = LoadOnce(source);
        loadSeconds += WallSeconds() - t0;
        if (!world) return state.SkipWithError("world file not read whole");
        world->Release();
        engine.FreeTextures();
        t0 = WallSeconds();
        auto* mesh = new MadeLevelMesh(level);
        MakeObjects(objects, nodes);
        objects.level->PrepareLevelForDrawing();
        floorSeconds += WallSeconds() - t0;
        delete mesh;
        objects.level->ClearVobs(nullptr);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["load_ms"] = loadSeconds * 1e3 / runs;
    state.counters["floor_ms"] = floorSeconds * 1e3 / runs;
    state.counters["floor_over_load"] = loadSeconds > 0 ? floorSeconds / loadSeconds : 0;
}

}  // namespace

BENCHMARK(BM_LoadWorld)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCopy)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainFileRead)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildWorldInMemory)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MakeObjectsOnly)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadWorldFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCopyWorldFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainFileReadWorldFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhaseNewWorld)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhaseArchiveOpen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhaseBspBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhaseLevelMesh)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorLevelMesh)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorObjects)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadOverFloor)->Unit(benchmark::kMillisecond);
