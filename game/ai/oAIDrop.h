// oCAIDrop: the AI of a dropped object. It lets the object's physics run
// until the object comes to rest; an object that stops within its first ten
// frames is pushed on again, a later stop ends the drop: collision detection
// on, the object asleep, the AI detached. Objects of its list are not
// collided with. It stores nothing in archives.
#pragma once

#include "game/ai/oAIVobMove.h"

#include <vector>

class oCAIDrop : public oCAISound {
    zCLASS_DECLARATION(oCAIDrop)
public:
    // Frames after which a stop ends the drop.
    static constexpr float kMinFrames = 10.0f;

    oCAIDrop() = default;
    ~oCAIDrop() override;

    void UpdateAI(zCVob* host, int& removeHost) override;
    bool AcceptsCollisionWith(zCVob* other) override;
    // The collision sound of the dropped object; NPCs nearby hear it.
    void OnCollision(zCCollisionReport* report) override;
    void BreakLinks() override;

    // A vob not collided with (one reference); null is ignored.
    void AddIgnoredVob(zCVob* other);
    float GetFrameCount() const { return frames; }

private:
    zCVob* vob = nullptr;  // the host, held by no reference (it holds this AI)
    std::vector<zCVob*> ignored;  // one reference each
    float frames = 0.0f;
};
