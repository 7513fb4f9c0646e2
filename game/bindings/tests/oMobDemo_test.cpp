// The demo level's interactive objects, the engine started on a copy of the
// shipped data and the hero driven by injected keys: he pulls the lever and
// its door opens; he picks the locked chest's lock and takes an item out; he
// opens the locked storeroom door with its key from either side; he knocks
// the guard out and plunders him.
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "engine/ui/zInput.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zMover.h"
#include "game/ai/oAIHuman.h"
#include "game/bindings/tests/oDemoLevel_testsupport.h"
#include "game/combat/oDamage.h"
#include "game/items/oItem.h"
#include "game/items/oItemContainer.h"
#include "game/items/oMobContainer.h"
#include "game/items/oStealContainer.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

namespace {

using demolevel::Frame;
using demolevel::InjectedKeys;
using demolevel::kKeyAction;
using demolevel::kKeyDown;
using demolevel::kKeyLeft;
using demolevel::kKeyRight;
using demolevel::kKeyUp;
using demolevel::RunUntil;

class MobDemoTest : public demolevel::DemoLevelTest {};

// The hero stands before the object (on its -z side unless told
// otherwise), looks at it and presses the action key.
void PressActionAt(oCNpc& hero, InjectedKeys& keys, oCMobInter& mob, float side) {
    zVECTOR3 at = mob.GetWorldPos() + zVECTOR3(0, 0, side);
    at.y = hero.GetWorldPos().y;
    demolevel::PlaceAt(hero, at);
    hero.AssignFocusVob(&mob);
    keys.held = {kKeyAction};
    keys.pressed = {kKeyAction};
    hero.QueryAniCtrl()->FocusActionKey();
    keys.held.clear();
    keys.pressed.clear();
}

void StepUpTo(oCGame& game, oCWorld& world, oCNpc& hero, InjectedKeys& keys, oCMobInter& mob) {
    PressActionAt(hero, keys, mob, -100.0f);
    ASSERT_TRUE(RunUntil(game, world, 50, [&] { return mob.IsOccupiedBy(&hero); }));
}

TEST_F(MobDemoTest, TheHeroPullsTheLeverAndItsDoorOpens) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc& hero, InjectedKeys& keys) {
        testsupport::LogCapture log;
        auto* lever = zDYNAMIC_CAST<oCMobInter>(world.LookupVobByName("LEVER"));
        zCVob* door = world.LookupVobByName("LEVER_DOOR");
        ASSERT_TRUE(lever && door);
        EXPECT_EQ(lever->GetSchemeName(), zSTRING("LEVER"));
        const float shutY = door->GetWorldPos().y;
        StepUpTo(game, world, hero, keys, *lever);
        // Forward pulls the lever; the door behind its trigger target rises.
        keys.held = {kKeyUp};
        ASSERT_TRUE(RunUntil(game, world, 200, [&] { return lever->GetState() == 1; }));
        keys.held.clear();
        EXPECT_TRUE(RunUntil(game, world, 400, [&] { return door->GetWorldPos().y > shutY + 150.0f; }))
            << door->GetWorldPos().y;
        // Forward again at the last state lets go of the lever.
        keys.held = {kKeyUp};
        EXPECT_TRUE(RunUntil(game, world, 200, [&] { return !lever->IsOccupiedBy(&hero); }));
        keys.held.clear();
        EXPECT_EQ(hero.QueryInteractMob(), nullptr);
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
    });
}

TEST_F(MobDemoTest, TheHeroPicksTheChestAndTakesAnItem) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc& hero, InjectedKeys& keys) {
        testsupport::LogCapture log;
        auto* chest = zDYNAMIC_CAST<oCMobContainer>(world.LookupVobByName("CHEST"));
        ASSERT_NE(chest, nullptr);
        ASSERT_TRUE(chest->IsLocked());
        zCScriptParser& parser = game.GetGameParser();
        const int pick = parser.FindSymbolIndex("ITKE_LOCKPICK");
        ASSERT_GE(pick, 0);
        hero.CreateInvItems(pick, 2);
        hero.AssignAttribute(oCMobLockable::kAttributeDexterity, 100);  // no pick breaks
        hero.AssignTalentSkill(oCMobLockable::kTalentPickLock, 1);
        StepUpTo(game, world, hero, keys, *chest);
        ASSERT_TRUE(RunUntil(game, world, 100, [&] { return chest->IsInState(&hero, 0); }));
        // The combination (the world's "LRL", scrambled by the option), one
        // turn of the pick per key press; each right turn but the last is
        // told to the script, the last one unlocks and opens the chest,
        // whose screen shows the contents.
        const std::string combination = chest->GetPickLockStr().ToChar();
        ASSERT_EQ(combination.size(), 3u);
        for (const char move : combination) {
            keys.held = {move == 'L' ? kKeyLeft : kKeyRight};
            Frame(game, world);
            keys.held.clear();
            RunUntil(game, world, 10, [] { return false; });
        }
        EXPECT_FALSE(chest->IsLocked());
        int turns = 0;
        parser.FindSymbol("PICKLOCK_TURNS")->GetIntValue(turns);
        EXPECT_EQ(turns, 2);
        ASSERT_TRUE(RunUntil(game, world, 200, [&] { return chest->GetState() == 1; }));
        oCItemContainer* screen = nullptr;
        ASSERT_TRUE(RunUntil(game, world, 50, [&] {
            screen = chest->GetScreen();
            return screen && screen->IsOpen();
        }));
        // The chest's screen has the keys; the action key (as the screen
        // gets it from the key dispatch) moves one piece of the selected
        // item over to the hero's inventory beside it.
        EXPECT_TRUE(screen->IsActive());
        EXPECT_TRUE(hero.QueryInventory().IsOpen());
        keys.BindKeys(0);
        const zTKeyBinding* action = keys.GetBinding(oCItemContainer::KEY_ACTION);
        ASSERT_TRUE(action && action->codes.GetNum() > 0);
        oCItem* selected = screen->GetSelectedItem();
        ASSERT_NE(selected, nullptr);
        const int instance = selected->GetInstanceIndex();
        const int before = hero.QueryInventory().GetAmount(instance);
        const int inChest = chest->CountItems(instance);
        keys.held = {kKeyAction};
        keys.pressed = {kKeyAction};
        EXPECT_EQ(screen->HandleInput(action->codes[0]), 1);
        keys.held.clear();
        keys.pressed.clear();
        EXPECT_EQ(hero.QueryInventory().GetAmount(instance), before + 1);
        EXPECT_EQ(chest->CountItems(instance), inChest - 1);
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
    });
}

// The weapon key 1 pressed at the open chest: the chest's screen and the
// inventory close, the hero leaves the chest and asks for his fists.
TEST_F(MobDemoTest, TheWeaponKeyAtTheOpenChestClosesItAndAsksForTheFists) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc& hero, InjectedKeys& keys) {
        auto* chest = zDYNAMIC_CAST<oCMobContainer>(world.LookupVobByName("CHEST"));
        ASSERT_NE(chest, nullptr);
        chest->SetLocked(false);
        StepUpTo(game, world, hero, keys, *chest);
        ASSERT_TRUE(RunUntil(game, world, 300, [&] { return chest->GetScreen() && chest->GetScreen()->IsOpen(); }));
        ASSERT_TRUE(hero.QueryInventory().IsOpen());
        ASSERT_EQ(hero.QueryFightMode(), oCNpc::NPC_WEAPON_NONE);
        constexpr int kCodeKey1 = 2;
        keys.toggled = {kCodeKey1};
        EXPECT_TRUE(game.HandleInput(kCodeKey1));
        EXPECT_EQ(chest->GetScreen(), nullptr);
        EXPECT_FALSE(hero.QueryInventory().IsOpen());
        EXPECT_FALSE(chest->IsOccupiedBy(&hero));
        EXPECT_EQ(hero.QueryInteractMob(), nullptr);
        // The draw of the fists waits in his queue.
        zCEventManager* events = hero.GetEventManager(1);
        ASSERT_NE(events, nullptr);
        bool drawQueued = false;
        for (int i = 0; i < events->CountMessages(); ++i)
            if (auto* weapon = zDYNAMIC_CAST<oCMsgWeapon>(events->MessageAt(i)))
                drawQueued |= weapon->GetSubType() == oCMsgWeapon::EV_DRAWWEAPON;
        EXPECT_TRUE(drawQueued);
    });
}

// The storeroom door is locked by its key alone. Without the key the hero
// cannot use it at all; with the key, from either side, the door takes the
// side of the spot he stands at into its scheme, plays his side's animations
// (which the demo human has), unlocks and swings open.
TEST_F(MobDemoTest, TheHeroOpensTheLockedDoorWithItsKeyFromEitherSide) {
    struct Case {
        float side;
        bool key;
    };
    const Case cases[] = {{-100.0f, false}, {-100.0f, true}, {100.0f, true}};
    std::set<std::string> sides;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "side " << c.side << " key " << c.key);
        OnTheDemoLevel([&](oCGame& game, oCWorld& world, oCNpc& hero, InjectedKeys& keys) {
            testsupport::LogCapture log;
            auto* door = zDYNAMIC_CAST<oCMobDoor>(world.LookupVobByName("STOREROOM_DOOR"));
            ASSERT_NE(door, nullptr);
            ASSERT_TRUE(door->IsLocked());
            EXPECT_EQ(door->GetKeyInstance(), zSTRING("ITKE_STOREROOM"));
            if (c.key) {
                const int key = game.GetGameParser().FindSymbolIndex("ITKE_STOREROOM");
                ASSERT_GE(key, 0);
                hero.CreateInvItems(key, 1);
            }
            PressActionAt(hero, keys, *door, c.side);
            const bool used = RunUntil(game, world, 50, [&] { return door->IsOccupiedBy(&hero); });
            if (!c.key) {
                EXPECT_FALSE(used);
                RunUntil(game, world, 20, [] { return false; });
                EXPECT_TRUE(door->IsLocked());
                EXPECT_EQ(door->GetState(), 0);
                return;
            }
            ASSERT_TRUE(used);
            const zSTRING scheme = door->GetSchemeName();
            sides.insert(scheme.ToChar());
            zCModel* model = hero.FetchModel();
            ASSERT_NE(model, nullptr);
            for (const char* ani : {"T_%_STAND_2_S0", "S_%_S0", "T_%_S0_2_S1", "S_%_S1", "T_%_S1_2_STAND"}) {
                std::string name = ani;
                name.replace(name.find('%'), 1, scheme.ToChar());
                EXPECT_GE(model->ResolveAniName(zSTRING(name.c_str())), 0) << name;
            }
            // In state 0 the key turns in the lock and the door opens.
            ASSERT_TRUE(RunUntil(game, world, 300, [&] { return door->GetState() == 1; })) << door->GetState();
            EXPECT_FALSE(door->IsLocked());
            // Back lets go of the open door.
            keys.held = {kKeyDown};
            EXPECT_TRUE(RunUntil(game, world, 200, [&] { return !door->IsOccupiedBy(&hero); }));
            keys.held.clear();
            EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
        });
    }
}

// The hero knocks the guard out with his fists, looks at him lying there and
// presses the action key: the guard's belongings open on a plunder screen
// beside the hero's inventory. Taking with the action key (as the screen
// gets it from the key dispatch) moves the selected stack into the hero's
// inventory; what he has equipped is not offered; the last stack closes
// both screens and ends the session.
TEST_F(MobDemoTest, TheHeroPlundersTheGuardHeKnockedOut) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc& hero, InjectedKeys& keys) {
        testsupport::LogCapture log;
        oCNpc* guard = nullptr;
        for (oCNpc* npc : world.GetNpcList())
            if (npc->QueryInstanceName() == "NPC_GUARD") guard = npc;
        ASSERT_NE(guard, nullptr);
        keys.BindKeys(0);
        for (int blow = 0; blow < 100 && !guard->IsInUnconsciousState() && !guard->IsLifeless(); ++blow) {
            guard->OnDamage(&hero, &hero, 15.0f, oEDamageType_Blunt, guard->GetWorldPos() + zVECTOR3(0, 100, 0));
            Frame(game, world);
        }
        ASSERT_TRUE(guard->IsInUnconsciousState()) << guard->QueryBodyState();
        ASSERT_FALSE(guard->IsLifeless());
        RunUntil(game, world, 25, [] { return false; });

        demolevel::PlaceAt(hero, guard->GetWorldPos() + zVECTOR3(0, 0, -120));
        hero.AssignFocusVob(guard);
        keys.held = {kKeyAction};
        keys.pressed = {kKeyAction};
        ASSERT_TRUE(hero.QueryAniCtrl()->FocusActionKey());
        keys.held.clear();
        keys.pressed.clear();
        oTPlunderSession& session = oCStealContainer::Session();
        ASSERT_EQ(session.mode, oTPlunderSession::MODE_PLUNDER);
        oCNpcContainer* screen = session.plunderContainer;
        ASSERT_NE(screen, nullptr);
        EXPECT_TRUE(screen->IsOpen());
        EXPECT_TRUE(screen->IsActive());
        EXPECT_TRUE(hero.QueryInventory().IsOpen());
        Frame(game, world);
        ASSERT_EQ(session.mode, oTPlunderSession::MODE_PLUNDER) << "the session ended by itself";

        const zTKeyBinding* action = keys.GetBinding(oCItemContainer::KEY_ACTION);
        ASSERT_TRUE(action && action->codes.GetNum() > 0);
        const int actionCode = action->codes[0];
        // Every stack of the guard's that the screen shows, taken one after
        // the other until the screen is empty and closes itself.
        std::set<int> taken;
        for (int guardSteps = 0; guardSteps < 20 && session.plunderContainer; ++guardSteps) {
            oCItem* selected = screen->GetSelectedItem();
            ASSERT_NE(selected, nullptr);
            const int instance = selected->GetInstanceIndex();
            const int amount = selected->GetAmount();
            const int before = hero.QueryInventory().GetAmount(instance);
            // The smove key takes the whole stack at once.
            const zTKeyBinding* stack = keys.GetBinding(oCItemContainer::KEY_SMOVE);
            const int code = stack && stack->codes.GetNum() > 0 ? stack->codes[0] : actionCode;
            EXPECT_EQ(screen->HandleInput(code), 1);
            EXPECT_EQ(hero.QueryInventory().GetAmount(instance), before + amount);
            taken.insert(instance);
            Frame(game, world);
        }
        const zCScriptParser& parser = game.GetGameParser();
        // The arrows are taken; what the guard has equipped is not offered.
        EXPECT_TRUE(taken.count(parser.FindSymbolIndex("ITRW_ARROW")));
        EXPECT_EQ(hero.QueryInventory().GetAmount(parser.FindSymbolIndex("ITRW_ARROW")), 30);
        for (const char* name : {"ITRW_BOW_SHORT", "ITMW_SWORD"}) {
            EXPECT_FALSE(taken.count(parser.FindSymbolIndex(name))) << name;
            EXPECT_EQ(guard->QueryInventory().GetAmount(parser.FindSymbolIndex(name)), 1) << name;
        }
        EXPECT_EQ(session.mode, oTPlunderSession::MODE_NONE);
        EXPECT_EQ(session.plunderContainer, nullptr);
        EXPECT_FALSE(hero.QueryInventory().IsOpen());
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
    });
}

}  // namespace
