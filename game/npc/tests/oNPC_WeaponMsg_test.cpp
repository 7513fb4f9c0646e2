// The weapon and attack messages over frames of a scripted animation
// timeline: drawing, removing, the forced removal, the player's combos under
// both control schemes, parades, the finishing blow, aiming and shooting, and
// the executor rows that run them.
#include "game/npc/tests/oScriptedAniCtrl.h"

#include "engine/audio/zSound.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zTimer.h"
#include "engine/ui/zInput.h"
#include "engine/world/zEventManager.h"
#include "game/items/oItem.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcEventExec.h"
#include "game/npc/oNpcMessages.h"
#include "game/npc/tests/oNpcEventExec_testaccess.h"
#include "game/session/oGame.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace {

// Compiled afresh for each test. The items carry nothing but an ID here, so what an item is comes
// from the flags given to NewItem: ReadyBow makes a bow out of ITMW_SWORD and arrows out of
// ITLSTORCH. R_THREAT and ZS_HURT are looked up by name and enabled as perception reactions, and
// THREATS lets a test count how often the reaction ran. Renaming a symbol breaks the lookups by
// string further down.
const char* const kScript =
    "CLASS C_NPC { VAR INT ID; };\n"
    "CLASS C_ITEM { VAR INT ID; };\n"
    "INSTANCE SELF(C_NPC); INSTANCE OTHER(C_NPC); INSTANCE ITEM(C_ITEM);\n"
    "INSTANCE NPC_A(C_NPC) { ID = 1; };\n"
    "INSTANCE ITMW_SWORD(C_ITEM) { ID = 2; };\n"
    "INSTANCE ITLSTORCH(C_ITEM) { ID = 3; };\n"
    "INSTANCE ITLSTORCHBURNING(C_ITEM) { ID = 4; };\n"
    "VAR INT THREATS;\n"
    "FUNC VOID R_THREAT() { THREATS = THREATS + 1; };\n"
    "VAR INT HURT;\n"
    "FUNC VOID ZS_HURT() { HURT = HURT + 1; };\n";

using Strings = std::vector<std::string>;

// Logical keys held and pressed in this frame.
class HitKeys : public zCInput {
public:
    // Held and pressed are independent sets: a key listed as pressed does not count as held. A
    // case that needs the first frame of a key that stays down has to name it in both, as the
    // {UP}, {UP} rows do.
    float GetLogicalKeyState(int key) override { return held.count(key) ? 1.0f : 0.0f; }
    int IsLogicalKeyPressed(int key) override { return pressed.count(key) ? 1 : 0; }
    // Empty on purpose for the tests: nothing expires the sets, so a key stays pressed in each
    // frame until the test changes the sets itself.
    void ProcessInputEvents() override {}
    // The same x movement is reported on each call, so a turn by the mouse builds up from frame to
    // frame until mouseX is set back to 0.
    void GetMouseMove(float& x, float& y, float& wheel) override {
        x = mouseX;
        y = wheel = 0.0f;
    }
    std::set<int> held, pressed;
    float mouseX = 0.0f;
};

// Fixture with a real game, world and parser, and one NPC whose animation controller is a scripted
// timeline. Tests define animations with a length in frames, call a handler once a frame, and
// compare ctrl->started, the names of the animations in the order they were begun.
class WeaponMsgTest : public ::testing::Test {
protected:
    // The order matters: the factory must be installed before theObjectFactory makes the world,
    // the script must be compiled and linked before NPC_A can be looked up, and the world must
    // exist before the NPC is inserted.
    void SetUp() override {
        zInstallObjectFactory(new oCObjectFactory());
        game = new oCGame();
        ogame = game;
        oCNpc::ResetScriptInfo();
        ASSERT_EQ(game->GetGameParser().CompileSourceText("WEAPON.D", kScript), 0);
        ASSERT_GE(game->GetGameParser().LinkCode(), 0);
        game->AssignWorld(theObjectFactory->NewWorld());
        world = game->AsGameWorld();
        npc = new ScriptedNpc();
        npc->BindScriptInstance(game->GetGameParser().FindSymbolIndex("NPC_A"));
        world->InsertVob(npc);
        npc->AssignTrueGuild(1);
        // Hit points above zero make the NPC a living one; other tests set them to 0 to get a dead
        // target.
        npc->SetHitpoints(10);
        // Borrowed from the NPC, so ctrl is valid just as long as npc is.
        ctrl = &npc->Ctrl();
    }
    // Takes down in reverse: messages and the NPC are released while the world and game still
    // exist, and the factory goes last. The globals ogame and oplayer are cleared so that the next
    // test does not start with pointers to destroyed objects.
    void TearDown() override {
        for (zCEventMessage* message : messages) message->Release();
        npc->Release();
        world->DeleteGameLists();
        delete game;
        ogame = nullptr;
        oplayer = nullptr;
        zReleaseObjectFactory();
    }
    // A message the test keeps until its end.
    oCMsgWeapon& Msg(oCMsgWeapon::TWeaponSubType type, int mode, int flag) {
        // The fixture's reference lasts until TearDown, so a test can still read fields such as
        // duringRun or the deletion mark after the handler has finished with the message.
        messages.push_back(new oCMsgWeapon(type, mode, flag));
        return *static_cast<oCMsgWeapon*>(messages.back());
    }
    // The caller holds a reference to the new item and has to release it once the item has been
    // handed to a slot or the inventory.
    oCItem* NewItem(const char* instance, uint32_t flags) {
        auto* item = static_cast<oCItem*>(world->CreateVobFromInstance(oCWorld::kKindItem, instance));
        item->AddFlags(flags);
        return item;
    }
    void GiveSword() {
        // A one-handed weapon (its kind flag chooses the fight mode).
        oCItem* sword = NewItem("ITMW_SWORD", oCItem::ITEM_MELEE | oCItem::ITEM_AXE);
        npc->StoreInInventory(sword);
        // Equipping is what puts the sword into the ZS_SWORD slot, where the forced removal test
        // later finds it.
        npc->EquipItem(sword);
        sword->Release();
    }
    // Runs the handler once a frame until it finishes (at most `limit`
    // frames); the number of calls it took, 0 when it never finished.
    template <class Handler>
    int RunFrames(Handler handler, int limit = 30) {
        // The timeline moves on after each unfinished call but not after the last one, so a result
        // of n means n - 1 advances. A handler done on its first call gives 1 with no advance; a
        // transition of three frames that ends the message gives 4.
        for (int frame = 1; frame <= limit; ++frame) {
            if (handler()) return frame;
            ctrl->Advance();
        }
        return 0;
    }
    // Records the spell-book messages the NPC receives.
    static int RecordMagic(oCNpc&, zCEventMessage& message) {
        // Stands in for the real handler, so the message is written down and not carried out. The
        // entry reads subtype:what:removeSymbol, and returning 1 reports the message as finished.
        auto& msg = static_cast<oCMsgMagic&>(message);
        s_magic.push_back(std::to_string(msg.GetSubType()) + ":" + std::to_string(msg.what) + ":" +
                          std::to_string(msg.removeSymbol));
        return 1;
    }
    // Static because the recorder is installed as a plain function pointer and has no fixture to
    // write to. It outlives a test, so a test clears it before recording.
    static Strings s_magic;

    oCGame* game = nullptr;
    oCWorld* world = nullptr;
    ScriptedNpc* npc = nullptr;
    ScriptedAniCtrl* ctrl = nullptr;
    std::vector<zCEventMessage*> messages;
};

Strings WeaponMsgTest::s_magic;

TEST_F(WeaponMsgTest, DrawingFromTheStandRunsBothPhases) {
    GiveSword();
    ctrl->StartStandAni();
    // Drops the stand animation just begun, so that the list compared below holds what the handler
    // itself started.
    ctrl->started.clear();
    ctrl->Define("T_RUN_2_1H", 3);
    ctrl->Define("T_1H_2_1HRUN", 2);
    oCMsgWeapon& msg = Msg(oCMsgWeapon::EV_DRAWWEAPON, oCNpc::NPC_WEAPON_1HS, 0);
    // The two transitions last 3 and 2 frames, so a draw that really plays both needs more than
    // four calls. The exact number is left open; the order of the animations is what is pinned
    // down.
    EXPECT_GT(RunFrames([&] { return npc->EV_DrawWeapon(msg); }), 4);
    // The draw ends in the weapon stand, the second phase in the fight stand.
    EXPECT_EQ(ctrl->started, (Strings{"T_RUN_2_1H", "S_1H", "T_1H_2_1HRUN", "S_1HRUN"}));
    EXPECT_EQ(npc->QueryFightMode(), oCNpc::NPC_WEAPON_1HS);
    EXPECT_EQ(ctrl->QueryWeaponMode(), oCNpc::NPC_WEAPON_1HS);

    // Drawing the mode already held: finished on the first call, no animation.
    ctrl->started.clear();
    oCMsgWeapon& again = Msg(oCMsgWeapon::EV_DRAWWEAPON, oCNpc::NPC_WEAPON_1HS, 0);
    EXPECT_EQ(npc->EV_DrawWeapon(again), 1);
    EXPECT_TRUE(ctrl->started.empty());

    // Removing: the first removal phase sheathes, the second runs to the
    // stand, and the spell circle is told to close.
    s_magic.clear();
    // The handler table is shared by the whole process, so the previous entry is kept and put back
    // below. Between the two there are just EXPECTs: an ASSERT would leave the test early with the
    // recorder still installed.
    const oTNpcMsgHandler previous =
        oCNpcEventTableTestAccess::SetHandler(oMSGCLASS_MAGIC, oCMsgMagic::EV_CLOSE, &RecordMagic);
    oCMsgWeapon& remove = Msg(oCMsgWeapon::EV_REMOVEWEAPON, 0, 0);
    ctrl->Define("T_1HRUN_2_1H", 2);
    EXPECT_GT(RunFrames([&] { return npc->EV_RemoveWeapon(remove); }), 2);
    EXPECT_EQ(ctrl->started, (Strings{"T_1HRUN_2_1H", "S_1H", "S_RUN"}));
    EXPECT_EQ(npc->QueryFightMode(), oCNpc::NPC_WEAPON_NONE);
    oCNpcEventTableTestAccess::SetHandler(oMSGCLASS_MAGIC, oCMsgMagic::EV_CLOSE, previous);
    // One entry in the whole list, so the removal may send the close message once, not once a
    // frame or once per phase.
    EXPECT_EQ(s_magic, Strings{"1:7:1"});
}

TEST_F(WeaponMsgTest, ChoosingTheNextModeGoesFromWeaponStandToWeaponStand) {
    GiveSword();
    // Nothing chosen yet and caught in another animation: back to the stand.
    ctrl->StartAniId(ctrl->Define("T_RUN_2_WALK", 5));
    // For this message the mode argument is a direction and not a weapon mode: 1 asks for the next
    // mode up, and the last part of the test passes -1.
    oCMsgWeapon& lost = Msg(oCMsgWeapon::EV_CHOOSEWEAPON, 1, 0);
    EXPECT_EQ(npc->EV_ChooseWeapon(lost), 1);
    EXPECT_EQ(ctrl->Running(), "S_RUN");
    ctrl->Define("T_RUN_2_FIST", 2);
    // The model's change ends in the sword's weapon stand.
    ctrl->Chain(ctrl->Define("T_FIST_2_1H", 3), ctrl->Id("S_1H"));
    // The fists drawn into their weapon stand (fists allowed).
    ASSERT_GT(RunFrames([&] { return ctrl->DrawWeaponFromStand(0, 1, 0); }), 0);
    ASSERT_EQ(npc->QueryFightMode(), oCNpc::NPC_WEAPON_FIST);
    ctrl->started.clear();
    // The next mode up is the sword's: its change plays, then the sword is
    // in the hand.
    oCMsgWeapon& next = Msg(oCMsgWeapon::EV_CHOOSEWEAPON, 1, 0);
    // The first call begins T_FIST_2_1H and returns 0, as the change is still playing.
    EXPECT_EQ(npc->EV_ChooseWeapon(next), 0);
    // Thrown back into the weapon stand of the mode the hands still hold,
    // the change is taken up again from there.
    ctrl->StartAniId(ctrl->Id("S_FIST"));
    // The first of the four calls finds S_FIST with the fists still in use and starts the change
    // again. Three advances play its three frames, and the fourth call meets S_1H and finishes.
    // That is why T_FIST_2_1H appears twice in the list.
    EXPECT_EQ(RunFrames([&] { return npc->EV_ChooseWeapon(next); }), 4);
    EXPECT_EQ(ctrl->started, (Strings{"T_FIST_2_1H", "S_FIST", "T_FIST_2_1H", "S_1H"}));
    EXPECT_EQ(ctrl->GetWmodeLast(), oCNpc::NPC_WEAPON_FIST);
    EXPECT_EQ(ctrl->GetWmodeSelect(), oCNpc::NPC_WEAPON_1HS);
    EXPECT_EQ(npc->QueryFightMode(), oCNpc::NPC_WEAPON_1HS);
    EXPECT_NE(npc->QueryInSlot("ZS_RIGHTHAND"), nullptr);

    // Outside a weapon stand there is nothing to change.
    ctrl->StartStandAni();
    ctrl->started.clear();
    oCMsgWeapon& idle = Msg(oCMsgWeapon::EV_CHOOSEWEAPON, -1, 0);
    EXPECT_EQ(npc->EV_ChooseWeapon(idle), 1);
    EXPECT_TRUE(ctrl->started.empty());
    EXPECT_EQ(npc->QueryFightMode(), oCNpc::NPC_WEAPON_1HS);
}

TEST_F(WeaponMsgTest, EndsAtOnceWithoutAnimationOrWithoutCause) {
    // One state in which the message has to finish on its first call. fightMode is both the mode
    // set beforehand and the one expected afterwards, as none of these cases may change it.
    struct Case {
        const char* what;
        oCMsgWeapon::TWeaponSubType type;
        int fightMode;
        int guild;
        bool walking;
        int water;
    };
    // Guild 20 is a creature's.
    const Case cases[] = {
        {"draw while swimming", oCMsgWeapon::EV_DRAWWEAPON, 0, 1, false, 2},
        {"draw on the run without the transition", oCMsgWeapon::EV_DRAWWEAPON, 0, 1, true, 0},
        {"remove with nothing drawn", oCMsgWeapon::EV_REMOVEWEAPON, 0, 1, false, 0},
        {"remove for a creature", oCMsgWeapon::EV_REMOVEWEAPON, 3, 20, false, 0},
        {"remove on the run without the transition", oCMsgWeapon::EV_REMOVEWEAPON, 3, 1, true, 0},
    };
    GiveSword();
    // All cases share one NPC, so guild, fight mode, walking and water state are set again for
    // each. A new field that a case changes needs the same treatment, or it leaks into the next
    // case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        npc->AssignTrueGuild(c.guild);
        npc->AssignFightMode(c.fightMode);
        ctrl->walking = c.walking;
        ctrl->waterState = c.water;
        ctrl->started.clear();
        oCMsgWeapon& msg = Msg(c.type, oCNpc::NPC_WEAPON_1HS, 0);
        const int done = c.type == oCMsgWeapon::EV_DRAWWEAPON ? npc->EV_DrawWeapon(msg) : npc->EV_RemoveWeapon(msg);
        EXPECT_EQ(done, 1);
        EXPECT_EQ(npc->QueryFightMode(), c.fightMode);
        // Falling back to the stand is allowed as well as starting nothing; what is ruled out is a
        // draw or removal animation.
        EXPECT_TRUE(ctrl->started.empty() || ctrl->started == Strings{"S_RUN"});
    }
}

TEST_F(WeaponMsgTest, DrawingOnTheRunTakesTheMovingTransition) {
    GiveSword();
    ctrl->walking = true;
    ctrl->Define("T_MOVE_2_1HMOVE", 3);
    oCMsgWeapon& msg = Msg(oCMsgWeapon::EV_DRAWWEAPON, oCNpc::NPC_WEAPON_1HS, 0);
    // Three frames of transition mean three advances and a fourth call that finds it over. Unlike
    // the draw from the stand there is a single phase, so no weapon stand shows up in the list.
    EXPECT_EQ(RunFrames([&] { return npc->EV_DrawWeapon(msg); }), 4);
    EXPECT_EQ(ctrl->started, Strings{"T_MOVE_2_1HMOVE"});
    EXPECT_TRUE(msg.duringRun);
    // The hands change at the transition's own frame, which this timeline lacks.
    EXPECT_EQ(npc->QueryFightMode(), oCNpc::NPC_WEAPON_NONE);
}

TEST_F(WeaponMsgTest, ForcedRemovalPutsOutTheTorchAndEmptiesTheHands) {
    GiveSword();
    oCItem* torch = NewItem("ITLSTORCHBURNING", oCItem::ITEM_TORCH);
    npc->PutInSlot("ZS_LEFTHAND", torch, false);
    torch->Release();
    oCItem* sword = npc->QuerySlotItem("ZS_SWORD");
    // Puts the sword in the hand directly and sets the fight mode by hand, which gives the state
    // after a draw without playing one.
    npc->PutInSlot("ZS_RIGHTHAND", sword, true);
    npc->AssignFightMode(oCNpc::NPC_WEAPON_1HS);
    oCMsgWeapon& msg = Msg(oCMsgWeapon::EV_FORCEREMOVEWEAPON, 0, 0);
    // Through the executor's row.
    npc->HandleEventMessage(&msg, npc);
    EXPECT_TRUE(msg.IsMarkedDeleted());
    EXPECT_EQ(npc->QueryLeftHandVob(), nullptr);
    EXPECT_EQ(npc->QueryRightHandVob(), nullptr);
    EXPECT_EQ(npc->QueryFightMode(), oCNpc::NPC_WEAPON_NONE);
    // The burning torch is swapped for another instance and not merely moved: the inventory must
    // hold an ITLSTORCH afterwards and no ITLSTORCHBURNING.
    oCItem* unlit = npc->QueryInventory().FindByInstance(game->GetGameParser().FindSymbolIndex("ITLSTORCH"));
    ASSERT_NE(unlit, nullptr);
    EXPECT_EQ(npc->QueryInventory().FindByInstance(game->GetGameParser().FindSymbolIndex("ITLSTORCHBURNING")), nullptr);
    EXPECT_TRUE(npc->QueryInventory().IsIn(sword));
    // The sword is back in its sheath, ready to be drawn again.
    EXPECT_EQ(npc->QuerySlotItem("ZS_SWORD"), sword);
    EXPECT_EQ(npc->QueryMeleeWeapon(), sword);
}

// ---- attacks --------------------------------------------------------------------------------------------

// What the NPC queued, as "ATTACKRIGHT" and the like, "STRAFE:<ani>" for a
// strafe; the queue is emptied.
std::string TakeQueued(oCNpc& npc, ScriptedAniCtrl& ctrl) {
    // Indexed by the sub type's number, so the order has to follow TAttackSubType, and a sub type
    // added there needs its name at the same position here.
    static const char* const names[] = {"ATTACKFORWARD", "ATTACKLEFT", "ATTACKRIGHT", "ATTACKRUN", "ATTACKFINISH",
                                        "PARADE",        "AIMAT",      "SHOOTAT",     "STOPAIM",   "DEFEND"};
    std::string out;
    // Without an event manager nothing can have been queued, and the result is the empty string,
    // the same as for an empty queue.
    zCEventManager* events = npc.GetEventManager(1);
    for (int i = 0; events && i < events->CountMessages(); ++i) {
        zCEventMessage* message = events->MessageAt(i);
        if (!out.empty()) out += " ";
        if (auto* attack = zDYNAMIC_CAST<oCMsgAttack>(message)) out += names[attack->GetSubType()];
        else if (auto* move = zDYNAMIC_CAST<oCMsgMovement>(message))
            out += move->aniId == ctrl.Id("T_STRAFEL") ? "STRAFE:L" : "STRAFE:R";
        else out += "OTHER";
    }
    // Emptying the queue here is what lets the combo table run its cases one after the other on
    // the same NPC.
    if (events) events->ReleaseAllMessages();
    return out;
}

// Adds scripted keys, the attack animations and a drawn one-handed mode to the weapon fixture. The
// input device and the control scheme are globals, so both are saved in SetUp and restored in
// TearDown.
class AttackMsgTest : public WeaponMsgTest {
protected:
    void SetUp() override {
        WeaponMsgTest::SetUp();
        previousInput = zinput;
        zinput = &keys;
        previousScheme = useTarvos1Controls;
        // Ten frames each, long enough that a hit does not run out during the one or two handler
        // calls a test makes.
        for (const char* name : {"T_1HATTACKL", "T_1HATTACKR", "S_1HATTACK", "T_STRAFEL", "T_STRAFER"})
            ctrl->Define(name, 10);
        // Sets the mode without giving a weapon. A test that wants to watch a draw has to set
        // NPC_WEAPON_NONE first, or the draw finishes at once because the mode is already held.
        npc->AssignFightMode(oCNpc::NPC_WEAPON_1HS);
    }
    void TearDown() override {
        // zinput points at the member keys, so it must be put back before the fixture is
        // destroyed.
        zinput = previousInput;
        useTarvos1Controls = previousScheme;
        WeaponMsgTest::TearDown();
    }
    oCMsgAttack& Attack(oCMsgAttack::TAttackSubType type, int ani, int combo) {
        messages.push_back(new oCMsgAttack(type, ani, combo));
        return *static_cast<oCMsgAttack*>(messages.back());
    }
    // The form for messages aimed at a vob. It sets no animation, so the finishing blow test fills
    // in aniId itself.
    oCMsgAttack& AttackAt(oCMsgAttack::TAttackSubType type, zCVob* target) {
        messages.push_back(new oCMsgAttack(type, target, 0.0f));
        return *static_cast<oCMsgAttack*>(messages.back());
    }
    // Same script instance and guild as the fixture's NPC, standing where it is created until the
    // test moves it. The caller releases it, and takes it out of npc's enemy first if it was put
    // there.
    ScriptedNpc* NewNpc() {
        auto* other = new ScriptedNpc();
        other->BindScriptInstance(game->GetGameParser().FindSymbolIndex("NPC_A"));
        world->InsertVob(other);
        other->AssignTrueGuild(1);
        other->SetHitpoints(10);
        return other;
    }

    // A bow in the left hand with three arrows, the bow drawn, and the
    // aiming animations of the scripted timeline.
    void ReadyBow() {
        oCItem* bow = NewItem("ITMW_SWORD", oCItem::ITEM_RANGED | oCItem::ITEM_BOW);
        // Ties the bow to the arrows below through the instance: a shot takes from the ITLSTORCH
        // stack, which is how the shooting test sees 3 arrows become 2.
        bow->SetMunitionInstance(game->GetGameParser().FindSymbolIndex("ITLSTORCH"));
        npc->PutInSlot("ZS_LEFTHAND", bow, false);
        bow->Release();
        oCItem* arrows = NewItem("ITLSTORCH", oCItem::ITEM_MUNITION);
        arrows->SetAmount(3);
        npc->StoreInInventory(arrows);
        arrows->Release();
        npc->AssignFightMode(oCNpc::NPC_WEAPON_BOW);
        // The NPC's fight mode and the controller's weapon mode are separate values. As no draw is
        // played here to set both, each is assigned by hand.
        ctrl->AssignWeaponModeValue(oCNpc::NPC_WEAPON_BOW);
        // The aim and shoot poses get -1 in place of a frame count, as they are held; the
        // transitions between them last two frames each.
        for (const char* name : {"S_BOWAIM", "S_BOWSHOOT"}) ctrl->Define(name, -1);
        for (const char* name : {"T_BOWRUN_2_BOWAIM", "T_BOWAIM_2_BOWSHOOT", "T_BOWSHOOT_2_BOWAIM"})
            ctrl->Define(name, 2);
    }

    HitKeys keys;
    zCInput* previousInput = nullptr;
    int previousScheme = 1;
};

TEST_F(AttackMsgTest, PlayerCombosUnderBothControlSchemes) {
    // HitKeys compares plain numbers, so these must equal the logical key numbers the handlers ask
    // for. They are not free to choose.
    enum : int {
        L = 1,
        R = 2,
        UP = 3,
        DOWN = 4,
        ACT = 5,
        SMOVE = 11,
        SL = 18,
        SR = 19,
        PAR = 25,
        AL = 26,
        AR = 27
    };
    // held and pressed are the keys. window, over, step and next set up the controller: the combo
    // window open, the window past, the combo step, and whether a next hit is still allowed. The
    // rest is expected: the queued message, the handler's result, whether it fell back to the
    // stand, and the next-hit flag afterwards.
    struct Case {
        const char* what;
        int scheme;  // 1 classic
        oCMsgAttack::TAttackSubType type;
        std::set<int> held, pressed;
        bool window, over;
        int step;
        bool next;
        const char* queued;
        int done;
        bool stand;
        bool nextAfter;
    };
    using A = oCMsgAttack;
    // In the first row keyAction is held and right is pressed in an open window at step 0, so
    // ATTACKRIGHT is queued and the hit ends (1) without a return to the stand. Left at step 0
    // queues nothing and goes on (0), while at step 1 it queues ATTACKLEFT. In the last row a
    // parade key held before the window queues nothing and costs the next hit: the flag goes from
    // true to false.
    const Case cases[] = {
        {"classic right inside the window at step 0",
         1,
         A::EV_ATTACKFORWARD,
         {ACT},
         {R},
         true,
         false,
         0,
         true,
         "ATTACKRIGHT",
         1,
         false,
         true},
        {"classic left at step 1",
         1,
         A::EV_ATTACKFORWARD,
         {ACT},
         {SL},
         true,
         false,
         1,
         true,
         "ATTACKLEFT",
         1,
         false,
         true},
        {"classic left at step 0 waits", 1, A::EV_ATTACKFORWARD, {ACT}, {L}, true, false, 0, true, "", 0, false, true},
        {"classic right outside the window",
         1,
         A::EV_ATTACKFORWARD,
         {ACT},
         {R},
         false,
         false,
         0,
         true,
         "",
         0,
         false,
         true},
        {"classic parade", 1, A::EV_ATTACKFORWARD, {ACT, DOWN}, {}, true, false, 0, true, "PARADE", 1, false, true},
        {"classic strafe", 1, A::EV_ATTACKFORWARD, {ACT, SR}, {}, false, true, 0, true, "STRAFE:R", 1, true, true},
        {"classic break off", 1, A::EV_ATTACKFORWARD, {UP}, {}, true, false, 0, true, "", 1, true, true},
        {"alternative right", 0, A::EV_ATTACKFORWARD, {}, {AR}, true, false, 0, true, "ATTACKRIGHT", 1, false, true},
        {"alternative left at step 2",
         0,
         A::EV_ATTACKFORWARD,
         {},
         {AL},
         true,
         false,
         2,
         true,
         "ATTACKLEFT",
         1,
         false,
         true},
        {"alternative parade after the window",
         0,
         A::EV_ATTACKFORWARD,
         {PAR},
         {},
         false,
         true,
         0,
         true,
         "PARADE",
         1,
         false,
         true},
        {"alternative break off", 0, A::EV_ATTACKFORWARD, {UP}, {UP}, true, false, 0, true, "", 1, true, true},
        {"alternative strafe", 0, A::EV_ATTACKFORWARD, {SL}, {SL}, true, false, 0, true, "STRAFE:L", 1, false, true},
        {"classic side to forward",
         1,
         A::EV_ATTACKLEFT,
         {ACT, UP},
         {},
         true,
         false,
         0,
         true,
         "ATTACKFORWARD",
         1,
         false,
         true},
        {"classic side to forward without next hit",
         1,
         A::EV_ATTACKLEFT,
         {ACT, UP},
         {},
         true,
         false,
         0,
         false,
         "",
         0,
         false,
         false},
        {"classic side to the other side",
         1,
         A::EV_ATTACKLEFT,
         {ACT},
         {R},
         true,
         false,
         0,
         true,
         "ATTACKRIGHT",
         1,
         false,
         true},
        {"classic side strafe", 1, A::EV_ATTACKLEFT, {SMOVE}, {L}, true, false, 0, true, "STRAFE:L", 1, false, true},
        {"classic side break off", 1, A::EV_ATTACKLEFT, {}, {}, false, true, 0, true, "", 1, true, true},
        {"classic side parade", 1, A::EV_ATTACKRIGHT, {ACT, DOWN}, {}, true, false, 0, true, "PARADE", 1, false, true},
        {"alternative side to forward",
         0,
         A::EV_ATTACKLEFT,
         {ACT},
         {},
         true,
         false,
         0,
         true,
         "ATTACKFORWARD",
         1,
         false,
         true},
        {"alternative side to the other side",
         0,
         A::EV_ATTACKLEFT,
         {},
         {AR},
         true,
         false,
         0,
         true,
         "ATTACKRIGHT",
         1,
         false,
         true},
        {"alternative side parade", 0, A::EV_ATTACKRIGHT, {PAR}, {}, true, false, 0, true, "PARADE", 1, false, true},
        {"alternative side parade too early",
         0,
         A::EV_ATTACKRIGHT,
         {PAR},
         {},
         false,
         false,
         0,
         true,
         "",
         0,
         false,
         false},
    };
    // The keys steer the combos of the player, so the NPC is made the player here; TearDown clears
    // the pointer again.
    oplayer = npc;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useTarvos1Controls = c.scheme;
        keys.held = c.held;
        keys.pressed = c.pressed;
        const int hitAni = ctrl->Id(c.type == A::EV_ATTACKFORWARD ? "S_1HATTACK"
                                    : c.type == A::EV_ATTACKLEFT  ? "T_1HATTACKL"
                                                                  : "T_1HATTACKR");
        oCMsgAttack& msg = Attack(c.type, hitAni, 1);
        // In use and with its animation already running, the message meets the handler as a hit in
        // progress. The call then decides on the follow-up and does not begin the blow.
        msg.SetInUse(1);
        ctrl->StartAniId(hitAni);
        // After this the list holds just what the handler starts, so an S_RUN at its end means the
        // handler itself went back to the stand.
        ctrl->started.clear();
        ctrl->inWindow = c.window;
        ctrl->windowOver = c.over;
        ctrl->SetComboStep(c.step);
        ctrl->SetNextHit(c.next);
        const int done = c.type == A::EV_ATTACKFORWARD ? npc->EV_AttackForward(msg)
                         : c.type == A::EV_ATTACKLEFT  ? npc->EV_AttackLeft(msg)
                                                       : npc->EV_AttackRight(msg);
        EXPECT_EQ(done, c.done);
        EXPECT_EQ(TakeQueued(*npc, *ctrl), c.queued);
        EXPECT_EQ(!ctrl->started.empty() && ctrl->started.back() == "S_RUN", c.stand);
        EXPECT_EQ(ctrl->HasNextHit(), c.nextAfter);
    }
}

TEST_F(AttackMsgTest, AHitOnADefendingEnemyMakesItParry) {
    ScriptedNpc* enemy = NewNpc();
    npc->AssignEnemy(enemy);
    // Handed to the enemy's own queue and not kept in messages, so the test must not release it.
    oCMsgAttack* defend = new oCMsgAttack(oCMsgAttack::EV_DEFEND, 0, 0);
    enemy->GetEventManager(0)->ReceiveMessage(defend, enemy);
    enemy->HandleEventMessage(defend, enemy);
    EXPECT_TRUE(enemy->defendRequest);
    EXPECT_FALSE(defend->IsMarkedDeleted());

    oCMsgAttack& hit = Attack(oCMsgAttack::EV_ATTACKFORWARD, ctrl->Id("S_1HATTACK"), 0);
    // The first call starts the blow, and that start already answers the enemy's pending defence:
    // defendDone is set and a parade lands in the enemy's queue.
    EXPECT_EQ(npc->EV_AttackForward(hit), 0);
    EXPECT_EQ(ctrl->started, Strings{"S_1HATTACK"});
    EXPECT_TRUE(enemy->defendDone);
    zCEventManager* events = enemy->GetEventManager(1);
    oCMsgAttack* parade = nullptr;
    for (int i = 0; i < events->CountMessages(); ++i)
        if (auto* msg = zDYNAMIC_CAST<oCMsgAttack>(events->MessageAt(i));
            msg && msg->GetSubType() == oCMsgAttack::EV_PARADE)
            parade = msg;
    ASSERT_NE(parade, nullptr);
    // The parade does not copy the blow: the hit was S_1HATTACK with combo 0, while the parade
    // carries T_1HATTACKR and combo 1.
    EXPECT_EQ(parade->aniId, ctrl->Id("T_1HATTACKR"));
    EXPECT_EQ(parade->combo, 1);
    // The defence stayed pending after its first run. Run again with defendDone set, it finishes,
    // is marked deleted and withdraws the request.
    enemy->HandleEventMessage(defend, enemy);
    EXPECT_TRUE(defend->IsMarkedDeleted());
    EXPECT_FALSE(enemy->defendRequest);
    // The enemy is forgotten before it is released, so that npc is not left pointing at it. Its
    // queue is emptied first too, while the event manager still exists.
    npc->AssignEnemy(nullptr);
    events->ReleaseAllMessages();
    enemy->Release();
}

TEST_F(AttackMsgTest, ParadeAnimationChoice) {
    // No parade animation: finished at once.
    oCMsgAttack& none = Attack(oCMsgAttack::EV_PARADE, -1, 0);
    EXPECT_EQ(npc->EV_Parade(none), 1);
    EXPECT_TRUE(ctrl->started.empty());
    // Jumping back takes its own animation whatever the dice say.
    ctrl->Define("T_1HPARADE_0", 4);
    ctrl->Define("T_1HPARADEJUMPB", 4);
    oCMsgAttack& jump = Attack(oCMsgAttack::EV_PARADE, -1, 0);
    jump.jumpBack = true;
    ctrl->inWindow = true;
    EXPECT_EQ(npc->EV_Parade(jump), 0);
    EXPECT_EQ(ctrl->started, Strings{"T_1HPARADEJUMPB"});
    EXPECT_EQ(npc->QueryBodyState(), oCNpc::kBodyStateParade);
    // The parade lasts as long as the window is open: the same message returned 0 a moment ago and
    // finishes now, with no frame advanced in between.
    ctrl->inWindow = false;
    EXPECT_EQ(npc->EV_Parade(jump), 1);
    // The parry is felt as damage: the NPC's reaction is begun as its state.
    EXPECT_EQ(npc->QueryReactionFunction(), 0) << "no reaction enabled";
    const int hurt = game->GetGameParser().FindSymbolIndex("ZS_HURT");
    npc->EnablePerception(8, hurt);
    oCMsgAttack& felt = Attack(oCMsgAttack::EV_PARADE, -1, 0);
    felt.jumpBack = true;
    // A new message is used because the reaction belongs to the start of a parade; jump had
    // already begun before the perception was enabled.
    npc->EV_Parade(felt);
    EXPECT_EQ(npc->QueryReactionFunction(), hurt);
    EXPECT_TRUE(npc->state.IsRunningState(hurt));
    // Without the variants the plain parade of the side is taken.
    for (int i = 0; i < 6; ++i) {
        ctrl->started.clear();
        oCMsgAttack& plain = Attack(oCMsgAttack::EV_PARADE, -1, 0);
        npc->EV_Parade(plain);
        EXPECT_EQ(ctrl->started, Strings{"T_1HPARADE_0"});
    }
    // The side is the one the enemy's blow comes from while his fists reach
    // and he faces the NPC.
    ctrl->Define("T_1HPARADE_L", 4);
    ScriptedNpc* enemy = NewNpc();
    enemy->Ctrl().hitSide = "L";
    // Base and fist range add up to a reach of 100. At z = -80 the enemy reaches the NPC at the
    // origin and the left parade is taken; at -150 he does not, and the plain one is. Unrotated he
    // looks along +z, so from a negative z he faces the NPC.
    enemy->AssignFightRangeBase(50);
    enemy->AssignFightRangeFist(50);
    npc->AssignEnemy(enemy);
    for (const auto& [z, side] : {std::pair{-80.0f, "T_1HPARADE_L"}, {-150.0f, "T_1HPARADE_0"}}) {
        SCOPED_TRACE(z);
        enemy->SetWorldPos(zVECTOR3(0, 0, z));
        ctrl->started.clear();
        oCMsgAttack& sided = Attack(oCMsgAttack::EV_PARADE, -1, 0);
        npc->EV_Parade(sided);
        EXPECT_EQ(ctrl->started, Strings{side});
    }
    npc->AssignEnemy(nullptr);
    enemy->Release();
}

// The player turns by the mouse while his weapon comes out or goes away,
// while he hits and while he parries; parrying with keyAction held (classic
// scheme) he swivels to his enemy instead. Another NPC's running hit is no
// business of the mouse.
TEST_F(AttackMsgTest, ThePlayerTurnsByTheMouseWhileHisWeaponMessagesRun) {
    // The timer is global. It is fixed at 10 ms a frame so that turns depending on frame time come
    // out the same on each run, and restored at the end.
    const uint32_t savedMillis = ztimer.frameMillisInt;
    const float savedFrame = ztimer.frameMillis;
    ztimer.frameMillisInt = 10;
    ztimer.frameMillis = 10.0f;
    // Heading in degrees, 0 along +z and positive towards +x. A forward direction of (1, 0, 0)
    // gives 90, so a mouse movement to the right has to yield a positive value.
    const auto yaw = [&] {
        const zVECTOR3 f = npc->GetForwardDir();
        return std::atan2(f.x, f.z) * 57.29578f;
    };
    oplayer = npc;
    useTarvos1Controls = 1;
    keys.mouseX = 4.0f;

    // The fixture starts in the one-handed mode, in which this draw would be over at once without
    // a frame to turn in.
    npc->AssignFightMode(oCNpc::NPC_WEAPON_NONE);
    GiveSword();
    ctrl->StartStandAni();
    ctrl->Define("T_RUN_2_1H", 2);
    ctrl->Define("T_1H_2_1HRUN", 2);
    oCMsgWeapon& draw = Msg(oCMsgWeapon::EV_DRAWWEAPON, oCNpc::NPC_WEAPON_1HS, 0);
    ASSERT_GT(RunFrames([&] { return npc->EV_DrawWeapon(draw); }), 0);
    EXPECT_GT(yaw(), 0.5f) << "drawing";

    // Back to a heading of 0, so that each stage has to show a turn of its own and cannot pass on
    // the one before.
    npc->ClearWorldRotation();
    ctrl->Define("T_1HRUN_2_1H", 2);
    oCMsgWeapon& remove = Msg(oCMsgWeapon::EV_REMOVEWEAPON, 0, 0);
    ASSERT_GT(RunFrames([&] { return npc->EV_RemoveWeapon(remove); }), 0);
    EXPECT_GT(yaw(), 0.5f) << "sheathing";

    npc->AssignFightMode(oCNpc::NPC_WEAPON_1HS);
    npc->ClearWorldRotation();
    oCMsgAttack& hit = Attack(oCMsgAttack::EV_ATTACKFORWARD, ctrl->Id("S_1HATTACK"), 0);
    npc->EV_AttackForward(hit);
    // The first call begins the blow; the second meets it running, which is when the mouse turns
    // the player.
    npc->EV_AttackForward(hit);
    EXPECT_GT(yaw(), 0.5f) << "hitting";

    ctrl->Define("T_1HPARADE_0", 10);
    // With the window open the parade goes on, so both calls below return 0 and the second can
    // turn.
    ctrl->inWindow = true;
    npc->ClearWorldRotation();
    oCMsgAttack& parade = Attack(oCMsgAttack::EV_PARADE, -1, 0);
    EXPECT_EQ(npc->EV_Parade(parade), 0);
    EXPECT_EQ(npc->EV_Parade(parade), 0);
    EXPECT_GT(yaw(), 0.5f) << "parrying";

    // keyAction held: the mouse (now to the left) is left alone, the enemy
    // on the right is faced.
    ScriptedNpc* enemy = NewNpc();
    // On the +x side the enemy lies at a heading of 90, while the mouse now pulls to negative
    // values. The sign of the heading therefore tells which of the two was followed.
    enemy->SetWorldPos(zVECTOR3(300, 0, 0));
    npc->AssignEnemy(enemy);
    keys.held = {5};  // keyAction
    keys.mouseX = -4.0f;
    npc->ClearWorldRotation();
    npc->EV_Parade(parade);
    EXPECT_GT(yaw(), 0.5f) << "swivelling to the enemy";
    npc->AssignEnemy(nullptr);
    enemy->Release();
    keys.held.clear();

    // From here the NPC is not the player. The mouse still reports -4, so a heading that stays at
    // 0 shows that its movement was not applied.
    oplayer = nullptr;
    npc->turnRate = 0.1f;
    npc->ClearWorldRotation();
    ctrl->Define("T_1HATTACKRUN", 10);
    oCMsgAttack& run = Attack(oCMsgAttack::EV_ATTACKRUN, ctrl->Id("T_1HATTACKRUN"), 0);
    npc->EV_AttackRun(run);
    npc->EV_AttackRun(run);
    EXPECT_NEAR(yaw(), 0.0f, 0.01f) << "another NPC's running hit";

    keys.mouseX = 0.0f;
    ztimer.frameMillisInt = savedMillis;
    ztimer.frameMillis = savedFrame;
}

// Remembers the sound files asked for (the cries).
class CrySounds : public zCSoundSystemDummy {
public:
    // Notes the name and returns no sound, so the cries can be checked without an audio device.
    zCSoundFX* CreateSoundFromFile(const zSTRING& fileName) override {
        files.push_back(fileName.c_str());
        return nullptr;
    }
    std::vector<std::string> files;
};

TEST_F(AttackMsgTest, TheFinishingBlowKillsAtHalfItsAnimationUnlessTooLate) {
    CrySounds sounds;
    zCSoundSystem* savedSounds = g_soundSystem;
    // Points at a local object, so the saved system must be back in place before the test returns.
    g_soundSystem = &sounds;
    // The limit lies at 20: a victim down for 20.0 is too late and left with its 10 hit points,
    // while 19.5 still allows the blow.
    for (float unconsciousFor : {20.0f, 19.5f}) {
        SCOPED_TRACE(unconsciousFor);
        ScriptedNpc* victim = NewNpc();
        victim->SetWorldPos(zVECTOR3(1000, 0, 0));
        victim->EnterBodyState(oCNpc::kBodyStateUnconscious);
        victim->timeInState = unconsciousFor;
        const int blow = ctrl->Define("T_1HSFINISH", 6);
        oCMsgAttack& msg = AttackAt(oCMsgAttack::EV_ATTACKFINISH, victim);
        msg.aniId = blow;
        const int first = npc->EV_AttackFinish(msg);
        if (unconsciousFor >= 20.0f) {
            EXPECT_EQ(first, 1);
            EXPECT_EQ(victim->GetHitpoints(), 10);
            victim->Release();
            continue;
        }
        EXPECT_EQ(first, 0);
        // The first call sets the victim's time back to 0, so a victim close to the limit does not
        // pass it while the attacker is still on his way.
        EXPECT_EQ(victim->timeInState, 0.0f);
        zCEventManager* events = npc->GetEventManager(1);
        ASSERT_EQ(events->CountMessages(), 1);
        auto* approach = zDYNAMIC_CAST<oCMsgMovement>(events->MessageAt(0));
        ASSERT_NE(approach, nullptr);
        EXPECT_TRUE(approach->highPriority);
        // The attacker starts at x = 0 and the victim lies at 1000, so he is sent to a point 180
        // short of it.
        EXPECT_NEAR(approach->targetPos.x, 820.0f, 0.01f);
        // The approach is dropped without being run, so the position of 820 found below does not
        // come from this message being carried out.
        events->ReleaseAllMessages();
        int frames = 1;
        // frames already counts the call above. The first pass starts the blow, three advances
        // bring it to frame 3 of 6, and the fourth pass kills, which makes 5. The cap of 20 ends
        // the loop if the victim does not die.
        while (victim->GetHitpoints() > 0 && frames < 20) {
            EXPECT_EQ(npc->EV_AttackFinish(msg), 0);
            ctrl->Advance();
            ++frames;
        }
        EXPECT_EQ(frames, 5);  // the approach, then three frames of six: half the blow
        EXPECT_NEAR(npc->GetWorldPos().x, 820.0f, 0.01f);
        EXPECT_EQ(victim->QueryBodyState(), oCNpc::BS_DEAD);
        // The victim's death cry, and the attacker's blood picture for the mark below it.
        EXPECT_EQ(std::count(sounds.files.begin(), sounds.files.end(), "SVM_0_DEAD"), 1);
        EXPECT_EQ(ctrl->GetBloodTexture(), npc->bloodTexture);
        while (npc->EV_AttackFinish(msg) == 0) ctrl->Advance();
        victim->Release();
    }
    g_soundSystem = savedSounds;
}

TEST_F(AttackMsgTest, AimingAtTheDeadStopsAndAShotResumesTheAim) {
    ScriptedNpc* target = NewNpc();
    target->SetWorldPos(zVECTOR3(0, 0, 500));
    target->SetHitpoints(0);
    oCMsgAttack* aim = new oCMsgAttack(oCMsgAttack::EV_AIMAT, target, 0.0f);
    npc->GetEventManager(0)->ReceiveMessage(aim, npc);
    EXPECT_EQ(npc->EV_AimAt(*aim), 1);
    EXPECT_TRUE(aim->IsMarkedDeleted());
    // Clears what the ended aim left behind, so that the second half begins with an empty queue.
    // The checks on aim come before this because the message was left to the queue.
    npc->GetEventManager(1)->ReleaseAllMessages();

    // A bow in the left hand with arrows, aiming at a living target.
    target->SetHitpoints(10);
    ReadyBow();
    aim = new oCMsgAttack(oCMsgAttack::EV_AIMAT, target, 0.0f);
    npc->GetEventManager(0)->ReceiveMessage(aim, npc);
    // Aiming does not end by itself, so each call returns 0. Five frames are enough for the
    // two-frame transition and for settling in S_BOWAIM.
    for (int frame = 0; frame < 5; ++frame) {
        EXPECT_EQ(npc->EV_AimAt(*aim), 0);
        ctrl->Advance();
    }
    EXPECT_EQ(ctrl->Running(), "S_BOWAIM");
    EXPECT_EQ(npc->aimOnTarget, 1);

    oCMsgAttack& shot = AttackAt(oCMsgAttack::EV_SHOOTAT, target);
    const int frames = RunFrames([&] { return npc->EV_ShootAt(shot); });
    EXPECT_GT(frames, 2);
    EXPECT_TRUE(aim->IsMarkedDeleted());
    EXPECT_EQ(npc->QueryInventory().GetAmount(game->GetGameParser().FindSymbolIndex("ITLSTORCH")), 2);
    // The list has not been cleared since the aim began, so it shows the whole path: into the aim,
    // through the shot and back to the aim.
    EXPECT_EQ(ctrl->started, (Strings{"T_BOWRUN_2_BOWAIM", "S_BOWAIM", "T_BOWAIM_2_BOWSHOOT", "S_BOWSHOOT",
                                      "T_BOWSHOOT_2_BOWAIM", "S_BOWAIM"}));
    oCMsgAttack* resumed = nullptr;
    zCEventManager* events = npc->GetEventManager(1);
    // The old aim may still be in the queue with its deletion mark, so marked messages are passed
    // over to find the one the shot queued anew.
    for (int i = 0; i < events->CountMessages(); ++i)
        if (auto* msg = zDYNAMIC_CAST<oCMsgAttack>(events->MessageAt(i));
            msg && msg->GetSubType() == oCMsgAttack::EV_AIMAT && !msg->IsMarkedDeleted())
            resumed = msg;
    ASSERT_NE(resumed, nullptr);
    EXPECT_EQ(resumed->targetVob.Get(), target);
    events->ReleaseAllMessages();
    target->Release();
}

TEST_F(AttackMsgTest, TheAimedAtNpcFeelsThreatenedWhereverItStands) {
    // In front the archer gets on target; behind it turns first. Either way
    // the target's threat reaction runs with the archer as OTHER, once: the
    // throttle holds the frames after it back.
    ReadyBow();
    zCParser& parser = game->GetGameParser();
    for (const float z : {500.0f, -500.0f}) {
        SCOPED_TRACE(z);
        // The throttle is shared by all NPCs and not kept per target; without the reset the first
        // round could hold back the reaction in the second.
        oCNpc::ResetThreatThrottle();
        parser.FindSymbol("THREATS")->SetIntValue(0);
        ScriptedNpc* target = NewNpc();
        target->SetWorldPos(zVECTOR3(0, 0, z));
        target->EnablePerception(10, parser.FindSymbolIndex("R_THREAT"));  // the threat perception
        oCMsgAttack& aim = AttackAt(oCMsgAttack::EV_AIMAT, target);
        for (int frame = 0; frame < 5; ++frame) {
            EXPECT_EQ(npc->EV_AimAt(aim), 0);
            ctrl->Advance();
        }
        int threats = 0;
        parser.FindSymbol("THREATS")->GetIntValue(threats);
        EXPECT_EQ(threats, 1);
        // OTHER is a script global, so this tells whom the reaction saw as the threat: the
        // archer's own script object.
        EXPECT_EQ(parser.FindSymbol("OTHER")->GetBoundObject(), npc->GetScriptBlock());
        EXPECT_EQ(target->QueryReactionFunction(), parser.FindSymbolIndex("R_THREAT"));
        // After five frames the archer is on target when it stands in front. Behind him he is
        // still turning, and yet the threat has already been felt.
        EXPECT_EQ(npc->aimOnTarget, z > 0 ? 1 : 0);
        target->Release();
    }
}

}  // namespace
