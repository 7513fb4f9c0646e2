// What the tests reach of an effect beyond its behaviour: the maker that
// lets a test make recording effects in place of plain ones.
#pragma once

#include "game/magic/oVisualFX.h"

struct oCVisualFXTestAccess {
    // Installs a maker (null: plain effects); the one installed before.
    static oCVisualFX::Maker SetMaker(oCVisualFX::Maker maker) {
        const oCVisualFX::Maker previous = oCVisualFX::s_maker;
        oCVisualFX::s_maker = maker;
        return previous;
    }
};
