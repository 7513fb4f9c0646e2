/*
 * Drives the game camera around a target vob using named modes whose settings come from script
 * instances. LoadMode binds such an instance to a raw block and copies it into the mode struct,
 * and the ideal position is worked out from that struct's range, azimuth and elevation. Each frame
 * UpdateAI takes input, updates the shared tracker, and lets a look, first-person or follow
 * routine fill the single shared move request, which the path search corrects for walls and the
 * tracker carries out. The tracker, search and request are process-wide instances. Once
 * DetachFromCore has cut the links to them, a null tracker makes the main entry points return
 * early.
 */
#include "engine/camera/zAICamera.h"

#include "engine/foundation/zError.h"
#include "engine/foundation/zFpu.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "engine/script/zParser.h"
#include "engine/sky/zSky.h"
#include "engine/ui/zConsole.h"
#include "engine/ui/zInput.h"
#include "engine/ui/zMenu.h"
#include "engine/world/zAIPlayer.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

zCLASS_DEFINITION(zCAICamera, zCAIBase, 0, 0)

const char* const zCAMMODE_NORMAL = "CAMMODNORMAL";
const char* const zCAMMODE_RUN = "CAMMODRUN";
const char* const zCAMMODE_DIALOG = "CAMMODDIALOG";
const char* const zCAMMODE_INVENTORY = "CAMMODINVENTORY";
const char* const zCAMMODE_MELEE = "CAMMODMELEE";
const char* const zCAMMODE_MAGIC = "CAMMODMAGIC";
const char* const zCAMMODE_RANGED = "CAMMODRANGED";
const char* const zCAMMODE_SWIM = "CAMMODSWIM";
const char* const zCAMMODE_DIVE = "CAMMODDIVE";
const char* const zCAMMODE_CLIMB = "CAMMODCLIMB";
const char* const zCAMMODE_DEATH = "CAMMODDEATH";
const char* const zCAMMODE_LOOK = "CAMMODLOOK";
const char* const zCAMMODE_LOOKBACK = "CAMMODLOOKBACK";
const char* const zCAMMODE_FIRSTPERSON = "CAMMODFIRSTPERSON";
const char* const zCAMMODE_FALL = "CAMMODFALL";
const char* const zCAMMODE_THROW = "CAMMODTHROW";
const char* const zCAMMODE_FOCUS = "CAMMODFOCUS";
const char* const zCAMMODE_MOBLADDER = "CAMMODMOBLADDER";

zCAICamera* zCAICamera::active = nullptr;
zCScriptParser* zCAICamera::parser = nullptr;
bool zCAICamera::ownsParser = false;
zCConsole* zCAICamera::editConsole = nullptr;
// Stays 1 until InitCameraSystem has run, so the first mode lookup sets the system up.
// GlobalCleanup raises it again for a later restart.
int zCAICamera::camSysInitPending = 1;
int zCAICamera::camChangesAllowed = 1;
int zCAICamera::mouseControlActive = 0;
float zCAICamera::lastClampedRange = 0;
// Factor on vertical input. A value of -1 reverses up and down for the mouse and for the look
// keys.
int16_t zCAICamera::mouseInvertSign = 1;
int zCAICamera::camDebugOn = 0;
int zCAICamera::keyframedCameraPlaying = 0;
int zCAICamera::firstPersonRequested = 0;
// Optional hook. While it is null, UpdateFirstPersonMode takes the target as standing.
zCAICamera::StandPoseQuery zCAICamera::s_isInStandPose = nullptr;

namespace {

// These are raw key codes for KeyDown, while the enum below holds logical key numbers for
// KeyState. The two sets must not be mixed.
constexpr int kKeyZoomIn = 0x4A, kKeyZoomOut = 0x4E, kKeyThrowHold = 0x52;
constexpr int kMouse = 2;
enum {
    kKeyLeft = 1,
    kKeyRight = 2,
    kKeyUp = 3,
    kKeyDown = 4,
    kKeyStrafeLeft = 18,
    kKeyStrafeRight = 19,
    kKeyLookFP = 23
};

// Holds `vob` in `slot` (one reference), releasing what the slot held.
void Hold(zCVob*& slot, zCVob* vob) {
    if (slot == vob) return;
    // The new vob is referenced before the old one is released, so a release that tears down other
    // objects cannot take the new vob with it.
    if (vob) vob->AddReference();
    if (slot) slot->Release();
    slot = vob;
}

bool Is(const zSTRING& name, const char* mode) { return std::strcmp(name.c_str(), mode) == 0; }
// Matches every mode with this text in its name, so CAMMODMOBLADDER counts as well as mob modes
// defined only in the script.
bool IsMobMode(const zSTRING& name) { return name.FindText("CAMMODMOB") >= 0; }

float KeyState(int logical) { return zinput ? zinput->GetLogicalKeyState(logical) : 0.0f; }
bool KeyDown(int code) { return zinput && zinput->IsKeyDown(code); }

zCModel* ModelOf(zCVob* vob) { return vob ? zDYNAMIC_CAST<zCModel>(vob->GetVisual()) : nullptr; }

}  // namespace

// ---- the mode block ---------------------------------------------------------------

void zTCamMode::ToBlock(zCScriptBlock& block) const {
    // The 20 floats are reached by index from idealRange, so they must stay contiguous in the
    // struct and in the order of the script class. They fill bytes 0 to 79, which is why the three
    // ints start at 80. FromBlock relies on the same layout.
    const float* floats = &idealRange;
    for (uint32_t i = 0; i < 20; ++i) block.SetFloat(i * 4, floats[i]);
    block.SetInt(80, spareFlag1);
    block.SetInt(84, spareFlag2);
    block.SetInt(88, spareFlag3);
}

void zTCamMode::FromBlock(const zCScriptBlock& block) {
    float* floats = &idealRange;
    for (uint32_t i = 0; i < 20; ++i) floats[i] = block.GetFloat(i * 4);
    spareFlag1 = block.GetInt(80);
    spareFlag2 = block.GetInt(84);
    spareFlag3 = block.GetInt(88);
}

// ---- creation -------------------------------------------------------------------

zCAICamera::zCAICamera() : previousModeName(zCAMMODE_NORMAL) {
    // Tracker and search are linked to this AI and to each other before any of the change
    // notifications below, since those run inside objects that may already follow the links.
    camChangesAllowed = 1;
    tracker = zCCamTracker::Instance();
    search = zCPathSearch::Instance();
    moveRequest = zTCamMoveRequest::Instance();
    search->SetCameraAI(this);
    tracker->SetCameraAI(this);
    tracker->search = search;
    search->tracker = tracker;
    tracker->TargetChanged();
    search->TargetChanged();
    tracker->CamVobChanged();
    search->CamVobChanged();
    InitDialogShotState();
}

zCAICamera::~zCAICamera() {
    ReleaseDialogCam();
    RemoveDebugMarkers();
    if (poseMarker) {
        if (zCWorld* home = poseMarker->GetHomeWorld()) home->DetachVob(poseMarker);
        poseMarker->Release();
        poseMarker = nullptr;
    }
    ClearTargetList();
    Hold(cameraVob, nullptr);
    Hold(target, nullptr);
    DetachFromCore();
    if (active == this) active = nullptr;
}

// Clears the back pointers only where they still name this AI, so destroying an old camera AI does
// not disconnect a newer one that has taken over the shared instances. It can run twice, first
// from GlobalCleanup and then from the destructor, because the second call finds null pointers.
void zCAICamera::DetachFromCore() {
    if (tracker && tracker->cameraAI == this) {
        tracker->cameraAI = nullptr;
        tracker->target = tracker->cameraVob = nullptr;
    }
    if (search && search->cameraAI == this) {
        search->cameraAI = nullptr;
        search->cameraVob = search->ignoreVob = nullptr;
    }
    search = nullptr;
    tracker = nullptr;
    moveRequest = nullptr;
}

// Returns the existing AI if there is one. No reference is added for the caller.
zCAICamera* zCAICamera::Create() {
    if (!active) active = new zCAICamera();
    return active;
}

// The static pointer is cleared before the release, so nothing reached from there finds an AI that
// is going away. The edit console is deleted before the parser it was attached to, and the parser
// is deleted only if InitCameraSystem created it.
void zCAICamera::GlobalCleanup() {
    zCAICamera* ai = active;
    active = nullptr;
    // The camera vob may hold the AI beyond this point: it forgets the
    // tracker and the search, which go now, and does nothing from then on.
    if (ai) {
        ai->DetachFromCore();
        ai->Release();
    }
    delete editConsole;
    editConsole = nullptr;
    if (ownsParser) delete parser;
    parser = nullptr;
    ownsParser = false;
    camSysInitPending = 1;
    camDebugOn = 0;
    ReleaseDialogPresets();
    zCCamTracker::ReleaseInstance();
    zCPathSearch::ReleaseInstance();
    zTCamMoveRequest::ReleaseInstance();
}

void zCAICamera::SetCameraVob(zCVob* vob) {
    if (!vob) {
        zERR_FAULT("C: zAICamera (zCAICamera :: SetCameraVob) : no camera vob given");
        return;
    }
    Hold(cameraVob, vob);
    if (!tracker) return;
    search->CamVobChanged();
    tracker->CamVobChanged();
    CalcIdealPosition();
}

void zCAICamera::SetTarget(zCVob* vob) {
    if (!vob) {
        zERR_FAULT("C: zAICamera (zCAICamera :: SetTarget) : No target specified");
        return;
    }
    Hold(target, vob);
    // Adapts the ranges to unusually large or small models. The largest distance of a bounding box
    // side from the model origin is compared with 100, and differences up to 10 are ignored. With
    // 150 the correction is 50 * 0.008 = 0.4 range units, which is 40 world units. Targets without
    // a model keep 0.
    sizeCorrection = 0;
    if (!tracker) return;
    if (zCModel* model = ModelOf(vob)) {
        const zTAlignedBox3D box = model->GetBounds();
        float b = 0;
        for (int i = 0; i < 3; ++i) b = std::max({b, std::fabs(box.mins[i]), std::fabs(box.maxs[i])});
        if (std::fabs(b - 100.0f) > 10.0f) sizeCorrection = (b - 100.0f) * 0.008f;
    }
    tracker->TargetChanged();
    search->TargetChanged();
    CalcIdealPosition();
}

void zCAICamera::InitCameraSystem() {
    // A parser that is already set is used as it is and stays out of ownsParser, so cleanup will
    // not delete it.
    if (!parser) {
        parser = new zCScriptParser(100);
        ownsParser = true;
        if (zoptions) zoptions->ChangeDir(DIR_SCRIPTS);
        if (parser->CompileOrLoad("system\\camera.src") == 0) parser->LinkCode();
    }
    parser->VerifyClassSizeByName("CCAMSYS", static_cast<int>(zTCamMode::kScriptSize));
    // Kept for the whole process and not reset by GlobalCleanup, so setting the system up again
    // does not register the commands and the handler twice.
    static bool registered = false;
    if (!registered) {
        registered = true;
        zCConsole& con = zCConsole::mainConsole;
        con.AddCommand("EDIT CAMERA", "Camerainstanz editieren ");
        con.AddCommand("TOGGLE NOCLIP", "Toggles collision of camera with world ");
        con.AddCommand("TOGGLE CAMDEBUG", "Toggles camera debug");
        con.AddCommand("TOGGLE INERTIATARGET", "Toggles averaging of target position (for camera)");
        con.AddCommandHandler(&zCAICamera::ConsoleHandler);
    }
    // The dialogue shots are read with the camera system (the engine's
    // directories are needed to find them).
    if (zoptions) ReadDialogPresets();
    if (!poseMarker) {
        poseMarker = new zCVob();
        poseMarker->SetDontWriteIntoArchive(true);
    }
    // Cleared even if the script failed to compile, so the attempt is not repeated at every mode
    // change. IsModeAvailable then decides by what the parser holds.
    camSysInitPending = 0;
}

// ---- modes ----------------------------------------------------------------------------

bool zCAICamera::IsModeAvailable(const zSTRING& name) {
    if (camSysInitPending) InitCameraSystem();
    if (!parser) return false;
    // An instance of the camera class: no other symbol is bound onto the mode block.
    const int index = parser->FindSymbolIndex(name.Upper());
    const zCScriptSymbol* symbol = index >= 0 ? parser->GetSymbolByIndex(index) : nullptr;
    return symbol && symbol->GetType() == zPAR_TYPE_INSTANCE && parser->IsInstanceOfClass(index, "CCAMSYS");
}

// The target list is replaced even if the mode stays the same or mode changes are locked. Only a
// dialogue request without targets leaves everything untouched.
void zCAICamera::SwitchMode(const zSTRING& name, std::vector<zCVob*> targets) {
    if (Is(name, zCAMMODE_DIALOG) && targets.empty()) return;
    SetTargetList(targets);
    if (name == currentModeName) return;
    if (camChangesAllowed) LoadMode(name);
}

// Returns true if the mode was loaded, and also when throw mode is being held by its key and the
// request is dropped. It returns false, with the old mode intact, for a name that is no instance
// of the camera class.
bool zCAICamera::LoadMode(const zSTRING& requested) {
    if (!tracker) return false;
    if (camSysInitPending) InitCameraSystem();
    const zSTRING name = requested.Upper();
    if (Is(currentModeName, zCAMMODE_THROW) && KeyDown(kKeyThrowHold)) return true;
    if (!IsModeAvailable(name)) return false;
    if (Is(currentModeName, zCAMMODE_DIALOG) && !Is(name, zCAMMODE_DIALOG))
        tracker->NotifyEvent(zCAM_TARGET_TELEPORTED);
    auto keepsPitch = [](const zSTRING& m) {
        return Is(m, zCAMMODE_NORMAL) || Is(m, zCAMMODE_RUN) || Is(m, zCAMMODE_MELEE);
    };
    // Between normal, run and melee the pitch set with the mouse is carried over, so the view does
    // not jump when the player starts to run. Loading the same mode again does not count and
    // resets the pitch to the script's value.
    const bool keepElevation =
        mouseControlActive && name != currentModeName && keepsPitch(name) && keepsPitch(currentModeName);
    // Saved here because reading the block back overwrites the whole mode.
    const float elevation = mode.idealElevation;
    mode.ToBlock(modeBlock);
    parser->InitInstanceObjectAt(parser->FindSymbolIndex(name), &modeBlock);
    mode.FromBlock(modeBlock);
    if (keepElevation) mode.idealElevation = elevation;
    previousModeName = currentModeName;
    currentModeName = name;
    tracker->cameraInertiaFactor = Is(name, zCAMMODE_LOOK) ? 0.0f : 0.1f;
    tracker->mouseLook = 0;
    if (!keepElevation) {
        tracker->ApplySmoothing();
        CalcIdealPosition();
        lookFromHead = 0;
    }
    ReleaseDialogCam();
    // Must come after currentModeName is set and the previous dialogue camera released. The other
    // branch resets the shot state, so the next conversation starts counting afresh.
    if (Is(name, zCAMMODE_DIALOG)) {
        PlaceDialogShot(true);
    } else {
        shotCounter = 0;
        shotFlag = 0;
        dialogInts[0] = 1;
    }
    return true;
}

// Focus mode freezes the list. Otherwise the new vobs are copied and referenced before the old
// list is cleared, so a vob in both lists never loses its last reference in between, and passing
// targetList itself also works.
void zCAICamera::SetTargetList(const std::vector<zCVob*>& targets) {
    if (Is(currentModeName, zCAMMODE_FOCUS)) return;
    previousShotCounter = shotCounter;
    if (targets == targetList) ++identicalListCount;
    else identicalListCount = 0;
    std::vector<zCVob*> held = targets;
    for (zCVob* vob : held)
        if (vob) vob->AddReference();
    ClearTargetList();
    // In dialogue mode with two or more targets, a new list places a shot at once (count 0), the
    // first repetition does not (count 1), and every further repetition does (count 2 and up).
    const bool changed = identicalListCount == 0;
    targetList = std::move(held);
    targetRefs = static_cast<int32_t>(targetList.size());
    if (Is(currentModeName, zCAMMODE_DIALOG) && targetList.size() >= 2 && (changed || identicalListCount > 1))
        PlaceDialogShot(false);
}

void zCAICamera::ClearTargetList() {
    // A nonzero targetRefs means the list holds references. It counts null entries too, which have
    // nothing to release.
    if (targetRefs) {
        for (zCVob* vob : targetList)
            if (vob) vob->Release();
    }
    targetList.clear();
    targetRefs = 0;
}

// Removes the first match by overwriting it with the last entry, so the order of the list is not
// kept. One reference is given back for the one entry removed.
void zCAICamera::RemoveTarget(zCVob* vob) {
    auto it = std::find(targetList.begin(), targetList.end(), vob);
    if (it == targetList.end()) return;
    *it = targetList.back();
    targetList.pop_back();
    if (targetRefs > 0) {
        if (vob) vob->Release();
        --targetRefs;
    }
}

// ---- ranges and the ideal position ---------------------------------------------------------

float zCAICamera::GetClampedRange() {
    // The limit of 1.5 applies to this calculation only and leaves the stored zoom alone. With
    // ideal 3, zoom 2, maximum 4 and a correction of 0.4, the sum 5.4 is cut to 4.4. The maximum
    // is applied last and wins if the limits contradict each other.
    const float z = zoomLimited ? std::min(zoom, 1.5f) : zoom;
    float range = mode.idealRange + sizeCorrection + z;
    range = std::max(range, mode.minRange + sizeCorrection);
    range = std::min(range, mode.maxRange + sizeCorrection);
    lastClampedRange = range;
    return range;
}

void zCAICamera::SetZoomLimited(bool on) {
    // Only the change from off to on pulls the zoom back to 0.5. Later calls with the limit
    // already on leave it, and GetClampedRange then counts at most 1.5.
    if (on && !zoomLimited && zoom > 0.5f) zoom = 0.5f;
    zoomLimited = on ? 1 : 0;
}

// Starts one step behind the target, against its z axis, and feeds each result into the next step:
// distance, then azimuth, then elevation. Mode ranges are in hundreds of world units, hence the
// factor 100.
void zCAICamera::CalcIdealPosition() {
    if (!tracker) return;
    const zVECTOR3 t = tracker->targetPosition;
    zVECTOR3 p = t - tracker->targetPose.GetAxisZ();
    p = tracker->PlaceAtRange(p, GetClampedRange() * 100.0f);
    p = tracker->PlaceAtAzimuth(p, mode.idealAzimuth);
    p = tracker->PlaceAtElevation(p, mode.idealElevation);
    idealPosition = p;
}

void zCAICamera::NotifyEvent(int code) {
    if (tracker && (code == zCAM_TARGET_TELEPORTED || code == zCAM_TARGET_MOVED_BACKWARD)) tracker->NotifyEvent(code);
}

// ---- per frame -----------------------------------------------------------------------------

void zCAICamera::UpdateAI(zCVob* host, int& removeHost) {
    (void)host;
    (void)removeHost;
    // A paused frame, or one whose real time cannot be told (a time factor
    // of 0), leaves the camera alone.
    if (!tracker || ztimer.frameSeconds == 0.0f || !(ztimer.motionFactor > 0.0f) ||
        !std::isfinite(ztimer.frameSeconds / ztimer.motionFactor))
        return;
    // UpdateFollowMode and the fade do not run in these cases, so a target left half transparent
    // or with hidden soft skins is restored here.
    if (keyframedCameraPlaying || Is(currentModeName, zCAMMODE_DIALOG)) {
        RestoreTargetVisibility();
        return;
    }
    // Without a camera vob or a target there is nothing to follow: the camera stays where it was put.
    if (!cameraVob || !target) return;
    // The floating-point control word is changed for the rest of the update and put back at the
    // end. A new early return below this point would have to restore it too and also finish the
    // movement phase.
    zfpu.CaptureControlWord();
    zfpu.SetExtendedPrecision();
    ProcessUserInput();
    UpdateUnderwaterState();
    CalcIdealPosition();
    cameraVob->StartMovementPhase();
    tracker->Update();
    raysCast = 0;
    // Input is taken a second time after the tracker update, so step sizes in ProcessUserInput
    // apply twice per frame. A held zoom key moves the zoom by 3 * frameTime in each pass.
    ProcessUserInput();
    if (Is(currentModeName, zCAMMODE_LOOK)) UpdateLookMode();
    else if (Is(currentModeName, zCAMMODE_FIRSTPERSON)) UpdateFirstPersonMode();
    else UpdateFollowMode();
    if (Is(currentModeName, zCAMMODE_FIRSTPERSON)) {
        if (zCModel* model = ModelOf(target)) model->hideSoftSkins = 1;
    } else if (target) {
        if (zCModel* model = ModelOf(target)) model->hideSoftSkins = 0;
        ApplyTargetFade();
    }
    cameraVob->FinishMovementPhase();
    if (camDebugOn) ShowDebugInfo();
    tracker->FinishFrame();
    zfpu.ReapplyControlWord();
}

void zCAICamera::RestoreTargetVisibility() {
    if (!target) return;
    if (zCModel* model = ModelOf(target)) model->hideSoftSkins = 0;
    target->SetVisualAlphaEnabled(false);
    target->SetVisualAlpha(1.0f);
}

// Fades the target when the camera comes close. For a model of normal size h is 80, and the sine
// gives a soft curve: a head distance of 0 gives alpha 0, 40 gives 0.5, and 80 or more gives 1.
// The ratio needs its cap because the test uses the distance to the target for h, while d is
// measured to the head and may be larger.
void zCAICamera::ApplyTargetFade() {
    const float d = (tracker->cameraPosition - tracker->headPoint).Length();
    const float h = (sizeCorrection + 100.0f) * 0.8f;
    const float m = mode.minRange * 100.0f;
    const float toTarget = tracker->CameraDistance();
    float alpha = 1.0f;
    if (d < m && toTarget < h && toTarget < m) {
        const float r = std::min(d / h, 1.0f);
        alpha = (std::sin(r * 3.14159265f - 3.14159265f / 2.0f) + 1.0f) / 2.0f;
    }
    target->SetVisualAlphaEnabled(alpha < 1.0f);
    target->SetVisualAlpha(alpha);
}

// Limits the stored zoom itself, not just the resulting range. Without a size correction, ideal 3,
// minimum 1.5 and maximum 4 allow a zoom from -1.5 to 1.
void zCAICamera::ClampZoom() {
    const float lo = mode.minRange - mode.idealRange - sizeCorrection;
    const float hi = mode.maxRange - mode.idealRange - sizeCorrection;
    zoom = std::min(std::max(zoom, lo), hi);
}

// Modes in which sideways mouse movement may turn the camera. Look-back is listed so that its
// pitch follows the mouse, but ProcessUserInput leaves its azimuth alone.
bool zCAICamera::IsMouseTurnMode() const {
    const zSTRING& n = currentModeName;
    return Is(n, zCAMMODE_CLIMB) || Is(n, zCAMMODE_LOOK) || Is(n, zCAMMODE_DEATH) || Is(n, zCAMMODE_MOBLADDER) ||
           Is(n, zCAMMODE_INVENTORY) || Is(n, zCAMMODE_LOOKBACK) || IsMobMode(n);
}

void zCAICamera::ProcessUserInput() {
    const float t = tracker->frameTime;
    const zSTRING& n = currentModeName;
    if (KeyDown(kKeyZoomIn)) {
        zoom -= 3.0f * t;
        ClampZoom();
    } else if (KeyDown(kKeyZoomOut)) {
        zoom += 3.0f * t;
        ClampZoom();
    }
    // The zoom keys above work without a mouse. With none present or switched on, both flags are
    // cleared, so LoadMode will not carry a pitch over.
    if (!zinput || !zinput->IsDevicePresent(kMouse) || !zinput->IsDeviceOn(kMouse)) {
        mouseControlActive = 0;
        tracker->mouseLook = 0;
        return;
    }
    mouseControlActive = 1;
    const bool special = IsMouseTurnMode();
    const bool mouseLookMode = Is(n, zCAMMODE_NORMAL) || Is(n, zCAMMODE_RUN) || Is(n, zCAMMODE_MELEE) ||
                               Is(n, zCAMMODE_MAGIC) || Is(n, zCAMMODE_RANGED) || Is(n, zCAMMODE_SWIM) ||
                               Is(n, zCAMMODE_DIVE);
    if (special || mouseLookMode) {
        float dx = 0, dy = 0, wheel = 0;
        zinput->GetMouseMove(dx, dy, wheel);
        // Caps a single large mouse jump, so that one slow frame cannot swing the view too far.
        dx = std::clamp(dx, -100.0f, 100.0f);
        dy = std::clamp(dy, -100.0f, 100.0f);
        wheel = std::clamp(wheel, -100.0f, 100.0f);
        if (dy != 0) {
            // With a frame time of 0.02, a movement of 10 and factor 1.5, the pitch changes by
            // 0.02 * 1.5 * 10 * 5 = 1.5 degrees. In dive mode the factor is 0, so vertical
            // movement has no effect.
            float k = lookFromHead ? 2.0f : 1.5f;
            if (Is(n, zCAMMODE_DIVE)) k = 0;
            mode.idealElevation += t * k * dy * 5.0f * mouseInvertSign;
        }
        if (dx != 0 && special && !Is(n, zCAMMODE_LOOKBACK)) {
            float k = 2.0f;
            if (Is(n, zCAMMODE_LOOK) || Is(n, zCAMMODE_INVENTORY) || Is(n, zCAMMODE_CLIMB) || Is(n, zCAMMODE_DEATH) ||
                Is(n, zCAMMODE_MOBLADDER))
                k = 2.5f;
            // From the head, the azimuth turns the view itself instead of moving the camera around
            // the target, so it runs faster and with the opposite sign.
            if (lookFromHead) {
                k = 4.0f;
                dx = -dx;
            }
            mode.idealAzimuth -= t * k * dx * 5.0f;
        }
        // Only the direction of the wheel counts, not its size. It is ignored while a menu is open
        // and in inventory mode.
        if (!zCMenu::GetTopMenu() && !Is(n, zCAMMODE_INVENTORY) && wheel != 0) {
            zoom -= t * (wheel > 0 ? 1.0f : -1.0f) * 5.0f;
            ClampZoom();
        }
        // Applies even if the mouse did not move, so angles from the script are also brought into
        // these limits. The upper bound stays just below 90, where the camera would be straight
        // above the target and the azimuth would lose its meaning.
        mode.idealElevation = std::clamp(mode.idealElevation, -60.0f, 84.999f);
        if (Is(n, zCAMMODE_INVENTORY) || Is(n, zCAMMODE_DEATH) || IsMobMode(n))
            mode.idealAzimuth = std::clamp(mode.idealAzimuth, -180.0f, 180.0f);
        else mode.idealAzimuth = std::clamp(mode.idealAzimuth, -80.0f, 89.999f);
    }
    tracker->mouseLook = mouseControlActive;
}

// Refills the one shared request and returns a reference to it, so the result is valid only until
// the next routine writes to it. The goal rotation starts equal to the current one, and callers
// that want another must set it and the kind.
zTCamMoveRequest& zCAICamera::StartLookAtRequest(const zVECTOR3& to) {
    zTCamMoveRequest& req = *moveRequest;
    req.fromPosition = cameraVob->GetEffectiveMatrix().GetPosition();
    req.toPosition = to;
    req.kind = zCAM_MOVE_LOOK_AT;
    req.moveSpeed = mode.moveSpeed;
    req.turnSpeed = mode.turnSpeed;
    req.fromRotation.FromMatrix(cameraVob->GetEffectiveMatrix());
    req.toRotation = req.fromRotation;
    return req;
}

void zCAICamera::UpdateFollowMode() {
    zTCamMoveRequest& req = StartLookAtRequest(idealPosition);
    search->PullInFrontOfWall(req.toPosition, tracker->targetPosition, zCAM_RADIUS / 2.0f);
    // If the wall leaves less than 80 units to the target, the camera goes to the shoulder pose
    // instead. If that place fails the check, the head point is used, still with the shoulder's
    // rotation.
    if ((req.toPosition - tracker->targetPosition).Length() < 80.0f) {
        const zMATRIX4 shoulder = tracker->GetShoulderPose();
        req.toPosition = shoulder.GetPosition();
        req.toRotation.FromMatrix(shoulder);
        req.kind = zCAM_MOVE_ROTATION;
        if (!search->CheckPosition(req.toPosition, 4)) req.toPosition = tracker->headPoint;
    }
    tracker->MoveCamera(req);
}

void zCAICamera::UpdateFirstPersonMode() {
    if (zinput) {
        float dx = 0, dy = 0, wheel = 0;
        zinput->GetMouseMove(dx, dy, wheel);
        // Each unit of mouse movement gives 0.6 degrees. Unlike in ProcessUserInput, frame time
        // plays no part.
        mode.pitchOffset = std::clamp(mode.pitchOffset + dy * 0.6f, -89.0f, 89.0f);
    }
    zTSearchParams params;
    params.testFlags = 0x16;
    params.kind = 0x200;
    params.minVisibility = 16;
    params.minScore = 1.0f;
    search->FindEvasion(params);
    // Does not go through StartLookAtRequest, so only the goal position is set here and the other
    // fields keep what the shared request already holds.
    zTCamMoveRequest& req = *moveRequest;
    req.toPosition = tracker->headPoint + zVECTOR3(0, 10, 0);
    if (KeyState(kKeyUp) != 0 && !Is(currentModeName, zCAMMODE_INVENTORY)) {
        const bool stands = s_isInStandPose ? s_isInStandPose(target) : true;
        // While the forward key is held and the target is out of its standing pose, the eye point
        // moves 28 units ahead along the target's z axis.
        if (!stands && target) req.toPosition += target->trafoOSToWS.GetAxisZ() * 28.0f;
    }
    search->PullInFrontOfWall(req.toPosition, tracker->targetPosition, 30.0f);
    tracker->MoveCamera(req);
}

void zCAICamera::UpdateLookMode() {
    const float t = tracker->frameTime;
    const float invert = mouseInvertSign;
    if (KeyState(kKeyDown) != 0) mode.idealElevation += 200.0f * t * invert;
    else if (KeyState(kKeyUp) != 0) mode.idealElevation -= 200.0f * t * invert;
    if (KeyState(kKeyLeft) != 0 || KeyState(kKeyStrafeLeft) != 0) mode.idealAzimuth += 200.0f * t;
    else if (KeyState(kKeyRight) != 0 || KeyState(kKeyStrafeRight) != 0) mode.idealAzimuth -= 200.0f * t;
    mode.idealElevation = std::clamp(mode.idealElevation, -80.0f, 89.0f);
    mode.idealAzimuth = std::clamp(mode.idealAzimuth, -90.0f, 90.0f);

    zVECTOR3 c = tracker->headPoint;
    // lookFromHead is sticky: once the view has gone to the head it stays there, even after the
    // key is released, until LoadMode or OnModeEdited clears it.
    if (!lookFromHead && KeyState(kKeyLookFP) == 0) {
        // The forward shift follows the pitch, 45 degrees giving 50. It grows by at most 900 per
        // second but drops to a smaller value at once.
        const float u = mode.idealElevation / 90.0f * 100.0f;
        float& s = mode.targetShiftForward;
        if (u >= 0) s = s < u ? std::min(s + 900.0f * t, u) : u;
        else s = s > u ? std::max(s - 900.0f * t, u) : u;
        float d = (cameraVob->GetEffectiveMatrix().GetPosition() - tracker->targetPosition).Length();
        const float r = GetClampedRange() * 100.0f;
        // Lets the camera back out towards the wanted range, by up to 180 units in a frame of 0.02
        // seconds. If the farther point fails the check, the present distance is kept.
        if (r > d) {
            const float d2 = std::min(d + 9000.0f * t, r);
            const zVECTOR3 out = CalcPositionByAngles(mode.idealAzimuth, mode.idealElevation, d2, tracker->targetPose);
            if (search->CheckPosition(out, 0x16)) d = d2;
        }
        c = CalcPositionByAngles(mode.idealAzimuth, mode.idealElevation, d, tracker->targetPose);
        search->PullInFrontOfWall(c, tracker->targetPosition, 30.0f);
        if ((c - tracker->headPoint).Length() < 40.0f || (c - tracker->targetPosition).Length() < 65.0f) {
            c = tracker->headPoint;
            lookFromHead = 1;
        }
    } else {
        lookFromHead = 1;
    }
    zTCamMoveRequest& req = StartLookAtRequest(c);
    // The keys were already applied once above, and this second step adds to it. Left gives +200
    // and then -900 degrees per second, a net -700, so the turn is reversed compared with
    // orbiting. The pitch ends up at 260 per second in the same direction. Limits can cut either
    // step.
    if (lookFromHead) {
        if (KeyState(kKeyDown) != 0) mode.idealElevation += 200.0f * 0.3f * t * invert;
        else if (KeyState(kKeyUp) != 0) mode.idealElevation -= 200.0f * 0.3f * t * invert;
        if (KeyState(kKeyLeft) != 0 || KeyState(kKeyStrafeLeft) != 0) mode.idealAzimuth -= 200.0f * 4.5f * t;
        else if (KeyState(kKeyRight) != 0 || KeyState(kKeyStrafeRight) != 0) mode.idealAzimuth += 200.0f * 4.5f * t;
        mode.idealElevation = std::clamp(mode.idealElevation, -89.999f, 89.999f);
        mode.idealAzimuth = std::clamp(mode.idealAzimuth, -95.0f, 95.0f);
        zMATRIX4 m = tracker->targetPose;
        // The order matters: the turn about y comes first and the pitch is applied to the turned
        // pose.
        m.TurnAboutY(mode.idealAzimuth);
        m.TurnAboutX(mode.idealElevation);
        req.toRotation.FromMatrix(m);
        req.kind = zCAM_MOVE_ROTATION;
    }
    tracker->MoveCamera(req);
    // The wall test above covered the requested goal. The place the camera has actually reached
    // after MoveCamera is tested again here and corrected directly on the vob.
    zMATRIX4 m = cameraVob->GetEffectiveMatrix();
    zVECTOR3 p = m.GetPosition();
    search->PullInFrontOfWall(p, tracker->targetPosition, 20.0f);
    m.SetPosition(p);
    cameraVob->SetLocalMatrix(m);
}

// ---- console ------------------------------------------------------------------------------------

int zCAICamera::ConsoleHandler(const zSTRING& line, zSTRING& reply) {
    return active && active->RunConsoleCommand(line, reply) ? 1 : 0;
}

// Called by the instance editor after it has changed modeBlock. The values take effect only once
// copied into the mode, and the ideal position depends on them, so it is worked out again.
void zCAICamera::OnModeEdited(const zSTRING& name) {
    (void)name;
    zCAICamera* ai = active;
    if (!ai || !ai->tracker) return;
    ai->mode.FromBlock(ai->modeBlock);
    ai->tracker->ApplySmoothing();
    ai->CalcIdealPosition();
    ai->lookFromHead = 0;
}

// Returns false for any line that is not one of its commands, including lines with fewer than two
// words. The line is put in upper case first, so case does not matter.
bool zCAICamera::RunConsoleCommand(const zSTRING& line, zSTRING& answer) {
    if (!tracker) return false;
    const zSTRING upper = line.Upper();
    std::vector<std::string> words;
    std::string word;
    for (const char* p = upper.c_str();; ++p) {
        // The terminating zero is handled like a blank, so the last word is stored before the loop
        // ends.
        if (*p == ' ' || *p == '\t' || *p == 0) {
            if (!word.empty()) words.push_back(word);
            word.clear();
            if (*p == 0) break;
        } else {
            word += *p;
        }
    }
    if (words.size() < 2) return false;
    if (words[0] == "EDIT") {
        if (words[1] != "CAMERA") return false;
        zCConsole::mainConsole.Close();
        delete editConsole;
        editConsole = new zCConsole(0, 0, zSTRING("CAMERA"));
        editConsole->AttachParser(parser);
        editConsole->SetChangedCallback(&zCAICamera::OnModeEdited);
        // Fills the block from the live mode, so the editor starts with the values in use,
        // including changes made with the mouse since the mode was loaded.
        mode.ToBlock(modeBlock);
        // Only an instance of the camera class is ever bound onto the mode block.
        if (IsModeAvailable(currentModeName)) editConsole->OpenInstanceEditor(currentModeName, &modeBlock);
        editConsole->Open();
        return true;
    }
    if (words[0] != "TOGGLE") return false;
    if (words[1] == "NOCLIP") {
        search->collisionOn = !search->collisionOn;
        answer = search->collisionOn ? "Camera collision enabled" : "Camera collision disabled";
        return true;
    }
    if (words[1] == "CAMDEBUG") {
        camDebug = !camDebug;
        // The static copy is what UpdateAI checks, so both must change together.
        camDebugOn = camDebug;
        if (camDebug) {
            CreateDebugMarkers();
            if (target) {
                target->SetVisualAlphaEnabled(true);
                target->SetVisualAlpha(0.1f);
            }
            answer = "visualizing camera control dots enabled";
        } else {
            RemoveDebugMarkers();
            if (target) {
                target->SetVisualAlphaEnabled(false);
                target->SetVisualAlpha(1.0f);
            }
            answer = "visualizing camera control dots disabled";
        }
        return true;
    }
    if (words[1] == "INERTIATARGET") {
        if (tracker->targetInertia == 1) {
            tracker->targetInertia = 10;
            // The hex escape ends at the g, which is no hex digit. A following letter from a to f
            // would be read as part of it.
            answer = "target tr\xe4gheit an";
        } else {
            tracker->targetInertia = 1;
            answer = "target tr\xe4gheit aus";
        }
        // Restarts the target position from its present value, so samples gathered under the
        // previous setting do not carry over.
        tracker->ResetTargetPosition(tracker->targetPosition);
        return true;
    }
    return false;
}
