// The player's interaction keys with real objects: keyAction takes an item
// lying free and starts the item slot that holds one instead; the use of
// an object is announced at once and then every 3 s, keyWeapon ends it;
// releasing keyAction during an item use steps back.
#include "engine/world/zEventManager.h"
#include "game/ai/oAIHuman.h"
#include "game/items/oItem.h"
#include "game/items/oMobItemSlot.h"
#include "game/items/tests/oMob_testsupport.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using mobtest::kKeyAction;
using mobtest::kKeyDown;
using mobtest::kKeyUp;

constexpr int kKeyLeft = 1;

class AIHumanInteractTest : public mobtest::MobTest {
protected:
    void SetUp() override {
        // Item schemes: "BACK" ends from state 1, "STEP" steps from 1 down
        // to 0 and up to 2 and has its left loop, "STUCK" has no way out of 1.
        for (const char* ani :
             {"T_BACK_S1_2_STAND", "T_STEP_S1_2_S0", "T_STEP_S1_2_S2", "T_STEP_S1_LOOPL", "T_STAND_2_IAIM"})
            humanExtras.push_back({ani, ""});
        MobTest::SetUp();
        MakeMobModel("CHEST_TEST", {{"ZS_POS0", zVECTOR3(0, 0, -100)}}, 2);
    }
    oCItem* Item(const char* instance, const zVECTOR3& at) {
        auto* item = static_cast<oCItem*>(world->CreateVobFromInstance(oCWorld::kKindItem, instance));
        item->SetWorldPos(at);
        owned.push_back(item);
        return item;
    }
    template <class T>
    static std::vector<T*> Queued(oCNpc* npc) {
        std::vector<T*> found;
        zCEventManager* manager = npc->GetEventManager(1);
        for (int i = 0; manager && i < manager->CountMessages(); ++i)
            if (auto* message = zDYNAMIC_CAST<T>(manager->MessageAt(i))) found.push_back(message);
        return found;
    }
};

TEST_F(AIHumanInteractTest, TheActionKeyTakesAFreeItemAndStartsTheSlotThatHoldsOne) {
    oCNpc* player = Player(zVECTOR3(0, 0, -150));
    oCAIHuman* ai = player->QueryAniCtrl();
    ASSERT_NE(ai, nullptr);

    // Lying free: taken by a take message, the player set moving.
    oCItem* sword = Item("ITMW_SWORD", zVECTOR3(300, 0, 0));
    world->InsertVob(sword);
    player->AssignFocusVob(sword);
    EXPECT_TRUE(ai->InteractWithFocus());
    std::vector<oCMsgManipulate*> takes = Queued<oCMsgManipulate>(player);
    ASSERT_EQ(takes.size(), 1u);
    EXPECT_EQ(takes[0]->GetSubType(), oCMsgManipulate::EV_TAKEVOB);
    EXPECT_EQ(takes[0]->targetVob.Get(), sword);
    EXPECT_TRUE(ai->GetFlags() & oCAIHuman::FLAG_MOVING);
    ClearQueue(player);

    // In an item slot: the slot's use starts, nothing is taken.
    MakeMobModel("SLOT_TEST", {{"ZS_POS0", zVECTOR3(0, 0, -100)}, {"ZS_SLOT", zVECTOR3(0, 80, 0)}}, 1);
    auto* slot = Mob<oCMobItemSlot>("SLOT_TEST.MDS", zVECTOR3(0, 0, 0));
    slot->SetScemeName("CHEST");
    slot->SetUseWithItem("ITMI_GOLD");
    oCItem* gold = Item("ITMI_GOLD", zVECTOR3(0, 0, 0));
    ASSERT_EQ(slot->InsertItem(gold), 1);
    player->AssignFocusVob(gold);
    EXPECT_TRUE(ai->InteractWithFocus());
    EXPECT_TRUE(Queued<oCMsgManipulate>(player).empty());
    EXPECT_EQ(oCAIHuman::GetMobUseTimer(), 3000.0f);
    Frame(3);
    EXPECT_TRUE(slot->IsOccupiedBy(player));
    EXPECT_EQ(player->QueryInteractMob(), slot);
}

TEST_F(AIHumanInteractTest, UsingAnObjectIsAnnouncedAtOnceAndThenEveryThreeSeconds) {
    auto* chest = Mob<oCMobInter>("CHEST_TEST.MDS", zVECTOR3(0, 0, 0));
    chest->SetScemeName("CHEST");
    oCNpc* player = Player(zVECTOR3(0, 0, -150));
    oCAIHuman* ai = player->QueryAniCtrl();
    player->AssignFocusVob(chest);
    input.held = {kKeyAction};
    input.pressed = {kKeyAction};
    ASSERT_TRUE(ai->FocusActionKey());
    input.held.clear();
    Frame();
    ASSERT_TRUE(chest->IsOccupiedBy(player));
    // 100 ms frames: the first frame announces, then every 30th.
    std::vector<int> announced;
    float before = oCAIHuman::GetMobUseTimer();
    for (int frame = 0; frame < 61; ++frame) {
        ai->MobKeys();
        const float now = oCAIHuman::GetMobUseTimer();
        if (now < before + 100.0f - 0.01f) announced.push_back(frame);
        before = now;
    }
    EXPECT_EQ(announced, (std::vector<int>{0, 29, 59}));

    // keyWeapon ends the use at once, without an announcement, and breaks
    // off everything else the player was doing.
    oCNpc* partner = Npc("HERO", zVECTOR3(200, 0, 0));
    player->SetTalkPartner(partner);
    input.held = {mobtest::kKeyWeapon};
    before = oCAIHuman::GetMobUseTimer();
    EXPECT_FALSE(ai->MobKeys());
    EXPECT_EQ(oCAIHuman::GetMobUseTimer(), before);
    EXPECT_EQ(player->QueryInteractMob(), nullptr);
    EXPECT_FALSE(chest->IsOccupiedBy(player));
    EXPECT_EQ(player->GetTalkPartner(), nullptr);
    input.held.clear();
}

// keyAction without a focus raises the vob in the right hand, but not in
// water, where the player cannot aim.
TEST_F(AIHumanInteractTest, TheActionKeyWithoutFocusAimsTheHeldVobOnlyOnLand) {
    oCNpc* player = Player(zVECTOR3(0, 0, 0));
    oCAIHuman* ai = player->QueryAniCtrl();
    oCItem* stone = Item("ITMW_SWORD", zVECTOR3(0, 0, 0));
    player->PutInRightHand(stone);
    ASSERT_EQ(player->QueryRightHandVob(), stone);
    zCModel* model = player->FetchModel();
    const int aim = model->ResolveAniName("T_STAND_2_IAIM");
    ASSERT_NE(aim, -1);
    EXPECT_FALSE(ai->InteractWithFocus());
    EXPECT_NE(model->FindActiveAniInst(aim), nullptr);
    EXPECT_TRUE(ai->GetFlags() & oCAIHuman::FLAG_MOVING);

    model->StopAnisInLayers(1, 1000);
    ai->SelectWalkMode(oCAniCtrl_Human::ANI_WALKMODE_SWIM);
    EXPECT_FALSE(ai->InteractWithFocus());
    EXPECT_EQ(model->FindActiveAniInst(aim), nullptr);
}

TEST_F(AIHumanInteractTest, ReleasingTheActionKeyDuringAnItemUseStepsBack) {
    oCNpc* player = Player(zVECTOR3(0, 0, 0));
    oCAIHuman* ai = player->QueryAniCtrl();
    oCItem* item = Item("ITFO_APPLE", zVECTOR3(0, 0, 0));
    struct Row {
        const char* scheme;
        int state;
        std::set<int> keys;
        bool acted;
        int target;  // the state asked for; -2: no state message
        bool loop;  // a loop animation asked for
    };
    const Row rows[] = {
        {"BACK", 1, {}, true, -1, false},  // released: to the end of the use
        {"STEP", 1, {}, true, 0, false},  // no end from here: one state down
        {"STUCK", 1, {}, true, -2, false},  // neither: nothing
        {"STEP", 1, {kKeyAction, kKeyUp}, true, 2, false},
        {"STEP", 1, {kKeyAction, kKeyDown}, true, 0, false},
        {"STEP", 1, {kKeyAction, kKeyLeft}, true, -2, true},
        {"BACK", 1, {kKeyAction}, true, -2, false},  // held: the use goes on
        {"BACK", -1, {}, false, -2, false},  // no item in use
    };
    for (const Row& row : rows) {
        ClearQueue(player);
        item->GetScriptBlock()->SetString(oCItem::OFS_SCHEME_NAME, row.scheme);
        player->AssignInteractItem(row.state >= 0 ? item : nullptr);
        player->AssignInteractItemState(row.state);
        input.held = row.keys;
        const std::string what = std::string(row.scheme) + " keys " + std::to_string(row.keys.size());
        EXPECT_EQ(ai->ItemInteractionKeys(), row.acted) << what;
        int target = -2;
        for (oCMsgManipulate* m : Queued<oCMsgManipulate>(player))
            if (m->GetSubType() == oCMsgManipulate::EV_USEITEMTOSTATE) target = m->targetState;
        EXPECT_EQ(target, row.target) << what;
        bool loop = false;
        for (oCMsgConversation* m : Queued<oCMsgConversation>(player))
            loop = loop || (m->GetSubType() == oCMsgConversation::EV_PLAYANI && m->name == "T_STEP_S1_LOOPL");
        EXPECT_EQ(loop, row.loop) << what;
    }
    input.held.clear();
    player->AssignInteractItem(nullptr);
    player->AssignInteractItemState(-1);
    ClearQueue(player);
}

}  // namespace
