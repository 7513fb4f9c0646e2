// The dialogue-info functions: choices of an info, whether the hero knows an
// info, and offering or giving an NPC's next info. They work on the
// session's info list; without a session or list they do nothing and answer
// 0.
#include "game/bindings/oGameExternal.h"
#include "game/bindings/oGameExternal_internal.h"

#include "game/items/oDialogueManager.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oInfo.h"

using namespace oGameExternal;

namespace {

oCInfoManager* InfoList() { return ogame ? ogame->GetInfoList() : nullptr; }

oCInfo* InfoByIndex(int index) {
    oCInfoManager* list = InfoList();
    return list ? list->FindByInstanceIndex(index) : nullptr;
}

// Info_AddChoice(info, text, function)
int Ext_Info_AddChoice() {
    const int function = PopInt();
    const zSTRING text = PopString();
    const int index = PopInt();
    if (oCInfo* info = InfoByIndex(index)) info->PushChoice(text, function);
    return 0;
}

// Info_ClearChoices(info)
int Ext_Info_ClearChoices() {
    if (oCInfo* info = InfoByIndex(PopInt())) info->DropAllChoices();
    return 0;
}

// InfoManager_HasFinished(): 1 while no conversation runs.
int Ext_InfoManager_HasFinished() {
    oCDialogueManager* dialogue = ogame ? ogame->GetDialogueManager() : nullptr;
    Parser().ReturnInt(!dialogue || dialogue->HasFinished() ? 1 : 0);
    return 0;
}

// Npc_KnowsInfo(self, info): the told state of the info (0 for a repeatable
// one).
int Ext_Npc_KnowsInfo() {
    const int index = PopInt();
    const oCNpc* self = PopNpc();
    oCInfoManager* list = InfoList();
    Parser().ReturnInt(self && list ? list->QueryToldState(index) : 0);
    return 0;
}

// The NPC's first available info of that importance for the hero.
oCInfo* AvailableInfo(oCNpc* self, int importance) {
    oCInfoManager* list = InfoList();
    return self && list ? list->FindAvailableInfo(oCGame::GetHero(), self, importance) : nullptr;
}

// Npc_CheckInfo(self, important)
int Ext_Npc_CheckInfo() {
    const int importance = PopInt();
    oCNpc* self = PopNpc();
    Parser().ReturnInt(AvailableInfo(self, importance) ? 1 : 0);
    return 0;
}

// Npc_GiveInfo(self, important): runs that info; 1 when there was one.
int Ext_Npc_GiveInfo() {
    const int importance = PopInt();
    oCNpc* self = PopNpc();
    oCInfo* info = AvailableInfo(self, importance);
    if (info) info->RunInformation(ogame->GetGameParser());
    Parser().ReturnInt(info ? 1 : 0);
    return 0;
}

}  // namespace

void AddInfoScriptHandlers(oTScriptHandlerList& list) {
    list.insert(list.end(), {
                                {"Info_AddChoice", &Ext_Info_AddChoice},
                                {"Info_ClearChoices", &Ext_Info_ClearChoices},
                                {"InfoManager_HasFinished", &Ext_InfoManager_HasFinished},
                                {"Npc_KnowsInfo", &Ext_Npc_KnowsInfo},
                                {"Npc_CheckInfo", &Ext_Npc_CheckInfo},
                                {"Npc_GiveInfo", &Ext_Npc_GiveInfo},
                            });
}
