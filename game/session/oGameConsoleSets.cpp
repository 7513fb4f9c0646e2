/*
 * Handles developer words typed on the game console, from hero export and import to cutscenes,
 * effects, monster spawning and the crash report's extra lines. Two registration functions
 * announce the words and add handlers; each handler splits a typed line into upper-case words and
 * returns 1 when it took the line, 0 when it did not. File names typed for hero files and videos
 * pass one shared name check before use. The effect started last is shared state: starting,
 * stopping and the final release all work on that single reference. Start parameters are written
 * into the options at registration, and the script reload reads the script name back from there.
 */
#include "game/session/oGameConsoleSets.h"

#include "engine/camera/zAICamera.h"
#include "engine/camera/zCCSContext.h"
#include "engine/camera/zCCSManager.h"
#include "engine/camera/zCCSPlayer.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zRand.h"
#include "engine/frame/zCrashReport.h"
#include "engine/frame/zWinWindow.h"
#include "engine/render/zCamera.h"
#include "engine/render/zRenderer.h"
#include "engine/script/zParser.h"
#include "engine/sky/zSky.h"
#include "engine/ui/zConsole.h"
#include "engine/ui/zInput.h"
#include "engine/world/zEventManager.h"
#include "game/magic/oVisualFX.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oGameManager.h"
#include "game/session/oGameOptions.h"
#include "game/session/oWorld.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Copy of the logStatistics option, refreshed by ApplyStartParameters; it stays true as long as no
// options object exists.
bool statisticsLogOn = true;
// The effect PLAY FX started last (one reference).
oCVisualFX* lastPlayedFX = nullptr;
// The two flags let the registration functions run more than once without adding a word or handler
// twice.
bool commandsBRegistered = false;
bool commandsCRegistered = false;
// The crash report's lines: the system line is taken when set C is
// registered, so the crash handler formats only into these buffers.
char crashTitleLine[96];
// Static storage matters here: AddCrashReportInfo hands out pointers to these buffers, not copies,
// so they must outlive the call.
char crashSystemLine[400];
char crashCameraLine[200];

// One row for the console's word list. A row only announces a word; the matching branch in the
// Eval function does the work, so a new word needs both.
struct oTConsoleCommandHelp {
    const char* command;
    const char* help;
};

const oTConsoleCommandHelp kCommandsB[] = {
    {"SET CLIPPINGFACTOR", "Setting the clipping-factor. Default is 1. Usually check 0.1 ... 2.0"},
    {"LIST CS", "List running cutscenes."},
    {"LIST CS STATES", "List running cutscenes including their current status."},
    {"LIST CS PROPS", "List running cutscenes including status and properties."},
    {"LIST CS HISTORY", "List all cutscenes in the history-pool."},
    {"SHOW CS", "Show information of a cutscene (add cutscene-name including extension)"},
    {"PLAY CS", "Play a cutscene (add cutscene-name including extension)"},
    {"PLAY VIDEO", "Playing a videofile"},
    {"TOGGLE CS LIST", "Toggle list of running cutscenes on screen"},
    {"TOGGLE CUTSCENES ENABLED", "Enable or disable cutscene-system"},
    {"HERO EXPORT", "Exports your hero to the given file."},
    {"HERO IMPORT", "Imports your hero from the given file."},
};

const oTConsoleCommandHelp kCommandsC[] = {
    {"EDIT FX", "edits a special effect"},
    {"FIRSTPERSON", "EXPERIMENTAL FIRST PERSON CAMERA"},
    {"GOTO CAMERA", "SETS THE PLAYER POSITION TO THE CAMERA POSITION"},
    {"GOTO POS", "SETS THE PLAYER POSITION TO THE GIVEN POSITION (X,Y,Z)"},
    {"SPAWNMASS", "spawns max [num] random monsters around the player"},
    {"SPAWNMASS GIGA", "spawns max [num] random giga monsters around the player"},
    {"DEBUG DAMAGE", "enables/disabled (0/1) damage debug output"},
    {"REPARSE", "reparses game scripts, warning: you have to know what you are doing (you are probably not)"},
    {"PLAY FX", "plays a special fx"},
    {"STOP FX", "stops the previously played fx"},
};

// Words are counted from 1. The result is upper case, so handlers compare with upper-case
// literals, and file or instance names taken this way are upper case too.
zSTRING Word(const zSTRING& line, int n) { return line.GetWord(n, " ", "\r\t ").Upper(); }
// Text that is no number gives 0, so callers cannot tell it from a typed 0.
int Number(const zSTRING& word) { return std::atoi(word.ToChar()); }
float Decimal(const zSTRING& word) { return static_cast<float>(std::atof(word.ToChar())); }

// Null when there is no game, no world, or the world's cutscene player is of another type; callers
// test the result before each use.
zCCSPlayer* WorldCutscenePlayer() {
    zCWorld* world = ogame ? ogame->QueryWorld() : nullptr;
    return world ? dynamic_cast<zCCSPlayer*>(world->GetCutscenePlayer()) : nullptr;
}

// False makes the handler report the line as not taken. That covers a missing hero, an unknown
// second word, a refused name and a failed export; in the last two cases the answer carries the
// reason.
bool HeroFileCommand(const zSTRING& w2, const zSTRING& w3, zSTRING& answer) {
    oCNpc* hero = oCGame::GetHero();
    if (!hero || (w2 != "EXPORT" && w2 != "IMPORT")) return false;
    zSTRING name = w3.IsEmpty() ? zSTRING("hero_export.vlk") : w3;
    if (!IsBareConsoleFileName(name)) {
        answer = "\"" + name + "\" is no plain file name.";
        return false;
    }
    // The extension is searched for in any case and added only when absent: "MYHERO" becomes
    // "MYHERO.vlk", while "MYHERO.VLK" stays as it is.
    if (name.Upper().FindText(".VLK") < 0) name += ".vlk";
    const zSTRING path = (zoptions ? zoptions->GetDirectoryText(DIR_SAVEGAMES) : zSTRING()) + name;
    return w2 == "EXPORT" ? ExportHero(*hero, path, answer) : ImportHero(path, answer);
}

}  // namespace

// A file name typed on the console names a file in one folder only: no
// separators, drives or parent references.
// The vob's forward axis turned about the vertical by `degrees`.
zVECTOR3 TurnedForward(const zCVob& vob, float degrees) {
    // Rotation in the x/z plane; the height part f.y is kept and so is the vector's length. For
    // example, forward (0, 0, 1) turned by 90 degrees gives x = sin 90 = 1 and z = cos 90 = 0,
    // that is (1, 0, 0).
    const zVECTOR3 f = vob.GetForwardDir();
    const float r = degrees * 3.14159265f / 180.0f, c = std::cos(r), sn = std::sin(r);
    return zVECTOR3(f.x * c + f.z * sn, f.y, -f.x * sn + f.z * c);
}

// Refuses an empty name and any name with a slash, backslash, colon or two dots in a row, so even
// "A..B" fails. Callers put the folder in front themselves or hand the bare name on.
bool IsBareConsoleFileName(const zSTRING& name) {
    const std::string text = name.ToChar();
    return !text.empty() && text.find_first_of("\\/:") == std::string::npos && text.find("..") == std::string::npos;
}

bool ExportHero(oCNpc& hero, const zSTRING& path, zSTRING& answer) {
    // Written beside the target and put in its place only when whole: an
    // older export survives a failed one.
    std::unique_ptr<zFILE> probe(zNewFileObject(path));
    // The probe object is never opened; it only resolves the full path shown in the answers.
    const zSTRING shown = probe->GetAbsolutePath();
    zFILE* file = zCreateFileBeside(path);
    if (!file) {
        answer = "\"" + shown + "\" could not be created.";
        return false;
    }
    // Stays false when no archive can be opened, so that case ends like a damaged write: the
    // target is not replaced.
    bool whole = false;
    if (zCArchiver* arc = zarcFactory.OpenWriteStream(*file, zARC_MODE_ASCII, 1)) {
        arc->WriteObject(&hero);
        whole = !arc->IsDamaged();
        arc->Close();
        arc->Release();
    }
    // Called after a failed write as well, because it receives both the temporary file and the
    // verdict on it. The file pointer is not used after this call.
    if (!zReplaceWithFile(file, path, whole)) {
        answer = "\"" + shown + "\" could not be created.";
        return false;
    }
    answer = "Exported your hero to file \"" + shown + "\".";
    return true;
}

// Returns true on every path, a missing file included, so the console treats the line as taken.
// The present hero is touched only after a character has been read completely.
bool ImportHero(const zSTRING& path, zSTRING& answer) {
    std::unique_ptr<zFILE> file(zNewFileObject(path));
    const zSTRING shown = file->GetAbsolutePath();
    if (!file->IsPresent() || file->Open(false) != 0) {
        answer = "\"" + shown + "\" does not exist.";
        return true;
    }
    zCObject* object = nullptr;
    if (zCArchiver* arc = zarcFactory.OpenReadStream(*file, zARC_FLAG_QUIET)) {
        object = arc->ReadObject(nullptr);
        // A damaged archive can still deliver an object. It is released here so that a partly read
        // character never replaces the hero.
        if (arc->IsDamaged() && object) {
            object->Release();
            object = nullptr;
        }
        arc->Close();
        arc->Release();
    }
    file->Close();
    auto* npc = zDYNAMIC_CAST<oCNpc>(object);
    oCNpc* hero = oCGame::GetHero();
    zCWorld* world = ogame ? ogame->QueryWorld() : nullptr;
    if (npc && hero && world) {
        // Position and facing are taken before the old hero leaves the world, and the new one
        // receives both before it is inserted and takes over.
        const zVECTOR3 place = hero->GetWorldPos();
        const zVECTOR3 at = hero->GetForwardDir();
        hero->LeaveWorld();
        npc->SetWorldPos(place);
        npc->FaceDirection(at);
        world->InsertVob(npc);
        npc->TakeOverAsHero();
        answer = "Imported your hero from file \"" + shown + "\".";
    } else if (object) {
        zERR_WARNING("G: HERO IMPORT: " + shown + " holds no character");
    } else {
        zERR_WARNING("G: HERO IMPORT: " + shown + " could not be read");
    }
    // Drops the reference obtained from ReadObject, whether or not the object became the hero.
    if (object) object->Release();
    return true;
}

namespace {

// A switch's value as a temporary value; without the switch the default,
// stored.
void ApplyStartParameter(const char* key, const char* switchName, const char* defaultValue) {
    // Uses zoptions without a test; ApplyStartParameters has already returned if it is null.
    if (zoptions->HasCommandLineSwitch(switchName))
        zoptions->SetString("INTERNAL", key, zoptions->GetCommandLineValue(switchName), 1);
    else zoptions->SetString("INTERNAL", key, defaultValue);
}

}  // namespace

// Without its switch, a key is set back to the default given here, replacing what the options
// held: with no PLAYER switch, playerInstanceName becomes PC_HERO. REPARSE later reads the
// gameScript value set here.
void ApplyStartParameters() {
    if (!zoptions) return;
    ApplyStartParameter("gamePath", "3D", "newworld\\newworld.vlk");
    ApplyStartParameter("playerInstanceName", "PLAYER", "PC_HERO");
    ApplyStartParameter("gameScript", "PARSE", "tarvos.dat");
    statisticsLogOn = zoptions->GetBool("INTERNAL", "logStatistics", true);
}

bool IsStatisticsLogOn() { return statisticsLogOn; }

// Turns the free camera with the mouse, once per call. It does nothing outside screen mode 0 or
// while a keyframed camera plays, so it does not turn the view against that camera's path.
void FirstPersonMouseLookFrameHook() {
    if (!oCGame::IsFreeCameraOn() || !zrenderer || zrenderer->Vid_GetScreenMode() != 0) return;
    if (zCAICamera::keyframedCameraPlaying) return;
    zCViewCamera* camera = zCViewCamera::activeCam;
    zCVob* eye = camera ? camera->GetCameraVob() : nullptr;
    if (!eye) return;
    // Without an active mouse device the system cursor's position serves as the source, and the
    // movement is worked out from the previous position.
    if (!zinput || !zinput->IsDeviceOn(zINPUT_MOUSE)) {
        int x = 0, y = 0;
        if (GetSystemCursorPos(x, y)) UpdateFirstPersonMouseLook(*eye, x, y);
        return;
    }
    float dx = 0.0f, dy = 0.0f, wheel = 0.0f;
    zinput->GetMouseMove(dx, dy, wheel);
    // The device already delivers movement, so no previous position is needed. Its factor is 0.5,
    // against 0.1 for cursor pixels. Yaw turns about the world's vertical and pitch about the
    // eye's own axis, which keeps the horizon level.
    if (dx != 0.0f) eye->TurnAroundWorldAxis(zVECTOR3(0, 1, 0), dx * 0.5f);
    if (dy != 0.0f) eye->TurnLocalX(dy * 0.5f);
}

// Keeps the last cursor position between calls, so there is one history for all eyes passed in.
// The first call measures from (0, 0).
void UpdateFirstPersonMouseLook(zCVob& eye, int cursorX, int cursorY) {
    static int lastX = 0, lastY = 0;
    // The movement is taken before the cursor is moved below, and the new place is then stored as
    // the last one, so the jump itself does not turn the view. From x = 620 to 636 the turn is 16
    // * 0.1 = 1.6; the cursor then goes to 15, and a next reading of 18 counts as 3.
    const int dx = cursorX - lastX, dy = cursorY - lastY;
    // Near one edge the cursor is sent to the opposite corner so that it can go on moving. Both
    // targets, (630, 470) and (15, 15), lie inside the limits and do not trigger another jump.
    if (cursorX < 10 || cursorY < 10) {
        cursorX = 630, cursorY = 470;
        SetSystemCursorPos(cursorX, cursorY);
    } else if (cursorX > 635 || cursorY >= 476) {
        cursorX = cursorY = 15;
        SetSystemCursorPos(cursorX, cursorY);
    }
    lastX = cursorX, lastY = cursorY;
    if (dx != 0) eye.TurnAroundWorldAxis(zVECTOR3(0, 1, 0), static_cast<float>(dx) * 0.1f);
    if (dy != 0) eye.TurnLocalX(static_cast<float>(dy) * 0.1f);
}

// Words and handler are added once, but the start parameters are applied on every call.
void RegisterGameConsoleCommandsB() {
    if (!commandsBRegistered) {
        commandsBRegistered = true;
        for (const oTConsoleCommandHelp& c : kCommandsB) zCConsole::mainConsole.AddCommand(c.command, c.help);
        zCConsole::mainConsole.AddCommandHandler(&EvalGameConsoleCommandsB);
    }
    ApplyStartParameters();
}

// The answer is preset to "ok", which stands wherever a branch sets no text of its own, even when
// the line is not taken.
int EvalGameConsoleCommandsB(const zSTRING& line, zSTRING& answer) {
    answer = "ok";
    const zSTRING w1 = Word(line, 1), w2 = Word(line, 2), w3 = Word(line, 3);
    zCCSPlayer* player = WorldCutscenePlayer();
    if (w1 == "SET") {
        if (w2 == "CLIPPINGFACTOR") {
            float factor = Decimal(w3);
            // Keeps the factor within 0.05 to 10: a missing or unreadable number reads as 0 and
            // becomes 0.05, and 50 becomes 10.
            if (factor < 0.05f) factor = 0.05f;
            if (factor > 10.0f) factor = 10.0f;
            zCWorld* world = ogame ? ogame->QueryWorld() : nullptr;
            if (zCSkyControler* sky = world ? world->PickSkyControler() : nullptr) sky->SetFarPlaneScale(factor);
            // Handled: "ok" stays the answer.
            return 1;
        }
        return 0;
    }
    if (w1 == "LIST" && w2 == "CS") {
        // The third word, such as STATES or HISTORY, goes on unchanged and selects the kind of
        // list.
        if (player) player->PrintList(w3);
        answer = "toggled cutscene-debuginfos";
        return 1;
    }
    if (w1 == "HERO") return HeroFileCommand(w2, w3, answer) ? 1 : 0;
    if (w1 == "TOGGLE") {
        if (w2 == "CS" && w3 == "LIST") {
            if (player) player->ToggleDebugList();
            answer = "toggled cutscene-debuginfos";
            return 1;
        }
        if (w2 == "CUTSCENES" && w3 == "ENABLED") {
            // Holds the new state, the opposite of the present one. Only switching off stops the
            // running cutscenes; switching on does not restart them.
            const bool disabled = !zCCSCutsceneContext::IsPlayDisabled();
            zCCSCutsceneContext::SetPlayDisabled(disabled ? 1 : 0);
            if (disabled && player) player->StopAllCutscenes(nullptr);
            answer = disabled ? "Cutscene-System disabled " : "Cutscene-System enabled";
            return 1;
        }
        return 0;
    }
    if (w1 == "SHOW" && w2 == "CS") {
        if (zCCSManager* manager = ogame ? ogame->QueryCutsceneManager() : nullptr) {
            zSTRING name = w3;
            (void)manager->FindPoolItem(name);
        }
        if (player) (void)player->FindContextByName(w3);
        return 1;
    }
    if (w1 == "PLAY") {
        if (w2 == "CS") {
            oCNpc* hero = oCGame::GetHero();
            // The character in the hero's focus is preferred, then the hero himself; without a
            // hero the line is not taken.
            oCNpc* target = hero && hero->QueryFocusNpc() ? hero->QueryFocusNpc() : hero;
            if (!target) return 0;
            // The cutscene is not started directly. It goes as a conversation message to the
            // target's event manager, which acts on it.
            auto* message = new oCMsgConversation(oCMsgConversation::EV_CUTSCENE, w3, target->GetObjectName());
            target->GetEventManager(0)->ReceiveMessage(message, target);
            answer = "Started playing cutscene for npc \"" + target->GetObjectName() + "\"";
            return 1;
        }
        if (w2 == "VIDEO") {
            // Only a video of the video folder.
            if (!IsBareConsoleFileName(w3)) answer = "\"" + w3 + "\" is no plain file name.";
            else if (gameMan) gameMan->PlayVideo(w3);
            return 1;
        }
    }
    return 0;
}

// Reports the request flag that FIRSTPERSON flips in EvalGameConsoleCommandsC.
bool ConsoleFirstPersonFlag() { return zCAICamera::firstPersonRequested != 0; }

// A null position means one forward vector in front of the camera. Without a camera vob nothing
// moves, even when a position is given.
void PlacePlayerForConsole(const zVECTOR3* position) {
    zCVob* cameraVob = ogame ? ogame->QueryCameraVob() : nullptr;
    if (!cameraVob) return;
    if (oCNpc* hero = oCGame::GetHero()) {
        // Both collision flags are off only during the move, so geometry at the target cannot
        // interfere with it, and afterwards each returns to its earlier value rather than simply
        // to on.
        const bool stat = hero->GetCollDetStat(), dyn = hero->GetCollDetDyn();
        hero->SetCollDetStat(false);
        hero->SetCollDetDyn(false);
        hero->SetWorldPos(position ? *position : cameraVob->GetWorldPos() + cameraVob->GetForwardDir());
        hero->SetCollDetStat(stat);
        hero->SetCollDetDyn(dyn);
    }
    if (zCAICamera* camera = zCAICamera::ActiveInstance()) camera->NotifyEvent(0x8000);
}

// Creates up to count characters of one script instance around npc. Each is inserted close by
// first, then tried at random spots; one that finds no spot is taken out again, so fewer than
// count may remain.
void SpawnMonstersAroundNpc(oCNpc* npc, const zSTRING& instanceName, float range, int count) {
    oCWorld* world = ogame ? ogame->AsGameWorld() : nullptr;
    if (!npc || !world || !ogame) return;
    const int index = ogame->GetGameParser().FindSymbolIndex(instanceName);
    // An index of 0 or below is treated as an unknown instance name, and nothing is spawned.
    if (index <= 0) return;
    // Scales a random number to degrees: 8192 gives 360 * 8192 / 32767, about 90.
    const auto randomAngle = [] { return 360.0f * static_cast<float>(zRand()) / 32767.0f; };
    for (int n = 0; n < count; ++n) {
        auto* spawned = zDYNAMIC_CAST<oCNpc>(world->CreateVob(oCWorld::kKindNpc, index));
        if (!spawned) break;
        spawned->SetWorldPos(npc->GetWorldPos() + TurnedForward(*npc, randomAngle()) * 150.0f);
        world->InsertVob(spawned);
        // Drops the reference from creation. The lines below still use the pointer and so rely on
        // the world holding the character after InsertVob.
        spawned->Release();
        spawned->StartMovementPhase();
        bool placed = false;
        // Nine tries at most. The distance runs from 100 up to range + 100: with a range of 2000,
        // a random value of 16384 gives about 1100.
        for (int attempt = 0; attempt < 9 && !placed; ++attempt) {
            const zVECTOR3 direction = TurnedForward(*npc, randomAngle());
            const float distance = range * static_cast<float>(zRand()) / 32767.0f + 100.0f;
            zVECTOR3 spot = npc->GetWorldPos() + direction * distance;
            if (spawned->SearchNpcPos(spot)) {
                spawned->SetWorldPos(spot);
                oCNpc* hero = oCGame::GetHero();
                // A spot counts only if the hero has a free line of sight to the character there.
                // The test uses the hero, not npc, and without a hero no spot counts.
                placed = hero && hero->IsSightLineFree(spawned);
            }
        }
        // Closes the phase opened by StartMovementPhase on every outcome, before a character
        // without a spot is detached.
        spawned->FinishMovementPhase();
        if (!placed) world->DetachVob(spawned);
    }
}

// Leaves the answer alone; only the return value tells whether the line was taken.
int EvalGameConsoleCommandsC(const zSTRING& line, zSTRING& /*answer*/) {
    const zSTRING upper = line.Upper();
    const zSTRING w1 = Word(upper, 1), w2 = Word(upper, 2), w3 = Word(upper, 3);
    oCNpc* hero = oCGame::GetHero();
    if (w1 == "PLAY" && w2 == "FX") {
        oCVisualFX* fx = oCVisualFX::SpawnEffect(w3, hero, hero ? hero->QueryFocusVob() : nullptr, 1, 0.0f, 0, 0);
        // A previous effect is not stopped.
        if (lastPlayedFX) lastPlayedFX->Release();
        // Keeps the new effect's reference until the next PLAY FX, STOP FX or
        // ReleaseVisualFXParser. If no effect was created this becomes null, and STOP FX then has
        // nothing to stop.
        lastPlayedFX = fx;
        return 1;
    }
    if (w1 == "STOP") {
        if (w2 != "FX") return 0;
        // Clearing the pointer makes a repeated STOP FX harmless; it is still reported as taken.
        if (lastPlayedFX) {
            lastPlayedFX->Stop(true);
            lastPlayedFX->Release();
            lastPlayedFX = nullptr;
        }
        return 1;
    }
    if (w1 == "FIRSTPERSON") {
        if (zCAICamera::firstPersonRequested) {
            if (zCAICamera* camera = zCAICamera::ActiveInstance()) camera->SwitchMode("CAMMODFIRSTPERSON", {});
            zCAICamera::firstPersonRequested = 0;
        } else {
            zCAICamera::firstPersonRequested = 1;
        }
        return 1;
    }
    if (w1 == "GOTO") {
        if (w2 == "CAMERA") {
            PlacePlayerForConsole(nullptr);
            return 1;
        }
        if (w2 == "POS") {
            // The coordinates are words 3 to 5, separated by blanks: "GOTO POS 100 0 -250" gives
            // (100, 0, -250). A word that is no number counts as 0.
            const zVECTOR3 place(Decimal(w3), Decimal(Word(upper, 4)), Decimal(Word(upper, 5)));
            PlacePlayerForConsole(&place);
            return 1;
        }
        return 0;
    }
    if (w1 == "REPARSE") {
        if (ogame && zoptions) ogame->PrepareScriptParser(zoptions->GetString("INTERNAL", "gameScript", ""));
        return 1;
    }
    if (w1 == "SPAWNMASS") {
        const bool giga = w2 == "GIGA";
        // This branch does not return: the smaller monsters follow. There the word GIGA reads as 0
        // and n becomes 1, which adds one of each kind and two MEATBUG.
        if (giga) {
            int n = Number(w3);
            // Zero must not reach the remainder below, which would divide by it. With n = 5,
            // zRand() % 5 + 1 gives 1 to 5 monsters for each kind.
            if (n == 0) n = 1;
            for (const char* kind : {"DEMON", "TROLL", "ZOMBIE", "MINECRAWLER", "GOLEM", "ORC_WARRIOR"})
                SpawnMonstersAroundNpc(hero, kind, 2000.0f, zRand() % n + 1);
        }
        int n = Number(w2);
        if (n == 0) n = 1;
        for (const char* kind : {"SKELETON", "WOLF", "GOBBO", "SNAPPER", "BLOODFLY"})
            SpawnMonstersAroundNpc(hero, kind, 2000.0f, zRand() % n + 1);
        SpawnMonstersAroundNpc(hero, "MEATBUG", 2000.0f, zRand() % n + 2);
        return 1;
    }
    if (w1 == "DEBUG" && w2 == "DAMAGE") {
        // A missing or unreadable value reads as 0 and switches the output off; a number other
        // than 0 or 1 is refused.
        const int value = Number(w3);
        if (value != 0 && value != 1) return 0;
        oCNpc::SetDamageDebug(value);
        return 1;
    }
    return 0;
}

// Runs as the crash callback. The title and system lines are ready beforehand; only the camera
// line is formatted now, and it is left out when there is no camera vob.
void AddCrashReportInfo(zTCrashInfoLines* lines) {
    if (!lines) return;
    const auto add = [lines](const char* text) {
        // Once the table is full, further lines are dropped instead of written past its end.
        if (lines->count < zCRASH_INFO_LINES_MAX) lines->lines[lines->count++] = text;
    };
    add(crashTitleLine);
    add(crashSystemLine);
    zCVob* cameraVob = ogame ? ogame->QueryCameraVob() : nullptr;
    if (!cameraVob) return;
    const zVECTOR3 p = cameraVob->GetWorldPos(), at = cameraVob->GetForwardDir();
    std::snprintf(crashCameraLine, sizeof crashCameraLine, "Camera: Pos(%.9g/%.9g/%.9g), At(%.9g/%.9g/%.9g)",
                  static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z),
                  static_cast<double>(at.x), static_cast<double>(at.y), static_cast<double>(at.z));
    add(crashCameraLine);
}

// Words, handlers and crash callback are set up on the first call only; key bindings, settings and
// radial fog are applied on every call, so a repeated call picks up changed options.
void RegisterGameConsoleCommandsC() {
    // The effect scripts are ready before the first spell or PLAY FX needs them.
    oCVisualFX::GetParser();
    if (!commandsCRegistered) {
        commandsCRegistered = true;
        for (const oTConsoleCommandHelp& c : kCommandsC) zCConsole::mainConsole.AddCommand(c.command, c.help);
        zCConsole::mainConsole.AddCommandHandler(&EvalGameConsoleCommandsC);
        zCConsole::mainConsole.AddCommandHandler(&oCVisualFX::EvalEditorCommand);
        // Both fixed lines are filled before the callback is added, so a crash right after that
        // already finds them complete. Text too long for a buffer is cut off by snprintf.
        std::snprintf(crashTitleLine, sizeof crashTitleLine, "Tarvos II - 1.28 (demo), Parser Version: %d",
                      static_cast<int>(zCScriptParser::GetDatVersion()));
        std::snprintf(crashSystemLine, sizeof crashSystemLine, "%s", CrashSystemSummaryLine().ToChar());
        AddCrashInfoCallback(&AddCrashReportInfo);
    }
    if (zinput) {
        zinput->BindKeys(1);
        zinput->BindKeys(0);
    }
    if (!zoptions) return;
    oTGameSettings& settings = GameSettings();
    settings.highlightMeleeFocus = zoptions->GetInt("GAME", "highlightMeleeFocus", 0);
    settings.highlightInteractFocus = zoptions->GetBool("GAME", "highlightInteractFocus", false);
    settings.speechReverbLevel = zoptions->GetFloat("GAME", "useSpeechReverbLevel", 2.0f);
    settings.usePotionKeys = zoptions->GetBool("GAME", "usePotionKeys", true);
    settings.useQuickSaveKeys = zoptions->GetBool("GAME", "useQuickSaveKeys", false);
    zoptions->GetFloat("ENGINE", "zInventoryItemsDistanceScale", 0.0f);
    const bool radialFog = zoptions->GetBool("RENDERER_D3D", "zFogRadial", false);
    if (zrenderer) zrenderer->EnableRadialFog(radialFog);
}

void ReleaseVisualFXParser() {
    // The console's effect goes first, then the effect scripts' parser.
    if (lastPlayedFX) lastPlayedFX->Release();
    // Without this reset, a later STOP FX or PLAY FX would release the same reference again.
    lastPlayedFX = nullptr;
    oCVisualFX::ReleaseParser();
}
