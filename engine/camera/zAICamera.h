// zCAICamera: the AI object of the session's camera vob. There is one camera
// AI in the program, made on first use (Create) and released by the engine
// shutdown (GlobalCleanup). Every frame it moves its camera vob so that the
// camera follows its target (normally the hero) as the current camera mode
// asks: a mode is an instance of the script class "CCAMSYS" in the camera
// script "system\camera.src" (ranges in metres, angles in degrees, offsets
// in world units). The tracker, the movement and the position search are in
// zAICamera_Core.h.
#pragma once

#include "engine/camera/zAICamera_Core.h"
#include "engine/foundation/zContainer.h"
#include "engine/foundation/zString.h"
#include "engine/script/zScriptBlock.h"
#include "engine/world/zAIBase.h"

#include <cstdint>
#include <cstring>
#include <vector>

class zCScriptParser;
class zCVob;
class zCConsole;
class zCCSCamera;
class zCArchiver;

// The fields of "CCAMSYS" in script order: 20 floats, then 3 ints (92 bytes).
struct zTCamMode {
    float idealRange = 2.0f, minRange = 0, maxRange = 0;
    float idealElevation = 0, minElevation = 0, maxElevation = 0;
    float idealAzimuth = 0, minAzimuth = 0, maxAzimuth = 0;
    float spare1 = 0, spare2 = 0, spare3 = 0;
    float pitchOffset = 0, yawOffset = 0, rollOffset = 0;
    float targetShiftRight = 0, targetShiftUp = 0, targetShiftForward = 0;
    float moveSpeed = 0, turnSpeed = 0;
    int32_t spareFlag1 = 1, spareFlag2 = 1, spareFlag3 = 1;

    static constexpr uint32_t kScriptSize = 92;
    void ToBlock(zCScriptBlock& block) const;
    void FromBlock(const zCScriptBlock& block);
};

// The camera mode names the program knows.
extern const char* const zCAMMODE_NORMAL;
extern const char* const zCAMMODE_RUN;
extern const char* const zCAMMODE_DIALOG;
extern const char* const zCAMMODE_INVENTORY;
extern const char* const zCAMMODE_MELEE;
extern const char* const zCAMMODE_MAGIC;
extern const char* const zCAMMODE_RANGED;
extern const char* const zCAMMODE_SWIM;
extern const char* const zCAMMODE_DIVE;
extern const char* const zCAMMODE_CLIMB;
extern const char* const zCAMMODE_DEATH;
extern const char* const zCAMMODE_LOOK;
extern const char* const zCAMMODE_LOOKBACK;
extern const char* const zCAMMODE_FIRSTPERSON;
extern const char* const zCAMMODE_FALL;
extern const char* const zCAMMODE_THROW;
extern const char* const zCAMMODE_FOCUS;
extern const char* const zCAMMODE_MOBLADDER;

class zCAICamera : public zCAIBase {
    zCLASS_DECLARATION(zCAICamera)
public:
    zCAICamera();
    ~zCAICamera() override;

    // The active camera AI, created on the first call.
    static zCAICamera* Create();
    // The active camera AI or null.
    static zCAICamera* ActiveInstance() { return active; }
    // Releases the active camera AI, the camera script, and the tracker,
    // search and move request (engine shutdown).
    static void GlobalCleanup();
    // A parser holding the camera script to use instead of reading
    // "system\camera.src" (tests and tools); not owned. Null: read the file.
    static zCScriptParser* GetScriptParser() { return parser; }

    // The vob this AI moves; must not be null (a Fault, and nothing changes).
    void SetCameraVob(zCVob* vob);
    zCVob* GetCameraVob() const { return cameraVob; }
    // The vob the camera follows; must not be null (a Fault, and nothing changes).
    void SetTarget(zCVob* vob);
    zCVob* GetTarget() const { return target; }

    // ---- modes ----
    void SwitchMode(const zSTRING& name, std::vector<zCVob*> targets = {});
    bool LoadMode(const zSTRING& name);
    zSTRING GetCurrentModeName() const { return currentModeName; }
    bool IsModeActive(const zSTRING& name) const { return currentModeName == name; }
    // The current mode is the one named (no text is built for the comparison).
    bool InMode(const char* name) const { return std::strcmp(currentModeName.c_str(), name) == 0; }
    // The camera script defines an instance of "CCAMSYS" of that name.
    bool IsModeAvailable(const zSTRING& name);
    void SetTargetList(const std::vector<zCVob*>& targets);
    void ClearTargetList();
    void RemoveTarget(zCVob* vob);
    const std::vector<zCVob*>& GetTargetList() const { return targetList; }

    void SetDialogShotTime(float milliseconds) { dialogShotTime = milliseconds; }

    // ---- per frame ----
    void UpdateAI(zCVob* host, int& removeHost) override;
    bool AcceptsCollisionWith(zCVob* other) override {
        (void)other;
        return true;
    }
    // 0x8000 (target placed directly) or 4 (moved backward) go to the tracker.
    void NotifyEvent(int code);
    // Indoors the zoom is limited; the followed character's AI tells it every frame.
    void SetZoomLimited(bool on);
    float GetClampedRange();
    float GetMinRange() const { return mode.minRange + sizeCorrection; }
    float GetMaxRange() const { return mode.maxRange + sizeCorrection; }
    const zVECTOR3& GetIdealPosition() const { return idealPosition; }
    void CalcIdealPosition();
    void ProcessUserInput();
    void UpdateFollowMode();
    void UpdateFirstPersonMode();
    void UpdateLookMode();
    // Returns the new state when it changed in this call, else 0.
    int UpdateUnderwaterState();

    // ---- console and debug display ----
    bool RunConsoleCommand(const zSTRING& line, zSTRING& answer);
    static void OnModeEdited(const zSTRING& name);
    void CreateDebugMarkers();
    void RemoveDebugMarkers();
    void ShowDebugInfo();

    // Whether the target stands (the first-person camera only leans forward
    // while it does not); installed by the game, default: stands.
    using StandPoseQuery = bool (*)(zCVob* target);
    static StandPoseQuery s_isInStandPose;

    // ---- dialogue shots (zAICamera_Dialog.cpp) ----
    // Reads "DIALOGCAMS.VLK" from the presets directory into the preset list
    // (objects named "CAMERASTART" are dropped); with the switch
    // "CONVERTDIALOGCAMS" the kept presets are written back first.
    static void ReadDialogPresets();
    // Appends the presets of an open archive (up to its end); the count added.
    static int ReadDialogPresetArchive(zCArchiver& arc);
    // Raises the presets' position keys to eye height (25 for "_C" shots, else 40).
    static void RaiseDialogPresetKeys();
    // Empties the preset list (the camera system's clean-up).
    static void ReleaseDialogPresets();
    void InitDialogShotState();
    // A shot around the first two targets: true for a new dialogue, false
    // when the target list changed during one.
    void PlaceDialogShot(bool newDialog);
    // Ends the current shot.
    void ReleaseDialogCam();
    // The first camera of the list with exactly that name, else null.
    static zCCSCamera* FindDialogPreset(const zSTRING& name, const zCArray<zCCSCamera*>& list);
    // Every position key sees partner A.
    bool IsDialogShotFree(zCCSCamera* camera);
    zCCSCamera* GetDialogCam() const { return dialogCam; }
    // The random source of the shot choice (0..32767); null: zRand.
    static int (*s_dialogRandom)();
    zCCSCamera* dialogCam = nullptr;  // one reference
    zCVob* dialogPartnerA = nullptr;  // not counted, valid during a placement
    zCVob* dialogPartnerB = nullptr;  // not counted, valid during a placement

    // ---- state ----
    int32_t camDebug = 0;
    zTCamMode mode;
    std::vector<zCVob*> targetList;
    int32_t targetRefs = 0;
    zCVob* cameraVob = nullptr;  // one reference
    zCVob* target = nullptr;  // one reference
    zSTRING previousModeName;
    int32_t dialogInts[3] = {1, 1, 1};
    float dialogShotTime = 10.0f;
    int32_t identicalListCount = 0;
    int32_t shotCounter = 0, previousShotCounter = 0;
    int32_t sideFlag = 0, shotFlag = 0;
    zSTRING dialogShotName;
    int32_t playerMovable = 1;
    int32_t raysCast = 0;
    // Counts a world ray cast for the camera; while a log is set, the ray
    // (start and vector) is appended to it (benchmarks replay them).
    void NoteRay(const zVECTOR3& start, const zVECTOR3& ray, bool nearest = false) {
        ++raysCast;
        if (rayLog) rayLog->push_back({start, ray, nearest});
    }
    struct LoggedRay {
        zVECTOR3 start, ray;
        bool nearest;
    };
    std::vector<LoggedRay>* rayLog = nullptr;
    int32_t camUnderwater = 0;
    zCVob* poseMarker = nullptr;
    std::vector<zCVob*> dotMarkers;
    zCPathSearch* search = nullptr;
    zCCamTracker* tracker = nullptr;
    zTCamMoveRequest* moveRequest = nullptr;
    zSTRING currentModeName;
    float sizeCorrection = 0;
    float zoom = 0;
    zVECTOR3 idealPosition{0, 0, 0};
    int32_t lookFromHead = 0;
    int32_t zoomLimited = 0;

    // Program-wide switches.
    static int camSysInitPending;
    static int camChangesAllowed;
    static int mouseControlActive;
    static float lastClampedRange;
    static int16_t mouseInvertSign;
    static int camDebugOn;
    // A keyframed camera plays and has the camera.
    static int keyframedCameraPlaying;
    // FIRSTPERSON on the console: set by a first call, a second switches
    // the camera to first person and clears it.
    static int firstPersonRequested;

private:
    friend struct zCAICameraTestAccess;
    // The dialogue camera presets (never destroyed, see its definition).
    static zCArray<zCCSCamera*>& DialogPresets();
    void InitCameraSystem();
    // Forgets the tracker, the search and the move request (and they it).
    void DetachFromCore();
    // The move request towards `to` from where the camera vob stands, looking at the target.
    zTCamMoveRequest& StartLookAtRequest(const zVECTOR3& to);
    void RestoreTargetVisibility();
    void ApplyTargetFade();
    void ClampZoom();
    bool IsMouseTurnMode() const;
    static int ConsoleHandler(const zSTRING& line, zSTRING& reply);

    static zCAICamera* active;  // one reference
    static zCScriptParser* parser;
    static bool ownsParser;
    static zCConsole* editConsole;
    zCScriptBlock modeBlock{zTCamMode::kScriptSize};
};
