#include "game/magic/oSpell.h"

zCLASS_DEFINITION(oCSpell, zCObject, 0, 0)

void oCSpell::DoTimerStep(float frameMillis) {
    if (ended || timeLeft < 0.0f) return;
    timeLeft -= frameMillis;
    if (timeLeft <= 0.0f) {
        timeLeft = 0.0f;
        ended = true;
    }
}
