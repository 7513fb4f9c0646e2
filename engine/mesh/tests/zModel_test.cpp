// Model instances: playback (start modes, loops, reverse, queues, random
// animations), blending by layers, root motion and combinations, overlays,
// nodes and scale.
#include "engine/mesh/zModel.h"
#include "engine/foundation/zRand.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/tests/zModel_testsupport.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace modeltest;

namespace {

class ModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        proto = new zCModelPrototype;
        proto->SetModelProtoName("HUMANS");
        MakeSkeleton(*proto, 4);
        zCModel::s_smoothRootNode = false;
    }
    void TearDown() override {
        if (model) model->Release();
        proto->DropReference();
        zCModel::s_smoothRootNode = true;
    }
    zCModelAni* Add(const zSTRING& name, int layer, int frames, const TrafoFn& fn, float fps = 10.0f, float blendIn = 0,
                    float blendOut = 0, const char* flags = "", bool loop = false) {
        zCModelAni* ani = MakeAni(*proto, name, frames, fn, fps);
        ani->layer = layer;
        ani->blendInSpeed = blendIn == 0 ? zMDL_MAX_FLOAT : 1.0f / blendIn;
        ani->blendOutSpeed = blendOut == 0 ? -zMDL_MAX_FLOAT : -1.0f / blendOut;
        ani->SetFlagsFromString(flags);
        ani->CalcClosedRootFlag();
        if (loop) ani->nextAniName = name;
        proto->AddAni(ani);
        return ani;
    }
    zCModel* Model() {
        proto->PrepareAnis();
        proto->AddReference();
        model = new zCModel(proto);
        return model;
    }
    float Weight(zCModelAni* ani, int node = 1) {
        const zTMdl_NodeBlendEntry* e = model->GetNode(node)->FindBlendEntry(model->FindAniInst(ani));
        return e ? e->weight : -1.0f;
    }
    zCModelPrototype* proto = nullptr;
    zCModel* model = nullptr;
};

// ---- playback ---------------------------------------------------------------------------

TEST_F(ModelTest, StartModesLoopsAndReverse) {
    zCModelAni* walk = Add("S_WALK", 1, 10, LinearWalk(), 10, 0, 0, "", true);
    zCModelAni* back = Add("S_BACK", 2, 10, LinearWalk(), 10);
    back->aniDir = 1;
    Model();
    model->PlayAni(walk);
    model->StepAnimations(330);
    zCModelAniInst* inst = model->FindAniInst(walk);
    ASSERT_NE(inst, nullptr);
    EXPECT_NEAR(inst->actFrame, 3.3f, 1e-4f);
    model->PlayAni(walk, 0);  // running: nothing changes
    EXPECT_EQ(model->FindAniInst(walk), inst);
    EXPECT_NEAR(inst->actFrame, 3.3f, 1e-4f);
    model->PlayAni(walk, 2);  // forced: restarted
    EXPECT_EQ(model->GetNumActiveAnis(), 1);
    EXPECT_EQ(model->FindAniInst(walk)->actFrame, 0.0f);
    // A loop that runs past its end keeps the remainder.
    model->StepAnimations(1030);
    EXPECT_NEAR(model->FindAniInst(walk)->actFrame, 0.3f, 1e-3f);
    EXPECT_NEAR(model->GetAniPlayFraction(walk->aniId), 0.03f, 1e-3f);
    EXPECT_EQ(model->GetAniPlayFraction(back->aniId), 0.0f);  // not running

    model->PlayAni(back);
    zCModelAniInst* reverse = model->FindAniInst(back);
    EXPECT_EQ(reverse->dir, -1);
    EXPECT_FLOAT_EQ(reverse->actFrame, 9.9999f);
    EXPECT_EQ(model->GetAniHistory()[15], back);
}

TEST_F(ModelTest, SixAnimationsAtMostAndEndWithoutNext) {
    std::vector<zCModelAni*> anis;
    for (int k = 0; k < 7; ++k) anis.push_back(Add(zSTRING("S_L") + zSTRING(k), k, 5, Pose(0.1f * k)));
    Model();
    for (zCModelAni* ani : anis) model->PlayAni(ani);
    EXPECT_EQ(model->GetNumActiveAnis(), 6);
    EXPECT_EQ(model->FindAniInst(anis[6]), nullptr);
    // Without a next animation: held on the last frame and faded while others run.
    model->StepAnimations(600);
    zCModelAniInst* first = model->FindAniInst(anis[5]);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->dir, 0);
    EXPECT_FLOAT_EQ(first->actFrame, 4.9999f);
    // Alone, it is stopped at its end.
    model->StopAnisInLayers(0, 4);
    EXPECT_EQ(model->GetNumActiveAnis(), 1);
    model->StepAnimations(600);
    EXPECT_EQ(model->GetNumActiveAnis(), 0);
}

TEST_F(ModelTest, QueuedStartWaitsForTheEnd) {
    zCModelAni* a = Add("S_A", 1, 5, Pose(0.1f), 10, 0.1f, 0.1f);
    zCModelAni* b = Add("S_B", 1, 5, Pose(0.2f), 10, 0.1f, 0.1f, "E");
    Model();
    model->PlayAni(a);
    model->PlayAni(b);
    EXPECT_EQ(model->FindAniInst(b), nullptr);
    EXPECT_EQ(model->FindAniInst(a)->queuedAni, b);
    model->PlayAni(b);  // already queued
    EXPECT_EQ(model->GetNumActiveAnis(), 1);
    model->StepAnimations(600);
    ASSERT_NE(model->FindAniInst(b), nullptr);
    EXPECT_EQ(model->FindAniInst(a)->fadingOut, 1);
}

TEST_F(ModelTest, RandomCandidatesByWeight) {
    zCModelAni* idle = Add("S_IDLE", 1, 100, Pose(0), 10, 0, 0, "", true);
    zCModelAni* one = Add("R_ONE", 2, 100, Pose(0.1f));
    zCModelAni* three = Add("R_THREE", 3, 100, Pose(0.2f));
    Model();
    model->RegisterRandomAni(idle->aniId, one->aniId, 1);
    model->RegisterRandomAni(idle->aniId, three->aniId, 3);
    model->ChangeRandomAniFrequency(idle->aniId, 0.001f);
    model->PlayAni(idle);
    zSRand(1234);
    int counts[2] = {0, 0};
    for (int s = 0; s < 800; ++s) {
        model->StepAnimations(10);
        for (int k = 0; k < 2; ++k)
            if (zCModelAniInst* inst = model->FindAniInst(k == 0 ? one : three)) {
                ++counts[k];
                model->HaltAniInst(inst);
            }
    }
    EXPECT_GT(counts[0], 100);
    EXPECT_NEAR(static_cast<double>(counts[1]) / counts[0], 3.0, 0.6);

    // Weights that sum to 0 start nothing.
    zCModelAni* quiet = Add("S_QUIET", 4, 100, Pose(0), 10, 0, 0, "", true);
    model->Release();
    Model();
    model->RegisterRandomAni(quiet->aniId, one->aniId, 0);
    model->ChangeRandomAniFrequency(quiet->aniId, 0.001f);
    model->PlayAni(quiet);
    for (int s = 0; s < 50; ++s) model->StepAnimations(10);
    EXPECT_EQ(model->GetNumActiveAnis(), 1);
}

// ---- blending ----------------------------------------------------------------------------

TEST_F(ModelTest, BlendWeightsFollowLayers) {
    zCModelAni* a = Add("S_A", 1, 50, Pose(0.0f), 10, 0.5f, 0.5f, "", true);
    zCModelAni* b = Add("S_B", 1, 50, Pose(0.4f), 10, 0.5f, 0.5f, "", true);
    zCModelAni* over = Add("S_OVER", 2, 50, Pose(0.8f), 10, 0.5f, 0.5f, "", true);
    zCModelAni* under = Add("S_UNDER", 0, 50, Pose(1.2f), 10, 0.5f, 0.5f, "", true);
    Model();
    model->PlayAni(a);
    model->StepAnimations(100);
    EXPECT_EQ(Weight(a), 1.0f);

    // Same layer: the old one fades with its own speed, the new one rises,
    // and the fading one is not lowered further by the rise.
    model->PlayAni(b);
    EXPECT_EQ(model->FindAniInst(a)->fadingOut, 1);
    model->StepAnimations(100);
    EXPECT_NEAR(Weight(a), 0.8f, 1e-4f);
    EXPECT_NEAR(Weight(b), 0.2f, 1e-4f);
    model->StepAnimations(500);
    EXPECT_EQ(model->FindAniInst(a), nullptr);  // stopped when its weight reached 0
    EXPECT_EQ(Weight(b), 1.0f);

    // Higher layer: the lower keeps its speed 0 and gives way as the higher rises.
    model->PlayAni(over);
    for (int s = 0; s < 3; ++s) {
        model->StepAnimations(100);
        EXPECT_NEAR(Weight(b) + Weight(over), 1.0f, 1e-4f);
    }
    EXPECT_NEAR(Weight(over), 0.6f, 1e-4f);
    // Lower layer under a running one: stays at weight 0.
    model->PlayAni(under);
    model->StepAnimations(100);
    EXPECT_EQ(Weight(under), 0.0f);
    // The node's rotation mixes the entries.
    zQUATERNION q;
    q.FromMatrix(model->GetNode(1)->trafo);
    EXPECT_GT(std::fabs(q.y), std::sin(0.2f));
}

TEST_F(ModelTest, RootMotionAcrossTheWrap) {
    // The other nodes stretch the position range to 1/64 per code, so that
    // a step of 10 units packs exactly.
    const TrafoFn walkFn = [](int f, int n) {
        return n == 0 ? Translation(zVECTOR3(10.0f * f, 0, 0)) : Translation(zVECTOR3(0, 65535.0f / 64.0f, 0));
    };
    zCModelAni* walk = Add("S_WALK", 1, 10, walkFn, 10, 0, 0, "M", true);
    ASSERT_EQ(walk->samplePosScale, 1.0f / 64.0f);
    Model();
    model->PlayAni(walk);
    std::vector<float> deltas;
    for (int s = 0; s < 25; ++s) {
        model->StepAnimations(100);
        deltas.push_back(model->GetRootDelta().x);
        EXPECT_EQ(model->GetNode(0)->trafo.GetPosition(), zVECTOR3(0, 0, 0));
    }
    for (size_t s = 1; s < deltas.size(); ++s) EXPECT_EQ(deltas[s], 10.0f) << s;
    // |rootDelta| of exactly 10 is not large; 10.5 is.
    EXPECT_EQ(model->lastLargeRootDelta, zVECTOR3(0, 0, 0));
    model->rootMotionScale = zVECTOR3(1.05f, 1, 1);
    model->StepAnimations(100);
    EXPECT_NEAR(model->lastLargeRootDelta.x, 10.5f, 0.01f);
    EXPECT_NEAR(model->GetAverageRootVelocity().x, 100.0f, 1.0f);
}

TEST_F(ModelTest, RotatingRootBecomesRootRotation) {
    zCModelAni* turn = Add("S_TURN", 1, 10, RotatingRoot(0.1f), 10, 0, 0, "R", true);
    Model();
    model->PlayAni(turn);
    zQUATERNION q;
    model->StepAnimations(100);
    EXPECT_FALSE(model->GetRootRotationDelta(q));  // the first step only takes the start
    model->StepAnimations(100);
    ASSERT_TRUE(model->GetRootRotationDelta(q));
    EXPECT_NEAR(2 * std::asin(std::fabs(q.y)), 0.1f, 2e-3f);
}

TEST_F(ModelTest, NinePartCombination) {
    for (int k = 1; k <= 9; ++k) Add(zSTRING("C_LOOK") + zSTRING(k), 1, 2, Pose(0.1f * k, zVECTOR3(10.0f * k, 0, 0)));
    auto* comb = new zCModelAni;
    comb->aniName = "C_LOOK";
    comb->aniType = zMDL_ANI_TYPE_COMB;
    comb->aliasName = "C_LOOK9";
    comb->layer = 1;
    comb->blendInSpeed = zMDL_MAX_FLOAT;
    comb->blendOutSpeed = -zMDL_MAX_FLOAT;
    proto->AddAni(comb);
    Model();
    model->PlayAni(comb);
    model->SetAniBlendCoords(comb->aniId, 0.75f, 0.25f);
    float x = 0, y = 0;
    EXPECT_EQ(model->GetAniBlendCoords(comb->aniId, x, y), 1);
    EXPECT_EQ(x, 0.75f);
    model->StepAnimations(10);
    // Components 2, 3, 5, 6 with x' = y' = 0.5: root position from 2 and 3.
    EXPECT_NEAR(comb->GetSamplePosition(0, 0).x, 25.0f, 0.05f);
    const zQUATERNION q = comb->GetSampleRotation(0, 1);
    EXPECT_NEAR(2 * std::asin(std::fabs(q.y)), 0.4f, 2e-3f);
    EXPECT_EQ(model->GetAniBlendCoords(-5, x, y), 0);
    EXPECT_EQ(x, 0.0f);
}

// ---- instances ------------------------------------------------------------------------------

TEST_F(ModelTest, OverlaysHideBaseAnimations) {
    for (int k = 0; k < 14; ++k) Add(zSTRING("S_A") + zSTRING(k + 10), 1, 5, Pose(0), 10, 0, 0, "", true);
    Model();
    auto* overlay = new zCModelPrototype;
    overlay->SetModelProtoName("HUMANS_SPRINT");
    zCModelAni* sprint = MakeAni(*proto, "S_A22", 5, Pose(0.5f));  // base id 12
    overlay->AddAni(sprint);
    overlay->PrepareAnis();
    ASSERT_TRUE(overlay->InitAsOverlay(proto));
    zCModelAni* base12 = model->LookupAni(12);
    ASSERT_EQ(base12->aniName, "S_A22");
    model->PlayAniById(0);
    EXPECT_EQ(model->AddOverlay(overlay), 1);
    EXPECT_EQ(model->GetNumActiveAnis(), 0);  // applying stops every animation
    EXPECT_EQ(model->LookupAni(12), sprint);
    EXPECT_EQ(model->LookupAni(11), proto->GetAni(11));
    EXPECT_EQ(model->HasOverlay("\\X\\HUMANS_SPRINT.MDS"), 1);
    model->PlayAniById(0);
    EXPECT_EQ(model->AddOverlay(overlay), 0);  // twice: refused, nothing stopped
    EXPECT_EQ(model->GetNumActiveAnis(), 1);
    model->RemoveOverlayByName("HUMANS");  // the base stays
    EXPECT_EQ(model->HasOverlay("HUMANS"), 1);
    model->RemoveOverlayByName("HUMANS_SPRINT.MDS");
    EXPECT_EQ(model->LookupAni(12), base12);
    EXPECT_EQ(model->HasOverlay("HUMANS_SPRINT"), 0);
    // An overlay of another base is refused.
    auto* foreign = new zCModelPrototype;
    EXPECT_EQ(model->AddOverlay(foreign), 0);
    foreign->DropReference();
    overlay->DropReference();
}

TEST_F(ModelTest, NodesScaleAndBoxes) {
    zCModelAni* fly = Add("S_FLY", 1, 5, Pose(0), 10, 0, 0, "F", true);
    fly->collisionVolumeScale = 2.5f;
    Model();
    EXPECT_EQ(model->FindNodeByName("BIP01 N2"), model->GetNode(2));
    EXPECT_EQ(model->FindNodeByName("bip01"), nullptr);
    EXPECT_EQ(model->FindNodeByName("BIP01 "), nullptr);
    EXPECT_EQ(model->GetNode(3)->parent, model->GetNode(2));
    EXPECT_EQ(model->GetBounds().maxs, proto->bbox3D.maxs);
    EXPECT_EQ(model->QueryName(), "HUMANS");
    EXPECT_EQ(model->ComputeNodeToModelMatrix(model->GetNode(3)).GetPosition(), zVECTOR3(0, 30, 0));
    model->SetModelScale(zVECTOR3(2, 2, 2));
    const zMATRIX4 m = model->ComputeNodeToModelMatrix(model->GetNode(3));
    EXPECT_NEAR(m.GetPosition().y, 60.0f, 1e-4f);
    EXPECT_NEAR(m.GetAxisX().x, 1.0f, 1e-5f);
    EXPECT_EQ(model->GetBounds().maxs, proto->bbox3D.maxs * 2.0f);
    EXPECT_EQ(model->GetRestBox().maxs, proto->bbox3D.maxs * 2.0f);
    EXPECT_EQ(model->GetCollisionBox().mins, proto->bbox3DCollDet.mins * 2.0f);
    EXPECT_EQ(model->GetCollisionVolumeScale(), 1.0f);
    model->PlayAni(fly);
    model->StepAnimations(10);
    EXPECT_TRUE(model->IsFlying());
    EXPECT_EQ(model->GetCollisionVolumeScale(), 2.5f);
    EXPECT_EQ(model->GetBounds().maxs, fly->aniBox.maxs * 2.0f);
    EXPECT_TRUE(model->IsAnimationRunning("S_FLY"));
    EXPECT_EQ(model->GetFirstAnimationName(), "S_FLY");
    model->HaltAnimation("S_FLY");
    EXPECT_FALSE(model->IsAnimationRunning("S_FLY"));
    EXPECT_EQ(model->GetBatchKey(), model->GetBatchKey());

    // The owner draws the model's ground shadow; node world boxes follow it.
    auto* vob = new zCVob;
    vob->trafoOSToWS.SetToIdentity();
    vob->trafoOSToWS.SetPosition(zVECTOR3(100, 0, 0));
    model->OnAttachToVob(vob);
    EXPECT_EQ(vob->GetDynShadow(), zDYN_SHADOW_TYPE_BLOB);
    EXPECT_NEAR(model->GetNodeWorldBox(model->GetNode(3)).mins.x, 100.0f, 1e-3f);
    EXPECT_NEAR(model->GetNodeWorldBox(model->GetNode(3)).mins.y, 60.0f, 1e-3f);
    model->OnAttachToVob(nullptr);
    vob->Release();
}

}  // namespace

// The world's frame activity steps a vob's model and moves the vob by the
// root motion in its own axes, which is also the vob's motion velocity; a
// turning root turns the vob about its vertical axis.
TEST_F(ModelTest, FrameActivityStepsTheModelAndAppliesRootMotion) {
    zCModelAni* walk = Add(
        "S_WALK", 1, 10,
        [](int f, int n) {
            return n == 0 ? Translation(zVECTOR3(10.0f * f, 0, 0)) : Translation(zVECTOR3(0, 65535.0f / 64.0f, 0));
        },
        10, 0, 0, "M", true);
    Model();
    model->PlayAni(walk);
    zCWorld* world = new zCWorld;
    auto* vob = new zCVob;
    vob->SetVisual(model);
    world->InsertVob(vob);
    vob->TurnLocalY(90.0f);  // local x is world -z or +z: the move follows the vob's axes
    vob->ChangeSleepMode(zVOB_AWAKE);
    const float keptFrame = ztimer.frameMillis;
    ztimer.frameMillis = 100.0f;
    const zVECTOR3 start = vob->GetWorldPos();
    const zVECTOR3 localX = vob->trafoOSToWS.GetAxisX();
    for (int s = 0; s < 4; ++s) vob->DoFrameActivity();
    ztimer.frameMillis = keptFrame;
    // The first step takes the start pose; three steps of 10 follow.
    const zVECTOR3 moved = vob->GetWorldPos() - start;
    EXPECT_NEAR(moved.x, localX.x * 30.0f, 0.01f);
    EXPECT_NEAR(moved.z, localX.z * 30.0f, 0.01f);
    EXPECT_NEAR(std::fabs(moved.z), 30.0f, 0.01f);
    // Walking on, the vob's motion velocity is the model's root velocity over
    // its last eight steps, 100 units a second along the vob's own x.
    ztimer.frameMillis = 100.0f;
    for (int s = 0; s < 8; ++s) vob->DoFrameActivity();
    ztimer.frameMillis = keptFrame;
    const zVECTOR3 velocity = vob->GetMotionVelocity();
    EXPECT_NEAR(velocity.x, localX.x * 100.0f, 1.0f);
    EXPECT_NEAR(velocity.z, localX.z * 100.0f, 1.0f);

    // A turning root: the vob's forward direction turns by the root's angle.
    zCModelAni* turn = Add("S_TURN", 1, 10, RotatingRoot(0.1f), 10, 0, 0, "R", true);
    proto->PrepareAnis();
    model->PlayAni(turn);
    const zVECTOR3 before = vob->GetForwardDir();
    ztimer.frameMillis = 100.0f;
    for (int s = 0; s < 3; ++s) vob->DoFrameActivity();
    ztimer.frameMillis = keptFrame;
    const float angle = std::acos(std::clamp(before * vob->GetForwardDir(), -1.0f, 1.0f));
    EXPECT_GT(angle, 0.05f);
    EXPECT_NEAR(vob->GetForwardDir().y, 0.0f, 1e-4f);
    world->DetachVob(vob);
    vob->Release();
    world->Release();
}

TEST_F(ModelTest, LoopedRootMotionKeepsItsPaceAtAnyFrameTime) {
    // A loop of 10 frames walking 10 units a frame at 10 frames a second:
    // 100 units a second, whether a step covers a whole frame, a part of one
    // or more than one, and across every wrap of the loop. A drawn model
    // near the camera moves between frames; one not drawn, or stepping more
    // than a frame at once, moves in whole frames, and gets as far.
    const TrafoFn walkFn = [](int f, int n) {
        return n == 0 ? Translation(zVECTOR3(10.0f * f, 0, 0)) : Translation(zVECTOR3(0, 65535.0f / 64.0f, 0));
    };
    zCModelAni* walk = Add("S_WALK", 1, 10, walkFn, 10, 0, 0, "M", true);
    Model();
    for (const bool drawn : {true, false})
        for (const float stepMs : {100.0f, 40.0f, 30.0f, 70.0f, 250.0f}) {
            SCOPED_TRACE(testing::Message() << (drawn ? "drawn, " : "not drawn, ") << stepMs << " ms");
            model->StopAnisInLayers(0, 1000);
            model->PlayAni(walk);
            model->StepAnimations(stepMs);  // the start pose
            float walked = 0, lowest = 1e9f, highest = -1e9f;
            const int steps = static_cast<int>(6000.0f / stepMs);
            for (int s = 0; s < steps; ++s) {
                model->modelFlags |= drawn ? zCModel::kFlagDrawn | zCModel::kFlagNearNodeUpdate : 0;
                model->cameraDistance = 100;
                model->StepAnimations(stepMs);
                const float d = model->GetRootDelta().x;
                walked += d;
                lowest = std::min(lowest, d);
                highest = std::max(highest, d);
            }
            const float expected = 100.0f * static_cast<float>(steps) * stepMs / 1000.0f;
            EXPECT_NEAR(walked, expected, 10.0f);
            // Never a step back or a leap at a wrap; steps of less than a
            // frame move evenly when drawn.
            const bool even = drawn && stepMs < 100.0f;
            EXPECT_GE(lowest, even ? stepMs * 0.1f - 0.01f : 0.0f);
            EXPECT_LE(highest, even ? stepMs * 0.1f + 0.01f : 10.0f * std::ceil(stepMs / 100.0f) + 0.01f);
        }
}
