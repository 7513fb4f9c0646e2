// The game's command set on the main console: registration with the help
// texts, the console toggle, and the evaluation handler with its replies.

#include "engine/audio/zSound.h"
#include "engine/camera/zAICamera.h"
#include "engine/foundation/zError.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zModel.h"
#include "engine/script/zParser.h"
#include "engine/ui/zConsole.h"
#include "engine/ui/zView.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oAIHuman.h"
#include "game/items/oItem.h"
#include "game/npc/oFocus.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oGameClock.h"
#include "game/session/oGameConsoleSets.h"
#include "game/session/oGameManager.h"
#include "game/session/oParticleFXTool.h"
#include "game/session/oTrigger.h"
#include "game/session/oWorld.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Set once the commands are on the main console.
bool commandsRegistered = false;
// The instance editor of EDIT ABILITIES, EDIT FOCUS and EDIT THROW.
zCConsole* instanceEditor = nullptr;
// VERSION: how often it was asked, and the number every thirteenth answer
// shows (doubled after each).
int versionQueries = 0;
int hiddenNumber = 122877;
const char* const kVersionText = "1.28 (demo)";

// One row of the command table. Both fields point at string literals, so rows can be copied freely
// and nothing has to be released.
struct oTConsoleCommand {
    const char* command;
    const char* help;
};

// Rows for registration and help; they decide nothing about what a command does. EvalConsoleLine
// and its helpers compare upper-case words themselves, so a new command needs a branch there as
// well as a row here. Some words are answered without having a row, such as TOGGLE HOLDTIME, SAVE
// PWF or TORCH.
const oTConsoleCommand kCommands[] = {
    {"insert", "insert a script-instance [name]"},
    {"goto waypoint", "beam player to waypoint [name]"},
    {"toggle desktop", "desktop on/off"},
    {"toggle debug", "debug-Messages on/off"},
    {"toggle watch", "watch-Messages on/off"},
    {"toggle text", "text window on/off"},
    {"toggle waynet", "waynet on/off"},
    {"toggle frame", "frame-info on/off"},
    {"toggle screen", "fullscreen / window"},
    {"toggle aniinfo", "animation-info on/off"},
    {"toggle camera", "change camera mode on/off"},
    {"toggle turns", "turn player on/off"},
    {"toggle time", "show worldtime on/off"},
    {"toggle wayboxes", "wayboxes on/off"},
    {"toggle freepoints", "freepoints on/off"},
    {"toggle musiccontrol", "game music logic on/off"},
    {"edit combat", "fight console on/off"},
    {"edit abilities", "edit player-instance"},
    {"edit species", "edit species values"},
    {"edit focus", "edit focus object"},
    {"edit ai", "edit ai parameters"},
    {"set throw", "set throw range"},
    {"camera mode", "set camera mode [name]"},
    {"camera autoswitch", "toggle camera autoswitch"},
    {"cheat full", "heal player"},
    {"cheat god", "godmode on/off"},
    {"save position", "save player position"},
    {"save vlk", "save level [name.VLK]"},
    {"load position", "restore player position"},
    {"lc1", "Include LevelChanger to net/netlevel1.vlk."},
    {"lc2", "Include LevelChanger to net/netlevel2.vlk."},
    {"play ani", "play animation [name]"},
    {"play sound", "player sound instance [name]"},
    {"kill", "kill focus npc"},
    {"set time", "set worldtime [hh mm]"},
    {"aigoto", "player goes to waypoint [name]"},
    {"autocomplement", "autocomplement on/off"},
    {"witness attack", "call reaction attack"},
    {"witness aim", "call reaction aim"},
    {"witness steal", "call reaction steal"},
    {"parserd on", "show parser debug info"},
    {"parserd off", "hide parser debug info"},
    {"parserd merge", "merge 'SRC' oder 'D'-File"},
    {"parserd pcode", "print pcode to watch."},
    {"set fbbox", "show boundingbox of focus object"},
    {"apply overlaymds", "enable overlay-MDS [mds-name]"},
    {"remove overlaymds", "remove overlay-MDS [mds-name]"},
    {"apply randomani", "apply a random-ani [ani-name, random-ani-name]"},
    {"apply anifreq", "set random-ani frequency [ani-name, frequency]"},
    {"edit particlefx", "edit particle-effect-instance [name]"},
    {"start particlefx", "start particle-effect-instance [name]"},
    {"create particlefx", "create new particle-effect-instance [name]"},
    {"delete particlefx", "delete last used particle-effect-instance"},
    {"play faceani", "play a face-ani [name]"},
    {"save game", "save game in slot 0"},
    {"load game", "load game from Slot 0"},
    {"set modelfatness", "set model fatness [value]"},
    {"set debugfocus", "set debug focus object"},
    {"clear debugfocus", "clear debug focus object"},
    {"toggle debugfocus", "toggle debug focus object"},
    {"set alldebuginstances", "set all debug instances"},
    {"clear alldebuginstances", "clear all debug instances"},
    {"set debugchannel", "set debug channel [ch]"},
    {"clear debugchannel", "clear debug channel [ch]"},
    {"toggle debugchannel", "toggle debug channel [ch]"},
    {"set alldebugchannels", "set all debug channels"},
    {"clear alldebugchannels", "clear all debug channels"},
    {"toggle alldebugchannels", "toggle all debug channels"},
    {"set permattitude", "set permanent attitude [attitude]"},
    {"set tempattitude", "set temporary attitude [attitude]"},
    {"set trueguild", "set true guild [guild]"},
    {"set guild", "set guild [guild]"},
    {"goto vob", "beam player to vob [name] ([num])"},
    {"print vob", "print info for vob(s) [name]"},
    {"version", "print version info"},
};

// A word of the line: blanks separate, runs of blanks, tabs and carriage
// returns count as one; upper case; empty when missing.
zSTRING Word(const zSTRING& line, int n) { return line.GetWord(n, " ", "\r\t ").Upper(); }

// The standard text-to-number reading: stops at the first non-digit.
int Number(const zSTRING& word) { return std::atoi(word.ToChar()); }
// Reads like Number but keeps the fraction: "1.5x" gives 1.5. A missing or unreadable word gives
// 0, which callers cannot tell from a typed 0.
float Decimal(const zSTRING& word) { return static_cast<float>(std::atof(word.ToChar())); }

// A float as the console writes it: 9 significant digits.
zSTRING Float9(float value) {
    // The longest results, such as "-1.17549435e-38", need far less than 48 characters. Nine
    // digits are enough to tell any two floats apart, at the price of showing the rounding of the
    // type: 0.1 comes out as "0.100000001".
    char text[48];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return zSTRING(text);
}

// Coordinates in the general style with precision 0: one significant digit.
zSTRING Coordinate(float value) {
    // 7 gives "7", but 1234 gives "1e+03": from 10 upwards the general style changes to an
    // exponent, so the text shows the rough size of a coordinate and not the exact place.
    char text[48];
    std::snprintf(text, sizeof text, "%.0g", static_cast<double>(value));
    return zSTRING(text);
}

// Moves a vob with its collision detection off; the flags afterwards are
// the old ones, or both on when `switchOn`.
void Teleport(zCVob* vob, const zVECTOR3& place, bool switchOn) {
    // Both flags are read before they are cleared, because the last two calls rebuild the old
    // state from these copies. With detection off, the jump is not treated as a movement that
    // could collide on its way.
    const bool stat = vob->GetCollDetStat(), dyn = vob->GetCollDetDyn();
    vob->SetCollDetStat(false);
    vob->SetCollDetDyn(false);
    vob->SetWorldPos(place);
    vob->SetCollDetStat(switchOn || stat);
    vob->SetCollDetDyn(switchOn || dyn);
}

// Guards the shifts by channel - 1 in the callers: channels 1 to 32 map to bits 0 to 31 of a
// 32-bit mask, and a shift by 32 or by a negative count would be undefined. A missing or
// non-numeric word was read as 0 and is refused here. The answer is written just on refusal, so
// the caller supplies the text for success.
bool DebugChannelInRange(int channel, zSTRING& answer) {
    if (channel >= 1 && channel <= 32) return true;
    answer = "Channel must be an integral value between 1 and 32.";
    return false;
}

// HOSTILE 0, ANGRY 1, NEUTRAL 2, FRIENDLY 3; -1 for another word.
int AttitudeOfWord(const zSTRING& word) {
    // The position in this array is the attitude's number, so the order must not change. The names
    // are upper case because the words compared with them have passed through Word.
    const char* const names[] = {"HOSTILE", "ANGRY", "NEUTRAL", "FRIENDLY"};
    for (int i = 0; i < 4; ++i)
        if (word == names[i]) return i;
    return -1;
}

// ".MDS" for a name without an extension.
zSTRING OverlayFileName(const zSTRING& word) { return word.FindText(".") >= 0 ? word : word + ".MDS"; }

// A new instance editor console (the old one goes) on the game parser.
zCConsole* NewInstanceEditor(oCGame& game) {
    // The main console is closed first, so it does not stay open beside the editor. Deleting the
    // old editor makes each earlier pointer to it invalid; on the first call the pointer is null
    // and the delete does nothing. The new one has no changed callback yet, so a caller that wants
    // one sets it before opening an instance.
    zCConsole::mainConsole.Close();
    delete instanceEditor;
    instanceEditor = new zCConsole(0, 0, "");
    instanceEditor->AttachParser(&game.GetGameParser());
    return instanceEditor;
}

// The throw mode's instance editor: the focus takes the edited values.
void FocusModeChanged(const zSTRING& /*key*/) { oCFocusMode::ApplyScriptBlocks(); }

// The player's instance editor: a changed attribute may wound or heal him.
void PlayerAbilityChanged(const zSTRING& key) {
    // The callback is a plain function without an object, so it reaches the session through the
    // global pointer and does nothing when there is none.
    if (ogame) ogame->AttributeCommandCallback(key);
}

}  // namespace

// ---- the session's switches ---------------------------------------------------------------------

bool oCGame::IsCameraAutoswitchOn() { return zCAICamera::camChangesAllowed != 0; }
void oCGame::SetCameraAutoswitch(bool on) { zCAICamera::camChangesAllowed = on ? 1 : 0; }
bool oCGame::ArePlayerTurnsOn() { return oCAniCtrl_Human::turnsEnabled; }
void oCGame::SetPlayerTurns(bool on) { oCAniCtrl_Human::turnsEnabled = on; }
bool oCGame::s_watchMessages = true;
bool oCGame::s_musicLogic = true;

// Puts the single handler and the table's rows on the main console. It does not check for an
// earlier run; ToggleConsole does that through commandsRegistered, so a direct second call would
// add everything again.
void oCGame::RegisterConsoleCommands() {
    zCConsole& console = zCConsole::mainConsole;
    console.AddCommandHandler(&oCGame::RunConsoleCommand);
    for (const oTConsoleCommand& c : kCommands) {
        // INSERT takes the name of a script instance, so it is registered as a symbol command,
        // unlike the other rows. The comparison is with the table's own lower-case spelling:
        // renaming that row would silently turn it into an ordinary command.
        if (zSTRING(c.command) == "insert") console.AddSymbolCommand(c.command, c.help, 2);
        else console.AddCommand(c.command, c.help);
    }
    commandsRegistered = true;
}

// Registration waits until the console is first toggled and then happens once; later calls just
// toggle.
void oCGame::ToggleConsole() {
    if (!commandsRegistered) RegisterConsoleCommands();
    zCConsole::mainConsole.Toggle();
}

// Puts the console's state back to its starting values. commandsRegistered is left alone on
// purpose: the commands stay on the main console, which outlives the session, and clearing the
// flag would make the next toggle register them a second time.
void oCGame::ResetConsoleState() {
    delete instanceEditor;
    instanceEditor = nullptr;
    versionQueries = 0;
    hiddenNumber = 122877;
    SetCameraAutoswitch(true);
    SetPlayerTurns(true);
    s_watchMessages = s_musicLogic = true;
}

// Static, so that it can serve as the console's handler; it forwards to the current session.
// Without a session it returns 0 and leaves the answer untouched.
int oCGame::RunConsoleCommand(const zSTRING& line, zSTRING& answer) {
    oCGame* game = ogame;
    if (!game) return 0;
    return game->EvalConsoleLine(line, answer) ? 1 : 0;
}

// Evaluates one line by its first word and, for larger groups, hands the remaining words to a
// helper. The result tells whether the command was recognised, not whether it worked: KILL without
// a focus npc answers "No focus npc." and still returns true. Missing words arrive as empty
// strings, so they fail the comparisons and no branch has to count words.
bool oCGame::EvalConsoleLine(const zSTRING& line, zSTRING& answer) {
    const zSTRING w1 = Word(line, 1), w2 = Word(line, 2), w3 = Word(line, 3), w4 = Word(line, 4);
    oCNpc* hero = GetHero();
    oCWorld* gameWorld = AsGameWorld();
    zCVob* focus = hero ? hero->QueryFocusVob() : nullptr;
    oCNpc* focusNpc = hero ? hero->QueryFocusNpc() : nullptr;
    // Returns false so that a branch can end with "return unknown()" or chain it after a helper
    // with ||. It names the first word even when the second was wrong: "goto moon" answers
    // "Unknown command : GOTO".
    const auto unknown = [&] {
        answer = "Unknown command : " + w1;
        return false;
    };
    // Commands that act on the player answer this without one.
    const auto noPlayer = [&] {
        // Returns true, unlike unknown: the command exists, it just has nobody to act on.
        answer = "No player.";
        return true;
    };

    if (w1 == "INSERT") {
        InsertInstanceNearPlayer(w2, answer);
        return true;
    }
    if (w1 == "GOTO") {
        if (w2 == "WAYPOINT") {
            if (!hero) return noPlayer();
            answer = hero->BeamToNamedPlace(w3) ? "Player beamed to Waypoint " + w3 + "."
                                                : zSTRING("Way- or Freepoint not found.");
            return true;
        }
        if (w2 == "VOB") {
            if (!hero) return noPlayer();
            std::vector<zCVob*> found;
            if (gameWorld) gameWorld->LookupVobsByName(w3, found);
            if (found.empty()) {
                answer = "No vobs found.";
                return true;
            }
            // Without a fourth word the first match is taken. The number counts from 1, as in the
            // list of PRINT VOB, and is checked before it becomes an index: with two matches 3 is
            // refused, and so is "abc", which reads as 0.
            const int n = w4.IsEmpty() ? 1 : Number(w4);
            if (n < 1 || n > static_cast<int>(found.size())) {
                answer = "Not a valid vob number.";
                return true;
            }
            // Passing false restores the player's collision flags exactly as they were, so a
            // player whose detection was off stays that way.
            Teleport(hero, found[static_cast<size_t>(n - 1)]->GetWorldPos(), false);
            return true;
        }
        return unknown();
    }
    if (w1 == "PRINT") {
        if (w2 != "VOB") return unknown();
        std::vector<zCVob*> found;
        if (gameWorld) gameWorld->LookupVobsByName(w3, found);
        // The count comes first, also when it is 0. Each vob then adds a line with its running
        // number, class and object name, a name line if it is an item or an npc, and a position
        // line. The running numbers are the ones GOTO VOB accepts, since both commands use the
        // same lookup.
        answer = "Print vob: Found " + zSTRING(static_cast<int>(found.size())) + " vobs.";
        int i = 0;
        for (zCVob* vob : found) {
            ++i;
            answer +=
                "\nS: " + zSTRING(i) + ": " + vob->GetClassDescriptor()->GetClassName() + ": " + vob->GetObjectName();
            if (auto* item = zDYNAMIC_CAST<oCItem>(vob)) answer += "\nS: Name: " + item->GetDisplayName();
            else if (auto* npc = zDYNAMIC_CAST<oCNpc>(vob))
                answer += "\nS: Name: " + npc->GetName(0) + "/" + npc->GetName(0);
            float x = 0, y = 0, z = 0;
            vob->GetWorldPosComponents(x, y, z);
            answer += "\nS: Position: X:" + Coordinate(x) + " Y:" + Coordinate(y) + " Z:" + Coordinate(z) + " " +
                      (vob->GetHomeWorld() ? "(enabled)" : "(disabled)");
        }
        return true;
    }
    if (w1 == "DELETE") {
        if (w2 != "PARTICLEFX") return unknown();
        return ParticleConsoleCommand(w1, w2, w3, w4, answer);
    }
    // No unknown() is chained here, because ToggleConsoleSwitch writes its own refusal, which
    // names the second word.
    if (w1 == "TOGGLE") return ToggleConsoleSwitch(w2, w3, focus, answer);
    // The three words share the particle effect branch at the end. EDIT first tries its own
    // targets; each of them returns, so "edit particlefx" and unknown words are what fall through
    // to the common test.
    if (w1 == "START" || w1 == "CREATE" || w1 == "EDIT") {
        if (w1 == "EDIT") {
            if (w2 == "ABILITIES") {
                if (!hero) return noPlayer();
                zCConsole* editor = NewInstanceEditor(*this);
                editor->SetChangedCallback(&PlayerAbilityChanged);
                editor->EditInstance(hero->QueryInstanceIndex(), hero->GetScriptBlock());
                return true;
            }
            if (w2 == "FOCUS") {
                if (!focus) {
                    answer = "No focus Vob.";
                    return true;
                }
                zCConsole* editor = NewInstanceEditor(*this);
                if (auto* item = zDYNAMIC_CAST<oCItem>(focus))
                    editor->EditInstance(item->QueryInstanceIndex(), item->GetScriptBlock());
                else if (auto* npc = zDYNAMIC_CAST<oCNpc>(focus))
                    editor->EditInstance(npc->QueryInstanceIndex(), npc->GetScriptBlock());
                return true;
            }
            if (w2 == "THROW") {
                // The throw mode must be active before the editor opens, because the mode name and
                // script block below are read from whatever focus mode is current. In the other
                // order the editor would show the values of the mode before.
                oCFocusMode::Activate(3);
                zCConsole* editor = NewInstanceEditor(*this);
                editor->SetChangedCallback(&FocusModeChanged);
                editor->OpenInstanceEditor(oCFocusMode::GetModeName(), oCFocusMode::GetCurrentScriptBlock());
                return true;
            }
            if (w2 == "COMBAT") {
                zCConsole::mainConsole.Close();
                OpenCombatConsole();
                return true;
            }
            if (w2 == "SPECIES") {
                // A false result is reported as a missing player; on success the answer stays as
                // it was.
                if (!OpenSpeciesConsole()) return noPlayer();
                return true;
            }
            if (w2 == "AI") {
                OpenAIConsole();
                return true;
            }
        }
        if (w2 == "PARTICLEFX") return ParticleConsoleCommand(w1, w2, w3, w4, answer);
        return unknown();
    }
    if (w1 == "CAMERA") {
        if (w2 == "MODE") {
            // The chosen mode is taken also when an earlier CAMERA MODE
            // already stopped the automatic changes; then they stay off.
            SetCameraAutoswitch(true);
            if (zCAICamera* camera = zCAICamera::ActiveInstance()) camera->SwitchMode(w3);
            // Holds the chosen mode by stopping the automatic changes. CAMERA AUTOSWITCH or TOGGLE
            // CAMERA lets them run again.
            SetCameraAutoswitch(false);
            answer = "Switched CamMode.";
            return true;
        }
        // Passes the fixed word CAMERA in place of AUTOSWITCH, so both spellings flip the same
        // switch and give the same answer.
        if (w2 == "AUTOSWITCH") return ToggleConsoleSwitch("CAMERA", w3, focus, answer);
        return unknown();
    }
    if (w1 == "CHEAT") {
        if (w2 == "GOD") {
            oCNpc::SetGodMode(!oCNpc::IsGodMode());
            answer = oCNpc::IsGodMode() ? "Godmode on." : "Godmode off";
            return true;
        }
        if (w2 == "FULL") {
            if (!hero) return noPlayer();
            hero->RefillHitpointsAndMana();
            answer = "Player healed.";
            return true;
        }
        return unknown();
    }
    if (w1 == "SAVE") {
        if (w2 == "POSITION") {
            if (!hero) return noPlayer();
            SavePlayerPosition(hero->GetWorldPos());
            answer = "Position saved.";
            return true;
        }
        if (w2 == "GAME") {
            // Through the game manager's save the slot gets its description
            // and thumbnail, which the load menu needs to offer it.
            if (gameMan && gameMan->GetSession() == this) gameMan->WriteSavegame(1);
            else WriteSavegameSlot(1, true);
            return true;
        }
        // The three words share the name check and the write; DYNPWF differs from the other two
        // just in the second argument, 2 instead of 1.
        if (w2 == "VLK" || w2 == "PWF" || w2 == "DYNPWF") {
            // Only a file of the world folder.
            if (!IsBareConsoleFileName(w3)) {
                answer = "\"" + w3 + "\" is no plain file name.";
                return true;
            }
            if (!gameWorld) return true;
            // The level is written without the player.
            StoreWorld(w3.ToChar(), w2 == "DYNPWF" ? 2 : 1, 1, 0);
            answer = w3 + " saved.";
            return true;
        }
        return unknown();
    }
    if (w1 == "LOAD") {
        if (w2 == "POSITION") {
            if (!hero) return noPlayer();
            RestoreSavedPlayerPosition();
            answer = "Position loaded.";
            return true;
        }
        if (w2 == "GAME") {
            // Uses the same number 1 as SAVE GAME, so this reads back what that command wrote. The
            // two must be changed together.
            ReadSavegameSlot(1, false);
            return true;
        }
        return unknown();
    }
    if (w1 == "AIGOTO") {
        if (!hero) return noPlayer();
        // The message is created inside the test, so nothing is allocated when the player has no
        // event manager to take it.
        if (zCEventManager* events = hero->GetEventManager(0))
            events->ReceiveMessage(new oCMsgMovement(oCMsgMovement::EV_GOROUTE, w2), hero);
        answer = "AI_Goto started (" + w2 + ").";
        return true;
    }
    // The helper returns false, with the answer untouched, just when it does not know the second
    // word; unknown() then fills the answer and keeps the result false. A known word whose
    // animation or sound is missing counts as handled. SET is chained in the same way.
    if (w1 == "PLAY") return PlayConsoleCommand(w2, w3, answer) || unknown();
    if (w1 == "KILL") {
        // The kill is a change of -999 hit points through the normal attribute path. On success no
        // text is set.
        if (!focusNpc) answer = "No focus npc.";
        else focusNpc->AdjustAttribute(oCNpc::ATR_HITPOINTS, -999);
        return true;
    }
    if (w1 == "SET") return SetConsoleCommand(line, w2, w3, w4, focus, answer) || unknown();
    if (w1 == "VERSION") {
        ++versionQueries;
        // The counter is raised before this test, so the first query counts as 1 and the special
        // answer comes at 13, 26, 39 and so on. ResetConsoleState starts the count again.
        if (versionQueries % 13 != 0) {
            answer = zSTRING("Version number is: ") + kVersionText;
        } else {
            // Integer division by the running count, then the doubling for the next time. Query 13
            // shows 122877 / 13 = 9452; query 26 shows 245754 / 26 = 9452 again; query 39 shows
            // 491508 / 39 = 12602. The divisor is at least 13 on the first pass, so it cannot be
            // zero there.
            answer = zSTRING(hiddenNumber / versionQueries);
            // Doubled in 32 bits: after enough questions it wraps instead of
            // overflowing.
            hiddenNumber = static_cast<int>(static_cast<uint32_t>(hiddenNumber) * 2u);
        }
        return true;
    }
    if (w1 == "CLEAR") {
        if (w2 == "DEBUGCHANNEL") {
            const int n = Number(w3);
            if (DebugChannelInRange(n, answer)) {
                // Clears one bit and leaves the others: channel 5 masks out 1 << 4 = 16, so 31
                // becomes 15. Clearing a channel that is already off changes nothing and gives the
                // same answer.
                debugChannels &= ~(1u << (n - 1));
                answer = "Channel deactivated";
            }
            return true;
        }
        if (w2 == "ALLDEBUGCHANNELS") {
            debugChannels = 0;
            answer = "All channels deactivated";
            return true;
        }
        if (w2 == "ALLDEBUGINSTANCES") {
            // Two things select what is debugged, the list of vobs and the flag for all of them.
            // Both are dropped here, since either one left behind would keep debugging going.
            debugInstances.clear();
            allDebugInstances = false;
            answer = "Stopped debugging instances";
            return true;
        }
        if (w2 == "DEBUGFOCUS") {
            if (!focus) answer = "No focus Vob.";
            else if (allDebugInstances) answer = "Not possible while debugging all instances.";
            else {
                for (size_t i = 0; i < debugInstances.size(); ++i)
                    if (debugInstances[i] == focus) {
                        // Removes by moving the last entry into the gap, which does not keep the
                        // list's order. If the focus is itself the last entry it is copied onto
                        // itself and then dropped. The loop can stop at the first hit because SET
                        // and TOGGLE DEBUGFOCUS search the list before adding, so they enter a vob
                        // once. A focus that is not listed gives the same answer.
                        debugInstances[i] = debugInstances.back();
                        debugInstances.pop_back();
                        break;
                    }
                answer = "Stopped debugging focus object";
            }
            return true;
        }
        return unknown();
    }
    if (w1 == "AUTOCOMPLEMENT") {
        zCConsole& console = zCConsole::mainConsole;
        // The old state is kept, because both the new setting and the answer are derived from it.
        const bool was = console.IsAutoComplete() != 0;
        console.SetAutoComplete(!was);
        answer = was ? "Autocomplement off." : "Autocomplement on.";
        return true;
    }
    if (w1 == "ZMARK") {
        auto* material = new zCMaterial();
        material->SetObjectName("Occluder_Poly_Mat");
        material->SetColor(zRGBA(255, 50, 50, 255));
        material->Release();
        answer = "Occluder Polys marked.";
        return true;
    }
    if (w1 == "PARSERD") {
        if (w2 == "OFF") {
            EndScriptDebug();
            answer = "Parser Debug Windows off";
        } else if (w2 == "ON") {
            DebugScriptFunction(w2);
            answer = "Parser Debug Windows on";
        } else {
            // Words other than ON and OFF go to the parser's own command function. Whatever it
            // makes of them, the line counts as handled and unknown() is not used.
            ParserConsoleCommand(*this, w2, w3, answer);
        }
        return true;
    }
    // Searches the whole line instead of comparing the first word. The branches above have all
    // returned by now, so a file name such as LC1 in a SAVE VLK line does not end up here.
    if (line.FindText("LC1") >= 0 || line.FindText("LC2") >= 0) {
        if (!hero || !gameWorld) return noPlayer();
        auto* trigger = new oCTriggerChangeLevel();
        trigger->SetStaticVob(true);
        trigger->SetDrawBBox3D(true);
        trigger->SetLevelName(line.FindText("LC1") >= 0 ? "NET/NETLEVEL1.VLK" : "NET/NETLEVEL2.VLK", "A");
        // Places the trigger 150 units ahead of the player along his view direction, so that he
        // does not stand at its centre when it enters the world.
        trigger->SetWorldPos(hero->GetWorldPos() + hero->GetForwardDir() * 150.0f);
        gameWorld->InsertVob(trigger);
        // Gives up the reference held since the creation. This comes after InsertVob, so the world
        // already has the trigger when this function lets go of it.
        trigger->Release();
        return true;
    }
    if (w1 == "FORCE") {
        if (w2 == "AIDETECTION" && hero) {
            hero->AssignPercTimer(100000.0f);
            answer = "AI Detection started.";
        }
        return true;
    }
    if (w1 == "APPLY" || w1 == "REMOVE") {
        // The helper returns false for a second word it does not know. For APPLY that still counts
        // as handled and leaves the answer as it was; for REMOVE it becomes the unknown command
        // answer.
        const bool handled = OverlayConsoleCommand(w1, w2, w3, w4, answer);
        return handled || w1 == "APPLY" || unknown();
    }
    if (w1 == "TORCH") return TorchConsoleCommand(*this, answer);
    answer = "Unknown command : " + w1;
    return false;
}

// Flips one switch, named by the second word; w3 is used just for the channel number and focus for
// DEBUGFOCUS. Several switches, such as DESKTOP or WAYNET, change without a text because their
// effect shows on the screen. CAMERA AUTOSWITCH also ends up here.
bool oCGame::ToggleConsoleSwitch(const zSTRING& w2, const zSTRING& w3, zCVob* focus, zSTRING& answer) {
    if (w2 == "HOLDTIME") clockStopped = !clockStopped;
    else if (w2 == "DESKTOP") drawGameViews = !drawGameViews;
    else if (w2 == "DEBUG") {
        const bool was = zCView::IsMessageOutputOn() != 0;
        zCView::SetMessageOutput(!was);
        answer = was ? "Debug Infos aus." : "Debug Infos an.";
    } else if (w2 == "WATCH") {
        // The answer is chosen before the flip, so the texts look reversed: messages that are on
        // now are about to go off. CAMERA below works the same way, while TURNS, TIME and
        // MUSICCONTROL flip first and then report the new value. Moving a line here means swapping
        // the texts.
        answer = s_watchMessages ? "zWatch-Messages off." : "zWatch-Messages on.";
        s_watchMessages = !s_watchMessages;
    } else if (w2 == "TEXT") {
        // The window is shown or hidden by adding it to or taking it from the screen view; its
        // place in the view is the only state, so there is no flag to keep in step. It is not
        // destroyed, which lets the next call add it again. Without a window or a screen the
        // command does nothing.
        if (textWindow && zCView::screenView) {
            if (textWindow->IsChildOf(zCView::screenView)) zCView::screenView->RemoveChild(textWindow);
            else zCView::screenView->AddChild(textWindow);
        }
    } else if (w2 == "WAYNET") waynetVisible = !waynetVisible;
    else if (w2 == "WAYBOXES") showRoutineMarks = !showRoutineMarks;
    else if (w2 == "FREEPOINTS") showSpots = !showSpots;
    else if (w2 == "FRAME") showFrameRate = !showFrameRate;
    else if (w2 == "RANGES") showFarClip = !showFarClip;
    else if (w2 == "ANIINFO") showAnimationDebug = !showAnimationDebug;
    else if (w2 == "SCREEN") ToggleWindowedMode();
    else if (w2 == "CAMERA") {
        answer = IsCameraAutoswitchOn() ? "CamChanges off." : "CamChanges on.";
        SetCameraAutoswitch(!IsCameraAutoswitchOn());
    } else if (w2 == "TURNS") {
        SetPlayerTurns(!ArePlayerTurnsOn());
        answer = ArePlayerTurnsOn() ? "Turns on." : "Turns off.";
    } else if (w2 == "TIME") {
        showClock = !showClock;
        answer = showClock ? "Time on." : "Time off.";
    } else if (w2 == "MUSICCONTROL") {
        s_musicLogic = !s_musicLogic;
        answer = zSTRING("Music Control ") + (s_musicLogic ? "on." : "off.");
    } else if (w2 == "DEBUGFOCUS") {
        if (!focus) answer = "No focus Vob.";
        else if (allDebugInstances) answer = "Not possible while debugging all instances.";
        else {
            // Unlike SET and CLEAR DEBUGFOCUS, this looks up the focus to decide the direction: a
            // listed vob is taken out, another one is added, so repeated calls alternate.
            auto it = std::find(debugInstances.begin(), debugInstances.end(), focus);
            if (it != debugInstances.end()) {
                debugInstances.erase(it);
                answer = "Stopped debugging Focus object";
            } else {
                debugInstances.push_back(focus);
                answer = "Started debugging Focus object";
            }
        }
    } else if (w2 == "DEBUGCHANNEL") {
        const int n = Number(w3);
        if (DebugChannelInRange(n, answer)) {
            // Flips one bit and reads the same bit back for the answer. Channel 3 with mask 0: 1
            // << 2 = 4 gives mask 4, and (4 >> 2) & 1 is 1, so it reports activated; a second call
            // returns the mask to 0.
            debugChannels ^= 1u << (n - 1);
            answer = (debugChannels >> (n - 1)) & 1u ? "Channel activated" : "Channel deactivated";
        }
    } else if (w2 == "ALLDEBUGCHANNELS") {
        // Inverts each channel by itself and does not switch them all one way: if channel 1 alone
        // was on, channels 2 to 32 are on afterwards.
        debugChannels = ~debugChannels;
        answer = "All channels toggled";
    } else {
        answer = "Unknown Command : " + w2;
        return false;
    }
    return true;
}

bool oCGame::PlayConsoleCommand(const zSTRING& w2, const zSTRING& w3, zSTRING& answer) {
    oCNpc* hero = GetHero();
    if (w2 == "ANI") {
        zCModel* model = hero ? hero->FetchModel() : nullptr;
        // A missing player, a missing model and an unknown animation all end as a negative id. The
        // test below therefore also proves that model is not null before it is used.
        const int id = model ? model->ResolveAniName(w3) : -1;
        if (id >= 0) {
            model->PlayAniById(id);
            answer = "Ani " + w3 + " started.";
        } else {
            answer = "Ani " + w3 + " not found.";
        }
        return true;
    }
    if (w2 == "FACEANI") {
        if (hero) hero->RunHeadMorph(w3, 1.0f, -2.0f);
        answer = "FaceAni " + w3 + " started.";
        return true;
    }
    if (w2 == "SOUND") {
        answer = PlaySoundAtHero(w3) ? "Sound " + w3 + " started." : "Sound " + w3 + " not found.";
        return true;
    }
    return false;
}

// Handles the words after SET and returns false, without touching the answer, for a second word it
// does not know. Failures such as a missing focus or a bad channel count as handled and are
// explained in the answer.
bool oCGame::SetConsoleCommand(const zSTRING& line, const zSTRING& w2, const zSTRING& w3, const zSTRING& w4,
                               zCVob* focus, zSTRING& answer) {
    (void)line;
    oCNpc* hero = GetHero();
    oCNpc* focusNpc = hero ? hero->QueryFocusNpc() : nullptr;
    if (w2 == "DEBUGCHANNEL") {
        const int n = Number(w3);
        if (DebugChannelInRange(n, answer)) {
            debugChannels |= 1u << (n - 1);
            answer = "Channel activated";
        }
        return true;
    }
    if (w2 == "ALLDEBUGCHANNELS") {
        debugChannels = 0xFFFFFFFFu;
        answer = "All channels activated";
        return true;
    }
    if (w2 == "ALLDEBUGINSTANCES") {
        allDebugInstances = true;
        debugInstances.clear();
        answer = "All instances activated";
        return true;
    }
    if (w2 == "DEBUGFOCUS") {
        if (!focus) {
            answer = "No focus Vob.";
            return true;
        }
        // Leaves the all-instances mode instead of refusing, as TOGGLE and CLEAR DEBUGFOCUS do.
        // SET ALLDEBUGINSTANCES has emptied the list, so directly after it the focus becomes the
        // single debugged vob.
        allDebugInstances = false;
        if (std::find(debugInstances.begin(), debugInstances.end(), focus) == debugInstances.end())
            debugInstances.push_back(focus);
        answer = "Started debugging focus Object";
        return true;
    }
    if (w2 == "PERMATTITUDE" || w2 == "TEMPATTITUDE") {
        if (!focusNpc) {
            answer = "No focus Npc.";
            return true;
        }
        const int a = AttitudeOfWord(w3);
        if (a < 0) {
            answer = "Unknown attitude.";
            return true;
        }
        if (w2 == "TEMPATTITUDE") {
            focusNpc->AssignTempAttitude(a);
            return true;
        }
        // The permanent attitude is set first, because the query after it asks for the attitude
        // that results towards the player. The temporary one then becomes the lower, more hostile,
        // of that result and the requested value. Example: FRIENDLY is 3; if the query still gives
        // 1, the temporary attitude is 1, if it gives 3 it is 3. A result outside 0 to 3 is
        // ignored and the requested value used. The player exists here, since the focus npc was
        // obtained from him.
        focusNpc->AssignAttitude(a);
        const int current = focusNpc->QueryAttitudeTowards(hero);
        focusNpc->AssignTempAttitude(current >= 0 && current <= 3 && current < a ? current : a);
        return true;
    }
    if (w2 == "TRUEGUILD" || w2 == "GUILD") {
        // The npc in focus comes first; without one the command changes the player himself.
        oCNpc* target = focusNpc ? focusNpc : hero;
        // The guild is given by the name of an integer constant in the game script. A typed
        // number, a variable or a symbol of another type is refused below, where the order of the
        // tests matters: the null check has to come before the symbol is used.
        const zCScriptSymbol* symbol = gameParser.FindSymbol(w3);
        int value = 0;
        if (!target || !symbol || symbol->GetType() != zPAR_TYPE_INT || !symbol->HasFlag(zPAR_FLAG_CONST)) {
            answer = "Not a valid guild name.";
            return true;
        }
        symbol->GetIntValue(value);
        if (w2 == "TRUEGUILD") target->AssignTrueGuild(value);
        else target->AssignGuild(value);
        return true;
    }
    if (w2 == "TIME") {
        // The day is passed on unchanged. A missing minute reads as 0, so "set time 7" asks for
        // 7:00.
        if (gameClock) SetWorldTime(gameClock->DayNumber(), Number(w3), Number(w4));
        // Read back from the clock after the change, so the answer shows the time the clock now
        // holds and not the typed words.
        answer = "Weltzeit : " + (gameClock ? gameClock->GetTimeString() : zSTRING());
        return true;
    }
    if (w2 == "THROW") {
        oCFocusMode::Activate(3);
        answer = "Wurfweite : " + Float9(static_cast<float>(Number(w3)));
        return true;
    }
    if (w2 == "FTHROW") {
        if (auto* item = zDYNAMIC_CAST<oCItem>(focus)) {
            item->AddFlags(oCItem::ITEM_THROW);
            answer = "Throwflag enabled.";
        } else {
            answer = "Failed.";
        }
        return true;
    }
    if (w2 == "FBBOX") {
        if (focus) {
            focus->SetDrawBBox3D(true);
            answer = "BBox enabled.";
        } else {
            answer = "Failed.";
        }
        return true;
    }
    if (w2 == "ANISCALE") {
        answer = "Aniscale set to " + Float9(Decimal(w3));
        return true;
    }
    if (w2 == "MODELFATNESS") {
        const float f = Decimal(w3);
        // Needs a model as well as a player. The answer shows the number as it was read, so a word
        // that is no number appears as 0.
        if (hero && hero->FetchModel()) {
            hero->AssignFatness(f);
            answer = "Modelfatness :" + Float9(f);
        } else {
            answer = "failed.";
        }
        return true;
    }
    return false;
}

// Serves APPLY and REMOVE; w1 tells them apart for OVERLAYMDS, while RANDOMANI and ANIFREQ belong
// to APPLY alone. All of them work on the player's model. Without one, each case ends in its own
// "not found" or "not applied" text.
bool oCGame::OverlayConsoleCommand(const zSTRING& w1, const zSTRING& w2, const zSTRING& w3, const zSTRING& w4,
                                   zSTRING& answer) {
    oCNpc* hero = GetHero();
    zCModel* model = hero ? hero->FetchModel() : nullptr;
    if (w2 == "OVERLAYMDS") {
        const zSTRING file = OverlayFileName(w3);
        if (w1 == "REMOVE") {
            if (model && model->HasOverlay(file)) {
                model->RemoveOverlayByName(file);
                answer = file + " removed.";
            } else {
                answer = file + " is not applied.";
            }
            return true;
        }
        // Keeps the same overlay from being added to the model twice.
        if (model && model->HasOverlay(file)) {
            answer = file + " already applied.";
            return true;
        }
        if (!model || !model->AddOverlayByName(file)) {
            answer = "failure - mds not found.";
            return true;
        }
        // The animation control holds animation ids it looked up before. An overlay can put other
        // animations behind the same names, so the ids are read again. The player is known to
        // exist here, because the model came from him.
        if (oCAIHuman* ctrl = hero->QueryAniCtrl()) ctrl->ReadAniIDs();
        answer = file + " applied.";
        return true;
    }
    if (w1 != "APPLY") return false;
    if (w2 == "RANDOMANI") {
        // -1 stands for a missing model as well as an unknown name, so once both ids have passed
        // the tests the model can be used without another check.
        const int ani = model ? model->ResolveAniName(w3) : -1;
        const int rnd = model ? model->ResolveAniName(w4) : -1;
        if (ani < 0) answer = "Ani" + w3 + " not found.";
        else if (rnd < 0) answer = "Ani" + w4 + " not found.";
        else {
            // The random animation is registered before its frequency is set to the starting value
            // 1; APPLY ANIFREQ can change that value later.
            model->RegisterRandomAni(ani, rnd, 1);
            model->ChangeRandomAniFrequency(ani, 1.0f);
            answer = "Randomani applied.";
        }
        return true;
    }
    if (w2 == "ANIFREQ") {
        const int ani = model ? model->ResolveAniName(w3) : -1;
        if (ani < 0) answer = "Ani" + w3 + " not found.";
        else {
            model->ChangeRandomAniFrequency(ani, Decimal(w4));
            answer = "Random-Ani-Freq " + w4;
        }
        return true;
    }
    return false;  // APPLY with another word: answer unchanged
}

// Returns false when there is no sound system or the script knows no such sound, which the caller
// reports as not found. The sound is played at the player's position in the world; without a
// player it is created and released unheard, and the result is still true.
bool oCGame::PlaySoundAtHero(const zSTRING& name) {
    if (!g_soundSystem) return false;
    zCSoundFX* sound = g_soundSystem->CreateSoundFromScript(name);
    if (!sound) return false;
    if (oCNpc* hero = GetHero()) g_soundSystem->PlaySound3D(sound, hero, 0, nullptr);
    // Gives back the reference from CreateSoundFromScript on both paths, played or not.
    sound->Release();
    return true;
}

// ---- the particle effect tool -------------------------------------------------------------------

oCParticleFXTool* oCGame::QueryParticleTool(bool create) {
    // A tool of a world the session no longer shows goes with it.
    if (particleTool && particleTool->GetWorld() != QueryWorld()) {
        // The pointer is cleared straight after the delete, so that the test below sees no tool
        // and can make one for the current world.
        delete particleTool;
        particleTool = nullptr;
    }
    // Callers that pass true can use the result without a check. DELETE passes false, so that it
    // does not make a tool just to delete its effect, and has to expect null.
    if (!particleTool && create) particleTool = new oCParticleFXTool(QueryWorld());
    return particleTool;
}

// Callback of the effect editor, called without an object, so it finds the tool through the
// current session. Both pointers are checked, because the session or the tool may be gone while
// the editor still reports changes.
void oCGame::StepParticleTool(const zSTRING& /*name*/) {
    if (ogame && ogame->particleTool) ogame->particleTool->ApplyEditedFields();
}

// Handles DELETE, CREATE, EDIT and START for particle effects and returns true in each case.
// DELETE without a tool leaves the answer as it was.
bool oCGame::ParticleConsoleCommand(const zSTRING& w1, const zSTRING& w2, const zSTRING& w3, const zSTRING& w4,
                                    zSTRING& answer) {
    (void)w2;
    if (w1 == "DELETE") {
        oCParticleFXTool* tool = QueryParticleTool(false);
        if (!tool) return true;
        tool->Delete();
        answer = "ParticleFX deleted";
        return true;
    }
    if (w1 == "CREATE") {
        // Creating an instance is a static call and needs no tool, so the branch returns before
        // one is made. A false result means that the name was not accepted.
        answer = oCParticleFXTool::CreateInstance(w3) ? w3 + " created." : "'" + w3 + "' is no instance name.";
        return true;
    }
    oCParticleFXTool* tool = QueryParticleTool(true);
    // The name has to be set before Edit or Start, which take no name of their own and work on the
    // tool's current instance.
    tool->SetInstanceName(w3);
    if (w1 == "EDIT") {
        // The main console makes way first, as it does for the instance editors. Each edited field
        // then comes back through StepParticleTool.
        zCConsole::mainConsole.Close();
        tool->Edit(&oCGame::StepParticleTool);
        return true;
    }
    if (w4.IsEmpty()) {
        if (oCNpc* hero = GetHero()) {
            // The effect starts 200 units in front of the player, where he can see it. Without a
            // player the tool keeps the position it had.
            const zVECTOR3 place = hero->GetWorldPos() + hero->GetForwardDir() * 200.0f;
            tool->SetPosition(place.x, place.y, place.z);
        }
        tool->Start();
    }
    answer = w3 + " started.";
    return true;
}
