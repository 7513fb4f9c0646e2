// zCVob: the world object. What exists of it so far is what the network layer
// uses: its id, its world, its event manager and its position.
#pragma once

#include "engine/foundation/zObject.h"

#include <cstdint>

class zCEventManager;
class zCWorld;

class zCVob : public zCObject {
    zCLASS_DECLARATION(zCVob)
public:
    zCVob() = default;
    // Releases the event manager.
    ~zCVob() override;

    // Every vob reports the id 1; 0 stands for no vob.
    uint32_t GetVobID() const { return 1; }
    // The vob's event manager; created through the object factory on first
    // use unless dontCreate is set (then null when there is none).
    zCEventManager* GetEventManager(int dontCreate = 0);
    // The world the vob is in, or null.
    zCWorld* GetHomeWorld() const { return homeWorld; }

    void SetWorldPos(float x, float y, float z);
    void GetWorldPosComponents(float& x, float& y, float& z) const;
    float SquaredDistanceTo(const zCVob* other) const;

private:
    friend class zCWorld;

    zCWorld* homeWorld = nullptr;
    zCEventManager* eventManager = nullptr;  // one reference
    float position[3] = {0, 0, 0};
};
