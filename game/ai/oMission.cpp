/*
 * Keeps the missions of the NPCs, runs their script functions and saves their progress. The
 * manager holds one mission per script instance, sorted by instance index, and creates it when
 * CheckMissions first meets it in an NPC's slots. Each mission owns a script block, filled from
 * its instance, and a list of status records, one of which is current. Status calls work on that
 * current record, so LookAt or GetStatusEntry has to select it first. Savegames store the instance
 * by name and the current record by position, and both are resolved again on loading.
 */
#include "game/ai/oMission.h"

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zArchiverLists.h"
#include "engine/foundation/zError.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGameClock.h"

#include <algorithm>

const char* const oCMission::kClassName = "C_MISSION";

namespace {

zCScriptParser* GameParser() { return ogame ? &ogame->GetGameParser() : nullptr; }

// Index 0 and negative values count as "no function", which lets the -1 placed in unused block
// entries pass through CallScript harmlessly.
bool IsFunction(const zCScriptParser& parser, int index) {
    const zCScriptSymbol* sym = index > 0 ? parser.GetSymbolByIndex(index) : nullptr;
    return sym && sym->GetType() == zPAR_TYPE_FUNC;
}

}  // namespace

// ---- one mission ---------------------------------------------------------------------------------

oCMission::oCMission() {
    // Everything from the offer conditions to the end of the block starts at -1, so a function the
    // script does not name is not mistaken for a symbol index.
    for (uint32_t ofs = OFS_OFFERCONDITIONS; ofs < kScriptBlockSize; ofs += 4) scriptBlock.SetInt(ofs, -1);
}

oCMission::oCMission(int instanceIndex) : oCMission() { FillFromInstance(instanceIndex); }

oCMission::~oCMission() { ClearRecords(); }

// The mission owns its records, and current points at one of them, so it has to be reset together
// with the list.
void oCMission::ClearRecords() {
    for (oTMissionStatus* record : records) delete record;
    records.clear();
    current = nullptr;
}

// The index is stored even when the fill is refused, and the block then stays as it was. A caller
// that wants no instance after a failure must reset it, as ReadFromArchive does.
bool oCMission::FillFromInstance(int instanceIndex) {
    instance = instanceIndex;
    zCScriptParser* parser = GameParser();
    // Only an instance of the mission class runs on the mission's block.
    if (!parser || instanceIndex < 0 || !parser->IsInstanceOfClass(instanceIndex, kClassName)) return false;
    // The text appended by the script stays only while the script does not
    // fill the mission again.
    scriptBlock.Clear();
    // Clear also wiped the -1 marks set by the constructor, so they are put back before the script
    // runs.
    for (uint32_t ofs = OFS_OFFERCONDITIONS; ofs < kScriptBlockSize; ofs += 4) scriptBlock.SetInt(ofs, -1);
    parser->InitInstanceObjectAt(instanceIndex, &scriptBlock);
    return true;
}

// Scripts see the NPC as SELF and the player as OTHER, rebound before each call because missions
// share one parser. A missing function gives 0, so it reads as a condition that is not met.
int oCMission::CallScript(int function) {
    zCScriptParser* parser = GameParser();
    if (!parser || !IsFunction(*parser, function)) return 0;
    parser->BindInstance("SELF", npc ? npc->GetScriptBlock() : nullptr);
    parser->BindInstance("OTHER", player ? player->GetScriptBlock() : nullptr);
    const int* result = parser->CallScriptFunction(function);
    return result ? *result : 0;
}

// With Av at 0 the script is not called at all. A mission without an offer condition is not
// available either, since the missing function gives 0.
bool oCMission::IsAvailable() { return Av && CallScript(scriptBlock.GetInt(OFS_OFFERCONDITIONS)) != 0; }

void oCMission::CallOffer() { CallScript(scriptBlock.GetInt(OFS_OFFER)); }

// Each pair takes 8 bytes, the condition first and its function 4 bytes later, so pair 1 lies at 8
// and 12 from the start. The first condition met ends the check, and the running function is
// called only if none was met and the status is 3.
bool oCMission::CheckRunning() {
    for (int pair = 0; pair < kNumEndPairs; ++pair) {
        const uint32_t ofs = OFS_SUCCESSCONDITIONS + static_cast<uint32_t>(pair) * 8;
        if (CallScript(scriptBlock.GetInt(ofs)) != 0) {
            CallScript(scriptBlock.GetInt(ofs + 4));
            return true;
        }
    }
    if (GetStatus() == 3) {
        CallScript(scriptBlock.GetInt(OFS_RUNNING));
        return true;
    }
    return false;
}

void oCMission::AddEntry(const zSTRING& text) {
    scriptBlock.SetString(OFS_DESCRIPTION, scriptBlock.GetString(OFS_DESCRIPTION) + "<hr>" + text);
}

void oCMission::SetStatus(int status) {
    if (!current) {
        zERR_FAULT("U:MISSION:Used Mis_SetState without active Mission.");
        return;
    }
    current->status = status;
    // Status 3 starts the clock that IsOnTime measures from, so setting 3 again restarts the time
    // limit.
    if (status == 3) {
        const oCGameClock* clock = ogame ? ogame->GetGameClock() : nullptr;
        current->startTime = clock ? clock->GetFullTime() : 0.0f;
    }
}

// Only status 3 can be on time. A duration of 0 or less means no limit; with 2 days the mission is
// on time up to and including 2 * kUnitsPerDay after startTime.
bool oCMission::IsOnTime(float now) const {
    if (!current || current->status != 3) return false;
    const int days = scriptBlock.GetInt(OFS_DURATION);
    return days <= 0 || now - current->startTime <= static_cast<float>(days) * oCGameClock::kUnitsPerDay;
}

// Finds the record for the present ID or adds one, so the result is not null and current is set
// afterwards. Records are allocated singly, which keeps current valid when the list grows.
oTMissionStatus* oCMission::GetStatusEntry() {
    for (oTMissionStatus* record : records)
        if (record->vobID == ID) return current = record;
    auto* record = new oTMissionStatus();
    record->vobID = ID;
    records.push_back(record);
    return current = record;
}

// Records are chosen by ID and not by the NPC passed in. With a player the ID becomes 1; without
// one it keeps its value.
void oCMission::LookAt(oCNpc* forNpc, oCNpc* forPlayer) {
    npc = forNpc;
    player = forPlayer;
    if (player) ID = 1;
    GetStatusEntry();
}

void oCMission::WriteToArchive(zCArchiver& arc) {
    if (!arc.InSaveGame()) return;
    zCScriptParser* parser = GameParser();
    zSTRING name;
    if (parser && instance >= 0)
        if (const zCScriptSymbol* sym = parser->GetSymbolByIndex(instance)) name = sym->name;
    arc.WriteString("name", name);
    arc.WriteInt("ID", ID);
    arc.WriteBool("Av", Av);
    arc.WriteInt("NumInList", static_cast<int>(records.size()));
    // A pointer means nothing in a savegame, so the position in the list is written, or -1 if no
    // record is current.
    int currentIndex = -1;
    for (size_t i = 0; i < records.size(); ++i) {
        arc.WriteInt("VobIDL", records[i]->vobID);
        arc.WriteInt("StatusL", records[i]->status);
        arc.WriteFloat("startTimeL", records[i]->startTime);
        if (records[i] == current) currentIndex = static_cast<int>(i);
    }
    arc.WriteInt("StatusIndex", currentIndex);
}

void oCMission::ReadFromArchive(zCArchiver& arc) {
    if (!arc.InSaveGame()) return;
    // The characters are not saved here; the next LookAt supplies them.
    npc = player = nullptr;
    zSTRING name;
    arc.ReadString("name", name);
    zCScriptParser* parser = GameParser();
    const int index = parser && !name.IsEmpty() ? parser->FindSymbolIndex(name) : -1;
    if (!FillFromInstance(index)) {
        if (!name.IsEmpty())
            zERR_FAULT("U:MISSION: " + name +
                       " from the savegame is no mission instance; its script data stays empty.");
        instance = -1;
    }
    int value = 0;
    arc.ReadInt("ID", ID);
    if (arc.ReadBool("Av", value)) Av = value ? 1 : 0;
    int count = 0;
    zArcReadCount(arc, "NumInList", count);
    // The count comes from the savegame, so it is limited before it drives any allocation.
    count = std::clamp(count, 0, kMaxStatusRecords);
    ClearRecords();
    for (int i = 0; i < count; ++i) {
        auto* record = new oTMissionStatus();
        arc.ReadInt("VobIDL", record->vobID);
        arc.ReadInt("StatusL", record->status);
        arc.ReadFloat("startTimeL", record->startTime);
        records.push_back(record);
    }
    int currentIndex = -1;
    arc.ReadInt("StatusIndex", currentIndex);
    // A position outside the list read leaves no current record, and SetStatus then reports an
    // error until one is selected.
    current = currentIndex >= 0 && currentIndex < static_cast<int>(records.size())
                  ? records[static_cast<size_t>(currentIndex)]
                  : nullptr;
}

// ---- manager ---------------------------------------------------------------------------------------

oCMissionManager& oCMissionManager::GetMissionManager() {
    static oCMissionManager manager;
    return manager;
}

oCMissionManager::~oCMissionManager() { ClearAll(); }

void oCMissionManager::ClearAll() {
    for (oCMission* mission : missions) delete mission;
    missions.clear();
}

// The binary search relies on the list being sorted by instance index, so new missions must enter
// through InsertSorted. It stops at the first index not below the wanted one, which still has to
// be compared.
oCMission* oCMissionManager::FindMission(int instanceIndex) const {
    auto it = std::lower_bound(missions.begin(), missions.end(), instanceIndex,
                               [](const oCMission* m, int index) { return m->GetInstance() < index; });
    return it != missions.end() && (*it)->GetInstance() == instanceIndex ? *it : nullptr;
}

void oCMissionManager::InsertSorted(oCMission* mission) {
    auto it = std::upper_bound(missions.begin(), missions.end(), mission->GetInstance(),
                               [](int index, const oCMission* m) { return index < m->GetInstance(); });
    missions.insert(it, mission);
}

// Goes through the NPC's slots in order and returns the first mission that is offerable (status 0
// and available) or has status 1 or 3; other statuses are passed over. The mission returned is
// already looking at this NPC and player, ready for CallOffer or CheckRunning.
oCMission* oCMissionManager::CheckMissions(oCNpc* npc, oCNpc* player, bool priorityOnly) {
    if (!npc) return nullptr;
    for (int slot = 0; slot < oCNpc::kNumMissions; ++slot) {
        const int index = npc->GetScriptBlock()->GetInt(oCNpc::OFS_MISSION, static_cast<uint32_t>(slot));
        if (index <= 0) continue;
        oCMission* mission = FindMission(index);
        if (!mission) {
            mission = new oCMission(index);
            InsertSorted(mission);
        }
        // Tested after creation, so a mission without priority is in the list even though it is
        // skipped, and its conditions are not called.
        if (priorityOnly && !mission->IsPriority()) continue;
        mission->LookAt(npc, player);
        const int status = mission->GetStatus();
        if (status == 0) {
            if (mission->IsAvailable()) return mission;
        } else if (status == 1 || status == 3) {
            return mission;
        }
    }
    return nullptr;
}

// Lets step work on the player's record although the mission may be engaged with an NPC.
// GetStatusEntry must come before step, which acts on current; it adds a record if there is none,
// so even a mere query can lengthen the list. The NPC and player pointers are put back afterwards.
template <typename Step>
void oCMissionManager::ForPlayerRecord(oCMission& mission, oCNpc* player, Step step) {
    oCNpc* keptNpc = mission.GetNpc();
    oCNpc* keptPlayer = mission.GetPlayer();
    mission.SetNpcAndPlayer(nullptr, player);
    if (player) mission.SetID(1);
    mission.GetStatusEntry();
    step(mission);
    mission.SetNpcAndPlayer(keptNpc, keptPlayer);
    mission.GetStatusEntry();
}

// The -1 means that the mission is not in the list, for instance because no CheckMissions has met
// it yet.
int oCMissionManager::GetMissionStatus(oCNpc* player, int instanceIndex) {
    oCMission* mission = FindMission(instanceIndex);
    if (!mission) return -1;
    int status = -1;
    ForPlayerRecord(*mission, player, [&status](oCMission& m) { status = m.GetStatus(); });
    return status;
}

void oCMissionManager::SetMissionStatus(oCNpc* player, int instanceIndex, int status) {
    oCMission* mission = FindMission(instanceIndex);
    if (!mission) return;
    ForPlayerRecord(*mission, player, [status](oCMission& m) { m.SetStatus(status); });
}

// Gives -1 for a mission not in the list, and 0 both for one that is late and for one whose status
// is not 3.
int oCMissionManager::GetMissionOnTime(oCNpc* player, int instanceIndex, float now) {
    oCMission* mission = FindMission(instanceIndex);
    if (!mission) return -1;
    int onTime = 0;
    ForPlayerRecord(*mission, player, [&onTime, now](oCMission& m) { onTime = m.IsOnTime(now) ? 1 : 0; });
    return onTime;
}

void oCMissionManager::WriteToArchive(zCArchiver& arc) {
    arc.WriteInt("NumOfEntries", static_cast<int>(missions.size()));
    for (oCMission* mission : missions) mission->WriteToArchive(arc);
}

void oCMissionManager::ReadFromArchive(zCArchiver& arc) {
    // Deletes the present missions, so pointers obtained from CheckMissions or FindMission must
    // not be used after loading.
    ClearAll();
    int count = 0;
    zArcReadCount(arc, "NumOfEntries", count);
    count = std::clamp(count, 0, kMaxMissions);
    for (int i = 0; i < count; ++i) {
        auto* mission = new oCMission();
        mission->ReadFromArchive(arc);
        // Appended in the written (sorted) order; a damaged savegame may
        // break the order, so it is kept sorted.
        InsertSorted(mission);
    }
}
