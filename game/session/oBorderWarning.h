// oCBorderWarning: keeps the player from swimming off the two island
// worlds. Every frame the player's distance in the ground plane to the
// world's border line is measured: beyond 3000 units nothing happens,
// between 3000 and 1500 a warning sound plays, at 1500 or less the player
// dies and a short video ends the game. In test mode the player survives and
// the steps are reported in the session's text window instead.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zString.h"

class oCNpc;
class zCSoundFX;
class zCVob;

class oCBorderWarning {
public:
    // The program-wide warning state.
    enum oTWarnState : int {
        WARN_NONE = 0,
        WARN_WARNED = 1,
        WARN_DEADLY = 2,
    };
    // Distances that select the states and the distance of a position far
    // from any border.
    static constexpr float kWarnDistance = 3000.0f;
    static constexpr float kDeadlyDistance = 1500.0f;
    static constexpr float kFarAway = 10000000.0f;
    // In NEWWORLD a player higher than this is on the island's hills.
    static constexpr float kHighGround = 200.0f;

    explicit oCBorderWarning(oCNpc* owner) : npc(owner) {}
    ~oCBorderWarning();
    oCBorderWarning(const oCBorderWarning&) = delete;
    oCBorderWarning& operator=(const oCBorderWarning&) = delete;

    // The per-frame step; acts only for the player.
    void CheckPlayer();
    // Lets the two effect references go.
    void CleanUp();

    static float DistanceToNewWorldBorder(const zVECTOR3& position);
    static float DistanceToDragonIslandBorder(const zVECTOR3& position);
    // The nearest point of the segment a-b to p in the ground plane (y is
    // taken from a or b as the point lies).
    static void NearestPointOnSegment(const zVECTOR3& a, const zVECTOR3& b, const zVECTOR3& p, zVECTOR3& out);

    static int GetWarnState() { return s_warnState; }
    static void SetWarnState(int state) { s_warnState = state; }
    // The border display (the console's god mode): the distance functions
    // also draw the border line.
    static bool IsBorderDisplayOn();
    // Back to the start of a program run: state 0, the sound let go (tests).
    static void Reset();

    static const char* const kWorldNewWorld;
    static const char* const kWorldDragonIsland;
    static const char* const kTextWarned;
    static const char* const kTextDeadly;
    static const char* const kTextSafe;
    static const char* const kWarnSound;
    static const char* const kDeathVideo;

private:
    oCNpc* npc = nullptr;  // the owner; no reference
    zCVob* effects[2] = {nullptr, nullptr};  // one reference each
    bool effectOn[2] = {false, false};

    static int s_warnState;
    static zCSoundFX* s_warnSound;  // one reference, kept for the run
    static int s_warnHandle;
};
