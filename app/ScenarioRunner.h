// Plays a scenario (Scenario.h) in the running program: once per frame it
// sets the session's fixed frame time, sends the keys that are due through
// the program's key injection and runs the steps whose frame has come. A
// failed step prints its line and what it found, on standard error and in
// the log, and ends the process with kExitScenarioFailed.
//
// The program calls Tick once per frame: from the world's per-frame
// callback while a world is drawn (the in-game menus draw the world behind
// them) and from the menus' frame callback before a game runs.
#pragma once

#include "app/Scenario.h"
#include "engine/foundation/zAlgebra.h"
#include "engine/world/zWorld.h"

#include <array>
#include <map>
#include <string>
#include <vector>

// The exit code of a failed scenario step (the same as a failed smoke check).
constexpr int kExitScenarioFailed = 9;

class ScenarioRunner : public zCWorldPerFrameCallback {
public:
    // Sends one raw key event through the platform input (a key code of
    // the classic scan-code set), with the character a key going down types
    // (0 for none) as the system's text input sends it.
    using KeySender = void (*)(int keyCode, bool down, char typed);

    ScenarioRunner(scenario::Scenario scenario, KeySender sendKey, float frameSeconds);
    ~ScenarioRunner() override;
    ScenarioRunner(const ScenarioRunner&) = delete;
    ScenarioRunner& operator=(const ScenarioRunner&) = delete;

    void DoWorldPerFrameCallback(zCWorld*, zCViewCamera*) override { Tick(); }
    void Tick();
    // After the game has ended: fails when steps are left.
    void Finish() const;

    long GetFrame() const { return frame; }
    bool IsDone() const { return next >= scenario.steps.size(); }

    // The frames the game may go on after the last step before the run fails.
    static constexpr long kFramesAfterLastStep = 3000;
    // The frames the game may go on seeing a key down after the scenario
    // let go of every key before the run fails.
    static constexpr long kFramesForARelease = 5;

private:
    struct KeyEvent {
        long frame;
        int code;
        bool down;
        char typed;
    };
    struct Snapshot {
        bool taken = false;
        zVECTOR3 position;
        long minutes = 0;
        std::map<std::string, long> items;  // by instance name
        long entries = 0;
        std::string questLog;
        std::map<int, int> hitpoints;  // by NPC instance
    };

    // After the last step, with a menu open: leaves the game from the menu
    // (true) as a finished scenario ends.
    bool LeaveFromTheMenu();
    // True when the step is complete; false to try again next frame.
    bool RunStep(const scenario::Step& step);
    bool RunCheck(const scenario::Step& step, std::string& found);
    bool Face(const scenario::Step& step);
    int KeyCode(const scenario::Step& step, const scenario::Key& key) const;
    void Schedule(long at, int code, bool down, char typed = 0) { keyEvents.push_back({at, code, down, typed}); }
    void Send(int code, bool down, char typed = 0);
    void SendDueKeys();
    void CheckNoKeyLeftDown();
    Snapshot TakeSnapshot() const;
    [[noreturn]] void Fail(int line, const std::string& what, const std::string& found) const;

    scenario::Scenario scenario;
    KeySender sendKey;
    float frameSeconds;
    long frame = 0;
    size_t next = 0;
    long readyAt = 0;  // the frame the next step may start at
    long stepStarted = -1;  // the frame the step in progress began (checks with "within", face)
    bool leaving = false;  // the game is being left from the menu after the last step
    int faceKey = 0;  // the key held by a face step in progress
    std::vector<KeyEvent> keyEvents;
    std::vector<int> keysDown;
    int lastReleased = 0;  // the key code the scenario let go of last, and the frame
    long lastReleasedAt = 0;
    long framesWithAKeyLeftDown = 0;  // the frames the game has seen a key down while the scenario holds none
    Snapshot mark;
    // The blows heard since the start, by kind: hit, parade, level.
    std::array<long, 3> strikes{};
};
