// An item screen drawn on llvmpipe: every slot kind has a texture of its own
// colour, so the picture shows which cell is highlighted, which holds an
// equipped item, and where the count of a stack stands.
#include "engine/render/tests/zTexTestSupport.h"
#include "engine/render/zRndD3D.h"
#include "engine/render/zTexture.h"
#include "engine/render/zVobLightSet.h"
#include "engine/ui/tests/zFont_testsupport.h"
#include "engine/ui/zFont.h"
#include "engine/ui/zView.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zWorld.h"
#include "game/items/tests/oItemBox_testsupport.h"
#include "game/items/tests/oMob_testsupport.h"
#include "platform/error/error.h"
#include "platform/window/window.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace mobtest {
namespace {

struct Rgb {
    int r, g, b;
};

bool Near(const Rgb& a, const Rgb& b) {
    return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2;
}

// The pixel rectangle that holds every pixel of one colour.
struct Box {
    int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1, count = 0;
    bool Empty() const { return count == 0; }
    void Add(int x, int y) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        ++count;
    }
};

std::string SolidTga(const Rgb& c) {
    textest::TgaHeader h;
    h.width = 8, h.height = 8, h.depth = 24;
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 64; ++i)
        pixels.insert(pixels.end(), {static_cast<uint8_t>(c.b), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.r)});
    const std::vector<uint8_t> bytes = textest::Tga(h, {pixels});
    return std::string(bytes.begin(), bytes.end());
}

constexpr Rgb kSlot{0, 0, 200};
constexpr Rgb kHighlighted{0, 200, 0};
constexpr Rgb kEquipped{200, 0, 0};
constexpr Rgb kEquippedHighlighted{200, 200, 0};
constexpr Rgb kBack{0, 90, 90};
constexpr Rgb kWhite{255, 255, 255};
// The items' boxes: purple, lit or shaded, never a slot's colour.
constexpr Rgb kItemBox{160, 60, 255};
bool IsItemBox(const Rgb& c) { return c.b > c.r + 20 && c.r > c.g + 40; }
// A world's picture, and something behind it.
constexpr Rgb kWorld{90, 90, 90};
constexpr Rgb kBehind{255, 128, 0};

class ItemScreenOnGLTest : public MobTest {
protected:
    void SetUp() override {
        MobTest::SetUp();
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("LP_NUM_THREADS", "1", 0);
        plat::WindowParams params;
        params.title = "item screen test";
        params.clientWidth = 640;
        params.clientHeight = 480;
        ASSERT_TRUE(plat::CreateMainWindow(params)) << plat::LastError();
        renderer = std::make_unique<zCRnd_D3D>();
        renderer->Vid_SelectScreenMode(1);
        ASSERT_EQ(renderer->Vid_SetMode(1), 1);
        zrenderer = renderer.get();
        manager = std::make_unique<zCResourceManager>();
        manager->SetThreading(0);
        zresMan = manager.get();
        zCTexture::ResetTextureSystem();
        zCTexture::InitTextureSystem();
        const auto desktop = root / "Data" / "Tex" / "Desktop";
        const std::pair<const char*, Rgb> textures[] = {
            {"DEFAULT.TGA", {255, 0, 255}},
            {"INV_SLOT.TGA", kSlot},
            {"INV_SLOT_HIGHLIGHTED.TGA", kHighlighted},
            {"INV_SLOT_EQUIPPED.TGA", kEquipped},
            {"INV_SLOT_EQUIPPED_HIGHLIGHTED.TGA", kEquippedHighlighted},
            {"INV_BACK_CONTAINER.TGA", kBack},
            {"INV_TITLE.TGA", {60, 60, 60}},
            {"INV_DESC.TGA", {100, 100, 100}},
            {"ITEMBOX.TGA", kItemBox},
            {"WORLD.TGA", kWorld},
            {"BEHIND.TGA", kBehind},
        };
        for (const auto& [name, colour] : textures) disktest::Touch(desktop / name, SolidTga(colour));
        // Glyph k (code 32 + k) is a white bar 1 + k % 5 pixels wide and 12 high.
        const fonttest::Grid grid = fonttest::MakeGrid(
            16, 14, 8, 12, [](int k) { return 1 + k % 5; }, 0, 11);
        fonttest::Grid image;
        image.width = image.height = 256;
        image.rgba.assign(256 * 256 * 4, 0);
        for (int y = 0; y < grid.height; ++y)
            std::memcpy(&image.rgba[static_cast<size_t>(y) * 256 * 4],
                        &grid.rgba[static_cast<size_t>(y) * static_cast<size_t>(grid.width) * 4],
                        static_cast<size_t>(grid.width) * 4);
        fonttest::WriteTga(root / "Data" / "Tex" / "_fonts_32bit_nomip" / "font_default.tga", image);
        StartInterfaceServices();
        zCView::InitScreenView(renderer->screenWidth, renderer->screenHeight, 32, nullptr);
        oCItemContainer::ResetCaches();
    }
    void TearDown() override {
        for (oCItemContainer* open : std::vector<oCItemContainer*>(oCItemContainer::GetOpenList())) open->Close();
        zCView::ReleaseScreenView();
        StopInterfaceServices();
        zresMan = nullptr;
        manager.reset();
        zrenderer = nullptr;
        renderer.reset();
        plat::DestroyMainWindow();
        zCTexture::texDepthMode = 1;
        zCTexture::texQualityLevel = 2;
        MobTest::TearDown();
    }
    // A frame of the open screens, or of what `draw` draws, on black.
    void DrawFrame(void (*draw)() = &oCItemContainer::DrawAllOpen) {
        renderer->StartFrame();
        renderer->Vid_Clear(zRGBA(0, 0, 0, 255), 3);
        draw();
        renderer->FlushAlphaSortQueue();
        zTRndBufferDesc d;
        ASSERT_EQ(renderer->Vid_Lock(d), 1);
        width = d.width, height = d.height;
        picture.assign(static_cast<size_t>(width) * static_cast<size_t>(height), Rgb{});
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = static_cast<uint8_t*>(d.buffer) + y * d.pitch + x * 4;
                picture[static_cast<size_t>(y * width + x)] = Rgb{p[2], p[1], p[0]};
            }
        renderer->Vid_Unlock();
    }
    Rgb At(int x, int y) const { return picture[static_cast<size_t>(y * width + x)]; }
    template <class Test>
    Box FindWhere(Test test, int x0 = 0, int y0 = 0, int x1 = INT_MAX, int y1 = INT_MAX) const {
        Box box;
        for (int y = std::max(y0, 0); y < std::min(y1, height); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, width); ++x)
                if (test(At(x, y))) box.Add(x, y);
        return box;
    }
    Box Find(const Rgb& colour, int x0 = 0, int y0 = 0, int x1 = INT_MAX, int y1 = INT_MAX) const {
        return FindWhere([&](const Rgb& c) { return Near(c, colour); }, x0, y0, x1, y1);
    }
    // The item's pixels in a box and the pixel row and column after it: a
    // view's picture leaves its last row and column to what lies below, the
    // item drawn into the view reaches them.
    int ItemPixelsIn(const Box& box) const {
        return FindWhere(IsItemBox, box.x0, box.y0, box.x1 + 2, box.y1 + 2).count;
    }
    // The item's pixels in the cell: a good part of it, around its middle.
    void ExpectItemInCell(const Box& cell, const char* what) const {
        const Box item = FindWhere(IsItemBox, cell.x0, cell.y0, cell.x1 + 2, cell.y1 + 2);
        const int w = cell.x1 - cell.x0 + 1, h = cell.y1 - cell.y0 + 1;
        EXPECT_GT(item.count, w * h / 4) << what;
        EXPECT_TRUE(IsItemBox(At(cell.x0 + w / 2, cell.y0 + h / 2))) << what;
        EXPECT_LE(std::abs((item.x0 + item.x1) - (cell.x0 + cell.x1)), w / 4) << what;
        EXPECT_LE(std::abs((item.y0 + item.y1) - (cell.y0 + cell.y1)), h / 4) << what;
    }
    // A new item (one reference for the caller): the purple box when
    // `boxed`, nothing to see without a visual.
    oCItem* Make(const char* instance, int amount, bool boxed) {
        auto* item = static_cast<oCItem*>(world->CreateVobFromInstance(oCWorld::kKindItem, instance));
        item->SetAmount(amount);
        if (boxed) {
            zCProgMeshProto* box = itembox::MakeBox("ITEMBOX", "ITEMBOX.TGA");
            item->SetVisual(box);
            box->Release();
        }
        return item;
    }
    oCItem* Add(oCItemContainer& screen, const char* instance, int amount, bool boxed = false) {
        oCItem* item = Make(instance, amount, boxed);
        oCItem* held = screen.Insert(item);
        item->Release();
        return held;
    }
    static void Select(oCItemContainer& screen, const oCItem* item) {
        for (int i = 0; i < screen.GetNumItems(); ++i)
            if (screen.GetItem(i) == item) screen.SetSelection(i);
    }

    std::unique_ptr<zCRnd_D3D> renderer;
    std::unique_ptr<zCResourceManager> manager;
    std::vector<Rgb> picture;
    int width = 0, height = 0;
};

// Three items in a chest screen: a stack of seven gold (selected), one
// apple and an equipped sword. The selected cell shows the highlighted slot
// with the count in its lower right corner; the others show their own
// slots without count; the cells stand side by side on the background.
TEST_F(ItemScreenOnGLTest, TheSelectedCellIsHighlightedAndAStackShowsItsCountInTheCorner) {
    zoptions->SetString("GAME", "invMaxColumns", "5");
    zoptions->SetString("GAME", "invMaxRows", "2");
    oCItemContainer::ResetCaches();
    oCItemContainer chest;
    oCItem* gold = Add(chest, "ITMI_GOLD", 7, true);
    Add(chest, "ITFO_APPLE", 1);
    oCItem* sword = Add(chest, "ITMW_SWORD", 1, true);
    sword->AddFlags(oCItem::ITEM_ACTIVE);
    chest.OpenScreenAt(0, 0, oCItemContainer::MODE_CONTAINER);
    ASSERT_TRUE(chest.HasInputFocus());
    Select(chest, gold);
    DrawFrame();
    ASSERT_EQ(chest.GetDrawnItemCells(), 3);

    const Box selected = Find(kHighlighted);
    ASSERT_FALSE(selected.Empty()) << "no highlighted cell";
    const int cellW = selected.x1 - selected.x0 + 1, cellH = selected.y1 - selected.y0 + 1;
    EXPECT_GT(cellW, 20);
    EXPECT_GT(cellH, 20);
    // One other plain cell holds the apple; the rest of the row and the
    // second row are empty cells, plain as well.
    const Box plain = Find(kSlot);
    ASSERT_FALSE(plain.Empty());
    EXPECT_EQ(plain.y0, selected.y0);
    EXPECT_GT(plain.x1, selected.x1);
    EXPECT_GT(plain.y1, selected.y1) << "the second row";
    const Box equipped = Find(kEquipped);
    ASSERT_FALSE(equipped.Empty()) << "no equipped cell";
    EXPECT_EQ(equipped.y0, selected.y0);
    EXPECT_EQ(equipped.x1 - equipped.x0, selected.x1 - selected.x0);
    EXPECT_TRUE(Find(kEquippedHighlighted).Empty());

    // The count "7": white ink inside the selected cell, all of it in the
    // cell's lower right quarter; the seven's glyph is 4 x 12 pixels.
    const Box ink = Find(kWhite, selected.x0, selected.y0, selected.x1 + 1, selected.y1 + 1);
    ASSERT_FALSE(ink.Empty()) << "no count in the selected cell";
    EXPECT_GE(ink.x0, selected.x0 + cellW / 2);
    EXPECT_GE(ink.y0, selected.y0 + cellH / 2);
    EXPECT_EQ(ink.x1 - ink.x0 + 1, 4);
    EXPECT_EQ(ink.y1 - ink.y0 + 1, 12);
    // Single pieces show no count.
    EXPECT_TRUE(Find(kWhite, equipped.x0, equipped.y0, equipped.x1 + 1, equipped.y1 + 1).Empty());

    // The description box below the grid: the mode's background with the
    // item's name in white.
    const Box box = Find(kBack, 0, plain.y1 + 2);  // below the grid and the line under it
    ASSERT_FALSE(box.Empty()) << "no description box";
    EXPECT_GT(box.x1 - box.x0, 8 * cellW);
    EXPECT_FALSE(Find(kWhite, box.x0, box.y0, box.x1 + 1, box.y1 + 1).Empty()) << "no title in the box";

    // The items themselves: each boxed item in its cell, the selected one
    // again in the description box; the apple, without a visual, shows
    // nothing, and nothing is drawn elsewhere.
    ExpectItemInCell(selected, "gold");
    ExpectItemInCell(equipped, "sword");
    EXPECT_GT(ItemPixelsIn(box), 100) << "no item in the description box";
    EXPECT_EQ(FindWhere(IsItemBox).count, ItemPixelsIn(selected) + ItemPixelsIn(equipped) + ItemPixelsIn(box));

    // The selection moves on: the highlight goes with it, the gold's cell
    // keeps its count and its item on a plain slot, and the description box
    // shows the apple.
    chest.PrevItem();
    DrawFrame();
    const Box moved = Find(kHighlighted);
    ASSERT_FALSE(moved.Empty());
    EXPECT_NE(moved.x0, selected.x0);
    EXPECT_TRUE(Near(At(selected.x0 + 2, selected.y0 + 2), kSlot));
    EXPECT_FALSE(Find(kWhite, selected.x0, selected.y0, selected.x1 + 1, selected.y1 + 1).Empty());
    ExpectItemInCell(selected, "gold, no longer selected");
    EXPECT_EQ(ItemPixelsIn(box), 0) << "the apple has no visual";
}

// One item drawn into a view as a cell draws it: an armour (no turn) seen
// straight on shows the box's front face as a square in the middle of the
// view, as large as the camera's distance (2.0506 times the box's half
// diagonal) and its field of view (45 degrees) make it; the view's own
// picture stays around it, nothing is drawn outside the view, and the
// private world, the camera light range and the event processing switch are
// as they were. An item last drawn in another world at the frame number the
// private world is at now is drawn all the same.
TEST_F(ItemScreenOnGLTest, AnItemDrawsInTheMiddleOfItsViewOverTheViewsPicture) {
    static oCItem* item;
    static zCWorld* renderWorld;
    static zCView* cell;
    item = Make("ITAR_LEATHER", 1, true);
    renderWorld = new zCWorld();
    cell = new zCView(0, 0, 8192, 8192);
    zCView::screenView->AddChild(cell);
    cell->SetBackgroundTexture("INV_SLOT.TGA");
    cell->MoveTo(2048, 2048);
    cell->Resize(2048, 2731);  // 160 x 160 pixels
    const int32_t keptRange = zTVobLightSet::cameraLightRange;
    zTVobLightSet::cameraLightRange = 1234;
    for (int frame = 0; frame < 2; ++frame) {
        item->SetLastTimeDrawn(renderWorld->GetBspTree()->frameCounter);
        DrawFrame([] {
            cell->Render();
            item->RenderToView(renderWorld, cell, false);
        });
        int x = 0, y = 0, w = 0, h = 0;
        cell->GetPixelRect(x, y, w, h);
        ASSERT_EQ(w, 160);
        ASSERT_EQ(h, 160);
        const Box inCell = FindWhere(IsItemBox, x, y, x + w, y + h);
        ASSERT_GT(inCell.count, 0) << frame;
        EXPECT_EQ(FindWhere(IsItemBox).count, inCell.count) << frame;
        // Half the face: 80 / tan(22.5 degrees) x 10 / (35.517 - 10) = 75.7.
        EXPECT_NEAR(inCell.x1 - inCell.x0 + 1, 151, 2) << frame;
        EXPECT_NEAR(inCell.y1 - inCell.y0 + 1, 151, 2) << frame;
        EXPECT_NEAR(inCell.count, 151 * 151, 151 * 4) << frame;
        EXPECT_LE(std::abs((inCell.x0 + inCell.x1) - (2 * x + w - 1)), 2) << frame;
        EXPECT_LE(std::abs((inCell.y0 + inCell.y1) - (2 * y + h - 1)), 2) << frame;
        // The rest of the view shows its picture (which leaves out the
        // view's last row and column).
        const int slot = Find(kSlot, x, y, x + w, y + h).count;
        EXPECT_GE(inCell.count + slot, (w - 1) * (h - 1)) << frame;
        EXPECT_EQ(Find(kSlot).count, slot) << frame;
        EXPECT_EQ(renderWorld->GetVobCount(), 0);
        EXPECT_EQ(zTVobLightSet::cameraLightRange, 1234);
        EXPECT_EQ(zCEventManager::s_suppressProcessing, 0);
    }
    zTVobLightSet::cameraLightRange = keptRange;
    zCView::screenView->RemoveChild(cell);
    delete cell;
    renderWorld->Release();
    item->Release();
}

// The box of the shine test: it notes the environment mapping of its
// material as it is drawn.
class NotingBox : public zCProgMeshProto {
public:
    bool Render(zTRenderContext& ctx) override {
        const zCMaterial* m = GetSubMeshMaterial(0);
        drawnWithEnvMapping = m && m->GetFlag(zCMaterial::FLAG_ENV_MAPPING);
        drawnStrength = m ? m->environmentalMappingStrength : -1.0f;
        return zCProgMeshProto::Render(ctx);
    }
    bool drawnWithEnvMapping = false;
    float drawnStrength = -1.0f;
};

// Metal and glass items shine: drawn into a view, the box's material has
// environment mapping of the strength of its item's material and its
// material group for that drawing; melee weapons and other materials draw
// without. After every drawing the material is as it was.
TEST_F(ItemScreenOnGLTest, MetalAndGlassItemsShineForTheirDrawingOnly) {
    static oCItem* item;
    static zCWorld* renderWorld;
    static zCView* cell;
    item = Make("ITAR_LEATHER", 1, false);
    zCMaterial* material = pmtest::Material("ITEMBOX");
    material->SetTexture(zSTRING("ITEMBOX.TGA"));
    zCMesh* source = pmtest::Cube(material, 10.0f);
    auto* box = new NotingBox;
    box->SetObjectName("SHINEBOX.3DS");
    zCProgMeshBuild::Build(source, box, nullptr, zCProgMeshBuild::NO_LOD);
    box->CreateVertexBuffer();
    source->Release();
    item->SetVisual(box);
    renderWorld = new zCWorld();
    cell = new zCView(0, 0, 8192, 8192);
    zCView::screenView->AddChild(cell);
    cell->MoveTo(2048, 2048);
    cell->Resize(2048, 2731);  // 160 x 160 pixels
    struct Case {
        int material;
        uint32_t mainFlag;
        zTMat_Group group;
        bool shines;
        float strength;
    };
    const Case cases[] = {
        {1, 16, zMAT_GROUP_UNDEF, false, 0.0f},       {2, 16, zMAT_GROUP_UNDEF, true, 0.8f},
        {2, 16, zMAT_GROUP_WOOD, true, 0.2f * 0.8f},  {5, 16, zMAT_GROUP_STONE, true, 0.6f * 0.4f},
        {5, 16, zMAT_GROUP_EARTH, true, 0.5f * 0.4f}, {2, oCItem::ITEM_KAT_NF, zMAT_GROUP_UNDEF, false, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "material " << c.material << " main flag " << c.mainFlag << " group "
                                        << c.group);
        item->GetScriptBlock()->SetInt(oCItem::OFS_MATERIAL, c.material);
        item->GetScriptBlock()->SetInt(oCItem::OFS_MAINFLAG, static_cast<int32_t>(c.mainFlag));
        material->SetMatGroup(c.group);
        box->drawnStrength = -1.0f;
        DrawFrame([] { item->RenderToView(renderWorld, cell, false); });
        ASSERT_GE(box->drawnStrength, 0.0f) << "not drawn";
        EXPECT_EQ(box->drawnWithEnvMapping, c.shines);
        if (c.shines) EXPECT_FLOAT_EQ(box->drawnStrength, c.strength);
        EXPECT_FALSE(material->GetFlag(zCMaterial::FLAG_ENV_MAPPING));
        EXPECT_FLOAT_EQ(material->environmentalMappingStrength, 1.0f);
    }
    zCView::screenView->RemoveChild(cell);
    delete cell;
    renderWorld->Release();
    item->Release();
    box->Release();
    material->Release();
}

// An item drawn into a view over the world: inside the view the item stands
// before the world's picture, wherever the view's depth was reset; outside
// the view the world's depth stays as it was, so nothing drawn later behind
// the world shows through there. Whether depth writes happened to be on or
// off before the item was drawn makes no difference.
TEST_F(ItemScreenOnGLTest, AnItemDrawnOverTheWorldResetsTheDepthOfItsViewOnly) {
    static oCItem* item;
    static zCWorld* renderWorld;
    static zCView* cell;
    static int depthWrite;
    static zCTexture *worldPicture, *behindPicture;
    worldPicture = zCTexture::LoadByName("WORLD.TGA", 0);
    behindPicture = zCTexture::LoadByName("BEHIND.TGA", 0);
    item = Make("ITAR_LEATHER", 1, true);
    renderWorld = new zCWorld();
    cell = new zCView(0, 0, 8192, 8192);
    zCView::screenView->AddChild(cell);
    cell->SetBackgroundTexture("INV_SLOT.TGA");
    cell->MoveTo(2048, 2048);
    cell->Resize(2048, 2731);  // 160 x 160 pixels
    for (const int writes : {1, 0}) {
        depthWrite = writes;
        item->SetLastTimeDrawn(renderWorld->GetBspTree()->frameCounter);
        DrawFrame([] {
            zCRenderer& r = *zrenderer;
            const zVECTOR2 topLeft(0, 0);
            const zVECTOR2 bottomRight(static_cast<float>(r.screenWidth), static_cast<float>(r.screenHeight));
            r.SetBlendFunc(zRND_ALPHA_FUNC_NONE);
            r.SetDepthCompare(zRND_ZBUFFER_CMP_ALWAYS);
            r.EnableDepthWrite(1);
            // The world: close to the eye all over the screen.
            r.DrawScreenQuad(worldPicture, topLeft, bottomRight, 2.0f, zVECTOR2(0, 0), zVECTOR2(1, 1),
                             zRGBA(255, 255, 255, 255));
            r.EnableDepthWrite(depthWrite);
            cell->Render();
            item->RenderToView(renderWorld, cell, false);
            // Something farther away than the world but nearer than the far
            // plane: it shows only where the depth was reset.
            r.SetBlendFunc(zRND_ALPHA_FUNC_NONE);
            r.SetDepthCompare(zRND_ZBUFFER_CMP_LESS);
            r.EnableDepthWrite(0);
            r.DrawScreenQuad(behindPicture, topLeft, bottomRight, 1000.0f, zVECTOR2(0, 0), zVECTOR2(1, 1),
                             zRGBA(255, 255, 255, 255));
            r.SetDepthCompare(zRND_ZBUFFER_CMP_ALWAYS);
            r.EnableDepthWrite(1);
        });
        int x = 0, y = 0, w = 0, h = 0;
        cell->GetPixelRect(x, y, w, h);
        const Box inCell = FindWhere(IsItemBox, x, y, x + w, y + h);
        EXPECT_GT(inCell.count, w * h / 2) << writes;
        const int behind = Find(kBehind).count;
        const int behindInCell = Find(kBehind, x, y, x + w, y + h).count;
        EXPECT_EQ(behind, behindInCell) << writes << ": the depth outside the view is kept";
        EXPECT_GE(behindInCell + inCell.count, (w - 1) * (h - 1)) << writes;
    }
    zCView::screenView->RemoveChild(cell);
    delete cell;
    renderWorld->Release();
    item->Release();
    worldPicture->Release();
    behindPicture->Release();
}

}  // namespace
}  // namespace mobtest
