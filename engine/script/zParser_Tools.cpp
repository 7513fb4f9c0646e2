// Developer and savegame tools of the script machine: script globals in
// savegames, and the byte-code listing of a function.
//
// Only plain int variables are kept as script globals: they are written
// with their names, so a savegame survives scripts that add, remove
// or reorder variables.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zArchiverLists.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Compiler.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/script/zScriptBlock.h"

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
    // Each variable takes its name, its count and its values: a count the
    // rest of the archive cannot hold refuses the archive, and a missing
    // name ends the list. An archive without the list holds no variables.
    if (!zArcReadCount(arc, "numSymbols", saved)) return arc.IsDamaged() ? 0 : 1;
    for (int i = 0; i < saved; ++i) {
        zSTRING name;
        if (!arc.ReadString(NameKey(i).c_str(), name)) break;
        name.MakeUpperCase();
        int count = 0;
        if (!zArcReadCount(arc, CountKey(i).c_str(), count, 4)) return 0;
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

// ---------------------------------------------------------------------------
// Byte-code listing of a function (developer tool)

void zCScriptParser::ListFunction(const zSTRING& name) {
    const zCScriptSymbol* sym = FindSymbol(name.Upper());
    if (!sym || sym->GetValueWord() < 0 || sym->GetValueWord() >= code.GetSize()) return;
    code.SetPosition(static_cast<int>(sym->GetValueWord()));
    zerr.DebugText("U:PAR: * PSEUDO - CODE *");
    for (int i = 0; i < 40 && code.GetPosition() < code.GetSize(); ++i) {
        zSTRING line;
        ListByteCode(line);
        zerr.DebugText("U:PAR: " + line);
    }
}

// ---------------------------------------------------------------------------
// Instance source writer (developer tool)

namespace {

// One line per member element that differs from its default, with five
// blanks in front; "" when the member is not written.
zSTRING MemberLines(const zCScriptParser& parser, const zCScriptSymbol& member, const zCScriptBlock& object,
                    uint32_t offset, int& lines) {
    zSTRING out;
    zSTRING name = member.name.WithoutText(".", 3);
    name.MakeLowerCase();
    if (name.size() > 255) name.erase(255);
    const int count = member.GetElementCount();
    for (int j = 0; j < count; ++j) {
        zSTRING value;
        const uint32_t k = static_cast<uint32_t>(j);
        switch (member.GetType()) {
        case zPAR_TYPE_FLOAT: {
            const float f = object.GetFloat(offset, k);
            if (f != 0.0f) value = zSTRING(f, 20);
            break;
        }
        case zPAR_TYPE_INT: {
            const int v = object.GetInt(offset, k);
            if (v != 0) value = zSTRING(v);
            break;
        }
        case zPAR_TYPE_STRING: {
            const zSTRING text = object.GetString(offset, k);
            if (!text.IsEmpty()) value = "\"" + text + "\"";
            break;
        }
        case zPAR_TYPE_FUNC: {
            const int index = object.GetFunc(offset, k);
            if (const zCScriptSymbol* target = index >= 1 ? parser.GetSymbolByIndex(index) : nullptr)
                value = target->name;
            break;
        }
        default: break;
        }
        if (value.IsEmpty()) continue;
        out += "     " + name;
        if (count > 1) out += "[" + zSTRING(j) + "]";
        out += " = " + value + ";\r\n";
        ++lines;
    }
    return out;
}

}  // namespace

int zCScriptParser::WriteInstanceSource(int instanceIndex, const zCScriptBlock* object) {
    zCScriptSymbol* inst = GetSymbolByIndex(instanceIndex);
    if (GetSourceFileCount() == 0 || !object || !inst || inst->GetType() != zPAR_TYPE_INSTANCE) return 0;
    const zCScriptSymbol* parent = inst->GetParent();
    const zCScriptSymbol* cls = parent;
    if (cls && cls->GetType() == zPAR_TYPE_PROTOTYPE) cls = cls->GetParent();
    if (!parent || !cls || cls->GetType() != zPAR_TYPE_CLASS) return 0;

    int line = 0, lineCount = 0, charPos = 0, charCount = 0;
    inst->GetPosition(line, lineCount, charPos, charCount);
    if (charPos < 0 || charCount <= 0) return 0;

    zSTRING text = "INSTANCE " + inst->name + " (" + parent->name + ")\r\n{\r\n";
    int memberLines = 0;
    // The members follow their class in the declaration chain; a script set
    // loaded from its compiled file has no chain, and nothing is written.
    const zCScriptSymbol* member = cls->next;
    for (int i = 0; i < cls->GetElementCount(); ++i, member = member->next) {
        if (!member || !member->HasFlag(zPAR_FLAG_CLASSVAR)) return 0;
        const int64_t offset = int64_t(member->GetAddressWord()) - cls->GetValueWord();
        if (offset < 0 || offset >= object->GetSize()) continue;
        text += MemberLines(*this, *member, *object, static_cast<uint32_t>(offset), memberLines);
    }
    text += "};";

    const int fileIndex = static_cast<int>(inst->GetFileWord());
    const zCScriptSourceFile* source = GetSourceFile(fileIndex);
    if (!source) return 0;
    if (zoptions) zoptions->ChangeDir(DIR_SCRIPTS);
    zFILE_FILE file(source->GetName());
    if (file.ReplaceRange(charPos, charCount, text) != 0) return 0;

    // The instance and every later declaration of the same file move.
    const int newLineCount = 3 + memberLines;
    const int lineShift = newLineCount - lineCount;
    const int charShift = text.Length() - charCount;
    inst->SetPosition(line, newLineCount, charPos, text.Length());
    int previousCharPos = charPos;
    for (int i = instanceIndex + 1; i < GetSymbolTable().GetCount(); ++i) {
        zCScriptSymbol* sym = GetSymbolByIndex(i);
        int l = 0, lc = 0, cp = 0, cc = 0;
        sym->GetPosition(l, lc, cp, cc);
        if (cp <= previousCharPos) break;
        previousCharPos = cp;
        sym->SetPosition(l + lineShift, lc, cp + charShift, cc);
    }
    return 1;
}
