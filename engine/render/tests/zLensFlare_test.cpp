// Lens flares: the archive form of a set, corona strength, and where and
// whether a set is drawn around its light.
#include "engine/render/zLensFlare.h"

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zMaterial.h"
#include "engine/render/tests/zDrawTestSupport.h"
#include "engine/render/tests/zRendererStub.h"
#include "engine/render/zCamera.h"
#include "engine/world/zVobLight.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// Stands in for the real renderer and keeps a list of what would have been drawn. The draw tests
// place a light, let the set draw itself, and then check the number, order, centre and alpha of
// the recorded polygons. The other tests need no renderer and work on the sets and archives alone.
class FlareRenderer : public zCRendererStub {
public:
    struct Poly {
        float x, y;  // centre on screen
        uint8_t alpha;
    };
    void RenderPoly(zCPolygon* poly) override {
        float x = 0, y = 0;
        // The mean of the clipped corners is the centre of the quad. Each term is divided as it is
        // added, so a polygon without clipped corners leaves the centre at (0, 0) and divides
        // nothing.
        for (int i = 0; i < poly->numClipVert; ++i) {
            const zCVertexTransform* t = poly->clipVertList[i]->GetTransform();
            x += t->screenX / poly->numClipVert;
            y += t->screenY / poly->numClipVert;
        }
        // The alpha is copied at the moment of the call, so a later change to the material doesn't
        // alter the record. A polygon without a material counts as alpha 0.
        polys.push_back({x, y, poly->material ? poly->material->GetColor().alpha : uint8_t(0)});
    }
    std::vector<Poly> polys;
};

// The caller holds the reference and has to release the set. The name should be free, because sets
// are looked up by it.
zCLensFlareFX* MakeSet(const char* name) {
    auto* set = new zCLensFlareFX();
    set->SetObjectName(name);
    return set;
}

// Writes the sets one after another into a single archive and returns a copy of the bytes, which
// outlives the local buffer.
std::vector<uint8_t> WriteSets(const std::vector<zCLensFlareFX*>& sets, int mode) {
    zCBuffer buffer;
    zCArchiver* out = zarcFactory.OpenWriteBuffer(&buffer, mode, 0);
    for (zCLensFlareFX* set : sets) out->WriteObject(set);
    // The archiver is closed before the buffer is read, so that anything it still writes on
    // closing is among the returned bytes.
    out->Close();
    out->Release();
    return std::vector<uint8_t>(buffer.GetDataPtr(), buffer.GetDataPtr() + buffer.GetUsedBytes());
}

// Reads back just the first object of the archive, whatever follows it. The result is null if no
// archiver can be opened on the bytes; otherwise the caller has to release it.
zCLensFlareFX* ReadSet(const std::vector<uint8_t>& bytes) {
    zCBuffer buffer(static_cast<int>(bytes.size()));
    buffer.WriteBytes(bytes.data(), static_cast<int>(bytes.size()));
    // Filling the buffer moves its position to the end, and the archiver has to start at the first
    // byte.
    buffer.Rewind();
    zCArchiver* in = zarcFactory.OpenReadBuffer(buffer);
    if (!in) return nullptr;
    auto* set = in->ReadObjectAs<zCLensFlareFX>("");
    in->Close();
    in->Release();
    return set;
}

TEST(LensFlare, SetWrittenAndReadBackIsEqual) {
    zCLensFlareFX* set = MakeSet("SUNFLARE");
    set->AddFlare("CORONA.TGA", zFLARE_TYPE_CORONA, 500.0f, 128.0f, 10.0f, 3000.0f, 0.0f, 1.0f);
    set->AddFlare("GLOW.TGA", zFLARE_TYPE_GLOW, 40.0f, 200.0f, 0.0f, 0.0f, 0.0f, 0.5f);
    set->AddFlare("RING.TGA", zFLARE_TYPE_FLARE, 250.0f, 64.0f, 0.0f, 0.0f, 0.75f, 1.0f);
    set->setFade = 0.25f;
    // A glow next to a corona and a flare makes the set mixed. AddFlare keeps this mode up to
    // date, and the copy must arrive at the same one.
    EXPECT_EQ(set->visibilityMode, zCLensFlareFX::VIS_MIXED);
    for (int mode : {zARC_MODE_ASCII, zARC_MODE_ASCII_PROPS, zARC_MODE_BINARY, zARC_MODE_BIN_SAFE}) {
        const std::vector<uint8_t> bytes = WriteSets({set}, mode);
        // The bytes already hold the name, so clearing it here frees "SUNFLARE" for the copy that
        // is read next.
        set->SetObjectName("");  // names of sets are unique
        zCLensFlareFX* copy = ReadSet(bytes);
        ASSERT_NE(copy, nullptr) << mode;
        EXPECT_EQ(copy->GetObjectName(), "SUNFLARE") << mode;
        ASSERT_EQ(copy->flares.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            const zTLensFlare& a = set->flares[i];
            const zTLensFlare& b = copy->flares[i];
            EXPECT_EQ(b.type, a.type) << mode << " " << i;
            EXPECT_FLOAT_EQ(b.size, a.size) << mode << " " << i;
            EXPECT_FLOAT_EQ(b.alpha, a.alpha);
            EXPECT_FLOAT_EQ(b.rangeMin, a.rangeMin);
            EXPECT_FLOAT_EQ(b.rangeMax, a.rangeMax);
            EXPECT_FLOAT_EQ(b.posScale, a.posScale);
            EXPECT_FLOAT_EQ(b.fade, a.fade);
            EXPECT_EQ(b.material->GetTextureName(), a.material->GetTextureName());
            EXPECT_EQ(b.material->GetAlphaBlendFunc(), zRND_ALPHA_FUNC_ADD);
            // The alpha of a flare also has to reach the colour of its material: 128, 200 and 64
            // for the three flares.
            EXPECT_EQ(b.material->GetColor().alpha, static_cast<uint8_t>(a.alpha));
        }
        EXPECT_FLOAT_EQ(copy->setFade, 0.25f);
        EXPECT_EQ(copy->visibilityMode, zCLensFlareFX::VIS_MIXED);
        // The copy goes first and the original takes its name back afterwards, so the two don't
        // hold it at once and the next mode starts from the same state.
        copy->Release();
        set->SetObjectName("SUNFLARE");
    }
    // A second set of a taken name is read without a name.
    testsupport::LogCapture log;
    // This time the original keeps its name while the archive is read, which provokes the clash.
    zCLensFlareFX* twin = ReadSet(WriteSets({set}, zARC_MODE_ASCII));
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(twin->GetObjectName(), "");
    EXPECT_EQ(log.Count("SUNFLARE exists already"), 1);
    // The lookup ignores case and still finds the original, not the twin.
    EXPECT_EQ(zCLensFlareFX::FindSet("sunflare"), set);
    twin->Release();
    set->Release();

    // Glows only, or none at all.
    zCLensFlareFX* glows = MakeSet("GLOWS");
    glows->AddFlare("", zFLARE_TYPE_GLOW, 10, 10, 0, 0, 0, 1);
    EXPECT_EQ(glows->visibilityMode, zCLensFlareFX::VIS_GLOWS_ONLY);
    zCLensFlareFX* coronas = MakeSet("CORONAS");
    coronas->AddFlare("", zFLARE_TYPE_CORONA, 10, 10, 0, 0, 0, 1);
    // A set with a corona and no glow has to come back with the matching mode, although it has
    // only one flare.
    zCLensFlareFX* copy = ReadSet(WriteSets({coronas}, zARC_MODE_ASCII));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->visibilityMode, zCLensFlareFX::VIS_NO_GLOWS);
    copy->Release();
    coronas->Release();
    glows->Release();
}

TEST(LensFlare, CoronaStrengthRisesAndFallsOverItsRange) {
    struct Case {
        float z, alpha;
        int strength;
    };
    // The strength is sin(pi * (z - min) / (max - min)) * 2 * alpha, capped at 255. For z 325 in
    // the range 100 to 1000 the fraction is 225 / 900 = 0.25, and 0.7071 * 200 gives 141. At z 550
    // with alpha 200 the product is 400 and is cut to 255.
    const Case cases[] = {
        {100.0f, 100.0f, 0},  // exactly at range min
        {550.0f, 100.0f, 200},  // halfway: 2 alpha
        {550.0f, 200.0f, 255},  // at most 255
        {325.0f, 100.0f, 141},  // a quarter: sin(pi / 4) 2 alpha
        {1000.0f, 100.0f, 0},  // at the range's end
    };
    for (const Case& c : cases)
        EXPECT_EQ(zCLensFlareFX::CoronaStrength(c.z, 100.0f, 1000.0f, c.alpha), c.strength) << c.z << " " << c.alpha;
    // With min equal to max the fraction would divide by zero, so the expected strength is plainly
    // 0.
    EXPECT_EQ(zCLensFlareFX::CoronaStrength(5.0f, 10.0f, 10.0f, 100.0f), 0) << "an empty range";
}

// A camera at (0, 0, -500) looking along +z with an 800 x 600 viewport.
class LensFlareDrawTest : public testing::Test {
protected:
    void SetUp() override {
        zrenderer = &renderer;
        zCVertexTransform::ResetFramePool();
        // The fade of a set depends on the frame time, so a fixed 20 ms makes its steps
        // predictable.
        ztimer.frameMillis = 20.0f;
        cameraVob = new zCVob();
        cameraVob->SetWorldPos(zVECTOR3(0, 0, -500));
        camera.SetCameraVob(cameraVob);
        camera.MakeActive();
        // Centre and scale give the projection used in the expected values: screen x = 400 + x *
        // 400 / depth and screen y = 300 - y * 400 / depth.
        camera.centerX = 400;
        camera.centerY = 300;
        camera.scaleX = camera.scaleY = 400;
        camera.viewportX0 = 0;
        camera.viewportY0 = 0;
        camera.viewportX1 = 800;
        camera.viewportY1 = 600;
        light = new zCVobLight();
        set = MakeSet("TESTSET");
    }
    void TearDown() override {
        set->Release();
        light->Release();
        cameraVob->Release();
        zCLensFlareFX::ReleaseAll();
        // The active camera and the renderer are members of this fixture, so the global pointers
        // to them are cleared before they are destroyed.
        zCViewCamera::activeCam = nullptr;
        zrenderer = nullptr;
    }
    void Add(int type, float size, float alpha, float posScale, float rangeMin = 0, float rangeMax = 0) {
        set->AddFlare("", type, size, alpha, rangeMin, rangeMax, posScale, 1.0f);
        // The flare is added without a texture name, so a texture made in memory is assigned to
        // its material directly.
        set->flares.back().material->AssignTexture(&maker.Texture());
    }
    FlareRenderer renderer;
    PolyMaker maker;
    zCVob* cameraVob = nullptr;
    zCViewCamera camera;
    zCVobLight* light = nullptr;
    zCLensFlareFX* set = nullptr;
};

TEST_F(LensFlareDrawTest, FlaresLieAlongTheLineThroughTheScreenCentre) {
    Add(zFLARE_TYPE_FLARE, 250, 255, 0.5f);
    Add(zFLARE_TYPE_FLARE, 250, 255, 0.0f);
    light->SetWorldPos(zVECTOR3(100, 50, 0));  // screen (480, 260)
    // The light has depth 500, so it lands at 400 + 100 * 400 / 500 = 480 and 300 - 50 * 400 / 500
    // = 260. A flare lies at light + posScale * (centre - light): scale 0.5 gives (440, 280), and
    // scale 0 stays on the light.
    set->DrawFlareSet(light);
    ASSERT_EQ(renderer.polys.size(), 2u);
    EXPECT_NEAR(renderer.polys[0].x, 440.0f, 0.01f);
    EXPECT_NEAR(renderer.polys[0].y, 280.0f, 0.01f);
    EXPECT_NEAR(renderer.polys[1].x, 480.0f, 0.01f);
    EXPECT_EQ(renderer.polys[1].alpha, 255);

    renderer.polys.clear();
    // The same rule from a given screen point: 100 + 0.5 * 300 = 250 across and 100 + 0.5 * 200 =
    // 200 down.
    set->DrawFlaresAt(100, 100);
    ASSERT_EQ(renderer.polys.size(), 2u);
    EXPECT_NEAR(renderer.polys[0].x, 250.0f, 0.01f);
    EXPECT_NEAR(renderer.polys[0].y, 200.0f, 0.01f);
    renderer.polys.clear();
    set->DrawFlaresAt(-1, 100);  // outside the viewport
    EXPECT_TRUE(renderer.polys.empty());
}

TEST_F(LensFlareDrawTest, NothingBehindTheCameraOrBeyondTheFlareDistance) {
    Add(zFLARE_TYPE_FLARE, 250, 255, 0.5f);
    Add(zFLARE_TYPE_GLOW, 40, 255, 0.0f);
    struct Case {
        float worldZ;  // camera depth = worldZ + 500
        size_t polys;
    };
    // Without a world the flare distance is 5000; the camera sees that far.
    camera.SetFarClipDistance(10000.0f);
    // The depths are -100, 0, 5000, 4999 and 500. Depth 0 and the flare distance itself are both
    // excluded, and inside these bounds the flare and the glow are both drawn.
    for (const Case& c : {Case{-600, 0}, Case{-500, 0}, Case{4500, 0}, Case{4499, 2}, Case{0, 2}}) {
        renderer.polys.clear();
        light->SetWorldPos(zVECTOR3(0, 0, c.worldZ));
        set->DrawFlareSet(light);
        EXPECT_EQ(renderer.polys.size(), c.polys) << c.worldZ;
    }
}

TEST_F(LensFlareDrawTest, HiddenLightDropsCoronasAndFadesFlaresWhileGlowsStay) {
    Add(zFLARE_TYPE_CORONA, 500, 100, 0.0f);
    Add(zFLARE_TYPE_FLARE, 250, 200, 0.5f);
    light->SetWorldPos(zVECTOR3(5000, 0, 0));  // far right of the screen
    // The light projects to x = 400 + 5000 * 400 / 500 = 4400, far outside the 800 wide viewport.
    set->DrawFlareSet(light);
    EXPECT_TRUE(renderer.polys.empty()) << "a set without glows draws nothing off screen";

    Add(zFLARE_TYPE_GLOW, 40, 100, 0.0f);
    // The earlier call, which drew nothing, must not have faded the set either: setFade is
    // expected at 0.9 after this one, not at 0.8.
    set->DrawFlareSet(light);
    // The corona is dropped; the flare fades from 1 by 20 ms * 0.005; the glow stays.
    ASSERT_EQ(renderer.polys.size(), 2u);
    EXPECT_EQ(renderer.polys[0].alpha, static_cast<uint8_t>(200 * 0.9f));
    EXPECT_FLOAT_EQ(set->setFade, 0.9f);
    // Index 2 is the glow, added after the corona and the flare. It steps down its own fade from 1
    // to 0.9, apart from the setFade of the set.
    EXPECT_FLOAT_EQ(set->flares[2].fade, 0.9f);
}

// Seeds for the lens-flare fuzz target: two sets in every archive mode (run
// with VELKOR_WRITE_FUZZ_SEEDS=<repository>/fuzz/corpus).
TEST(LensFlareSeeds, WritesFuzzSeeds) {
    // Without the variable the test is skipped, so a normal run writes no files.
    const char* dir = std::getenv("VELKOR_WRITE_FUZZ_SEEDS");
    if (!dir) GTEST_SKIP() << "no seed folder given";
    zCLensFlareFX* sun = MakeSet("ZSUN_FLARE");
    sun->AddFlare("SUN.TGA", zFLARE_TYPE_CORONA, 500.0f, 128.0f, 10.0f, 3000.0f, 0.0f, 1.0f);
    sun->AddFlare("RING.TGA", zFLARE_TYPE_FLARE, 250.0f, 64.0f, 0.0f, 0.0f, 0.75f, 1.0f);
    zCLensFlareFX* torch = MakeSet("TORCH_GLOW");
    torch->AddFlare("GLOW.TGA", zFLARE_TYPE_GLOW, 40.0f, 200.0f, 0.0f, 0.0f, 0.0f, 0.5f);
    for (int mode : {zARC_MODE_BINARY, zARC_MODE_ASCII, zARC_MODE_ASCII_PROPS, zARC_MODE_BIN_SAFE}) {
        const std::vector<uint8_t> bytes = WriteSets({sun, torch}, mode);
        // Each mode gets a file of its own, named after the mode, in the lensflare folder below
        // the given one.
        const std::filesystem::path path =
            std::filesystem::path(dir) / "lensflare" / (std::string("sets_") + zARC_MODE_NAMES[mode].c_str());
        std::filesystem::create_directories(path.parent_path());
        // Binary mode keeps the bytes as they are; a text stream could translate line ends on some
        // platforms.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    sun->Release();
    torch->Release();
}

}  // namespace
