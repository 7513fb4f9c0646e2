// Skipping spoken output with the second mouse button: a global cutscene
// that allows it is asked to stop; otherwise the player's and the talk
// partner's running lines end.
#include "engine/camera/zCCSContext.h"
#include "engine/camera/zCCSPlayer.h"
#include "engine/world/zWorld.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGameManager.h"

bool CGameManager::SkipOutput(int key) {
    (void)key;
    oCNpc* player = oCGame::GetHero();
    zCWorld* world = session ? session->QueryWorld() : nullptr;
    // Spoken lines and cutscenes run in the world's cutscene player: without
    // one there is nothing this key could stop.
    if (!session || !session->QueryCamera() || !world || !player || !world->GetCutscenePlayer()) return false;
    auto* cutscenes = zDYNAMIC_CAST<zCCSPlayer>(world->GetCutscenePlayer());
    // A global cutscene holds the game: it stops when its locked blocks are
    // behind it, and the key is taken either way.
    if (session->IsGlobalCutsceneRunning()) {
        if (zCCSCutsceneContext* running = cutscenes ? cutscenes->FindRunningGlobalCutscene() : nullptr)
            running->SkipIfUnlocked();
        return true;
    }
    oCNpc* partner = player->GetTalkPartner();
    if (!partner) return false;
    // The lines run as output units in the cutscene player; stopping one
    // ends the speaker's line.
    bool stopped = false;
    for (oCNpc* npc : {player, partner}) {
        if (cutscenes && cutscenes->StopAllOutputUnits(npc) > 0) stopped = true;
        npc->StopAllVoices();
        npc->HaltHeadMorph("VISEME");
    }
    return stopped;
}
