// The game's waypoints and ways: the way net's route search asks them whether
// a character may use them, so characters are routed through water only when
// they can swim or dive, down drops only as far as they may fall, across gaps
// only when short enough and up ladders only when they are no creatures. A
// game way also remembers the ladder and the door that stand on it.
#pragma once

#include "engine/world/zWaynet.h"

#include <vector>

class oCWaypoint : public zCWaypoint {
public:
    oCWaypoint() = default;
    bool CanBeUsedBy(const zCVob* vob) override;
};

class oCWay : public zCWay {
public:
    // Gaps up to this jump distance (the engine's horizontal estimate) are
    // jumped whatever their depth; no character drops farther than the hard
    // limit.
    static constexpr float kShortGap = 300.0f;
    static constexpr float kMaxDrop = 500.0f;
    // Doors less than this many degrees off the way's direction stand on it.
    static constexpr int kDoorAngle = 10;

    oCWay() = default;
    ~oCWay() override;

    // The engine's connect, then the ladder and the door standing in the box
    // the two ends span (from the session world's spatial tree).
    void Connect(zCWaypoint* leftWp, zCWaypoint* rightWp) override;
    bool CanBeUsedBy(const zCVob* vob) override;
    bool IsObjectOnWay(const zCVob* vob) override;

    // Takes the ladder and the door among the candidates (later matches
    // replace earlier ones).
    void AttachObstacles(const std::vector<zCVob*>& candidates);
    zCVob* GetLadder() const { return ladder; }
    zCVob* GetDoor() const { return door; }

private:
    void Assign(zCVob*& slot, zCVob* vob);
    zCVob* ladder = nullptr;  // one reference
    zCVob* door = nullptr;  // one reference
};
