// The world-border warning of the two island worlds.
#include "game/session/oBorderWarning.h"

#include "engine/audio/zSound.h"
#include "engine/foundation/zColor.h"
#include "engine/render/zDebugLines.h"
#include "engine/ui/zView.h"
#include "engine/world/zVob.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGameManager.h"
#include "game/session/oWorld.h"

#include <array>
#include <cmath>
#include <cstdint>

// CheckPlayer compares these two with the upper-cased world name, so they have to stay in capitals
// or the border is never measured.
const char* const oCBorderWarning::kWorldNewWorld = "NEWWORLD";
const char* const oCBorderWarning::kWorldDragonIsland = "DRAGONISLAND";
const char* const oCBorderWarning::kTextWarned = "Kestrels are watching you.";
const char* const oCBorderWarning::kTextDeadly = "Kestrels crunching your boots.";
const char* const oCBorderWarning::kTextSafe = "Well, swim home to mommy.";
const char* const oCBorderWarning::kWarnSound = "OCEAN_WARN";
const char* const oCBorderWarning::kDeathVideo = "FishFood.bik";

// The state, the sound and the handle are static: they belong to no single oCBorderWarning and
// outlive the one that changed them.
int oCBorderWarning::s_warnState = oCBorderWarning::WARN_NONE;
zCSoundFX* oCBorderWarning::s_warnSound = nullptr;
int oCBorderWarning::s_warnHandle = 0;

namespace {

struct BorderPoint {
    float x, z;
};

// The open polylines, joined point by point; the last point ends the line.
constexpr std::array<BorderPoint, 15> kNewWorldBorder{{
    {2239.8f, -26038.05f},
    {-2414.9f, -29257.15f},
    {-9273.81f, -42421.26f},
    {-17719.9f, -35231.39f},
    {-22401.22f, -20667.81f},
    {-28248.86f, -11513.19f},
    {-33772.49f, -6360.24f},
    {-34328.64f, 6643.39f},
    {-29140.41f, 10423.14f},
    {-25256.57f, 17571.1f},
    {-18392.18f, 35872.64f},
    {-8837.53f, 45658.92f},
    {2936.05f, 49561.97f},
    {14839.61f, 56497.82f},
    {23767.39f, 38923.98f},
}};
constexpr std::array<BorderPoint, 6> kDragonIslandBorder{{
    {-27690.03f, -24083.83f},
    {-27581.32f, -34736.61f},
    {-20461.35f, -40660.86f},
    {-6982.32f, -41965.29f},
    {1550.78f, -39247.74f},
    {4322.67f, -31095.1f},
}};

// The line's height when drawn and its two alternating colours.
constexpr float kDrawHeight = -800.0f;
constexpr zRGBA kLineColors[2] = {zRGBA(255, 0, 0), zRGBA(0, 255, 0)};

// The ground-plane dot product of (p - a) and (b - a), truncated toward
// zero. Wide enough for the squared extent of a whole world.
int64_t GroundDot(const zVECTOR3& p, const zVECTOR3& a, const zVECTOR3& b) {
    // Height plays no part. The products are taken in double, because squared coordinates of this
    // size need more digits than a float holds.
    const double dot = static_cast<double>(p.x - a.x) * static_cast<double>(b.x - a.x) +
                       static_cast<double>(p.z - a.z) * static_cast<double>(b.z - a.z);
    return static_cast<int64_t>(dot);
}

// Returns the smallest distance to the line's N - 1 segments, so 15 points give 14 segments and
// the ends are not joined up. kFarAway comes back when nothing was measured.
template <size_t N>
float DistanceToLine(const std::array<BorderPoint, N>& line, const zVECTOR3& position, bool heightRule) {
    float best = oCBorderWarning::kFarAway;
    // A position at exactly x = 0, z = 0 counts as far from the border and raises no warning.
    if (position.x == 0.0f && position.z == 0.0f) return best;
    const bool display = oCBorderWarning::IsBorderDisplayOn();
    // High ground switches off the measuring but not the drawing: with the display on, the loop
    // still draws each segment, skips its distance and ends with kFarAway.
    const bool high = heightRule && position.y > oCBorderWarning::kHighGround;
    if (high && !display) return best;
    for (size_t i = 0; i + 1 < N; ++i) {
        // Both ends take the position's own height, so y cancels out and the distance is a purely
        // horizontal one.
        const zVECTOR3 a(line[i].x, position.y, line[i].z);
        const zVECTOR3 b(line[i + 1].x, position.y, line[i + 1].z);
        if (display && ogame) {
            const zVECTOR3 drawA(a.x, kDrawHeight, a.z);
            const zVECTOR3 drawB(b.x, kDrawHeight, b.z);
            DrawWorldLine(drawA, drawB, kLineColors[i % 2]);
        }
        if (high) continue;
        zVECTOR3 nearest;
        oCBorderWarning::NearestPointOnSegment(a, b, position, nearest);
        const float dx = position.x - nearest.x;
        const float dz = position.z - nearest.z;
        // fmin returns the other operand when one is NaN, so a distance that is not a number
        // cannot replace the best one.
        best = std::fmin(best, std::sqrt(dx * dx + dz * dz));
    }
    return best;
}

void PrintText(zCView* textWindow, const char* text) {
    if (textWindow) textWindow->AppendWrappedText(zSTRING(text) + "\n");
}

}  // namespace

oCBorderWarning::~oCBorderWarning() { CleanUp(); }

// Clears each pointer after its release, so a second call, such as the destructor's, releases
// nothing twice.
void oCBorderWarning::CleanUp() {
    for (int i = 0; i < 2; ++i) {
        if (effects[i]) effects[i]->Release();
        effects[i] = nullptr;
        effectOn[i] = false;
    }
}

bool oCBorderWarning::IsBorderDisplayOn() { return oCNpc::IsGodMode(); }

void oCBorderWarning::Reset() {
    s_warnState = WARN_NONE;
    s_warnHandle = 0;
    if (s_warnSound) s_warnSound->Release();
    s_warnSound = nullptr;
}

// f and g are the projections of p seen from either end, and their sum is about the squared length
// of a-b. With a = (0, 0), b = (10, 0) and p = (4, 3), f is 40 and g is 60, so t is 0.4 and the
// point is (4, 0). If a equals b, f is 0 and a is returned before the division.
void oCBorderWarning::NearestPointOnSegment(const zVECTOR3& a, const zVECTOR3& b, const zVECTOR3& p, zVECTOR3& out) {
    const int64_t f = GroundDot(p, a, b);
    if (f <= 0) {
        out = a;
        return;
    }
    const int64_t g = GroundDot(p, b, a);
    if (g <= 0) {
        out = b;
        return;
    }
    const float t = static_cast<float>(static_cast<double>(f) / static_cast<double>(f + g));
    out = a + (b - a) * t;
}

float oCBorderWarning::DistanceToNewWorldBorder(const zVECTOR3& position) {
    return DistanceToLine(kNewWorldBorder, position, true);
}

float oCBorderWarning::DistanceToDragonIslandBorder(const zVECTOR3& position) {
    return DistanceToLine(kDragonIslandBorder, position, false);
}

// Turns the distance into one of three states and acts mainly on changes between them. Returning
// early leaves the state untouched, so a cutscene or another world does not reset it.
void oCBorderWarning::CheckPlayer() {
    if (!npc || npc != oCGame::GetHero() || !gameMan || !ogame) return;
    oCWorld* world = ogame->AsGameWorld();
    if (!world || ogame->IsGlobalCutsceneRunning()) return;

    const zSTRING name = world->GetWorldName().Upper();
    float (*measure)(const zVECTOR3&) = nullptr;
    if (name == kWorldNewWorld) measure = &DistanceToNewWorldBorder;
    else if (name == kWorldDragonIsland) measure = &DistanceToDragonIslandBorder;
    else return;
    // A dead player is not measured; the state stays as it is.
    if (npc->GetHitpoints() <= 0) return;
    const float d = measure(npc->GetWorldPos());

    // Set only in test mode, and the deadly branch below uses it as its switch: a null window
    // means that the player really dies.
    zCView* textWindow = ogame->IsInTestMode() ? ogame->GetTextWindow() : nullptr;
    // Both limits belong to the nearer zone: exactly 3000 already warns and exactly 1500 is
    // deadly.
    if (d > kWarnDistance || d < 0.0f) {
        if (s_warnState != WARN_NONE) {
            if (g_soundSystem && s_warnHandle && g_soundSystem->IsStillPlaying(s_warnHandle))
                g_soundSystem->Halt(s_warnHandle);
            s_warnHandle = 0;
            PrintText(textWindow, kTextSafe);
        }
        s_warnState = WARN_NONE;
        return;
    }
    if (d > kDeadlyDistance) {
        // Only a repeated warning is skipped. Coming back from the deadly zone in test mode, the
        // state is WARN_DEADLY, so sound and text start again.
        if (s_warnState == WARN_WARNED) return;
        if (g_soundSystem) {
            if (!s_warnSound) s_warnSound = g_soundSystem->CreateSoundFromScript(kWarnSound);
            // Without the sound instance the warning stays silent.
            if (s_warnSound) s_warnHandle = g_soundSystem->Start2DSimple(s_warnSound, 0);
        }
        PrintText(textWindow, kTextWarned);
        s_warnState = WARN_WARNED;
        return;
    }
    if (!textWindow) {
        // With the hitpoints at 0, the check above ends the following calls early, so the video is
        // not started every frame.
        npc->AssignAttribute(oCNpc::ATR_HITPOINTS, 0);
        npc->EnterDeath(nullptr);
        gameMan->PlayVideoFile(kDeathVideo, false, true);
    } else if (s_warnState != WARN_DEADLY) {
        PrintText(textWindow, kTextDeadly);
    }
    s_warnState = WARN_DEADLY;
}
