// The AI of a shot arrow or bolt: the projectile flies straight from the
// shooter's hand (at its target when it has one) without gravity, and its
// first contact decides the hit. A hit on an NPC counts by the shooter's hit
// chance over the distance and is delivered through the victim's damage
// message; other objects take the engine's damage. After its first contact
// the projectile falls, comes to rest and fades out. A trail band follows
// it in flight, dust rises where it strikes, and it sticks in wood.
#pragma once

#include "engine/world/zVobHandle.h"
#include "game/combat/oAISound.h"

#include <vector>

class oCItem;
class oCNpc;
class zCPolyStrip;
class zCPolygon;
class zVECTOR3;

class oCAIArrowBase : public oCAISound {
    zCLASS_DECLARATION(oCAIArrowBase)
public:
    oCAIArrowBase() = default;
    ~oCAIArrowBase() override;

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    void UpdateAI(zCVob* host, int& removeHost) override;
    void OnCollision(zCCollisionReport* report) override;
    void BreakLinks() override;
    // The projectile's life in its world is over: the trail goes with it.
    void HostVobRemovedFromWorld(zCVob* host, zCWorld* world) override;

    // A trail band behind the flying projectile (below it in its world).
    void CreateTrail(zCVob* arrowVob);
    zCVob* GetTrailVob() const { return trailVob; }
    zCPolyStrip* GetTrailStrip() const { return trailStrip; }

    // The fading clock: -1 while not fading, else from 1.0 down to 0.
    float GetTimeLeft() const { return timeLeft; }
    bool HasCollided() const { return collision != 0; }
    bool WasHitAccepted() const { return hitAccepted != 0; }
    zCVob* GetArrowVob() const { return Vob(); }
    // A full fade takes 20 s; a projectile stopped by an NPC vanishes after 1 s.
    static constexpr float kFadePerMilli = 0.00005f;
    // A new trail point every 100 ms.
    static constexpr float kTrailStepMillis = 100.0f;
    // How deep a projectile sinks into wood.
    static constexpr float kStickDepth = 15.0f;

protected:
    // Forgets the vobs the projectile passes through.
    void ClearCollided();
    void AddCollided(zCVob* other);
    bool IsCollided(const zCVob* other) const;
    void AssignVob(zCVob* newVob);
    zCVob* Vob() const { return vobLink.Get(); }
    // The base reaction to a contact: with the level (level polygons given),
    // with `other`, or with nothing.
    void HandleContact(zCVob* other, const std::vector<zCPolygon*>* levelPolys);
    // Stops the projectile in wood.
    void Stick();
    void RemoveTrail();
    void StartDust();

    // The AI watches the vobs it names without holding them: the arrow vob
    // holds the AI, and a savegame may name any object, so a counted link
    // could close a ring that nothing frees. A vob that goes reads null.
    std::vector<zCVobHandle> collided;
    int collision = 0;
    float timeLeft = -1.0f;
    zCVobHandle vobLink;
    int startDustFX = 0;
    zCVob* trailVob = nullptr;  // one reference
    zCPolyStrip* trailStrip = nullptr;  // one reference
    float trailTimer = kTrailStepMillis;
    int hitAccepted = 1;
};

class oCAIArrow : public oCAIArrowBase {
    zCLASS_DECLARATION(oCAIArrow)
public:
    static constexpr float kSpeed = 2000.0f;

    oCAIArrow() = default;
    ~oCAIArrow() override;

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    void UpdateAI(zCVob* host, int& removeHost) override;
    void OnCollision(zCCollisionReport* report) override;
    bool AcceptsCollisionWith(zCVob* other) override;
    void BreakLinks() override;

    // Prepares and launches the projectile from the shooter's right hand at
    // the target (null: straight ahead).
    void SetupAIVob(zCVob* arrowVob, zCVob* shooterVob, zCVob* targetVob);
    // The contact with `hit` at the point: damage, hit chance and perception.
    void HitVob(zCVob* hit, const zVECTOR3& point);
    // The chance (percent) that a shot counts at distance d for hit chance c.
    static int HitChance(int c, float d, float minDist, float maxDist);
    // The script constants "RANGED_CHANCE_MINDIST" and "RANGED_CHANCE_MAXDIST"
    // by their type (1000 and 10000 when missing or not above 0), read once.
    static void ReadChanceDistances(float& minDist, float& maxDist);

    oCItem* GetArrow() const { return Arrow(); }
    oCNpc* GetShooter() const { return Shooter(); }
    zCVob* GetTarget() const { return Target(); }
    bool IsDone() const { return done != 0; }

private:
    void ReleaseLinks();

    oCItem* Arrow() const;
    oCNpc* Shooter() const;
    zCVob* Target() const { return targetLink.Get(); }

    zCVobHandle arrowLink;  // the arrow vob as item
    zCVobHandle ownerLink;  // the shooter when it is an NPC
    int done = 0;
    zCVobHandle targetLink;

    static bool s_distancesRead;
    static float s_minDist;
    static float s_maxDist;
    friend struct oCAIArrowTestAccess;
};
