// Magic on the demo level, the engine started on a copy of the shipped data
// and the hero driven by injected keys: he readies his fire-bolt rune by its
// key, holds the action key to invest and lets go; the bolt flies at Bram
// and hurts him, and the hero's mana drops by the spell's cost. An aura
// spawned on the hero lights him up and is gone after its stop.
#include "engine/world/zEventManager.h"
#include "engine/world/zVobLight.h"
#include "game/ai/oAIHuman.h"
#include "game/bindings/tests/oDemoLevel_testsupport.h"
#include "game/items/oItem.h"
#include "game/magic/oSpell.h"
#include "game/magic/oSpellBook.h"
#include "game/magic/oVisualFX.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using demolevel::InjectedKeys;
using demolevel::kKeyAction;
using demolevel::RunUntil;

// The key code of the "4" key: the spell on the book's first key.
constexpr int kCodeFirstSpellKey = 5;

class MagicDemoTest : public demolevel::DemoLevelTest {};

// Bram, with the hero placed a few steps before him, looking at him; null
// when the level has no Bram.
oCNpc* PlaceTheHeroBeforeBram(oCWorld& world, oCNpc& hero) {
    oCNpc* bram = nullptr;
    for (oCNpc* npc : world.GetNpcList())
        if (npc->QueryInstanceName() == zSTRING("NPC_BRAM")) bram = npc;
    if (!bram) return nullptr;
    zVECTOR3 at = bram->GetWorldPos() + bram->GetForwardDir() * 300.0f;
    at.y = hero.GetWorldPos().y;
    demolevel::PlaceAt(hero, at);
    hero.FaceVob(bram);
    return bram;
}

void CastAFireBoltAtBram(oCGame& game, oCWorld& world, oCNpc& hero, InjectedKeys& keys) {
    testsupport::LogCapture log;
    oCNpc* bram = PlaceTheHeroBeforeBram(world, hero);
    ASSERT_NE(bram, nullptr);
    oCSpellBook* book = hero.QuerySpellBook();
    oCItem* rune = hero.QueryInventory().IsInByName("ITRU_FIREBOLT", 1);
    ASSERT_TRUE(book && rune);
    const int key = book->GetKeyByItem(rune);
    ASSERT_GE(key, 1);
    ASSERT_LE(key, 7);

    const int mana = hero.QueryAttribute(oCNpc::ATR_MANA);
    const int health = bram->QueryAttribute(oCNpc::ATR_HITPOINTS);

    // The rune's key readies the magic with the fire bolt selected.
    game.HandleInput(kCodeFirstSpellKey + key - 1);
    ASSERT_TRUE(RunUntil(game, world, 100, [&] {
        return hero.QueryFightMode() == oCNpc::NPC_WEAPON_MAG && book->GetSelectedItem() == rune;
    }));
    ASSERT_TRUE(RunUntil(game, world, 50, [&] { return hero.QueryFocusVob() == bram; }));
    // Held, the action key invests one step, which readies the bolt; the
    // model has no shooting loop, so the bolt leaves at once. Held on, the
    // key would ready the next one: it is let go.
    keys.held = {kKeyAction};
    ASSERT_TRUE(RunUntil(game, world, 100, [&] { return hero.QueryAttribute(oCNpc::ATR_MANA) < mana; }));
    keys.held.clear();
    EXPECT_TRUE(RunUntil(game, world, 250, [&] { return bram->QueryAttribute(oCNpc::ATR_HITPOINTS) < health; }));
    int cost = 0;
    game.GetGameParser().FindSymbol("SPL_COST_FIREBOLT")->GetIntValue(cost);
    EXPECT_EQ(hero.QueryAttribute(oCNpc::ATR_MANA), mana - cost);
    EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
}

TEST_F(MagicDemoTest, TheHeroCastsAFireBoltAtBramByKeys) {
    OnTheDemoLevel([&](oCGame& game, oCWorld& world, oCNpc& hero, InjectedKeys& keys) {
        CastAFireBoltAtBram(game, world, hero, keys);
    });
}

// The fire bolt readied by its rune's key is shown in the hero's right hand
// and stays there, frame after frame, while he waits and while he invests,
// whether he looks at Bram (the bolt's target) or at nobody; it leaves the
// hand only when it is cast.
TEST_F(MagicDemoTest, TheReadiedFireBoltStaysInTheHandUntilItIsCast) {
    for (const bool atBram : {true, false}) {
        SCOPED_TRACE(atBram ? "at Bram" : "at nobody");
        OnTheDemoLevel([&](oCGame& game, oCWorld& world, oCNpc& hero, InjectedKeys& keys) {
            testsupport::LogCapture log;
            oCNpc* bram = PlaceTheHeroBeforeBram(world, hero);
            ASSERT_NE(bram, nullptr);
            oCSpellBook* book = hero.QuerySpellBook();
            oCItem* rune = hero.QueryInventory().IsInByName("ITRU_FIREBOLT", 1);
            ASSERT_TRUE(book && rune);
            if (!atBram) hero.TurnLocalY(180.0f);
            const int mana = hero.QueryAttribute(oCNpc::ATR_MANA);
            game.HandleInput(kCodeFirstSpellKey + book->GetKeyByItem(rune) - 1);
            ASSERT_TRUE(RunUntil(game, world, 100, [&] {
                return hero.QueryFightMode() == oCNpc::NPC_WEAPON_MAG && book->GetSelectedItem() == rune &&
                       book->GetSelectedSpell() && book->GetSelectedSpell()->GetEffect();
            }));
            oCVisualFX* bolt = book->GetSelectedSpell()->GetEffect();
            bolt->AddReference();
            const auto handGap = [&] {
                return (bolt->GetWorldPos() - hero.GetNodeWorldMatrix(zSTRING("ZS_RIGHTHAND")).GetPosition()).Length();
            };
            float widest = 0.0f;
            // Two seconds held ready.
            for (int frame = 0; frame < 50; ++frame) {
                demolevel::Frame(game, world);
                widest = std::max(widest, handGap());
            }
            EXPECT_EQ(hero.QueryFocusVob() == bram, atBram);
            EXPECT_LT(bolt->GetPhase(), oCVisualFX::PHASE_CAST);
            // Invested until it is cast.
            keys.held = {kKeyAction};
            for (int frame = 0; frame < 150 && bolt->GetPhase() < oCVisualFX::PHASE_CAST; ++frame) {
                widest = std::max(widest, handGap());
                demolevel::Frame(game, world);
            }
            keys.held.clear();
            EXPECT_EQ(bolt->GetPhase(), oCVisualFX::PHASE_CAST);
            EXPECT_LT(hero.QueryAttribute(oCNpc::ATR_MANA), mana);
            EXPECT_LT(widest, 10.0f);
            // Cast, it flies off.
            RunUntil(game, world, 10, [] { return false; });
            EXPECT_GT(handGap(), 100.0f);
            bolt->Release();
            EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
        });
    }
}

// The weapon change by keys, as the player makes it: the weapon key draws
// the sword; held, with the forward key pressed, it changes the sword for
// magic (the spell circle shows while the key is held) and, let go, the
// fire bolt is in the hand. Nothing is cast: the hero keeps his life and his
// mana, long past the moment the circle's selected spell would open. The
// same change again brings the sword back and the bolt leaves the hand.
TEST_F(MagicDemoTest, ChangingTheSwordForMagicAndBackCastsNothing) {
    OnTheDemoLevel([&](oCGame& game, oCWorld& world, oCNpc& hero, InjectedKeys& keys) {
        testsupport::LogCapture log;
        constexpr int kKeyWeapon = 8;
        oCAIHuman* ai = zDYNAMIC_CAST<oCAIHuman>(hero.QueryAniCtrl());
        oCSpellBook* book = hero.QuerySpellBook();
        oCItem* rune = hero.QueryInventory().IsInByName("ITRU_FIREBOLT", 1);
        ASSERT_TRUE(ai && book && rune);
        const int life = hero.GetHitpoints();
        const int mana = hero.QueryAttribute(oCNpc::ATR_MANA);
        const auto pressForAFrame = [&](int key) {
            keys.held.insert(key);
            keys.pressed.insert(key);
            demolevel::Frame(game, world);
            keys.held.erase(key);
            keys.pressed.erase(key);
        };
        // The weapon key held, the forward key pressed once, the weapon key
        // held on for 1.6 s and let go.
        const auto changeWeapon = [&] {
            keys.held.insert(kKeyWeapon);
            RunUntil(game, world, 30, [] { return false; });
            pressForAFrame(demolevel::kKeyUp);
            RunUntil(game, world, 40, [] { return false; });
            keys.held.erase(kKeyWeapon);
        };
        const auto standingIn = [&](int mode) {
            return hero.QueryFightMode() == mode && ai->GetActionMode() == oCAniCtrl_Human::ANI_ACTION_STAND &&
                   ai->IsInStandPose();
        };
        const auto boltInHand = [&] {
            oCSpell* spell = book->GetSelectedSpell();
            oCVisualFX* bolt = spell ? spell->GetEffect() : nullptr;
            return bolt && bolt->GetHomeWorld() &&
                   (bolt->GetWorldPos() - hero.GetNodeWorldMatrix(zSTRING("ZS_RIGHTHAND")).GetPosition()).Length() <
                       10.0f;
        };

        pressForAFrame(kKeyWeapon);
        ASSERT_TRUE(RunUntil(game, world, 100, [&] { return standingIn(oCNpc::NPC_WEAPON_1HS); }));

        changeWeapon();
        // Three seconds on: the circle's selected spell opens 2 s after the
        // circle came to rest.
        RunUntil(game, world, 75, [] { return false; });
        EXPECT_EQ(hero.GetHitpoints(), life);
        EXPECT_EQ(hero.QueryAttribute(oCNpc::ATR_MANA), mana);
        EXPECT_TRUE(standingIn(oCNpc::NPC_WEAPON_MAG));
        EXPECT_EQ(hero.QueryHandWeapon(), nullptr);
        EXPECT_FALSE(book->IsCircleShown());
        EXPECT_TRUE(book->IsOpen());
        EXPECT_EQ(book->GetSelectedItem(), rune);
        EXPECT_TRUE(boltInHand());

        changeWeapon();
        EXPECT_TRUE(RunUntil(game, world, 100, [&] { return standingIn(oCNpc::NPC_WEAPON_1HS); }));
        RunUntil(game, world, 25, [] { return false; });
        EXPECT_EQ(hero.GetHitpoints(), life);
        EXPECT_EQ(hero.QueryAttribute(oCNpc::ATR_MANA), mana);
        oCItem* sword = hero.QueryHandWeapon();
        EXPECT_TRUE(sword && sword->GetInstanceName() == zSTRING("ITMW_SWORD"));
        EXPECT_FALSE(book->IsOpen());
        EXPECT_FALSE(boltInHand());
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
    });
}

// The demo's aura on the hero: its light stands where he stands and brightens
// what the lights of the world give him; after its stop it fades and leaves
// the world with its light, and he is as lit as before.
TEST_F(MagicDemoTest, AnAuraOnTheHeroLightsHisSurroundingsAndIsGoneAfterItsStop) {
    OnTheDemoLevel([&](oCGame& game, oCWorld& world, oCNpc& hero, InjectedKeys&) {
        testsupport::LogCapture log;
        const auto brightness = [&hero] {
            hero.SetLightColorDynDirty(true);
            const zRGBA c = hero.GetLightColorDyn();
            return c.r + c.g + c.b;
        };
        RunUntil(game, world, 5, [] { return false; });
        const int before = brightness();
        oCVisualFX* aura = oCVisualFX::SpawnEffect("SPELLFX_AURA", &hero, nullptr, 0, 0.0f, 1, 0);
        ASSERT_NE(aura, nullptr);
        zCVobLight* light = aura->GetLight();
        ASSERT_NE(light, nullptr);
        RunUntil(game, world, 25, [] { return false; });
        EXPECT_EQ(aura->GetHomeWorld(), &world);
        EXPECT_EQ(light->GetHomeWorld(), &world);
        EXPECT_LT((light->GetWorldPos() - hero.GetWorldPos()).Length(), 1.0f);
        EXPECT_GT(light->GetRange(), 0.0f);
        EXPECT_GT(brightness(), before);
        aura->Stop(1);
        EXPECT_TRUE(RunUntil(game, world, 200, [&] { return aura->GetHomeWorld() == nullptr; }));
        EXPECT_EQ(light->GetHomeWorld(), nullptr);
        EXPECT_EQ(brightness(), before);
        aura->Release();
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
    });
}

}  // namespace
