// The ranged and magic fight messages: aiming and shooting at the enemy,
// the triggers, readying a spell from its rune, and the weapon keys' gate.
#include "game/ai/tests/oAniCtrl_testsupport.h"

#include "engine/world/zEventManager.h"
#include "game/items/oItem.h"
#include "game/magic/oSpellBook.h"
#include "game/npc/oNpcMessages.h"

#include <cmath>

namespace {

using namespace aitest;

// Bare instances suffice, because the tests look them up by name and set category, munition and
// spell number on the created items themselves.
const char* const kScript =
    "INSTANCE ITRW_BOW(C_ITEM) { ID = 1; };\n"
    "INSTANCE ITRW_ARROW(C_ITEM) { ID = 2; };\n"
    "INSTANCE ITRU_FIREBOLT(C_ITEM) { ID = 3; };\n";

// The archer stands at the origin looking along +z, with +x to the right. Enemies share the
// archer's model, so one set of animations serves every npc of these tests.
class RangedMsgTest : public AniCtrlFixture {
protected:
    void SetUp() override {
        AniCtrlFixture::SetUp();
        Compile(kScript);
        MakeModel("ARCHER", {"S_RUN", "S_BOWRUN", "T_RUN_2_BOW", "T_BOWRUN_2_BOWAIM", "S_BOWAIM"});
        LevelPolys level(levelPolys);
        level.Floor(0, -5000, -5000, 5000, 5000);
        // Cover to the left, seen from both sides.
        level.WallX(-1000, -3000, 3000, -1000, 3000, 1.0f);
        level.WallX(-1000, -3000, 3000, -1000, 3000, -1.0f);
        level.BuildInto(world);
        archer = Npc("ARCHER");
        archer->SetWorldPos(zVECTOR3(0, 100, 0));
    }
    // The list holds the reference each item was created with and gives it back before the base
    // fixture goes down.
    void TearDown() override {
        for (oCItem* item : items) item->Release();
        AniCtrlFixture::TearDown();
    }
    // Finds the instance by its symbol index, so the script must be compiled first. The item is
    // noted in the list, which releases it in TearDown.
    oCItem* Item(const char* instance) {
        oCItem* item =
            static_cast<oCObjectFactory*>(theObjectFactory)->NewItem(game->GetGameParser().FindSymbolIndex(instance));
        items.push_back(item);
        return item;
    }
    // An enemy `distance` away at `degrees` to the right of the archer's view.
    oCNpc* EnemyAt(float degrees, float distance = 1000.0f) {
        oCNpc* enemy = Npc("ARCHER");
        // Degrees become an offset on the circle around the origin: 90 at distance 1000 lands at
        // about x = 1000, z = 0, and -90 at 2000 at about x = -2000, z = 0.
        const float rad = degrees * 3.14159265f / 180.0f;
        enemy->SetWorldPos(zVECTOR3(std::sin(rad) * distance, 100, std::cos(rad) * distance));
        archer->AssignEnemy(enemy);
        return enemy;
    }
    // Arrows are optional so that a test can have a bow in hand with nothing to shoot.
    void ArmWithBow(bool munition) {
        oCItem* bow = Item("ITRW_BOW");
        bow->GetScriptBlock()->SetInt(oCItem::OFS_MAINFLAG, oCItem::ITEM_KAT_FF);
        bow->AddFlags(oCItem::ITEM_BOW);
        bow->SetMunitionInstance(game->GetGameParser().FindSymbolIndex("ITRW_ARROW"));
        archer->PutInSlot("ZS_LEFTHAND", bow, false);
        archer->AssignFightMode(oCNpc::NPC_WEAPON_BOW);
        if (munition) {
            oCItem* arrows = Item("ITRW_ARROW");
            // The inventory gets a reference of its own, as the item list still releases one in
            // TearDown.
            arrows->AddReference();
            archer->StoreInInventory(arrows);
        }
    }
    // The queued attack messages of a subtype, the deleted ones left out.
    std::vector<oCMsgAttack*> Queued(int subType) {
        // Deleted messages are only marked and may still stand in the queue, so they have to be
        // filtered out here. An archer without an event manager gives an empty list.
        std::vector<oCMsgAttack*> found;
        zCEventManager* events = archer->GetEventManager(1);
        for (int i = 0; events && i < events->CountMessages(); ++i)
            if (auto* msg = zDYNAMIC_CAST<oCMsgAttack>(events->MessageAt(i));
                msg && msg->GetSubType() == subType && !msg->IsMarkedDeleted())
                found.push_back(msg);
        return found;
    }
    // Marks the messages and removes none, so the indices stay valid during the loop. Queued then
    // no longer counts them.
    void ClearQueue() {
        if (zCEventManager* events = archer->GetEventManager(1))
            for (int i = 0; i < events->CountMessages(); ++i) events->MessageAt(i)->MarkDeleted();
    }
    oCNpc* archer = nullptr;
    std::vector<oCItem*> items;
};

// The rows bracket the limit on the right between 4.5 and 5.5 degrees. On the left, 4.5 still
// counts as in line and 30 does not.
TEST_F(RangedMsgTest, AnEnemyInLineIsShotAtOnceAndOneOffLineIsTurnedToFirst) {
    struct Row {
        float degrees;
        bool shotAtOnce;
    };
    for (const Row& row : {Row{4.5f, true}, Row{-4.5f, true}, Row{5.5f, false}, Row{-30.0f, false}}) {
        SCOPED_TRACE(row.degrees);
        // The rows share one archer, so an aim or shot left by the previous row would spoil the
        // counts.
        ClearQueue();
        oCNpc* enemy = EnemyAt(row.degrees);
        // An aim at someone else gives way to one at the enemy.
        oCNpc* other = Npc("ARCHER");
        archer->GetEventManager()->ReceiveMessage(new oCMsgAttack(oCMsgAttack::EV_AIMAT, other, 0.0f), archer);
        // The message is handed straight to the handler and never queued, so the test keeps it and
        // releases it at the end of the row.
        auto* msg = new oCMsgAttack(oCMsgAttack::EV_ATTACK_RANGED, enemy, oCNpc::kAimTimeOut);
        // A result of 1 means the message is done, while 0 asks for another call in a later frame.
        EXPECT_EQ(archer->EV_AimAndShoot(*msg), row.shotAtOnce ? 1 : 0);
        std::vector<oCMsgAttack*> aims = Queued(oCMsgAttack::EV_AIMAT);
        // Exactly one aim may be left. Two would mean that the aim at the other npc is still live
        // beside the new one.
        ASSERT_EQ(aims.size(), 1u);
        EXPECT_EQ(aims[0]->targetVob.Get(), enemy);
        std::vector<oCMsgAttack*> shots = Queued(oCMsgAttack::EV_SHOOTAT);
        ASSERT_EQ(shots.size(), row.shotAtOnce ? 1u : 0u);
        if (row.shotAtOnce) {
            EXPECT_EQ(shots[0]->targetVob.Get(), enemy);
        }
        // A second step keeps the aim at the enemy.
        if (!row.shotAtOnce) {
            archer->EV_AimAndShoot(*msg);
            EXPECT_EQ(Queued(oCMsgAttack::EV_AIMAT).size(), 1u);
        }
        msg->Release();
    }
}

// The enemy stands behind the wall and far off the line of sight: the
// archer turns until the aim time runs out, then shoots without target.
TEST_F(RangedMsgTest, AnEnemyOutOfLineIsShotAtWithoutTargetWhenTheAimTimeRunsOut) {
    oCNpc* enemy = EnemyAt(-90.0f, 2000.0f);  // beyond the wall at x = -1000
    // Each step uses up 100 of the aim time of 250: 150 and 50 are left after the first two calls,
    // and the third goes below zero and ends the message.
    SetFrame(100, 1.0f);
    auto* msg = new oCMsgAttack(oCMsgAttack::EV_ATTACK_RANGED, enemy, 250.0f);
    EXPECT_EQ(archer->EV_AimAndShoot(*msg), 0);
    EXPECT_EQ(archer->EV_AimAndShoot(*msg), 0);
    EXPECT_EQ(archer->EV_AimAndShoot(*msg), 1);
    msg->Release();
    std::vector<oCMsgAttack*> shots = Queued(oCMsgAttack::EV_SHOOTAT);
    ASSERT_EQ(shots.size(), 1u);
    // The shot is still queued, but it names no target and carries a combo of 1.
    EXPECT_EQ(shots[0]->targetVob.Get(), nullptr);
    EXPECT_EQ(shots[0]->combo, 1);
}

// Each missing thing is supplied in turn, so every refusal has just one cause: first the enemy,
// then the arrows, then the spell and last the mana.
TEST_F(RangedMsgTest, TheTriggersQueueNothingWithoutEnemyMunitionSpellOrMana) {
    ArmWithBow(false);
    EXPECT_EQ(archer->TriggerRangedAttack(), 0);  // no enemy
    EnemyAt(0.0f);
    EXPECT_EQ(archer->TriggerRangedAttack(), 0);  // no munition
    EXPECT_TRUE(Queued(oCMsgAttack::EV_ATTACK_RANGED).empty());
    oCItem* arrows = Item("ITRW_ARROW");
    arrows->AddReference();
    archer->StoreInInventory(arrows);
    EXPECT_EQ(archer->TriggerRangedAttack(), 1);
    std::vector<oCMsgAttack*> queued = Queued(oCMsgAttack::EV_ATTACK_RANGED);
    ASSERT_EQ(queued.size(), 1u);
    // The trigger itself sets the aim time of the message; the caller passes none.
    EXPECT_FLOAT_EQ(queued[0]->aimTime, 3000.0f);
    EXPECT_EQ(queued[0]->targetVob.Get(), archer->QueryEnemy());
    EXPECT_TRUE(archer->HasRangedWeaponWithAmmo());

    // Counts the cast messages in the archer's queue, since the trigger's result does not show
    // whether a cast was queued.
    auto casts = [&] {
        int n = 0;
        zCEventManager* events = archer->GetEventManager(1);
        for (int i = 0; i < events->CountMessages(); ++i)
            if (auto* m = zDYNAMIC_CAST<oCMsgMagic>(events->MessageAt(i));
                m && m->GetSubType() == oCMsgMagic::EV_CASTSPELL)
                ++n;
        return n;
    };
    EXPECT_EQ(archer->TriggerSpellCast(), 0);  // no spell
    oCItem* rune = Item("ITRU_FIREBOLT");
    archer->EnsureSpellBook()->InsertSpellItem(rune);
    archer->AssignAttribute(oCNpc::ATR_MANA, 0);
    EXPECT_EQ(archer->TriggerSpellCast(), 0);  // no mana
    EXPECT_EQ(casts(), 0);
    archer->AssignAttribute(oCNpc::ATR_MANA, 5);
    // The result is 0 here too, although the cast goes through, so only the count tells this call
    // from the refused ones.
    EXPECT_EQ(archer->TriggerSpellCast(), 0);
    EXPECT_EQ(casts(), 1);
}

// EV_Ready takes the spell number and the mana to invest. The failing calls come first, to show
// that they leave neither mana nor a book entry behind.
TEST_F(RangedMsgTest, ReadyingASpellEquipsItsRuneSelectsItAndDrawsTheMagic) {
    EXPECT_EQ(archer->EV_Ready(7, 20), 0);  // no spell book
    EXPECT_EQ(archer->QuerySpellMana(), 0);
    oCSpellBook* book = archer->EnsureSpellBook();
    oCItem* rune = Item("ITRU_FIREBOLT");
    // The category and the spell number make this plain item a rune of spell 7. Both must be set
    // before the search through the inventory.
    rune->GetScriptBlock()->SetInt(oCItem::OFS_MAINFLAG, oCItem::ITEM_KAT_RUNE);
    rune->GetScriptBlock()->SetInt(oCItem::OFS_SPELL, 7);
    rune->AddReference();
    archer->StoreInInventory(rune);
    EXPECT_EQ(archer->EV_Ready(8, 20), 0);  // no rune of that spell
    EXPECT_EQ(book->GetNumSpells(), 0);
    oCItem* found = archer->FindSpellItem(7);
    EXPECT_EQ(found, rune);
    // FindSpellItem hands out a reference, which the caller has to release.
    if (found) found->Release();
    EXPECT_EQ(archer->FindSpellItem(8), nullptr);

    EXPECT_EQ(archer->EV_Ready(7, 20), 1);
    EXPECT_TRUE(rune->TestFlags(oCItem::ITEM_ACTIVE));
    EXPECT_NE(book->GetKeyByItem(rune), oCSpellBook::kNoKey);
    EXPECT_EQ(book->GetSelectedItem(), rune);
    EXPECT_EQ(archer->QuerySpellMana(), 20);
    // Takes the target mode of the last draw message in the queue, which must be the magic mode.
    bool draws = false;
    zCEventManager* events = archer->GetEventManager(1);
    for (int i = 0; i < events->CountMessages(); ++i)
        if (auto* w = zDYNAMIC_CAST<oCMsgWeapon>(events->MessageAt(i));
            w && w->GetSubType() == oCMsgWeapon::EV_DRAWWEAPON)
            draws = w->targetMode == oCNpc::NPC_WEAPON_MAG;
    EXPECT_TRUE(draws);
}

// S_RUN stands for standing and passes without a weapon. T_RUN_2_BOW is a transition, so there the
// fight mode decides: bow and crossbow pass, while no weapon and a one-handed one are refused.
TEST_F(RangedMsgTest, TheWeaponKeysActWhileStandingWalkingOrHoldingABow) {
    oCAIHuman* ctrl = archer->QueryAniCtrl();
    struct Row {
        const char* ani;
        int fightMode;
        bool allowed;
    };
    for (const Row& row :
         {Row{"S_RUN", oCNpc::NPC_WEAPON_NONE, true}, Row{"T_RUN_2_BOW", oCNpc::NPC_WEAPON_NONE, false},
          Row{"T_RUN_2_BOW", oCNpc::NPC_WEAPON_BOW, true}, Row{"T_RUN_2_BOW", oCNpc::NPC_WEAPON_CBOW, true},
          Row{"T_RUN_2_BOW", oCNpc::NPC_WEAPON_1HS, false}}) {
        SCOPED_TRACE(row.ani);
        SCOPED_TRACE(row.fightMode);
        archer->AssignFightMode(row.fightMode);
        PlayAt(archer, row.ani, 0.0f);
        EXPECT_EQ(archer->MayUseWeaponKeys(), row.allowed);
    }
    (void)ctrl;
}

}  // namespace
