// The AI of a shot arrow or bolt: the projectile flies straight from the
// shooter's hand (at its target when it has one) without gravity, and its
// first contact decides the hit. A hit on an NPC counts by the shooter's hit
// chance over the distance and is delivered through the victim's damage
// message; other objects take the engine's damage. After its first contact
// the projectile falls, comes to rest and fades out.
#pragma once

#include "game/ai/oAIVobMove.h"

#include <vector>

class oCItem;
class oCNpc;

class oCAIArrowBase : public oCAISound {
    zCLASS_DECLARATION(oCAIArrowBase)
public:
    oCAIArrowBase() = default;
    ~oCAIArrowBase() override;

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    void UpdateAI(zCVob* host, int& removeHost) override;
    void OnCollision(zCCollisionReport* report) override;

    // The fading clock: -1 while not fading, else from 1.0 down to 0.
    float GetTimeLeft() const { return timeLeft; }
    bool HasCollided() const { return collision != 0; }
    bool WasHitAccepted() const { return hitAccepted != 0; }
    zCVob* GetArrowVob() const { return vob; }
    // A full fade takes 20 s; a projectile stopped by an NPC vanishes after 1 s.
    static constexpr float kFadePerMilli = 0.00005f;

protected:
    // Forgets the vobs the projectile passes through.
    void ClearCollided();
    void AddCollided(zCVob* other);
    bool IsCollided(const zCVob* other) const;
    // Holds the vob with one reference.
    void AssignVob(zCVob* newVob);
    // The base reaction to a contact with `other` (null: none).
    void HandleContact(zCVob* other);

    std::vector<zCVob*> collided;  // one reference each
    int collision = 0;
    float timeLeft = -1.0f;
    zCVob* vob = nullptr;  // one reference
    int startDustFX = 0;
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

    // Prepares and launches the projectile from the shooter's right hand at
    // the target (null: straight ahead).
    void SetupAIVob(zCVob* arrowVob, zCVob* shooterVob, zCVob* targetVob);
    // The contact with `hit` at the point: damage, hit chance and perception.
    void HitVob(zCVob* hit, const zVECTOR3& point);
    // The chance (percent) that a shot counts at distance d for hit chance c.
    static int HitChance(int c, float d, float minDist, float maxDist);
    // The script constants "RANGED_CHANCE_MINDIST" and "RANGED_CHANCE_MAXDIST"
    // (1000 and 10000 when missing), read once; Reset makes the next use read them again.
    static void ReadChanceDistances(float& minDist, float& maxDist);
    static void ResetChanceDistances();

    oCItem* GetArrow() const { return arrow; }
    oCNpc* GetShooter() const { return ownerNpc; }
    zCVob* GetTarget() const { return target; }
    bool IsDone() const { return done != 0; }

private:
    void ReleaseLinks();

    oCItem* arrow = nullptr;  // one reference
    oCNpc* ownerNpc = nullptr;  // one reference
    int done = 0;
    zCVob* target = nullptr;  // one reference
};
