// oCRtnManager: the daily-routine manager of a session, in its first form:
// it knows the world and counts the per-frame checks and the restarts it is
// asked for. The daily routines themselves (entries per NPC, the due check
// that moves NPCs to their next entry) build on it.
#pragma once

class zCWorld;

class oCRtnManager {
public:
    oCRtnManager() = default;
    oCRtnManager(const oCRtnManager&) = delete;
    oCRtnManager& operator=(const oCRtnManager&) = delete;

    void SetWorld(zCWorld* newWorld) { world = newWorld; }
    zCWorld* GetWorld() const { return world; }
    // The per-frame check of the routines due at the clock's time.
    void CheckRoutines() { ++checks; }
    // Restarts the routines of all NPCs, or only of those whose routine
    // state does not hold.
    void RestartRoutines(bool onlyBroken) {
        (void)onlyBroken;
        ++restarts;
    }
    int GetNumChecks() const { return checks; }
    int GetNumRestarts() const { return restarts; }

private:
    zCWorld* world = nullptr;  // not counted
    int checks = 0;
    int restarts = 0;
};
