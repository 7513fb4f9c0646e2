// Carriable objects taken up and put down, and what the end of a use gives
// back to its user: the tags its animations fire, the torch it put away and
// the effects hanging on its model nodes.
#include "game/items/tests/oMob_testsupport.h"

#include <string>
#include <vector>

namespace mobtest {
namespace {

class MobCarryTest : public MobTest {
protected:
    MobCarryTest() {
        // Taking and putting down: the stand is "S_RUN" in these models.
        humanExtras = {{"T_STAND_2_OGET", "S_OGET"},   {"S_OGET", ""},  {"T_IGET_2_STAND", "S_RUN"},
                       {"T_STAND_2_IDROP", "S_IDROP"}, {"S_IDROP", ""}, {"T_IDROP_2_STAND", "S_RUN"}};
    }
    void SetUp() override {
        MobTest::SetUp();
        MakeMobModel("CRATE_TEST", {{"ZS_POS0", zVECTOR3(0, 0, -100)}}, 1);
    }
    oCMobInter* Crate(const zVECTOR3& at) {
        auto* crate = Mob<oCMobInter>("CRATE_TEST.MDS", at, "CRATE");
        crate->SetScemeName("CHEST");
        crate->SetFlag(oCMOB::MOB_FLAG_TAKEABLE, true);
        return crate;
    }
    void Enter(oCMobInter* mob, oCNpc* npc) {
        mob->GetEventManager()->ReceiveMessage(new oCMobMsg(oCMobMsg::EV_STARTINTERACTION, npc), npc);
        Frame(3);
    }
    static void Send(oCNpc* npc, oCMsgManipulate* message) { npc->GetEventManager()->ReceiveMessage(message, npc); }
    bool RunUntilIdle(oCNpc* npc, int maxFrames = 100) {
        for (int i = 0; i < maxFrames; ++i) {
            zCEventManager* manager = npc->GetEventManager(1);
            if (!manager || manager->CountMessages() == 0) return true;
            Frame();
        }
        return false;
    }
    // The queued manipulation of that kind, or null.
    static oCMsgManipulate* Queued(oCNpc* npc, int subType) {
        zCEventManager* manager = npc->GetEventManager(1);
        for (int i = 0; manager && i < manager->CountMessages(); ++i)
            if (auto* msg = zDYNAMIC_CAST<oCMsgManipulate>(manager->MessageAt(i)); msg && msg->GetSubType() == subType)
                return msg;
        return nullptr;
    }
    int Count(oCNpc* npc, const char* instance) {
        int pieces = 0;
        oCNpcInventory& inventory = npc->QueryInventory();
        for (int i = 0; i < inventory.GetNumItems(); ++i)
            if (inventory.GetItem(i)->GetInstanceName() == instance) pieces += inventory.GetItem(i)->GetAmount();
        return pieces;
    }
};

// The player at a carriable object in its first state takes it with the
// action key held and the backward key newly pressed: the use ends, the
// object goes into his right hand, and EV_DROPMOB puts it down again.
TEST_F(MobCarryTest, ThePlayerTakesACarriableObjectByKeysAndPutsItDownByMessage) {
    oCMobInter* crate = Crate(zVECTOR3(0, 0, 0));
    oCNpc* player = Player(zVECTOR3(0, 0, -150));
    Enter(crate, player);
    ASSERT_TRUE(crate->IsOccupiedBy(player));
    ASSERT_EQ(player->QueryInteractMob(), crate);
    oCAIHuman* ai = player->QueryAniCtrl();

    input.held = {kKeyAction, kKeyDown};
    input.pressed = {kKeyDown};
    EXPECT_TRUE(ai->MobKeys());
    EXPECT_FALSE(crate->IsOccupiedBy(player));
    EXPECT_EQ(player->QueryInteractMob(), nullptr);
    oCMsgManipulate* take = Queued(player, oCMsgManipulate::EV_TAKEVOB);
    ASSERT_NE(take, nullptr);
    EXPECT_EQ(take->targetVob.Get(), crate);
    input.held.clear();

    ASSERT_TRUE(RunUntilIdle(player));
    EXPECT_EQ(player->QueryCarryVob(), crate);
    EXPECT_EQ(player->QueryRightHandVob(), crate);

    Send(player, new oCMsgManipulate(oCMsgManipulate::EV_DROPMOB));
    ASSERT_TRUE(RunUntilIdle(player));
    EXPECT_EQ(player->QueryCarryVob(), nullptr);
    EXPECT_EQ(player->QueryRightHandVob(), nullptr);
    EXPECT_EQ(crate->GetHomeWorld(), world);
}

// EV_TAKEMOB takes the nearest object of the scheme within reach; without
// one, or when nothing is carried, the messages end doing nothing.
TEST_F(MobCarryTest, AnNpcTakesTheNearestObjectOfTheSchemeAndDropsOnlyWhatItCarries) {
    oCMobInter* nearCrate = Crate(zVECTOR3(0, 0, 100));
    Crate(zVECTOR3(0, 0, 400));
    oCNpc* npc = Npc("NPC_TRADER", zVECTOR3(0, 0, 0));

    Send(npc, new oCMsgManipulate(oCMsgManipulate::EV_DROPMOB));
    ASSERT_TRUE(RunUntilIdle(npc));
    EXPECT_EQ(npc->QueryCarryVob(), nullptr);

    Send(npc, new oCMsgManipulate(oCMsgManipulate::EV_TAKEMOB, zSTRING("BENCH"), 0));
    ASSERT_TRUE(RunUntilIdle(npc));
    EXPECT_EQ(npc->QueryCarryVob(), nullptr);

    Send(npc, new oCMsgManipulate(oCMsgManipulate::EV_TAKEMOB, zSTRING("CHEST"), 0));
    ASSERT_TRUE(RunUntilIdle(npc));
    EXPECT_EQ(npc->QueryCarryVob(), nearCrate);

    Send(npc, new oCMsgManipulate(oCMsgManipulate::EV_DROPMOB));
    ASSERT_TRUE(RunUntilIdle(npc));
    EXPECT_EQ(npc->QueryCarryVob(), nullptr);
    EXPECT_EQ(npc->QueryRightHandVob(), nullptr);
}

// A model that has no animation to bend down with still puts the object
// down, where it stands, and its queue goes on.
class MobCarryWithoutDropAnisTest : public MobCarryTest {
protected:
    MobCarryWithoutDropAnisTest() {
        std::erase_if(humanExtras, [](const AniDef& ani) { return ani.name.find("IDROP") != std::string::npos; });
    }
};

TEST_F(MobCarryWithoutDropAnisTest, AnNpcThatCannotBendDownPutsTheObjectDownWhereItStands) {
    oCMobInter* crate = Crate(zVECTOR3(0, 0, 100));
    oCNpc* npc = Npc("NPC_TRADER", zVECTOR3(0, 0, 0));
    Send(npc, new oCMsgManipulate(oCMsgManipulate::EV_TAKEMOB, zSTRING("CHEST"), 0));
    ASSERT_TRUE(RunUntilIdle(npc));
    ASSERT_EQ(npc->QueryCarryVob(), crate);

    Send(npc, new oCMsgManipulate(oCMsgManipulate::EV_DROPMOB));
    EXPECT_TRUE(RunUntilIdle(npc));
    EXPECT_EQ(npc->QueryCarryVob(), nullptr);
    EXPECT_EQ(npc->QueryRightHandVob(), nullptr);
    EXPECT_EQ(crate->GetHomeWorld(), world);
}

// During a use the object runs the user's animation tags: the tag that puts
// a burning torch away stores it unlit. Leaving the object lights it again
// and lets go of the effects on the user's model nodes.
TEST_F(MobCarryTest, TheUseRunsTheUsersTagsAndItsEndReturnsTheTorchAndDetachesNodeEffects) {
    oCMobInter* crate = Crate(zVECTOR3(0, 0, 0));
    oCNpc* player = Player(zVECTOR3(0, 0, -150));
    auto* torch = static_cast<oCItem*>(world->CreateVobFromInstance(oCWorld::kKindItem, "ITLSTORCH"));
    player->StoreInInventory(torch);
    torch->Release();
    player->UseItem(player->FindInventoryItemByName("ITLSTORCH", 1));
    ASSERT_NE(player->QueryLeftHandVob(), nullptr);
    ASSERT_EQ(player->QueryLeftHandVob()->GetObjectName(), oCNpc::kBurningTorch);

    Enter(crate, player);
    ASSERT_TRUE(crate->IsOccupiedBy(player));
    zCModel* model = player->FetchModel();
    zTAniEvent tag;
    tag.kind = zMDL_EVENT_TAG;
    tag.tag = "DEF_INV_TORCH";
    model->firedEvents = {&tag};
    crate->Interact(player, false, false, false, false, false);
    model->firedEvents.clear();
    EXPECT_EQ(player->QueryLeftHandVob(), nullptr);
    EXPECT_EQ(Count(player, "ITLSTORCH"), 1);

    // An effect hanging on a node of the user's model.
    auto* effect = new zCVob();
    effect->AddReference();
    model->nodeEffects.emplace_back(effect, model->FindNodeByName("BIP01"));

    int frames = 0;
    while (!crate->UseMobToState(player, -1) && frames++ < 80) Frame();
    Frame(2);
    EXPECT_FALSE(crate->IsOccupiedBy(player));
    EXPECT_TRUE(model->nodeEffects.empty());
    EXPECT_EQ(effect->GetRefCtr(), 1);
    effect->Release();
    ASSERT_NE(player->QueryLeftHandVob(), nullptr);
    EXPECT_EQ(player->QueryLeftHandVob()->GetObjectName(), oCNpc::kBurningTorch);
    EXPECT_EQ(Count(player, "ITLSTORCH"), 0);
}

}  // namespace
}  // namespace mobtest
