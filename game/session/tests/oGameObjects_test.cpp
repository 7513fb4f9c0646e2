// Game objects in a game world: free places and floors, the focus highlight,
// the debug list, touch damage, way usability, room ownership, the game's
// triggers and the information classes.
#include "engine/spatial/tests/zBspFlat_testsupport.h"
#include "game/session/tests/oWorld_testsupport.h"

#include "engine/foundation/tests/zOption_testsupport.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zOption.h"
#include "engine/render/zCamera.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/spatial/zCollisionDetector.h"
#include "engine/spatial/zPhysicsBody.h"
#include "engine/spatial/zPolygon.h"
#include "engine/ui/tests/zView_testsupport.h"
#include "engine/world/zRenderContext.h"
#include "engine/world/zVisual.h"
#include "game/ai/oAIVobMove.h"
#include "game/items/oMobContainer.h"
#include "game/items/oMobInter.h"
#include "game/items/oMobLadder.h"
#include "game/npc/oFocus.h"
#include "game/npc/oNPC.h"
#include "game/session/oGameInfo.h"
#include "game/session/oGameOptions.h"
#include "game/session/oGame_internal.h"
#include "game/session/oRoom.h"
#include "game/session/oTrigger.h"
#include "game/session/oVob.h"
#include "game/session/oWaypoint.h"
#include "game/session/tests/oSessionAccess_testsupport.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using gwtest::GameWorldTest;

namespace {

// A visual of a fixed box; rays hit its box.
class BoxVisual : public zCVisual {
public:
    explicit BoxVisual(const zTAlignedBox3D& box) : bounds(box) {}
    bool Render(zTRenderContext&) override { return true; }
    zTAlignedBox3D GetBounds() override { return bounds; }
    zSTRING GetVisualName() override { return "BOX"; }
    zTAlignedBox3D bounds;
};

// A floor at y = 0 (2000 x 2000), a wall facing -x at x = 300 and a crate
// 100 units high at (-300, 0, 0).
class PlacementTest : public GameWorldTest {
protected:
    void SetUp() override {
        GameWorldTest::SetUp();
        floor = NewPoly({{-1000, 0, -1000}, {-1000, 0, 1000}, {1000, 0, 1000}, {1000, 0, -1000}});
        wall = NewPoly({{300, 0, 1000}, {300, 500, 1000}, {300, 500, -1000}, {300, 0, -1000}});
        zCBspTreeTestAccess::BuildFlat(*world->GetBspTree(), {floor, wall});
        crate = NewNpcLike<oCMOB>("CRATE");
        auto* visual = new BoxVisual(zTAlignedBox3D(zVECTOR3(-50, 0, -50), zVECTOR3(50, 100, 50)));
        crate->SetVisual(visual);
        visual->Release();
        crate->SetWorldPos(zVECTOR3(-300, 0, 0));
        crate->SetCollDet(true);
        world->InsertVob(crate);
    }
    void TearDown() override {
        crate->Release();
        GameWorldTest::TearDown();
    }
    zCPolygon* NewPoly(std::vector<zVECTOR3> corners) {
        polys.push_back(std::make_unique<zCPolygon>());
        polys.back()->SetVertices(corners);
        return polys.back().get();
    }
    template <class T>
    T* NewNpcLike(const char* name) {
        auto* vob = new T();
        vob->SetObjectName(name);
        return vob;
    }
    // An NPC 180 high and 60 wide standing at `pos`, in the world.
    oCNpc* PlaceNpc(const char* name, const zVECTOR3& pos) {
        oCNpc* npc = NewNpc(name);
        auto* visual = new BoxVisual(zTAlignedBox3D(zVECTOR3(-30, 0, -30), zVECTOR3(30, 180, 30)));
        npc->SetVisual(visual);
        visual->Release();
        npc->SetWorldPos(pos);
        npc->SetCollDet(true);
        world->InsertVob(npc);
        return npc;
    }

    std::vector<std::unique_ptr<zCPolygon>> polys;
    zCPolygon* floor = nullptr;
    zCPolygon* wall = nullptr;
    oCMOB* crate = nullptr;
};

}  // namespace

TEST_F(PlacementTest, FloorPositionsOnTheLevelAndOnObjects) {
    oCNpc* npc = PlaceNpc("WALKER", zVECTOR3(0, 50, 0));
    zVECTOR3 pos(100, 300, 100);
    zCVob* under = nullptr;
    ASSERT_TRUE(npc->GetFloorPositionAndVob(pos, under));
    EXPECT_EQ(under, nullptr);
    EXPECT_FLOAT_EQ(pos.y, 4.0f);  // feet at the origin: offset 0, plus 4
    EXPECT_FLOAT_EQ(pos.x, 100.0f);

    pos = zVECTOR3(-300, 300, 0);
    ASSERT_TRUE(npc->GetFloorPositionAndVob(pos, under));
    EXPECT_EQ(under, crate);
    EXPECT_FLOAT_EQ(pos.y, 104.0f);

    pos = zVECTOR3(5000, 300, 0);  // beyond the floor
    EXPECT_FALSE(npc->GetFloorPosition(pos));
    EXPECT_EQ(pos, zVECTOR3(5000, 300, 0));
    npc->SetOnFloor(zVECTOR3(50, 200, 50));
    EXPECT_EQ(npc->GetWorldPos(), zVECTOR3(50, 4, 50));
    npc->Release();
}

TEST_F(PlacementTest, SearchNpcPosStepsAwayFromWallsAndNpcs) {
    oCNpc* npc = PlaceNpc("WALKER", zVECTOR3(0, 4, 600));
    // Free at once.
    zVECTOR3 pos(0, 100, 0);
    ASSERT_TRUE(npc->SearchNpcPos(pos));
    EXPECT_EQ(pos, zVECTOR3(0, 4, 0));
    EXPECT_EQ(oCVob::s_lastSearchCandidates, 1);
    // Against the wall: the first candidates reach into it, (x + 100, z) lies
    // behind it.
    pos = zVECTOR3(280, 100, 0);
    ASSERT_TRUE(npc->SearchNpcPos(pos));
    EXPECT_EQ(pos, zVECTOR3(380, 4, 0));
    EXPECT_EQ(oCVob::s_lastSearchCandidates, 3);
    // Another NPC standing in the wanted place.
    oCNpc* other = PlaceNpc("BLOCKER", zVECTOR3(-600, 4, 0));
    pos = zVECTOR3(-600, 100, 0);
    ASSERT_TRUE(npc->SearchNpcPos(pos));
    EXPECT_EQ(pos, zVECTOR3(-600, 4, 100));
    EXPECT_EQ(oCVob::s_lastSearchCandidates, 2);
    other->Release();
    npc->Release();
}

TEST_F(PlacementTest, SearchNpcPosGivesUpAfterSixPassesAndKeepsThePosition) {
    oCNpc* npc = PlaceNpc("WALKER", zVECTOR3(0, 4, 0));
    zVECTOR3 pos(50000, 100, 50000);  // no floor anywhere near
    EXPECT_FALSE(npc->SearchNpcPos(pos));
    EXPECT_EQ(oCVob::s_lastSearchCandidates, 54);
    EXPECT_EQ(pos, zVECTOR3(50000, 100, 50000));
    // Out of the world: fails at once.
    world->DisableVob(npc);
    EXPECT_FALSE(npc->SearchNpcPos(pos));
    EXPECT_EQ(oCVob::s_lastSearchCandidates, 0);
    npc->Release();
}

TEST_F(PlacementTest, DropPositionsBesideWallsAndBehindObjects) {
    // The placement test is the engine's trial move.
    auto* detector = new zCCollisionDetector();
    detector->RegisterEnginePairTests();
    zCCollisionDetector::SetGlobal(detector);
    // A 40 x 40 item: sideways steps of 20 along x, forward steps of 20.
    oCItem* item = NewItem("DROPPED");
    auto* visual = new BoxVisual(zTAlignedBox3D(zVECTOR3(-20, 0, -20), zVECTOR3(20, 40, 20)));
    item->SetVisual(visual);
    visual->Release();
    item->SetWorldPos(zVECTOR3(0, 50, 800));
    world->InsertVob(item);

    struct Case {
        const char* what;
        zVECTOR3 dropper;  // facing +z
        zVECTOR3 wanted;
        bool found;
        zVECTOR3 result;
    };
    const Case cases[] = {
        {"free spot kept", {0, 4, -200}, {0, 50, 100}, true, {0, 50, 100}},
        // Reaching into the wall at x = 300: the first sideways step (-w) is free.
        {"beside the wall", {200, 4, -300}, {290, 50, 0}, true, {270, 50, 0}},
        // Every line from the dropper runs through the crate: the second pass
        // looks past objects and takes the wanted spot behind it.
        {"behind the crate", {-300, 50, -120}, {-300, 50, 150}, true, {-300, 50, 150}},
        // Behind the wall: every line from the dropper meets the level.
        {"behind the wall", {200, 4, -300}, {600, 50, 0}, false, {600, 50, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        oCNpc* dropper = PlaceNpc("DROPPER", c.dropper);
        zVECTOR3 pos = c.wanted;
        EXPECT_EQ(item->SearchDropPosition(pos, dropper), c.found);
        EXPECT_EQ(pos, c.result);
        world->DisableVob(dropper);  // a dropper out of the world: fails at once
        pos = c.wanted;
        EXPECT_FALSE(item->SearchDropPosition(pos, dropper));
        EXPECT_EQ(pos, c.wanted);
        world->DetachVob(dropper);
        dropper->Release();
    }
    world->DetachVob(item);
    item->Release();
    zCCollisionDetector::SetGlobal(nullptr);
}

namespace {
class OtherAI : public zCAIBase {
public:
    void UpdateAI(zCVob*, int&) override {}
};
}  // namespace

TEST_F(PlacementTest, MoveAIIsMadeOnceAndTakesOverADroppedObject) {
    oCNpc* owner = PlaceNpc("THROWER", zVECTOR3(0, 4, -200));
    oCItem* item = NewItem("THROWN");
    auto* other = new OtherAI();
    item->AttachAI(other);
    other->Release();

    oCAIVobMove* ai = item->GetMoveAI();
    ASSERT_NE(ai, nullptr);
    EXPECT_EQ(item->GetAI(), ai);  // the other AI is gone
    EXPECT_EQ(item->GetMoveAI(), ai);
    EXPECT_EQ(ai->GetRefCtr(), 1);  // held by the object alone

    // Put down: into the owner's world at the wanted place, resting.
    ai->Init(item, owner, zVECTOR3(0, 50, 100), 0.0f, 100.0f, nullptr);
    EXPECT_EQ(item->GetHomeWorld(), world);
    EXPECT_EQ(item->GetWorldPos(), zVECTOR3(0, 50, 100));
    EXPECT_FALSE(item->GetPhysicsEnabled());
    EXPECT_FALSE(ai->AcceptsCollisionWith(owner));
    EXPECT_TRUE(ai->AcceptsCollisionWith(crate));
    EXPECT_EQ(ai->GetOwner(), owner);

    // Thrown along the owner's facing, tilted up by 90 degrees: straight up.
    zMATRIX4 facing;
    facing.SetToIdentity();
    ai->Init(item, owner, zVECTOR3(0, 50, 100), 90.0f, 100.0f, &facing);
    EXPECT_TRUE(item->GetPhysicsEnabled());
    const zVECTOR3 v = item->GetPhysicsBody()->GetVelocity();
    EXPECT_NEAR(v.x, 0.0f, 1e-5f);
    EXPECT_NEAR(std::fabs(v.y), 1.0f, 1e-5f);
    EXPECT_NEAR(v.z, 0.0f, 1e-5f);
    // Once its physics stops it sleeps; an owner it no longer touches stays out.
    item->EnablePhysics(false);
    int remove = 0;
    ai->UpdateAI(item, remove);
    EXPECT_EQ(remove, 0);
    EXPECT_FALSE(ai->AcceptsCollisionWith(owner));

    // An owner out of the world leaves no room to be searched near him: the
    // object is put down at the wanted place all the same, and that is told.
    {
        testsupport::LogCapture log;
        world->DetachVob(owner);
        ai->Init(item, owner, zVECTOR3(0, 50, 200), 0.0f, 100.0f, nullptr);
        EXPECT_EQ(log.Count("U:VOBAI:Not enough space"), 1);
        EXPECT_EQ(item->GetWorldPos(), zVECTOR3(0, 50, 200));
    }

    world->DetachVob(item);
    item->Release();
    owner->Release();
}

TEST(FocusHighlight, FadeRestartsOnEveryFocusChange) {
    oCVobTestAccess::ResetHighlight();
    auto* a = new oCVob();
    auto* b = new oCVob();
    zTRenderContext ctx;
    // Nothing is highlighted while the interaction highlight is off.
    EXPECT_FALSE(oCVob::UpdateFocusHighlight(a, a, 100, false, ctx));
    EXPECT_EQ(ctx.flags & 4, 0);
    oCVobTestAccess::ResetHighlight();
    float expected = 0;
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_TRUE(oCVob::UpdateFocusHighlight(a, a, 100, true, ctx));
        expected += 0.3f;
        EXPECT_NEAR(oCVob::GetHighlightFade(), expected, 1e-5);
    }
    EXPECT_NE(ctx.flags & 4, 0);
    EXPECT_EQ(ctx.hilightColor.alpha, 230);
    // Full strength after about 333 ms, not before.
    oCVob::UpdateFocusHighlight(a, a, 33, true, ctx);
    EXPECT_LT(oCVob::GetHighlightFade(), 1.0f);
    oCVob::UpdateFocusHighlight(a, a, 1, true, ctx);
    EXPECT_FLOAT_EQ(oCVob::GetHighlightFade(), 1.0f);
    EXPECT_EQ(ctx.hilightColor.alpha, 255);
    // The focus moves to b and back: each start from 0.
    oCVob::UpdateFocusHighlight(b, b, 50, true, ctx);
    EXPECT_NEAR(oCVob::GetHighlightFade(), 0.15f, 1e-5);
    oCVob::UpdateFocusHighlight(a, a, 50, true, ctx);
    EXPECT_NEAR(oCVob::GetHighlightFade(), 0.15f, 1e-5);
    // Another object rendered meanwhile is not highlighted and keeps the fade.
    EXPECT_FALSE(oCVob::UpdateFocusHighlight(b, a, 50, true, ctx));
    EXPECT_EQ(ctx.flags & 4, 0);
    EXPECT_NEAR(oCVob::GetHighlightFade(), 0.15f, 1e-5);
    // No focus at all: the fade drops.
    oCVob::UpdateFocusHighlight(a, nullptr, 50, true, ctx);
    EXPECT_EQ(oCVob::GetHighlightFade(), 0.0f);
    a->Release();
    b->Release();
}

// Objects without a name to show and NPCs outside the melee highlight are
// not highlighted, whatever the interaction highlight says.
TEST(FocusHighlight, NamelessObjectsAndNpcsWithoutTheMeleeHighlightStayDark) {
    oCVobTestAccess::ResetHighlight();
    oTGameSettings& settings = GameSettings();
    const int savedMelee = settings.highlightMeleeFocus;
    auto* chest = new oCMOB();
    auto* npc = new oCNpc();
    zTRenderContext ctx;
    EXPECT_FALSE(oCVob::UpdateFocusHighlight(chest, chest, 100, true, ctx)) << "no display name";
    settings.highlightMeleeFocus = 0;
    EXPECT_FALSE(oCVob::UpdateFocusHighlight(npc, npc, 100, true, ctx)) << "melee highlight off";
    settings.highlightMeleeFocus = 2;
    oCFocusMode::StartHighlight(npc);
    EXPECT_TRUE(oCVob::UpdateFocusHighlight(npc, npc, 100, false, ctx)) << "melee highlight on";
    oCFocusMode::StopHighlight();
    EXPECT_FALSE(oCVob::UpdateFocusHighlight(npc, npc, 100, false, ctx)) << "melee highlight not active";
    settings.highlightMeleeFocus = savedMelee;
    npc->Release();
    chest->Release();
}

TEST(DebugList, ToggleAddsAndRemovesOnce) {
    auto* a = new oCMOB();
    auto* b = new oCMOB();
    oCVob::ToggleDebugInfo(a);
    oCVob::ToggleDebugInfo(b);
    oCVob::ToggleDebugInfo(a);
    EXPECT_FALSE(oCVobTestAccess::IsInDebugList(a));
    EXPECT_TRUE(oCVobTestAccess::IsInDebugList(b));
    const std::vector<zSTRING> lines = b->GetDebugLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], zSTRING("SL:1  AI:-None-"));  // a new object sleeps
    EXPECT_EQ(lines[3], zSTRING("REF:1"));
    b->Release();  // a deleted object leaves the list
    EXPECT_FALSE(oCVobTestAccess::IsInDebugList(b));
    oCVob::ClearDebugList();
    a->Release();
}

// The physics line shows the body's gravity; an interactive object adds its
// state and scheme as the last line.
TEST(DebugList, LinesShowGravityAndTheStateOfInteractiveObjects) {
    auto* lever = new oCMobInter();
    lever->SetScemeName("LEVER");
    lever->SetState(1);
    lever->GetPhysicsBody()->SetGravityEnabled(true);
    std::vector<zSTRING> lines = lever->GetDebugLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], zSTRING("PH:0  GR:1"));
    EXPECT_EQ(lines[4], zSTRING("ST:1 SC:LEVER"));
    lever->GetPhysicsBody()->SetGravityEnabled(false);
    lines = lever->GetDebugLines();
    EXPECT_EQ(lines[1], zSTRING("PH:0  GR:0"));
    lever->Release();
}

// The debug text stands beside the object on the screen: it starts 30
// pixels left of the object's projected point, each further line above.
TEST(DebugList, TheDebugTextStandsBesideTheObjectOnTheScreen) {
    viewtest::QuadRenderer renderer;
    zCRenderer* const previous = zrenderer;
    zrenderer = &renderer;
    zCView::InitScreenView(640, 480, 32, nullptr);
    const std::unique_ptr<zCTextFont> font = viewtest::SmallFont();
    zCView::screenView->SelectFont(font.get());
    zCViewCamera camera;
    camera.BindView(zCView::screenView);
    auto* lever = new oCMobInter();
    lever->SetWorldPos(zVECTOR3(100, 50, 500));
    float sx = 0, sy = 0;
    camera.ProjectToScreen(camera.GetMatrixByKind(zCAM_TRAFO_WORLD_TO_CAMERA) * lever->GetWorldPos(), sx, sy);

    lever->GetDebugText(&camera);
    ASSERT_FALSE(renderer.quads.empty());
    EXPECT_NEAR(renderer.quads.front().x0, sx - 30.0f, 1.5f);
    EXPECT_NEAR(renderer.quads.front().y0, sy, 1.5f);
    // Five lines, each one line step (the font's height less one) above the last.
    EXPECT_NEAR(renderer.quads.back().y0, sy - 4.0f * static_cast<float>(font->GetHeight() - 1), 1.5f);

    // Behind the camera nothing is drawn.
    renderer.quads.clear();
    lever->SetWorldPos(zVECTOR3(100, 50, -500));
    lever->GetDebugText(&camera);
    EXPECT_TRUE(renderer.quads.empty());
    lever->Release();
    zCView::ReleaseScreenView();
    zrenderer = previous;
}

TEST(GameVob, DefaultsAndTouchDamageNames) {
    auto* mob = new oCMOB();
    EXPECT_EQ(mob->QueryInstanceIndex(), -1);
    EXPECT_EQ(mob->QueryInstanceName(), zSTRING(""));
    EXPECT_EQ(mob->GetSoundMaterial(), 0);
    EXPECT_EQ(zCClassDef::FindClass("oCVob")->CreateNewInstance(), nullptr);
    mob->Release();
    EXPECT_STREQ(oCVob::kSoundMaterialNames[5], "GLAS");

    auto* damage = new oCTouchDamage();
    zCBuffer buffer(4096);
    zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, zARC_MODE_ASCII, 0, 0);
    arc->WriteObject(damage);
    arc->Close();
    arc->Release();
    damage->Release();
    const std::string text(reinterpret_cast<const char*>(buffer.GetDataPtr()), buffer.GetUsedBytes());
    size_t last = 0;
    for (const char* name : {"Barrier", "Blunt", "Edge", "Fire", "Fly", "Magic", "Point", "Fall"}) {
        const size_t at = text.find(std::string(name) + "=bool:");
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_GT(at, last) << name;
        last = at;
    }
    EXPECT_EQ(text.find("damageTypeDefault"), std::string::npos);
}

namespace {
// A way whose measured drop and gap flag are given.
class MeasuredWay : public oCWay {
public:
    float drop = 0;
    bool gap = false;
    float GetChasmDepth() const override { return drop; }
    int IsJumpable() const override { return gap ? 1 : 0; }
};
}  // namespace

TEST_F(GameWorldTest, WaypointAndWayUsability) {
    struct Row {
        const char* what;
        float swim, dive;
        int guild;
        float safeDrop;
        // Waypoint: water depth and under water; way: drop, gap, length along x, ladder.
        int depth;
        bool under;
        float drop;
        bool gap;
        float length;
        bool ladder;
        bool wpUsable, wayUsable;
    };
    const float kUnl = oCNpc::kUnlimitedTime;
    // The jump distance is 0.8 of 15/16 of the x length: 400 gives 300.
    const Row rows[] = {
        {"dry waypoint", 0, 0, 1, 500, 0, false, 0, false, 100, false, true, true},
        {"water, no swimming", 0, 0, 1, 500, 50, false, 0, false, 100, false, false, true},
        {"water, swimmer", 1000, 0, 1, 500, 50, false, 0, false, 100, false, true, true},
        {"under water, unlimited diver", 0, kUnl, 1, 500, 1, true, 0, false, 100, false, true, true},
        {"under water, swimmer only", 1000, 0, 1, 500, 1, true, 0, false, 100, false, true, true},
        {"on the surface, diver only", 0, 1000, 1, 500, 1, false, 0, false, 100, false, false, true},
        {"ladder, human", 0, 0, 1, 500, 0, false, 0, false, 100, true, true, true},
        {"ladder, creature", 0, 0, 20, 500, 0, false, 0, false, 100, true, true, false},
        {"ladder, orc", 0, 0, 60, 500, 0, false, 0, false, 100, true, true, true},
        {"drop within the safe height", 0, 0, 1, 500, 0, false, 400, false, 100, false, true, true},
        {"drop beyond the safe height", 0, 0, 1, 300, 0, false, 400, false, 100, false, true, false},
        {"short gap, any depth", 0, 0, 1, 100, 0, false, 5000, true, 400, false, true, true},
        {"long gap beyond 500", 0, 0, 1, 1000, 0, false, 501, true, 401.5f, false, true, false},
        {"long gap within both", 0, 0, 1, 600, 0, false, 450, true, 401.5f, false, true, true},
        {"long gap beyond the safe height", 0, 0, 1, 300, 0, false, 450, true, 401.5f, false, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        oCNpc* npc = NewNpc("N");
        npc->AssignSwimDiveTimes(row.swim, row.dive);
        npc->AssignTrueGuild(row.guild);
        npc->AssignSafeDropHeight(row.safeDrop);
        auto* a = new oCWaypoint();
        auto* b = new oCWaypoint();
        a->SetWaterDepth(row.depth);
        a->SetUnderWater(row.under);
        b->SetPositionWorld(zVECTOR3(row.length, 0, 0));
        auto* way = new MeasuredWay();
        way->Connect(a, b);
        way->drop = row.drop;
        way->gap = row.gap;
        oCMobLadder* ladder = nullptr;
        if (row.ladder) {
            ladder = new oCMobLadder();
            auto* visual = new BoxVisual(zTAlignedBox3D(zVECTOR3(-10, -100, -10), zVECTOR3(10, 100, 10)));
            ladder->SetVisual(visual);
            visual->Release();
            ladder->SetWorldPos(zVECTOR3(50, 0, 0));
            b->SetPositionWorld(zVECTOR3(50, 90, 0));
            a->SetPositionWorld(zVECTOR3(50, -90, 0));
            way->AttachObstacles({ladder});
            ASSERT_EQ(way->GetLadder(), ladder);
            EXPECT_TRUE(way->IsObjectOnWay(ladder));
        }
        EXPECT_EQ(a->CanBeUsedBy(npc), row.wpUsable);
        EXPECT_EQ(way->CanBeUsedBy(npc), row.wayUsable);
        EXPECT_TRUE(a->CanBeUsedBy(nullptr));
        EXPECT_TRUE(way->CanBeUsedBy(ladder ? static_cast<zCVob*>(ladder) : nullptr));
        way->Release();
        a->Release();
        b->Release();
        if (ladder) {
            EXPECT_EQ(ladder->GetRefCtr(), 1);
            ladder->Release();
        }
        npc->Release();
    }
}

TEST(GameWay, DoorsByAngleAndLaddersByHeight) {
    auto* a = new oCWaypoint();
    auto* b = new oCWaypoint();
    b->SetPositionWorld(zVECTOR3(1000, 0, 0));
    auto* way = new oCWay();
    way->Connect(a, b);
    // The angle is taken with the vertical parts set to 1: a door at
    // (100, y, z) is off by atan-like amounts; find 9 and 10 degree places.
    auto doorAt = [&](float z) {
        auto* door = new oCMobDoor();
        door->SetWorldPos(zVECTOR3(500, 0, z));
        way->AttachObstacles({door});
        const bool taken = way->GetDoor() == door;
        door->Release();
        return taken;
    };
    // Direction to the door (500, 1, z) against (1000, 1, 0): tan = z / 500.
    EXPECT_TRUE(doorAt(500.0f * std::tan(9.5f / 57.295776f)));
    EXPECT_FALSE(doorAt(500.0f * std::tan(10.2f / 57.295776f)));
    EXPECT_FALSE(way->IsObjectOnWay(nullptr));

    // A ladder whose middle is not strictly between the two ends stays off.
    auto* ladder = new oCMobLadder();
    auto* visual = new BoxVisual(zTAlignedBox3D(zVECTOR3(-100, -10, -10), zVECTOR3(100, 10, 10)));
    ladder->SetVisual(visual);
    visual->Release();
    ladder->SetWorldPos(zVECTOR3(500, 0, 0));
    way->AttachObstacles({ladder});
    EXPECT_EQ(way->GetLadder(), nullptr);
    way->Release();
    ladder->Release();
    a->Release();
    b->Release();
}

TEST_F(GameWorldTest, RoomsByNpcAndGuildAndThePlayersPortals) {
    oCRoomList rooms;
    rooms.AssignRoomToNpc("hut", "PC_HERO");
    rooms.AssignRoomToGuild("HUT", 3);
    rooms.AssignRoomToGuild("barn", 5);
    EXPECT_EQ(rooms.GetRoom(0).portalName, zSTRING("BARN"));
    EXPECT_EQ(rooms.FindRoomIndex("hut"), -1);  // case-sensitive; stored upper case
    EXPECT_EQ(rooms.FindRoomIndex(""), -1);

    zCVob* made = world->CreateVobFromInstance(oCWorld::kKindNpc, "PC_HERO");
    auto* owner = static_cast<oCNpc*>(made);
    owner->AssignTrueGuild(1);
    oCNpc* guildMember = NewNpc("MEMBER");
    guildMember->AssignTrueGuild(3);
    oCNpc* stranger = NewNpc("STRANGER");
    stranger->AssignTrueGuild(4);
    EXPECT_TRUE(rooms.IsOwnedBy("HUT", owner));
    EXPECT_TRUE(rooms.IsOwnedBy("HUT", guildMember));
    EXPECT_FALSE(rooms.IsOwnedBy("HUT", stranger));
    EXPECT_FALSE(rooms.IsOwnedBy("BARN", owner));

    // The player walks from outside into the hut, then into the barn.
    const zSTRING hut("HUT"), barn("BARN");
    EXPECT_EQ(rooms.GetPlayerPortalGuild(), 0);
    EXPECT_TRUE(rooms.UpdatePlayerPortalTo(&hut));
    EXPECT_FALSE(rooms.UpdatePlayerPortalTo(&hut));  // standing still
    EXPECT_EQ(rooms.GetCurrentPlayerPortal(), &hut);
    EXPECT_EQ(rooms.GetFormerPlayerPortal(), nullptr);
    EXPECT_TRUE(rooms.UpdatePlayerPortalTo(&barn));
    EXPECT_EQ(rooms.GetCurrentPlayerPortal(), &barn);
    EXPECT_EQ(rooms.GetFormerPlayerPortal(), &hut);
    EXPECT_EQ(rooms.GetPlayerPortalGuild(), 5);
    EXPECT_EQ(rooms.GetPlayerPortalOwner(), nullptr);

    // The former room's owner is found while it is out of the world.
    world->AddReference();  // the session takes over one reference
    game->AssignWorld(world);
    world->InsertVob(owner);
    world->DisableVob(owner);
    oplayer = stranger;
    EXPECT_TRUE(rooms.WasPlayerInMyRoom(guildMember));
    const oCNpc* formerOwner = rooms.GetFormerPlayerPortalOwner();
    EXPECT_TRUE(formerOwner == owner || rooms.GetFormerPlayerPortalGuild() == 3);
    EXPECT_EQ(rooms.GetOwnerOfPortal(&hut) == owner || rooms.GetGuildOfPortal(&hut) == 3, true);
    rooms.AssignRoomToNpc("SHED", "PC_HERO");
    const zSTRING shed("SHED");
    EXPECT_EQ(rooms.GetOwnerOfPortal(&shed), owner);
    EXPECT_EQ(rooms.GetGuildOfPortal(&shed), -1);
    EXPECT_EQ(rooms.GetPortalGuild(nullptr), -1);
    rooms.Clear();
    EXPECT_EQ(rooms.GetNumRooms(), 0);
    EXPECT_EQ(rooms.GetCurrentPlayerPortal(), nullptr);
    game->AssignWorld(nullptr);
    oplayer = nullptr;
    made->Release();
    guildMember->Release();
    stranger->Release();
}

namespace {
// Records the script counter when it is triggered.
class TriggerTarget : public zCVob {
public:
    std::function<int()> read;
    std::vector<int> seen;
    void OnTrigger(zCVob*, zCVob*) override { seen.push_back(read()); }
};
}  // namespace

TEST_F(GameWorldTest, ScriptTriggerTriggersItsTargetThenCallsWithSelfBound) {
    world->AddReference();  // the session takes over one reference
    game->AssignWorld(world);
    auto* target = new TriggerTarget();
    target->SetObjectName("DOOR");
    target->read = [this] { return ScriptInt("CALLS"); };
    world->InsertVob(target);
    auto* trigger = new oCTriggerScript();
    trigger->scriptFunc = "ON_FIRE";
    trigger->SetTriggerTarget("DOOR");
    world->InsertVob(trigger);

    oCNpc* npc = NewNpc("FIRER");
    oCItem* item = NewItem("THING");
    zCScriptSymbol* self = game->GetGameParser().FindSymbol("SELF");
    ASSERT_NE(self, nullptr);
    trigger->SendTriggerToTarget(npc);
    EXPECT_EQ(ScriptInt("CALLS"), 1);
    EXPECT_EQ(target->seen, std::vector<int>{0});
    EXPECT_EQ(static_cast<uint32_t>(self->GetAddressWord()), npc->GetScriptBlock()->GetHandle());
    for (zCVob* instigator : {static_cast<zCVob*>(item), static_cast<zCVob*>(target)}) {
        trigger->SendTriggerToTarget(instigator);
        EXPECT_EQ(self->GetAddressWord(), 0);
    }
    EXPECT_EQ(ScriptInt("CALLS"), 3);
    EXPECT_EQ(target->seen, (std::vector<int>{0, 1, 2}));

    // The change-level trigger keeps its names; fired, even by the player,
    // it neither triggers its target nor asks for a level change.
    auto* change = new oCTriggerChangeLevel();
    change->SetTriggerTarget("DOOR");
    change->SetLevelName("ORCWORLD\\ORCWORLD.VLK", "START_ORC");
    change->SendTriggerToTarget(npc);
    oplayer = npc;
    change->SendTriggerToTarget(npc);
    oplayer = nullptr;
    EXPECT_EQ(target->seen.size(), 3u);
    EXPECT_FALSE(game->IsLevelChangePending());
    for (const int mode : {zARC_MODE_ASCII, zARC_MODE_BINARY}) {
        zCBuffer buffer(4096);
        zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, mode, 0, 0);
        arc->WriteObject(change);
        arc->Close();
        arc->Release();
        buffer.Rewind();
        arc = zarcFactory.OpenReadBuffer(buffer);
        auto* read = arc->ReadObjectAs<oCTriggerChangeLevel>("");
        arc->Close();
        arc->Release();
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->GetLevelName(), zSTRING("ORCWORLD\\ORCWORLD.VLK"));
        EXPECT_EQ(read->GetStartVobName(), zSTRING("START_ORC"));
        EXPECT_EQ(read->GetTriggerTarget(), zSTRING("DOOR"));
        read->Release();
    }
    change->Release();
    trigger->Release();
    target->Release();
    npc->Release();
    item->Release();
    game->AssignWorld(nullptr);
}

TEST(PlayerInfo, ClassByExactInstanceName) {
    oCPlayerInfo info;
    EXPECT_EQ(info.GetPlayerClass(), 1);
    const std::pair<const char*, int> rows[] = {{"PC_MAGE", 4}, {"pc_hero", 0},  {"PC_PSIONIC", 5},
                                                {"-", 0},       {"PC_HERO ", 0}, {"PC_FIGHTER", 2}};
    for (const auto& [name, cls] : rows) {
        info.SetPlayerClassByName(name);
        EXPECT_EQ(info.GetPlayerClass(), cls) << name;
    }
    zCBuffer buffer(256);
    info.SetPlayerClass(3);
    info.Pack(buffer);
    buffer.Rewind();
    oCPlayerInfo copy;
    copy.Unpack(buffer);
    EXPECT_EQ(copy.GetPlayerClass(), 3);
}

TEST(SystemInfo, ScoresAndQualityPresets) {
    struct Row {
        const char* what;
        uint32_t mhz, memMB, texMB;
        float value;
        int sight;
        float tex, model;
        bool music;
    };
    const Row rows[] = {
        {"menu high", 100, 64, 4, 1.0f, 4, 1.0f, 0.8f, true},
        {"menu high edge", 100, 64, 4, 0.66f, 4, 1.0f, 0.8f, true},
        {"menu mid", 100, 64, 4, 0.5f, 3, 0.7f, 0.5f, true},
        {"menu low", 5000, 4096, 256, 0.0f, 2, 0.4f, 0.2f, false},
        {"fast, big memory, big textures", 1200, 512, 64, -1.0f, 6, 1.0f, 0.5f, true},
        {"600 MHz, 512 MB, 64 MB", 600, 512, 64, -1.0f, 3, 1.0f, 0.3f, true},
        {"128 MB", 1200, 128, 64, -1.0f, 3, 0.39999998f, 0.5f, false},
        {"mid memory", 1000, 400, 64, -1.0f, 4, 0.8f, 0.5f, true},
        {"low-mid memory", 1000, 330, 64, -1.0f, 3, 0.6f, 0.5f, true},
        {"8 MB textures", 1200, 512, 8, -1.0f, 4, 0.6f, 0.5f, true},
        {"40 MB textures", 1200, 512, 40, -1.0f, 5, 0.8f, 0.5f, true},
        {"900 MHz", 900, 512, 64, -1.0f, 4, 1.0f, 0.4f, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        oCSystemInfo info;
        info.cpuMHz = row.mhz;
        info.memTotalBytes = row.memMB << 20;
        info.texMemoryBytes = row.texMB << 20;
        info.ScoreSystem();
        const oCSystemInfo::Preset p = info.ComputeQualityPreset(row.value);
        EXPECT_EQ(p.sightValue, row.sight);
        EXPECT_FLOAT_EQ(p.texDetail, row.tex);
        EXPECT_FLOAT_EQ(p.modelDetail, row.model);
        EXPECT_EQ(p.music, row.music);
    }
    oCSystemInfo slow;
    slow.cpuMHz = 600;
    slow.ScoreSystem();
    EXPECT_FLOAT_EQ(slow.cpuScore, -0.2f);
}

namespace {
class DetectTest : public optiontest::OptionTest {};
}  // namespace

TEST_F(DetectTest, DetectPerformanceWritesThePreset) {
    MakeTree();
    zoptions = &Start();
    DetectPerformance();
    EXPECT_NE(zoptions->GetString("PERFORMANCE", "sightValue", "absent"), zSTRING("absent"));
    EXPECT_NE(zoptions->GetString("INTERNAL", "texDetailIndex", "absent"), zSTRING("absent"));
    EXPECT_NE(zoptions->GetString("PERFORMANCE", "modelDetail", "absent"), zSTRING("absent"));
    EXPECT_NE(zoptions->GetString("SOUND", "musicEnabled", "absent"), zSTRING("absent"));
    // The stored values are those of the calculated preset for this machine.
    oCSystemInfo info;
    info.AnalyseSystem();
    info.ScoreSystem();
    EXPECT_EQ(zoptions->GetInt("PERFORMANCE", "sightValue", -99), info.ComputeQualityPreset(-1).sightValue);
    zoptions = nullptr;
}
