// Damaged, missing and refused textures on llvmpipe: the engine goes on,
// the log names the texture at fault, and the picture shows the default
// texture where the damaged one would be.
#include "engine/foundation/tests/zOption_testsupport.h"
#include "engine/mesh/zMaterial.h"
#include "engine/render/tests/zTexTestSupport.h"
#include "engine/render/zRndD3D.h"
#include "engine/render/zTexture.h"
#include "engine/sky/zParticle.h"
#include "platform/error/error.h"
#include "platform/window/window.h"
#include "tests/support/fatal_testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace disktest;

namespace {

// A 16 x 16 true-colour TGA (top row first) of four coloured quadrants.
std::vector<uint8_t> Quadrants() {
    textest::TgaHeader h;
    h.width = 16, h.height = 16, h.depth = 24, h.descriptor = 0x20;
    std::vector<uint8_t> pixels;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const int q = (x / 8) + 2 * (y / 8);
            const uint8_t bgr[4][3] = {{255, 0, 255}, {0, 200, 0}, {0, 0, 220}, {40, 40, 40}};
            pixels.insert(pixels.end(), bgr[q], bgr[q] + 3);
        }
    return textest::Tga(h, {pixels});
}

class TextureDamageTest : public optiontest::OptionTest {
protected:
    void SetUp() override {
        OptionTest::SetUp();
        MakeTree();
        zoptions = &Start();
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("LP_NUM_THREADS", "1", 0);
        plat::WindowParams params;
        params.title = "texture damage test";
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
        const std::vector<uint8_t> image = Quadrants();
        Touch(root / "Data" / "Tex" / "Desktop" / "DEFAULT.TGA", std::string(image.begin(), image.end()));
    }
    void TearDown() override {
        zresMan = nullptr;
        manager.reset();
        zrenderer = nullptr;
        renderer.reset();
        plat::DestroyMainWindow();
        zCTexture::texDepthMode = 1;
        zCTexture::texQualityLevel = 2;
        zoptions = nullptr;
        OptionTest::TearDown();
    }
    void WriteSource(const std::string& name, const std::vector<uint8_t>& bytes) {
        Touch(root / "Data" / "Tex" / name, std::string(bytes.begin(), bytes.end()));
    }
    // Draws the texture as a 32 x 32 quad at (x, y), point-sampled.
    void Draw(zCTexture* t, int x, int y) {
        renderer->EnableBilinearFilter(0);
        renderer->SetBlendFunc(zRND_ALPHA_FUNC_NONE);
        renderer->DrawScreenQuad(t, zVECTOR2(x - 0.5f, y - 0.5f), zVECTOR2(x + 31.5f, y + 31.5f), 1.0f, zVECTOR2(0, 0),
                                 zVECTOR2(1, 1), zRGBA(255, 255, 255, 255));
    }
    // The 32 x 32 pixels at (x, y) of the drawn frame.
    std::vector<uint32_t> Block(const zTRndBufferDesc& d, int x, int y) {
        std::vector<uint32_t> out;
        for (int py = y; py < y + 32; ++py)
            for (int px = x; px < x + 32; ++px) {
                uint32_t p = 0;
                std::memcpy(&p, static_cast<uint8_t*>(d.buffer) + py * d.pitch + px * 4, 4);
                out.push_back(p & 0xFFFFFF);
            }
        return out;
    }

    std::unique_ptr<zCRnd_D3D> renderer;
    std::unique_ptr<zCResourceManager> manager;
};

TEST_F(TextureDamageTest, EveryDamagedTextureIsNamedAndDrawnAsTheDefault) {
    textest::TgaHeader empty;
    empty.width = 0, empty.height = 0;
    textest::TgaHeader huge;
    huge.width = 65535, huge.height = 65535, huge.depth = 32;
    textest::TgaHeader depth7;
    depth7.depth = 7;
    textest::TgaHeader badMap;
    badMap.imageType = 1, badMap.colorMapType = 1, badMap.mapLength = 4, badMap.mapEntryBits = 0, badMap.depth = 8;
    textest::TgaHeader cut;
    cut.width = 16, cut.height = 16, cut.depth = 24;
    WriteSource("EMPTY.TGA", textest::Tga(empty, {std::vector<uint8_t>(12, 7)}));
    WriteSource("HUGE.TGA", textest::Tga(huge, {std::vector<uint8_t>(64, 7)}));
    WriteSource("DEPTH7.TGA", textest::Tga(depth7, {std::vector<uint8_t>(12, 7)}));
    WriteSource("BADMAP.TGA", textest::Tga(badMap, {std::vector<uint8_t>(16, 7)}));
    WriteSource("CUT.TGA", textest::Tga(cut, {std::vector<uint8_t>(100, 7)}));
    // A compiled file that is damaged and has no source to be made again from.
    Touch(root / "Data" / "Tex" / "_compiled" / "GARBLED-C.TEX", std::string("ZTEX\0\0\0\0garbage", 16));

    struct Case {
        const char* asked;  // the name as a user asks for it
        const char* named;  // what the log names
    };
    const Case cases[] = {
        {"missing.tga", "MISSING.TGA"}, {"empty.tga", "EMPTY.TGA"},
        {"huge.tga", "HUGE.TGA"},       {"depth7.tga", "DEPTH7.TGA"},
        {"badmap.tga", "BADMAP.TGA"},   {"cut.tga", "CUT.TGA"},
        {"garbled.tga", "GARBLED.TGA"}, {"..\\..\\System\\paths.tga", "..\\..\\SYSTEM\\PATHS.TGA"},
    };
    testsupport::FatalCatcher fatal;
    zCTexture* reference = zCTexture::LoadByName("default.tga");
    ASSERT_NE(reference, nullptr);
    std::vector<zCTexture*> textures;
    for (const Case& c : cases) {
        // A material from a world file takes its texture by the stored name.
        zCMaterial* material = new zCMaterial();
        material->SetTextureName(c.asked);
        ASSERT_NE(material->GetTexture(), nullptr) << c.asked;
        textures.push_back(material->GetTexture());
        material->GetTexture()->AddReference();
        material->Release();
    }
    // A particle effect whose texture is missing.
    zTPFXEmitterDef flame;
    flame.visualName = "missingflame.tga";
    flame.ConvertScriptFields();
    ASSERT_NE(flame.texture, nullptr);
    textures.push_back(flame.texture);
    flame.texture->AddReference();

    renderer->StartFrame();
    renderer->Vid_Clear(zRGBA(0, 0, 0, 255), 3);
    Draw(reference, 0, 0);
    for (size_t i = 0; i < textures.size(); ++i) Draw(textures[i], 40 * static_cast<int>(i + 1), 0);
    renderer->FlushAlphaSortQueue();
    zTRndBufferDesc desc;
    ASSERT_EQ(renderer->Vid_Lock(desc), 1);
    const std::vector<uint32_t> expected = Block(desc, 0, 0);
    EXPECT_NE(expected, std::vector<uint32_t>(expected.size(), 0u));  // the default is drawn at all
    for (size_t i = 0; i < textures.size(); ++i) EXPECT_EQ(Block(desc, 40 * static_cast<int>(i + 1), 0), expected) << i;
    renderer->Vid_Unlock();

    EXPECT_EQ(fatal.Count(), 0);
    for (const Case& c : cases) EXPECT_GE(log->Count(std::string("\"") + c.named + "\""), 1) << c.named;
    EXPECT_GE(log->Count("\"MISSINGFLAME.TGA\""), 1);
    // The damaged sources are named with their path as well.
    EXPECT_GE(log->Count("CUT.TGA\""), 1);
    for (zCTexture* t : textures) t->Release();
    reference->Release();
}

TEST_F(TextureDamageTest, WithoutTheDefaultTheFatalNamesTheTextureThatNeededIt) {
    stdfs::remove(root / "Data" / "Tex" / "Desktop" / "DEFAULT.TGA");
    testsupport::FatalCatcher fatal;
    zCTexture* lost = zCTexture::LoadByName("lost.tga");
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(lost->CacheIn(-1.0f), zRES_STATE_OUT);  // a failed load is not marked loaded
    EXPECT_FALSE(lost->IsLoaded());
    EXPECT_EQ(lost->GetRefCtr(), 1);  // the manager let its reference go
    EXPECT_EQ(fatal.Count(), 1);
    EXPECT_EQ(log->Count("D: Default Texture 'DEFAULT.TGA' not found! It was needed for 'LOST.TGA'"), 1);
    lost->Release();
}

}  // namespace
