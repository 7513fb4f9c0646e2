// One frame of a laid-out 20-item menu (zCMenu::DrawFrame: the view tree with
// every item's text) against drawing the same quads (glyphs and pictures)
// straight through zCRenderer::DrawScreenQuad, both into one renderer that
// only counts what reaches it. The ratio is the cost of the menu and view
// layers over the quads themselves.
#include "engine/render/tests/zRendererStub.h"
#include "engine/ui/tests/zView_testsupport.h"
#include "engine/ui/zMenu.h"
#include "engine/ui/zMenuItem.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <vector>

namespace {

struct Quad {
    zCTexture* texture;
    zVECTOR2 topLeft, bottomRight, uv0, uv1;
    float z;
    zRGBA color;
};

class CountingRenderer : public zCRendererStub {
public:
    CountingRenderer() {
        screenWidth = 640;
        screenHeight = 480;
    }
    void RenderScreenPoly(zCTexture* texture, zTRndScreenVertex* v, int count) override {
        if (recording && count == 4)
            quads.push_back(
                {texture, {v[0].x, v[0].y}, {v[2].x, v[2].y}, {v[0].u, v[0].v}, {v[2].u, v[2].v}, v[0].z, v[0].color});
        checksum += v[0].x + v[2].y + static_cast<float>(count);
        ++polys;
    }
    bool recording = false;
    std::vector<Quad> quads;
    float checksum = 0;
    long polys = 0;
};

// An item filled by hand: the benchmark needs no script or file tree.
class BenchItem : public zCMenuItemText {
public:
    BenchItem(const zSTRING& name, zCTextFont* font, zCTextFont* highlight, int y) : zCMenuItemText(name) {
        script.captions[0] = "Menu entry " + name;
        script.itemX = 600;
        script.itemY = y;
        script.itemFlags = ITEM_SELECTABLE;
        lines.assign(1, script.captions[0]);
        fontNormal = font;
        fontHighlight = highlight;
        InitView();
        InitValue();
    }
};

class BenchMenu : public zCMenu {
public:
    void Add(zCMenuItem* item) { items.push_back(item); }
    // The item list deletes the items.
    void Drop() { items.clear(); }
};

struct Scene {
    CountingRenderer renderer;
    std::unique_ptr<zCTextFont> font = viewtest::SmallFont();
    std::unique_ptr<zCTextFont> highlight = viewtest::SmallFont();
    BenchMenu menu;
    // Each item's text with its pixel position, font and colour.
    struct Line {
        zSTRING text;
        int x, y;
        zCTextFont* font;
        zRGBA color;
    };
    std::vector<Line> lines;

    Scene() {
        zrenderer = &renderer;
        zCView::InitScreenView(640, 480, 32, nullptr);
        zCMenu::inGame = true;  // no idle sleep between frames
        zCMenuItem::Startup();
        for (int i = 0; i < 20; ++i)
            menu.Add(new BenchItem("ITEM_" + zSTRING(i), font.get(), highlight.get(), 300 + i * 380));
        menu.LayoutItems();
        for (int i = 0; i < menu.GetNumItems(); ++i) {
            zCView* inner = menu.GetItem(i)->GetInnerView();
            int x, y, w, h;
            inner->GetPixelRect(x, y, w, h);
            lines.push_back({menu.GetItem(i)->GetTextLine(0), x, y, inner->GetTextFont(), inner->GetFontColor()});
        }
        renderer.recording = true;
        menu.DrawFrame();
        renderer.recording = false;
    }
    ~Scene() {
        menu.ClearLayout();
        menu.Drop();
        zCMenuItem::Shutdown();
        zCView::ReleaseScreenView();
        zrenderer = nullptr;
    }
};

Scene& GetScene() {
    static Scene scene;
    return scene;
}

void BM_MenuFrame(benchmark::State& state) {
    Scene& s = GetScene();
    for (auto _ : state) {
        s.menu.DrawFrame();
        benchmark::DoNotOptimize(s.renderer.checksum);
    }
    state.counters["quads"] = static_cast<double>(s.renderer.quads.size());
}
BENCHMARK(BM_MenuFrame);

void BM_SameQuadsDirect(benchmark::State& state) {
    Scene& s = GetScene();
    for (auto _ : state) {
        for (const Quad& q : s.renderer.quads)
            s.renderer.DrawScreenQuad(q.texture, q.topLeft, q.bottomRight, q.z, q.uv0, q.uv1, q.color);
        benchmark::DoNotOptimize(s.renderer.checksum);
    }
    state.counters["quads"] = static_cast<double>(s.renderer.quads.size());
}
BENCHMARK(BM_SameQuadsDirect);

// The two above in alternating blocks of frames, each block timed in
// processor time: the ratio counter (menu frame over recorded quads) comes
// from the same moments of the run and so holds up on a busy machine.
void BM_MenuFrameOverQuads(benchmark::State& state) {
    Scene& s = GetScene();
    constexpr int kBlock = 256;
    std::clock_t menu = 0, direct = 0;
    for (auto _ : state) {
        const std::clock_t t0 = std::clock();
        for (int i = 0; i < kBlock; ++i) s.menu.DrawFrame();
        const std::clock_t t1 = std::clock();
        for (int i = 0; i < kBlock; ++i)
            for (const Quad& q : s.renderer.quads)
                s.renderer.DrawScreenQuad(q.texture, q.topLeft, q.bottomRight, q.z, q.uv0, q.uv1, q.color);
        const std::clock_t t2 = std::clock();
        menu += t1 - t0;
        direct += t2 - t1;
        benchmark::DoNotOptimize(s.renderer.checksum);
    }
    state.counters["ratio"] = direct > 0 ? static_cast<double>(menu) / static_cast<double>(direct) : 0.0;
}
BENCHMARK(BM_MenuFrameOverQuads);

// The same texts laid out glyph by glyph by their fonts and drawn directly.
void BM_SameGlyphsDirect(benchmark::State& state) {
    Scene& s = GetScene();
    for (auto _ : state) {
        for (const Scene::Line& line : s.lines) {
            int x = line.x;
            for (unsigned char c : line.text) {
                if (c == ' ') {
                    x += line.font->GetCharWidth(' ');
                    continue;
                }
                float pos[4], uv[4];
                const int w = line.font->GetGlyphQuad(c, x, line.y, pos, uv);
                s.renderer.DrawScreenQuad(line.font->GetTexture(), {pos[0], pos[1]}, {pos[2], pos[3]}, 1.0f,
                                          {uv[0], uv[1]}, {uv[2], uv[3]}, line.color);
                x += w + 1;
            }
        }
        benchmark::DoNotOptimize(s.renderer.checksum);
    }
}
BENCHMARK(BM_SameGlyphsDirect);

}  // namespace
