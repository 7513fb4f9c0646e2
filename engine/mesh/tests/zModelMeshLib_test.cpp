// Model mesh libraries: the mesh file's chunks, the ".MDL", applying by node
// name, wrong models and foreign hierarchies.
#include "engine/mesh/zModelMeshLib.h"
#include "engine/mesh/tests/zModelFiles_testsupport.h"
#include "engine/mesh/tests/zModel_testsupport.h"
#include "engine/mesh/tests/zProgMesh_testsupport.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zProgMesh.h"
#include "engine/mesh/zSoftSkin.h"
#include "tests/support/archive_testsupport.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace modeltest;

namespace {

class MeshLibTest : public ModelFilesTest {
protected:
    void SetUp() override {
        ModelFilesTest::SetUp();
        material = pmtest::Material("PM_LIB");
        proto = new zCModelPrototype;
        proto->SetModelProtoName("LIBHUMAN");
        MakeSkeleton(*proto, 4);  // BIP01, BIP01 N1 .. N3
        // Rigid meshes on N1 and N3, a soft skin on the prototype.
        zCMesh* cube = pmtest::Cube(material, 5.0f);
        for (int n : {1, 3}) {
            auto* pm = new zCProgMeshProto;
            zCProgMeshBuild::Build(cube, pm, nullptr, 4);
            proto->nodeList[static_cast<size_t>(n)]->SetVisual(pm);
            pm->Release();
        }
        cube->Release();
        proto->meshSoftSkinList.push_back(pmtest::SkinStrip(material));
    }
    void TearDown() override {
        proto->DropReference();
        material->Release();
        ModelFilesTest::TearDown();
    }
    std::vector<uint8_t> WriteLib(const char* name) {
        auto* lib = new zCModelMeshLib;
        lib->BuildFromPrototype(proto);
        lib->SetObjectName(name);
        std::vector<uint8_t> bytes;
        lib->WriteMDMChunks(bytes, proto);
        lib->Release();
        return bytes;
    }
    zCModel* NewModel() {
        proto->AddReference();
        return new zCModel(proto);
    }
    zCMaterial* material = nullptr;
    zCModelPrototype* proto = nullptr;
};

}  // namespace

TEST_F(MeshLibTest, ChunksAndRoundTrip) {
    const std::vector<uint8_t> bytes = WriteLib("LIBA");
    // Top-level sequence: header, source, node meshes (then two meshes),
    // skins (then one skin), end.
    const std::vector<uint16_t> ids = ChunkIds(bytes);
    const std::vector<uint16_t> expected = {0xD000, 0xD010, 0xD020, 0xB100, 0xB1FF, 0xB100, 0xB1FF, 0xD030, 0xE100};
    ASSERT_GE(ids.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(ids[k], expected[k]) << k;
    EXPECT_EQ(U32At(bytes, 6), 0x04000506u);
    // (The skin's stream lies outside any chunk; the file ends with an
    // empty 0xD040.)
    ASSERT_GE(bytes.size(), 6u);
    EXPECT_EQ(bytes[bytes.size() - 6] | (bytes[bytes.size() - 5] << 8), 0xD040);
    EXPECT_EQ(U32At(bytes, bytes.size() - 4), 0u);

    // Read into a fresh prototype of the same skeleton: the meshes land on
    // the nodes of the same names, the skin on the skin list.
    zCModelPrototype target;
    MakeSkeleton(target, 4);
    zCModelByteReader r(bytes.data(), bytes.size());
    testsupport::LogCapture log;
    ASSERT_TRUE(zCModelMeshLib::LoadMDM(r, "LIBA", &target, nullptr, nullptr));
    EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0);
    EXPECT_EQ(target.nodeList[0]->visual, nullptr);
    ASSERT_NE(zCModelMeshLib::IsProgMesh(target.nodeList[1]->visual), nullptr);
    EXPECT_EQ(static_cast<zCProgMeshProto*>(target.nodeList[1]->visual)->GetNumTriangles(), 12);
    EXPECT_NE(target.nodeList[3]->visual, nullptr);
    ASSERT_EQ(target.meshSoftSkinList.size(), 1u);
    // Written again from the loaded prototype: the same bytes.
    auto* lib = new zCModelMeshLib;
    lib->BuildFromPrototype(&target);
    lib->SetObjectName("LIBA");
    std::vector<uint8_t> again;
    lib->WriteMDMChunks(again, &target);
    lib->Release();
    EXPECT_EQ(testsupport::WithoutArchiveDates(again), testsupport::WithoutArchiveDates(bytes));

    // An ".MDL" is the hierarchy chunks followed by the mesh chunks.
    std::vector<uint8_t> mdl;
    zCModelMeshLib::WriteMDL(mdl, proto);
    const std::vector<uint16_t> mdlIds = ChunkIds(mdl);
    ASSERT_GE(mdlIds.size(), 4u);
    EXPECT_EQ(mdlIds[0], 0xD100);
    EXPECT_EQ(mdlIds[1], 0xD110);
    EXPECT_EQ(mdlIds[2], 0xD120);
    EXPECT_EQ(mdlIds[3], 0xD000);
    WriteFile(CompiledDir() / "LIBHUMAN.MDL", mdl);
    zCModelPrototype fromMdl;
    ASSERT_TRUE(fromMdl.LoadModelASC("LIBHUMAN.ASC"));
    EXPECT_EQ(fromMdl.GetNumNodes(), 4);
    EXPECT_NE(fromMdl.nodeList[1]->visual, nullptr);
    EXPECT_EQ(fromMdl.meshSoftSkinList.size(), 1u);
}

TEST_F(MeshLibTest, ApplyByNameOnceAndWrongModels) {
    WriteFile(CompiledDir() / "ARMOR.MDM", WriteLib("ARMOR"));
    zCModel* a = NewModel();
    zCModel* b = NewModel();
    zCModelMeshLib* libA = nullptr;
    ASSERT_TRUE(zCModelMeshLib::LoadMDM("ARMOR.MDM", nullptr, a, &libA));
    ASSERT_NE(libA, nullptr);
    // The second model finds the loaded library: the file is not read again.
    std::filesystem::remove(CompiledDir() / "ARMOR.MDM");
    zCModelMeshLib* libB = nullptr;
    ASSERT_TRUE(zCModelMeshLib::LoadMDM("ARMOR.MDM", nullptr, b, &libB));
    EXPECT_EQ(libA, libB);
    libB->ApplyToModel(b);
    EXPECT_NE(b->GetNode(1)->visual, nullptr);
    EXPECT_EQ(b->softSkins.size(), 2u);  // the prototype's own and the library's
    libB->RemoveFromModel(b);
    EXPECT_EQ(b->GetNode(1)->visual, nullptr);
    EXPECT_EQ(b->softSkins.size(), 1u);
    libA->Release();
    libB->Release();
    a->Release();
    b->Release();

    // Names in another order apply by name; a name the model lacks is
    // reported and its mesh dropped.
    zCModelPrototype other;
    zMATRIX4 id = zMATRIX4::Identity;
    zTModelProtoNode* root = other.AddNode("BIP01", nullptr, id);
    other.AddNode("BIP01 N3", root, id);
    other.AddNode("BIP01 N2", root, id);
    const std::vector<uint8_t> bytes = WriteLib("SHUFFLE");
    testsupport::LogCapture log;
    zCModelByteReader r(bytes.data(), bytes.size());
    ASSERT_TRUE(zCModelMeshLib::LoadMDM(r, "SHUFFLE", &other, nullptr, nullptr));
    EXPECT_NE(other.nodeList[1]->visual, nullptr);  // "BIP01 N3"
    EXPECT_EQ(other.nodeList[2]->visual, nullptr);
    EXPECT_EQ(log.Count("Mesh-ASC applied to wrong model: SHUFFLE, node in mesh but not in model: BIP01 N1"), 1);
}

TEST_F(MeshLibTest, ForeignHierarchyLoadsNoSkins) {
    const std::vector<uint8_t> bytes = WriteLib("FOREIGN");
    proto->nodeListChecksum ^= 1;  // the model's base prototype now differs
    zCModel* model = NewModel();
    const size_t skinsBefore = model->softSkins.size();
    testsupport::LogCapture log;
    zCModelByteReader r(bytes.data(), bytes.size());
    ASSERT_TRUE(zCModelMeshLib::LoadMDM(r, "FOREIGN", nullptr, model, nullptr));
    EXPECT_EQ(model->softSkins.size(), skinsBefore);
    EXPECT_EQ(log.Count("the file's node-hierarchy is incompatible"), 1);
    EXPECT_NE(model->GetNode(3)->visual, nullptr);  // the meshes still apply
    EXPECT_EQ(r.pos, bytes.size());
    model->Release();
}

TEST_F(MeshLibTest, SlotNodesWriteNoNodeMeshes) {
    zCModelPrototype slots;
    zMATRIX4 id = zMATRIX4::Identity;
    zTModelProtoNode* hand = slots.AddNode("ZS_RIGHTHAND", nullptr, id);
    hand->SetVisual(proto->nodeList[1]->visual);
    auto* lib = new zCModelMeshLib;
    lib->BuildFromPrototype(&slots);
    EXPECT_TRUE(lib->meshNodeList.empty());
    std::vector<uint8_t> bytes;
    lib->WriteMDMChunks(bytes, &slots);
    lib->Release();
    EXPECT_EQ(ChunkIds(bytes), (std::vector<uint16_t>{0xD000, 0xD010, 0xD040}));
}

TEST_F(MeshLibTest, DamagedFilesFailTheRead) {
    const std::vector<uint8_t> good = WriteLib("DAMAGED");
    for (size_t cut : {size_t(3), size_t(40), good.size() / 2, good.size() - 30}) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> bytes(good.begin(), good.begin() + static_cast<long>(cut));
        zCModelPrototype target;
        MakeSkeleton(target, 4);
        testsupport::LogCapture log;
        zCModelMeshLib* lib = reinterpret_cast<zCModelMeshLib*>(&target);  // overwritten with null on failure
        zCModelByteReader r(bytes.data(), bytes.size());
        EXPECT_FALSE(zCModelMeshLib::LoadMDM(r, "DAMAGED", &target, nullptr, &lib));
        EXPECT_EQ(lib, nullptr);
    }
}

// Writes the seeds of the "mdm" fuzz target when VELKOR_WRITE_SEEDS names a
// folder.
TEST_F(MeshLibTest, FuzzSeeds) {
    const char* folder = std::getenv("VELKOR_WRITE_SEEDS");
    if (!folder) GTEST_SKIP() << "VELKOR_WRITE_SEEDS not set";
    const std::string dir(folder);
    auto save = [&](const char* name, const std::vector<uint8_t>& bytes) {
        std::ofstream(dir + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    save("lib.mdm", WriteLib("SEED"));
    std::vector<uint8_t> mdl;
    zCModelMeshLib::WriteMDL(mdl, proto);
    save("model.mdl", mdl);
    std::vector<uint8_t> skin;
    {
        zCChunkWriter w(skin);
        static_cast<zCMeshSoftSkin*>(proto->meshSoftSkinList[0])->SaveMRM(w);
    }
    save("skin.bin", skin);
}

// Progressive meshes by name: the compiled file is loaded once and shared;
// names outside the data directories are refused.
TEST_F(MeshLibTest, ProgMeshLoadByName) {
    zCMesh* cube = pmtest::Cube(material);
    auto* built = new zCProgMeshProto;
    zCProgMeshBuild::Build(cube, built, nullptr, 4);
    std::vector<uint8_t> bytes;
    built->SaveMRM(bytes);
    built->Release();
    cube->Release();
    WriteFile(root / "Data" / "Meshes" / "_compiled" / "CRATE.MRM", bytes);

    zCVisual* a = zCProgMeshProto::LoadByName("crate.3ds");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetVisualName(), "CRATE.3DS");
    EXPECT_EQ(static_cast<zCProgMeshProto*>(a)->GetNumTriangles(), 12);
    const int refs = a->GetRefCtr();
    zCVisual* b = zCProgMeshProto::LoadByName("SUB\\CRATE.3DS");
    EXPECT_EQ(a, b);
    EXPECT_EQ(b->GetRefCtr(), refs + 1);
    b->Release();
    a->Release();

    for (const char* bad : {"\\CRATE.3DS", "C:\\CRATE.3DS", "..\\CRATE.3DS", "SUB\\..\\..\\CRATE.3DS"}) {
        SCOPED_TRACE(bad);
        testsupport::LogCapture log;
        EXPECT_EQ(zCProgMeshProto::LoadByName(bad), nullptr);
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 1);
    }
    // No compiled file and no source reader: nothing.
    EXPECT_EQ(zCProgMeshProto::LoadByName("MISSING.3DS"), nullptr);

    // The conversion handler takes 3DS files only, and no level meshes.
    zCProgMeshConvertFileHandler handler;
    testsupport::LogCapture log;
    EXPECT_EQ(handler.HandleFile("ROCK.TGA", "\\DATA\\MESHES"), 0);
    EXPECT_EQ(log.Count("D: PMESH: Convert: Unknown filetype: ROCK.TGA"), 1);
    EXPECT_EQ(handler.HandleFile("CAVE.3DS", "\\DATA\\MESHES\\LEVEL"), 0);
}
