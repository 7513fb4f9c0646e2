// The AIs of objects that move on their own after a character let go of
// them. oCAISound is their base (a sound it still plays is halted with it);
// oCAIVobMove steers a put-down or thrown object: it keeps the object and the
// one who let go of it, does not collide with the vobs it still touches
// (the thrower first), and puts the object to sleep once its physics stops.
#pragma once

#include "engine/world/zAIBase.h"

#include <vector>

class zCVob;
class zMATRIX4;
class zVECTOR3;

class oCAISound : public zCAIBase {
    zCLASS_DECLARATION(oCAISound)
public:
    oCAISound() = default;
    ~oCAISound() override;
    void UpdateAI(zCVob* host, int& removeHost) override {
        (void)host;
        (void)removeHost;
    }
    bool IsSoundActive() const { return soundActive; }

protected:
    int soundHandle = 0;
    bool soundActive = false;
};

class oCAIVobMove : public oCAISound {
    zCLASS_DECLARATION(oCAIVobMove)
public:
    oCAIVobMove() = default;
    ~oCAIVobMove() override;

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    void UpdateAI(zCVob* host, int& removeHost) override;
    bool AcceptsCollisionWith(zCVob* other) override;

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
    zCVob* GetOwner() const { return owner; }

private:
    void ClearTouching();

    // The vob holds this AI and outlives it, so the AI holds no reference on
    // it (one each way would keep both alive for ever).
    zCVob* vob = nullptr;
    zCVob* owner = nullptr;  // one reference
    std::vector<zCVob*> touching;  // one reference each
};
