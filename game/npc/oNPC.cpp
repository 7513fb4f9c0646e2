#include "game/npc/oNPC.h"

#include "game/session/oGame.h"

zCLASS_DEFINITION_SCRIPTED(oCNpc, oCVob, 0, 7, "C_NPC")

oCNpc::~oCNpc() { ReleaseHeldObjects(); }

const char oCNpc::scriptKind = 0;

void oCNpc::AssignMoveLock(bool on) {
    if (on) stateFlags |= STATE_MOVE_LOCK;
    else stateFlags &= ~STATE_MOVE_LOCK;
}

void oCNpc::BindScriptInstance(int index) {
    instanceIndex = index;
    if (!ogame || index < 0) return;
    if (zCScriptSymbol* symbol = ogame->GetGameParser().GetSymbolByIndex(index)) SetObjectName(symbol->name);
}

zSTRING oCNpc::QueryInstanceName() {
    if (!ogame || instanceIndex < 0) return zSTRING();
    zCScriptSymbol* symbol = ogame->GetGameParser().GetSymbolByIndex(instanceIndex);
    return symbol ? symbol->name : zSTRING();
}

bool oCNpc::IsAnyPlayer() const { return oCGame::GetHero() == this; }

void oCNpc::AssignFocusVob(zCVob* vob) {
    if (vob == focusVob) return;
    if (vob) vob->AddReference();
    if (focusVob) focusVob->Release();
    focusVob = vob;
}

void oCNpc::ReleaseHeldObjects() { AssignFocusVob(nullptr); }
