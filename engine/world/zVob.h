// zCVob: the world object. What exists of it so far is its placement, the
// object-to-world matrix that cameras take their position and orientation
// from.
#pragma once

#include "engine/foundation/zAlgebra.h"

class zCVob {
public:
    zCVob() : trafoOSToWS(zMATRIX4::Identity) {}
    virtual ~zCVob() = default;

    zVECTOR3 GetWorldPos() const { return trafoOSToWS.GetPosition(); }
    zVECTOR3 GetForwardDir() const { return trafoOSToWS.GetAxisZ(); }

    // Object to world, row-major; the translation is the fourth column, the
    // third column the forward axis.
    zMATRIX4 trafoOSToWS;
};
