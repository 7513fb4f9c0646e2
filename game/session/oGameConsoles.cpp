// The value consoles of the developers (see oGameConsoles.h).
#include "game/session/oGameConsoles.h"

#include "engine/ui/zConsole.h"
#include "game/ai/oAIHuman.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oSpawn.h"

#include <array>
#include <cstdint>

namespace {

constexpr float kRadiansPerDegree = 0.017453292f;

// Plain pointers: a console unlinks itself from the engine's console list
// when deleted, and that list may be gone already at program exit, so the
// consoles are deleted only by DestroyAll (or when rebuilt).
std::array<zCConsole*, oValueConsoles::kNumKinds> s_consoles{};
// Kept apart from the console's copy: opening the AI console copies it into s_ai.base as 0 or 1,
// and it is written back only when the BASE line changes.
bool s_baseAI = true;

// The values the AI console shows (copies, refreshed when it is built).
struct AIValues {
    // Whole numbers, because the lines are registered as zCON_TYPE_INT. Opening the console cuts
    // the fractions off the values it reads, but a setting is written back only when its own line
    // changes, so the settings left alone keep their fractions.
    int32_t spawn = 0;
    int32_t insert = 0;
    int32_t remove = 0;
    int32_t script = 0;
    int32_t messages = 0;
    int32_t base = 1;
} s_ai;

// The values the species console shows (copies of the player's values,
// refreshed when it is built; a change goes to the player at once).
struct SpeciesValues {
    float slide1 = 0, slide2 = 0, mid = 0, low = 0, knee = 0, chest = 0;
    int32_t jumpUp = 0;
    float turn = 0;
    int32_t bloodDistance = 0, bloodFlow = 0, bloodAmount = 0;
    zSTRING bloodTexture;
    float swimTime = 0, diveTime = 0;
    int32_t disableAutoroll = 0, surfaceAlign = 0;
    float step = 0, heading = 0, horiz = 0, ground = 0;
    int32_t range = 0;
} s_species;

// Ledge angle indices of the movement base.
enum : int {
    kLedgeHeading = 1,
    kLedgeHoriz = 2,
    kLedgeGround = 3
};
// Climb heights of the movement base that its climb check reads: up to 3
// the low, up to 4 the middle climb.
enum : int {
    kClimbLow = 3,
    kClimbMid = 4
};

// The lines that show the movement base's own values (angles in degrees).
void ReadLiveSpeciesValues(oCAIHuman& move) {
    // Has to come first, so that the degree members read below are current.
    move.CopyAnglesToDegrees();
    s_species.slide1 = move.slide1Deg;
    s_species.slide2 = move.slide2Deg;
    s_species.heading = move.climbHeadingDeg;
    s_species.horiz = move.climbHorizDeg;
    s_species.ground = move.climbGroundDeg;
    s_species.mid = move.GetAuxHeight(kClimbMid);
    s_species.low = move.GetAuxHeight(kClimbLow);
    s_species.knee = move.GetWadeDepth();
    s_species.chest = move.GetSwimDepth();
    s_species.step = move.GetMaxStepHeight();
}

// Deletes the previous console of the kind before it makes the new one, so a pointer fetched
// earlier through Get dangles after the kind is opened again. The caller still has to register the
// lines and show the console.
zCConsole* Rebuild(oValueConsoles::oTKind kind, int x, int y, const char* title) {
    zCConsole*& slot = s_consoles[static_cast<size_t>(kind)];
    delete slot;
    // If creating the new console throws, the slot is null and not a pointer to the deleted one,
    // which DestroyAll would delete a second time.
    slot = nullptr;
    slot = new zCConsole(x, y, zSTRING(title));
    return slot;
}

// The console edits the variable through the address given here, so `value` must outlive the
// console (the callers pass static storage) and its C++ type must match `type`: int32_t or int for
// zCON_TYPE_INT, float for zCON_TYPE_FLOAT, zSTRING for zCON_TYPE_STRING.
void Line(zCConsole& console, const char* key, const char* label, int type, void* value) {
    console.RegisterVariable(zSTRING(label), zSTRING(key), type, value, 1);
}

}  // namespace

// The index is not checked: pass one of the three console kinds, not kNumKinds, which is one past
// the end of the array.
zCConsole* oValueConsoles::Get(oTKind kind) { return s_consoles[static_cast<size_t>(kind)]; }

// Clears each slot after the deletion, so a second call does nothing and a console can be opened
// again afterwards.
void oValueConsoles::DestroyAll() {
    for (zCConsole*& console : s_consoles) {
        delete console;
        console = nullptr;
    }
}

// One static object, created on the first call with the defaults 45, 30 and 40. The combat console
// points straight into it, so edits survive closing and rebuilding that console.
oValueConsoles::oTCombatAngles& oValueConsoles::CombatAngles() {
    static oTCombatAngles angles;
    return angles;
}

// Refreshes only the lines ReadLiveSpeciesValues covers; the others, such as turn speed and blood,
// keep the values from opening or the last edit. Without a player or movement controller the old
// values stay, but the console is still redrawn.
void oValueConsoles::RedrawSpecies() {
    zCConsole* console = Get(CONSOLE_SPECIES);
    if (!console || !console->IsShown()) return;
    oCNpc* player = oCGame::GetHero();
    if (oCAIHuman* move = player ? player->QueryAniCtrl() : nullptr) ReadLiveSpeciesValues(*move);
    console->Update();
}

bool oValueConsoles::IsBaseAIEnabled() { return s_baseAI; }

// Fills s_ai before the lines are registered, so the console starts with the current settings.
// Toggle comes last, when the lines and the callback are in place.
void oCGame::OpenAIConsole() {
    s_ai.spawn = static_cast<int32_t>(oCNpcSpawner::GetSpawnInterval());
    s_ai.insert = static_cast<int32_t>(oCNpcSpawner::GetInsertRange());
    s_ai.remove = static_cast<int32_t>(oCNpcSpawner::GetRemoveRange());
    s_ai.script = static_cast<int32_t>(oCNpc::GetAIInterval());
    s_ai.messages = static_cast<int32_t>(oCNpc::messageSkipTime);
    s_ai.base = s_baseAI ? 1 : 0;
    zCConsole* console = Rebuild(oValueConsoles::CONSOLE_AI, 0, 2500, "AI - Konsole");
    Line(*console, "SPAWN", "Spawntime (ms)", zCON_TYPE_INT, &s_ai.spawn);
    Line(*console, "INSERT", "Spawn-Insert-Range (cm)", zCON_TYPE_INT, &s_ai.insert);
    Line(*console, "REMOVE", "Spawn-Remove-Range (cm)", zCON_TYPE_INT, &s_ai.remove);
    Line(*console, "SCRIPT", "Scriptstates skiptimer (ms)", zCON_TYPE_INT, &s_ai.script);
    Line(*console, "MESSAGES", "Messages skiptimer (ms)", zCON_TYPE_INT, &s_ai.messages);
    Line(*console, "BASE", "Base AI enabled", zCON_TYPE_INT, &s_ai.base);
    console->SetChangedCallback(&oCGame::OnAIConsoleChanged);
    console->Toggle();
}

// `key` is the second name given to Line, so the strings here and in OpenAIConsole must stay the
// same; an unknown key changes nothing. The new value is already in s_ai when this runs. For BASE,
// zero and negative numbers both mean off.
void oCGame::OnAIConsoleChanged(const zSTRING& key) {
    if (key == "SPAWN") oCNpcSpawner::SetSpawnInterval(static_cast<float>(s_ai.spawn));
    else if (key == "INSERT") oCNpcSpawner::SetInsertRange(static_cast<float>(s_ai.insert));
    else if (key == "REMOVE") oCNpcSpawner::SetRemoveRange(static_cast<float>(s_ai.remove));
    else if (key == "SCRIPT") oCNpc::SetAIInterval(static_cast<float>(s_ai.script));
    else if (key == "MESSAGES") {
        oCNpc::messageSkipTime = static_cast<float>(s_ai.messages);
        // Starts the count again, so that time gathered under the old skip time does not count
        // towards the new one.
        oCNpc::messageSkipTimer = 0.0f;
    } else if (key == "BASE") s_baseAI = s_ai.base > 0;
}

// Without a player or its movement controller it returns false before touching anything: an
// earlier species console and its values stay as they were.
bool oCGame::OpenSpeciesConsole() {
    oCNpc* player = GetHero();
    oCAIHuman* move = player ? player->QueryAniCtrl() : nullptr;
    if (!move) return false;
    ReadLiveSpeciesValues(*move);
    s_species.jumpUp = static_cast<int32_t>(move->GetJumpHeight());
    // Shown as a thousand times the rate, so the rate 0.15 appears as 150; the TURN branch of the
    // callback scales it back.
    s_species.turn = player->turnRate * 1000.0f;
    s_species.bloodDistance = player->bloodDistance;
    s_species.bloodFlow = player->bloodFlow;
    s_species.bloodAmount = player->bloodAmount;
    s_species.bloodTexture = player->bloodTexture;
    float swim = 0, dive = 0, counter = 0;
    // Fills all three variables, but only the first two get a line; `counter` is there because the
    // call wants it.
    player->QuerySwimDiveTimes(swim, dive, counter);
    // Swim and dive time are shown divided by 1000, so a stored 30000 appears as 30; the callback
    // multiplies by 1000 before assigning.
    s_species.swimTime = swim * 0.001f;
    s_species.diveTime = dive * 0.001f;
    // The line is the opposite of the setting: tilting enabled shows 0, disabled shows 1. The
    // callback turns it round again.
    s_species.disableAutoroll = move->GetTiltEnabled() ? 0 : 1;
    s_species.surfaceAlign = move->GetAlignMode();
    s_species.range = player->fightRangeBase;

    zCConsole* console = Rebuild(oValueConsoles::CONSOLE_SPECIES, 0, 1500, "Spezies abhängige Konstanten");
    console->SetDimensions(6000, 6000);
    Line(*console, "SLIDE1", "Slide-Winkel 1", zCON_TYPE_FLOAT, &s_species.slide1);
    Line(*console, "SLIDE2", "Slide-Winkel 2", zCON_TYPE_FLOAT, &s_species.slide2);
    Line(*console, "MID", "JumpUpMid bis", zCON_TYPE_FLOAT, &s_species.mid);
    Line(*console, "LOW", "JumpUpLow bis", zCON_TYPE_FLOAT, &s_species.low);
    Line(*console, "KNEE", "Wasserhöhe Knie", zCON_TYPE_FLOAT, &s_species.knee);
    Line(*console, "CHEST", "Wasserhöhe Brust", zCON_TYPE_FLOAT, &s_species.chest);
    Line(*console, "JUMPUP", "JumpUpHeight", zCON_TYPE_INT, &s_species.jumpUp);
    Line(*console, "TURN", "TurnSpeed", zCON_TYPE_FLOAT, &s_species.turn);
    Line(*console, "BL_DIST", "BloodDistance", zCON_TYPE_INT, &s_species.bloodDistance);
    Line(*console, "BL_FLOW", "BloodFlow", zCON_TYPE_INT, &s_species.bloodFlow);
    Line(*console, "BL_AMOUNT", "BloodAmount", zCON_TYPE_INT, &s_species.bloodAmount);
    Line(*console, "BL_TEX", "BloodTexture", zCON_TYPE_STRING, &s_species.bloodTexture);
    Line(*console, "SWIM_TIME", "SwimTime", zCON_TYPE_FLOAT, &s_species.swimTime);
    Line(*console, "DIVE_TIME", "DiveTime", zCON_TYPE_FLOAT, &s_species.diveTime);
    Line(*console, "DISABLE_AUTOROLL", "DisableAutoroll", zCON_TYPE_INT, &s_species.disableAutoroll);
    Line(*console, "SURFACE_ALIGN", "SurfaceAlign", zCON_TYPE_INT, &s_species.surfaceAlign);
    Line(*console, "STEP", "Stufenhöhe", zCON_TYPE_FLOAT, &s_species.step);
    Line(*console, "HEADING", "Climb-Wall Heading", zCON_TYPE_FLOAT, &s_species.heading);
    Line(*console, "HORIZ", "Climb-Wall Horiz.", zCON_TYPE_FLOAT, &s_species.horiz);
    Line(*console, "GROUND", "Climb-Ground", zCON_TYPE_FLOAT, &s_species.ground);
    Line(*console, "RANGE", "Fight-Range", zCON_TYPE_INT, &s_species.range);
    console->SetChangedCallback(&oCGame::OnSpeciesConsoleChanged);
    console->Toggle();
    return true;
}

// Carries one edited line over to the player. Some inputs are replaced: an empty blood texture, a
// zero blood distance or a zero blood amount gives the default, any blood flow but 0 becomes 1,
// and the align mode keeps its two lowest bits, so 5 becomes 1. SWIM_TIME and DIVE_TIME are
// assigned together, so editing one also writes the other as the console holds it.
void oCGame::OnSpeciesConsoleChanged(const zSTRING& key) {
    // The player is looked up again for every change and not remembered from opening, so an edit
    // goes to whoever is the hero now.
    oCNpc* player = GetHero();
    oCAIHuman* move = player ? player->QueryAniCtrl() : nullptr;
    if (!move) return;
    const SpeciesValues& v = s_species;
    // Angles are edited in degrees but set in radians: 45 is passed on as about 0.785. The three
    // climb angles at the end are converted the same way.
    if (key == "SLIDE1") move->SetMaxWalkSlope(v.slide1 * kRadiansPerDegree);
    else if (key == "SLIDE2") move->SetMaxSlideSlope(v.slide2 * kRadiansPerDegree);
    else if (key == "MID") move->SetAuxHeight(kClimbMid, v.mid);
    else if (key == "LOW") move->SetAuxHeight(kClimbLow, v.low);
    else if (key == "KNEE") move->SetWadeDepth(v.knee);
    else if (key == "CHEST") move->SetSwimDepth(v.chest);
    else if (key == "JUMPUP") move->SetJumpHeight(static_cast<float>(v.jumpUp));
    else if (key == "TURN") {
        // The fraction is dropped before the test for zero, so 0.7 counts as 0 and gives the
        // default rate 0.15, while 200 gives 0.2.
        const int turn = static_cast<int>(v.turn);
        player->turnRate = turn != 0 ? static_cast<float>(turn) * 0.001f : 0.15f;
    } else if (key == "BL_DIST") player->bloodDistance = v.bloodDistance != 0 ? v.bloodDistance : 1000;
    else if (key == "BL_FLOW") player->bloodFlow = v.bloodFlow != 0 ? 1 : 0;
    else if (key == "BL_AMOUNT") player->bloodAmount = v.bloodAmount != 0 ? v.bloodAmount : 10;
    else if (key == "BL_TEX")
        player->bloodTexture = v.bloodTexture.IsEmpty() ? zSTRING("ZBLOODSPLAT2.TGA") : v.bloodTexture;
    else if (key == "SWIM_TIME" || key == "DIVE_TIME")
        player->AssignSwimDiveTimes(v.swimTime * 1000.0f, v.diveTime * 1000.0f);
    else if (key == "DISABLE_AUTOROLL") move->SetTiltEnabled(v.disableAutoroll == 0);
    else if (key == "SURFACE_ALIGN") move->SetAlignMode(v.surfaceAlign & 3);
    else if (key == "STEP") move->SetMaxStepHeight(v.step);
    else if (key == "HEADING") move->SetLedgeAngle(kLedgeHeading, v.heading * kRadiansPerDegree);
    else if (key == "HORIZ") move->SetLedgeAngle(kLedgeHoriz, v.horiz * kRadiansPerDegree);
    else if (key == "GROUND") move->SetLedgeAngle(kLedgeGround, v.ground * kRadiansPerDegree);
}

// Needs neither a player nor a changed callback, because the lines edit the fields of CombatAngles
// directly.
void oCGame::OpenCombatConsole() {
    oValueConsoles::oTCombatAngles& angles = oValueConsoles::CombatAngles();
    zCConsole* console = Rebuild(oValueConsoles::CONSOLE_COMBAT, 0, 4000, "Kampfsystem");
    Line(*console, "UPANGLE", "AutoAim Höhenwinkel", zCON_TYPE_INT, &angles.upAngle);
    Line(*console, "SIANGLE", "AutoAim Seitenwinkel", zCON_TYPE_INT, &angles.sideAngle);
    Line(*console, "HEADING", "Nahkampf-Heading Winkel", zCON_TYPE_INT, &angles.meleeHeading);
    console->Toggle();
}
