// The head-up display: which bars show with which values, the focus name
// and the developers' debug lines.
#include "game/npc/tests/oScriptedAniCtrl.h"

#include "engine/camera/zCCSContext.h"
#include "engine/camera/zCCSCutscene.h"
#include "engine/camera/zCCSPlayer.h"
#include "engine/camera/zCCSProps.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/render/zCamera.h"
#include "engine/render/zDebugLines.h"
#include "engine/sky/zSky.h"
#include "engine/ui/zInput.h"
#include "engine/ui/zView.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zWaynet.h"
#include "game/cutscene/oCSManager.h"
#include "game/items/oItem.h"
#include "game/items/oMob.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oGameManager.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oRtnManager.h"
#include "game/session/oWorld.h"
#include "game/session/tests/oSessionAccess_testsupport.h"
#include "game/ui/oViewProgressBar.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const char* const kScript =
    "CLASS C_NPC { VAR INT ID; };\n"
    "CLASS C_ITEM { VAR INT ID; };\n"
    "INSTANCE SELF(C_NPC); INSTANCE ITEM(C_ITEM);\n"
    "INSTANCE PC_HERO(C_NPC) { ID = 1; };\n"
    "INSTANCE NPC_A(C_NPC) { ID = 2; };\n"
    "INSTANCE ITPO_HEALTH(C_ITEM) { ID = 3; };\n"
    "CONST STRING MOBNAME_DOOR = \"Door\";\n";

// A value as the debug lines print it.
std::string Formatted(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

class HudGame : public oCGame {
public:
    void MakeBars() { CreateStatusBars(); }
    bool IsGlobalCutsceneRunning() const override { return global || oCGame::IsGlobalCutsceneRunning(); }
    bool global = false;
};

class HudTest : public ::testing::Test {
protected:
    void SetUp() override {
        zInstallObjectFactory(new oCObjectFactory());
        zCView::InitScreenView(800, 600, 32, nullptr);
        game = new HudGame();
        ogame = game;
        oCNpc::ResetScriptInfo();
        ASSERT_EQ(game->GetGameParser().CompileSourceText("HUD.D", kScript), 0);
        ASSERT_GE(game->GetGameParser().LinkCode(), 0);
        game->AssignWorld(theObjectFactory->NewWorld());
        game->MakeBars();
        world = game->AsGameWorld();
        player = Make("PC_HERO");
        oplayer = player;
        player->AssignAttribute(oCNpc::ATR_HITPOINTS_MAX, 100);
        player->AssignAttribute(oCNpc::ATR_HITPOINTS, 40);
        other = Make("NPC_A");
        other->SetName("Guard");
        other->AssignAttribute(oCNpc::ATR_HITPOINTS_MAX, 50);
        oCGame::SetTargetLocked(false);
    }
    void TearDown() override {
        player->AssignFocusVob(nullptr);
        player->Release();
        other->Release();
        delete game;
        ogame = nullptr;
        ogame = nullptr;
        oplayer = nullptr;
        oCGame::SetTargetLocked(false);
        zCView::ReleaseScreenView();
        zReleaseObjectFactory();
    }
    ScriptedNpc* Make(const char* instance) {
        auto* npc = new ScriptedNpc();
        npc->BindScriptInstance(game->GetGameParser().FindSymbolIndex(instance));
        world->InsertVob(npc);
        npc->Ctrl();
        return npc;
    }
    bool Shown(int bar) const { return oCGameTestAccess::StatusBar(*game, bar)->GetOwner() == zCView::screenView; }
    oCViewStatusBar& Bar(int bar) const { return *oCGameTestAccess::StatusBar(*game, bar); }

    HudGame* game = nullptr;
    oCWorld* world = nullptr;
    ScriptedNpc* player = nullptr;
    ScriptedNpc* other = nullptr;
};

}  // namespace

TEST_F(HudTest, HealthBarPreviewsTheSelectedPotion) {
    game->UpdateStatusBars();
    ASSERT_TRUE(Shown(oCGame::BAR_HEALTH));
    EXPECT_FLOAT_EQ(Bar(oCGame::BAR_HEALTH).GetLimitHigh(), 100.0f);
    EXPECT_FLOAT_EQ(Bar(oCGame::BAR_HEALTH).GetValue(), 40.0f);

    auto* potion = new oCItem("ITPO_HEALTH", 1);
    potion->GetScriptBlock()->SetInt(oCItem::OFS_FOOD_AMOUNT, 25);
    player->StoreInInventory(potion);
    potion->Release();
    player->QueryInventory().Open(0);
    game->UpdateStatusBars();
    EXPECT_FLOAT_EQ(Bar(oCGame::BAR_HEALTH).GetValue(), 65.0f);
    EXPECT_FLOAT_EQ(Bar(oCGame::BAR_HEALTH).GetPreviewValue(), 40.0f);
    player->QueryInventory().Close();
}

TEST_F(HudTest, ManaBarOnlyInMagicModeOrInventoryAndWithMana) {
    player->GetScriptBlock()->SetInt(oCNpc::OFS_FIGHTMODE, 7);
    player->AssignAttribute(oCNpc::ATR_MANA_MAX, 0);
    game->UpdateStatusBars();
    EXPECT_FALSE(Shown(oCGame::BAR_MANA)) << "no mana, no bar, even in the magic mode";
    player->AssignAttribute(oCNpc::ATR_MANA_MAX, 20);
    player->AssignAttribute(oCNpc::ATR_MANA, 5);
    game->UpdateStatusBars();
    EXPECT_TRUE(Shown(oCGame::BAR_MANA));
    EXPECT_FLOAT_EQ(Bar(oCGame::BAR_MANA).GetLimitHigh(), 20.0f);
    player->GetScriptBlock()->SetInt(oCNpc::OFS_FIGHTMODE, 0);
    game->UpdateStatusBars();
    EXPECT_FALSE(Shown(oCGame::BAR_MANA));
}

TEST_F(HudTest, FocusNameAndBarByHitpointsAndLock) {
    player->AssignFocusVob(other);
    other->AssignAttribute(oCNpc::ATR_HITPOINTS, 30);
    game->UpdateStatusBars();
    EXPECT_EQ(game->GetFocusText(), "Guard");
    ASSERT_TRUE(Shown(oCGame::BAR_FOCUS));
    EXPECT_FLOAT_EQ(Bar(oCGame::BAR_FOCUS).GetPreviewValue(), 30.0f);

    other->AssignAttribute(oCNpc::ATR_HITPOINTS, 0);
    oCGame::SetTargetLocked(true);
    game->UpdateStatusBars();
    EXPECT_EQ(game->GetFocusText(), "Guard (locked)");
    EXPECT_FALSE(Shown(oCGame::BAR_FOCUS)) << "a name but no bar at 0 hitpoints";
}

TEST_F(HudTest, AnInteractiveObjectShowsTheNameItsScriptGivesIt) {
    // The world knows the doors by object names of their own; the focus shows the script's
    // name for the kind of object, or nothing when the script has none.
    struct Case {
        const char* objectName;
        const char* focusName;
        const char* shown;
    };
    const Case cases[] = {{"STOREROOM_DOOR", "DOOR", "Door"}, {"LEVER", "", ""}, {"WELL", "WELL", ""}};
    for (const Case& c : cases) {
        auto* mob = new oCMOB();
        mob->SetObjectName(c.objectName);
        if (*c.focusName) mob->SetFocusName(zSTRING("MOBNAME_") + c.focusName);
        player->AssignFocusVob(mob);
        game->UpdateStatusBars();
        EXPECT_EQ(game->GetFocusText(), c.shown) << c.objectName;
        EXPECT_FALSE(Shown(oCGame::BAR_FOCUS));
        player->AssignFocusVob(nullptr);
        mob->Release();
    }
}

TEST_F(HudTest, TheFocusNameStaysOnTheScreenAtBothEdges) {
    auto* camera = new zCViewCamera();
    camera->BindView(zCView::screenView);
    game->AssignCamera(camera);
    player->AssignFocusVob(other);
    other->AssignAttribute(oCNpc::ATR_HITPOINTS, 30);
    const int width = zCView::screenView->GetTextWidth(zSTRING("Guard\n"));
    struct Row {
        const char* what;
        float x;  // in front of the camera, 1000 units away
        int atX;
    } const rows[] = {
        {"far to the left", -5000.0f, 0},
        {"straight ahead", 0.0f, zCView::screenView->ToVirtualX(400) - width / 2},
        {"far to the right", 5000.0f, 8191 - width},
    };
    for (const Row& r : rows) {
        other->SetWorldPos(zVECTOR3(r.x, 0, 1000));
        game->UpdateStatusBars();
        int x = -1, y = -1;
        game->GetFocusTextPosition(x, y);
        EXPECT_EQ(x, r.atX) << r.what;
        EXPECT_GE(y, zCView::screenView->GetLineHeight()) << r.what;
    }
}

TEST_F(HudTest, SpotsAreYellowWhenThePlayerMayUseThemElseRed) {
    auto* camera = new zCViewCamera();
    camera->BindView(zCView::screenView);
    auto* eye = new zCVob();
    game->AttachCamera(eye, camera);
    game->SetShowSpots(true);
    struct Row {
        const char* name;
        zVECTOR3 at;
        bool taken;  // held by another NPC for a while
    } const rows[] = {
        {"FREE", zVECTOR3(-200, 0, 500), false},
        {"TAKEN", zVECTOR3(200, 0, 500), true},
        {"FAR", zVECTOR3(0, 0, 5000), false},
    };
    std::vector<zCVobSpot*> spots;
    for (const Row& r : rows) {
        auto* spot = new zCVobSpot();
        spot->SetObjectName(r.name);
        world->InsertVob(spot);
        spot->SetWorldPos(r.at);
        if (r.taken) spot->MarkAsUsed(1.0e9f, other);
        spots.push_back(spot);
    }
    const int before = zlineCache.GetCount();
    game->DrawSpots();
    int yellow = 0, red = 0;
    for (int i = before; i < zlineCache.GetCount(); ++i) {
        const zRGBA c = zlineCache.GetLine(i).color;
        if (c == zRGBA(255, 255, 0, 255)) ++yellow;
        else if (c == zRGBA(255, 0, 0, 255)) ++red;
    }
    EXPECT_EQ(yellow, 12) << "the free spot's box";
    EXPECT_EQ(red, 12) << "the taken spot's box; the far one draws nothing";
    for (zCVobSpot* spot : spots) {
        world->DetachVob(spot);
        spot->Release();
    }
}

TEST_F(HudTest, NothingShowsDuringAGlobalCutsceneOrWithTheBarsOff) {
    player->AssignFocusVob(other);
    other->AssignAttribute(oCNpc::ATR_HITPOINTS, 30);
    game->global = true;
    game->UpdateStatusBars();
    for (int bar = 0; bar < oCGame::kNumStatusBars; ++bar) EXPECT_FALSE(Shown(bar)) << bar;
    EXPECT_EQ(game->GetFocusText(), "");

    game->global = false;
    game->UpdateStatusBars();
    EXPECT_TRUE(Shown(oCGame::BAR_HEALTH));
    game->SetStatusBarsVisible(false);
    for (int bar = 0; bar < oCGame::kNumStatusBars; ++bar) EXPECT_FALSE(Shown(bar)) << "taken off at once " << bar;
    game->UpdateStatusBars();
    EXPECT_FALSE(Shown(oCGame::BAR_HEALTH));
}

TEST_F(HudTest, TheRightMouseButtonSkipsThePartnersSpokenLine) {
    CGameManager manager;
    manager.AssignSession(game);
    game->AssignCamera(new zCViewCamera());
    auto* cutscenes = new oCCSManager();
    zCCSPlayer* lines = cutscenes->NewPlayer(world);
    // Without a talk partner there is nothing to skip: the key goes on.
    world->SetCutscenePlayer(lines);
    EXPECT_EQ(manager.HandleInput(MOUSE_BUTTONRIGHT), 0);

    // The partner's line: an output unit of the library, played in the
    // world's cutscene player.
    player->SetTalkPartner(other);
    auto* unit = new zCCSBlock();
    unit->SetBlockName("DIA_LINE");
    auto* atomic = new zCCSAtomicBlock();
    auto* spoken = new oCMsgConversation(oCMsgConversation::EV_PLAYANISOUND, "LINE.WAV", "Hello");
    atomic->SetCommand(spoken);
    spoken->Release();
    unit->InsertChild(atomic, 0);
    atomic->Release();
    const int index = cutscenes->AddToLibrary(unit);
    unit->Release();
    ASSERT_GE(index, 0);
    ASSERT_NE(lines->PlayOutputUnit(index, other), nullptr);
    zCEventManager* events = other->GetEventManager(0);
    ASSERT_TRUE(events->HasCutscene());
    ASSERT_GT(events->CountMessages(), 0);
    zCEventMessage* line = events->MessageAt(0);
    line->AddReference();
    // A world without a cutscene player plays no lines: the key is not taken.
    world->SetCutscenePlayer(nullptr);
    EXPECT_EQ(manager.HandleInput(MOUSE_BUTTONRIGHT), 0);
    EXPECT_FALSE(line->IsMarkedDeleted());
    EXPECT_TRUE(events->HasCutscene());
    world->SetCutscenePlayer(lines);
    EXPECT_EQ(manager.HandleInput(MOUSE_BUTTONRIGHT), 1);
    EXPECT_EQ(lines->FindContextByMainRoleVob(other), nullptr) << "the output unit is stopped";
    EXPECT_TRUE(line->IsMarkedDeleted() || events->CountMessages() == 0);
    EXPECT_FALSE(events->HasCutscene());
    EXPECT_EQ(manager.HandleInput(MOUSE_BUTTONRIGHT), 0) << "nothing left to skip";
    line->Release();
    player->ClearTalkPartner();
    player->AssignFocusVob(nullptr);
    world->SetCutscenePlayer(nullptr);
    lines->Release();
    cutscenes->Release();
    manager.AssignSession(nullptr);
    game = nullptr;
}

TEST_F(HudTest, TheRightMouseButtonStopsAGlobalCutscenePastItsLockedBlocks) {
    CGameManager manager;
    manager.AssignSession(game);
    game->AssignCamera(new zCViewCamera());
    auto* cutscenes = new oCCSManager();
    zCCSPlayer* playing = cutscenes->NewPlayer(world);
    world->SetCutscenePlayer(playing);
    // A global cutscene of one block whose main role is a plain object.
    auto* stage = new zCVob();
    stage->SetObjectName("STAGE");
    world->InsertVob(stage);
    auto* cs = new zCCutscene();
    zCCSProps* props = cutscenes->NewProperties();
    cs->InitNewCutscene(props);
    props->Release();
    cs->GetProperties()->globalCutscene = 1;
    cs->GetProperties()->numLockedBlocks = 1;
    auto* block = new zCCSAtomicBlock();
    zCEventMessage* message = cutscenes->CreateOutputUnitMessage(0);
    block->SetCommand(message);
    message->Release();
    cs->GetChild(0)->InsertChild(block, 0);
    block->Release();
    zCCSCutsceneContext* running = playing->StartCutscene(cs, stage, "");
    cs->Release();
    ASSERT_NE(running, nullptr);
    running->AddReference();  // a stopped cutscene leaves the play list
    playing->ProcessList(zVECTOR3(0, 0, 0), 0, 0, 0);
    ASSERT_TRUE(running->IsRunning());
    ASSERT_TRUE(game->IsGlobalCutsceneRunning());
    // The talk partner's line is not what the key is for while it runs.
    player->SetTalkPartner(other);

    struct Row {
        const char* what;
        int lockedBlocks;
        bool runsOn;
    } rows[] = {{"its first block is locked", 1, true}, {"nothing locked", 0, false}};
    for (const Row& r : rows) {
        running->GetProperties()->numLockedBlocks = r.lockedBlocks;
        EXPECT_EQ(manager.HandleInput(MOUSE_BUTTONRIGHT), 1) << "the key is taken: " << r.what;
        EXPECT_EQ(running->IsRunning(), r.runsOn) << r.what;
        EXPECT_EQ(game->IsGlobalCutsceneRunning(), r.runsOn) << r.what;
    }
    // With the cutscene over the key finds no partner's line to skip.
    EXPECT_EQ(manager.HandleInput(MOUSE_BUTTONRIGHT), 0);

    player->ClearTalkPartner();
    running->Release();
    playing->StopAndUnregister();
    world->SetCutscenePlayer(nullptr);
    playing->Release();
    cutscenes->Release();
    world->DetachVob(stage);
    stage->Release();
    manager.AssignSession(nullptr);
    game = nullptr;
}

TEST_F(HudTest, DebugLinesShowFarClipFogAndTheRoutineOfTheDebugNpc) {
    game->AssignCamera(new zCViewCamera());
    zCSkyControler* sky = world->PickSkyControler();
    ASSERT_NE(sky, nullptr);
    sky->SetFarPlane(4500.0f);
    EXPECT_TRUE(game->DebugOverlayLines().empty()) << "every switch off";

    const int L = zCView::screenView->GetLineHeight();
    game->SetShowFarClip(true);
    auto* entry = new oCRtnEntry(8, 0, 20, 0, game->GetGameParser().FindSymbolIndex("ITPO_HEALTH"), "WP_GATE", -1);
    game->GetRoutineManager()->InsertEntry(other, entry);
    game->SetRoutineDebugNpc(other);
    auto lines = game->DebugOverlayLines();
    // The routine list drawn below them.
    for (const auto& [y, text] : game->GetRoutineManager()->RoutineListLines(1500, L, other))
        lines.push_back({0, y, text});
    // Where the line that begins with the text stands ("(none)" when none does).
    auto where = [&](const std::string& start) -> std::string {
        for (const auto& line : lines)
            if (std::string(line.text.c_str()).rfind(start, 0) == 0)
                return std::to_string(line.x) + "," + std::to_string(line.y) + " " + line.text.c_str();
        return "(none)";
    };
    auto at = [](int y, const std::string& text) { return "0," + std::to_string(y) + " " + text; };
    EXPECT_EQ(where("farclipz: "),
              at(2 * L + 1200, "farclipz: " + Formatted(game->QueryCamera()->GetFarClipDistance())));
    EXPECT_EQ(where("userFogFar: "), at(3 * L + 1200, "userFogFar: " + Formatted(4500.0f)));
    EXPECT_EQ(where("userFogFarScale: "), at(4 * L + 1200, "userFogFarScale: " + Formatted(sky->GetFarPlaneScale())));
    EXPECT_EQ(where("0 tris"), at(0, "0 tris"));
    EXPECT_EQ(where("Guard"), at(1500, "Guard"));
    const std::string routine = game->GetRoutineManager()->FormatEntry(entry).c_str();
    EXPECT_EQ(where(routine), at(1500 + L, routine));
    game->SetRoutineDebugNpc(nullptr);
    game->GetRoutineManager()->RemoveRoutine(other);
}
