// Console variables and the instance editor: variable entries, assignments,
// the opening of array variables, and the editor that lists the members of a
// script instance and writes them into its script data block.
#include "engine/ui/zConsole.h"

#include "engine/foundation/zError.h"
#include "engine/script/zParser.h"
#include "engine/script/zScriptBlock.h"
#include "engine/ui/zView.h"

#include <algorithm>
#include <cstdlib>
#include <string>

// ---------------------------------------------------------------------------
// Variables and the instance editor

namespace {

// The first word of an assignment line: up to a blank or "=", upper case.
zSTRING AssignedName(const zSTRING& line) {
    const size_t start = line.find_first_not_of("\r\t ");
    if (start == std::string::npos) return zSTRING();
    // The word may touch the sign: " health=5" gives "HEALTH". A line that begins with "=" ends
    // its word where it starts and gives an empty name, as a blank line does.
    const size_t end = line.find_first_of(" =\r\t", start);
    return zSTRING(line.substr(start, end == std::string::npos ? std::string::npos : end - start)).Upper();
}

}  // namespace

const zTConsoleEntry* zCConsole::FindEntry(const zSTRING& name) const {
    // Names are compared exactly, so the caller passes upper case. With duplicate names the entry
    // registered first wins. The result points into `entries` and must not be used after the list
    // has changed.
    for (const zTConsoleEntry& e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

void zCConsole::AppendVariable(const zTConsoleEntry& entry) {
    entries.push_back(entry);
    editorFlag = 1;
}

void zCConsole::RegisterVariable(const zSTRING& help, const zSTRING& name, int type, void* value, int count) {
    // Only the address is kept, so the variable must live as long as its entry. A null address or
    // an unknown type registers nothing.
    if (!value || type < zCON_TYPE_INT || type > zCON_TYPE_STRING_POINTER) return;
    zTConsoleEntry e;
    e.hlp = help;
    e.name = name.Upper();
    e.kind = type;
    e.value = value;
    // A count of 0 or less becomes 1, a scalar.
    e.count = std::max(1, count);
    e.editable = 1;
    AppendVariable(e);
}

int zCConsole::TryVariableLine(const zSTRING& line) {
    const zSTRING name = AssignedName(line);
    if (name.IsEmpty()) return 0;
    const zTConsoleEntry* e = FindEntry(name);
    // Commands share the list but have neither storage nor block; returning 0 leaves their lines
    // to others.
    if (!e || !(e->value || e->block)) return 0;
    // A scalar is taken only with an assignment, so its bare name falls through to 0. An array is
    // opened by any line that starts with its name, with or without "=".
    if (line.FindText("=") > 0 && e->count == 1) {
        SetVariable(line);
        return 1;
    }
    if (e->count > 1) {
        // OpenArray erases the variables from `entries`, this one among them, so it has to work on
        // a copy.
        const zTConsoleEntry array = *e;
        OpenArray(array);
        return 1;
    }
    return 0;
}

void zCConsole::OpenArray(const zTConsoleEntry& array) {
    if (array.kind == zCON_TYPE_STRING_POINTER || array.kind < zCON_TYPE_INT || array.kind > zCON_TYPE_STRING_POINTER) {
        statusLine = "arrays of string pointers cannot be opened";
        return;
    }
    // The elements take the place of all variables, the array's own entry included. Commands have
    // `editable` 0 and stay.
    entries.erase(std::remove_if(entries.begin(), entries.end(), [](const zTConsoleEntry& e) { return e.editable; }),
                  entries.end());
    autoHeight = 1;
    width = 4000;
    height = 0;
    // The element size of the real storage (a string element is a zSTRING).
    const size_t elementSize = array.kind == zCON_TYPE_STRING ? sizeof(zSTRING) : 4;
    for (int j = 0; j < array.count; ++j) {
        zTConsoleEntry e;
        // The index is the name: typing "2 = 7" sets the third element, which for an int array in
        // plain storage lies 2 * 4 = 8 bytes past the start.
        e.name = std::to_string(j);
        e.kind = array.kind;
        e.count = 1;
        e.editable = 1;
        if (array.block) {
            e.block = array.block;
            // The offset stays that of the whole array; the element number alone selects the
            // member, and the block's accessors take both.
            e.blockOffset = array.blockOffset;
            e.blockElement = static_cast<uint32_t>(j);
        } else {
            e.value = static_cast<uint8_t*>(array.value) + static_cast<size_t>(j) * elementSize;
        }
        AppendVariable(e);
    }
    // The view is made again with the new size.
    if (IsShown()) {
        HideView();
        FocusNextConsole(this);
    }
    delete view;
    // Show re-attaches a view that exists, so the pointer must be null for a new one to be made.
    view = nullptr;
    Show();
}

void zCConsole::SetVariable(const zSTRING& line) {
    if (line.IsEmpty()) return;
    const zSTRING name = AssignedName(line);
    auto it = std::find_if(entries.begin(), entries.end(), [&](const zTConsoleEntry& e) { return e.name == name; });
    if (it == entries.end() || !(it->value || it->block)) return;
    // The name holds no "=": the first one ends it.
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return;
    zSTRING rest = line.substr(equals + 1);
    const size_t first = rest.find_first_not_of("\r\t ");
    rest.erase(0, first == std::string::npos ? rest.size() : first);
    // Numbers use just the first word, strings the whole rest with its inner blanks: for "NAME =
    // a b" `rest` is "a b" and `word` is "a".
    zSTRING word = rest.substr(0, rest.find_first_of("\r\t "));
    zTConsoleEntry& e = *it;
    switch (e.kind) {
    case zCON_TYPE_INT: {
        // Text that is no number gives 0, and "12abc" gives 12; neither is reported.
        const auto v = static_cast<int32_t>(std::strtol(word.c_str(), nullptr, 10));
        if (e.block) e.block->SetInt(e.blockOffset, v, e.blockElement);
        else *static_cast<int32_t*>(e.value) = v;
        break;
    }
    case zCON_TYPE_FLOAT: {
        const auto v = static_cast<float>(std::strtod(word.c_str(), nullptr));
        if (e.block) e.block->SetFloat(e.blockOffset, v, e.blockElement);
        else *static_cast<float*>(e.value) = v;
        break;
    }
    case zCON_TYPE_STRING:
        if (e.block) e.block->SetString(e.blockOffset, rest, e.blockElement);
        else *static_cast<zSTRING*>(e.value) = rest;
        break;
    case zCON_TYPE_STRING_POINTER: {
        zSTRING** p = static_cast<zSTRING**>(e.value);
        if (*p) **p = rest;
        break;
    }
    default: return;
    }
    // Called after the value is stored, so the callback already sees the new one.
    if (changedFunc) changedFunc(e.name);
}

int zCConsole::EditInstance(int symbolIndex, zCScriptBlock* object) {
    // The block is not copied: the entries and `editObject` keep pointing at it, so it must
    // outlive the editor.
    if (!object || !parser) return 0;
    const zCScriptSymbol* instance = parser->GetSymbolByIndex(symbolIndex);
    if (!instance || instance->GetType() != zPAR_TYPE_INSTANCE) return 0;
    const int classIndex = parser->GetClassIndex(symbolIndex);
    const zCScriptSymbol* cls = parser->GetSymbolByIndex(classIndex);
    if (!cls || cls->GetType() != zPAR_TYPE_CLASS) return 0;
    autoHeight = 1;
    width = 4000;
    height = 0;
    title = instance->name + "(" + cls->name + ")";
    editSymbol = symbolIndex;
    editObject = object;
    const int members = cls->GetElementCount();
    for (int i = 1; i <= members; ++i) {
        // The members' symbols are expected directly behind the class symbol, at classIndex + 1 up
        // to classIndex + members.
        const zCScriptSymbol* m = parser->GetSymbolByIndex(classIndex + i);
        if (!m) break;
        int type;
        switch (m->GetType()) {
        case zPAR_TYPE_FLOAT: type = zCON_TYPE_FLOAT; break;
        case zPAR_TYPE_INT: type = zCON_TYPE_INT; break;
        case zPAR_TYPE_STRING: type = zCON_TYPE_STRING; break;
        default: continue;
        }
        // A member's address counts from the same base as the class's value, so the difference is
        // its place in the block: 108 against 100 gives offset 8. Using 64 bits keeps the range
        // check below from wrapping.
        const int64_t offset = int64_t(m->GetAddressWord()) - cls->GetValueWord();
        const int count = std::max(1, m->GetElementCount());
        // A string counts as 20 bytes inside a script block, whatever sizeof(zSTRING) is here.
        // Three ints at offset 8 end at 20 and need a block of at least that size.
        const int64_t bytes = int64_t(count) * (type == zCON_TYPE_STRING ? 20 : 4);
        if (offset < 0 || offset + bytes > int64_t(object->GetSize())) {
            zERR_FAULT("U: CON: member " + m->name + " lies outside the instance's data block");
            continue;
        }
        zTConsoleEntry e;
        e.name = m->name;
        const size_t dot = e.name.find('.');
        // Drops the class prefix, so "CLS.HP" is listed and assigned as "HP". A name that starts
        // with the dot is left whole.
        if (dot != std::string::npos && dot > 0) e.name = e.name.substr(dot + 1);
        e.kind = type;
        e.block = object;
        e.blockOffset = static_cast<uint32_t>(offset);
        e.count = count;
        e.editable = 1;
        AppendVariable(e);
    }
    editorFlag = 1;
    AddCommandHandler(EditorSaveHandler);
    Show();
    return 1;
}

int zCConsole::OpenInstanceEditor(const zSTRING& instanceName, zCScriptBlock* object) {
    if (!parser) return 0;
    return EditInstance(parser->FindSymbolIndex(instanceName), object);
}

int EditorSaveHandler(const zSTRING& line, zSTRING& result) {
    // A handler is not told which console asks, so it works on the active one. Without one it
    // returns 0 and the line stays open to other handlers.
    zCConsole* console = zCConsole::activeConsole;
    if (!console) return 0;
    if (line.GetWord(1, " ", "\r\t ").Upper() == "SAVE") {
        zCScriptParser* parser = console->GetParser();
        // A missing parser or object ends the test before WriteInstanceSource is reached and reads
        // as a failed save.
        const int ok = parser && console->GetEditedObject() &&
                       parser->WriteInstanceSource(console->GetEditedSymbol(), console->GetEditedObject());
        result = ok ? "Saved," : "Save failed.";
    }
    return 1;
}
