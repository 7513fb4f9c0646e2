// oCNpcSpawner: keeps the world populated around the player. NPCs far from
// the spawn centre (the camera, or the player without a camera AI) are taken
// out of the world; remembered NPCs whose place comes near the centre are
// put back. The list holds one reference per entry; a savegame carries it.
//
// The three ranges are shared by every spawner (the console sets them).
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zString.h"

#include <cstdint>

#include <vector>

class oCNpc;
class zCArchiver;

class oCNpcSpawner {
public:
    static constexpr float kDefaultSpawnInterval = 1000.0f;
    static constexpr float kDefaultInsertRange = 4500.0f;
    static constexpr float kDefaultRemoveRange = 5000.0f;
    // Most entries a savegame may carry, and the fewest archive bytes one
    // entry takes ("npc", "spawnPos" and "timer").
    static constexpr int kMaxEntries = 100000;
    static constexpr int kMinBytesPerEntry = 16;
    // The state flag of NPCs made by SpawnNpc.
    static constexpr uint32_t kSpawnedFlag = 0x0008;
    // Beyond this a dialogue NPC's removal is reported.
    static constexpr float kDialogCamRange = 3000.0f;

    struct oTSpawnEntry {
        oCNpc* npc = nullptr;  // one reference
        zVECTOR3 spawnPos;
        float timer = 0.0f;
    };

    oCNpcSpawner();
    ~oCNpcSpawner();
    oCNpcSpawner(const oCNpcSpawner&) = delete;
    oCNpcSpawner& operator=(const oCNpcSpawner&) = delete;

    // The per-frame step: every spawn interval of frame time one pass.
    void ProcessSpawns();
    // A full check: every listed NPC may leave, then one pass at once;
    // resetTimers sets every entry's delay to 0.
    void CheckAll(bool resetTimers);
    // 1 when the NPC was taken out of the world.
    int CheckRemoveNpc(oCNpc* npc);
    // Whether the script instance makes a person (-1, no instance, does);
    // a warning names any other.
    static bool IsPersonInstance(int instance);
    // A new NPC of the script instance at the nearest free place to the
    // position, deleted (not kept) when it leaves; null when the instance
    // makes no NPC or there is no free place.
    oCNpc* SpawnNpc(int instance, const zVECTOR3& position, float timer);
    // A new NPC of the script instance, remembered at the spawn point (a
    // waypoint, else an object of that name) and put into the world by the
    // next pass near it; a routine NPC comes through its routine instead.
    // The game world's NPC list holds it; null when the instance makes no NPC.
    oCNpc* InsertNpcByInstance(int instance, const zSTRING& spawnPoint, float timer);
    // Remembers an NPC to come back at `position` after `timer` ms of passes.
    // Nothing for null or a living NPC with a daily routine.
    void AddSpawnEntry(oCNpc* npc, const zVECTOR3& position, float timer);
    // Forgets every entry of the NPC and takes it out of the game world.
    void RemoveNpc(oCNpc* npc);
    // Forgets every entry (a world is loaded or a new game starts).
    void ClearEntries();
    // Forgets the entries of an NPC that is being destroyed.
    void ForgetNpc(oCNpc* npc);

    // Savegame part: "NoOfEntries", per entry "npc", "spawnPos", "timer",
    // then "spawningEnabled" and "spawnFlags".
    void WriteToArchive(zCArchiver& arc) const;
    void ReadFromArchive(zCArchiver& arc);

    const std::vector<oTSpawnEntry>& GetEntries() const { return entries; }
    int GetNumEntries() const { return static_cast<int>(entries.size()); }
    bool IsSpawningEnabled() const { return spawningEnabled; }
    void SetSpawningEnabled(bool on) { spawningEnabled = on; }
    int GetSpawnFlags() const { return spawnFlags; }
    float GetTimer() const { return timer; }
    const zVECTOR3& GetSpawnCentre() const { return centre; }
    int GetNumPasses() const { return passes; }

    static float GetSpawnInterval() { return s_spawnInterval; }
    static void SetSpawnInterval(float ms) { s_spawnInterval = ms; }
    static float GetInsertRange() { return s_insertRange; }
    static void SetInsertRange(float range) { s_insertRange = range; }
    static float GetRemoveRange() { return s_removeRange; }
    static void SetRemoveRange(float range) { s_removeRange = range; }

    // The square-root-free distance estimate of the removal tests.
    static float EstimateDistance(const zVECTOR3& a, const zVECTOR3& b);

private:
    void UpdateCentre();
    // Adds the frame time and runs a pass when an interval is full.
    void StepTimer();
    void SpawnPass();
    // The pass's second half: routine NPCs whose way box is near come back
    // at their routine position.
    void InsertRoutineNpcs();
    void CheckDialogCamDistance(oCNpc* npc, float distance) const;
    void RemoveEntryAt(size_t index);
    void RemoveEntriesOf(const oCNpc* npc);

    std::vector<oTSpawnEntry> entries;
    bool spawningEnabled = true;
    zVECTOR3 centre;
    float timer = 0.0f;
    int spawnFlags = 0;
    int passes = 0;

    static float s_spawnInterval;
    static float s_insertRange;
    static float s_removeRange;
};
