// Script globals in savegames. Only plain int variables are kept: they are
// written with their names, so a savegame survives scripts that add, remove
// or reorder variables.
#include "engine/foundation/zArchiver.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"

namespace {

bool IsSavedVariable(const zCScriptSymbol* sym) {
    return sym && sym->GetType() == zPAR_TYPE_INT && sym->GetFlags() == 0 && sym->GetElementCount() >= 1;
}

zSTRING NameKey(int k) { return "symName" + zSTRING(k); }
zSTRING CountKey(int k) { return "symName" + zSTRING(k) + "cnt"; }
zSTRING ValueKey(int k, int j) { return "symValue" + zSTRING(k) + "_" + zSTRING(j); }

}  // namespace

int zCScriptParser::WriteGlobalsToArchive(zCArchiver& arc) {
    const zCScriptSymbolTable& table = GetSymbolTable();
    int saved = 0;
    for (int i = 0; i < table.GetCount(); ++i)
        if (IsSavedVariable(table.GetSymbol(i))) ++saved;
    arc.WriteInt("numSymbols", saved);

    int k = 0;
    for (int i = 0; i < table.GetCount(); ++i) {
        const zCScriptSymbol* sym = table.GetSymbol(i);
        if (!IsSavedVariable(sym)) continue;
        const int count = sym->GetElementCount();
        arc.WriteString(NameKey(k).c_str(), sym->name);
        arc.WriteInt(CountKey(k).c_str(), count);
        for (int j = 0; j < count; ++j) {
            int value = 0;
            sym->GetIntValue(value, j);
            arc.WriteInt(ValueKey(k, j).c_str(), value);
        }
        ++k;
    }
    return 1;
}

int zCScriptParser::ReadGlobalsFromArchive(zCArchiver& arc) {
    int saved = 0;
    if (!arc.ReadInt("numSymbols", saved)) saved = 0;
    for (int i = 0; i < saved; ++i) {
        zSTRING name;
        arc.ReadString(NameKey(i).c_str(), name);
        name.MakeUpperCase();
        int count = 0;
        arc.ReadInt(CountKey(i).c_str(), count);
        zCScriptSymbol* sym = FindSymbol(name);
        const int keep = IsSavedVariable(sym) ? sym->GetElementCount() : 0;
        // Every value entry is read, so that the next variable's entries
        // follow; values the variable has no room for are dropped. A count
        // beyond what an archive could hold ends the reading.
        for (int j = 0; j < count; ++j) {
            int value = 0;
            if (!arc.ReadInt(ValueKey(i, j).c_str(), value)) break;
            if (j < keep) sym->SetIntValue(value, j);
        }
    }
    return 1;
}

int zCScriptParser::ClearAllIntVariables() {
    const zCScriptSymbolTable& table = GetSymbolTable();
    for (int i = 0; i < table.GetCount(); ++i) {
        zCScriptSymbol* sym = table.GetSymbol(i);
        if (!IsSavedVariable(sym)) continue;
        for (int j = 0; j < sym->GetElementCount(); ++j) sym->SetIntValue(0, j);
    }
    return 1;
}
