// Characters on the demo level, the engine started on a copy of the shipped
// data: the guard takes off his weapons and arms himself again when a fight
// starts; the hero equips his sword from the inventory screen and draws it;
// a character held under in the pond's pit drowns and lets go of what he
// holds; what the guard witnessed is passed on to the victim a minute later; a
// sword put away by deep water is drawn again on the shore.
#include "engine/script/zParser_Symbol.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oAIHuman.h"
#include "game/ai/oNews.h"
#include "game/ai/oNpc_States.h"
#include "game/bindings/tests/oDemoLevel_testsupport.h"
#include "game/items/oItem.h"
#include "game/items/oItemContainer.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

namespace {

using demolevel::Frame;
using demolevel::InjectedKeys;
using demolevel::RunUntil;
using Ani = oCAniCtrl_Human;

class NpcDemoTest : public demolevel::DemoLevelTest {};

oCNpc* ByInstance(oCWorld& world, const char* instance) {
    for (oCNpc* npc : world.GetNpcList())
        if (npc->QueryInstanceName() == instance) return npc;
    return nullptr;
}

void Post(oCNpc& npc, zCEventMessage* message) { npc.GetEventManager()->ReceiveMessage(message, &npc); }

bool Equipped(const oCItem* item) { return item && item->TestFlags(oCItem::ITEM_ACTIVE); }

// The pond's east shore, the hero facing the water.
const zVECTOR3 kShore(-350, 100, 1800);

// What "AI_UnequipWeapons" queues takes the guard's sword and bow off; the
// fight state's start ("AI_EquipBestMeleeWeapon") puts the sword on again.
TEST_F(NpcDemoTest, TheGuardTakesOffHisWeaponsAndArmsHimselfForAFight) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc& hero, InjectedKeys&) {
        testsupport::LogCapture log;
        oCNpc* guard = ByInstance(world, "NPC_GUARD");
        ASSERT_NE(guard, nullptr);
        oCItem* sword = guard->QueryMeleeWeapon();
        oCItem* bow = guard->QueryRangedWeapon();
        ASSERT_TRUE(Equipped(sword) && Equipped(bow));
        Post(*guard, new oCMsgWeapon(oCMsgWeapon::EV_UNEQUIPWEAPONS, 0, 0));
        EXPECT_TRUE(RunUntil(game, world, 300, [&] { return !Equipped(sword) && !Equipped(bow); }));
        EXPECT_EQ(guard->QueryMeleeWeapon(), nullptr);
        EXPECT_EQ(guard->QueryRangedWeapon(), nullptr);
        EXPECT_TRUE(guard->QueryInventory().IsIn(sword));

        zCScriptParser& parser = game.GetGameParser();
        parser.BindInstance("OTHER", hero.GetScriptBlock());
        ASSERT_EQ(guard->state.BeginState(parser.FindSymbolIndex("ZS_ATTACK"), true, false), 1);
        EXPECT_TRUE(RunUntil(game, world, 300, [&] { return Equipped(sword); }));
        EXPECT_TRUE(guard->QueryMeleeWeapon() == sword || guard->QueryRightHandVob() == sword);
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
    });
}

// The inventory screen's take key on the selected sword equips it; drawn,
// it is in the hero's hand.
TEST_F(NpcDemoTest, TheHeroEquipsHisSwordFromTheInventoryScreenAndDrawsIt) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc& hero, InjectedKeys& keys) {
        testsupport::LogCapture log;
        RunUntil(game, world, 10, [] { return false; });
        oCItem* sword = hero.QueryMeleeWeapon();
        ASSERT_NE(sword, nullptr);
        hero.ToggleEquipped(sword);
        ASSERT_FALSE(Equipped(sword));
        hero.OpenInventory(0);
        oCNpcInventory& inventory = hero.QueryInventory();
        ASSERT_TRUE(inventory.IsOpen());
        for (int i = 0; i < inventory.GetNumItems(); ++i)
            if (inventory.GetItem(i) == sword) inventory.SetSelection(i);
        ASSERT_EQ(inventory.GetSelectedItem(), sword);
        // A click of the left mouse button.
        struct Click : InjectedKeys {
            int TakeKeyToggle(int code) override { return code == oCItemContainer::CODE_MOUSE_LEFT ? 1 : 0; }
        } click;
        zinput = &click;
        EXPECT_EQ(inventory.HandleInput(oCItemContainer::CODE_MOUSE_LEFT), 1);
        zinput = &keys;
        EXPECT_TRUE(RunUntil(game, world, 50, [&] { return Equipped(sword); }));
        EXPECT_EQ(hero.QuerySlotItem("ZS_SWORD"), sword);
        hero.CloseInventoryScreens();

        Post(hero, new oCMsgWeapon(oCMsgWeapon::EV_DRAWWEAPON, oCNpc::NPC_WEAPON_1HS, 0));
        EXPECT_TRUE(RunUntil(game, world, 100, [&] { return hero.QueryRightHandVob() == sword; }));
        EXPECT_EQ(hero.QueryFightMode(), oCNpc::NPC_WEAPON_1HS);
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
    });
}

// Bram, pushed into the pit and held under, runs out of air: he dies (the
// dead state, lying drowned) and the bread in his hand falls.
TEST_F(NpcDemoTest, ACharacterHeldUnderInThePondDrownsAndDropsWhatHeHolds) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc& hero, InjectedKeys&) {
        testsupport::LogCapture log;
        oCNpc* bram = ByInstance(world, "NPC_BRAM");
        ASSERT_NE(bram, nullptr);
        demolevel::PlaceAt(hero, kShore);
        RunUntil(game, world, 10, [] { return false; });
        auto* bread = zDYNAMIC_CAST<oCItem>(world.CreateVobFromInstance(oCWorld::kKindItem, "ITFO_BREAD"));
        ASSERT_NE(bread, nullptr);
        if (!bram->GetHomeWorld()) bram->Activate(kShore + zVECTOR3(-600, 0, 0));
        demolevel::PlaceAt(*bram, zVECTOR3(-950, -150, 1800));
        bram->PutInRightHand(bread);
        bread->Release();
        bram->SetHitpoints(3);
        bram->AssignSwimDiveTimes(60.0f, 0.2f);
        const bool dead = RunUntil(game, world, 300, [&] {
            if (bram->GetHitpoints() > 0) bram->QueryAniCtrl()->ChangeActionMode(Ani::ANI_ACTION_DIVE);
            return bram->state.IsRunningState(oCNpc_States::NPC_AISTATE_DEAD);
        });
        EXPECT_TRUE(dead) << bram->GetHitpoints();
        EXPECT_EQ(bram->GetHitpoints(), 0);
        EXPECT_NE(bram->QueryRightHandVob(), bread);
        EXPECT_EQ(bread->GetHomeWorld(), &world);
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
    });
}

// The guard sees the hero strike Bram: a minute later, not before, the news
// is passed on to Bram (the victim's guild), through the module's
// B_SPREADANDMEMORIZE, which counts what it hears.
TEST_F(NpcDemoTest, WhatTheGuardWitnessedIsPassedOnWithinAMinute) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc& hero, InjectedKeys&) {
        testsupport::LogCapture log;
        oCNpc* guard = ByInstance(world, "NPC_GUARD");
        oCNpc* bram = ByInstance(world, "NPC_BRAM");
        ASSERT_TRUE(guard && bram);
        constexpr int kNews = 7;
        game.GetNewsRegistry()->CreateNews(kNews, false, guard, &hero, bram, false);
        const int told = guard->GetNewsMemory().SearchNews(kNews, &hero, bram);
        ASSERT_NE(told, 0);
        const oCNews* news = guard->GetNewsMemory().GetNews(told);
        EXPECT_FLOAT_EQ(news->GetSpreadTime(), 60000.0f);
        zCScriptSymbol* heardCount = game.GetGameParser().FindSymbol("NEWS_HEARD");
        ASSERT_NE(heardCount, nullptr);
        const auto heard = [&] {
            int value = 0;
            heardCount->GetIntValue(value);
            return value;
        };
        // 40 ms frames: 55 seconds, then up to 65.
        EXPECT_FALSE(RunUntil(game, world, 1375, [&] { return heard() > 0; }));
        EXPECT_TRUE(RunUntil(game, world, 250, [&] { return heard() > 0; })) << news->GetSpreadTime();
        EXPECT_EQ(heard(), 1) << "Bram alone is of the victim's guild";
        EXPECT_EQ(news->GetSpreadTime(), 0.0f);
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
    });
}

// The hero wades in with his sword drawn: at swimming depth it goes back to
// his belt; back on the shore he draws it again.
TEST_F(NpcDemoTest, ASwordPutAwayByDeepWaterIsDrawnAgainOnTheShore) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc& hero, InjectedKeys& keys) {
        testsupport::LogCapture log;
        RunUntil(game, world, 10, [] { return false; });
        oCItem* sword = hero.QueryMeleeWeapon();
        ASSERT_NE(sword, nullptr);
        demolevel::PlaceAt(hero, kShore);
        hero.FaceDirection(zVECTOR3(-1, 0, 0));
        RunUntil(game, world, 20, [] { return false; });
        Post(hero, new oCMsgWeapon(oCMsgWeapon::EV_DRAWWEAPON, oCNpc::NPC_WEAPON_1HS, 0));
        ASSERT_TRUE(RunUntil(game, world, 100, [&] { return hero.QueryRightHandVob() == sword; }));

        keys.held = {demolevel::kKeyUp};
        EXPECT_TRUE(RunUntil(game, world, 150, [&] { return hero.QueryFightMode() == oCNpc::NPC_WEAPON_NONE; }));
        keys.held.clear();
        EXPECT_EQ(hero.QuerySlotItem("ZS_SWORD"), sword);
        EXPECT_EQ(hero.QueryRightHandVob(), nullptr);

        demolevel::PlaceAt(hero, kShore);
        RunUntil(game, world, 40, [&] { return hero.QueryAniCtrl()->GetActionMode() == Ani::ANI_ACTION_STAND; });
        Post(hero, new oCMsgWeapon(oCMsgWeapon::EV_DRAWWEAPON, oCNpc::NPC_WEAPON_1HS, 0));
        EXPECT_TRUE(RunUntil(game, world, 100, [&] { return hero.QueryRightHandVob() == sword; }));
        EXPECT_EQ(hero.QueryFightMode(), oCNpc::NPC_WEAPON_1HS);
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
    });
}

// Standing before the high wall east of the corridor's mouth with nothing in
// focus, the hero looks up at its edge.
TEST_F(NpcDemoTest, TheHeroLooksUpAtTheHighWallsEdgeWhenHeStops) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc& hero, InjectedKeys&) {
        testsupport::LogCapture log;
        RunUntil(game, world, 10, [] { return false; });
        demolevel::PlaceAt(hero, zVECTOR3(1300, 100, 1400));
        hero.FaceDirection(zVECTOR3(1, 0, 0));
        oCAIHuman* ai = hero.QueryAniCtrl();
        EXPECT_TRUE(RunUntil(game, world, 40, [&] { return ai->GetLookAtY() < 0.45f; }))
            << ai->GetLookAtX() << " " << ai->GetLookAtY() << " climb " << ai->ClimbCheck();
        EXPECT_NEAR(ai->GetLookAtX(), 0.5f, 0.1f);
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
    });
}

}  // namespace
