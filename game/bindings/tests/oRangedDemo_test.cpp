// Ranged fight and thrown objects on the demo level, the engine started on a
// copy of the shipped data: the guard readies his bow and shoots at the hero
// standing far off in the open; the arrows fly with their trails and those
// that hit by the chance cost the hero hit points.
#include "engine/foundation/zRand.h"
#include "engine/world/zEventManager.h"
#include "game/bindings/tests/oDemoLevel_testsupport.h"
#include "game/combat/oAIArrow.h"
#include "game/items/oItem.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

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
            if (attack->GetSubType() == oCMsgAttack::EV_SHOOTAT || attack->GetSubType() == oCMsgAttack::EV_ATTACK_RANGED)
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

}  // namespace
