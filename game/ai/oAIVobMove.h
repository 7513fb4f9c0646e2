// The AIs of objects that move on their own after a character let go of
// them. oCAISound is their base (a sound it still plays is halted with it);
// oCAIVobMove steers a put-down or thrown object: it keeps the object and the
// one who let go of it, does not collide with the vobs it still touches
// (the thrower first), and puts the object to sleep once its physics stops.
#pragma once

#include "engine/world/zVobHandle.h"
#include "game/combat/oAISound.h"

#include <vector>

class zCVob;
class zMATRIX4;
class zVECTOR3;

class oCAIVobMove : public oCAISound {
    zCLASS_DECLARATION(oCAIVobMove)
public:
    oCAIVobMove() = default;
    ~oCAIVobMove() override;

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    void UpdateAI(zCVob* host, int& removeHost) override;
    bool AcceptsCollisionWith(zCVob* other) override;
    // The collision sound, and NPCs nearby hear a quiet sound.
    void OnCollision(zCCollisionReport* report) override;
    void HostVobAddedToWorld(zCVob* host, zCWorld* world) override;
    void BreakLinks() override;

    // Takes over `vob` (released by `owner`) at `position`: this AI becomes
    // the vob's AI, the vob enters the owner's world when it is in none, a
    // game object looks for room near the owner, and with an orientation the
    // vob flies off along its forward axis tilted up by `angle` degrees.
    // `speed` does not enter the velocity.
    virtual void Init(zCVob* vob, zCVob* owner, const zVECTOR3& position, float angle, float speed,
                      const zMATRIX4* orientation);
    // A vob not collided with while it touches the moved one; null is ignored.
    void AddTouchedVob(zCVob* other);
    bool IsTouching(const zCVob* other) const;

    zCVob* GetVob() const { return vob; }
    zCVob* GetOwner() const { return ownerLink.Get(); }

protected:
    void ClearTouching();

    // The vob holds this AI and outlives it, so the AI holds no reference on
    // it (one each way would keep both alive for ever). A savegame's "vob"
    // entry names the host; the pointer is taken from the host itself.
    zCVob* vob = nullptr;
    // Watched, not held: a savegame may name any object here, and a counted
    // link could close a ring that nothing frees.
    zCVobHandle ownerLink;
    std::vector<zCVobHandle> touching;
};

// A burning torch let go of: it burns out when it comes under water.
class oCAIVobMoveTorch : public oCAIVobMove {
    zCLASS_DECLARATION(oCAIVobMoveTorch)
public:
    // How far above the top of the torch a water surface puts it out.
    static constexpr float kWaterReach = 1000.0f;
    // The item that takes the place of a torch gone out.
    static constexpr const char* kBurnedInstance = "ITLSTORCHBURNED";

    void Init(zCVob* vob, zCVob* owner, const zVECTOR3& position, float angle, float speed,
              const zMATRIX4* orientation) override;
    void UpdateAI(zCVob* host, int& removeHost) override;
    // True (and the torch replaced) when a water surface lies above it
    // within reach.
    bool ExtinguishIfUnderWater();
    // Replaces the torch by the burnt-out one, which keeps its motion.
    void BurnOut();
};
