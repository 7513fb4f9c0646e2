// Keyframed cameras: a camera vob with a list of position keys the camera
// passes through and a list of target keys it looks at. While one plays it
// owns the game camera (the active view camera and its vob): it saves the
// camera's matrix, field of view and the frame timer's time factor when it
// takes over and gives them back when it stops. Runs are started by a
// trigger (an "auto camera" around a focus vob) or by event messages from
// cutscenes, dialogue shots and scripts.
//
// zCCSCamera.cpp holds the data and archive forms, zCCSCamera_Play.cpp the
// per-frame playback, zCCSCamera_Control.cpp triggers and messages.
#pragma once

#include "engine/camera/zKBSplines.h"
#include "engine/foundation/zContainer.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zVob.h"

#include <cstdint>

class zCCSCamera;

enum zTCamTrj_FOR {
    zCAMTRJ_KEY_FOR_WORLD = 0,
    zCAMTRJ_KEY_FOR_OBJECT = 1
};
enum zTCamTrj_LoopMode {
    zCAMTRJ_LOOPMODE_NONE = 0,
    zCAMTRJ_LOOPMODE_RESTART = 1,
    zCAMTRJ_LOOPMODE_PINGPONG = 2
};
enum zTCamTrj_KeyMotionType {
    zCAMTRJ_KEY_MOTION_UNDEF = 0,
    zCAMTRJ_KEY_MOTION_SMOOTH = 1,
    zCAMTRJ_KEY_MOTION_LINEAR = 2,
    zCAMTRJ_KEY_MOTION_STEP = 3,
    zCAMTRJ_KEY_MOTION_SLOW = 4,
    zCAMTRJ_KEY_MOTION_FAST = 5,
    zCAMTRJ_KEY_MOTION_CUSTOM = 6,
};
enum zTCamTrj_KeyType {
    zCAMTRJ_KEYTYPE_UNDEF = 0,
    zCAMTRJ_KEYTYPE_TARGET = 1,
    zCAMTRJ_KEYTYPE_CAM = 2
};

// The timing curves that map a fraction of a key range onto the spline.
enum zTCamTimingCurve {
    zCAM_CURVE_LINEAR,
    zCAM_CURVE_STEP,
    zCAM_CURVE_EASE_INOUT,
    zCAM_CURVE_EASE_IN,
    zCAM_CURVE_EASE_OUT,
    zCAM_CURVE_SQUARE_IN,
    zCAM_CURVE_SQUARE_OUT,
    zCAM_CURVE_ARCSINE,
    zCAM_CURVE_SLOW_FAST,
    zCAM_CURVE_FAST_SLOW,
};
// f(x) of a curve for x in [0, 1].
float zCamTimingCurveValue(zTCamTimingCurve curve, float x);

// One key of a camera trajectory. Its vob matrix is where it was placed;
// originalPose is the recorded pose in the frame of its list, actualPose
// the one the splines are built from (moved out of geometry when adapted).
class zCCamTrj_KeyFrame : public zCVob {
    zCLASS_DECLARATION(zCCamTrj_KeyFrame)
public:
    zCCamTrj_KeyFrame() = default;
    ~zCCamTrj_KeyFrame() override;

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    // Leaves its camera's list (the camera refreshes its keys).
    void OnLeaveWorld(zCWorld* world) override;

    float time = -1;
    float angleRollDeg = 0;
    float camFOVScale = 1;
    int32_t motionType = zCAMTRJ_KEY_MOTION_SMOOTH;
    int32_t motionTypeFOV = zCAMTRJ_KEY_MOTION_SMOOTH;
    int32_t motionTypeRoll = zCAMTRJ_KEY_MOTION_SMOOTH;
    int32_t motionTypeTimeScale = zCAMTRJ_KEY_MOTION_SMOOTH;
    bool timeIsFixed = false;
    float tension = 0;
    float bias = 0;
    float continuity = 0;
    float timeScale = 1;
    zMATRIX4 originalPose = zMATRIX4::Identity;
    zMATRIX4 actualPose = zMATRIX4::Identity;
    bool adapted = false;
    // The camera whose list holds the key. Not counted: the camera holds
    // the key, and a reference back would keep both alive for ever; the
    // camera clears it when the key leaves its list.
    zCCSCamera* owner = nullptr;
    int32_t kind = zCAMTRJ_KEYTYPE_UNDEF;
};

// The commands of a keyframed camera.
class zCCSCamera_EventMsg : public zCEventMessage {
    zCLASS_DECLARATION(zCCSCamera_EventMsg)
public:
    enum zTCamSubType : uint16_t {
        EV_NOTHING = 0,
        EV_PLAY = 1,
        EV_PAUSE = 2,
        EV_RESUME = 3,
        EV_STOP = 4,
        EV_GOTO_KEY = 5,
        EV_SETDURATION = 6,
        EV_SETTOTIME = 7,
        EV_NUM_SUBTYPES = 9,  // subtype 8 has no name
    };

    // Subtype 0 and time 0 (the class factory's message).
    zCCSCamera_EventMsg() = default;
    // Time -1, except PLAY and GOTO_KEY with 10.
    explicit zCCSCamera_EventMsg(uint16_t type);

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    bool IsQueuedJob() override { return IsJob(); }
    int TimingKind() override { return IsJob() ? 1 : 0; }
    void MarkDeleted() override { done = true; }
    bool IsMarkedDeleted() override { return done; }
    int CountSubTypes() override { return EV_NUM_SUBTYPES; }
    zSTRING SubTypeName(int type) override;
    float MinimumDuration() override { return IsJob() ? time : 0.0f; }

    bool IsJob() const { return subType == EV_PLAY || subType == EV_GOTO_KEY; }

    int32_t key = 0;
    float time = 0;
    bool done = false;
    int32_t kind = zCAMTRJ_KEYTYPE_CAM;
};

// Deactivation and the reference vobs of a keyframed camera.
class zCCSCamera_EventMsgActivate : public zCEventMessage {
    zCLASS_DECLARATION(zCCSCamera_EventMsgActivate)
public:
    enum zTCamActivateSubType : uint16_t {
        EV_DEACTIVATE = 0,
        EV_SETPOSREFERENCE = 1,
        EV_SETTARGETREFERENCE = 2,
        EV_NUM_SUBTYPES = 3,
    };
    zCCSCamera_EventMsgActivate() = default;
    explicit zCCSCamera_EventMsgActivate(uint16_t type) { subType = type; }

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    void MarkDeleted() override { done = true; }
    bool IsMarkedDeleted() override { return done; }
    int CountSubTypes() override { return EV_NUM_SUBTYPES; }
    zSTRING SubTypeName(int type) override;
    zSTRING ReferencedVobName() override { return refVobName; }
    void SetReferencedVobName(const zSTRING& name) override { refVobName = name; }
    void SetReferencedVob(zCVob* vob) override { referencedVob = vob; }
    float MinimumDuration() override { return 0.0f; }

    zSTRING refVobName;
    bool done = false;
    zCVob* referencedVob = nullptr;  // not counted
};

class zCCSCamera : public zCVob {
    zCLASS_DECLARATION(zCCSCamera)
public:
    // The camera's clearance from walls (the camera AI's as well).
    static constexpr float kCameraRadius = 40.0f;

    zCCSCamera();
    ~zCCSCamera() override;

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    void OnTrigger(zCVob* other, zCVob* instigator) override;
    void OnUntrigger(zCVob* other, zCVob* instigator) override;
    void HandleEventMessage(zCEventMessage* message, zCVob* source) override;
    void OnFrame() override;
    void OnLeaveWorld(zCWorld* world) override;

    // ---- keys ----
    int GetNumPosKeys() const { return posKeys.GetNum(); }
    int GetNumTargetKeys() const { return targetKeys.GetNum(); }
    // Null when the index is not below the count.
    zCCamTrj_KeyFrame* GetPosKey(int index) const;
    zCCamTrj_KeyFrame* GetTargetKey(int index) const;
    // Appends a key (one reference taken) with this camera as owner; the
    // key's actualPose becomes its originalPose. Splines are rebuilt.
    void InsertPosKey(zCCamTrj_KeyFrame* key);
    void InsertTargetKey(zCCamTrj_KeyFrame* key);
    // Removes a key of that list (its reference dropped).
    void RemovePosKey(zCCamTrj_KeyFrame* key);
    void RemoveTargetKey(zCCamTrj_KeyFrame* key);

    // ---- playback (zCCSCamera_Play.cpp) ----
    void PrepareSplines();
    void InvalidatePosSpline();
    void InvalidateSplines();
    void RetimeKeys(zCArray<zCCamTrj_KeyFrame*>& keys);
    // Segment s and timing range [a, b] of the keys at time t.
    void FindKeysAtTime(float t, const zCArray<zCCamTrj_KeyFrame*>& keys, int& s, int& a, int& b) const;
    static zTCamTimingCurve TimingCurveFor(int startMotion, int endMotion);
    void AddEaseKeys();
    // 1 when the pose was left as it was, 0 when moved out of geometry.
    int AdaptPoseToSurroundings(zMATRIX4& pose);
    void AdaptKeysToSurroundings();
    bool RestoreAdaptedKeys();
    bool IsPointInGeometry(const zVECTOR3& point);
    bool PullBackFromObstacle(zVECTOR3& point, const zVECTOR3& anchor, float distance);
    void RefreshKeyPoses();
    void DrawSplines();

    // ---- control (zCCSCamera_Control.cpp) ----
    void Play(zCCSCamera_EventMsg* message);
    void Pause(zCCSCamera_EventMsg* message);
    void GotoKey(zCCSCamera_EventMsg* message);
    bool Stop(zCCSCamera_EventMsg* message = nullptr);
    static void SetDrawSplines(bool on) { s_drawSplines = on ? 1 : 0; }

    bool IsStarted() const { return started; }
    bool IsPaused() const { return paused; }
    float GetTime() const { return csTime; }
    float GetSplineTime() const { return splineTime; }
    const zMATRIX4& GetCurrentPose() const { return currentPose; }
    float GetTimeDemoAverage() const { return timeDemoSum; }
    int GetNumPendingJobs() const { return pendingJobs.GetNum(); }
    zCEventMessage* GetPendingJob(int i) const { return pendingJobs[i]; }
    zCVob* GetPosReference() const { return posReference; }
    zCVob* GetTargetReference() const { return targetReference; }
    float GetSpeed() const { return speed; }
    float GetDirection() const { return direction; }
    const zCKBSpline& GetPosSpline() const { return posSpline; }
    const zCKBSpline& GetTargetSpline() const { return targetSpline; }

    // ---- authored properties ----
    int32_t camTrjFOR = zCAMTRJ_KEY_FOR_WORLD;
    int32_t targetTrjFOR = zCAMTRJ_KEY_FOR_WORLD;
    int32_t loopMode = zCAMTRJ_LOOPMODE_NONE;
    int32_t splLerpMode = zSPL_LERP_PATH;
    bool ignoreFORVobRotCam = false;
    bool ignoreFORVobRotTarget = false;
    bool adaptToSurroundings = true;
    bool easeToFirstKey = false;
    bool easeFromLastKey = false;
    float totalTime = 10;
    zSTRING autoCamFocusVobName;
    bool autoCamPlayerMovable = true;
    bool autoCamUntriggerOnLastKey = true;
    float autoCamUntriggerOnLastKeyDelay = 0;

    // ---- program-wide state ----
    static zCCSCamera* s_activeCam;  // one reference
    // Set while a keyframed camera drives the game camera (the camera AI,
    // the tracker and the effects read it).
    static int& s_camPlaying;
    static int s_drawSplines;
    static int s_timeDemo;
    struct zTSavedCamState {
        zMATRIX4 matrix = zMATRIX4::Identity;
        float fovX = 0;
        float timeFactor = 1;
        bool valid = false;
    };
    static zTSavedCamState s_savedCamState;

    // The seconds one frame stands for in real time: the frame time divided
    // by the timer's time factor while that is above 0 (the camera itself
    // sets the factor), else the timer's unscaled frame time.
    static float RealFrameSeconds();

private:
    friend class zCCamTrj_KeyFrame;
    void InsertKey(zCArray<zCCamTrj_KeyFrame*>& keys, zCCamTrj_KeyFrame* key, int kind);
    void RemoveKey(zCArray<zCCamTrj_KeyFrame*>& keys, zCCamTrj_KeyFrame* key);
    void FinishFirstJob(uint16_t type);
    void AddPendingJob(zCEventMessage* message);
    void SetReference(zCVob*& slot, zCVob* vob);
    void ApplyActivate(zCCSCamera_EventMsgActivate* message);
    // The reference of the position (or target) keys: the vob, or the
    // camera itself for none; its smoother starts at the vob's pose.
    void UseReference(bool position, zCVob* vob);
    void RemoveEaseKeys();
    void ReleaseKeyLists();
    void TakeOverGameCamera();
    void TakeReferenceStartPoses();
    void BecomeActive();
    void FinishTimeDemo();
    zMATRIX4 ReferenceMatrix(zCVob* reference) const;
    // The pose in the frame of a reference (smoothed or start pose).
    zMATRIX4 IntoReferenceFrame(const zMATRIX4& pose, zCVob* reference, const zCPoseSmoother& smoother,
                                const zMATRIX4& startPose, bool ignoreRotation) const;
    void BuildSpline(zCKBSpline& spline, const zCArray<zCCamTrj_KeyFrame*>& keys, bool withInsertion);
    float TimingTime(float t, const zCArray<zCCamTrj_KeyFrame*>& keys, int& s);
    void InterpolateKeyValues(float t, const zCArray<zCCamTrj_KeyFrame*>& keys, int s, float& fov, float& roll,
                              float& timeScale, int source) const;
    void ApplyToGameCamera(const zMATRIX4& pose, float fovFactor, float timeScaleFactor);
    zCVob* FindFocus(zCVob* other, zCVob* instigator);

    zCVob* posReference = nullptr;  // one reference, or this camera (not counted)
    zCVob* targetReference = nullptr;  // one reference, or this camera (not counted)
    zCArray<zCEventMessage*> pendingJobs;  // one reference each
    zCArray<zCCamTrj_KeyFrame*> posKeys;  // one reference each
    zCArray<zCCamTrj_KeyFrame*> targetKeys;  // one reference each
    bool paused = false;
    bool triggered = false;
    bool untriggered = false;
    bool triggerDeferred = false;
    zCVob* deferredInstigator = nullptr;  // one reference
    bool splinesValid = false;
    bool started = false;
    bool gotoTimeMode = false;
    bool firstEaseBlocked = false;
    bool lastEaseBlocked = false;
    bool firstEaseAdded = false;
    bool lastEaseAdded = false;
    // The camera AI's player flag as this run found it, while this run
    // holds it (only a triggered run takes the flag, and only its own stop
    // gives it back).
    bool savedPlayerMovable = true;
    bool holdsPlayerMovable = false;
    bool autoKeyTiming = true;
    float timeDemoSum = 0;
    int32_t timeDemoFrames = 0;
    float splineTime = 0;
    float csTime = 0;
    float untriggerTimer = 0;
    zMATRIX4 currentPose = zMATRIX4::Identity;
    float direction = 1;
    float gotoGoal = 0;
    float speed = 1;
    int32_t fovSource = 0, rollSource = 0, timeScaleSource = 0;
    zCPoseSmoother posSmoother, targetSmoother;
    zCKBSpline posSpline, targetSpline;
    zMATRIX4 posReferenceStartPose = zMATRIX4::Identity;
    zMATRIX4 targetReferenceStartPose = zMATRIX4::Identity;
};
