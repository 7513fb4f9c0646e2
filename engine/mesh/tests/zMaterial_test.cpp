// Materials: archive entries and their reading rules, lookup by name,
// portal names, texture animation and scrolling.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/mesh/zMaterial.h"
#include "engine/spatial/zPolygon.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks materials mostly by sending them through an archiver into a memory buffer and reading
// them back. One helper builds a material with many fields set, one turns a material into bytes,
// and one makes a new material from those bytes; the tests then compare fields or the text itself.
// Lookup by name, copying, texture animation and scrolling are tested directly on objects.
// Materials are reference counted, so a test releases each one it creates or reads. The list here
// holds the archive modes for the full round trip.
const int kAllModes[] = {zARC_MODE_BINARY, zARC_MODE_ASCII, zARC_MODE_ASCII_PROPS, zARC_MODE_BIN_SAFE};

// Returns an empty string if no archiver can be opened. The caller keeps its own reference to the
// material and still has to release it.
std::string Write(int mode, zCMaterial* material) {
    zCBuffer buffer(1024);
    zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, mode, 0, zARC_FLAG_BRIEF_HEADER);
    if (!arc) return {};
    arc->WriteObject("mat", material);
    arc->Close();
    arc->Release();
    // The length is passed explicitly because binary data may contain zero bytes, which would
    // otherwise end the string early.
    return std::string(reinterpret_cast<const char*>(buffer.GetDataPtr()), buffer.GetUsedBytes());
}

// Returns null if no archiver opens on the bytes. Otherwise the caller owns the material's
// reference and must release it.
zCMaterial* Read(const std::string& bytes) {
    zCBuffer buffer(16);
    buffer.Reset();
    buffer.WriteBytes(bytes.data(), static_cast<int>(bytes.size()));
    // Back to the start after filling the buffer, so the archiver reads from the first byte and
    // not from where writing stopped.
    buffer.SetPosBytes(0);
    zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer);
    if (!arc) return nullptr;
    zCMaterial* m = arc->ReadObjectAs<zCMaterial>("mat");
    arc->Close();
    arc->Release();
    return m;
}

// The material and texture names are given in lower case on purpose for the tests: they expect
// upper case back, as in "STONE_WALL" and "WALL.TGA". The caller owns the result.
zCMaterial* Filled() {
    auto* m = new zCMaterial(zSTRING("stone_wall"));
    m->matGroup = zMAT_GROUP_STONE;
    m->color = zRGBA(10, 20, 30, 255);
    m->smoothAngle = 45.0f;
    m->SetTextureName("wall.tga");
    m->texScale = zVECTOR2(64, 32);
    // Frames per millisecond; the archive entry holds frames per second, so this value is written
    // as 25.
    m->texAniState.aniFPS = 0.025f;
    m->SetFlag(zCMaterial::FLAG_TEX_ANI_MAP, true);
    m->texAniMapDir = zVECTOR2(0.5f, -0.25f);
    m->SetFlag(zCMaterial::FLAG_NO_COLL_DET, true);
    m->SetFlag(zCMaterial::FLAG_ENV_MAPPING, true);
    m->detailObject = std::make_unique<zSTRING>("DETAIL.TGA");
    m->detailObjectScale = 3.0f;
    m->environmentalMappingStrength = 0.5f;
    m->waveMode = 4;
    m->waveSpeed = 3;
    m->waveMaxAmplitude = 12.0f;
    m->waveGridSize = 50.0f;
    m->ignoreSunLight = 1;
    m->alphaFunc = zRND_ALPHA_FUNC_ADD;
    m->defaultMapping = zVECTOR2(1.5f, 2.5f);
    return m;
}

TEST(MaterialTest, RoundTripInEveryMode) {
    for (int mode : kAllModes) {
        SCOPED_TRACE(zARC_MODE_NAMES[mode]);
        // Capturing starts before the first write, so faults logged while writing or reading both
        // count in the check at the end of the pass.
        testsupport::LogCapture log;
        zCMaterial* m = Filled();
        const std::string bytes = Write(mode, m);
        // The source is released before reading, so the values checked below come from the bytes
        // alone.
        m->Release();
        zCMaterial* r = Read(bytes);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->GetObjectName(), "STONE_WALL");
        EXPECT_EQ(r->matGroup, zMAT_GROUP_STONE);
        EXPECT_EQ(r->color, zRGBA(10, 20, 30, 255));
        EXPECT_EQ(r->smoothAngle, 45.0f);
        EXPECT_EQ(r->GetTextureName(), "WALL.TGA");
        EXPECT_EQ(r->texScale, zVECTOR2(64, 32));
        EXPECT_FLOAT_EQ(r->texAniState.aniFPS, 0.025f);
        EXPECT_TRUE(r->GetFlag(zCMaterial::FLAG_TEX_ANI_MAP));
        EXPECT_EQ(r->texAniMapDir, zVECTOR2(0.5f, -0.25f));
        EXPECT_TRUE(r->GetNoCollDet());
        EXPECT_TRUE(r->GetFlag(zCMaterial::FLAG_ENV_MAPPING));
        // Filled does not set this flag, so the check shows that a clear flag stays clear beside
        // the ones that are set.
        EXPECT_FALSE(r->GetFlag(zCMaterial::FLAG_NO_LIGHTMAP));
        ASSERT_TRUE(r->detailObject);
        EXPECT_EQ(*r->detailObject, "DETAIL.TGA");
        EXPECT_EQ(r->detailObjectScale, 3.0f);
        EXPECT_EQ(r->environmentalMappingStrength, 0.5f);
        EXPECT_EQ(r->waveMode, 4);
        EXPECT_EQ(r->waveSpeed, 3);
        EXPECT_EQ(r->waveMaxAmplitude, 12.0f);
        EXPECT_EQ(r->waveGridSize, 50.0f);
        EXPECT_EQ(r->ignoreSunLight, 1);
        EXPECT_EQ(r->alphaFunc, zRND_ALPHA_FUNC_ADD);
        EXPECT_EQ(r->defaultMapping, zVECTOR2(1.5f, 2.5f));
        // Written again: the same bytes ("texAniFPS" 25 <-> 0.025).
        EXPECT_EQ(Write(mode, r), bytes);
        r->Release();
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0);
    }
}

TEST(MaterialTest, EntriesInOrder) {
    zCMaterial* m = Filled();
    // With a texture of 256 by 128, a scale of (1, 1) is replaced by the texture's size when the
    // material is written. The change shows both in the text and in the object itself.
    m->SetTextureSize(256, 128);
    m->texScale = zVECTOR2(1, 1);
    const std::string text = Write(zARC_MODE_ASCII, m);
    EXPECT_EQ(m->texScale, zVECTOR2(256, 128));  // kept
    m->Release();
    const char* entries[] = {"name=",          "matGroup=",         "color=",          "smoothAngle=",
                             "texture=",       "texScale=",         "texAniFPS=",      "texAniMapMode=",
                             "texAniMapDir=",  "noCollDet=",        "noLightmap=",     "lodDontCollapse=",
                             "detailObject=",  "detailObjectScale=", "forceOccluder=", "environmentalMapping=",
                             "environmentalMappingStrength=", "waveMode=", "waveSpeed=", "waveMaxAmplitude=",
                             "waveGridSize=",  "ignoreSunLight=",   "alphaFunc=",      "defaultMapping="};
    size_t at = 0;
    for (const char* entry : entries) {
        // Each search starts after the previous hit, which enforces the order while allowing other
        // text between entries. The leading tab keeps a name from matching the tail of a longer
        // one, and the equals sign keeps "detailObject=" from matching "detailObjectScale=".
        const size_t found = text.find(std::string("\t") + entry, at);
        ASSERT_NE(found, std::string::npos) << entry;
        at = found + 1;
    }
    EXPECT_NE(text.find("texScale=string:256 128\n"), std::string::npos);
    EXPECT_NE(text.find("texAniFPS=float:25\n"), std::string::npos);
}

// Each case sets a few fields, writes and reads the material, and compares what arrives. The
// columns ending in Out are the values expected afterwards.
TEST(MaterialTest, ReadingRules) {
    struct Case {
        const char* name;
        uint8_t alphaIn;
        uint8_t alphaFunc;
        int waveMode;
        float detailScale;
        uint8_t alphaOut;
        int waveOut;
        float detailScaleOut;
    };
    // Subtractive blending becomes normal blending. An alpha of 200 with no blend function also
    // becomes blending, while an explicit additive function is kept. Wave mode 9 falls back to 0,
    // though 2 survives, and a detail scale of -2 becomes 1.
    const Case cases[] = {
        {"sub", 255, zRND_ALPHA_FUNC_SUB, 0, 1, zRND_ALPHA_FUNC_BLEND, 0, 1},
        {"alpha 200 none", 200, zRND_ALPHA_FUNC_NONE, 0, 1, zRND_ALPHA_FUNC_BLEND, 0, 1},
        {"alpha 200 add", 200, zRND_ALPHA_FUNC_ADD, 0, 1, zRND_ALPHA_FUNC_ADD, 0, 1},
        {"wave 9", 255, zRND_ALPHA_FUNC_NONE, 9, 1, zRND_ALPHA_FUNC_NONE, 0, 1},
        {"negative detail scale", 255, zRND_ALPHA_FUNC_NONE, 2, -2, zRND_ALPHA_FUNC_NONE, 2, 1},
    };
    for (int mode : {zARC_MODE_BINARY, zARC_MODE_ASCII}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            zCMaterial* m = new zCMaterial(zSTRING("rules"));
            // The fields are assigned directly, so values such as wave mode 9 are in the object
            // before it is written.
            m->color.alpha = c.alphaIn;
            m->alphaFunc = c.alphaFunc;
            m->waveMode = c.waveMode;
            m->detailObjectScale = c.detailScale;
            const std::string bytes = Write(mode, m);
            m->Release();
            zCMaterial* r = Read(bytes);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->alphaFunc, c.alphaOut);
            EXPECT_EQ(r->waveMode, c.waveOut);
            EXPECT_EQ(r->detailObjectScale, c.detailScaleOut);
            r->Release();
        }
    }
}

TEST(MaterialTest, NamesAndGroups) {
    struct Case {
        const char* name;
        bool portal;
    };
    // A portal name begins with P, optionally followed by N or I, and then a colon. "PN" fails for
    // lack of the colon and "PX:" for its second letter; text after the colon does not matter.
    const Case cases[] = {{"P:", true},   {"PN:X", true}, {"PI:", true}, {"P:HALL", true},
                          {"PX:", false}, {"PN", false},  {"P", false},  {"WALL", false}};
    for (const Case& c : cases) {
        zCMaterial* m = new zCMaterial(zSTRING(c.name));
        EXPECT_EQ(m->HasPortalName(), c.portal) << c.name;
        m->Release();
    }
    // Group numbers outside the known range, above or below, give "UNDEF" instead of reading past
    // the table.
    EXPECT_STREQ(zCMaterial::GetMatGroupName(7), "UNDEF");
    EXPECT_STREQ(zCMaterial::GetMatGroupName(-1), "UNDEF");
    EXPECT_STREQ(zCMaterial::GetMatGroupName(5), "WATER");

    zCMaterial* m = new zCMaterial(zSTRING("Found_Me"));
    zSTRING name = "found_me";
    // The lookup ignores case by turning its argument into upper case in place, so the caller's
    // string is changed, as the next check shows.
    EXPECT_EQ(zCMaterial::FindByName(name), m);
    EXPECT_EQ(name, "FOUND_ME");
    // Dropping the last reference also removes the material from the lookup, so the same name
    // finds nothing afterwards.
    m->Release();
    name = "found_me";
    EXPECT_EQ(zCMaterial::FindByName(name), nullptr);

    zCMaterial* source = Filled();
    // The copy keeps the texture name and wave mode but not the identity or everything else: its
    // object name is empty, the animation rate is 0, the detail object is absent, and the scale is
    // (1, 1) instead of (64, 32).
    zCMaterial* copy = new zCMaterial(*source);
    EXPECT_EQ(copy->GetObjectName(), "");
    EXPECT_EQ(copy->GetTextureName(), "WALL.TGA");
    EXPECT_EQ(copy->waveMode, 4);
    EXPECT_EQ(copy->texAniState.aniFPS, 0.0f);  // not copied
    EXPECT_FALSE(copy->detailObject);
    EXPECT_EQ(copy->texScale, zVECTOR2(1, 1));
    copy->Release();
    source->Release();
}

TEST(MaterialTest, TextureAnimation) {
    struct Case {
        bool oneShot;
        float frameAfter;
        int shown;
    };
    // 100 ms at 0.025 frames per ms adds 2.5 to 3.5, giving 6. With four frames the looping state
    // wraps to 6 - 4 = 2, while the one-shot state stops at the last frame, 3.
    const Case cases[] = {{false, 2.0f, 2}, {true, 3.0f, 3}};
    for (const Case& c : cases) {
        zTTexAniState state;
        state.aniFPS = 0.025f;
        state.actFrame = 3.5f;
        state.oneShot = c.oneShot;
        EXPECT_EQ(state.Advance(4, 100.0f, 7), c.shown);
        EXPECT_FLOAT_EQ(state.actFrame, c.frameAfter);
        // The last argument identifies the render frame. A repeat with the same number 7 returns
        // -1 and must not advance the state, so several polygons sharing a material don't speed it
        // up.
        EXPECT_EQ(state.Advance(4, 100.0f, 7), -1);  // once per render frame
    }
    // A state left at its defaults has nothing to advance and also reports -1.
    zTTexAniState still;
    EXPECT_EQ(still.Advance(4, 100.0f, 1), -1);
}

TEST(MaterialTest, ScrollingAndSurfaceVelocity) {
    zCMaterial* m = new zCMaterial;
    m->SetFlag(zCMaterial::FLAG_TEX_ANI_MAP, true);
    m->SetTexAniMapDir(zVECTOR2(0.001f, 0.0f));
    // A floor quad: u runs along x, one repeat per 100 units.
    zCPolyVertex v[4];
    const zVECTOR3 p[4] = {{0, 0, 0}, {100, 0, 0}, {100, 0, 100}, {0, 0, 100}};
    // Declared after the vertices it is given by pointer, so it is destroyed before them.
    zCPolygon quad;
    for (int k = 0; k < 4; ++k) {
        v[k].position = p[k];
        quad.AddVertex(&v[k]);
        quad.SetVertexUV(k, zVECTOR2(p[k].x / 100.0f, p[k].z / 100.0f));
    }
    const zVECTOR3 velocity = m->GetTexAniVelocity(quad);
    // One repeat spans 100 units, so 0.001 repeats per ms is 0.1 units per ms. The sign is
    // negative because raising u moves the picture towards smaller x.
    EXPECT_NEAR(velocity.x, -0.1f, 1e-5f);
    EXPECT_NEAR(velocity.z, 0.0f, 1e-5f);
    // The frame's copies of the features scroll, the polygon's own stay.
    quad.SetMaterial(m);
    // The clip copies must be set up before the mapping is applied: UseUnclippedVerts provides the
    // four entries of clipFeatList that are scrolled below.
    zCPolygon::ResetClipPools();
    quad.UseUnclippedVerts();
    ASSERT_EQ(quad.numClipVert, 4);
    m->ApplyTexAniMapping(quad, 1500.0f);  // frac(1.5) = 0.5
    // Vertex 1 lies at x 100, so its u is 1.0. The time of 1500 ms gives an offset of 1.5, of
    // which only the fraction 0.5 is added: 1.5 in the copy, still 1.0 in the polygon's own
    // feature.
    EXPECT_FLOAT_EQ(quad.clipFeatList[1]->texU, 1.5f);
    EXPECT_FLOAT_EQ(quad.GetFeature(1)->texU, 1.0f);
    // With the flag off the velocity is zero even though the direction is still set, so the flag
    // alone switches the movement.
    m->SetFlag(zCMaterial::FLAG_TEX_ANI_MAP, false);
    EXPECT_EQ(m->GetTexAniVelocity(quad), zVECTOR3(0, 0, 0));
    m->Release();
}

}  // namespace
