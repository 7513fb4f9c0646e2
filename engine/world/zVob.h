// zCVob: the world object. What exists of it so far is its placement (the
// object-to-world matrix that cameras take their position and orientation
// from) and what the network layer uses: its id, its world and its event
// manager. Vobs are reference-counted objects: create them with new and let
// the last Release destroy them.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zObject.h"

#include <cstdint>

class zCEventManager;
class zCWorld;

class zCVob : public zCObject {
    zCLASS_DECLARATION(zCVob)
public:
    zCVob() : trafoOSToWS(zMATRIX4::Identity) {}
    // Releases the event manager.
    ~zCVob() override;

    zVECTOR3 GetWorldPos() const { return trafoOSToWS.GetPosition(); }
    zVECTOR3 GetForwardDir() const { return trafoOSToWS.GetAxisZ(); }
    void SetWorldPos(const zVECTOR3& position) { trafoOSToWS.SetPosition(position); }
    void GetWorldPosComponents(float& x, float& y, float& z) const;
    // Between the translations of the two vobs.
    float SquaredDistanceTo(const zCVob* other) const;

    // Every vob reports the id 1; 0 stands for no vob.
    uint32_t GetVobID() const { return 1; }
    // The vob's event manager; created through the object factory on first
    // use unless dontCreate is set (then null when there is none).
    zCEventManager* GetEventManager(int dontCreate = 0);
    // The world the vob is in, or null.
    zCWorld* GetHomeWorld() const { return homeWorld; }

    // Object to world, row-major; the translation is the fourth column, the
    // third column the forward axis.
    zMATRIX4 trafoOSToWS;

private:
    friend class zCWorld;

    zCWorld* homeWorld = nullptr;
    zCEventManager* eventManager = nullptr;  // one reference
};
