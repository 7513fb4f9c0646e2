// oCCSPlayer: the game's cutscene player. When a global cutscene starts,
// every NPC but the player forgets its focus and its enemy, so fights end.
#pragma once

#include "engine/camera/zCCSPlayer.h"

class oCCSPlayer : public zCCSPlayer {
    zCLASS_DECLARATION(oCCSPlayer)
public:
    oCCSPlayer() = default;
    void ProcessContext(zCCSCutsceneContext* context, const zVECTOR3& position) override;
};
