// Morph meshes: starting, cross-blending and stopping animations on layers,
// the morphed positions, hold times, random starts, reference shapes, the
// animation event that starts a morph animation on a model's head and the
// drawing of a morph-mesh head by its model.
#include "engine/mesh/zMorphMesh.h"

#include "engine/mesh/tests/zProgMesh_testsupport.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zModelAni.h"
#include "engine/mesh/zProgMesh.h"
#include "engine/render/zTexture.h"
#include "engine/world/zRenderContext.h"
#include "engine/world/zVob.h"

#include <gtest/gtest.h>

#include "engine/foundation/zRand.h"

namespace {

// One-frame animation moving the given positions by the given offsets.
zTMorphAnimation* Ani(const char* name, int layer, uint8_t flags, std::vector<int> verts, std::vector<zVECTOR3> offsets,
                      float blendSeconds = 0.1f, float holdMs = 1000.0f) {
    auto* a = new zTMorphAnimation;
    a->aniName = name;
    a->layer = layer;
    a->flags = flags;
    a->blendInSpeed = zTMorphAnimation::BlendInSpeed(blendSeconds);
    a->blendOutSpeed = zTMorphAnimation::BlendOutSpeed(blendSeconds);
    a->holdTime = holdMs;
    a->numVerts = static_cast<int>(verts.size());
    a->vertIndexList = std::move(verts);
    a->numFrames = 1;
    a->vertPosList = std::move(offsets);
    return a;
}

class MorphMeshTest : public ::testing::Test {
protected:
    void SetUp() override {
        material = pmtest::Material("MORPH_SKIN");
        zCMesh* quad = pmtest::FlatQuad(material);
        mesh = new zCProgMeshProto;
        ASSERT_EQ(zCProgMeshBuild::Build(quad, mesh, nullptr, zCProgMeshBuild::NO_LOD), 1);
        quad->Release();
        ASSERT_EQ(mesh->positions.num, 4);
        proto = new zCMorphMeshProto;
        proto->morphProtoName = "MORPHTEST";
        proto->SetRefMesh(mesh);
        const zVECTOR3 up(0, 10, 0);
        proto->AddAni(Ani("A", 1, 0, {0, 1}, {up, up}));
        proto->AddAni(Ani("B", 1, 0, {0}, {zVECTOR3(10, 0, 0)}));
        proto->AddAni(Ani("L2", 2, 0, {0}, {zVECTOR3(0, 0, 10)}));
        proto->AddAni(Ani("ADD", 999, zTMorphAnimation::FLAG_ADDITIVE, {0}, {zVECTOR3(1, 1, 1)}));
        proto->AddAni(Ani("HOLD", 3, zTMorphAnimation::FLAG_HOLD, {2}, {up}, 0.1f, -1.0f));
        std::vector<zVECTOR3> shape;
        for (int i = 0; i < 4; ++i) shape.push_back(mesh->positions[i] * 2.0f);
        proto->AddAni(Ani("REF", 1, zTMorphAnimation::FLAG_REF_SHAPE, {0, 1, 2, 3}, shape));
        morph = zCMorphMesh::CreateByName("ANY\\DIR\\MorphTest.mms");
        ASSERT_NE(morph, nullptr);
        proto->DropReference();  // the instance holds it
        for (int i = 0; i < 4; ++i) rest.push_back(mesh->positions[i]);
    }
    void TearDown() override {
        morph->Release();
        mesh->Release();
        material->Release();
    }
    zTMorphAniEntry* Entry(const char* name) const {
        for (zTMorphAniEntry* e : morph->GetActiveAnis())
            if (e->ani->aniName == name) return e;
        return nullptr;
    }
    std::vector<std::string> Active() const {
        std::vector<std::string> out;
        for (zTMorphAniEntry* e : morph->GetActiveAnis()) out.push_back(e->ani->aniName);
        return out;
    }
    zVECTOR3 Moved(int i) const { return mesh->positions[i] - rest[static_cast<size_t>(i)]; }

    zCMaterial* material = nullptr;
    zCProgMeshProto* mesh = nullptr;
    zCMorphMeshProto* proto = nullptr;
    zCMorphMesh* morph = nullptr;
    std::vector<zVECTOR3> rest;
};

}  // namespace

TEST_F(MorphMeshTest, PrototypesByNameAndEase) {
    EXPECT_EQ(morph->GetProto(), proto);
    EXPECT_EQ(proto->GetRefCtr(), 1);
    EXPECT_EQ(morph->GetVisualName(), zSTRING("MORPHTEST.MMS"));
    EXPECT_EQ(morph->GetFirstAnimationName(), zSTRING("A"));
    EXPECT_EQ(zCMorphMesh::CreateByName("NOTLOADED.MMS"), nullptr);
    EXPECT_NEAR(zCMorphMesh::Ease(0.0f), 0.0f, 1e-3f);
    EXPECT_NEAR(zCMorphMesh::Ease(0.5f), 0.5f, 1e-3f);
    EXPECT_NEAR(zCMorphMesh::Ease(1.0f), 1.0f, 1e-3f);
    EXPECT_EQ(zTMorphAnimation::BlendInSpeed(0.0f), 3.4028235e38f * 0.001f);
}

// Within a layer a new animation blends the old one out; starting it again
// while it blends out turns it back from its current weight.
TEST_F(MorphMeshTest, CrossBlendingWithinALayer) {
    morph->PlayAniByName("A", 1.0f, -2.0f);
    morph->AdvanceAnis(50.0f);
    EXPECT_FLOAT_EQ(Entry("A")->weight, 0.5f);
    morph->AdvanceAnis(60.0f);
    EXPECT_EQ(Entry("A")->weight, 1.0f);
    EXPECT_EQ(Entry("A")->state, zTMorphAniEntry::HOLD);
    EXPECT_EQ(Entry("A")->holdTime, 1000.0f);  // -2: the animation's own

    morph->PlayAniByName("L2", 1.0f, -2.0f);
    morph->PlayAniByName("B", 0.8f, 300.0f);
    EXPECT_EQ(Active(), (std::vector<std::string>{"A", "B", "L2"}));
    EXPECT_EQ(Entry("A")->state, zTMorphAniEntry::BLEND_OUT);
    EXPECT_EQ(Entry("B")->targetWeight, 0.8f);
    EXPECT_EQ(Entry("B")->holdTime, 300.0f);
    EXPECT_EQ(Entry("L2")->state, zTMorphAniEntry::BLEND_IN);  // another layer
    morph->AdvanceAnis(30.0f);
    EXPECT_FLOAT_EQ(Entry("A")->weight, 0.7f);
    morph->PlayAniByName("A", 1.0f, -2.0f);
    EXPECT_EQ(Entry("A")->state, zTMorphAniEntry::BLEND_IN);
    EXPECT_FLOAT_EQ(Entry("A")->weight, 0.7f);
    EXPECT_EQ(Entry("B")->state, zTMorphAniEntry::BLEND_OUT);
    // B fades out and is dropped; unknown names change nothing.
    morph->AdvanceAnis(100.0f);
    EXPECT_EQ(Entry("B"), nullptr);
    morph->PlayAniByName("NONE", 1.0f, -2.0f);
    morph->StopAni("NONE");
    EXPECT_EQ(Active(), (std::vector<std::string>{"A", "L2"}));
    EXPECT_TRUE(morph->IsAnimationRunning("L2"));
    EXPECT_FALSE(morph->IsAnimationRunning("B"));
}

// Full-weight animations: a higher layer replaces the offsets of the
// vertices it moves, an additive one adds to everything below, vertices of
// the lower layer alone keep its offsets.
TEST_F(MorphMeshTest, LayeredPositions) {
    struct Case {
        const char* name;
        std::vector<const char*> anis;
        zVECTOR3 vertex0, vertex1;
    };
    const Case cases[] = {
        {"none", {}, zVECTOR3(0, 0, 0), zVECTOR3(0, 0, 0)},
        {"A", {"A"}, zVECTOR3(0, 10, 0), zVECTOR3(0, 10, 0)},
        {"A under L2", {"A", "L2"}, zVECTOR3(0, 0, 10), zVECTOR3(0, 10, 0)},
        {"A with ADD", {"A", "ADD"}, zVECTOR3(1, 11, 1), zVECTOR3(0, 10, 0)},
        {"all", {"A", "L2", "ADD"}, zVECTOR3(1, 1, 11), zVECTOR3(0, 10, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* a : c.anis) morph->PlayAniByName(a, 1.0f, -2.0f);
        morph->AdvanceAnis(100.0f);
        morph->CalcMorphPositions();
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(Moved(0)[k], c.vertex0[k], 1e-3f);
            EXPECT_NEAR(Moved(1)[k], c.vertex1[k], 1e-3f);
            EXPECT_NEAR(Moved(3)[k], 0.0f, 1e-6f);
        }
        for (const char* a : c.anis) morph->StopAni(a);
        EXPECT_TRUE(morph->GetActiveAnis().empty());
    }
    // Half way in, the eased weight also fades the rest shape's offset: 5.
    morph->PlayAniByName("A", 1.0f, -2.0f);
    morph->AdvanceAnis(50.0f);
    morph->CalcMorphPositions();
    EXPECT_NEAR(Moved(0).y, 5.0f, 0.05f);
}

// Hold times: the animation's own, a given one, and "until stopped".
TEST_F(MorphMeshTest, HoldTimesAndStopping) {
    morph->PlayAniByName("A", 1.0f, -2.0f);
    morph->PlayAniByName("HOLD", 1.0f, -2.0f);
    morph->AdvanceAnis(100.0f);
    morph->AdvanceAnis(999.0f);
    EXPECT_EQ(Entry("A")->state, zTMorphAniEntry::HOLD);
    morph->AdvanceAnis(2.0f);
    EXPECT_EQ(Entry("A")->state, zTMorphAniEntry::BLEND_OUT);
    morph->AdvanceAnis(100.0f);
    EXPECT_EQ(Entry("A"), nullptr);
    for (int i = 0; i < 50; ++i) morph->AdvanceAnis(1000.0f);
    ASSERT_NE(Entry("HOLD"), nullptr);
    EXPECT_EQ(Entry("HOLD")->weight, 1.0f);
    morph->HaltAnimation("HOLD");  // at once, without blending
    EXPECT_TRUE(morph->GetActiveAnis().empty());
}

// A random animation registered with a maximum time of 2 s first starts
// after 4 s; the reference shape replaces the rest shape and never plays.
TEST_F(MorphMeshTest, RandomStartsAndReferenceShape) {
    zTMorphAnimation* blink = morph->FindAni("B");
    morph->RegisterRandomAni(blink, 1.0f, 0.0f, 2.0f, 0.0f, 0.5f);
    morph->RegisterRandomAni(nullptr, 1.0f, 0.0f, 2.0f, 0.0f, 0.5f);
    ASSERT_EQ(morph->GetRandomAnis().size(), 1u);
    for (int i = 0; i < 39; ++i) morph->AdvanceAnis(100.0f);
    morph->AdvanceAnis(99.0f);
    EXPECT_EQ(Entry("B"), nullptr);
    zSRand(7);
    morph->AdvanceAnis(2.0f);
    ASSERT_NE(Entry("B"), nullptr);
    EXPECT_GE(Entry("B")->targetWeight, 0.6f);
    EXPECT_LE(Entry("B")->targetWeight, 1.0f);
    const float timer = morph->GetRandomAnis()[0].timer;
    EXPECT_TRUE(timer == 1000.0f || timer == 2000.0f) << timer;
    morph->RemoveRandomAni(blink);
    EXPECT_TRUE(morph->GetRandomAnis().empty());

    morph->StopAni("B");
    morph->PlayAniByName("REF", 1.0f, -2.0f);
    EXPECT_TRUE(morph->GetActiveAnis().empty());
    EXPECT_EQ(morph->GetRefShapeAni(), morph->FindAni("REF"));
    morph->CalcMorphPositions();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(mesh->positions[i], rest[static_cast<size_t>(i)] * 2.0f);
}

// Event 10 starts the morph animation on the named node, else on the head,
// with the event's intensity and hold time; other visuals ignore it.
TEST_F(MorphMeshTest, AnimationEventStartsTheHeadsAnimation) {
    auto* modelProto = new zCModelPrototype;
    zMATRIX4 id = zMATRIX4::Identity;
    zTModelProtoNode* root = modelProto->AddNode("BIP01", nullptr, id);
    modelProto->AddNode("BIP01 HEAD", root, id);
    modelProto->AddNode("BIP01 JAW", root, id);
    auto* model = new zCModel(modelProto);
    model->GetNode(1)->SetNodeVisual(morph, false);
    model->GetNode(2)->SetNodeVisual(mesh, false);
    struct Case {
        const char* node;
        const char* ani;
        bool started;
    };
    for (const Case& c : {Case{"", "A", true}, Case{"BIP01 HEAD", "L2", true}, Case{"BIP01 JAW", "B", false},
                          Case{"BIP01 NONE", "B", false}, Case{"", "NONE", false}}) {
        SCOPED_TRACE(std::string(c.node) + " " + c.ani);
        zTAniEvent e;
        e.kind = 10;
        e.texts[0] = c.ani;
        e.texts[1] = c.node;
        e.values[0] = 0.7f;
        e.values[1] = 250.0f;
        model->HandleAniEvent(e);
        zTMorphAniEntry* entry = Entry(c.ani);
        ASSERT_EQ(entry != nullptr, c.started);
        if (entry) {
            EXPECT_EQ(entry->targetWeight, 0.7f);
            EXPECT_EQ(entry->holdTime, 250.0f);
        }
    }
    model->Release();
}

// The model draws its morph-mesh head with the morphed shape.
TEST_F(MorphMeshTest, ModelsDrawTheirMorphHeads) {
    auto* modelProto = new zCModelPrototype;
    zMATRIX4 id = zMATRIX4::Identity;
    modelProto->AddNode("BIP01 HEAD", nullptr, id);
    auto* model = new zCModel(modelProto);
    model->GetNode(0)->SetNodeVisual(morph, false);
    morph->PlayAniByName("HOLD", 1.0f, -2.0f);
    morph->AdvanceAnis(100.0f);
    zTRenderContext ctx;
    const int drawn = zCProgMeshProto::GetMeshesDrawn();
    EXPECT_TRUE(model->Render(ctx));
    EXPECT_EQ(zCProgMeshProto::GetMeshesDrawn(), drawn + 1);
    // Without a camera the mesh counts as large: its shape was computed.
    EXPECT_NEAR(Moved(2).y, 10.0f, 1e-3f);
    EXPECT_NEAR(Moved(0).y, 0.0f, 1e-6f);
    morph->HaltAnimation("HOLD");
    model->Release();
}

// A morph mesh on a node lists the textures of the mesh it draws, so the
// game can pick face variations per node.
TEST_F(MorphMeshTest, NodeTextureListsReachTheMorphedMesh) {
    auto* face = new zCTexture;
    face->SetObjectName("MORPH_FACE_V0.TGA");
    material->AssignTexture(face);
    auto* modelProto = new zCModelPrototype;
    zMATRIX4 id = zMATRIX4::Identity;
    modelProto->AddNode("BIP01 HEAD", nullptr, id);
    auto* model = new zCModel(modelProto);
    model->GetNode(0)->SetNodeVisual(morph, true);
    ASSERT_NE(model->GetNode(0)->texState, nullptr);
    EXPECT_EQ(model->GetNode(0)->texState->textureCount, 1);
    EXPECT_EQ(model->GetNode(0)->texState->textures[0], face);
    model->Release();
    material->AssignTexture(nullptr);
    face->Release();
}
