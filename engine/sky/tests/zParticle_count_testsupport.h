// The number of living particles of an effect.
#pragma once

#include "engine/sky/zParticle.h"

namespace pfxtest {

inline int CountParticles(const zCParticleFX* fx) {
    int n = 0;
    for (const zTPFXParticle* p = fx->GetFirstParticle(); p; p = p->next) ++n;
    return n;
}

}  // namespace pfxtest
