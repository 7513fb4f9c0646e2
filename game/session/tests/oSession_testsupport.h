// A game session over a test tree: the game factory, a compiled test script
// whose start-up and init functions leave markers, and fixture worlds written
// through the world writer (a floor, start points, waypoints, a light).
#pragma once

#include "engine/foundation/tests/zOption_testsupport.h"
#include "engine/script/zParser.h"
#include "engine/world/zWorld.h"
#include "game/session/oGame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class oCNpc;

namespace sessiontest {

// The test script: C_NPC and C_ITEM, SELF/OTHER/VICTIM/ITEM, PC_HERO and
// two NPC instances, and functions that count or record their calls:
// ORDER gains one digit per start-up or init function (1 STARTUP_GLOBAL,
// 2 STARTUP_NEWWORLD, 3 INIT_GLOBAL, 4 INIT_NEWWORLD, 5 STARTUP_OTHERWORLD,
// 6 INIT_OTHERWORLD).
extern const char* const kScript;

// Records every progress call as text: "12", "[15,97]", "]".
class ProgressRecorder : public zCWorldProgress {
public:
    void SetPercent(int percent) override { calls.push_back(std::to_string(percent)); }
    void EnterSubRange(int low, int high) override {
        calls.push_back("[" + std::to_string(low) + "," + std::to_string(high) + "]");
    }
    void LeaveSubRange() override { calls.push_back("]"); }
    std::vector<std::string> calls;
};

class SessionTest : public optiontest::OptionTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new option object for the command line (the game reads its switches).
    void Restart(const zSTRING& commandLine);
    // A compiled world below the world directory: a 2000 x 2000 floor at
    // y = 0, the start points "START_A" at (100, 100, 100) and, below a
    // parent object, "START_B" at (-300, 100, 200), the waypoints "WP_A" at
    // (500, 10, 500) and "WP_B" at (-500, 10, -500), one light, and NPCs of
    // the named instances at (0, 0, 300).
    void WriteWorld(const char* name, const std::vector<const char*>& npcs = {});
    int ScriptInt(const char* name);
    void SetScriptInt(const char* name, int value);

    oCGame* game = nullptr;
    // The camera script: no modes (a placed hero's camera finds none and
    // keeps its default).
    zCScriptParser cameraScript;
};

}  // namespace sessiontest
