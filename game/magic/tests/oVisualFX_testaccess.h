// What the tests reach of an effect beyond its behaviour: the maker that
// lets a test make recording effects in place of plain ones, and the
// objects an effect has hit.
#pragma once

#include "game/magic/oVisualFX.h"

#include <vector>

struct oCVisualFXTestAccess {
    // Installs a maker (null: plain effects); the one installed before.
    static oCVisualFX::Maker SetMaker(oCVisualFX::Maker maker) {
        const oCVisualFX::Maker previous = oCVisualFX::s_maker;
        oCVisualFX::s_maker = maker;
        return previous;
    }
    static const std::vector<zCVob*>& HitVobs(const oCVisualFX& fx) { return fx.hitVobs; }
};
