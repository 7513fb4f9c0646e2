// Saving a world with its level meshes: each level component's mesh is
// written beside the world as a 3DS file in the meshes directory; other
// objects' meshes, and saves without the switch, write none.
#include "engine/foundation/tests/zOption_testsupport.h"
#include "engine/mesh/zFile3DS.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/world/zWorld.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using testsupport::LogCapture;

namespace {

class LevelMeshExportTest : public optiontest::OptionTest {
protected:
    void SetUp() override {
        OptionTest::SetUp();
        MakeTree();
        zoptions = &Start();
        zworldFile = zTWorldFileGlobals();
    }
    void TearDown() override {
        zoptions = nullptr;
        OptionTest::TearDown();
    }
    std::filesystem::path Meshes() const { return root / "Data" / "Meshes"; }
};

// A quad mesh of that name as the visual of a new object of the world.
zCVob* AddMeshVob(zCWorld& world, zCVob* vob, const char* vobName, const char* meshName) {
    zCMesh* quad = zCMesh::MakeQuad(false);
    auto* material = new zCMaterial(zSTRING("LEVELMESHMAT"));
    quad->SetMaterial(material);
    material->Release();
    quad->SetMeshName(meshName);
    quad->CalcBBox3D(true);
    vob->AssignName(vobName);
    vob->SetVisual(quad);
    quad->Release();
    world.InsertVob(vob);
    vob->Release();
    return vob;
}

TEST_F(LevelMeshExportTest, LevelComponentMeshesGoToTheMeshesDirectory) {
    struct Case {
        const char* label;
        bool levelComponent;
        int saveMeshes;
        const char* meshName;
        bool written;
        int faults;
    };
    const Case cases[] = {
        {"level component, switch on", true, 1, "LEVELA.3DS", true, 0},
        {"level component, switch off", true, 0, "LEVELB.3DS", false, 0},
        {"plain object, switch on", false, 1, "PROPC.3DS", false, 0},
        // A name that would leave the meshes directory is refused; the world
        // file itself is still written.
        {"unsafe mesh name", true, 1, "..\\ESCAPE.3DS", false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LogCapture log;
        auto* world = new zCWorld();
        zCVob* vob = c.levelComponent ? new zCVobLevelCompo() : new zCVob();
        AddMeshVob(*world, vob, "LEVEL", c.meshName);
        const std::string world_file = std::string("MESHES_") + c.meshName[0] + ".VLK";
        EXPECT_EQ(world->WriteWorldFile(world_file.c_str(), 1, 0, c.saveMeshes), 1);
        EXPECT_TRUE(std::filesystem::exists(root / "Data" / "Saves" / world_file));
        const std::string stem = std::filesystem::path(c.meshName).stem().string();
        EXPECT_EQ(std::filesystem::exists(Meshes() / (stem + ".3DS")), c.written);
        EXPECT_FALSE(std::filesystem::exists(root / "Data" / "ESCAPE.3DS"));
        EXPECT_EQ(log.Count("Fault:"), c.faults);
        if (c.written) {
            // The exported file holds the quad again (as two triangles).
            ASSERT_EQ(zoptions->ChangeDir(DIR_MESHES), 0);
            auto* back = new zCMesh();
            EXPECT_TRUE(Load3dsFile(zSTRING(stem.c_str()) + ".3DS", back));
            EXPECT_EQ(back->GetNumPoly(), 2);
            back->Release();
        }
        world->Release();
    }
}

}  // namespace
