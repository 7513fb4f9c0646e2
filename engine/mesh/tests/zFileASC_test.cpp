/*
 * Exercises the path from ASC export text to engine model data, at three levels. The first group
 * steps zCModelASCReader by hand or loads small texts built with Writer and Node, then inspects
 * the resulting prototype. The second loads complete models, and animations on top of them, where
 * the node tree has to be read before an animation can refer to it. The last group puts scripts
 * and sources on disk and follows them through loading by name, the compiled files, mesh libraries
 * and the conversion handler. The loader hooks are static members, so the fixtures set them before
 * a test runs.
 */
#include "engine/mesh/zFileASC.h"
#include "engine/foundation/zChecksum.h"
#include "engine/mesh/tests/zFileASC_testsupport.h"
#include "engine/mesh/tests/zModelFiles_testsupport.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zModelConvert.h"
#include "engine/mesh/zModelMeshLib.h"
#include "engine/mesh/zProgMesh.h"
#include "engine/mesh/zSoftSkin.h"
#include "engine/world/zVisual.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace asctest;

namespace {

// Owns one prototype for the length of a scope, so a failed ASSERT that leaves the test early
// still cleans up. It holds a single reference and must not be copied, since both copies would
// give that reference back.
struct ProtoHolder {
    zCModelPrototype* proto = new zCModelPrototype;
    ~ProtoHolder() {
        // The nodes are reached through proto, so their visuals have to be released before the
        // reference is dropped, as that may destroy the list.
        for (zTModelProtoNode* node : proto->nodeList) zReleaseNodeVisual(node);
        proto->DropReference();
    }
    zCModelPrototype* operator->() const { return proto; }
};

// Feeds text straight to the prototype without touching the disk. The path still matters: its file
// name prefixes mesh and material names, and its directory can change the build flags. The default
// range 0 to -1 means from frame 0 to the end of the scene, so it suits scenes that start at 0.
bool Load(zCModelPrototype* proto, const std::string& text, int flags, const char* path = "ANIMS\\TEST.ASC",
          zCModelAni** ani = nullptr, int first = 0, int last = -1, const char* aniName = "S_TEST") {
    return proto->Load3DSMAXAscText(text, path, ani, aniName, first, last, flags, -1.0f);
}

// Gives null for a name that is not in the tree, which the tests use to prove that a node was
// dropped or folded into its parent.
zTModelProtoNode* NodeOf(zCModelPrototype* proto, const char* name) {
    zCModelMeshTree* entry = proto->FindMeshTreeNode(name);
    return entry ? entry->data : nullptr;
}

// Uses EXPECT rather than ASSERT, so one failure reports each wrong component instead of stopping
// at x.
void ExpectNear(const zVECTOR3& a, const zVECTOR3& b, float eps = 1e-3f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

// One mesh carrier with a triangle; a soft-skin mesh stays in model space.
std::string OneTriangle(V3 a, std::pair<float, float> uv, const std::string& faceLine = std::string(),
                        bool softSkin = false) {
    // The caller's vertex and texture coordinate both go in at index 0 and the face starts with
    // that corner, so vertex 0 and feature 0 of the loaded polygon show the converted values.
    Node n;
    n.name = "ZM_TRI";
    n.softSkin = softSkin;
    n.hasMesh = true;
    n.materialRef = 0;
    n.mesh.verts = {a, {0, 0, 0}, {1, 0, 0}};
    n.mesh.faces = {{0, 1, 2, 0}};
    n.mesh.tverts = {uv, {0, 0}, {1, 0}};
    n.mesh.tfaces = {{0, 1, 2}};
    std::string text = Writer().Materials({{"MAT", "", {1, 1, 1}, {}}}).Object(n).Text();
    if (!faceLine.empty()) {
        // The blank after the keyword keeps the search from stopping at *MESH_FACE_LIST. The extra
        // line lands in front of the good face, so the reader has to get past it to reach the
        // valid one.
        const size_t at = text.find("\t\t\t*MESH_FACE ");
        text.insert(at, faceLine);
        // Searched only after the insert, which may have moved the text. The pattern is 16
        // characters long, digit included, and the new count of 2 makes the reader expect both
        // face lines. The texture faces stay at one.
        const size_t count = text.find("*MESH_NUMFACES 1");
        text.replace(count, 16, "*MESH_NUMFACES 2");
    }
    return text;
}

}  // namespace

// ---- the reader -----------------------------------------------------------------------------

TEST(AscReader, CoordinatesAndTextureCoordinatesConvert) {
    ProtoHolder proto;
    // The soft-skin flag keeps the vertices in model space, so the check below sees the axis
    // conversion alone, without a node transform mixed in.
    ASSERT_TRUE(Load(proto.proto, OneTriangle({1, 2, 3}, {0.25f, 0.25f}, std::string(), true),
                     zASC_LOAD_MESH | zASC_LOAD_TREE | zASC_LOAD_PLAIN_MESH));
    ASSERT_EQ(proto->sourceVisuals.size(), 1u);  // set aside for its weights
    auto* mesh = dynamic_cast<zCMesh*>(proto->sourceVisuals[0]);
    ASSERT_NE(mesh, nullptr);
    // The mesh name is the file's base name joined directly to the node name, while the material
    // name below puts a dash between the two. ReadSoftSkinVertList later finds its mesh by this
    // joined name.
    EXPECT_EQ(mesh->GetMeshName(), "TESTZM_TRI");
    ASSERT_EQ(mesh->GetNumPoly(), 1);
    // Export (x, y, z) becomes engine (-x, z, -y): height moves from z to y and two signs flip, so
    // (1, 2, 3) gives (-1, 3, -2).
    ExpectNear(mesh->Vertex(0)->position, zVECTOR3(-1, 3, -2));
    EXPECT_FLOAT_EQ(mesh->Poly(0)->GetFeature(0)->texU, 0.25f);
    // V is flipped to 1 - v, so 0.25 becomes 0.75, while u passes through. Equal inputs make a
    // swap of the two visible.
    EXPECT_FLOAT_EQ(mesh->Poly(0)->GetFeature(0)->texV, 0.75f);
    EXPECT_EQ(mesh->Poly(0)->GetMaterial()->GetObjectName(), "TEST-MAT");
}

TEST(AscReader, ScaleKeepsOnlyMirroringAndCarriesOver) {
    // The second node has no scale line: the signs of the first are
    // converted once more.
    Node a, b;
    a.name = "BIP01";
    // Uneven sizes with one negative axis: the sizes 2 and 3 must vanish and only the signs (1, 1,
    // -1) survive.
    a.scale = {2, 2, -3};
    b.name = "BIP01 NEXT";
    b.parent = "BIP01";
    b.hasScale = false;
    ProtoHolder proto;
    ASSERT_TRUE(Load(proto.proto, Writer().Object(a).Object(b).Text(), zASC_LOAD_MESH | zASC_LOAD_TREE));
    // Signs go through the same axis change as positions, (x, y, z) to (-x, z, -y). The first node
    // turns (1, 1, -1) into (-1, -1, -1). The second starts from that stored result and gets (1,
    // -1, 1), so the outcome depends on the order of nodes in the file.
    const struct {
        const char* node;
        zVECTOR3 diagonal;
    } cases[] = {{"BIP01", {-1, -1, -1}}, {"BIP01 NEXT", {1, -1, 1}}};
    for (const auto& c : cases) {
        const zMATRIX4& m = NodeOf(proto.proto, c.node)->trafoObjToWorld;
        ExpectNear(zVECTOR3(m[0][0], m[1][1], m[2][2]), c.diagonal);
    }
}

TEST(AscReader, SceneFrameRange) {
    // The scene runs from 10 to 30. A start at 0 lies before it and is refused. With 10 and -1 the
    // end becomes 30, which gives 30 - 10 + 1 = 21 frames. The relative values count from the
    // scene start, so 12 to 14 becomes 2 to 4.
    const struct {
        int first, last;
        bool ok;
        int numFrames, relFirst, relLast;
    } cases[] = {{0, -1, false, 0, 0, 0}, {10, -1, true, 21, 0, 20}, {12, 14, true, 3, 2, 4}};
    const zSTRING text = Writer().Scene(10, 30).Text();
    for (const auto& c : cases) {
        testsupport::LogCapture log;
        ProtoHolder proto;
        zCModelASCReader reader(proto.proto, text, "TEST.ASC");
        // The requested range has to be in place before ReadScene, which checks it against the
        // scene's own limits.
        reader.SetRange(c.first, c.last, zASC_LOAD_ANI);
        // Steps until the line that opens the scene block is the current one, because ReadScene
        // carries on from there. The loop also ends when the text runs out.
        while (reader.NextLine() && reader.Line().find("*SCENE") == std::string::npos) {}
        float speed = 0;
        EXPECT_EQ(reader.ReadScene(speed), c.ok) << c.first;
        EXPECT_EQ(log.Count("D: zModel(zCModelPrototype::ReadScene): illegal frame-range in MDS"), c.ok ? 0 : 1);
        // A refused range leaves no meaningful speed or frame numbers to compare.
        if (!c.ok) continue;
        EXPECT_FLOAT_EQ(speed, 25.0f);
        EXPECT_EQ(reader.GetNumFrames(), c.numFrames);
        EXPECT_EQ(reader.GetFirstFrame(), c.relFirst);
        EXPECT_EQ(reader.GetLastFrame(), c.relLast);
    }
}

TEST(AscReader, NodeNameClasses) {
    // The prefix alone does not decide. Two names that start with BIP01 are dropped, and so is a
    // ZM_ name with a quoted suffix.
    const struct {
        const char* name;
        bool kept;
    } cases[] = {{"BIP01", true},  {"BIP01 FOOTSTEPS", false}, {"BIP01 SCHRITTE", false}, {"ZS_SLOT", true},
                 {"BOX01", false}, {"ZM_PLAIN", true},         {"ZM_HIDDEN '1'", false}};
    Writer w;
    Node root;
    root.name = "BIP01";
    w.Object(root);
    for (const auto& c : cases) {
        // The root is already written above. A second BIP01 would make the reader refuse the whole
        // text for a repeated name.
        if (std::string(c.name) == "BIP01") continue;
        Node n;
        n.name = c.name;
        n.parent = "BIP01";
        w.Object(n);
    }
    ProtoHolder proto;
    ASSERT_TRUE(Load(proto.proto, w.Text(), zASC_LOAD_MESH | zASC_LOAD_TREE));
    for (const auto& c : cases) {
        zSTRING name = c.name;
        const size_t quote = name.find('\'');
        // Cuts the quote and the blank before it: in "ZM_HIDDEN '1'" the quote is at index 10, so
        // 9 characters remain. Searching for the bare name also catches a node that was kept with
        // its suffix stripped.
        if (quote != std::string::npos) name = name.substr(0, quote - 1);
        EXPECT_EQ(NodeOf(proto.proto, name.c_str()) != nullptr, c.kept) << c.name;
    }
    // BIP01, ZS_SLOT and ZM_PLAIN. The total also exposes a dropped node that was stored under
    // some other name.
    EXPECT_EQ(proto->GetNumNodes(), 3);
}

TEST(AscReader, SoftSkinWeightsAreTrimmed) {
    // At most three weights stay, chosen by position in the list and not by size: 0.005 is kept
    // while the later 0.1 goes. What is missing to 1 is shared out evenly. In the first row 0.805
    // is kept, so each weight gains 0.195 / 3 = 0.065. A pair that already sums to 1 is unchanged.
    const struct {
        std::vector<float> in;
        std::vector<float> out;
    } cases[] = {
        {{0.5f, 0.3f, 0.005f, 0.1f}, {0.5f + 0.195f / 3, 0.3f + 0.195f / 3, 0.005f + 0.195f / 3}},
        {{0.6f, 0.4f}, {0.6f, 0.4f}},
        {{0.2f, 0.2f, 0.2f, 0.2f, 0.2f}, {0.2f + 0.4f / 3, 0.2f + 0.4f / 3, 0.2f + 0.4f / 3}},
    };
    for (const auto& c : cases) {
        ProtoHolder proto;
        zMATRIX4 up = zMATRIX4::Identity;
        up.SetPosition(zVECTOR3(0, 10, 0));
        // The node's world transform is set directly, 10 up, so the bound position can be worked
        // out by hand: (1, 2, 3) less (0, 10, 0) is (1, -8, 3).
        proto->AddNode("BIP01", nullptr, zMATRIX4::Identity)->trafoObjToWorld = up;
        auto* mesh = new zCMesh;
        // The name must equal the base name of TEST.ASC followed by ZM_SKIN, as the weight block
        // finds its source mesh that way.
        mesh->SetMeshName("TESTZM_SKIN");
        mesh->AddVertex(zVECTOR3(1, 2, 3));
        proto->sourceVisuals.push_back(mesh);
        std::vector<std::pair<std::string, float>> list;
        // Only the first weight names a real node. The others use a name the prototype does not
        // have, which must neither fail nor drop the weight.
        for (float w : c.in) list.emplace_back(list.empty() ? "BIP01" : "UNKNOWN", w);
        const zSTRING text = Writer().SoftSkinVerts("ZM_SKIN", {list}).Text();
        zCModelASCReader reader(proto.proto, text, "TEST.ASC");
        while (reader.NextLine() && reader.Line().find("*MESH_SOFTSKINVERTS") == std::string::npos) {}
        std::vector<zCModelASCReader::VertexWeights> weights;
        // Hands the mesh over to the caller: it leaves sourceVisuals, so the test has to release
        // it at the end of the pass.
        zCMesh* taken = reader.ReadSoftSkinVertList(weights);
        ASSERT_EQ(taken, mesh);
        EXPECT_TRUE(proto->sourceVisuals.empty());
        ASSERT_EQ(weights.size(), 1u);
        ASSERT_EQ(weights[0].weights.size(), c.out.size());
        for (size_t k = 0; k < c.out.size(); ++k) {
            EXPECT_NEAR(weights[0].weights[k], c.out[k], 1e-4f);
            EXPECT_EQ(weights[0].nodes[k], 0);  // unknown names bind to the first node
        }
        ExpectNear(weights[0].positions[0], zVECTOR3(1, -8, 3));  // in the node's space
        taken->Release();
    }
}

TEST(AscReader, DamagedIndicesAreSkippedNotUsed) {
    // The triangle has three vertices, so corners 99 and -4 are both outside the list and cost
    // that face, leaving one polygon. A material id of 77 is milder: the face stays, giving two
    // polygons, but it needs a usable material.
    const struct {
        const char* what;
        std::string faceLine;  // an extra face in front of the good one
        int polys;
    } cases[] = {
        {"corner past the vertex list",
         "\t\t\t*MESH_FACE    0:    A:    0 B:    1 C:    99 AB:    1 BC:    1 CA:    1\t *MESH_SMOOTHING 1 "
         "\t*MESH_MTLID 0\n",
         1},
        {"negative corner",
         "\t\t\t*MESH_FACE    0:    A:    -4 B:    1 C:    2 AB:    1 BC:    1 CA:    1\t *MESH_SMOOTHING 1 "
         "\t*MESH_MTLID 0\n",
         1},
        {"material id past the list",
         "\t\t\t*MESH_FACE    0:    A:    0 B:    1 C:    2 AB:    1 BC:    1 CA:    1\t *MESH_SMOOTHING 1 "
         "\t*MESH_MTLID 77\n",
         2},
    };
    for (const auto& c : cases) {
        ProtoHolder proto;
        ASSERT_TRUE(Load(proto.proto, OneTriangle({1, 2, 3}, {0, 0}, c.faceLine),
                         zASC_LOAD_MESH | zASC_LOAD_TREE | zASC_LOAD_PLAIN_MESH))
            << c.what;
        // Without the soft-skin flag the mesh hangs on its own node instead of waiting in
        // sourceVisuals.
        auto* mesh = dynamic_cast<zCMesh*>(NodeOf(proto.proto, "ZM_TRI")->visual);
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->GetNumPoly(), c.polys) << c.what;
        // Covers the polygon with the bad material id as well, which must end up with some
        // material and not a null pointer.
        for (int i = 0; i < mesh->GetNumPoly(); ++i) EXPECT_NE(mesh->Poly(i)->GetMaterial(), nullptr) << c.what;
    }
}

TEST(AscReader, FileContentErrorsRefuseTheFileWithOneFault) {
    Node root;
    root.name = "BIP01";
    Node other;
    other.name = "BIP01 OTHER";  // a second node without parent
    // A bad material id on a face is tolerated, but a mesh whose node refers to a material in a
    // file that has no list at all refuses the load.
    Node noMaterial;
    noMaterial.name = "ZM_BARE";
    noMaterial.hasMesh = true;
    noMaterial.mesh = Box({0, 0, 0}, {1, 1, 1});
    noMaterial.materialRef = 5;  // no material list
    const struct {
        const char* what;
        std::string text;
        // Null means that only the refusal itself is checked, not the wording in the log.
        const char* fault;
    } cases[] = {
        {"second root", Writer().Object(root).Object(other).Text(),
         "D: zModel(zCModelProto::ReadGeomobj): more than 1 'BIP01' rootNode in hierarchy: BIP01 OTHER"},
        {"name twice", Writer().Object(root).Object(root).Text(),
         "D: zModelProto(zModelProto::ReadGeom): Same node-name used several times: BIP01"},
        {"transform before name", "*GEOMOBJECT {\n\t*NODE_TM {\n\t}\n}\n", "D: MDL: no mnode !!!"},
        {"mesh without material", Writer().Object(noMaterial).Text(), nullptr},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so the count of one cannot include messages from the case
        // before.
        testsupport::LogCapture log;
        ProtoHolder proto;
        EXPECT_FALSE(Load(proto.proto, c.text, zASC_LOAD_MESH | zASC_LOAD_TREE)) << c.what;
        if (c.fault) {
            EXPECT_EQ(log.Count(c.fault), 1) << c.what;
        }
        EXPECT_EQ(proto->GetNumNodes(), 0) << c.what;  // nothing of a refused file stays
        // Nodes are held both in a flat list and in the tree, and a refused load has to leave both
        // empty.
        EXPECT_EQ(proto->meshTree.firstChild, nullptr) << c.what;
    }
}

// ---- models from ASC -------------------------------------------------------------------------

class AscModelTest : public ::testing::Test {
protected:
    // The hook is static and outlives a test. Setting it again in TearDown keeps a test that swaps
    // it from affecting the next one.
    void SetUp() override { zCModelPrototype::s_ascAniLoader = &zModelLoadAscAni; }
    void TearDown() override { zCModelPrototype::s_ascAniLoader = &zModelLoadAscAni; }
};

TEST_F(AscModelTest, TreeMeshesSkinsAndChecksum) {
    ProtoHolder proto;
    ASSERT_TRUE(Load(proto.proto, TwoBoneModel(), 6));
    // Nodes in file order; the carrier gave its mesh to the spine.
    ASSERT_EQ(proto->GetNumNodes(), 3);
    EXPECT_EQ(proto->nodeList[0]->nodeName, "BIP01");
    EXPECT_EQ(proto->nodeList[1]->nodeName, "BIP01 SPINE");
    EXPECT_EQ(proto->nodeList[2]->nodeName, "ZS_RIGHTHAND");
    // The mesh carrier is no longer a node of its own, which is why three nodes remain and the
    // spine has a visual.
    EXPECT_EQ(NodeOf(proto.proto, "ZM_CHEST"), nullptr);
    EXPECT_NE(zCModelMeshLib::IsProgMesh(proto->nodeList[1]->visual), nullptr);
    EXPECT_EQ(proto->nodeList[0]->visual, nullptr);
    EXPECT_EQ(proto->nodeList[2]->parentNode, proto->nodeList[1]);
    // The spine sits 20 above the root; the root's position is the model's offset.
    ExpectNear(proto->nodeList[1]->trafo.GetPosition(), zVECTOR3(0, 20, 0));
    ExpectNear(proto->rootNodeTrans, zVECTOR3(0, 50, 0));
    // The soft skin: every position bound, the first weight's node in range.
    ASSERT_EQ(proto->meshSoftSkinList.size(), 1u);
    auto* skin = dynamic_cast<zCMeshSoftSkin*>(proto->meshSoftSkinList[0]);
    ASSERT_NE(skin, nullptr);
    ASSERT_GT(skin->positions.num, 0);
    for (int p = 0; p < skin->positions.num; ++p) {
        ASSERT_GE(skin->GetNumWeights(p), 1);
        // Only the two bones, at indices 0 and 1, may carry skin weights. Index 2 is the hand
        // slot.
        EXPECT_LT(skin->GetWeight(p, 0).nodeIndex, 2);
    }
    EXPECT_FLOAT_EQ(skin->lodMorphFraction, 0.03f);
    EXPECT_TRUE(proto->sourceVisuals.empty());
    // Checksum over the names without separators.
    zCCRC32 crc;
    // The names are joined in node order with nothing between them, so renaming a node or changing
    // the order gives another checksum.
    const std::string names = "BIP01BIP01 SPINEZS_RIGHTHAND";
    crc.AddData(names.data(), names.size());
    EXPECT_EQ(proto->nodeListChecksum, crc.GetValue());
    // The box (skin from y 0 to 60, centred on the root) and the collision box.
    EXPECT_NEAR(proto->bbox3D.mins.y, -50, 1.0f);
    EXPECT_NEAR(proto->bbox3D.maxs.y, 30, 1.0f);
    // The collision box keeps 0.8 of the height but only half of the width.
    EXPECT_NEAR(proto->bbox3DCollDet.maxs.y, proto->bbox3D.maxs.y * 0.8f, 1e-3f);
    EXPECT_NEAR(proto->bbox3DCollDet.mins.x, proto->bbox3D.mins.x * 0.5f, 1e-3f);
}

TEST_F(AscModelTest, CollisionBoxFromTheModelBox) {
    Node root;
    root.name = "BIP01";
    Node box;
    box.name = "ZM_BOX";
    box.parent = "BIP01";
    box.hasMesh = true;
    box.materialRef = 0;
    // Export space (x, y, z up) for the engine box (-50, 0, -30)..(50, 180, 30).
    box.mesh = Box({-50, -30, 0}, {50, 30, 180});
    const std::string text = Writer().Materials({{"M", "", {1, 1, 1}, {}}}).Object(root).Object(box).Text();
    ProtoHolder proto;
    ASSERT_TRUE(Load(proto.proto, text, 6));
    ExpectNear(proto->bbox3D.mins, zVECTOR3(-50, 0, -30), 0.5f);
    ExpectNear(proto->bbox3D.maxs, zVECTOR3(50, 180, 30), 0.5f);
    // Half of 50 and 30 sideways gives 25 and 15, and 0.8 of the height 180 gives 144.
    ExpectNear(proto->bbox3DCollDet.mins, zVECTOR3(-25, 0, -15), 0.5f);
    ExpectNear(proto->bbox3DCollDet.maxs, zVECTOR3(25, 144, 15), 0.5f);
}

TEST_F(AscModelTest, NoLodDirectoryChangesTheBuilderFlags) {
    // A NOLOD directory in the path sets the lowest bit of both flag words: 4 becomes 5 and 42
    // becomes 43.
    const struct {
        const char* path;
        int meshFlags, skinFlags;
    } cases[] = {{"ANIMS\\HUMAN.ASC", 4, 42}, {"ANIMS\\NOLOD\\HUMAN.ASC", 5, 43}};
    for (const auto& c : cases) {
        // Both values are static records of the last build. Clearing them keeps a load that builds
        // nothing from passing on the numbers of the previous case.
        zCModelASCReader::s_lastNodeMeshBuildFlags = 0;
        zCModelASCReader::s_lastSoftSkinBuildFlags = 0;
        ProtoHolder proto;
        ASSERT_TRUE(Load(proto.proto, TwoBoneModel(false), 6, c.path));
        EXPECT_EQ(zCModelASCReader::s_lastNodeMeshBuildFlags, c.meshFlags) << c.path;
        EXPECT_EQ(zCModelASCReader::s_lastSoftSkinBuildFlags, c.skinFlags) << c.path;
    }
}

TEST_F(AscModelTest, AnimationFramesInParentSpace) {
    ProtoHolder proto;
    const std::string text = TwoBoneModel();
    // The model comes first because the animation's tracks are matched to the nodes already in the
    // prototype. The second load reads the same text for its animation only.
    ASSERT_TRUE(Load(proto.proto, text, 6));
    zCModelAni* ani = nullptr;
    ASSERT_TRUE(Load(proto.proto, text, zASC_LOAD_ANI, "ANIMS\\TEST.ASC", &ani));
    ASSERT_NE(ani, nullptr);
    // The prototype registers the animation under the given name, so the test only borrows the
    // pointer and does not release it.
    EXPECT_EQ(proto->FindAni("S_TEST"), ani);
    EXPECT_EQ(ani->numFrames, 3);
    // The prototype has three nodes but only the two bones are animated. nodeIndexList leads from
    // a track number to the prototype's node index.
    ASSERT_EQ(ani->numNodes, 2);
    EXPECT_EQ(ani->rootNodeIndex, 0);
    EXPECT_EQ(ani->nodeIndexList, (std::vector<int>{0, 1}));
    EXPECT_EQ(ani->ascName, "TEST.ASC");
    EXPECT_FLOAT_EQ(ani->fps, 25.0f);
    // The root moves along -x in model space; the spine follows 20 above it
    // and turns about the engine's y axis.
    const float step = 0.01f;
    for (int f = 0; f < 3; ++f) {
        // Samples are relative to the parent: the root moves 10 per frame, yet the spine's own
        // position stays at (0, 20, 0).
        ExpectNear(ani->GetSamplePosition(f, 0), zVECTOR3(-10.0f * f, 50, 0), 0.05f);
        ExpectNear(ani->GetSamplePosition(f, 1), zVECTOR3(0, 20, 0), 0.05f);
        zMATRIX4 m;
        ani->GetSampleRotation(f, 1).ToMatrix(m);
        const float angle = 0.25f * f;
        // The turn is 0.25 radians per frame, so frame 2 expects cos(0.5), about 0.878. The cosine
        // shows the size of the angle but not its direction.
        EXPECT_NEAR(m[0][0], std::cos(angle), step) << f;
    }
    // A range that starts at frame 1 takes the samples from there.
    zCModelAni* part = nullptr;
    ASSERT_TRUE(Load(proto.proto, text, zASC_LOAD_ANI, "ANIMS\\TEST.ASC", &part, 1, 2, "S_PART"));
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->numFrames, 2);
    // Sample 0 of this part is frame 1 of the file, hence -10 and not 0.
    ExpectNear(part->GetSamplePosition(0, 0), zVECTOR3(-10, 50, 0), 0.05f);
}

TEST_F(AscModelTest, MeshAnimationChainsItsFrames) {
    Node n;
    n.name = "ZM_WAVE";
    n.materialRef = 0;
    for (int f = 0; f < 3; ++f) {
        Mesh m;
        // Export z carries the frame number, which arrives as engine y, so the height of vertex 0
        // tells which frame a mesh came from.
        m.verts = {{0, 0, static_cast<float>(f)}, {1, 0, 0}, {0, 1, 0}};
        m.faces = {{0, 1, 2, 0}};
        n.meshAnimation.push_back(m);
    }
    const std::string text = Writer().Scene(0, 2).Materials({{"M", "", {1, 1, 1}, {}}}).Object(n).Text();
    ProtoHolder proto;
    ASSERT_TRUE(Load(proto.proto, text, 14, "ANIMS\\WAVE.ASC", nullptr, 1, 2));
    zCVisual* head = NodeOf(proto.proto, "ZM_WAVE")->visual;
    ASSERT_NE(head, nullptr);
    int frames = 0;
    // The frames of a mesh animation are linked through the same next pointer that LOD visuals
    // use. The range 1 to 2 must give a chain of two meshes, with heights 1 and 2, which is why
    // frames + 1 is expected.
    for (zCVisual* v = head; v; v = v->GetNextLodVisual(), ++frames) {
        auto* mesh = dynamic_cast<zCMesh*>(v);
        ASSERT_NE(mesh, nullptr);
        EXPECT_NEAR(mesh->Vertex(0)->position.y, static_cast<float>(frames + 1), 1e-4f);
    }
    EXPECT_EQ(frames, 2);
}

TEST_F(AscModelTest, AnimationBoxWithoutMeshTakesTheModelBox) {
    Node root;
    root.name = "BIP01";
    for (int f = 0; f < 40; ++f) root.posTrack.push_back({static_cast<float>(f), 0, 0});
    const std::string text = Writer().Scene(0, 39).Object(root).Text();
    ProtoHolder proto;
    ASSERT_TRUE(Load(proto.proto, text, 6));
    // Set after the load, so that loading cannot replace it, and with six different numbers, so
    // that a swapped component shows.
    proto->bbox3D = zTAlignedBox3D(zVECTOR3(-1, -2, -3), zVECTOR3(4, 5, 6));
    zCModelAni* ani = nullptr;
    ASSERT_TRUE(Load(proto.proto, text, zASC_LOAD_ANI, "ANIMS\\TEST.ASC", &ani));
    ASSERT_NE(ani, nullptr);
    EXPECT_EQ(ani->numFrames, 40);
    // The capture starts after both loads, so the single expected message must come from
    // CalcAniBBox.
    testsupport::LogCapture log;
    proto->CalcAniBBox(ani);
    EXPECT_EQ(
        log.Count("D: MDL: in order to calculate ani-bbox, model should have a mesh at this stage, but has not.."), 1);
    ExpectNear(ani->aniBox.mins, zVECTOR3(-1, -2, -3));
    ExpectNear(ani->aniBox.maxs, zVECTOR3(4, 5, 6));
}

TEST_F(AscModelTest, AnimationBoxFollowsTheMovingMesh) {
    ProtoHolder proto;
    const std::string text = TwoBoneModel();
    ASSERT_TRUE(Load(proto.proto, text, 6));
    zCModelAni* ani = nullptr;
    ASSERT_TRUE(Load(proto.proto, text, zASC_LOAD_ANI, "ANIMS\\TEST.ASC", &ani));
    testsupport::LogCapture log;
    proto->CalcAniBBox(ani);
    EXPECT_EQ(log.Count("D: MDL: in order to calculate ani-bbox"), 0);
    // The root's translation is not part of the box; the chest box reaches 15 above the spine.
    EXPECT_GT(ani->aniBox.maxs.y, 20.0f);
    EXPECT_LT(ani->aniBox.mins.y, 0.0f);
}

// Leaves large values on the stack below the caller, where the next call's
// locals will lie.
[[gnu::noinline]] void LitterTheStack() {
    // Volatile keeps the compiler from dropping writes that nobody reads, and the separate stack
    // frame is given up on return so the next call can reuse it. 8192 floats cover 32 KB.
    volatile float litter[8192];
    // A million is far outside the expected box of 50 to 70, so a local that is read before it is
    // set would push the bounds visibly off.
    for (auto& v : litter) v = 1.0e6f;
}

TEST_F(AscModelTest, AnimationBoxOfAChainBelowAPlacedBoneStaysOnTheMesh) {
    // root -> spine (70 up) -> head (100 up) with a box on the head: a node
    // two levels down multiplies its parent's position into its own frame.
    Node root;
    root.name = "BIP01";
    root.pos = {0, 0, 50};
    Node spine;
    spine.name = "BIP01 SPINE";
    spine.parent = "BIP01";
    spine.pos = {0, 0, 70};
    Node head;
    head.name = "BIP01 HEAD";
    head.parent = "BIP01 SPINE";
    head.pos = {0, 0, 100};
    for (int f = 0; f < 4; ++f) {
        root.posTrack.push_back(root.pos);
        spine.posTrack.push_back(spine.pos);
        head.posTrack.push_back(head.pos);
        // Only the head turns, about the vertical axis. The positions repeat in each frame, so any
        // vertical drift in the box comes from how the chain is multiplied.
        head.rotTrack.push_back({{0, 0, 1}, 0.1f * static_cast<float>(f)});
    }
    Node carrier;
    carrier.name = "ZM_HEAD";
    carrier.parent = "BIP01 HEAD";
    carrier.pos = {0, 0, 100};
    carrier.hasMesh = true;
    // The corners are given in model space like the bone positions. With the root at 50, heights
    // 100 to 120 become 50 to 70 above it.
    carrier.mesh = Box({-8, -8, 100}, {8, 8, 120});
    carrier.materialRef = 0;
    const std::string text = Writer()
                                 .Scene(0, 3)
                                 .Materials({{"SKIN", "", {1, 1, 1}, {}}})
                                 .Object(root)
                                 .Object(spine)
                                 .Object(head)
                                 .Object(carrier)
                                 .Text();
    ProtoHolder proto;
    ASSERT_TRUE(Load(proto.proto, text, 6));
    zCModelAni* ani = nullptr;
    ASSERT_TRUE(Load(proto.proto, text, zASC_LOAD_ANI, "ANIMS\\TEST.ASC", &ani, 1, 3));
    ASSERT_NE(ani, nullptr);
    // Has to stay directly in front of CalcAniBBox, because another call between them would
    // overwrite part of the litter.
    LitterTheStack();
    proto->CalcAniBBox(ani);
    // Head box: 50..70 above the root, 8 to each side, turning a little.
    EXPECT_NEAR(ani->aniBox.mins.y, 50.0f, 2.0f);
    EXPECT_NEAR(ani->aniBox.maxs.y, 70.0f, 2.0f);
    // A corner of the 8 by 8 half-size lies 8 * 1.414, about 11.3, from the turning axis, so no
    // turn about it can reach 13.
    for (const float v : {ani->aniBox.mins.x, ani->aniBox.maxs.x, ani->aniBox.mins.z, ani->aniBox.maxs.z})
        EXPECT_LT(std::fabs(v), 13.0f);
}

// ---- model scripts on ASC sources and the conversion handler ----------------------------------

namespace {

const char* const kTwoBoneScript =
    "Model (\"TWOBONE\")\n{\n"
    "  MeshAndTree (\"TwoBone.asc\")\n"
    "  aniEnum\n  {\n"
    "    ani (\"S_RUN\" 1 \"S_RUN\" 0.1 0.1 M. \"TWOBONE.ASC\" F 0 -1)\n"
    "  }\n}\n";

class AscFilesTest : public modeltest::ModelFilesTest {
protected:
    // The base fixture is set up first and torn down last, so the visual classes are registered
    // and cleaned up inside its lifetime.
    void SetUp() override {
        ModelFilesTest::SetUp();
        zCModelPrototype::s_ascAniLoader = &zModelLoadAscAni;
        zCModelMeshLib::s_ascMeshLoader = &zModelLoadAscMeshes;
        zCVisual::InitVisualClasses();
    }
    void TearDown() override {
        zCVisual::CleanupVisualClasses();
        ModelFilesTest::TearDown();
    }
    bool Compiled(const char* name) const { return disktest::stdfs::exists(CompiledDir() / name); }
};

}  // namespace

TEST_F(AscFilesTest, ScriptBuildsFromSourcesThenLoadsTheCompiledFiles) {
    WriteText(AnimDir() / "TWOBONE.MDS", kTwoBoneScript);
    WriteText(AnimDir() / "TWOBONE.ASC", TwoBoneModel());
    // The flag only labels the messages. The passes differ because the first one deletes the ASC
    // source at its end, so the second can succeed only from the compiled files.
    for (const bool fromSource : {true, false}) {
        zCModelPrototype* proto = zCModelPrototype::LoadByName("TWOBONE.MDS");
        ASSERT_NE(proto, nullptr) << fromSource;
        EXPECT_EQ(proto->GetNumNodes(), 3);
        EXPECT_NE(zCModelMeshLib::IsProgMesh(proto->nodeList[1]->visual), nullptr) << fromSource;
        EXPECT_EQ(proto->meshSoftSkinList.size(), 1u) << fromSource;
        zCModelAni* run = proto->FindAni("S_RUN");
        ASSERT_NE(run, nullptr) << fromSource;
        EXPECT_EQ(run->numFrames, 3);
        // A box with real height shows that the animation box was worked out from the source and
        // also survived the compiled file.
        EXPECT_GT(run->aniBox.maxs.y, run->aniBox.mins.y);
        proto->DropReference();
        for (const char* name : {"TWOBONE.MSB", "TWOBONE.MDH", "TWOBONE.MDM", "TWOBONE-S_RUN.MAN"})
            EXPECT_TRUE(Compiled(name)) << name;
        // The second load must do without the source.
        disktest::stdfs::remove(AnimDir() / "TWOBONE.ASC");
    }
}

// The compiled folder is a cache the user may delete: the next compile makes
// it again instead of failing every write.
TEST_F(AscFilesTest, ADeletedCompiledFolderIsMadeAgain) {
    WriteText(AnimDir() / "TWOBONE.MDS", kTwoBoneScript);
    WriteText(AnimDir() / "TWOBONE.ASC", TwoBoneModel());
    disktest::stdfs::remove_all(CompiledDir());
    testsupport::LogCapture log;
    zCModelPrototype* proto = zCModelPrototype::LoadByName("TWOBONE.MDS");
    ASSERT_NE(proto, nullptr);
    proto->DropReference();
    // Counts faults of every wording, so a write that failed for a reason this test does not
    // foresee is still reported, together with the captured lines.
    EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
    for (const char* name : {"TWOBONE.MSB", "TWOBONE.MDH", "TWOBONE.MDM", "TWOBONE-S_RUN.MAN"})
        EXPECT_TRUE(Compiled(name)) << name;
}

// A mesh library built from its source for one model leaves the prototype
// that every model of that kind shares as it was: its node meshes, skins,
// nodes and box.
TEST_F(AscFilesTest, AMeshLibraryFromItsSourceLeavesTheSharedPrototypeAlone) {
    WriteText(AnimDir() / "TWOBONE.MDS", kTwoBoneScript);
    WriteText(AnimDir() / "TWOBONE.ASC", TwoBoneModel());
    WriteText(AnimDir() / "TWOBONE_ARMOR.ASC", TwoBoneModel(false));
    zCModelPrototype* proto = zCModelPrototype::LoadByName("TWOBONE.MDS");
    ASSERT_NE(proto, nullptr);
    // Compared by address later, so even an equal mesh put in its place would count as a change.
    const zCVisual* chest = proto->nodeList[1]->visual;
    ASSERT_NE(chest, nullptr);
    const int nodes = proto->GetNumNodes();
    const size_t skins = proto->meshSoftSkinList.size();
    const zTAlignedBox3D box = proto->bbox3D;
    // This second reference is for the model. The test gives back only the one from LoadByName, at
    // the very end, so the prototype can still be examined until then.
    proto->AddReference();
    auto* model = new zCModel(proto);
    testsupport::LogCapture log;
    EXPECT_EQ(model->ApplyMeshLib("TWOBONE_ARMOR.ASC"), 1);
    EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
    EXPECT_TRUE(Compiled("TWOBONE_ARMOR.MDM"));
    EXPECT_EQ(proto->nodeList[1]->visual, chest);
    EXPECT_EQ(proto->GetNumNodes(), nodes);
    EXPECT_EQ(proto->meshSoftSkinList.size(), skins);
    for (int axis = 0; axis < 3; ++axis) {
        // Exact comparison on purpose: the box must be left alone, and a recomputed one that is
        // merely close would not do.
        EXPECT_EQ(proto->bbox3D.mins[axis], box.mins[axis]) << axis;
        EXPECT_EQ(proto->bbox3D.maxs[axis], box.maxs[axis]) << axis;
    }
    EXPECT_GT(model->softSkins.size(), skins);  // the library's skin is the model's
    model->Release();
    proto->DropReference();
}

TEST_F(AscFilesTest, ConversionHandlerTakesScriptsAndStandAloneMeshes) {
    WriteText(AnimDir() / "TWOBONE.MDS", kTwoBoneScript);
    WriteText(AnimDir() / "TWOBONE.ASC", TwoBoneModel());
    disktest::stdfs::create_directories(AnimDir() / "ASC_MOBSI" / "MESHES");
    WriteText(AnimDir() / "ASC_MOBSI" / "MESHES" / "CHEST.ASC", TwoBoneModel(false));
    WriteText(AnimDir() / "LOOSE.ASC", TwoBoneModel(false));
    zCModelConvertFileHandler handler;
    EXPECT_EQ(handler.label, "zCModel");
    // The extension test is case-sensitive, so twobone.mds is passed over. An ASC file is
    // converted on its own only from the MESHES directory: LOOSE.ASC, directly in the animation
    // directory, gives 0 and writes nothing, while CHEST.ASC becomes an MDL.
    const struct {
        const char* file;
        const char* dir;
        int converted;
        const char* written;
    } cases[] = {
        {"twobone.mds", "\\DATA\\ANIMS", 0, nullptr},
        {"TWOBONE.MDS", "\\DATA\\ANIMS", 1, "TWOBONE.MSB"},
        {"LOOSE.ASC", "\\DATA\\ANIMS", 0, nullptr},
        {"CHEST.ASC", "\\DATA\\ANIMS\\ASC_MOBSI\\MESHES", 1, "CHEST.MDL"},
    };
    for (const auto& c : cases) {
        zSTRING name = c.file;
        EXPECT_EQ(handler.ProcessFile(name, c.dir, zTFindData()), c.converted) << c.file;
        if (c.written) {
            EXPECT_TRUE(Compiled(c.written)) << c.file;
        }
    }
    EXPECT_FALSE(Compiled("LOOSE.MDL"));
    // The flag is static and must be off again once the handler returns, or later loads would
    // still run as conversions.
    EXPECT_FALSE(zCModelPrototype::s_convertingModels);
}

TEST_F(AscFilesTest, SourcesAreOnlyReadBelowTheAnimationDirectory) {
    // The file really exists outside the animation directory, so a refusal below cannot be put
    // down to a missing file.
    WriteText(root / "Data" / "OUTSIDE.ASC", TwoBoneModel(false));
    disktest::stdfs::create_directories(AnimDir() / "HUMANS");
    WriteText(AnimDir() / "HUMANS" / "INSIDE.ASC", TwoBoneModel(false));
    // The file name decides, not the directory written in front of it: ELSEWHERE does not exist,
    // yet INSIDE.ASC is found in HUMANS, and lower case works too. Leading dots, a drive or a root
    // path do not lead out of the animation directory.
    const struct {
        const char* name;
        bool found;
    } cases[] = {
        {"..\\OUTSIDE.ASC", false},     {"C:\\DATA\\OUTSIDE.ASC", false},
        {"/tmp/../OUTSIDE.ASC", false}, {"ELSEWHERE\\INSIDE.ASC", true},
        {"inside.asc", true},           {"..\\..\\..", false},
    };
    for (const auto& c : cases) {
        testsupport::LogCapture log;
        ProtoHolder proto;
        EXPECT_EQ(proto->Load3DSMAXAsc(nullptr, c.name, zSTRING(), 0, 0, 6, -1.0f), c.found) << c.name;
        EXPECT_EQ(proto->GetNumNodes(), c.found ? 3 : 0) << c.name;
        // Each refused name must log exactly one fault, and a found one none.
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), c.found ? 0 : 1) << c.name;
    }
}

TEST_F(AscFilesTest, CutShortSourceOrScriptIsRefusedAndNothingIsCompiled) {
    const std::string model = TwoBoneModel();
    const std::string script = kTwoBoneScript;
    // Cut inside the node list, inside a mesh, and inside the last track.
    const auto cutAt = [&](const char* key) { return model.substr(0, model.find(key) + 3); };
    const struct {
        const char* what;
        std::string script, model;
        const char* named;
    } cases[] = {
        {"source cut in a node", script, cutAt("*NODE_TM"), "TWOBONE.ASC, line "},
        {"source cut in a mesh", script, cutAt("*MESH_FACE_LIST"), "TWOBONE.ASC, line "},
        {"source cut in a track", script, model.substr(0, model.rfind("*CONTROL_ROT_SAMPLE")), "TWOBONE.ASC, line "},
        {"script without its end", script.substr(0, script.rfind('}')), model, "TWOBONE.MDS, line 7"},
        {"script cut in the list", script.substr(0, script.find("ani (")), model, "TWOBONE.MDS, line 6"},
    };
    for (const auto& c : cases) {
        // Starts each case with an empty compiled folder, since files from an earlier case could
        // otherwise stand in for the damaged source.
        disktest::stdfs::remove_all(CompiledDir());
        disktest::stdfs::create_directories(CompiledDir());
        WriteText(AnimDir() / "TWOBONE.MDS", c.script);
        WriteText(AnimDir() / "TWOBONE.ASC", c.model);
        testsupport::LogCapture log;
        zCModelPrototype* proto = zCModelPrototype::LoadByName("TWOBONE.MDS");
        // Both outcomes are accepted, no prototype at all or an empty one, as long as nothing from
        // the cut input is in it.
        if (proto) {
            EXPECT_EQ(proto->GetNumNodes(), 0) << c.what;  // nothing of the cut source is kept
            EXPECT_EQ(proto->FindAni("S_RUN"), nullptr) << c.what;
            proto->DropReference();
        }
        // At least one message, not exactly one. It has to name the file and, for scripts, the
        // line where the text stopped, and the next check wants the opening line of the unclosed
        // block.
        EXPECT_GE(log.Count(c.named), 1) << c.what;
        EXPECT_GE(log.Count("ends inside the block opened at line"), 1) << c.what;
        for (const char* name : {"TWOBONE.MDH", "TWOBONE.MDM", "TWOBONE-S_RUN.MAN"})
            EXPECT_FALSE(Compiled(name)) << c.what << " " << name;
        // The MSB is the compiled script, so it must be missing when the script itself was cut.
        // With a whole script and a damaged source its presence is left open.
        if (c.script != script) {
            EXPECT_FALSE(Compiled("TWOBONE.MSB")) << c.what;
        }
    }
}
