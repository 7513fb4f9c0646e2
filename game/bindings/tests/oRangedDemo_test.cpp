// Ranged fight and thrown objects on the demo level, the engine started on a
// copy of the shipped data: the guard readies his bow and shoots at the hero
// standing far off in the open; the arrows fly with their trails and those
// that hit by the chance cost the hero hit points. A burning torch thrown
// into the pond burns out.
#include "engine/foundation/zRand.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oAIVobMove.h"
#include "game/bindings/tests/oDemoLevel_testsupport.h"
#include "game/combat/oAIArrow.h"
#include "game/items/oItem.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using demolevel::Frame;
using demolevel::InjectedKeys;

class RangedDemoTest : public demolevel::DemoLevelTest {};

oCNpc* ByInstance(oCWorld& world, const char* instance) {
    for (oCNpc* npc : world.GetNpcList())
        if (npc->QueryInstanceName() == instance) return npc;
    return nullptr;
}

// The AIs of every flying or lying arrow in the world.
std::vector<oCAIArrow*> Arrows(oCWorld& world) {
    struct Collect : zCVobCallback {
        std::vector<oCAIArrow*> found;
        void HandleVob(zCVob* vob, void*) override {
            if (auto* arrow = vob ? zDYNAMIC_CAST<oCAIArrow>(vob->GetAI()) : nullptr) found.push_back(arrow);
        }
    } collect;
    world.WalkVobTree(collect, nullptr);
    return collect.found;
}

// Whether a shot is queued or under way (the aim itself goes on between
// shots).
bool Shooting(zCEventManager& events) {
    for (int i = 0; i < events.CountMessages(); ++i)
        if (auto* attack = zDYNAMIC_CAST<oCMsgAttack>(events.MessageAt(i)))
            if (attack->GetSubType() == oCMsgAttack::EV_SHOOTAT ||
                attack->GetSubType() == oCMsgAttack::EV_ATTACK_RANGED)
                return true;
    return false;
}

// The guard stands at the valley's mouth; the hero 700 units away on the
// flat grass before it, in his sight. The guard readies his bow and is told
// to shoot at his enemy again whenever no shot is on its way, until his 30
// arrows are gone: every arrow flies with a trail band behind it, some of
// them cost the hero hit points and some miss (the chance inside the near
// distance lies between certain and the guard's bow skill); then the
// trigger queues nothing and the guard puts his bow away.
TEST_F(RangedDemoTest, TheGuardShootsAtTheHeroFromAfar) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc& hero, InjectedKeys&) {
        testsupport::LogCapture log;
        oCNpc* guard = ByInstance(world, "NPC_GUARD");
        ASSERT_NE(guard, nullptr);
        zSRand(7);
        const zVECTOR3 mouth = guard->GetWorldPos();
        demolevel::PlaceAt(hero, mouth + zVECTOR3(0, 60, 700));
        hero.AssignAttribute(oCNpc::ATR_HITPOINTS_MAX, 100000);
        hero.SetHitpoints(100000);
        const int startHp = hero.GetHitpoints();
        guard->AssignEnemy(&hero);
        zCEventManager* events = guard->GetEventManager();
        ASSERT_NE(events, nullptr);
        events->ReceiveMessage(new oCMsgWeapon(oCMsgWeapon::EV_DRAWWEAPON, 5, 0), guard);
        bool drawn = false;
        for (int i = 0; i < 100 && !drawn; ++i) {
            Frame(game, world);
            drawn = guard->QueryFightMode() == oCNpc::NPC_WEAPON_BOW && events->CountMessages() == 0;
        }
        ASSERT_TRUE(drawn) << guard->QueryFightMode();

        const int arrow = game.GetGameParser().FindSymbolIndex("ITRW_ARROW");
        int flying = 0, withoutTrail = 0, hits = 0;
        int hp = startHp;
        for (int frame = 0; frame < 2000 && guard->QueryInventory().GetAmount(arrow) > 0; ++frame) {
            if (!Shooting(*events)) guard->TriggerRangedAttack();
            Frame(game, world);
            for (oCAIArrow* ai : Arrows(world)) {
                if (ai->IsDone() || ai->GetShooter() != guard) continue;
                ++flying;
                if (!ai->GetTrailStrip()) ++withoutTrail;
            }
            if (hero.GetHitpoints() < hp) ++hits;
            hp = hero.GetHitpoints();
        }
        // Out of arrows the trigger queues nothing, and he puts the bow away.
        EXPECT_EQ(guard->QueryInventory().GetAmount(arrow), 0);
        EXPECT_EQ(guard->TriggerRangedAttack(), 0);
        EXPECT_TRUE(demolevel::RunUntil(game, world, 200, [&] { return guard->QueryFightMode() == 0; }));
        EXPECT_GT(flying, 30);
        EXPECT_EQ(withoutTrail, 0);
        EXPECT_GT(hits, 0);
        EXPECT_LT(hits, 30) << "every arrow hit";
        EXPECT_LT(hero.GetHitpoints(), startHp);
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
    });
}

// Items of the instance in the world.
std::vector<oCItem*> ItemsOf(oCWorld& world, const char* instance) {
    struct Collect : zCVobCallback {
        const char* name = nullptr;
        std::vector<oCItem*> found;
        void HandleVob(zCVob* vob, void*) override {
            auto* item = zDYNAMIC_CAST<oCItem>(vob);
            if (item && item->GetInstanceName() == name) found.push_back(item);
        }
    } collect;
    collect.name = instance;
    world.WalkVobTree(collect, nullptr);
    return collect.found;
}

// The hero lights a torch and throws it away from where he stands (held
// above the ground there, and taken away again at once). Over the pond's
// deepest part the torch sinks under the water and burns out: the burnt-out
// torch takes its place where it went under; thrown on the grass it lies
// there burning.
TEST_F(RangedDemoTest, ATorchThrownIntoThePondBurnsOut) {
    struct Case {
        const char* where;
        zVECTOR3 at;
        bool dropped;  // put down instead of thrown
        bool burnsOut;
    };
    // The pond's deepest part lies at (-900, 1900), its water at -40.
    const Case cases[] = {{"pond", zVECTOR3(-900, 120, 1900), false, true},
                          {"pond, dropped", zVECTOR3(-900, 120, 1900), true, true},
                          {"grass", zVECTOR3(600, 150, 1500), false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        OnTheDemoLevel([&](oCGame& game, oCWorld& world, oCNpc& hero, InjectedKeys&) {
            testsupport::LogCapture log;
            const int unlit = game.GetGameParser().FindSymbolIndex("ITLSTORCH");
            ASSERT_GE(unlit, 0);
            hero.CreateInvItems(unlit, 1);
            ASSERT_EQ(hero.UseItem(hero.FindInventoryItemByName("ITLSTORCH", 1)), 1);
            auto* torch = zDYNAMIC_CAST<oCItem>(hero.QueryLeftHandVob());
            ASSERT_TRUE(torch && torch->GetInstanceName() == oCNpc::kBurningTorch);
            demolevel::PlaceAt(hero, c.at);
            hero.UpdateSlotVobs();
            const zVECTOR3 from = torch->GetWorldPos();
            if (c.dropped) ASSERT_EQ(hero.PutDownVob(torch), 1);
            else ASSERT_EQ(hero.HurlVob(torch, 0.0f), 1);
            EXPECT_NE(zDYNAMIC_CAST<oCAIVobMoveTorch>(torch->GetAI()), nullptr);
            demolevel::PlaceAt(hero, zVECTOR3(0, 10, -200));
            const bool out = demolevel::RunUntil(
                game, world, 150, [&] { return !ItemsOf(world, oCAIVobMoveTorch::kBurnedInstance).empty(); });
            EXPECT_EQ(out, c.burnsOut);
            if (c.burnsOut) {
                EXPECT_TRUE(ItemsOf(world, oCNpc::kBurningTorch).empty());
                const std::vector<oCItem*> burnt = ItemsOf(world, oCAIVobMoveTorch::kBurnedInstance);
                ASSERT_EQ(burnt.size(), 1u);
                const zVECTOR3 at = burnt.front()->GetWorldPos();
                EXPECT_LT(std::hypot(at.x - from.x, at.z - from.z), 100.0f);
                EXPECT_LT(at.y, -40.0f);
            } else {
                const std::vector<oCItem*> burning = ItemsOf(world, oCNpc::kBurningTorch);
                ASSERT_EQ(burning.size(), 1u);
                EXPECT_LT(burning.front()->GetWorldPos().y, from.y);
            }
            EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
        });
    }
}

// A torch lit in the hand carries the torch's AI from then on, and keeps it
// when it falls from the hand (the AI that puts it out under water), as
// when it is thrown or put down.
TEST_F(RangedDemoTest, ALitTorchKeepsTheTorchAIWhenItFallsFromTheHand) {
    OnTheDemoLevel([&](oCGame& game, oCWorld&, oCNpc& hero, InjectedKeys&) {
        const int unlit = game.GetGameParser().FindSymbolIndex("ITLSTORCH");
        ASSERT_GE(unlit, 0);
        hero.CreateInvItems(unlit, 1);
        ASSERT_EQ(hero.UseItem(hero.FindInventoryItemByName("ITLSTORCH", 1)), 1);
        auto* torch = zDYNAMIC_CAST<oCItem>(hero.QueryLeftHandVob());
        ASSERT_NE(torch, nullptr);
        auto* ai = zDYNAMIC_CAST<oCAIVobMoveTorch>(torch->GetAI());
        ASSERT_NE(ai, nullptr);
        EXPECT_EQ(ai->GetOwner(), &hero);
        ASSERT_EQ(hero.RemoveFromSlot("ZS_LEFTHAND", 1), torch);
        EXPECT_EQ(torch->GetAI(), ai);
    });
}

}  // namespace
