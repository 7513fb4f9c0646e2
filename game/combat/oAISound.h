// oCAISound: the base of the AIs of objects that move on their own (thrown,
// put-down and dropped objects, torches, projectiles). It knows the sound
// material of every kind of vob, plays the collision sound of a contact, and
// halts a sound it still plays when it goes.
//
// Its subclasses watch their vob and the characters involved through vob
// handles rather than holding them, so no ring of references can form with
// the vob that holds the AI; BreakLinks forgets them all at once.
#pragma once

#include "engine/world/zAIBase.h"

class zCCollisionReport;
class zCVob;
class zCWorld;

class oCAISound : public zCAIBase {
    zCLASS_DECLARATION(oCAISound)
public:
    // Sound materials of collisions (those of items, plus none).
    enum : int {
        SOUND_WOOD = 0,
        SOUND_STONE = 1,
        SOUND_METAL = 2,
        SOUND_LEATHER = 3,
        SOUND_CLAY = 4,
        SOUND_GLAS = 5,
        SOUND_NONE = 99,
    };
    // Kinds of sound sources: 1 objects, 3 the level.
    static constexpr int kKindObject = 1;
    static constexpr int kKindLevel = 3;

    oCAISound() = default;
    ~oCAISound() override;
    void UpdateAI(zCVob* host, int& removeHost) override {
        (void)host;
        (void)removeHost;
    }
    // Forgets every vob the AI names (and drops what it owns besides).
    virtual void BreakLinks() {}

    // The sound material of a vob; `kind` becomes 1 for every vob and stays
    // as it was for none (then SOUND_NONE).
    static int GetSoundMaterial(zCVob* vob, int& kind);
    // The sound material of a level or mesh material group.
    static int SoundMaterialOfGroup(int group);
    // Plays the collision sound of `vob` against the report's other object.
    static void StartCollisionSound(zCVob* vob, const zCCollisionReport& report);
    // NPCs near the vob hear a quiet sound from it (sent through the NPC who
    // let go of it, else through the player).
    static void BroadcastQuietSound(zCVob* vob, zCVob* owner);
    bool IsSoundActive() const { return soundActive; }

protected:
    int soundHandle = 0;
    bool soundActive = false;
};
