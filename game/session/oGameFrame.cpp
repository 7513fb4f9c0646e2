// The session's frame step: the game clock and the sky, the world's drawing
// and simulation, the per-frame managers, a pending level change, the game's
// 2D output and the frame timer; with the pause, the developer single step
// and the silent frames right after a world was placed.
#include "engine/foundation/zOption.h"
#include "engine/foundation/zResource.h"
#include "engine/foundation/zTimer.h"
#include "engine/render/zCamera.h"
#include "engine/render/zRenderer.h"
#include "engine/sky/zParticle.h"
#include "engine/sky/zSky.h"
#include "engine/ui/zView.h"
#include "engine/ui/zViewDraw.h"
#include "engine/world/zAIBase.h"
#include "engine/world/zWorld.h"
#include "game/ai/oAIVobMove.h"
#include "game/items/oDialogueManager.h"
#include "game/items/oItem.h"
#include "game/items/oItemContainer.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGameClock.h"
#include "game/session/oGameConsoleSets.h"
#include "game/session/oRtnManager.h"
#include "game/session/oSpawn.h"
#include "game/session/oVob.h"
#include "game/session/oWorld.h"

#include <algorithm>
#include <cstdint>

namespace {

// The frame time of the silent phase after a placement.
constexpr float kSilentMillis = 2500.0f;
// The developer single step.
constexpr float kSingleStepSeconds = 0.04f;

}  // namespace

void oCGame::AdvanceFrameTimer() {
    zCWorld::AdvanceClock(forcedFrameTime);
    if (forcedFrameTime < 0.0f) return;
    const float millis = forcedFrameTime * 1000.0f;
    // A run on a fixed frame time (a scripted scenario, a headless run) is
    // its own real time: the integer frame time that view effects, turning
    // and the animation controller read is the imposed one, not whatever the
    // last measured frame took. Paused and single-stepped frames keep the
    // measured value, so open windows go on animating while the game stands.
    if (!paused && millis > 0.0f) ztimer.frameMillisInt = static_cast<uint32_t>(std::min(millis, 100.0f));
}

void oCGame::DrawFrame() {
    if (!testMode && skipDrawingPhase) {
        // Silent simulation: the objects move and the particle effects age
        // as in a drawn frame, nothing is drawn and the game clock stands.
        AdvanceFrameTimer();
        zCFrameTimer::StampFrame();
        if (camera) zCViewCamera::activeCam = camera;
        if (world) {
            world->ProcessActiveVobs();
            // Drawing ages the particle effects it draws and the pass of
            // the world's frame the others: here that pass takes them all.
            zCPFXPerFrameCallback::ProcessActiveList();
            // The world's frame count goes on, so that work done on every
            // n-th world frame keeps its pace through the silent phase.
            world->CountUndrawnFrame();
        }
        if (zresMan) zresMan->FrameUpdate();
        if (spawner) spawner->ProcessSpawns();
        skipDrawingTime += ztimer.frameMillis;
        if (skipDrawingTime >= kSilentMillis) {
            skipDrawingPhase = false;
            skipDrawingTime = 0.0f;
        }
        ++silentFrames;
        lastFrameDrawn = false;
        return;
    }

    if (zrenderer) zrenderer->StartFrame();
    if (IsStatisticsLogOn()) AppendStatisticsLine(GetHero());
    if (gameClock && !clockStopped) gameClock->Advance();
    if (world) {
        zCSkyControler* sky = world->PickSkyControler();
        if (sky && gameClock) sky->SetTimeOfDay(gameClock->GetSkyTime());
        if (camera) world->Render(*camera);
    }
    zCFrameTimer::StampFrame();
    if (spawner) spawner->ProcessSpawns();
    oCNpc::AdvanceMessageSkipTimer();
    oCNpc::AdvanceAIGate(ztimer.frameMillis);
    if (levelChangePending) {
        const zSTRING target = levelChangeWorld;
        const zSTRING start = levelChangeStartPoint;
        PerformLevelChange(target, start);
    }
    if (drawGameViews) {
        DrawWaynet();
        DrawDebugOverlay();
        UpdateStatusBars();
    }
    // A conversation that is ending finishes here once its NPC no longer steps it.
    if (dialogueManager && dialogueManager->QueryWaitingForEnd()) dialogueManager->Update();
    if (drawGameViews) {
        if (zCView::screenView) zCView::screenView->DrawTree();
        // The open item screens above the game views, newest first.
        oCItemContainer::DrawAllOpen();
        if (showRoutineMarks && routineManager) routineManager->DrawWayBoxes();
        DrawSpots();
        // The newer views (documents, dialogs) above the classic ones.
        if (zrenderer)
            if (zCViewDraw* root = zCViewDraw::GetRootView()) root->DrawTree();
    }
    oCVob::ShowAllDebugInfo(camera);
    if (zrenderer && zrenderer->Vid_IsLocked()) zrenderer->Vid_Unlock();
    FirstPersonMouseLookFrameHook();
    RunObjectRoutines();
    AdvanceFrameTimer();
    if (zrenderer) zrenderer->FinishFrame();
    if (paused) forcedFrameTime = 0.0f;
    ++drawnFrames;
    lastFrameDrawn = true;
}

void oCGame::PresentFrame() {
    // Presenting the unchanged picture of every silent frame kept the
    // presenting device busy for thousands of frames after each placement.
    if (!lastFrameDrawn) return;
    zCSession::PresentFrame();
}

void oCGame::PauseGame(bool quiet) {
    if (paused) return;
    if (!quiet) {
        if (zoptions) zoptions->ChangeDir(DIR_TEX_DESKTOP);
        pauseView = new zCView(100, 100, 2000, 500, VIEW_WINDOW);
        pauseView->SetBlendMode(2);
        if (zCView::screenView) zCView::screenView->AddChild(pauseView);
        pauseView->WriteText(10, 10, "PAUSED");
        // One picture at once, so that the text shows while the game stands.
        if (zrenderer) zrenderer->StartFrame();
        if (zCView::screenView) zCView::screenView->DrawTree();
        if (zrenderer) zrenderer->FinishFrame();
    }
    paused = true;
    forcedFrameTime = 0.0f;
}

int oCGame::ResumeGame() {
    if (!paused) return 0;
    if (pauseView) {
        if (pauseView->GetOwner()) pauseView->GetOwner()->RemoveChild(pauseView);
        delete pauseView;
        pauseView = nullptr;
    }
    if (zCView::screenView) zCView::screenView->DrawTree();
    paused = false;
    forcedFrameTime = -1.0f;
    return 1;
}

void oCGame::StepOneFrame() {
    if (paused) forcedFrameTime = kSingleStepSeconds;
}

void oCGame::OnNewDay() {
    oCWorld* gameWorld = AsGameWorld();
    if (!gameWorld) return;
    for (oCNpc* npc : gameWorld->GetNpcList())
        if (!npc->IsAnyPlayer()) npc->RefreshArmorAndMunition();
    RemoveBurningTorches();
}

void oCGame::RemoveBurningTorches() {
    oCWorld* gameWorld = AsGameWorld();
    if (!gameWorld) return;
    // Burning torches moved by the AI of thrown and dropped objects.
    std::vector<oCItem*> torches;
    for (oCItem* item : gameWorld->GetItemList()) {
        if (!item->GetHomeWorld() || item->QueryInstanceName() != "ITLSTORCHBURNING") continue;
        if (!zDYNAMIC_CAST<oCAIVobMove>(item->GetAI())) continue;
        torches.push_back(item);
    }
    for (oCItem* item : torches) {
        item->AddReference();
        item->AttachAI(nullptr);
        if (zCWorld* home = item->GetHomeWorld()) home->DetachVobSubtree(item);
        gameWorld->RemoveVobFromLists(item);
        item->Release();
    }
}
