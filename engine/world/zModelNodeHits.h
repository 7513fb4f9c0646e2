// What one node of a skeletal model touches: the records of the node hit
// queries of zCVob (CheckNodeHitsOnVobs, CheckNodeHitsOnLevel,
// CheckNodeHitsOnPolys).
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zList.h"

class zCVob;
class zCMaterial;
class zCModelNodeState;

// One hit; owned by the list it is put into (the caller deletes it).
struct zTNodeHitRecord {
    zCVob* hitVob = nullptr;  // the vob hit (not counted); null for material hits
    zCMaterial* hitMaterial = nullptr;  // the material hit; null for vob hits
    // For a hit of another model: that model's nodes touched by the node.
    zCLinkList<zCModelNodeState*> nodeHits;
    zVECTOR3 hitPoint{0, 0, 0};  // estimated contact point when asked for

    zTNodeHitRecord() = default;
    zTNodeHitRecord(const zTNodeHitRecord&) = delete;
    zTNodeHitRecord& operator=(const zTNodeHitRecord&) = delete;
};

// Deletes every record of the list and empties it.
void zDeleteNodeHitRecords(zCLinkList<zTNodeHitRecord*>& hits);
