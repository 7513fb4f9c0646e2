// The game's console commands: registration, and a table of command lines
// with the answers and results they give on a small session (player, focus
// NPC, two vobs of one name, an item).
#include "engine/camera/tests/zAICamera_testaccess.h"
#include "engine/camera/zAICamera.h"
#include "engine/foundation/zTimer.h"
#include "engine/script/zParser.h"
#include "engine/ui/tests/zConsole_testaccess.h"
#include "engine/ui/zConsole.h"
#include "engine/ui/zView.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oAIHuman.h"
#include "game/items/tests/oItems_testsupport.h"
#include "game/npc/oFocus.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGameClock.h"
#include "game/session/oGameConsoles.h"
#include "game/session/oGame_internal.h"
#include "game/session/oTrigger.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// The game's console commands.
constexpr size_t kGameCommands = 75;

// A fixture that drives the console the way a typed line does: Run hands the text to
// EvalConsoleLine and gives back the answer, and the tests then read hero, other and the world to
// see what the line really changed. The console switches, god mode, oplayer and the camera's
// script parser belong to classes or globals and not to the session, so SetUp gives them a known
// state and TearDown puts them back before the base fixture goes.
class GameConsoleTest : public itemtest::ItemTest {
protected:
    void SetUp() override {
        ItemTest::SetUp();
        // GIL_MIL is a constant with the value 7, which the guild commands look up by name.
        // NOT_A_GUILD also exists as a symbol but is a variable, so the table can show that a
        // known name alone is not enough to be taken as a guild.
        ASSERT_EQ(game->GetGameParser().CompileSourceText("GUILDS.D", "CONST INT GIL_MIL = 7; VAR INT NOT_A_GUILD;"),
                  0);
        ASSERT_GE(game->GetGameParser().LinkCode(), 0);
        // The expected answers depend on the switches' starting positions: the first "toggle
        // musiccontrol" must answer off and the second on. A toggle left over from an earlier test
        // would turn such pairs round.
        oCGame::ResetConsoleState();
        // A camera script without modes: mode switches find nothing.
        zCAICameraTestAccess::UseScriptParser(&cameraScript);
        hero = Npc("NPC_TRADER");
        world->InsertVob(hero);
        hero->SetWorldPos(zVECTOR3(0, 0, 0));
        // Commands that act on the player find him through this global, so it has to be set before
        // a line is run.
        oplayer = hero;
        other = Npc("NPC_MAGE");
        world->InsertVob(other);
        other->SetWorldPos(zVECTOR3(500, 0, 0));
        // The two vobs share a name but not a place, so the position reached by "goto vob twin 2"
        // tells which of them was chosen.
        for (float x : {1000.0f, 2000.0f}) {
            auto* vob = new zCVob();
            vob->SetObjectName("TWIN");
            world->InsertVob(vob);
            vob->SetWorldPos(zVECTOR3(x, 0, 0));
            // Gives up the reference that came from new. The vob lives on through the world's own
            // reference, so this comes last, after the position has been set.
            vob->Release();
        }
    }
    // The focus and oplayer are cleared while the NPCs still exist, before the base fixture takes
    // the session down. God mode is switched off by hand because a test that stops between the two
    // "cheat god" lines would leave it on for the next one.
    void TearDown() override {
        hero->AssignFocusVob(nullptr);
        oplayer = nullptr;
        oCNpc::SetGodMode(false);
        oCGame::ResetConsoleState();
        // The parser is a member of this fixture and dies with it, so the camera AI must let go of
        // the pointer first.
        zCAICameraTestAccess::UseScriptParser(nullptr);
        ItemTest::TearDown();
    }
    // The answer to a line; `handled` receives the handler's result.
    std::string Run(const char* line, bool* handled = nullptr) {
        zSTRING answer;
        // The line is put in upper case here so that the tests can write lower case. This is also
        // why the answers repeat names in capitals, as in "Unknown command : FROBNICATE".
        const bool result = game->EvalConsoleLine(zSTRING(line).Upper(), answer);
        if (handled) *handled = result;
        return answer.ToChar();
    }

    // Compares the whole registered name, such as "PARSERD PCODE"; the first word alone does not
    // match.
    static bool ConsoleHasCommand(const char* command) {
        for (const zTConsoleEntry& e : zCConsole::mainConsole.GetEntries())
            if (e.name == command) return true;
        return false;
    }
    // The game's commands as the main console holds them, from "INSERT" on.
    static std::vector<zSTRING> GameCommands() {
        const auto& entries = zCConsole::mainConsole.GetEntries();
        std::vector<zSTRING> commands;
        // Registration appends the game's commands as one block, so finding its first entry is
        // enough. The kind is compared as well as the name, so that an entry called INSERT of
        // another kind is not taken for the start. Without such an entry the list comes back
        // empty, which is why the table test makes sure of the registration before it asks.
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].name != "INSERT" || entries[i].kind != 2) continue;
            // Takes at most kGameCommands entries and also stops at the end of the console, so a
            // short block gives a short list and no read past the end.
            for (size_t k = i; k < entries.size() && k < i + kGameCommands; ++k) commands.push_back(entries[k].name);
            break;
        }
        return commands;
    }

    zCScriptParser cameraScript;
    oCNpc* hero = nullptr;
    oCNpc* other = nullptr;
};

TEST_F(GameConsoleTest, RegistersItsCommandsOnceWithTheirHelpTexts) {
    // The main console is shared and may hold entries already, so the test counts the growth and
    // not the total. New commands are appended, which makes this count the index of the first one:
    // before + 54 is the 55th command and before + 74 the last of the 75.
    const size_t before = zCConsole::mainConsole.GetEntries().size();
    oCGame::RegisterConsoleCommands();
    const auto& entries = zCConsole::mainConsole.GetEntries();
    // An ASSERT, because the lines below index up to before + 74 and would read past the end if
    // fewer commands had been added.
    ASSERT_EQ(entries.size(), before + kGameCommands);
    EXPECT_EQ(entries[before].name, "INSERT");
    EXPECT_EQ(entries[before].kind, 2);  // the instance name is completed
    EXPECT_EQ(entries[before + 54].name, "SAVE GAME");
    EXPECT_EQ(entries[before + 54].hlp, "save game in slot 0");
    EXPECT_EQ(entries[before + 74].hlp, "print version info");
}

// The rows run from top to bottom on one session and build on each other, so a row can't be moved
// or dropped without checking its neighbours. "Save position" stores the place reached by "goto
// vob twin 2", "clear debugfocus" is refused because all instances were switched on just before,
// and "delete particlefx" has an answer only after an effect was started. The checks after the
// loop read the state that the whole sequence leaves behind.
TEST_F(GameConsoleTest, RepliesOfTheCommandTable) {
    // Lines such as "set guild", "set fbbox" and "kill" work on the player's focus. Without one
    // they would answer that there is no focus.
    hero->AssignFocusVob(other);
    hero->EnsureHumanAI();
    zCView::SetMessageOutput(0);
    struct Row {
        const char* line;
        const char* answer;
        bool handled;
    };
    // Unknown words are not answered alike. An unknown first word, or an unknown second one after
    // goto, set, print or remove, gives "Unknown command : " with the first word and counts as not
    // handled. Toggle names the second word instead and writes "Command" with a capital. Force,
    // apply and parserd stay silent and count as handled. The debug channels run from 1 to 32, so
    // 0, 33 and a word are refused while 32 is accepted.
    const Row rows[] = {
        {"frobnicate now", "Unknown command : FROBNICATE", false},
        {"toggle", "Unknown Command : ", false},
        {"toggle nothing", "Unknown Command : NOTHING", false},
        {"goto nowhere", "Unknown command : GOTO", false},
        {"set nothing", "Unknown command : SET", false},
        {"print x", "Unknown command : PRINT", false},
        {"force nothing", "", true},
        {"apply nothing", "", true},
        {"parserd nothing", "", true},
        {"remove nothing", "Unknown command : REMOVE", false},
        {"toggle musiccontrol", "Music Control off.", true},
        {"toggle musiccontrol", "Music Control on.", true},
        {"toggle watch", "zWatch-Messages off.", true},
        {"toggle camera", "CamChanges off.", true},
        {"camera autoswitch", "CamChanges on.", true},
        {"toggle turns", "Turns off.", true},
        {"toggle time", "Time on.", true},
        {"set debugchannel 0", "Channel must be an integral value between 1 and 32.", true},
        {"set debugchannel 33", "Channel must be an integral value between 1 and 32.", true},
        {"set debugchannel word", "Channel must be an integral value between 1 and 32.", true},
        {"set debugchannel 32", "Channel activated", true},
        {"toggle debugchannel 32", "Channel deactivated", true},
        {"set alldebugchannels", "All channels activated", true},
        {"clear debugchannel 3", "Channel deactivated", true},
        {"set alldebuginstances", "All instances activated", true},
        {"clear debugfocus", "Not possible while debugging all instances.", true},
        {"set debugfocus", "Started debugging focus Object", true},
        {"toggle debugfocus", "Stopped debugging Focus object", true},
        {"goto vob twin 3", "Not a valid vob number.", true},
        {"goto vob twin word", "Not a valid vob number.", true},
        {"goto vob nobody", "No vobs found.", true},
        {"goto vob twin 2", "", true},
        {"goto waypoint nowhere", "Way- or Freepoint not found.", true},
        {"insert c_npc", "'C_NPC' not found.", true},
        {"insert itmw_sword", "'ITMW_SWORD' inserted", true},
        {"set permattitude furious", "Unknown attitude.", true},
        {"set trueguild not_a_guild", "Not a valid guild name.", true},
        {"set trueguild gil_mil", "", true},
        {"set modelfatness 1.5", "failed.", true},
        {"set aniscale 0.25", "Aniscale set to 0.25", true},
        {"set throw 12", "Wurfweite : 12", true},
        {"set fthrow", "Failed.", true},
        {"set fbbox", "BBox enabled.", true},
        {"cheat god", "Godmode on.", true},
        {"cheat god", "Godmode off", true},
        {"cheat full", "Player healed.", true},
        {"save position", "Position saved.", true},
        {"load position", "Position loaded.", true},
        {"force aidetection", "AI Detection started.", true},
        {"aigoto wp_a", "AI_Goto started (WP_A).", true},
        {"autocomplement", "Autocomplement off.", true},
        {"autocomplement", "Autocomplement on.", true},
        {"zmark", "Occluder Polys marked.", true},
        {"remove overlaymds humans_1hst1", "HUMANS_1HST1.MDS is not applied.", true},
        {"toggle holdtime", "", true},
        {"toggle desktop", "", true},
        {"toggle debug", "Debug Infos an.", true},
        {"toggle debug", "Debug Infos aus.", true},
        {"toggle text", "", true},
        {"toggle waynet", "", true},
        {"toggle wayboxes", "", true},
        {"toggle freepoints", "", true},
        {"toggle frame", "", true},
        {"toggle ranges", "", true},
        {"toggle aniinfo", "", true},
        {"toggle screen", "", true},
        {"toggle alldebugchannels", "All channels toggled", true},
        {"toggle alldebugchannels", "All channels toggled", true},
        {"clear alldebugchannels", "All channels deactivated", true},
        {"toggle alldebugchannels", "All channels toggled", true},
        {"clear debugchannel 3", "Channel deactivated", true},
        {"clear alldebuginstances", "Stopped debugging instances", true},
        {"set guild gil_mil", "", true},
        {"set tempattitude angry", "", true},
        {"set permattitude friendly", "", true},
        {"camera mode cammodnormal", "Switched CamMode.", true},
        {"camera autoswitch", "CamChanges on.", true},
        {"edit ai", "", true},
        {"edit species", "", true},
        {"edit combat", "", true},
        {"edit abilities", "", true},
        {"edit focus", "", true},
        {"edit throw", "", true},
        {"save vlk ..\\escape.vlk", "\"..\\ESCAPE.VLK\" is no plain file name.", true},
        {"save pwf c:escape.pwf", "\"C:ESCAPE.PWF\" is no plain file name.", true},
        {"save dynpwf /escape.pwf", "\"/ESCAPE.PWF\" is no plain file name.", true},
        {"save game", "", true},
        {"load game", "", true},
        {"lc1", "", true},
        {"lc2", "", true},
        {"play ani s_nothing", "Ani S_NOTHING not found.", true},
        {"play faceani smile", "FaceAni SMILE started.", true},
        {"play sound nothing_here", "Sound NOTHING_HERE not found.", true},
        {"witness attack", "Unknown command : WITNESS", false},
        {"witness aim", "Unknown command : WITNESS", false},
        {"witness steal", "Unknown command : WITNESS", false},
        {"parserd on", "Parser Debug Windows on", true},
        {"parserd off", "Parser Debug Windows off", true},
        {"parserd merge story.d", "Merging scripts needs test mode.", true},
        {"parserd pcode nothing", "PCode written to zWatch.", true},
        {"apply overlaymds humans_1hst1", "failure - mds not found.", true},
        {"apply randomani s_run s_x", "AniS_RUN not found.", true},
        {"apply anifreq s_run 2", "AniS_RUN not found.", true},
        {"delete particlefx", "", true},
        {"create particlefx 9lives", "'9LIVES' is no instance name.", true},
        {"start particlefx nofx", "NOFX started.", true},
        {"edit particlefx nofx", "", true},
        {"delete particlefx", "ParticleFX deleted", true},
        {"torch", "TORCH_BURNED.VLK could not be loaded.", true},
        {"print vob nobody", "Print vob: Found 0 vobs.", true},
        {"version", "Version number is: 1.28 (demo)", true},
        {"set time 7 5", "Weltzeit : ", true},
        {"goto waypoint nowhere", "Way- or Freepoint not found.", true},
        {"kill", "", true},
    };
    // EXPECT lets the loop go on after a wrong row, and the line is printed with the failure
    // because the row's index would say little. A wrong row can make later ones fail too, so look
    // at the first failure.
    for (const Row& row : rows) {
        bool handled = false;
        EXPECT_EQ(Run(row.line, &handled), row.answer) << row.line;
        EXPECT_EQ(handled, row.handled) << row.line;
    }
    // Every registered command has its line above.
    if (!ConsoleHasCommand("PARSERD PCODE")) oCGame::RegisterConsoleCommands();
    for (const zSTRING& command : GameCommands()) {
        bool covered = false;
        for (const Row& row : rows) {
            const zSTRING line = zSTRING(row.line).Upper();
            // A command is covered by a line that equals it or starts with it and a blank. The
            // blank keeps "TOGGLE DEBUGCHANNEL 32" from counting for "TOGGLE DEBUG". A newly
            // registered command therefore fails here until it gets a row.
            covered = covered || line == command || line.FindText((command + " ").ToChar()) == 0;
        }
        EXPECT_TRUE(covered) << command.ToChar();
    }
    // What the lines did.
    EXPECT_EQ(game->GetDebugChannels(), 0xFFFFFFFBu);
    EXPECT_FALSE(game->AreAllDebugInstancesOn());
    // "Camera mode" switches the automatic changes off, so this holds because "camera autoswitch"
    // comes after it in the table.
    EXPECT_TRUE(oCGame::IsCameraAutoswitchOn());
    EXPECT_FALSE(oCGame::ArePlayerTurnsOn());
    EXPECT_EQ(hero->QueryTrueGuild(), 0);  // the focus NPC took the guild
    // The value of GIL_MIL from the script compiled in SetUp.
    EXPECT_EQ(other->QueryTrueGuild(), 7);
    EXPECT_FLOAT_EQ(hero->QueryPercTimer(), 100000.0f);
    EXPECT_TRUE(other->GetDrawBBox3D());
    EXPECT_LE(other->QueryAttribute(oCNpc::ATR_HITPOINTS), 0);  // killed
    EXPECT_NEAR(hero->GetWorldPos().x, 2000.0f, 0.01f);  // at the second twin, saved and loaded there
    bool inserted = false;
    // The answer "inserted" does not say where, so the sword is looked for by place. It was
    // inserted after "goto vob twin 2", hence x = 2000 and not the player's starting point.
    for (oCItem* item : world->GetItemList())
        if (item->GetInstanceName() == "ITMW_SWORD" && (item->GetWorldPos() - zVECTOR3(2000, 0, 200)).Length() < 1.0f)
            inserted = true;
    EXPECT_TRUE(inserted);  // 200 in front of the player
    zCEventManager* events = hero->GetEventManager(0);
    ASSERT_NE(events, nullptr);
    bool goRoute = false;
    // "AI_Goto started" means that a movement message was queued, not that the player has arrived.
    // The loop searches the whole queue for the route to WP_A and so does not depend on what other
    // lines have put there.
    for (int i = 0; i < events->CountMessages(); ++i)
        if (auto* msg = zDYNAMIC_CAST<oCMsgMovement>(events->MessageAt(i)))
            goRoute = goRoute || (msg->GetSubType() == oCMsgMovement::EV_GOROUTE && msg->targetName == "WP_A");
    EXPECT_TRUE(goRoute);
    EXPECT_EQ(other->QueryGuild(), 7);
    EXPECT_EQ(other->QueryTempAttitude(), 1);  // the angry one stays below friendly
    EXPECT_TRUE(game->IsClockStopped());
    for (auto kind : {oValueConsoles::CONSOLE_AI, oValueConsoles::CONSOLE_SPECIES, oValueConsoles::CONSOLE_COMBAT})
        EXPECT_NE(oValueConsoles::Get(kind), nullptr) << kind;
    EXPECT_FALSE(zCConsole::mainConsole.IsShown());
    std::vector<zCVob*> triggers;
    world->CollectVobsOfClass(oCTriggerChangeLevel::GetStaticClassDef(), triggers);
    std::set<std::string> levels;
    // "lc1" and "lc2" leave one level trigger each, 150 away from the player. Measuring from his
    // final position works because no later line moves him: the last "goto waypoint" finds
    // nothing. The names go into a set, so the order in which the world lists the triggers does
    // not matter.
    for (zCVob* vob : triggers) {
        levels.insert(static_cast<oCTriggerChangeLevel*>(vob)->GetLevelName().ToChar());
        EXPECT_NEAR((vob->GetWorldPos() - hero->GetWorldPos()).Length(), 150.0f, 0.5f);
    }
    EXPECT_EQ(levels, (std::set<std::string>{"NET/NETLEVEL1.VLK", "NET/NETLEVEL2.VLK"}));
    // The consoles built by the edit lines are held statically and this fixture's TearDown does
    // not remove them, so they are destroyed here.
    oValueConsoles::DestroyAll();
}

// Checks the effect behind the answers: a switch has to reach the code that reads it, here the
// turning of the human AI and the static flag of the camera AI.
TEST_F(GameConsoleTest, TurnsAndCameraChangesSwitchTheirConsumers) {
    oCAIHuman* ai = hero->EnsureHumanAI();
    ztimer.SetFrameTime(10.0f);
    EXPECT_EQ(Run("toggle turns"), "Turns off.");
    // The same call with the same frame time gives a value other than 0 once turns are on again,
    // so the 0 comes from the switch and not from the arguments.
    EXPECT_EQ(ai->Turn(1.0f, false), 0.0f);
    EXPECT_EQ(Run("toggle turns"), "Turns on.");
    EXPECT_NE(ai->Turn(1.0f, false), 0.0f);
    // The camera AI changes its mode only while the switch is on.
    EXPECT_EQ(Run("toggle camera"), "CamChanges off.");
    EXPECT_EQ(zCAICamera::camChangesAllowed, 0);
    EXPECT_EQ(Run("camera autoswitch"), "CamChanges on.");
    EXPECT_EQ(zCAICamera::camChangesAllowed, 1);
    EXPECT_EQ(Run("camera mode cammodmelee"), "Switched CamMode.");
    // Choosing a mode by hand also stops the automatic changes, so that they don't replace the
    // chosen mode. "Camera autoswitch" is the way back.
    EXPECT_EQ(zCAICamera::camChangesAllowed, 0);
}

// "EDIT THROW" closes the console and opens the editor of the throw mode's
// instance on the focus mode itself: an edited range is the focus's range.
TEST_F(GameConsoleTest, EditThrowEditsTheThrowFocusMode) {
    zCScriptParser& parser = game->GetGameParser();
    // The throw mode takes its values from this instance, so it has to be compiled and linked
    // before InitFocusModes. ITEM_RANGE2 starts at 300, which lets the later change to 500 show.
    ASSERT_EQ(parser.CompileSourceText(
                  "FOCUS.D",
                  "CLASS C_FOCUS { VAR FLOAT NPC_LONGRANGE; VAR FLOAT NPC_RANGE1; VAR FLOAT NPC_RANGE2;\n"
                  "  VAR FLOAT NPC_AZI; VAR FLOAT NPC_ELEVDO; VAR FLOAT NPC_ELEVUP; VAR INT NPC_PRIO;\n"
                  "  VAR FLOAT ITEM_RANGE1; VAR FLOAT ITEM_RANGE2; VAR FLOAT ITEM_AZI; VAR FLOAT ITEM_ELEVDO;\n"
                  "  VAR FLOAT ITEM_ELEVUP; VAR INT ITEM_PRIO; VAR FLOAT MOB_RANGE1; VAR FLOAT MOB_RANGE2;\n"
                  "  VAR FLOAT MOB_AZI; VAR FLOAT MOB_ELEVDO; VAR FLOAT MOB_ELEVUP; VAR INT MOB_PRIO; };\n"
                  "INSTANCE FOCUS_THROW_ITEM(C_FOCUS) { ITEM_RANGE2 = 300.0; ITEM_PRIO = 1; };\n"),
              0);
    ASSERT_GE(parser.LinkCode(), 0);
    oCFocusMode::InitFocusModes();
    // Shown first, as otherwise the check that "edit throw" closes the console would hold without
    // the command doing anything.
    zCConsole::mainConsole.Show();
    Run("edit throw");
    EXPECT_FALSE(zCConsole::mainConsole.IsShown());
    EXPECT_EQ(oCFocusMode::GetCurrent(), oCFocusMode::GetMode(3));
    // The newest console is the instance editor.
    ASSERT_FALSE(zCConsoleTestAccess::GetConsoleList().empty());
    zCConsole* editor = zCConsoleTestAccess::GetConsoleList().front();
    // If no editor had been opened, the front of the list could be the main console, and the
    // checks below would run on the wrong object.
    ASSERT_NE(editor, &zCConsole::mainConsole);
    EXPECT_TRUE(editor->IsEditor());
    EXPECT_EQ(editor->GetTitle(), "FOCUS_THROW_ITEM(C_FOCUS)");
    // The editor works on the mode's own script block and not on a copy, which is what lets an
    // edited value reach the focus.
    EXPECT_EQ(editor->GetEditedObject(), oCFocusMode::GetCurrentScriptBlock());
    editor->SetVariable("ITEM_RANGE2 = 500");
    // The mode keeps the far range squared, so 500 must arrive as 250000. This shows that the
    // values derived from the script block were worked out again after the edit, the maximum range
    // below included.
    EXPECT_FLOAT_EQ(oCFocusMode::GetMode(3)->GetItemFarRange2(), 500.0f * 500.0f);
    EXPECT_FLOAT_EQ(oCFocusMode::GetMode(3)->GetMaxRange(), 500.0f);
    // The editor points into the current mode's script block, so it is closed before the modes are
    // deleted.
    editor->Close();
    oCFocusMode::DeleteFocusModes();
}

TEST_F(GameConsoleTest, PrintVobListsEveryVobOfTheName) {
    // The count line comes first and has no "S:"; two lines follow for each vob, with no line
    // break after the last. Positions are written with so few digits that 1000 appears as 1e+03.
    EXPECT_EQ(Run("print vob twin"),
              "Print vob: Found 2 vobs.\n"
              "S: 1: zCVob: TWIN\n"
              "S: Position: X:1e+03 Y:0 Z:0 (enabled)\n"
              "S: 2: zCVob: TWIN\n"
              "S: Position: X:2e+03 Y:0 Z:0 (enabled)");
}

TEST_F(GameConsoleTest, VersionShowsTheHiddenNumberEveryThirteenthTime) {
    // Runs to 39, three times thirteen, because the third hidden answer differs from the first
    // two. The steps fit only if the count starts afresh in each test, since the table test asks
    // for the version too.
    for (int i = 1; i <= 39; ++i) {
        const std::string answer = Run("version");
        if (i == 13 || i == 26) EXPECT_EQ(answer, "9452") << i;
        else if (i == 39) EXPECT_EQ(answer, "12602") << i;
        else EXPECT_EQ(answer, "Version number is: 1.28 (demo)") << i;
    }
}

// The numbers are 0 hostile, 1 angry, 2 neutral and 3 friendly. Setting the permanent attitude
// lowers a temporary one that lies above it and leaves a lower one alone: with neutral, 3 becomes
// 2 but 1 stays 1.
TEST_F(GameConsoleTest, AttitudesFollowThePermanentOneOnlyDownwards) {
    hero->AssignFocusVob(other);
    // Friendly towards the player: the temporary attitude becomes neutral.
    other->AssignAttitude(3);
    other->AssignTempAttitude(3);
    EXPECT_EQ(Run("set permattitude neutral"), "");
    EXPECT_EQ(other->QueryAttitude(), 2);
    EXPECT_EQ(other->QueryTempAttitude(), 2);
    // Angry: stays angry.
    other->AssignTempAttitude(1);
    EXPECT_EQ(Run("set permattitude neutral"), "");
    EXPECT_EQ(other->QueryTempAttitude(), 1);
    // The temporary attitude can be set directly and then takes the given value, here 0, while the
    // permanent one is still neutral.
    EXPECT_EQ(Run("set tempattitude hostile"), "");
    EXPECT_EQ(other->QueryTempAttitude(), 0);
    // From here on the commands have no target. They must say so instead of using the NPC that was
    // in focus before, and the wording differs between those that need an NPC and those that take
    // any vob.
    hero->AssignFocusVob(nullptr);
    EXPECT_EQ(Run("set permattitude hostile"), "No focus Npc.");
    EXPECT_EQ(Run("kill"), "No focus npc.");
    EXPECT_EQ(Run("set debugfocus"), "No focus Vob.");
    EXPECT_EQ(Run("edit focus"), "No focus Vob.");
}

TEST_F(GameConsoleTest, SetTimeAnswersTheClocksTime) {
    // The clock is created here because the fixture has none; the table's "set time" row therefore
    // gets "Weltzeit : " without a time. With a clock the minutes are filled up to two digits and
    // the hours are not: 7 and 5 give 7:05.
    game->CreateGameClock();
    EXPECT_EQ(Run("set time 7 5"), "Weltzeit : 7:05");
    int h = 0, m = 0;
    game->GetGameClock()->GetTime(h, m);
    EXPECT_EQ(h, 7);
    EXPECT_EQ(m, 5);
}

}  // namespace
