// What the session does to bring a world to life around the player: the game
// clock with its start time, the world's start-up and init script functions,
// the creation and placement of the player character, and the view ranges
// with the camera light.
#include "engine/foundation/zError.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zOption.h"
#include "engine/render/zCamera.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zVobLightSet.h"
#include "engine/spatial/zBspTree.h"
#include "engine/world/zVobLight.h"
#include "engine/world/zWaynet.h"
#include "engine/world/zWorld.h"
#include "game/ai/oAIHuman.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGameClock.h"
#include "game/session/oGameInfo.h"
#include "game/session/oGame_internal.h"
#include "game/session/oRtnManager.h"
#include "game/session/oSpawn.h"
#include "game/session/oWorld.h"

#include <cstdlib>
#include <memory>

namespace {

const char* const kDefaultPlayerInstance = "PC_HERO";

// Start points of the tree, each put at the front during a depth-first walk
// (a node before its children, the children before the next sibling): the
// first is the one met last.
void CollectStartPoints(zCTree_Vob* node, std::vector<zCVob*>& found) {
    for (; node; node = static_cast<zCTree_Vob*>(node->GetNextSibling())) {
        if (zCVob* vob = node->GetData(); vob && vob->GetVobType() == zVOB_TYPE_STARTPOINT)
            found.insert(found.begin(), vob);
        CollectStartPoints(static_cast<zCTree_Vob*>(node->GetFirstChild()), found);
    }
}

// The first game object of the instance in the tree (node, its siblings and
// their children).
oCVob* FindGameVobByInstance(zCTree_Vob* node, int instance) {
    for (; node; node = static_cast<zCTree_Vob*>(node->GetNextSibling())) {
        if (auto* vob = zDYNAMIC_CAST<oCVob>(node->GetData()); vob && vob->QueryInstanceIndex() == instance) return vob;
        if (oCVob* below = FindGameVobByInstance(static_cast<zCTree_Vob*>(node->GetFirstChild()), instance))
            return below;
    }
    return nullptr;
}

// The local player's record, made through the object factory for the player
// when it is none of the game's and added to the game info: the group of all
// players owns it from then on. Its class follows the player's script
// instance.
void MakeLocalPlayerInfo(oCGameInfo* gameInfo, oCNpc* player) {
    if (dynamic_cast<oCPlayerInfo*>(zCPlayerInfo::GetLocalPlayer())) return;
    zCPlayerInfo* made = theObjectFactory ? theObjectFactory->NewPlayerInfo() : nullptr;
    auto* info = dynamic_cast<oCPlayerInfo*>(made);
    if (!info) {
        delete made;
        info = new oCPlayerInfo();
    }
    if (gameInfo) gameInfo->AddPlayer(info);
    else zCPlayerGroup::GetGroupAll().AddPlayer(info);
    info->SetPlayerVob(player);
    info->SetPlayerClassByName(player->QueryInstanceName());
    zCPlayerInfo::SetLocalPlayer(info);
}

}  // namespace

// ---- clock and world time -----------------------------------------------------------------------

void oCGame::CreateGameClock() {
    delete gameClock;
    gameClock = new oCGameClock();
    startHour = 8;
    startMinute = 0;
    if (zoptions && zoptions->HasCommandLineSwitch("TIME")) {
        // "14:30": the first number is the hour, the one after the colon the minute.
        const zSTRING value = zoptions->GetCommandLineValue("TIME");
        std::vector<zSTRING> words;
        size_t i = 0;
        while (i < value.size()) {
            while (i < value.size() && (value[i] == ' ' || value[i] == ':')) ++i;
            const size_t begin = i;
            while (i < value.size() && value[i] != ' ' && value[i] != ':') ++i;
            if (i > begin) words.push_back(value.substr(begin, i - begin));
        }
        if (!words.empty()) startHour = static_cast<int>(std::atol(words[0].c_str()));
        if (words.size() > 1) startMinute = static_cast<int>(std::atol(words[1].c_str()));
    }
    routineManager->SetWorld(world);
}

void oCGame::SetWorldTime(int day, int hour, int minute) {
    if (!gameClock) return;
    int oldHour = 0, oldMinute = 0;
    gameClock->GetTime(oldHour, oldMinute);
    gameClock->SetDay(day + hour / 24);
    gameClock->SetTime(hour, minute);
    routineManager->RestartRoutines(true);
    RunObjectRoutinesBetween(oldHour, oldMinute, hour, minute);
    if (spawner) spawner->CheckAll(true);
}

void oCGame::GetWorldTime(int& day, int& hour, int& minute) {
    day = hour = minute = 0;
    if (!gameClock) return;
    day = gameClock->DayNumber();
    gameClock->GetTime(hour, minute);
}

// ---- start-up and init scripts ----------------------------------------------------------------

namespace {

// The session's progress (its load screen's bar) for the script parser.
class LoadBarForScripts : public zCScriptProgress {
public:
    explicit LoadBarForScripts(oCGame& owner) : game(owner) {}
    void SetProgress(int percent) override { game.SetProgress(percent); }

private:
    oCGame& game;
};

}  // namespace

void oCGame::RunWorldScripts(const char* prefix, const char* missingGlobal, bool withProgress) {
    const oCWorld* gameWorld = AsGameWorld();
    const zSTRING worldName = gameWorld ? gameWorld->GetWorldName().Upper() : zSTRING();
    const int global = gameParser.FindSymbolIndex(zSTRING(prefix) + "GLOBAL");
    const int own = gameParser.FindSymbolIndex(zSTRING(prefix) + worldName);
    if (global <= 0) {
        zERR_FATAL(zSTRING(missingGlobal) + ": the game script " +
                   (gameScriptName.empty() ? zSTRING() : gameScriptName + " ") + "has no function " + prefix +
                   "GLOBAL.");
        return;
    }
    inStartup = true;
    gameParser.CallScriptFunction(global);
    if (own > 0 && !worldName.IsEmpty()) {
        // The world's start-up function moves the load screen's bar.
        LoadBarForScripts bar(*this);
        zCScriptProgress* const previous = gameParser.GetProgressBar();
        if (withProgress) gameParser.SetProgressBar(&bar);
        gameParser.CallScriptFunction(own);
        if (withProgress) gameParser.SetProgressBar(previous);
    }
    inStartup = false;
}

void oCGame::RunStartupScripts() {
    if (runStartupScripts) RunWorldScripts("STARTUP_", "Global Startup Function not found", true);
}

void oCGame::RunInitScripts() { RunWorldScripts("INIT_", "Global Init Function not found", false); }

// ---- the player ------------------------------------------------------------------------------------

void oCGame::CreatePlayer(oCNpc*& slot, const zSTRING& startPoint) {
    SetProgress(0);
    zMATRIX4 startMatrix = zMATRIX4::Identity;
    zVECTOR3 startPos(0.0f, 150.0f, 0.0f);
    if (world) {
        if (!startPoint.IsEmpty()) {
            if (zCVob* named = world->LookupVobByName(startPoint)) {
                startMatrix = named->trafoOSToWS;
                startPos = named->GetWorldPos();
            } else if (zCWaypoint* wp = world->GetWayNet() ? world->GetWayNet()->LookupWaypoint(startPoint) : nullptr) {
                startPos = wp->GetPositionWorld();
            }
        } else {
            std::vector<zCVob*> starts;
            CollectStartPoints(static_cast<zCTree_Vob*>(world->GetGlobalVobTree()->GetFirstChild()), starts);
            if (!starts.empty()) startPos = starts.front()->GetWorldPos();
        }
    }
    SetProgress(30);

    zSTRING instanceName;
    bool created = false;
    if (!slot) {
        instanceName = zoptions ? zoptions->GetString("INTERNAL", "playerInstanceName", kDefaultPlayerInstance)
                                : zSTRING(kDefaultPlayerInstance);
        if (instanceName.IsEmpty()) instanceName = kDefaultPlayerInstance;
        oCWorld* gameWorld = AsGameWorld();
        slot = gameWorld ? zDYNAMIC_CAST<oCNpc>(gameWorld->CreateVobFromInstance(oCWorld::kKindNpc, instanceName))
                         : nullptr;
        if (!slot) {
            zERR_FATAL("U: GAME: Player-creation failed.");
            return;
        }
        created = true;
    } else {
        instanceName = slot->QueryInstanceName();
    }
    SetProgress(90);
    savedPosition[0] = startPos.x, savedPosition[1] = startPos.y, savedPosition[2] = startPos.z;
    slot->SetCollDet(false);
    // The model gives the box the floor placement measures from.
    slot->FetchModel();

    if (!slot->GetHomeWorld() && world) {
        startMatrix.RebuildOrthonormal();
        world->InsertVob(slot);
        slot->SetCollDet(false);
        slot->SetWorldMatrix(startMatrix);
        slot->SetOnFloor(startMatrix.GetPosition());
        slot->SetCollDet(true);
        oplayer = slot;
    }
    // At the start position even where no floor lies below it.
    slot->SetWorldPos(startPos);
    slot->SetOnFloor(startPos);
    slot->ClearTilt();
    slot->SetCollDet(true);
    oCNpc* player = slot;
    if (created) player->Release();

    MakeLocalPlayerInfo(gameInfo, player);
    oplayer = player;
    player->TakeOverAsHero();
    SetProgress(100);
    if (player->QueryInstanceIndex() < 0) zERR_FATAL("U: GAME: Player-Script-Instance not found : " + instanceName);
}

void oCGame::PlacePlayerInWorld(oCNpc* player, bool create, const zSTRING& startPoint) {
    SetProgress(0);
    EnterProgressRange(0, 55);
    if (create) {
        CreatePlayer(player, startPoint);
    } else if (player && !dynamic_cast<oCPlayerInfo*>(zCPlayerInfo::GetLocalPlayer())) {
        MakeLocalPlayerInfo(gameInfo, player);
        oplayer = player;
    }
    LeaveProgressRange();
    CreateDefaultCamera();
    // The fresh camera follows the hero and takes his camera mode.
    if (oplayer) {
        oplayer->TakeOverAsHero();
        if (oCAIHuman* ctrl = oplayer->QueryAniCtrl()) ctrl->SelectWeaponAnis(oplayer->QueryFightMode());
    }
    SetProgress(60);
    ChooseViewRanges();
    SetProgress(75);
    WakeWorldNpcs();
    SetProgress(96);
    SetProgress(100);
    HideLoadScreen();
    skipDrawingTime = 0.0f;
    skipDrawingPhase = true;
}

// no caller here: the editor's play mode makes the NPC of an instance in the opened world the player
void oCGame::AssignPlayerByInstance(const zSTRING& instanceName) {
    if (!world) return;
    const int index = gameParser.FindSymbolIndex(instanceName);
    oCNpc* found = nullptr;
    if (index >= 0) found = zDYNAMIC_CAST<oCNpc>(FindGameVobByInstance(world->GetGlobalVobTree(), index));
    if (!found) {
        oCWorld* gameWorld = AsGameWorld();
        if (!gameWorld) return;
        for (oCNpc* npc : gameWorld->GetNpcList()) {
            if (npc->QueryInstanceName() != instanceName) continue;
            found = npc;
            if (!npc->GetHomeWorld()) gameWorld->EnableVob(npc);
            break;
        }
    }
    if (found) oplayer = found;
}

void oCGame::WakeWorldNpcs() {
    oCWorld* gameWorld = AsGameWorld();
    if (!gameWorld) return;
    for (oCNpc* npc : gameWorld->GetNpcList())
        if (npc->GetHomeWorld()) npc->PutToSleep(false);
    routineManager->CreateAllWayBoxes();
}

// ---- view ranges and the camera light ----------------------------------------------------------

void oCGame::ChooseViewRanges() {
    const bool outdoor = world && world->GetBspTree()->GetBspTreeMode() == zCBspTree::zBSP_MODE_OUTDOOR;
    if (outdoor) {
        farClipRange = 60000.0f;
        fogStartRange = 15000.0f;
        if (camera) camera->SetFarClipDistance(60000.0f);
        if (zrenderer) {
            zrenderer->SetFogDistances(60000.0f, camera ? camera->GetFarClipDistance() : 60000.0f, 0);
            zrenderer->EnableFog(1);
            zrenderer->SetFogRGB(zRGBA(100, 100, 100, 255));
        }
    } else {
        if (cameraLight) cameraLight->Release();
        cameraLight = new zCVobLight();
        cameraLight->SetWorldPos(cameraLight->GetWorldPos() + zVECTOR3(200.0f, 170.0f, -150.0f));
        cameraLight->GetLightData().SetRange(100.0f, true);
        cameraLight->GetLightData().color = zRGBA(255, 200, 155, 255);
        cameraLight->SetIsStatic(false);
    }
    ReadViewRangeParameters();
}

void oCGame::ReadViewRangeParameters() {
    if (zoptions) {
        if (zoptions->HasCommandLineSwitch("CLIPRANGE"))
            farClipRange = static_cast<float>(zoptions->GetCommandLineInt("CLIPRANGE"));
        if (zoptions->HasCommandLineSwitch("FOGRANGE"))
            fogStartRange = static_cast<float>(zoptions->GetCommandLineInt("FOGRANGE"));
        zTVobLightSet::cameraLightRange = zoptions->GetInt("GAME", "cameraLightRange", 0);
        if (zoptions->HasCommandLineSwitch("CAMLIGHTRANGE")) {
            zTVobLightSet::cameraLightRange = zoptions->GetCommandLineInt("CAMLIGHTRANGE");
            zoptions->SetInt("GAME", "cameraLightRange", zTVobLightSet::cameraLightRange);
        }
        // The level's drawing lights around the camera by the same range.
        zCBspTree::s_viewerLightRange = zTVobLightSet::cameraLightRange;
    }
    if (cameraLight) {
        if (zoptions && zoptions->HasCommandLineSwitch("LIGHTRANGE")) {
            cameraLightRange = static_cast<float>(zoptions->GetCommandLineInt("LIGHTRANGE"));
            cameraLight->GetLightData().SetRange(cameraLightRange, true);
        } else {
            cameraLight->GetLightData().SetRange(0.0f, true);
        }
    }
    ApplyViewRanges();
}

void oCGame::ApplyViewRanges() {
    if (camera) camera->SetFarClipDistance(farClipRange);
    if (zrenderer) {
        zrenderer->SetFogDistances(fogStartRange, camera ? camera->GetFarClipDistance() : farClipRange, 0);
        zrenderer->EnableFog(1);
    }
}
