// The outdoor sky's day variants: the frames of an animated layer texture
// are the variants, one day after the other, and each day variant brings its
// own day fog colour; worlds may have their own layer textures.
#include "engine/sky/tests/sky_testsupport.h"

#include "engine/foundation/tests/zOption_testsupport.h"
#include "engine/mesh/zMaterial.h"
#include "engine/render/zLensFlare.h"
#include "engine/render/zTexture.h"
#include "engine/sky/oBarrier.h"
#include "engine/sky/tests/zSkyOutdoor_testaccess.h"
#include "engine/sky/zSkyOutdoor.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

using namespace skytest;

namespace {

// A world with a name, as a loaded world file gives it.
class NamedWorld : public zCWorld {
public:
    explicit NamedWorld(const char* name) { worldName = name; }
};

// Makes textures that stand for loaded ones.
class TextureRenderer : public RecordingRenderer {
public:
    zCTexture* NewTexture() override { return new LoadedTexture(); }
};

class SkyDayTest : public optiontest::OptionTest {
protected:
    void SetUp() override {
        OptionTest::SetUp();
        MakeTree();
        zoptions = &Start();
        zrenderer = &renderer;
        zCTexture::ResetTextureSystem();
        zCTexture::texAutoConvert = 0;
        zCTexture::texturesEnabled = 1;
        zCSkyControler_Outdoor::ResetProcessSettings();
        SetFrame(20, 1000);
        const char* const colours[4] = {"10 20 30", "40 50 60", "70 80 90", "1 2 3"};
        for (int i = 0; i < 4; ++i) {
            options->SetString("SKY_OUTDOOR", zSTRING("zDayColor") + zSTRING(i), colours[i]);
            options->SetString("SKY_OUTDOOR", zSTRING("zDayColor") + zSTRING(i) + "_OW", colours[3 - i]);
        }
        // Three day variants of both day layers, two of the night sky.
        for (int i = 0; i < 3; ++i) {
            Compiled("SKYDAY_LAYER1_A" + std::to_string(i) + "-C.TEX");
            Compiled("SKYDAY_LAYER0_A" + std::to_string(i) + "-C.TEX");
        }
        for (int i = 0; i < 2; ++i) Compiled("SKYNIGHT_LAYER0_A" + std::to_string(i) + "-C.TEX");
    }
    void TearDown() override {
        zrenderer = nullptr;
        zoptions = nullptr;
        OptionTest::TearDown();
    }
    void Compiled(const std::string& name) { disktest::Touch(root / "Data" / "Tex" / "_compiled" / name); }
    // The name of the texture layer 0 is drawn with.
    static zSTRING LayerTexture(const zCSkyControler_Outdoor& sky) {
        const zCPolygon* poly = sky.GetLayer(0).poly;
        zCTexture* t = poly && poly->GetMaterial() ? poly->GetMaterial()->GetTexture() : nullptr;
        return t ? t->GetObjectName() : zSTRING("(none)");
    }

    TextureRenderer renderer;
};

TEST_F(SkyDayTest, EachDayShowsTheNextVariantWithItsFogColour) {
    auto* sky = new zCSkyControler_Outdoor();
    // Day states: variant (int)(days - 1 + time + 0.5) mod 3, truncated toward
    // zero; night states: (int)(days - 1 + time) mod 2 and the day fog stays.
    const struct {
        float days, time;
        const char* texture;
        int dayFogRed;  // of states 0, 1 and 7
    } cases[] = {
        {0, 0.0f, "SKYDAY_LAYER1_A0.TGA", 10},   {0, 0.2f, "SKYDAY_LAYER1_A0.TGA", 10},
        {1, 0.1f, "SKYDAY_LAYER1_A0.TGA", 10},   {2, 0.1f, "SKYDAY_LAYER1_A1.TGA", 40},
        {3, 0.2f, "SKYDAY_LAYER1_A2.TGA", 70},   {4, 0.1f, "SKYDAY_LAYER1_A0.TGA", 10},
        {2, 0.4f, "SKYNIGHT_LAYER0_A1.TGA", 10}, {3, 0.45f, "SKYNIGHT_LAYER0_A0.TGA", 10},
        {3, 0.5f, "SKYNIGHT_LAYER0_A0.TGA", 10}, {5, 0.2f, "SKYDAY_LAYER1_A1.TGA", 40},
    };
    for (const auto& c : cases) {
        sky->SetDayCounter(c.days);
        sky->SetTimeOfDay(c.time);
        sky->UpdateSkyState();
        EXPECT_EQ(LayerTexture(*sky), c.texture) << c.days << " " << c.time;
        for (int s : {0, 1, 7}) EXPECT_EQ(sky->GetState(s).fogColor[0], c.dayFogRed) << c.days << " " << c.time;
        EXPECT_EQ(sky->GetState(2).fogColor[0], 170.0f);  // not a day state
    }
    // The day colour reaches the interpolated state at the next update.
    sky->SetDayCounter(2);
    sky->SetTimeOfDay(0.1f);
    sky->UpdateSkyState();
    sky->UpdateSkyState();
    EXPECT_FLOAT_EQ(sky->GetMasterState().fogColor[1], 50.0f);
    sky->Release();
}

TEST_F(SkyDayTest, WorldsUseTheirOwnTexturesAndTheOldWorldItsColours) {
    Compiled("SKYDAY_OLDWORLD_LAYER1_A0-C.TEX");
    auto* old = new NamedWorld("OLDWORLD");
    auto* other = new NamedWorld("NEWWORLD");
    TestCamera cam;
    for (NamedWorld* world : {old, other}) {
        world->InsertVob(cam.vob);
        auto* sky = new zCSkyControler_Outdoor();
        sky->SetDayCounter(1);
        sky->SetTimeOfDay(0.1f);
        sky->UpdateSkyState();
        if (world == old) {
            // A texture of the world's own; one variant; the old world's colours.
            EXPECT_EQ(LayerTexture(*sky), "SKYDAY_OLDWORLD_LAYER1_A0.TGA");
            EXPECT_TRUE(sky->IsOldWorld());
            EXPECT_EQ(sky->GetState(0).fogColor[0], 1.0f);
        } else {
            // Without one, the common texture.
            EXPECT_EQ(LayerTexture(*sky), "SKYDAY_LAYER1_A0.TGA");
            EXPECT_FALSE(sky->IsOldWorld());
            EXPECT_EQ(sky->GetState(0).fogColor[0], 10.0f);
        }
        sky->Release();
        world->DetachVob(cam.vob);
    }
    old->Release();
    other->Release();
}

// The demo data's dome meshes, as the sky generator wrote them: the outdoor
// sky of the game puts its layers and the rain clouds on them and colours
// the dome with the colour layer.
// Snow flakes show their texture's animation, a frame further each second.
TEST_F(SkyDayTest, SnowShowsTheFramesOfItsTexture) {
    TestCamera cam;
    auto* sky = new zCSkyControler_Outdoor();
    sky->SetTimeOfDay(0.05f);
    sky->SetWeatherType(0);  // snows from now on
    sky->SetTimeOfDay(0.1f);
    zCOutdoorRainFX& snow = sky->GetRainFX();
    zCTexture* flakes = zCTexture::LoadByName("SKYDAY_LAYER1_A0.TGA", 0);
    ASSERT_TRUE(flakes && flakes->HasChains());
    flakes->SetCacheState(zRES_STATE_IN);  // as a loaded one
    snow.SetTextures(flakes, flakes);
    sky->SetCameraLocation(1);  // the weather pass draws nothing itself
    for (int i = 0; i < 20 && snow.GetDropCount() == 0; ++i) {
        SetFrame(20, 1000.0f + 20.0f * static_cast<float>(i));
        sky->UpdateWeather();
    }
    ASSERT_GT(snow.GetDropCount(), 0);
    std::vector<std::string> shown;
    for (int i = 0; i < 4; ++i) {
        SetFrame(1000, 3000.0f + 1000.0f * static_cast<float>(i));
        snow.Render(zRGBA(255, 255, 255, 255));
        shown.push_back(flakes->GetAniTexture() ? std::string(flakes->GetAniTexture()->GetObjectName()) : "");
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"SKYDAY_LAYER1_A1.TGA", "SKYDAY_LAYER1_A2.TGA", "SKYDAY_LAYER1_A0.TGA",
                                               "SKYDAY_LAYER1_A1.TGA"}));
    sky->Release();
    flakes->Release();
}

TEST_F(SkyDayTest, TheDemoDomesCarryTheLayers) {
    const std::filesystem::path demo =
        (std::filesystem::path(VELKOR_TEST_DATA) / ".." / ".." / ".." / ".." / "data" / "_WORK" / "DATA" / "MESHES")
            .lexically_normal();
    for (const char* name :
         {"SKYDOME_LAYER1.3DS", "SKYDOME_LAYER2.3DS", "SKYDOME_LAYER3.3DS", "SKYDOME_COLORLAYER.3DS"})
        std::filesystem::copy_file(demo / name, root / "Data" / "Meshes" / name);
    zCSkyControler_Outdoor::ReleaseColorLayerMesh();
    auto* sky = new zCSkyControler_Outdoor(1);
    for (int L = 0; L < 2; ++L) {
        const zTSkyLayer& layer = sky->GetLayer(L);
        ASSERT_NE(layer.domeMesh, nullptr) << L;
        EXPECT_TRUE(layer.useDome);
        EXPECT_NEAR(layer.domeMesh->GetBBox3D().GetMinHalfExtent(), 10.0f, 1e-3f);
        // Textured: the coordinates came along.
        float spread = 0;
        for (int i = 0; i < layer.domeMesh->GetNumPoly(); ++i)
            spread = std::max(spread, std::fabs(layer.domeMesh->Poly(i)->GetFeature(0)->texU - 0.5f));
        EXPECT_GT(spread, 0.5f) << L;
    }
    ASSERT_NE(sky->GetRainCloudLayer().domeMesh, nullptr);
    ASSERT_NE(zCSkyControler_OutdoorTestAccess::GetColorLayerMesh(), nullptr);
    sky->Release();
    zCSkyControler_Outdoor::ReleaseColorLayerMesh();
}

// The demo data's barrier dome, as the sky generator wrote it: the barrier
// finds its crown and start vertices in every quadrant for the lightning.
TEST_F(SkyDayTest, TheDemoBarrierDomeGivesTheLightningItsStartVertices) {
    const std::filesystem::path demo =
        (std::filesystem::path(VELKOR_TEST_DATA) / ".." / ".." / ".." / ".." / "data" / "_WORK" / "DATA" / "MESHES")
            .lexically_normal();
    std::filesystem::copy_file(demo / "MAGICFRONTIER_OUT.3DS", root / "Data" / "Meshes" / "MAGICFRONTIER_OUT.3DS");
    oCBarrier barrier;
    barrier.Init();
    ASSERT_NE(barrier.GetMesh(), nullptr);
    EXPECT_GE(barrier.GetTopVertex(), 0);
    for (int q = 1; q <= 4; ++q) EXPECT_GT(barrier.GetQuadrantCount(q), 0) << q;
}

// The demo data's flare sets hold the sun's.
TEST_F(SkyDayTest, TheDemoPresetsHoldTheSunsFlare) {
    const std::filesystem::path demo =
        (std::filesystem::path(VELKOR_TEST_DATA) / ".." / ".." / ".." / ".." / "data" / "_WORK" / "DATA" / "PRESETS")
            .lexically_normal();
    std::filesystem::copy_file(demo / "LENSFLARE.VLK", root / "Data" / "Presets" / "LENSFLARE.VLK");
    zCLensFlareFX::LoadAll();
    const zCLensFlareFX* sun = zCLensFlareFX::FindSet("ZSUN_FLARE");
    ASSERT_NE(sun, nullptr);
    ASSERT_EQ(sun->flares.size(), 5u);
    for (const zTLensFlare& flare : sun->flares) {
        EXPECT_EQ(flare.type, zFLARE_TYPE_FLARE);
        ASSERT_NE(flare.material, nullptr);
        EXPECT_NE(flare.material->GetTextureName().find("ZFLARE_"), zSTRING::npos);
    }
    zCLensFlareFX::ReleaseAll();
}

}  // namespace
