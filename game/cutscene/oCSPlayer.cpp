/*
 * Runs the base processing of a context first, because the reason tested afterwards is the one
 * that step leaves, then frees NPC targets for a global start.
 */
#include "game/cutscene/oCSPlayer.h"

#include "game/session/oWorld.h"

#include "engine/camera/zCCSContext.h"
#include "engine/camera/zCCSProps.h"

zCLASS_DEFINITION(oCCSPlayer, zCCSPlayer, 0, 0)

void oCCSPlayer::ProcessContext(zCCSCutsceneContext* context, const zVECTOR3& position) {
    zCCSPlayer::ProcessContext(context, position);
    zCCSProps* props = context->GetProperties();
    if (context->GetReason() != zCCSCutsceneContext::zCS_REASON_STARTED || !props || !props->IsGlobal()) return;
    if (auto* gameWorld = zDYNAMIC_CAST<oCWorld>(world)) gameWorld->ReleaseNpcTargets();
}
