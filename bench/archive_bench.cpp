// Archive throughput: writing and reading an archive of 50,000 small objects
// (ten entries each, every other one referring to the object before it) in
// every mode, on a memory buffer and on a file, against plain reads of the
// same bytes (a copy into a buffer made once, one fread, and std::getline for
// the text forms) and, when its development files exist, against
// Boost.Serialization's binary and text archives writing and reading the same
// object graph (the same classes, polymorphic pointers, shared references and
// strings). Throughput is the archive's size in bytes per second; compare the
// times of BM_Read/BM_Write with BM_BoostRead/BM_BoostWrite.
#include "engine/foundation/tests/zArchiver_testclasses.h"
#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zColor.h"
#include "engine/foundation/zDisk.h"

#include <benchmark/benchmark.h>

#ifdef VELKOR_HAVE_BOOST_SERIALIZATION
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/base_object.hpp>
#include <boost/serialization/export.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>
#include <sstream>
#include <streambuf>
#endif

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Writes one object graph in each of the four archive modes, keeps the results in a shared
// fixture, and times writes and reads against those same bytes. The benchmark argument is the mode
// and indexes the fixture's arrays, so all benchmarks of one mode report throughput over the same
// byte count. Each benchmark calls Data() before its timed loop, which keeps the fixture's
// construction out of the figures. The Boost part builds its own graph and measures against the
// size of its own archives.
constexpr int kObjects = 50000;

zCArcTestItemList* MakeRoot() { return zCArcTestItemList::Make(kObjects); }

// One archive per mode, written once and shared by the benchmarks.
struct Fixture {
    std::string bytes[4];
    std::string files[4];        // host paths
    std::string engineNames[4];  // the same files as the engine names them
    std::filesystem::path folder;
    // The process id in the folder name keeps runs at the same time apart. The engine's root is
    // pointed at that folder, so BM_ReadFile can open a file by its bare name, such as BENCH.0,
    // while the plain reads use the full host path.
    Fixture() {
        folder = std::filesystem::temp_directory_path() / ("velkor-archive-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        zFILE::SetRootDirectory("C:\\BENCH", zSTRING(folder.string()));
        zFILE::InitFileSystem();
        zCArcTestItemList* root = MakeRoot();
        for (int mode = 0; mode < 4; ++mode) {
            zCBuffer buffer(1 << 20);
            zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, mode, 0, zARC_FLAG_BRIEF_HEADER);
            arc->WriteObject("root", root);
            arc->Close();
            arc->Release();
            // Copied only after Close and Release, when the archiver is done with the buffer.
            bytes[mode].assign(reinterpret_cast<const char*>(buffer.GetDataPtr()), buffer.GetUsedBytes());
            engineNames[mode] = "BENCH." + std::to_string(mode);
            files[mode] = (folder / engineNames[mode]).string();
            // The temporary stream is destroyed at the end of this statement, which flushes and
            // closes the file before any benchmark opens it. Binary mode keeps the file identical
            // to bytes[mode].
            std::ofstream(files[mode], std::ios::binary).write(bytes[mode].data(), static_cast<std::streamsize>(bytes[mode].size()));
        }
        root->Release();
    }
    ~Fixture() {
        std::error_code ec;
        // The error_code overload reports failure without a filesystem exception, which would end
        // the program if it left a destructor.
        std::filesystem::remove_all(folder, ec);
    }
};

// The fixture is built on the first call and lives until the program exits, when its destructor
// removes the folder.
Fixture& Data() {
    static Fixture fixture;
    return fixture;
}

// Checks and destroys what was read, outside the measured time.
void CheckRead(benchmark::State& state, zCObject* object) {
    state.PauseTiming();
    auto* root = zDYNAMIC_CAST<zCArcTestItemList>(object);
    if (!root || root->items.size() != static_cast<size_t>(kObjects)) state.SkipWithError("archive read back wrong");
    // BM_ReadFile passes null when the archive did not open, so the release is guarded. This drops
    // the reference that ReadObject returned.
    if (object) object->Release();
    state.ResumeTiming();
}

void BM_Write(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    zCArcTestItemList* root = MakeRoot();
    // Sized from the fixture's archive of the same graph and mode plus 1 KB of slack, so the
    // buffer starts out large enough for the whole output.
    zCBuffer buffer(static_cast<int>(Data().bytes[mode].size() + 1024));
    for (auto _ : state) {
        zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, mode, 0, zARC_FLAG_BRIEF_HEADER);
        arc->WriteObject("root", root);
        arc->Close();
        arc->Release();
    }
    root->Release();
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Data().bytes[mode].size()));
    state.SetLabel(zARC_MODE_NAMES[mode]);
}

void BM_Read(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    const std::string& bytes = Data().bytes[mode];
    zCBuffer buffer(static_cast<int>(bytes.size()));
    // The buffer is filled once, outside the timing; each iteration opens a new archiver on it, so
    // opening and closing count towards the read time.
    buffer.WriteBytes(bytes.data(), static_cast<int>(bytes.size()));
    for (auto _ : state) {
        zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer);
        zCObject* root = arc->ReadObject("root", nullptr);
        arc->Close();
        arc->Release();
        // The archiver is already released here: the objects it read outlive it.
        CheckRead(state, root);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
    state.SetLabel(zARC_MODE_NAMES[mode]);
}

void BM_ReadFile(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    const Fixture& data = Data();  // made before the clock runs
    for (auto _ : state) {
        zCArchiver* arc = zarcFactory.OpenReadFile(data.engineNames[mode].c_str());
        zCObject* root = arc ? arc->ReadObject("root", nullptr) : nullptr;
        if (arc) {
            arc->Close();
            arc->Release();
        }
        CheckRead(state, root);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Data().bytes[mode].size()));
    state.SetLabel(zARC_MODE_NAMES[mode]);
}

// ---- plain reads of the same bytes ----------------------------------------------

void BM_PlainCopy(benchmark::State& state) {
    const std::string& bytes = Data().bytes[state.range(0)];
    std::vector<char> target(bytes.size());
    for (auto _ : state) {
        std::memcpy(target.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(target.data());
        // Makes the compiler assume the copied bytes are read, so it cannot drop the memcpy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
    state.SetLabel(zARC_MODE_NAMES[state.range(0)]);
}

void BM_PlainFread(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    const Fixture& data = Data();
    // Allocated once, so the loop times opening, one fread and closing, but no allocation.
    std::vector<char> target(data.bytes[mode].size());
    for (auto _ : state) {
        std::FILE* f = std::fopen(data.files[mode].c_str(), "rb");
        const size_t got = std::fread(target.data(), 1, target.size(), f);
        std::fclose(f);
        benchmark::DoNotOptimize(got);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(target.size()));
    state.SetLabel(zARC_MODE_NAMES[mode]);
}

void BM_PlainGetline(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    const Fixture& data = Data();
    for (auto _ : state) {
        std::ifstream in(data.files[mode], std::ios::binary);
        size_t lines = 0;
        // The string is made once per pass and keeps its capacity from line to line, so most lines
        // need no new allocation.
        for (std::string line; std::getline(in, line);) ++lines;
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Data().bytes[mode].size()));
    state.SetLabel(zARC_MODE_NAMES[mode]);
}

#ifdef VELKOR_HAVE_BOOST_SERIALIZATION
// ---- the same graph through Boost.Serialization ---------------------------------

class BObject {
public:
    // A virtual function makes the class polymorphic, which Boost needs to find the real type
    // behind a BObject pointer; it also lets BRoot delete items through the base.
    virtual ~BObject() = default;
    template <class A>
    void serialize(A&, unsigned) {}
};

class BItem : public BObject {
public:
    int id = 0;
    float weight = 0.0f;
    std::string name;
    float pos[3] = {0, 0, 0};
    uint8_t color[4] = {0, 0, 0, 0};
    int visible = 0;
    uint16_t flags = 0;
    uint8_t kind = 0;
    int state = 0;
    BObject* previous = nullptr;  // shared: the archive writes it once

    template <class A>
    void serialize(A& ar, unsigned) {
        // Besides writing the base part, base_object registers the link between base and derived
        // class, which Boost uses to convert pointers between them.
        ar& boost::serialization::base_object<BObject>(*this);
        // One function serves both directions, since & writes on an output archive and reads on an
        // input archive. The order of these ten members is therefore the format.
        ar& id& weight& name& pos& color& visible& flags& kind& state& previous;
    }
};

// Owns the items and deletes each once. An item's previous points into the same list and owns
// nothing, so it must not be deleted as well.
class BRoot : public BObject {
public:
    std::vector<BObject*> items;
    ~BRoot() override {
        for (BObject* o : items) delete o;
    }
    template <class A>
    void serialize(A& ar, unsigned) {
        ar& boost::serialization::base_object<BObject>(*this);
        ar& items;
    }
};

}  // namespace

// The export macros specialize Boost templates and must stand at global scope, so the unnamed
// namespace is closed and reopened around them. They give each class the name under which an
// archive can recreate it from a base pointer.
BOOST_CLASS_EXPORT(BItem)
BOOST_CLASS_EXPORT(BRoot)

namespace {

BObject* MakeBoostRoot() {
    auto* root = new BRoot;
    BItem* last = nullptr;
    for (int i = 0; i < kObjects; ++i) {
        auto* item = new BItem;
        item->id = i;
        item->weight = 0.5f + static_cast<float>(i) * 0.001f;
        item->name = "ITEM_" + std::to_string(i);
        item->pos[0] = static_cast<float>(i);
        item->pos[1] = -1.25f * static_cast<float>(i % 100);
        item->pos[2] = 1000.0f / (1.0f + i);
        item->color[0] = static_cast<uint8_t>(i);
        item->color[1] = 128;
        item->color[2] = item->color[3] = 255;
        item->visible = i & 1;
        // The narrow fields wrap on purpose-free casts: color[0] repeats every 256 items, and item
        // 9,363 gives 65,541, stored as 5.
        item->flags = static_cast<uint16_t>(i * 7);
        item->kind = static_cast<uint8_t>(i % 5);
        item->state = i % 3;
        // Only odd items refer back: item 1 to item 0, item 3 to item 2, while item 2 has none.
        // The target comes earlier in the list, so the archive has already written it and stores
        // just a reference.
        if (last && (i & 1)) item->previous = last;
        root->items.push_back(item);
        last = item;
    }
    return root;
}

// Reads from memory without copying.
struct MemoryBuf : std::streambuf {
    MemoryBuf(const std::string& s) {
        // setg takes non-const pointers, but the buffer sets up only a get area and does not write
        // to it. The string must outlive the buffer.
        char* p = const_cast<char*>(s.data());
        setg(p, p, p + s.size());
    }
};

template <class OArchive>
std::string BoostBytes(BObject* root) {
    std::ostringstream out;
    {
        // The inner scope destroys the archive before the stream's text is taken, because a Boost
        // archive may still write to its stream in its destructor.
        OArchive arc(out);
        arc << root;
    }
    return out.str();
}

template <class OArchive>
void BM_BoostWrite(benchmark::State& state) {
    BObject* root = MakeBoostRoot();
    const size_t size = BoostBytes<OArchive>(root).size();
    std::string target;
    for (auto _ : state) {
        // Moving the string into the stream and back out reuses its memory, so later passes
        // overwrite it in place. Every pass writes the same graph, so the length stays the same.
        std::ostringstream out(std::move(target));
        {
            OArchive arc(out);
            arc << root;
        }
        target = std::move(out).str();
        benchmark::DoNotOptimize(target.data());
    }
    delete root;
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

template <class OArchive, class IArchive>
void BM_BoostRead(benchmark::State& state) {
    BObject* root = MakeBoostRoot();
    // OArchive and IArchive must be of the same format, as the bytes written here are what the
    // loop reads. The source graph is deleted before timing starts.
    const std::string bytes = BoostBytes<OArchive>(root);
    delete root;
    for (auto _ : state) {
        MemoryBuf buf(bytes);
        std::istream in(&buf);
        BObject* read = nullptr;
        {
            IArchive arc(in);
            arc >> read;
        }
        state.PauseTiming();
        auto* r = dynamic_cast<BRoot*>(read);
        if (!r || r->items.size() != static_cast<size_t>(kObjects)) state.SkipWithError("boost archive read back wrong");
        // Each pass builds a new graph, and deleting the root through BObject frees all its items,
        // outside the measured time.
        delete read;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

BENCHMARK_TEMPLATE(BM_BoostWrite, boost::archive::binary_oarchive)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_BoostWrite, boost::archive::text_oarchive)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_BoostRead, boost::archive::binary_oarchive, boost::archive::binary_iarchive)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_BoostRead, boost::archive::text_oarchive, boost::archive::text_iarchive)
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace

// DenseRange(0, 3) runs arguments 0, 1, 2 and 3, one for each mode.
BENCHMARK(BM_Write)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFile)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCopy)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFread)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
// Only modes 1 and 2 are text, so counting lines makes sense just for them.
BENCHMARK(BM_PlainGetline)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
