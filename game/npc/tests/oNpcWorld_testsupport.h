// A game session with a flat compiled world, the script classes of NPCs,
// items and focus modes, the six focus modes and reaction functions that
// count their calls: the stage for the NPC's senses, fight modes, slots and
// per-frame tests.
#pragma once

#include "engine/foundation/tests/zOption_testsupport.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/tests/zModel_testsupport.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/mesh/zModel.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/spatial/tests/bsp_testsupport.h"
#include "engine/world/zVobMisc.h"
#include "game/ai/oAIHuman.h"
#include "game/items/oItem.h"
#include "game/items/oMobInter.h"
#include "game/npc/oFocus.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace npcworld {

// SetUp compiles this text in front of the focus modes and ExtraScript() as a single source, so
// both can use the classes and instances declared here. R_REACT and R_OTHER raise the same
// counter: if each runs once from CALLS = 0, CALLS is 2, which tells how many reactions ran but
// not which.
inline const char* const kClasses =
    "CLASS C_NPC { VAR INT ID; VAR STRING NAME[5]; VAR STRING SLOT; VAR INT NPCTYPE; VAR INT FLAGS;\n"
    "  VAR INT ATTRIBUTE[8]; VAR INT HITCHANCE[5]; VAR INT PROTECTION[8]; VAR INT DAMAGE[8];\n"
    "  VAR INT DAMAGETYPE; VAR INT GUILD; VAR INT LEVEL; VAR FUNC MISSION[5]; VAR INT FIGHT_TACTIC;\n"
    "  VAR INT WEAPON; VAR INT VOICE; VAR INT VOICEPITCH; VAR INT BODYMASS; VAR FUNC DAILY_ROUTINE;\n"
    "  VAR FUNC START_AISTATE; VAR STRING SPAWNPOINT; VAR INT SPAWNDELAY; VAR INT SENSES;\n"
    "  VAR INT SENSES_RANGE; VAR INT AIVAR[70]; VAR STRING WP; VAR INT EXP; VAR INT EXP_NEXT; VAR INT LP;\n"
    "  VAR INT BODYSTATEINTERRUPTABLEOVERRIDE; VAR INT NOFOCUS; };\n"
    "CLASS C_ITEM { VAR INT ID; };\n"
    "CLASS C_FOCUS { VAR FLOAT NPC_LONGRANGE; VAR FLOAT NPC_RANGE1; VAR FLOAT NPC_RANGE2; VAR FLOAT NPC_AZI;\n"
    "  VAR FLOAT NPC_ELEVDO; VAR FLOAT NPC_ELEVUP; VAR INT NPC_PRIO; VAR FLOAT ITEM_RANGE1;\n"
    "  VAR FLOAT ITEM_RANGE2; VAR FLOAT ITEM_AZI; VAR FLOAT ITEM_ELEVDO; VAR FLOAT ITEM_ELEVUP;\n"
    "  VAR INT ITEM_PRIO; VAR FLOAT MOB_RANGE1; VAR FLOAT MOB_RANGE2; VAR FLOAT MOB_AZI;\n"
    "  VAR FLOAT MOB_ELEVDO; VAR FLOAT MOB_ELEVUP; VAR INT MOB_PRIO; };\n"
    "INSTANCE SELF(C_NPC); INSTANCE OTHER(C_NPC); INSTANCE VICTIM(C_NPC); INSTANCE HERO(C_NPC);\n"
    "INSTANCE ITEM(C_ITEM);\n"
    "INSTANCE ITMW_SWORD(C_ITEM) { ID = 1; };\n"
    "INSTANCE ITRW_BOW(C_ITEM) { ID = 2; };\n"
    "INSTANCE ITRW_BOLT(C_ITEM) { ID = 3; };\n"
    "INSTANCE ITLSTORCH(C_ITEM) { ID = 4; };\n"
    "INSTANCE ITLSTORCHBURNING(C_ITEM) { ID = 5; };\n"
    "INSTANCE ITAR_ARMOR(C_ITEM) { ID = 6; };\n"
    "INSTANCE ITMI_BUCKET(C_ITEM) { ID = 7; };\n"
    "VAR INT CALLS; VAR INT ANGRY;\n"
    "CONST INT NPC_DAM_DIVE_TIME = 1000;\n"
    "FUNC VOID R_REACT() { CALLS = CALLS + 1; };\n"
    "FUNC VOID R_OTHER() { CALLS = CALLS + 1; };\n"
    "INSTANCE NPC_PLAIN(C_NPC) { ATTRIBUTE[0] = 10; ATTRIBUTE[1] = 10; };\n";

// Focus modes: NPCs and items within 1000 units; NPC priority 2 beats item
// priority 1; objects with priority 0.
inline const char* const kFocusModes =
    "INSTANCE FOCUS_NORMAL(C_FOCUS) { NPC_RANGE2 = 1000.0; NPC_AZI = 60.0; NPC_ELEVDO = -90.0; NPC_ELEVUP = 90.0;\n"
    "  NPC_PRIO = 2; ITEM_RANGE2 = 1000.0; ITEM_AZI = 60.0; ITEM_ELEVDO = -90.0; ITEM_ELEVUP = 90.0;\n"
    "  ITEM_PRIO = 1; MOB_RANGE2 = 1000.0; MOB_AZI = 60.0; MOB_ELEVDO = -90.0; MOB_ELEVUP = 90.0; MOB_PRIO = 0; };\n"
    "INSTANCE FOCUS_MELEE(C_FOCUS) { NPC_RANGE2 = 1000.0; NPC_AZI = 60.0; NPC_ELEVDO = -90.0; NPC_ELEVUP = 90.0;\n"
    "  NPC_PRIO = 2; ITEM_PRIO = -1; MOB_PRIO = -1; };\n"
    "INSTANCE FOCUS_RANGED(C_FOCUS) { NPC_RANGE2 = 3000.0; NPC_AZI = 30.0; NPC_ELEVDO = -90.0; NPC_ELEVUP = 90.0;\n"
    "  NPC_PRIO = 1; ITEM_PRIO = -1; MOB_PRIO = -1; };\n"
    "INSTANCE FOCUS_MAGIC(C_FOCUS) { NPC_RANGE2 = 2000.0; NPC_AZI = 45.0; NPC_ELEVDO = -90.0; NPC_ELEVUP = 90.0;\n"
    "  NPC_PRIO = 1; ITEM_PRIO = -1; MOB_PRIO = -1; };\n";

// The game world with a hand on its frame counter.
class TestWorld : public oCWorld {
public:
    // Only the world's counter moves; ztimer.frameMillis keeps the 100 that SetUp gave it, so a
    // test sets frame number and frame time separately.
    void NextFrame() { ++frameCounter; }
};

// SetUp builds the session in a fixed order: options, object factory and visual classes, then the
// game with its compiled and linked script, then the world with its floor. Tests then place
// objects through Npc(), Item(), ItemAt() and VobAt(), which note each one in `made`. TearDown
// works back from there: it resets the static NPC and focus state, takes the objects out of the
// world, releases them, and then dismantles world and game.
class NpcWorldTest : public optiontest::OptionTest {
protected:
    void SetUp() override {
        OptionTest::SetUp();
        MakeTree();
        zoptions = &Start();
        // Item() and Npc() cast theObjectFactory to oCObjectFactory without a check, so this must
        // be installed before either is used.
        zInstallObjectFactory(new oCObjectFactory());
        zCVisual::InitVisualClasses();
        game = new oCGame();
        ogame = game;
        oCNpc::ResetScriptInfo();
        // ExtraScript() comes last, so a derived test's script can refer to everything declared
        // before it.
        const std::string source = std::string(kClasses) + kFocusModes + ExtraScript();
        ASSERT_EQ(game->GetGameParser().CompileSourceText("NPC.D", zSTRING(source)), 0);
        ASSERT_GE(game->GetGameParser().LinkCode(), 0);
        world = new TestWorld();
        game->AssignWorld(world);
        MakeFloor();
        // Perceptions and focus modes are set up after LinkCode, when the script with the FOCUS_
        // instances is complete.
        oCNpc::InitPerceptions();
        oCFocusMode::InitFocusModes();
        // The timer is global, so its old value is kept for TearDown. The fixed 100 makes
        // time-based results independent of the machine's speed.
        savedFrame = ztimer.frameMillis;
        ztimer.frameMillis = 100.0f;
    }
    void TearDown() override {
        ztimer.frameMillis = savedFrame;
        oCNpc::SetTargetLock(false);
        oCFocusMode::DeleteFocusModes();
        oCNpc::ResetThreatThrottle();
        // The global player pointer is cleared before the objects go, since a test may have
        // pointed it at an NPC from `made`.
        oplayer = nullptr;
        // Detaching and releasing are two separate loops: every NPC gives up its perceived objects
        // while all the objects in `made` still exist. In a single loop, a later NPC could still
        // list an object already released.
        for (zCVob* vob : made) {
            if (auto* npc = zDYNAMIC_CAST<oCNpc>(vob)) npc->ReleasePerceivedObjects();
            // Items made by Item() alone were never inserted and have no home world to leave.
            if (vob->GetHomeWorld()) vob->GetHomeWorld()->DetachVob(vob);
        }
        for (zCVob* vob : made) vob->Release();
        made.clear();
        world->DeleteGameLists();
        game->AssignWorld(nullptr);
        delete game;
        ogame = nullptr;
        oCNpc::ResetScriptInfo();
        zCVisual::CleanupVisualClasses();
        zoptions = nullptr;
        OptionTest::TearDown();
    }
    // Called from SetUp rather than a constructor, so an override in a derived test takes effect.
    virtual std::string ExtraScript() const { return ""; }

    // A flat floor 20,000 units wide so that the world's tree answers box
    // queries and rays, and one wall facing -z at z = 500 between x = 2700
    // and 3300.
    static constexpr float kWallX = 3000.0f;
    void MakeFloor() {
        auto* material = new zCMaterial("FLOOR");
        auto* mesh = new zCMesh;
        // The floor lies at y = -1, so an object standing at y = 0 has its box one unit above it
        // instead of touching it.
        bsptest::AddQuad(mesh, {-10000, -1, -10000}, {10000, -1, -10000}, {10000, -1, 10000}, {-10000, -1, 10000},
                         {0, 1, 0}, material);
        bsptest::AddQuad(mesh, {kWallX + 300, 0, 500}, {kWallX - 300, 0, 500}, {kWallX - 300, 1000, 500},
                         {kWallX + 300, 1000, 500}, {0, 0, -1}, material);
        mesh->CalcBBox3D(true);
        auto* compo = new zCVobLevelCompo;
        world->InsertVob(compo);
        compo->SetVisual(mesh);
        // The local references are dropped once the world has the component, the component the
        // mesh, and the mesh the material.
        compo->Release();
        mesh->Release();
        material->Release();
        // Compiling comes last because the tree is built from the level mesh, which must be
        // complete and in the world by then.
        world->CompileWorld(0, 1.0f, 1, 0, nullptr);
    }

    zCScriptParser& Parser() { return game->GetGameParser(); }
    int Index(const char* name) { return Parser().FindSymbolIndex(name); }
    // The name must exist in the compiled script, because the symbol is used without a null check.
    int ScriptInt(const char* name) {
        int value = 0;
        Parser().FindSymbol(name)->GetIntValue(value);
        return value;
    }
    void SetScriptInt(const char* name, int value) { Parser().FindSymbol(name)->SetIntValue(value); }
    zCScriptBlock* Bound(const char* name) { return Parser().FindSymbol(name)->GetBoundObject(); }

    // A box of 50 x 180 x 50 units standing on the point (the NPC looks along +z).
    static void StandAt(zCVob* vob, const zVECTOR3& at, float height = 180.0f) {
        vob->SetWorldPos(at);
        // The box is set after the move, in world coordinates, with the point at the middle of its
        // base. At (100, 0, 0) with the default height it runs from (75, 0, -25) to (125, 180,
        // 25).
        vob->AssignWorldBBox(zTAlignedBox3D(at - zVECTOR3(25, 0, 25), at + zVECTOR3(25, height, 25)));
    }
    // A living NPC (10 hitpoints, senses by range within `senses`) in the world at the point.
    oCNpc* Npc(const zVECTOR3& at, int sensesRange = 2000, int senses = 4) {
        oCNpc* npc = static_cast<oCObjectFactory*>(theObjectFactory)->NewNpc(-1);
        npc->AssignAttribute(oCNpc::ATR_HITPOINTS_MAX, 10);
        npc->AssignAttribute(oCNpc::ATR_HITPOINTS, 10);
        // Senses and their range are script fields, so they are written into the NPC's script
        // block by offset.
        npc->GetScriptBlock()->SetInt(oCNpc::OFS_SENSES, senses);
        npc->GetScriptBlock()->SetInt(oCNpc::OFS_SENSESRANGE, sensesRange);
        world->InsertVob(npc);
        // Collision detection goes off before StandAt, so the NPC can be put at the exact point a
        // test asks for.
        npc->SetCollDet(false);
        StandAt(npc, at);
        made.push_back(npc);
        return npc;
    }
    // The item is created outside the world, ready for a slot or an inventory; ItemAt() is the
    // variant that also places it.
    oCItem* Item(const char* instance, uint32_t flags = 0) {
        oCItem* item = static_cast<oCObjectFactory*>(theObjectFactory)->NewItem(Index(instance));
        item->AddFlags(flags);
        made.push_back(item);
        return item;
    }
    oCItem* ItemAt(const char* instance, const zVECTOR3& at, uint32_t flags = 0) {
        // Item() has already added it to `made`. A second entry here would make TearDown release
        // it twice.
        oCItem* item = Item(instance, flags);
        world->InsertVob(item);
        item->SetCollDet(false);
        StandAt(item, at, 20.0f);
        return item;
    }
    template <class T>
    T* VobAt(const zVECTOR3& at, float height = 100.0f) {
        // Made with plain new instead of the factory, so T needs a default constructor and must
        // derive from zCVob.
        T* vob = new T();
        world->InsertVob(vob);
        vob->SetCollDet(false);
        StandAt(vob, at, height);
        made.push_back(vob);
        return vob;
    }
    oCGame* game = nullptr;
    TestWorld* world = nullptr;
    // Each entry stands for one reference that TearDown releases, so an object belongs here
    // exactly once and a test must not release that reference itself.
    std::vector<zCVob*> made;
    float savedFrame = 0.0f;
};

}  // namespace npcworld
