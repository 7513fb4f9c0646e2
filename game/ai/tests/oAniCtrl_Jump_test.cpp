// Jumps, climbs, falls and the water borders of the human controller, in
// small levels built in code.
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "engine/spatial/zCollObjectCharacter.h"
#include "engine/ui/zInput.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oAIHuman.h"
#include "game/ai/tests/oAniCtrl_testsupport.h"
#include "game/items/oItem.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using aitest::LevelPolys;

const std::vector<std::string> kJumpAnis = {"S_RUN",
                                            "S_RUNL",
                                            "S_WALK",
                                            "T_RUNL_2_JUMP",
                                            "T_RUNR_2_JUMP",
                                            "T_STAND_2_JUMP",
                                            "^S_JUMP",
                                            "T_JUMP_2_STAND",
                                            "T_STAND_2_JUMPUP",
                                            "^S_JUMPUP",
                                            "T_STAND_2_JUMPUPLOW",
                                            "S_JUMPUPLOW",
                                            "T_STAND_2_JUMPUPMID",
                                            "S_JUMPUPMID",
                                            "^S_FALLDN",
                                            "^S_FALL",
                                            "^S_FALLB",
                                            "T_FALLDN_2_STAND",
                                            "T_FALL_2_FALLEN",
                                            "T_FALLDN_2_DIVE",
                                            "T_FALL_2_DIVE",
                                            "T_FALLDN_2_FALL",
                                            "S_DIVE",
                                            "S_SWIM",
                                            "S_SWIMF",
                                            "T_SWIMF_2_WALKWL",
                                            "S_WALKWL",
                                            "T_RUN_2_WALK",
                                            "T_RUNL_2_WALKWL"};

class JumpTest : public aitest::AniCtrlFixture {
protected:
    oCNpc* Hero(const std::vector<std::string>& anis = kJumpAnis) {
        MakeModel("JUMPER", anis);
        oCNpc* npc = Npc("JUMPER");
        // The fixture figure is 60 high, its feet at its origin: the limits
        // of a figure of size 1, the feet just above the floor.
        npc->QueryAniCtrl()->ConfigureForSize(1.0f);
        npc->SetWorldPos(zVECTOR3(0, 1, 0));
        return npc;
    }
    static void Frame(oCNpc* npc) {
        static_cast<zCCollObjectCharacter*>(npc->GetCollObject())->InvalidateSpatialState(false);
        npc->QueryAniCtrl()->PrepareFrame(npc);
    }
    // Plays the animation alone and lets the model notice a fly animation.
    static void Play(oCNpc* npc, const char* ani) {
        PlayAt(npc, ani, 0.0f);
        ModelOf(npc)->StepAnimations(1.0f);
    }
    static zTSpatialState& Spatial(oCNpc* npc) {
        return static_cast<zCCollObjectCharacter*>(npc->GetCollObject())->spatialState;
    }
};

// A step up ahead of the standing NPC, its top just below, at and above
// each limit of the movement base.
TEST_F(JumpTest, TheLedgeHeightChoosesTheJumpOrClimb) {
    Compile("");
    oCNpc* probe = Hero();
    Frame(probe);
    oCAIHuman* ai = probe->QueryAniCtrl();
    const float feet = ai->GetFeetY(), step = ai->GetMaxStepHeight(), mid = ai->GetAuxHeight(3),
                hang = ai->GetAuxHeight(4);
    struct Row {
        const char* what;
        float top;
        int climb, result;
        const char* played;
    };
    const Row rows[] = {
        {"at the step height: standing jump", feet + step, 0, 4, "T_STAND_2_JUMP"},
        {"one above: low climb", feet + step + 1, 1, 1, "T_STAND_2_JUMPUPLOW"},
        {"above the middle limit", feet + mid + 1, 2, 2, "T_STAND_2_JUMPUPMID"},
        {"above the hang limit", feet + hang + 1, 3, 3, "T_STAND_2_JUMPUP"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        levelPolys.clear();
        LevelPolys level(levelPolys);
        level.Floor(0, -1000, -1000, 1000, 100);
        level.WallZ(100, -1000, 1000, 0, row.top, -1.0f);
        level.Floor(row.top, -1000, 100, 1000, 1000);
        level.BuildInto(world);
        probe->SetWorldPos(zVECTOR3(0, 1, 0));
        probe->ClearWorldRotation();
        Frame(probe);
        Play(probe, "S_RUN");
        EXPECT_EQ(ai->ClimbCheck(), row.climb);
        EXPECT_EQ(ai->JumpFromStand(), row.result);
        EXPECT_TRUE(Playing(probe, row.played));
        EXPECT_EQ(probe->QueryBodyState(), 8);
        EXPECT_EQ(ai->HasLedgeInfo(), row.result != 4) << "a standing jump forgets the ledge";
    }
}

// Without a ledge: open ground gives the standing jump; a wall up to the
// ceiling gives the jump up when the head has room; under a low ceiling
// there is no jump, on open ground as well, and the body keeps standing.
TEST_F(JumpTest, WithoutALedgeTheWayAheadAndTheCeilingDecide) {
    Compile("");
    oCNpc* npc = Hero();
    oCAIHuman* ai = npc->QueryAniCtrl();
    Frame(npc);
    const float head = ai->GetHeadY();
    struct Row {
        const char* what;
        bool wall;
        float ceilingAboveHead;
        int result;
    };
    const Row rows[] = {
        {"open ground", false, 2000, 4},
        {"wall, high ceiling", true, 2000, 3},
        {"wall, low ceiling", true, ai->GetAuxHeight(1) - 5, 0},
        {"open ground, low ceiling", false, ai->GetAuxHeight(1) - 5, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        levelPolys.clear();
        LevelPolys level(levelPolys);
        const float ceiling = head + row.ceilingAboveHead;
        level.Floor(0, -1000, -1000, 1000, 1000);
        level.Floor(ceiling, -1000, -1000, 1000, 1000, false);
        if (row.wall) level.WallZ(60, -1000, 1000, 0, ceiling, -1.0f);
        level.BuildInto(world);
        Frame(npc);
        Play(npc, "S_RUN");
        EXPECT_EQ(ai->JumpFromStand(), row.result);
        // The jump key from the stand: a refused jump leaves the body
        // standing.
        ai->SelectWalkMode(0);
        npc->EnterBodyState(0);
        Play(npc, "S_RUN");
        ai->jumpRequest = 1;
        ai->StartJump();
        EXPECT_EQ(ai->jumpRequest, 0);
        EXPECT_EQ(npc->QueryBodyState(), row.result != 0 ? 8 : 0);
    }
}

// The running jump: a wall within reach refuses it; mid-stride it waits
// for a foot; on the left foot it leaves with the left take-off.
TEST_F(JumpTest, TheRunningJumpWaitsForAFootAndRefusesAWall) {
    Compile("");
    oCNpc* npc = Hero();
    oCAIHuman* ai = npc->QueryAniCtrl();
    LevelPolys level(levelPolys);
    level.Floor(0, -1000, -3000, 1000, 3000);
    level.WallZ(-300, -1000, 1000, 0, 2000, 1.0f);  // behind, turned to below
    level.BuildInto(world);
    Frame(npc);
    struct Row {
        const char* what;
        bool facingWall;
        float fraction;
        int request;
        const char* played;
    };
    const Row rows[] = {
        {"wall ahead: refused", true, 0.0f, 0, "S_RUNL"},
        {"mid-stride: waits", false, 0.25f, 1, "S_RUNL"},
        {"left foot: jumps", false, 0.0f, 0, "T_RUNL_2_JUMP"},
        {"right foot: jumps", false, 0.5f, 0, "T_RUNR_2_JUMP"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        npc->ClearWorldRotation();
        if (row.facingWall) npc->TurnAroundWorldAxis(zVECTOR3(0, 1, 0), 180.0f);
        ai->SelectWalkMode(0);
        PlayAt(npc, "S_RUNL", row.fraction);
        ai->jumpRequest = 1;
        ai->StartJump();
        EXPECT_EQ(ai->jumpRequest, row.request);
        EXPECT_TRUE(Playing(npc, row.played));
    }
}

// The player's jump key: from the stand the jump starts in the same frame;
// pressed mid-stride the request waits, with the key let go, until a foot
// is in phase.
TEST_F(JumpTest, TheJumpKeyStartsTheJumpOrKeepsItForAFoot) {
    struct Keys : zCInput {
        float GetLogicalKeyState(int id) override { return id == GAME_SMOVE && smove ? 1.0f : 0.0f; }
        int IsLogicalKeyPressed(int) override { return 0; }
        void ProcessInputEvents() override {}
        bool smove = false;
    } keys;
    zCInput* saved = zinput;
    zinput = &keys;
    Compile("");
    oCNpc* npc = Hero();
    oCAIHuman* ai = npc->QueryAniCtrl();
    LevelPolys level(levelPolys);
    level.Floor(0, -3000, -3000, 3000, 3000);
    level.BuildInto(world);
    Frame(npc);
    ai->SelectWalkMode(0);

    PlayAt(npc, "S_RUN", 0.0f);
    keys.smove = true;
    ai->MovementKeys();
    EXPECT_TRUE(Playing(npc, "T_STAND_2_JUMP"));
    EXPECT_EQ(npc->QueryBodyState(), 8);
    EXPECT_EQ(ai->jumpRequest, 0);
    EXPECT_TRUE(ai->GetFlags() & oCAIHuman::FLAG_MOVING);

    PlayAt(npc, "S_RUNL", 0.25f);
    ai->MovementKeys();
    EXPECT_EQ(ai->jumpRequest, 1) << "mid-stride";
    keys.smove = false;
    PlayAt(npc, "S_RUNL", 0.0f);
    ai->MovementKeys();
    EXPECT_TRUE(Playing(npc, "T_RUNL_2_JUMP"));
    EXPECT_EQ(ai->jumpRequest, 0);
    zinput = saved;
}

// The drop test's boundary: exactly 50 below is no drop, a little more is.
TEST_F(JumpTest, TheDropTestReportsMoreThanFiftyUnits) {
    Compile("");
    oCNpc* npc = Hero();
    oCAIHuman* ai = npc->QueryAniCtrl();
    LevelPolys level(levelPolys);
    level.Floor(0, -1000, -1000, 1000, 100);
    level.BuildInto(world);
    Frame(npc);
    const float feet = ai->GetFeetY();
    for (const float below : {50.0f, 50.5f}) {
        levelPolys.resize(1);
        LevelPolys lower(levelPolys);
        lower.Floor(feet - below, -1000, 100, 1000, 1000);
        lower.BuildInto(world);
        float depth = 500.0f;
        zVECTOR3 normal;
        EXPECT_EQ(ai->DetectDropAhead(npc->GetWorldPos(), zVECTOR3(0, 0, 200), depth, normal), below > 50.0f) << below;
        EXPECT_NEAR(depth, below, 0.01f);
    }
}

// Where a fall ends: on dry ground it lands (feet first) or lies with its
// damage (from the fall loop); in deep water with the head under it dives
// without damage; with the head still above it waits; in shallow water a
// feet-first fall lands wading.
TEST_F(JumpTest, FallsEndByWhatLiesBelow) {
    Compile("");
    oCNpc* npc = Hero();
    oCAIHuman* ai = npc->QueryAniCtrl();
    npc->AssignFallDamageFactor(10);
    npc->AssignSafeDropHeight(0.0f);
    LevelPolys level(levelPolys);
    level.Floor(0, -1000, -1000, 1000, 1000);
    level.BuildInto(world);
    enum Water {
        DRY,
        SHALLOW,
        DEEP_HEAD_UNDER,
        DEEP_HEAD_ABOVE
    };
    struct Row {
        const char* what;
        const char* loop;
        Water water;
        const char* played;
        int actionMode, walkMode, bodyState;
        bool damage;
    };
    const Row rows[] = {
        {"feet first on the ground", "S_FALLDN", DRY, "T_FALLDN_2_STAND", 0, 0, 10, false},
        {"feet first into shallow water", "S_FALLDN", SHALLOW, "T_FALLDN_2_STAND", 4, 3, 10, false},
        {"feet first, head under water", "S_FALLDN", DEEP_HEAD_UNDER, "T_FALLDN_2_DIVE", 6, 5, 7, false},
        {"feet first, head above water", "S_FALLDN", DEEP_HEAD_ABOVE, "S_FALLDN", 0, 0, 10, false},
        {"fall loop on the ground", "S_FALL", DRY, "T_FALL_2_FALLEN", 0, 0, 12, true},
        {"fall loop, head under water", "S_FALL", DEEP_HEAD_UNDER, "T_FALL_2_DIVE", 6, 5, 7, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ai->ChangeActionMode(0);
        ai->SelectWalkMode(0);
        npc->EnterBodyState(0);
        Frame(npc);
        Play(npc, row.loop);
        const float feet = ai->GetFeetY(), head = ai->GetHeadY();
        ai->SetWaterLevel(row.water == DRY ? 0 : row.water == SHALLOW ? 1 : 2);
        Spatial(npc).waterY = row.water == DRY               ? feet
                              : row.water == DEEP_HEAD_ABOVE ? head - 1.0f
                              : row.water == DEEP_HEAD_UNDER ? head + 1.0f
                                                             : feet + 10.0f;
        zCEventManager* events = npc->GetEventManager();
        const int queued = events->CountMessages();
        ai->UpdateFall();
        EXPECT_TRUE(Playing(npc, row.played));
        EXPECT_EQ(ai->GetActionMode(), row.actionMode);
        EXPECT_EQ(ai->GetWalkMode(), row.walkMode);
        EXPECT_EQ(npc->QueryBodyState(), row.bodyState);
        const auto* damage = zDYNAMIC_CAST<oCMsgDamage>(events->MessageAt(events->CountMessages() - 1));
        EXPECT_EQ(events->CountMessages() > queued && damage, row.damage);
    }
}

// The water borders, each from a pose and a depth (0 dry, 1 wading, 2
// swimming depth).
TEST_F(JumpTest, WaterBordersChangeTheModes) {
    Compile("");
    struct Row {
        const char* what;
        bool withWayOut;
        int fromAction;
        const char* pose;
        int depth;
        int fightMode;
        const char* played;
        int actionMode;
        bool forceRemove;
    };
    const Row rows[] = {
        {"running stand into wading", true, 0, "S_RUN", 1, 0, "T_RUN_2_WALK", 4, false},
        {"running loop into wading", true, 0, "S_RUNL", 1, 0, "T_RUNL_2_WALKWL", 4, false},
        {"running loop with fists into wading", true, 0, "S_FISTRUNL", 1, 1, "T_RUNL_2_WALKWL", 4, false},
        {"wading into swimming", true, 4, "S_WALKWL", 2, 0, "S_SWIMF", 5, false},
        {"wading into swimming with a weapon", true, 4, "S_WALKWL", 2, 1, "S_WALKWL", 4, true},
        {"swimming forward back to wading", true, 5, "S_SWIMF", 1, 0, "T_SWIMF_2_WALKWL", 4, false},
        {"wading out with the way out", true, 4, "S_WALK", 0, 0, "T_WALK_2_RUN", 0, false},
        {"wading out without the way out", false, 4, "S_WALK", 0, 0, "S_WALK", 4, false},
        {"swimming onto land", true, 5, "S_SWIM", 0, 0, "S_RUN", 0, false},
        {"diving onto land", true, 6, "S_DIVE", 0, 0, "S_RUN", 0, false},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> anis = kJumpAnis;
        anis.insert(anis.end(), {row.withWayOut ? "T_WALK_2_RUN" : "S_LOOK", "S_FISTRUN", "S_FISTRUNL"});
        const std::string name = "WADER" + std::to_string(n++);
        MakeModel(name.c_str(), anis);
        oCNpc* npc = Npc(name.c_str());
        oCAIHuman* ai = npc->QueryAniCtrl();
        npc->AssignFightMode(row.fightMode);
        ai->SelectWalkMode(row.fromAction == 4 ? 3 : 0);
        ai->ChangeActionMode(row.fromAction);
        PlayAt(npc, row.pose, 0.0f);
        ai->SetWaterLevel(row.depth);
        Spatial(npc).waterY = row.depth == 0 ? -100.0f : ai->GetFeetY() + 50.0f;
        const zVECTOR3 before = npc->GetWorldPos();
        ai->CheckWaterLevel();
        EXPECT_TRUE(Playing(npc, row.played));
        EXPECT_EQ(ai->GetActionMode(), row.actionMode);
        zCEventManager* events = npc->GetEventManager();
        EXPECT_EQ(events->CountMessages() > 0, row.forceRemove);
        if (row.forceRemove) {
            auto* msg = dynamic_cast<oCMsgWeapon*>(events->MessageAt(0));
            ASSERT_NE(msg, nullptr);
            EXPECT_EQ(msg->GetSubType(), oCMsgWeapon::EV_FORCEREMOVEWEAPON);
            EXPECT_TRUE(msg->IsUrgent());
        }
        const float moved = (npc->GetWorldPos() - before).Length();
        EXPECT_NEAR(moved, row.fromAction == 5 && row.depth == 1 ? 10.0f : 0.0f, 0.01f);
    }
}

// Reaching swimming depth with a weapon drawn or a torch in hand: the
// first frame asks, urgently, for it to be put away and keeps wading; the
// swim starts in a later frame, once the hand is empty. A creature's
// weapon mode (its claws) is not put away.
TEST_F(JumpTest, AWeaponOrTorchGoesBeforeTheSwimStarts) {
    Compile("");
    struct Row {
        const char* what;
        int fightMode, guild;
        bool torch, removeFirst;
    };
    const Row rows[] = {
        {"drawn weapon", 1, 1, false, true},
        {"torch in hand", 0, 1, true, true},
        {"creature in fight mode", 1, 42, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        oCNpc* npc = Hero();
        oCAIHuman* ai = npc->QueryAniCtrl();
        npc->AssignTrueGuild(row.guild);
        npc->AssignFightMode(row.fightMode);
        auto* torch = row.torch ? new oCItem : nullptr;
        if (torch) {
            torch->AddFlags(oCItem::ITEM_TORCH);
            npc->PutInSlot("ZS_LEFTHAND", torch, false);
            ASSERT_TRUE(npc->HasTorchInHand());
        }
        ai->SelectWalkMode(3);
        ai->ChangeActionMode(4);
        PlayAt(npc, "S_WALKWL", 0.0f);
        ai->SetWaterLevel(2);
        Spatial(npc).waterY = ai->GetFeetY() + 150.0f;
        zCEventManager* events = npc->GetEventManager();
        if (row.removeFirst) {
            ai->CheckWaterLevel();
            EXPECT_EQ(ai->GetActionMode(), 4) << "still wading";
            ASSERT_EQ(events->CountMessages(), 1);
            auto* msg = dynamic_cast<oCMsgWeapon*>(events->MessageAt(0));
            ASSERT_NE(msg, nullptr);
            EXPECT_EQ(msg->GetSubType(), oCMsgWeapon::EV_FORCEREMOVEWEAPON);
            EXPECT_TRUE(msg->IsUrgent());
            // The message does its work: the hand is empty by the next frame.
            npc->AssignFightMode(0);
            if (torch) npc->RemoveFromSlot("ZS_LEFTHAND", 0);
        }
        const int queued = events->CountMessages();
        ai->CheckWaterLevel();
        EXPECT_EQ(ai->GetActionMode(), 5);
        EXPECT_EQ(npc->QueryBodyState(), oCNpc::BS_SWIM);
        EXPECT_TRUE(Playing(npc, "S_SWIMF"));
        EXPECT_EQ(events->CountMessages(), queued) << "nothing more to put away";
        if (torch) torch->Release();
    }
}

// Kept as the game has it: an unconscious character put into wading water dies.
TEST_F(JumpTest, AnUnconsciousCharacterInWaterDies) {
    Compile("");
    oCNpc* npc = Hero();
    oCAIHuman* ai = npc->QueryAniCtrl();
    npc->EnterBodyState(oCNpc::BS_UNCONSCIOUS);
    ai->SetWaterLevel(1);
    Spatial(npc).waterY = ai->GetFeetY() + 50.0f;
    ai->CheckWaterLevel();
    EXPECT_TRUE(npc->IsLifeless());
}

// Hanging from a ledge found by the jump up, letting go when the ledge is
// out of reach, and the pull-up carrying the character onto the top.
TEST_F(JumpTest, HangingLettingGoAndPullingUpAtALedge) {
    Compile("");
    std::vector<std::string> anis = kJumpAnis;
    anis.insert(anis.end(), {"S_HANG", "T_HANG_2_STAND", "T_JUMPUP_2_HANG", "T_JUMPUP_2_FALLDN"});
    oCNpc* npc = Hero(anis);
    oCAIHuman* ai = npc->QueryAniCtrl();
    Frame(npc);
    const float top = ai->GetFeetY() + ai->GetAuxHeight(4) + 40.0f;
    LevelPolys level(levelPolys);
    level.Floor(0, -1000, -1000, 1000, 100);
    level.WallZ(100, -1000, 1000, 0, top, -1.0f);
    level.Floor(top, -1000, 100, 1000, 1000);
    level.BuildInto(world);
    npc->SetWorldPos(zVECTOR3(0, 1, 0));
    npc->ClearWorldRotation();
    Frame(npc);
    Play(npc, "S_RUN");
    ASSERT_EQ(ai->JumpFromStand(), 3);
    zVECTOR3 ledge, normal, offset;
    ASSERT_TRUE(ai->GetLedge(ledge, normal, offset));
    EXPECT_NEAR(ledge.y, top, 1.0f);
    EXPECT_NEAR(ledge.z, 100.0f, 1.0f);
    const zVECTOR3 aim = ledge - npc->GetForwardDir() * 5.0f;

    // Letting go: hanging more than one and a half jump heights below the
    // edge drops the character.
    npc->SetWorldPos(ledge + zVECTOR3(0, -(2.0f * ai->GetJumpHeight() + 10.0f), -30));
    Frame(npc);
    PlayAt(npc, "S_HANG", 0.0f);
    ai->UpdateJumpAndClimb();
    EXPECT_TRUE(Playing(npc, "T_JUMPUP_2_FALLDN"));

    // Hanging just below the edge: the hands are drawn to it (a little in
    // front of it) by the body, which stays under physics.
    const float reach = ai->GetJumpHeight();
    npc->SetWorldPos(ledge + zVECTOR3(0, -0.5f * reach, -0.3f * reach));
    Frame(npc);
    PlayAt(npc, "S_HANG", 0.0f);
    const float before = (ai->GetHandsPosition() - aim).Length();
    ai->UpdateJumpAndClimb();
    Frame(npc);
    EXPECT_LT((ai->GetHandsPosition() - aim).Length(), before * 0.5f);
    EXPECT_TRUE(npc->GetPhysicsEnabled());

    // Pulling up: halfway through the animation a frame carries the feet a
    // frame's share of the way; at its end the rest, onto the top, and the
    // ledge is forgotten.
    ASSERT_TRUE(ai->HasLedgeInfo());
    const zVECTOR3 target = ledge + offset;
    const int pull = Id(npc, "T_HANG_2_STAND");
    const auto feet = [&] {
        zVECTOR3 f = ai->GetPosition();
        f.y += ModelOf(npc)->GetBounds().mins.y - 20.0f;
        return f;
    };
    PlayAt(npc, "T_HANG_2_STAND", 0.5f);
    Frame(npc);
    const float left = (target - feet()).Length();
    ai->MoveToLedge(pull, pull, target);
    Frame(npc);
    const float moved = left - (target - feet()).Length();
    EXPECT_GT(moved, 0.0f);
    EXPECT_LT(moved, left * 0.5f) << "a frame's share, not the whole way";
    EXPECT_TRUE(ai->HasLedgeInfo());
    PlayAt(npc, "T_HANG_2_STAND", 1.0f);
    ai->MoveToLedge(pull, pull, target);
    Frame(npc);
    EXPECT_LT((target - feet()).Length(), 1.0f) << "the feet end on the top";
    EXPECT_GT(feet().z, 100.0f) << "beyond the edge";
    EXPECT_FALSE(ai->HasLedgeInfo());
}

// Held at a ledge the body yaws toward the ledge's normal: a wall to the
// side turns it one way, a wall on the other side the other way, a wall
// straight ahead not at all.
TEST_F(JumpTest, AHangingCharacterIsSquaredToTheLedge) {
    Compile("");
    oCNpc* npc = Hero();
    oCAIHuman* ai = npc->QueryAniCtrl();
    const float savedMillis = ztimer.frameMillis;
    ztimer.frameMillis = 100.0f;
    const auto yawAfter = [&](const zVECTOR3& normal) {
        npc->SetWorldPos(zVECTOR3(0, 1, 0));
        npc->ClearWorldRotation();
        ai->SteerToLedge(npc->GetWorldPos() + zVECTOR3(0, 0, 40), normal, false, 10.0f);
        return npc->GetForwardDir().x;
    };
    const float ahead = yawAfter(zVECTOR3(0, 0, -1));
    const float left = yawAfter(zVECTOR3(-1, 0, 0)) - ahead;
    const float right = yawAfter(zVECTOR3(1, 0, 0)) - ahead;
    ztimer.frameMillis = savedMillis;
    EXPECT_GT(std::fabs(left), 0.02f);
    EXPECT_NEAR(left, -right, 0.01f);
}

// In the air loop of a jump a fall of 350 or more turns into the
// feet-first fall loop; a shorter one goes on as a jump.
TEST_F(JumpTest, ALongFallInAJumpTurnsIntoTheFeetFirstLoop) {
    Compile("");
    oCNpc* npc = Hero();
    oCAIHuman* ai = npc->QueryAniCtrl();
    LevelPolys level(levelPolys);
    level.Floor(-2000, -1000, -1000, 1000, 1000);
    level.BuildInto(world);
    for (const float fall : {349.0f, 350.0f}) {
        SCOPED_TRACE(fall);
        npc->SetWorldPos(zVECTOR3(0, 1, 0));
        npc->EnablePhysics(true);
        Play(npc, "S_JUMP");
        Frame(npc);
        Frame(npc);
        ai->SetFallStartY(ai->GetPosition().y + fall);
        Frame(npc);
        ASSERT_NEAR(ai->GetFallDistY(), fall, 0.01f);
        ai->UpdateJumpAndClimb();
        EXPECT_EQ(Playing(npc, "S_FALLDN"), fall >= 350.0f);
    }
}

}  // namespace
