#include "game/items/oItem.h"

#include "game/session/oGame.h"

zCLASS_DEFINITION_SCRIPTED(oCItem, oCVob, 0, 0, "C_ITEM")

void oCItem::BindScriptInstance(int index, int newAmount) {
    instanceIndex = index;
    amount = newAmount;
    if (!ogame || index < 0) return;
    if (zCScriptSymbol* symbol = ogame->GetGameParser().GetSymbolByIndex(index)) SetObjectName(symbol->name);
}

zSTRING oCItem::QueryInstanceName() {
    if (!ogame || instanceIndex < 0) return zSTRING();
    zCScriptSymbol* symbol = ogame->GetGameParser().GetSymbolByIndex(instanceIndex);
    return symbol ? symbol->name : zSTRING();
}
