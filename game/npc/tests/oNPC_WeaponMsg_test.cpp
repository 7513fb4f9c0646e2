// The weapon messages over frames of a scripted animation timeline: drawing,
// removing, the forced removal and the executor rows that run them.
#include "game/npc/tests/oScriptedAniCtrl.h"

#include "engine/foundation/zObjectFactory.h"
#include "engine/world/zEventManager.h"
#include "game/items/oItem.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcEventExec.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char* const kScript =
    "CLASS C_NPC { VAR INT ID; };\n"
    "CLASS C_ITEM { VAR INT ID; };\n"
    "INSTANCE SELF(C_NPC); INSTANCE OTHER(C_NPC); INSTANCE ITEM(C_ITEM);\n"
    "INSTANCE NPC_A(C_NPC) { ID = 1; };\n"
    "INSTANCE ITMW_SWORD(C_ITEM) { ID = 2; };\n"
    "INSTANCE ITLSTORCH(C_ITEM) { ID = 3; };\n"
    "INSTANCE ITLSTORCHBURNING(C_ITEM) { ID = 4; };\n";

using Strings = std::vector<std::string>;

class WeaponMsgTest : public ::testing::Test {
protected:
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
        npc->SetHitpoints(10);
        ctrl = &npc->Ctrl();
    }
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
        messages.push_back(new oCMsgWeapon(type, mode, flag));
        return *static_cast<oCMsgWeapon*>(messages.back());
    }
    oCItem* NewItem(const char* instance, uint32_t flags) {
        auto* item = static_cast<oCItem*>(world->CreateVobFromInstance(oCWorld::kKindItem, instance));
        item->AddFlags(flags);
        return item;
    }
    void GiveSword() {
        oCItem* sword = NewItem("ITMW_SWORD", oCItem::ITEM_MELEE | oCItem::ITEM_SWD);
        npc->StoreInInventory(sword);
        npc->EquipItem(sword);
        sword->Release();
    }
    // Runs the handler once a frame until it finishes (at most `limit`
    // frames); the number of calls it took, 0 when it never finished.
    template <class Handler>
    int RunFrames(Handler handler, int limit = 30) {
        for (int frame = 1; frame <= limit; ++frame) {
            if (handler()) return frame;
            ctrl->Advance();
        }
        return 0;
    }
    // Records the spell-book messages the NPC receives.
    static int RecordMagic(oCNpc&, zCEventMessage& message) {
        auto& msg = static_cast<oCMsgMagic&>(message);
        s_magic.push_back(std::to_string(msg.GetSubType()) + ":" + std::to_string(msg.what) + ":" +
                          std::to_string(msg.removeSymbol));
        return 1;
    }
    static Strings s_magic;

    oCGame* game = nullptr;
    oCWorld* world = nullptr;
    ScriptedNpc* npc = nullptr;
    ScriptedAniCtrl* ctrl = nullptr;
    std::vector<zCEventMessage*> messages;
};

Strings WeaponMsgTest::s_magic;

TEST_F(WeaponMsgTest, DrawingFromTheStandRunsBothPhases) {
    ctrl->Define("T_RUN_2_1H", 3);
    ctrl->Define("T_1H_2_1HRUN", 2);
    oCMsgWeapon& msg = Msg(oCMsgWeapon::EV_DRAWWEAPON, oCNpc::NPC_WEAPON_1HS, 0);
    EXPECT_GT(RunFrames([&] { return npc->EV_DrawWeapon(msg); }), 4);
    EXPECT_EQ(ctrl->started, (Strings{"T_RUN_2_1H", "T_1H_2_1HRUN", "S_1HRUN"}));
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
    const oTNpcMsgHandler previous = oCNpcEventTable::SetHandler(oMSGCLASS_MAGIC, oCMsgMagic::EV_CLOSE, &RecordMagic);
    oCMsgWeapon& remove = Msg(oCMsgWeapon::EV_REMOVEWEAPON, 0, 0);
    ctrl->Define("T_1HRUN_2_1H", 2);
    EXPECT_GT(RunFrames([&] { return npc->EV_RemoveWeapon(remove); }), 2);
    EXPECT_EQ(ctrl->started, (Strings{"T_1HRUN_2_1H"}));
    EXPECT_EQ(npc->QueryFightMode(), oCNpc::NPC_WEAPON_NONE);
    oCNpcEventTable::SetHandler(oMSGCLASS_MAGIC, oCMsgMagic::EV_CLOSE, previous);
    EXPECT_EQ(s_magic, Strings{"1:7:1"});
}

TEST_F(WeaponMsgTest, EndsAtOnceWithoutAnimationOrWithoutCause) {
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
        EXPECT_TRUE(ctrl->started.empty() || ctrl->started == Strings{"S_RUN"});
    }
}

TEST_F(WeaponMsgTest, DrawingOnTheRunTakesTheMovingTransition) {
    GiveSword();
    ctrl->walking = true;
    ctrl->Define("T_MOVE_2_1HMOVE", 3);
    oCMsgWeapon& msg = Msg(oCMsgWeapon::EV_DRAWWEAPON, oCNpc::NPC_WEAPON_1HS, 0);
    EXPECT_EQ(RunFrames([&] { return npc->EV_DrawWeapon(msg); }), 4);
    EXPECT_EQ(ctrl->started, Strings{"T_MOVE_2_1HMOVE"});
    EXPECT_TRUE(msg.duringRun);
    EXPECT_EQ(npc->QueryFightMode(), oCNpc::NPC_WEAPON_1HS);
}

TEST_F(WeaponMsgTest, ForcedRemovalPutsOutTheTorchAndEmptiesTheHands) {
    GiveSword();
    oCItem* torch = NewItem("ITLSTORCHBURNING", oCItem::ITEM_TORCH);
    npc->PutInSlot("ZS_LEFTHAND", torch, false);
    torch->Release();
    oCItem* sword = npc->QuerySlotItem("ZS_SWORD");
    npc->PutInSlot("ZS_RIGHTHAND", sword, true);
    npc->AssignFightMode(oCNpc::NPC_WEAPON_1HS);
    oCMsgWeapon& msg = Msg(oCMsgWeapon::EV_FORCEREMOVEWEAPON, 0, 0);
    // Through the executor's row.
    npc->HandleEventMessage(&msg, npc);
    EXPECT_TRUE(msg.IsMarkedDeleted());
    EXPECT_EQ(npc->QueryLeftHandVob(), nullptr);
    EXPECT_EQ(npc->QueryRightHandVob(), nullptr);
    EXPECT_EQ(npc->QueryFightMode(), oCNpc::NPC_WEAPON_NONE);
    oCItem* unlit = npc->QueryInventory().FindByInstance(game->GetGameParser().FindSymbolIndex("ITLSTORCH"));
    ASSERT_NE(unlit, nullptr);
    EXPECT_EQ(npc->QueryInventory().FindByInstance(game->GetGameParser().FindSymbolIndex("ITLSTORCHBURNING")),
              nullptr);
    EXPECT_TRUE(npc->QueryInventory().IsIn(sword));
}

}  // namespace
