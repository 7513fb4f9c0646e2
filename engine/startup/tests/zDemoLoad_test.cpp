// The demo level's world file loaded by the started engine on a fresh data
// root: the load itself reads, converts and hands to the graphics device
// every texture the level draws, so that the first frame after it has none
// of that work left.
#include "engine/foundation/zResource.h"
#include "engine/frame/zWinWindow.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/render/zLightMap.h"
#include "engine/render/zTexture.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"
#include "engine/startup/tests/zDemo_testsupport.h"
#include "engine/startup/tests/zEngine_testsupport.h"
#include "engine/world/zWorld.h"
#include "platform/window/window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

class DemoLoadTest : public enginetest::EngineTest {
protected:
    void SetUp() override {
        injectScripts = false;
        EngineTest::SetUp();
        const std::string copyError = demotest::CopyFreshDemoData(root);
        ASSERT_TRUE(copyError.empty()) << copyError;
        SetOptionsExecutableDirectory(zSTRING((root / "SYSTEM").string()));
    }
};

// The percentages a load shows.
class RecordedProgress : public zCWorldProgress {
public:
    void SetPercent(int percent) override { shown.push_back(percent); }
    void EnterSubRange(int, int) override { ++depth; }
    void LeaveSubRange() override { --depth; }
    std::vector<int> shown;
    int depth = 0;
};

// The textures of a level: its materials' and its lightmaps'.
std::set<zCTexture*> LevelTextures(zCWorld& world) {
    std::set<zCTexture*> textures;
    zCMesh* mesh = world.GetBspTree()->GetMesh();
    for (int i = 0; mesh && i < mesh->GetNumPoly(); ++i) {
        const zCPolygon* poly = mesh->Poly(i);
        if (poly->GetMaterial() && poly->GetMaterial()->GetTexture())
            textures.insert(poly->GetMaterial()->GetTexture());
        if (poly->GetLightMap() && poly->GetLightMap()->GetTexture())
            textures.insert(poly->GetLightMap()->GetTexture());
    }
    return textures;
}

TEST_F(DemoLoadTest, TheLoadLeavesEveryLevelTextureConvertedLoadedAndOnTheDevice) {
    enginetest::RunInChild([&] {
        ParseCommandLine("-zwindow");
        ASSERT_TRUE(CreateApplicationWindow(true));
        void* window = plat::MainWindowHandle();
        auto* engine = new zCEngine();
        ASSERT_EQ(StartEngine(window), 1);
        {
            RecordedProgress progress;
            auto* world = new zCWorld;
            world->SetProgressBar(&progress);
            ASSERT_EQ(world->OpenWorldFile("DEMOLEVEL.VLK", 0), 1);
            world->SetProgressBar(nullptr);
            EXPECT_EQ(progress.depth, 0);
            ASSERT_FALSE(progress.shown.empty());
            EXPECT_EQ(progress.shown.back(), 100);

            const std::set<zCTexture*> textures = LevelTextures(*world);
            ASSERT_FALSE(textures.empty());
            // What the engine wrote: the compiled textures among it.
            std::set<std::string> written;
            for (const auto& file : demotest::EngineWrittenFiles(root)) written.insert(file.filename().string());
            bool sawLightmap = false, sawFile = false;
            for (zCTexture* texture : textures) {
                const std::string name = texture->GetObjectName().c_str();
                SCOPED_TRACE(name);
                EXPECT_EQ(texture->GetCacheState(), zRES_STATE_IN);
                EXPECT_TRUE(texture->IsPreparedForDrawing());
                // A texture named after a file was converted from it.
                const size_t dot = name.rfind('.');
                if (dot == std::string::npos) {
                    sawLightmap = true;
                    continue;
                }
                sawFile = true;
                EXPECT_TRUE(written.count(name.substr(0, dot) + "-C.TEX")) << "no compiled texture written";
            }
            EXPECT_TRUE(sawFile);
            EXPECT_TRUE(sawLightmap);
            world->Release();
        }
        ASSERT_EQ(StopEngine(), 1);
        delete engine;
    });
}

}  // namespace
