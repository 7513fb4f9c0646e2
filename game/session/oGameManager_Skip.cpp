// Skipping spoken output with the second mouse button: a global cutscene
// that allows it is asked to stop; otherwise the player's and the talk
// partner's running lines end.
#include "engine/camera/zCCSContext.h"
#include "engine/camera/zCCSPlayer.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zWorld.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGameManager.h"

namespace {

// Stops the output units the NPC plays: the cutscene player runs them as the
// NPC's cutscene, whose lines and owner the NPC's dialogue stop ends. True
// when one was running.
bool StopOutputUnits(oCNpc& npc) {
    zCEventManager* events = npc.GetEventManager(1);
    if (!events || !events->HasCutscene()) return false;
    npc.StopDialogueOutput();
    return true;
}

}  // namespace

bool CGameManager::SkipOutput(int key) {
    (void)key;
    oCNpc* player = oCGame::GetHero();
    zCWorld* world = session ? session->QueryWorld() : nullptr;
    // Spoken lines and cutscenes run in the world's cutscene player: without
    // one there is nothing this key could stop.
    if (!session || !session->QueryCamera() || !world || !player || !world->GetCutscenePlayer()) return false;
    // A global cutscene holds the game: it stops when its locked blocks are
    // behind it, and the key is taken either way.
    if (session->IsGlobalCutsceneRunning()) {
        auto* cutscenes = zDYNAMIC_CAST<zCCSPlayer>(world->GetCutscenePlayer());
        if (zCCSCutsceneContext* running = cutscenes ? cutscenes->FindRunningGlobalCutscene() : nullptr)
            running->SkipIfUnlocked();
        return true;
    }
    oCNpc* partner = player->GetTalkPartner();
    if (!partner) return false;
    bool stopped = false;
    for (oCNpc* npc : {player, partner}) {
        stopped = StopOutputUnits(*npc) || stopped;
        npc->StopAllVoices();
        npc->HaltHeadMorph("VISEME");
    }
    return stopped;
}
