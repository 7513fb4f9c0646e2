// oCCollObjectCharacter: the collision object of an NPC. It is the engine's
// character (an ellipsoid walking on the level) with the answers only an NPC
// can give: a dead owner collides with no character, a character the fight
// pushed into this one counts as a solid contact for a few more tests, the
// owner's turn rate limits how far a contact turns it, and a shrunk NPC's
// model is loaded again before the ellipsoid is read. The object reports the
// engine's character kind, so the engine's character tests handle it.
#pragma once

#include "engine/spatial/zCollObjectCharacter.h"

class zCVob;

class oCCollObjectCharacter : public zCCollObjectCharacter {
public:
    // The kind the NPC selects; made through its create function.
    static zTCollObjectKind kind;
    static zCCollisionObject* Create() { return new oCCollObjectCharacter; }
    static constexpr int kForcedContacts = 10;

    oCCollObjectCharacter() = default;
    ~oCCollObjectCharacter() override = default;

    zCConvexPrimitiveEllipsoid* GetEllipsoid() override;
    bool IsOwnerLifeless() override;
    bool ConsumeStepBudget(zCVob* vob) override;
    float MaxTurnRadians() override;

    // The next `count` character tests with `vob` count as solid contacts.
    void ForceContacts(zCVob* vob, int count) {
        forcedContactVob = vob;
        forcedContactCount = count;
    }
    int GetForcedContactCount() const { return forcedContactCount; }
    zCVob* GetForcedContactVob() const { return forcedContactVob; }

    // Registers this kind's pair tests with the global collision detector;
    // only the first call of the process does anything.
    static void RegisterCollisionTests();

private:
    int forcedContactCount = -1;
    zCVob* forcedContactVob = nullptr;  // not owned
};
