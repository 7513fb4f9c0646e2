// The game world's lists of game objects, their archive form in world files
// and savegames, the making of objects from script instances, and the
// opening of world files and level meshes.
#include "game/session/tests/oWorld_testsupport.h"

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/world/zWorld.h"
#include "game/items/oItem.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGameInfo.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oSpawn.h"
#include "game/session/oWaypoint.h"
#include "game/session/oWorld.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using gwtest::GameWorldTest;

namespace {

// The explicit length keeps zero bytes in the archive from ending the text early. The result is a
// copy, so it can be edited without touching the buffer.
std::string ArchiveText(zCBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.GetDataPtr()), buffer.GetUsedBytes());
}

// Searches the logged lines for a substring, whatever the type of the message.
bool HasFault(const testsupport::LogCapture& log, const std::string& text) {
    for (const auto& m : log.Messages())
        if (m.line.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace

// Runs without the fixture, so it installs each factory itself and releases the last one at the
// end. The engine's factory comes first to show that it makes no game or player info, which only
// the game's factory supplies.
TEST(GameFactory, MakesTheGameClassesAndUnboundObjects) {
    zInstallObjectFactory(new zCObjectFactory());
    EXPECT_EQ(theObjectFactory->NewGameInfo(), nullptr);
    EXPECT_EQ(theObjectFactory->NewPlayerInfo(), nullptr);
    zInstallObjectFactory(new oCObjectFactory());
    zCGameInfo* gameInfo = theObjectFactory->NewGameInfo();
    EXPECT_NE(dynamic_cast<oCGameInfo*>(gameInfo), nullptr);
    delete gameInfo;
    zCPlayerInfo* playerInfo = theObjectFactory->NewPlayerInfo();
    EXPECT_NE(dynamic_cast<oCPlayerInfo*>(playerInfo), nullptr);
    delete playerInfo;
    zCWorld* world = theObjectFactory->NewWorld();
    EXPECT_NE(zDYNAMIC_CAST<oCWorld>(world), nullptr);
    world->Release();
    zCWaypoint* wp = theObjectFactory->NewWaypoint();
    EXPECT_NE(dynamic_cast<oCWaypoint*>(wp), nullptr);
    // The game's waypoint reports the engine's class descriptor, so a check by descriptor cannot
    // tell the two apart. That is why the line above uses the C++ dynamic_cast.
    EXPECT_EQ(wp->GetClassDescriptor(), zCWaypoint::GetStaticClassDef());
    wp->Release();
    zCWay* way = theObjectFactory->NewWay();
    EXPECT_NE(dynamic_cast<oCWay*>(way), nullptr);
    way->Release();

    auto* factory = static_cast<oCObjectFactory*>(theObjectFactory);
    // Index -1 stands for no script instance. The new object carries one reference, which belongs
    // to the caller.
    oCNpc* npc = factory->NewNpc(-1);
    EXPECT_EQ(npc->QueryInstanceIndex(), -1);
    EXPECT_EQ(npc->GetRefCtr(), 1);
    EXPECT_EQ(npc->GetVobType(), zVOB_TYPE_NSC);
    npc->Release();
    oCItem* item = factory->NewItem(-1);
    EXPECT_EQ(item->QueryInstanceIndex(), -1);
    EXPECT_EQ(item->GetAmount(), 1);
    item->Release();
    zReleaseObjectFactory();
}

TEST_F(GameWorldTest, ListsHoldEachObjectOnceWithOneReferencePerList) {
    oCNpc* npc = NewNpc("GUARD");
    world->InsertVob(npc);
    EXPECT_EQ(npc->GetRefCtr(), 4);  // creation, tree, two lists
    // Listing an object again must add neither an entry nor a reference, so the count stays at 4.
    world->AddVobToLists(npc);
    world->InsertVob(npc);  // already in the world: refused by the engine
    EXPECT_EQ(npc->GetRefCtr(), 4);
    EXPECT_EQ(world->GetNumListedVobs(), 1);
    EXPECT_EQ(world->GetNumListedNpcs(), 1);
    EXPECT_EQ(world->GetNumListedItems(), 0);

    oCItem* item = NewItem("SWORD");
    world->InsertVob(item);
    EXPECT_EQ(item->GetRefCtr(), 4);
    EXPECT_EQ(world->GetNumListedItems(), 1);

    // Engine objects are never listed.
    auto* plain = new zCVob();
    world->InsertVob(plain);
    EXPECT_EQ(world->GetNumListedVobs(), 2);

    // Detaching drops the tree's reference and those of both lists, 4 - 3 = 1, leaving only the
    // one from creation. DisableVob, in contrast, keeps the object listed.
    world->DetachVob(npc);
    EXPECT_EQ(npc->GetRefCtr(), 1);
    EXPECT_FALSE(world->IsListed(npc));
    EXPECT_EQ(npc->GetHomeWorld(), nullptr);
    plain->Release();
    item->Release();
    npc->Release();
}

TEST_F(GameWorldTest, ListOrderFollowsTheFirstListing) {
    std::vector<oCNpc*> npcs;
    // The names are deliberately out of alphabetical order, so a list sorted by name would fail
    // the comparison.
    for (const char* name : {"C", "A", "B"}) {
        npcs.push_back(NewNpc(name));
        world->InsertVob(npcs.back());
    }
    EXPECT_EQ(world->GetNpcList(), npcs);
    for (oCNpc* npc : npcs) EXPECT_EQ(world->FindVobById(npc->GetVobID(), nullptr), npc);
    for (oCNpc* npc : npcs) npc->Release();
}

TEST_F(GameWorldTest, DisabledNpcStaysListedAndIsFoundByName) {
    oCNpc* npc = NewNpc("SLEEPER");
    world->InsertVob(npc);
    // Disabling takes the NPC out of the object tree but not out of the lists, so the lookups
    // below can only succeed through the lists.
    world->DisableVob(npc);
    EXPECT_EQ(npc->GetHomeWorld(), nullptr);
    EXPECT_TRUE(npc->GetSleeping());
    EXPECT_TRUE(world->IsNpcListed(npc));
    EXPECT_EQ(world->LookupVobByName("SLEEPER"), npc);
    EXPECT_EQ(world->FindVobInTree(npc), npc);
    std::vector<zCVob*> all;
    world->LookupVobsByName("SLEEPER", all);
    EXPECT_EQ(all, std::vector<zCVob*>{npc});
    // A renamed object out of the world is no longer found by its old name,
    // and by its new one once it is listed again.
    npc->Rename("WAKER");
    EXPECT_EQ(world->LookupVobByName("SLEEPER"), nullptr);
    // The NPC is still listed here. The second call adds no entry but files it under its new name,
    // which Rename alone does not do for an object out of the world.
    world->AddVobToLists(npc);
    EXPECT_EQ(world->LookupVobByName("WAKER"), npc);

    EXPECT_EQ(world->EnableVob(npc), world);
    EXPECT_FALSE(npc->GetSleeping());
    // Back to creation, tree and two lists: the repeated listing above has left no extra
    // reference.
    EXPECT_EQ(npc->GetRefCtr(), 4);
    npc->Release();
}

// The name index through growth and removals in a scattered order: every
// name stays found, each lookup answers the first listed object of the name
// still listed, and a name whose objects are all gone answers nothing.
TEST_F(GameWorldTest, NameLookupsOutOfTheWorldSurviveGrowthAndRemovals) {
    constexpr int kCount = 600;
    std::vector<oCNpc*> npcs;
    std::vector<std::string> names;
    for (int i = 0; i < kCount; ++i) {
        // Every fifth name is shared by two objects; lengths vary around eight bytes.
        names.push_back("NPC_" + std::to_string(i % 5 == 4 ? i - 1 : i) + std::string(static_cast<size_t>(i % 7), 'X'));
        npcs.push_back(NewNpc(names.back().c_str()));
        world->InsertVob(npcs.back());
        world->DisableVob(npcs.back());
    }
    // The test's own record of what is listed. It must change together with each removal or new
    // listing, because check derives its expected answers from it.
    std::vector<bool> listed(kCount, true);
    // Compares the index with a plain scan over all 600 objects, for each of the 600 names.
    // Expected objects are gathered in listing order, and a single lookup must give the first of
    // them or null. An ASSERT in here leaves only the lambda, so later phases still run.
    const auto check = [&](const char* phase) {
        for (int i = 0; i < kCount; ++i) {
            std::vector<zCVob*> expected;
            for (int k = 0; k < kCount; ++k)
                if (listed[static_cast<size_t>(k)] && names[static_cast<size_t>(k)] == names[static_cast<size_t>(i)])
                    expected.push_back(npcs[static_cast<size_t>(k)]);
            const zSTRING name(names[static_cast<size_t>(i)].c_str());
            ASSERT_EQ(world->LookupVobByName(name), expected.empty() ? nullptr : expected.front())
                << phase << ": " << names[static_cast<size_t>(i)];
            std::vector<zCVob*> all;
            world->LookupVobsByName(name, all);
            ASSERT_EQ(all, expected) << phase << ": " << names[static_cast<size_t>(i)];
        }
        EXPECT_EQ(world->LookupVobByName("NPC_MISSING"), nullptr);
    };
    check("all listed");
    for (int step : {3, 2}) {
        // Since 97 and 600 share no factor, a walk does not meet an index twice. The first starts
        // at 21 and takes 600 / 4 = 150 steps, removing 150 objects. The second starts at 14 and
        // takes 600 / 3 = 200 steps; it passes all 150 again, skips them and removes 50 more.
        for (int i = step * 7 % kCount, n = 0; n < kCount / (step + 1); i = (i + 97) % kCount, ++n) {
            if (!listed[static_cast<size_t>(i)]) continue;
            world->RemoveVobFromLists(npcs[static_cast<size_t>(i)]);
            listed[static_cast<size_t>(i)] = false;
        }
        check(step == 3 ? "a quarter removed" : "more removed");
    }
    // Listed again, an object is found once more.
    world->AddVobToLists(npcs[21]);
    listed[21] = true;
    check("one listed again");
    for (oCNpc* npc : npcs) npc->Release();
}

TEST_F(GameWorldTest, SavegamesListTheNpcsOutOfTheWorldButNeverThePlayer) {
    oCNpc* inside = NewNpc("INSIDE");
    oCNpc* out1 = NewNpc("OUT1");
    oCNpc* player = NewNpc("HERO");
    oCNpc* out2 = NewNpc("OUT2");
    for (oCNpc* npc : {inside, out1, player, out2}) world->InsertVob(npc);
    world->DisableVob(out1);
    // The player is put out of the world like OUT1 and OUT2, so only its being oplayer can keep it
    // out of the saved list.
    world->DisableVob(player);
    world->DisableVob(out2);
    oplayer = player;

    for (const int mode : {zARC_MODE_ASCII, zARC_MODE_BINARY, zARC_MODE_BIN_SAFE}) {
        SCOPED_TRACE(mode);
        zCBuffer save(4096);
        WriteWorld(save, mode, 1);
        if (mode == zARC_MODE_ASCII) {
            const std::string text = ArchiveText(save);
            // OUT1 and OUT2 make the two, numbered from 0, so an entry npc2 would mean that the
            // player or INSIDE had slipped in.
            EXPECT_NE(text.find("npcCount=int:2"), std::string::npos);
            EXPECT_NE(text.find("npc0"), std::string::npos);
            EXPECT_NE(text.find("npc1"), std::string::npos);
            EXPECT_EQ(text.find("npc2"), std::string::npos);
        }
        zCBuffer file(4096);
        // The same world written as a plain world file must not carry the list.
        WriteWorld(file, mode, 0);
        if (mode == zARC_MODE_ASCII) EXPECT_EQ(ArchiveText(file).find("npcCount"), std::string::npos);

        oCWorld* loaded = ReadWorld(save);
        ASSERT_NE(loaded, nullptr);
        const std::vector<oCNpc*> listed = loaded->GetNpcList();
        std::vector<std::string> names;
        for (oCNpc* npc : listed) {
            // NPCs with a home world came back through the object tree; what remains is what the
            // saved list restored, in its saved order.
            if (npc->GetHomeWorld()) continue;
            names.push_back(npc->GetObjectName().ToChar());
        }
        EXPECT_EQ(names, (std::vector<std::string>{"OUT1", "OUT2"}));
        EXPECT_NE(loaded->LookupVobByName("INSIDE"), nullptr);
        EXPECT_NE(zDYNAMIC_CAST<oCNpc>(loaded->LookupVobByName("OUT2")), nullptr);
        loaded->Release();
    }
    // Cleared before the releases, so that the global does not outlive the NPC it points to.
    oplayer = nullptr;
    for (oCNpc* npc : {inside, out1, player, out2}) npc->Release();
}

TEST_F(GameWorldTest, ACountBeyondTheArchiveIsRefused) {
    // The listed NPCs and the spawn list each carry a count.
    struct Key {
        const char* entry;
        const char* fault;
    };
    const Key keys[] = {{"npcCount", "NPCs out of the world, more than it can hold"},
                        {"NoOfEntries", "spawn entries, more than it can hold"}};
    for (const Key& key : keys) {
        // The largest int, a negative number and a large but ordinary one: a check for just one
        // kind of bad count would let another through.
        for (const int count : {2147483647, -5, 100000000}) {
            SCOPED_TRACE(std::string(key.entry) + " " + std::to_string(count));
            zCBuffer buffer(4096);
            zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, zARC_MODE_ASCII, 1, 0);
            arc->WriteObject(world);
            arc->Close();
            arc->Release();
            // Claim more entries than the archive holds.
            std::string text = ArchiveText(buffer);
            // The ASCII form makes the count editable as text. The fixture's empty world writes 0
            // for both counts, and the ASSERT stops the test if that spelling is not found, since
            // there would be nothing to replace.
            const std::string zero = std::string(key.entry) + "=int:0";
            const size_t at = text.find(zero);
            ASSERT_NE(at, std::string::npos);
            text.replace(at, zero.size(), std::string(key.entry) + "=int:" + std::to_string(count));
            // Sized from the edited text, because the new number can be longer: 2147483647 takes
            // nine characters more than 0.
            zCBuffer forged(static_cast<uint32_t>(text.size() + 16));
            forged.WriteBytes(text.data(), static_cast<int>(text.size()));
            testsupport::LogCapture log;
            oCWorld* loaded = ReadWorld(forged);
            // A bad count costs the list but not the world: loading still returns one, with the
            // fault logged and no entries taken.
            ASSERT_NE(loaded, nullptr);
            EXPECT_TRUE(HasFault(log, key.fault));
            EXPECT_EQ(loaded->GetNumListedNpcs(), 0);
            // The spawn list belongs to the running game and not to the loaded world, so it is
            // checked there.
            EXPECT_EQ(game->GetSpawner()->GetNumEntries(), 0);
            loaded->Release();
        }
    }
}

TEST_F(GameWorldTest, CreatingFromInstanceNames) {
    {
        testsupport::LogCapture log;
        // An unknown instance name still yields an NPC, only without an instance; callers cannot
        // take a non-null result as proof that the name exists.
        zCVob* npc = world->CreateVobFromInstance(oCWorld::kKindNpc, "PC_HEROO");
        ASSERT_NE(npc, nullptr);
        EXPECT_EQ(static_cast<oCNpc*>(npc)->QueryInstanceIndex(), -1);
        EXPECT_TRUE(HasFault(log, "U: OBJ: Script-object PC_HEROO not found ! Please correct instancename !"));
        npc->Release();
    }
    {
        testsupport::LogCapture log;
        // An unknown kind gives null even for a name the script has, and without a message, unlike
        // the unknown name above.
        EXPECT_EQ(world->CreateVobFromInstance(128, "PC_HERO"), nullptr);
        EXPECT_EQ(world->CreateVobFromInstance(131, "NOTHING"), nullptr);
        EXPECT_TRUE(log.Messages().empty());
    }
    // The name is matched regardless of case, and the object carries the upper-case form.
    zCVob* hero = world->CreateVobFromInstance(oCWorld::kKindNpc, "pc_hero");
    ASSERT_NE(hero, nullptr);
    EXPECT_EQ(static_cast<oCNpc*>(hero)->QueryInstanceName(), zSTRING("PC_HERO"));
    EXPECT_EQ(hero->GetObjectName(), zSTRING("PC_HERO"));
    // Making an object does not list it; that happens when it is inserted into a world.
    EXPECT_FALSE(world->IsListed(hero));
    hero->Release();
    zCVob* item = world->CreateVobFromInstance(oCWorld::kKindItem, "ITMW_SWORD");
    ASSERT_NE(zDYNAMIC_CAST<oCItem>(item), nullptr);
    EXPECT_EQ(static_cast<oCItem*>(item)->QueryInstanceName(), zSTRING("ITMW_SWORD"));
    item->Release();
}

TEST_F(GameWorldTest, LevelMeshOpensAsOneLevelComponent) {
    EXPECT_EQ(world->OpenWorldFile("level.3ds", 0), 1);
    std::vector<zCVob*> found;
    world->LookupVobsByName("LEVEL-VOB", found);  // object names are upper case
    std::vector<zCVob*> compos;
    world->CollectVobsOfClass(zCVobLevelCompo::GetStaticClassDef(), compos);
    // The search by class and the search by name must agree, so the one object found is also the
    // only level component.
    EXPECT_EQ(compos, found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(zDYNAMIC_CAST<zCVobLevelCompo>(found[0]), nullptr);
    // The component hangs directly below the root of the object tree.
    EXPECT_EQ(found[0]->GetGlobalVobTreeNode()->GetParent(), world->GetGlobalVobTree());
    EXPECT_EQ(world->GetWorldFileName(), zSTRING("LEVEL.3DS"));
    // The world's name is the file name without its extension, in upper case like the file name.
    EXPECT_EQ(world->GetWorldName(), zSTRING("LEVEL"));

    // Load mode 1 keeps both names, even when the file cannot be opened.
    testsupport::LogCapture log;
    world->OpenWorldFile("OTHER\\ELSEWHERE.VLK", 1);
    EXPECT_EQ(world->GetWorldFileName(), zSTRING("LEVEL.3DS"));
    EXPECT_EQ(world->GetWorldName(), zSTRING("LEVEL"));
}

TEST_F(GameWorldTest, WorldNamesOutsideTheWorldDirectoryAreRefused) {
    // The names cover a climb to the parent, a path from the root with either slash, a drive
    // letter, and a climb hidden behind a folder: A\..\..\B.3DS enters A, returns, and then goes
    // one level above the world directory.
    for (const char* name : {"..\\SECRET.VLK", "\\ABS.VLK", "C:\\X.VLK", "A\\..\\..\\B.3DS", "/etc/passwd"}) {
        SCOPED_TRACE(name);
        testsupport::LogCapture log;
        EXPECT_EQ(world->OpenWorldFile(name, 0), 0);
        EXPECT_TRUE(HasFault(log, "refused a world name outside the world directory"));
        // The refusal comes before the name is taken over, so the world still has none.
        EXPECT_EQ(world->GetWorldFileName(), zSTRING(""));
    }
}

TEST_F(GameWorldTest, ClearingEmptiesTheLists) {
    oCNpc* npc = NewNpc("A");
    oCItem* item = NewItem("B");
    world->InsertVob(npc);
    world->InsertVob(item);
    // Out of the tree, the NPC can be reached only through the lists, so clearing must go through
    // these as well.
    world->DisableVob(npc);
    // What the NPC holds goes with the lists: what it saw, its spell book.
    npc->InsertInVobList(item);
    npc->EnsureSpellBook();
    world->ClearAll();
    EXPECT_TRUE(npc->QueryVobList().empty());
    EXPECT_EQ(npc->QuerySpellBook(), nullptr);
    EXPECT_EQ(world->GetNumListedVobs(), 0);
    EXPECT_EQ(world->GetNumListedNpcs(), 0);
    EXPECT_EQ(world->GetNumListedItems(), 0);
    // The test's creation references keep both objects alive after clearing, which is what allows
    // them to be inspected here. A count of 1 shows that tree, lists and the NPC's own object list
    // have let go.
    EXPECT_EQ(npc->GetRefCtr(), 1);
    EXPECT_EQ(item->GetRefCtr(), 1);
    npc->Release();
    item->Release();
}

// Seeds for the game-world fuzz target: a world file and a savegame holding
// listed NPCs and the game's triggers, in two archive modes (run with
// VELKOR_WRITE_FUZZ_SEEDS=<repository>/fuzz/corpus).
TEST_F(GameWorldTest, WritesFuzzSeeds) {
    // Without the variable the test skips itself, so an ordinary run writes no files.
    const char* dir = std::getenv("VELKOR_WRITE_FUZZ_SEEDS");
    if (!dir) GTEST_SKIP() << "no seed folder given";
    oCNpc* inside = NewNpc("INSIDE");
    oCNpc* outside = NewNpc("OUTSIDE");
    oCItem* item = NewItem("ITMW_SWORD");
    world->InsertVob(inside);
    world->InsertVob(outside);
    world->InsertVob(item);
    world->DisableVob(outside);
    // A savegame carries the spawn list: the NPC out of the world waits in it.
    game->GetSpawner()->AddSpawnEntry(outside, zVECTOR3(100, 0, 200), 2500.0f);
    // Made through the class registry by name, so both trigger classes must be registered by then.
    // Each new object holds a creation reference, released at the end.
    auto* script = zCClassDef::FindClass("oCTriggerScript")->CreateNewInstance();
    auto* change = zCClassDef::FindClass("oCTriggerChangeLevel")->CreateNewInstance();
    world->InsertVob(static_cast<zCVob*>(script));
    world->InsertVob(static_cast<zCVob*>(change));
    const std::filesystem::path folder = std::filesystem::path(dir) / "gameworld";
    std::filesystem::create_directories(folder);
    for (const int mode : {zARC_MODE_ASCII, zARC_MODE_BINARY}) {
        // Two modes times two kinds give four files, each named after its kind and mode so that
        // none overwrites another.
        for (const int savegame : {0, 1}) {
            zCBuffer buffer(8192);
            WriteWorld(buffer, mode, savegame);
            const std::string name =
                std::string(savegame ? "save_" : "world_") + zARC_MODE_NAMES[mode].ToChar() + ".arc";
            // Binary mode keeps the stream from translating line ends, which would alter the
            // archive's bytes.
            std::ofstream out(folder / name, std::ios::binary);
            out.write(reinterpret_cast<const char*>(buffer.GetDataPtr()), buffer.GetUsedBytes());
        }
    }
    script->Release();
    change->Release();
    inside->Release();
    outside->Release();
    item->Release();
}
