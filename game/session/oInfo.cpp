/*
 * Turns the instances of the script class C_INFO into a sorted list and finds those an NPC can
 * offer. The manager's constructor runs each instance's code on the script block of its oCInfo,
 * and speaker, sort key, importance and functions are read from that block afterwards. The
 * availability queries go through ScanAvailable, which binds SELF and OTHER before any condition
 * function runs. Loading a savegame rebuilds the list from the saved names by running the instance
 * code again, then sorts it by the keys that code sets.
 */
#include "game/session/oInfo.h"

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zError.h"
#include "engine/script/zParser.h"
#include "game/npc/oNPC.h"

#include <algorithm>

namespace {

const char* const kInfoClass = "C_INFO";

// The class size is checked once in a run: a mismatch is only reported.
void CheckInfoClassSize(zCScriptParser& parser) {
    // One flag for the whole run, not one per parser: later managers skip the check even if they
    // use another script.
    static bool checked = false;
    if (checked) return;
    checked = true;
    const int size = parser.GetClassSize(kInfoClass);
    if (size != static_cast<int>(oCInfo::kBlockSize))
        zERR_FAULT(zSTRING("U: INF: Class - size not compatible : C_INFO / CPP - size : ") +
                   zSTRING(static_cast<int>(oCInfo::kBlockSize)) + " / Script - size : " + zSTRING(size));
}

}  // namespace

// ---- oCInfo ------------------------------------------------------------------------------------

const char oCInfo::scriptKind = 0;

oCInfo::oCInfo() : block(kBlockSize) {
    block.SetOwner(this, &scriptKind);
    ResetBlock();
}

// With the condition function at -1, TestCondition answers 0, so an info left in this state is
// never offered.
void oCInfo::ResetBlock() {
    block.Clear();
    block.SetInt(OFS_SPEAKER, -1);
    block.SetInt(OFS_SORTKEY, -1);
    block.SetInt(OFS_IMPORTANCE, 0);
    block.SetFunc(OFS_CONDITION, -1);
    block.SetFunc(OFS_INFORMATION, -1);
}

void oCInfo::BindToInstance(zCScriptParser& parser, int index) {
    // Stored even when negative, which is how RebindScriptInstance knows there is nothing to bind.
    instanceIndex = index;
    if (index < 0) return;
    parser.InitInstanceObjectAt(index, &block);
}

void oCInfo::RebindScriptInstance(zCScriptParser& parser) {
    if (instanceIndex >= 0) parser.BindInstanceAt(instanceIndex, &block);
}

int oCInfo::TestCondition(zCScriptParser& parser) const {
    const int function = GetConditionFunction();
    // Index 0 counts as no function, just like -1. A call that yields no result also answers 0.
    if (function <= 0) return 0;
    const int* result = parser.CallScriptFunction(function);
    return result ? *result : 0;
}

void oCInfo::RunInformation(zCScriptParser& parser) {
    const int function = GetInformationFunction();
    if (function > 0) parser.CallScriptFunction(function);
    // Set even when there is no information function, so such an info is not offered again unless
    // it is repeatable.
    told = true;
}

void oCInfo::PushChoice(const zSTRING& text, int function) { choices.push_front({text, function}); }

void oCInfo::RemoveChoiceByText(const zSTRING& text) {
    // Choices are pushed to the front, so of two with the same text the newer one goes.
    const auto it = std::find_if(choices.begin(), choices.end(), [&](const oCInfoChoice& c) { return c.text == text; });
    if (it != choices.end()) choices.erase(it);
}

void oCInfo::WriteToArchive(zCArchiver& arc) const {
    if (!arc.InSaveGame()) return;
    arc.WriteBool("Told", told ? 1 : 0);
    arc.WriteString("InstName", instanceName);
}

bool oCInfo::ReadFromArchive(zCArchiver& arc, zCScriptParser* parser) {
    if (!arc.InSaveGame()) return true;
    int toldValue = 0;
    zSTRING name;
    // If "Told" is missing, "InstName" is not read at all; the name stays empty and the info ends
    // up unbound.
    const bool complete = arc.ReadBool("Told", toldValue) && arc.ReadString("InstName", name);
    told = toldValue != 0;
    // The name is kept even if the script has no such instance, so the next savegame still lists
    // it with its told state.
    instanceName = name;
    instanceIndex = -1;
    ResetBlock();
    // Only an instance of the info class is bound: any other symbol of that
    // name keeps the values of a new info.
    if (parser && !name.IsEmpty()) {
        const int index = parser->FindSymbolIndex(name);
        if (index >= 0 && parser->IsInstanceOfClass(index, kInfoClass)) BindToInstance(*parser, index);
    }
    return complete;
}

// ---- oCInfoManager -----------------------------------------------------------------------------

oCInfoManager::oCInfoManager(zCScriptParser* scriptParser) : parser(scriptParser) {
    if (!parser) return;
    const int classIndex = parser->FindSymbolIndex(kInfoClass);
    if (classIndex < 0) return;
    // The search resumes one past the last hit, and a negative index ends it.
    for (int index = parser->FindInstanceOfClass(classIndex, 1); index >= 0;
         index = parser->FindInstanceOfClass(classIndex, index + 1)) {
        auto info = std::make_unique<oCInfo>();
        CheckInfoClassSize(*parser);
        info->BindToInstance(*parser, index);
        int type = 0, elements = 0;
        info->instanceName = parser->DescribeSymbol(index, type, elements);
        // Must come after BindToInstance, because the sort key is set by the instance code.
        InsertSorted(std::move(info));
    }
}

oCInfoManager::~oCInfoManager() = default;

int oCInfoManager::CompareBySortKey(const oCInfo* a, const oCInfo* b) {
    if (!a || !b) return 0;
    if (a->GetSortKey() > b->GetSortKey()) return 1;
    if (a->GetSortKey() < b->GetSortKey()) return -1;
    return 0;
}

void oCInfoManager::InsertSorted(std::unique_ptr<oCInfo> info) {
    // Passing over equal keys puts a new info behind those already there: a second 5 inserted into
    // 1, 5, 9 lands between 5 and 9. Infos with the same key thus keep their order of insertion.
    auto it = infos.begin();
    while (it != infos.end() && CompareBySortKey(info.get(), it->get()) >= 0) ++it;
    infos.insert(it, std::move(info));
}

void oCInfoManager::BindSpeakers(oCNpc* hero, oCNpc* npc) {
    if (!parser) return;
    parser->BindInstance("SELF", npc ? npc->GetScriptBlock() : nullptr);
    parser->BindInstance("OTHER", hero ? hero->GetScriptBlock() : nullptr);
}

bool oCInfoManager::IsAvailable(const oCInfo& info, oCNpc* npc, int importance) const {
    // The plain comparisons come first, so script code runs only for infos that pass them. The
    // parser is used unchecked; ScanAvailable has tested it.
    if (!info.IsRepeatable() && info.WasTold()) return false;
    if (!npc || info.GetSpeakerInstance() != npc->QueryInstanceIndex()) return false;
    if (info.GetImportance() != importance) return false;
    // Exactly 1 is required; a condition function returning 2 makes the info unavailable.
    return info.TestCondition(*parser) == 1;
}

oCInfo* oCInfoManager::ScanAvailable(oCNpc* hero, oCNpc* npc, int importance, int n, int* count) {
    if (count) *count = 0;
    if (!parser || !npc) return nullptr;
    BindSpeakers(hero, npc);
    int found = 0;
    // The list may not change under a condition function; walk by index.
    for (size_t i = 0; i < infos.size(); ++i) {
        oCInfo* info = infos[i].get();
        if (!IsAvailable(*info, npc, importance)) continue;
        // A negative n never matches, so the whole list is walked and counted. With n = 2 the
        // third available info is returned at once, and *count stays 0.
        if (found == n) return info;
        ++found;
    }
    if (count) *count = found;
    return nullptr;
}

oCInfo* oCInfoManager::FindAvailableInfo(oCNpc* hero, oCNpc* npc, int importance) {
    return ScanAvailable(hero, npc, importance, 0, nullptr);
}

int oCInfoManager::CountAvailableImportant(oCNpc* hero, oCNpc* npc) {
    int count = 0;
    ScanAvailable(hero, npc, 1, -1, &count);
    return count;
}

int oCInfoManager::CountAvailableNormal(oCNpc* hero, oCNpc* npc) {
    int count = 0;
    ScanAvailable(hero, npc, 0, -1, &count);
    return count;
}

oCInfo* oCInfoManager::NthAvailableImportant(oCNpc* hero, oCNpc* npc, int n) {
    // Without this test a negative n would run every matching condition function as a count, only
    // to return null.
    return n < 0 ? nullptr : ScanAvailable(hero, npc, 1, n, nullptr);
}

oCInfo* oCInfoManager::NthAvailableNormal(oCNpc* hero, oCNpc* npc, int n) {
    return n < 0 ? nullptr : ScanAvailable(hero, npc, 0, n, nullptr);
}

oCInfo* oCInfoManager::FindByInstanceIndex(int index) const {
    for (const auto& info : infos)
        if (info->GetInstanceIndex() == index) return info.get();
    return nullptr;
}

int oCInfoManager::QueryToldState(int index) const {
    const oCInfo* info = FindByInstanceIndex(index);
    if (!info || info->IsRepeatable()) return 0;
    return info->WasTold() ? 1 : 0;
}

void oCInfoManager::WriteToArchive(zCArchiver& arc) const {
    if (!arc.InSaveGame()) return;
    arc.WriteInt("NumOfEntries", static_cast<int>(infos.size()));
    for (const auto& info : infos) info->WriteToArchive(arc);
}

void oCInfoManager::ReadFromArchive(zCArchiver& arc) {
    if (!arc.InSaveGame()) return;
    int count = 0;
    // A savegame without the list (written before infos were saved) keeps
    // the fresh list of the current script.
    if (!arc.ReadInt("NumOfEntries", count)) return;
    // Destroys the old infos, so pointers obtained from this manager earlier must not be used
    // afterwards.
    infos.clear();
    if (count > kMaxSavedInfos) {
        zERR_FAULT("U: INF: the savegame lists " + zSTRING(count) + " infos; only " + zSTRING(kMaxSavedInfos) +
                   " are read");
        count = kMaxSavedInfos;
    }
    // A negative count skips the loop and leaves the list empty.
    for (int i = 0; i < count; ++i) {
        auto info = std::make_unique<oCInfo>();
        if (!info->ReadFromArchive(arc, parser)) {
            // A cut-off list ends here; what was read stays.
            zERR_FAULT("U: INF: the savegame's info list ends after " + zSTRING(i) + " of " + zSTRING(count) +
                       " entries");
            break;
        }
        InsertSorted(std::move(info));
    }
}

void oCInfoManager::RebindScriptInstances() {
    if (!parser) return;
    for (const auto& info : infos) info->RebindScriptInstance(*parser);
}
