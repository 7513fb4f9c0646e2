/*
 * Runs the base game session, which holds a world, a camera with its vob and AI, a view and a
 * cutscene manager. StartSession makes the view, points the console at the current world and
 * parser and sets up cutscenes; each frame is then drawn by DrawFrame and shown by PresentFrame;
 * EndSession gives everything back. The free functions at the top serve the cutscene players: they
 * get a world and find the session through its owner link, so that link must be kept right
 * whenever the world changes.
 */
#include "engine/startup/zSession.h"

#include "engine/audio/zSound.h"
#include "engine/camera/zAICamera.h"
#include "engine/camera/zCCSManager.h"
#include "engine/camera/zCCSPlayer.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObject.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/frame/zWinWindow.h"
#include "engine/render/zCamera.h"
#include "engine/render/zRenderer.h"
#include "engine/ui/zConsole.h"
#include "engine/ui/zView.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

namespace {

zCSession* MakeSession() { return new zCSession(); }

// The factory makes plain sessions through this module.
const bool sessionMakerInstalled = [] {
    zCObjectFactory::SetSessionMaker(&MakeSession);
    return true;
}();

// Turns the manager into its zCObject base, through which EndSession releases it.
zCObject* AsObject(zCCSManager* manager) { return manager; }

// What the cutscene players of the session's worlds need of it.
zCCSPlayerBase* NewCutscenePlayer(zCSession* session, zCWorld* world) {
    zCCSManager* manager = session ? session->QueryCutsceneManager() : nullptr;
    return manager ? manager->NewPlayer(world) : nullptr;
}

zCSession* SessionOf(zCWorld* world) { return world ? world->GetOwnerSession() : nullptr; }

// Without an owning session the three numbers stay as the caller set them, and the base
// GetWorldTime leaves them alone too, so callers should fill them beforehand.
void WorldTimeOf(zCWorld* world, int& day, int& hour, int& minute) {
    if (zCSession* session = SessionOf(world)) session->GetWorldTime(day, hour, minute);
}

bool ViewerPositionOf(zCWorld* world, zVECTOR3& position) {
    zCSession* session = SessionOf(world);
    zCVob* camera = session ? session->QueryCameraVob() : nullptr;
    if (!camera) return false;
    position = camera->GetWorldPos();
    return true;
}

zCScriptParser* ScriptParserOf(zCWorld* world) {
    zCSession* session = SessionOf(world);
    return session ? session->GetScriptParser() : nullptr;
}

}  // namespace

zCSession::~zCSession() {
    // EndSession nulls each pointer it gives up, so running it again here after an explicit call
    // does no harm.
    zCSession::EndSession();
    EnableInputHandler(0);
}

int zCSession::HandleInput(int key) {
    (void)key;
    return 0;
}

void zCSession::StartSession() {
    CreateView();
    // The console takes the world and parser held at this moment; AssignWorld does not update it
    // later.
    zCConsole::mainConsole.AttachWorld(world);
    zCConsole::mainConsole.AttachParser(scriptParser);
    PumpSystemEvents();
    SetUpCutsceneSystem();
    PumpSystemEvents();
}

void zCSession::EndSession() {
    if (world) {
        // The owner link is cleared only if it still names this session, as another session may
        // have taken the world over.
        if (world->GetOwnerSession() == this) world->SetOwnerSession(nullptr);
        world->Release();
        world = nullptr;
    }
    if (cameraAI) {
        cameraAI->Release();
        cameraAI = nullptr;
    }
    if (cameraVob) {
        cameraVob->AttachAI(nullptr);
        cameraVob->Release();
        cameraVob = nullptr;
    }
    if (cutsceneManager) {
        AsObject(cutsceneManager)->Release();
        cutsceneManager = nullptr;
    }
    // The static active camera must not keep pointing at the camera deleted next.
    if (camera && zCViewCamera::activeCam == camera) zCViewCamera::activeCam = nullptr;
    delete camera;
    camera = nullptr;
    if (view) {
        if (view->GetOwner()) view->GetOwner()->RemoveChild(view);
        delete view;
        view = nullptr;
    }
}

// The world is drawn first and the screen view's tree after it, so the views lie on top. Without a
// world or camera the views are still drawn.
void zCSession::DrawFrame() {
    if (world && camera) world->Render(*camera);
    if (zrenderer) zrenderer->UpdateDepthRange();
    if (zCView::screenView) zCView::screenView->DrawTree();
    if (zrenderer && zrenderer->Vid_IsLocked()) zrenderer->Vid_Unlock();
}

void zCSession::PresentFrame() {
    if (zrenderer) zrenderer->Vid_Present(1, nullptr, nullptr);
}

// Needs a non-null cameraVob, which both callers ensure; the camera and the sound system may be
// missing.
void zCSession::ConfigureCameraVob() {
    cameraVob->SetCollDetStat(false);
    cameraVob->SetCollDetDyn(false);
    cameraVob->PutToSleep(false);
    cameraVob->EnablePhysics(false);
    if (camera) camera->SetCameraVob(cameraVob);
    if (g_soundSystem) g_soundSystem->AttachListener(cameraVob);
}

// no caller here: the world editor attaches its own camera and camera vob; the game makes its default camera
void zCSession::AttachCamera(zCVob* vob, zCViewCamera* newCamera) {
    camera = newCamera;
    if (camera) camera->BindView(view);
    // The session takes over the caller's reference to the vob: none is added here, and EndSession
    // releases it. Passing the current vob again must not release it.
    if (cameraVob && cameraVob != vob) cameraVob->Release();
    cameraVob = vob;
    if (!cameraVob) return;
    if (world && !cameraVob->GetHomeWorld()) world->InsertVobUnder(cameraVob, nullptr);
    ConfigureCameraVob();
}

void zCSession::CreateDefaultCamera() {
    if (camera && zCViewCamera::activeCam == camera) zCViewCamera::activeCam = nullptr;
    delete camera;
    camera = new zCViewCamera();
    camera->BindView(view);

    if (cameraAI) {
        cameraAI->Release();
        cameraAI = nullptr;
    }
    if (cameraVob) {
        // The old vob loses its AI before it goes.
        cameraVob->AttachAI(nullptr);
        // The old vob is taken out of its world before the session drops its reference.
        if (zCWorld* home = cameraVob->GetHomeWorld()) home->DetachVob(cameraVob);
        cameraVob->Release();
        cameraVob = nullptr;
    }

    cameraAI = zCAICamera::Create();
    // This reference is the session's own, given back by EndSession or by the next
    // CreateDefaultCamera.
    cameraAI->AddReference();
    cameraVob = new zCVob();
    cameraVob->SetObjectName("ZCAICAMERA");
    if (world && !cameraVob->GetHomeWorld()) world->InsertVob(cameraVob);

    cameraAI->SetCameraVob(cameraVob);
    cameraVob->SetCollDetStat(false);
    cameraVob->SetCollDetDyn(false);
    cameraVob->AttachAI(cameraAI);
    ConfigureCameraVob();
}

void zCSession::StoreWorld(const char* fileName, int saveMode, int binary, int value) {
    (void)fileName;
    (void)saveMode;
    (void)binary;
    (void)value;
}

// no caller here: the world editor restores a world file through the session
bool zCSession::RestoreWorld(const char* fileName, int loadMode) {
    (void)fileName;
    (void)loadMode;
    return false;
}

void zCSession::SetWorldTime(int day, int hour, int minute) {
    (void)day;
    (void)hour;
    (void)minute;
}

void zCSession::GetWorldTime(int& day, int& hour, int& minute) {
    (void)day;
    (void)hour;
    (void)minute;
}

void zCSession::AssignWorld(zCWorld* newWorld) {
    // Assigning the same world again skips the release, which would otherwise drop the reference
    // still in use. A new world's reference is taken over without adding one, and null leaves the
    // session without a world.
    if (world && world != newWorld) {
        if (world->GetOwnerSession() == this) world->SetOwnerSession(nullptr);
        world->Release();
    }
    world = newWorld;
    if (world) world->SetOwnerSession(this);
}

void zCSession::CreateView() {
    view = new zCView(0, 0, 8191, 8191, VIEW_IMMEDIATE);
    if (zCView::screenView) zCView::screenView->AddChild(view);
    view->SelectFont(nullptr);
}

void zCSession::SetUpCutsceneSystem() {
    if (!cutsceneManager) {
        // Until a cutscene manager class is built into the program, the
        // session runs without one.
        if (!theObjectFactory || !zCClassDef::FindClass("zCCSManager")) return;
        cutsceneManager = theObjectFactory->NewCutsceneManager();
        if (!cutsceneManager) return;
    }
    // These functions look the session up from the world on each call, so one set serves the
    // worlds of several sessions.
    zTCSSessionAccess access;
    access.getWorldTime = &WorldTimeOf;
    access.getViewerPosition = &ViewerPositionOf;
    access.getScriptParser = &ScriptParserOf;
    zCCSPlayer::SetSessionAccess(access);
    zCWorld::SetCutscenePlayerSource(&NewCutscenePlayer);
    cutsceneManager->EnsureLibraryLoaded(zCCSManager::zLIB_BOTH);
    // A world assigned before the player source was installed has its owner set once more, now
    // that the source is in place.
    if (world && !world->GetCutscenePlayer()) world->SetOwnerSession(this);
    // The manager's library load comes with the cutscene system.
}
