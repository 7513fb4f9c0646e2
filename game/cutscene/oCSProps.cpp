/*
 * Narrows the base role check: a null vob passes, a set bit 0 refuses.
 */
#include "game/cutscene/oCSProps.h"

#include "engine/world/zVob.h"

zCLASS_DEFINITION(oCCSProps, zCCSProps, 0, 1)

bool oCCSProps::CheckRole(zCCSRole* role, zCVob* vob) {
    checkResult = 0;
    if (!zCCSProps::CheckRole(role, vob)) return false;
    if (!vob) return true;
    return (vob->CutsceneStateFlags() & 1) == 0;
}
