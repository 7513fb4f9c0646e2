/*
 * Sends trigger and untrigger alike to the cutscene player of the trigger's own home world,
 * passing on the target name and the instigator; with no world or no zCCSPlayer there, nothing is
 * sent.
 */
#include "game/cutscene/oCSTrigger.h"

#include "engine/camera/zCCSPlayer.h"
#include "engine/world/zWorld.h"

zCLASS_DEFINITION(oCCSTrigger, zCTrigger, 0, 0)

namespace {

zCCSPlayer* PlayerOf(zCVob* vob) {
    zCWorld* world = vob->GetHomeWorld();
    return world ? zDYNAMIC_CAST<zCCSPlayer>(world->GetCutscenePlayer()) : nullptr;
}

}  // namespace

void oCCSTrigger::SendTriggerToTarget(zCVob* instigator) {
    const zSTRING target = GetTriggerTarget();
    if (zCCSPlayer* player = PlayerOf(this)) player->OnCSTrigger(target, instigator);
}

void oCCSTrigger::SendUntriggerToTarget(zCVob* instigator) {
    const zSTRING target = GetTriggerTarget();
    if (zCCSPlayer* player = PlayerOf(this)) player->OnCSUntrigger(target, instigator);
}
