// zCAIBase: the base of every AI object. An object (zCVob) owns at most one
// AI; the AI is stepped once per frame with its object, decides whether the
// object may collide with another, hears of the object's contacts and of its
// entering and leaving a world. The base keeps no state and archives nothing.
#pragma once

#include "engine/foundation/zObject.h"

class zCCollisionReport;
class zCVob;
class zCWorld;

class zCAIBase : public zCObject {
    zCLASS_DECLARATION(zCAIBase)
public:
    zCAIBase() = default;

    // The per-frame step; setting `removeHost` asks that the host leave its world.
    virtual void UpdateAI(zCVob* host, int& removeHost) = 0;
    virtual bool AcceptsCollisionWith(zCVob* other) {
        (void)other;
        return true;
    }
    virtual void OnCollision(zCCollisionReport* report) { (void)report; }
    // Two operations no class overrides; kept for the slot order.
    virtual int ReservedQuery() { return 0; }
    virtual void ReservedOperation(int a, int b) {
        (void)a;
        (void)b;
    }
    virtual void HostVobRemovedFromWorld(zCVob* host, zCWorld* world) {
        (void)host;
        (void)world;
    }
    virtual void HostVobAddedToWorld(zCVob* host, zCWorld* world) {
        (void)host;
        (void)world;
    }
};

// Registered only; nothing derives from it.
class zCAIBaseSound : public zCAIBase {
    zCLASS_DECLARATION(zCAIBaseSound)
};
