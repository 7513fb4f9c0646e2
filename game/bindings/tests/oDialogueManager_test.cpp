// Conversations driven headless through the dialogue manager: the script's
// AI_ProcessInfos queues the request on the NPC, the NPC's queue starts the
// manager, info functions queue real spoken lines on both speakers, and the
// test picks lines of the choice list with the number and Return keys.
#include "game/bindings/tests/oGameExternal_queuesupport.h"

#include "engine/camera/zAICamera.h"
#include "engine/camera/zCCSCutscene.h"
#include "engine/foundation/zTimer.h"
#include "engine/ui/zFont.h"
#include "engine/ui/zInput.h"
#include "engine/ui/zView.h"
#include "engine/ui/zViewDialog.h"
#include "game/items/oDialogueManager.h"
#include "game/items/oMobInter.h"
#include "game/items/oViewDialogItemContainer.h"
#include "game/items/oViewDialogTrade.h"
#include "game/session/oInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using bindingstest::QueueTest;

// LOG collects the digits of what ran, in order.
const char* const kDialogue =
    "FUNC INT YES() { return 1; }; VAR INT LOG; VAR INT OPEN_DOOR;\n"
    "FUNC VOID SAY(VAR INT N) { LOG = LOG * 10 + N; };\n"
    "INSTANCE NPC_C(C_NPC) { ID = 3; }; INSTANCE C(C_NPC);\n"
    "FUNC VOID IMP1() { AI_OUTPUT(SELF, OTHER, \"IMP1\"); SAY(1); };\n"
    "FUNC VOID IMP2() { AI_OUTPUT(SELF, OTHER, \"IMP2\"); SAY(2); };\n"
    "FUNC VOID IMP3() { AI_OUTPUT(SELF, OTHER, \"IMP3\"); SAY(3); };\n"
    "INSTANCE A_IMP1(C_INFO) { NPC = NPC_A; NR = 1; IMPORTANT = 1; CONDITION = YES; INFORMATION = IMP1; };\n"
    "INSTANCE A_IMP2(C_INFO) { NPC = NPC_A; NR = 2; IMPORTANT = 1; CONDITION = YES; INFORMATION = IMP2; };\n"
    "INSTANCE A_IMP3(C_INFO) { NPC = NPC_A; NR = 3; IMPORTANT = 1; CONDITION = YES; INFORMATION = IMP3; };\n"
    "FUNC VOID TRADE_INFO() { AI_OUTPUT(OTHER, SELF, \"SHOW\"); SAY(4); };\n"
    "FUNC VOID CHOICE_ONE() { SAY(6); INFO_ADDCHOICE(A_CHOOSE, \"One\", CHOICE_ONE); };\n"
    "FUNC VOID CHOICE_TWO() { SAY(7); };\n"
    "FUNC VOID CHOOSE_INFO() { SAY(5); INFO_ADDCHOICE(A_CHOOSE, \"One\", CHOICE_ONE);\n"
    "  INFO_ADDCHOICE(A_CHOOSE, \"Two\", CHOICE_TWO); };\n"
    "FUNC VOID BYE_INFO() { SAY(8); AI_STOPPROCESSINFOS(SELF); };\n"
    "FUNC INT DOOR_OPEN() { return OPEN_DOOR; };\n"
    "INSTANCE A_TRADE(C_INFO) { NPC = NPC_A; NR = 10; CONDITION = YES; INFORMATION = TRADE_INFO;\n"
    "  DESCRIPTION = \"Trade\"; TRADE = 1; PERMANENT = 1; };\n"
    "INSTANCE A_CHOOSE(C_INFO) { NPC = NPC_A; NR = 11; CONDITION = YES; INFORMATION = CHOOSE_INFO;\n"
    "  DESCRIPTION = \"Choose\"; };\n"
    "INSTANCE A_DOOR(C_INFO) { NPC = NPC_A; NR = 12; CONDITION = DOOR_OPEN; DESCRIPTION = \"Door\"; };\n"
    "INSTANCE A_BYE(C_INFO) { NPC = NPC_A; NR = 13; CONDITION = YES; INFORMATION = BYE_INFO;\n"
    "  DESCRIPTION = \"Bye\"; PERMANENT = 1; };\n"
    "INSTANCE B_ONLY(C_INFO) { NPC = NPC_B; NR = 1; IMPORTANT = 1; CONDITION = YES; INFORMATION = IMP1; };\n"
    "FUNC VOID TALK_A() { AI_PROCESSINFOS(A); }; FUNC VOID TALK_B() { AI_PROCESSINFOS(B); };\n"
    "FUNC VOID TALK_C() { AI_PROCESSINFOS(C); };\n"
    "INSTANCE ITMI_GOLD(C_ITEM) { MAINFLAG = 1; FLAGS = 2097152; VALUE = 1; };\n"
    "INSTANCE ITMI_RING(C_ITEM) { MAINFLAG = 1; VALUE = 50; };\n"
    "FUNC VOID PLAYER_TRADE_NOT_ENOUGH_GOLD() { SAY(9); };\n";

constexpr int kReturn = 28;

class DialogueTest : public QueueTest {
protected:
    void SetUp() override {
        QueueTest::SetUp();
        zoptions->SetBool("GAME", "animatedWindows", false);
        Compile(kDialogue);
        c = Place("NPC_C", "C", zVECTOR3(-300, 0, 0));
        game->RebuildInfoList();
        manager = game->GetDialogueManager();
        // Lines are kept only with a font.
        manager->GetChoiceView()->SetFont(&font);
        manager->GetDebugView()->SetFont(&font);
    }
    int Log() {
        int value = 0;
        Parser().FindSymbol("LOG")->GetIntValue(value);
        return value;
    }
    void Frame() {
        ztimer.SetFrameTime(100);
        zCEventManager::ProcessActiveManagers();
        if (manager->QueryWaitingForEnd()) manager->Update();
    }
    // Frames until the condition holds; false after too many.
    bool RunUntil(const std::function<bool()>& done, int most = 400) {
        for (int i = 0; i < most; ++i) {
            if (done()) return true;
            Frame();
        }
        return done();
    }
    // At least one frame, so that a confirmed line is acted on first.
    bool WaitForList() {
        Frame();
        return RunUntil([this] { return manager->IsWaitingForSelection() && manager->GetMode() != 3; });
    }
    std::vector<std::string> Lines() {
        std::vector<std::string> out;
        for (zCViewPrintLine* line : manager->GetChoiceView()->GetLines()) out.emplace_back(line->text);
        return out;
    }
    // Picks a line by its number key and confirms it.
    void Choose(int index) {
        zCViewDialogChoice* view = manager->GetChoiceView();
        view->HandleInput(index == 0 ? 11 : index + 1);
        ASSERT_EQ(view->GetSelectedIndex(), index);
        view->HandleInput(kReturn);
    }
    bool Ended() {
        Frame();
        return RunUntil([this] { return manager->HasFinished(); });
    }

    zCTextFont font;
    oCNpc* c = nullptr;
    oCDialogueManager* manager = nullptr;
};

TEST_F(DialogueTest, ImportantPhaseSkipsToldInfosThenListsNormalInfos) {
    Call("TALK_A");
    ASSERT_TRUE(WaitForList());
    // The count taken at the start bounds the phase and the index skips the
    // told info: IMP1 and IMP3 run, IMP2 waits for another conversation.
    EXPECT_EQ(Log(), 13);
    EXPECT_EQ(manager->GetImportantMax(), 3);
    EXPECT_EQ(manager->GetMode(), oCDialogueManager::INFO_MGR_MODE_INFO);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Trade", "Choose", "Bye"}));
    // The hero stands still and the status bars are hidden meanwhile.
    EXPECT_TRUE(hero->IsMoveLocked());
    EXPECT_FALSE(game->AreStatusBarsVisible());
    EXPECT_EQ(manager->GetNpc(), a);
    EXPECT_EQ(manager->GetPlayer(), hero);

    // A second request while the conversation runs queues nothing.
    const std::string queued = QueueText(a);
    Call("TALK_A");
    EXPECT_EQ(QueueText(a), queued);

    // The end info's function asks the conversation to stop.
    Choose(2);
    ASSERT_TRUE(Ended());
    EXPECT_EQ(Log(), 138);
    EXPECT_FALSE(hero->IsMoveLocked());
    EXPECT_TRUE(game->AreStatusBarsVisible());
    EXPECT_EQ(manager->GetNpc(), nullptr);
    EXPECT_TRUE(RunUntil([this] { return QueueText(a).empty(); }));
}

TEST_F(DialogueTest, TheDialogueCameraHoldsBothSpeakersUntilTheEnd) {
    // A camera AI that loads no modes keeps the targets it is given.
    const int changesAllowed = zCAICamera::camChangesAllowed;
    auto* camera = new zCAICamera();
    zCAICamera::camChangesAllowed = 0;
    game->UseCameraAI(camera);
    camera->Release();
    Call("TALK_A");
    ASSERT_TRUE(WaitForList());
    EXPECT_EQ(camera->GetTargetList(), (std::vector<zCVob*>{hero, a}));
    manager->Exit();
    ASSERT_TRUE(Ended());
    EXPECT_TRUE(camera->GetTargetList().empty());
    zCAICamera::camChangesAllowed = changesAllowed;
}

TEST_F(DialogueTest, ASpeakerInACutsceneDropsTheRequest) {
    auto* unit = new zCCutscene();
    a->GetEventManager(0)->AssignCutscene(unit);
    unit->Release();
    Call("TALK_A");
    ASSERT_NE(QueueText(a), "") << "the request is queued";
    RunUntil([this] { return QueueText(a).empty(); }, 20);
    EXPECT_EQ(QueueText(a), "") << "and dropped";
    EXPECT_TRUE(manager->HasFinished());
    EXPECT_EQ(manager->GetNpc(), nullptr);
    EXPECT_FALSE(hero->IsMoveLocked());
    EXPECT_EQ(Log(), 0);
    a->GetEventManager(0)->AssignCutscene(nullptr);
    // Without the cutscene the same request starts the conversation.
    Call("TALK_A");
    ASSERT_TRUE(WaitForList());
    EXPECT_EQ(manager->GetNpc(), a);
    manager->Exit();
    ASSERT_TRUE(Ended());
}

TEST_F(DialogueTest, ConversationsWithoutNormalInfos) {
    // Only important infos: the conversation ends by itself, no list shown.
    Call("TALK_B");
    ASSERT_TRUE(Ended());
    EXPECT_EQ(Log(), 1);
    EXPECT_TRUE(manager->GetChoiceView()->GetLines().empty() || manager->GetIndexBye() == -1);
    EXPECT_FALSE(hero->IsMoveLocked());

    // No info at all: the single end line, and choosing it ends.
    Call("TALK_C");
    ASSERT_TRUE(WaitForList());
    EXPECT_EQ(Lines(), (std::vector<std::string>{"ENDE."}));
    EXPECT_EQ(manager->GetIndexBye(), 0);
    Choose(0);
    ASSERT_TRUE(Ended());
    EXPECT_TRUE(game->AreStatusBarsVisible());
}

TEST_F(DialogueTest, ChoicesShowNewestFirstAndATakenChoiceGoesBeforeItsFunctionRuns) {
    Call("TALK_A");
    ASSERT_TRUE(WaitForList());
    Choose(1);  // "Choose"
    ASSERT_TRUE(WaitForList());
    EXPECT_EQ(manager->GetMode(), oCDialogueManager::INFO_MGR_MODE_CHOICE);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Two", "One"}));
    // "One" adds itself again: had the old one been removed after the
    // function ran, the new one would be gone.
    Choose(1);
    ASSERT_TRUE(WaitForList());
    EXPECT_EQ(Lines(), (std::vector<std::string>{"One", "Two"}));
    Choose(1);  // "Two": the last but one choice
    ASSERT_TRUE(WaitForList());
    Choose(0);  // "One" again, adding itself once more
    ASSERT_TRUE(WaitForList());
    EXPECT_EQ(Lines(), (std::vector<std::string>{"One"}));
    EXPECT_EQ(Log(), 135676);
    manager->GetInfo()->DropAllChoices();
    Choose(0);
    // No choice left: back to the info list, where the told info is gone.
    ASSERT_TRUE(WaitForList());
    EXPECT_EQ(manager->GetMode(), oCDialogueManager::INFO_MGR_MODE_INFO);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Trade", "Bye"}));
    manager->Exit();
    ASSERT_TRUE(Ended());
}

TEST_F(DialogueTest, TradeOpensAfterTheInfoAndLeavingItShowsTheListAgain) {
    for (auto [npc, instance, amount] : {std::tuple{a, "ITMI_RING", 1}, std::tuple{hero, "ITMI_GOLD", 49}}) {
        auto* item = static_cast<oCItem*>(world->CreateVobFromInstance(oCWorld::kKindItem, instance));
        item->SetAmount(amount);
        npc->QueryInventory().Insert(item);
        item->Release();
    }
    Call("TALK_A");
    ASSERT_TRUE(WaitForList());
    Choose(0);
    ASSERT_TRUE(RunUntil([this] { return manager->GetMode() == 3 && manager->IsWaitingForSelection(); }));
    EXPECT_EQ(Log(), 134);
    oCViewDialogTrade* trade = manager->GetTradeView();
    EXPECT_EQ(trade->GetTrader(), a);
    // 49 gold for a ring of value 50: the ring stays and the script hears of it.
    ASSERT_EQ(trade->GetGoods()->GetNumItems(), 1);
    trade->BuySelected(1);
    EXPECT_EQ(a->QueryInventory().GetAmount(Parser().FindSymbolIndex("ITMI_RING")), 1);
    EXPECT_EQ(hero->QueryInventory().GetAmount(Parser().FindSymbolIndex("ITMI_GOLD")), 49);
    EXPECT_EQ(QueueText(hero), Expand("MANIP EV_CALLSCRIPT state={PLAYER_TRADE_NOT_ENOUGH_GOLD}"));
    Frame();
    EXPECT_EQ(Log(), 1349);
    EXPECT_EQ(trade->GetPlayer(), hero);
    EXPECT_EQ(a->GetExchangePartner(), hero);
    EXPECT_EQ(hero->GetExchangePartner(), a);
    Frame();
    EXPECT_EQ(manager->GetMode(), 3);  // trade stays until left
    trade->EndTrade();
    ASSERT_TRUE(WaitForList());
    EXPECT_EQ(a->GetExchangePartner(), nullptr);
    EXPECT_EQ(hero->GetExchangePartner(), nullptr);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Trade", "Choose", "Bye"}));
    Choose(2);
    ASSERT_TRUE(Ended());

    // Ended from outside while the trade screen is open: the screen lets go
    // of the keys and the partners of each other.
    Call("TALK_A");
    ASSERT_TRUE(WaitForList());
    Choose(0);
    ASSERT_TRUE(RunUntil([this] { return manager->GetMode() == 3 && manager->IsWaitingForSelection(); }));
    manager->Exit();
    ASSERT_TRUE(Ended());
    EXPECT_FALSE(trade->IsActive());
    EXPECT_EQ(trade->HandleInput(30), 0);
    EXPECT_EQ(a->GetExchangePartner(), nullptr);
    EXPECT_EQ(hero->GetExchangePartner(), nullptr);
    EXPECT_EQ(hero->exchangeContainer, nullptr);
}

// The trader deleted while the trade screen is open: the trade ends at
// once, the conversation with the next step, and the hero is free again and
// may talk to someone else.
TEST_F(DialogueTest, ATraderDeletedDuringTheTradeEndsTheConversation) {
    Call("TALK_A");
    ASSERT_TRUE(WaitForList());
    Choose(0);
    ASSERT_TRUE(RunUntil([this] { return manager->GetMode() == 3 && manager->IsWaitingForSelection(); }));
    oCViewDialogTrade* trade = manager->GetTradeView();
    ASSERT_EQ(trade->GetTrader(), a);
    // A goes: out of the world, his queue emptied, the last reference let go.
    if (zCEventManager* queue = a->GetEventManager(1)) queue->ReleaseAllMessages();
    world->DetachVob(a);
    npcs.erase(std::remove(npcs.begin(), npcs.end(), a), npcs.end());
    Parser().BindInstance("A", nullptr);
    ASSERT_EQ(a->GetRefCtr(), 1);
    a->Release();
    a = nullptr;
    EXPECT_EQ(trade->GetTrader(), nullptr);
    EXPECT_TRUE(trade->IsFinished());
    EXPECT_FALSE(trade->IsActive());
    EXPECT_EQ(hero->GetExchangePartner(), nullptr);
    EXPECT_EQ(hero->exchangeContainer, nullptr);
    ASSERT_TRUE(RunUntil([this] { return manager->HasFinished(); }));
    EXPECT_FALSE(hero->IsMoveLocked());
    Call("TALK_B");
    ASSERT_TRUE(RunUntil([this] { return !manager->HasFinished(); }));
    manager->Exit();
    ASSERT_TRUE(Ended());
}

TEST_F(DialogueTest, ALineThatNamesNoAvailableInfoAnyMoreReopensTheList) {
    Parser().FindSymbol("OPEN_DOOR")->SetIntValue(1);
    Call("TALK_A");
    ASSERT_TRUE(WaitForList());
    ASSERT_EQ(Lines(), (std::vector<std::string>{"Trade", "Choose", "Door", "Bye"}));
    // The door closes between showing and choosing; "Bye" then is line 2.
    Parser().FindSymbol("OPEN_DOOR")->SetIntValue(0);
    Choose(3);
    ASSERT_TRUE(WaitForList());
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Trade", "Choose", "Bye"}));
    EXPECT_EQ(Log(), 13);
    Choose(2);
    ASSERT_TRUE(Ended());
}

TEST_F(DialogueTest, TheObjectTheHeroUsedGoesOneStateBackAtTheEnd) {
    auto* bench = new oCMobInter();
    world->InsertVob(bench);
    hero->AssignInteractMob(bench);
    Call("TALK_C");
    ASSERT_TRUE(WaitForList());
    EXPECT_EQ(bench->GetEventManager(1) ? bench->GetEventManager(1)->CountMessages() : 0, 0);
    Choose(0);
    ASSERT_TRUE(Ended());
    zCEventManager* queue = bench->GetEventManager(1);
    ASSERT_NE(queue, nullptr);
    ASSERT_EQ(queue->CountMessages(), 1);
    auto* change = zDYNAMIC_CAST<oCMobMsg>(queue->MessageAt(0));
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(change->GetSubType(), oCMobMsg::EV_STARTSTATECHANGE);
    EXPECT_EQ(change->GetNpc(), hero);
    EXPECT_EQ(change->from, 0);
    EXPECT_EQ(change->to, -1);
    queue->ReleaseAllMessages();
    hero->AssignInteractMob(nullptr);
    world->DetachVob(bench);
    bench->Release();
}

TEST_F(DialogueTest, WithoutAHeroNothingStarts) {
    oplayer = nullptr;
    Call("TALK_A");
    RunUntil([this] { return QueueText(a).empty(); }, 20);
    EXPECT_EQ(QueueText(a), "");
    EXPECT_TRUE(manager->HasFinished());
    EXPECT_EQ(Log(), 0);
}

TEST_F(DialogueTest, ChoiceListStandsOnTheBottomEdgeAndAnimatesAfterTheOption) {
    struct Screen {
        int width, height;
    };
    for (const Screen s : {Screen{640, 480}, Screen{800, 600}, Screen{1920, 1080}}) {
        zCView::InitScreenView(s.width, s.height, 32, nullptr);
        manager->ApplyWindowAnimation();
        int x, y, w, h;
        manager->GetChoiceView()->GetVirtualOrigin(x, y);
        manager->GetChoiceView()->GetVirtualExtent(w, h);
        EXPECT_EQ(y + h, 8192) << s.width;
        EXPECT_EQ(x + w / 2, 4100) << s.width;
        EXPECT_EQ(w, zCView::screenView->ToVirtualX(800)) << s.width;
        if (s.height == 600) EXPECT_EQ(h, 2048);
    }
    zCView::ReleaseScreenView();
    EXPECT_EQ(manager->GetChoiceView()->GetOpenEffect(), VIEW_FX_NONE);
    EXPECT_EQ(manager->GetChoiceView()->GetOpenDuration(), 0.0f);
    // Changed options reach the conversation's windows through the session.
    zoptions->SetBool("GAME", "animatedWindows", true);
    game->ApplyWindowAnimation();
    EXPECT_EQ(manager->GetChoiceView()->GetOpenEffect(), VIEW_FX_ZOOM);
    EXPECT_EQ(manager->GetChoiceView()->GetOpenDuration(), 500.0f);
    EXPECT_EQ(manager->GetDebugView()->GetOpenEffect(), VIEW_FX_FADE);
}

TEST_F(DialogueTest, DebugDisplayListsTheStateAndHoldsTheHero) {
    Call("TALK_A");
    ASSERT_TRUE(WaitForList());
    manager->ToggleDebugDisplay();
    std::vector<std::string> lines;
    for (zCViewPrintLine* line : manager->GetDebugView()->GetLines()) lines.emplace_back(line->text);
    ASSERT_GE(lines.size(), 12u);
    EXPECT_EQ(lines[0], "IsDone:                FALSE");
    EXPECT_EQ(lines[7], "Mode:                  INFO_MGR_MODE_INFO");
    EXPECT_EQ(lines[10], "ImportantMax:          3");
    EXPECT_EQ(lines.back(), "Last Method:\t\t\t Update");
    manager->ToggleDebugDisplay();
    manager->Exit();
    ASSERT_TRUE(Ended());
}

// Shift+F4 among the developer keys shows and hides the debug display;
// F4 alone leaves it alone.
class ShiftKeys : public zCInput {
public:
    int IsKeyDown(int code) override { return code == 42 && shift ? 1 : 0; }
    void ProcessInputEvents() override {}
    bool shift = false;
};

TEST_F(DialogueTest, ShiftF4TogglesTheDebugDisplay) {
    constexpr int kF4 = 62;
    ShiftKeys keys;
    zCInput* kept = zinput;
    zinput = &keys;
    hero->AssignMoveLock(false);
    game->DevTestKeys(kF4);
    EXPECT_TRUE(manager->GetDebugView()->GetLines().empty());
    EXPECT_FALSE(hero->IsMoveLocked());
    keys.shift = true;
    game->DevTestKeys(kF4);
    ASSERT_FALSE(manager->GetDebugView()->GetLines().empty());
    EXPECT_EQ(std::string(manager->GetDebugView()->GetLines().front()->text), "IsDone:                TRUE");
    EXPECT_TRUE(hero->IsMoveLocked());
    game->DevTestKeys(kF4);
    EXPECT_FALSE(hero->IsMoveLocked());
    zinput = kept;
}

}  // namespace
