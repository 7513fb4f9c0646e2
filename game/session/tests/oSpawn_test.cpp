// The spawn list: when its passes run, which entries come back into the
// world, far corpses, NPCs taken out far from the player, and the list in
// savegames.
#include "game/session/tests/oWorld_testsupport.h"

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zTimer.h"
#include "game/items/oItem.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGame_internal.h"
#include "game/session/oSpawn.h"
#include "game/session/oWorld.h"

#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

class SpawnTest : public gwtest::GameWorldTest {
protected:
    void SetUp() override {
        GameWorldTest::SetUp();
        world->AddReference();
        game->AssignWorld(world);
        hero = NewNpc("HERO");
        hero->SetHitpoints(10);
        world->InsertVob(hero);
        hero->SetWorldPos(zVECTOR3(0, 0, 0));
        oplayer = hero;
        spawner = game->GetSpawner();
        savedFrameMillis = ztimer.frameMillis;
    }
    void TearDown() override {
        ztimer.frameMillis = savedFrameMillis;
        oCNpcSpawner::SetRemoveRange(oCNpcSpawner::kDefaultRemoveRange);
        spawner->ClearEntries();
        for (oCNpc* npc : made) npc->Release();
        hero->Release();
        GameWorldTest::TearDown();
    }
    // An NPC listed by the game world, in the world or out of it.
    oCNpc* Listed(const char* name, const zVECTOR3& pos, bool inWorld) {
        oCNpc* npc = NewNpc(name);
        made.push_back(npc);
        npc->SetHitpoints(10);
        world->InsertVob(npc);
        npc->SetWorldPos(pos);
        if (!inWorld) world->DisableVob(npc);
        return npc;
    }
    void Frame(float ms) {
        ztimer.frameMillis = ms;
        spawner->ProcessSpawns();
    }
    const oCNpcSpawner::oTSpawnEntry* EntryOf(const oCNpc* npc) const {
        for (const auto& e : spawner->GetEntries())
            if (e.npc == npc) return &e;
        return nullptr;
    }

    oCNpc* hero = nullptr;
    oCNpcSpawner* spawner = nullptr;
    std::vector<oCNpc*> made;
    float savedFrameMillis = 0;
};

// A script naming an instance of another class (or no instance at all, or a
// negative number other than the blank person's -1) spawns nobody and says
// so; the game goes on.
TEST_F(SpawnTest, OnlyAPersonsInstanceIsSpawned) {
    // The test script: a sword's instance, the class of persons itself.
    zCScriptParser& parser = game->GetGameParser();
    testsupport::LogCapture log;
    const std::pair<std::string, int> named[] = {{"ITMW_SWORD", parser.FindSymbolIndex("ITMW_SWORD")},
                                                 {"C_NPC", parser.FindSymbolIndex("C_NPC")},
                                                 {"-2", -2},
                                                 {"-2147483648", std::numeric_limits<int>::min()}};
    for (const auto& [name, index] : named) {
        SCOPED_TRACE(name);
        ASSERT_NE(index, -1);
        EXPECT_EQ(spawner->SpawnNpc(index, zVECTOR3(100, 0, 0), 0.0f), nullptr);
        EXPECT_EQ(spawner->InsertNpcByInstance(index, "NOWHERE", 0.0f), nullptr);
        EXPECT_EQ(log.Count(name + " is no person's instance"), 2);
    }
    EXPECT_EQ(log.CountType(zERR_TYPE_FATAL), 0);
    EXPECT_TRUE(spawner->GetEntries().empty());
}

TEST_F(SpawnTest, PassesRunEveryIntervalAndEntriesWaitForTheirDelay) {
    oCNpc* nearby = Listed("NEAR", zVECTOR3(5000, 0, 0), false);
    oCNpc* far = Listed("FAR", zVECTOR3(9000, 0, 0), false);
    spawner->AddSpawnEntry(nearby, zVECTOR3(100, 0, 0), 2500.0f);
    spawner->AddSpawnEntry(far, zVECTOR3(9000, 0, 0), 0.0f);

    // The timer starts full: the first frame runs a pass at once.
    struct Step {
        float frameMs;
        int passes;
        float timerAfter;
        bool nearInWorld;
        float nearDelay;  // the entry's delay while it waits
    };
    const Step steps[] = {
        {600, 1, 600, false, 1500}, {600, 2, 200, false, 500}, {600, 2, 800, false, 500},
        {600, 3, 400, false, -500}, {600, 4, 0, true, 0},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        Frame(steps[i].frameMs);
        EXPECT_EQ(spawner->GetNumPasses(), steps[i].passes);
        EXPECT_FLOAT_EQ(spawner->GetTimer(), steps[i].timerAfter);
        EXPECT_EQ(nearby->GetHomeWorld() != nullptr, steps[i].nearInWorld);
        if (!steps[i].nearInWorld) {
            ASSERT_NE(EntryOf(nearby), nullptr);
            EXPECT_FLOAT_EQ(EntryOf(nearby)->timer, steps[i].nearDelay);
        } else {
            EXPECT_EQ(EntryOf(nearby), nullptr);
        }
    }
    // The far one waits outside the insert range, one reference in the list.
    EXPECT_EQ(far->GetHomeWorld(), nullptr);
    ASSERT_NE(EntryOf(far), nullptr);
    EXPECT_EQ(spawner->GetNumEntries(), 1);

    // Switched off, no pass runs however long the frame.
    spawner->SetSpawningEnabled(false);
    Frame(5000);
    EXPECT_EQ(spawner->GetNumPasses(), 4);
}

TEST_F(SpawnTest, FarCorpsesGoUnlessKeptAndEndTheWalk) {
    struct Case {
        const char* name;
        int guild;
        uint32_t itemFlags;  // of the one item carried (0: none)
        bool deleted;
    };
    for (const Case& c :
         {Case{"CORPSE", 1, 0, true}, Case{"KEPTGUILD", 47, 0, false},
          Case{"MISSIONCARRIER", 1, oCItem::ITEM_MISSION, false}, Case{"SWORDCARRIER", 1, oCItem::ITEM_MELEE, true}}) {
        SCOPED_TRACE(c.name);
        oCNpc* corpse = Listed(c.name, zVECTOR3(20000, 0, 0), true);
        corpse->SetHitpoints(0);
        corpse->AssignTrueGuild(c.guild);
        if (c.itemFlags) {
            auto* item = new oCItem("ITMW_SWORD", 1);  // the test script's sword
            item->AddFlags(c.itemFlags);
            corpse->StoreInInventory(item);
            item->Release();
        }
        oCNpc* behind = Listed("BEHIND", zVECTOR3(8000, 0, 0), false);
        spawner->AddSpawnEntry(corpse, corpse->GetWorldPos(), 0.0f);
        spawner->AddSpawnEntry(behind, zVECTOR3(10, 0, 0), 0.0f);
        Frame(oCNpcSpawner::GetSpawnInterval());
        EXPECT_EQ(world->IsNpcListed(corpse), !c.deleted);
        EXPECT_EQ(corpse->GetHomeWorld() != nullptr, !c.deleted);
        // A corpse examined ends the walk: the entry behind it waits.
        EXPECT_EQ(behind->GetHomeWorld() != nullptr, !c.deleted);
        spawner->ClearEntries();
    }
}

TEST_F(SpawnTest, NpcsFarFromThePlayerLeaveAndAreRemembered) {
    oCNpc* stays = Listed("STAYS", zVECTOR3(4000, 0, 0), true);
    oCNpc* edge = Listed("EDGE", zVECTOR3(0, 0, 0), true);
    oCNpc* leaves = Listed("LEAVES", zVECTOR3(0, 0, -6000), true);
    // Exactly at the remove range an NPC stays (4800 on one axis is
    // estimated as 4500).
    oCNpcSpawner::SetRemoveRange(4500.0f);
    const zVECTOR3 at(0, 4800, 0);
    edge->SetWorldPos(at);
    ASSERT_EQ(oCNpcSpawner::EstimateDistance(zVECTOR3(0, 0, 0), at), 4500.0f);

    EXPECT_EQ(spawner->CheckRemoveNpc(hero), 0);
    EXPECT_EQ(spawner->CheckRemoveNpc(stays), 0);
    EXPECT_EQ(spawner->CheckRemoveNpc(edge), 0);
    // Knocked out (neither fit for action nor dead), it stays where it fell.
    leaves->AssignAIStateIndex(-4);
    EXPECT_EQ(spawner->CheckRemoveNpc(leaves), 0);
    leaves->AssignAIStateIndex(0);
    EXPECT_EQ(spawner->CheckRemoveNpc(leaves), 1);
    EXPECT_EQ(leaves->GetHomeWorld(), nullptr);
    EXPECT_TRUE(world->IsNpcListed(leaves));
    ASSERT_NE(EntryOf(leaves), nullptr);
    EXPECT_FLOAT_EQ(EntryOf(leaves)->spawnPos.z, -6000.0f);
    EXPECT_EQ(spawner->CheckRemoveNpc(leaves), 0);  // out of the world already

    // The player walks there: the next pass brings it back.
    hero->SetWorldPos(zVECTOR3(0, 0, -5500));
    Frame(oCNpcSpawner::GetSpawnInterval());
    EXPECT_EQ(leaves->GetHomeWorld(), world);
    EXPECT_EQ(EntryOf(leaves), nullptr);

    // Removing an NPC forgets its entries and takes it out of the game world.
    spawner->AddSpawnEntry(stays, zVECTOR3(1, 2, 3), 0.0f);
    spawner->AddSpawnEntry(stays, zVECTOR3(4, 5, 6), 0.0f);
    spawner->RemoveNpc(stays);
    EXPECT_EQ(EntryOf(stays), nullptr);
    EXPECT_FALSE(world->IsNpcListed(stays));
    EXPECT_EQ(stays->GetHomeWorld(), nullptr);
}

TEST_F(SpawnTest, TheSpawnListTravelsInSavegamesOnly) {
    oCNpc* out = Listed("OUT", zVECTOR3(7000, 0, 0), false);
    oCNpc* inside = Listed("INSIDE", zVECTOR3(100, 0, 0), true);
    spawner->AddSpawnEntry(out, zVECTOR3(7000, 10, 20), 2500.0f);
    spawner->AddSpawnEntry(inside, zVECTOR3(1, 2, 3), 0.0f);
    spawner->SetSpawningEnabled(false);

    for (const int mode : {zARC_MODE_ASCII, zARC_MODE_BINARY, zARC_MODE_BIN_SAFE}) {
        SCOPED_TRACE(mode);
        zCBuffer file(4096);
        WriteWorld(file, mode, 0);
        if (mode == zARC_MODE_ASCII) {
            const std::string text(reinterpret_cast<const char*>(file.GetDataPtr()), file.GetUsedBytes());
            EXPECT_EQ(text.find("NoOfEntries"), std::string::npos);
        }
        zCBuffer save(8192);
        WriteWorld(save, mode, 1);
        if (mode == zARC_MODE_ASCII) {
            const std::string text(reinterpret_cast<const char*>(save.GetDataPtr()), save.GetUsedBytes());
            EXPECT_NE(text.find("NoOfEntries=int:2"), std::string::npos);
            EXPECT_NE(text.find("spawningEnabled=bool:0"), std::string::npos);
        }

        spawner->SetSpawningEnabled(true);
        oCWorld* loaded = ReadWorld(save);
        ASSERT_NE(loaded, nullptr);
        ASSERT_EQ(spawner->GetNumEntries(), 2);
        const auto& e = spawner->GetEntries();
        EXPECT_EQ(std::string(e[0].npc->GetObjectName().ToChar()), "OUT");
        EXPECT_TRUE(loaded->IsNpcListed(e[0].npc));
        EXPECT_EQ(e[0].npc->GetHomeWorld(), nullptr);
        EXPECT_FLOAT_EQ(e[0].spawnPos.y, 10.0f);
        EXPECT_FLOAT_EQ(e[0].timer, 2500.0f);
        EXPECT_EQ(std::string(e[1].npc->GetObjectName().ToChar()), "INSIDE");
        EXPECT_EQ(e[1].npc->GetHomeWorld(), loaded);
        EXPECT_FLOAT_EQ(e[1].spawnPos.z, 3.0f);
        EXPECT_FALSE(spawner->IsSpawningEnabled());
        // Put the running game's entries back for the next mode.
        spawner->ClearEntries();
        loaded->Release();
        spawner->AddSpawnEntry(out, zVECTOR3(7000, 10, 20), 2500.0f);
        spawner->AddSpawnEntry(inside, zVECTOR3(1, 2, 3), 0.0f);
    }
}

}  // namespace
