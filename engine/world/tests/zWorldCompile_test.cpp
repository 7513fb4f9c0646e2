// The static compile: level components into the level's tree, small static
// objects merged into the level (the polygon limit, "VOB_" materials), a
// compiled world through the world file; lightmaps: rectangle fitting and a
// floor lit from above.
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zFpu.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/mesh/zProgMesh.h"
#include "engine/render/zLightMap.h"
#include "engine/render/zRndD3D.h"
#include "engine/render/zTexConvert.h"
#include "engine/render/zTexture.h"
#include "engine/sky/zSkyOutdoor.h"
#include "engine/spatial/tests/bsp_testsupport.h"
#include "engine/spatial/tests/bspbuild_testsupport.h"
#include "engine/world/zVobLight.h"
#include "engine/world/zWorld.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

using bsptest::AddQuad;

namespace {

namespace stdfs = std::filesystem;

// A flat strip of n triangles in the x-z plane facing up, as a progressive
// mesh (one reference for the caller).
zCProgMeshProto* TriangleStrip(int n, zCMaterial* material) {
    // For n triangles the loop makes n / 2 + 2 columns of vertices, because triangle i reaches
    // column i / 2 + 1. With n = 169 the last triangle has k = 84 and needs column 85, the last
    // one made.
    auto* mesh = new zCMesh;
    std::vector<zCPolyVertex*> lo, hi;
    for (int i = 0; i <= n / 2 + 1; ++i) {
        lo.push_back(mesh->AddVertex(zVECTOR3(i * 2.0f, 0, 0)));
        hi.push_back(mesh->AddVertex(zVECTOR3(i * 2.0f, 0, 2.0f)));
    }
    for (int i = 0; i < n; ++i) {
        const int k = i / 2;
        // Two triangles fill each 2 by 2 cell, split along the diagonal from lo[k] to hi[k + 1].
        // Both vertex orders turn the same way, so every plane normal points along +y.
        zCPolygon* poly =
            (i % 2 == 0) ? mesh->AddPoly(lo[k], hi[k + 1], lo[k + 1]) : mesh->AddPoly(lo[k], hi[k], hi[k + 1]);
        poly->SetMaterial(material);
        poly->ComputePlane();
    }
    mesh->CalcBBox3D(true);
    auto* proto = new zCProgMeshProto;
    EXPECT_EQ(zCProgMeshBuild::Build(mesh, proto, nullptr, zCProgMeshBuild::NO_LOD), 1);
    // Only the prototype goes back to the caller; the source mesh served as input to Build and is
    // given up here.
    mesh->Release();
    return proto;
}

// A floor quad of the given half size around the origin at y = 0.
zCMesh* FloorMesh(zCMaterial* material, float half) {
    // A single quad, so a level made from it adds exactly one polygon to the counts that the tests
    // check.
    auto* mesh = new zCMesh;
    AddQuad(mesh, {-half, 0, -half}, {half, 0, -half}, {half, 0, half}, {-half, 0, half}, {0, 1, 0}, material);
    mesh->CalcBBox3D(true);
    return mesh;
}

// Holds a fresh world and two materials for each test, with one reference to each. Level geometry
// is usually made with stone and small objects with bark, so a polygon in the compiled mesh can be
// traced back to its source by material name.
class CompileWorldTest : public ::testing::Test {
protected:
    void SetUp() override {
        world = new zCWorld;
        stone = new zCMaterial("CMPSTONE");
        bark = new zCMaterial("CMPBARK");
    }
    void TearDown() override {
        // The merge switch is static and outlives the fixture, so it is turned off here; otherwise
        // a test that sets it would change how later tests compile.
        zCWorld::s_mergeVobsWithLevel = false;
        world->Release();
        stone->Release();
        bark->Release();
    }
    // Takes over one reference to the mesh. A caller that goes on using the mesh, or whose helper
    // object owns it, must call AddReference first, as the tests with sector levels do.
    void AddLevel(zCMesh* mesh, const zVECTOR3& at = zVECTOR3(0, 0, 0)) {
        auto* compo = new zCVobLevelCompo;
        compo->AssignName("LEVEL");
        world->InsertVob(compo);
        compo->SetVisual(mesh);
        compo->SetWorldPos(at);
        compo->Release();
        mesh->Release();
    }
    // Inserts a static object with exactly the given number of triangles. The returned pointer
    // carries no reference of its own: the creation reference is dropped at the end and the world
    // keeps the object alive, so after a merging compile look it up by name instead.
    zCVob* AddStatic(const char* name, int triangles, const zVECTOR3& at, bool collision = false) {
        zCProgMeshProto* proto = TriangleStrip(triangles, bark);
        // The merge limit is tested to the exact triangle, so building the prototype must not have
        // dropped or added one.
        EXPECT_EQ(proto->GetNumTriangles(), triangles);
        auto* vob = new zCVob;
        vob->AssignName(name);
        world->InsertVob(vob);
        vob->SetVisual(proto);
        vob->SetStaticVob(true);
        vob->SetCollDetDyn(collision);
        vob->SetWorldPos(at);
        proto->Release();
        vob->Release();
        return vob;
    }
    // Counts polygons of the compiled level mesh by exact material name, so "CMPBARK" does not
    // count those of "VOB_CMPBARK". A tree without a mesh gives 0.
    int LevelPolysWith(const char* materialName) const {
        zCMesh* level = world->GetBspTree()->GetMesh();
        int n = 0;
        for (int i = 0; level && i < level->GetNumPoly(); ++i) {
            const zCMaterial* m = level->Poly(i)->GetMaterial();
            if (m && m->GetObjectName() == materialName) ++n;
        }
        return n;
    }

    zCWorld* world = nullptr;
    zCMaterial* stone = nullptr;
    zCMaterial* bark = nullptr;
};

// Tests both sides of the limit: 169 triangles still merge, 170 leave the object in the world.
// SOLID shows that collision does not prevent merging but decides which material the merged
// polygons get.
TEST_F(CompileWorldTest, StaticObjectsUpTo169PolygonsMergeIntoTheLevel) {
    AddLevel(FloorMesh(stone, 1000));
    AddStatic("SMALL", 169, {0, 50, 0});
    AddStatic("SMALL_TOO", 20, {300, 50, 0});
    AddStatic("LARGE", 170, {-300, 50, 0});
    AddStatic("SOLID", 10, {0, 50, 300}, true);
    zCWorld::s_mergeVobsWithLevel = true;
    std::vector<zCPolygon*> polys;
    // Mode 1 compiles outdoors, the third argument removes the level components afterwards, and
    // the fourth is the editor flag. The last argument collects the polygons that went into the
    // compile.
    world->CompileWorld(1, 1.0f, 1, 0, &polys);

    EXPECT_EQ(world->GetCompiled(), 1);
    EXPECT_EQ(world->LookupVobByName("LEVEL"), nullptr);  // level components left with the remove flag
    EXPECT_EQ(world->LookupVobByName("SMALL"), nullptr);
    EXPECT_EQ(world->LookupVobByName("SMALL_TOO"), nullptr);
    EXPECT_EQ(world->LookupVobByName("SOLID"), nullptr);
    EXPECT_NE(world->LookupVobByName("LARGE"), nullptr);
    // SMALL, SMALL_TOO and SOLID merge, which gives 169 + 20 + 10 = 199 polygons. The floor quad
    // brings the collected list to 200.
    EXPECT_EQ(zCWorld::s_statVobsMerged, 3);
    EXPECT_EQ(zCWorld::s_statPolysMerged, 169 + 20 + 10);
    EXPECT_EQ(static_cast<int>(polys.size()), 1 + 169 + 20 + 10);
    // Objects without collision share one "VOB_" copy that rays pass; the
    // colliding one keeps its material.
    EXPECT_EQ(LevelPolysWith("VOB_CMPBARK"), 169 + 20);
    EXPECT_EQ(LevelPolysWith("CMPBARK"), 10);
    zSTRING name("VOB_CMPBARK");
    const zCMaterial* copy = zCMaterial::FindByName(name);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->GetNoCollDet());
    EXPECT_FALSE(bark->GetNoCollDet());

    // A compiled world compiles no more.
    const int leafs = world->GetBspTree()->GetNumLeafs();
    // The merge switch is still on, so a second real compile could change the tree; an equal leaf
    // count shows that the call left it alone.
    world->CompileWorld(1, 1.0f, 1, 0, nullptr);
    EXPECT_EQ(world->GetBspTree()->GetNumLeafs(), leafs);
    EXPECT_NE(world->LookupVobByName("LARGE"), nullptr);
}

TEST_F(CompileWorldTest, ClearingTheLevelMakesTheOutdoorSkyLookAtTheWorldsTexturesAgain) {
    // Derives from the sky controller to reach its pending flag. Settle sets it to 0, so that a
    // later 1 can only come from what the test does next.
    struct Sky : zCSkyControler_Outdoor {
        void Settle() { worldCheckPending = 0; }
    };
    auto* sky = new Sky;
    sky->Settle();
    zCSkyControler* const before = zCSkyControler::GetActiveSkyControler();
    zCSkyControler::SetActiveSkyControler(sky);
    world->ClearStaticWorld();  // no level yet: nothing to look at again
    EXPECT_EQ(sky->IsWorldCheckPending(), 0);
    AddLevel(FloorMesh(stone, 1000));
    world->CompileWorld(1, 1.0f, 1, 0, nullptr);
    ASSERT_EQ(world->GetCompiled(), 1);
    // Now there is a compiled level to drop: the sky's check becomes pending again, and the world
    // is left uncompiled with an empty tree.
    world->ClearStaticWorld();
    EXPECT_EQ(sky->IsWorldCheckPending(), 1);
    EXPECT_EQ(world->GetCompiled(), 0);
    EXPECT_EQ(world->GetBspTree()->GetNumPolys(), 0);
    zCSkyControler::SetActiveSkyControler(before);
    sky->Release();
}

// Merging needs both the switch and outdoor mode. Each case lacks one of them: mode 1 with the
// switch off, then mode 0 with it on.
TEST_F(CompileWorldTest, WithoutTheMergeSwitchOrIndoorsObjectsStay) {
    struct Case {
        int mode;
        bool merge;
    };
    for (const Case c : {Case{1, false}, Case{0, true}}) {
        SCOPED_TRACE(c.mode);
        // Each case needs an uncompiled world, since a compiled one ignores further compiles. The
        // fixture's world is replaced, and TearDown releases the last one.
        world->Release();
        world = new zCWorld;
        AddLevel(FloorMesh(stone, 1000));
        AddStatic("SMALL", 12, {0, 50, 0});
        zCWorld::s_mergeVobsWithLevel = c.merge;
        world->CompileWorld(c.mode, 1.0f, 0, 0, nullptr);
        EXPECT_NE(world->LookupVobByName("SMALL"), nullptr);
        // Without the remove flag the level component stays, hidden.
        zCVob* level = world->LookupVobByName("LEVEL");
        ASSERT_NE(level, nullptr);
        EXPECT_FALSE(level->GetShowVisual());
        // Only the floor quad is in the tree; had SMALL merged, its 12 triangles would make this
        // 13.
        EXPECT_EQ(world->GetBspTree()->GetMesh()->GetNumPoly(), 1);
        EXPECT_EQ(world->GetBspTree()->GetBspTreeMode(), c.mode);
    }
}

TEST_F(CompileWorldTest, OutdoorPortalMaterialsMakeSectorsExceptInEditorMode) {
    for (const int editor : {0, 1}) {
        SCOPED_TRACE(editor);
        world->Release();
        world = new zCWorld;
        bspbuildtest::OutdoorHouse level(10, 1);
        const int source = level.mesh->GetNumPoly();
        // AddLevel gives up one reference, while the helper object keeps its own until the end of
        // the pass.
        level.mesh->AddReference();
        AddLevel(level.mesh);
        world->CompileWorld(1, 1.0f, 1, editor, nullptr);
        zCBspTree* tree = world->GetBspTree();
        EXPECT_EQ(tree->GetBspTreeMode(), zCBspTree::zBSP_MODE_OUTDOOR);
        // In editor mode the portal materials produce no sectors, and the compiled mesh has as
        // many polygons as the source. Otherwise the same level yields one sector, named HOUSE.
        if (editor) {
            EXPECT_TRUE(tree->GetSectorList().empty());
            EXPECT_EQ(tree->GetMesh()->GetNumPoly(), source);  // nothing merged
        } else {
            ASSERT_EQ(tree->GetSectorList().size(), 1u);
            EXPECT_EQ(tree->GetSectorList()[0]->sectorName, "HOUSE");
        }
        // The helper level is destroyed at the end of this pass, but the world lives on into the
        // next pass or TearDown, so everything that refers to the level is cleared now.
        world->ClearVobs();
        world->ClearStaticWorld();  // the sector materials forget the tree before the level goes
    }
}

TEST_F(CompileWorldTest, AWorldWithoutLevelComponentsCompilesToAnEmptyTree) {
    world->CompileWorld(0, 1.0f, 1, 0, nullptr);
    EXPECT_EQ(world->GetCompiled(), 1);
    EXPECT_EQ(world->GetBspTree()->GetNumPolys(), 0);
}

TEST_F(CompileWorldTest, CompilingRunsInItsOwnPrecisionAndGivesTheCallersControlWordBack) {
    const uint32_t before = GetFpuControlWord();
    // Replaces only the precision field of the control word and keeps its other bits, such as
    // rounding and exception masks, as they were.
    const uint32_t callers = (before & ~zFPU_PRECISION_BITS) | zFPU_PRECISION_24;
    SetFpuControlWord(callers);
    world->CompileWorld(0, 1.0f, 1, 0, nullptr);
    EXPECT_EQ(GetFpuControlWord(), callers);
    // The control word belongs to the thread, not to the test, so the value found at the start is
    // put back.
    SetFpuControlWord(before);
}

// ---- the compiled world in the world file ------------------------------------------------

class CompiledWorldFileTest : public CompileWorldTest {
protected:
    void SetUp() override {
        CompileWorldTest::SetUp();
        // The process id in the directory name keeps test processes running at the same time out
        // of each other's files.
        host = stdfs::temp_directory_path() / ("velkor-worldcompile-" + std::to_string(::getpid()));
        stdfs::create_directories(host);
        // Path state is global. The current directories are emptied before the engine's root is
        // mapped to the temporary directory, so names such as "ROOM.VLK" resolve inside it.
        zFILE::currentDirectory.clear();
        zFILE::absoluteCurrentDirectory.clear();
        zFILE::SetRootDirectory("C:\\COMPILETEST", zSTRING(host.string()));
        zFILE::InitFileSystem();
        zworldFile = zTWorldFileGlobals();
    }
    void TearDown() override {
        // The world goes first and its directory after it. The error_code overload keeps a failed
        // removal from throwing out of TearDown.
        CompileWorldTest::TearDown();
        std::error_code ec;
        stdfs::remove_all(host, ec);
    }
    stdfs::path host;
};

TEST_F(CompiledWorldFileTest, ACompiledRoomKeepsItsTreeObjectsAndLightmapsThroughBinSafe) {
    zCRnd_D3D renderer;
    zCRenderer* previous = zrenderer;
    zrenderer = &renderer;
    bspbuildtest::IndoorRooms rooms;
    {
        rooms.mesh->AddReference();
        AddLevel(rooms.mesh);
        // Merging is not switched on in this test, so CHEST has to pass through the file as an
        // object of its own.
        AddStatic("CHEST", 30, {100, 20, 100});
        auto* light = new zCVobLight;
        light->AssignName("LAMP");
        light->GetLightData().SetRange(600.0f, true);
        world->InsertVob(light);
        light->SetWorldPos(zVECTOR3(200, 250, 200));
        light->Release();
        world->CompileWorld(0, 1.0f, 1, 0, nullptr);
        ASSERT_EQ(world->GetCompiled(), 1);
        // Light is computed after the compile because lightmaps are made for a compiled world
        // only; an uncompiled one gets none.
        world->CalcStaticLight(1, nullptr);
    }
    zCBspTree* tree = world->GetBspTree();
    const int leafs = tree->GetNumLeafs(), nodes = tree->GetNumNodes(), polys = tree->GetNumPolys();
    EXPECT_GT(leafs, 1);
    int lit = 0;
    // The number of polygons with a lightmap is the figure that the world read back must
    // reproduce.
    for (int i = 0; i < tree->GetMesh()->GetNumPoly(); ++i) lit += tree->GetMesh()->Poly(i)->GetLightMap() ? 1 : 0;
    EXPECT_GT(lit, 0);
    ASSERT_EQ(world->WriteWorldFile("ROOM.VLK", 1, 1, 0), 1);

    // Capturing starts after the write, so the fault count at the end covers reading the file.
    testsupport::LogCapture log;
    // The written world stays alive beside the one read back, so the two trees can be compared
    // directly.
    auto* read = new zCWorld;
    ASSERT_EQ(read->OpenWorldFile("ROOM.VLK", 0), 1);
    EXPECT_EQ(read->GetCompiled(), 1);
    zCBspTree* again = read->GetBspTree();
    EXPECT_EQ(again->GetNumLeafs(), leafs);
    EXPECT_EQ(again->GetNumNodes(), nodes);
    EXPECT_EQ(again->GetNumPolys(), polys);
    EXPECT_EQ(tree->GetSectorList().size(), 2u);  // the two rooms
    // This must hold before the loop, which indexes both lists with the same i.
    ASSERT_EQ(again->GetSectorList().size(), tree->GetSectorList().size());
    for (size_t i = 0; i < tree->GetSectorList().size(); ++i)
        EXPECT_EQ(again->GetSectorList()[i]->sectorName, tree->GetSectorList()[i]->sectorName);
    EXPECT_NE(read->LookupVobByName("CHEST"), nullptr);
    EXPECT_NE(read->LookupVobByName("LAMP"), nullptr);
    // The level component was removed by the compile before the write; its geometry comes back
    // through the tree alone.
    EXPECT_EQ(read->LookupVobByName("LEVEL"), nullptr);
    int litAgain = 0;
    for (int i = 0; i < again->GetMesh()->GetNumPoly(); ++i)
        litAgain += again->GetMesh()->Poly(i)->GetLightMap() ? 1 : 0;
    EXPECT_EQ(litAgain, lit);
    EXPECT_EQ(read->GetUseLightmaps(), 1) << "a level with lightmaps is drawn with them";
    EXPECT_EQ(log.Count("Fault:"), 0);
    read->Release();
    zrenderer = previous;
}

// ---- lightmaps --------------------------------------------------------------------------------------

TEST(LightmapRectTest, PatchCountsAndTextureSizesFollowThePatchSize) {
    // Each row gives the patch size and the extents of a floor, then the expected patch counts
    // (nu, nv), texture sizes (su, sv) and whether the floor fits.
    struct Case {
        float patch, uExtent, vExtent;
        int nu, nv, su, sv;
        bool fits;
    };
    // Counts round up and sizes go to the next power of two. In the first row 100 / 25 = 4 and 30
    // / 25 = 1.2 gives 2; in the third 2000 / 25 = 80 gives 128 texels, and the single patch
    // across is widened to 128 / 8 = 16.
    const Case cases[] = {
        {25.0f, 100, 30, 4, 2, 4, 2, true},
        {62.5f, 100, 30, 2, 1, 2, 1, true},
        {25.0f, 2000, 25, 80, 1, 128, 16, true},  // widened to an eighth of the long side
        {25.0f, 25, 2000, 1, 80, 16, 128, true},
        {25.0f, 6500, 25, 256, 1, 256, 32, false},  // 260 patches need 512 texels
    };
    zCMaterial* material = new zCMaterial("RECTFLOOR");
    zCWorld* world = new zCWorld;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uExtent);
        // On a floor u runs along -x and v along +z from the origin.
        zCMesh* mesh = new zCMesh;
        // The quad reaches from the origin towards -x and +z, which makes both u and v start at 0.
        zCPolygon* poly = AddQuad(mesh, {-c.uExtent, 0, 0}, {0, 0, 0}, {0, 0, c.vExtent}, {-c.uExtent, 0, c.vExtent},
                                  {0, 1, 0}, material);
        zCWorld::s_lightmapPatchSize = c.patch;
        zCWorld::zTLightmapRect rect;
        // The rectangle is checked even when it does not fit: the 260 patches of the last row are
        // then cut to 256.
        EXPECT_EQ(world->FitLightmapRect({poly}, rect), c.fits);
        EXPECT_EQ(rect.nu, c.nu);
        EXPECT_EQ(rect.nv, c.nv);
        EXPECT_EQ(rect.su, c.su);
        EXPECT_EQ(rect.sv, c.sv);
        EXPECT_FLOAT_EQ(rect.umin, 0.0f);
        // The rectangle covers the whole texture, not just the polygon: 128 texels of 25 give a
        // umax of 3200 for a floor 2000 long.
        EXPECT_FLOAT_EQ(rect.umax, c.su * c.patch);
        mesh->Release();
    }
    world->Release();
    material->Release();
}

// The texel brightness (green of RGB888) of a lightmap at a world point.
int Brightness(zCLightMap* lightmap, const zVECTOR3& point) {
    // Conversion happens on a copy, so the lightmap's own texture keeps its format and can be
    // sampled again.
    zCTexConGeneric copy;
    EXPECT_TRUE(CopyTextureExchange(lightmap->GetTexture(), &copy));
    zTTexInfo info = copy.GetTextureInfo();
    zTTexInfo target = info;
    target.format = zTEXFMT_RGB888;
    EXPECT_TRUE(copy.ConvertTextureFormat(target));
    float u, v;
    lightmap->GetUV(point, u, v);
    // A point on the far edge has u = 1, which would index one texel past the row; the clamp
    // brings it back to width - 1.
    const int x = std::clamp(static_cast<int>(u * info.width), 0, info.width - 1);
    const int y = std::clamp(static_cast<int>(v * info.height), 0, info.height - 1);
    copy.Lock(zTEX_LOCK_READ);
    void* bits = nullptr;
    int pitch = 0;
    copy.GetTextureBuffer(0, bits, pitch);
    // Rows are pitch bytes apart, which may be more than width * 3. Green is the middle byte of
    // the three, so red and blue order does not matter.
    const int g = static_cast<uint8_t*>(bits)[y * pitch + x * 3 + 1];
    copy.Unlock();
    return g;
}

TEST_F(CompileWorldTest, AFloorUnderALightGetsALightmapFallingOffFromBelowIt) {
    zCRnd_D3D renderer;
    zCRenderer* previous = zrenderer;
    zrenderer = &renderer;
    AddLevel(FloorMesh(stone, 400));
    auto* light = new zCVobLight;
    light->GetLightData().SetRange(500.0f, true);
    world->InsertVob(light);
    // The light hangs 100 above the middle of an 800 by 800 floor. The corner point (390, 0, 390)
    // is about 560 away from it, outside the range of 500, while the sample at x = 390 near the
    // axis is about 403 away and inside.
    light->SetWorldPos(zVECTOR3(0, 100, 0));
    light->Release();
    world->CompileWorld(0, 1.0f, 1, 0, nullptr);
    world->CalcStaticLight(3, nullptr);

    zCPolygon* floor = world->GetBspTree()->GetMesh()->Poly(0);
    zCLightMap* lightmap = floor->GetLightMap();
    ASSERT_NE(lightmap, nullptr);
    EXPECT_EQ(world->GetBspTree()->GetMesh()->hasLightmaps, 1);
    EXPECT_EQ(zCWorld::s_lightmapsMade, 1);
    // One more than a byte can hold, so the first sample passes; after that each must be strictly
    // darker than the one nearer the light.
    int last = 256;
    for (float x : {0.0f, 100.0f, 200.0f, 300.0f, 390.0f}) {
        SCOPED_TRACE(x);
        const int b = Brightness(lightmap, zVECTOR3(x, 0, 10));
        EXPECT_LT(b, last);
        last = b;
    }
    EXPECT_GT(Brightness(lightmap, zVECTOR3(0, 0, 0)), 150);
    EXPECT_LT(Brightness(lightmap, zVECTOR3(390, 0, 390)), 20);  // beyond the range
    zrenderer = previous;
}

TEST_F(CompileWorldTest, AnUncompiledWorldGetsNoLightmaps) { EXPECT_FALSE(world->GenerateLightmaps(1, nullptr)); }

}  // namespace

namespace {

TEST(InterpolateNormalTest, CornerNormalsBlendAcrossTheFirstGoodCornerTriple) {
    zCMesh* mesh = new zCMesh;
    zCMaterial* material = new zCMaterial("NORMALFLOOR");
    // The triple of a quad is corners 0, 1, 2 (base corner 1).
    zCPolygon* quad = AddQuad(mesh, {0, 0, 0}, {100, 0, 0}, {100, 0, 100}, {0, 0, 100}, {0, 1, 0}, material);
    // Every corner gets a different direction, so a result taken from the wrong corner shows up.
    // The vectors are normalised before they are stored.
    const zVECTOR3 tilted[4] = {{0, 1, 0}, {1, 1, 0}, {0, 1, 1}, {-1, 1, 0}};
    for (int k = 0; k < 4; ++k) {
        zVECTOR3 n = tilted[k];
        n.Normalize();
        quad->GetFeature(k)->normal = n;
    }
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const zVECTOR3 at = quad->InterpolateNormal(quad->GetVertex(k));
        if (k == 3) continue;  // not a corner of the triple: extrapolated from the other three
        EXPECT_NEAR(at.x, quad->GetFeature(k)->normal.x, 1e-5f);
        EXPECT_NEAR(at.y, quad->GetFeature(k)->normal.y, 1e-5f);
        EXPECT_NEAR(at.z, quad->GetFeature(k)->normal.z, 1e-5f);
    }
    // Halfway between corners 0 and 1: their normalised mean.
    const zVECTOR3 mid = quad->InterpolateNormal((quad->GetVertex(0) + quad->GetVertex(1)) * 0.5f);
    // Corner 0 has (0, 1, 0) and corner 1 about (0.707, 0.707, 0). Their sum (0.707, 1.707, 0)
    // normalises to about (0.383, 0.924, 0).
    zVECTOR3 expected = quad->GetFeature(0)->normal + quad->GetFeature(1)->normal;
    expected.Normalize();
    EXPECT_NEAR(mid.x, expected.x, 1e-5f);
    EXPECT_NEAR(mid.y, expected.y, 1e-5f);
    // The product of a vector with itself is its squared length, so this checks that the blended
    // normal comes back with unit length.
    EXPECT_NEAR(std::sqrt(mid * mid), 1.0f, 1e-5f);
    mesh->Release();
    material->Release();
}

}  // namespace
