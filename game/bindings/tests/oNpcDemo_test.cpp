// Characters on the demo level, the engine started on a copy of the shipped
// data: the guard takes off his weapons and arms himself again by script; the
// hero equips his sword from the inventory screen and draws it; a character
// pushed into the pond's pit drowns, lets go of what he holds and comes back;
// what the guard witnessed reaches the victim's memory a minute later; a
// sword put away by deep water is drawn again on the shore; the hero looks up
// at a ledge and ends his sprint when he stops; one bound with the fists
// stands in the fist stance; the hero changes his drawn sword for the bow
// and for magic by the weapon keys and puts a potion down from the
// inventory screen.
#include "engine/mesh/zModel.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oAIHuman.h"
#include "game/ai/oNews.h"
#include "game/ai/oNpc_States.h"
#include "game/bindings/tests/oDemoLevel_testsupport.h"
#include "game/items/oItem.h"
#include "game/items/oItemContainer.h"
#include "game/magic/oSpell.h"
#include "game/magic/oSpellBook.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using demolevel::Frame;
using demolevel::InjectedKeys;
using demolevel::RunUntil;
using Ani = oCAniCtrl_Human;

enum : int {
    kKeyUp = demolevel::kKeyUp,
    kKeyDown = demolevel::kKeyDown,
    kKeyWeapon = 8,
    kKeySMove = 11,
};

// The module's scripts with a few functions of the tests' own, which act on
// the characters bound to SELF, OTHER and VICTIM.
class NpcDemoTest : public demolevel::DemoLevelTest {
protected:
    void SetUp() override {
        DemoLevelTest::SetUp();
        if (HasFatalFailure()) return;
        const std::filesystem::path content = root / "_WORK" / "DATA" / "SCRIPTS" / "CONTENT";
        std::ofstream(content / "TARVOS.SRC", std::ios::app) << "TESTS.D\n";
        std::ofstream(content / "TESTS.D")
            << "FUNC VOID TEST_DISARM() { AI_UnequipWeapons(self); };\n"
               "FUNC VOID TEST_ARM() { AI_EquipBestMeleeWeapon(self); };\n"
               "FUNC VOID TEST_FOLLOW() { AI_GotoNpc(self, other); };\n"
               "FUNC VOID TEST_STOP() { Npc_ClearAIQueue(self); };\n"
               "VAR INT TEST_HEARD;\nVAR INT TEST_SEEN;\n"
               "FUNC VOID TEST_ON_QUIET() { TEST_HEARD = TEST_HEARD + 1; };\n"
               "FUNC VOID TEST_ON_INTRUDER() { TEST_SEEN = TEST_SEEN + 1; };\n"
               "FUNC INT TEST_WITNESS() {\n"
               "    Npc_MemoryEntry(other, 0, self, 9, victim);\n"
               "    return Npc_HasNews(other, 9, self, victim);\n"
               "};\n"
               "FUNC INT TEST_KNOWS() { return Npc_HasNews(self, 9, other, victim); };\n"
               "INSTANCE TEST_BRAWLER(C_NPC) {\n"
               "    name[0] = \"Brawler\";\n"
               "    guild = GIL_VILLAGER;\n"
               "    fightMode = 1;\n"
               "    attribute[ATR_HITPOINTS] = 20;\n"
               "    attribute[ATR_HITPOINTS_MAX] = 20;\n"
               "    B_SetHumanVisual(self, 1, 1);\n"
               "};\n"
               "FUNC VOID TEST_INSERT_BRAWLER() { Wld_InsertNpc(TEST_BRAWLER, \"START\"); };\n"
               "FUNC VOID TEST_LISTEN() {\n"
               "    Perc_SetRange(PERC_OBSERVEINTRUDER, 1000);\n"
               "    Npc_PercEnable(self, PERC_ASSESSQUIETSOUND, TEST_ON_QUIET);\n"
               "    Npc_PercEnable(self, PERC_OBSERVEINTRUDER, TEST_ON_INTRUDER);\n"
               "};\n";
    }
};

int ScriptInt(oCGame& game, const char* name) {
    int value = 0;
    if (zCScriptSymbol* symbol = game.GetGameParser().FindSymbol(name)) symbol->GetIntValue(value);
    return value;
}

// Calls one of the tests' script functions with SELF, OTHER and VICTIM bound.
int CallScript(oCGame& game, const char* function, oCNpc* self, oCNpc* other = nullptr, oCNpc* victim = nullptr) {
    zCScriptParser& parser = game.GetGameParser();
    parser.BindInstance("SELF", self ? self->GetScriptBlock() : nullptr);
    parser.BindInstance("OTHER", other ? other->GetScriptBlock() : nullptr);
    parser.BindInstance("VICTIM", victim ? victim->GetScriptBlock() : nullptr);
    const int index = parser.FindSymbolIndex(function);
    EXPECT_GE(index, 0) << function;
    const int* result = index >= 0 ? parser.CallScriptFunction(index) : nullptr;
    return result ? *result : 0;
}

oCNpc* ByInstance(oCWorld& world, const char* instance) {
    for (oCNpc* npc : world.GetNpcList())
        if (npc->QueryInstanceName() == instance) return npc;
    return nullptr;
}

void Post(oCNpc& npc, zCEventMessage* message) { npc.GetEventManager()->ReceiveMessage(message, &npc); }

bool Equipped(const oCItem* item) { return item && item->TestFlags(oCItem::ITEM_ACTIVE); }

// The news id the tests' script functions enter and look for.
constexpr int kTestNews = 9;

// The pond's east shore, the hero facing the water.
const zVECTOR3 kShore(-350, 100, 1800);

// "AI_UnequipWeapons" takes the guard's sword and bow off and
// "AI_EquipBestMeleeWeapon" puts the sword on again; so does the fight
// state's start. "AI_GotoNpc" has him follow the hero until
// "Npc_ClearAIQueue" breaks it off.
TEST_F(NpcDemoTest, TheGuardTakesOffHisWeaponsAndArmsHimselfAgainByScript) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc& hero, InjectedKeys&) {
        testsupport::LogCapture log;
        oCNpc* guard = ByInstance(world, "NPC_GUARD");
        ASSERT_NE(guard, nullptr);
        oCItem* sword = guard->QueryMeleeWeapon();
        oCItem* bow = guard->QueryRangedWeapon();
        ASSERT_TRUE(Equipped(sword) && Equipped(bow));
        CallScript(game, "TEST_DISARM", guard);
        EXPECT_TRUE(RunUntil(game, world, 300, [&] { return !Equipped(sword) && !Equipped(bow); }));
        EXPECT_EQ(guard->QueryMeleeWeapon(), nullptr);
        EXPECT_EQ(guard->QueryRangedWeapon(), nullptr);
        EXPECT_TRUE(guard->QueryInventory().IsIn(sword));

        CallScript(game, "TEST_ARM", guard);
        EXPECT_TRUE(RunUntil(game, world, 300, [&] { return Equipped(sword); }));
        EXPECT_EQ(guard->QueryMeleeWeapon(), sword);

        CallScript(game, "TEST_DISARM", guard);
        ASSERT_TRUE(RunUntil(game, world, 300, [&] { return !Equipped(sword); }));
        zCScriptParser& parser = game.GetGameParser();
        parser.BindInstance("OTHER", hero.GetScriptBlock());
        ASSERT_EQ(guard->state.BeginState(parser.FindSymbolIndex("ZS_ATTACK"), true, false), 1);
        EXPECT_TRUE(RunUntil(game, world, 300, [&] { return Equipped(sword); }));
        EXPECT_TRUE(guard->QueryMeleeWeapon() == sword || guard->QueryRightHandVob() == sword);

        RunUntil(game, world, 300, [&] { return !guard->state.IsRunningState(parser.FindSymbolIndex("ZS_ATTACK")); });
        CallScript(game, "TEST_STOP", guard);
        CallScript(game, "TEST_FOLLOW", guard, &hero);
        EXPECT_TRUE(RunUntil(game, world, 50, [&] { return guard->rbt.targetVob == &hero; }));
        CallScript(game, "TEST_STOP", guard);
        EXPECT_EQ(guard->rbt.targetVob, nullptr);
        EXPECT_EQ(guard->GetEventManager()->CountMessages(), 0);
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

// Bram, thrown by a blow from above the pond's pit, falls into the deep
// water and dives; he runs out of air and drowns: the dead AI and body
// state, which the water does not take from him, his bread falls, and since he is to come back a new Bram of the same script instance
// takes over his respawn.
TEST_F(NpcDemoTest, ACharacterPushedIntoThePondsDeepWaterDrownsAndComesBack) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc& hero, InjectedKeys&) {
        testsupport::LogCapture log;
        oCNpc* bram = ByInstance(world, "NPC_BRAM");
        ASSERT_NE(bram, nullptr);
        demolevel::PlaceAt(hero, kShore);
        RunUntil(game, world, 10, [] { return false; });
        auto* bread = zDYNAMIC_CAST<oCItem>(world.CreateVobFromInstance(oCWorld::kKindItem, "ITFO_BREAD"));
        ASSERT_NE(bread, nullptr);
        if (!bram->GetHomeWorld()) bram->Activate(kShore + zVECTOR3(-600, 0, 0));
        bram->AbortActions();
        bram->PutInRightHand(bread);
        bread->Release();
        bram->SetHitpoints(3);
        bram->AssignSwimDiveTimes(60.0f, 0.2f);
        bram->AssignStateFlags(oCNpc::STATE_RESPAWN, true);
        bram->GetScriptBlock()->SetInt(oCNpc::OFS_RESPAWNTIME, 0);
        // Over the pit's middle, thrown up.
        demolevel::PlaceAt(*bram, zVECTOR3(-900, 40, 1900));
        zVECTOR3 push(-1, 0, 0);
        bram->QueryAniCtrl()->StartFlyDamage(5.0f, push);
        EXPECT_TRUE(RunUntil(game, world, 200, [&] {
            return bram->QueryAniCtrl()->GetActionMode() == Ani::ANI_ACTION_DIVE || bram->IsLifeless();
        })) << bram->GetWorldPos().y;
        const bool dead =
            RunUntil(game, world, 300, [&] { return bram->state.IsRunningState(oCNpc_States::NPC_AISTATE_DEAD); });
        ASSERT_TRUE(dead) << bram->GetHitpoints();
        EXPECT_EQ(bram->GetHitpoints(), 0);
        // Death wins over the water: frames later he is still dead, in body
        // and in his AI state.
        RunUntil(game, world, 25, [] { return false; });
        EXPECT_EQ(bram->QueryBodyState(), oCNpc::BS_DEAD) << bram->QueryBodyStateName();
        EXPECT_TRUE(bram->state.IsRunningState(oCNpc_States::NPC_AISTATE_DEAD));
        EXPECT_NE(bram->QueryRightHandVob(), bread);
        EXPECT_EQ(bread->GetHomeWorld(), &world);

        // The respawn: a second NPC_BRAM, who alone will come back again.
        EXPECT_FALSE(bram->QueryStateFlags() & oCNpc::STATE_RESPAWN);
        oCNpc* next = nullptr;
        for (oCNpc* npc : world.GetNpcList())
            if (npc != bram && npc->QueryInstanceName() == "NPC_BRAM") next = npc;
        ASSERT_NE(next, nullptr);
        EXPECT_TRUE(next->QueryStateFlags() & oCNpc::STATE_RESPAWN);
        EXPECT_EQ(next->GetHitpoints(), next->QueryAttribute(oCNpc::ATR_HITPOINTS_MAX));
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
    });
}

// The guard sees the hero strike Bram, entered by the script: the guard knows
// it at once, and a minute later, not before, it is passed on to Bram (the
// victim's guild) through the module's B_SPREADANDMEMORIZE, which counts what
// it hears and leaves Bram with it as hearsay.
TEST_F(NpcDemoTest, WhatTheGuardWitnessedIsPassedOnWithinAMinute) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc& hero, InjectedKeys&) {
        testsupport::LogCapture log;
        oCNpc* guard = ByInstance(world, "NPC_GUARD");
        oCNpc* bram = ByInstance(world, "NPC_BRAM");
        ASSERT_TRUE(guard && bram);
        // SELF the hero, OTHER the guard, VICTIM Bram.
        EXPECT_EQ(CallScript(game, "TEST_WITNESS", &hero, guard, bram), 1);
        const int told = guard->GetNewsMemory().SearchNews(kTestNews, &hero, bram);
        ASSERT_NE(told, 0);
        const oCNews* news = guard->GetNewsMemory().GetNews(told);
        EXPECT_FLOAT_EQ(news->GetSpreadTime(), 60000.0f);
        EXPECT_EQ(news->GetSpreadType(), oCNews::NEWS_SPREAD_NPC_SAME_GUILD_VICTIM);
        const auto heard = [&] { return ScriptInt(game, "NEWS_HEARD"); };
        // 40 ms frames: 55 seconds, then up to 65.
        EXPECT_FALSE(RunUntil(game, world, 1375, [&] { return heard() > 0; }));
        EXPECT_EQ(CallScript(game, "TEST_KNOWS", bram, &hero, bram), 0);
        EXPECT_TRUE(RunUntil(game, world, 250, [&] { return heard() > 0; })) << news->GetSpreadTime();
        EXPECT_EQ(heard(), 1) << "Bram alone is of the victim's guild";
        EXPECT_EQ(news->GetSpreadTime(), 0.0f);
        EXPECT_EQ(CallScript(game, "TEST_KNOWS", bram, &hero, bram), 1);
        const int heardNumber = bram->GetNewsMemory().SearchNews(kTestNews, &hero, bram);
        ASSERT_NE(heardNumber, 0);
        EXPECT_TRUE(bram->GetNewsMemory().GetNews(heardNumber)->IsGossip());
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

// The hero holds the weapon key and draws his sword. With it drawn, the
// weapon key held again and the forward key change it for the next weapon
// he can draw, the backward key for the one before: from the sword to the
// bow, to magic (his fire-bolt rune) and back to the sword, then the other
// way round. After each change he stands in the new weapon's fight stance
// with it in his hand, and what he drew before is back where it is carried.
TEST_F(NpcDemoTest, TheHeroChangesHisDrawnSwordForTheBowAndForMagicByTheWeaponKeys) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc& hero, InjectedKeys& keys) {
        testsupport::LogCapture log;
        RunUntil(game, world, 10, [] { return false; });
        oCItem* sword = hero.QueryMeleeWeapon();
        oCItem* bow = hero.QueryInventory().IsInByName("ITRW_BOW_SHORT", 1);
        oCItem* rune = hero.QueryInventory().IsInByName("ITRU_FIREBOLT", 1);
        oCSpellBook* book = hero.QuerySpellBook();
        ASSERT_TRUE(sword && bow && rune && book);
        hero.EquipItem(bow);
        hero.CreateInvItems(game.GetGameParser().FindSymbolIndex("ITRW_ARROW"), 10);
        ASSERT_EQ(hero.QueryRangedWeapon(), bow);
        oCAIHuman* ai = hero.QueryAniCtrl();
        const auto inHand = [&](zCVob* vob) {
            return hero.QueryRightHandVob() == vob || hero.QueryLeftHandVob() == vob;
        };
        // Drawn and done: the fight stance of the walk, no weapon message left.
        const auto settled = [&] {
            return ai->GetActionMode() == Ani::ANI_ACTION_STAND && hero.GetEventManager()->CountMessages() == 0 &&
                   ai->IsAniIdActive(ai->GetStandAni());
        };
        // Holds the weapon key until the hero stands in a weapon stand with
        // the weapon change running, presses the change key (none: only the
        // draw), waits for the weapon stand of `mode` and lets go.
        const auto byKeys = [&](int changeKey, int mode) {
            keys.held = {kKeyWeapon};
            const bool choosing = RunUntil(game, world, 100, [&] {
                return ai->GetActionMode() == Ani::ANI_ACTION_CHOOSEWEAPON && ai->IsInWeaponStand() &&
                       hero.GetEventManager()->CountMessages() == 0;
            });
            EXPECT_TRUE(choosing) << "change to " << mode;
            if (changeKey) keys.pressed.insert(changeKey);
            const bool changed = RunUntil(game, world, 100, [&] {
                return hero.QueryFightMode() == mode && ai->IsInWeaponStand() &&
                       hero.GetEventManager()->CountMessages() == 0;
            });
            EXPECT_TRUE(changed) << "change to " << mode << ", fight mode " << hero.QueryFightMode();
            keys.held.clear();
            EXPECT_TRUE(RunUntil(game, world, 100, settled)) << "change to " << mode;
            EXPECT_EQ(hero.QueryFightMode(), mode);
        };
        byKeys(0, hero.NextFightMode(0, 1, 0));
        const int swordMode = hero.QueryFightMode();
        ASSERT_TRUE(swordMode == oCNpc::NPC_WEAPON_DAG || swordMode == oCNpc::NPC_WEAPON_1HS) << swordMode;
        ASSERT_TRUE(inHand(sword));

        const struct {
            int key, mode;
        } changes[] = {{kKeyUp, oCNpc::NPC_WEAPON_BOW},   {kKeyUp, oCNpc::NPC_WEAPON_MAG},   {kKeyUp, swordMode},
                       {kKeyDown, oCNpc::NPC_WEAPON_MAG}, {kKeyDown, oCNpc::NPC_WEAPON_BOW}, {kKeyDown, swordMode}};
        for (const auto& c : changes) {
            SCOPED_TRACE(testing::Message() << "to fight mode " << c.mode);
            byKeys(c.key, c.mode);
            EXPECT_EQ(inHand(sword), c.mode == swordMode);
            EXPECT_EQ(inHand(bow), c.mode == oCNpc::NPC_WEAPON_BOW);
            EXPECT_EQ(hero.QuerySlotItem("ZS_SWORD") == sword, c.mode != swordMode);
            EXPECT_EQ(hero.QuerySlotItem("ZS_BOW") == bow, c.mode != oCNpc::NPC_WEAPON_BOW);
            if (c.mode == oCNpc::NPC_WEAPON_MAG) EXPECT_NE(book->GetSelectedSpell(), nullptr);
            const zSTRING stand = oCAniCtrl_Human::GetWeaponAniTag(c.mode) + "RUN";
            EXPECT_EQ(ai->GetStandAni(), ai->FindAniByName("S_" + stand));
        }
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
    });
}

// The inventory screen's quick-move key on the selected potion: the hero
// bends down and puts it on the ground before him, and stands again.
TEST_F(NpcDemoTest, TheHeroPutsAPotionDownFromTheInventoryScreen) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc& hero, InjectedKeys& keys) {
        testsupport::LogCapture log;
        RunUntil(game, world, 10, [] { return false; });
        oCItem* potion = hero.QueryInventory().IsInByName("ITPO_HEALTH", 1);
        ASSERT_NE(potion, nullptr);
        potion->AddReference();
        hero.OpenInventory(0);
        oCNpcInventory& inventory = hero.QueryInventory();
        for (int i = 0; i < inventory.GetNumItems(); ++i)
            if (inventory.GetItem(i) == potion) inventory.SetSelection(i);
        ASSERT_EQ(inventory.GetSelectedItem(), potion);
        // A key bound to the quick move by the default bindings.
        keys.BindKeys(0);
        int quickMove = 0;
        for (int code = 1; code < 256 && !quickMove; ++code)
            if (keys.FindBinding(kKeySMove, code)) quickMove = code;
        ASSERT_NE(quickMove, 0);
        EXPECT_EQ(inventory.HandleInput(quickMove), 1);
        oCAIHuman* ai = hero.QueryAniCtrl();
        bool bent = false;
        const bool down = RunUntil(game, world, 100, [&] {
            bent = bent || ai->IsActiveByName("S_IDROP");
            return potion->GetHomeWorld() == &world && hero.GetEventManager()->CountMessages() == 0;
        });
        EXPECT_TRUE(down);
        EXPECT_TRUE(bent);
        EXPECT_EQ(hero.QueryInventory().IsInByName("ITPO_HEALTH", 1), nullptr);
        EXPECT_LT((potion->GetWorldPos() - hero.GetWorldPos()).Length(), 200.0f);
        EXPECT_TRUE(RunUntil(game, world, 50, [&] { return ai->IsAniIdActive(ai->GetStandAni()); }));
        potion->Release();
        hero.CloseInventoryScreens();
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

// The developer key puts the hero into his sprint; he runs, and when he lets
// go of the key the sprint ends with his run.
TEST_F(NpcDemoTest, TheHerosSprintEndsWhenHeStops) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc& hero, InjectedKeys& keys) {
        testsupport::LogCapture log;
        demolevel::PlaceAt(hero, kShore);
        hero.FaceDirection(zVECTOR3(1, 0, 0));
        RunUntil(game, world, 10, [] { return false; });
        oCAIHuman* ai = hero.QueryAniCtrl();
        constexpr int kBackspace = 14;
        game.DevTestKeys(kBackspace);
        const auto sprinting = [&] {
            return (ai->GetFlags() & oCAIHuman::FLAG_SPRINT) != 0 && hero.FetchModel()->HasOverlay("HUMANS_SPRINT");
        };
        ASSERT_TRUE(sprinting());
        keys.held = {demolevel::kKeyUp};
        EXPECT_TRUE(RunUntil(game, world, 50, [&] { return ai->IsInWalkLoop(); }));
        EXPECT_TRUE(sprinting());
        keys.held.clear();
        EXPECT_TRUE(RunUntil(game, world, 5, [&] { return !sprinting(); }));
        EXPECT_FALSE(hero.FetchModel()->HasOverlay("HUMANS_SPRINT"));
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
    });
}

// Bram listens: the hero's steps as he runs past make a quiet sound Bram
// hears, and the hero's stop is an intruder Bram notices.
TEST_F(NpcDemoTest, BramHearsTheHerosStepsAndNoticesHimStop) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc& hero, InjectedKeys& keys) {
        testsupport::LogCapture log;
        oCNpc* bram = ByInstance(world, "NPC_BRAM");
        ASSERT_NE(bram, nullptr);
        RunUntil(game, world, 10, [] { return false; });
        if (!bram->GetHomeWorld()) bram->Activate(kShore + zVECTOR3(300, 0, 300));
        demolevel::PlaceAt(*bram, kShore + zVECTOR3(300, 0, 300));
        demolevel::PlaceAt(hero, kShore);
        hero.FaceDirection(zVECTOR3(1, 0, 0));
        CallScript(game, "TEST_LISTEN", bram);
        keys.held = {demolevel::kKeyUp};
        EXPECT_TRUE(RunUntil(game, world, 100, [&] { return ScriptInt(game, "TEST_HEARD") > 0; }));
        EXPECT_EQ(ScriptInt(game, "TEST_SEEN"), 0);
        keys.held.clear();
        EXPECT_TRUE(RunUntil(game, world, 100, [&] { return ScriptInt(game, "TEST_SEEN") > 0; }));
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
    });
}

// A character whose script gives him the fists as fight mode is bound in
// the fist stance: fight mode 1, the fists' stand, nothing in his hand.
TEST_F(NpcDemoTest, ACharacterBoundWithTheFistsStandsInTheFistStance) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc&, InjectedKeys&) {
        testsupport::LogCapture log;
        CallScript(game, "TEST_INSERT_BRAWLER", nullptr);
        oCNpc* brawler = ByInstance(world, "TEST_BRAWLER");
        ASSERT_NE(brawler, nullptr);
        RunUntil(game, world, 5, [] { return false; });
        EXPECT_EQ(brawler->QueryFightMode(), oCNpc::NPC_WEAPON_FIST);
        oCAIHuman* ai = brawler->QueryAniCtrl();
        ASSERT_NE(ai, nullptr);
        EXPECT_GE(ai->FindAniByName("S_FISTRUN"), 0);
        EXPECT_EQ(ai->GetStandAni(), ai->FindAniByName("S_FISTRUN"));
        EXPECT_EQ(brawler->QueryRightHandVob(), nullptr);
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
    });
}

}  // namespace
