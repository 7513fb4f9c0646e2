// The further console command sets (cutscenes, hero files, clipping, effects,
// placing the player, damage debugging) and the particle effect tool, on a
// small session with files below a folder of the test's own.
#include "game/session/oGameConsoleSets.h"
#include "engine/camera/zCCSContext.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zRand.h"
#include "engine/frame/zCrashReport.h"
#include "engine/script/tests/zParserAccess_testsupport.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/sky/zParticle.h"
#include "engine/spatial/tests/zBspFlat_testsupport.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"
#include "engine/ui/zConsole.h"
#include "game/items/tests/oItems_testsupport.h"
#include "game/session/oGame_internal.h"
#include "game/session/oParticleFXTool.h"
#include "tests/support/folder_testsupport.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

namespace {

// Runs the commands against a temporary folder and a trader NPC that stands in the world as the
// player. The file layer and the player pointer are global, so SetUp points them at this test's
// folder and NPC.
class ConsoleSetsTest : public itemtest::ItemTest {
protected:
    void SetUp() override {
        // These are static and outlive a test, so they would still describe the folder of the one
        // before.
        zFILE::currentDirectory.clear();
        zFILE::absoluteCurrentDirectory.clear();
        zFILE::directoryDepth = 0;
        // Paths below the game's root now lead into the temporary folder. This has to come before
        // the base SetUp, so that its file access already goes there.
        zFILE::SetRootDirectory("C:\\GAMES\\GAME", zSTRING(root.String()));
        zFILE::InitFileSystem();
        ItemTest::SetUp();
        // Only these two folders are made for every test; those that need the world folder make it
        // themselves.
        for (int dir : {DIR_SAVEGAMES, DIR_SCRIPTS}) {
            std::unique_ptr<zFILE> folder(zNewFileObject(options.GetDirectoryText(dir)));
            folder->MakeDirectory();
        }
        hero = Npc("NPC_TRADER");
        world->InsertVob(hero);
        hero->SetWorldPos(zVECTOR3(100, 0, 0));
        // The commands find the player through this global.
        oplayer = hero;
    }
    void TearDown() override {
        // The player goes away with the session, so the global must not point to him while and
        // after the base class clears up. The damage trace is a global switch too and would stay
        // on for the next test.
        oplayer = nullptr;
        oCNpc::SetDamageDebug(0);
        ItemTest::TearDown();
    }
    // A file below an option directory, through the file layer.
    zSTRING EnginePath(int dir, const char* name) { return options.GetDirectoryText(dir) + name; }
    bool Exists(int dir, const char* name) {
        std::unique_ptr<zFILE> file(zNewFileObject(EnginePath(dir, name)));
        return file->IsPresent();
    }
    void WriteText(int dir, const char* name, const std::string& text) {
        std::unique_ptr<zFILE> file(zNewFileObject(EnginePath(dir, name)));
        // The parent folder is made first, so a name may contain one that does not exist yet, as
        // STORY\MERGE.D does.
        std::unique_ptr<zFILE> folder(zNewFileObject(file->GetDirPathPart()));
        folder->MakeDirectory();
        // A failed assertion leaves only this helper, and the calling test goes on.
        ASSERT_EQ(file->Create(), 0);
        file->Write(text.data(), static_cast<int>(text.size()));
        file->Close();
    }
    std::string ReadText(int dir, const char* name) {
        std::unique_ptr<zFILE> file(zNewFileObject(EnginePath(dir, name)));
        // Open returns 0 on success. The marker keeps a missing file apart from an empty one.
        if (file->Open(false) != 0) return "<missing>";
        // Sized from the file and read as raw bytes, so a zero byte inside does not shorten the
        // text.
        std::string text(static_cast<size_t>(file->GetFileSize()), '\0');
        file->Read(text.data(), static_cast<int>(text.size()));
        file->Close();
        return text;
    }
    // Upper-cases the line before handing it over, which is why file names come back in capitals
    // in the answers. The answer is filled beforehand, so a command that leaves it alone shows up
    // as "untouched". The result is stored only if asked for.
    static std::string RunB(const char* line, int* handled = nullptr) {
        zSTRING answer("untouched");
        const int result = EvalGameConsoleCommandsB(zSTRING(line).Upper(), answer);
        if (handled) *handled = result;
        return answer.ToChar();
    }
    // Passes the line as it is, so callers write it in capitals, and drops the answer.
    static int RunC(const char* line) {
        zSTRING answer;
        return EvalGameConsoleCommandsC(zSTRING(line), answer);
    }

    testsupport::TempFolder root{"consolesets"};
    oCNpc* hero = nullptr;
};

TEST_F(ConsoleSetsTest, SetBAnswersAndResults) {
    struct Row {
        const char* line;
        const char* answer;
        int handled;
    } rows[] = {
        {"set clippingfactor 0.01", "ok", 1},
        {"set clippingfactor 50", "ok", 1},
        {"set somethingelse 1", "ok", 0},
        {"list cs states", "toggled cutscene-debuginfos", 1},
        {"toggle cs list", "toggled cutscene-debuginfos", 1},
        {"show cs INTRO.CS", "ok", 1},
        {"hero dance", "ok", 0},
        {"unknown line", "ok", 0},
    };
    // The answer alone does not tell whether a command was taken: "hero dance" and "set
    // clippingfactor 50" both say "ok", but only the second returns 1.
    for (const Row& row : rows) {
        int handled = -1;
        EXPECT_EQ(RunB(row.line, &handled), row.answer) << row.line;
        EXPECT_EQ(handled, row.handled) << row.line;
    }
}

TEST_F(ConsoleSetsTest, CutscenesEnabledTogglesBackAndPlayCsNeedsATarget) {
    // The state at the start is not assumed. If playing was disabled, the first toggle enables it
    // and its answer comes first; otherwise the two answers change places. The blank at the end of
    // "disabled " belongs to the answer.
    const int before = zCCSCutsceneContext::IsPlayDisabled();
    const std::string first = RunB("toggle cutscenes enabled");
    const std::string second = RunB("toggle cutscenes enabled");
    EXPECT_EQ(zCCSCutsceneContext::IsPlayDisabled(), before);
    EXPECT_EQ(before ? first : second, "Cutscene-System enabled");
    EXPECT_EQ(before ? second : first, "Cutscene-System disabled ");

    int handled = -1;
    EXPECT_EQ(RunB("play cs X.CS", &handled),
              "Started playing cutscene for npc \"" + std::string(hero->GetObjectName().ToChar()) + "\"");
    EXPECT_EQ(handled, 1);
    // Without a player there is no target, so the same line is now not handled and gives only the
    // plain "ok".
    oplayer = nullptr;
    EXPECT_EQ(RunB("play cs X.CS", &handled), "ok");
    EXPECT_EQ(handled, 0);
}

TEST_F(ConsoleSetsTest, HeroExportThenImportPutsTheCopyWhereTheHeroStood) {
    // Two marks to know the copy by: an unusual mana maximum and 17 pieces of gold.
    hero->AssignAttribute(oCNpc::ATR_MANA_MAX, 33);
    hero->StoreInInventory(Item("ITMI_GOLD", 17));
    // Without a name the export goes to hero_export.vlk.
    const std::string exported = RunB("hero export");
    ASSERT_NE(exported.find("Exported your hero to file \""), std::string::npos) << exported;
    EXPECT_TRUE(Exists(DIR_SAVEGAMES, "hero_export.vlk"));

    // Moved after the export, so the file holds x = 100 while the hero stands at 400. The copy
    // must appear at 400, which shows that the place comes from the hero in the world and not from
    // the file.
    hero->SetWorldPos(zVECTOR3(400, 0, 0));
    const std::string imported = RunB("hero import hero_export");
    ASSERT_NE(imported.find("Imported your hero from file \""), std::string::npos) << imported;
    oCNpc* copy = oCGame::GetHero();
    ASSERT_NE(copy, nullptr);
    // The import replaces the player and does not change him: the copy is a new object in the
    // world, and the old hero has left it.
    EXPECT_NE(copy, hero);
    EXPECT_EQ(copy->QueryAttribute(oCNpc::ATR_MANA_MAX), 33);
    EXPECT_NEAR(copy->GetWorldPos().x, 400.0f, 0.01f);
    EXPECT_EQ(copy->GetHomeWorld(), world);
    EXPECT_EQ(hero->GetHomeWorld(), nullptr);
    EXPECT_NE(copy->FindInventoryItem(Index("ITMI_GOLD"), 17), nullptr);
    world->DetachVob(copy);
}

TEST_F(ConsoleSetsTest, FileNamesOutsideTheirFolderAreRefusedAndNothingIsTouched) {
    WriteText(DIR_SAVEGAMES, "keep.vlk", "older export");
    // Every way out of the folder is tried: a parent folder with either slash, a path from the
    // root, and a drive letter. The same check guards the video command.
    for (const char* line : {"hero export ..\\escape", "hero export \\abs.vlk", "hero export c:evil",
                             "hero import ../x", "play video ..\\..\\x.bik"}) {
        const std::string answer = RunB(line);
        EXPECT_NE(answer.find("is no plain file name"), std::string::npos) << line << ": " << answer;
    }
    EXPECT_FALSE(std::filesystem::exists(root / "escape.vlk"));
    // Spelled as the command builds it: the name in capitals from RunB, the extension added in
    // small letters.
    std::unique_ptr<zFILE> missing(zNewFileObject(EnginePath(DIR_SAVEGAMES, "MISSING.vlk")));
    EXPECT_EQ(RunB("hero import missing"),
              "\"" + std::string(missing->GetAbsolutePath().ToChar()) + "\" does not exist.");
    EXPECT_EQ(ReadText(DIR_SAVEGAMES, "keep.vlk"), "older export");
}

TEST_F(ConsoleSetsTest, AnExportThatCannotBeCreatedSaysSoAndKeepsWhatIsThere) {
    // The target is taken by a folder holding a file: the export cannot be
    // put in its place, and the folder and its file stay.
    std::unique_ptr<zFILE> blocked(zNewFileObject(EnginePath(DIR_SAVEGAMES, "BLOCKED.VLK\\")));
    ASSERT_TRUE(blocked->MakeDirectory());
    WriteText(DIR_SAVEGAMES, "BLOCKED.VLK\\inside.txt", "kept");
    std::unique_ptr<zFILE> target(zNewFileObject(EnginePath(DIR_SAVEGAMES, "BLOCKED.vlk")));
    int handled = -1;
    EXPECT_EQ(RunB("hero export blocked", &handled),
              "\"" + std::string(target->GetAbsolutePath().ToChar()) + "\" could not be created.");
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(ReadText(DIR_SAVEGAMES, "BLOCKED.VLK\\inside.txt"), "kept");
}

TEST_F(ConsoleSetsTest, SaveVlkWritesTheLevelWithoutThePlayerIntoTheWorldFolder) {
    std::unique_ptr<zFILE> folder(zNewFileObject(options.GetDirectoryText(DIR_WORLD)));
    folder->MakeDirectory();
    zSTRING answer;
    // The line counts as handled even when the name is refused, so only the answer tells the two
    // cases apart.
    EXPECT_TRUE(game->EvalConsoleLine("SAVE VLK ..\\ESCAPE.VLK", answer));
    EXPECT_EQ(answer, "\"..\\ESCAPE.VLK\" is no plain file name.");
    EXPECT_TRUE(game->EvalConsoleLine("SAVE VLK CONSOLE.VLK", answer));
    EXPECT_EQ(answer, "CONSOLE.VLK saved.");
    // The player is taken out of the world for the saving, so afterwards he must be in it again,
    // and at his old place.
    EXPECT_EQ(hero->GetHomeWorld(), world) << "the player is back";
    EXPECT_NEAR(hero->GetWorldPos().x, 100.0f, 0.01f);
    const std::string level = ReadText(DIR_WORLD, "CONSOLE.VLK");
    // Checked first because "<missing>" does not contain the player's name either, and the next
    // check would pass without any file.
    EXPECT_NE(level, "<missing>");
    EXPECT_EQ(level.find("Trader"), std::string::npos) << "the player is not in the level file";
}

TEST_F(ConsoleSetsTest, TorchPlacesTheBurntTorchTreeBeforeThePlayer) {
    std::unique_ptr<zFILE> folder(zNewFileObject(options.GetDirectoryText(DIR_WORLD)));
    folder->MakeDirectory();
    zSTRING answer;
    // The file does not exist yet, so the first call shows the failure: handled, with an answer
    // naming the file.
    EXPECT_TRUE(game->EvalConsoleLine("TORCH", answer));
    EXPECT_EQ(answer, "TORCH_BURNED.VLK could not be loaded.");
    // The file: a torch with its flame below it.
    auto* torch = new zCVob();
    torch->SetObjectName("BURNT_TORCH");
    world->InsertVob(torch);
    auto* flame = new zCVob();
    flame->SetObjectName("FLAME");
    world->InsertVobBelow(flame, torch);
    ASSERT_EQ(world->ExportVobSubtree(EnginePath(DIR_WORLD, "TORCH_BURNED.VLK"), torch, 1, 0), 1);
    // The originals leave the world once they are written, so the lookups by name below can only
    // find what the command loads.
    world->DetachVobSubtree(torch);
    flame->Release();
    torch->Release();

    // Switched on beforehand, so the last check can tell whether turning off the torch's collision
    // also hit the player.
    hero->SetCollDet(true);
    // Success leaves the answer empty, so the text of the failed call must not remain in it.
    answer.Clear();
    EXPECT_TRUE(game->EvalConsoleLine("TORCH", answer));
    EXPECT_EQ(answer, "");
    zCVob* placed = world->LookupVobByName("BURNT_TORCH");
    ASSERT_NE(placed, nullptr);
    EXPECT_EQ(placed->GetParentVob(), nullptr) << "at the top of the world's tree";
    EXPECT_FALSE(placed->GetCollDetStat());
    EXPECT_FALSE(placed->GetCollDetDyn());
    // 200 units along the player's line of sight, from where he stands.
    const zVECTOR3 expected = hero->GetWorldPos() + hero->GetForwardDir() * 200.0f;
    EXPECT_NEAR((placed->GetWorldPos() - expected).Length(), 0.0f, 0.01f);
    zCVob* child = world->LookupVobByName("FLAME");
    ASSERT_NE(child, nullptr);
    // The whole subtree is loaded, with the flame still below its torch.
    EXPECT_EQ(child->GetParentVob(), placed);
    EXPECT_TRUE(hero->GetCollDetStat()) << "the player keeps his collision";
}

TEST_F(ConsoleSetsTest, ParserMergeTakesScriptsBelowTheScriptFolderInTestModeOnly) {
    // Set for the parser as a whole and not for this game only, so it is put back at the end.
    zCScriptParserTestAccess::SetScriptsDirectory(options.GetDirectoryText(DIR_SCRIPTS));
    WriteText(DIR_SCRIPTS, "STORY\\MERGE.D", "CONST INT MERGED_VALUE = 5;\n");
    WriteText(DIR_SCRIPTS, "BROKEN.D", "INSTANCE (\n");
    zCScriptParser& parser = game->GetGameParser();
    // Expects every line to be recognised, refused merges included; the answers tell what
    // happened.
    const auto run = [&](const char* line) {
        zSTRING answer;
        EXPECT_TRUE(game->EvalConsoleLine(zSTRING(line), answer)) << line;
        return std::string(answer.ToChar());
    };
    game->SetTestMode(false);
    EXPECT_EQ(run("PARSERD MERGE STORY\\MERGE.D"), "Merging scripts needs test mode.");
    // A negative index means that the symbol does not exist, so the refused merge has compiled
    // nothing.
    EXPECT_LT(parser.FindSymbolIndex("MERGED_VALUE"), 0);
    game->SetTestMode(true);
    // Each name breaks one rule: it climbs out of the folder, starts at the root or a drive, goes
    // in and then out again as STORY\..\..\X.D does, or does not end in .D.
    for (const char* name :
         {"..\\MERGE.D", "C:\\MERGE.D", "\\MERGE.D", "/MERGE.D", "STORY\\..\\..\\X.D", "MERGE.TXT", ""})
        EXPECT_EQ(run((std::string("PARSERD MERGE ") + name).c_str()),
                  "\"" + std::string(name) + "\" is no script file below the script folder.");
    EXPECT_LT(parser.FindSymbolIndex("MERGED_VALUE"), 0);
    EXPECT_EQ(run("PARSERD MERGE STORY\\MERGE.D"), "File STORY\\MERGE.D merged.");
    EXPECT_GE(parser.FindSymbolIndex("MERGED_VALUE"), 0);
    EXPECT_EQ(run("PARSERD PCODE MERGED_VALUE"), "PCode written to zWatch.");
    // A script with an error stops only the merge.
    EXPECT_EQ(run("PARSERD MERGE BROKEN.D"), "File BROKEN.D not merged.");
    game->SetTestMode(false);
    zCScriptParserTestAccess::SetScriptsDirectory(zSTRING());
}

TEST_F(ConsoleSetsTest, SetCResults) {
    // The damage trace writes its lines only while it is on.
    const auto tracedLines = [&] {
        testsupport::LogCapture log(1);
        hero->OnDamage(nullptr, nullptr, 0.0f, 0, hero->GetWorldPos());
        return log.Count("D: DAM: ");
    };
    // 2 is refused with result 0 and leaves the trace off; 1 and 0 are accepted and switch it on
    // and off.
    EXPECT_EQ(RunC("DEBUG DAMAGE 2"), 0);
    EXPECT_EQ(tracedLines(), 0);
    EXPECT_EQ(RunC("DEBUG DAMAGE 1"), 1);
    EXPECT_GT(tracedLines(), 0);
    EXPECT_EQ(RunC("DEBUG DAMAGE 0"), 1);
    EXPECT_EQ(tracedLines(), 0);
    // Without a camera vob the player stays where he is.
    EXPECT_EQ(RunC("GOTO POS 1 2 3"), 1);
    EXPECT_NEAR(hero->GetWorldPos().x, 100.0f, 0.01f);
    EXPECT_EQ(RunC("GOTO NOWHERE"), 0);
    EXPECT_EQ(RunC("STOP SOMETHING"), 0);
    EXPECT_EQ(RunC("PLAY FX SPELLFX_TEST"), 1);
    EXPECT_EQ(RunC("STOP FX"), 1);
    EXPECT_EQ(RunC("SPAWNMASS 3"), 1);  // no monster instances: nothing spawned
}

TEST_F(ConsoleSetsTest, SpawnMassCreatesItsCountsPerKind) {
    // The test supplies script instances under exactly these names. The command creates its
    // monsters by name, and without the instances nothing would spawn.
    const char* const giga[] = {"DEMON", "TROLL", "ZOMBIE", "MINECRAWLER", "GOLEM", "ORC_WARRIOR"};
    const char* const five[] = {"SKELETON", "WOLF", "GOBBO", "SNAPPER", "BLOODFLY"};
    std::string monsters;
    for (const char* kind : giga) monsters += std::string("INSTANCE ") + kind + "(C_NPC) {};\n";
    for (const char* kind : five) monsters += std::string("INSTANCE ") + kind + "(C_NPC) {};\n";
    monsters += "INSTANCE MEATBUG(C_NPC) {};\n";
    zCScriptParser& parser = game->GetGameParser();
    ASSERT_EQ(parser.CompileSourceText("MONSTERS.D", monsters.c_str()), 0);
    // Linking has to follow compiling before the new instances can be used.
    ASSERT_GE(parser.LinkCode(), 0);
    // Open ground all around the player.
    zCPolygon ground;
    // A flat square at height 0, reaching 5000 units to each side. The player is put 100 above its
    // middle, so there is ground below every spot in range.
    ground.SetVertices({{-5000, 0, -5000}, {-5000, 0, 5000}, {5000, 0, 5000}, {5000, 0, -5000}});
    zCBspTreeTestAccess::BuildFlat(*world->GetBspTree(), {&ground});
    hero->SetWorldPos(zVECTOR3(0, 100, 0));
    // Counts the NPCs by the name of their script instance and leaves the player out. A kind that
    // is absent reads as 0 through the map.
    const auto counts = [&] {
        std::map<std::string, int> n;
        for (oCNpc* npc : world->GetNpcList()) {
            const zCScriptSymbol* symbol = parser.GetSymbolByIndex(npc->QueryInstanceIndex());
            if (npc != hero && symbol) ++n[symbol->name.ToChar()];
        }
        return n;
    };
    const auto clear = [&] {
        for (oCNpc* npc : world->GetNpcList())
            if (npc != hero) world->DetachVob(npc);
    };
    // The ranges alone would also hold if every count were 1. At least one kind has to exceed that
    // over the four seeds.
    bool aboveLeast = false;
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        zSRand(seed);
        // With 3, each of the five kinds comes one to three times and the meatbugs two to four
        // times. The big kinds stay away without GIGA.
        EXPECT_EQ(RunC("SPAWNMASS 3"), 1);
        std::map<std::string, int> n = counts();
        for (const char* kind : five) {
            EXPECT_GE(n[kind], 1) << kind << " seed " << seed;
            EXPECT_LE(n[kind], 3) << kind << " seed " << seed;
            aboveLeast = aboveLeast || n[kind] > 1;
        }
        EXPECT_GE(n["MEATBUG"], 2) << seed;
        EXPECT_LE(n["MEATBUG"], 4) << seed;
        for (const char* kind : giga) EXPECT_EQ(n[kind], 0) << kind;
        // Cleared after each seed, or the counts of the next would include these.
        clear();
    }
    EXPECT_TRUE(aboveLeast) << "the counts follow the generator";
    // GIGA 2: one or two of each big kind, then exactly one of each of the
    // five and two meatbugs (the count word is GIGA, which reads as 1).
    zSRand(5);
    EXPECT_EQ(RunC("SPAWNMASS GIGA 2"), 1);
    std::map<std::string, int> n = counts();
    for (const char* kind : giga) {
        EXPECT_GE(n[kind], 1) << kind;
        EXPECT_LE(n[kind], 2) << kind;
    }
    for (const char* kind : five) EXPECT_EQ(n[kind], 1) << kind;
    EXPECT_EQ(n["MEATBUG"], 2);
    // Spawned where the player sees them, within the range.
    for (oCNpc* npc : world->GetNpcList())
        if (npc != hero) EXPECT_LE((npc->GetWorldPos() - hero->GetWorldPos()).Length(), 2100.0f + 400.0f);
    clear();
}

TEST_F(ConsoleSetsTest, CrashReportLinesComeInOrder) {
    RegisterGameConsoleCommandsC();
    // Cleared, so the count starts at 0 and only the lines added by the call are counted.
    zTCrashInfoLines lines{};
    AddCrashReportInfo(&lines);
    // Stops the test if a line is missing, since both are read below.
    ASSERT_EQ(lines.count, 2) << "no camera vob, no camera line";
    // rfind with position 0 matches only at the beginning, so the result 0 means that the line
    // starts with this text.
    EXPECT_EQ(std::string(lines.lines[0]).rfind("Tarvos II - 1.28 (demo), Parser Version: ", 0), 0u);
    EXPECT_EQ(std::string(lines.lines[1]).rfind("User:  ", 0), 0u);
    EXPECT_NE(std::string(lines.lines[1]).find(" MB free"), std::string::npos);
}

TEST_F(ConsoleSetsTest, ParticleToolKeepsOneTestVobAndDeletesIt) {
    // Looks the name up in capitals and counts every match, so a second test vob would be noticed.
    const auto testVobs = [&] {
        std::vector<zCVob*> found;
        world->LookupVobsByName(zSTRING(oCParticleFXTool::kTestVobName).Upper(), found);
        return found.size();
    };
    {
        // Creating the tool already puts its vob into the world, before any Start.
        oCParticleFXTool tool(world);
        EXPECT_EQ(testVobs(), 1u);
        tool.Delete();
        EXPECT_EQ(testVobs(), 0u) << "a fresh tool's vob leaves the world";
        // Given while there is no vob. The tool has to remember the position and apply it to the
        // vob that Start creates.
        tool.SetPosition(10, 20, 30);
        tool.Start();
        // A second Start must not leave two vobs behind.
        tool.Start();
        EXPECT_EQ(testVobs(), 1u);
        EXPECT_NEAR(tool.GetTestVob()->GetWorldPos().z, 30.0f, 0.01f);
    }
    // The tool's end of scope removes its vob as well, without a call to Delete.
    EXPECT_EQ(testVobs(), 0u);
}

TEST_F(ConsoleSetsTest, ParticleToolAppendsOnlyIdentifierInstances) {
    const char* file = oCParticleFXTool::kInstanceFile;
    std::unique_ptr<zFILE> system(zNewFileObject(EnginePath(DIR_SCRIPTS, "SYSTEM\\")));
    system->MakeDirectory();
    WriteText(DIR_SCRIPTS, file, "// effects\n");
    // The particle script of the demo module's class with the tool's file.
    std::ifstream defs(std::string(VELKOR_TEST_DATA) + "/../../../../data/_WORK/DATA/SCRIPTS/SYSTEM/PARTICLEFX_DEFS.D");
    ASSERT_TRUE(defs.good());
    WriteText(DIR_SCRIPTS, "SYSTEM\\PARTICLEFX_DEFS.D", std::string(std::istreambuf_iterator<char>(defs), {}));
    // Lists the scripts in the order they are compiled: the class first, then the instances built
    // on it.
    WriteText(DIR_SCRIPTS, "SYSTEM\\PARTICLEFX.SRC", "PARTICLEFX_DEFS.D\r\nPFX\\PFX.D\r\n");
    // The name is turned into capitals, and the instance is appended after a blank line, so what
    // the file held before stays in front.
    EXPECT_TRUE(oCParticleFXTool::CreateInstance("fire_small"));
    EXPECT_NE(zCParticleFX::FindEmitterDef("FIRE_SMALL"), nullptr) << "the new instance is there at once";
    EXPECT_EQ(ReadText(DIR_SCRIPTS, file), "// effects\n\nINSTANCE FIRE_SMALL(C_PARTICLEFX)\n{\n};\n");
    // Only a plain identifier is accepted: no blank, no path, no leading digit, and 65 letters are
    // too many. "x;INSTANCE Y" would otherwise write a second instance into the script.
    for (const std::string& bad : {std::string(), std::string("a b"), std::string("x;INSTANCE Y"), std::string("..\\x"),
                                   std::string("9lives"), std::string(65, 'a')})
        EXPECT_FALSE(oCParticleFXTool::CreateInstance(bad.c_str())) << bad;
    EXPECT_EQ(ReadText(DIR_SCRIPTS, file), "// effects\n\nINSTANCE FIRE_SMALL(C_PARTICLEFX)\n{\n};\n");
    // A stray zero byte in the script does not cut off what follows it.
    const std::string stray("// a\0b\n", 7);
    WriteText(DIR_SCRIPTS, "SYSTEM\\STRAY.D", stray);
    EXPECT_TRUE(oCParticleFXTool::AppendToScriptFile(EnginePath(DIR_SCRIPTS, "SYSTEM\\STRAY.D"), "x\n"));
    EXPECT_EQ(ReadText(DIR_SCRIPTS, "SYSTEM\\STRAY.D"), stray + "x\n");
    // The particle definitions are shared by the whole program, so they are cleared for the tests
    // that follow.
    zCParticleFX::CleanupParticleSystem();
}

}  // namespace

namespace {

TEST(FirstPersonCursorLook, TurnsByTheCursorsMovementAndWrapsItAtTheEdges) {
    auto* eye = new zCVob;
    // The turn about the vertical, in degrees.
    const auto yaw = [eye] {
        const zVECTOR3 f = eye->GetForwardDir();
        return std::atan2(static_cast<double>(f.x), static_cast<double>(f.z)) * 57.29577951308232;
    };
    // Gives the turn that one cursor position causes. The remainder brings the difference into
    // -180 to 180, so a turn across the back does not read as nearly a full circle.
    const auto degreesTurned = [eye, &yaw](int x, int y) {
        const double before = yaw();
        UpdateFirstPersonMouseLook(*eye, x, y);
        return static_cast<float>(std::remainder(yaw() - before, 360.0));
    };
    // The look keeps the last cursor position between calls. This call only sets it, so its own
    // turn is ignored.
    degreesTurned(100, 100);
    // 110 - 100 = 10 pixels make 1 degree. The same position again makes none, since only movement
    // counts.
    EXPECT_NEAR(degreesTurned(110, 100), 1.0f, 0.01f) << "a tenth of a degree per pixel";
    EXPECT_NEAR(degreesTurned(110, 100), 0.0f, 0.01f);
    // Near the left edge the cursor is put at 630, 470: that is where the
    // next movement is counted from.
    degreesTurned(5, 100);
    EXPECT_NEAR(degreesTurned(630, 470), 0.0f, 0.01f);
    // Past the right edge it goes back to 15, 15.
    EXPECT_NEAR(degreesTurned(640, 470), 1.0f, 0.01f);
    EXPECT_NEAR(degreesTurned(15, 15), 0.0f, 0.01f);
    eye->Release();
}

}  // namespace
