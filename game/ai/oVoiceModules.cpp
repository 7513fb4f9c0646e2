/*
 * Copies each voice's spoken-line table out of the game script and resolves line names against it.
 * The oCVoiceModules constructor reads the module count and has each oCVoiceModule copy its
 * instance's strings. A lookup then goes from FindOutputUnit to the voice's FindEntry, which finds
 * the member's name in the parser again and searches the library for the string stored at that
 * position. Entry k therefore belongs to symbol classIndex + 1 + k, and the parser's symbol table
 * must keep its order after construction.
 */
#include "game/ai/oVoiceModules.h"

#include "engine/camera/zCCSLib.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/script/zScriptBlock.h"
#include "game/session/oGame.h"

#include <algorithm>

namespace {

zCScriptParser* GameParser() { return ogame ? &ogame->GetGameParser() : nullptr; }

const char* const kClassName = "C_SVM";
const zSTRING kMemberPrefix = "C_SVM.";

}  // namespace

void oCVoiceModule::Init(int voice) {
    zCScriptParser* parser = GameParser();
    if (!parser) return;
    const int instance = parser->FindSymbolIndex("SVM_" + zSTRING(voice));
    if (instance == -1) return;
    classIndex = parser->FindSymbolIndex(kClassName);
    if (classIndex == -1) return;
    const zCScriptSymbol* cls = parser->GetSymbolByIndex(classIndex);
    if (!cls || cls->GetType() != zPAR_TYPE_CLASS) return;
    const int count = cls->GetElementCount();
    // Every member must be one string: the block is exactly that many slots.
    for (int k = 0; k < count; ++k) {
        const zCScriptSymbol* member = parser->GetSymbolByIndex(classIndex + 1 + k);
        if (!member || member->GetType() != zPAR_TYPE_STRING || member->GetElementCount() != 1) return;
    }
    // Only an instance of the class fills the module.
    if (!parser->IsInstanceOfClass(instance, kClassName)) return;
    // The block is only scratch space for the instance; the strings are copied into entries before
    // it goes out of scope.
    zCScriptBlock block(static_cast<uint32_t>(count) * zCScriptBlock::kStringSize);
    parser->InitInstanceObjectAt(instance, &block);
    // Set only after every check has passed, so an early return leaves the count at 0 and
    // FindEntry's loop never touches the null entries.
    entryCount = count;
    entries = std::make_unique<zSTRING[]>(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k)
        entries[static_cast<size_t>(k)] = block.GetString(static_cast<uint32_t>(k) * zCScriptBlock::kStringSize);
}

int oCVoiceModule::FindEntry(const zSTRING& entryName, zCCSLib* library) const {
    const zCScriptParser* parser = GameParser();
    if (!parser) return -1;
    for (int k = 0; k < entryCount; ++k) {
        const zCScriptSymbol* member = parser->GetSymbolByIndex(classIndex + 1 + k);
        if (!member) continue;
        zSTRING memberName = member->name;
        const size_t at = memberName.find(kMemberPrefix);
        if (at != zSTRING::npos) memberName.erase(at, kMemberPrefix.size());
        if (memberName != entryName) continue;
        const zSTRING& unit = entries[static_cast<size_t>(k)];
        // The first member with a matching name decides; an empty string there ends the search.
        if (!library || unit.IsEmpty()) return -1;
        return library->Search(unit);
    }
    return -1;
}

oCVoiceModules::oCVoiceModules() {
    zCScriptParser* parser = GameParser();
    const zCScriptSymbol* count = parser ? parser->FindSymbol("SVM_MODULES") : nullptr;
    if (!count) return;
    int value = 0;
    count->GetIntValue(value, 0);
    if (value <= 0) return;
    // Zero and negative counts have already returned, so the cast to size_t below cannot wrap.
    moduleCount = std::min(value, kMaxModules);
    modules = std::make_unique<oCVoiceModule[]>(static_cast<size_t>(moduleCount));
    for (int voice = 0; voice < moduleCount; ++voice) modules[static_cast<size_t>(voice)].Init(voice);
}

int oCVoiceModules::FindOutputUnit(const zSTRING& name, int voice) const {
    if (voice < 0 || voice >= moduleCount || name.IsEmpty()) return -1;
    if (name[0] == '$') {
        zSTRING entry = name.substr(1);
        entry.MakeUpperCase();
        const size_t last = entry.find_last_not_of(' ');
        // Trailing blanks go first, then leading ones: "$ aargh " becomes "AARGH". If only blanks
        // remain, this erase empties the string.
        entry.erase(last == zSTRING::npos ? 0 : last + 1);
        const size_t first = entry.find_first_not_of(' ');
        entry.erase(0, first == zSTRING::npos ? entry.size() : first);
        return modules[static_cast<size_t>(voice)].FindEntry(entry, outputUnits);
    }
    // Without the "$" the name is searched unchanged, neither trimmed nor upper-cased, though the
    // voice must still be in range.
    return outputUnits ? outputUnits->Search(name) : -1;
}
