// The script functions of daily routines: TA, TA_Min and TA_CS (called by
// an NPC's routine function for each entry), the overlays TA_BeginOverlay,
// TA_EndOverlay and TA_RemoveOverlay, and the routine exchanges
// Npc_ExchangeRoutine and Rtn_Exchange.
#include "game/bindings/oGameExternal.h"
#include "game/bindings/oGameExternal_internal.h"

#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"

namespace {

using oGameExternal::PopInt;
using oGameExternal::PopNpc;
using oGameExternal::PopString;

// TA(npc, start hour, end hour, state, waypoint)
int Ext_TA() {
    const zSTRING waypoint = PopString();
    const int state = PopInt();
    const int hour2 = PopInt();
    const int hour1 = PopInt();
    if (oCNpc* npc = PopNpc()) npc->InsertRoutine(hour1, 0, hour2, 0, state, waypoint);
    return 0;
}

// TA_Min(npc, start hour, start minute, end hour, end minute, state, waypoint)
int Ext_TA_Min() {
    const zSTRING waypoint = PopString();
    const int state = PopInt();
    const int min2 = PopInt();
    const int hour2 = PopInt();
    const int min1 = PopInt();
    const int hour1 = PopInt();
    if (oCNpc* npc = PopNpc()) npc->InsertRoutine(hour1, min1, hour2, min2, state, waypoint);
    return 0;
}

// TA_CS(npc, cutscene, role): a routine cutscene for the entry inserted last.
int Ext_TA_CS() {
    const zSTRING role = PopString();
    const zSTRING cutscene = PopString();
    if (oCNpc* npc = PopNpc()) npc->InsertRoutineCutscene(cutscene, role);
    return 0;
}

int Ext_TA_BeginOverlay() {
    if (oCNpc* npc = PopNpc()) npc->BeginOverlay();
    return 0;
}

int Ext_TA_EndOverlay() {
    if (oCNpc* npc = PopNpc()) npc->EndOverlay();
    return 0;
}

int Ext_TA_RemoveOverlay() {
    if (oCNpc* npc = PopNpc()) npc->RemoveAllOverlays();
    return 0;
}

// Npc_ExchangeRoutine(npc, routine name)
int Ext_Npc_ExchangeRoutine() {
    const zSTRING name = PopString();
    oCNpc* npc = PopNpc();
    if (!npc) return 0;
    const oCSelfOtherVictimKeeper keep;
    npc->ChangeRoutine(name.Upper());
    return 0;
}

// Rtn_Exchange(old, new): every routine NPC but the player whose routine
// function's name holds old switches to the routine new.
int Ext_Rtn_Exchange() {
    const zSTRING newName = PopString().Upper();
    const zSTRING oldName = PopString().Upper();
    oCWorld* world = ogame ? ogame->AsGameWorld() : nullptr;
    if (!world) return 0;
    for (oCNpc* npc : world->GetNpcList()) {
        if (npc->IsAnyPlayer() || !npc->hasRoutine) continue;
        if (npc->GetRoutineName().FindText(oldName.c_str()) < 0) continue;
        const oCSelfOtherVictimKeeper keep;
        npc->ChangeRoutine(newName);
    }
    return 0;
}

}  // namespace

void AddRoutineScriptHandlers(oTScriptHandlerList& list) {
    list.emplace_back("TA", &Ext_TA);
    list.emplace_back("TA_Min", &Ext_TA_Min);
    list.emplace_back("TA_CS", &Ext_TA_CS);
    list.emplace_back("TA_BeginOverlay", &Ext_TA_BeginOverlay);
    list.emplace_back("TA_EndOverlay", &Ext_TA_EndOverlay);
    list.emplace_back("TA_RemoveOverlay", &Ext_TA_RemoveOverlay);
    list.emplace_back("Npc_ExchangeRoutine", &Ext_Npc_ExchangeRoutine);
    list.emplace_back("Rtn_Exchange", &Ext_Rtn_Exchange);
}
