// The frames of a new game on the demo level: the game world's sky and the
// clock of a fixed-step run, and the sky drawn before or after the world.
#include "engine/foundation/zOption.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zMesh.h"
#include "engine/render/zLightMap.h"
#include "engine/render/zRndD3D.h"
#include "engine/script/zParser.h"
#include "engine/sky/oBarrier.h"
#include "engine/sky/zSkyOutdoor.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"
#include "engine/startup/zEngine.h"
#include "engine/ui/zView.h"
#include "engine/ui/zViewDraw.h"
#include "game/bindings/tests/oDemoLevel_testsupport.h"
#include "game/bindings/tests/oFramePicture_testsupport.h"
#include "game/session/oGameClock.h"
#include "game/session/oGameOptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace demolevel;
using demopicture::DrawAndRead;
using demopicture::FramePicture;
using demopicture::ShowTheSession;

class FrameDemoTest : public DemoLevelTest {};

TEST_F(FrameDemoTest, FixedStepFramesRunTheClockUnderTheGameWorldsSky) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc&, InjectedKeys&) {
        Frame(game, world);
        const float total = ztimer.totalMillis;
        for (int i = 0; i < 5; ++i) Frame(game, world);
        EXPECT_FLOAT_EQ(ztimer.frameMillis, 40.0f);
        EXPECT_NEAR(ztimer.totalMillis - total, 200.0f, 0.01f);
        // An outdoor level is drawn under the barrier sky the game world brings.
        zCSkyControler* sky = world.GetActiveSkyControler();
        ASSERT_NE(sky, nullptr);
        const bool outdoor = world.GetBspTree()->GetBspTreeMode() == zCBspTree::zBSP_MODE_OUTDOOR;
        EXPECT_EQ(dynamic_cast<oCSkyControler_Barrier*>(sky) != nullptr, outdoor);
    });
}

// "ZTOGGLE RENDERORDER" draws the sky after the world, its layers at the far
// depth behind it: outdoors at noon, looking past the hills to the far hill
// at the level's end, the picture is the same as with the sky drawn first:
// the same clouds above the hills (not the flat colour the screen is
// cleared with) and every hill in front of them, the farthest too.
TEST_F(FrameDemoTest, TheSkyDrawnAfterTheWorldShowsTheSameSkyBehindIt) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc& hero, InjectedKeys&) {
        PlaceAt(hero, zVECTOR3(-350, 100, 1800));  // outdoors by the pond
        hero.FaceDirection(zVECTOR3(0.7071f, 0, 0.7071f));  // the far hill beyond the near ones
        game.GetGameClock()->SetTime(12, 0);
        ShowTheSession(game);
        hero.SetShowVisual(false);  // his idle motion is no part of the comparison
        for (int i = 0; i < 40; ++i) Frame(game, world);  // the camera settles behind him
        game.SetForcedFrameTime(0.0f);  // the clouds stand still between the two pictures
        const FramePicture first = DrawAndRead(&game);
        ASSERT_GT(first.width, 0);
        zSTRING reply;
        ASSERT_TRUE(EvalEngineConsoleCommand("ZTOGGLE RENDERORDER", reply));
        ASSERT_EQ(GetEngineSkyLast(), 1);
        for (int i = 0; i < 3; ++i) game.DrawFrame();  // the sky's relight frames
        const FramePicture last = DrawAndRead(&game);
        EvalEngineConsoleCommand("ZTOGGLE RENDERORDER", reply);
        ASSERT_EQ(GetEngineSkyLast(), 0);
        ASSERT_EQ(last.width, first.width);

        // Above the hills: the same clouds, not one flat colour.
        const int band = first.height / 8;
        long difference = 0;
        int least = 255 * 3, most = 0;
        for (int y = 0; y < band; ++y)
            for (int x = 0; x < first.width; ++x) {
                const FramePicture::Rgb a = first.At(x, y), b = last.At(x, y);
                difference += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
                least = std::min(least, b.r + b.g + b.b);
                most = std::max(most, b.r + b.g + b.b);
            }
        EXPECT_GT(most - least, 30) << "the sky drawn last is one flat colour";
        EXPECT_LT(difference / (band * first.width), 12) << "the sky drawn last differs from the sky drawn first";
        // Every hill stays in front of the sky: no pixel of the land (the
        // far hills grey in the haze) turns into the sky's blue.
        const auto isSky = [](const FramePicture::Rgb& c) { return c.b - c.r > 50; };
        int covered = 0, lowest = -1;
        for (int y = 0; y < first.height; ++y)
            for (int x = 0; x < first.width; ++x)
                if (!isSky(first.At(x, y)) && isSky(last.At(x, y))) ++covered, lowest = y;
        EXPECT_LT(covered, first.width * first.height / 1000)
            << "the sky drawn last hides land, down to row " << lowest;
    });
}

// Outdoors at noon the cloud layers of the dome stand above the hills: the
// sky shows their texture, not the flat fog colour the screen is cleared
// with, and down to the hills it changes from row to row without a hard
// edge.
TEST_F(FrameDemoTest, TheSkyAboveTheHillsShowsItsDomeLayers) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc& hero, InjectedKeys&) {
        PlaceAt(hero, zVECTOR3(-350, 100, 1800));  // outdoors by the pond, hills ahead
        game.GetGameClock()->SetTime(12, 0);
        ShowTheSession(game);
        for (int i = 0; i < 5; ++i) Frame(game, world);
        const FramePicture shot = DrawAndRead(&game);
        ASSERT_GT(shot.width, 0);
        zCSkyControler* sky = world.GetActiveSkyControler();
        ASSERT_NE(sky, nullptr);
        const zRGBA fog = sky->GetBackgroundColor();
        // Sky pixels are bluer than green; the grass of the hills is not.
        const auto isSky = [](const FramePicture::Rgb& c) { return c.b >= c.g; };

        // The band above the highest hill: the layer's clouds, not one colour.
        const int band = shot.height / 8;
        int fogColoured = 0, least = 255 * 3, most = 0;
        for (int y = 0; y < band; ++y)
            for (int x = 0; x < shot.width; ++x) {
                const FramePicture::Rgb c = shot.At(x, y);
                ASSERT_TRUE(isSky(c)) << x << "," << y;
                if (std::abs(c.r - fog.r) + std::abs(c.g - fog.g) + std::abs(c.b - fog.b) <= 6) ++fogColoured;
                least = std::min(least, c.r + c.g + c.b);
                most = std::max(most, c.r + c.g + c.b);
            }
        EXPECT_LT(fogColoured, band * shot.width / 4) << "the sky above the hills is the fog colour";
        EXPECT_GT(most - least, 30) << "the sky above the hills is one flat colour";

        // Down every column to the hills: no jump between two sky rows.
        int worst = 0, skyRows = 0;
        for (int x = 0; x < shot.width; x += 4)
            for (int y = 1; y < shot.height && isSky(shot.At(x, y)); ++y, ++skyRows) {
                const FramePicture::Rgb a = shot.At(x, y - 1), b = shot.At(x, y);
                worst = std::max(worst, std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b));
            }
        EXPECT_GT(skyRows, band * shot.width / 4);
        EXPECT_LT(worst, 60) << "a hard edge in the sky";
    });
}

// Another screen resolution, as the video options apply it, makes a new
// port: the level's lightmaps, made at run time and kept locked, are saved
// and written back, and the level is drawn on.
TEST_F(FrameDemoTest, AResolutionChangeKeepsTheLevelsLightmaps) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc&, InjectedKeys&) {
        Frame(game, world);
        std::set<zCTexture*> lightmaps;
        zCMesh* level = world.GetBspTree()->GetMesh();
        ASSERT_NE(level, nullptr);
        for (int i = 0; i < level->GetNumPoly(); ++i)
            if (zCLightMap* lightmap = level->Poly(i)->GetLightMap())
                if (lightmap->GetTexture()) lightmaps.insert(lightmap->GetTexture());
        ASSERT_FALSE(lightmaps.empty());
        for (zCTexture* t : lightmaps) ASSERT_EQ(t->GetCacheLocked(), 1);

        std::vector<std::string> traces;
        zCRnd_D3D::traceHook = [&](const zSTRING& text) { traces.emplace_back(text.ToChar()); };
        const int width = zrenderer->screenWidth == 640 ? 800 : 640;
        zCView::InitScreenView(width, width * 3 / 4, 32, nullptr);
        zCRnd_D3D::traceHook = nullptr;
        EXPECT_EQ(zrenderer->screenWidth, width);
        const auto counted = [&](const std::string& start) {
            for (const std::string& line : traces)
                if (line.rfind(start, 0) == 0) return std::stoi(line.substr(start.size()));
            return -1;
        };
        const int saved = counted("X: Number of saved textures:");
        EXPECT_GE(saved, static_cast<int>(lightmaps.size()));
        EXPECT_EQ(counted("X: Number of rebuild textures:"), saved);
        for (zCTexture* t : lightmaps) EXPECT_EQ(t->GetCacheLocked(), 1);
        Frame(game, world);
    });
}

// The options' video mode: after the switch the newer views (a document,
// the choice box, the trade screen hang below the root view) cover the new
// screen, as the classic views do.
TEST_F(FrameDemoTest, TheChosenVideoModeLaysTheNewerViewsOutForTheNewScreen) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc&, InjectedKeys&) {
        Frame(game, world);
        zoptions->SetInt("INTERNAL", "extendedMenu", 1);
        int chosen = -1, offered = 0;
        for (int i = 0; i < zrenderer->Vid_CountModes() && chosen < 0; ++i) {
            zTRndVideoMode m{};
            if (!zrenderer->Vid_GetModeInfo(m, i) || !ogame_options::IsVideoModeOffered(m.width, m.height, m.bpp, true))
                continue;
            if (m.width != zrenderer->screenWidth && m.height != zrenderer->screenHeight) chosen = offered;
            ++offered;
        }
        ASSERT_GE(chosen, 0) << "the renderer offers no other mode";
        zoptions->SetInt("INTERNAL", "vidResIndex", chosen);
        zCViewDraw* root = zCViewDraw::GetRootView();
        ASSERT_NE(root, nullptr);
        auto* page = new zCViewDraw();
        root->AddChild(page);
        page->SetVirtualOrigin(0, 0);
        page->SetVirtualExtent(8192, 8192);
        zCScriptParser menus;
        RegisterMenuScriptFunctions(menus);
        ASSERT_EQ(menus.CompileSourceText("MENU.D", "FUNC VOID APPLY() { APPLY_OPTIONS_VIDEO(); };\n"), 0);
        ASSERT_GE(menus.LinkCode(), 0);
        const int widthBefore = zrenderer->screenWidth;
        menus.CallScriptFunctionByName("APPLY");
        ASSERT_NE(zrenderer->screenWidth, widthBefore);
        int x = 0, y = 0, w = 0, h = 0;
        root->GetPixelRect(x, y, w, h);
        EXPECT_EQ(w, zrenderer->screenWidth);
        EXPECT_EQ(h, zrenderer->screenHeight);
        page->GetPixelRect(x, y, w, h);
        EXPECT_EQ(w, zrenderer->screenWidth);
        EXPECT_EQ(h, zrenderer->screenHeight);
        root->RemoveChild(page);
        page->Release();
        Frame(game, world);
    });
}

// The world and its sky outlive a game: a new game started after days of
// play starts the sky at its first day, as the clock does (the sky's day
// pictures and weather follow its day counter).
TEST_F(FrameDemoTest, ANewGameStartsTheSkyAtItsFirstDay) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc&, InjectedKeys&) {
        Frame(game, world);
        auto* sky = dynamic_cast<zCSkyControler_Outdoor*>(world.PickSkyControler());
        ASSERT_NE(sky, nullptr);
        sky->SetDayCounter(5);
        game.SetWorldTime(5, 20, 0);
        Frame(game, world);
        EXPECT_EQ(sky->GetDayCounter(), 5.0f);

        game.LoadGame(-2, "DEMOLEVEL.VLK");
        ASSERT_EQ(world.PickSkyControler(), sky);
        EXPECT_EQ(sky->GetDayCounter(), 0.0f);
        Frame(game, world);
        EXPECT_EQ(sky->GetDayCounter(), 0.0f);
    });
}

}  // namespace
