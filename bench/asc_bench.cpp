// Reading an ASCII scene export against a plain line-by-line read of the same
// text. The scene: a two-bone skeleton with frame tracks of 200 frames and a
// soft-skin grid mesh of 8,000 triangles with texture coordinates, read as
// node tree with plain meshes and as animation. The reference copies every
// line into a string and counts its tabs. The ratio of the two throughputs
// is the figure. The same scene with its weight block (the soft skin is then
// built: progressive mesh and node boxes) is measured too.
#include "engine/mesh/tests/zFileASC_testsupport.h"
#include "engine/mesh/zFileASC.h"
#include "engine/mesh/zModelProto.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr int kCells = 63;  // 2 * 63 * 63 = 7,938 triangles
constexpr int kFrames = 200;

std::string MakeScene(bool withWeights) {
    {
        using namespace asctest;
        Writer w;
        w.Scene(0, kFrames - 1).Materials({{"SKIN", "skin.tga", {1, 1, 1}, {}}});
        Node root, spine, body;
        root.name = "BIP01";
        root.pos = {0, 0, 50};
        spine.name = "BIP01 SPINE";
        spine.parent = "BIP01";
        spine.pos = {0, 0, 70};
        for (int f = 0; f < kFrames; ++f) {
            root.posTrack.push_back({static_cast<float>(f), 0, 50});
            spine.rotTrack.push_back({{0, 0, 1}, 0.01f * static_cast<float>(f)});
        }
        body.name = "ZM_BODY";
        body.parent = "BIP01";
        body.hasMesh = true;
        body.softSkin = true;
        body.materialRef = 0;
        std::vector<std::vector<std::pair<std::string, float>>> weights;
        for (int y = 0; y <= kCells; ++y)
            for (int x = 0; x <= kCells; ++x) {
                body.mesh.verts.push_back(
                    {static_cast<float>(x), static_cast<float>((x * y) % 7), static_cast<float>(y)});
                body.mesh.tverts.emplace_back(static_cast<float>(x) / kCells, static_cast<float>(y) / kCells);
                weights.push_back({{"BIP01", 0.6f}, {"BIP01 SPINE", 0.4f}});
            }
        for (int y = 0; y < kCells; ++y)
            for (int x = 0; x < kCells; ++x) {
                const int i = y * (kCells + 1) + x;
                body.mesh.faces.push_back({i, i + kCells + 1, i + 1, 0});
                body.mesh.faces.push_back({i + 1, i + kCells + 1, i + kCells + 2, 0});
                body.mesh.tfaces.push_back({i, i + kCells + 1, i + 1});
                body.mesh.tfaces.push_back({i + 1, i + kCells + 1, i + kCells + 2});
            }
        w.Object(root).Object(spine).Object(body);
        if (withWeights) w.SoftSkinVerts("ZM_BODY", weights);
        return w.Text();
    }
}

const std::string& SceneText() {
    static const std::string text = MakeScene(false);
    return text;
}

const std::string& SkinnedSceneText() {
    static const std::string text = MakeScene(true);
    return text;
}

void ReadScene(benchmark::State& state, const std::string& source) {
    const zSTRING text(source);
    for (auto _ : state) {
        auto* proto = new zCModelPrototype;
        zCModelAni* ani = nullptr;
        const bool tree = proto->Load3DSMAXAscText(text, "ANIMS\\BENCH.ASC", nullptr, zSTRING(), 0, 0,
                                                   zASC_LOAD_MESH | zASC_LOAD_TREE | zASC_LOAD_PLAIN_MESH, -1.0f);
        const bool anim =
            proto->Load3DSMAXAscText(text, "ANIMS\\BENCH.ASC", &ani, "S_BENCH", 0, -1, zASC_LOAD_ANI, -1.0f);
        if (!tree || !anim || !ani) state.SkipWithError("scene not read");
        for (zTModelProtoNode* node : proto->nodeList) zReleaseNodeVisual(node);
        proto->DropReference();
    }
    // Both reads go through the whole text.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()) * 2);
}

void BM_AscReadScene(benchmark::State& state) { ReadScene(state, SceneText()); }
void BM_AscReadSkinnedScene(benchmark::State& state) { ReadScene(state, SkinnedSceneText()); }

void BM_PlainLineRead(benchmark::State& state) {
    const std::string& text = SceneText();
    for (auto _ : state) {
        size_t tabs = 0;
        std::string line;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            line.assign(text, pos, end - pos);
            for (const char c : line) tabs += c == '\t';
            pos = end + 1;
        }
        benchmark::DoNotOptimize(tabs);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

}  // namespace

BENCHMARK(BM_PlainLineRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AscReadScene)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLineRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AscReadScene)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AscReadSkinnedScene)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
