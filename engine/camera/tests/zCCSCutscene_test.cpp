// Cutscenes and their roles, properties and history entries: archive forms,
// refused cycles, the main role, casting, the stage, run limits and the
// cutscene message.
#include "engine/camera/tests/zCCSTestSupport.h"

#include "engine/camera/zCCSProps.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zDisk.h"
#include "engine/frame/zPlayerInfo.h"
#include "tests/support/folder_testsupport.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace cstest;
using testsupport::LogCapture;

namespace {

// The game's kind of properties: a vob whose cutscene state bit 0 is set
// cannot take a role.
class ActorProps : public zCCSProps {
public:
    // The null test comes first, so the flags of a missing vob are never read. The role argument
    // is ignored: a vob that cannot act is refused for whatever role asks.
    bool CheckRole(zCCSRole*, zCVob* vob) override { return vob && !(vob->CutsceneStateFlags() & 1); }
};

// A cutscene staged at a vob, as its context stages it.
class StagedCutscene : public zCCutscene {
public:
    // Hands out the plain pointer below without adding or releasing a reference. The test that
    // sets it has to keep the vob alive for as long as the cutscene may ask for its stage.
    zCVob* GetStage() override { return stageVob; }
    // Writes the inherited block index directly, which puts a cutscene past its first block
    // without playing it.
    void SetActualBlock(int block) { actualBlock = block; }
    zCVob* stageVob = nullptr;
};

// A world whose name lookup lists nothing (the single lookup still finds).
class NoListWorld : public zCWorld {
public:
    // Leaves the result list as it was passed in, so casting sees no candidates and has to fall
    // back on the single lookup.
    void LookupVobsByName(const zSTRING&, std::vector<zCVob*>&) override {}
};

// The caller receives the reference made by new and has to release it, as AddRoles does.
zCCSRole* NewRole(const char* name, int type = zCCSRole::CSRrequired) {
    auto* role = new zCCSRole();
    role->SetRoleName(name);
    role->roleType = type;
    return role;
}

// Appends the roles in the order given. On a cutscene without roles, the position of a name here
// is therefore its index in GetRoles, GetRoleVobs and GetRoleEventManagers.
void AddRoles(zCCutscene* cutscene, const std::vector<const char*>& names, int type = zCCSRole::CSRrequired) {
    for (const char* name : names) {
        zCCSRole* role = NewRole(name, type);
        cutscene->AddRole(role);
        // The cutscene keeps its own reference from AddRole, so the one from NewRole is dropped
        // here and the role then lives as long as the cutscene needs it.
        role->Release();
    }
}

class CutsceneTest : public testing::Test {
protected:
    // The test framework builds a new fixture for each test, so actors do not carry over between
    // tests. Cases looped inside one test do share this stage and must clean up what they insert.
    Stage stage;
};

// ---- archives -----------------------------------------------------------------------------------

TEST_F(CutsceneTest, ObjectsRoundTripAndRewriteByteIdentically) {
    // Each maker builds a new object on every call and hands its reference to the loop below,
    // which releases it. No pass can therefore inherit state from an earlier mode or savegame
    // setting.
    const std::vector<std::pair<const char*, std::function<zCObject*()>>> makers = {
        {"atomic block", [] { return NewAtomic("LINE", 2.5f, 3, true, "HERO"); }},
        {"synchronised block",
         [] {
             auto* block = new zCCSSyncBlock();
             block->SetBlockName("Dia_Both");
             // Gives roles 0 and 1 a line each: "A" with the value 1.0 and "B" with 2.0.
             for (int role : {0, 1}) {
                 zCCSAtomicBlock* atomic = NewAtomic(role ? "B" : "A", 1.0f + role);
                 block->InsertChild(atomic, role);
                 atomic->Release();
             }
             block->GetChildPosition(1)->position = 0.75f;
             block->NewChild(0, 4);  // an entry without block
             return block;
         }},
        {"role with integrated vob",
         [] {
             zCCSRole* role = NewRole("SMITH", zCCSRole::CSRdelayable);
             role->mustBeAlive = 1;
             auto* vob = new zCVob();
             vob->SetObjectName("ANVIL");
             role->SetIntegratedVob(vob);
             // The role holds the integrated vob from here on, so the local reference can go
             // before the role is returned.
             vob->Release();
             return role;
         }},
        {"cutscene",
         [] {
             // A vob as read from a file: it writes back what it read.
             auto* fresh = new zCCSTestActor();
             fresh->SetObjectName("HERO");
             zCObject* hero = ReadArchive(WriteArchive(fresh, zARC_MODE_BIN_SAFE, false));
             fresh->Release();
             auto* cs = new zCCutscene();
             // This has to come before the lines below. It supplies the first child block that
             // GetChild(0) fetches and the _MAINROLE role at index 0, so adding SMITH makes the
             // two roles checked after reading.
             cs->InitNewCutscene(nullptr);
             cs->GetProperties()->SetName("cs_intro");
             cs->GetProperties()->stageName = "INTRO";
             AddRoles(cs, {"SMITH"}, zCCSRole::CSRnonrequired);
             // The static cast is unchecked. It holds because the archive was written from a test
             // actor a few lines above.
             cs->SetMainRoleVob(static_cast<zCVob*>(hero));
             hero->Release();
             zCCSBlockBase* first = cs->GetChild(0);
             zCCSAtomicBlock* atomic = NewAtomic("HELLO", 1);
             first->InsertChild(atomic, 1);
             atomic->Release();
             return cs;
         }},
        {"properties",
         [] {
             auto* props = new zCCSProps();
             props->SetName("CS_TWO");
             props->globalCutscene = 1;
             props->distance = -1;
             props->numLockedBlocks = 2;
             props->runBehaviour = RUN_PERDAY;
             props->runBehaviourValue = 3;
             props->scriptFuncOnStop = "B_ONSTOP";
             return props;
         }},
        {"pool item",
         [] {
             auto* item = new zCCSPoolItem();
             item->assign("CS_TWO");
             // With a limit of two runs and one already played, the item is partway through its
             // allowance, so limit, counter and flag all have a value other than zero to carry
             // through the archive.
             item->SetRunBehaviour(RUN_TIMES, 2);
             item->numPlayed = 1;
             item->SetFlags(zCCSPoolItem::zCS_FLAG_STARTED);
             return item;
         }},
    };
    // Six makers, two file modes and both savegame settings give 24 round trips. Each one writes
    // the object, reads it, writes the result, reads that again and writes a third time.
    for (const auto& [what, make] : makers) {
        for (int mode : {zARC_MODE_ASCII, zARC_MODE_BIN_SAFE}) {
            for (bool savegame : {false, true}) {
                SCOPED_TRACE(std::string(what) + " mode " + std::to_string(mode) + (savegame ? " savegame" : ""));
                zCObject* object = make();
                const std::string first = WriteArchive(object, mode, savegame);
                zCObject* read = ReadArchive(first);
                // An assertion that ends the test is needed here because the lines below
                // dereference the object.
                ASSERT_NE(read, nullptr);
                // Guards against a reader that builds a base class, which could still pass looser
                // checks.
                EXPECT_EQ(read->GetClassDescriptor(), object->GetClassDescriptor());
                // A file read and written again is the same file. (The object
                // made here differs only where binding made the main role vob
                // an event manager, which the vob's packed form records.)
                const std::string second = WriteArchive(read, mode, savegame);
                // A cutscene in binary mode is the one combination left out. For it, stability is
                // shown only by the next comparison, where both files come from objects that were
                // themselves read.
                if (!zDYNAMIC_CAST<zCCutscene>(read) || mode == zARC_MODE_ASCII) EXPECT_EQ(second, first);
                zCObject* again = ReadArchive(second);
                ASSERT_NE(again, nullptr);
                EXPECT_EQ(WriteArchive(again, mode, savegame), second);
                again->Release();
                if (auto* cs = zDYNAMIC_CAST<zCCutscene>(read)) {
                    EXPECT_EQ(cs->GetRoles().size(), 2u);
                    EXPECT_EQ(cs->GetRoleVobs().size(), 2u);
                    // Reading restores the role vobs but binds no event managers, so both slots
                    // are null even though slot 0 has its vob. The list still has one entry per
                    // role, which keeps the indices aligned.
                    EXPECT_EQ(cs->GetRoleEventManagers(), zCCSEventManagerList(2, nullptr));
                    ASSERT_NE(cs->GetRoleVobs()[0], nullptr);
                    // The main role vob and the vob in slot 0 must be one and the same object
                    // after reading, not two copies.
                    EXPECT_EQ(cs->GetRoleVobs()[0], cs->GetMainRoleVob());
                    EXPECT_EQ(cs->GetRoleVobs()[1], nullptr);
                    EXPECT_EQ(cs->GetRoles()[0]->GetRoleName(), zSTRING("_MAINROLE"));
                    // The name travels only in a savegame, where "cs_intro" comes back in upper
                    // case. Otherwise the cutscene reads back unnamed.
                    EXPECT_EQ(cs->GetObjectName(), savegame ? zSTRING("CS_INTRO") : zSTRING());
                    EXPECT_EQ(cs->GetChild(0)->GetNumOfChildren(), 1);
                }
                read->Release();
                object->Release();
            }
        }
    }
}

TEST_F(CutsceneTest, NewPropertiesWriteTheirLimitsAndTheNameOnlyInSavegames) {
    auto* props = new zCCSProps();
    props->SetName("cs_x");
    EXPECT_EQ(props->GetName(), zSTRING("CS_X"));
    for (bool savegame : {false, true}) {
        const std::string text = WriteArchive(props, zARC_MODE_ASCII, savegame);
        // Nothing sets these limits above, so 500 and 2000 are the values a new object starts
        // with. The newline in the search text keeps a longer number such as 5000 from matching.
        EXPECT_NE(text.find("distance=float:500\n"), std::string::npos);
        EXPECT_NE(text.find("range=float:2000\n"), std::string::npos);
        // Comparing the search result with the flag checks both directions: the name must be there
        // in a savegame and must be absent otherwise.
        EXPECT_EQ(text.find("name=string:CS_X") != std::string::npos, savegame);
    }
    // The checks and the run-limit text.
    EXPECT_TRUE(props->CheckDistance(500));
    // The limit is inclusive: 500 passes and 501 does not.
    EXPECT_FALSE(props->CheckDistance(501));
    // Once the cutscene plays, the start distance no longer counts and even 1e9 passes. The range
    // still applies, so 2001 is refused against 2000.
    props->playing = 1;
    EXPECT_TRUE(props->CheckDistance(1e9f));
    EXPECT_FALSE(props->CheckRange(2001));
    // A range of -1 means no limit.
    props->range = -1;
    EXPECT_TRUE(props->CheckRange(1e9f));
    const std::pair<int, const char*> texts[] = {{RUN_ALWAYS, "RUN_ALWAYS"},
                                                 {RUN_TIMES, "2 times"},
                                                 {RUN_PERHOUR, "2 times per hour"},
                                                 {RUN_PERDAY, "2 times per day"},
                                                 {7, "unknown"}};
    // One value serves all the rows. RUN_ALWAYS and the unknown behaviour 7 print no number, so
    // they show that it is left out there.
    props->runBehaviourValue = 2;
    for (const auto& [behaviour, text] : texts) {
        props->runBehaviour = behaviour;
        EXPECT_EQ(props->PrintDebugInfo(), zSTRING(text));
    }
    props->Release();
}

TEST_F(CutsceneTest, PoolItemsReadUpperCaseAndCountTheirRuns) {
    auto* item = new zCCSPoolItem();
    item->assign("cs_lower");
    zCObject* read = ReadArchive(WriteArchive(item, zARC_MODE_ASCII, true));
    // This is a second pointer to the same object and not a second reference, so the one release
    // through read covers both.
    auto* readItem = zDYNAMIC_CAST<zCCSPoolItem>(read);
    ASSERT_NE(readItem, nullptr);
    EXPECT_EQ(readItem->GetItemName(), zSTRING("CS_LOWER"));
    read->Release();

    item->SetRunBehaviour(RUN_TIMES, 2);
    // An empty mask is always satisfied, even before a flag has been set.
    EXPECT_TRUE(item->TestFlags(0));
    // Follows a limit of 2. After the first run the count is 1 and the item stays active; after
    // the second it is 2 and the item is deactivated. The count has to be raised before
    // UpdateDeactivation, which judges by it.
    for (int stop = 1; stop <= 2; ++stop) {
        EXPECT_TRUE(item->IsAllowedToRun());
        item->CountPlay();
        item->UpdateDeactivation();
        EXPECT_EQ(item->deactivated, stop == 2 ? 1 : 0) << stop;
    }
    EXPECT_FALSE(item->IsAllowedToRun());
    // Setting 3 and clearing 1 leaves 2. Testing for 3 then fails although one of its bits is set,
    // because TestFlags asks for all the bits of the mask.
    item->SetFlags(3);
    item->ClearFlags(1);
    EXPECT_TRUE(item->TestFlags(2));
    EXPECT_FALSE(item->TestFlags(3));
    item->SetRunBehaviour(RUN_PERHOUR, 0);
    item->numPlayed = 0;
    EXPECT_FALSE(item->IsAllowedToRun());  // a value of 0 never runs
    item->Release();
}

TEST_F(CutsceneTest, ACyclicBlockTreeLoadsWithoutTheCycle) {
    for (int mode : {zARC_MODE_ASCII, zARC_MODE_BIN_SAFE}) {
        SCOPED_TRACE(mode);
        // A holds a line, B, itself and B again; B holds A: the file has two
        // cycles and a shared branch.
        auto* a = new zCCSBlock();
        auto* b = new zCCSBlock();
        zCCSAtomicBlock* line = NewAtomic("L", 1);
        a->InsertChild(line, 0);
        line->Release();
        a->InsertChild(b, 0);
        a->InsertChild(a, 0);
        a->InsertChild(b, 0);
        b->InsertChild(a, 0);
        // The tree is written while the cycles are in place, so the writer has to cope with them
        // as well; inserting them was not refused either.
        const std::string bytes = WriteArchive(a, mode, false);
        // The cycles are undone by hand, since blocks that hold each other would never reach a
        // reference count of zero. A holds line, B, A, B at this point. Removing index 2 drops A
        // and moves the last B into its place, so the same index is removed twice.
        b->DeleteChild(0);
        a->DeleteChild(2);
        a->DeleteChild(2);
        a->Release();
        b->Release();

        // Capturing starts only now, so the count below covers the read alone.
        LogCapture log;
        zCObject* read = ReadArchive(bytes);
        auto* block = zDYNAMIC_CAST<zCCSBlock>(read);
        ASSERT_NE(block, nullptr);
        // A keeps the line and the first B. Its entries for itself and for the second B are
        // dropped, and so is B's entry for A, which makes the three messages counted below.
        EXPECT_EQ(block->GetNumOfChildren(), 2);
        ASSERT_NE(block->GetChild(1), nullptr);
        EXPECT_EQ(block->GetChild(1)->GetNumOfChildren(), 0);
        EXPECT_EQ(log.Count("would contain itself or share a branch"), 3);
        // The root, the line and B are what remains, each listed once.
        EXPECT_EQ(block->ListBlocks().blocks.size(), 3u);
        read->Release();
    }
}

TEST_F(CutsceneTest, WrongClassesReadAsNullAndSlotsStayAligned) {
    auto* cs = new zCCutscene();
    AddRoles(cs, {"A", "B"});
    std::string text = WriteArchive(cs, zARC_MODE_ASCII, false);
    cs->Release();
    // The second role becomes an object of another class.
    const size_t second = text.find("[% zCCSRole ", text.find("[% zCCSRole ") + 1);
    ASSERT_NE(second, std::string::npos);
    // The 11 characters replaced are the opening mark and the class name; the space after them
    // stays. The first search finds role A, and starting one character later finds role B.
    text.replace(second, 11, "[% zCCSProps");
    zCObject* read = ReadArchive(text);
    auto* readCs = zDYNAMIC_CAST<zCCutscene>(read);
    ASSERT_NE(readCs, nullptr);
    ASSERT_EQ(readCs->GetRoles().size(), 2u);
    EXPECT_NE(readCs->GetRoles()[0], nullptr);
    // The unfit object leaves a null in its slot instead of being removed. Vobs and event managers
    // are matched to roles by index, so closing the gap would shift whatever follows.
    EXPECT_EQ(readCs->GetRoles()[1], nullptr);
    EXPECT_EQ(readCs->GetRoleVobs().size(), 2u);
    EXPECT_EQ(readCs->GetRoleEventManagers().size(), 2u);
    read->Release();
}

// ---- roles --------------------------------------------------------------------------------------

TEST_F(CutsceneTest, MainRoleIsFoundOrRefusedWithItsFault) {
    zCCSTestActor* hero = stage.Actor("HERO");
    zCCSTestActor* smith = stage.Actor("SMITH");
    auto* player = new zCPlayerInfo();
    zCPlayerInfo::SetLocalPlayer(player);
    player->SetPlayerVob(hero);
    // Each fault text starts with this prefix, which carries the name that the loop gives the
    // cutscene.
    const std::string head = "B: CS \"CS_T\": Mainrole ";
    // The index is the slot the vob must land in, or -1 where AddMainRole must refuse and log the
    // fault. The cases add up to one rule: the vob needs exactly one way into the cast, which is
    // _MAINROLE, _PLAYER if it is the player, or a role with its own name. Two ways at once, as
    // for HERO with the roles _PLAYER and HERO, are refused just like none.
    struct Case {
        std::vector<const char*> roles;
        zCVob* vob;
        int index;
        std::string fault;
    } cases[] = {
        {{"X", "_MAINROLE", "_PLAYER"},
         hero,
         -1,
         head + "\"HERO\" is the player but _MAINROLE and(!) _PLAYER are defined as a role in the cutscene"},
        {{"_MAINROLE", "SMITH"},
         smith,
         -1,
         head + "\"SMITH\" found as a role of the cutscene but _MAINROLE is defined as a role, too"},
        {{"SMITH"},
         hero,
         -1,
         head + "\"HERO\" is the player but no _MAINROLE or _PLAYER is defined as a role in the cutscene"},
        {{"_PLAYER", "HERO"}, hero, -1, head + "\"HERO\" is _PLAYER but his rolename was found in the cutscene, too"},
        {{"HERO"}, smith, -1, head + "\"SMITH\" was not found in cutscenes"},
        {{"X", "_MAINROLE"}, smith, 1, ""},
        {{"X", "_PLAYER"}, hero, 1, ""},
        {{"X", "SMITH"}, smith, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        auto* cs = new zCCutscene();
        cs->GetProperties()->SetName("CS_T");
        AddRoles(cs, c.roles);
        LogCapture log;
        EXPECT_EQ(cs->AddMainRole(c.vob), c.index >= 0);
        if (c.index >= 0) {
            EXPECT_EQ(cs->GetRoleVobs()[static_cast<size_t>(c.index)], c.vob);
            // The vob and its event manager are bound together at the same index.
            EXPECT_EQ(cs->GetRoleEventManagers()[static_cast<size_t>(c.index)], c.vob->GetEventManager(1));
            EXPECT_EQ(cs->GetMainRoleVob(), c.vob);
            EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0);
        } else {
            // A refusal must leave nothing half bound: there is no main role vob and every role
            // slot is still null.
            EXPECT_EQ(cs->GetMainRoleVob(), nullptr);
            EXPECT_EQ(cs->GetRoleVobs(), zCCSRoleVobList(c.roles.size(), nullptr));
            // The count has to be asserted before the first log line is read. The text is searched
            // for within that line, so the log may add its own words around it.
            ASSERT_EQ(log.CountType(zERR_TYPE_FAULT), 1);
            EXPECT_NE(log.Lines()[0].find(c.fault), std::string::npos) << log.Lines()[0];
        }
        cs->Release();
    }
    delete player;
}

TEST_F(CutsceneTest, CastingBindsTheNearestAcceptableVobWithinRange) {
    // The guards stand at 300, 100 and 50. The closest has flag bit 0 set and is refused by
    // ActorProps, so the one at 100 must win. FAR stands at 3000, beyond the default range of
    // 2000.
    zCCSTestActor* stageVob = stage.Actor("STAGE", 0);
    stage.Actor("GUARD", 300);
    zCCSTestActor* nearGuard = stage.Actor("GUARD", 100);
    stage.Actor("GUARD", 50)->csFlags = 1;  // cannot act
    zCCSTestActor* far = stage.Actor("FAR", 3000);
    // In these cases the result is 1 where casting succeeds and 3 where a required role stays
    // empty. A success can still leave the slot null, as the delayable rows show.
    struct Case {
        const char* why;
        const char* role;
        int type;
        int actualBlock;
        bool ok;
        int result;
        zCVob* bound;
    } cases[] = {
        {"nearest acceptable", "GUARD", zCCSRole::CSRrequired, 0, true, 1, nearGuard},
        {"required but out of range", "FAR", zCCSRole::CSRrequired, 0, false, 3, nullptr},
        {"delayable and missing does not fail", "FAR", zCCSRole::CSRdelayable, 0, true, 1, nullptr},
        {"after the first block only non-required roles are cast", "GUARD", zCCSRole::CSRdelayable, 1, true, 1,
         nullptr},
        {"non-required is cast later too", "GUARD", zCCSRole::CSRnonrequired, 1, true, 1, nearGuard},
        {"nobody of that name", "NOBODY", zCCSRole::CSRrequired, 0, false, 3, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto* cs = new StagedCutscene();
        auto* props = new ActorProps();
        // The properties decide through CheckRole who may act, so they are replaced before
        // casting. The cutscene holds them afterwards, and the local reference is dropped.
        cs->SetProperties(props);
        props->Release();
        cs->stageVob = stageVob;
        cs->SetActualBlock(c.actualBlock);
        AddRoles(cs, {c.role}, c.type);
        // The out argument is needed for the call but not checked here; the outcome is read
        // through GetRoleCheckResult.
        int reason = -1;
        EXPECT_EQ(cs->CastRoles(reason), c.ok);
        EXPECT_EQ(cs->GetRoleCheckResult(), c.result);
        EXPECT_EQ(cs->GetRoleVobs()[0], c.bound);
        cs->Release();
    }
    EXPECT_EQ(far->GetRefCtr(), 1);  // the world's reference only

    // Without a list the one vob found by name is taken, out of range or not.
    auto* noList = new NoListWorld();
    auto* lone = new zCCSTestActor();
    lone->SetObjectName("FAR");
    noList->InsertVob(lone);
    // At 9000 the actor is far outside the default range of 2000, so the binding below can only
    // come from the single lookup, which applies no range.
    lone->SetWorldPos(zVECTOR3(9000, 0, 0));
    auto* stage2 = new zCCSTestActor();
    noList->InsertVob(stage2);
    auto* cs = new StagedCutscene();
    cs->stageVob = stage2;
    AddRoles(cs, {"FAR"});
    int reason = 0;
    EXPECT_TRUE(cs->CastRoles(reason));
    EXPECT_EQ(cs->GetRoleVobs()[0], lone);
    cs->Release();
    lone->Release();
    stage2->Release();
    noList->Release();
}

TEST_F(CutsceneTest, CastingReportsMissingStagePlayerAndRefusals) {
    zCCSTestActor* stageVob = stage.Actor("STAGE");
    zCCSTestActor* hero = stage.Actor("HERO");
    // Returns a cutscene owned by the caller and staged at the shared stage vob. Single cases then
    // change the stage or the roles as they need.
    auto make = [&](std::vector<const char*> roles) {
        auto* cs = new StagedCutscene();
        auto* props = new ActorProps();
        cs->SetProperties(props);
        props->Release();
        cs->stageVob = stageVob;
        AddRoles(cs, roles);
        return cs;
    };
    int reason = 0;
    StagedCutscene* cs = make({"HERO"});
    cs->stageVob = nullptr;
    EXPECT_FALSE(cs->CastRoles(reason));
    EXPECT_EQ(cs->GetRoleCheckResult(), zCCutscene::zCS_MISSING_STAGE);
    // An actor that was never inserted has no world, so there is a stage but nowhere to look for
    // vobs, which gives a different code from having no stage.
    auto* homeless = new zCCSTestActor();
    cs->stageVob = homeless;
    EXPECT_FALSE(cs->CastRoles(reason));
    EXPECT_EQ(cs->GetRoleCheckResult(), zCCutscene::zCS_MISSING_WORLD);
    homeless->Release();
    cs->Release();

    // No player: code 4 and the cutscene ends.
    cs = make({"_MAINROLE", "_PLAYER"});
    // Filling _MAINROLE first leaves the missing player as the only possible reason for the
    // failure. That failure also ends the cutscene and lets go of the main role bound here.
    ASSERT_TRUE(cs->AddMainRole(hero));
    EXPECT_FALSE(cs->CastRoles(reason));
    EXPECT_EQ(cs->GetRoleCheckResult(), zCCutscene::zCS_PLAYER_MISSING);
    EXPECT_TRUE(cs->IsFinished());
    EXPECT_EQ(cs->GetMainRoleVob(), nullptr);
    cs->Release();

    // The player joins; a bound vob that can no longer act fails the check.
    auto* player = new zCPlayerInfo();
    zCPlayerInfo::SetLocalPlayer(player);
    player->SetPlayerVob(hero);
    cs = make({"_PLAYER", "SMITH"});
    zCCSTestActor* smith = stage.Actor("SMITH");
    // HERO fills _PLAYER because it is the local player's vob, not because of its name; SMITH is
    // found by name.
    EXPECT_TRUE(cs->CastRoles(reason));
    EXPECT_EQ(cs->GetRoleVobs()[0], hero);
    EXPECT_EQ(cs->GetRoleVobs()[1], smith);
    // Casting again checks vobs that are already bound. Once refused, SMITH loses the slot, and as
    // a required role left empty it makes the call fail.
    smith->csFlags = 1;
    EXPECT_FALSE(cs->CastRoles(reason));
    EXPECT_EQ(cs->GetRoleVobs()[1], nullptr);
    hero->csFlags = 1;
    smith->csFlags = 0;
    EXPECT_FALSE(cs->CastRoles(reason));  // the bound player is refused and let go
    EXPECT_EQ(cs->GetRoleVobs()[0], nullptr);
    // HERO's flag is still set, so the player cannot be taken into the emptied slot. The result is
    // the same code as when there is no player at all.
    EXPECT_FALSE(cs->CastRoles(reason));  // and is not taken again
    EXPECT_EQ(cs->GetRoleCheckResult(), zCCutscene::zCS_PLAYER_MISSING);
    cs->Release();
    delete player;

    // An integrated vob joins the stage's world and plays its role.
    cs = make({"CART"});
    auto* cart = new zCCSTestActor();
    cart->SetObjectName("CART");
    // GetRoles gives access to const roles, so the cast is needed to change the role that the
    // cutscene itself holds.
    const_cast<zCCSRole*>(cs->GetRoles()[0])->SetIntegratedVob(cart);
    EXPECT_TRUE(cs->CastRoles(reason));
    EXPECT_EQ(cart->GetHomeWorld(), stage.world);
    EXPECT_EQ(cs->GetRoleVobs()[0], cart);
    EXPECT_NE(cs->GetRoleEventManagers()[0], nullptr);
    // Casting put the cart into the shared world, so it is detached there before the test drops
    // its own reference.
    stage.world->DetachVob(cart);
    cs->Release();
    cart->Release();
}

TEST_F(CutsceneTest, StageVobsJoinTheRoleVobsHidden) {
    testsupport::TempFolder folder("cutscene-stage");
    std::filesystem::create_directories(folder / "VOBTREES");
    // These are static and may hold directories from an earlier test. They are cleared before the
    // new root is set, so that paths resolve inside the temporary folder.
    zFILE::currentDirectory.clear();
    zFILE::absoluteCurrentDirectory.clear();
    zFILE::SetRootDirectory("C:\\CSTEST", zSTRING(folder.String()));
    zFILE::InitFileSystem();

    zCCSTestActor* stageVob = stage.Actor("STAGE");
    auto* root = new zCVob();
    root->SetObjectName("STAGEROOT");
    stage.world->InsertVob(root);
    auto* prop = new zCVob();
    prop->SetObjectName("PROP");
    stage.world->InsertVobBelow(prop, root);
    ASSERT_EQ(stage.world->ExportVobSubtree("VOBTREES\\TESTSTAGE.vlk", root, 0, 0), 1);
    // The original tree leaves the world once it is exported, so a STAGEROOT found later can only
    // come from the file.
    stage.world->DetachVobSubtree(root);
    root->Release();
    prop->Release();

    // Names with a path or drive part must be refused by their form. The second one would lead
    // back to the file that exists, so its failure cannot be put down to a missing file. MISSING
    // is a plain name and fails only because there is no such file.
    struct Case {
        const char* name;
        bool loads;
    } cases[] = {{"TESTSTAGE", true},
                 {"..\\VOBTREES\\TESTSTAGE", false},
                 {"SUB\\TESTSTAGE", false},
                 {"C:TESTSTAGE", false},
                 {"..", false},
                 {"MISSING", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* cs = new StagedCutscene();
        cs->stageVob = stageVob;
        cs->GetProperties()->stageName = c.name;
        AddRoles(cs, {"A"});
        LogCapture log;
        zCVob* loaded = cs->LoadStage();
        EXPECT_EQ(loaded != nullptr, c.loads);
        if (c.loads) {
            // One slot belongs to role A, and the loaded root and its child follow it. The list of
            // role vobs may therefore be longer than the list of roles.
            ASSERT_EQ(cs->GetRoleVobs().size(), 3u);
            EXPECT_EQ(cs->GetRoleVobs()[1], loaded);
            EXPECT_EQ(loaded->GetObjectName(), zSTRING("STAGEROOT"));
            EXPECT_EQ(cs->GetRoleVobs()[2]->GetObjectName(), zSTRING("PROP"));
            EXPECT_FALSE(cs->GetRoleVobs()[1]->GetShowVisual());
            EXPECT_FALSE(cs->GetRoleVobs()[2]->GetShowVisual());
            // Takes the loaded tree out of the shared world so that the next case starts without
            // it.
            stage.world->DetachVobSubtree(loaded);
        } else {
            // A failed load adds nothing; only the slot of role A is left.
            EXPECT_EQ(cs->GetRoleVobs().size(), 1u);
            if (std::string(c.name) != "MISSING") EXPECT_EQ(log.Count("is not a plain file name"), 1);
        }
        cs->Release();
    }
}

TEST_F(CutsceneTest, CutsceneMessageNamesItsFourSubtypes) {
    auto* message = new zCEvMsgCutscene();
    EXPECT_EQ(message->GetSubType(), 0);
    EXPECT_FALSE(message->IsMarkedDeleted());
    // Read in step with the types below. The subtypes 4 and -1 lie just outside the valid range on
    // either side and give an empty name.
    const char* names[] = {"EV_CS_STARTPLAY", "EV_CS_STOP", "EV_CS_INTERRUPT", "EV_CS_RESUME", "", ""};
    const int types[] = {0, 1, 2, 3, 4, -1};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(message->SubTypeName(types[i]), zSTRING(names[i])) << types[i];
    EXPECT_EQ(message->CountSubTypes(), 4);
    EXPECT_TRUE(message->IsUrgent());
    message->MarkDeleted();
    EXPECT_TRUE(message->IsMarkedDeleted());
    message->Release();
}

TEST_F(CutsceneTest, StopTellsTheBoundRolesAndEndsTheCutscene) {
    zCCSTestActor* hero = stage.Actor("HERO");
    zCCSTestActor* other = stage.Actor("OTHER");
    auto* cs = new zCCutscene();
    cs->InitNewCutscene(nullptr);
    // No role is added by hand: the _MAINROLE that InitNewCutscene supplies is what lets this
    // succeed.
    ASSERT_TRUE(cs->AddMainRole(hero));
    hero->GetEventManager()->AssignCutscene(cs);
    // The event manager of OTHER now refers to the cutscene although OTHER plays no role in it.
    // Stop goes by the role vobs, so it must leave this one alone.
    other->GetEventManager()->AssignCutscene(cs);
    cs->RemoveRoleVob(other);  // not a role vob: nothing
    cs->Stop();
    EXPECT_EQ(hero->log, "EV_CS_STOP(main);");
    EXPECT_EQ(other->log, "");
    EXPECT_FALSE(hero->GetEventManager()->HasCutscene());
    EXPECT_TRUE(other->GetEventManager()->HasCutscene());  // not a role vob of it
    EXPECT_TRUE(cs->IsFinished());
    EXPECT_EQ(cs->GetMainRoleVob(), nullptr);
    // Stop did not clear this assignment, so it is taken back by hand before the cutscene is
    // released.
    other->GetEventManager()->AssignCutscene(nullptr);

    // Only cutscenes own event managers; the world knows them by their class.
    auto* props = new zCCSProps();
    LogCapture log;
    // An object of the wrong class is not stored; it leaves the event manager without a cutscene
    // and logs one warning.
    other->GetEventManager()->AssignCutscene(props);
    EXPECT_FALSE(other->GetEventManager()->HasCutscene());
    EXPECT_EQ(log.CountType(zERR_TYPE_WARN), 1);
    // A cutscene that has finished still counts, since the check looks at the class and not at the
    // state.
    EXPECT_TRUE(zCEventManager::IsCutsceneObject(cs));
    props->Release();
    cs->Release();
}

}  // namespace
