// The demo module's checked-in data root: its directory script resolves every
// directory below the root, and the level's textures and meshes load by name
// through the same calls the game makes, with the counts the generator
// recorded. The data is copied into a temporary root first, so that what the
// loaders write (compiled textures) never lands in the repository.
#include "engine/foundation/tests/zOption_testsupport.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zResource.h"
#include "engine/frame/zWinWindow.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/render/zRndD3D.h"
#include "engine/render/zTexture.h"
#include "engine/script/zParser.h"
#include "engine/sky/tests/zSkyOutdoor_testaccess.h"
#include "engine/sky/zSkyOutdoor.h"
#include "engine/startup/tests/zDemo_testsupport.h"
#include "engine/startup/tests/zEngine_testsupport.h"
#include "engine/world/zVob.h"
#include "platform/window/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace stdfs = std::filesystem;

namespace {

struct RecordLine {
    std::string kind, file;
    std::vector<int> values;
    int operator[](size_t i) const { return i < values.size() ? values[i] : -1; }
};

// The generator's record: TEXTURE file width height red green blue (the
// image's average colour), MESH file made triangles loaded.
std::vector<RecordLine> ReadRecord(const stdfs::path& file) {
    std::vector<RecordLine> lines;
    std::ifstream in(file);
    std::string text;
    while (std::getline(in, text)) {
        if (text.empty() || text[0] == '#') continue;
        std::istringstream words(text);
        RecordLine line;
        words >> line.kind >> line.file;
        for (int value; words >> value;) line.values.push_back(value);
        lines.push_back(line);
    }
    return lines;
}

// The engine's spelling of a file below a directory entry.
zSTRING EngineName(const std::string& file) {
    zSTRING name(file);
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

class DemoDataTest : public demotest::DemoRootTest {
protected:
    void SetUp() override {
        DemoRootTest::SetUp();
        if (HasFatalFailure()) return;
        zCTexture::ResetTextureSystem();
        zCTexture::texDepthMode = 0;
        zCTexture::texQualityLevel = 7;
        zCTexture::texSizeLimit = 16384;
        zCTexture::texAutoConvert = 1;
        zCTexture::texturesEnabled = 1;
        record = ReadRecord(root / "_WORK" / "DATA" / "DEMOLEVEL.TXT");
    }
    void TearDown() override {
        DemoRootTest::TearDown();
        zCTexture::texDepthMode = 1;
        zCTexture::texQualityLevel = 2;
        zCTexture::texAutoConvert = 0;
    }

    std::vector<RecordLine> Records(const std::string& kind) const {
        std::vector<RecordLine> out;
        for (const RecordLine& line : record)
            if (line.kind == kind) out.push_back(line);
        return out;
    }
    const RecordLine* Mesh(const std::string& file) const {
        for (const RecordLine& line : record)
            if (line.kind == "MESH" && line.file == file) return &line;
        return nullptr;
    }

    std::vector<RecordLine> record;
};

int CountMaterial(zCMesh* mesh, const char* name) {
    int n = 0;
    for (int i = 0; i < mesh->GetNumPoly(); ++i)
        if (zCMaterial* m = mesh->Poly(i)->GetMaterial(); m && m->GetObjectName() == name) ++n;
    return n;
}

}  // namespace

TEST_F(DemoDataTest, DirectoryScriptPlacesEveryDirectoryBelowTheDataRoot) {
    EXPECT_EQ(log->CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log->Lines());
    EXPECT_EQ(log->CountType(zERR_TYPE_FATAL), 0) << testing::PrintToString(log->Lines());
    EXPECT_EQ(zoptions->GetDirectoryText(DIR_DATA), "\\_WORK\\DATA\\");
    EXPECT_EQ(zoptions->GetDirectoryText(DIR_MESHES), "\\_WORK\\DATA\\MESHES\\");
    EXPECT_EQ(zoptions->GetDirectoryText(DIR_TEX), "\\_WORK\\DATA\\TEXTURES\\");
    EXPECT_EQ(zoptions->GetDirectoryText(DIR_SCRIPTS), "\\_WORK\\DATA\\SCRIPTS\\");
    EXPECT_EQ(zoptions->GetDirectoryText(SUBDIR_INTERN), "_INTERN\\");
    // Every directory entry names a folder that exists below the root.
    for (int i = 0; i < SUBDIR_INTERN; ++i) {
        SCOPED_TRACE(zOPT_DIR_NAMES[i]);
        const zSTRING& text = zoptions->GetDirectoryText(i);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text[0], '\\');
        EXPECT_EQ(zoptions->ChangeDir(i), 0);
    }
    // The other generated demo data is where its entries say.
    zoptions->ChangeDir(DIR_MUSIC);
    EXPECT_TRUE(zFILE_FILE("DAY_STD.WAV").IsPresent());
    zoptions->ChangeDir(DIR_VIDEO);
    EXPECT_TRUE(zFILE_FILE("INTRO.BIK").IsPresent());
    zoptions->ChangeDir(DIR_SCRIPTS);
    EXPECT_TRUE(zFILE_FILE("SYSTEM\\MENU.SRC").IsPresent());
}

TEST_F(DemoDataTest, TexturesLoadByNameWithTheirRecordedSizes) {
    const std::vector<RecordLine> textures = Records("TEXTURE");
    ASSERT_EQ(textures.size(), 7u);
    for (const RecordLine& line : textures) {
        SCOPED_TRACE(line.file);
        const std::string name = line.file.substr(line.file.find('/') + 1);
        zCTexture* texture = zCTexture::LoadByName(zSTRING(name));
        ASSERT_NE(texture, nullptr);
        texture->CacheIn(-1.0f);
        EXPECT_EQ(texture->GetCacheState(), zRES_STATE_IN);
        const zTTexInfo info = texture->GetTextureInfo();
        EXPECT_EQ(info.width, line[0]);
        EXPECT_EQ(info.height, line[1]);
        // Our own pixels, not the default texture's (the stored format may
        // hold fewer bits per channel).
        const zRGBA average = info.averageColor;
        EXPECT_NEAR(average.r, line[2], 8);
        EXPECT_NEAR(average.g, line[3], 8);
        EXPECT_NEAR(average.b, line[4], 8);
        texture->Release();
    }
    EXPECT_EQ(log->Count("DEFAULT"), 0) << testing::PrintToString(log->Lines());
}

TEST_F(DemoDataTest, MeshesLoadByNameWithTheRecordedPolygonCounts) {
    const std::vector<RecordLine> meshes = Records("MESH");
    ASSERT_EQ(meshes.size(), 14u);
    for (const RecordLine& line : meshes) {
        SCOPED_TRACE(line.file);
        // Made as triangles and quads; the file holds triangles; loading merges.
        EXPECT_GE(line[1], line[0]);
        EXPECT_LE(line[2], line[1]);
        zCMesh* mesh = zCMesh::LoadByName(EngineName(line.file));
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->GetNumPoly(), line[2]);
        mesh->Release();
        // Without merging, the file's triangles as they are (imported again:
        // the compiled file written by the first load holds the merged form).
        zCMesh::s_autoConvertMeshes = false;
        mesh = zCMesh::LoadByName(EngineName(line.file), true);
        zCMesh::s_autoConvertMeshes = true;
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->GetNumPoly(), line[1]);
        mesh->Release();
    }
    EXPECT_EQ(log->CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log->Lines());
}

TEST_F(DemoDataTest, LevelMeshKeepsItsMaterialsTexturesAndFacing) {
    const RecordLine* line = Mesh("DEMOLEVEL.3DS");
    ASSERT_NE(line, nullptr);
    EXPECT_GE((*line)[0], 300);
    EXPECT_LE((*line)[0], 5000);
    zCMesh* level = zCMesh::LoadByName("demolevel.3ds");
    ASSERT_NE(level, nullptr);
    // Floors look up, ceilings down, the terrain up; the doorway's portal
    // (no texture) has one side facing into the room and one facing out.
    int floors = 0, portalsIn = 0, portalsOut = 0, waterUp = 0, waterDown = 0;
    for (int i = 0; i < level->GetNumPoly(); ++i) {
        zCPolygon* poly = level->Poly(i);
        zCMaterial* material = poly->GetMaterial();
        ASSERT_NE(material, nullptr);
        const zSTRING& name = material->GetObjectName();
        if (name == "P:ROOM_CORRIDOR" || name == "P:_ROOM") {
            EXPECT_EQ(material->GetTexture(), nullptr) << name;
            EXPECT_EQ(poly->GetVertex(0).z, 400.0f) << name;
            const bool in = name == "P:ROOM_CORRIDOR";
            EXPECT_LT(poly->GetNormal().z * (in ? 1.0f : -1.0f), -0.99f) << name;
            ++(in ? portalsIn : portalsOut);
            continue;
        }
        ASSERT_NE(material->GetTexture(), nullptr) << material->GetObjectName();
        if (name == "DEMO_WOOD") {
            EXPECT_GT(poly->GetNormal().y, 0.99f);
            EXPECT_EQ(material->GetTexture()->GetObjectName(), "WOOD.TGA");
            ++floors;
        } else if (name == "DEMO_GRASS") {
            EXPECT_GT(poly->GetNormal().y, 0.2f);
            EXPECT_EQ(material->GetTexture()->GetObjectName(), "GRASS.TGA");
        } else if (name == "DEMO_WATER") {
            // The pond's surface, seen from above and from under the water.
            EXPECT_GT(std::fabs(poly->GetNormal().y), 0.99f);
            ++(poly->GetNormal().y > 0.0f ? waterUp : waterDown);
        } else {
            EXPECT_EQ(name, "DEMO_STONE");
            EXPECT_EQ(material->GetTexture()->GetObjectName(), "STONE.TGA");
            // The room's ceiling (300) and the corridor's (200) face down.
            const float y = poly->GetVertex(0).y;
            if (std::fabs(poly->GetNormal().y) > 0.99f &&
                (y == 300.0f || (y == 200.0f && poly->GetVertex(0).z > 400))) {
                EXPECT_LT(poly->GetNormal().y, 0.0f);
            }
        }
    }
    EXPECT_GT(floors, 0);
    EXPECT_GT(portalsIn, 0);
    EXPECT_EQ(portalsOut, portalsIn);
    EXPECT_GT(waterUp, 0);
    EXPECT_EQ(waterDown, waterUp);
    // The file's material colour is its texture's average colour.
    for (int i = 0; i < level->GetNumPoly(); ++i) {
        zCMaterial* material = level->Poly(i)->GetMaterial();
        zCTexture* texture = material->GetTexture();
        if (!texture) continue;  // the portal
        if (texture->GetCacheState() != zRES_STATE_IN) texture->CacheIn(-1.0f);
        const zRGBA average = texture->GetTextureInfo().averageColor;
        const zRGBA color = material->GetColor();
        EXPECT_NEAR(color.r, average.r, 8) << material->GetObjectName();
        EXPECT_NEAR(color.g, average.g, 8) << material->GetObjectName();
        EXPECT_NEAR(color.b, average.b, 8) << material->GetObjectName();
    }
    EXPECT_GT(CountMaterial(level, "DEMO_WATER"), 0);
    EXPECT_GT(CountMaterial(level, "DEMO_STONE"), 0);
    // Room, corridor and terrain: 800 units of room, the terrain reaching 5200 north.
    const zTAlignedBox3D& box = level->GetBBox3D();
    EXPECT_FLOAT_EQ(box.mins.x, -2000.0f);
    EXPECT_FLOAT_EQ(box.maxs.x, 2000.0f);
    EXPECT_FLOAT_EQ(box.mins.z, -400.0f);
    EXPECT_FLOAT_EQ(box.maxs.z, 5200.0f);
    EXPECT_GT(box.maxs.y, 400.0f);  // hills above the cliff
    level->Release();
}

TEST_F(DemoDataTest, ThingsToReadAreParchmentAndRunesSlateNotTheWallsBlocks) {
    // Letters, scrolls and maps share the sheet; runes have their own tablet. Most of each
    // surface is its own material; none of it is the stone blocks of the walls.
    struct Case {
        const char* mesh;
        const char* texture;
    };
    const Case cases[] = {{"sheet.3ds", "PARCHMENT.TGA"}, {"rune.3ds", "RUNESTONE.TGA"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mesh);
        zCMesh* mesh = zCMesh::LoadByName(c.mesh);
        ASSERT_NE(mesh, nullptr);
        float own = 0, total = 0;
        for (int i = 0; i < mesh->GetNumPoly(); ++i) {
            zCPolygon* poly = mesh->Poly(i);
            zCTexture* texture = poly->GetMaterial() ? poly->GetMaterial()->GetTexture() : nullptr;
            ASSERT_NE(texture, nullptr);
            EXPECT_NE(texture->GetObjectName(), "STONE.TGA");
            const float area = poly->ComputeArea();
            total += area;
            if (texture->GetObjectName() == c.texture) own += area;
        }
        EXPECT_GT(own, 0.6f * total);
        mesh->Release();
    }
}

TEST_F(DemoDataTest, GroundShadowAndSkyDomesLoadWhereTheEngineLooks) {
    // The vob system's blob shadow, by the name it asks for.
    zCVob::InitGroundShadow();
    ASSERT_NE(zCVob::s_groundShadowVisual, nullptr);
    auto* shadow = dynamic_cast<zCMesh*>(zCVob::s_groundShadowVisual);
    ASSERT_NE(shadow, nullptr);
    ASSERT_EQ(shadow->GetNumPoly(), (*Mesh("_INTERN/GROUNDSHADOW.3DS"))[2]);
    EXPECT_GT(shadow->Poly(0)->GetNormal().y, 0.99f);
    EXPECT_EQ(shadow->Poly(0)->GetMaterial()->GetTexture()->GetObjectName(), "GROUNDSHADOW.TGA");
    EXPECT_FLOAT_EQ(shadow->GetBBox3D().maxs.y - shadow->GetBBox3D().mins.y, 0.0f);
    zCVob::s_groundShadowVisual->Release();
    zCVob::s_groundShadowVisual = nullptr;

    // The outdoor sky takes the demo domes (skygen's) for its two cloud
    // layers and the colour layer.
    auto* sky = new zCSkyControler_Outdoor(1);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(sky->GetLayer(i).domeMesh, nullptr);
        EXPECT_EQ(sky->GetLayer(i).useDome, 1);
        EXPECT_GT(sky->GetLayer(i).domeMesh->GetNumPoly(), 0);
    }
    EXPECT_NE(zCSkyControler_OutdoorTestAccess::GetColorLayerMesh(), nullptr);
    sky->Release();
    zCSkyControler_Outdoor::ReleaseColorLayerMesh();
    EXPECT_EQ(log->Count("no mesh loaded"), 0) << testing::PrintToString(log->Lines());
}

namespace {

// The whole engine started on a copy of the data root, as the game starts.
class DemoDataEngineTest : public enginetest::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        const std::string copyError = demotest::CopyDemoData(root);
        ASSERT_TRUE(copyError.empty()) << copyError;
        SetOptionsExecutableDirectory(zSTRING((root / "SYSTEM").string()));
    }
};

}  // namespace

TEST_F(DemoDataEngineTest, EngineStartsOnTheDataRootWithItsGroundShadow) {
    enginetest::RunInChild([&] {
        testsupport::LogCapture startLog;
        ParseCommandLine("-zwindow");
        ASSERT_TRUE(CreateApplicationWindow(true));
        void* window = plat::MainWindowHandle();
        auto* engine = new zCEngine();
        ASSERT_EQ(StartEngine(window), 1);
        EXPECT_EQ(startLog.CountType(zERR_TYPE_FATAL), 0) << testing::PrintToString(startLog.Lines());
        EXPECT_EQ(startLog.Count("is wrong"), 0) << testing::PrintToString(startLog.Lines());
        EXPECT_EQ(zoptions->GetDirectoryText(DIR_MESHES), "\\_WORK\\DATA\\MESHES\\");
        // The start-up loaded the blob shadow from the data.
        ASSERT_NE(zCVob::s_groundShadowVisual, nullptr);
        EXPECT_EQ(startLog.Count("no ground-shadow mesh"), 0);
        auto* shadow = dynamic_cast<zCMesh*>(zCVob::s_groundShadowVisual);
        ASSERT_NE(shadow, nullptr);
        EXPECT_EQ(shadow->Poly(0)->GetMaterial()->GetTexture()->GetObjectName(), "GROUNDSHADOW.TGA");
        // The running texture system finds the level's textures.
        zCTexture* stone = zCTexture::LoadByName("stone.tga");
        ASSERT_NE(stone, nullptr);
        stone->CacheIn(-1.0f);
        EXPECT_EQ(stone->GetTextureInfo().width, 128);
        stone->Release();
        ASSERT_EQ(StopEngine(), 1);
        delete engine;
        DestroyApplicationWindow();
    });
}
