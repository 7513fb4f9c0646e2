// What the human AI's tests share: the script class of NPCs, a game
// session with its options, object factory and visual classes, and a game
// world made once the script is compiled.
#pragma once

#include "engine/foundation/tests/zOption_testsupport.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "game/ai/oAIHuman.h"
#include "game/ai/tests/oAniCtrl_Human_testaccess.h"
#include "game/ai/tests/oNpcClass_testsupport.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oRoom.h"
#include "game/session/oWorld.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace aitest {

inline zMATRIX4 Identity() {
    zMATRIX4 m;
    m.SetToIdentity();
    return m;
}

class TestGame : public oCGame {
public:
    bool IsGlobalCutsceneRunning() const override { return globalCutscene || oCGame::IsGlobalCutsceneRunning(); }
    bool globalCutscene = false;
    // The portal-room list a loaded game script makes.
    oCRoomList& MakeRooms() {
        delete roomList;
        roomList = new oCRoomList();
        return *roomList;
    }
};

// The game world with its frame counter stepped by the test.
class TestWorld : public oCWorld {
public:
    void NextFrame() { ++frameCounter; }
};

// A game session for human AIs; Compile makes the world. Frames are 10 ms
// at time factor 1 unless a test sets them.
class HumanGameTest : public optiontest::OptionTest {
protected:
    void SetUp() override {
        OptionTest::SetUp();
        MakeTree();
        zoptions = &Start();
        zInstallObjectFactory(new oCObjectFactory());
        zCVisual::InitVisualClasses();
        game = new TestGame();
        ogame = game;
        oCNpc::ResetScriptInfo();
        oCAniCtrl_HumanTestAccess::ForgetScriptValues();
        savedMillis = ztimer.frameMillisInt;
        savedFactor = ztimer.motionFactor;
        SetFrame(10, 1.0f);
    }
    void TearDown() override {
        for (oCNpc* npc : npcs) npc->Release();
        if (world) {
            world->DeleteGameLists();
            game->AssignWorld(nullptr);
        }
        oplayer = nullptr;
        delete game;
        ogame = nullptr;
        oCNpc::ResetScriptInfo();
        oCAniCtrl_HumanTestAccess::ForgetScriptValues();
        for (zCModelPrototype* proto : protos) proto->DropReference();
        zCVisual::CleanupVisualClasses();
        ztimer.frameMillisInt = savedMillis;
        ztimer.frameMillis = static_cast<float>(savedMillis);
        ztimer.motionFactor = savedFactor;
        zoptions = nullptr;
        OptionTest::TearDown();
    }

    void Compile(const std::string& script) {
        ASSERT_EQ(game->GetGameParser().CompileSourceText("AI.D", zSTRING(kNpcClass) + script.c_str()), 0);
        ASSERT_GE(game->GetGameParser().LinkCode(), 0);
        world = new TestWorld();
        game->AssignWorld(world);
    }

    static void SetFrame(uint32_t millis, float factor) {
        ztimer.frameMillisInt = millis;
        ztimer.frameMillis = static_cast<float>(millis);
        ztimer.motionFactor = factor;
    }

    static zCModel* ModelOf(oCNpc* npc) { return npc->FetchModel(); }
    static bool Playing(oCNpc* npc, const char* ani) { return ModelOf(npc)->IsAnimationRunning(ani); }

    TestGame* game = nullptr;
    TestWorld* world = nullptr;
    std::vector<zCModelPrototype*> protos;
    std::vector<oCNpc*> npcs;
    uint32_t savedMillis = 0;
    float savedFactor = 1.0f;
};

}  // namespace aitest
