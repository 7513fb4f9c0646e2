// The result record of a ray cast: the world's casts, the objects' and the
// visuals' ray tests all fill it.
#pragma once

#include "engine/foundation/zAlgebra.h"

#include <cstdint>

class zCPolygon;
class zCVob;

// Bits of a cast's flag word that the world reads (the level-test bits are
// in engine/spatial/zBspTree.h).
enum : int {
    zTRACERAY_VOB_TEST_CDDYN_ONLY = 0x0001,  // only objects with dynamic collision on
    zTRACERAY_VOB_IGNORE = 0x0002,            // only the level
    zTRACERAY_VOB_BBOX = 0x0004,              // an object's box is enough
    zTRACERAY_STAT_IGNORE = 0x0010,           // a level hit does not count
    zTRACERAY_CALC_NORMAL = 0x0080,           // the hit normal is wanted
    zTRACERAY_VOB_IGNORE_CHARACTER = 0x0800,  // characters are not tested
    zTRACERAY_TEST_HELPER_VISUALS = 0x2000,   // objects without visual through their placeholder
};

struct zTTraceRayReport {
    int32_t foundHit = 0;
    zCVob* foundVob = nullptr;
    zCPolygon* foundPoly = nullptr;
    zVECTOR3 foundIntersection{0, 0, 0};
    zVECTOR3 foundPolyNormal{0, 0, 0};

    void Clear() { *this = zTTraceRayReport(); }
};
