// The human AI: the order of the per-frame step, fly-back, the threat
// level, the player's camera modes and the player's controls, driven by a
// per-frame key script.
#include "game/ai/oAIHuman.h"
#include "engine/spatial/tests/zBspFlat_testsupport.h"

#include "engine/foundation/tests/zOption_testsupport.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/tests/zModel_testsupport.h"
#include "engine/mesh/tests/zProgMesh_testsupport.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zMorphMesh.h"
#include "engine/mesh/zProgMesh.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/sky/zSky.h"
#include "engine/sky/zSkyOutdoor.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zCollObjectCharacter.h"
#include "engine/spatial/zPolygon.h"
#include "engine/ui/tests/zView_testsupport.h"
#include "engine/ui/zCapsLock.h"
#include "engine/ui/zConsole.h"
#include "engine/ui/zInput.h"
#include "engine/ui/zView.h"
#include "engine/world/zEventManager.h"
#include "game/ai/tests/oHumanAI_testsupport.h"
#include "game/items/oItem.h"
#include "game/items/oMobInter.h"
#include "game/items/oStealContainer.h"
#include "game/magic/oSpell.h"
#include "game/magic/oSpellBook.h"
#include "game/npc/oFocus.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oGameConsoles.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// The fly-back's script constants, the attack states the threat level
// looks for and a reaction for the perceptions.
const char* const kFlyConstants =
    "CONST INT DAMAGE_FLY_CM_MAX = 0; CONST INT DAMAGE_FLY_CM_MIN = 0; CONST INT DAMAGE_FLY_CM_PER_POINT = 0;\n"
    "FUNC VOID ZS_ATTACK() {}; FUNC VOID ZS_MM_ATTACK() {}; FUNC VOID ZS_TALK() {};\n"
    "FUNC VOID R_REACT() {};\n";

// The key script's device: logical keys held or pressed this frame, the
// mouse movement and the Caps Lock toggle.
class ScriptedInput : public zCInput {
public:
    float GetLogicalKeyState(int id) override { return held.count(id) ? 1.0f : 0.0f; }
    int IsLogicalKeyPressed(int id) override { return pressed.erase(id) ? 1 : 0; }
    void GetMouseMove(float& x, float& y, float& wheel) override {
        x = mouseX;
        y = mouseY;
        wheel = 0.0f;
    }
    void ProcessInputEvents() override {}

    std::set<int> held, pressed;
    float mouseX = 0, mouseY = 0;
    bool& capsLock = s_capsLock;
    // The keyboard's Caps Lock as the key script sets it.
    static bool s_capsLock;
    static bool CapsLockOn() { return s_capsLock; }
    static void SetCapsLock(bool on) { s_capsLock = on; }
};
bool ScriptedInput::s_capsLock = false;

constexpr int kSneakTalent = 8;

enum Key : int {
    kLeft = 1,
    kRight = 2,
    kUp = 3,
    kDown = 4,
    kAction = 5,
    kSlow = 6,
    kWeapon = 8,
    kSMove = 11,
    kLook = 16,
    kSneak = 17,
    kLookFP = 23
};

// The human AI with its camera, perceptions, death and attack-state
// answers scripted, recording the steps of its frame.
class RecordingAI : public oCAIHuman {
public:
    using oCAIHuman::BroadcastPerception;
    bool RunStep(Step step) override {
        steps.push_back(kStepNames[step]);
        if (step == STEP_DEAD_STATE) return dead;
        return oCAIHuman::RunStep(step);
    }
    bool UpdateDeadState() override { return dead; }
    void CheckLayers() override {
        ++layerChecks;
        oCAIHuman::CheckLayers();
    }
    int layerChecks = 0;
    void BroadcastPerception(int kind) override {
        perceptions.push_back(kind);
        if (broadcast) oCAIHuman::BroadcastPerception(kind);
    }
    bool RunsAttackState(oCNpc* other) override {
        return scriptedAttackers ? attackers.count(other) != 0 : oCAIHuman::RunsAttackState(other);
    }
    bool HasCamera() override { return true; }
    zSTRING CurrentCameraMode() override { return camMode; }
    zSTRING PreviousCameraMode() override { return previousMode; }
    void SwitchCameraMode(const zSTRING& mode) override {
        if (mode == camMode) return;
        previousMode = camMode;
        camMode = mode;
    }
    bool HasCameraMode(const zSTRING& mode) override { return mode != "CAMMODMOBMISSING"; }
    void TellCameraIndoor(bool on) override { indoor = on ? 1 : 0; }
    int indoor = -1;  // what the camera was told last, -1: nothing
    // The weapon choice of action mode 7.
    void Choose(int mode, bool chosen) {
        wmodeSelect = mode;
        changeWeapon = chosen;
    }

    std::vector<std::string> steps;
    std::vector<int> perceptions;
    std::set<oCNpc*> attackers;
    bool scriptedAttackers = true;  // else the NPCs' own states
    bool broadcast = false;  // the perceptions also go out
    bool dead = false;
    zSTRING camMode = "CAMMODNORMAL";
    zSTRING previousMode;
};

class RecordedNpc : public oCNpc {
public:
    oCAIHuman* EnsureHumanAI() override {
        if (!anictrl) {
            anictrl = new RecordingAI();
            anictrl->AttachNpc(this);
            AttachAI(anictrl);
        }
        return anictrl;
    }
    RecordingAI* Ai() { return static_cast<RecordingAI*>(EnsureHumanAI()); }
    void StandOn(zCPolygon* floor) { floorPolygon = floor; }
};

using aitest::Identity;

class AIHumanTest : public aitest::HumanGameTest {
protected:
    void SetUp() override {
        HumanGameTest::SetUp();
        oCAIHuman::ResetSettings();
        savedInput = zinput;
        zinput = &input;
        input.capsLock = false;
        zSetCapsLockFunctions(&ScriptedInput::CapsLockOn, &ScriptedInput::SetCapsLock);
        Compile(kFlyConstants);
        MakeModel();
    }
    void TearDown() override {
        zinput = savedInput;
        zSetCapsLockFunctions(nullptr, nullptr);
        oCAIHuman::ResetSettings();
        HumanGameTest::TearDown();
    }

    static void SetFrame(uint32_t millis) { HumanGameTest::SetFrame(millis, 1.0f); }

    // The human "HUMANS" with the walking sets of run, walk and sneak, the
    // fight stand of the 1H mode and the falls.
    void MakeModel() {
        auto* proto = new zCModelPrototype();
        zTModelProtoNode* root = proto->AddNode("BIP01", nullptr, Identity());
        proto->AddNode("BIP01 HEAD", root, Identity());
        std::vector<std::string> anis = {"S_FALL",          "S_FALLB",
                                         "S_FALLEN",        "T_FALLEN_2_STAND",
                                         "S_FALLENB",       "T_FALLENB_2_STAND",
                                         "S_WOUNDED",       "T_WOUNDED_2_STAND",
                                         "S_WOUNDEDB",      "T_WOUNDEDB_2_STAND",
                                         "S_HANG",          "T_HANG_2_STAND",
                                         "T_HANG_2_FALLDN", "T_WARN",
                                         "S_1HRUN",         "S_JUMPUP"};
        for (const char* mode : {"RUN", "WALK", "SNEAK"}) {
            const std::string m = mode;
            for (const std::string& a : {"S_" + m, "S_" + m + "L", "T_" + m + "_2_" + m + "L", "T_" + m + "L_2_" + m,
                                         "T_" + m + "TURNL", "T_" + m + "TURNR"})
                anis.push_back(a);
        }
        for (const char* change : {"T_RUN_2_WALK", "T_WALK_2_RUN", "T_RUN_2_SNEAK", "T_SNEAK_2_RUN", "T_WALK_2_SNEAK",
                                   "T_SNEAK_2_WALK", "T_RUNL_2_WALKL", "T_WALKL_2_RUNL", "T_SNEAKL_2_RUNL",
                                   "T_RUNL_2_SNEAKL", "T_WALKL_2_SNEAKL", "T_SNEAKL_2_WALKL"})
            anis.push_back(change);
        for (const std::string& ani : anis) {
            zCModelAni* a = modeltest::MakeAni(*proto, ani.c_str(), 10, modeltest::LinearWalk(0.0f));
            a->layer = ani.find("TURN") != std::string::npos ? oCAniCtrl_Human::kTurnLayer : 1;
            proto->AddAni(a);
        }
        proto->PrepareAnis();
        proto->SetModelProtoName("HUMANS");
        protos.push_back(proto);
    }

    RecordedNpc* Npc(const zVECTOR3& at = zVECTOR3(0, 0, 0)) {
        auto* npc = new RecordedNpc();
        npc->SetVisual(zSTRING("HUMANS.MDS"));
        npc->SetWorldPos(at);
        world->InsertVob(npc);
        npc->EnsureHumanAI();
        npc->AssignAttribute(oCNpc::ATR_HITPOINTS_MAX, 100);
        npc->AssignAttribute(oCNpc::ATR_HITPOINTS, 100);
        npcs.push_back(npc);
        return npc;
    }
    // The player, with the sneak talent.
    RecordedNpc* Player() {
        RecordedNpc* npc = Npc();
        npc->AssignTalentSkill(kSneakTalent, 1);
        oplayer = npc;
        return npc;
    }
    static void Play(oCNpc* npc, const char* ani) {
        ModelOf(npc)->StopAnisInLayers(1, 1000);
        ModelOf(npc)->PlayAniByName(ani);
    }
    static std::vector<std::string> Frame(RecordedNpc* npc) {
        npc->Ai()->steps.clear();
        int remove = 0;
        npc->Ai()->UpdateAI(npc, remove);
        return npc->Ai()->steps;
    }
    void SetScriptInt(const char* name, int value) {
        zCScriptParser& parser = game->GetGameParser();
        parser.GetSymbolByIndex(parser.FindSymbolIndex(name))->SetIntValue(value);
    }
    // Heading in degrees about the up axis (0 along +z, positive to the right).
    static float Heading(oCNpc* npc) {
        const zVECTOR3 at = npc->GetForwardDir();
        return std::atan2(at.x, at.z) * 57.2957795f;
    }

    // A floor under the scene, so that the world's box queries find the
    // characters placed on it.
    void MakeFloor() {
        auto poly = std::make_unique<zCPolygon>();
        poly->SetVertices({{-5000, 0, -5000}, {-5000, 0, 5000}, {5000, 0, 5000}, {5000, 0, -5000}});
        zCBspTreeTestAccess::BuildFlat(*world->GetBspTree(), {poly.get()});
        floor.push_back(std::move(poly));
    }

    ScriptedInput input;
    zCInput* savedInput = nullptr;
    std::vector<std::unique_ptr<zCPolygon>> floor;  // outlives the world's tree
};

// ---- the per-frame step ------------------------------------------------------------------------

TEST_F(AIHumanTest, TheFrameRunsItsStepsInTheirOrder) {
    RecordedNpc* player = Player();
    RecordedNpc* npc = Npc(zVECTOR3(500, 0, 0));
    using Steps = std::vector<std::string>;
    const Steps common = {"EyeBlink",        "TurnLeanReset", "TempAttitude", "StopOtherModeStands",
                          "PrepareMovement", "WaterLevel",    "JumpAndClimb", "AIState"};
    const Steps tail = {"SurfaceEffects", "LookAt", "Lean", "SpellBook", "SlotVobs", "BloodTrail", "ProcessPerFrame"};
    Steps playerSteps = {"RestoreShrunk", "CameraMode", "DeadState"};
    playerSteps.insert(playerSteps.end(), common.begin(), common.end());
    for (const char* s : {"FocusHighlight", "TidyCarriedVobs", "StealWatch", "PlayerStep"}) playerSteps.push_back(s);
    playerSteps.insert(playerSteps.end(), tail.begin(), tail.end());
    for (const char* s : {"TransformationEscape", "ActiveSpells", "RemoveCheck", "PositionChanged"})
        playerSteps.push_back(s);
    Steps npcSteps = {"RestoreShrunk", "DeadState"};
    npcSteps.insert(npcSteps.end(), common.begin(), common.end());
    for (const char* s : {"TidyCarriedVobs", "GetUpFromFall", "PerceptionCheck"}) npcSteps.push_back(s);
    npcSteps.insert(npcSteps.end(), tail.begin(), tail.end());
    for (const char* s : {"ActiveSpells", "RemoveCheck", "PositionChanged"}) npcSteps.push_back(s);

    EXPECT_EQ(Frame(player), playerSteps);
    EXPECT_EQ(Frame(npc), npcSteps);

    // The dead take their own short branch; a paused world runs nothing,
    // not even the camera.
    player->Ai()->dead = true;
    player->QueryInventory().Open(0);
    EXPECT_EQ(Frame(player),
              (Steps{"RestoreShrunk", "CameraMode", "DeadState", "DeadFrame", "DeadInventory", "DeadRemoveCheck"}));
    EXPECT_FALSE(player->QueryInventory().IsOpen());  // the dead close their inventory
    npc->Ai()->dead = true;
    EXPECT_EQ(Frame(npc), (Steps{"RestoreShrunk", "DeadState", "DeadFrame", "DeadRemoveCheck"}));
    SetFrame(0);
    player->Ai()->camMode = "CAMMODMELEE";
    EXPECT_TRUE(Frame(player).empty());
    EXPECT_EQ(player->Ai()->camMode, "CAMMODMELEE");
}

// What the highlight, inventory, tidying and position steps do.
TEST_F(AIHumanTest, TheHighlightInventoryTidyAndPositionStepsDoTheirWork) {
    RecordedNpc* player = Player();
    RecordedNpc* other = Npc(zVECTOR3(0, 0, 200));
    RecordingAI* ai = player->Ai();
    // The focus NPC glows while a weapon is drawn and the action key held.
    zoptions->SetInt("GAME", "highlightMeleeFocus", 1);
    player->AssignFocusVob(other);
    input.held.insert(kAction);
    struct Row {
        int fightMode;
        bool glows;
    };
    for (const Row& row : {Row{3, true}, Row{0, false}, Row{7, true}, Row{1, false}}) {
        player->AssignFightMode(row.fightMode);
        ai->RunStep(oCAIHuman::STEP_FOCUS_HIGHLIGHT);
        EXPECT_EQ(oCFocusMode::IsHighlightActive(), row.glows) << row.fightMode;
        EXPECT_EQ(oCFocusMode::GetHighlightTarget(), row.glows ? other : nullptr) << row.fightMode;
    }
    input.held.clear();
    player->AssignFightMode(0);
    player->AssignFocusVob(nullptr);
    zoptions->SetInt("GAME", "highlightMeleeFocus", 0);

    // The open inventory takes the keys before every other handler.
    player->QueryInventory().Open(0);
    player->QueryInventory().EnableInputHandler(1);
    struct Other : zCInputCallback {
    } first;
    first.EnableInputHandler(1);
    ai->RunStep(oCAIHuman::STEP_INVENTORY_HOLD);
    EXPECT_EQ(zCInputCallback::handlerList.GetNextInList()->GetData(),
              static_cast<zCInputCallback*>(&player->QueryInventory()));
    first.EnableInputHandler(0);
    player->QueryInventory().EnableInputHandler(0);
    player->QueryInventory().Close();

    // A burning torch the player no longer holds goes from his children,
    // unsaved; so does anything his arrows left.
    auto* torch = new zCVob();
    torch->SetObjectName("TORCH_BURN");
    world->InsertVobUnder(torch, player->GetGlobalVobTreeNode());
    auto* kept = new zCVob();
    kept->SetObjectName("KEPT");
    world->InsertVobUnder(kept, player->GetGlobalVobTreeNode());
    ai->RunStep(oCAIHuman::STEP_TIDY_CARRIED_VOBS);
    EXPECT_EQ(torch->GetHomeWorld(), nullptr);
    EXPECT_TRUE(torch->GetDontWriteIntoArchive());
    EXPECT_EQ(kept->GetHomeWorld(), world);
    world->DetachVob(kept);
    torch->Release();
    kept->Release();

    // Within a movement phase the position counts as changed; outside one
    // the step touches nothing.
    player->StartMovementPhase();
    ASSERT_TRUE(player->IsInMovementPhase());
    player->GetCollObject()->positionChanged = 0;
    ai->RunStep(oCAIHuman::STEP_POSITION_CHANGED);
    EXPECT_TRUE(player->GetCollObject()->positionChanged);
    player->FinishMovementPhase();
    if (zCCollisionObject* coll = player->GetCollObject()) {
        coll->positionChanged = 0;
        ai->RunStep(oCAIHuman::STEP_POSITION_CHANGED);
        EXPECT_FALSE(coll->positionChanged);
    }
}

// An idle NPC without a routine or a start state has nothing to start: its
// AI-state step tries the routine once a frame, not twice.
TEST_F(AIHumanTest, AnIdleNpcWithoutRoutineTriesItOncePerFrame) {
    RecordedNpc* npc = Npc(zVECTOR3(500, 0, 0));
    Frame(npc);
    const int before = npc->rtnStartAttempts;
    for (int i = 0; i < 3; ++i) Frame(npc);
    EXPECT_EQ(npc->rtnStartAttempts - before, 3);
    EXPECT_FALSE(npc->state.GetCurrentState().valid);
}

// The layer check runs in every frame for the player, in every fifth
// frame of the world for an NPC.
TEST_F(AIHumanTest, TheLayerCheckRunsEveryFrameForThePlayerAndEveryFifthForNpcs) {
    RecordedNpc* player = Player();
    RecordedNpc* npc = Npc(zVECTOR3(500, 0, 0));
    for (int frame = 0; frame < 10; ++frame) {
        Frame(player);
        Frame(npc);
        world->NextFrame();
    }
    EXPECT_EQ(player->Ai()->layerChecks, 10);
    EXPECT_EQ(npc->Ai()->layerChecks, 2);
}

TEST_F(AIHumanTest, BaseAISwitchAndDebugOutput) {
    RecordedNpc* npc = Npc(zVECTOR3(500, 0, 0));
    using Steps = std::vector<std::string>;
    const auto has = [](const Steps& steps, const char* step) {
        return std::find(steps.begin(), steps.end(), step) != steps.end();
    };
    // The AI console's base-AI switch holds back the movement preparation
    // and the surface effects, nothing else.
    const auto baseAI = [](const char* line) {
        oCGame::OpenAIConsole();
        oValueConsoles::Get(oValueConsoles::CONSOLE_AI)->SetVariable(line);
        oValueConsoles::DestroyAll();
    };
    baseAI("BASE=0");
    const Steps off = Frame(npc);
    baseAI("BASE=1");
    const Steps on = Frame(npc);
    EXPECT_FALSE(has(off, "PrepareMovement"));
    EXPECT_FALSE(has(off, "SurfaceEffects"));
    Steps expected = on;
    expected.erase(std::remove_if(expected.begin(), expected.end(),
                                  [](const std::string& s) { return s == "PrepareMovement" || s == "SurfaceEffects"; }),
                   expected.end());
    EXPECT_EQ(off, expected);

    // With its debug display on, the AI writes the NPC's debug text: the
    // left column from (0, 1600), the right one from (5800, 1600).
    viewtest::QuadRenderer quads;
    zCRenderer* keptRenderer = zrenderer;
    zrenderer = &quads;
    zCView::InitScreenView(640, 480, 32, nullptr);
    std::unique_ptr<zCTextFont> font = viewtest::SmallFont();
    zCView::screenView->SelectFont(font.get());
    Frame(npc);
    EXPECT_TRUE(quads.quads.empty());
    npc->Ai()->SetShowAI(true);
    EXPECT_TRUE(has(Frame(npc), "DebugOutput"));
    const float top = static_cast<float>(zCView::screenView->ToPixelY(1600));
    const float right = static_cast<float>(zCView::screenView->ToPixelX(5800));
    bool left = false, rightColumn = false;
    for (const viewtest::Quad& q : quads.quads) {
        if (q.y0 < top - 0.5f || q.y0 > top + 12.0f) continue;
        left = left || q.x0 < 10.0f;
        rightColumn = rightColumn || (q.x0 >= right - 0.5f && q.x0 < right + 10.0f);
    }
    EXPECT_TRUE(left);
    EXPECT_TRUE(rightColumn);
    npc->Ai()->SetShowAI(false);
    zCView::ReleaseScreenView();
    zrenderer = keptRenderer;
}

TEST_F(AIHumanTest, IgnoreListAndLivingCount) {
    RecordedNpc* npc = Npc();
    RecordingAI* ai = npc->Ai();
    zCVob* other = Npc(zVECTOR3(100, 0, 0));
    ai->RemoveIgnoredVob(other);  // not in the list: nothing
    EXPECT_TRUE(ai->AcceptsCollisionWith(other));
    ai->AddIgnoredVob(other);
    ai->AddIgnoredVob(other);
    ai->RemoveIgnoredVob(other);
    EXPECT_FALSE(ai->AcceptsCollisionWith(other));
    ai->RemoveIgnoredVob(other);
    EXPECT_TRUE(ai->AcceptsCollisionWith(other));

    const int living = oCAIHuman::CountLiving();
    auto* extra = new oCAIHuman();
    EXPECT_EQ(oCAIHuman::CountLiving(), living + 1);
    extra->Release();
    EXPECT_EQ(oCAIHuman::CountLiving(), living);
}

// The sprint overlay is loaded once for all human AIs; the last AI to go
// gives it back, and the next first one takes it again.
TEST_F(AIHumanTest, TheLastHumanAIReleasesTheSharedOverlay) {
    // The overlay as the loader knows it (loaded before, held by the test).
    auto* sprint = new zCModelPrototype();
    sprint->AddNode("BIP01", nullptr, Identity());
    sprint->AddAni(modeltest::MakeAni(*sprint, "S_RUNL", 4, modeltest::LinearWalk(0.0f)));
    sprint->SetModelProtoName("HUMANS_SPRINT");
    ASSERT_TRUE(sprint->InitAsOverlay(protos[0]));
    protos.push_back(sprint);

    const auto sprintOnce = [&] {
        RecordedNpc* npc = Npc();
        EXPECT_TRUE(npc->Ai()->ToggleSprintOverlay(true));
        EXPECT_EQ(oCAIHuman::GetSharedOverlay(1), sprint);
        EXPECT_EQ(sprint->GetRefCtr(), 3);  // the test's, the AIs', the model's
        EXPECT_TRUE(npc->Ai()->ToggleSprintOverlay(false));
        // The NPC goes with its AI, the last one.
        npcs.erase(std::find(npcs.begin(), npcs.end(), npc));
        world->DetachVob(npc);
        npc->Release();
        ASSERT_EQ(oCAIHuman::CountLiving(), 0);
        EXPECT_EQ(oCAIHuman::GetSharedOverlay(1), nullptr);
        EXPECT_EQ(sprint->GetRefCtr(), 1);
    };
    ASSERT_EQ(oCAIHuman::CountLiving(), 0);
    sprintOnce();
    sprintOnce();
}

TEST_F(AIHumanTest, TheEyesBlinkWhileTheNpcIsFitAndNotLying) {
    // A head of one quad whose morph mesh knows "R_EYESBLINK".
    zCMaterial* material = pmtest::Material("HEAD_SKIN");
    zCMesh* quad = pmtest::FlatQuad(material);
    auto* mesh = new zCProgMeshProto;
    ASSERT_EQ(zCProgMeshBuild::Build(quad, mesh, nullptr, zCProgMeshBuild::NO_LOD), 1);
    quad->Release();
    auto* proto = new zCMorphMeshProto;
    proto->morphProtoName = "BLINKHEAD";
    proto->SetRefMesh(mesh);
    auto* blink = new zTMorphAnimation;
    blink->aniName = "R_EYESBLINK";
    blink->numFrames = 1;
    blink->numVerts = 1;
    blink->vertIndexList = {0};
    blink->vertPosList = {zVECTOR3(0, 1, 0)};
    proto->AddAni(blink);
    auto* head = new zCMorphMesh(proto);
    proto->DropReference();

    RecordedNpc* npc = Npc();
    zCModel* model = ModelOf(npc);
    model->AttachVisualToNode(model->FindNodeByName("BIP01 HEAD"), head);
    const auto registered = [&] { return head->GetRandomAnis().size(); };
    Frame(npc);
    EXPECT_EQ(registered(), 1u);
    EXPECT_TRUE(npc->Ai()->GetFlags() & oCAIHuman::FLAG_EYE_BLINK);
    Frame(npc);
    EXPECT_EQ(registered(), 1u);  // once
    npc->EnterBodyState(12);  // lying
    Frame(npc);
    EXPECT_EQ(registered(), 0u);
    EXPECT_FALSE(npc->Ai()->GetFlags() & oCAIHuman::FLAG_EYE_BLINK);
    npc->EnterBodyState(0);
    Frame(npc);
    EXPECT_EQ(registered(), 1u);
    head->Release();
    mesh->Release();
    material->Release();
}

// ---- fly-back ----------------------------------------------------------------------------------

TEST_F(AIHumanTest, FlyBackDistanceAndFallDirection) {
    RecordedNpc* npc = Npc();
    struct Row {
        int perPoint, minCm, maxCm;
        float damage, distance;
    };
    const Row rows[] = {
        {10, 0, 1000, 20, 200},  // damage times the rate
        {10, 0, 1000, 0, 10},  // damage 0 counts as 1
        {10, 0, 1000, -5, 10},  // so does a negative one
        {10, 50, 1000, 2, 50},  // raised to the minimum
        {10, 0, 100, 50, 100},  // lowered to the maximum
        {10, 300, 100, 2, 100},  // a minimum above the maximum: the maximum
    };
    for (const Row& row : rows) {
        SetScriptInt("DAMAGE_FLY_CM_PER_POINT", row.perPoint);
        SetScriptInt("DAMAGE_FLY_CM_MIN", row.minCm);
        SetScriptInt("DAMAGE_FLY_CM_MAX", row.maxCm);
        zVECTOR3 direction(1, 0, 0);
        npc->SetWorldPos(zVECTOR3(0, 0, 0));
        npc->Ai()->StartFlyDamage(row.damage, direction);
        EXPECT_NEAR(direction.x, row.distance * 100.0f, 0.01f) << row.damage << " " << row.minCm;
        EXPECT_FLOAT_EQ(direction.y, 0.8f * npc->Ai()->GetVerticalLaunch());
    }

    // The fall animation depends on the throw relative to the NPC's
    // facing, wherever it stands: straight to the side is S_FALL, further
    // back S_FALLB.
    SetScriptInt("DAMAGE_FLY_CM_PER_POINT", 1);
    SetScriptInt("DAMAGE_FLY_CM_MIN", 0);
    SetScriptInt("DAMAGE_FLY_CM_MAX", 1000);
    const float scaled = 10.0f * 100.0f;
    struct Throw {
        zVECTOR3 direction;
        const char* fall;
    };
    const Throw throws[] = {{zVECTOR3(1, 0, -1.0f / scaled), "S_FALL"},  // exactly 90 degrees
                            {zVECTOR3(1, 0, -1), "S_FALLB"},
                            {zVECTOR3(0, 0, -1), "S_FALLB"},
                            {zVECTOR3(0, 0, 1), "S_FALL"}};
    for (const zVECTOR3& at : {zVECTOR3(0, 0, 0), zVECTOR3(-30000, 0, 45000)})
        for (const Throw& t : throws) {
            npc->SetWorldPos(at);
            ModelOf(npc)->StopAnisInLayers(1, 1000);
            zVECTOR3 direction = t.direction;
            npc->Ai()->StartFlyDamage(10, direction);
            EXPECT_TRUE(Playing(npc, t.fall)) << t.fall << " at " << at.x;
            EXPECT_NEAR(npc->GetWorldPos().y, at.y + 30.0f, 0.01f);
        }
}

// ---- threat ------------------------------------------------------------------------------------

TEST_F(AIHumanTest, ThreatLevelTable) {
    RecordedNpc* player = Player();
    RecordedNpc* other = Npc(zVECTOR3(500, 0, 0));
    struct Row {
        const char* what;
        float x;
        int otherFight, playerFight;
        bool enemy, attacking;
        int playerHp;
        int threat;
    };
    const Row rows[] = {
        {"armed attacker, player unarmed", 500, 3, 0, true, true, 100, 1},
        {"armed attacker, player armed", 500, 3, 2, true, true, 100, 2},
        {"attacker without weapon", 500, 0, 2, true, true, 100, 0},
        {"armed enemy not attacking", 500, 3, 2, true, false, 100, 0},
        {"attacking someone else", 500, 3, 2, false, true, 100, 0},
        // On the diagonal the estimate is 1.3125 times the axis distance.
        {"just inside the estimate", 761, 3, 2, true, true, 100, 2},
        {"just at the limit", 762, 3, 2, true, true, 100, 0},
        {"low hit points", 5000, 0, 0, false, false, 5, 1},
        {"hit points above the mark", 5000, 0, 0, false, false, 6, 0},
    };
    for (const Row& row : rows) {
        other->SetWorldPos(zVECTOR3(row.x, 0, row.x));
        other->AssignFightMode(row.otherFight);
        player->AssignFightMode(row.playerFight);
        other->AssignEnemy(row.enemy ? player : nullptr);
        player->Ai()->attackers.clear();
        if (row.attacking) player->Ai()->attackers.insert(other);
        player->AssignAttribute(oCNpc::ATR_HITPOINTS, row.playerHp);
        EXPECT_EQ(player->Ai()->GetThreatLevel(), row.threat) << row.what;
    }
    other->AssignEnemy(nullptr);
}

// Without a scripted answer the attacker's own state machine decides: its
// current or queued state is ZS_ATTACK or ZS_MM_ATTACK.
TEST_F(AIHumanTest, ThreatComesFromTheAttackersScriptState) {
    RecordedNpc* player = Player();
    RecordedNpc* other = Npc(zVECTOR3(500, 0, 0));
    player->Ai()->scriptedAttackers = false;
    player->AssignFightMode(2);
    other->AssignFightMode(3);
    other->AssignEnemy(player);
    zCScriptParser& parser = game->GetGameParser();
    struct Row {
        const char* state;
        int threat;
    };
    const Row rows[] = {{"ZS_ATTACK", 2}, {"ZS_MM_ATTACK", 2}, {"ZS_TALK", 0}, {nullptr, 0}};
    for (const Row& row : rows) {
        other->state.ClearAIStates();
        if (row.state) other->state.BeginState(parser.FindSymbolIndex(row.state), true, false);
        EXPECT_EQ(player->Ai()->GetThreatLevel(), row.threat) << (row.state ? row.state : "no state");
    }
    // An attacker held by a paralysing spell, or knocked out by the engine's
    // unconscious state before his body lies, threatens nobody.
    other->state.BeginState(parser.FindSymbolIndex("ZS_ATTACK"), true, false);
    ASSERT_EQ(player->Ai()->GetThreatLevel(), 2);
    auto* spell = new oCSpell(37);
    other->AddActiveSpell(spell);
    EXPECT_EQ(player->Ai()->GetThreatLevel(), 0);
    other->RemoveActiveSpell(spell);
    spell->Release();
    other->AssignAIStateIndex(-4);
    EXPECT_EQ(player->Ai()->GetThreatLevel(), 0);
    other->AssignAIStateIndex(0);
    other->state.ClearAIStates();
    other->AssignEnemy(nullptr);
}

// With nobody threatening him, the forest is a threat of its own: the sector
// under the player's feet has "WALD" in its name.
TEST_F(AIHumanTest, AForestSectorUnderThePlayerIsAThreat) {
    RecordedNpc* player = Player();
    player->AssignAttribute(oCNpc::ATR_HITPOINTS, 100);
    zTBspSector sector;
    zCPolygon floor;
    auto* material = new zCMaterial();
    floor.SetMaterial(material);
    material->Release();
    player->StandOn(&floor);
    struct Row {
        const char* sector;
        int threat;
    };
    const Row rows[] = {{"WALD", 1}, {"NORDWALD_2", 1}, {"DORF", 0}, {"WAL", 0}, {nullptr, 0}};
    for (const Row& row : rows) {
        material->sectorFront = row.sector ? &sector : nullptr;
        if (row.sector) sector.sectorName = row.sector;
        EXPECT_EQ(player->Ai()->GetThreatLevel(), row.threat) << (row.sector ? row.sector : "no sector");
    }
    material->sectorFront = nullptr;
    player->StandOn(nullptr);
}

// ---- camera modes ----------------------------------------------------------------------------------

TEST_F(AIHumanTest, CameraModeTableAndFirstPerson) {
    RecordedNpc* player = Player();
    RecordingAI* ai = player->Ai();
    struct Row {
        int fightMode, bodyState;
        const char* playing;
        const char* mode;
        bool deepWater = false;  // the water above his feet is swimming depth
        bool inventory = false;  // his inventory screen is open
    };
    const Row rows[] = {
        {0, 0, "S_RUN", "CAMMODNORMAL"},
        {1, 0, "S_RUN", "CAMMODMELEE"},
        {4, 0, "S_RUN", "CAMMODMELEE"},
        {5, 0, "S_RUN", "CAMMODRANGED"},
        {6, 0, "S_RUN", "CAMMODRANGED"},
        {7, 0, "S_RUN", "CAMMODMAGIC"},
        {0, 0, "S_RUN", "CAMMODINVENTORY", false, true},
        {7, 0, "S_FALL", "CAMMODFALL"},
        {0, 0, "S_FALLB", "CAMMODFALL"},
        {3, 7, "S_RUN", "CAMMODDIVE"},
        {3, 22, "S_RUN", "CAMMODDEATH"},  // unconscious
        {3, 0, "S_HANG", "CAMMODCLIMB"},
        {0, 0, "S_FALL", "CAMMODFALL", false, true},
        {0, 13, "S_RUN", "CAMMODNORMAL"},  // the body state alone is no open inventory
        {0, 5, "S_RUN", "CAMMODSWIM", true},  // in deep water he swims, whatever he holds or plays
        {3, 5, "S_FALL", "CAMMODSWIM", true},
        {0, 0, "S_HANG", "CAMMODSWIM", true, true},
        {0, 7, "S_RUN", "CAMMODDIVE", true},  // diving and lying unconscious come first
        {0, 22, "S_RUN", "CAMMODDEATH", true},
    };
    auto& water = static_cast<zCCollObjectCharacter*>(player->GetCollObject())->spatialState;
    for (const Row& row : rows) {
        player->AssignFightMode(row.fightMode);
        player->EnterBodyState(row.bodyState);
        Play(player, row.playing);
        ai->SetWaterLevel(row.deepWater ? zCAIPlayer::zWATER_SWIM : zCAIPlayer::zWATER_DRY);
        water.waterY = ai->GetFeetY() + (row.deepWater ? 100.0f : -100.0f);
        if (row.inventory) player->QueryInventory().Open(0);
        else player->QueryInventory().Close();
        ai->UpdateCameraMode();
        EXPECT_EQ(ai->camMode, row.mode) << row.fightMode << "/" << row.bodyState << "/" << row.playing << "/"
                                         << row.deepWater << "/" << row.inventory;
    }
    player->QueryInventory().Close();
    ai->SetWaterLevel(zCAIPlayer::zWATER_DRY);
    player->EnterBodyState(0);
    player->AssignFightMode(0);
    Play(player, "S_RUN");
    ai->dead = true;
    ai->UpdateCameraMode();
    EXPECT_EQ(ai->camMode, "CAMMODDEATH");
    ai->dead = false;

    // An object in use: its scheme's mode where the camera has one, else
    // the default; with keyWeapon held the table goes on.
    auto* mob = new oCMobInter();
    player->AssignInteractMob(mob);
    player->AssignFightMode(3);
    struct MobRow {
        const char* scheme;
        bool weaponKey;
        const char* mode;
    };
    const MobRow mobRows[] = {
        {"CHEST", false, "CAMMODMOBCHEST"}, {"MISSING", false, "CAMMODMOBDEFAULT"}, {"CHEST", true, "CAMMODMELEE"}};
    for (const MobRow& row : mobRows) {
        mob->SetScemeName(row.scheme);
        input.held.clear();
        if (row.weaponKey) input.held.insert(kWeapon);
        ai->UpdateCameraMode();
        EXPECT_EQ(ai->camMode, row.mode) << row.scheme << row.weaponKey;
    }
    input.held.clear();
    player->AssignInteractMob(nullptr);
    mob->Release();
    player->AssignFightMode(0);
    ai->UpdateCameraMode();

    // keyLookFP enters first person; a drawn weapon leaves it, sheathing
    // returns to it.
    input.held = {kLookFP};
    input.pressed = {kLookFP};
    ai->UpdateCameraMode();
    EXPECT_EQ(ai->camMode, "CAMMODFIRSTPERSON");
    input.held.clear();
    player->AssignFightMode(3);
    ai->UpdateCameraMode();
    EXPECT_EQ(ai->camMode, "CAMMODMELEE");
    player->AssignFightMode(0);
    ai->UpdateCameraMode();
    EXPECT_EQ(ai->camMode, "CAMMODFIRSTPERSON");

    // A dialogue begun in first person ends in it.
    ai->SwitchCameraMode("CAMMODDIALOG");
    ai->UpdateCameraMode();
    EXPECT_EQ(ai->camMode, "CAMMODDIALOG");
    ai->SwitchCameraMode("CAMMODNORMAL");
    ai->UpdateCameraMode();
    EXPECT_EQ(ai->camMode, "CAMMODFIRSTPERSON");

    // A torch in the hand leaves first person as a drawn weapon does; put
    // away, first person comes back.
    auto* torch = new oCItem;
    torch->AddFlags(oCItem::ITEM_TORCH);
    player->PutInSlot("ZS_LEFTHAND", torch, false);
    ASSERT_TRUE(player->HasTorchInHand());
    ai->UpdateCameraMode();
    EXPECT_EQ(ai->camMode, "CAMMODNORMAL");
    zCVob* taken = player->RemoveFromSlot("ZS_LEFTHAND", 0);
    ai->UpdateCameraMode();
    EXPECT_EQ(ai->camMode, "CAMMODFIRSTPERSON");
    if (taken) taken->Release();

    // keyLookFP in first person goes back to the table.
    input.held = {kLookFP};
    input.pressed = {kLookFP};
    ai->UpdateCameraMode();
    EXPECT_EQ(ai->camMode, "CAMMODNORMAL");
    input.held.clear();

    // keyLook standing steers the head; walking it looks back.
    input.held = {kLook, kLeft, kDown};
    ai->UpdateCameraMode();
    EXPECT_EQ(ai->camMode, "CAMMODLOOK");
    EXPECT_TRUE(ai->GetFlags() & oCAIHuman::FLAG_LOOK_AROUND);
    EXPECT_FLOAT_EQ(ai->GetLookAtX(), 0.0f);
    EXPECT_FLOAT_EQ(ai->GetLookAtY(), 1.0f);
    input.held.clear();
    ai->UpdateCameraMode();
    EXPECT_EQ(ai->camMode, "CAMMODNORMAL");
    EXPECT_FALSE(ai->GetFlags() & oCAIHuman::FLAG_LOOK_AROUND);
    Play(player, "S_RUNL");
    input.held = {kLook};
    ai->UpdateCameraMode();
    EXPECT_EQ(ai->camMode, "CAMMODLOOKBACK");
    input.held.clear();
}

TEST_F(AIHumanTest, DontSwitchToThirdPersonKeepsFirstPerson) {
    zoptions->SetBool("ENGINE", "zDontSwitchToThirdPerson", true);
    oCAIHuman::ResetSettings();
    RecordedNpc* player = Player();
    RecordingAI* ai = player->Ai();
    Play(player, "S_RUN");
    ai->camMode = "CAMMODFIRSTPERSON";
    for (int fight : {3, 5, 7}) {
        player->AssignFightMode(fight);
        ai->UpdateCameraMode();
        EXPECT_EQ(ai->camMode, "CAMMODFIRSTPERSON") << fight;
    }
    player->EnterBodyState(oCNpc::BS_SWIM);
    ai->UpdateCameraMode();
    EXPECT_EQ(ai->camMode, "CAMMODFIRSTPERSON");
}

TEST_F(AIHumanTest, TheCameraIsToldEveryFrameWhetherThePlayerStandsIndoors) {
    RecordedNpc* player = Player();
    RecordingAI* ai = player->Ai();
    oCRoomList& rooms = game->MakeRooms();
    auto* outdoor = new zCSkyControler_Outdoor();
    auto* indoorSky = new zCSkyControler_Indoor();
    zCSkyControler* const savedSky = zCSkyControler::GetActiveSkyControler();
    const zSTRING hall("HALL");
    struct Row {
        const char* what;
        zCSkyControler* sky;
        int cameraLocation;  // what the last drawing told the outdoor sky
        const zSTRING* room;
        int indoor;
    };
    const Row rows[] = {
        {"no sky, no room", nullptr, 0, nullptr, 0},
        {"outdoors", outdoor, 0, nullptr, 0},
        {"in an indoor sector of the outdoor world", outdoor, 1, nullptr, 1},
        {"in a sector seeing outdoor sectors", outdoor, 2, nullptr, 1},
        {"in a portal room", outdoor, 0, &hall, 1},
        {"an indoor world's sky alone says nothing", indoorSky, 1, nullptr, 0},
    };
    for (const Row& row : rows) {
        zCSkyControler::SetActiveSkyControler(row.sky);
        outdoor->SetCameraLocation(row.cameraLocation);
        rooms.UpdatePlayerPortalTo(row.room);
        ai->indoor = -1;
        ai->UpdateCameraMode();
        EXPECT_EQ(ai->indoor, row.indoor) << row.what;
    }
    // A paused frame tells nothing.
    SetFrame(0);
    ai->indoor = -1;
    ai->UpdateCameraMode();
    EXPECT_EQ(ai->indoor, -1);
    zCSkyControler::SetActiveSkyControler(savedSky);
    outdoor->Release();
    indoorSky->Release();
}

// ---- the player's controls ----------------------------------------------------------------------------

TEST_F(AIHumanTest, CapsLockAndKeySlowActAsOneToggle) {
    RecordedNpc* player = Player();
    RecordingAI* ai = player->Ai();
    struct Row {
        bool caps, slowKey;
        int walkMode;  // after the frame, from a stand in run mode
        bool capsAfter;
    };
    const Row rows[] = {
        {false, false, 0, false},
        {true, false, 1, true},  // Caps Lock alone walks
        {false, true, 1, false},  // keySlow alone walks
        {true, true, 1, false},  // both: Caps Lock goes off, still walking
    };
    for (const Row& row : rows) {
        ai->SelectWalkMode(0);
        Play(player, "S_RUN");
        input.capsLock = row.caps;
        ai->WalkModeToggle(row.slowKey);
        EXPECT_EQ(ai->GetNextWalkMode() == 1 || ai->GetWalkMode() == 1, row.walkMode == 1) << row.caps << row.slowKey;
        EXPECT_EQ(input.capsLock, row.capsAfter) << row.caps << row.slowKey;
    }
    // Releasing keySlow (Caps Lock off) runs again.
    ai->SelectWalkMode(1);
    Play(player, "S_WALK");
    input.capsLock = false;
    EXPECT_TRUE(ai->WalkModeToggle(false));

    // keySneak switches Caps Lock off and toggles sneaking.
    ai->SelectWalkMode(0);
    Play(player, "S_RUN");
    input.capsLock = true;
    EXPECT_TRUE(ai->SneakToggle(true));
    EXPECT_FALSE(input.capsLock);
    EXPECT_FLOAT_EQ(oCAIHuman::GetSuspicionTimer(), 3000.0f);
    ai->SelectWalkMode(2);
    Play(player, "S_SNEAK");
    EXPECT_TRUE(ai->SneakToggle(true));
    EXPECT_FALSE(ai->SneakToggle(false));
}

TEST_F(AIHumanTest, NoisePerceptionsOverTwentySeconds) {
    RecordedNpc* player = Player();
    RecordingAI* ai = player->Ai();
    struct Row {
        const char* what;
        int walkMode;
        const char* playing;
        bool forward, capsLock;
        int suspects, quietSounds;
    };
    // 2000 frames of 10 ms.
    const Row rows[] = {
        {"sneaking", 2, "S_SNEAKL", true, false, 7, 0},  // at once, then every 3 s
        {"walking", 1, "S_WALKL", true, true, 0, 20},  // Caps Lock keeps walking
        {"running", 0, "S_RUNL", true, false, 0, 20},
        {"standing while sneaking", 2, "S_SNEAK", false, false, 0, 0},
    };
    for (const Row& row : rows) {
        ai->SelectWalkMode(row.walkMode);
        oCAIHuman::ResetSettings();
        if (row.walkMode == 2) {
            ai->SelectWalkMode(0);
            Play(player, "S_RUN");
            ASSERT_TRUE(ai->SneakToggle(true)) << row.what;
            ai->SelectWalkMode(2);
        }
        ai->perceptions.clear();
        input.held.clear();
        if (row.forward) input.held.insert(kUp);
        input.capsLock = row.capsLock;
        for (int frame = 0; frame < 2000; ++frame) {
            if (!Playing(player, row.playing)) Play(player, row.playing);
            ai->MovementKeys();
        }
        int suspects = 0, quiet = 0;
        for (int kind : ai->perceptions) suspects += kind == 25, quiet += kind == 14;
        EXPECT_EQ(suspects, row.suspects) << row.what;
        EXPECT_EQ(quiet, row.quietSounds) << row.what;
    }
    input.held.clear();
    input.capsLock = false;
}

TEST_F(AIHumanTest, StoppingFromARunIsHeardButNotFromASneak) {
    RecordedNpc* player = Player();
    RecordingAI* ai = player->Ai();
    for (int walkMode : {0, 2}) {
        ai->SelectWalkMode(walkMode);
        Play(player, walkMode == 0 ? "S_RUN" : "S_SNEAK");
        input.held = {kUp};
        ai->MovementKeys();
        EXPECT_TRUE(ai->GetFlags() & oCAIHuman::FLAG_MOVING);
        input.held.clear();
        ai->perceptions.clear();
        Play(player, walkMode == 0 ? "S_RUN" : "S_SNEAK");
        ai->MovementKeys();
        EXPECT_FALSE(ai->GetFlags() & oCAIHuman::FLAG_MOVING);
        EXPECT_EQ(std::count(ai->perceptions.begin(), ai->perceptions.end(), 12), walkMode == 0 ? 1 : 0);
    }
}

// The player's noise reaches the NPCs around that perceive it: the
// intruder and the suspect from the player, the quiet sound at his place.
TEST_F(AIHumanTest, ThePlayersNoiseReachesTheNpcsAround) {
    MakeFloor();
    RecordedNpc* player = Player();
    player->Ai()->broadcast = true;
    const int react = game->GetGameParser().FindSymbolIndex("R_REACT");
    float x = 200.0f;
    for (int kind : {12, 14, 25}) {
        const float range = oCNpc::QueryPerceptionRange(kind);
        oCNpc::AssignPerceptionRange(kind, 2000.0f);
        RecordedNpc* listener = Npc(zVECTOR3(x, 0, 0));
        RecordedNpc* deaf = Npc(zVECTOR3(-x, 0, 0));
        x += 100.0f;
        listener->EnablePerception(kind, react);
        player->Ai()->BroadcastPerception(kind);
        EXPECT_EQ(listener->QueryReactionFunction(), react) << kind;
        EXPECT_EQ(deaf->QueryReactionFunction(), 0) << kind;
        oCNpc::AssignPerceptionRange(kind, range);
    }
}

// keyAction on an NPC in focus: the dead and the unconscious are plundered,
// also while sneaking; a living NPC is spoken to (its ASSESSTALK reaction)
// only when the player does not sneak and stands in its talk range.
TEST_F(AIHumanTest, TheActionKeyTalksToOrPlundersTheFocusNpc) {
    constexpr int kAssessTalk = 19;
    RecordedNpc* player = Player();
    RecordingAI* ai = player->Ai();
    Play(player, "S_RUN");
    const int react = game->GetGameParser().FindSymbolIndex("R_REACT");
    const float range = oCNpc::QueryPerceptionRange(kAssessTalk);
    oCNpc::AssignPerceptionRange(kAssessTalk, 300.0f);
    struct Row {
        const char* what;
        float distance;
        int walkMode, hitpoints;
        bool acted, talked, plundered;
    };
    const Row rows[] = {
        {"ready, in range", 200, 0, 100, true, true, false},     {"ready, sneaking", 200, 2, 100, false, false, false},
        {"out of talk range", 400, 0, 100, false, false, false}, {"dead", 200, 0, 0, true, false, true},
        {"dead, sneaking", 200, 2, 0, true, false, true},
    };
    for (const Row& row : rows) {
        RecordedNpc* other = Npc(zVECTOR3(0, 0, row.distance));
        other->EnablePerception(kAssessTalk, react);
        other->AssignAttribute(oCNpc::ATR_HITPOINTS, row.hitpoints);
        player->AssignFocusVob(other);
        ai->SelectWalkMode(row.walkMode);
        oCStealContainer::Session().target = nullptr;
        EXPECT_EQ(ai->InteractWithFocus(), row.acted) << row.what;
        EXPECT_EQ(other->QueryReactionFunction() == react, row.talked) << row.what;
        EXPECT_EQ(oCStealContainer::Session().target == other, row.plundered) << row.what;
        player->AssignFocusVob(nullptr);
        oCStealContainer::Session().target = nullptr;
    }
    oCNpc::AssignPerceptionRange(kAssessTalk, range);
}

TEST_F(AIHumanTest, MouseAndKeyboardTurning) {
    RecordedNpc* player = Player();
    RecordingAI* ai = player->Ai();
    struct Row {
        float mouse;
        bool weapon;
        int key;
        float degrees;
        bool turnAni;
    };
    // 10 ms frames, the player turns 0.1 degrees per ms and unit. With a
    // weapon the stand is the weapon's, which has no turn animations here.
    const Row rows[] = {
        {2.0f, false, 0, 1.0f, false},  // 10 after scaling: no turn animation
        {2.2f, false, 0, 1.1f, true},  // 11: with it
        {40.0f, false, 0, 10.0f, true},  // clamped to 100
        {-40.0f, false, 0, -10.0f, true},  {0.0f, false, kRight, 1.0f, true},
        {0.0f, true, kRight, 2.0f, false},  // twice as fast with a weapon
        {9.0f, true, kLeft, -2.0f, false},  // the keyboard wins over the mouse
    };
    float rightSign = 0.0f;
    for (const Row& row : rows) {
        player->AssignFightMode(row.weapon ? 3 : 0);
        ai->SelectWalkMode(0);
        Play(player, "S_RUN");
        input.mouseX = row.mouse;
        input.held.clear();
        if (row.key) input.held.insert(row.key);
        const float before = Heading(player);
        ai->ApplyMouseTurn(false);
        float turned = Heading(player) - before;
        // Turning right keeps one sense of the heading throughout.
        if (rightSign == 0.0f) rightSign = turned > 0 ? 1.0f : -1.0f;
        EXPECT_NEAR(turned * rightSign, row.degrees, 0.01f) << row.mouse << " " << row.key;
        EXPECT_EQ(Playing(player, "T_RUNTURNL") || Playing(player, "T_RUNTURNR"), row.turnAni) << row.mouse;
    }
    input.mouseX = 0;
    input.held.clear();
}

TEST_F(AIHumanTest, ThePlayersKeysWaitWhileHeIsHeldOrAGlobalCutscenePlays) {
    RecordedNpc* player = Player();
    RecordingAI* ai = player->Ai();
    struct Row {
        const char* what;
        bool moveLock, cutscene;
        bool keysRead;
    };
    const Row rows[] = {
        {"free", false, false, true},
        {"move-locked", true, false, false},
        {"a global cutscene plays", false, true, false},
    };
    input.held.insert(kUp);
    for (const Row& row : rows) {
        ai->SelectWalkMode(0);
        oCAIHuman::ResetSettings();
        player->AssignMoveLock(row.moveLock);
        game->globalCutscene = row.cutscene;
        ai->perceptions.clear();
        // 1.5 s of running: the steps are heard once a second while the
        // movement keys are read.
        for (int frame = 0; frame < 150; ++frame) {
            if (!Playing(player, "S_RUNL")) Play(player, "S_RUNL");
            ai->PlayerStep();
        }
        EXPECT_EQ(std::count(ai->perceptions.begin(), ai->perceptions.end(), 14), row.keysRead ? 1 : 0) << row.what;
    }
    player->AssignMoveLock(false);
    game->globalCutscene = false;
    input.held.clear();
}

// While a global cutscene plays in its world an NPC perceives no other NPC.
TEST_F(AIHumanTest, NobodyIsPerceivedWhileAGlobalCutscenePlays) {
    RecordedNpc* watcher = Npc(zVECTOR3(0, 0, 0));
    RecordedNpc* other = Npc(zVECTOR3(200, 0, 0));
    watcher->GetScriptBlock()->SetInt(oCNpc::OFS_SENSESRANGE, 1000);
    for (const bool cutscene : {false, true}) {
        game->globalCutscene = cutscene;
        watcher->PerceiveAll();
        const auto& seen = watcher->QueryVobList();
        EXPECT_EQ(std::count(seen.begin(), seen.end(), other), cutscene ? 0 : 1) << cutscene;
    }
    game->globalCutscene = false;
}

TEST_F(AIHumanTest, WeaponAndJumpKeys) {
    RecordedNpc* player = Player();
    RecordingAI* ai = player->Ai();
    Play(player, "S_RUN");
    // Refused while carrying or swimming.
    player->AssignCarryVob(player);
    EXPECT_FALSE(ai->WeaponKey(true));
    player->AssignCarryVob(nullptr);
    ai->ChangeActionMode(oCAniCtrl_Human::ANI_ACTION_SWIM);
    EXPECT_FALSE(ai->WeaponKey(true));
    ai->ChangeActionMode(oCAniCtrl_Human::ANI_ACTION_DIVE);
    EXPECT_FALSE(ai->WeaponKey(true));
    ai->ChangeActionMode(oCAniCtrl_Human::ANI_ACTION_STAND);
    Play(player, "S_RUN");
    EXPECT_TRUE(ai->WeaponKey(true));
    // A creature warns.
    player->AssignTrueGuild(30);
    Play(player, "S_RUN");
    EXPECT_TRUE(ai->WeaponKey(true));
    EXPECT_TRUE(Playing(player, "T_WARN"));
    player->AssignTrueGuild(0);

    // A jump is requested only from the stand or the walk loop.
    for (const char* ani : {"S_RUN", "S_RUNL", "T_RUN_2_RUNL"}) {
        ai->SelectWalkMode(0);
        Play(player, ani);
        const bool fromLoopOrStand = std::string(ani) != "T_RUN_2_RUNL";
        EXPECT_EQ(ai->JumpKey(true), fromLoopOrStand) << ani;
        EXPECT_EQ(ai->jumpRequest != 0, fromLoopOrStand) << ani;
        ai->JumpKey(false);
    }

    // Swimming, the jump key dives once per press.
    using A = oCAniCtrl_Human;
    ai->ChangeActionMode(A::ANI_ACTION_SWIM);
    EXPECT_TRUE(ai->JumpKey(true));
    EXPECT_EQ(ai->GetActionMode(), A::ANI_ACTION_DIVE);
    EXPECT_EQ(ai->GetWalkMode(), A::ANI_WALKMODE_DIVE);
    ai->ChangeActionMode(A::ANI_ACTION_SWIM);
    EXPECT_TRUE(ai->JumpKey(true));  // still held
    EXPECT_EQ(ai->GetActionMode(), A::ANI_ACTION_SWIM);
    ai->JumpKey(false);
    EXPECT_TRUE(ai->JumpKey(true));
    EXPECT_EQ(ai->GetActionMode(), A::ANI_ACTION_DIVE);
}

// ---- recovery, dive and weapon-change keys --------------------------------------------------------

TEST_F(AIHumanTest, RecoveryKeysGetThePlayerUp) {
    RecordedNpc* player = Player();
    RecordingAI* ai = player->Ai();
    struct Row {
        const char* lying;
        std::set<int> keys;
        const char* playing;
        bool acted;
    };
    const Row rows[] = {
        {"S_FALLEN", {}, "S_FALLEN", true},  // stays lying
        {"S_FALLEN", {kAction}, "T_FALLEN_2_STAND", true},
        {"S_FALLENB", {kAction}, "T_FALLENB_2_STAND", true},
        {"S_WOUNDED", {kAction}, "T_WOUNDED_2_STAND", false},
        {"S_WOUNDEDB", {kAction}, "T_WOUNDEDB_2_STAND", false},
        {"S_WOUNDEDB", {}, "S_WOUNDEDB", false},
        {"S_HANG", {}, "T_HANG_2_STAND", true},  // climbs up
        {"S_HANG", {kDown, kSMove}, "S_HANG", true},  // keeps hanging
        {"S_HANG", {kDown}, "T_HANG_2_FALLDN", true},  // lets go
        {"S_RUN", {kAction}, "S_RUN", false},
    };
    for (const Row& row : rows) {
        Play(player, row.lying);
        input.held = row.keys;
        // Whoever lies on the ground lets the torch arm down.
        player->UseActiveInfo()->bits |= oCNpc::TActiveInfo::TORCH;
        EXPECT_EQ(ai->RecoveryKeys(), row.acted) << row.lying << " " << row.keys.size();
        EXPECT_TRUE(Playing(player, row.playing)) << row.lying << " " << row.keys.size();
        const bool lying = std::string(row.lying).rfind("S_FALLEN", 0) == 0;
        EXPECT_EQ((player->UseActiveInfo()->bits & oCNpc::TActiveInfo::TORCH) == 0, lying) << row.lying;
    }
    input.held.clear();

    // Any other pose runs the jump and climb step once more: a high jump
    // whose body still rests takes off.
    Play(player, "S_JUMPUP");
    player->EnablePhysics(false);
    EXPECT_FALSE(ai->RecoveryKeys());
    EXPECT_TRUE(player->GetPhysicsEnabled());
}

TEST_F(AIHumanTest, DivePitchFollowsRealTime) {
    RecordedNpc* player = Player();
    RecordingAI* ai = player->Ai();
    struct Row {
        float factor;
        int key;
        float mouseY, degrees;
    };
    // 20 ms of game time per frame.
    const Row rows[] = {
        {1.0f, kUp, 0, 2.0f}, {2.0f, kUp, 0, 1.0f}, {1.0f, kDown, 0, -2.0f},
        {1.0f, 0, 4, -1.2f},  {1.0f, 0, 40, -3.0f},  // the mouse clamped to 10
        {1.0f, 0, 0, 0.0f},
    };
    float upSign = 0.0f;
    for (const Row& row : rows) {
        player->SetWorldPos(zVECTOR3(0, 0, 0));
        player->ClearWorldRotation();
        ztimer.frameMillisInt = 20;
        ztimer.frameMillis = 20.0f;
        ztimer.motionFactor = row.factor;
        input.held.clear();
        if (row.key) input.held.insert(row.key);
        input.mouseY = row.mouseY;
        ai->DiveKeys();
        const float pitch = std::asin(std::clamp(player->GetForwardDir().y, -1.0f, 1.0f)) * 57.2957795f;
        if (upSign == 0.0f) upSign = pitch > 0 ? 1.0f : -1.0f;
        EXPECT_NEAR(pitch * upSign, row.degrees, 0.02f) << row.factor << " " << row.key << " " << row.mouseY;
    }
    input.held.clear();
    input.mouseY = 0;
}

TEST_F(AIHumanTest, WeaponChangeKeysPostAndPickTheFocusMode) {
    RecordedNpc* player = Player();
    RecordingAI* ai = player->Ai();
    oCFocusMode::InitFocusModes();
    zCEventManager* events = player->GetEventManager();
    const auto lastWeaponMessage = [&]() -> const oCMsgWeapon* {
        for (int i = events->CountMessages() - 1; i >= 0; --i)
            if (auto* m = zDYNAMIC_CAST<oCMsgWeapon>(events->MessageAt(i))) return m;
        return nullptr;
    };
    // Held: up and down choose.
    input.held = {kWeapon};
    input.pressed = {kUp};
    ai->WeaponChangeKeys();
    ASSERT_NE(lastWeaponMessage(), nullptr);
    EXPECT_EQ(lastWeaponMessage()->GetSubType(), oCMsgWeapon::EV_CHOOSEWEAPON);
    EXPECT_EQ(lastWeaponMessage()->targetMode, 1);
    input.pressed = {kDown};
    ai->WeaponChangeKeys();
    EXPECT_EQ(lastWeaponMessage()->targetMode, -1);
    // Released without a choice while walking: sheathe, normal focus.
    input.held.clear();
    input.pressed.clear();
    oCFocusMode::Activate(1);
    Play(player, "S_RUNL");
    const int before = events->CountMessages();
    ai->WeaponChangeKeys();
    EXPECT_EQ(events->CountMessages(), before + 1);
    EXPECT_EQ(lastWeaponMessage()->GetSubType(), oCMsgWeapon::EV_REMOVEWEAPON2);
    EXPECT_EQ(oCFocusMode::GetCurrent(), oCFocusMode::GetMode(0));

    // Released: a chosen weapon is drawn with the focus mode of its kind;
    // without a choice a standing player only ends the choosing; a creature
    // draws and sheathes nothing.
    struct Row {
        int guild, select;
        bool chosen;
        const char* playing;
        int message;  // -1: none
        int focusMode, actionMode;
    };
    using A = oCAniCtrl_Human;
    const Row rows[] = {
        {0, 3, true, "S_RUN", oCMsgWeapon::EV_DRAWWEAPON2, 1, A::ANI_ACTION_CHOOSEWEAPON},  // melee
        {0, 5, true, "S_RUN", oCMsgWeapon::EV_DRAWWEAPON2, 2, A::ANI_ACTION_CHOOSEWEAPON},  // ranged
        {0, 7, true, "S_RUN", oCMsgWeapon::EV_DRAWWEAPON2, 2, A::ANI_ACTION_CHOOSEWEAPON},  // magic
        {0, 3, false, "S_RUN", -1, 0, A::ANI_ACTION_STAND},  // standing, nothing chosen
        {63, 3, true, "S_RUNL", -1, 1, A::ANI_ACTION_CHOOSEWEAPON},
        {63, 3, false, "S_RUNL", -1, 0, A::ANI_ACTION_STAND},
    };
    for (const Row& row : rows) {
        events->ReleaseAllMessages();
        player->AssignTrueGuild(row.guild);
        ai->Choose(row.select, row.chosen);
        ai->ChangeActionMode(A::ANI_ACTION_CHOOSEWEAPON);
        Play(player, row.playing);
        oCFocusMode::Activate(3);
        ai->WeaponChangeKeys();
        const oCMsgWeapon* message = lastWeaponMessage();
        EXPECT_EQ(message ? message->GetSubType() : -1, row.message) << row.guild << " " << row.select << row.chosen;
        EXPECT_EQ(oCFocusMode::GetCurrent(), oCFocusMode::GetMode(row.focusMode)) << row.select << row.chosen;
        EXPECT_EQ(ai->GetActionMode(), row.actionMode) << row.guild << " " << row.select << row.chosen;
    }
    player->AssignTrueGuild(0);

    // Held with magic chosen: the side keys turn the spell book's circle
    // from its current selection and mark the choice.
    oCSpellBook* book = player->EnsureSpellBook();
    ASSERT_NE(book, nullptr);
    for (int key : {kLeft, kRight}) {
        events->ReleaseAllMessages();
        ai->Choose(7, false);
        input.held = {kWeapon, key};
        ai->WeaponChangeKeys();
        const oCMsgMagic* move = nullptr;
        for (int i = 0; i < events->CountMessages(); ++i)
            if (auto* m = zDYNAMIC_CAST<oCMsgMagic>(events->MessageAt(i))) move = m;
        // The move runs at once (it is urgent) or waits in the queue.
        if (move) {
            EXPECT_EQ(move->GetSubType(), oCMsgMagic::EV_MOVE);
            EXPECT_EQ(move->level, key == kLeft ? -1 : 1);
            EXPECT_EQ(move->spellId, book->GetSelectedIndex());
        }
        EXPECT_TRUE(ai->GetChangeWeapon()) << key;
    }
    // Without magic chosen the side keys change nothing.
    ai->Choose(3, false);
    input.held = {kWeapon, kLeft};
    ai->WeaponChangeKeys();
    EXPECT_FALSE(ai->GetChangeWeapon());
    input.held.clear();
    events->ReleaseAllMessages();
    oCFocusMode::DeleteFocusModes();
}

}  // namespace
