// Model drawing (hand slots, texture lists), animation events and debug
// labels.
#include "engine/audio/zSound.h"
#include "engine/mesh/tests/zModel_testsupport.h"
#include "engine/mesh/tests/zProgMesh_testsupport.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zModelMeshLib.h"
#include "engine/mesh/zProgMesh.h"
#include "engine/render/zCamera.h"
#include "engine/render/zTexture.h"
#include "engine/sky/zParticle.h"
#include "engine/world/tests/vobs_testsupport.h"
#include "engine/world/zRenderContext.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

using namespace modeltest;

namespace {

// Checks what a model draws and what its animation events set off, by putting recording objects
// where the results arrive. Visuals that count their renders show which nodes were drawn, and a
// sound system that stores its calls shows what an event asked for. The event tests share a
// fixture with an owner vob in a world, a two-node model and one ten-frame animation. They hand an
// event array to the animation, set direction and frame in a zCModelAniInst and call FireAniEvents
// directly, so no clock is involved. The owner has to be in place, because without it no event
// fires.
class CountingVisual : public zCVisual {
public:
    bool Render(zTRenderContext&) override {
        ++renders;
        return true;
    }
    zTAlignedBox3D GetBounds() override { return zTAlignedBox3D(zVECTOR3(-1, -1, -1), zVECTOR3(1, 1, 1)); }
    zSTRING GetVisualName() override { return "COUNTING"; }
    int renders = 0;
};

class RecordingSoundSystem : public zCSoundSystemDummy {
public:
    int PlaySound3D(zCSoundFX* effect, zCVob* vob, int slot, zTSound3DState* state) override {
        // The state is copied by value, so the record doesn't depend on how long the caller keeps
        // the object behind the pointer.
        played.push_back({effect, vob, slot, *state});
        return 1;
    }
    struct Call {
        zCSoundFX* effect;
        zCVob* vob;
        int slot;
        zTSound3DState state;
    };
    std::vector<Call> played;
};

}  // namespace

// The two hand slots are drawn in both modes, the other nodes and the skin only when handSlotsOnly
// is 0. ZS_RIGHTHANDX is there to show that the whole name has to match, not just its beginning.
TEST(ModelRenderTest, HandSlotsOnlyDrawsTheHands) {
    auto* proto = new zCModelPrototype;
    zMATRIX4 id = zMATRIX4::Identity;
    zTModelProtoNode* root = proto->AddNode("BIP01", nullptr, id);
    const char* names[] = {"ZS_RIGHTHAND", "ZS_LEFTHAND", "ZS_RIGHTHANDX", "BIP01 BODY"};
    for (const char* n : names) proto->AddNode(n, root, id);
    zCMaterial* m = pmtest::Material("PM_SKIN");
    proto->meshSoftSkinList.push_back(pmtest::SkinStrip(m));
    auto* model = new zCModel(proto);
    std::vector<CountingVisual*> visuals;
    for (int k = 1; k <= 4; ++k) {
        auto* v = new CountingVisual;
        model->GetNode(k)->SetNodeVisual(v, false);
        visuals.push_back(v);
        // The node holds its own reference, so the pointers kept in visuals stay valid until the
        // model is released.
        v->Release();
    }
    zTRenderContext ctx;
    for (const int handsOnly : {1, 0}) {
        SCOPED_TRACE(handsOnly);
        for (CountingVisual* v : visuals) v->renders = 0;
        model->handSlotsOnly = handsOnly;
        // GetMeshesDrawn is a running total, so the difference across the Render call is what
        // counts.
        const int meshes = zCProgMeshProto::GetMeshesDrawn();
        EXPECT_TRUE(model->Render(ctx));
        EXPECT_EQ(visuals[0]->renders, 1);
        EXPECT_EQ(visuals[1]->renders, 1);
        EXPECT_EQ(visuals[2]->renders, handsOnly ? 0 : 1);
        EXPECT_EQ(visuals[3]->renders, handsOnly ? 0 : 1);
        // The skin is drawn (reaches the mesh drawing) only without the mode.
        EXPECT_EQ(zCProgMeshProto::GetMeshesDrawn() - meshes, handsOnly ? 0 : 1);
    }
    model->Release();
    m->Release();
}

TEST(ModelRenderTest, TextureListsHoldFourTextures) {
    std::vector<zCTexture*> textures;
    for (int k = 0; k < 5; ++k) {
        auto* t = new zCTexture;
        // Odd numbers get "_RED" and even ones "_BLUE", so in the list of four, textures 1 and 3
        // are red.
        t->SetObjectName(zSTRING("TEXLIST_") + zSTRING(k) + (k % 2 ? "_RED" : "_BLUE"));
        textures.push_back(t);
    }
    zCModelTexAniState state;
    {
        testsupport::LogCapture log;
        state.SetTexList(std::vector<zCTexture*>(textures.begin(), textures.begin() + 4));
        EXPECT_EQ(state.textureCount, 4);
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0);
    }
    // A name part picks textures (case counts); channel 2 changes nothing.
    state.SetChannelVariation(0, 3, "_RED");
    // Without a name part the variation goes to the whole list: the four textures end up at frame
    // 5 on channel 1.
    state.SetChannelVariation(1, 5, nullptr);
    state.SetChannelVariation(2, 9, nullptr);
    // "_red" matches none of the names, so the red textures keep 3 from the first call and don't
    // change to 7.
    state.SetChannelVariation(0, 7, "_red");
    state.UpdateTexList();
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(textures[static_cast<size_t>(k)]->GetActAniFrame(0), k % 2 ? 3 : 0) << k;
        EXPECT_EQ(textures[static_cast<size_t>(k)]->GetActAniFrame(1), 5) << k;
    }
    {
        testsupport::LogCapture log;
        // One texture too many empties the list; it is neither cut to four nor left as it was.
        state.SetTexList(textures);
        EXPECT_EQ(state.textureCount, 0);
        EXPECT_EQ(log.Count("Too many textures in meshLib.. 5"), 1);
    }
    for (zCTexture* t : textures) t->Release();
}

namespace {

// Members are built from the world inwards: the owner goes into the world, the animation into the
// prototype, and the model is made from the prototype last. ownerVob is then set directly on the
// model.
class ModelEventTest : public ::testing::Test {
protected:
    void SetUp() override {
        vtest::InstallEventManagers();
        world = new zCWorld;
        owner = new zCVob;
        world->InsertVob(owner);
        proto = new zCModelPrototype;
        proto->SetModelProtoName("EVENTS");
        MakeSkeleton(*proto, 2);
        ani = MakeAni(*proto, "T_EVENTS", 10, LinearWalk(), 10.0f);
        proto->AddAni(ani);
        proto->PrepareAnis();
        model = new zCModel(proto);
        model->ownerVob = owner;
    }
    void TearDown() override {
        // The link to the owner is cut before the model goes, and the owner leaves the world
        // before both are released.
        model->ownerVob = nullptr;
        model->Release();
        world->DetachVob(owner);
        owner->Release();
        world->Release();
    }
    // Tags "A" and "B" on frame 2, "C" on frame 5.
    void Tags() {
        // Frames ascend, and two events share frame 2, so the order within one frame can be
        // checked as well.
        auto* events = new zTAniEvent[3];
        const char* tags[] = {"A", "B", "C"};
        const int frames[] = {2, 2, 5};
        for (int k = 0; k < 3; ++k) {
            events[k].kind = 0;
            events[k].tag = tags[k];
            events[k].frame = frames[k];
        }
        ani->SetEvents(events, 3);
    }
    // Joins the tags in firing order, so "AB" and "BA" are different results.
    std::string Fired() const {
        std::string s;
        for (const zTAniEvent* e : model->firedEvents) s += e->tag;
        return s;
    }
    zCWorld* world = nullptr;
    zCVob* owner = nullptr;
    zCModelPrototype* proto = nullptr;
    zCModelAni* ani = nullptr;
    zCModel* model = nullptr;
};

}  // namespace

// Forward, events up to and including the current frame fire: 1.9 hasn't reached frame 2, while
// 2.5 gives A and B. Backward, the walk starts at the given index and fires events at or above the
// current frame, so 5.0 gives C alone and 0.0 gives C, B, A. Direction 0 fires nothing.
TEST_F(ModelEventTest, OrderForwardBackwardAndHalt) {
    Tags();
    struct Case {
        const char* what;
        int dir;
        int startIndex;
        float frame;
        const char* fired;
    };
    const Case cases[] = {
        {"forward to frame 1", 1, 0, 1.9f, ""},        {"forward to frame 2", 1, 0, 2.5f, "AB"},
        {"forward to the end", 1, 0, 9.0f, "ABC"},     {"backward to frame 5", -1, 2, 5.0f, "C"},
        {"backward to the start", -1, 2, 0.0f, "CBA"}, {"stopped", 0, 0, 9.0f, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared so that Fired shows this case alone.
        model->firedEvents.clear();
        zCModelAniInst inst;
        inst.ani = ani;
        inst.dir = c.dir;
        inst.actEventIndex = c.startIndex;
        inst.actFrame = c.frame;
        model->FireAniEvents(inst.ani ? &inst : nullptr);
        EXPECT_EQ(Fired(), c.fired);
    }
    // Without an owner in a world nothing fires.
    model->firedEvents.clear();
    zCModelAniInst inst;
    inst.ani = ani;
    inst.dir = 1;
    inst.actFrame = 9.0f;
    model->ownerVob = nullptr;
    model->FireAniEvents(&inst);
    EXPECT_EQ(Fired(), "");
    model->ownerVob = owner;

    // Halting an animation fires the rest ahead of it.
    model->firedEvents.clear();
    // The animation has just started and none of its frames has been passed, so halting it has all
    // three events left to fire.
    model->PlayAni(ani);
    model->HaltAni(ani);
    EXPECT_EQ(Fired(), "ABC");
}

// A sound event passes its values on: values[0] arrives as the radius 2500 and values[1] = 1 goes
// with slot 1. A looping effect without a handle could not be stopped by handle later; it is
// reported and gets no entry in handleEffects.
TEST_F(ModelEventTest, SoundsAndEffects) {
    auto* sounds = new RecordingSoundSystem;
    // The sound system is a global, so the old one is kept and put back before the recording one
    // is deleted.
    zCSoundSystem* saved = g_soundSystem;
    g_soundSystem = sounds;
    auto* sound = new zCSoundFX;
    zTPFXEmitterDef loop;
    loop.name = "FX_LOOP";
    loop.rateKeysLoop = 1;
    auto* events = new zTAniEvent[2];
    events[0].kind = 1;
    events[0].frame = 0;
    events[0].values[0] = 2500.0f;
    events[0].values[1] = 1.0f;
    events[0].sounds.push_back(sound);  // the event holds the reference
    events[1].kind = 6;
    events[1].frame = 0;
    events[1].values[0] = 0.0f;  // no handle for a looping effect
    events[1].emitters.push_back(&loop);
    ani->SetEvents(events, 2);
    testsupport::LogCapture log;
    zCModelAniInst inst;
    inst.ani = ani;
    inst.dir = 1;
    model->FireAniEvents(&inst);
    ASSERT_EQ(sounds->played.size(), 1u);
    const auto& call = sounds->played[0];
    EXPECT_EQ(call.effect, sound);
    EXPECT_EQ(call.vob, owner);
    EXPECT_EQ(call.slot, 1);
    EXPECT_EQ(call.state.obstruction, 0.0f);
    EXPECT_EQ(call.state.volume, 1.0f);
    EXPECT_EQ(call.state.radius, 2500.0f);
    EXPECT_EQ(call.state.loopMode, 0);
    EXPECT_EQ(call.state.coneAngle, 0.0f);
    EXPECT_EQ(call.state.reverbLevel, 1.0f);
    EXPECT_EQ(call.state.isAmbient3D, 0);
    EXPECT_EQ(call.state.pitchOffset, -999999.0f);
    EXPECT_EQ(log.Count("D: (zCModel::DoAniEvents): no handle specified for looping pfx, pfx: FX_LOOP"), 1);
    EXPECT_TRUE(model->handleEffects.empty());
    // The list points at the local emitter, which ends with this body, while the animation lives
    // on until TearDown; the pointer must be gone by then.
    events[1].emitters.clear();
    g_soundSystem = saved;
    delete sounds;
}

// An event of kind 4 names two nodes and moves the visual from the first to the second. If either
// name is unknown nothing may move, or the visual would be lost.
TEST_F(ModelEventTest, SwapMesh) {
    auto* a = new CountingVisual;
    model->GetNode(0)->SetNodeVisual(a, false);
    auto* events = new zTAniEvent[2];
    events[0].kind = 4;
    events[0].texts[0] = "BIP01";
    events[0].texts[1] = "BIP01 NOTHERE";
    events[1].kind = 4;
    events[1].frame = 1;
    events[1].texts[0] = "BIP01";
    events[1].texts[1] = "BIP01 N1";
    ani->SetEvents(events, 2);
    zCModelAniInst inst;
    inst.ani = ani;
    inst.dir = 1;
    inst.actFrame = 0.0f;
    model->FireAniEvents(&inst);
    EXPECT_EQ(model->GetNode(0)->visual, a);  // the second node is missing
    // The same instance goes on to the next event, so the second call is left with the one on
    // frame 1.
    inst.actFrame = 1.0f;
    model->FireAniEvents(&inst);
    EXPECT_EQ(model->GetNode(0)->visual, nullptr);
    EXPECT_EQ(model->GetNode(1)->visual, a);
    a->Release();
}

// The limit of 40 is exclusive, and a node behind the camera gets no label, so one of the three
// remains.
TEST(ModelDebugTest, LabelsOnlyForNearNodes) {
    auto* proto = new zCModelPrototype;
    MakeSkeleton(*proto, 3);
    auto* model = new zCModel(proto);
    zCViewCamera camera;
    camera.viewportWidth = 800, camera.viewportHeight = 600;
    camera.viewportWidthF = 800, camera.viewportHeightF = 600;
    // A narrow view: the projection scales are twice the half screen.
    camera.centerX = 400, camera.centerY = 300;
    camera.scaleX = 800, camera.scaleY = 600;
    zCViewCamera::activeCam = &camera;
    const zVECTOR3 at[] = {zVECTOR3(8, 4, 30), zVECTOR3(0, 0, 40), zVECTOR3(0, 0, -5)};  // near, exactly 40, behind
    for (int k = 0; k < 3; ++k) {
        zMATRIX4 m = zMATRIX4::Identity;
        m.SetPosition(at[k]);
        model->GetNode(k)->trafoObjToWorld = m;
    }
    const auto labels = model->SkeletonLabels();
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0].text, "root: >BIP01<");
    // The node at (8, 4, 30) lands 8 * 800 / 30 = 213 pixels right of the centre and 4 * 600 / 30
    // = 80 above it. Pixel (613, 220) is then scaled to a screen of 8192 by 8192 units, giving
    // 6277 and 3003 after integer division.
    EXPECT_EQ(labels[0].x, (400 + 213) * 8192 / 800);
    EXPECT_EQ(labels[0].y, (300 - 80) * 8192 / 600);
    // The active camera is a global pointing at a local object, so it is reset before that object
    // ends.
    zCViewCamera::activeCam = nullptr;

    // No animation started yet: no history.
    EXPECT_TRUE(model->DrawAniHistory(0).empty());
    const auto table = model->DrawAniDebugInfo(100, 200);
    // The table has its seven entries even when no animation is active.
    ASSERT_EQ(table.size(), 7u);
    EXPECT_EQ(table[6].text, "(#anis: 0)");
    EXPECT_EQ(table[6].x, 5200);
    model->Release();
}

TEST_F(ModelEventTest, LoopingEffectsByHandle) {
    zTPFXEmitterDef loop;
    loop.name = "FX_LOOP";
    loop.rateKeysLoop = 1;
    auto* events = new zTAniEvent[3];
    for (int k = 0; k < 3; ++k) {
        events[k].frame = k;
        // The three events share handle 7: the first starts an effect, the second collides with it
        // and the third stops it.
        events[k].values[0] = 7.0f;
    }
    events[0].kind = 6;
    events[0].emitters.push_back(&loop);
    events[1].kind = 6;  // the same handle again
    events[1].emitters.push_back(&loop);
    events[2].kind = 8;  // stop it
    ani->SetEvents(events, 3);
    testsupport::LogCapture log;
    zCModelAniInst inst;
    inst.ani = ani;
    inst.dir = 1;
    inst.actFrame = 0.0f;
    model->FireAniEvents(&inst);
    ASSERT_EQ(model->handleEffects.size(), 1u);
    zCVob* first = model->handleEffects[0].first;
    // The effect's vob is put into the owner's world.
    EXPECT_EQ(first->GetHomeWorld(), world);
    inst.actFrame = 1.0f;
    model->FireAniEvents(&inst);
    EXPECT_EQ(model->handleEffects.size(), 1u);
    // The running effect stays and the newcomer is refused. One message also shows that the event
    // on frame 0 did not fire again.
    EXPECT_EQ(log.Count("handle already in use for looping pfx, pfx: FX_LOOP"), 1);
    inst.actFrame = 2.0f;
    model->FireAniEvents(&inst);
    EXPECT_TRUE(model->handleEffects.empty());
    // Takes out the pointers to the local emitter before it ends; the animation is released later,
    // in TearDown.
    for (int k = 0; k < 2; ++k) events[k].emitters.clear();
}
