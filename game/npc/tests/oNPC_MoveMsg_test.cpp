// The movement messages that turn, whirl, change the walk mode, stand up,
// strafe and dodge, run frame by frame as the executor runs them.
#include "engine/mesh/zModel.h"
#include "engine/spatial/zCollObjectCharacter.h"
#include "engine/ui/zInput.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oAIHuman.h"
#include "game/ai/tests/oAniCtrl_testsupport.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using aitest::LevelPolys;
using Move = oCMsgMovement;

// A message as the executor holds it: on the heap, released at the end.
class Msg {
public:
    template <class... Args>
    explicit Msg(Args&&... args) : move(new Move(std::forward<Args>(args)...)) {}
    ~Msg() { move->Release(); }
    Msg(const Msg&) = delete;
    Msg& operator=(const Msg&) = delete;
    Move& operator*() const { return *move; }
    Move* operator->() const { return move; }

private:
    Move* move;
};

class KeyInput : public zCInput {
public:
    float GetLogicalKeyState(int id) override { return held.count(id) ? 1.0f : 0.0f; }
    int IsLogicalKeyPressed(int id) override { return pressed.count(id) ? 1 : 0; }
    void ProcessInputEvents() override {}
    void GetMouseMove(float& x, float& y, float& wheel) override {
        x = mouseX;
        y = wheel = 0.0f;
    }
    std::set<int> held;
    std::set<int> pressed;
    float mouseX = 0.0f;
};

class MoveMsgTest : public aitest::AniCtrlFixture {
protected:
    void SetUp() override {
        AniCtrlFixture::SetUp();
        savedInput = zinput;
        zinput = &input;
    }
    void TearDown() override {
        zinput = savedInput;
        AniCtrlFixture::TearDown();
    }
    oCNpc* Mover(const char* name, const std::vector<std::string>& anis) {
        MakeModel(name, anis);
        oCNpc* npc = Npc(name);
        npc->QueryAniCtrl()->ConfigureForSize(1.0f);
        npc->SetWorldPos(zVECTOR3(0, 1, 0));
        return npc;
    }
    // Runs the handler until it finishes (at most `limit` frames); the
    // number of frames it took, 0 when it never finished.
    template <class Handler>
    static int FramesUntilDone(Handler handler, int limit) {
        for (int frame = 1; frame <= limit; ++frame)
            if (handler()) return frame;
        return 0;
    }
    static float Yaw(oCNpc* npc) {
        const zVECTOR3 f = npc->GetForwardDir();
        return std::atan2(f.x, f.z) * 57.29578f;
    }
    KeyInput input;
    zCInput* savedInput = nullptr;
};

// The turn consumes its angle at the turn rate per frame of integer
// milliseconds, and ends in the frame the rest reaches 0.
TEST_F(MoveMsgTest, TurnsStepAtTheTurnRate) {
    Compile("");
    oCNpc* npc = Mover("TURNER", {"S_RUN", "S_RUNL", "T_RUNTURNL", "T_RUNTURNR"});
    struct Row {
        float angle, rate;
        uint32_t millis;
        int frames;
    };
    const Row rows[] = {{0, 0.2f, 20, 1}, {100, 0.2f, 20, 25}, {-30, 0.1f, 10, 30}, {45, 0.2f, 20, 12}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.angle);
        SetFrame(row.millis, 1.0f);
        npc->turnRate = row.rate;
        npc->ClearWorldRotation();
        Msg msg(Move::EV_TURN, 0);
        msg->angle = row.angle;
        EXPECT_EQ(FramesUntilDone([&] { return npc->EV_Turn(*msg); }, 100), row.frames);
        EXPECT_NEAR(Yaw(npc), row.angle, 0.01f);
    }
}

// Turning to a vob: a standing or running NPC turns; a sneaking one or one
// without a vob is done at once.
TEST_F(MoveMsgTest, TurnToVobAsksForStandOrRun) {
    Compile("");
    oCNpc* npc = Mover("FACER", {"S_RUN", "S_RUNL"});
    oCNpc* other = Mover("FACED", {"S_RUN"});
    other->SetWorldPos(zVECTOR3(500, 1, 100));  // 78.7 degrees to the right
    npc->turnRate = 1.0f;
    SetFrame(10, 1.0f);
    struct Row {
        int bodyState;
        bool withVob;
        int frames;
    };
    const Row rows[] = {{0, true, 8}, {3, true, 8}, {2, true, 1}, {0, false, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bodyState);
        npc->ClearWorldRotation();
        npc->EnterBodyState(row.bodyState);
        Msg msg(Move::EV_TURNTOVOB, row.withVob ? static_cast<zCVob*>(other) : nullptr);
        EXPECT_EQ(FramesUntilDone([&] { return npc->EV_TurnToVob(*msg); }, 50), row.frames);
        EXPECT_NEAR(Yaw(npc), row.frames > 1 ? 78.69f : 0.0f, 0.05f);
    }
}

// Whirling round plays the surprise of the side; the one straight ahead
// holds for 500 ms of frame time.
TEST_F(MoveMsgTest, WhirlAroundPicksTheSurpriseBySide) {
    Compile("");
    oCNpc* npc = Mover("WHIRLER", {"S_RUN", "S_RUNL", "T_SURPRISE_CCW", "T_SURPRISE_CW", "S_SURPRISE"});
    oCNpc::SetBodyStateFlags(oCNpc::BS_STAND, oCNpc::BS_FLAG_INTERRUPTABLE);
    SetFrame(20, 1.0f);
    struct Row {
        zVECTOR3 at;
        const char* played;
    };
    const Row rows[] = {
        {{-500, 1, -300}, "T_SURPRISE_CCW"}, {{500, 1, -300}, "T_SURPRISE_CW"}, {{0, 1, 500}, "S_SURPRISE"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.played);
        npc->ClearWorldRotation();
        npc->EnterBodyState(0);
        PlayAt(npc, "S_RUN", 0.0f);
        Msg msg(Move::EV_WHIRLAROUND, row.at);
        EXPECT_EQ(npc->EV_WhirlAround(*msg), 0);
        EXPECT_TRUE(Playing(npc, row.played));
    }
    // Straight ahead: 500 ms in 20 ms frames after the first.
    int frames = 1;
    Msg msg(Move::EV_WHIRLAROUND, zVECTOR3(0, 1, 500));
    npc->ClearWorldRotation();
    PlayAt(npc, "S_RUN", 0.0f);
    while (!npc->EV_WhirlAround(*msg) && frames < 100) ++frames;
    EXPECT_EQ(frames, 25);
    EXPECT_TRUE(Playing(npc, "S_RUN"));
    // A body state that may not be broken off is not whirled round.
    oCNpc::SetBodyStateFlags(oCNpc::BS_STAND, 0);
    npc->EnterBodyState(oCNpc::BS_STAND);
    Msg refused(Move::EV_WHIRLAROUND, zVECTOR3(0, 1, 500));
    EXPECT_NE(npc->EV_WhirlAround(*refused), 0);
}

// The walk-mode change by the stand that runs, with its transition, the new
// stand when there is none, and the table's fallback when both are missing.
TEST_F(MoveMsgTest, SetWalkModeFollowsTheStandTable) {
    Compile("");
    struct Row {
        const char* what;
        std::vector<std::string> anis;
        const char* from;
        int fromMode, target;
        const char* played;
        int walkMode;
        bool doneAtFirst;
        int fightMode = 0;
    };
    const std::vector<std::string> all = {"S_RUN",        "S_WALK",        "S_SNEAK",      "T_RUN_2_WALK",
                                          "T_WALK_2_RUN", "T_RUN_2_SNEAK", "T_SNEAK_2_RUN"};
    const std::vector<std::string> fists = {"S_FISTRUN", "S_FISTWALK", "T_FISTRUN_2_FISTWALK"};
    const Row rows[] = {
        {"run to walk", all, "S_RUN", 0, 1, "T_RUN_2_WALK", 1, false},
        {"walk to run", all, "S_WALK", 1, 0, "T_WALK_2_RUN", 0, false},
        {"run to sneak", all, "S_RUN", 0, 2, "T_RUN_2_SNEAK", 2, false},
        {"sneak to run", all, "S_SNEAK", 2, 0, "T_SNEAK_2_RUN", 0, false},
        {"walk to sneak: the new stand", all, "S_WALK", 1, 2, "S_SNEAK", 2, false},
        {"sneak to walk: the new stand", all, "S_SNEAK", 2, 1, "S_WALK", 1, false},
        {"already walking", all, "S_WALK", 1, 1, "S_WALK", 1, true},
        {"already running", all, "S_RUN", 0, 0, "S_RUN", 0, true},
        {"already sneaking", all, "S_SNEAK", 2, 2, "S_SNEAK", 2, true},
        {"run to walk without the transition", {"S_RUN", "S_WALK"}, "S_RUN", 0, 1, "S_WALK", 1, false},
        {"run to sneak without transition and stand: walk", {"S_RUN", "S_WALK"}, "S_RUN", 0, 2, "S_WALK", 1, true},
        {"sneak to run without both: sneak", {"S_WALK", "S_SNEAK"}, "S_SNEAK", 2, 0, "S_SNEAK", 2, true},
        {"sneak to walk without its stand: sneak", {"S_RUN", "S_SNEAK"}, "S_SNEAK", 2, 1, "S_SNEAK", 2, true},
        {"fists: run to walk, tagged", fists, "S_FISTRUN", 0, 1, "T_FISTRUN_2_FISTWALK", 1, false, 1},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string name = "MODER" + std::to_string(n++);
        oCNpc* npc = Mover(name.c_str(), row.anis);
        npc->AssignTalentSkill(8, 1);
        npc->AssignFightMode(row.fightMode);
        oCAIHuman* ai = npc->QueryAniCtrl();
        ai->SelectWalkMode(row.fromMode);
        PlayAt(npc, row.from, 0.0f);
        Msg msg(Move::EV_SETWALKMODE, row.target);
        EXPECT_EQ(npc->EV_SetWalkMode(*msg) != 0, row.doneAtFirst);
        EXPECT_TRUE(Playing(npc, row.played));
        EXPECT_EQ(ai->GetWalkMode(), row.walkMode);
    }
}

// No walk-mode change in water; a stand-up finishes at once when the walk
// mode has no stand to wait for.
TEST_F(MoveMsgTest, SetWalkModeInWaterAndStandUpWithoutAStandEndAtOnce) {
    Compile("");
    oCNpc* npc = Mover("WETTER", {"S_RUN", "S_WALK"});
    oCAIHuman* ai = npc->QueryAniCtrl();
    ai->PrepareFrame(npc);
    PlayAt(npc, "S_RUN", 0.0f);
    for (const int depth : {1, 2}) {
        SCOPED_TRACE(depth);
        ai->SetWaterLevel(depth);
        static_cast<zCCollObjectCharacter*>(npc->GetCollObject())->spatialState.waterY = ai->GetFeetY() + 30.0f;
        Msg walk(Move::EV_SETWALKMODE, 1);
        EXPECT_NE(npc->EV_SetWalkMode(*walk), 0);
        EXPECT_EQ(ai->GetWalkMode(), 0);
        EXPECT_TRUE(Playing(npc, "S_RUN"));
    }

    ai->SelectWalkMode(2);  // no sneak stand in this model
    Msg stand(Move::EV_STANDUP, 1);
    EXPECT_NE(npc->EV_StandUp(*stand), 0);
}

// Standing up drops the way the NPC was steering (its target and the
// directions it gave up); walking on, allowed to walk, it keeps them.
TEST_F(MoveMsgTest, StandingUpForgetsTheTraceWalkingOnKeepsIt) {
    Compile("");
    oCNpc* npc = Mover("STANDER", {"S_RUN", "S_RUNL"});
    oCAIHuman* ai = npc->QueryAniCtrl();
    ai->PrepareFrame(npc);
    for (const bool walking : {true, false}) {
        SCOPED_TRACE(walking);
        PlayAt(npc, walking ? "S_RUNL" : "S_RUN", 0.0f);
        npc->RbtReset();
        npc->RbtInit(zVECTOR3(0, 0, 1000), nullptr);
        ASSERT_NE(npc->RbtInsertAvoidDirection(1.0f, 0.0f, 0.0f), nullptr);
        npc->StandUp(true, false);
        EXPECT_EQ(npc->rbt.avoidDirs.size(), walking ? 1u : 0u);
        EXPECT_EQ(npc->rbt.targetPos, walking ? zVECTOR3(0, 0, 1000) : zVECTOR3(0, 0, 0));
    }
}

// The dodge jumps back with room behind, else strafes to a side with room,
// else ends at once.
TEST_F(MoveMsgTest, DodgeGoesWhereThereIsRoom) {
    Compile("");
    oCNpc* npc = Mover("DODGER", {"S_RUN", "S_RUNL", "T_JUMPB", "T_RUNSTRAFEL", "T_RUNSTRAFER"});
    struct Row {
        const char* what;
        bool wallBehind, wallLeft, wallRight;
        const char* played;  // null: done at once
    };
    const Row rows[] = {
        {"open", false, false, false, "T_JUMPB"},
        {"wall behind and left", true, true, false, "T_RUNSTRAFER"},
        {"wall behind", true, false, false, "T_RUNSTRAFEL"},
        {"walls all round", true, true, true, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        levelPolys.clear();
        LevelPolys level(levelPolys);
        level.Floor(0, -1000, -1000, 1000, 1000);
        if (row.wallBehind) level.WallZ(-50, -1000, 1000, 0, 300, 1.0f);
        if (row.wallLeft) level.WallX(-50, -1000, 1000, 0, 300, 1.0f);
        if (row.wallRight) level.WallX(50, -1000, 1000, 0, 300, -1.0f);
        level.BuildInto(world);
        npc->ClearWorldRotation();
        npc->QueryAniCtrl()->PrepareFrame(npc);
        PlayAt(npc, "S_RUN", 0.0f);
        Msg msg(Move::EV_DODGE, 0);
        EXPECT_EQ(npc->EV_Dodge(*msg), row.played ? 0 : 1);
        if (row.played) EXPECT_TRUE(Playing(npc, row.played));
    }
}

// While the player strafes with no one to face, the mouse turns him; with
// keySMove held (the strafe by the side keys) it does not.
TEST_F(MoveMsgTest, ThePlayerTurnsWithTheMouseWhileStrafing) {
    Compile("");
    oCNpc* npc = Mover("TURNER", {"S_RUN", "S_RUNL", "T_RUNSTRAFEL"});
    oplayer = npc;
    SetFrame(10, 1.0f);
    input.mouseX = 4.0f;
    for (const bool sideKeys : {false, true}) {
        SCOPED_TRACE(sideKeys);
        npc->ClearWorldRotation();
        PlayAt(npc, "S_RUN", 0.0f);
        Msg msg(Move::EV_STRAFE, 0);
        msg->aniId = ModelOf(npc)->ResolveAniName("T_RUNSTRAFEL");
        input.held = sideKeys ? std::set<int>{GAME_SMOVE, GAME_LEFT} : std::set<int>{GAME_STRAFELEFT};
        npc->EV_Strafe(*msg);
        EXPECT_EQ(std::fabs(Yaw(npc)) > 0.5f, !sideKeys) << Yaw(npc);
    }
    input.mouseX = 0.0f;
    input.held.clear();
}

// The player's strafe goes on while its own side's key is held and stops
// when the other side's key joins.
TEST_F(MoveMsgTest, ThePlayersStrafeStopsWhenTheOtherKeyJoins) {
    Compile("");
    oCNpc* npc = Mover("STRAFER", {"S_RUN", "S_RUNL", "T_RUNSTRAFEL", "T_RUNSTRAFER"});
    oplayer = npc;
    Msg msg(Move::EV_STRAFE, 0);
    msg->aniId = ModelOf(npc)->ResolveAniName("T_RUNSTRAFEL");
    ModelOf(npc)->LookupAni(msg->aniId)->blendOutSpeed = -10.0f;  // fades in 100 ms
    input.held = {GAME_STRAFELEFT};
    EXPECT_EQ(npc->EV_Strafe(*msg), 0);
    EXPECT_TRUE(Playing(npc, "T_RUNSTRAFEL"));
    EXPECT_EQ(npc->EV_Strafe(*msg), 0);
    input.held.insert(GAME_STRAFERIGHT);
    const int frames = FramesUntilDone(
        [&] {
            const int done = npc->EV_Strafe(*msg);
            ModelOf(npc)->StepAnimations(100.0f);
            return done;
        },
        20);
    EXPECT_GT(frames, 0);
    EXPECT_TRUE(Playing(npc, "S_RUN"));
    EXPECT_FALSE(Playing(npc, "T_RUNSTRAFEL"));
}

// An attack or parade key ends the player's strafe and posts the action,
// in both control schemes; other keys leave the strafe running.
TEST_F(MoveMsgTest, ThePlayersStrafeEndsInAnAttackOrParade) {
    Compile("");
    oCNpc* npc = Mover("STRAFEHIT", {"S_RUN", "S_1HRUN", "T_1HRUNSTRAFEL", "S_1HATTACK", "T_1HATTACKL", "T_1HATTACKR"});
    oplayer = npc;
    npc->AssignFightMode(oCNpc::NPC_WEAPON_1HS);
    const int savedScheme = useTarvos1Controls;
    struct Case {
        const char* name;
        int classic;
        std::set<int> held, pressed;
        int mode;
        int expected;  // the attack subtype posted, -1: the strafe goes on
    };
    using A = oCMsgAttack;
    const Case cases[] = {
        {"action left", 0, {GAME_ACTIONLEFT}, {GAME_ACTIONLEFT}, 3, A::EV_ATTACKLEFT},
        {"action left held only", 0, {GAME_ACTIONLEFT, GAME_STRAFELEFT}, {}, 3, -1},
        {"action right", 0, {GAME_ACTIONRIGHT}, {GAME_ACTIONRIGHT}, 3, A::EV_ATTACKRIGHT},
        {"action", 0, {GAME_ACTION}, {GAME_ACTION}, 3, A::EV_ATTACKFORWARD},
        {"parade", 0, {GAME_PARADE}, {GAME_PARADE}, 3, A::EV_PARADE},
        {"classic left", 1, {GAME_ACTION, GAME_LEFT}, {GAME_LEFT}, 3, A::EV_ATTACKLEFT},
        {"classic right", 1, {GAME_ACTION, GAME_RIGHT}, {GAME_ACTION}, 3, A::EV_ATTACKRIGHT},
        {"classic up", 1, {GAME_ACTION, GAME_UP}, {GAME_UP}, 3, A::EV_ATTACKFORWARD},
        {"classic down", 1, {GAME_ACTION, GAME_DOWN}, {GAME_DOWN}, 3, A::EV_PARADE},
        {"classic left without action", 1, {GAME_LEFT, GAME_STRAFELEFT}, {GAME_LEFT}, 3, -1},
        {"classic held, nothing pressed", 1, {GAME_ACTION, GAME_UP, GAME_STRAFELEFT}, {}, 3, -1},
        {"no weapon", 0, {GAME_ACTION, GAME_STRAFELEFT}, {GAME_ACTION}, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useTarvos1Controls = c.classic;
        npc->AssignFightMode(c.mode);
        Msg msg(Move::EV_STRAFE, 0);
        msg->aniId = ModelOf(npc)->ResolveAniName("T_1HRUNSTRAFEL");
        input.held = {GAME_STRAFELEFT};
        input.pressed.clear();
        ASSERT_EQ(npc->EV_Strafe(*msg), 0);
        input.held = c.held;
        input.pressed = c.pressed;
        const int done = npc->EV_Strafe(*msg);
        zCEventManager* events = npc->GetEventManager(0);
        int posted = -1;
        while (events && events->CountMessages() > 0) {
            zCEventMessage* m = events->MessageAt(0);
            if (auto* attack = zDYNAMIC_CAST<A>(m)) posted = attack->GetSubType();
            events->Unqueue(m);
            m->Release();
        }
        EXPECT_EQ(posted, c.expected);
        if (c.expected >= 0) EXPECT_EQ(done, 1) << "the strafe ends";
    }
    useTarvos1Controls = savedScheme;
}

}  // namespace

namespace {

// A new avoid direction within 3 degrees of the last one is not recorded;
// a null direction never is.
TEST_F(MoveMsgTest, AvoidDirectionsCloseToTheLastAreNotRecorded) {
    Compile("");
    oCNpc* npc = Mover("AVOIDER", {"S_RUN"});
    npc->RbtReset();
    struct Row {
        float x, z;
        bool recorded;
    };
    const float t2 = std::tan(2.0f / 57.29578f), t4 = std::tan(4.0f / 57.29578f);
    const Row rows[] = {{0, 0, false}, {0, 1, true}, {t2, 1, false}, {t4, 1, true}, {t4, 1, false}};
    for (const Row& row : rows) EXPECT_EQ(npc->RbtInsertAvoidDirection(row.x, 5.0f, row.z) != nullptr, row.recorded);
    ASSERT_EQ(npc->rbt.avoidDirs.size(), 2u);
    EXPECT_EQ(npc->rbt.avoidDirs.back()->y, 0.0f);
}

// Drops ahead by their depth against the safe drop height (200): shallow
// ones are walked, deep ones backed off unless ground lies beyond within
// half the safe height (a gap to jump); a knocked-back NPC finds every drop
// too deep.
TEST_F(MoveMsgTest, DropsAheadAreWalkedBackedOffOrJumped) {
    Compile("");
    oCNpc* npc = Mover("DROPPER", {"S_RUN", "T_STAND_2_JUMP"});
    npc->AssignSafeDropHeight(200.0f);
    struct Row {
        const char* what;
        float depth;  // of the ground beyond the edge at z = 60
        float farSide;  // depth of the ground from z = 260 on (the gap's far side), -1 none
        bool knockedBack;
        int code;
    };
    const Row rows[] = {
        {"no drop", 0, -1, false, RBT_FREE},
        {"shallow", 80, -1, false, RBT_SHALLOW_DROP},
        {"below the safe height", 150, -1, false, RBT_SHALLOW_DROP},
        {"deeper than safe", 280, -1, false, RBT_BACK_OFF},
        {"a gap with ground beyond", 280, 60, false, RBT_GAP},
        {"a gap with the far side too low", 280, 120, false, RBT_BACK_OFF},
        {"shallow, knocked back", 80, -1, true, RBT_BACK_OFF},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        levelPolys.clear();
        LevelPolys level(levelPolys);
        level.Floor(0, -1000, -1000, 1000, 60);
        level.Floor(-row.depth, -1000, 60, 1000, row.farSide < 0 ? 1000 : 260);
        if (row.farSide >= 0) level.Floor(-row.farSide, -1000, 260, 1000, 1000);
        level.BuildInto(world);
        npc->SetBlocking(row.knockedBack);
        npc->QueryAniCtrl()->PrepareFrame(npc);
        EXPECT_EQ(npc->RbtCheckDropAhead(npc->GetWorldPos(), zVECTOR3(0, 0, 180)), row.code);
    }
    npc->SetBlocking(false);
}

// What a trace step does at the edge its collision reports (a slope too
// steep down, or a stop before a drop): over a shallow drop it walks on with
// the chasm check off; from a deep one it turns away and records the way
// ahead as given up for a drop; over a gap it jumps; a knocked-back NPC
// backs off even a shallow drop.
TEST_F(MoveMsgTest, TheTraceWalksBacksOffOrJumpsByTheDropAhead) {
    Compile("");
    oCNpc* npc = Mover("EDGER", {"S_RUN", "S_RUNL", "T_STAND_2_JUMP", "T_RUNTURNL", "T_RUNTURNR"});
    npc->AssignSafeDropHeight(200.0f);
    oCAIHuman* ai = npc->QueryAniCtrl();
    // The step looks this far ahead for the drop, twice as far for the
    // ground beyond a gap.
    const float reach = ModelOf(npc)->GetBounds().GetExtent().z * 0.5f + 100.0f;
    struct Row {
        const char* what;
        float depth, farSide;  // as above; the far side from one reach beyond the edge
        bool knockedBack;
        bool chasmCheck, backedOff;
        const char* played;
    };
    const Row rows[] = {
        {"shallow: walked", 80, -1, false, false, false, "S_RUN"},
        {"deep: backed off", 280, -1, false, true, true, "S_RUN"},
        {"gap: jumped", 280, 60, false, true, false, "T_STAND_2_JUMP"},
        {"shallow, knocked back: backed off", 80, -1, true, true, true, "S_RUN"},
    };
    for (const uint8_t edge : {zCHAR_HARD_SLOPE_TOO_STEEP_DOWN, zCHAR_HARD_DROP_TOO_DEEP})
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what + std::string(edge == zCHAR_HARD_DROP_TOO_DEEP ? " (stopped at the edge)" : ""));
            levelPolys.clear();
            LevelPolys level(levelPolys);
            level.Floor(0, -1000, -1000, 1000, 60);
            level.Floor(-row.depth, -1000, 60, 1000, row.farSide < 0 ? 1000 : 60 + reach);
            if (row.farSide >= 0) level.Floor(-row.farSide, -1000, 60 + reach, 1000, 1000);
            level.BuildInto(world);
            npc->SetBlocking(row.knockedBack);
            npc->ClearWorldRotation();
            ai->PrepareFrame(npc);
            PlayAt(npc, "S_RUN", 0.0f);
            static_cast<zCCollObjectCharacter*>(npc->GetCollObject())->hardBits = edge;
            npc->RbtReset();
            npc->RbtInit(zVECTOR3(0, 0, 1000), nullptr);
            EXPECT_EQ(npc->RbtUpdate(), 0);
            EXPECT_EQ(ai->GetChasmCheck(), row.chasmCheck);
            EXPECT_EQ(npc->rbt.Has(oTRobustTrace::EVADING), row.backedOff);
            ASSERT_EQ(npc->rbt.avoidDirs.size(), row.backedOff ? 1u : 0u);
            if (row.backedOff) {
                EXPECT_NEAR(npc->rbt.avoidDirs[0]->z, 1.0f, 1e-3f) << "the way ahead";
                EXPECT_TRUE(npc->rbt.avoidDirs[0]->flags & oTRbtAvoidDir::CHECK_DROP);
                EXPECT_GT(std::fabs(Yaw(npc)), 0.5f) << "turned away";
            }
            EXPECT_TRUE(Playing(npc, row.played));
        }
    npc->SetBlocking(false);
}

// A step up ahead that the collision finds too steep or too high: with the
// target beyond it the trace climbs (the ledge case's direction is the
// reversed forward axis, so the target lies on the far side); with the
// target back the way it came it turns away instead, giving nothing up.
TEST_F(MoveMsgTest, TheTraceClimbsALedgeTowardItsTarget) {
    Compile("");
    oCNpc* npc = Mover("CLIMBER", {"S_RUN", "S_RUNL", "T_STAND_2_JUMPUPLOW", "T_RUNTURNL", "T_RUNTURNR"});
    oCAIHuman* ai = npc->QueryAniCtrl();
    ai->PrepareFrame(npc);
    const float top = ai->GetFeetY() + ai->GetMaxStepHeight() + 10.0f;
    LevelPolys level(levelPolys);
    level.Floor(0, -1000, -1000, 1000, 100);
    level.WallZ(100, -1000, 1000, 0, top, -1.0f);
    level.Floor(top, -1000, 100, 1000, 1000);
    level.BuildInto(world);
    struct Row {
        const char* what;
        float targetZ;
        bool climbs;
    };
    const Row rows[] = {{"target beyond", 1000, true}, {"target behind", -1000, false}};
    for (const uint8_t blocked : {zCHAR_HARD_SLOPE_TOO_STEEP_UP, zCHAR_HARD_STEP_TOO_HIGH})
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what + std::string(blocked == zCHAR_HARD_STEP_TOO_HIGH ? " (step too high)" : ""));
            npc->SetWorldPos(zVECTOR3(0, 1, 0));
            npc->ClearWorldRotation();
            ai->PrepareFrame(npc);
            PlayAt(npc, "S_RUN", 0.0f);
            auto* coll = static_cast<zCCollObjectCharacter*>(npc->GetCollObject());
            coll->hardBits = blocked;
            npc->RbtReset();
            npc->RbtInit(zVECTOR3(0, 0, row.targetZ), nullptr);
            zVECTOR3 dir;
            EXPECT_EQ(npc->RbtCheckForObstacle(100.0f, dir), RBT_LEDGE);
            EXPECT_NEAR(dir.z, -1.0f, 1e-4f);
            ai->ForgetLedgeInfo();
            coll->hardBits = blocked;
            EXPECT_EQ(npc->RbtUpdate(), 0);
            EXPECT_EQ(Playing(npc, "T_STAND_2_JUMPUPLOW"), row.climbs);
            EXPECT_EQ(npc->rbt.Has(oTRobustTrace::EVADING), !row.climbs);
            EXPECT_TRUE(npc->rbt.avoidDirs.empty());
        }
}

// The trace ends at once, reached, when the target lies within reach;
// a target 150 away counts as in range after a reset; a far target that
// time runs out on ends unreached (here the NPC, whose model cannot start a
// walk, stands, and standing up starts its trace afresh with nothing to go
// to).
TEST_F(MoveMsgTest, TheTraceEndsReachedInRangeAndUnreachedWhenTimeRunsOut) {
    Compile("");
    oCNpc* npc = Mover("TRACER", {"S_RUN", "S_RUNL"});
    LevelPolys level(levelPolys);
    level.Floor(0, -3000, -3000, 3000, 3000);
    level.BuildInto(world);
    npc->SetWorldPos(zVECTOR3(1000, 1, 1000));
    npc->QueryAniCtrl()->PrepareFrame(npc);
    PlayAt(npc, "S_RUN", 0.0f);
    npc->RbtReset();
    npc->RbtInit(npc->GetWorldPos() + zVECTOR3(0, 0, 150), nullptr);
    EXPECT_NE(npc->RbtUpdate(), 0);
    EXPECT_TRUE(npc->rbt.Has(oTRobustTrace::REACHED));

    SetFrame(1000, 1.0f);
    Msg go(Move::EV_GOTOPOS, npc->GetWorldPos() + zVECTOR3(0, 0, 200));
    const int frames = FramesUntilDone([&] { return npc->EV_GotoPos(*go); }, 50);
    EXPECT_GT(frames, 1);
    EXPECT_FALSE(npc->rbt.Has(oTRobustTrace::REACHED));
}

// A null obstacle is reported and blocks nothing.
TEST_F(MoveMsgTest, ANullObstacleIsAFault) {
    Compile("");
    oCNpc* npc = Mover("FAULTER", {"S_RUN"});
    zVECTOR3 normal;
    testsupport::LogCapture log;
    EXPECT_FALSE(npc->RbtIsObjectObstacle(nullptr, npc->GetWorldPos(), zVECTOR3(0, 0, 100), normal));
    EXPECT_EQ(log.Count("U:RBT: oCNpc::RbtIsObjectObstacle() - Obstacle is INVALID !!!"), 1);
    EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 1);
}

}  // namespace
