// The demo module's scripts on a copy of the shipped data: the game script
// compiles through the session with the reparse switch, its classes have the
// layouts the engine binds, it declares every name the engine looks up, a
// compiled copy loads back the same, and a new game on the demo level puts
// the hero, the people and the things where the scripts say.
#include "engine/camera/zAICamera.h"
#include "engine/camera/zCCSContext.h"
#include "engine/camera/zCCSManager.h"
#include "engine/camera/zCCSPlayer.h"
#include "engine/camera/zCCSProps.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/frame/zWinWindow.h"
#include "engine/render/zCamera.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zTexConvert.h"
#include "engine/render/zTexture.h"
#include "engine/script/tests/zParserAccess_testsupport.h"
#include "engine/script/zParser.h"
#include "engine/spatial/zBspTree.h"
#include "engine/startup/tests/zDemo_testsupport.h"
#include "engine/startup/tests/zEngine_testsupport.h"
#include "engine/ui/zFont.h"
#include "engine/ui/zMenu.h"
#include "engine/ui/zMenuItem.h"
#include "engine/ui/zView.h"
#include "engine/ui/zViewDialog.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zVisual.h"
#include "engine/world/zVobMisc.h"
#include "engine/world/zWaynet.h"
#include "engine/world/zWorld.h"
#include "game/ai/oAniCtrl_Human.h"
#include "game/bindings/oGameExternal.h"
#include "game/bindings/tests/oFramePicture_testsupport.h"
#include "game/cutscene/oCSManager.h"
#include "game/cutscene/oCSTrigger.h"
#include "game/items/oDialogueManager.h"
#include "game/items/oDocumentManager.h"
#include "game/items/oItem.h"
#include "game/items/oQuestLog.h"
#include "game/items/oStealContainer.h"
#include "game/items/oViewDialogItemContainer.h"
#include "game/items/oViewDialogTrade.h"
#include "game/magic/oSpellBook.h"
#include "game/npc/oFocus.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oGameClock.h"
#include "game/session/oGameOptions.h"
#include "game/session/oGame_internal.h"
#include "game/session/oInfo.h"
#include "game/session/oMenu_Log.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oRtnManager.h"
#include "game/session/oSavegame.h"
#include "game/session/oScriptLayouts.h"
#include "game/session/oSpawn.h"
#include "game/session/oWorld.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using demopicture::DrawAndRead;
using demopicture::FramePicture;

const char* const kGameScript = "CONTENT\\TARVOS.SRC";

class DemoModuleTest : public demotest::DemoRootTest {
protected:
    void SetUp() override {
        DemoRootTest::SetUp();
        if (HasFatalFailure()) return;
        zInstallObjectFactory(new oCObjectFactory());
        InstallGameScriptFunctions();
        game = new oCGame();
        ogame = game;
    }
    void TearDown() override {
        delete game;
        ogame = nullptr;
        oplayer = nullptr;
        zCScriptParser::SetReparse(false);
        DemoRootTest::TearDown();
    }
    // The game script through the session, compiled from the sources.
    bool Compile() {
        zCScriptParser::SetReparse(true);
        const bool ok = game->PrepareScriptParser(kGameScript);
        zCScriptParser::SetReparse(false);
        return ok;
    }
    zCScriptParser& Parser() { return game->GetGameParser(); }

    oCGame* game = nullptr;
};

std::vector<std::string> SymbolNames(const zCScriptParser& parser) {
    std::vector<std::string> names;
    const zCScriptSymbolTable& table = parser.GetSymbolTable();
    for (int i = 0; i < table.GetCount(); ++i) names.emplace_back(table.GetSymbol(i)->name.ToChar());
    return names;
}

TEST_F(DemoModuleTest, GameScriptCompilesWithTheLayoutsTheEngineBindsAndLoadsBack) {
    testsupport::LogCapture log;
    ASSERT_TRUE(Compile()) << testing::PrintToString(log.Lines());
    EXPECT_EQ(Parser().HasErrors(), 0);
    EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
    EXPECT_EQ(log.CountType(zERR_TYPE_FATAL), 0) << testing::PrintToString(log.Lines());

    // Every class the engine binds, with its size.
    struct ClassSize {
        const char* name;
        uint32_t size;
    };
    const ClassSize classes[] = {
        {"C_NPC", oCNpc::kScriptBlockSize},     {"C_ITEM", oScriptLayout::kItemSize},
        {"C_INFO", oScriptLayout::kInfoSize},   {"C_ITEMREACT", oScriptLayout::kItemReactSize},
        {"C_FOCUS", oScriptLayout::kFocusSize}, {"C_GILVALUES", oTGuildValues::kScriptSize},
        {"C_SPELL", oScriptLayout::kSpellSize},
    };
    for (const ClassSize& c : classes) {
        EXPECT_EQ(Parser().GetClassSize(c.name), static_cast<int>(c.size)) << c.name;
        EXPECT_EQ(Parser().VerifyClassSizeByName(c.name, static_cast<int>(c.size)), 1) << c.name;
    }
    // The members the engine reads, where it reads them. The guild values:
    // the int rows, then the two name rows, then the turn speed.
    constexpr uint32_t kGuildIntRowsSize = oTGuildValues::kNumIntRows * oTGuildValues::kNumGuilds * 4;
    constexpr uint32_t kGuildNamesSize = oTGuildValues::kNumGuilds * 20;
    struct Member {
        const char* name;
        uint32_t offset;
    };
    const Member members[] = {
        {"C_NPC.NAME", oCNpc::OFS_NAME},
        {"C_NPC.SLOT", oCNpc::OFS_SLOT},
        {"C_NPC.ATTRIBUTE", oCNpc::OFS_ATTRIBUTE},
        {"C_NPC.PROTECTION", oCNpc::OFS_PROTECTION},
        {"C_NPC.GUILD", oCNpc::OFS_GUILD},
        {"C_NPC.FIGHTTACTIC", oCNpc::OFS_FIGHTTACTIC},
        {"C_NPC.VOICE", oCNpc::OFS_VOICE},
        {"C_NPC.DAILYROUTINE", oCNpc::OFS_ROUTINE},
        {"C_NPC.SPAWNPOINT", oCNpc::OFS_SPAWNPOINT},
        {"C_NPC.AIVAR", oCNpc::OFS_AIVARS},
        {"C_NPC.WP", oCNpc::OFS_SCRIPTWP},
        {"C_NPC.NOFOCUS", oCNpc::OFS_NOFOCUS},
        {"C_ITEM.NAME", oScriptLayout::kItemName},
        {"C_ITEM.MAINFLAG", oScriptLayout::kItemMainFlag},
        {"C_ITEM.FLAGS", oScriptLayout::kItemFlags},
        {"C_ITEM.DAMAGE", oScriptLayout::kItemDamage},
        {"C_ITEM.COND_ATR", oScriptLayout::kItemConditionAttr},
        {"C_ITEM.ON_STATE", oScriptLayout::kItemOnState},
        {"C_ITEM.VISUAL", oScriptLayout::kItemVisual},
        {"C_ITEM.SCEMENAME", oScriptLayout::kItemSchemeName},
        {"C_ITEM.DESCRIPTION", oScriptLayout::kItemDescription},
        {"C_ITEM.TEXT", oScriptLayout::kItemText},
        {"C_ITEM.COUNT", oScriptLayout::kItemCount},
        {"C_ITEM.INV_ANIMATE", oScriptLayout::kItemInvAnimate},
        {"C_INFO.INFORMATION", oScriptLayout::kInfoInformation},
        {"C_INFO.DESCRIPTION", oScriptLayout::kInfoChoiceText},
        {"C_INFO.PERMANENT", oScriptLayout::kInfoPermanent},
        {"C_ITEMREACT.REACTION", oScriptLayout::kItemReactReaction},
        {"C_FOCUS.NPC_PRIO", oScriptLayout::kFocusNpcPriority},
        {"C_FOCUS.ITEM_PRIO", oScriptLayout::kFocusItemPriority},
        {"C_FOCUS.MOB_PRIO", oScriptLayout::kFocusMobPriority},
        {"C_GILVALUES.BLOOD_EMITTER", kGuildIntRowsSize},
        {"C_GILVALUES.BLOOD_TEXTURE", kGuildIntRowsSize + kGuildNamesSize},
        {"C_GILVALUES.TURN_SPEED", kGuildIntRowsSize + 2 * kGuildNamesSize},
    };
    for (const Member& m : members)
        EXPECT_EQ(zCScriptParserTestAccess::MemberOffset(Parser(), m.name), static_cast<int>(m.offset)) << m.name;

    // The compiled file, loaded without the switch: the same symbols, and
    // the class offsets the session gives still hold.
    const std::vector<std::string> compiled = SymbolNames(Parser());
    log.Clear();
    ASSERT_TRUE(game->PrepareScriptParser(kGameScript));
    EXPECT_TRUE(Parser().IsLoaded());
    EXPECT_EQ(SymbolNames(Parser()), compiled);
    for (const char* cls : {"C_NPC", "C_ITEM"})
        EXPECT_EQ(Parser().FindSymbol(cls)->GetValueWord(), oCGame::kScriptClassOffset) << cls;
    EXPECT_EQ(log.Count("Classoffset"), 0) << testing::PrintToString(log.Lines());
    EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
}

// Every name the engine looks up in the game script, with the kind it needs.
// Bram's infos load into the session's info list in their sort order; the
// ring info ends with its two choices, the last added first.
// Every item of the demo shows in the inventory and trade screens: the
// camera that frames it there stands so far off that all of the item lies
// beyond the near clipping distance of a 24-bit depth buffer (an item all
// nearer than that is not drawn at all).
TEST_F(DemoModuleTest, EveryItemLiesBeyondTheNearClipOfTheInventoryCamera) {
    ASSERT_TRUE(Compile());
    game->AssignWorld(theObjectFactory->NewWorld());
    oCWorld* world = game->AsGameWorld();
    ASSERT_NE(world, nullptr);
    const float nearClip = zCViewCamera::NearClipFor(-1.0f, 24);
    zCVisual::InitVisualClasses();
    int framed = 0;
    for (const std::string& name : SymbolNames(Parser())) {
        const int index = Parser().FindSymbolIndex(name.c_str());
        if (index < 0 || !Parser().IsInstanceOfClass(index, "C_ITEM")) continue;
        auto* item = static_cast<oCItem*>(world->CreateVobFromInstance(oCWorld::kKindItem, name.c_str()));
        ASSERT_NE(item, nullptr) << name;
        world->InsertVob(item);  // takes its visual
        if (item->GetVisual()) {
            item->SetWorldPos(zVECTOR3(0, 0, 0));
            item->RotateForInventory(1.0f);
            zCViewCamera camera;
            auto* eye = new zCVob();
            camera.SetCameraVob(eye);
            item->PlaceInventoryCamera(&camera, false);
            const float nearest = item->GetBBox3DWorld().mins.z - eye->GetWorldPos().z;
            EXPECT_GT(nearest, nearClip) << name;
            camera.SetCameraVob(nullptr);
            eye->Release();
            ++framed;
        }
        world->DetachVob(item);
        item->Release();
    }
    zCVisual::CleanupVisualClasses();
    EXPECT_GT(framed, 5);
}

TEST_F(DemoModuleTest, BramsInfosLoadInTheirSortOrder) {
    testsupport::LogCapture log;
    ASSERT_TRUE(Compile());
    game->RebuildInfoList();
    const oCInfoManager* infos = game->GetInfoList();
    ASSERT_NE(infos, nullptr);
    EXPECT_EQ(log.Count("size not compatible"), 0) << testing::PrintToString(log.Lines());

    std::string order;
    for (int i = 0; i < infos->GetCount(); ++i) {
        const oCInfo* info = infos->GetAt(i);
        if (i) {
            EXPECT_LE(infos->GetAt(i - 1)->GetSortKey(), info->GetSortKey());
        }
        if (info->GetSpeakerInstance() == Parser().FindSymbolIndex("NPC_BRAM"))
            order += (order.empty() ? "" : " ") + std::string(info->GetInstanceName());
    }
    EXPECT_EQ(order, "DIA_BRAM_HELLO DIA_BRAM_RING DIA_BRAM_LETTER DIA_BRAM_TRADE DIA_BRAM_EXIT");
    const oCInfo* hello = infos->FindByInstanceIndex(Parser().FindSymbolIndex("DIA_BRAM_HELLO"));
    ASSERT_NE(hello, nullptr);
    EXPECT_EQ(hello->GetImportance(), 1);
    const oCInfo* exit = infos->FindByInstanceIndex(Parser().FindSymbolIndex("DIA_BRAM_EXIT"));
    ASSERT_NE(exit, nullptr);
    EXPECT_TRUE(exit->IsRepeatable());
    EXPECT_EQ(std::string(exit->MenuText()), "Farewell.");

    oCInfo* ring = infos->FindByInstanceIndex(Parser().FindSymbolIndex("DIA_BRAM_RING"));
    ASSERT_NE(ring, nullptr);
    ring->RunInformation(Parser());
    std::string choices;
    for (const oCInfoChoice& c : ring->GetChoices()) choices += std::string(c.text) + ";";
    EXPECT_EQ(choices, "I will look for it.;Not now.;");
}

TEST_F(DemoModuleTest, GameScriptDeclaresEveryNameTheEngineLooksUp) {
    ASSERT_TRUE(Compile());
    enum Kind {
        Function,
        Instance,
        IntConst,
        StringConst
    };
    struct Name {
        const char* name;
        Kind kind;
        int elements;  // arrays: at least this many; 0 for any
    };
    const Name names[] = {
        {"STARTUP_GLOBAL", Function, 0},
        {"INIT_GLOBAL", Function, 0},
        {"STARTUP_DEMOLEVEL", Function, 0},
        {"INIT_DEMOLEVEL", Function, 0},
        {"B_REFRESHATINSERT", Function, 0},
        {"B_REFRESHARMOR", Function, 0},
        {"B_SETCUTSCENEPERCEPTIONS", Function, 0},
        {"INITPERCEPTIONS", Function, 0},
        {"G_CANNOTUSE", Function, 0},
        {"G_CANNOTCAST", Function, 0},
        {"B_NPCBYE", Function, 0},
        {"PLAYER_RANGED_NO_AMMO", Function, 0},
        {"PLAYER_HOTKEY_LAME_POTION", Function, 0},
        {"PLAYER_HOTKEY_LAME_HEAL", Function, 0},
        {"ZS_TALK", Function, 0},
        {"SPELL_PROCESSMANA", Function, 0},
        {"SPELL_PROCESSMANA_RELEASE", Function, 0},
        {"SELF", Instance, 0},
        {"OTHER", Instance, 0},
        {"VICTIM", Instance, 0},
        {"HERO", Instance, 0},
        {"ITEM", Instance, 0},
        {"PC_HERO", Instance, 0},
        {"GIL_VALUES", Instance, 0},
        {"ITLSTORCH", Instance, 0},
        {"ITLSTORCHBURNING", Instance, 0},
        {"ITWR_MAP_DEMOLEVEL", Instance, 0},
        {"ITWR_BRAMSLETTER", Instance, 0},
        {"SVM_0", Instance, 0},
        {"VIEW_TIME_PER_CHAR", IntConst, 1},
        {"NPC_ANGRY_TIME", IntConst, 1},
        {"NPC_DAM_DIVE_TIME", IntConst, 1},
        {"NPC_ATTACK_FINISH_DISTANCE", IntConst, 1},
        {"HAI_TIME_UNCONSCIOUS", IntConst, 1},
        {"SVM_MODULES", IntConst, 1},
        {"TEXT_FONT_20", StringConst, 1},
        {"TEXT_FONT_10", StringConst, 1},
        {"TXT_GUILDS", StringConst, oTGuildValues::kNumGuilds},
        {"TXT_TALENTS", StringConst, oCNpcTalent::NPC_TAL_MAX},
        {"TXT_TALENTS_DESC", StringConst, oCNpcTalent::NPC_TAL_MAX},
        {"TXT_TALENTS_SKILLS", StringConst, oCNpcTalent::NPC_TAL_MAX},
        {"TXT_ATTRIBUTE_DESC", StringConst, oCNpc::kNumAttributes},
        {"TXT_SPELLS", StringConst, 0},
        {"SPELLFXINSTANCENAMES", StringConst, 0},
        {"SPELLFXANILETTERS", StringConst, 0},
    };
    std::vector<std::string> wrong;
    const auto check = [&](const char* name, Kind kind, int elements) {
        const zCScriptSymbol* sym = Parser().FindSymbol(name);
        if (!sym) return wrong.push_back(std::string(name) + ": missing");
        const int type = sym->GetType();
        const bool constant = sym->HasFlag(zPAR_FLAG_CONST);
        bool ok = false;
        switch (kind) {
        case Function: ok = type == zPAR_TYPE_FUNC && constant && !sym->HasFlag(zPAR_FLAG_EXTERNAL); break;
        case Instance: ok = type == zPAR_TYPE_INSTANCE; break;
        case IntConst: ok = type == zPAR_TYPE_INT && constant; break;
        case StringConst: ok = type == zPAR_TYPE_STRING && constant; break;
        }
        if (!ok) wrong.push_back(std::string(name) + ": wrong kind");
        else if (sym->GetElementCount() < elements) wrong.push_back(std::string(name) + ": too few elements");
    };
    for (const Name& n : names) check(n.name, n.kind, n.elements);
    // The focus instances and the body-state constants, under the names the
    // engine's own tables give them.
    for (const char* focus : oCNpc::kFocusInstanceNames) check(focus, Instance, 0);
    for (int i = 0; i < oCNpc::kNumBodyStates; ++i) {
        check(oCNpc::kBodyStateNames[i], IntConst, 1);
    }
    EXPECT_TRUE(wrong.empty()) << testing::PrintToString(wrong);
}

// The entries a routine function makes, read through a parser of its own
// on the same sources whose TA records them (no other function runs).
struct RoutineEntry {
    int start = 0, stop = 0;
    std::string waypoint;
};
std::vector<RoutineEntry> recordedEntries;

int RecordRoutineEntry() {
    zCScriptParser* p = zCScriptParser::GetCurrent();
    RoutineEntry entry;
    zSTRING waypoint;
    int state = 0;
    p->PopString(waypoint);
    p->PopInt(state);
    p->PopInt(entry.stop);
    p->PopInt(entry.start);
    p->PopInstance();
    entry.waypoint = waypoint.ToChar();
    recordedEntries.push_back(entry);
    return 0;
}

int NeverCalled() {
    ADD_FAILURE() << "a routine function called another script function";
    return 0;
}

int TypeOf(char letter) {
    switch (letter) {
    case 'f': return zPAR_TYPE_FLOAT;
    case 'i': return zPAR_TYPE_INT;
    case 's': return zPAR_TYPE_STRING;
    case 'c': return zPAR_TYPE_FUNC;
    case 'n': return zPAR_TYPE_INSTANCE;
    default: return zPAR_TYPE_VOID;
    }
}

std::vector<RoutineEntry> RoutineOf(const char* routineFunction) {
    zCScriptParser parser;
    int count = 0;
    const oTScriptFunction* table = GetScriptFunctionTable(count);
    for (int row = 0; row < count; ++row) {
        std::vector<int> params;
        for (const char* c = table[row].params; *c; ++c) params.push_back(TypeOf(*c));
        params.push_back(0);
        const bool ta = std::string(table[row].name) == "TA";
        parser.RegisterExternalList(table[row].name, ta ? &RecordRoutineEntry : &NeverCalled, TypeOf(table[row].result),
                                    params.data());
    }
    recordedEntries.clear();
    if (parser.CompileSourceList(kGameScript) != 0 || parser.LinkCode() < 0) return {};
    const int index = parser.FindSymbolIndex(routineFunction);
    if (index < 0) return {};
    parser.CallScriptFunction(index);
    return recordedEntries;
}

// The waypoint an entry names for the hour (entries may pass midnight).
std::string WaypointAt(const std::vector<RoutineEntry>& entries, int hour) {
    for (const RoutineEntry& e : entries) {
        const bool inside = e.start <= e.stop ? hour >= e.start && hour < e.stop : hour >= e.start || hour < e.stop;
        if (inside) return e.waypoint;
    }
    return std::string();
}

template <class T>
T* ListedByInstance(const std::vector<T*>& list, const char* instance) {
    for (T* object : list)
        if (object->QueryInstanceName() == instance) return object;
    return nullptr;
}

float FlatDistance(const zVECTOR3& a, const zVECTOR3& b) { return std::hypot(a.x - b.x, a.z - b.z); }

// The script sets the game reads besides the game script: the menus through
// the menu system, the effect and fight scripts through parsers of their own,
// each with the layouts the engine binds.
TEST_F(DemoModuleTest, MenuEffectAndFightScriptsCompileWithTheirLayouts) {
    testsupport::LogCapture log;
    zCScriptParser::SetReparse(true);
    zCMenu::CreateParser();
    RegisterMenuScriptFunctions(*zCMenu::GetParser());
    zCMenu::Startup();
    EXPECT_TRUE(zCMenu::AreScriptClassesUsable());
    EXPECT_TRUE(zCMenu::IsItemClassUsable());
    for (const char* name : {"MENU_MAIN", "MENU_SAVEGAME_SAVE", "MENU_SAVEGAME_LOAD", "MENU_OPT_CONTROLS",
                             "MENU_OPT_CONTROLS_EXTKEYS", "MENU_STATUS", "MENU_LOG"})
        EXPECT_GE(zCMenu::GetParser()->FindSymbolIndex(name), 0) << name;
    // The items the game finds by name.
    for (const char* name : {"MENUITEM_SAVE_SLOT0",
                             "MENUITEM_SAVE_SLOT5",
                             "MENUITEM_LOAD_SLOT0",
                             "MENUITEM_LOAD_SLOT5",
                             "MENUITEM_LOADSAVE_PLAYTIME_VALUE",
                             "MENUITEM_LOADSAVE_DATETIME_VALUE",
                             "MENUITEM_LOADSAVE_LEVELNAME_VALUE",
                             "MENUITEM_LOADSAVE_GAMETIME_VALUE",
                             "MENUITEM_LOADSAVE_THUMBPIC",
                             "MENU_ITEM_PLAYERNAME",
                             "MENU_ITEM_PLAYERGUILD",
                             "MENU_ITEM_LEVEL",
                             "MENU_ITEM_EXP",
                             "MENU_ITEM_LEVEL_NEXT",
                             "MENU_ITEM_LEARN",
                             "MENU_ITEM_ATTRIBUTE_4_TITLE",
                             "MENU_ITEM_ATTRIBUTE_4",
                             "MENU_ITEM_ARMOR_4",
                             "MENU_ITEM_TALENT_7_TITLE",
                             "MENU_ITEM_TALENT_7_SKILL",
                             "MENU_ITEM_TALENT_7",
                             "MENU_ITEM_LIST_MISSIONS_ACT",
                             "MENU_ITEM_LIST_MISSIONS_OLD",
                             "MENU_ITEM_LIST_MISSIONS_FAILED",
                             "MENU_ITEM_LIST_LOG",
                             "MENU_ITEM_CONTENT_VIEWER",
                             "MENU_ITEM_DAY",
                             "MENU_ITEM_TIME"})
        EXPECT_GE(zCMenu::GetParser()->FindSymbolIndex(name), 0) << name;
    // Every key-binding command names a binding item of the same menu.
    zCScriptParser& menus = *zCMenu::GetParser();
    const zCScriptSymbolTable& table = menus.GetSymbolTable();
    for (int i = 0; i < table.GetCount(); ++i) {
        const std::string name = table.GetSymbol(i)->name.ToChar();
        if (name.rfind("MENUITEM_KEY_", 0) != 0 && name.rfind("MENUITEM_EXTKEY_", 0) != 0) continue;
        if (name.find('.') != std::string::npos || name.size() < 4 || name.compare(name.size() - 4, 4, "_INP") == 0)
            continue;
        const std::string target = name + "_INP";
        const bool binding = menus.FindSymbolIndex(target.c_str()) >= 0;
        const bool command = name.find("_BACK") != std::string::npos || name.find("_MORE") != std::string::npos ||
                             name.find("_DEFAULT") != std::string::npos ||
                             name.find("_ALTERNATIVE") != std::string::npos ||
                             name.find("_HEADING") != std::string::npos;
        EXPECT_TRUE(binding || command) << name;
    }
    zCMenu::Shutdown();

    zCScriptParser effects;
    ASSERT_EQ(effects.CompileOrLoad(zoptions->GetDirectoryText(DIR_SCRIPTS) + "SYSTEM\\VISUALFX.SRC"), 0);
    effects.LinkCode();
    EXPECT_EQ(effects.VerifyClassSizeByName("CFX_BASE", static_cast<int>(oScriptLayout::kEffectSize)), 1);
    EXPECT_EQ(effects.VerifyClassSizeByName("C_PARTICLEFXEMITKEY", static_cast<int>(oScriptLayout::kEmitKeySize)), 1);
    // Every spell's effect exists under the name the spells give it.
    zCScriptSymbol* spellEffects = Parser().FindSymbol("SPELLFXINSTANCENAMES");
    if (Compile()) spellEffects = Parser().FindSymbol("SPELLFXINSTANCENAMES");
    ASSERT_NE(spellEffects, nullptr);
    for (int i = 0; i < spellEffects->GetElementCount(); ++i) {
        zSTRING effect;
        spellEffects->GetStringValue(effect, i);
        EXPECT_GE(effects.FindSymbolIndex("SPELLFX_" + effect), 0) << effect.ToChar();
        EXPECT_GE(Parser().FindSymbolIndex("SPELL_" + effect), 0) << effect.ToChar();
    }

    zCScriptParser fight;
    ASSERT_EQ(fight.CompileOrLoad(zoptions->GetDirectoryText(DIR_SCRIPTS) + "CONTENT\\FIGHT.SRC"), 0);
    fight.LinkCode();
    int sets = 0;
    ASSERT_NE(fight.FindSymbol("MAX_FIGHTAI"), nullptr);
    fight.FindSymbol("MAX_FIGHTAI")->GetIntValue(sets);
    EXPECT_GT(sets, 0);
    const int instance = fight.FindSymbolIndex("FA_MY_W_FOCUS_0");
    ASSERT_GE(instance, 0);
    EXPECT_EQ(fight.VerifyClassSize(fight.GetClassIndex(instance), static_cast<int>(oScriptLayout::kFightMovesSize)),
              1);
    // The fight tactics of the game script are sets of the fight script.
    for (const char* tactic : {"FAI_HUMAN_COWARD", "FAI_HUMAN_NORMAL", "FAI_HUMAN_STRONG"}) {
        int value = -1;
        ASSERT_NE(Parser().FindSymbol(tactic), nullptr) << tactic;
        Parser().FindSymbol(tactic)->GetIntValue(value);
        EXPECT_GE(value, 0) << tactic;
        EXPECT_LT(value, sets) << tactic;
    }
    zCScriptParser::SetReparse(false);
    EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
    EXPECT_EQ(log.Count("size not compatible"), 0) << testing::PrintToString(log.Lines());
}

// The system scripts with loaders in the engine's start-up (sounds with the
// menu sounds, music, particle effects, camera modes) load from the shipped
// data without a size mismatch or a Fault.
class DemoEngineStartTest : public enginetest::EngineTest {
protected:
    void SetUp() override {
        injectScripts = false;
        EngineTest::SetUp();
        const std::string copyError = demotest::CopyFreshDemoData(root);
        ASSERT_TRUE(copyError.empty()) << copyError;
        SetOptionsExecutableDirectory(zSTRING((root / "SYSTEM").string()));
    }
};

TEST_F(DemoEngineStartTest, SystemScriptsLoadThroughTheirLoadersWithoutAFault) {
    enginetest::RunInChild([&] {
        testsupport::LogCapture log;
        ParseCommandLine("-zwindow -zreparse");
        ASSERT_TRUE(CreateApplicationWindow(true));
        void* window = plat::MainWindowHandle();
        ASSERT_EQ(StartEngine(window), 1);
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
        EXPECT_EQ(log.CountType(zERR_TYPE_FATAL), 0) << testing::PrintToString(log.Lines());
        EXPECT_EQ(log.Count("size not compatible"), 0) << testing::PrintToString(log.Lines());
        EXPECT_EQ(log.Count("instead of"), 0) << testing::PrintToString(log.Lines());
        ASSERT_EQ(StopEngine(), 1);
        DestroyApplicationWindow();
    });
}

// A new game on the demo level, the engine started on the shipped data.
void CheckNewGame(oCGame* game) {
    zCScriptParser& parser = game->GetGameParser();
    const auto Parser = [&]() -> zCScriptParser& { return parser; };
    zCScriptParser::SetReparse(true);
    ASSERT_TRUE(game->PrepareScriptParser(kGameScript));
    zCScriptParser::SetReparse(false);
    game->AssignWorld(theObjectFactory->NewWorld());
    game->CreateGameClock();
    testsupport::LogCapture log;
    game->LoadGame(-2, "DEMOLEVEL.VLK");
    EXPECT_EQ(log.CountType(zERR_TYPE_FATAL), 0) << testing::PrintToString(log.Lines());

    // The start-up ran once, the init functions once.
    for (const char* marker : {"CHAPTER", "WORLDS_ENTERED", "DEMOLEVEL_ENTERED"}) {
        int value = 0;
        ASSERT_NE(Parser().FindSymbol(marker), nullptr) << marker;
        Parser().FindSymbol(marker)->GetIntValue(value);
        EXPECT_EQ(value, 1) << marker;
    }
    oCWorld* world = game->AsGameWorld();
    ASSERT_NE(world, nullptr);
    zCWayNet* waynet = world->GetWayNet();
    ASSERT_NE(waynet, nullptr);
    const auto waypointPosition = [&](const std::string& name) {
        zCWaypoint* waypoint = waynet->LookupWaypoint(name.c_str());
        EXPECT_NE(waypoint, nullptr) << name;
        return waypoint ? waypoint->GetPositionWorld() : zVECTOR3(1e9f, 1e9f, 1e9f);
    };

    // The hero at the start point, the sword, a bow, a potion, and a fire-bolt rune
    // and a light scroll in his spell book.
    oCNpc* hero = oCGame::GetHero();
    ASSERT_NE(hero, nullptr);
    EXPECT_EQ(hero->QueryInstanceName(), "PC_HERO");
    zCVob* start = world->LookupVobByName("START");
    ASSERT_NE(start, nullptr);
    EXPECT_LT(FlatDistance(hero->GetWorldPos(), start->GetWorldPos()), 50.0f);
    EXPECT_EQ(hero->QueryAttribute(oCNpc::ATR_MANA_MAX), 20);
    ASSERT_NE(hero->QuerySpellBook(), nullptr);
    EXPECT_EQ(hero->QuerySpellBook()->GetNumSpells(), 2);
    std::vector<std::string> pack;
    for (int i = 0; i < hero->QueryInventory().GetNumItems(); ++i)
        pack.emplace_back(hero->QueryInventory().GetItem(i)->QueryInstanceName().ToChar());
    EXPECT_EQ(pack,
              (std::vector<std::string>{"ITMW_SWORD", "ITRW_BOW_SHORT", "ITPO_HEALTH", "ITRU_FIREBOLT", "ITSC_LIGHT"}));
    if (!IsPlaceholderScriptFunction("Mdl_SetVisualBody")) {
        EXPECT_EQ(hero->QueryVisualName(), "HUMANS.MDS");
        EXPECT_EQ(hero->QueryBodyMeshName(), "HUM_BODY");
        EXPECT_EQ(hero->QueryHeadMeshName(), "HUM_HEAD");
    }

    // The six focus modes bound from the module's instances, the normal one
    // current: ranges squared, the longest range kept as it stands.
    ASSERT_NE(oCFocusMode::GetCurrent(), nullptr);
    EXPECT_EQ(oCFocusMode::GetModeName(), "FOCUS_NORMAL");
    for (int i = 0; i < oCFocusMode::kNumModes; ++i) {
        const oCFocusMode* mode = oCFocusMode::GetMode(i);
        const zCScriptSymbol* instance = Parser().FindSymbol(oCNpc::kFocusInstanceNames[i]);
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(mode->GetInstanceName(), instance->name);
        // Every mode focuses characters; its range reaches them.
        EXPECT_TRUE(mode->IsKindEnabled(oCFocusMode::kKindNpc)) << i;
        EXPECT_GE(mode->GetMaxRange() * mode->GetMaxRange(), mode->GetNpcFarRange2()) << i;
        EXPECT_GT(mode->GetNpcFarRange2(), 0.0f) << i;
    }
    const oCFocusMode* normal = oCFocusMode::GetMode(0);
    EXPECT_TRUE(normal->IsKindEnabled(oCFocusMode::kKindItem));
    EXPECT_TRUE(normal->IsKindEnabled(oCFocusMode::kKindMob));
    EXPECT_FALSE(oCFocusMode::GetMode(1)->IsKindEnabled(oCFocusMode::kKindItem));  // a weapon drawn
    // The normal mode reaches a character 500 units away, not one 700 away.
    EXPECT_TRUE(normal->IsInDistance(oCFocusMode::kKindNpc, 500.0f * 500.0f));
    EXPECT_FALSE(normal->IsInDistance(oCFocusMode::kKindNpc, 700.0f * 700.0f));

    // Each character where its routine puts it at eight in the morning.
    int day = -1, hour = -1, minute = -1;
    game->GetWorldTime(day, hour, minute);
    ASSERT_EQ(hour, 8);
    const struct {
        const char* instance;
        const char* routine;
    } people[] = {{"NPC_BRAM", "RTN_START_1"}, {"NPC_GUARD", "RTN_START_2"}};
    for (const auto& person : people) {
        const std::vector<RoutineEntry> routine = RoutineOf(person.routine);
        ASSERT_EQ(routine.size(), 2u) << person.routine;
        const std::string waypoint = WaypointAt(routine, hour);
        ASSERT_FALSE(waypoint.empty()) << person.routine;
        oCNpc* npc = ListedByInstance(world->GetNpcList(), person.instance);
        ASSERT_NE(npc, nullptr) << person.instance;
        EXPECT_EQ(npc->GetHomeWorld(), world) << person.instance;
        // At the waypoint, or the nearest free place to it: no other
        // waypoint lies nearer.
        std::string nearest;
        float best = 1e30f;
        for (zCWaypoint* candidate : waynet->GetWaypointList()) {
            const float d = FlatDistance(npc->GetWorldPos(), candidate->GetPositionWorld());
            if (d < best) best = d, nearest = candidate->GetName().ToChar();
        }
        EXPECT_EQ(nearest, waypoint) << person.instance;
        EXPECT_LT(FlatDistance(npc->GetWorldPos(), waypointPosition(waypoint)), 150.0f) << person.instance;
        // Day and night entries name different places.
        EXPECT_NE(WaypointAt(routine, 23), waypoint) << person.routine;
    }
    // The guard carries his sword and his bow equipped, and his arrows.
    oCNpc* guard = ListedByInstance(world->GetNpcList(), "NPC_GUARD");
    ASSERT_NE(guard, nullptr);
    ASSERT_EQ(guard->QueryInventory().GetNumItems(), 3);
    int equipped = 0;
    for (int i = 0; i < 3; ++i) equipped += guard->QueryInventory().GetItem(i)->TestFlags(oCItem::ITEM_ACTIVE) ? 1 : 0;
    EXPECT_EQ(equipped, 2);

    // The potion near the start, the torch, the map, the letter and the
    // storeroom key in the world.
    const struct {
        const char* instance;
        const char* waypoint;
    } things[] = {{"ITPO_HEALTH", "WP_ROOM_CENTRE"},
                  {"ITLSTORCH", "WP_ROOM_DOOR"},
                  {"ITWR_MAP_DEMOLEVEL", "WP_CORRIDOR"},
                  {"ITWR_BRAMSLETTER", "WP_ROOM_DOOR"},
                  {"ITKE_STOREROOM", "WP_ROOM_DOOR"}};
    for (const auto& thing : things) {
        oCItem* item = ListedByInstance(world->GetItemList(), thing.instance);
        ASSERT_NE(item, nullptr) << thing.instance;
        EXPECT_EQ(item->GetHomeWorld(), world) << thing.instance;
        EXPECT_LT(FlatDistance(item->GetWorldPos(), waypointPosition(thing.waypoint)), 1.0f) << thing.instance;
    }
    oCItem* potion = ListedByInstance(world->GetItemList(), "ITPO_HEALTH");
    EXPECT_LT(FlatDistance(potion->GetWorldPos(), start->GetWorldPos()), 300.0f);
}

// The things lying in the running world: instance name, place and amount.
struct Thing {
    std::string instance;
    zVECTOR3 place;
    int amount = 0;
};
std::vector<Thing> ThingsOf(oCWorld* world) {
    std::vector<Thing> things;
    for (oCItem* item : world->GetItemList())
        if (item->GetHomeWorld() == world)
            things.push_back({item->GetInstanceName().ToChar(), item->GetWorldPos(), item->GetAmount()});
    std::sort(things.begin(), things.end(), [](const Thing& a, const Thing& b) { return a.instance < b.instance; });
    return things;
}

// The demo level's things keep instance, place and amount through a save
// and a load of the running game, and so does the quest log.
void CheckThingsSurviveASaveAndLoad(oCGame* game) {
    oCSavegameManager manager;
    game->SetSavegameManager(&manager);
    manager.Reinit();
    const std::vector<Thing> before = ThingsOf(game->AsGameWorld());
    ASSERT_EQ(before.size(), 5u);
    for (const Thing& thing : before) EXPECT_EQ(thing.amount, 1) << thing.instance;
    // The description the game manager gives a save.
    manager.GetSlotInfo(2)->title = "Things";
    manager.GetSlotInfo(2)->worldName = "DEMOLEVEL";
    manager.GetSlotInfo(2)->timeDay = 1;
    game->GetQuestLog()->CreateTopic("Bram's ring", zELogSection_Missions);
    game->GetQuestLog()->AddEntry("Bram's ring", "Lost near the room.");
    ASSERT_TRUE(game->WriteSavegameSlot(2, true));
    ListedByInstance(game->AsGameWorld()->GetItemList(), "ITPO_HEALTH")->SetWorldPos(zVECTOR3(0, 0, 0));
    game->GetQuestLog()->CreateTopic("After the save", zELogSection_Notes);
    ASSERT_TRUE(game->ReadSavegameSlot(2, true));
    // The quest log is the saved one.
    ASSERT_EQ(game->GetQuestLog()->GetTopics().size(), 1u);
    EXPECT_EQ(game->GetQuestLog()->GetTopics().front()->EntriesText(), "Lost near the room.");
    const std::vector<Thing> after = ThingsOf(game->AsGameWorld());
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].instance, before[i].instance);
        EXPECT_EQ(after[i].amount, before[i].amount) << after[i].instance;
        EXPECT_LT((after[i].place - before[i].place).Length(), 1.0f) << after[i].instance;
    }
    game->SetSavegameManager(nullptr);
}

// An item drawn into a 2D view (as the inventory draws its cells): its
// pixels inside the view's cell, the cleared colour outside, and the private
// world empty again afterwards.
// What an item drawn into the top left quarter of the screen covers: the
// box around its pixels, their count, and any pixel outside the quarter.
struct DrawnItem {
    int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1, count = 0, outside = 0;
    int Width() const { return x1 - x0 + 1; }
    int Height() const { return y1 - y0 + 1; }
    // The share of its box the item covers, and the box's height to width.
    double Fill() const { return count > 0 ? static_cast<double>(count) / (Width() * Height()) : 0.0; }
    double Aspect() const { return count > 0 ? static_cast<double>(Height()) / Width() : 0.0; }
};

DrawnItem DrawItemIntoAView(const char* instance) {
    DrawnItem drawn;
    auto* item = new oCItem(instance, 1);
    EXPECT_EQ(item->GetInstanceName(), zSTRING(instance));
    auto* renderWorld = new zCWorld();
    auto* cell = new zCView(0, 0, 4096, 4096, VIEW_WINDOW);  // the top left quarter of the screen
    zCView::screenView->AddChild(cell);
    const zRGBA cleared(255, 0, 255, 255);
    zrenderer->StartFrame();
    zrenderer->Vid_Clear(cleared, 3);
    item->RenderToView(renderWorld, cell, false);
    zrenderer->FinishFrame();
    zrenderer->Vid_Present(1, nullptr, nullptr);
    zCView::screenView->RemoveChild(cell);
    delete cell;
    EXPECT_EQ(renderWorld->GetVobCount(), 0);
    EXPECT_EQ(renderWorld->CountSubtreeNodes(renderWorld->GetGlobalVobTree()), 1);  // the root alone
    renderWorld->Release();
    item->Release();

    zCTexConGeneric picture;
    if (zrenderer->Vid_GetFrontBufferCopy(picture) != 1) return drawn;
    const zTTexInfo info = picture.GetTextureInfo();
    void* buffer = nullptr;
    int pitch = 0;
    picture.Lock(zTEX_LOCK_READ);
    if (picture.GetTextureBuffer(0, buffer, pitch))
        for (int y = 0; y < info.height; ++y)
            for (int x = 0; x < info.width; ++x) {
                const uint8_t* p = static_cast<uint8_t*>(buffer) + y * pitch + x * 4;  // BGRA
                if (p[0] == 255 && p[1] == 0 && p[2] == 255) continue;
                if (x >= info.width / 2 || y >= info.height / 2) {
                    ++drawn.outside;
                    continue;
                }
                drawn.x0 = std::min(drawn.x0, x), drawn.y0 = std::min(drawn.y0, y);
                drawn.x1 = std::max(drawn.x1, x), drawn.y1 = std::max(drawn.y1, y);
                ++drawn.count;
            }
    picture.Unlock();
    return drawn;
}

// Each of the demo's items draws into an inventory cell with a mesh of its
// own shape: long and thin, or round, but never the square block of a
// crate (which fills nearly all of a box about as high as wide).
void CheckTheItemsDrawIntoAViewInTheirOwnShapes() {
    ASSERT_NE(zrenderer, nullptr);
    ASSERT_NE(zCView::screenView, nullptr);
    for (const char* instance : {"ITMW_SWORD", "ITRW_BOW_SHORT", "ITRW_ARROW", "ITPO_HEALTH", "ITLSTORCH",
                                 "ITKE_STOREROOM", "ITRU_FIREBOLT"}) {
        SCOPED_TRACE(instance);
        const DrawnItem drawn = DrawItemIntoAView(instance);
        EXPECT_GT(drawn.count, 50) << "nothing drawn";
        EXPECT_EQ(drawn.outside, 0);
        const bool blockLike = drawn.Fill() > 0.75 && drawn.Aspect() > 0.75 && drawn.Aspect() < 1.33;
        EXPECT_FALSE(blockLike) << "a block: " << drawn.Width() << " x " << drawn.Height() << ", "
                                << static_cast<int>(drawn.Fill() * 100) << "% filled";
    }
}

// The colour (red, green, blue, alpha) of a pixel of a 24- or 32-bit TGA
// image of the demo data (uncompressed or run-length coded), counted from
// the image's top-left; alpha -1 when the file cannot be read.
std::array<int, 4> DemoImagePixel(const std::string& file, int x, int y, int* width = nullptr) {
    std::ifstream in(demotest::SourceData() / file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 18) return {0, 0, 0, -1};
    const auto byte = [&](size_t i) { return i < bytes.size() ? static_cast<int>(static_cast<uint8_t>(bytes[i])) : 0; };
    const int type = byte(2), w = byte(12) | byte(13) << 8, h = byte(14) | byte(15) << 8, bpp = byte(16) / 8;
    if (width) *width = w;
    if (x < 0 || y < 0 || x >= w || y >= h || (bpp != 3 && bpp != 4) || (type != 2 && type != 10)) return {0, 0, 0, -1};
    const size_t wanted = static_cast<size_t>((byte(17) & 0x20) ? y : h - 1 - y) * w + x;
    // Walk the pixels in file order up to the wanted one.
    size_t at = 18 + static_cast<size_t>(byte(0)), index = 0;
    while (at < bytes.size()) {
        size_t count = 1;
        bool repeat = false;
        if (type == 10) {
            const int head = byte(at++);
            count = (head & 0x7F) + 1;
            repeat = (head & 0x80) != 0;
        } else {
            count = wanted - index + 1;
        }
        if (wanted < index + count) {
            const size_t pixel = at + (repeat ? 0 : (wanted - index) * bpp);
            if (pixel + bpp > bytes.size()) break;
            return {byte(pixel + 2), byte(pixel + 1), byte(pixel), bpp == 4 ? byte(pixel + 3) : 255};
        }
        at += (repeat ? 1 : count) * bpp;
        index += count;
    }
    return {0, 0, 0, -1};
}

// Reading the demo's letter shows its page with the text and notes it in
// the quest log; using the map shows the marker where the hero stands.
void CheckTheDemoDocuments(oCGame* game) {
    zCScriptParser& parser = game->GetGameParser();
    oCNpc* hero = oCGame::GetHero();
    ASSERT_NE(hero, nullptr);
    oCDocumentManager* docs = game->GetDocumentManager();
    const auto use = [&](const char* function) {
        parser.BindInstance("SELF", hero->GetScriptBlock());
        const int index = parser.FindSymbolIndex(function);
        ASSERT_GE(index, 0) << function;
        parser.CallScriptFunction(index);
    };
    game->GetQuestLog()->CreateTopic("Bram's ring", zELogSection_Missions);
    use("USEITWR_BRAMSLETTER");
    ASSERT_EQ(docs->GetNumDocuments(), 1);
    EXPECT_TRUE(docs->IsShowing());
    EXPECT_TRUE(hero->IsMoveLocked());
    oCViewDocument* page = docs->GetDocument(0)->GetPage(0);
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->GetTexture(), nullptr);
    EXPECT_EQ(page->GetTexture()->GetObjectName(), "LETTER.TGA");
    int w = 0, h = 0;
    page->GetTexture()->GetDimensions(w, h);
    EXPECT_EQ(w, 256);
    ASSERT_GE(page->GetLines().size(), 3u);
    EXPECT_EQ(page->GetLines()[0]->text, "Bram,");
    // The letter's sentence is broken into lines that stay inside the page's text area, in an
    // ink that shows on the parchment (the glyphs' own colour times the line's colour).
    {
        int x0, y0, x1, y1;
        page->GetTextRect(x0, y0, x1, y1);
        int ppx, ppy, ppw, pph;
        page->GetPixelRect(ppx, ppy, ppw, pph);
        EXPECT_GE(page->GetLines().size(), 5u) << "the sentence was not broken into lines";
        for (const zCViewPrintLine* line : page->GetLines()) {
            ASSERT_NE(line->font, nullptr);
            const int right = ppx + line->x + line->font->GetTextWidth(line->text);
            EXPECT_LE(right, x1) << line->text;
            EXPECT_LE(ppy + line->y + line->font->GetHeight(), y1) << line->text;
            // The ink of the glyphs: an opaque pixel of the font image (the grid
            // between the cells has no green; ink always has).
            // The font's image beside its description: the same name, ".TGA".
            const std::string fontFile = "_WORK/DATA/TEXTURES/_FONTS_32BIT_NOMIP/" +
                                         std::filesystem::path(line->font->GetFontFileName().ToChar()).stem().string() +
                                         ".TGA";
            std::array<int, 4> ink{0, 0, 0, -1};
            int fontWidth = 0;
            DemoImagePixel(fontFile, 0, 0, &fontWidth);
            for (int ty = 0; ty < 64 && !(ink[3] >= 200 && ink[1] > 0); ++ty)
                for (int tx = 0; tx < fontWidth && !(ink[3] >= 200 && ink[1] > 0); ++tx)
                    ink = DemoImagePixel(fontFile, tx, ty);
            ASSERT_GE(ink[3], 200) << fontFile;
            const float shade =
                (ink[0] * line->color.r + ink[1] * line->color.g + ink[2] * line->color.b) / (3 * 255.0f);
            EXPECT_LT(shade, 110.0f) << "light ink on parchment: " << line->text;
        }
    }
    const oCQuestLogTopic* topic = game->GetQuestLog()->FindTopic("Bram's ring");
    ASSERT_NE(topic, nullptr);
    ASSERT_FALSE(topic->entries.empty());
    EXPECT_EQ(std::string(topic->entries.back().ToChar()),
              "A letter in the room says the guard at the mouth of the valley keeps the ring.");
    docs->HandleInput(28);  // Return closes it
    EXPECT_EQ(docs->GetNumDocuments(), 0);
    EXPECT_FALSE(hero->IsMoveLocked());

    // The map: the level's box maps onto the page, the marker's centre on
    // the hero's place.
    use("USEITWR_MAP_DEMOLEVEL");
    auto* map = zDYNAMIC_CAST<oCViewDocumentMap>(docs->GetDocument(0));
    ASSERT_NE(map, nullptr);
    ASSERT_NE(map->GetMarkerPage(), nullptr);
    ASSERT_NE(map->GetMarker()->GetTexture(), nullptr);
    const zTBspBase* root = game->AsGameWorld()->GetBspTree()->GetRoot();
    ASSERT_NE(root, nullptr);
    int px, py, pw, ph, mx, my, mw, mh;
    map->GetMarkerPage()->GetPixelRect(px, py, pw, ph);
    map->GetMarker()->GetPixelRect(mx, my, mw, mh);
    const zVECTOR3 pos = hero->GetWorldPos();
    const float fx = (pos.x - root->bbox.mins.x) / (root->bbox.maxs.x - root->bbox.mins.x);
    const float fz = (root->bbox.maxs.z - pos.z) / (root->bbox.maxs.z - root->bbox.mins.z);
    EXPECT_NEAR(mx + mw / 2, px + fx * pw, 1.5);
    EXPECT_NEAR(my + mh / 2, py + fz * ph, 1.5);
    // The drawing agrees: where the marker stands (the hero starts in the room) the map
    // shows the room's grey, not the meadow, the road or bare parchment.
    ASSERT_NE(map->GetMarkerPage()->GetTexture(), nullptr);
    EXPECT_EQ(map->GetMarkerPage()->GetTexture()->GetObjectName(), "MAP_DEMOLEVEL.TGA");
    int tw = 0;
    DemoImagePixel("_WORK/DATA/TEXTURES/DESKTOP/MAP_DEMOLEVEL.TGA", 0, 0, &tw);
    ASSERT_GT(tw, 0);
    const std::array<int, 4> under = DemoImagePixel("_WORK/DATA/TEXTURES/DESKTOP/MAP_DEMOLEVEL.TGA",
                                                    (mx + mw / 2 - px) * tw / pw, (my + mh / 2 - py) * tw / ph);
    EXPECT_EQ(under, (std::array<int, 4>{128, 128, 136, 255})) << "not the room's grey";
    docs->CloseDocuments();
}

TEST_F(DemoEngineStartTest, NewGameOnTheDemoLevelPlacesTheHeroThePeopleAndTheThings) {
    enginetest::RunInChild([&] {
        ParseCommandLine("-zwindow");
        ASSERT_TRUE(CreateApplicationWindow(true));
        void* window = plat::MainWindowHandle();
        ASSERT_EQ(StartEngine(window), 1);
        zInstallObjectFactory(new oCObjectFactory());
        InstallGameScriptFunctions();
        auto* game = new oCGame();
        ogame = game;
        CheckNewGame(game);
        CheckThingsSurviveASaveAndLoad(game);
        CheckTheDemoDocuments(game);
        CheckTheItemsDrawIntoAViewInTheirOwnShapes();
        delete game;
        ogame = nullptr;
        oplayer = nullptr;
    });
}

// The demo's people live by their routines: at the start each stands at
// its routine's waypoint in the routine's state; the clock passing an
// entry's start switches the state; the hero walking away (the ranges set
// smaller) takes a character out, coming back brings it in again at its
// routine position.
void CheckRoutinesOfTheDemoPeople(oCGame* game) {
    zCScriptParser& parser = game->GetGameParser();
    zCScriptParser::SetReparse(true);
    ASSERT_TRUE(game->PrepareScriptParser(kGameScript));
    zCScriptParser::SetReparse(false);
    game->AssignWorld(theObjectFactory->NewWorld());
    game->CreateGameClock();
    game->LoadGame(-2, "DEMOLEVEL.VLK");
    oCWorld* world = game->AsGameWorld();
    ASSERT_NE(world, nullptr);
    zCWayNet* waynet = world->GetWayNet();
    ASSERT_NE(waynet, nullptr);
    oCNpc* hero = oCGame::GetHero();
    ASSERT_NE(hero, nullptr);
    oCNpc* bram = ListedByInstance(world->GetNpcList(), "NPC_BRAM");
    oCNpc* guard = ListedByInstance(world->GetNpcList(), "NPC_GUARD");
    ASSERT_TRUE(bram && guard);
    const auto state = [&](oCNpc* npc) {
        zCScriptSymbol* symbol = parser.GetSymbolByIndex(npc->GetRunningStateFunc());
        return symbol ? std::string(symbol->name.ToChar()) : std::string("none");
    };
    const auto at = [&](oCNpc* npc, const char* waypoint) {
        zCWaypoint* wp = waynet->LookupWaypoint(waypoint);
        return wp && FlatDistance(npc->GetWorldPos(), wp->GetPositionWorld()) < 150.0f;
    };

    // A new game at 8:00.
    EXPECT_EQ(state(bram), "ZS_STAND");
    EXPECT_EQ(state(guard), "ZS_GUARD");
    EXPECT_TRUE(at(bram, "WP_TERRAIN_EAST"));
    EXPECT_TRUE(at(guard, "WP_MOUTH"));
    EXPECT_EQ(bram->GetWaypointName(), "WP_TERRAIN_EAST");

    // Shortly before eight in the evening, then past it: Bram goes to sleep.
    // (A frame of AI takes up the routine states queued by the new time.)
    game->SetWorldTime(0, 19, 59);
    EXPECT_EQ(state(bram), "ZS_STAND");
    for (oCNpc* npc : {bram, guard}) npc->state.DoAIState();
    game->GetGameClock()->AdvanceBy(oCGameClock::kUnitsPerMinute * 1.5f);
    EXPECT_EQ(state(bram), "ZS_SLEEP");
    EXPECT_EQ(bram->GetWaypointName(), "WP_ROOM_SOUTH");
    EXPECT_EQ(state(guard), "ZS_GUARD");

    // Past ten the guard keeps the door: his routine state starts and walks
    // him there, the sword his instance equipped still at his side.
    game->SetWorldTime(0, 21, 59);
    guard->state.DoAIState();
    guard->AbortActions();  // he stands at his post already
    game->GetGameClock()->AdvanceBy(oCGameClock::kUnitsPerMinute * 1.5f);
    EXPECT_EQ(state(guard), "ZS_STAND");
    EXPECT_EQ(guard->GetScriptBlock()->GetString(oCNpc::OFS_SCRIPTWP), "WP_ROOM_DOOR");
    zCEventManager* orders = guard->GetEventManager();
    ASSERT_NE(orders, nullptr);
    const auto walkingToTheDoor = [orders] {
        for (int i = 0; i < orders->CountMessages(); ++i)
            if (auto* move = zDYNAMIC_CAST<oCMsgMovement>(orders->MessageAt(i));
                move && move->GetSubType() == oCMsgMovement::EV_GOROUTE && move->targetName == "WP_ROOM_DOOR")
                return true;
        return false;
    };
    for (int step = 0; step < 3 && !walkingToTheDoor(); ++step) guard->state.DoAIState();
    EXPECT_TRUE(walkingToTheDoor());
    EXPECT_TRUE(guard->state.IsInRoutine());
    auto* sword = zDYNAMIC_CAST<oCItem>(guard->QueryInSlot("ZS_SWORD"));
    ASSERT_NE(sword, nullptr);
    EXPECT_EQ(sword->QueryInstanceName(), "ITMW_SWORD");
    EXPECT_TRUE(sword->TestFlags(oCItem::ITEM_ACTIVE));

    // The hero walks far off with smaller ranges: Bram leaves the world.
    oCNpcSpawner::SetInsertRange(1500.0f);
    oCNpcSpawner::SetRemoveRange(2000.0f);
    // The camera (the spawn centre while its AI runs) goes with the hero.
    const auto walkTo = [&](const zVECTOR3& place) {
        hero->SetWorldPos(place);
        if (zCAICamera* ai = zCAICamera::ActiveInstance(); ai && ai->GetCameraVob())
            ai->GetCameraVob()->SetWorldPos(place);
    };
    // Bram talks while the dialogue camera runs: taken out that far, he is
    // reported (once: the guard does not talk), and leaves all the same.
    zCAICamera* cameraAI = zCAICamera::ActiveInstance();
    ASSERT_NE(cameraAI, nullptr);
    cameraAI->SwitchMode("CAMMODDIALOG", {hero, bram});
    ASSERT_EQ(cameraAI->GetCurrentModeName(), "CAMMODDIALOG");
    bram->state.StartStateByName("ZS_TALK", true);
    ASSERT_EQ(state(bram), "ZS_TALK");
    testsupport::LogCapture talkLog;
    walkTo(hero->GetWorldPos() + zVECTOR3(0, 0, 100000));
    game->GetSpawner()->CheckAll(false);
    EXPECT_EQ(talkLog.Count("U:SPAWN:Shitty DialogCam is not in valid range... >30m. Your dialog-npc may disappear..."),
              1);
    cameraAI->SwitchMode("CAMMODNORMAL");
    EXPECT_EQ(bram->GetHomeWorld(), nullptr);
    EXPECT_EQ(guard->GetHomeWorld(), nullptr);
    // Back beside where Bram's routine puts him: he is there again.
    const zVECTOR3 routinePos = game->GetRoutineManager()->GetRoutinePos(bram);
    walkTo(routinePos + zVECTOR3(300, 0, 0));
    game->GetSpawner()->CheckAll(false);
    ASSERT_EQ(bram->GetHomeWorld(), world);
    EXPECT_LT(FlatDistance(bram->GetWorldPos(), routinePos), 150.0f);
    oCNpcSpawner::SetInsertRange(oCNpcSpawner::kDefaultInsertRange);
    oCNpcSpawner::SetRemoveRange(oCNpcSpawner::kDefaultRemoveRange);
}

TEST_F(DemoEngineStartTest, TheDemoPeopleFollowTheirRoutinesAndTheSpawner) {
    enginetest::RunInChild([&] {
        ParseCommandLine("-zwindow");
        ASSERT_TRUE(CreateApplicationWindow(true));
        void* window = plat::MainWindowHandle();
        ASSERT_EQ(StartEngine(window), 1);
        zInstallObjectFactory(new oCObjectFactory());
        InstallGameScriptFunctions();
        auto* game = new oCGame();
        ogame = game;
        CheckRoutinesOfTheDemoPeople(game);
        delete game;
        ogame = nullptr;
        oplayer = nullptr;
    });
}

// Steps the demo session frame by frame through a conversation and picks
// lines of its choice list by their text.
struct Conversation {
    oCGame* game;
    oCDialogueManager* talk;

    template <class Done>
    bool RunUntil(const Done& done) {
        for (int i = 0; i < 600 && !done(); ++i) {
            game->DrawFrame();
            // The queues run with the world's rendering, which needs a camera
            // these tests have not set up.
            zCEventManager::ProcessActiveManagers();
        }
        return done();
    }
    // The list of the given mode waits for a line.
    bool Waits(int mode) const { return talk->IsWaitingForSelection() && talk->GetMode() == mode; }
    std::vector<std::string> Lines() const {
        std::vector<std::string> out;
        for (zCViewPrintLine* line : talk->GetChoiceView()->GetLines()) out.emplace_back(line->text);
        return out;
    }
    void Choose(const std::string& text) {
        const std::vector<std::string> shown = Lines();
        const auto it = std::find(shown.begin(), shown.end(), text);
        ASSERT_NE(it, shown.end()) << text << " among " << testing::PrintToString(shown);
        const int index = static_cast<int>(it - shown.begin());
        talk->GetChoiceView()->HandleInput(index == 0 ? 11 : index + 1);  // the number key
        talk->GetChoiceView()->HandleInput(28);  // Return
        game->DrawFrame();
    }
};

// The trade screen on the picture: Bram's goods along the left edge and the
// hero's inventory along the right edge (the crates of their items in the
// upper half of each side), the selected good highlighted on the left and
// described in the box below with its price on the last number line (an
// arrow shows its price alone, bread its hit points and its price), the
// hero's title showing his gold; with the focus on the right the highlight
// moves there.
void CheckTheTradeScreensOfBram(oCGame* game, oCViewDialogTrade* trade) {
    using Rgb = FramePicture::Rgb;
    const auto wood = [](const Rgb& c) { return c.r > c.b + 30 && c.r > 40; };
    // The highlighted slot's light frame is cream, the wood of the crates darker.
    const auto highlight = [](const Rgb& c) { return c.r > 200 && c.g > 200 && c.b > 150 && c.r - c.b >= 25; };
    const auto ink = [](const Rgb& c) { return c.r > 150 && std::abs(c.r - c.g) < 20 && std::abs(c.r - c.b) < 20; };
    const auto green = [](const Rgb& c) { return c.g > c.r + 12 && c.g > c.b + 12; };
    oCStealContainer* goods = trade->GetGoods();
    oCNpcInventory& inventory = oCGame::GetHero()->QueryInventory();
    ASSERT_EQ(goods->GetSelection(), 0);
    ASSERT_EQ(goods->GetSelectedItem()->GetInstanceName(), "ITRW_ARROW");
    FramePicture shot = DrawAndRead(game);
    ASSERT_GT(shot.width, 0);
    const int w = shot.width, h = shot.height;

    const FramePicture::Box leftItems = shot.Find(wood, 0, 0, w / 2, h / 2);
    const FramePicture::Box rightItems = shot.Find(wood, w / 2, 0, w, h / 2);
    EXPECT_GT(leftItems.count, 100) << "no goods drawn on the left";
    EXPECT_LT(leftItems.x0, w / 4);
    EXPECT_GT(rightItems.count, 100) << "no inventory drawn on the right";
    EXPECT_GT(rightItems.x1, 3 * w / 4);
    const FramePicture::Box lit = shot.Find(highlight, 0, 0, w, h / 2);
    EXPECT_GT(lit.count, 0) << "no highlighted cell";
    EXPECT_LT(lit.x1, w / 2) << "the goods have the focus";
    EXPECT_EQ(inventory.GetName(), "Gold: 20");
    EXPECT_EQ(goods->GetName(), "Bram");

    // The description box: the buy screens' green along the bottom edge,
    // wider than the goods' grid; the right end of its rows holds the
    // numbers of the selected good's lines.
    const auto numberLines = [&](const FramePicture& picture) {
        const FramePicture::Box bottom = picture.Find(green, 0, h - h / 10, w, h);
        if (bottom.count == 0) return -1;
        const int x0 = bottom.x0 + (bottom.x1 - bottom.x0) * 19 / 20, x1 = bottom.x1 + 1;
        const FramePicture::Box end = picture.Find(green, x0, 0, x1, h);
        return picture.CountRowRuns(ink, x0, end.y0, x1, end.y1 + 1);
    };
    EXPECT_EQ(numberLines(shot), 1) << "the arrow's price";
    goods->NextItem();
    ASSERT_EQ(goods->GetSelectedItem()->GetInstanceName(), "ITFO_BREAD");
    EXPECT_EQ(numberLines(DrawAndRead(game)), 2) << "the bread's hit points and price";

    trade->SetFocus(oCViewDialogTrade::FOCUS_RIGHT);
    const FramePicture right = DrawAndRead(game);
    const FramePicture::Box moved = right.Find(highlight, 0, 0, w, h / 2);
    EXPECT_GT(moved.count, 0);
    EXPECT_GT(moved.x0, w / 2) << "the inventory has the focus";
    trade->SetFocus(oCViewDialogTrade::FOCUS_LEFT);
}

// The hero talks to Bram: Bram greets him, the choice list offers the
// trade, the hero buys bread with gold and sells the bread back, leaves the
// trade screen and says farewell; the gold matches the prices.
void CheckTalkAndTradeWithBram(oCGame* game) {
    zCScriptParser::SetReparse(true);
    ASSERT_TRUE(game->PrepareScriptParser(kGameScript));
    zCScriptParser::SetReparse(false);
    game->AssignWorld(theObjectFactory->NewWorld());
    game->CreateGameClock();
    game->LoadGame(-2, "DEMOLEVEL.VLK");
    oCWorld* world = game->AsGameWorld();
    ASSERT_NE(world, nullptr);
    oCNpc* hero = oCGame::GetHero();
    oCNpc* bram = ListedByInstance(world->GetNpcList(), "NPC_BRAM");
    ASSERT_TRUE(hero && bram);
    const int goldIndex = game->GetGameParser().FindSymbolIndex("ITMI_GOLD");
    const int breadIndex = game->GetGameParser().FindSymbolIndex("ITFO_BREAD");
    auto* purse = static_cast<oCItem*>(world->CreateVobFromInstance(oCWorld::kKindItem, "ITMI_GOLD"));
    purse->SetAmount(20);
    hero->QueryInventory().Insert(purse);
    purse->Release();
    const int bramGold = bram->QueryInventory().GetAmount(goldIndex);
    const int bramBread = bram->QueryInventory().GetAmount(breadIndex);

    oCDialogueManager* talk = game->GetDialogueManager();
    game->SetForcedFrameTime(0.1f);
    Conversation conversation{game, talk};
    const auto runUntil = [&](const auto& done) { return conversation.RunUntil(done); };
    const auto listShown = [&] { return conversation.Waits(oCDialogueManager::INFO_MGR_MODE_INFO); };
    const auto state = [&] {
        talk->PrintDebugState();
        std::string out;
        for (zCViewPrintLine* line : talk->GetDebugView()->GetLines()) out += std::string(line->text) + "\n";
        for (oCNpc* npc : {bram, hero}) {
            zCEventManager* queue = npc->GetEventManager(1);
            out += std::string(npc->GetName()) + (npc->GetHomeWorld() ? " in the world\n" : " out of the world\n");
            for (int i = 0; queue && i < queue->CountMessages(); ++i) {
                zCEventMessage* m = queue->MessageAt(i);
                out += std::string(npc->GetName()) + ": " + m->GetClassDescriptor()->GetClassName().ToChar() + " " +
                       std::string(m->SubTypeName(m->GetSubType())) + (m->IsMarkedDeleted() ? " deleted" : "") + "\n";
            }
        }
        return out;
    };
    const auto choose = [&](const std::string& text) { conversation.Choose(text); };

    // The hero stands beside Bram and addresses him.
    hero->SetWorldPos(bram->GetWorldPos() + zVECTOR3(120, 0, 0));
    bram->GetEventManager()->ReceiveMessage(new oCMsgConversation(oCMsgConversation::EV_PROCESSINFOS, bram), hero);
    ASSERT_TRUE(runUntil(listShown)) << state();
    EXPECT_TRUE(hero->IsMoveLocked());
    EXPECT_FALSE(game->AreStatusBarsVisible());
    // The session's camera AI takes the two speakers as its targets.
    zCAICamera* camera = game->QueryCameraAI();
    if (camera) EXPECT_EQ(camera->GetTargetList(), (std::vector<zCVob*>{hero, bram}));
    choose("Show me your goods.");
    ASSERT_TRUE(runUntil([&] { return talk->IsWaitingForSelection() && talk->GetMode() == 3; }));

    oCViewDialogTrade* trade = talk->GetTradeView();
    ASSERT_EQ(trade->GetTrader(), bram);
    // Bram's own gold is not among his goods; each good shows its value.
    oCStealContainer* goods = trade->GetGoods();
    ASSERT_EQ(goods->GetNumItems(), 3);
    for (int i = 0; i < goods->GetNumItems(); ++i) {
        const oCItem* good = goods->GetItem(i);
        EXPECT_NE(good->GetInstanceIndex(), goldIndex);
        EXPECT_EQ(good->GetInfoText(5), "Value:") << good->GetInstanceName();
        EXPECT_EQ(good->GetInfoCount(5), good->GetValue()) << good->GetInstanceName();
        EXPECT_EQ(goods->InfoValue(good), good->GetValue()) << good->GetInstanceName();
    }
    CheckTheTradeScreensOfBram(game, trade);
    // Buy one bread (value 4) with the left mouse button.
    while (trade->GetLeft()->GetSelectedItem() &&
           trade->GetLeft()->GetSelectedItem()->GetInstanceIndex() != breadIndex) {
        oCItem* other = trade->GetLeft()->RemoveSelectedItem();  // out of the way for the test
        ASSERT_NE(other, nullptr);
        hero->QueryInventory().Insert(other);
    }
    ASSERT_NE(trade->GetLeft()->GetSelectedItem(), nullptr);
    const int heroBefore = hero->QueryInventory().GetAmount(goldIndex);
    EXPECT_EQ(trade->HandleInput(524), 1);
    EXPECT_EQ(hero->QueryInventory().GetAmount(breadIndex), 1);
    EXPECT_EQ(hero->QueryInventory().GetAmount(goldIndex), heroBefore - 4);
    DrawAndRead(game);
    EXPECT_EQ(hero->QueryInventory().GetName(), zSTRING("Gold: ") + zSTRING(heroBefore - 4));
    EXPECT_EQ(bram->QueryInventory().GetAmount(breadIndex), bramBread - 1);
    EXPECT_EQ(bram->QueryInventory().GetAmount(goldIndex), bramGold);
    // Sell it back: 4 * 0.3 rounds to 1 gold.
    trade->SetFocus(oCViewDialogTrade::FOCUS_RIGHT);
    while (trade->GetRight()->GetSelectedItem() &&
           trade->GetRight()->GetSelectedItem()->GetInstanceIndex() != breadIndex)
        hero->QueryInventory().Remove(trade->GetRight()->GetSelectedItem());
    ASSERT_NE(trade->GetRight()->GetSelectedItem(), nullptr);
    const int goldBeforeSale = hero->QueryInventory().GetAmount(goldIndex);
    EXPECT_EQ(trade->HandleInput(524), 1);
    EXPECT_EQ(bram->QueryInventory().GetAmount(breadIndex), bramBread);
    EXPECT_EQ(hero->QueryInventory().GetAmount(breadIndex), 0);
    EXPECT_EQ(hero->QueryInventory().GetAmount(goldIndex), goldBeforeSale + 1);
    EXPECT_EQ(bram->QueryInventory().GetAmount(goldIndex), bramGold) << "the gold paid out is made, not his";
    EXPECT_EQ(trade->HandleInput(525), 1);  // leaves the trade screen

    ASSERT_TRUE(runUntil(listShown));
    choose("Farewell.");
    ASSERT_TRUE(runUntil([&] { return talk->HasFinished(); }));
    EXPECT_FALSE(hero->IsMoveLocked());
    EXPECT_TRUE(game->AreStatusBarsVisible());
    if (camera) EXPECT_TRUE(camera->GetTargetList().empty());
}

TEST_F(DemoEngineStartTest, TheHeroTalksToBramAndTrades) {
    enginetest::RunInChild([&] {
        ParseCommandLine("-zwindow");
        ASSERT_TRUE(CreateApplicationWindow(true));
        void* window = plat::MainWindowHandle();
        ASSERT_EQ(StartEngine(window), 1);
        zInstallObjectFactory(new oCObjectFactory());
        InstallGameScriptFunctions();
        auto* game = new oCGame();
        ogame = game;
        CheckTalkAndTradeWithBram(game);
        delete game;
        ogame = nullptr;
        oplayer = nullptr;
    });
}

// The entries of the log screen's running-missions list, as title and text.
std::vector<std::pair<std::string, std::string>> RunningMissionsOnTheLogScreen(oCGame* game) {
    oCLogScreen screen;
    screen.SetLogTopics(*game->GetQuestLog());
    std::vector<std::pair<std::string, std::string>> out;
    auto* list =
        dynamic_cast<zCMenuItemList*>(zCMenuItem::FindByName(oCMenu_Log::kListNames[oCMenu_Log::LIST_RUNNING]));
    if (!list) return out;
    for (const zTMenuListEntry& entry : list->GetEntries())
        out.emplace_back(entry.title.ToChar(), entry.content.ToChar());
    list->ReleaseUse();
    return out;
}

// The hero talks to Bram and promises to look for his ring: the quest topic
// stands on the log screen's running missions with its entry, and it is
// still there, alone and unchanged, after a save and a load of the game.
void CheckTheQuestFromTheTalkSurvivesASaveAndLoad(oCGame* game) {
    zCScriptParser::SetReparse(true);
    ASSERT_TRUE(game->PrepareScriptParser(kGameScript));
    zCScriptParser::SetReparse(false);
    // The game's cutscene manager, as the program (linked whole) has it.
    (new oCCSManager())->Release();
    game->SetUpCutsceneSystem();
    game->AssignWorld(theObjectFactory->NewWorld());
    game->CreateGameClock();
    game->LoadGame(-2, "DEMOLEVEL.VLK");
    oCNpc* hero = oCGame::GetHero();
    oCNpc* bram = ListedByInstance(game->AsGameWorld()->GetNpcList(), "NPC_BRAM");
    ASSERT_TRUE(hero && bram);
    ASSERT_TRUE(RunningMissionsOnTheLogScreen(game).empty());

    game->SetForcedFrameTime(0.1f);
    Conversation talk{game, game->GetDialogueManager()};
    // The level's start script has Bram's corridor cutscene wait for its
    // trigger in the world's cutscene player; the talk is not held by it.
    auto* cutscenes = zDYNAMIC_CAST<zCCSPlayer>(game->AsGameWorld()->GetCutscenePlayer());
    ASSERT_NE(cutscenes, nullptr);
    ASSERT_TRUE(talk.RunUntil([&] { return cutscenes->FindContextByName("DEMO_CORRIDOR.CS") != nullptr; }));
    EXPECT_FALSE(cutscenes->FindContextByName("DEMO_CORRIDOR.CS")->IsRunning());
    hero->SetWorldPos(bram->GetWorldPos() + zVECTOR3(120, 0, 0));
    bram->GetEventManager()->ReceiveMessage(new oCMsgConversation(oCMsgConversation::EV_PROCESSINFOS, bram), hero);
    ASSERT_TRUE(talk.RunUntil([&] { return talk.Waits(oCDialogueManager::INFO_MGR_MODE_INFO); }));
    talk.Choose("You look troubled.");
    ASSERT_TRUE(talk.RunUntil([&] { return talk.Waits(oCDialogueManager::INFO_MGR_MODE_CHOICE); }));
    // The newest choice first.
    EXPECT_EQ(talk.Lines(), (std::vector<std::string>{"I will look for it.", "Not now."}));
    talk.Choose("I will look for it.");
    ASSERT_TRUE(talk.RunUntil([&] { return talk.Waits(oCDialogueManager::INFO_MGR_MODE_INFO); }));
    // Told once, the ring's info is gone from the list.
    const std::vector<std::string> left = talk.Lines();
    EXPECT_EQ(std::find(left.begin(), left.end(), "You look troubled."), left.end());
    talk.Choose("Farewell.");
    ASSERT_TRUE(talk.RunUntil([&] { return talk.talk->HasFinished(); }));

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Bram's ring", "Bram lost his ring near the room in the valley. I promised to look for it."}};
    ASSERT_EQ(RunningMissionsOnTheLogScreen(game), expected);

    oCSavegameManager manager;
    game->SetSavegameManager(&manager);
    manager.Reinit();
    manager.GetSlotInfo(2)->title = "Promised";
    manager.GetSlotInfo(2)->worldName = "DEMOLEVEL";
    manager.GetSlotInfo(2)->timeDay = 1;
    ASSERT_TRUE(game->WriteSavegameSlot(2, true));
    // What happens after the save is forgotten by the load.
    game->GetQuestLog()->AddEntry("Bram's ring", "Written after the save.");
    game->GetQuestLog()->CreateTopic("After the save", zELogSection_Missions);
    game->GetQuestLog()->SetTopicStatus("After the save", zELogTopicStatus_Running);
    ASSERT_TRUE(game->ReadSavegameSlot(2, true));
    EXPECT_EQ(RunningMissionsOnTheLogScreen(game), expected);
    game->SetSavegameManager(nullptr);
}

TEST_F(DemoEngineStartTest, TheQuestTopicOfTheTalkStaysOnTheLogScreenThroughASaveAndLoad) {
    enginetest::RunInChild([&] {
        ParseCommandLine("-zwindow");
        ASSERT_TRUE(CreateApplicationWindow(true));
        void* window = plat::MainWindowHandle();
        ASSERT_EQ(StartEngine(window), 1);
        zInstallObjectFactory(new oCObjectFactory());
        InstallGameScriptFunctions();
        zCMenu::CreateParser();
        RegisterMenuScriptFunctions(*zCMenu::GetParser());
        zCMenu::Startup();
        auto* game = new oCGame();
        ogame = game;
        CheckTheQuestFromTheTalkSurvivesASaveAndLoad(game);
        delete game;
        ogame = nullptr;
        oplayer = nullptr;
        zCMenu::Shutdown();
    });
}

// Bram's corridor cutscene, set off at the corridor's mouth, is saved while
// the camera flies; after loading it goes on with the same block over the
// loaded world's own role objects, finishes, and was counted once.
void CheckACutsceneSavedWhilePlayingGoesOnAfterLoading(oCGame* game) {
    zCScriptParser::SetReparse(true);
    ASSERT_TRUE(game->PrepareScriptParser(kGameScript));
    zCScriptParser::SetReparse(false);
    // The game's cutscene classes, as the program (linked whole) has them.
    (new oCCSManager())->Release();
    (new oCCSTrigger())->Release();
    game->SetUpCutsceneSystem();
    game->AssignWorld(theObjectFactory->NewWorld());
    game->CreateGameClock();
    game->LoadGame(-2, "DEMOLEVEL.VLK");
    oCWorld* world = game->AsGameWorld();
    oCNpc* hero = oCGame::GetHero();
    ASSERT_TRUE(world && hero);
    game->SetForcedFrameTime(0.1f);
    const zSTRING name("DEMO_CORRIDOR.CS");
    const auto cutscenes = [&] { return zDYNAMIC_CAST<zCCSPlayer>(game->AsGameWorld()->GetCutscenePlayer()); };
    const auto runUntil = [&](const auto& done, int frames) {
        for (int i = 0; i < frames && !done(); ++i) {
            game->DrawFrame();
            zCEventManager::ProcessActiveManagers();
            // The world's drawing steps its cutscene player; nothing draws here.
            if (zCCSPlayer* player = cutscenes()) player->ProcessFrame();
        }
        return done();
    };
    const auto context = [&] { return cutscenes() ? cutscenes()->FindContextByName(name) : nullptr; };
    ASSERT_TRUE(runUntil([&] { return context() != nullptr; }, 50));
    auto* trigger = zDYNAMIC_CAST<zCTriggerBase>(world->LookupVobByName("CS_CORRIDOR_TRIGGER"));
    ASSERT_NE(trigger, nullptr);
    hero->SetWorldPos(trigger->GetWorldPos());
    trigger->OnTouch(hero);
    ASSERT_TRUE(runUntil([&] { return context()->IsRunning(); }, 50)) << context()->GetReason();
    runUntil([] { return false; }, 20);
    ASSERT_TRUE(context()->IsRunning());
    const int block = context()->GetActualBlock();
    zSTRING poolName = name;
    zCCSPoolItem* pool = game->QueryCutsceneManager()->FindPoolItem(poolName);
    ASSERT_NE(pool, nullptr);
    const int played = pool->numPlayed;

    oCSavegameManager manager;
    game->SetSavegameManager(&manager);
    manager.Reinit();
    manager.GetSlotInfo(2)->title = "In the corridor";
    manager.GetSlotInfo(2)->worldName = "DEMOLEVEL";
    manager.GetSlotInfo(2)->timeDay = 1;
    ASSERT_TRUE(game->WriteSavegameSlot(2, true));
    ASSERT_TRUE(game->ReadSavegameSlot(2, true));
    world = game->AsGameWorld();
    ASSERT_NE(context(), nullptr) << (cutscenes() ? std::to_string(cutscenes()->GetPlayList().size()) : "no player");
    // The player resumes it at its next pass.
    EXPECT_TRUE(runUntil([&] { return context() && context()->IsRunning(); }, 5));
    EXPECT_EQ(context()->GetActualBlock(), block);
    zCVob* camera = world->LookupVobByName("CAM_CORRIDOR");
    ASSERT_NE(camera, nullptr);
    const zCCSRoleVobList& roles = context()->GetRoleVobs();
    EXPECT_NE(std::find(roles.begin(), roles.end(), camera), roles.end()) << "the loaded world's camera plays";
    // A load restarts no routine: Bram goes on in the cutscene as saved.
    oCRtnManager* routines = game->GetRoutineManager();
    EXPECT_TRUE(runUntil([&] { return !context() || context()->IsFinished(); }, 400));
    // Then his routine runs again.
    EXPECT_TRUE(runUntil([&] { return routines->GetNumWaitingForCutscene() == 0; }, 50));
    oCNpc* bram = ListedByInstance(world->GetNpcList(), "NPC_BRAM");
    ASSERT_NE(bram, nullptr);
    zCScriptSymbol* state = game->GetGameParser().GetSymbolByIndex(bram->GetRunningStateFunc());
    EXPECT_EQ(state ? std::string(state->name.ToChar()) : std::string("none"), "ZS_STAND");
    poolName = name;
    pool = game->QueryCutsceneManager()->FindPoolItem(poolName);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->numPlayed, played);
    game->SetSavegameManager(nullptr);
}

TEST_F(DemoEngineStartTest, ACutsceneSavedWhilePlayingGoesOnAfterLoading) {
    // After loading, Bram goes on in the cutscene he plays the main role
    // in; his routine runs again once it has ended.
    enginetest::RunInChild([&] {
        ParseCommandLine("-zwindow");
        ASSERT_TRUE(CreateApplicationWindow(true));
        void* window = plat::MainWindowHandle();
        ASSERT_EQ(StartEngine(window), 1);
        zInstallObjectFactory(new oCObjectFactory());
        InstallGameScriptFunctions();
        auto* game = new oCGame();
        ogame = game;
        CheckACutsceneSavedWhilePlayingGoesOnAfterLoading(game);
        delete game;
        ogame = nullptr;
        oplayer = nullptr;
    });
}

}  // namespace

namespace {

// On watch at the valley's mouth the guard's state notices the hero once he
// comes near (he perceives him and stands within 500), not while the hero
// keeps his distance.
void CheckTheGuardNoticesTheHero(oCGame* game) {
    zCScriptParser& parser = game->GetGameParser();
    zCScriptParser::SetReparse(true);
    ASSERT_TRUE(game->PrepareScriptParser(kGameScript));
    zCScriptParser::SetReparse(false);
    game->AssignWorld(theObjectFactory->NewWorld());
    game->CreateGameClock();
    game->LoadGame(-2, "DEMOLEVEL.VLK");
    oCWorld* world = game->AsGameWorld();
    ASSERT_NE(world, nullptr);
    oCNpc* hero = oCGame::GetHero();
    oCNpc* guard = ListedByInstance(world->GetNpcList(), "NPC_GUARD");
    ASSERT_TRUE(hero && guard);
    ASSERT_EQ(guard->GetHomeWorld(), world);
    zCScriptSymbol* noticed = parser.FindSymbol("GUARD_NOTICED_HERO");
    ASSERT_NE(noticed, nullptr);
    const auto noticedCount = [&] {
        int value = 0;
        noticed->GetIntValue(value);
        return value;
    };
    const auto watch = [&](float gap) {
        noticed->SetIntValue(0);
        // Put there as is, not pushed aside by what stands around.
        const bool stat = hero->GetCollDetStat(), dyn = hero->GetCollDetDyn();
        hero->SetCollDet(false);
        hero->SetWorldPos(guard->GetWorldPos() + guard->GetForwardDir() * gap);
        hero->SetCollDetStat(stat);
        hero->SetCollDetDyn(dyn);
        guard->CreateVobList(2000.0f);
        // Each step finds the guard's queue done (his walk and wait are
        // not played here), so the state's loop runs.
        for (int step = 0; step < 3; ++step) {
            if (zCEventManager* orders = guard->GetEventManager(1)) orders->ReleaseAllMessages();
            guard->state.DoAIState();
        }
        return noticedCount();
    };
    EXPECT_EQ(watch(1500.0f), 0) << "far off";
    EXPECT_GT(watch(300.0f), 0) << "near";
}

TEST_F(DemoEngineStartTest, TheGuardOnWatchNoticesTheHeroComingNear) {
    enginetest::RunInChild([&] {
        ParseCommandLine("-zwindow");
        ASSERT_TRUE(CreateApplicationWindow(true));
        void* window = plat::MainWindowHandle();
        ASSERT_EQ(StartEngine(window), 1);
        zInstallObjectFactory(new oCObjectFactory());
        InstallGameScriptFunctions();
        auto* game = new oCGame();
        ogame = game;
        CheckTheGuardNoticesTheHero(game);
        delete game;
        ogame = nullptr;
        oplayer = nullptr;
    });
}

}  // namespace
