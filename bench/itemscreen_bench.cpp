// Two full item screens side by side (a chest and an inventory, split
// screen, 800 x 600 on the software rasteriser), drawn with the demo
// module's interface textures and font; every item is a small box mesh.
// - BM_DrawAllOpen: one frame of oCItemContainer::DrawAllOpen (grids,
//   cells, counts, title and the selected item's description box).
// - BM_RenderToViewLoop: the floor: the same oCItem::RenderToView calls
//   (every filled cell of both grids and the description box's item, each
//   into a view of the same size) in a plain loop, nothing else drawn.
// - BM_WorkFloor: the floor of the whole work: the same item drawings plus
//   the pictures the screens must show, at their sizes, through plain
//   views (a slot per filled cell, each grid's background, each title bar
//   twice, the description box). On the software rasteriser the pixels of
//   these pictures, not the screens' code, cost most of a frame.
// - BM_DrawPair: a frame of each in turn so that a changing load falls on
//   all alike; "cpu_ratio" (process time) and "wall_ratio", screens over
//   the item drawings alone (target: at most 1.3), and "work_cpu_ratio" and
//   "work_wall_ratio", screens over the work's floor.
// - BM_DrawAllOpenMemory: 100 frames to settle, then 1,000 frames;
//   "rss_growth_kb" is the growth of the resident memory over the 1,000
//   frames and "heap_growth_bytes" that of the main heap's bytes in use
//   (target: 0 for both, give or take the allocator's page rounding).
#define GL_GLEXT_PROTOTYPES 1
#include "bench/bench_clock.h"
#include "bench/demo_data.h"
#include "bench/item_session.h"
#include "bench/offscreen_window.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zProgMesh.h"
#include "engine/render/zTexture.h"
#include "engine/ui/zFont.h"
#include "engine/ui/zView.h"
#include "engine/world/zWorld.h"
#include "game/items/oItem.h"
#include "game/items/oItemContainer.h"
#include "game/items/tests/oItemBox_testsupport.h"
#include "game/items/tests/oItems_fixture.h"
#include "game/session/oGame.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"

#include <GL/gl.h>
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 800, kHeight = 600, kItemsPerScreen = 80;

struct Scene {
    benchdata::DemoEngine* engine = nullptr;
    itembench::ItemSession* session = nullptr;
    oCGame* game = nullptr;
    oCWorld* world = nullptr;
    zCProgMeshProto* box = nullptr;
    // Kept to the end of the process with the engine.
    oCItemContainer& chest = *new oCItemContainer;
    oCItemContainer& inventory = *new oCItemContainer;
    // The floor's views and worlds: one view per filled cell and the
    // description box's item view inside its box.
    zCWorld* floorWorld = nullptr;
    std::vector<std::pair<oCItem*, zCView*>> cells;
    zCView* floorRoot = nullptr;
    std::vector<zCView*> pictures;  // the work floor's grid backgrounds and title bars
    zCView* infoBox = nullptr;
    zCView* infoItem = nullptr;
    oCItem* selected = nullptr;
    std::string error;

    Scene() {
        if (!benchwin::OpenOffscreenWindow(kWidth, kHeight)) {
            error = "no window";
            return;
        }
        engine = new benchdata::DemoEngine("itemscreen_bench");
        if (!engine->error.empty()) {
            error = engine->error;
            return;
        }
        auto* renderer = static_cast<zCRnd_D3D*>(zrenderer);
        renderer->Vid_SelectScreenMode(1);
        if (renderer->Vid_SetMode(1) != 1) {
            error = "no OpenGL context";
            return;
        }
        zCTexture::ResetTextureSystem();
        zCTexture::InitTextureSystem();
        StartInterfaceServices();
        zCView::InitScreenView(zrenderer->screenWidth, zrenderer->screenHeight, 32, nullptr);
        // The scene lives as long as the process.
        session = new itembench::ItemSession();
        game = session->game;
        world = session->world;
        box = itembox::MakeBox("ITEMBOX");
        const char* const kinds[] = {"ITMW_SWORD",    "ITMW_AXE",    "ITRW_BOW",   "ITAR_LEATHER", "ITAR_HELMET",
                                     "ITRU_FIREBOLT", "ITWR_LETTER", "ITFO_APPLE", "ITKE_KEY",     "ITMI_GOLDRING"};
        const char* const stacks[] = {"ITMI_GOLD", "ITRW_ARROW", "ITPO_HEALTH"};
        for (oCItemContainer* screen : {&chest, &inventory}) {
            for (int i = 0; i < kItemsPerScreen; ++i) {
                const bool stack = i < 3;
                auto* item = static_cast<oCItem*>(
                    world->CreateVobFromInstance(oCWorld::kKindItem, stack ? stacks[i] : kinds[i % 10]));
                item->SetVisual(box);
                if (stack) item->SetAmount(25 + i);
                screen->Insert(item);
                item->Release();
            }
        }
        chest.SetName("Chest");
        inventory.SetName("Hero");
        inventory.OpenScreenAt(4096, 0, oCItemContainer::MODE_INVENTORY);
        chest.OpenScreenAt(0, 0, oCItemContainer::MODE_CONTAINER);
        chest.SetSelection(4);
        FrameOfScreens();  // lays the grids out

        // The floor: the same items into views of the cells' size.
        floorWorld = new zCWorld();
        // Views place themselves in their owner's units: the floor's hang
        // under a screen-sized view as the screens' own do.
        floorRoot = new zCView(0, 0, 8191, 8191);
        const int cw = oCItemContainer::GetCellWidth(), ch = oCItemContainer::GetCellHeight();
        int side = 0;
        for (oCItemContainer* screen : {&chest, &inventory}) {
            for (int k = 0; k < screen->GetVisibleCells(); ++k) {
                oCItem* item = screen->GetItem(screen->GetFirstVisible() + k);
                if (!item) continue;
                const int column = k % screen->GetColumns(), row = k / screen->GetColumns();
                auto* view = new zCView(0, 0, 8192, 8192);
                view->SetBackgroundTexture("INV_SLOT.TGA");
                view->SetBlendMode(2);
                floorRoot->AddChild(view);
                view->MoveTo(side * 4096 + column * cw, ch + row * ch);
                view->Resize(cw, ch);
                cells.emplace_back(item, view);
            }
            auto* grid = new zCView(0, 0, 8192, 8192);
            grid->SetBackgroundTexture("INV_BACK_CONTAINER.TGA");
            grid->SetBlendMode(2);
            floorRoot->AddChild(grid);
            grid->MoveTo(side * 4096, ch);
            grid->Resize(screen->GetColumns() * cw, screen->GetRows() * ch);
            auto* title = new zCView(0, 0, 8192, 8192);
            title->SetBackgroundTexture("INV_TITLE.TGA");
            title->SetBlendMode(2);
            floorRoot->AddChild(title);
            title->MoveTo(side * 4096, ch / 2);
            title->Resize(2 * cw, ch / 2);
            pictures.push_back(grid);
            pictures.push_back(title);
            pictures.push_back(title);
            ++side;
        }
        selected = chest.GetSelectedItem();
        infoBox = new zCView(0, 0, 8192, 8192);
        infoBox->SetBackgroundTexture("INV_BACK_CONTAINER.TGA");
        infoBox->SetBlendMode(2);
        floorRoot->AddChild(infoBox);
        infoBox->SelectFontByName(oCItemContainer::CountFontName());
        const int boxWidth = zCView::screenView->ToVirtualX(20) + 10 * cw;
        const int boxHeight = 9 * infoBox->GetLineHeight();
        infoBox->MoveTo((8192 - boxWidth) / 2, 8192 - zCView::screenView->ToVirtualY(30) - boxHeight);
        infoBox->Resize(boxWidth, boxHeight);
        infoItem = new zCView(0, 0, 8192, 8192);
        infoBox->AddChild(infoItem);
        infoItem->MoveTo(6666 - 1024, 0);
        infoItem->Resize(2048, 8192);
    }

    void Finish() {
        zrenderer->FlushAlphaSortQueue();
        static_cast<zCRnd_D3D*>(zrenderer)->GetDevice().EndScene();
        uint8_t pixel[4];
        glReadPixels(0, 0, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, pixel);
        benchmark::DoNotOptimize(pixel[0]);
    }
    void FrameOfScreens() {
        zrenderer->StartFrame();
        zrenderer->Vid_Clear(zRGBA(0, 0, 0, 255), 3);
        oCItemContainer::DrawAllOpen();
        Finish();
    }
    void FrameOfFloor(bool pictured = false) {
        zrenderer->StartFrame();
        zrenderer->Vid_Clear(zRGBA(0, 0, 0, 255), 3);
        if (pictured) {
            for (zCView* view : pictures) view->Render();
            infoBox->Render();
        }
        for (const auto& [item, view] : cells) {
            if (pictured) view->Render();
            const bool spinning = item == selected;
            oCItem::SetInventoryRenderFlag(spinning);
            item->RenderToView(floorWorld, view, spinning);
            oCItem::SetInventoryRenderFlag(true);
        }
        oCItem::SetInventoryRenderFlag(false);
        selected->RenderToView(floorWorld, infoItem, false);
        oCItem::SetInventoryRenderFlag(true);
        Finish();
    }
};

Scene& TheScene() {
    static Scene scene;
    return scene;
}

void BM_DrawAllOpen(benchmark::State& state) {
    Scene& s = TheScene();
    if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
    for (auto _ : state) s.FrameOfScreens();
    state.counters["item_cells"] = static_cast<double>(s.chest.GetDrawnItemCells() + s.inventory.GetDrawnItemCells());
}

void BM_RenderToViewLoop(benchmark::State& state) {
    Scene& s = TheScene();
    if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
    for (auto _ : state) s.FrameOfFloor();
    state.counters["item_cells"] = static_cast<double>(s.cells.size());
}

void BM_WorkFloor(benchmark::State& state) {
    Scene& s = TheScene();
    if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
    for (auto _ : state) s.FrameOfFloor(true);
    state.counters["item_cells"] = static_cast<double>(s.cells.size());
}

void BM_DrawPair(benchmark::State& state) {
    Scene& s = TheScene();
    if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
    // Processor and wall time of the screens, the item drawings alone and
    // the work's floor.
    double cpu[3] = {}, wall[3] = {};
    const auto timed = [&](int k, auto&& frame) {
        const double c = benchclock::ProcessSeconds(), w = benchclock::WallSeconds();
        frame();
        cpu[k] += benchclock::ProcessSeconds() - c;
        wall[k] += benchclock::WallSeconds() - w;
    };
    for (auto _ : state) {
        timed(0, [&] { s.FrameOfScreens(); });
        timed(1, [&] { s.FrameOfFloor(); });
        timed(2, [&] { s.FrameOfFloor(true); });
    }
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
    state.counters["cpu_ratio"] = ratio(cpu[0], cpu[1]);
    state.counters["wall_ratio"] = ratio(wall[0], wall[1]);
    state.counters["work_cpu_ratio"] = ratio(cpu[0], cpu[2]);
    state.counters["work_wall_ratio"] = ratio(wall[0], wall[2]);
}

long ResidentKb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * 4;
}

void BM_DrawAllOpenMemory(benchmark::State& state) {
    Scene& s = TheScene();
    if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
    long rssGrowth = 0;
    long long heapGrowth = 0;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) s.FrameOfScreens();
        const long rss = ResidentKb();
        const size_t heap = mallinfo2().uordblks;
        for (int i = 0; i < 1000; ++i) s.FrameOfScreens();
        rssGrowth = ResidentKb() - rss;
        heapGrowth = static_cast<long long>(mallinfo2().uordblks) - static_cast<long long>(heap);
    }
    state.counters["rss_growth_kb"] = static_cast<double>(rssGrowth);
    state.counters["heap_growth_bytes"] = static_cast<double>(heapGrowth);
}

}  // namespace

BENCHMARK(BM_DrawAllOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderToViewLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawPair)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawAllOpenMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
