// Item handling over a scripted animation timeline: drinking, item states,
// taking, throwing, munition and shots, torches, animation tags, and the
// NPC side of death and knock-out.
#include "game/npc/tests/oScriptedAniCtrl.h"

#include "engine/audio/zSound.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zCache.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/mesh/zModel.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oAIVobMove.h"
#include "game/combat/oAIArrow.h"
#include "game/items/oItem.h"
#include "game/items/oMobInter.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNPC_Internal.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oSpawn.h"
#include "game/session/oWorld.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Compiled anew for each test. The functions only count their calls, except that ZS_DEAD also
// stores OTHER.ID, so a KILLER_ID of 2 proves that an NPC_B was handed to the script as the
// killer. The two torch instances bring their flag word from the script, because the burning torch
// is created by the game code itself and no test gets to add flags to it.
const char* const kScript =
    "CLASS C_NPC { VAR INT ID; };\n"
    // FLAGS lies where items keep their flag word.
    "CLASS C_ITEM { VAR INT ID; VAR STRING NAME; VAR STRING NAMEID; VAR INT HP; VAR INT HP_MAX;\n"
    "  VAR INT MAINFLAG; VAR INT FLAGS; };\n"
    "INSTANCE SELF(C_NPC); INSTANCE OTHER(C_NPC); INSTANCE VICTIM(C_NPC); INSTANCE ITEM(C_ITEM);\n"
    "INSTANCE NPC_A(C_NPC) { ID = 1; };\n"
    "INSTANCE NPC_B(C_NPC) { ID = 2; };\n"
    "INSTANCE ITPO_HEAL(C_ITEM) { ID = 10; };\n"
    "INSTANCE ITMI_BOTTLE(C_ITEM) { ID = 11; };\n"
    "INSTANCE ITMW_SWORD(C_ITEM) { ID = 12; };\n"
    "INSTANCE ITRW_BOW(C_ITEM) { ID = 13; };\n"
    "INSTANCE ITRW_ARROW(C_ITEM) { ID = 14; };\n"
    "INSTANCE ITLSTORCH(C_ITEM) { ID = 15; FLAGS = 268435456; };\n"
    "INSTANCE ITLSTORCHBURNING(C_ITEM) { ID = 16; FLAGS = 268435456; };\n"
    "VAR INT DEAD_CALLS; VAR INT KILLER_ID; VAR INT KO_CALLS; VAR INT S0_CALLS; VAR INT S1_CALLS;\n"
    "FUNC VOID ZS_DEAD() { DEAD_CALLS = DEAD_CALLS + 1; KILLER_ID = OTHER.ID; };\n"
    "FUNC VOID ZS_UNCONSCIOUS() { KO_CALLS = KO_CALLS + 1; };\n"
    "FUNC VOID B_STATE0() { S0_CALLS = S0_CALLS + 1; };\n"
    "FUNC VOID B_STATE1() { S1_CALLS = S1_CALLS + 1; };\n";

using Strings = std::vector<std::string>;

// Remembers the sound files asked for.
class RecordingSounds : public zCSoundSystemDummy {
public:
    // Keeps the file name just as it was passed and returns no sound, so callers must cope with a
    // null result.
    zCSoundFX* CreateSoundFromFile(const zSTRING& fileName) override {
        files.push_back(fileName.c_str());
        return nullptr;
    }
    Strings files;
};

// A vob-move AI that remembers how it was started.
class RecordingMover : public oCAIVobMove {
public:
    // Notes the two values and then starts the real movement, so the thrown vob behaves as it
    // would with the plain AI.
    void Init(zCVob* vob, zCVob* owner, const zVECTOR3& position, float angle, float speed,
              const zMATRIX4* orientation) override {
        lastAngle = angle;
        lastSpeed = speed;
        oCAIVobMove::Init(vob, owner, position, angle, speed, orientation);
    }
    // Stays at -1 until Init runs, so a throw that never started the mover fails the comparison.
    float lastAngle = -1.0f;
    float lastSpeed = -1.0f;
};

// Runs the item handlers frame by frame against an animation controller whose timeline the test
// writes itself. A test defines animations on ctrl, gives the NPC an item, builds a message with
// Msg and calls the handler through RunFrames, which advances the timeline between calls. NPCs and
// messages made by the helpers are kept in two lists and released in TearDown; items from NewItem
// are the test's own to release. The helpers work on npc and ctrl, so a test that switches to
// another NPC must set npc, and ctrl too if it runs frames.
class HandlingTest : public ::testing::Test {
protected:
    void SetUp() override {
        zInstallObjectFactory(new oCObjectFactory());
        game = new oCGame();
        ogame = game;
        oCNpc::ResetScriptInfo();
        ASSERT_EQ(game->GetGameParser().CompileSourceText("HANDLING.D", kScript), 0);
        ASSERT_GE(game->GetGameParser().LinkCode(), 0);
        game->AssignWorld(theObjectFactory->NewWorld());
        world = game->AsGameWorld();
        npc = MakeNpc("NPC_A", 1);
        ctrl = &npc->Ctrl();
    }
    // Messages and NPCs go first, while the world they refer to still exists; then the world's
    // lists and the game. The caches are cleared after the game, so that nothing cached for this
    // test's game reaches the next one.
    void TearDown() override {
        for (zCEventMessage* message : messages) message->Release();
        for (oCNpc* made : npcs) made->Release();
        world->DeleteGameLists();
        delete game;
        ogame = nullptr;
        zCCacheBase::ClearAllCaches();  // as at the end of a session
        oplayer = nullptr;
        zReleaseObjectFactory();
    }
    ScriptedNpc* MakeNpc(const char* instance, int guild) {
        // Built directly and not through the world, because the tests need the class with the
        // scripted controller. The instance therefore has to be bound by hand.
        auto* made = new ScriptedNpc();
        made->BindScriptInstance(Parser().FindSymbolIndex(instance));
        world->InsertVob(made);
        made->AssignTrueGuild(guild);
        made->AssignAttribute(oCNpc::ATR_HITPOINTS_MAX, 100);
        // With 10 of 100 hit points there is room to see both healing, up to 15, and the drop to 1
        // or 0 on knock-out and death.
        made->SetHitpoints(10);
        npcs.push_back(made);
        return made;
    }
    zCScriptParser& Parser() { return game->GetGameParser(); }
    int Global(const char* name) {
        int value = 0;
        Parser().FindSymbol(name)->GetIntValue(value);
        return value;
    }
    // A new item (the caller owns the creation reference).
    oCItem* NewItem(const char* instance, uint32_t flags = 0) {
        auto* item = static_cast<oCItem*>(world->CreateVobFromInstance(oCWorld::kKindItem, instance));
        item->AddFlags(flags);
        return item;
    }
    oCItem* Give(const char* instance, uint32_t flags = 0, int amount = 1) {
        oCItem* item = NewItem(instance, flags);
        item->SetAmount(amount);
        npc->StoreInInventory(item);
        item->Release();
        // Returns the entry that the inventory now holds under this name and not the pointer that
        // was stored, as the creation reference is already gone.
        return npc->FindInventoryItemByName(instance, 1);
    }
    // Pieces of the instance in the inventory, over all its entries.
    int Count(const char* instance) {
        // Adds up amounts, not entries: one stack of five arrows counts 5, and so would five
        // single arrows.
        int pieces = 0;
        oCNpcInventory& inventory = npc->QueryInventory();
        for (int i = 0; i < inventory.GetNumItems(); ++i)
            if (inventory.GetItem(i)->GetInstanceName() == instance) pieces += inventory.GetItem(i)->GetAmount();
        return pieces;
    }
    std::string HeldName(const char* slot) {
        // An empty hand, or a slot the NPC does not have, gives an empty name, so tests can
        // compare names without checking for null.
        zCVob* vob = npc->QueryInSlot(slot);
        return vob ? vob->GetObjectName().c_str() : "";
    }
    // The list keeps the creation reference until TearDown, so the returned message stays valid
    // while a handler is called with it over many frames. Growing the list moves only the
    // pointers, not the messages.
    template <class M, class... Args>
    M& Msg(Args&&... args) {
        messages.push_back(new M(std::forward<Args>(args)...));
        return *static_cast<M*>(messages.back());
    }
    // Returns the number of the frame in which the handler finished, counted from 1, or 0 if it
    // did not finish within the limit. The timeline advances only after an unfinished call, so a
    // handler that is done at once gives 1 with no frame gone by.
    template <class Handler>
    int RunFrames(Handler handler, int limit = 60) {
        for (int frame = 1; frame <= limit; ++frame) {
            if (handler()) return frame;
            ctrl->Advance();
        }
        return 0;
    }
    // The animation names queued to the NPC's own event manager.
    Strings QueuedAnis(oCNpc* who) {
        Strings names;
        // Reads the queue without running it, and skips everything that is no conversation
        // message.
        zCEventManager* events = who->GetEventManager();
        for (int i = 0; i < events->CountMessages(); ++i)
            if (auto* conv = zDYNAMIC_CAST<oCMsgConversation>(events->MessageAt(i)))
                names.push_back(conv->name.c_str());
        return names;
    }

    oCGame* game = nullptr;
    oCWorld* world = nullptr;
    ScriptedNpc* npc = nullptr;
    // Belongs to npc and must not be used beyond it.
    ScriptedAniCtrl* ctrl = nullptr;
    std::vector<oCNpc*> npcs;
    std::vector<zCEventMessage*> messages;
};

// ---- death and knock-out ------------------------------------------------------------------------

TEST_F(HandlingTest, DeathDropsTheHandsAndKeepsACreaturesFightMode) {
    // Guild 1 is treated as human and loses the fight mode on death; guild 30 is a creature and
    // keeps it.
    struct Row {
        int guild;
        int modeAfter;
    };
    for (const Row& row : {Row{1, oCNpc::NPC_WEAPON_NONE}, Row{30, oCNpc::NPC_WEAPON_1HS}}) {
        SCOPED_TRACE(row.guild);
        ScriptedNpc* victim = MakeNpc("NPC_A", row.guild);
        ScriptedNpc* killer = MakeNpc("NPC_B", 1);
        victim->AssignFightMode(oCNpc::NPC_WEAPON_1HS);
        oCItem* sword = NewItem("ITMW_SWORD", oCItem::ITEM_MELEE | oCItem::ITEM_SWD);
        victim->PutInSlot("ZS_RIGHTHAND", sword, false);
        // Gives the victim a perception to lose, or the later check for none would prove nothing.
        victim->EnablePerception(8, Parser().FindSymbolIndex("ZS_DEAD"));
        // The script's counter runs on through both rows, so each row compares with the number it
        // started from.
        const int deadCalls = Global("DEAD_CALLS");

        victim->EnterDeath(killer);
        EXPECT_EQ(victim->QueryFightMode(), row.modeAfter);
        EXPECT_EQ(victim->QueryBodyState(), oCNpc::BS_DEAD);
        EXPECT_EQ(victim->GetHitpoints(), 0);
        EXPECT_EQ(victim->QueryPercCount(), 0);
        EXPECT_EQ(victim->QueryRightHandVob(), nullptr);
        // The sword has not vanished with the empty hand but lies in the world. The test still
        // holds its creation reference here, so the pointer is good either way.
        EXPECT_NE(sword->GetHomeWorld(), nullptr);
        EXPECT_EQ(Global("DEAD_CALLS"), deadCalls + 1);
        EXPECT_EQ(Global("KILLER_ID"), 2);

        // Dying again in the dead state neither restarts it nor renames the killer.
        victim->EnterDeath(nullptr);
        EXPECT_EQ(Global("DEAD_CALLS"), deadCalls + 1);
        EXPECT_EQ(Global("KILLER_ID"), 2);
        sword->Release();
    }
}

// Dying with the respawn bit puts a new NPC of the same kind on the spawner's list. The bit moves
// from the dead NPC to the new one, so that the dead one cannot be scheduled a second time.
TEST_F(HandlingTest, ARespawningNpcIsScheduledAndOnlyTheNewOneKeepsTheBit) {
    npc->AssignStateFlags(oCNpc::STATE_RESPAWN, true);
    npc->GetScriptBlock()->SetInt(oCNpc::OFS_RESPAWNTIME, 24);
    npc->SetSpawnPointName("WP_CAMP");
    // The spawn point is only a name on the NPC. This vob gives the name a place in the world.
    auto* camp = new zCVob();
    camp->SetObjectName("WP_CAMP");
    world->InsertVob(camp);
    camp->Release();
    const int before = game->GetSpawner()->GetNumEntries();
    npc->EnterDeath(nullptr);
    EXPECT_FALSE(npc->QueryStateFlags() & oCNpc::STATE_RESPAWN);
    const auto& entries = game->GetSpawner()->GetEntries();
    ASSERT_EQ(static_cast<int>(entries.size()), before + 1);
    const auto& entry = entries.back();
    // The script's 24 becomes 24 x 250,000 = 6,000,000 on the timer.
    EXPECT_FLOAT_EQ(entry.timer, 6000000.0f);
    ASSERT_NE(entry.npc, nullptr);
    EXPECT_NE(entry.npc, npc);
    EXPECT_TRUE(entry.npc->QueryStateFlags() & oCNpc::STATE_RESPAWN);
    EXPECT_FALSE(entry.npc->QueryStateFlags() & oCNpc::STATE_CONSTRUCTED);
    // The new NPC carries the respawn time as well as the bit, the same two values that the test
    // had to set on the first one.
    EXPECT_EQ(entry.npc->GetScriptBlock()->GetInt(oCNpc::OFS_RESPAWNTIME), 24);
}

TEST_F(HandlingTest, KnockOutFallsByAzimuthAndASecondHitChangesNothing) {
    // The size of the angle decides, not its sign: 120 and -91.5 choose one fall, 30 and 90.9 the
    // other. The last value shows that the change does not lie exactly at 90.
    const std::pair<float, const char*> rows[] = {{120.0f, "T_STAND_2_WOUNDED"},
                                                  {-91.5f, "T_STAND_2_WOUNDED"},
                                                  {30.0f, "T_STAND_2_WOUNDEDB"},
                                                  {90.9f, "T_STAND_2_WOUNDEDB"}};
    ScriptedNpc* attacker = MakeNpc("NPC_B", 1);
    for (const auto& [azimuth, ani] : rows) {
        SCOPED_TRACE(azimuth);
        ScriptedNpc* victim = MakeNpc("NPC_A", 1);
        victim->AssignFightMode(oCNpc::NPC_WEAPON_1HS);
        victim->DropUnconscious(azimuth, attacker);
        EXPECT_EQ(QueuedAnis(victim), Strings{ani});
        EXPECT_EQ(victim->GetHitpoints(), 1);
        EXPECT_EQ(victim->QueryBodyState(), oCNpc::BS_UNCONSCIOUS);
        EXPECT_EQ(victim->QueryFightMode(), oCNpc::NPC_WEAPON_NONE);
        EXPECT_TRUE(victim->state.IsRunningState(oCNpc_States::NPC_AISTATE_UNCONSCIOUS));

        // The 5 is a marker: a second knock-out that took effect would set the hit points back to
        // 1 and queue another fall.
        victim->SetHitpoints(5);
        victim->DropUnconscious(-azimuth, attacker);
        EXPECT_EQ(QueuedAnis(victim).size(), 1u);
        EXPECT_EQ(victim->GetHitpoints(), 5);
    }
}

// The knock-out lasts as long as the unconscious state: once the state
// machine has ended it (this script's state has no loop), the NPC and the
// player are fit for action again and may be knocked out anew.
TEST_F(HandlingTest, AKnockedOutNpcIsFitAgainOnceItsStateHasEnded) {
    ScriptedNpc* attacker = MakeNpc("NPC_B", 1);
    for (const bool player : {false, true}) {
        SCOPED_TRACE(player);
        ScriptedNpc* victim = MakeNpc("NPC_A", 1);
        // The player goes through the same steps as any other NPC and must come out with the same
        // results.
        oplayer = player ? victim : nullptr;
        victim->DropUnconscious(120.0f, attacker);
        EXPECT_TRUE(victim->IsUnconscious());
        EXPECT_FALSE(victim->IsFitForAction());
        // Removes the queued fall animation, so that the steps below are driven by the state
        // machine alone.
        victim->GetEventManager()->FlushMessages();
        // The limit of five steps makes a state that never ends fail the next check and not hang
        // the test.
        for (int step = 0; step < 5 && victim->state.IsRunningState(oCNpc_States::NPC_AISTATE_UNCONSCIOUS); ++step)
            victim->state.DoAIState();
        EXPECT_FALSE(victim->state.IsRunningState(oCNpc_States::NPC_AISTATE_UNCONSCIOUS));
        EXPECT_FALSE(victim->IsUnconscious());
        EXPECT_TRUE(victim->IsFitForAction());
        victim->DropUnconscious(30.0f, attacker);
        EXPECT_TRUE(victim->state.IsRunningState(oCNpc_States::NPC_AISTATE_UNCONSCIOUS));
        EXPECT_FALSE(victim->IsFitForAction());
    }
    oplayer = nullptr;
}

TEST_F(HandlingTest, BreakingOffOnlyInterruptableKeepsAModifiedNpcsMob) {
    struct Row {
        bool onlyInterruptable;
        uint32_t modifier;
        bool keepsMob;
    };
    // Both rows have the same modifier, so the argument alone makes the difference: a drunk NPC
    // does not count as interruptable, and the gentle call leaves him at his mob while the other
    // takes him away.
    for (const Row& row : {Row{true, oCNpc::BS_MOD_DRUNK, true}, Row{false, oCNpc::BS_MOD_DRUNK, false}}) {
        auto* mob = new oCMobInter();
        npc->AssignInteractMob(mob);
        npc->AlterBodyStateBits(row.modifier, 0);
        npc->BreakOffActivities(row.onlyInterruptable, false);
        EXPECT_EQ(npc->QueryInteractMob() == mob, row.keepsMob);
        // The NPC must let go of the mob before the test releases it, and the next row starts
        // without one.
        npc->AssignInteractMob(nullptr);
        mob->Release();
    }
}

// ---- drinking and item states -----------------------------------------------------------------

TEST_F(HandlingTest, APotionIsUsedOnceAtItsThresholdsAndStaysInTheHandUntilTheEnd) {
    ctrl->Define("T_DRINKPOTION", 20);
    struct Row {
        int frames;  // frames run before the interruption (-1: to the end)
        int potionsLeft;
        int hitpoints;
        bool inHand;
    };
    // 20 frames: 15 % is reached after frame 3, 65 % after 13, 85 % after 17.
    const Row rows[] = {{2, 1, 10, false}, {15, 0, 15, true}, {-1, 0, 15, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.frames);
        npc->SetHitpoints(10);
        // ITEM_STAYS does not save a potion that is drunk: in the second and third row none is
        // left in the pack.
        oCItem* potion = Give("ITPO_HEAL", oCItem::ITEM_FOOD | oCItem::ITEM_STAYS);
        potion->GetScriptBlock()->SetInt(oCItem::OFS_FOOD_AMOUNT, 5);
        auto& msg = Msg<oCMsgUseItem>();
        msg.item.Set(potion);
        ctrl->StartStandAni();
        int frames = 0;
        int finished = 0;
        // Ends when the handler is done, when the row's frames are used up, or after 60 frames, so
        // a handler that never finishes fails the check below.
        while (!finished && (row.frames < 0 || frames < row.frames) && frames < 60) {
            finished = npc->EV_UseItemDrink(msg);
            ctrl->Advance();
            ++frames;
        }
        EXPECT_EQ(finished != 0, row.frames < 0);
        EXPECT_EQ(Count("ITPO_HEAL"), row.potionsLeft);
        EXPECT_EQ(npc->GetHitpoints(), row.hitpoints);
        EXPECT_EQ(HeldName("ZS_LEFTHAND") == "ITPO_HEAL", row.inHand);
        // An interrupted drink can leave the potion in the hand or in the pack. Both are emptied,
        // as the next row counts from one fresh potion.
        npc->RemoveFromSlot("ZS_LEFTHAND", 0);
        while (oCItem* left = npc->FindInventoryItemByName("ITPO_HEAL", 1)) npc->WithdrawFromInventory(left, 99);
    }
}

// The handler climbs through the item's states as far as the model has animations for them, here
// to S1, and then goes back to standing. With a direct way from S1 it takes that; without one it
// passes S0 again, so the script function of S0 runs twice.
TEST_F(HandlingTest, UsingAnItemRunsItsStatesUpAndBackDown) {
    struct Row {
        bool directBack;
        Strings started;
    };
    const Row rows[] = {
        {true,
         {"T_BOTTLE_STAND_2_S0", "S_BOTTLE_S0", "T_BOTTLE_S0_2_S1", "S_BOTTLE_S1", "T_BOTTLE_S1_2_STAND", "S_RUN"}},
        {false,
         {"T_BOTTLE_STAND_2_S0", "S_BOTTLE_S0", "T_BOTTLE_S0_2_S1", "S_BOTTLE_S1", "T_BOTTLE_S1_2_S0", "S_BOTTLE_S0",
          "T_BOTTLE_S0_2_STAND", "S_RUN"}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.directBack);
        // Each row needs a new NPC: the direct animation defined for the first row would otherwise
        // still be known in the second.
        ScriptedNpc* user = MakeNpc("NPC_A", 1);
        npc = user;
        ctrl = &user->Ctrl();
        for (const char* stand : {"S_BOTTLE_S0", "S_BOTTLE_S1"}) ctrl->Define(stand, -1);
        ctrl->Chain(ctrl->Define("T_BOTTLE_STAND_2_S0"), ctrl->Id("S_BOTTLE_S0"));
        ctrl->Chain(ctrl->Define("T_BOTTLE_S0_2_S1"), ctrl->Id("S_BOTTLE_S1"));
        ctrl->Chain(ctrl->Define("T_BOTTLE_S1_2_S0"), ctrl->Id("S_BOTTLE_S0"));
        ctrl->Chain(ctrl->Define("T_BOTTLE_S0_2_STAND"), ctrl->Id("S_RUN"));
        if (row.directBack) ctrl->Chain(ctrl->Define("T_BOTTLE_S1_2_STAND"), ctrl->Id("S_RUN"));
        oCItem* bottle = Give("ITMI_BOTTLE");
        // The scheme name is the middle part of the animation names, as in T_BOTTLE_S0_2_S1, and
        // links the item to the animations defined above.
        bottle->GetScriptBlock()->SetString(oCItem::OFS_SCHEME_NAME, "BOTTLE");
        bottle->GetScriptBlock()->SetFunc(oCItem::OFS_ON_STATE, Parser().FindSymbolIndex("B_STATE0"), 0);
        bottle->GetScriptBlock()->SetFunc(oCItem::OFS_ON_STATE, Parser().FindSymbolIndex("B_STATE1"), 1);
        const int s0 = Global("S0_CALLS"), s1 = Global("S1_CALLS");
        ctrl->StartStandAni();
        // The stand animation has just been started and must not appear in the list that is
        // compared.
        ctrl->started.clear();
        auto& msg = Msg<oCMsgManipulate>(oCMsgManipulate::EV_USEITEM, zSTRING("ITMI_BOTTLE"), -1);
        EXPECT_GT(RunFrames([&] { return npc->EV_UseItem(msg); }), 0);
        EXPECT_EQ(ctrl->started, row.started);
        EXPECT_EQ(Global("S1_CALLS"), s1 + 1);
        EXPECT_EQ(Global("S0_CALLS"), s0 + (row.directBack ? 1 : 2));
        EXPECT_EQ(npc->QueryInteractItem(), nullptr);
        // The bottle was the interaction item during the use and must be back in the pack, neither
        // lost nor doubled.
        EXPECT_EQ(Count("ITMI_BOTTLE"), 1);
    }
}

// A model without the animations of the item's use scheme (a map read by a
// model that has none): the item's first state script still runs, once.
TEST_F(HandlingTest, UsingAnItemWithoutAnimationsRunsItsFirstStateAtOnce) {
    oCItem* map = Give("ITMI_BOTTLE");
    map->GetScriptBlock()->SetString(oCItem::OFS_SCHEME_NAME, "MAP");
    map->GetScriptBlock()->SetFunc(oCItem::OFS_ON_STATE, Parser().FindSymbolIndex("B_STATE0"), 0);
    ctrl->StartStandAni();
    const int s0 = Global("S0_CALLS");
    auto& msg = Msg<oCMsgManipulate>(oCMsgManipulate::EV_USEITEM, zSTRING("ITMI_BOTTLE"), -1);
    // Finishing at all is part of the check: a handler waiting for an animation that the model
    // lacks would use up the limit and give 0.
    EXPECT_GT(RunFrames([&] { return npc->EV_UseItem(msg); }), 0);
    EXPECT_EQ(Global("S0_CALLS"), s0 + 1);
    EXPECT_EQ(npc->QueryInteractItem(), nullptr);
    EXPECT_EQ(Count("ITMI_BOTTLE"), 1);
}

// To be without an item state means to stand, so the handler waits for the walk to end. Three
// frames of walking make frames 1 to 3 unfinished, and the fourth call reports that it is done.
TEST_F(HandlingTest, UsingAnItemToStateMinusOneFinishesOnceTheNpcStands) {
    oCItem* bottle = Give("ITMI_BOTTLE");
    bottle->GetScriptBlock()->SetString(oCItem::OFS_SCHEME_NAME, "BOTTLE");
    ctrl->Define("T_WALKING", 3);
    ctrl->StartAniId(ctrl->Id("T_WALKING"));
    auto& msg = Msg<oCMsgManipulate>(oCMsgManipulate::EV_USEITEMTOSTATE, zSTRING("ITMI_BOTTLE"), -1);
    EXPECT_EQ(RunFrames([&] { return npc->EV_UseItemToState(msg); }), 4);
}

// ---- taking, throwing and munition ---------------------------------------------------------------

TEST_F(HandlingTest, TakingWhileSwimmingPicksUpAtOnceAndClearsThePlayersDropMark) {
    oCItem* item = NewItem("ITMI_BOTTLE", oCItem::ITEM_DROPPED);
    world->InsertVob(item);
    // Puts the NPC into the water, where there is no animation for bending down, so the item is
    // taken in the first call.
    ctrl->waterState = 2;
    auto& msg = Msg<oCMsgManipulate>(oCMsgManipulate::EV_TAKEVOB, item);
    EXPECT_EQ(npc->EV_TakeVob(msg), 1);
    EXPECT_TRUE(ctrl->started.empty());
    // Being carried and lying in the world exclude each other: the item has left the world once it
    // is in the pack.
    EXPECT_EQ(item->GetHomeWorld(), nullptr);
    EXPECT_EQ(Count("ITMI_BOTTLE"), 1);
    EXPECT_FALSE(item->TestFlags(oCItem::ITEM_DROPPED));
    item->Release();

    // The player puts it down: the mark is set again.
    oplayer = npc;
    oCItem* held = npc->FindInventoryItemByName("ITMI_BOTTLE", 1);
    ASSERT_NE(held, nullptr);
    // PutDownVob takes the item out of the pack, so the test needs a reference of its own to read
    // the flag afterwards.
    held->AddReference();
    npc->PutDownVob(held);
    EXPECT_TRUE(held->TestFlags(oCItem::ITEM_DROPPED));
    EXPECT_EQ(Count("ITMI_BOTTLE"), 0);
    held->Release();
    oplayer = nullptr;
}

// Dropping an item: with the drop animations the item leaves the hand once
// the hold animation plays and the NPC goes back to his stand; a model
// without them drops at once and says so once, instead of starting the
// missing animation in every frame.
TEST_F(HandlingTest, DroppingWaitsForTheHoldAnimationOrDropsAtOnceWithoutIt) {
    struct Row {
        bool animated;
        Strings started;
    };
    const Row rows[] = {{true, {"T_STAND_2_IDROP", "S_IDROP", "T_IDROP_2_STAND", "S_RUN"}}, {false, {}}};
    // Lives across both rows and all four drops, since the message about the missing animations
    // has to be counted over all of them.
    testsupport::LogCapture log;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.animated);
        npc = MakeNpc("NPC_A", 1);
        ctrl = &npc->Ctrl();
        if (row.animated) {
            ctrl->Define("S_IDROP", -1);
            ctrl->Chain(ctrl->Define("T_STAND_2_IDROP"), ctrl->Id("S_IDROP"));
            ctrl->Chain(ctrl->Define("T_IDROP_2_STAND"), ctrl->Id("S_RUN"));
        }
        // Two drops by the same NPC: for the model without animations the second must not repeat
        // the log message, and for the other it must play the whole sequence again.
        for (int drop = 0; drop < 2; ++drop) {
            oCItem* bottle = Give("ITMI_BOTTLE");
            ctrl->StartStandAni();
            ctrl->started.clear();
            auto& msg = Msg<oCMsgManipulate>(oCMsgManipulate::EV_DROPVOB, bottle);
            const int frames = RunFrames([&] { return npc->EV_DropVob(msg); });
            // With animations the handler needs five frames, because the item leaves the hand only
            // once S_IDROP plays and the way back follows. Without them the first call does
            // everything.
            EXPECT_EQ(frames, row.animated ? 5 : 1);
            EXPECT_EQ(ctrl->started, row.animated ? row.started : Strings{});
            EXPECT_EQ(Count("ITMI_BOTTLE"), 0);
            EXPECT_EQ(bottle->GetHomeWorld(), world) << "the bottle is not in the world";
        }
    }
    EXPECT_EQ(log.Count("lacks T_STAND_2_IDROP or S_IDROP"), 1);
}

// An item is thrown at 35 and a mob at 20, and the speed must fit that angle for the same
// distance. The flatter throw has to be faster: 822.49 squared times the sine of 70 degrees and
// 994.46 squared times the sine of 40 degrees both give about 635,700.
TEST_F(HandlingTest, ThrowsUseTheStrengthOfTheirKindAndTheSpeedOfTheirAngle) {
    struct Row {
        bool mob;
        float strength;
        float speed;  // for a squared far range of 800 x 800
    };
    for (const Row& row : {Row{false, 35.0f, 822.49f}, Row{true, 20.0f, 994.46f}}) {
        SCOPED_TRACE(row.mob);
        oCVob* thrown = row.mob ? static_cast<oCVob*>(new oCMOB()) : NewItem("ITMI_BOTTLE");
        world->InsertVob(thrown);
        auto* mover = new RecordingMover();
        // Attached before the throw, so that HurlVob starts this mover and its record shows the
        // angle and speed that were passed on.
        thrown->AttachAI(mover);
        const float speed = oNpcInternal::ThrowSpeed(800.0f * 800.0f, row.mob);
        EXPECT_NEAR(speed, row.speed, 0.05f);
        EXPECT_EQ(npc->HurlVob(thrown, speed), 1);
        EXPECT_FLOAT_EQ(mover->lastAngle, row.strength);
        EXPECT_FLOAT_EQ(mover->lastSpeed, speed);
        mover->Release();
        thrown->Release();
    }
    EXPECT_EQ(npc->HurlVob(nullptr, 1.0f), 0);
}

TEST_F(HandlingTest, MunitionGoesToTheHandOnceAndUnlimitedMunitionIsDestroyedOnReturn) {
    for (bool unlimited : {false, true}) {
        SCOPED_TRACE(unlimited);
        ScriptedNpc* archer = MakeNpc("NPC_A", 1);
        // Give and Count work on npc, so it has to be the archer of this row.
        npc = archer;
        oCItem* bow =
            NewItem("ITRW_BOW", oCItem::ITEM_RANGED | oCItem::ITEM_BOW | (unlimited ? oCItem::ITEM_INFINITE : 0));
        bow->SetMunitionInstance(Parser().FindSymbolIndex("ITRW_ARROW"));
        // The arrow has no damage of its own here. It gets the bow's 33 when it is put into the
        // hand.
        bow->GetScriptBlock()->SetInt(oCItem::OFS_DAMAGETOTAL, 33);
        Give("ITRW_ARROW", oCItem::ITEM_MUNITION | oCItem::ITEM_MULTI, 5);
        archer->PutInSlot("ZS_LEFTHAND", bow, false);
        archer->AssignFightMode(oCNpc::NPC_WEAPON_BOW);

        oCItem* arrow = archer->PutMunitionInHand("ZS_RIGHTHAND");
        ASSERT_NE(arrow, nullptr);
        EXPECT_EQ(arrow->GetDamageTotal(), 33);
        // Normal munition is taken from the stack, 5 to 4, and comes back to 5 on return. With
        // ITEM_INFINITE the stack stays at 5 throughout, because the arrow in the hand is an extra
        // one.
        EXPECT_EQ(Count("ITRW_ARROW"), unlimited ? 5 : 4);
        // The arrow is already in a hand: nothing more is taken.
        EXPECT_EQ(archer->PutMunitionInHand("ZS_RIGHTHAND"), nullptr);
        EXPECT_EQ(Count("ITRW_ARROW"), unlimited ? 5 : 4);

        // Keeps the arrow readable after the return. If the test's reference is then the only one
        // left, neither hand, world nor pack holds the extra arrow, and it would be gone without
        // the test.
        arrow->AddReference();
        archer->ReturnMunition();
        EXPECT_EQ(archer->QueryRightHandVob(), nullptr);
        EXPECT_EQ(Count("ITRW_ARROW"), 5);
        if (unlimited) EXPECT_EQ(arrow->GetRefCtr(), 1);
        arrow->Release();
        bow->Release();
    }
}

TEST_F(HandlingTest, ALaunchedArrowFliesUnderAnArrowAIAndCarriesTheShootersName) {
    ScriptedNpc* target = MakeNpc("NPC_B", 1);
    oCItem* bow = NewItem("ITRW_BOW", oCItem::ITEM_RANGED | oCItem::ITEM_BOW);
    bow->SetMunitionInstance(Parser().FindSymbolIndex("ITRW_ARROW"));
    npc->SetName("Bosper");
    npc->PutInSlot("ZS_LEFTHAND", bow, false);
    npc->AssignFightMode(oCNpc::NPC_WEAPON_BOW);
    npc->AssignEnemy(target);
    // A bow in the left hand and an enemy are not enough: without an arrow in the other hand the
    // shot is refused with 0.
    EXPECT_EQ(npc->LaunchProjectile(true), 0);  // no arrow in a hand

    oCItem* arrow = NewItem("ITRW_ARROW", oCItem::ITEM_MUNITION);
    npc->PutInSlot("ZS_RIGHTHAND", arrow, false);
    // The arrow stays where it is and only the mode changes. The shot fails because crossbow mode
    // looks for the munition in the other hand, and it succeeds as soon as the mode is back.
    npc->AssignFightMode(oCNpc::NPC_WEAPON_CBOW);  // a crossbow shoots from the other hand
    EXPECT_EQ(npc->LaunchProjectile(true), 0);
    npc->AssignFightMode(oCNpc::NPC_WEAPON_BOW);
    EXPECT_EQ(npc->LaunchProjectile(true), 1);
    EXPECT_EQ(npc->QueryRightHandVob(), nullptr);
    // Object names are kept upper-cased.
    EXPECT_EQ(std::string(arrow->GetObjectName().c_str()), "PFEIL VON NSCBOSPER");
    auto* ai = zDYNAMIC_CAST<oCAIArrow>(arrow->GetAI());
    ASSERT_NE(ai, nullptr);
    EXPECT_EQ(ai->GetShooter(), npc);
    EXPECT_EQ(ai->GetTarget(), target);
    // The arrow starts right at the shooter, so its AI must ignore him or it would hit him at
    // once.
    EXPECT_FALSE(ai->AcceptsCollisionWith(npc));
    arrow->Release();
    bow->Release();
}

// A savegame written while an arrow flies brings the arrow and its shooter
// back, but neither trail nor target.
TEST_F(HandlingTest, AFlyingArrowComesBackFromASavegameWithoutItsTarget) {
    ScriptedNpc* target = MakeNpc("NPC_B", 1);
    // When this variable names a folder, the bytes of each archive mode are also saved there as a
    // file. When it is not set, the test writes nothing to disk.
    const char* folder = std::getenv("VELKOR_WRITE_ARROW_SEEDS");
    for (int mode : {zARC_MODE_BINARY, zARC_MODE_ASCII, zARC_MODE_BIN_SAFE}) {
        SCOPED_TRACE(mode);
        oCItem* arrow = NewItem("ITRW_ARROW", oCItem::ITEM_MUNITION);
        world->InsertVob(arrow);
        auto* ai = new oCAIArrow();
        arrow->AttachAI(ai);
        // The target is given here on purpose, so that its absence after reading comes from the
        // archive and not from the setup.
        ai->SetupAIVob(arrow, npc, target);
        zCBuffer buffer;
        zCArchiver* out = zarcFactory.OpenWriteBuffer(&buffer, mode, 1);
        ASSERT_NE(out, nullptr);
        // A savegame writes the arrow vob, which carries its AI.
        out->WriteObject(arrow);
        out->Close();
        out->Release();
        if (folder) {
            const std::string path = std::string(folder) + "/arrow_" + zARC_MODE_NAMES[mode].ToChar();
            if (FILE* file = std::fopen(path.c_str(), "wb")) {
                std::fwrite(buffer.GetDataPtr(), 1, buffer.GetUsedBytes(), file);
                std::fclose(file);
            }
        }
        // The buffer stands at its end after writing and must go back to the start before it can
        // be read.
        buffer.Rewind();
        zCArchiver* in = zarcFactory.OpenReadBuffer(buffer);
        ASSERT_NE(in, nullptr);
        auto* readVob = in->ReadObjectAs<oCItem>(nullptr);
        ASSERT_NE(readVob, nullptr);
        auto* read = zDYNAMIC_CAST<oCAIArrow>(readVob->GetAI());
        ASSERT_NE(read, nullptr);
        // The archive's own copies, linked as before (the AI watches the
        // shooter, which only the open archive holds here).
        ASSERT_NE(read->GetArrow(), nullptr);
        EXPECT_EQ(read->GetArrow()->GetInstanceName(), "ITRW_ARROW");
        EXPECT_EQ(read->GetArrowVob(), read->GetArrow());
        ASSERT_NE(read->GetShooter(), nullptr);
        EXPECT_EQ(read->GetShooter()->QueryInstanceName(), "NPC_A");
        EXPECT_EQ(read->GetTarget(), nullptr);
        EXPECT_EQ(read->GetTimeLeft(), -1.0f);
        // Closed only after the checks on the shooter, whose read copy is held by nothing but the
        // open archive.
        in->Close();
        in->Release();
        readVob->Release();
        ai->Release();
        // The original arrow must leave the world in each round, so that the next mode starts with
        // a single arrow.
        world->DetachVob(arrow);
        arrow->Release();
    }
}

TEST(ArrowChanceTest, TheChanceFallsFromCertainToNothingOverTheDistance) {
    struct Row {
        float distance;
        int chance;
    };
    // Up to 1000 the chance falls evenly from 100 to the skill of 60, so 500 gives 80. Beyond that
    // it is the skill times one minus distance over 10,000: at 1001 that is 60 x 0.8999 = 53.99,
    // cut to 53, so the value jumps down just past the limit. It reaches 0 at 10,000 and goes on
    // below zero, to -12 at 12,000, so callers must expect negative values.
    for (const Row& row :
         {Row{0.0f, 100}, Row{500.0f, 80}, Row{1000.0f, 60}, Row{1001.0f, 53}, Row{10000.0f, 0}, Row{12000.0f, -12}}) {
        SCOPED_TRACE(row.distance);
        EXPECT_EQ(oCAIArrow::HitChance(60, row.distance, 1000.0f, 10000.0f), row.chance);
    }
}

// ---- torches and tags ------------------------------------------------------------------------------

TEST_F(HandlingTest, LightingATorchPicksTheOverlayByTrueGuild) {
    struct Row {
        int guild;
        const char* overlay;
    };
    // Guild 30 has no overlay for carrying a torch, yet the torch is lit and held all the same.
    for (const Row& row : {Row{1, "HUMANS_TORCH.MDS"}, Row{60, "ORC_TORCH.MDS"}, Row{30, nullptr}}) {
        SCOPED_TRACE(row.guild);
        npc = MakeNpc("NPC_A", row.guild);
        oCItem* torch = Give("ITLSTORCH", oCItem::ITEM_TORCH);
        EXPECT_EQ(npc->UseItem(torch), 1);
        // The unlit torch is used up, and a burning one of another instance appears in the hand in
        // its place.
        EXPECT_EQ(Count("ITLSTORCH"), 0);
        EXPECT_EQ(HeldName("ZS_LEFTHAND"), "ITLSTORCHBURNING");
        EXPECT_TRUE(npc->HasTorchInHand());
        EXPECT_TRUE(npc->QueryLeftHandVob()->GetDontWriteIntoArchive());
        const auto& overlays = npc->QueryOverlays();
        EXPECT_EQ(overlays.size(), row.overlay ? 1u : 0u);
        if (row.overlay && !overlays.empty()) EXPECT_EQ(std::string(overlays[0].c_str()), row.overlay);

        // Another unlit torch used while one burns puts the burning one away.
        oCItem* spare = Give("ITLSTORCH", oCItem::ITEM_TORCH);
        npc->UseItem(spare);
        EXPECT_EQ(npc->QueryLeftHandVob(), nullptr);
        // The count is two because the spare was never lit and the burning torch went back into
        // the pack as an unlit one.
        EXPECT_EQ(Count("ITLSTORCH"), 2);
        ASSERT_NE(npc->FindActiveInfo(), nullptr);
        EXPECT_TRUE(npc->FindActiveInfo()->bits & oCNpc::TActiveInfo::PENDING);
    }
}

// The tag puts the torch away and leaves the RELIGHT mark, which is all that RestoreTorch goes by.
// Restoring uses up the torch in the pack and clears the mark, so calling it twice lights only
// one.
TEST_F(HandlingTest, ATorchPutAwayByATagIsLitAgainOnRestore) {
    oCItem* torch = Give("ITLSTORCH", oCItem::ITEM_TORCH);
    npc->UseItem(torch);
    ASSERT_EQ(HeldName("ZS_LEFTHAND"), "ITLSTORCHBURNING");
    npc->ProcessAniEventTag("DEF_INV_TORCH", "", "");
    EXPECT_EQ(npc->QueryLeftHandVob(), nullptr);
    EXPECT_EQ(Count("ITLSTORCH"), 1);
    EXPECT_TRUE(npc->FindActiveInfo()->bits & oCNpc::TActiveInfo::RELIGHT);

    npc->RestoreTorch();
    EXPECT_EQ(HeldName("ZS_LEFTHAND"), "ITLSTORCHBURNING");
    EXPECT_EQ(Count("ITLSTORCH"), 0);
    EXPECT_FALSE(npc->FindActiveInfo()->bits & oCNpc::TActiveInfo::RELIGHT);
    // Nothing is marked: a second restore lights nothing more.
    npc->RestoreTorch();
    EXPECT_EQ(Count("ITLSTORCH"), 0);
}

TEST_F(HandlingTest, AnimationTagsActOnTheirArguments) {
    RecordingSounds sounds;
    zCSoundSystem* savedSounds = g_soundSystem;
    // The recorder is a local object, so the global pointer has to be put back before the test
    // returns.
    g_soundSystem = &sounds;
    oCItem* sword = NewItem("ITMW_SWORD", oCItem::ITEM_MELEE | oCItem::ITEM_SWD);
    oCItem* shield = NewItem("ITMI_BOTTLE");
    // The NPC has to be given this slot, or the first row would have nothing to swap the sword
    // with.
    npc->CreateInvSlot("ZS_SHIELD");
    struct Row {
        const char* tag;
        const char* arg1;
        const char* arg2;
        int material;  // of the sword in the right hand; -1: the sword in its sheath
        Strings sounds;
        int fightMode;
    };
    // The swap needs both slots: with an unknown one neither item moves. The material of the sword
    // in the hand picks the ending of the sound file, 0 for WO and 2 for ME, while 1 has no sound.
    // An argument such as DAG, which sets no known mode, takes the NPC from 1HS to none, and an
    // unknown tag changes nothing.
    const Row rows[] = {
        {"DEF_SWAPMESH", "ZS_SWORD", "ZS_SHIELD", -1, {}, oCNpc::NPC_WEAPON_1HS},
        {"DEF_SWAPMESH", "ZS_SWORD", "ZS_NOSUCHSLOT", -1, {}, oCNpc::NPC_WEAPON_1HS},
        {"DEF_FIGHTMODE", "DAG", "", -1, {}, oCNpc::NPC_WEAPON_NONE},
        {"DEF_DRAWSOUND", "", "", 0, {"DrawSound_WO.wav"}, oCNpc::NPC_WEAPON_1HS},
        {"DEF_UNDRAWSOUND", "", "", 2, {"UnDrawSound_ME.wav"}, oCNpc::NPC_WEAPON_1HS},
        {"DEF_DRAWSOUND", "", "", 1, {}, oCNpc::NPC_WEAPON_1HS},
        {"DEF_UNKNOWN", "ZS_SWORD", "ZS_SHIELD", -1, {}, oCNpc::NPC_WEAPON_1HS},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.tag) + " " + row.arg1 + " " + row.arg2 + " " + std::to_string(row.material));
        npc->RemoveAllFromSlots(0);
        npc->AssignFightMode(oCNpc::NPC_WEAPON_1HS);
        sword->GetScriptBlock()->SetInt(oCItem::OFS_MATERIAL, row.material);
        // The sound rows need the sword in the hand and the others in its sheath. The last
        // argument marks an item in a slot as still belonging to the pack, which is true for the
        // sheath and not for the hand.
        npc->PutInSlot(row.material >= 0 ? "ZS_RIGHTHAND" : "ZS_SWORD", sword, row.material < 0);
        npc->PutInSlot("ZS_SHIELD", shield, true);
        sounds.files.clear();

        npc->ProcessAniEventTag(row.tag, row.arg1, row.arg2);
        EXPECT_EQ(sounds.files, row.sounds);
        EXPECT_EQ(npc->QueryFightMode(), row.fightMode);
        const bool swapped = std::string(row.arg2) == "ZS_SHIELD" && std::string(row.tag) == "DEF_SWAPMESH";
        // Slots are compared only where the sword was in its sheath. The fight mode row is left
        // out, as it is about the mode alone.
        if (std::string(row.tag) != "DEF_FIGHTMODE" && row.material < 0) {
            EXPECT_EQ(npc->QueryInSlot("ZS_SHIELD"), swapped ? sword : shield);
            EXPECT_EQ(npc->QueryInSlot("ZS_SWORD"), swapped ? shield : sword);
            // The mark belongs to the slot's content and must survive the exchange.
            EXPECT_EQ(npc->QuerySlot("ZS_SHIELD")->inInventory, 1);
        }
    }
    // The slots let go of both items before the test releases them, so no slot is left with a
    // pointer to a destroyed item.
    npc->RemoveAllFromSlots(0);
    sword->Release();
    shield->Release();
    g_soundSystem = savedSounds;
}

TEST_F(HandlingTest, InteractionItemsAreCreatedExchangedAndDestroyed) {
    auto& create =
        Msg<oCMsgManipulate>(oCMsgManipulate::EV_CREATEINTERACTITEM, zSTRING("ITMI_BOTTLE"), zSTRING("ZS_CUP"));
    EXPECT_EQ(npc->EV_CreateInteractItem(create), 1);
    ASSERT_NE(npc->QuerySlot("ZS_CUP"), nullptr);
    // The NPC had no such slot. It was created for the item and marked with keep 2, and it
    // disappears again when the exchange moves the item to the hand.
    EXPECT_EQ(npc->QuerySlot("ZS_CUP")->keep, 2);
    oCItem* bottle = npc->QueryInteractItem();
    ASSERT_NE(bottle, nullptr);
    EXPECT_EQ(npc->QueryInSlot("ZS_CUP"), bottle);

    auto& exchange =
        Msg<oCMsgManipulate>(oCMsgManipulate::EV_EXCHANGEINTERACTITEM, zSTRING("ITPO_HEAL"), zSTRING("ZS_RIGHTHAND"));
    EXPECT_EQ(npc->EV_ExchangeInteractItem(exchange), 1);
    ASSERT_NE(npc->QueryInteractItem(), nullptr);
    EXPECT_EQ(npc->QueryInteractItem()->GetInstanceName(), "ITPO_HEAL");
    EXPECT_EQ(HeldName("ZS_RIGHTHAND"), "ITPO_HEAL");
    EXPECT_EQ(npc->QuerySlot("ZS_CUP"), nullptr);

    // A second potion of the same instance in the pack shows that only the one in the hand is
    // destroyed: one is left at the end.
    Give("ITPO_HEAL");
    auto& destroy = Msg<oCMsgManipulate>(oCMsgManipulate::EV_DESTROYINTERACTITEM, zSTRING(""), zSTRING("ZS_RIGHTHAND"));
    EXPECT_EQ(npc->EV_DestroyInteractItem(destroy), 1);
    EXPECT_EQ(npc->QueryInteractItem(), nullptr);
    EXPECT_EQ(npc->QueryRightHandVob(), nullptr);
    EXPECT_EQ(Count("ITPO_HEAL"), 1);

    // An instance the script lacks creates nothing.
    auto& bad =
        Msg<oCMsgManipulate>(oCMsgManipulate::EV_CREATEINTERACTITEM, zSTRING("NO_SUCH_ITEM"), zSTRING("ZS_LEFTHAND"));
    // Answers 1, finished, even though nothing was created, so a wrong name in a script does not
    // block the NPC's queue.
    EXPECT_EQ(npc->EV_CreateInteractItem(bad), 1);
    EXPECT_EQ(npc->QueryLeftHandVob(), nullptr);
}

}  // namespace
