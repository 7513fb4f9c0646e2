// Spoken lines, looking and pointing, questions, talk partners and the end
// of a trade exchange, through the NPC's message executor.
#include "game/npc/tests/oScriptedAniCtrl.h"

#include "engine/camera/zCCSCutscene.h"
#include "engine/camera/zCCSLib.h"
#include "engine/camera/zCCSManager.h"
#include "engine/camera/zCCSPlayer.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/spatial/tests/bsp_testsupport.h"
#include "engine/ui/tests/zView_testsupport.h"
#include "engine/ui/zView.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zVobMisc.h"
#include "game/items/oItem.h"
#include "game/items/oItemContainer.h"
#include "game/magic/oVisualFX.h"
#include "game/magic/tests/oVisualFX_demoClasses.h"
#include "game/magic/tests/oVisualFX_testaccess.h"
#include "game/npc/oNPC_Output.h"
#include "game/npc/oNpcMessages.h"
#include "game/npc/tests/oNPC_testaccess.h"
#include "game/session/oGame.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"

#include <gtest/gtest.h>

namespace {

const char* const kScript =
    "CLASS C_NPC { VAR INT ID; };\n"
    "CLASS C_ITEM { VAR INT ID; };\n"
    "INSTANCE SELF(C_NPC); INSTANCE OTHER(C_NPC); INSTANCE ITEM(C_ITEM);\n"
    "INSTANCE PC_HERO(C_NPC) { ID = 1; };\n"
    "INSTANCE NPC_A(C_NPC) { ID = 2; };\n"
    "INSTANCE NPC_B(C_NPC) { ID = 3; };\n"
    "INSTANCE NPC_C(C_NPC) { ID = 4; };\n"
    "INSTANCE ITMI_COIN(C_ITEM) { ID = 5; };\n"
    "VAR INT BYE; VAR INT YES; VAR INT NO;\n"
    "FUNC VOID B_NPCBYE() { BYE = SELF.ID; };\n"
    "FUNC VOID ON_YES() { YES = OTHER.ID; };\n"
    "FUNC VOID ON_NO() { NO = NO + 1; };\n"
    "FUNC VOID ZS_TALK() { };\n"
    "FUNC VOID ZS_TALK_LOOP() { };\n"
    "FUNC VOID R_QUIETSOUND() { STOP_TALK(); };\n"
    "CONST INT SVM_MODULES = 1;\n"
    "CLASS C_SVM { VAR STRING HELLO; VAR STRING SILENT; };\n"
    "INSTANCE SVM_0(C_SVM) { HELLO = \"SVM_0_HELLO\"; SILENT = \"SVM_0_SILENT\"; };\n";

// What a listener's reaction does: it stops the dialogue output of the NPC
// the test names, and notes whether a broadcast was running then.
oCNpc* g_stopTarget = nullptr;
bool g_broadcastSeen = false;
int Ext_StopTalk() {
    g_broadcastSeen = oCNpc::s_talkBroadcastRunning;
    if (g_stopTarget) g_stopTarget->StopDialogueOutput();
    return 0;
}

using Conv = oCMsgConversation;

class GlobalCutsceneGame : public oCGame {
public:
    bool IsGlobalCutsceneRunning() const override { return global; }
    // The session takes the reference.
    void UseCutsceneManager(zCCSManager* manager) { cutsceneManager = manager; }
    bool global = false;
};

class TalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        zInstallObjectFactory(new oCObjectFactory());
        game = new GlobalCutsceneGame();
        ogame = game;
        oCNpc::ResetScriptInfo();
        game->GetGameParser().RegisterExternal("STOP_TALK", &Ext_StopTalk, zPAR_TYPE_VOID);
        ASSERT_EQ(game->GetGameParser().CompileSourceText("TALK.D", kScript), 0);
        ASSERT_GE(game->GetGameParser().LinkCode(), 0);
        game->AssignWorld(theObjectFactory->NewWorld());
        world = game->AsGameWorld();
        player = Make("PC_HERO", zVECTOR3(0, 0, 0));
        oplayer = player;
        a = Make("NPC_A", zVECTOR3(0, 0, 200));
        b = Make("NPC_B", zVECTOR3(200, 0, 0));
        c = Make("NPC_C", zVECTOR3(-200, 0, 0));
        oCNpc::s_shownAnswer = -2;
        oCNpc::s_answerKeyLatch = false;
        ztimer.SetFrameTime(0.0f);
    }
    void TearDown() override {
        ztimer.SetFrameTime(0.0f);
        for (ScriptedNpc* npc : {player, a, b, c})
            if (npc) npc->Release();
        delete game;
        ogame = nullptr;
        oplayer = nullptr;
        zReleaseObjectFactory();
    }
    ScriptedNpc* Make(const char* instance, const zVECTOR3& at) {
        auto* npc = new ScriptedNpc();
        npc->BindScriptInstance(game->GetGameParser().FindSymbolIndex(instance));
        world->InsertVob(npc);
        npc->SetWorldPos(at);
        npc->Ctrl();
        return npc;
    }
    void Talk(oCNpc* npc) { npc->state.BeginState(game->GetGameParser().FindSymbolIndex("ZS_TALK"), true, false); }
    // Queues the message on the NPC and runs the executor on it once; whether
    // it came back finished.
    bool Run(oCNpc* npc, zCEventMessage* message) {
        npc->HandleEventMessage(message, nullptr);
        return message->IsMarkedDeleted();
    }
    Conv* Queue(oCNpc* npc, Conv* message) {
        npc->GetEventManager(0)->Enqueue(message);
        return message;
    }
    int ScriptInt(const char* name) {
        int value = -1;
        if (zCScriptSymbol* sym = game->GetGameParser().FindSymbol(name)) sym->GetIntValue(value);
        return value;
    }

    GlobalCutsceneGame* game = nullptr;
    oCWorld* world = nullptr;
    ScriptedNpc* player = nullptr;
    ScriptedNpc* a = nullptr;
    ScriptedNpc* b = nullptr;
    ScriptedNpc* c = nullptr;
};

}  // namespace

TEST(SpokenLine, DurationComesFromTheSoundElseFromTheClampedText) {
    struct Case {
        float soundMillis;
        int chars;
        float expected;
    } const cases[] = {
        {40.0f, 5, 1000.0f},  // too short a sound: the text, at least a second
        {40.0f, 120, 8000.0f},  // at most eight seconds
        {0.0f, 30, 3000.0f},  // no sound: 100 ms per character
        {50.0f, 20, 2000.0f},  // 50 ms still counts as no sound
        {51.0f, 120, 51.0f},  // a real sound keeps its own length
        {12000.0f, 3, 12000.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(oSpokenLineMillis(c.soundMillis, c.chars, 100), c.expected) << c.soundMillis << " " << c.chars;
    for (const auto& [option, level] : {std::pair{0.0f, 0.0f}, {1.0f, 0.5f}, {2.0f, 1.0f}, {1.5f, 1.0f}})
        EXPECT_FLOAT_EQ(oSpeechReverbLevel(option), level) << option;
}

TEST_F(TalkTest, SubtitleViewAndColourFollowWhoTalksToWhom) {
    const zRGBA white(255, 255, 255, 255), yellow(255, 255, 0, 255), noise(255, 63, 0, 255);
    struct Case {
        const char* what;
        oCNpc* speaker;
        oCNpc* partner;
        bool talkState;
        bool global;
        int kind, view;
        zRGBA color;
    } const cases[] = {
        {"player in a dialogue", player, a, true, false, 1, oCGame::GAME_VIEW_CONVERSATION, white},
        {"NPC to the player", a, player, true, false, 1, oCGame::GAME_VIEW_CONVERSATION, yellow},
        {"player partner, no dialogue", a, player, false, false, 5, oCGame::GAME_VIEW_NOISE, noise},
        {"global cutscene", a, nullptr, false, true, 3, oCGame::GAME_VIEW_CINEMA, white},
        {"two NPCs", a, b, false, false, 2, oCGame::GAME_VIEW_AMBIENT, white},
        {"nobody answers", a, nullptr, false, false, 5, oCGame::GAME_VIEW_NOISE, noise},
    };
    for (const Case& row : cases) {
        for (oCNpc* npc : {player, a, b}) npc->ClearTalkPartner();
        row.speaker->SetTalkPartner(row.partner);
        a->state.ClearAIStates();
        if (row.talkState) Talk(a);
        game->global = row.global;
        const oTSubtitleChoice choice = oChooseSubtitle(*row.speaker);
        EXPECT_EQ(choice.outputKind, row.kind) << row.what;
        EXPECT_EQ(choice.view, row.view) << row.what;
        EXPECT_EQ(choice.color, row.color) << row.what;
        EXPECT_TRUE(choice.shown) << row.what;
    }
}

TEST_F(TalkTest, AFarNpcSpeaksWithoutSubtitleForTheWholeLine) {
    a->SetWorldPos(zVECTOR3(0, 0, 1200));
    auto* line = new Conv(Conv::EV_PLAYSOUND, "", "Hello there");  // 11 characters, no sound
    line->AddReference();
    EXPECT_FALSE(Run(a, line));
    EXPECT_TRUE(line->IsInUse());
    EXPECT_EQ(line->paramA, 1100);
    EXPECT_EQ(line->paramB, 2);  // never given a subtitle view
    ztimer.SetFrameTime(1000.0f);
    EXPECT_FALSE(Run(a, line));
    ztimer.SetFrameTime(100.0f);
    EXPECT_TRUE(Run(a, line));
    line->Release();

    // Near the player the same line gets its subtitle view (noise: nobody answers).
    a->SetWorldPos(zVECTOR3(0, 0, 900));
    auto* near = new Conv(Conv::EV_PLAYSOUND, "", "Hello there");
    near->AddReference();
    EXPECT_FALSE(Run(a, near));
    EXPECT_EQ(near->paramB, 5);
    near->Release();
}

// A line of the NPC to the player in a dialogue: its subtitle's view, the
// conversation view, is on the screen while the line is spoken.
TEST_F(TalkTest, ALineToThePlayerPutsItsSubtitleViewOnTheScreen) {
    zCView::InitScreenView(640, 480, 32, nullptr);
    game->CreateView();
    zCView* view = game->GetGameView(oCGame::GAME_VIEW_CONVERSATION);
    ASSERT_NE(view, nullptr);
    a->SetTalkPartner(player);
    Talk(a);
    auto* line = new Conv(Conv::EV_PLAYSOUND, "", "Good day to you");
    line->AddReference();
    EXPECT_FALSE(Run(a, line));
    EXPECT_EQ(line->paramB, 1);
    EXPECT_TRUE(view->IsChildOf(zCView::screenView));
    line->Release();
    zCView::ReleaseScreenView();
}

// A line nobody answers opens the noise window, which fits its width to the
// text and stands centred.
TEST_F(TalkTest, ANoiseLineOpensItsWindowFittedToTheText) {
    zCView::InitScreenView(640, 480, 32, nullptr);
    game->CreateView();
    zCView* view = game->GetGameView(oCGame::GAME_VIEW_NOISE);
    ASSERT_NE(view, nullptr);
    int x = 0, y = 0, w = 0, h = 0;
    view->GetVirtualSize(w, h);
    const int laidOut = w;
    auto* line = new Conv(Conv::EV_PLAYSOUND, "", "Hm");
    line->AddReference();
    EXPECT_FALSE(Run(a, line));
    EXPECT_EQ(line->paramB, 5);
    view->GetVirtualSize(w, h);
    view->GetVirtualPosition(x, y);
    EXPECT_NE(w, laidOut);
    EXPECT_EQ(x, (8192 - w) / 2);
    EXPECT_TRUE(view->IsChildOf(zCView::screenView));
    EXPECT_TRUE(view->IsOpening());
    line->Release();
    zCView::ReleaseScreenView();
}

TEST_F(TalkTest, GettingUpWhileStandingFinishesAtOnceAndRestartsTheStand) {
    ScriptedAniCtrl& ctrl = a->Ctrl();
    ctrl.Define("T_SIT_2_STAND", 3);
    ctrl.StartStandAni();
    ctrl.started.clear();
    auto* rise = new Conv(Conv::EV_PLAYANI, "T_SIT_2_STAND");
    EXPECT_TRUE(Run(a, rise));
    EXPECT_EQ(ctrl.started, std::vector<std::string>{"S_RUN"});

    // Not standing: the animation plays until it ended.
    ctrl.StartAniId(ctrl.Define("S_SIT", -1));
    ctrl.started.clear();
    auto* again = new Conv(Conv::EV_PLAYANI, "T_SIT_2_STAND");
    again->AddReference();
    EXPECT_FALSE(Run(a, again));
    EXPECT_EQ(ctrl.started, std::vector<std::string>{"T_SIT_2_STAND"});
    EXPECT_TRUE(a->TestBodyStateFlag19());
    for (int i = 0; i < 3; ++i) ctrl.Advance();
    EXPECT_TRUE(Run(a, again));
    EXPECT_FALSE(a->TestBodyStateFlag19());
    again->Release();
}

TEST_F(TalkTest, AnOutputToANpcTalkingToSomeoneElseIsDropped) {
    // a talks with the player; b, the addressee, is busy with c.
    player->SetTalkPartner(a);
    Talk(a);
    b->SetTalkPartner(c);
    for (int type : {Conv::EV_OUTPUTSVM, Conv::EV_OUTPUT}) {
        auto* line = new Conv(static_cast<Conv::TConversationSubType>(type), "$HELLO");
        line->targetVob.Set(b);
        line->number = 7;
        line->AddReference();
        EXPECT_TRUE(Run(a, line));
        EXPECT_EQ(line->number, 7) << "left alone";
        EXPECT_EQ(a->GetTalkPartner(), player);
        line->Release();
    }
    // With b free the unit is looked up (there is none here).
    b->ClearTalkPartner();
    auto* line = new Conv(Conv::EV_OUTPUTSVM, "$HELLO");
    line->targetVob.Set(b);
    line->number = 7;
    line->AddReference();
    EXPECT_TRUE(Run(a, line));
    EXPECT_EQ(line->number, -1);
    line->Release();
}

TEST_F(TalkTest, AStartedStateFlushesTheQueueAndForgetsLookingAndPointing) {
    // Parallel messages queue at the front: the newer look runs first and
    // deletes the older one behind it.
    auto* older = Queue(a, new Conv(Conv::EV_LOOKAT, b));
    auto* newer = Queue(a, new Conv(Conv::EV_LOOKAT, c));
    ASSERT_EQ(a->GetEventManager(1)->MessageAt(0), newer);
    older->AddReference();
    EXPECT_FALSE(Run(a, newer));
    EXPECT_TRUE(older->IsMarkedDeleted());
    EXPECT_EQ(a->QueryLookAtMessage(), newer);
    older->Release();

    auto* state = new oCMsgState(oCMsgState::EV_STARTSTATE, game->GetGameParser().FindSymbolIndex("ZS_TALK"), 1, "");
    Run(a, state);
    EXPECT_EQ(a->GetEventManager(1)->CountMessages(), 0);
    EXPECT_EQ(a->QueryLookAtMessage(), nullptr);
    EXPECT_EQ(a->state.GetCurrentState().name, "ZS_TALK");
}

TEST_F(TalkTest, StopLookAtEndsTheRunningLook) {
    auto* look = Queue(a, new Conv(Conv::EV_LOOKAT, b));
    look->AddReference();
    Run(a, look);
    EXPECT_TRUE(Run(a, new Conv(Conv::EV_STOPLOOKAT)));
    EXPECT_TRUE(look->IsMarkedDeleted());
    EXPECT_EQ(a->QueryLookAtMessage(), nullptr);
    look->Release();
}

TEST_F(TalkTest, PointingBehindKeepsTheMessageRunning) {
    a->SetBodyStateBits(oCNpc::BS_FLAG_FREEHANDS);
    a->SetWorldPos(zVECTOR3(0, 0, 0));
    auto* point = new Conv(Conv::EV_POINTAT, b);
    point->AddReference();
    b->SetWorldPos(a->GetWorldPos() - a->GetForwardDir() * 300.0f);  // behind
    EXPECT_FALSE(Run(a, point));
    EXPECT_FALSE(Run(a, point));
    EXPECT_EQ(a->QueryPointAtMessage(), point);
    EXPECT_EQ(point->targetPos, b->GetWorldPos());
    // Without free hands the pointing ends at once.
    a->AlterBodyStateBits(0, oCNpc::BS_FLAG_FREEHANDS);
    EXPECT_TRUE(Run(a, point));
    point->Release();
}

TEST_F(TalkTest, ScreenTextsStandAtTheirPercentWithMinusOneCentred) {
    game->CreateView();
    zCView* view = game->GetGameView(oCGame::GAME_VIEW_SCREEN);
    ASSERT_NE(view, nullptr);
    const zSTRING text("The gate opens");
    const int centreX = (8192 - view->GetTextWidth(text)) / 2;
    const int centreY = (8192 - view->GetLineHeight()) / 2;
    struct Row {
        int x, y;  // percent of the screen, -1 centred
        float seconds;
        int atX, atY;
        float millis;
    } const rows[] = {
        {-1, 50, 2.9f, centreX, 4096, 2000.0f},  // whole seconds only
        {-1, -1, 1.0f, centreX, centreY, 1000.0f},
        {10, -1, 3.5f, 819, centreY, 3000.0f},
        {25, 75, 1.0f, 2048, 6144, 1000.0f},
    };
    for (const Row& r : rows) {
        view->ClearTextLines();
        auto* print = new Conv(Conv::EV_PRINTSCREEN, r.y, r.x, r.seconds);
        print->text = text;
        EXPECT_TRUE(Run(player, print));
        ASSERT_EQ(view->GetTextLines().size(), 1u) << r.x << " " << r.y;
        const zCViewText* line = view->GetTextLines().front();
        EXPECT_EQ(line->posX, r.atX) << r.x << " " << r.y;
        EXPECT_EQ(line->posY, r.atY) << r.x << " " << r.y;
        EXPECT_FLOAT_EQ(line->timer, r.millis) << r.x << " " << r.y;
        EXPECT_EQ(line->text, text);
    }
    view->ClearTextLines();
}

// An effect without scripts that runs until it is stopped.
class RunningEffect : public oCVisualFX {
public:
    static oCVisualFX* Make() { return new RunningEffect(); }
    int IsFinished() override { return (GetFlags() & (FX_ENDING | FX_DISPOSED)) ? 1 : 0; }
};

TEST_F(TalkTest, ARunningEffectIsNotStartedTwice) {
    ASSERT_TRUE(CompileDemoEffectClasses("INSTANCE SPELLFX_AURA(CFX_BASE) { EMFXLIFESPAN = -1.0; };"));
    const oCVisualFX::Maker previous = oCVisualFXTestAccess::SetMaker(&RunningEffect::Make);
    auto start = [&](const char* name) {
        auto* msg = new Conv(Conv::EV_STARTFX, name);
        msg->targetVob.Set(b);
        Run(a, msg);
    };
    start("SPELLFX_AURA");
    start("spellfx_aura");  // the same effect in another case
    ASSERT_EQ(a->QueryEffects().size(), 1u);
    oCVisualFX* first = a->QueryEffects()[0];
    // Spawned: cast from the character at the message's target, in his world.
    EXPECT_EQ(first->GetPhase(), oCVisualFX::PHASE_CAST);
    EXPECT_EQ(first->GetOrigin(), a);
    EXPECT_EQ(first->GetTarget(), b);
    EXPECT_EQ(first->GetHomeWorld(), a->GetHomeWorld());
    first->Stop(false);
    start("SPELLFX_AURA");  // the ended one is replaced
    ASSERT_EQ(a->QueryEffects().size(), 1u);
    EXPECT_NE(a->QueryEffects()[0], first);
    EXPECT_FALSE(a->QueryEffects()[0]->IsFinished());
    start("NO_SUCH_EFFECT");  // starts nothing
    EXPECT_EQ(a->QueryEffects().size(), 1u);
    Run(a, new Conv(Conv::EV_STOPFX, "SPELLFX_AURA"));
    EXPECT_TRUE(a->QueryEffects().empty());
    oCVisualFXTestAccess::SetMaker(previous);
    oCVisualFX::ReleaseParser();
}

TEST_F(TalkTest, RefuseTimerAndPartnerLinks) {
    a->SetRefuseTalk(0);
    EXPECT_TRUE(a->IsTalkAllowed());
    a->SetRefuseTalk(2);
    EXPECT_FALSE(a->IsTalkAllowed());
    EXPECT_FLOAT_EQ(a->QueryRefuseTalkTimer(), 2000.0f);

    a->SetTalkPartner(b);
    EXPECT_EQ(b->GetTalkPartner(), a);
    a->SetTalkPartner(nullptr);
    EXPECT_EQ(a->GetTalkPartner(), b) << "null keeps the link";
    b->ClearTalkPartner();
    EXPECT_EQ(a->GetTalkPartner(), nullptr);
    EXPECT_EQ(b->GetTalkPartner(), nullptr);

    // Links stay two-sided: a partner taken by another NPC lets the first go.
    a->SetTalkPartner(b);
    c->SetTalkPartner(b);
    EXPECT_EQ(a->GetTalkPartner(), nullptr);
    EXPECT_EQ(b->GetTalkPartner(), c);
    c->ClearTalkPartner();

    // A destroyed partner leaves no link behind.
    auto* gone = new ScriptedNpc();
    a->SetTalkPartner(gone);
    gone->Release();
    EXPECT_EQ(a->GetTalkPartner(), nullptr);
}

TEST_F(TalkTest, AQuestionLapsesWhenThePlayerTurnsAway) {
    auto* ask = Queue(a, new Conv(Conv::EV_ASK, game->GetGameParser().FindSymbolIndex("ON_YES"),
                                  game->GetGameParser().FindSymbolIndex("ON_NO"), 20000.0f));
    ask->AddReference();
    ask->SetInUse(1);  // asked while the player faced the NPC
    EXPECT_TRUE(Run(a, ask));
    EXPECT_EQ(ScriptInt("YES"), 0);
    EXPECT_EQ(ScriptInt("NO"), 0);
    ask->Release();
}

TEST_F(TalkTest, AnAnsweredQuestionCallsItsFunctionWithOtherBound) {
    auto* ask = Queue(a, new Conv(Conv::EV_ASK, game->GetGameParser().FindSymbolIndex("ON_YES"),
                                  game->GetGameParser().FindSymbolIndex("ON_NO"), 20000.0f));
    ask->AddReference();
    ask->SetInUse(1);
    EXPECT_TRUE(a->IsWaitingForAnswer());
    EXPECT_EQ(a->AnswerQuestion(0, true, player), 1);  // the key went down: the answers show
    EXPECT_EQ(ScriptInt("YES"), 0);
    EXPECT_EQ(a->AnswerQuestion(1, true, player), 1);
    EXPECT_EQ(ScriptInt("YES"), 1) << "OTHER is the player";
    EXPECT_TRUE(ask->IsMarkedDeleted());
    EXPECT_EQ(oCNpc::s_shownAnswer, -2);
    ask->Release();
}

// The answers of a question stand in the question window on the screen, the
// yes-text centred above the no-text, the chosen one highlighted; the window
// closes with the answered question.
TEST_F(TalkTest, TheAnswersStandCentredOnTheScreenUntilTheQuestionIsAnswered) {
    zCView::InitScreenView(640, 480, 32, nullptr);
    game->CreateView();
    zCView* view = game->GetGameView(oCGame::GAME_VIEW_CHOICE);
    ASSERT_NE(view, nullptr);
    const std::unique_ptr<zCTextFont> font = viewtest::SmallFont();
    zCView::screenView->SelectFont(font.get());
    view->SelectFont(font.get());
    auto* ask = Queue(a, new Conv(Conv::EV_ASK, game->GetGameParser().FindSymbolIndex("ON_YES"),
                                  game->GetGameParser().FindSymbolIndex("ON_NO"), 20000.0f));
    ask->text = "Yes, I will go with you";
    ask->name = "No";
    ask->AddReference();
    EXPECT_EQ(a->AnswerQuestion(0, true, player), 1);  // the key went down: the answers show
    EXPECT_TRUE(view->IsChildOf(zCView::screenView));
    EXPECT_TRUE(view->IsOpening());
    int x = 0, y = 0, w = 0, h = 0;
    view->GetVirtualSize(w, h);
    view->GetVirtualPosition(x, y);
    EXPECT_EQ(x, (8192 - w) / 2) << "sized to the longer answer, centred";
    auto lines = [&] {
        std::vector<const zCViewText*> out(view->GetTextLines().rbegin(), view->GetTextLines().rend());
        return out;
    };
    ASSERT_EQ(lines().size(), 2u);
    const zCViewText* yes = lines()[0];
    const zCViewText* no = lines()[1];
    EXPECT_EQ(yes->text, "Yes, I will go with you");
    EXPECT_EQ(no->text, "No");
    EXPECT_LT(yes->posY, no->posY);
    EXPECT_EQ(yes->posX, (8192 - view->GetTextWidth(yes->text)) / 2);
    EXPECT_EQ(no->posX, (8192 - view->GetTextWidth(no->text)) / 2);
    EXPECT_EQ(yes->color, no->color) << "nothing chosen yet";

    EXPECT_EQ(a->AnswerQuestion(-1, true, player), 1);  // the end key: "no" is highlighted
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_NE(lines()[1]->color, lines()[0]->color);
    EXPECT_EQ(ScriptInt("NO"), 0);

    ask->SetInUse(1);  // asked while the player faced the NPC
    EXPECT_EQ(a->AnswerQuestion(-1, true, player), 1);
    EXPECT_EQ(ScriptInt("NO"), 1);
    EXPECT_TRUE(view->GetTextLines().empty());
    EXPECT_TRUE(view->IsClosing());
    ask->Release();
    view->SelectFont(nullptr);
    zCView::ReleaseScreenView();
}

TEST_F(TalkTest, WaitingForAQuestionEndsWithByeBoundToSelf) {
    auto* wait = new Conv(Conv::EV_WAITFORQUESTION, 0, 0, 300.0f);
    wait->AddReference();
    ztimer.SetFrameTime(200.0f);
    EXPECT_FALSE(Run(b, wait));
    EXPECT_EQ(ScriptInt("BYE"), 0);
    EXPECT_TRUE(Run(b, wait));
    EXPECT_EQ(ScriptInt("BYE"), 3);
    wait->Release();
}

TEST_F(TalkTest, TheSpeakerWaitsForTheLastBlockingMessageBeforeItsOutput) {
    auto* output = Queue(a, new Conv(Conv::EV_OUTPUT, "$HELLO"));
    output->targetVob.Set(b);
    EXPECT_EQ(a->FindOutputToWaitFor(c), nullptr) << "no output to c";
    EXPECT_EQ(a->FindOutputToWaitFor(b), output);
    Queue(a, new Conv(Conv::EV_LOOKAT, c));  // parallel: not waited for
    auto* wait = new oCMsgState(oCMsgState::EV_WAIT, 500.0f);
    a->GetEventManager(0)->Enqueue(wait);
    EXPECT_EQ(a->FindOutputToWaitFor(b), wait);
}

TEST_F(TalkTest, EndingAnExchangeWhosePartnerLeftEndsOnlyTheOwnSide) {
    oCItemContainer own, theirs;
    oCNpcTestAccess::BeginExchange(*a, b, &own);
    b->exchangeContainer = &theirs;
    world->RemoveVobFromLists(b);
    ASSERT_FALSE(world->IsNpcListed(b));
    a->EndExchangeSession();
    EXPECT_EQ(a->GetExchangePartner(), nullptr);
    EXPECT_EQ(b->GetExchangePartner(), a) << "the partner out of the world keeps its side";
    EXPECT_EQ(b->QueryExchangeContainer(), &theirs);
    b->exchangePartner = nullptr;
    b->exchangeContainer = nullptr;

    // In the world both sides end, and the offered item goes home.
    world->AddVobToLists(b);
    auto* coin = new oCItem("ITMI_COIN", 3);
    own.Insert(coin);
    coin->Release();
    oCNpcTestAccess::BeginExchange(*a, b, &own);
    EXPECT_EQ(a->GetOfferedItem(), coin);
    a->EndExchangeSession();
    EXPECT_EQ(b->GetExchangePartner(), nullptr);
    EXPECT_TRUE(own.IsEmpty());
    EXPECT_NE(a->FindInventoryItemByName("ITMI_COIN", 1), nullptr);
}

TEST_F(TalkTest, AQuietSoundsListenersLeaveTheDialogueLinesPlaying) {
    // A's line of a cutscene, and A reacting to quiet sounds by stopping
    // dialogue output.
    // A floor, so that the world's tree finds the listeners around a sound.
    {
        auto* material = new zCMaterial("FLOOR");
        auto* mesh = new zCMesh;
        bsptest::AddQuad(mesh, {-2000, -1, -2000}, {2000, -1, -2000}, {2000, -1, 2000}, {-2000, -1, 2000}, {0, 1, 0},
                         material);
        mesh->CalcBBox3D(true);
        auto* compo = new zCVobLevelCompo;
        world->InsertVob(compo);
        compo->SetVisual(mesh);
        compo->Release();
        mesh->Release();
        material->Release();
        world->CompileWorld(0, 1.0f, 1, 0, nullptr);
        for (oCNpc* npc : {static_cast<oCNpc*>(a), static_cast<oCNpc*>(b)})
            npc->AssignWorldBBox(
                zTAlignedBox3D(npc->GetWorldPos() - zVECTOR3(25, 0, 25), npc->GetWorldPos() + zVECTOR3(25, 180, 25)));
    }
    auto* line = new Conv(Conv::EV_PLAYANISOUND, zSTRING("LINE.WAV"), zSTRING("A line."));
    line->SetCutsceneFlag(true);
    Queue(a, line);
    a->SetHitpoints(10);
    a->EnablePerception(14, game->GetGameParser().FindSymbolIndex("R_QUIETSOUND"));
    g_stopTarget = a;
    g_broadcastSeen = false;
    b->AssessQuietSound(b, b->GetWorldPos());
    EXPECT_TRUE(g_broadcastSeen) << "the reaction ran inside the broadcast";
    EXPECT_FALSE(line->IsMarkedDeleted()) << "a broadcast stops no dialogue output";
    EXPECT_FALSE(oCNpc::s_talkBroadcastRunning);
    // Outside the broadcast the same call stops the line.
    Ext_StopTalk();
    EXPECT_TRUE(line->IsMarkedDeleted());
    g_stopTarget = nullptr;
}

// A voice-module line on top of other actions: the unit's first spoken line
// plays as the NPC's own sound, and the line's name counts as playing in the
// cutscene manager until it has ended, so nobody else starts it meanwhile.
TEST_F(TalkTest, AnOverlayLinePlaysTheUnitsFirstSpokenLineAndHoldsItsNameMeanwhile) {
    auto* manager = new zCCSManager();
    game->UseCutsceneManager(manager);
    zCCSLib* library = manager->GetLibrary();
    library->SetLoaded(true);
    // SVM_0_HELLO says one line; SVM_0_SILENT only gestures.
    for (const char* name : {"SVM_0_HELLO", "SVM_0_SILENT"}) {
        auto* unit = new zCCSBlock();
        unit->SetBlockName(name);
        auto* gesture = new zCCSAtomicBlock();
        gesture->SetCommand(new Conv(Conv::EV_PLAYANI, "T_GREET"));
        gesture->GetCommand()->Release();
        unit->InsertChild(gesture, 0);
        gesture->Release();
        if (std::string(name) == "SVM_0_HELLO") {
            auto* spoken = new zCCSAtomicBlock();
            spoken->SetCommand(new Conv(Conv::EV_PLAYANISOUND, "SVM_0_HELLO.WAV", "Hello there"));
            spoken->GetCommand()->Release();
            unit->InsertChild(spoken, 0);
            spoken->Release();
        }
        library->Add(unit);
        unit->Release();
    }
    const int hello = library->Search("SVM_0_HELLO");
    game->CreateAIManagers();
    // Run outside a queue: the test keeps the only reference.
    auto overlay = [&](oCNpc* target, const char* name) {
        auto* line = new Conv(Conv::EV_OUTPUTSVM_OVERLAY, name);
        line->targetVob.Set(target);
        return line;
    };

    // Without a cutscene player in the world the unit cannot be prepared.
    auto* unprepared = overlay(b, "$HELLO");
    EXPECT_TRUE(Run(a, unprepared));
    EXPECT_FALSE(manager->IsSvmPlaying(hello));
    unprepared->Release();

    zCCSPlayer* cutscenes = manager->NewPlayer(world);
    world->SetCutscenePlayer(cutscenes);
    cutscenes->Release();
    auto* line = overlay(b, "$HELLO");
    EXPECT_FALSE(Run(a, line));
    EXPECT_EQ(line->number, hello);
    EXPECT_EQ(std::string(line->name.ToChar()), "SVM_0_HELLO.WAV");
    EXPECT_EQ(std::string(line->text.ToChar()), "Hello there");
    EXPECT_EQ(line->paramA, 1100);  // no sound: the text's length
    EXPECT_EQ(a->GetTalkPartner(), b);
    EXPECT_TRUE(manager->IsSvmPlaying(hello));
    EXPECT_TRUE(cutscenes->GetPlayList().empty()) << "prepared, not played";

    // Meanwhile the same line of another NPC, and a unit without a spoken
    // line, end at once.
    struct Row {
        const char* what;
        const char* name;
    } rows[] = {{"the line is playing", "$HELLO"}, {"nothing to say", "$SILENT"}, {"no such unit", "$NONE"}};
    for (const Row& r : rows) {
        auto* other = overlay(player, r.name);
        EXPECT_TRUE(Run(c, other)) << r.what;
        EXPECT_EQ(other->number, -1) << r.what;
        other->Release();
    }
    EXPECT_EQ(c->GetTalkPartner(), nullptr);

    ztimer.SetFrameTime(1100.0f);
    EXPECT_TRUE(Run(a, line));
    EXPECT_FALSE(manager->IsSvmPlaying(hello));
    EXPECT_EQ(a->GetTalkPartner(), nullptr);
    line->Release();
    world->SetCutscenePlayer(nullptr);
}
