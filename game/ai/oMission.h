// Missions: script instances of the class "C_MISSION" that NPCs offer to
// the player.
//
// Each NPC names up to five missions (instance indices in its script block).
// A mission object is made the first time an NPC naming it is checked and
// kept by the one mission manager for the whole game (cleared for a new
// game, written into savegames). A mission keeps one status record per key
// (key 1 once a player looked at it): status 0 not offered yet, 1 and 3 in
// progress (3 also records its start time and enables the running step),
// anything else finished.
#pragma once

#include "engine/foundation/zString.h"
#include "engine/script/zScriptBlock.h"

#include <cstdint>
#include <vector>

class oCNpc;
class zCArchiver;

struct oTMissionStatus {
    int32_t vobID = 0;  // key
    int32_t status = 0;
    float startTime = 0.0f;  // full game time when the status became 3
};

class oCMission {
public:
    // The script class and the byte offsets of its members.
    static const char* const kClassName;  // "C_MISSION"
    static constexpr uint32_t OFS_NAME = 0;  // string
    static constexpr uint32_t OFS_DESCRIPTION = 20;  // string
    static constexpr uint32_t OFS_DURATION = 40;
    static constexpr uint32_t OFS_IMPORTANT = 44;
    static constexpr uint32_t OFS_OFFERCONDITIONS = 48;  // availability test
    static constexpr uint32_t OFS_OFFER = 52;
    static constexpr uint32_t OFS_SUCCESSCONDITIONS = 56;  // three (test, action) pairs
    static constexpr uint32_t OFS_RUNNING = 80;
    static constexpr uint32_t kScriptBlockSize = 84;
    static constexpr int kNumEndPairs = 3;
    // Most status records and missions a savegame may list.
    static constexpr int kMaxStatusRecords = 64;

    oCMission();
    // Made from the script instance (nothing filled when it is no mission).
    explicit oCMission(int instanceIndex);
    virtual ~oCMission();
    oCMission(const oCMission&) = delete;
    oCMission& operator=(const oCMission&) = delete;

    virtual void WriteToArchive(zCArchiver& arc);
    virtual void ReadFromArchive(zCArchiver& arc);

    int GetInstance() const { return instance; }
    // Status of the current record, -1 without one.
    int GetStatus() const { return current ? current->status : -1; }
    void SetStatus(int status);
    // Whether the current record runs (status 3) and no more than the
    // mission's "duration" in game days has passed since it started, at the
    // full game time `now`; a duration of 0 or less never runs out.
    bool IsOnTime(float now) const;
    void CallOffer();
    bool CheckRunning();
    // Appends "<hr>" and the text to the mission text.
    void AddEntry(const zSTRING& text);
    bool IsAvailable();
    bool IsPriority() const { return scriptBlock.GetInt(OFS_IMPORTANT) != 0; }
    zSTRING GetName() const { return scriptBlock.GetString(OFS_NAME); }
    zSTRING GetDescription() const { return scriptBlock.GetString(OFS_DESCRIPTION); }
    void SetRemoved() { removed = 1; }
    bool IsRemoved() const { return removed != 0; }

    // npc and player the mission is looked at for; the current record is
    // the one of the key (made with status 0 when missing).
    void LookAt(oCNpc* forNpc, oCNpc* forPlayer);
    oCNpc* GetNpc() const { return npc; }
    oCNpc* GetPlayer() const { return player; }
    void SetNpcAndPlayer(oCNpc* forNpc, oCNpc* forPlayer) { npc = forNpc, player = forPlayer; }
    // The record of the key ID, made with status 0 when missing; becomes current.
    oTMissionStatus* GetStatusEntry();
    const oTMissionStatus* GetCurrentRecord() const { return current; }
    int GetNumStatusRecords() const { return static_cast<int>(records.size()); }
    int GetID() const { return ID; }
    void SetID(int id) { ID = id; }

private:
    bool FillFromInstance(int instanceIndex);
    // Calls the mission's script function with SELF and OTHER bound; 0 for
    // an index that is no function.
    int CallScript(int function);
    void ClearRecords();

    zCScriptBlock scriptBlock{kScriptBlockSize};
    int32_t instance = -1;
    oCNpc* npc = nullptr;  // not held
    oCNpc* player = nullptr;  // not held
    int32_t ID = 0;
    int32_t Av = 1;
    std::vector<oTMissionStatus*> records;  // owned
    oTMissionStatus* current = nullptr;
    int32_t removed = 0;
};

class oCMissionManager {
public:
    static constexpr int kMaxMissions = 4096;

    oCMissionManager() = default;
    virtual ~oCMissionManager();
    oCMissionManager(const oCMissionManager&) = delete;
    oCMissionManager& operator=(const oCMissionManager&) = delete;

    virtual void WriteToArchive(zCArchiver& arc);
    virtual void ReadFromArchive(zCArchiver& arc);

    oCMission* FindMission(int instanceIndex) const;
    // The first of the NPC's missions that is offered (status 0 and its
    // availability test holds) or in progress (1 or 3); null when none.
    oCMission* CheckMissions(oCNpc* npc, oCNpc* player, bool priorityOnly);
    int GetMissionStatus(oCNpc* player, int instanceIndex);
    void SetMissionStatus(oCNpc* player, int instanceIndex, int status);
    // The player's record of the mission: 1 while it runs on time (see
    // oCMission::IsOnTime), 0 when not running or late, -1 without such a
    // mission.
    int GetMissionOnTime(oCNpc* player, int instanceIndex, float now);
    void ClearAll();
    int GetNumMissions() const { return static_cast<int>(missions.size()); }

    // The game's one manager.
    static oCMissionManager& GetMissionManager();

private:
    void InsertSorted(oCMission* mission);
    // Runs the step on the player's record of the mission, then makes the
    // mission's own npc, player and record current again.
    template <typename Step>
    static void ForPlayerRecord(oCMission& mission, oCNpc* player, Step step);

    std::vector<oCMission*> missions;  // owned, ascending instance index
};
