// The action-queue functions called from a compiled script: the messages
// each queues on the acting NPC (class, subtype, fields, order), nothing for
// a missing or wrong-class NPC, and the rows that depend on the NPC's state:
// the conversation exchange, weapon removal by the weapon in hand, dropping
// items, attacking behind other messages and the finishing move.
#include "game/bindings/tests/oGameExternal_queuesupport.h"

#include "engine/mesh/tests/zModel_testsupport.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zModelAni.h"
#include "engine/mesh/zModelProto.h"
#include "game/items/oDialogueManager.h"
#include "game/npc/oNpcEventExec.h"
#include "game/npc/tests/oNpcEventExec_testaccess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bindingstest::QueueTest;

struct Row {
    const char* call;  // $ is the acting NPC
    const char* queued;  // A's queue afterwards; {NAME} is a symbol index
};

// Every queuing function once (state-dependent rows below).
const Row kRows[] = {
    {"AI_GOTOWP($, \"wp_Lower\")", "MOVE EV_GOROUTE name=wp_Lower"},
    {"AI_GOTOWP($, \"\")", ""},
    {"AI_GOTONPC($, B)", "MOVE EV_GOTOVOB vob=B pos=(300,0,0)"},
    {"AI_GOTOITEM($, ITEM)", "MOVE EV_GOTOVOB vob=APPLE pos=(5,0,5)"},
    {"AI_GOTOSOUND($)", "MOVE EV_GOTOPOS pos=(7,8,9)"},
    {"AI_GOTOFP($, \"fp_Sit\")", "MOVE EV_GOTOFP name=FP_SIT mode=1"},
    {"AI_GOTONEXTFP($, \"fp_Sit\")", "MOVE EV_GOTOFP name=FP_SIT"},
    {"AI_ALIGNTOFP($)", "MOVE EV_ALIGNTOFP"},
    {"AI_ALIGNTOWP($)", ""},  // the world has no waynet
    {"AI_TELEPORT($, \"wp_Lower\")", "MOVE EV_BEAMTO name=wp_Lower"},
    {"AI_SETWALKMODE($, 2)", "MOVE EV_SETWALKMODE mode=2"},
    {"AI_STANDUP($)", "MOVE EV_STANDUP mode=1"},
    {"AI_STANDUPQUICK($)", "MOVE EV_STANDUP"},
    {"AI_DODGE($)", "MOVE EV_DODGE"},
    {"AI_TURNTONPC($, B)", "MOVE EV_TURNTOVOB vob=B pos=(300,0,0)"},
    {"AI_TURNAWAY($, B)", "MOVE EV_TURNAWAY vob=B pos=(300,0,0)"},
    {"AI_WHIRLAROUND($, B)", "MOVE EV_WHIRLAROUND vob=B pos=(300,0,0)"},
    {"AI_WHIRLAROUNDTOSOURCE($)", "MOVE EV_WHIRLAROUND pos=(7,8,9)"},
    {"AI_TURNTOSOUND($)", "MOVE EV_TURNTOPOS pos=(7,8,9)"},
    {"AI_CANSEENPC($, B, PERC_ONE)", "MOVE EV_CANSEENPC vob=B pos=(300,0,0) mode={PERC_ONE}"},
    {"AI_TURNTONPC($, NOBODY)", ""},
    {"AI_LOOKATNPC($, B)", "CONV EV_LOOKAT vob=B"},
    {"AI_LOOKAT($, \"Door\")", "CONV EV_LOOKAT name=Door"},
    {"AI_STOPLOOKAT($)", "CONV EV_STOPLOOKAT"},
    {"AI_QUICKLOOK($, B)", "CONV EV_QUICKLOOK vob=B"},
    {"AI_POINTATNPC($, B)", "CONV EV_POINTAT vob=B"},
    {"AI_POINTAT($, \"Door\")", "CONV EV_POINTAT name=Door"},
    {"AI_STOPPOINTAT($)", "CONV EV_STOPPOINTAT"},
    // weapons and armour
    {"AI_DRAWWEAPON($)", "WEAPON EV_DRAWWEAPON"},
    {"AI_READYMELEEWEAPON($)", "WEAPON EV_DRAWWEAPON mode=1"},
    {"AI_READYRANGEDWEAPON($)", "WEAPON EV_DRAWWEAPON mode=5"},
    {"AI_REMOVEWEAPON($)", "WEAPON EV_REMOVEWEAPON"},
    {"R = AI_EQUIPBESTMELEEWEAPON($)", "WEAPON EV_EQUIPBESTWEAPON mode=2"},
    {"R = AI_EQUIPBESTRANGEDWEAPON($)", "WEAPON EV_EQUIPBESTWEAPON mode=4"},
    {"AI_EQUIPBESTARMOR($)", "WEAPON EV_EQUIPBESTARMOR"},
    {"AI_UNEQUIPWEAPONS($)", "WEAPON EV_UNEQUIPWEAPONS"},
    {"AI_UNEQUIPARMOR($)", "WEAPON EV_UNEQUIPARMOR"},
    {"AI_EQUIPARMOR($, ITAR_LEATHER)", "WEAPON EV_EQUIPARMOR named=ITAR_LEATHER"},
    // items and interactive objects
    {"AI_TAKEITEM($, ITEM)",
     "MOVE EV_GOTOVOB vob=APPLE pos=(5,0,5) | MOVE EV_TURNTOVOB vob=APPLE pos=(5,0,5) | MANIP EV_TAKEVOB vob=APPLE"},
    {"AI_USEITEM($, ITMW_SWORD)", "MANIP EV_USEITEM scheme=ITMW_SWORD"},
    {"AI_USEITEM($, ITEM)", "MANIP EV_USEITEM scheme=ITFO_APPLE"},  // the item bound to ITEM
    {"AI_USEITEMTOSTATE($, ITMW_SWORD, 2)", "MANIP EV_USEITEMTOSTATE scheme=ITMW_SWORD state=2"},
    {"R = AI_USEMOB($, \"BENCH\", 1)", "MANIP EV_USEMOB scheme=BENCH state=1"},
    {"AI_TAKEMOB($, \"LADDER\")", "MANIP EV_TAKEMOB scheme=LADDER state=0"},
    {"AI_DROPMOB($)", "MANIP EV_DROPMOB state=0"},
    // combat
    {"AI_AIMAT($, B)", "ATTACK EV_AIMAT vob=B"},
    {"AI_SHOOTAT($, B)", "ATTACK EV_SHOOTAT vob=B"},
    {"AI_STOPAIM($)", "ATTACK EV_STOPAIM combo=1 ani=0"},
    {"AI_DEFEND($); AI_DEFEND($)", "ATTACK EV_DEFEND combo=1 ani=0"},
    {"AI_COMBATREACTTODAMAGE($)", ""},
    // Magic runs at once (its fields below): A has no spell to ready, and
    // putting magic away puts the weapon away.
    {"AI_READYSPELL($, 3, 25)", ""},
    {"AI_UNREADYSPELL($)", "WEAPON EV_REMOVEWEAPON"},
    // acting at once, or only in a state the fixture's NPC is not in (below);
    // A's attack step first draws its weapon
    {"AI_ATTACK($)", "WEAPON EV_DRAWWEAPON"},
    {"AI_FLEE($)", ""},
    {"AI_FINISHINGMOVE($, B)", ""},  // A has no model
    {"AI_DROPITEM($, ITMW_SWORD)", ""},  // A carries no sword
    // speech and dialogue
    {"AI_OUTPUT($, B, \"DIA_LINE_01\")", "CONV EV_OUTPUT name=DIA_LINE_01 vob=B"},
    {"AI_OUTPUT($, NOBODY, \"DIA_LINE_01\")", "CONV EV_OUTPUT name=DIA_LINE_01"},
    {"AI_OUTPUTSVM($, B, \"SVM_1_HELLO\")", "CONV EV_OUTPUTSVM name=SVM_1_HELLO vob=B"},
    {"AI_OUTPUTSVM_OVERLAY($, B, \"SVM_1_HELLO\")", "CONV EV_OUTPUTSVM_OVERLAY name=SVM_1_HELLO vob=B"},
    {"AI_ASK($, PERC_ONE, PERC_TWO)", "CONV EV_ASK name=Nein text=Ja a={PERC_TWO} b={PERC_ONE} t=20000"},
    {"AI_ASKTEXT($, PERC_ONE, PERC_TWO, \"\", \"\")", "CONV EV_ASK a={PERC_TWO} b={PERC_ONE} t=20000"},
    {"AI_WAITFORQUESTION($, PERC_ONE)", "CONV EV_WAITFORQUESTION a={PERC_ONE} b={PERC_ONE} t=20000"},
    {"AI_PROCESSINFOS($)", "CONV EV_PROCESSINFOS vob=A"},
    {"AI_STOPPROCESSINFOS($)", "CONV EV_STOPPROCESSINFOS vob=A"},
    // animation, cutscene, sound and effects
    {"AI_PLAYANI($, \"T_WAVE\")", "CONV EV_PLAYANI_NOOVERLAY name=T_WAVE number=0"},
    {"AI_PLAYANIBS($, \"T_WAVE\", 3)", "CONV EV_PLAYANI_NOOVERLAY name=T_WAVE number=3"},
    {"AI_PLAYCUTSCENE($, \"INTRO\")", "CONV EV_CUTSCENE name=INTRO text=A"},
    {"AI_SND_PLAY($, \"SND_BELL\")", "CONV EV_SNDPLAY name=SND_BELL"},
    {"AI_SND_PLAY3D($, B, \"SND_BELL\")", "CONV EV_SNDPLAY name=SND_BELL vob=B b=1"},
    {"AI_SND_PLAY3D($, NOBODY, \"SND_BELL\")", ""},
    {"AI_PLAYFX($, B, \"FX_GLOW\")", "CONV 22 name=FX_GLOW"},
    {"AI_STOPFX($, \"FX_GLOW\")", "CONV 23 name=FX_GLOW"},
    // waiting and states (an idle NPC of the fixture counts as in its routine)
    {"AI_WAIT($, 1.5)", "STATE EV_WAIT time=1500"},
    {"AI_WAITMS($, 1500)", "STATE EV_WAIT time=1500"},
    {"AI_WAITTILLEND($, B)", "CONV EV_WAITTILLEND vob=B"},
    {"AI_STARTSTATE($, PERC_ONE, 3, \"WP_X\")",
     "STATE EV_STARTSTATE func={PERC_ONE} wp=WP_X end routine other=B victim=HERO"},
    {"AI_SETNPCSTOSTATE($, PERC_ONE, 500)", "STATE EV_SETNPCSTOSTATE func={PERC_ONE} radius=500"},
    {"AI_CONTINUEROUTINE($)",
     "MOVE EV_STANDUP | CONV EV_STOPLOOKAT | CONV EV_STOPPOINTAT | WEAPON EV_REMOVEWEAPON | STATE EV_STARTSTATE "
     "func=0"},
};

std::string Replace(std::string text, const std::string& self) {
    for (size_t at = text.find('$'); at != std::string::npos; at = text.find('$')) text.replace(at, 1, self);
    return text;
}

// Each row with A acting, then with a null and a wrong-class NPC: those
// queue nothing anywhere (and "AI_UseMob" still gives 0).
TEST_F(QueueTest, EveryQueueingFunctionBuildsItsMessagesAndNothingWithoutAnNpc) {
    std::string script;
    const int n = static_cast<int>(sizeof(kRows) / sizeof(kRows[0]));
    for (int i = 0; i < n; ++i)
        for (const char* self : {"A", "NOBODY", "WRONG"})
            script +=
                "FUNC VOID ROW" + std::to_string(i) + "_" + self + "() { " + Replace(kRows[i].call, self) + "; };\n";
    Compile(script);
    a->AssignLastSound(zVECTOR3(7, 8, 9), nullptr);
    Parser().BindInstance("OTHER", b->GetScriptBlock());
    Parser().BindInstance("VICTIM", hero->GetScriptBlock());
    for (int i = 0; i < n; ++i) {
        ClearQueues();
        const int r = Call("ROW" + std::to_string(i) + "_A");
        EXPECT_EQ(QueueText(a), Expand(kRows[i].queued)) << kRows[i].call;
        EXPECT_EQ(QueueText(b), "") << kRows[i].call;
        if (std::string(kRows[i].call).rfind("R = ", 0) == 0) EXPECT_EQ(r, 0) << kRows[i].call;
        for (const char* missing : {"NOBODY", "WRONG"}) {
            ClearQueues();
            const int missingResult = Call("ROW" + std::to_string(i) + "_" + missing);
            const std::string all = QueueText(a) + QueueText(b) + QueueText(hero);
            EXPECT_EQ(all, "") << kRows[i].call << " with " << missing;
            if (std::string(kRows[i].call).rfind("R = ", 0) == 0) EXPECT_EQ(missingResult, 0) << kRows[i].call;
        }
    }
}

// A speaks to B, then B answers before A spoke: B first waits for A's line,
// then says its own; A waits behind its line for B's. In the other order
// the roles swap. A line without a pending answer is only queued.
TEST_F(QueueTest, OutputsBetweenTwoNpcsWaitForEachOther) {
    Compile(
        "FUNC VOID A_TO_B() { AI_OUTPUT(A, B, \"LINE_A\"); };\n"
        "FUNC VOID B_TO_A() { AI_OUTPUT(B, A, \"LINE_B\"); };\n");
    for (const bool aFirst : {true, false}) {
        ClearQueues();
        oCNpc* first = aFirst ? a : b;
        oCNpc* second = aFirst ? b : a;
        const std::string firstLine = aFirst ? "LINE_A" : "LINE_B";
        const std::string secondLine = aFirst ? "LINE_B" : "LINE_A";
        const std::string firstName = aFirst ? "A" : "B";
        const std::string secondName = aFirst ? "B" : "A";
        Call(aFirst ? "A_TO_B" : "B_TO_A");
        EXPECT_EQ(QueueText(first), "CONV EV_OUTPUT name=" + firstLine + " vob=" + secondName);
        EXPECT_EQ(QueueText(second), "");
        Call(aFirst ? "B_TO_A" : "A_TO_B");
        EXPECT_EQ(QueueText(second), "CONV EV_WAITTILLEND vob=" + firstName +
                                         " waits=EV_OUTPUT | CONV EV_OUTPUT name=" + secondLine + " vob=" + firstName);
        EXPECT_EQ(QueueText(first), "CONV EV_OUTPUT name=" + firstLine + " vob=" + secondName +
                                        " | CONV EV_WAITTILLEND vob=" + secondName + " waits=EV_OUTPUT");
        // The waits name the very lines: the second speaker's wait the
        // first speaker's line, and the other way round.
        zCEventManager* firstQueue = first->GetEventManager(1);
        zCEventManager* secondQueue = second->GetEventManager(1);
        EXPECT_EQ(static_cast<oCMsgConversation*>(secondQueue->MessageAt(0))->linkedObject, firstQueue->MessageAt(0));
        EXPECT_EQ(static_cast<oCMsgConversation*>(firstQueue->MessageAt(1))->linkedObject, secondQueue->MessageAt(1));
    }
}

// The timed screen text is queued on the hero (x in value A, y in value B,
// the seconds as duration) and answers 1; without the screen's print view
// it answers 0 and queues nothing; without a hero it queues nothing.
TEST_F(QueueTest, TimedScreenTextIsQueuedOnTheHero) {
    Compile("FUNC VOID SHOW() { R = AI_PRINTSCREEN(\"Hello\", 10, 20, \"FONT_OLD.TGA\", 3); };\n");
    EXPECT_EQ(Call("SHOW"), 0);
    EXPECT_EQ(QueueText(hero), "");
    game->CreateView();
    EXPECT_EQ(Call("SHOW"), 1);
    EXPECT_EQ(QueueText(hero), "CONV 21 name=FONT_OLD.TGA text=Hello a=10 b=20 t=3");
    EXPECT_EQ(QueueText(a) + QueueText(b), "");
    ClearQueues();
    oplayer = nullptr;
    EXPECT_EQ(Call("SHOW"), 1);
    EXPECT_EQ(QueueText(a) + QueueText(b) + QueueText(hero), "");
}

// The rows that depend on what the NPC holds, carries and has queued.
TEST_F(QueueTest, QueuedMessagesFollowTheNpcsStateAndQueue) {
    Compile(
        "FUNC VOID REMOVE() { AI_REMOVEWEAPON(A); };\n"
        "FUNC VOID DROPSWORD() { AI_DROPITEM(A, ITMW_SWORD); };\n"
        "FUNC VOID DROPBOUND() { AI_DROPITEM(A, ITEM); };\n"
        "FUNC VOID PROCESS() { AI_PROCESSINFOS(A); };\n"
        "FUNC VOID WAITFORB() { AI_WAITTILLEND(A, B); };\n"
        "FUNC VOID BWALKS() { AI_GOTOWP(B, \"WP_1\"); AI_LOOKATNPC(B, A); };\n");
    // Removing a bow first stops aiming; a sword is only put away.
    for (const char* weapon : {"ITRW_BOW", "ITMW_SWORD"}) {
        ClearQueues();
        auto* item = new oCItem(weapon, 1);
        a->PutInSlot(std::string(weapon) == "ITRW_BOW" ? "ZS_LEFTHAND" : "ZS_RIGHTHAND", item, false);
        Call("REMOVE");
        EXPECT_EQ(QueueText(a), std::string(weapon) == "ITRW_BOW"
                                    ? "ATTACK EV_STOPAIM combo=1 ani=0 | WEAPON EV_REMOVEWEAPON"
                                    : "WEAPON EV_REMOVEWEAPON")
            << weapon;
        a->RemoveFromSlot("ZS_LEFTHAND");
        a->RemoveFromSlot("ZS_RIGHTHAND");
        item->Release();
    }

    // An item A does not carry: nothing queued, the inventory unchanged.
    a->QueryInventory().ClearInventory();
    ClearQueues();
    Call("DROPSWORD");
    EXPECT_EQ(QueueText(a), "");
    // A carried, equipped sword leaves the inventory at once; it is put
    // away before it is dropped.
    auto* sword = new oCItem("ITMW_SWORD", 1);
    a->StoreInInventory(sword);
    a->EquipItem(sword);
    sword->SetObjectName("SWORD");
    sword->Release();
    Call("DROPSWORD");
    EXPECT_EQ(QueueText(a), "WEAPON EV_REMOVEWEAPON | MANIP EV_DROPVOB vob=SWORD");
    EXPECT_EQ(a->QueryInventory().GetAmount(Parser().FindSymbolIndex("ITMW_SWORD")), 0);
    // The global item variable stands for the instance of its item.
    ClearQueues();
    auto* apples = new oCItem("ITFO_APPLE", 3);
    a->StoreInInventory(apples);
    apples->Release();
    Call("DROPBOUND");
    EXPECT_EQ(a->QueryInventory().GetAmount(Parser().FindSymbolIndex("ITFO_APPLE")), 2);
    ASSERT_EQ(a->GetEventManager(1)->CountMessages(), 1);
    EXPECT_EQ(QueueText(a).rfind("MANIP EV_DROPVOB vob=", 0), 0u);

    // A second request for the dialogue while one runs queues nothing.
    ClearQueues();
    game->GetDialogueManager()->SetFinished(false);
    Call("PROCESS");
    EXPECT_EQ(QueueText(a), "");
    game->GetDialogueManager()->SetFinished(true);

    // A wait for an NPC with an empty queue watches nothing; otherwise the
    // newest message that is not parallel.
    ClearQueues();
    Call("WAITFORB");
    EXPECT_EQ(QueueText(a), "CONV EV_WAITTILLEND vob=B");
    ClearQueues();
    Call("BWALKS");
    Call("WAITFORB");
    EXPECT_EQ(QueueText(a), "CONV EV_WAITTILLEND vob=B waits=EV_GOROUTE");
}

std::vector<std::string> ranSteps;
int RecordStep(oCNpc& npc, zCEventMessage& message) {
    ranSteps.push_back(std::string(npc.GetObjectName()) + " " + std::string(message.SubTypeName(message.GetSubType())));
    return 1;
}

// The attack step runs at once, and only while every queued message is
// marked deleted or parallel; nothing is queued.
TEST_F(QueueTest, AttackRunsAtOnceOnlyBehindParallelMessages) {
    Compile(
        "FUNC VOID ATTACK() { AI_ATTACK(A); };\n"
        "FUNC VOID WALK() { AI_GOTOWP(A, \"WP_1\"); };\n"
        "FUNC VOID LOOK() { AI_LOOKATNPC(A, B); AI_DEFEND(A); };\n");
    ranSteps.clear();
    const oTNpcMsgHandler previous =
        oCNpcEventTableTestAccess::SetHandler(oMSGCLASS_WEAPON, oCMsgWeapon::EV_ATTACK, &RecordStep);
    Call("WALK");
    Call("ATTACK");
    EXPECT_TRUE(ranSteps.empty()) << "behind a walk";
    ClearQueues();
    Call("LOOK");
    Call("ATTACK");
    EXPECT_EQ(ranSteps, std::vector<std::string>{"A EV_ATTACK"}) << "behind parallel messages only";
    EXPECT_EQ(QueueText(a), "ATTACK EV_DEFEND combo=1 ani=0 | CONV EV_LOOKAT vob=B");
    oCNpcEventTableTestAccess::SetHandler(oMSGCLASS_WEAPON, oCMsgWeapon::EV_ATTACK, previous);
}

std::vector<std::string> ranMagic;
int RecordMagic(oCNpc& npc, zCEventMessage& message) {
    auto& magic = static_cast<oCMsgMagic&>(message);
    ranMagic.push_back(std::string(npc.GetObjectName()) + " " + std::string(message.SubTypeName(message.GetSubType())) +
                       " spell=" + std::to_string(magic.spellId) + " mana=" + std::to_string(magic.manaInvested));
    return 1;
}

// Readying and putting away a spell do not wait behind the queue: they run
// at once with the spell and the mana the script gave.
TEST_F(QueueTest, ReadyingAndPuttingAwayASpellRunAtOnceWithTheirValues) {
    Compile("FUNC VOID MAGIC() { AI_WAIT(A, 1.0); AI_READYSPELL(A, 3, 25); AI_UNREADYSPELL(A); };\n");
    ranMagic.clear();
    const oTNpcMsgHandler ready =
        oCNpcEventTableTestAccess::SetHandler(oMSGCLASS_MAGIC, oCMsgMagic::EV_READY, &RecordMagic);
    const oTNpcMsgHandler unready =
        oCNpcEventTableTestAccess::SetHandler(oMSGCLASS_MAGIC, oCMsgMagic::EV_UNREADY, &RecordMagic);
    Call("MAGIC");
    EXPECT_EQ(ranMagic, (std::vector<std::string>{"A EV_READY spell=3 mana=25", "A EV_UNREADY spell=0 mana=0"}));
    EXPECT_EQ(QueueText(a), "STATE EV_WAIT time=1000");
    oCNpcEventTableTestAccess::SetHandler(oMSGCLASS_MAGIC, oCMsgMagic::EV_READY, ready);
    oCNpcEventTableTestAccess::SetHandler(oMSGCLASS_MAGIC, oCMsgMagic::EV_UNREADY, unready);
}

// The finishing move asks the model for "T_" + the fight mode's name +
// "FINISH" ("T_FINISH" without a weapon mode); -1 when the model lacks it.
TEST_F(QueueTest, FinishingMovePicksTheAnimationOfTheFightMode) {
    Compile("FUNC VOID FINISH() { AI_FINISHINGMOVE(A, B); };\n");
    auto* proto = new zCModelPrototype();
    modeltest::MakeSkeleton(*proto, 2);
    for (const char* ani : {"T_FISTFINISH", "T_FINISH", "T_1HSFINISH"})
        proto->AddAni(modeltest::MakeAni(*proto, ani, 5, [](int, int) {
            zMATRIX4 m;
            m.SetToIdentity();
            return m;
        }));
    proto->PrepareAnis();
    auto* model = new zCModel(proto);
    a->SetVisual(model);
    a->EnsureHumanAI();
    struct Mode {
        int mode;
        const char* ani;
    };
    for (const Mode m : {Mode{1, "T_FISTFINISH"}, Mode{0, "T_FINISH"}, Mode{3, "T_1HSFINISH"}, Mode{4, nullptr}}) {
        ClearQueues();
        a->AssignFightMode(m.mode);
        Call("FINISH");
        const zCModelAni* ani = m.ani ? proto->FindAni(m.ani) : nullptr;
        EXPECT_EQ(QueueText(a), "ATTACK EV_ATTACKFINISH combo=1" +
                                    (ani ? " ani=" + std::to_string(ani->GetAniId()) : std::string()) + " vob=B")
            << m.mode;
    }
    ClearQueues();
    a->SetVisual(static_cast<zCVisual*>(nullptr));
    model->Release();
}

}  // namespace
