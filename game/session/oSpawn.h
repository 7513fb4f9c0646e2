// oCNpcSpawner: inserts NPCs near the player and removes far ones, in its
// first form: it keeps its spawn entries and the ranges, forgets the entries
// when a world is cleared and counts its steps and full checks.
#pragma once

#include <vector>

class oCNpc;

class oCNpcSpawner {
public:
    static constexpr float kDefaultInsertRange = 4500.0f;

    oCNpcSpawner() = default;
    oCNpcSpawner(const oCNpcSpawner&) = delete;
    oCNpcSpawner& operator=(const oCNpcSpawner&) = delete;

    // The per-frame step.
    void ProcessFrame() { ++frames; }
    // A spawn check over all entries; `now` at once, else in the normal course.
    void CheckAll(bool now) {
        (void)now;
        ++fullChecks;
    }
    void ClearSpawnList() { entries.clear(); }
    float GetInsertRange() const { return insertRange; }
    void SetInsertRange(float range) { insertRange = range; }
    int GetNumFrames() const { return frames; }
    int GetNumFullChecks() const { return fullChecks; }
    int GetNumEntries() const { return static_cast<int>(entries.size()); }

private:
    std::vector<oCNpc*> entries;
    float insertRange = kDefaultInsertRange;
    int frames = 0;
    int fullChecks = 0;
};
