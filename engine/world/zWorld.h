// zCWorld: the container of everything that exists in a level. What exists of
// it so far is what the network layer uses: a flat list of top-level vobs,
// the lookup by vob id and the player-group query.
#pragma once

#include "engine/foundation/zObject.h"

#include <cstdint>
#include <vector>

class zCPlayerGroup;
class zCVob;

class zCWorld : public zCObject {
    zCLASS_DECLARATION(zCWorld)
public:
    zCWorld() = default;
    // Every vob leaves the world.
    ~zCWorld() override;

    // The world's player group; the engine's world has none (null).
    virtual zCPlayerGroup* ReservedQuery() { return nullptr; }
    zCPlayerGroup* GetPlayerGroup() { return ReservedQuery(); }

    // Inserts at the top level; the world holds a reference.
    void InsertVob(zCVob* vob);
    // Removes the vob and drops the world's reference.
    void DetachVob(zCVob* vob);
    // The first vob that reports the id (every vob reports 1); null for 0.
    zCVob* FindVobById(uint32_t id) const;

private:
    std::vector<zCVob*> vobs;
};
