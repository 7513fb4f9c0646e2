// What the tests reach of the projectile AI beyond its behaviour: the
// distances of the hit chance, read from the script once, forgotten so
// that a test's own script is read again.
#pragma once

#include "game/combat/oAIArrow.h"

struct oCAIArrowTestAccess {
    static void ForgetChanceDistances() { oCAIArrow::s_distancesRead = false; }
};
