// Skeletal models against plain references measured in the same run:
// - stepping a 60-node model with three blended animations, against a plain
//   loop that unpacks and slerps the same samples and writes the matrices;
// - a prototype from its compiled script, against the same prototype parsed
//   from its text (the same animation files present);
// - reading an animation file, against a plain read of the same file.
// The file benchmarks run first: after the model stepping the allocator
// trims its heap between iterations, and every large allocation (the file
// read, the samples) then pays for fresh pages, which hides what is measured.
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/mesh/tests/zModel_testsupport.h"
#include "engine/mesh/zModel.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace modeltest;

// ---- files -----------------------------------------------------------------------------------

bool ReadConstants(const zSTRING&, const zSTRING& source, zCArray<zTScriptTextConstant>& out) {
    size_t pos = 0;
    // Walks the text line by line. A last line without a newline ends at the text's size, and pos
    // then steps past the end, which stops the loop.
    while (pos < source.size()) {
        size_t end = source.find('\n', pos);
        if (end == std::string::npos) end = source.size();
        const std::string line = source.substr(pos, end - pos);
        pos = end + 1;
        const size_t equals = line.find('='), open = line.find('"'), close = line.rfind('"');
        // Without any quote both searches give npos, and with a single quote they give the same
        // position, so close <= open skips both kinds of line.
        if (line.rfind("const string ", 0) != 0 || equals == std::string::npos || close <= open) continue;
        std::string name = line.substr(13, equals - 13);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        out.Append(zTScriptTextConstant{zSTRING(name), zSTRING(line.substr(open + 1, close - open - 1))});
    }
    return true;
}

// A game tree in a temporary folder with the option object, a skeleton's
// hierarchy file, 40 animation files and a script naming them.
struct Files {
    // Gets a random suffix, so each fixture works in a folder of its own.
    fs::path root;
    zCOption* options = new zCOption;
    // Read while the members are initialised, before the constructor body changes the level, so
    // the destructor can put the old one back.
    int8_t level = zerr.GetFilterLevel();

    Files() {
        root = fs::temp_directory_path() / ("velkor-model-bench-" + std::to_string(std::random_device{}()));
        fs::create_directories(root / "System");
        fs::create_directories(root / "Data" / "Anims" / "_compiled");
        std::ofstream paths(root / "System" / "paths.d");
        paths << "const string DIR_ROOT = \"..\\\";\n";
        // Writes a constant for each directory that has a name. DIR_ROOT is skipped because it was
        // written above, and directories without a case of their own all point to \DATA\.
        for (int i = 0; i < zOPT_DIR_COUNT; ++i) {
            if (i == DIR_ROOT || zOPT_DIR_NAMES[i].empty()) continue;
            const zSTRING& name = zOPT_DIR_NAMES[i];
            const zSTRING dir = i == DIR_ANIMS            ? zSTRING("\\DATA\\ANIMS\\")
                                : i == DIR_COMPILED_ANIMS ? zSTRING("\\DATA\\ANIMS\\_COMPILED\\")
                                : i == DIR_SYSTEM         ? zSTRING("\\SYSTEM\\")
                                : i == SUBDIR_INTERN      ? zSTRING("_INTERN\\")
                                                          : zSTRING("\\DATA\\");
            paths << "const string " << name << " = \"" << dir << "\";\n";
        }
        // The stream stays in scope until the constructor ends, so it has to be closed here for
        // its buffered lines to be on disk before Init runs.
        paths.close();
        zerr.SetFilterLevel(-1);
        // Registered ahead of Init, so that ReadConstants is in place when the directory script is
        // needed.
        zCOption::SetDirectoryScriptReader(&ReadConstants);
        options->Init(zSTRING(), zSTRING((root / "System").string()));
        zoptions = options;

        auto* proto = new zCModelPrototype;
        proto->SetModelProtoName("HUMANS");
        MakeSkeleton(*proto, 30);
        // Writes the hierarchy that BM_LoadMAN later loads as HUMANS.MDH.
        proto->SaveMDH();
        std::string script = "Model (\"HUMANS\")\n{\n  MeshAndTree (\"HUMANS.ASC\" DONT_USE_MESH)\n  aniEnum\n  {\n";
        // Each round saves one 30-frame animation file and adds two script entries. For k = 3
        // these are the animation S_ANI3 with two events and the alias S_ALIAS3 that refers to it,
        // so the script ends up with 40 animations and 40 aliases.
        for (int k = 0; k < 40; ++k) {
            const std::string name = "S_ANI" + std::to_string(k);
            zCModelAni* ani = MakeAni(*proto, zSTRING(name), 30, LinearWalk());
            ani->SaveMAN(proto, zSTRING());
            ani->Release();
            script += "    ani (\"" + name + "\" 1 \"" + name +
                      "\" 0.1 0.1 M. \"WALK.ASC\" F 1 30)\n    {\n"
                      "      *eventTag (5 \"DEF_HIT\")\n      *eventCamTremor (1 3 4 5 6)\n    }\n";
            script += "    aniAlias (\"S_ALIAS" + std::to_string(k) + "\" 1 \"\" 0 0 \"\" \"" + name + "\" R)\n";
        }
        script += "  }\n}\n";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the script.
        std::ofstream(root / "Data" / "Anims" / "HUMANS.MDS") << script;
        // A long animation of 400 frames for the two file reading benchmarks. The script doesn't
        // name it.
        zCModelAni* big = MakeAni(*proto, "S_BIG", 400, LinearWalk());
        big->SaveMAN(proto, zSTRING());
        big->Release();
        proto->DropReference();
    }
    ~Files() {
        // Cleared before the delete, so the global never points to a freed object.
        zoptions = nullptr;
        delete options;
        zerr.SetFilterLevel(level);
        // With an error code, a folder that can't be removed doesn't throw out of the destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// The prototype and its hierarchy are loaded once, outside the timed loop. An iteration covers
// creating the animation, reading its file and releasing it.
void BM_LoadMAN(benchmark::State& state) {
    Files files;
    auto* proto = new zCModelPrototype;
    proto->SetModelProtoName("HUMANS");
    proto->LoadMDH("HUMANS.MDH");
    for (auto _ : state) {
        auto* ani = new zCModelAni;
        benchmark::DoNotOptimize(ani->LoadMAN("S_BIG.MAN", proto, zSTRING()));
        ani->Release();
    }
    proto->DropReference();
}
BENCHMARK(BM_LoadMAN)->Unit(benchmark::kMicrosecond);

// The reference: the same file opened and read whole through the file layer.
void BM_PlainReadMAN(benchmark::State& state) {
    Files files;
    for (auto _ : state) {
        std::unique_ptr<zFILE> file(zNewFileObject("\\DATA\\ANIMS\\_COMPILED\\HUMANS-S_BIG.MAN"));
        file->Open(false);
        // Made anew in each iteration, so the reference also pays for allocating the memory it
        // reads into.
        zSTRING bytes;
        file->ReadWholeFile(bytes);
        file->Close();
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_PlainReadMAN)->Unit(benchmark::kMicrosecond);

void BM_PrototypeFromText(benchmark::State& state) {
    Files files;
    for (auto _ : state) {
        // Loading the text writes the compiled script again, so it must go before every load or
        // later iterations would measure the compiled path. A file that isn't there yet is no
        // error for remove. Both the removal and the writing fall inside the timed part.
        fs::remove(files.root / "Data" / "Anims" / "_compiled" / "HUMANS.MSB");
        auto* proto = new zCModelPrototype;
        benchmark::DoNotOptimize(proto->LoadModelScript("HUMANS.MDS"));
        proto->DropReference();
    }
}
BENCHMARK(BM_PrototypeFromText)->Unit(benchmark::kMillisecond);

void BM_PrototypeFromMSB(benchmark::State& state) {
    Files files;
    // This untimed load leaves the compiled script on disk, and the loads in the loop then find
    // it.
    auto* first = new zCModelPrototype;
    first->LoadModelScript("HUMANS.MDS");  // writes the compiled script
    first->DropReference();
    for (auto _ : state) {
        auto* proto = new zCModelPrototype;
        benchmark::DoNotOptimize(proto->LoadModelScript("HUMANS.MDS"));
        proto->DropReference();
    }
}
BENCHMARK(BM_PrototypeFromMSB)->Unit(benchmark::kMillisecond);

// ---- stepping ----------------------------------------------------------------------------

struct Stepping {
    zCModelPrototype* proto = new zCModelPrototype;
    zCModel* model = nullptr;
    // Not released one by one in the destructor. BM_PlainUnpackSlerp reads its samples through
    // these pointers.
    zCModelAni* anis[3] = {};

    Stepping() {
        MakeSkeleton(*proto, 60);
        for (int k = 0; k < 3; ++k) {
            // The angle differs by animation, frame and node: k = 2, f = 10, n = 5 gives 0.01 *
            // (10 * 3 + 5) = 0.35. Node 0 also moves 3 units along x per frame, while the other
            // nodes keep a fixed offset of 10 along y.
            zCModelAni* ani = MakeAni(*proto, zSTRING("S_") + zSTRING(k), 200, [k](int f, int n) {
                return RotationY(0.01f * static_cast<float>(f * (k + 1) + n),
                                 n == 0 ? zVECTOR3(f * 3.0f, 0, 0) : zVECTOR3(0, 10, 0));
            });
            // Layers 1 to 3, one for each animation, so that they play side by side instead of
            // replacing one another.
            ani->layer = k + 1;
            // Each animation names itself as its successor, so it keeps going however many
            // iterations are run.
            ani->nextAniName = ani->aniName;
            ani->blendInSpeed = 1.0f / 100000.0f;  // stay blended for the whole run
            ani->blendOutSpeed = -1.0f;
            proto->AddAni(ani);
            anis[k] = ani;
        }
        proto->PrepareAnis();
        // The destructor drops a reference after the model has been released, and this extra one
        // keeps the prototype alive until then.
        proto->AddReference();
        model = new zCModel(proto);
        for (zCModelAni* ani : anis) model->PlayAni(ani);
        model->StepAnimations(10);
    }
    ~Stepping() {
        model->Release();
        proto->DropReference();
    }
};

void BM_StepModel(benchmark::State& state) {
    Stepping s;
    for (auto _ : state) {
        s.model->StepAnimations(10);
        benchmark::DoNotOptimize(s.model->GetNode(59)->trafo.m[0][0]);
    }
    // Counts nodes, as BM_PlainUnpackSlerp does, so the two rates compare directly.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 60);
}
BENCHMARK(BM_StepModel);

// The reference: the same samples unpacked, mixed pairwise and written.
void BM_PlainUnpackSlerp(benchmark::State& state) {
    Stepping s;
    std::vector<zMATRIX4> out(60);
    int frame = 0;
    for (auto _ : state) {
        // Runs from 0 to 199 and wraps, which stays within the 200 frames Stepping gives each
        // animation.
        frame = (frame + 1) % 200;
        for (int n = 0; n < 60; ++n) {
            zQUATERNION q[3];
            zVECTOR3 p[3];
            for (int k = 0; k < 3; ++k) {
                q[k] = s.anis[k]->GetSampleRotation(frame, n);
                p[k] = s.anis[k]->GetSamplePosition(frame, n);
            }
            zQUATERNION ab, abc;
            // Mixing in pairs gives the three rotations shares of roughly 0.35, 0.35 and 0.3: half
            // and half first, then 0.3 of the third over the result.
            ab.InterpolateSpherical(0.5f, q[0], q[1]);
            abc.InterpolateSpherical(0.3f, ab, q[2]);
            abc.ToMatrix(out[static_cast<size_t>(n)]);
            out[static_cast<size_t>(n)].SetPosition(p[0]);
        }
        benchmark::DoNotOptimize(out[59].m[0][0]);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 60);
}
BENCHMARK(BM_PlainUnpackSlerp);

}  // namespace
