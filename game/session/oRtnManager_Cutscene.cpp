// The routine restart of an NPC that plays a role in a running cutscene
// waits for the cutscene's end: starting the routine's state would stop the
// cutscene (a state start ends the NPC's talk and cutscene), so a savegame
// taken during a cutscene would load with the cutscene broken off.
#include "engine/world/zEventManager.h"
#include "game/npc/oNPC.h"
#include "game/session/oRtnManager.h"

#include <algorithm>

bool oCRtnManager::IsInRunningCutscene(oCNpc* npc) {
    if (!npc) return false;
    zCEventManager* events = npc->GetEventManager(1);
    return events && events->GetCutscene() != nullptr;
}

void oCRtnManager::WaitForCutsceneEnd(oCNpc* npc) {
    if (std::find(waitingForCutscene.begin(), waitingForCutscene.end(), npc) != waitingForCutscene.end()) return;
    npc->AddReference();
    waitingForCutscene.push_back(npc);
}

void oCRtnManager::RestartAfterCutscenes() {
    std::vector<oCNpc*> done;
    for (auto it = waitingForCutscene.begin(); it != waitingForCutscene.end();) {
        if (IsInRunningCutscene(*it)) {
            ++it;
            continue;
        }
        done.push_back(*it);
        it = waitingForCutscene.erase(it);
    }
    for (oCNpc* npc : done) {
        // An NPC that left the world meanwhile comes back through its
        // routine when it is inserted again.
        if (npc->GetHomeWorld()) RestartRoutineOf(npc);
        npc->Release();
    }
    if (!done.empty()) SetCursorToNow();
}

void oCRtnManager::ForgetWaitingNpcs() {
    std::vector<oCNpc*> waiting;
    waiting.swap(waitingForCutscene);
    for (oCNpc* npc : waiting) npc->Release();
}
