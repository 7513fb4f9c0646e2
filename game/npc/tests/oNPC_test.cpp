// The NPC core: the script block and its binding, the accessors, talents,
// insertion into and removal from the world, the model with its overlays,
// body and head, the hero take-over and the placement at named places.
#include "game/npc/oNPC.h"

#include "engine/audio/zMusic.h"
#include "engine/camera/tests/zAICamera_testaccess.h"
#include "engine/camera/tests/zCamScript_testsupport.h"
#include "engine/camera/zAICamera.h"
#include "engine/foundation/tests/zOption_testsupport.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zCache.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/mesh/tests/zModel_testsupport.h"
#include "engine/mesh/tests/zProgMesh_testsupport.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zMorphMesh.h"
#include "engine/mesh/zProgMesh.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/world/zWaynet.h"
#include "game/ai/oAIHuman.h"
#include "game/items/oItem.h"
#include "game/magic/oSpell.h"
#include "game/magic/oSpellBook.h"
#include "game/session/oGame.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oSavegameSlot.h"
#include "game/session/oSpawn.h"
#include "game/session/oWorld.h"
#include "tests/support/fatal_testsupport.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// The C_NPC class of our scripts: 660 bytes in the engine's member order.
const char* const kNpcClass =
    "CLASS C_NPC { VAR INT ID; VAR STRING NAME[5]; VAR STRING SLOT; VAR INT NPCTYPE; VAR INT FLAGS;\n"
    "  VAR INT ATTRIBUTE[8]; VAR INT HITCHANCE[5]; VAR INT PROTECTION[8]; VAR INT DAMAGE[8];\n"
    "  VAR INT DAMAGETYPE; VAR INT GUILD; VAR INT LEVEL; VAR FUNC MISSION[5]; VAR INT FIGHT_TACTIC;\n"
    "  VAR INT WEAPON; VAR INT VOICE; VAR INT VOICEPITCH; VAR INT BODYMASS; VAR FUNC DAILY_ROUTINE;\n"
    "  VAR FUNC START_AISTATE; VAR STRING SPAWNPOINT; VAR INT SPAWNDELAY; VAR INT SENSES;\n"
    "  VAR INT SENSES_RANGE; VAR INT AIVAR[70]; VAR STRING WP; VAR INT EXP; VAR INT EXP_NEXT; VAR INT LP;\n"
    "  VAR INT BODYSTATEINTERRUPTABLEOVERRIDE; VAR INT NOFOCUS; };\n";

// The instance bodies are chosen so that binding has something to change in one case and to keep
// in the other. NPC_A gives WEAPON 9 and neither BODYMASS nor DAMAGETYPE, NPC_B gives 3, 4 and 8.
// REFRESHES and ROUTINES count calls of their functions, and SEEN_HP copies SELF's first
// attribute, so a test can tell that B_REFRESHATINSERT ran and which NPC was SELF at that moment.
const char* const kScript =
    "CLASS C_ITEM { VAR INT ID; };\n"
    "INSTANCE SELF(C_NPC); INSTANCE OTHER(C_NPC); INSTANCE HERO(C_NPC); INSTANCE ITEM(C_ITEM);\n"
    "CONST STRING TXT_GUILDS[3] = {\"none\", \"Paladin\", \"Militia\"};\n"
    "VAR INT REFRESHES; VAR INT ROUTINES; VAR INT SEEN_HP;\n"
    "FUNC VOID B_REFRESHATINSERT() { REFRESHES = REFRESHES + 1; SEEN_HP = SELF.ATTRIBUTE[0]; };\n"
    "FUNC VOID RTN_START() { ROUTINES = ROUTINES + 1; };\n"
    "INSTANCE NPC_A(C_NPC) { NAME[0] = \"Anna\"; GUILD = 2; LEVEL = 5; ATTRIBUTE[0] = 40;\n"
    "  ATTRIBUTE[1] = 40; WEAPON = 9; AIVAR[3] = 7; DAILY_ROUTINE = RTN_START; };\n"
    "INSTANCE NPC_B(C_NPC) { NAME[0] = \"Bert\"; ATTRIBUTE[3] = 1; WEAPON = 3; BODYMASS = 4; DAMAGETYPE = 8; };\n"
    "INSTANCE ITMW_SWORD(C_ITEM) { ID = 1; };\n"
    "INSTANCE ITRW_BOW(C_ITEM) { ID = 2; };\n"
    "INSTANCE ITRW_ARROW(C_ITEM) { ID = 3; };\n"
    "INSTANCE ITLS_TORCH(C_ITEM) { ID = 4; };\n";

// Records the jingles started.
class RecordingMusic : public zCMusicSystem {
public:
    // Nothing is played: the name goes to the list and 1 is returned as the answer. Tests compare
    // the whole list, so the number and the order of the jingles count.
    int PlayJingleByScript(const zSTRING& name) override {
        jingles.push_back(name);
        return 1;
    }
    std::vector<std::string> jingles;
};

// The session with a camera AI of its own.
class TestGame : public oCGame {
public:
    // The session takes a reference of its own before it stores the pointer, so the caller's
    // reference is untouched by what the session does with its one.
    void UseCameraAI(zCAICamera* ai) {
        ai->AddReference();
        cameraAI = ai;
    }
    // Sets the base class's flag directly, so a test can play the moment of a load without reading
    // a savegame. It must be set back before other NPC code runs in the same test.
    void SetLoadingSavegameState(bool on) { loadingSavegameState = on; }
    void SetInStartup(bool on) { inStartup = on; }
};

// A visual of its own file kind (".TST") whose loading asks the NPC being
// rebuilt for its model again.
class ReentryVisual : public zCVisual {
    // Pairs with zCLASS_DEFINITION below the class. The class information it declares is what
    // zDYNAMIC_CAST<ReentryVisual> needs in FetchModelDoesNotReenterItself.
    zCLASS_DECLARATION(ReentryVisual)
public:
    bool Render(zTRenderContext&) override { return true; }
    zTAlignedBox3D GetBounds() override { return zTAlignedBox3D(); }
    zSTRING GetVisualName() override { return "REENTRY.TST"; }
    // The extensions are asked for by index and nullptr ends the list, so just index 0 has an
    // answer. The string is static because its address is handed out and must stay valid after the
    // return.
    const zSTRING* ExtensionAt(int index) const override {
        static const zSTRING extension(".TST");
        return index == 0 ? &extension : nullptr;
    }
    // Runs while the outer FetchModel of s_npc is still on the stack. It counts the load first,
    // then asks the same NPC again and keeps the nested answer for the test. If FetchModel entered
    // itself, s_loads would rise above 1. The result is a visual but no zCModel, so the outer call
    // has no model to return either.
    zCVisual* CreateFromFile(const zSTRING&) override {
        ++s_loads;
        if (s_npc) s_nestedAnswer = s_npc->FetchModel();
        return new ReentryVisual();
    }

    // Not owned. Null turns the nested question off, and the test sets it back to null before it
    // releases the NPC, so the pointer does not outlive its object.
    static oCNpc* s_npc;
    static int s_loads;
    static zCModel* s_nestedAnswer;
};
zCLASS_DEFINITION(ReentryVisual, zCVisual, 0, 0)
oCNpc* ReentryVisual::s_npc = nullptr;
// Counts over the life of the program and is not reset by any test; the expectation of exactly 1
// holds because a single test loads a ".TST" visual.
int ReentryVisual::s_loads = 0;
zCModel* ReentryVisual::s_nestedAnswer = nullptr;

zMATRIX4 Identity() {
    zMATRIX4 m;
    m.SetToIdentity();
    return m;
}

// The fixture for the tests below: a session with a compiled script, an empty game world, model
// prototypes built in memory and a music system that just takes notes. The engine reaches these
// through globals (zoptions, theObjectFactory, ogame, zmusic, oplayer), so SetUp fills them in the
// order in which they depend on each other and TearDown takes them back. Tests release the NPCs
// and items they make; the fixture looks after the prototypes and the head.
class NpcTest : public optiontest::OptionTest {
protected:
    // The order matters. The object factory has to be installed before NewWorld is called on it,
    // and the script is compiled before an NPC can be bound. An ASSERT that fails here ends SetUp,
    // and gtest then skips the test body.
    void SetUp() override {
        OptionTest::SetUp();
        MakeTree();
        zoptions = &Start();
        zInstallObjectFactory(new oCObjectFactory());
        zCVisual::InitVisualClasses();
        game = new TestGame();
        ogame = game;
        // oCNpc keeps what it learned about the script class in static data. Each test compiles a
        // script into a new parser, so that data is dropped before the compilation and again in
        // TearDown.
        oCNpc::ResetScriptInfo();
        // The class text comes first in the joined source, since the instances in kScript are
        // declared with C_NPC as their class.
        ASSERT_EQ(game->GetGameParser().CompileSourceText("NPC.D", zSTRING(kNpcClass) + kScript), 0);
        ASSERT_GE(game->GetGameParser().LinkCode(), 0);
        world = static_cast<oCWorld*>(theObjectFactory->NewWorld());
        game->AssignWorld(world);
        // The former music system is remembered and put back in TearDown. The recorder is a member
        // of the fixture and dies with it, so the global must not go on pointing at it.
        previousMusic = zmusic;
        zmusic = &music;
        MakeModels();
    }
    // Takes things down from the users to the used: the world's lists and the session go first,
    // then the prototypes that the models of those NPCs were built on, then the visual classes.
    // oplayer is cleared here as well, because some tests leave it set.
    void TearDown() override {
        zmusic = previousMusic;
        world->DeleteGameLists();
        game->AssignWorld(nullptr);
        oplayer = nullptr;
        delete game;
        ogame = nullptr;
        oCNpc::ResetScriptInfo();
        // Drops the one reference the fixture got when it created each prototype. A model that
        // still used a prototype would hold a reference of its own.
        for (zCModelPrototype* proto : protos) proto->DropReference();
        if (head) head->DropReference();
        if (headMesh) headMesh->Release();
        zCVisual::CleanupVisualClasses();
        zoptions = nullptr;
        OptionTest::TearDown();
    }

    // The human model: the nodes the NPC code uses and a few loops; three
    // overlays on it; a creature model with its own box.
    void MakeModels() {
        // The place of each prototype in protos is part of the contract: HUMANS is at 0, the
        // overlays are at 1 to 4 and MEATBUG is last. TheLastNpcTakesTheOverlayPrototypesWithIt
        // reads protos[1] as HUMANS_1HST1, and AnInvalidVisualFallsBackToTheDefault renames
        // protos.back(). Insert new prototypes between those, not at the ends.
        auto* humans = new zCModelPrototype();
        // The other nodes hang below this root. The slot names must match the nodes that the NPC
        // code looks up, or an item put into a slot would have no node to show its visual on. The
        // human box is left as it is, which is what leads to the default height of 150 in a later
        // test.
        zTModelProtoNode* root = humans->AddNode("BIP01", nullptr, Identity());
        for (const char* name : {"BIP01 HEAD", "ZS_RIGHTHAND", "ZS_LEFTHAND", "ZS_SWORD", "ZS_BOW", "ZS_TORSO"})
            humans->AddNode(name, root, Identity());
        // The walking animations run on the base layer, as a human's do.
        for (const char* ani : {"S_RUN", "S_RUNL", "S_1HRUN", "S_DEAD", "S_WALK", "S_DROWNED", "S_DEADB"}) {
            zCModelAni* a = modeltest::MakeAni(*humans, ani, 10, modeltest::Pose(0.0f));
            a->layer = 1;
            humans->AddAni(a);
        }
        // Called once the whole set of animations has been added, so that the preparation covers
        // each of them.
        humans->PrepareAnis();
        humans->SetModelProtoName("HUMANS");
        protos.push_back(humans);
        for (const char* overlay : {"HUMANS_1HST1", "HUMANS_1HST2", "HUMANS_ACROBATIC", "HUMANS_WOUNDED"}) {
            auto* proto = new zCModelPrototype();
            proto->SetModelProtoName(overlay);
            // Ties the overlay to the human prototype, which therefore has to be complete by now.
            // The prototype name without ".MDS" is what a name such as HUMANS_1HST1.MDS leads to
            // when an NPC applies the overlay, so no overlay file is needed on disk.
            proto->InitAsOverlay(humans);
            protos.push_back(proto);
        }
        auto* meatbug = new zCModelPrototype();
        meatbug->AddNode("BIP01", nullptr, Identity());
        meatbug->SetModelProtoName("MEATBUG");
        // The box top at 50 and the root at 10 below are picked so that the model height comes to
        // 50 - 10 = 40, a value that cannot be mistaken for the default height of 150.
        meatbug->bbox3D = zTAlignedBox3D(zVECTOR3(-5, 0, -5), zVECTOR3(5, 50, 5));
        meatbug->rootNodeTrans = zVECTOR3(0, 10, 0);
        protos.push_back(meatbug);

        // The head: a morph mesh with the talking animation.
        zCMaterial* material = pmtest::Material("HEAD_SKIN");
        // A flat quad is enough, as the tests never look at the shape of the head, only at whether
        // a morph mesh hangs on the head node and runs an animation. Quad and material are needed
        // just for the build, so their references are dropped right after it.
        zCMesh* quad = pmtest::FlatQuad(material);
        headMesh = new zCProgMeshProto;
        zCProgMeshBuild::Build(quad, headMesh, nullptr, zCProgMeshBuild::NO_LOD);
        quad->Release();
        material->Release();
        head = new zCMorphMeshProto;
        // This is the name that SetVisualBody is given as "Hum_Head" in HumanNpc; the two differ
        // in case and still meet.
        head->morphProtoName = "HUM_HEAD";
        head->SetRefMesh(headMesh);
        // The smallest animation that still counts as one: a single frame moving a single vertex.
        // The counts and lists must agree, so one vertex in one frame means one index and 1 * 1 =
        // 1 position.
        auto* viseme = new zTMorphAnimation;
        viseme->aniName = oCNpc::kVisemeAni;
        viseme->flags = zTMorphAnimation::FLAG_HOLD;
        viseme->holdTime = -1.0f;
        viseme->numVerts = 1;
        viseme->vertIndexList = {0};
        viseme->numFrames = 1;
        viseme->vertPosList = {zVECTOR3(0, 1, 0)};
        head->AddAni(viseme);
    }

    int Index(const char* name) { return game->GetGameParser().FindSymbolIndex(name); }
    // Reads a script variable, mostly the counters of kScript. The start value of -1 is one the
    // counters cannot reach, so a read that leaves the value alone is noticed. The name must
    // exist, because the symbol is used without a check.
    int ScriptInt(const char* name) {
        int value = -1;
        game->GetGameParser().FindSymbol(name)->GetIntValue(value);
        return value;
    }
    // A new NPC, not bound (one reference for the caller).
    oCNpc* NewNpc() { return static_cast<oCObjectFactory*>(theObjectFactory)->NewNpc(-1); }
    // An NPC bound to the instance; the game world lists it.
    oCNpc* BoundNpc(const char* instance) {
        // Binds as for a new game, without the second argument that marks a savegame. The world
        // lists the NPC from here on, so a test that wants the destructor to run takes it out with
        // RemoveVobFromLists before releasing it.
        oCNpc* npc = NewNpc();
        npc->BindScriptInstance(Index(instance));
        return npc;
    }
    // An NPC showing the human model with its head and a human AI.
    oCNpc* HumanNpc() {
        // Head and visual are set before the human AI is asked for, so the AI finds a model. No
        // instance is bound, so the script block holds just the defaults. The hitpoints are set to
        // 10 of 10 because a new NPC has 0 and would count as dead.
        oCNpc* npc = NewNpc();
        npc->SetVisualBody("", 0, 0, "Hum_Head", 0, 0, 0);
        npc->SetVisual(zSTRING("HUMANS.MDS"));
        npc->EnsureHumanAI();
        npc->AssignAttribute(oCNpc::ATR_HITPOINTS_MAX, 10);
        npc->AssignAttribute(oCNpc::ATR_HITPOINTS, 10);
        return npc;
    }
    // The script class C_ITEM of these tests has nothing but an ID, so what kind of item it is has
    // to come from the flags given here. The caller gets one reference and must release it, even
    // after the item went into an inventory or a slot.
    oCItem* NewItem(const char* instance, uint32_t flags) {
        oCItem* item = static_cast<oCObjectFactory*>(theObjectFactory)->NewItem(Index(instance));
        item->AddFlags(flags);
        return item;
    }
    // Walks the global vob tree from the root with a stack of its own, following firstChild and
    // then the next links. It does not stop at the first hit: an NPC inserted twice gives 2, which
    // a plain search would miss.
    int CountInTree(const zCVob* vob) {
        int count = 0;
        std::vector<zCTree_Vob*> stack{world->GetGlobalVobTree()};
        while (!stack.empty()) {
            zCTree_Vob* node = stack.back();
            stack.pop_back();
            if (node->data == vob) ++count;
            for (zCTree_Vob* child = node->firstChild; child; child = child->next) stack.push_back(child);
        }
        return count;
    }

    TestGame* game = nullptr;
    // Made by the object factory and handed to the session with AssignWorld. The fixture does not
    // release it itself but passes nullptr to AssignWorld at the end.
    oCWorld* world = nullptr;
    // gtest builds a new fixture for each test, so the list of jingles starts out empty.
    RecordingMusic music;
    zCMusicSystem* previousMusic = nullptr;
    // One reference per entry is held here. Tests rely on the order in which MakeModels fills the
    // list.
    std::vector<zCModelPrototype*> protos;
    zCMorphMeshProto* head = nullptr;
    zCProgMeshProto* headMesh = nullptr;
};

// ---- data model and binding ------------------------------------------------------------

// Hitpoints, the unconscious and fade-away states and the three paralysing
// spells take a character out of action and out of cutscene roles; other
// spells do not.
TEST_F(NpcTest, FitForActionUnlessDownOrUnderAParalysingSpell) {
    // Two NPCs of the same instance: foe is the one put out of action, hunter checks the same rule
    // from outside through its enemy. NPC_B sets no hitpoints, so foe first needs some to be fit
    // at all.
    oCNpc* foe = BoundNpc("NPC_B");
    foe->AssignAttribute(oCNpc::ATR_HITPOINTS, 5);
    EXPECT_TRUE(foe->IsFitForAction());
    oCNpc* hunter = BoundNpc("NPC_B");
    // The spells 33, 37 and 39 must make the NPC unfit, and 34 is the counter-example. With 37
    // active, IsFitForAction is false, the cutscene flags are 1 and the hunter has no enemy; with
    // 34 active, it is true, the flags are 0 and the enemy stays.
    for (const int spell : {33, 37, 39, 34}) {
        oCSpell* active = new oCSpell(spell);
        foe->AddActiveSpell(active);
        // The list of active spells keeps the spell alive from here on, so the test gives up its
        // own reference at once.
        active->Release();
        EXPECT_EQ(foe->IsFitForAction(), spell == 34) << spell;
        EXPECT_EQ(foe->CutsceneStateFlags(), spell == 34 ? 0 : 1) << "a cutscene role, spell " << spell;
        hunter->AssignEnemy(foe);
        EXPECT_EQ(hunter->QueryEnemy() == foe, spell == 34) << "an enemy must be fit, spell " << spell;
        hunter->AssignEnemy(nullptr);
        // Clears the list so that the next spell is judged alone and not together with the one
        // before it.
        foe->RemoveAllActiveSpells();
    }
    foe->AssignAttribute(oCNpc::ATR_HITPOINTS, 0);
    EXPECT_FALSE(foe->IsFitForAction());
    hunter->Release();
    foe->Release();
}

// Pins down what an NPC holds before any script touches it. Binding and the readers build on these
// values, so a changed default would show here before it shows in play.
TEST_F(NpcTest, AFreshNpcHasTheDefaults) {
    // The compiled class must be as large as the engine's block, because the script writes into
    // that memory by offset. A member added to kNpcClass without its partner in the engine would
    // move what follows it.
    EXPECT_EQ(game->GetGameParser().GetClassSize("C_NPC"), int(oCNpc::kScriptBlockSize));
    oCNpc* npc = NewNpc();
    EXPECT_EQ(npc->QueryInstanceIndex(), -1);
    EXPECT_EQ(npc->QueryAttitude(), 2);
    EXPECT_EQ(npc->QueryTempAttitude(), 2);
    // The attitude counts as set from the start, although no one has assigned it; AssignAttitude
    // and AssignTempAttitude change this bit later.
    EXPECT_EQ(npc->QueryStateFlags(), oCNpc::STATE_ATTITUDE_SET | oCNpc::STATE_CONSTRUCTED);
    EXPECT_EQ(npc->QueryBodyStateName(), "BS_STAND");
    EXPECT_EQ(npc->QueryModelScale(), zVECTOR3(1, 1, 1));
    EXPECT_FLOAT_EQ(npc->QueryPercInterval(), 5000.0f);
    EXPECT_EQ(npc->QueryAttribute(oCNpc::ATR_REGENERATEHP), 600000);
    EXPECT_EQ(npc->QueryAttribute(oCNpc::ATR_REGENERATEMANA), 600000);
    EXPECT_EQ(npc->GetHitpoints(), 0);
    const std::vector<std::string> slots = {"ZS_RIGHTHAND", "ZS_LEFTHAND", "ZS_SWORD",  "ZS_LONGSWORD",
                                            "ZS_BOW",       "ZS_CROSSBOW", "ZS_HELMET", "ZS_TORSO"};
    ASSERT_EQ(npc->QueryNumSlots(), 8);
    // Compared by position, not by lookup, so the order of the eight slots is fixed as well as
    // their names.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(npc->QuerySlotAt(i)->name, slots[size_t(i)]);
    // The tab at the end is part of the stored name and must not be trimmed by a tidy-up of the
    // table.
    EXPECT_EQ(std::string(oCNpc::kPerceptionNames[5]), "ASSESSITEM\t");
    npc->Release();
}

TEST_F(NpcTest, BindingFillsTheBlockAndDerivesTheEngineMembers) {
    oCNpc* npc = BoundNpc("NPC_A");
    EXPECT_EQ(npc->GetScriptBlock()->GetInt(oCNpc::OFS_INSTANCE), Index("NPC_A"));
    EXPECT_EQ(npc->GetObjectName(), "NPC_A");
    EXPECT_EQ(npc->GetName(), "Anna");
    EXPECT_EQ(npc->QueryLevel(), 5);
    EXPECT_EQ(npc->QueryTrueGuild(), 2);
    EXPECT_EQ(npc->GetScriptBlock()->GetInt(oCNpc::OFS_FIGHTMODE), 0);  // 9 binds as 0
    // NPC_A gives no body mass and no damage type. Binding fills in 10 and, on the next line, 2,
    // while the values 4 and 8 of NPC_B further down are kept as they are.
    EXPECT_EQ(npc->GetScriptBlock()->GetInt(oCNpc::OFS_BODYMASS), 10);
    EXPECT_EQ(npc->QueryDamageTypeOfBlock(), 2);
    // The spell book depends on the maximum mana, which is attribute 3: NPC_A leaves it at 0 and
    // gets none, NPC_B sets it to 1 and gets a book that names the NPC as its owner.
    EXPECT_EQ(npc->QuerySpellBook(), nullptr);
    // The daily routine of the instance has been called once in the course of the binding.
    EXPECT_EQ(ScriptInt("ROUTINES"), 1);
    EXPECT_TRUE(world->IsNpcListed(npc));
    zCScriptSymbol* symbol = nullptr;
    // Neither a valid index nor the usual -1, so the test can tell that the call wrote its answer.
    int index = -2;
    EXPECT_EQ(npc->QueryScriptInstance(symbol, index), 1);
    EXPECT_EQ(index, Index("NPC_A"));
    ASSERT_NE(symbol, nullptr);
    EXPECT_EQ(symbol->name, "NPC_A");
    EXPECT_EQ(npc->CutsceneStateFlags(), 0);
    // The kind follows the global oplayer at the time of the question: the same NPC is 2 now and 1
    // as soon as oplayer points at it.
    EXPECT_EQ(npc->CharacterKind(), 2);
    oplayer = npc;
    EXPECT_EQ(npc->CharacterKind(), 1);
    oplayer = nullptr;

    // A second binding starts from a cleared block.
    npc->ApplyScriptInstance("NPC_B", -1);
    EXPECT_EQ(npc->QueryInstanceIndex(), Index("NPC_B"));
    // NPC_A had set the level to 5 and AIVAR[3] to 7, and NPC_B mentions neither. Both read 0,
    // which shows that nothing of the first instance is left behind.
    EXPECT_EQ(npc->QueryLevel(), 0);
    EXPECT_EQ(npc->GetScriptBlock()->GetInt(oCNpc::OFS_AIVARS, 3), 0);
    EXPECT_EQ(npc->GetScriptBlock()->GetInt(oCNpc::OFS_BODYMASS), 4);
    EXPECT_EQ(npc->QueryDamageTypeOfBlock(), 8);
    EXPECT_EQ(npc->QueryFightMode(), 3);
    ASSERT_NE(npc->QuerySpellBook(), nullptr);
    EXPECT_EQ(npc->QuerySpellBook()->GetOwner(), npc);
    EXPECT_EQ(npc->QueryLearnedSpells(), 1);
    EXPECT_EQ(npc->CutsceneStateFlags(), 1);  // no hitpoints
    npc->Release();
}

// The 1 as second argument of BindScriptInstance marks a binding on behalf of a savegame. The
// guild 7 assigned before it survives although NPC_A says 2, and so do both attitudes. WEAPON
// stays 9 in the block, where a normal binding makes it 0, while the engine's own fight mode is 0.
TEST_F(NpcTest, BindingFromASavegameLeavesWhatTheReaderSets) {
    oCNpc* npc = NewNpc();
    npc->AssignTrueGuild(7);
    npc->AssignAttitude(1);
    npc->AssignTempAttitude(3);
    npc->BindScriptInstance(Index("NPC_A"), 1);
    EXPECT_EQ(npc->QueryTrueGuild(), 7);
    EXPECT_EQ(npc->QueryAttitude(), 1);
    EXPECT_EQ(npc->QueryTempAttitude(), 3);
    EXPECT_EQ(npc->GetScriptBlock()->GetInt(oCNpc::OFS_FIGHTMODE), 9);
    EXPECT_EQ(npc->QueryFightMode(), 0);
    npc->Release();
}

TEST_F(NpcTest, ClassOfAnotherSizeIsReportedAndAnotherClassIsFatal) {
    {
        testsupport::LogCapture log;
        // Catches the fatal routine so that the test goes on after it and can count the calls; in
        // the game such an error ends the program.
        testsupport::FatalCatcher fatal;
        oCNpc* npc = BoundNpc("NPC_A");
        // ITMW_SWORD is an instance of C_ITEM. The binding is refused before anything is changed,
        // so the NPC still carries NPC_A afterwards and the size of the class is not even
        // complained about.
        npc->BindScriptInstance(Index("ITMW_SWORD"));
        EXPECT_EQ(fatal.Count(), 1);
        EXPECT_EQ(log.Count("U: NPC: Instance is not a npc. Dat/Tre-Files are not compatible !"), 1);
        EXPECT_EQ(npc->QueryInstanceIndex(), Index("NPC_A"));
        EXPECT_EQ(log.Count("Class - size not compatible"), 0);
        npc->Release();
    }
    // A script whose C_NPC is smaller: reported once, binding goes on.
    zCScriptParser& parser = game->GetGameParser();
    parser.ClearAll();
    // Has to follow ClearAll: the static class data still describes the script that was just
    // thrown away. With it reset, the next binding looks at C_NPC again and finds the new size.
    oCNpc::ResetScriptInfo();
    ASSERT_EQ(parser.CompileSourceText("SMALL.D",
                                       "CLASS C_NPC { VAR INT ID; VAR INT LEVEL; };\n"
                                       "INSTANCE SELF(C_NPC); INSTANCE SMALL(C_NPC) { LEVEL = 3; };\n"),
              0);
    ASSERT_GE(parser.LinkCode(), 0);
    testsupport::LogCapture log;
    oCNpc* npc = BoundNpc("SMALL");
    // A second NPC of the same small class shows that the message comes once per script and not
    // once per binding. The size of 8 in it is the two ints ID and LEVEL at 4 bytes each, against
    // 660 in the engine.
    oCNpc* other = BoundNpc("SMALL");
    EXPECT_EQ(log.Count("U: NPC: Class - size not compatible : C_NPC / CPP - size : 660 / Script - size : 8"), 1);
    EXPECT_EQ(npc->QueryInstanceIndex(), Index("SMALL"));
    // LEVEL is the second int of the small class and therefore lies at byte 4, not at the engine's
    // offset for the level.
    EXPECT_EQ(npc->GetScriptBlock()->GetInt(4), 3);
    // This script has no TXT_GUILDS table, so the name query answers with a text of its own
    // instead of failing.
    EXPECT_EQ(npc->QueryGuildName(), "Error : Missing guild-names !");
    npc->Release();
    other->Release();
}

TEST_F(NpcTest, TheDestructorUnbindsTheInstancesStillNamingTheNpc) {
    oCNpc* npc = BoundNpc("NPC_A");
    oCNpc* other = BoundNpc("NPC_B");
    zCScriptParser& parser = game->GetGameParser();
    parser.BindInstance("OTHER", other->GetScriptBlock());
    // Noted while the NPC is alive. It shows that the symbol NPC_A really held this block's
    // handle, so the zero after the release means that it was unbound and not that it was never
    // bound.
    const uint32_t handle = npc->GetScriptBlock()->GetHandle();
    ASSERT_EQ(uint32_t(parser.FindSymbol("NPC_A")->GetAddressWord()), handle);
    parser.BindInstance("SELF", npc->GetScriptBlock());
    // The world's list has to let go first; otherwise the Release below would not be the last one
    // and the destructor would not run. After that Release the pointer npc must not be used.
    world->RemoveVobFromLists(npc);
    npc->Release();
    EXPECT_EQ(parser.FindSymbol("NPC_A")->GetAddressWord(), 0);
    EXPECT_EQ(parser.FindSymbol("SELF")->GetAddressWord(), 0);
    // OTHER names the block of another NPC, so the destructor must leave it alone. Clearing such
    // symbols without comparing the object would break this line.
    EXPECT_EQ(parser.FindSymbol("OTHER")->GetBoundObject(), other->GetScriptBlock());
    other->Release();
}

TEST_F(NpcTest, AWorldFileBuildsTheNpcFromItsInstance) {
    // Written and read back; an unknown instance or one of another class is a
    // Fault, never the end of the program.
    for (const char* instance : {"NPC_A", "NO_SUCH_NPC", "ITMW_SWORD"}) {
        SCOPED_TRACE(instance);
        oCNpc* npc = NewNpc();
        npc->SetObjectName(instance);
        // Just the valid name is bound. The other two NPCs merely carry a name, so their archive
        // holds an instance that the reader cannot turn into an NPC.
        if (std::string(instance) == "NPC_A") npc->BindScriptInstance(Index(instance));
        zCBuffer buffer;
        zCArchiver* out = zarcFactory.OpenWriteBuffer(&buffer, zARC_MODE_ASCII, 0, 0);
        ASSERT_NE(out, nullptr);
        out->WriteObject(npc);
        out->Close();
        out->Release();
        // Writing left the position at the end of the buffer; reading has to start at the
        // beginning.
        buffer.Rewind();
        // Log and fatal catcher start after the writing, so the counts below belong to the reading
        // alone.
        testsupport::LogCapture log;
        testsupport::FatalCatcher fatal;
        zCArchiver* in = zarcFactory.OpenReadBuffer(buffer);
        ASSERT_NE(in, nullptr);
        auto* read = zDYNAMIC_CAST<oCNpc>(in->ReadObject(nullptr));
        in->Close();
        in->Release();
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(fatal.Count(), 0);
        if (std::string(instance) == "NPC_A") {
            EXPECT_EQ(read->QueryInstanceIndex(), Index("NPC_A"));
            EXPECT_EQ(read->QueryLevel(), 5);
        } else {
            // The object itself is still returned, just without an instance. The caller of
            // ReadObject therefore gets an NPC in both failing cases and has to ask for the index
            // to know whether it is bound.
            EXPECT_EQ(read->QueryInstanceIndex(), -1);
            EXPECT_EQ(log.Count(std::string("U: NPC:Load:Instance not found : Vobname :") + instance +
                                "/ Scriptinstance:" + instance),
                      1);
        }
        // The two NPCs that were not bound may not be listed, hence the question before the
        // removal.
        if (world->IsListed(npc)) world->RemoveVobFromLists(npc);
        read->Release();
        npc->Release();
    }
}

// ---- savegame form --------------------------------------------------------------------

namespace {

// The archive of one object: written in a mode, with or without the
// savegame flag; read back as an NPC (one reference for the caller).
std::string WriteNpc(oCNpc* npc, int mode, int saveGame) {
    zCBuffer buffer;
    zCArchiver* out = zarcFactory.OpenWriteBuffer(&buffer, mode, saveGame, zARC_FLAG_BRIEF_HEADER);
    out->WriteObject(npc);
    // The archive is closed before the buffer is looked at, so that what the archiver still has to
    // write is in it.
    out->Close();
    out->Release();
    // Built from pointer and length: the binary modes can contain zero bytes, at which a string
    // made from the pointer alone would end.
    return std::string(reinterpret_cast<const char*>(buffer.GetDataPtr()), buffer.GetUsedBytes());
}

oCNpc* ReadNpc(const std::string& bytes) {
    zCBuffer buffer;
    buffer.WriteBytes(bytes.data(), static_cast<int>(bytes.size()));
    buffer.Rewind();
    zCArchiver* in = zarcFactory.OpenReadBuffer(buffer);
    // A buffer that no archiver can open gives a null answer here, and an object of another class
    // gives one through the cast below. The callers check for both with one ASSERT_NE.
    if (!in) return nullptr;
    auto* read = zDYNAMIC_CAST<oCNpc>(in->ReadObject(nullptr));
    in->Close();
    in->Release();
    return read;
}

}  // namespace

// Takes one NPC with nearly every kind of saved state through a write and a read, once per archive
// mode, and compares the copy with the values set at the start. The original lives on beside the
// copy, so the checks on read cannot be met by the old object.
TEST_F(NpcTest, ASavegameBringsBackTheWholeNpcAndMarksThePlayer) {
    for (int mode : {zARC_MODE_BIN_SAFE, zARC_MODE_BINARY, zARC_MODE_ASCII}) {
        SCOPED_TRACE(mode);
        oCNpc* npc = NewNpc();
        npc->BindScriptInstance(Index("NPC_A"));
        npc->SetVisualBody("", 0, 0, "Hum_Head", 0, 0, 0);
        npc->SetVisual(zSTRING("HUMANS.MDS"));
        npc->EnsureHumanAI();
        // The NPC is the player while it is written. That mark in the archive is what makes the
        // reader set oplayer further down.
        oplayer = npc;
        npc->AssignAttribute(oCNpc::ATR_HITPOINTS, 17);
        npc->AssignXP(1234);
        npc->AssignTrueGuild(7);
        npc->AssignModelScale(zVECTOR3(1.5f, 1, 1));
        npc->AssignFatness(0.5f);
        npc->ApplyOverlay("HUMANS_ACROBATIC.MDS");
        npc->ApplyOverlay("HUMANS_TORCH.MDS");
        npc->AssignTalentSkill(oCNpcTalent::NPC_TAL_1H, 1);
        // The value is written straight into the talent, without AssignTalentValue, so skill and
        // value of the same talent are both checked after the load.
        npc->QueryTalent(oCNpcTalent::NPC_TAL_1H)->value = 9;
        npc->AssignTalentValue(5, 3);
        npc->QueryTalent(5)->skill = 150;  // out of range: read as 1
        // 69 is the last index of the 70 entries, so a loop that stops one too early loses this
        // value.
        npc->GetScriptBlock()->SetInt(oCNpc::OFS_AIVARS, 42, 69);
        npc->GetScriptBlock()->SetString(oCNpc::OFS_SCRIPTWP, "WP_HOME");
        npc->AssignAttitude(4);
        npc->AssignMoveLock(true);
        oCNpc* foe = BoundNpc("NPC_B");
        // NPC_B starts without hitpoints, and QueryEnemy gives back just an enemy that is fit.
        // Without the 5 hitpoints the null enemy after the save would prove nothing.
        foe->AssignAttribute(oCNpc::ATR_HITPOINTS, 5);
        npc->AssignEnemy(foe);
        oCItem* sword = NewItem("ITMW_SWORD", oCItem::ITEM_MELEE | oCItem::ITEM_SWD);
        oCItem* arrow = NewItem("ITRW_ARROW", 0);
        npc->StoreInInventory(sword);
        npc->StoreInInventory(arrow);
        // Equipping sets the sword apart from the arrow: an item in use is saved as an object of
        // its own, a loose one is packed into text.
        npc->EquipItem(sword);
        oCItem* torch = NewItem("ITLS_TORCH", oCItem::ITEM_TORCH);
        // The slot is left empty after the load because of this name; an ordinary item in the hand
        // would be another case.
        torch->SetObjectName(oCNpc::kBurningTorch);
        npc->PutInSlot("ZS_LEFTHAND", torch, false);

        const std::string bytes = WriteNpc(npc, mode, 1);
        // The player's enemy is gone with the save, in the running game too.
        EXPECT_EQ(npc->QueryEnemy(), nullptr);
        if (mode == zARC_MODE_ASCII) EXPECT_EQ(bytes.find("HUMANS.MDS"), std::string::npos) << "a stored visual";

        // Cleared so that the comparison after the read can be true only if the reader has set
        // oplayer itself.
        oplayer = nullptr;
        oCNpc* read = ReadNpc(bytes);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(oplayer, read);
        EXPECT_EQ(read->QueryInstanceIndex(), Index("NPC_A"));
        EXPECT_EQ(read->GetHitpoints(), 17);
        EXPECT_EQ(read->QueryXP(), 1234);
        EXPECT_EQ(read->QueryTrueGuild(), 7);
        EXPECT_EQ(read->QueryModelScale(), zVECTOR3(1.5f, 1, 1));
        EXPECT_FLOAT_EQ(read->QueryFatness(), 0.5f);
        EXPECT_EQ(read->QueryTalentSkill(oCNpcTalent::NPC_TAL_1H), 1);
        EXPECT_EQ(read->QueryTalentValue(oCNpcTalent::NPC_TAL_1H), 9);
        EXPECT_EQ(read->QueryTalentSkill(5), 1);
        EXPECT_EQ(read->QueryTalentValue(5), 3);
        // The torch overlay is not restored; the others are listed once.
        const std::vector<zSTRING>& overlays = read->QueryOverlays();
        // Counts instead of searching, because the danger is a double entry: an overlay can come
        // back from the saved list and again when the model is rebuilt.
        EXPECT_EQ(std::count(overlays.begin(), overlays.end(), zSTRING("HUMANS_ACROBATIC.MDS")), 1);
        EXPECT_EQ(std::count(overlays.begin(), overlays.end(), zSTRING("HUMANS_TORCH.MDS")), 0);
        EXPECT_EQ(read->GetScriptBlock()->GetInt(oCNpc::OFS_AIVARS, 69), 42);
        EXPECT_EQ(read->GetScriptBlock()->GetString(oCNpc::OFS_SCRIPTWP), "WP_HOME");
        EXPECT_EQ(read->QueryAttitude(), 4);
        EXPECT_TRUE(read->IsMoveLocked());
        EXPECT_EQ(read->QueryEnemy(), nullptr);
        // The unequipped arrow was packed into the inventory's text; the
        // equipped sword stays an object.
        EXPECT_EQ(read->QueryInventory().GetEntryCount(), 2);
        EXPECT_EQ(read->QueryInventory().GetNumItems(), 1);
        // The sword comes back in its sheath; the burning torch's slot is empty.
        auto* sheathed = zDYNAMIC_CAST<oCItem>(read->QueryInSlot("ZS_SWORD"));
        ASSERT_NE(sheathed, nullptr);
        EXPECT_TRUE(read->QueryInventory().IsIn(sheathed));
        EXPECT_TRUE(sheathed->TestFlags(oCItem::ITEM_ACTIVE));
        EXPECT_EQ(read->QueryInSlot("ZS_LEFTHAND"), nullptr);
        EXPECT_NE(read->QuerySlot("ZS_LEFTHAND"), nullptr);
        // The human AI was not set up by the test for this NPC. It is there because the load
        // brought model and AI back, and the NPC's AI and its animation control are one and the
        // same object.
        EXPECT_NE(read->QueryAniCtrl(), nullptr);
        EXPECT_EQ(read->GetAI(), read->QueryAniCtrl());

        // The player is forgotten before the objects go, so the global does not point at a
        // released NPC in the next round.
        oplayer = nullptr;
        for (oCNpc* each : {npc, read, foe})
            if (world->IsListed(each)) world->RemoveVobFromLists(each);
        // One release for each reference the test holds. The items may still be held by the
        // inventories or slots, which let go of them on their own.
        for (zCObject* object : std::initializer_list<zCObject*>{read, npc, foe, sword, arrow, torch})
            object->Release();
    }
}

TEST_F(NpcTest, PropertiesStopAfterTheScriptedGroupAndFaultsDoNotStopReading) {
    oCNpc* npc = BoundNpc("NPC_A");
    // The start state is saved by name, which is what the last part of the test replaces in the
    // text.
    npc->GetScriptBlock()->SetInt(oCNpc::OFS_STARTAISTATE, Index("RTN_START"));
    npc->AssignXP(77);
    npc->AssignAttribute(oCNpc::ATR_HITPOINTS, 3);

    // The properties form ends after the group with fightMode and madTime. The names in the loop
    // below belong to the groups after it and must not turn up.
    const std::string props = WriteNpc(npc, zARC_MODE_ASCII_PROPS, 1);
    EXPECT_NE(props.find("fightMode"), std::string::npos);
    EXPECT_NE(props.find("madTime"), std::string::npos);
    for (const char* later : {"player", "atr0", "scriptVars", "numInvSlots", "spellMana"})
        EXPECT_EQ(props.find(later), std::string::npos) << later;
    // A world file holds nothing after the instance.
    const std::string worldFile = WriteNpc(npc, zARC_MODE_ASCII, 0);
    EXPECT_EQ(worldFile.find("modelScale"), std::string::npos);
    EXPECT_EQ(worldFile.find("scripted"), std::string::npos);

    // An unknown start state is a Fault; the rest is still read.
    std::string saved = WriteNpc(npc, zARC_MODE_ASCII, 1);
    const size_t at = saved.find("RTN_START");
    // If the name were not in the text, replace would be given npos and throw; the ASSERT stops
    // the test first with a readable message.
    ASSERT_NE(at, std::string::npos);
    // The new name has nine letters like the old one, so the rest of the text keeps its length and
    // its place.
    saved.replace(at, 9, "NO_SUCH_S");
    testsupport::LogCapture log;
    testsupport::FatalCatcher fatal;
    oCNpc* read = ReadNpc(saved);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(fatal.Count(), 0);
    EXPECT_EQ(log.Count("U: NPC: Cannot reinitialize AI-State :NO_SUCH_S / NPC_A"), 1);
    // The unknown state becomes -1, while hitpoints and experience are read as written. One bad
    // name thus costs one field and not the whole NPC.
    EXPECT_EQ(read->QueryStartAIState(), -1);
    EXPECT_EQ(read->GetHitpoints(), 3);
    EXPECT_EQ(read->QueryXP(), 77);
    for (oCNpc* each : {npc, read})
        if (world->IsListed(each)) world->RemoveVobFromLists(each);
    read->Release();
    npc->Release();
}

TEST_F(NpcTest, TheExcludedPlayerOfALevelChangeIsWrittenWithAFault) {
    struct Excluding : TestGame {
        // excludedNpc is a static member of the session class, reached here through a derived
        // class. It does not go away with the session, so the test must set it back to null before
        // it ends.
        static void Set(oCNpc* npc) { excludedNpc = npc; }
    };
    oCNpc* player = BoundNpc("NPC_A");
    oCNpc* other = BoundNpc("NPC_B");
    other->AssignEnemy(player);
    Excluding::Set(player);
    testsupport::LogCapture log;
    // Another NPC that merely points at the excluded player is handled quietly: the enemy is
    // dropped, in the running object too, and no message is written.
    const std::string otherBytes = WriteNpc(other, zARC_MODE_ASCII, 1);
    EXPECT_EQ(other->QueryEnemy(), nullptr);  // no reference to the player is written
    EXPECT_EQ(log.Count("Object tries to save reference of player during levelchange"), 0);
    const std::string playerBytes = WriteNpc(player, zARC_MODE_ASCII, 1);
    EXPECT_EQ(log.Count("U: NPC: Object tries to save reference of player during levelchange. This is not allowed."),
              1);
    // The message does not stop the writing; the player's own data is still in the archive.
    EXPECT_NE(playerBytes.find("npcInstance"), std::string::npos);
    Excluding::Set(nullptr);
    for (oCNpc* each : {player, other})
        if (world->IsListed(each)) world->RemoveVobFromLists(each);
    other->Release();
    player->Release();
}

// Each case is brought into its move state, then settled the way a loaded world is. The dead end
// in one of two lying animations, depending on whether they were in water, and the living in
// neither.
TEST_F(NpcTest, AfterALoadTheDeadLieAsTheyFellAndTheLivingStand) {
    struct Case {
        int hitpoints;
        int moveState;  // 5 diving, 6 swimming
        const char* playing;
    } const cases[] = {{0, 5, "S_DROWNED"}, {0, 6, "S_DROWNED"}, {0, 0, "S_DEADB"}, {10, 5, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hitpoints) + " hitpoints, move state " + std::to_string(c.moveState));
        oCNpc* npc = HumanNpc();
        world->InsertVob(npc);
        npc->SetWorldPos(zVECTOR3(0, 500, 0));
        npc->EnablePhysics(true);
        npc->AssignAttribute(oCNpc::ATR_HITPOINTS, c.hitpoints);
        // The wanted move state is just noted by this call and takes effect in UpdateSurroundings.
        // The ASSERT after it makes sure that the case really starts from the state it names.
        npc->QueryAniCtrl()->SetNextMoveState(c.moveState);
        npc->QueryAniCtrl()->UpdateSurroundings();
        ASSERT_EQ(npc->QueryAniCtrl()->GetMoveState(), c.moveState);
        oSettleLoadedNpcs(*world);
        zCModel* model = npc->FetchModel();
        for (const char* ani : {"S_DROWNED", "S_DEADB"})
            EXPECT_EQ(model->IsAnimationRunning(ani), c.playing && std::string(ani) == c.playing) << ani;
        // Worked through the cases: dead with state 5 or 6 means physics off, so a drowned body
        // stays where it is; dead with state 0 and living with state 5 keep it on.
        EXPECT_EQ(npc->GetPhysicsEnabled(), c.moveState == 0 || c.hitpoints > 0);
        world->DetachVob(npc);
        if (world->IsListed(npc)) world->RemoveVobFromLists(npc);
        npc->Release();
    }
}

// ---- accessors ------------------------------------------------------------------------

TEST_F(NpcTest, AdjustAttributeFollowsFlagsGodModeAndClamps) {
    // Each row is played on a new NPC, so no row depends on the one before. The index selects the
    // attribute: 0 hitpoints with its maximum in 1, 2 mana with its maximum in 3, and 4 as an
    // example without a maximum.
    struct Row {
        const char* what;
        int flags;
        bool player;
        bool god;
        int index;
        int delta;
        int expected;
    };
    // Start values: hitpoints 50 of 100, mana 5 of 10, attribute 4 is 3.
    const Row rows[] = {
        {"plain damage", 0, false, false, 0, -20, 30},
        {"immortal flag blocks damage", 2, false, false, 0, -20, 50},
        {"immortal flag blocks healing", 2, false, false, 0, 20, 50},
        {"immortal flag lets -999 through", 2, false, false, 0, -999, 0},
        {"other flag bits do not block", 1, false, false, 0, -20, 30},
        {"god mode guards the player", 0, true, true, 0, -20, 50},
        {"god mode lets the player heal", 0, true, true, 0, 20, 70},
        {"god mode does not guard others", 0, false, true, 0, -20, 30},
        {"hitpoints cut to the maximum", 0, false, false, 0, 80, 100},
        {"mana cut to the maximum", 0, false, false, 2, 20, 10},
        {"below zero becomes zero", 0, false, false, 4, -9, 0},
        {"other attributes unbounded above", 0, false, false, 4, 500, 503},
        {"a sum beyond an int stops at its largest", 0, false, false, 4, 2147483647, 2147483647},
    };
    // Some rows by number: 50 + 80 = 130 is cut to 100, 5 + 20 = 25 to 10, and 3 - 9 = -6 becomes
    // 0. The last row adds 2147483647 to 3, which does not fit into an int and must stop at the
    // largest one instead of wrapping to a negative value. With flag 2 a change is ignored unless
    // it is exactly -999, which takes 50 down to 0.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        oCNpc* npc = NewNpc();
        npc->AssignAttribute(1, 100);
        npc->AssignAttribute(0, 50);
        npc->AssignAttribute(3, 10);
        npc->AssignAttribute(2, 5);
        npc->AssignAttribute(4, 3);
        npc->SetFlags(row.flags);
        oplayer = row.player ? npc : nullptr;
        oCNpc::SetGodMode(row.god);
        npc->AdjustAttribute(row.index, row.delta);
        EXPECT_EQ(npc->QueryAttribute(row.index), row.expected);
        // God mode is static and would act on the player of later tests, so each row switches it
        // off again.
        oCNpc::SetGodMode(false);
        oplayer = nullptr;
        npc->Release();
    }
}

TEST_F(NpcTest, AttitudesBodyStatesAndNames) {
    oCNpc* npc = NewNpc();
    // The flag follows the value passed; the clamp comes after.
    const struct {
        int value, stored;
        bool flag;
    } attitudes[] = {{7, 4, true}, {-3, 0, true}, {0, 0, false}, {3, 3, true}};
    // Values are clamped to 0 to 4, but the flag asks whether the value passed was different from
    // 0. So -3 is stored as 0 with the flag set, while 0 itself is stored as 0 with the flag
    // cleared.
    for (const auto& row : attitudes) {
        npc->AssignAttitude(row.value);
        EXPECT_EQ(npc->QueryAttitude(), row.stored) << row.value;
        EXPECT_EQ((npc->QueryStateFlags() & oCNpc::STATE_ATTITUDE_SET) != 0, row.flag) << row.value;
    }

    // The temporary attitude falls back once the angry time has run out.
    npc->AssignAttitude(2);
    // Starts the angry time at its full length and clears the flag, which says that the permanent
    // attitude is the one in force.
    npc->AssignTempAttitude(0);
    EXPECT_FALSE(npc->QueryStateFlags() & oCNpc::STATE_ATTITUDE_SET);
    npc->UpdateTempAttitude(10000.0f);
    EXPECT_FLOAT_EQ(npc->QueryAngryTimer(), oCNpc::GetAngryTime() - 10000.0f);
    EXPECT_EQ(npc->QueryTempAttitude(), 0);
    // More time than is left, since 10000 ms have already gone. The timer must end at exactly 0
    // and not below it, and the temporary attitude takes over the permanent 2.
    npc->UpdateTempAttitude(oCNpc::GetAngryTime());
    EXPECT_EQ(npc->QueryTempAttitude(), 2);
    EXPECT_FLOAT_EQ(npc->QueryAngryTimer(), 0.0f);
    EXPECT_TRUE(npc->QueryStateFlags() & oCNpc::STATE_ATTITUDE_SET);

    // Body states: the last index and beyond.
    npc->SetBodyStateBits(oCNpc::BS_MOD_DRUNK);
    // The flags belong to the body state and not to this NPC: the table is static, so the test
    // sets the entry back to 0 further down.
    oCNpc::SetBodyStateFlags(oCNpc::BS_SWIM, oCNpc::BS_FLAG_INTERRUPTABLE);
    EXPECT_EQ(npc->EnterBodyState(oCNpc::BS_SWIM), 1);
    EXPECT_EQ(npc->QueryBodyStateName(), "BS_SWIM");
    EXPECT_TRUE(npc->TestBodyStateBits(oCNpc::BS_MOD_DRUNK));
    EXPECT_FALSE(npc->IsBodyStateBreakable());  // a modifier is set
    // The first argument holds the bits to set and the second the bits to clear. With the modifier
    // gone the state flag alone decides, and the state can be broken off.
    npc->AlterBodyStateBits(0, oCNpc::BS_MOD_DRUNK);
    EXPECT_TRUE(npc->IsBodyStateBreakable());
    const uint32_t before = npc->QueryBodyStateWord();
    // 31 is one past the last body state. The call answers 0 and must leave the whole word as it
    // was, modifiers included, which is why the word is compared and not just the name.
    EXPECT_EQ(npc->EnterBodyState(31), 0);
    EXPECT_EQ(npc->QueryBodyStateWord(), before);
    EXPECT_EQ(npc->EnterBodyState(30), 1);
    EXPECT_EQ(npc->QueryBodyStateName(), "BS_CONTROLLING");
    EXPECT_EQ(oCNpc::BodyStateName(31), "unknown");
    oCNpc::SetBodyStateFlags(oCNpc::BS_SWIM, 0);

    // Guild names from the scripts.
    npc->AssignGuild(2);
    // The guild number is the index into TXT_GUILDS, so 2 gives the third entry of the table in
    // kScript.
    EXPECT_EQ(npc->QueryGuildName(), "Militia");
    npc->Release();
}

TEST_F(NpcTest, GuildKinds) {
    // The rows sit on the edges of the ranges, where an error in a comparison shows. 16 is still
    // human and 17 a creature. 19, 21, 31 and 32 have a kind of their own and are creatures as
    // well, while 54 is an orc and no creature. 40, 41 and 47 belong to none of the kinds, and -1
    // counts as human.
    const struct {
        int guild;
        bool human, g19to21, g31or32, orc, creature;
    } rows[] = {
        {16, true, false, false, false, false},  {17, false, false, false, false, true},
        {18, false, false, false, false, true},  {19, false, true, false, false, true},
        {21, false, true, false, false, true},   {22, false, false, false, false, true},
        {31, false, false, true, false, true},   {32, false, false, true, false, true},
        {40, false, false, false, false, false}, {41, false, false, false, false, false},
        {47, false, false, false, false, false}, {53, false, false, false, false, true},
        {54, false, false, false, true, false},  {-1, true, false, false, false, false},
    };
    oCNpc* npc = NewNpc();
    for (const auto& row : rows) {
        npc->AssignTrueGuild(row.guild);
        EXPECT_EQ(npc->IsHumanGuild(), row.human) << row.guild;
        EXPECT_EQ(npc->IsGuild19To21(), row.g19to21) << row.guild;
        EXPECT_EQ(npc->IsGuild31Or32(), row.g31or32) << row.guild;
        EXPECT_EQ(npc->IsOrcGuild(), row.orc) << row.guild;
        EXPECT_EQ(npc->IsCreatureGuild(), row.creature) << row.guild;
    }
    npc->Release();
}

// ---- talents -------------------------------------------------------------------------

TEST_F(NpcTest, TalentIndicesOutsideTheListAreFaults) {
    oCNpc* npc = NewNpc();
    testsupport::LogCapture log;
    // Index 22 is one past the last talent, 21, and gets a message different from that for indices
    // further out. The three calls, two assignments and one query, give three messages, and the
    // query answers -1.
    npc->AssignTalentSkill(22, 1);
    npc->AssignTalentValue(22, 1);
    EXPECT_EQ(npc->QueryTalentSkill(22), -1);
    EXPECT_EQ(log.Count("U: NPC: TalentList overrun"), 3);
    // Here each round makes one assignment and one query, hence two messages per index.
    for (int index : {23, -1}) {
        log.Clear();
        npc->AssignTalentSkill(index, 1);
        EXPECT_EQ(npc->QueryTalentValue(index), -1);
        EXPECT_EQ(log.Count("U: NPC: TalentIndex invalid"), 2) << index;
    }
    // The last valid index still works after the refused calls, and its skill is untouched at 0.
    EXPECT_EQ(npc->QueryTalentSkill(21), 0);
    npc->AssignTalentValue(21, 60);
    EXPECT_EQ(npc->QueryTalentValue(21), 60);
    EXPECT_EQ(npc->QueryTalent(21)->talent, 21);
    npc->Release();
}

TEST_F(NpcTest, ATimedOverlayLivesOnTheModelOnly) {
    // With no model there is nothing a timed overlay could live on, so the call answers 0 and no
    // time is noted. A permanent overlay is different: it is listed even without a model.
    oCNpc* bare = NewNpc();
    EXPECT_EQ(bare->ApplyTimedOverlay("HUMANS_WOUNDED.MDS", 100.0f), 0) << "no visual, no human AI";
    EXPECT_TRUE(bare->QueryTimedOverlays().empty());
    bare->Release();

    oCNpc* npc = HumanNpc();
    zCModel* model = npc->FetchModel();
    ASSERT_NE(model, nullptr);
    npc->ApplyOverlay("HUMANS_ACROBATIC.MDS");
    EXPECT_EQ(npc->ApplyTimedOverlay("HUMANS_WOUNDED.MDS", 100.0f), 1);
    EXPECT_TRUE(model->HasOverlay("HUMANS_WOUNDED.MDS"));
    // The same overlay as the permanent one, written in small letters. It is accepted as a timed
    // one, and the list of permanent overlays must keep its single entry both now and after the
    // time has run out.
    EXPECT_EQ(npc->ApplyTimedOverlay("humans_acrobatic.mds", 100.0f), 1);
    EXPECT_EQ(npc->QueryOverlays(), std::vector<zSTRING>{"HUMANS_ACROBATIC.MDS"}) << "not stored, not saved";
    const float frame = ztimer.frameMillis;
    // One frame of 200 ms is longer than the 100 ms both overlays were given. The timer is global,
    // so its old value is put back after the frames.
    ztimer.frameMillis = 200.0f;
    npc->ProcessPerFrame();
    npc->ProcessPerFrame();
    ztimer.frameMillis = frame;
    EXPECT_TRUE(npc->QueryTimedOverlays().empty());
    EXPECT_FALSE(model->HasOverlay("HUMANS_WOUNDED.MDS"));
    EXPECT_EQ(npc->QueryOverlays(), std::vector<zSTRING>{"HUMANS_ACROBATIC.MDS"})
        << "the permanent overlay of the same name stays listed";
    npc->Release();
}

TEST_F(NpcTest, RaisingWeaponTalentsSwapsTheOverlayOfTheLevel) {
    oCNpc* npc = HumanNpc();
    zCModel* model = npc->FetchModel();
    ASSERT_NE(model, nullptr);
    // The skill picks the overlay: skill 1 means HUMANS_1HST1 and skill 2 means HUMANS_1HST2. On
    // the way from 1 to 2 the old overlay must go from the list and from the model, or two sets of
    // fight animations would compete.
    npc->AssignTalentSkill(oCNpcTalent::NPC_TAL_1H, 1);
    EXPECT_EQ(npc->QueryOverlays(), std::vector<zSTRING>{"HUMANS_1HST1.MDS"});
    npc->AssignTalentSkill(oCNpcTalent::NPC_TAL_1H, 2);
    EXPECT_EQ(npc->QueryOverlays(), std::vector<zSTRING>{"HUMANS_1HST2.MDS"});
    EXPECT_TRUE(model->HasOverlay("HUMANS_1HST2.MDS"));
    EXPECT_FALSE(model->HasOverlay("HUMANS_1HST1.MDS"));
    // Lowering a weapon talent changes no overlay.
    npc->AssignTalentSkill(oCNpcTalent::NPC_TAL_1H, 0);
    EXPECT_EQ(npc->QueryOverlays(), std::vector<zSTRING>{"HUMANS_1HST2.MDS"});

    // Acrobatics: the overlay and the safe drop height go both ways.
    npc->AssignTalentSkill(oCNpcTalent::NPC_TAL_ACROBAT, 1);
    EXPECT_TRUE(model->HasOverlay("HUMANS_ACROBATIC.MDS"));
    // The safe drop height doubles with acrobatics, from 500 to 1000, and has to return to 500
    // once the talent is taken away.
    EXPECT_FLOAT_EQ(npc->QuerySafeDropHeight(), 1000.0f);
    npc->AssignTalentSkill(oCNpcTalent::NPC_TAL_ACROBAT, 0);
    EXPECT_FALSE(model->HasOverlay("HUMANS_ACROBATIC.MDS"));
    EXPECT_FLOAT_EQ(npc->QuerySafeDropHeight(), 500.0f);
    EXPECT_TRUE(music.jingles.empty());  // not the player
    npc->Release();
}

// The start-up scripts of a new game leave the fight overlays alone when
// the engine does not cache every character's model at a new game.
TEST_F(NpcTest, StartUpScriptsSkipTheTalentOverlaysUnlessEverythingIsCachedIn) {
    for (const bool cacheAll : {false, true}) {
        // The option is set before the NPC is made, and the start-up flag covers just the one
        // assignment, so nothing else in the test runs as part of a start-up.
        zoptions->SetBool("ENGINE", "zCacheInAllNSCAtNewGame", cacheAll);
        oCNpc* npc = HumanNpc();
        game->SetInStartup(true);
        npc->AssignTalentSkill(oCNpcTalent::NPC_TAL_1H, 1);
        game->SetInStartup(false);
        EXPECT_EQ(npc->QueryOverlays().size(), cacheAll ? 1u : 0u) << cacheAll;
        // The skill itself is stored in both cases; the option decides about the overlay alone.
        EXPECT_EQ(npc->QueryTalentSkill(oCNpcTalent::NPC_TAL_1H), 1);
        npc->Release();
    }
}

TEST_F(NpcTest, TheJinglePlaysForThePlayersRaisesOnly) {
    oCNpc* npc = NewNpc();
    oplayer = npc;
    npc->AssignTalentSkill(5, 1);
    npc->AssignTalentSkill(5, 1);  // the same skill again
    npc->AssignTalentSkill(5, 0);  // lowered
    // Four assignments but two jingles: the first 5 and this one raise a skill, the repeated 1 and
    // the lowering to 0 stay silent.
    npc->AssignTalentSkill(oCNpcTalent::NPC_TAL_2H, 1);
    EXPECT_EQ(music.jingles, (std::vector<std::string>{"JINGLELEARNTALENT", "JINGLELEARNTALENT"}));
    // Without a model the overlay is only listed, named after the human base.
    EXPECT_EQ(npc->QueryOverlays(), std::vector<zSTRING>{"HUMANS_2HST1.MDS"});
    oplayer = nullptr;
    npc->Release();
}

// ---- insertion and removal -----------------------------------------------------------

TEST_F(NpcTest, ActivateInsertsOnceEmptiesAHumansHandsAndArmsIt) {
    oCNpc* npc = HumanNpc();
    // The NPC starts with a weapon drawn, so the fight mode of 0 after the activation shows that
    // it was put away.
    npc->AssignFightMode(oCNpc::NPC_WEAPON_1HS);
    oCItem* sword = NewItem("ITMW_SWORD", oCItem::ITEM_MELEE | oCItem::ITEM_SWD);
    oCItem* bow = NewItem("ITRW_BOW", oCItem::ITEM_RANGED | oCItem::ITEM_BOW);
    // A bow is of use with its munition, so the bow names the arrows and the arrows go into the
    // inventory below.
    bow->SetMunitionInstance(Index("ITRW_ARROW"));
    oCItem* arrows = NewItem("ITRW_ARROW", 0);
    oCItem* torch = NewItem("ITLS_TORCH", 0);
    // Ahead of them a sword and a bow too heavy for the NPC: they are passed over.
    oCItem* heavySword = NewItem("ITMW_SWORD", oCItem::ITEM_MELEE | oCItem::ITEM_SWD);
    oCItem* heavyBow = NewItem("ITRW_BOW", oCItem::ITEM_RANGED | oCItem::ITEM_BOW);
    heavyBow->SetMunitionInstance(Index("ITRW_ARROW"));
    for (oCItem* heavy : {heavySword, heavyBow}) {
        // The condition asks for 100 of attribute 4, which the NPC was not given. The heavy
        // weapons go into the inventory ahead of the others, so a choice that takes the first
        // weapon without looking at the condition would pick them.
        heavy->GetScriptBlock()->SetInt(oCItem::OFS_COND_ATR, 4);
        heavy->GetScriptBlock()->SetInt(oCItem::OFS_COND_VALUE, 100);
        npc->StoreInInventory(heavy);
    }
    npc->StoreInInventory(sword);
    npc->StoreInInventory(bow);
    npc->StoreInInventory(arrows);
    npc->PutInSlot("ZS_RIGHTHAND", torch, false);

    // One call covers the whole entry into the world: insertion, empty hands, the best weapons the
    // NPC may use, the refresh function of the scripts and the standing pose. The checks below
    // take these one by one.
    npc->Activate(zVECTOR3(300, 0, 300));
    EXPECT_EQ(npc->GetHomeWorld(), world);
    EXPECT_EQ(CountInTree(npc), 1);
    EXPECT_EQ(npc->QueryFightMode(), 0);
    EXPECT_EQ(npc->QueryInSlot("ZS_RIGHTHAND"), nullptr);
    // The torch is not dropped when the hand is emptied; it moves into the inventory.
    EXPECT_TRUE(npc->QueryInventory().IsIn(torch));
    EXPECT_TRUE(sword->TestFlags(oCItem::ITEM_ACTIVE));
    EXPECT_EQ(npc->QueryInSlot("ZS_SWORD"), sword);
    EXPECT_TRUE(bow->TestFlags(oCItem::ITEM_ACTIVE));
    EXPECT_FALSE(heavySword->TestFlags(oCItem::ITEM_ACTIVE));
    EXPECT_FALSE(heavyBow->TestFlags(oCItem::ITEM_ACTIVE));
    EXPECT_EQ(ScriptInt("REFRESHES"), 1);
    EXPECT_EQ(ScriptInt("SEEN_HP"), 10);  // SELF was the NPC
    EXPECT_TRUE(npc->QueryAniCtrl()->IsInStandPose());

    // A second activation moves it; it is not inserted twice. What it was
    // doing breaks off: the item in use, the talk.
    oCItem* cup = NewItem("ITMW_SWORD", 0);
    npc->AssignInteractItem(cup);
    oCNpc* partner = HumanNpc();
    npc->SetTalkPartner(partner);
    // The place the NPC really got is noted rather than the one asked for, since insertion may
    // shift it. For the same reason the later check asks just that it has moved.
    const zVECTOR3 first = npc->GetWorldPos();
    npc->Activate(zVECTOR3(-700, 0, 900));
    EXPECT_EQ(npc->QueryInteractItem(), nullptr);
    EXPECT_EQ(npc->GetTalkPartner(), nullptr);
    cup->Release();
    partner->Release();
    EXPECT_EQ(CountInTree(npc), 1);
    EXPECT_NE(npc->GetWorldPos(), first);
    EXPECT_EQ(ScriptInt("REFRESHES"), 2);
    // Gives back the test's own references; the NPC still holds what lies in its inventory.
    for (zCVob* vob : std::initializer_list<zCVob*>{sword, bow, arrows, torch, heavySword, heavyBow}) vob->Release();
    world->DetachVob(npc);
    npc->Release();
}

TEST_F(NpcTest, ACreatureKeepsItsHandsAndTheDeadLie) {
    oCNpc* beast = HumanNpc();
    // Guild 18 is one of the creature guilds from GuildKinds. The NPC still shows the human model,
    // so it must be the guild and not the model that spares its hands.
    beast->AssignTrueGuild(18);
    beast->AssignFightMode(oCNpc::NPC_WEAPON_1HS);
    oCItem* claw = NewItem("ITMW_SWORD", oCItem::ITEM_MELEE);
    beast->PutInSlot("ZS_RIGHTHAND", claw, false);
    beast->Activate(zVECTOR3(0, 0, 0));
    EXPECT_EQ(beast->QueryInSlot("ZS_RIGHTHAND"), claw);
    EXPECT_EQ(beast->QueryFightMode(), oCNpc::NPC_WEAPON_1HS);

    oCNpc* dead = HumanNpc();
    dead->SetHitpoints(0);
    dead->Activate(zVECTOR3(500, 0, 0));
    zCModel* model = dead->FetchModel();
    EXPECT_NE(model->FindActiveAniInst(model->ResolveAniName("S_DEAD")), nullptr);
    // One refresh for the beast and one for the dead: the script function is called for NPCs
    // without hitpoints too.
    EXPECT_EQ(ScriptInt("REFRESHES"), 2);
    claw->Release();
    world->DetachVob(beast);
    world->DetachVob(dead);
    beast->Release();
    dead->Release();
}

TEST_F(NpcTest, DeactivateTakesNpcsOutButOnlyClearsThePlayersPerceptions) {
    oCNpc* npc = BoundNpc("NPC_A");
    oCNpc* player = BoundNpc("NPC_B");
    oplayer = player;
    npc->Activate(zVECTOR3(0, 0, 0));
    player->Activate(zVECTOR3(800, 0, 0));
    // Each one perceives the other, and the NPC also has the player in focus, so both calls of
    // Deactivate have something to clear.
    npc->AddToVobList(player);
    player->AddToVobList(npc);
    npc->AssignFocusVob(player);

    player->Deactivate();
    EXPECT_TRUE(player->QueryVobList().empty());
    // The player stays in the world and loses just the list of vobs he perceives.
    EXPECT_EQ(player->GetHomeWorld(), world);

    npc->SetTalkPartner(player);
    npc->Deactivate();
    EXPECT_EQ(npc->GetTalkPartner(), nullptr);
    EXPECT_EQ(npc->GetHomeWorld(), nullptr);
    // Leaving the world is not the same as being forgotten: the NPC has no home world any more,
    // but the game's list still has it and can bring it back.
    EXPECT_TRUE(world->IsNpcListed(npc));
    EXPECT_EQ(npc->QueryFocusVob(), nullptr);
    EXPECT_TRUE(npc->QueryVobList().empty());
    world->DetachVob(player);
    npc->Release();
    player->Release();
}

// ---- models ------------------------------------------------------------------------------

// The armour of Mdl_SetVisualBody is made in a running game only, not while
// a savegame (which brings the worn armour along) is loaded.
TEST_F(NpcTest, NoArmourIsMadeWhileASavegameLoads) {
    oCNpc* npc = NewNpc();
    // The class definition counts the objects ever made, so an item created and dropped inside the
    // call is noticed too. The count runs through the whole program, so the test takes the
    // difference around the call.
    const zCClassDef* items = oCItem::GetStaticClassDef();
    for (const bool loading : {true, false}) {
        game->SetLoadingSavegameState(loading);
        const int before = items->GetNumCreatedObjects();
        // The last argument is the item instance of the armour, the one thing whose creation
        // depends on the loading flag.
        npc->SetVisualBody("", 0, 0, "Hum_Head", 0, 0, Index("ITMW_SWORD"));
        EXPECT_EQ(items->GetNumCreatedObjects() - before, loading ? 0 : 1) << loading;
    }
    game->SetLoadingSavegameState(false);
    npc->Release();
}

TEST_F(NpcTest, AnInvalidVisualFallsBackToTheDefault) {
    oCNpc* npc = NewNpc();
    npc->SetName("Nobody");
    npc->AssignVisualName("NOSUCH.MDS");
    testsupport::LogCapture log;
    // The name leads to no prototype, so FetchModel writes a message with the NPC's name and uses
    // the default visual, which is the MEATBUG prototype of the fixture.
    zCModel* model = npc->FetchModel();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->GetModelProto()->GetModelProtoName(), "MEATBUG");
    EXPECT_EQ(log.Count("[ Nobody ] has invalid visual name [ NOSUCH.MDS ]."), 1);
    npc->UpdateBodyVisual();
    EXPECT_FLOAT_EQ(npc->QueryModelHeight(), 40.0f);  // box top 50, root 10
    npc->Release();

    // Without the default visual the program ends (here the fatal routine
    // returns: the NPC stays without a model and nothing loops).
    protos.back()->SetModelProtoName("MEATBUG_AWAY");
    testsupport::FatalCatcher fatal;
    oCNpc* lost = NewNpc();
    lost->AssignVisualName("NOSUCH.MDS");
    EXPECT_EQ(lost->FetchModel(), nullptr);
    EXPECT_EQ(fatal.Count(), 1);
    EXPECT_EQ(log.Count("Whoops. Default Visual not found."), 1);
    lost->Release();
    // The prototype gets its name back, so that later lookups in this test find the default visual
    // again.
    protos.back()->SetModelProtoName("MEATBUG");

    // A model whose box does not rise above its root gets the default height.
    oCNpc* human = HumanNpc();
    human->UpdateBodyVisual();
    EXPECT_FLOAT_EQ(human->QueryModelHeight(), 150.0f);
    human->Release();
}

TEST_F(NpcTest, FetchModelDoesNotReenterItself) {
    oCNpc* npc = NewNpc();
    npc->AssignVisualName("REENTRY.TST");
    ReentryVisual::s_npc = npc;
    ReentryVisual::s_nestedAnswer = reinterpret_cast<zCModel*>(npc);  // anything but null
    EXPECT_EQ(npc->FetchModel(), nullptr);  // a visual, but no model
    ReentryVisual::s_npc = nullptr;
    // The nested question was answered with null straight away and did not start a second load. A
    // guard that also blocked later calls would not be noticed here, as FetchModel is not called
    // again for this NPC.
    EXPECT_EQ(ReentryVisual::s_loads, 1);
    EXPECT_EQ(ReentryVisual::s_nestedAnswer, nullptr);
    EXPECT_NE(zDYNAMIC_CAST<ReentryVisual>(npc->GetVisual()), nullptr);
    npc->Release();

    // An NPC without a visual name never rebuilds.
    oCNpc* bare = NewNpc();
    EXPECT_EQ(bare->FetchModel(), nullptr);
    EXPECT_EQ(bare->QueryAniCtrl(), nullptr);
    bare->Release();
}

TEST_F(NpcTest, OverlaysAreListedOnceUpperCasedAndRefusedOnesDropped) {
    oCNpc* npc = NewNpc();
    // Without a visual there is no one to refuse an overlay, so each call answers 1. Names are
    // compared in capitals, so the second call finds the first entry and adds none.
    EXPECT_EQ(npc->ApplyOverlay("humans_1hst1.mds"), 1);
    EXPECT_EQ(npc->ApplyOverlay("HUMANS_1hst1.MDS"), 1);
    EXPECT_EQ(npc->ApplyOverlay("NOT_HERE.MDS"), 1);  // no visual: only listed
    EXPECT_EQ(npc->QueryOverlays(), (std::vector<zSTRING>{"HUMANS_1HST1.MDS", "NOT_HERE.MDS"}));
    npc->AssignVisualName("HUMANS.MDS");
    // Building the model applies the listed overlays one after the other. NOT_HERE has no
    // prototype, is refused and leaves the list, so the list and the model agree from now on.
    zCModel* model = npc->FetchModel();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(npc->QueryOverlays(), std::vector<zSTRING>{"HUMANS_1HST1.MDS"});
    EXPECT_TRUE(model->HasOverlay("HUMANS_1HST1.MDS"));
    // With a model a refused overlay is not listed.
    EXPECT_EQ(npc->ApplyOverlay("NOT_HERE.MDS"), 0);
    // Removing an overlay that is not listed does nothing and must not touch the others.
    npc->RemoveOverlay("NOT_LISTED.MDS");
    EXPECT_TRUE(model->HasOverlay("HUMANS_1HST1.MDS"));
    npc->RemoveOverlay("humans_1hst1.mds");
    EXPECT_FALSE(model->HasOverlay("HUMANS_1HST1.MDS"));
    EXPECT_TRUE(npc->QueryOverlays().empty());
    npc->Release();
}

TEST_F(NpcTest, TheLastNpcTakesTheOverlayPrototypesWithIt) {
    oCNpc* first = HumanNpc();
    oCNpc* second = HumanNpc();
    first->ApplyOverlay("HUMANS_1HST1.MDS");
    second->ApplyOverlay("HUMANS_1HST1.MDS");
    // Two NPCs with the same overlay share one entry. The table holds references to prototypes,
    // and it is emptied when the last NPC goes and not when the last user of an overlay goes.
    EXPECT_EQ(oCNpc::CountOverlayPrototypes(), 1);
    first->Release();
    EXPECT_EQ(oCNpc::CountOverlayPrototypes(), 1);
    second->Release();
    EXPECT_EQ(oCNpc::CountOverlayPrototypes(), 0);
    // Index 1 is HUMANS_1HST1. A count above 1 would mean that the table or a model still held on
    // to it.
    EXPECT_EQ(protos[1]->GetRefCtr(), 1);  // only the test's own
}

TEST_F(NpcTest, AShrunkNpcGetsItsWholeLookBack) {
    oCNpc* npc = HumanNpc();
    npc->ApplyOverlay("HUMANS_1HST1.MDS");
    npc->AssignModelScale(zVECTOR3(2, 2, 2));
    npc->AssignFatness(1.5f);
    oCItem* sword = NewItem("ITMW_SWORD", oCItem::ITEM_MELEE | oCItem::ITEM_SWD);
    zCModelPrototype* bugProto = zCModelPrototype::LoadByName("MEATBUG.MDS");
    // The visual is made by hand so that it can be recognised: after the rebuild the sword's node
    // must show this very object.
    auto* swordVisual = new zCModel(bugProto);
    sword->SetVisual(swordVisual);
    npc->StoreInInventory(sword);
    npc->EquipItem(sword);

    // Takes away the visual and with it the AI, which works on the model. The description (names,
    // overlays, scale, fatness, equipment) stays in the NPC and is all that the next FetchModel
    // has to build from.
    npc->ShrinkModel();
    EXPECT_EQ(npc->GetVisual(), nullptr);
    EXPECT_EQ(npc->QueryAniCtrl(), nullptr);
    EXPECT_EQ(npc->GetAI(), nullptr);

    zCModel* model = npc->FetchModel();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->GetModelProto()->GetModelProtoName(), "HUMANS");
    EXPECT_TRUE(model->HasOverlay("HUMANS_1HST1.MDS"));
    EXPECT_EQ(model->scale, zVECTOR3(2, 2, 2));
    EXPECT_FLOAT_EQ(model->fatness, 1.5f);
    // Drawn as far as NPCs are kept in the world, fading over the last 5 m.
    const float range = oCNpcSpawner::GetInsertRange();
    // The fade covers the last 500 units before the range. At range - 600 it has not begun, so
    // alpha is 1; at range - 250 half of it is done, 250 / 500 = 0.5; beyond the range it is 0.
    for (const auto& [distance, expected] :
         {std::pair{range - 600.0f, 1.0f}, {range - 250.0f, 0.5f}, {range + 1.0f, 0.0f}}) {
        zCVisual* drawn = nullptr;
        // Outside the range of an alpha, so a call that writes nothing is noticed.
        float alpha = -1.0f;
        npc->GetVisualFadeAlpha(distance, drawn, alpha);
        EXPECT_NEAR(alpha, expected, 0.01f) << distance;
    }
    EXPECT_EQ(model->FindNodeByName("ZS_SWORD")->visual, swordVisual);
    zCVisual* headVisual = model->FindNodeByName(oCNpc::HeadNodeName())->visual;
    ASSERT_NE(headVisual, nullptr);
    EXPECT_NE(zDYNAMIC_CAST<zCMorphMesh>(headVisual), nullptr);
    ASSERT_NE(npc->QueryAniCtrl(), nullptr);
    EXPECT_EQ(npc->GetAI(), npc->QueryAniCtrl());

    // The talking face starts and stops on the head.
    auto* morph = static_cast<zCMorphMesh*>(headVisual);
    EXPECT_EQ(npc->RunHeadMorph(oCNpc::kVisemeAni, 1.0f, -2.0f), 1);
    EXPECT_TRUE(morph->IsAnimationRunning(oCNpc::kVisemeAni));
    EXPECT_EQ(npc->HaltHeadMorph(oCNpc::kVisemeAni), 1);
    EXPECT_FALSE(morph->IsAnimationRunning(oCNpc::kVisemeAni));
    swordVisual->Release();
    sword->Release();
    npc->Release();

    // Without a head morph mesh neither starts; without any visual the halt is done.
    oCNpc* bare = NewNpc();
    // The two calls differ on purpose: a start that finds no head has failed and answers 0, while
    // a halt with nothing to halt has reached its goal and answers 1.
    EXPECT_EQ(bare->RunHeadMorph(oCNpc::kVisemeAni, 1.0f, -2.0f), 0);
    EXPECT_EQ(bare->HaltHeadMorph(oCNpc::kVisemeAni), 1);
    bare->Release();
}

TEST_F(NpcTest, ThePlayerLimpsAtTwoHitpointsWhenTheOverlayFileExists) {
    oCNpc* npc = HumanNpc();
    zCModel* model = npc->FetchModel();
    // The rule is for the player alone, so the same 2 hitpoints change nothing while oplayer does
    // not point at this NPC.
    npc->SetHitpoints(2);  // not the player
    EXPECT_FALSE(npc->IsWounded());
    oplayer = npc;
    npc->SetHitpoints(2);  // no file yet
    EXPECT_FALSE(npc->IsWounded());

    // Only the existence of the file matters for the decision; its content is a dummy. The overlay
    // that the model then shows is the HUMANS_WOUNDED prototype made by the fixture.
    disktest::Touch(root / "Data" / "Anims" / "humans_wounded.mds", "overlay");
    zSTRING name;
    EXPECT_TRUE(npc->HasOverlayFile("_wounded", name));
    // The name is put together from the name of the model prototype, the suffix as it was passed,
    // and ".mds".
    EXPECT_EQ(name, "HUMANS_wounded.mds");
    const struct {
        int hitpoints;
        bool wounded;
    } steps[] = {{2, true}, {1, true}, {3, false}, {1, true}, {0, true}, {10, false}};
    for (const auto& step : steps) {
        npc->SetHitpoints(step.hitpoints);
        EXPECT_EQ(npc->IsWounded(), step.wounded) << step.hitpoints;
        EXPECT_EQ(model->HasOverlay("HUMANS_WOUNDED.MDS") != 0, step.wounded) << step.hitpoints;
    }
    oplayer = nullptr;
    npc->Release();
}

TEST_F(NpcTest, TransformationCopiesProgressAndTheHitpointShare) {
    oCNpc* source = HumanNpc();
    oCNpc* target = HumanNpc();
    source->AssignLevel(7);
    source->AssignXP(900);
    source->AssignLP(3);
    source->AssignAttribute(oCNpc::ATR_HITPOINTS, 5);  // half of 10
    target->AssignAttribute(oCNpc::ATR_HITPOINTS_MAX, 300);
    source->FetchModel()->speedFactor = 0.5f;
    source->CopyStateToTransformation(target);
    EXPECT_EQ(target->QueryLevel(), 7);
    EXPECT_EQ(target->QueryXP(), 900);
    EXPECT_EQ(target->QueryLP(), 3);
    // It is the share that is carried over and not the number: 5 of 10 is one half, and half of
    // 300 is 150.
    EXPECT_EQ(target->GetHitpoints(), 150);
    EXPECT_FLOAT_EQ(target->FetchModel()->speedFactor, 0.5f);
    // A source without maximum hitpoints leaves the target's hitpoints.
    source->AssignAttribute(oCNpc::ATR_HITPOINTS_MAX, 0);
    // With a maximum of 0 there is no share to work out, as it would mean dividing by zero, so the
    // 150 from before must still be there.
    source->CopyStateToTransformation(target);
    EXPECT_EQ(target->GetHitpoints(), 150);
    source->Release();
    target->Release();
}

// ---- hero and placement -----------------------------------------------------------------

// The camera modes the hero's camera switches between.
const char* const kCameraScript = VELKOR_TEST_CCAMSYS_CLASS
    "INSTANCE CAMMODNORMAL (CCAMSYS) { BESTRANGE = 3.0; MINRANGE = 2.0; MAXRANGE = 10.0; };\n"
    "INSTANCE CAMMODDIALOG (CCAMSYS) { BESTRANGE = 3.0; MINRANGE = 2.0; MAXRANGE = 10.0; };\n";

TEST_F(NpcTest, TakeOverAsHeroBindsHeroChoosesTheFocusAndPlacesTheCamera) {
    // The pointer owns the parser for the length of the test, and the camera code just borrows it.
    // That is why the camera AI is cleaned up and the borrowed pointer set to nullptr before the
    // end of the scope.
    std::unique_ptr<zCScriptParser> cameraScript(camtest::CompileCameraScript(kCameraScript));
    ASSERT_NE(cameraScript, nullptr);
    zCAICameraTestAccess::UseScriptParser(cameraScript.get());
    zCAICamera* cameraAI = zCAICamera::Create();
    game->UseCameraAI(cameraAI);
    auto* cameraVob = new zCVob();
    game->AttachCamera(cameraVob, nullptr);
    auto* spot = new zCVob();
    spot->SetObjectName("HERO_SPOT");
    spot->SetWorldPos(zVECTOR3(400, 0, 400));
    // The world holds the spot from here on, so the test can drop its reference at once.
    world->InsertVob(spot);
    spot->Release();
    // Fight modes and the focus mode expected for them: 0 gives 0, the tested close-combat modes 1
    // and 4 give 1, and 5 and 7 give 2.
    const struct { int fightMode, focus; } rows[] = {{0, 0}, {1, 1}, {4, 1}, {5, 2}, {7, 2}};
    for (const auto& row : rows) {
        oCNpc* npc = BoundNpc("NPC_A");
        npc->Activate(zVECTOR3(100, 0, 0));  // a human NPC enters with fight mode 0
        npc->AssignFightMode(row.fightMode);
        // A dialogue shot with its partners and a move flag left over.
        cameraAI->SwitchMode("CAMMODDIALOG", {npc, cameraVob});
        npc->QueryAniCtrl()->SetFlagBit3(true);
        // Has to undo the leftovers set up just above: the dialogue mode, the extra camera targets
        // and the flag on the animation control. Otherwise the hero would start with a camera
        // aimed at a conversation.
        npc->TakeOverAsHero();
        EXPECT_EQ(cameraAI->GetCurrentModeName(), "CAMMODNORMAL");
        EXPECT_TRUE(cameraAI->GetTargetList().empty());
        EXPECT_FALSE(npc->QueryAniCtrl()->GetFlagBit3());
        EXPECT_EQ(oCGame::GetHero(), npc);
        // The scripts reach the hero through the symbol HERO, so it must name the block of the NPC
        // that has just been taken over and not that of the previous round.
        EXPECT_EQ(game->GetGameParser().FindSymbol("HERO")->GetBoundObject(), npc->GetScriptBlock());
        EXPECT_EQ(oCNpc::QueryHeroFocusMode(), row.focus) << row.fightMode;
        EXPECT_EQ(npc->QueryAniCtrl()->GetWantedCamMode(), oCAIHuman::CamModeForFightMode(row.fightMode));
        EXPECT_EQ(cameraAI->GetTarget(), npc);
        // The camera stands 200 units behind the hero on his line of sight and looks the same way.
        // The expected place is worked out from where the NPC really is, since its activation may
        // have shifted it.
        const zVECTOR3 expected = npc->GetWorldPos() - npc->GetForwardDir() * 200.0f;
        EXPECT_LT((cameraVob->GetWorldPos() - expected).Length(), 0.01f);
        EXPECT_LT((cameraVob->GetForwardDir() - npc->GetForwardDir()).Length(), 0.001f);
        // Beaming the hero puts his camera back the same way.
        cameraAI->SwitchMode("CAMMODDIALOG", {npc, cameraVob});
        EXPECT_EQ(npc->BeamToNamedPlace("HERO_SPOT"), 1);
        EXPECT_EQ(cameraAI->GetCurrentModeName(), "CAMMODNORMAL");
        EXPECT_TRUE(cameraAI->GetTargetList().empty());
        // The camera lets go of the NPC before it is removed and released, and the next round
        // starts without an old target.
        cameraAI->SetTarget(nullptr);
        oplayer = nullptr;
        world->DetachVob(npc);
        world->RemoveVobFromLists(npc);
        npc->Release();
    }
    zCAICamera::GlobalCleanup();
    zCAICameraTestAccess::UseScriptParser(nullptr);
}

TEST_F(NpcTest, BeamToNamedPlacePrefersTheWaypoint) {
    zCWaypoint* waypoint = theObjectFactory->NewWaypoint();  // the way net takes it over
    waypoint->SetName("SPOT");
    // Waypoint and vob carry the same name but lie on opposite sides, at x = 2000 and x = -2000,
    // so the sign of x tells which one was used.
    waypoint->SetPositionWorld(zVECTOR3(2000, 0, 0));
    world->GetWayNet()->InsertWaypoint(waypoint);
    auto* marker = new zCVob();
    marker->SetObjectName("SPOT");
    marker->SetWorldPos(zVECTOR3(-2000, 0, 0));
    world->InsertVob(marker);
    auto* other = new zCVob();
    other->SetObjectName("ELSEWHERE");
    other->SetWorldPos(zVECTOR3(0, 0, 3000));
    world->InsertVob(other);

    oCNpc* npc = BoundNpc("NPC_A");
    EXPECT_EQ(npc->BeamToNamedPlace("SPOT"), 1);
    // Wide limits instead of exact places, because the NPC may be moved a little to find room.
    EXPECT_GT(npc->GetWorldPos().x, 1000.0f);
    // The NPC was bound but not yet in the world. Beaming it there ran the refresh function as an
    // activation does.
    EXPECT_EQ(ScriptInt("REFRESHES"), 1);
    // No waypoint has this name, so the search goes on to the vobs.
    EXPECT_EQ(npc->BeamToNamedPlace("ELSEWHERE"), 1);
    EXPECT_GT(npc->GetWorldPos().z, 2000.0f);
    // A name that neither the way net nor the vobs know gives 0.
    EXPECT_EQ(npc->BeamToNamedPlace("NOWHERE"), 0);
    world->DetachVob(npc);
    world->DetachVob(marker);
    world->DetachVob(other);
    marker->Release();
    other->Release();
    npc->Release();
}

// ---- caches ------------------------------------------------------------------------------

// Moves the cache clock on (every cache of the program ages meanwhile).
void AdvanceCacheClock(int ticks) {
    // One call is one step of the clock. The numbers in the tests below are such steps and not
    // milliseconds.
    for (int i = 0; i < ticks; ++i) zCCacheBase::AgeNextCache();
}

TEST_F(NpcTest, AnOutOfWorldNpcWithAModelOfItsOwnIsShrunkAfterTheMaximumAge) {
    // A model prototype only the loner's model uses.
    const auto MakeLoner = [] {
        auto* proto = new zCModelPrototype();
        proto->AddNode("BIP01", nullptr, Identity());
        proto->SetModelProtoName("LONER");
        return proto;
    };
    zCModelPrototype* loner = MakeLoner();
    oCNpc* alone = NewNpc();
    alone->AssignVisualName("LONER.MDS");
    ASSERT_NE(alone->FetchModel(), nullptr);
    // The entry is made together with the model and is what lets the cache find the NPC when its
    // time has come.
    EXPECT_TRUE(alone->HasShrinkEntry());
    loner->DropReference();  // the model holds the one reference left

    // Two NPCs sharing the human prototype, and one in the world.
    oCNpc* first = NewNpc();
    oCNpc* second = NewNpc();
    oCNpc* inWorld = NewNpc();
    // These three share one prototype, so shrinking one of them would not free it; inWorld is also
    // needed on screen. They are the cases that must outlive the maximum age.
    for (oCNpc* npc : {first, second, inWorld}) {
        npc->AssignVisualName("HUMANS.MDS");
        ASSERT_NE(npc->FetchModel(), nullptr);
    }
    inWorld->Activate(zVECTOR3(0, 0, 0));

    // The age limit lies between the two checks: after 1500 steps the model is still there, and
    // after 1500 + 700 = 2200 it is gone.
    AdvanceCacheClock(1500);
    EXPECT_NE(alone->GetVisual(), nullptr);  // not old enough yet
    AdvanceCacheClock(700);
    EXPECT_EQ(alone->GetVisual(), nullptr);
    EXPECT_EQ(alone->QueryAniCtrl(), nullptr);
    EXPECT_FALSE(alone->HasShrinkEntry());
    EXPECT_EQ(alone->QueryVisualName(), "LONER.MDS");  // the description stays
    for (oCNpc* npc : {first, second, inWorld}) {
        // Passed over by the shrinking, they keep their entries too, so they are looked at again
        // later.
        EXPECT_NE(zDYNAMIC_CAST<zCModel>(npc->GetVisual()), nullptr);
        EXPECT_TRUE(npc->HasShrinkEntry());
    }

    // The next use rebuilds the model, with a fresh entry.
    zCModelPrototype* again = MakeLoner();
    // The model's reference was the last one on the first prototype, so that one went with the
    // shrinking. The lookup by name needs the second one that was just made.
    EXPECT_NE(alone->FetchModel(), nullptr);
    EXPECT_TRUE(alone->HasShrinkEntry());
    EXPECT_NE(alone->QueryAniCtrl(), nullptr);
    // A few steps are enough to show that the age starts anew: an entry that had kept its old age
    // would be due at once.
    AdvanceCacheClock(10);
    EXPECT_NE(alone->GetVisual(), nullptr);

    // A destroyed NPC leaves no entry behind for the ageing to meet.
    alone->Release();
    again->DropReference();
    world->DetachVob(inWorld);
    for (oCNpc* npc : {first, second, inWorld}) npc->Release();
    // Runs past the whole age once more after the releases. An entry left behind would now lead
    // the cache to an NPC that no longer exists.
    AdvanceCacheClock(2200);
}

TEST_F(NpcTest, ActiveInfoRecordsAgeOutUnlessKept) {
    oCNpc* plain = NewNpc();
    oCNpc* kept = NewNpc();
    // UseActiveInfo makes the record if there is none and returns the same one afterwards, whereas
    // FindActiveInfo just looks and can answer null. The new record starts with no bits set.
    oCNpc::TActiveInfo* info = plain->UseActiveInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->bits, 0u);
    info->bits |= oCNpc::TActiveInfo::TORCH;
    EXPECT_EQ(plain->UseActiveInfo(), info);  // one record per NPC
    kept->UseActiveInfo()->bits = oCNpc::TActiveInfo::KEEP | oCNpc::TActiveInfo::RELIGHT;
    EXPECT_EQ(plain->FindActiveInfo(), info);

    // Long enough for a plain record to be dropped. The pointer info is stale from here on, so the
    // test asks again by NPC. The bit KEEP holds the other record back, and its second bit,
    // RELIGHT, must survive with it.
    AdvanceCacheClock(300);
    EXPECT_EQ(plain->FindActiveInfo(), nullptr);
    ASSERT_NE(kept->FindActiveInfo(), nullptr);
    EXPECT_EQ(kept->FindActiveInfo()->bits, oCNpc::TActiveInfo::KEEP | oCNpc::TActiveInfo::RELIGHT);
    plain->Release();
    kept->Release();
}

}  // namespace
