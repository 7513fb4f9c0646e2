// The camera's core beside the camera AI (zAICamera.h):
//
// - zCCamTracker watches the target and the camera vob every frame: the
//   point the camera looks at, the target's head and hips, a smoothed target
//   pose, the target's motion bits, rings of positions from which the target
//   was recently visible; it moves the camera vob (MoveCamera) and closes the
//   frame (FinishFrame).
// - zCPathSearch tests camera positions and lines through the world, keeps
//   the camera in front of walls and its near clip clear of them, and
//   searches a new position from which the target can be seen (FindEvasion)
//   along a list of evasion entries composed for the target's motion.
// - zTCamMoveRequest is the one move handed from the mode steps and the
//   search to the tracker.
//
// All three are program-wide objects made on first use (Instance) and freed
// by ReleaseInstance (the camera AI's GlobalCleanup). Positions are world
// units; angles degrees; azimuth 0 lies straight behind the target, positive
// azimuths to its right. Main thread only; nothing here is re-entrant.
#pragma once

#include "engine/camera/zKBSplines.h"
#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zColor.h"
#include "engine/foundation/zString.h"

#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <vector>

class zCAICamera;
class zCPathSearch;
class zCPolygon;
class zCRayCache;
class zCVob;
class zCWorld;

// Motion bits of the tracker.
enum : int {
    zCAM_TARGET_MOVED_FORWARD = 0x0002,
    zCAM_TARGET_MOVED_BACKWARD = 0x0004,
    zCAM_TARGET_MOVED_LEFT = 0x0008,
    zCAM_TARGET_MOVED_RIGHT = 0x0010,
    zCAM_TARGET_MOVED_UP = 0x0020,
    zCAM_TARGET_MOVED_DOWN = 0x0040,
    zCAM_TARGET_ROTATED_LEFT = 0x0080,
    zCAM_TARGET_ROTATED_RIGHT = 0x0100,
    zCAM_TARGET_MOVED = 0x0800,
    zCAM_TARGET_STAND = 0x1000,
    zCAM_TARGET_ROTATED = 0x2000,
    zCAM_TARGET_ROT_NONE = 0x4000,
    zCAM_TARGET_TELEPORTED = 0x8000,
};

// Kinds of a move request and of a search result.
enum : int {
    zCAM_MOVE_JUMP_ROTATION = 1,  // jump with the given rotation (search: way to last valid blocked)
    zCAM_MOVE_JUMP = 2,  // jump, looking at the target (search: reachable only by a jump)
    zCAM_MOVE_ROTATION = 4,  // ease to the given rotation (search: a pose)
    zCAM_MOVE_LOOK_AT = 16,  // ease, looking at the target (search: acceptable and reachable)
};

// Flags of the camera's world rays; the wall and reach distances.
constexpr int zCAM_TRACE_FLAGS = 0x901;
constexpr float zCAM_RADIUS = 40.0f;

struct zTCamMoveRequest {
    int32_t valid = 0;
    zVECTOR3 fromPosition{0, 0, 0};
    zVECTOR3 toPosition{0, 0, 0};
    zQUATERNION fromRotation{0, 0, 0, 1};
    zQUATERNION toRotation{0, 0, 0, 1};
    int32_t kind = 0;
    int32_t kindsSeen = 0;
    float moveSpeed = 0;
    float turnSpeed = 0;
    std::vector<zVECTOR3> path;  // emptied on creation; not used by the search
    int32_t reserved1 = 0, reserved2 = 0;

    static zTCamMoveRequest* Instance();
    static void ReleaseInstance();
};

// ---------------------------------------------------------------------------

class zCCamTracker {
public:
    static zCCamTracker* Instance();
    static void ReleaseInstance();

    zCCamTracker();
    ~zCCamTracker();

    void SetCameraAI(zCAICamera* ai) { cameraAI = ai; }
    void TargetChanged();
    void CamVobChanged();
    void Update();
    void ApplySmoothing();
    void ResetTargetPosition(const zVECTOR3& p);
    void NotifyEvent(int code) { motionState |= code; }

    // ---- movement (zAICamera_Move.cpp) ----
    void MoveCamera(zTCamMoveRequest& request);
    zMATRIX4 CalcDesiredRotation();
    void HandleTeleport();
    void FinishFrame();

    // ---- geometry about the target position T and the target pose ----
    zVECTOR3 PlaceAtRange(const zVECTOR3& p, float range) const;
    zVECTOR3 PlaceAtAzimuth(const zVECTOR3& p, float azimuth) const;
    zVECTOR3 PlaceAtElevation(const zVECTOR3& p, float elevation) const;
    zVECTOR3 PositionByAngles(float azimuth, float elevation, float range) const;
    float GetAzimuth(const zVECTOR3& p) const;
    float GetElevation(const zVECTOR3& p) const;
    float GetCameraAzimuth() const { return GetAzimuth(cameraPosition); }
    float GetCameraElevation() const { return GetElevation(cameraPosition); }
    float DistanceToTarget(const zVECTOR3& p) const { return (targetPosition - p).Length(); }
    float CameraDistance() const { return (cameraPosition - targetPosition).Length(); }

    // ---- poses for the search and the camera AI ----
    zMATRIX4 GetShoulderPose();
    zMATRIX4 GetFirstPersonPose();
    zMATRIX4 GetPanicPose();

    // ---- remembered positions ----
    // Kind 1 camera, 3 left hip, 4 right hip, 0 or 2 head; others zero.
    zVECTOR3 GetLastValidPosition(int kind) const;
    void ResetValidPositions(const zVECTOR3& p, int kind);
    zVECTOR3 PredictTargetPoint(float seconds);

    // ---- steps of Update (public for the tests) ----
    void CalcPlayerPose();
    void CalcVelocities();
    void SmoothTargetPoint(const zVECTOR3& p);
    void UpdateInertiaTarget(const zVECTOR3& p);
    void ClassifyMotion();
    void SummariseMotion();
    void RecordValidPositions(int kind);
    void AddTrailPoint();

    struct TrailRecord {
        float index;
        zVECTOR3 position;
    };
    struct Ring {
        zVECTOR3 points[3];
        int32_t writeIndex = 0;
        float timer = 0;
    };
    enum {
        RING_HEAD,
        RING_LEFT_HIP,
        RING_RIGHT_HIP,
        RING_CAMERA
    };

    int32_t motionState = zCAM_TARGET_STAND | zCAM_TARGET_ROT_NONE;
    std::vector<std::unique_ptr<TrailRecord>> trail;
    float frameTime = 0;
    zVECTOR3 rawTargetPoint{0, 0, 0}, smoothedTargetPoint{0, 0, 0};
    zVECTOR3 targetPosition{0, 0, 0};
    zVECTOR3 inertiaTarget{0, 0, 0};
    zVECTOR3 lookAtPoint{0, 0, 0};
    zVECTOR3 cameraPosition{0, 0, 0};
    zVECTOR3 smoothedCameraPosition{0, 0, 0};
    zVECTOR3 lastSmoothedTargetPoint{0, 0, 0}, lastRawTargetPoint{0, 0, 0};
    zVECTOR3 predictedTargetPoint{0, 0, 0};
    float predictionTime = 0.5f;
    int32_t targetInertia = 10;
    int32_t cameraInertia = 2;
    int32_t inertiaTargetSamples = 2;
    zCPoseSmoother smootherB;  // the camera's final rotation
    zCPoseSmoother smootherC;  // the target pose's rotation
    Ring rings[4];
    zVECTOR3 headPoint{0, 0, 0}, leftHipPoint{0, 0, 0}, rightHipPoint{0, 0, 0};
    zVECTOR3 smoothedVelocity{0, 0, 0}, lastFrameVelocity{0, 0, 0};
    zVECTOR3 lastTargetPosition{0, 0, 0};
    float lastCameraDistance = 0;
    float cameraInertiaFactor = 0.1f;
    float smootherBRotationFactor = 0;
    float smootherCPositionFactor = 0.2f;
    float smootherCRotationFactor = 0.04f;
    float cameraDistance = 0, distanceSpeed = 0;
    zMATRIX4 inverseTargetPose = zMATRIX4::Identity, targetPose = zMATRIX4::Identity;
    zMATRIX4 inverseCameraMatrix = zMATRIX4::Identity;
    zMATRIX4 lastInverseTargetPose = zMATRIX4::Identity, lastInverseCameraMatrix = zMATRIX4::Identity;
    zMATRIX4 lookOffset = zMATRIX4::Identity, lastGoodCameraMatrix = zMATRIX4::Identity;
    zMATRIX4 fixedPose = zMATRIX4::Identity;
    int32_t poseFlag = 1;
    int32_t mouseLook = 0;
    float sideSignX = 0, sideSignY = 0;
    zCVob* target = nullptr;
    zCVob* cameraVob = nullptr;
    zCAICamera* cameraAI = nullptr;
    zCPathSearch* search = nullptr;

private:
    // The camera vob's matrix as it stands in the running movement phase.
    zMATRIX4 CameraMatrix() const;
    bool InFirstPerson() const;
    mutable zMATRIX4 axesPose{};  // the pose whose horizontal axes are kept below
    mutable zVECTOR3 axesForward{0, 0, 1}, axesRight{1, 0, 0};
    int trailCalls = 0;
};

// ---------------------------------------------------------------------------

struct zTSearchParams {
    int32_t testFlags = 0x16;
    int32_t kind = 1;  // 0x200 first person only; else full evasion
    int32_t minVisibility = 16;
    float minScore = 1.0f;
    int32_t reserved = 0;
    float azimuth = -180.0f, elevation = -89.99999f, range = 1.0f;
    float reservedFloats[4] = {180.0f, 89.99999f, 4.0f, 1.0f};
};

struct zTSearchResult {
    float startAzimuth = 0, startElevation = 0, startRange = 0;
    float azimuth = 0, elevation = 0, range = 0;
    float chosenAzimuth = 0, chosenElevation = 0, chosenRange = 0;
    zMATRIX4 pose = zMATRIX4::Identity;
    int32_t kind = 0;
    int32_t kindsSeen = 0;
    float score = 0;
    zSTRING entryName;
    zSTRING strategyName;
};

struct zTSphereRange {
    float dirAzimuth = 0, dirElevation = 0, dirRange = 0;
    float densityAzimuth = 0, densityElevation = 0, densityRange = 0;
    float startAzimuth = 0, startElevation = 0, startRange = 0;
    float endAzimuth = 0, endElevation = 0, endRange = 0;
    zSTRING loopOrder;  // permutation of "A", "E", "R": the first is the innermost loop
};

struct zTEvasionEntry;
using zTEvasionStrategy = bool (zCPathSearch::*)(zTEvasionEntry& entry);

struct zTEvasionEntry {
    zTEvasionStrategy strategy = nullptr;
    zSTRING name;
    std::vector<zTSphereRange> ranges;
};

struct zTCandidate {
    float freeDistanceSquared = 0;
    zVECTOR3 position{0, 0, 0};
    zMATRIX4 pose = zMATRIX4::Identity;
    int32_t visibility = 0;
    float flagScore = 0, distanceScore = 0, score = 0;
};

class zCPathSearch {
public:
    static zCPathSearch* Instance();
    static void ReleaseInstance();

    zCPathSearch();
    ~zCPathSearch();

    void SetCameraAI(zCAICamera* ai) { cameraAI = ai; }
    void CamVobChanged();
    void TargetChanged();

    bool FindEvasion(const zTSearchParams& params);
    // Failure reasons: 0 none, 1 target hidden, 2 way blocked, 4 look-at
    // point off screen, 8 too near a wall.
    bool CheckPosition(const zVECTOR3& position, int testFlags, int& reason);
    bool CheckPosition(const zVECTOR3& position, int testFlags) {
        int reason = 0;
        return CheckPosition(position, testFlags, reason);
    }
    bool IsLineFree(const zVECTOR3& from, const zVECTOR3& to);
    bool IsNearWall(const zVECTOR3& position);
    bool PullInFrontOfWall(zVECTOR3& position, const zVECTOR3& targetPosition, float distance);
    bool AdjustNearClip(const zVECTOR3& position);
    static const zVECTOR3& NearestPointOnPolygon(const zCPolygon* poly, const zVECTOR3& position);
    // A hit vob that does not block the camera's view.
    static bool IsIgnorableVob(zCVob* vob);

    // ---- evasion list and strategies (zAICamera_Evasion.cpp) ----
    bool BuildEvasionList(std::vector<zTEvasionEntry>& list);
    bool AddIdealCone(std::vector<zTEvasionEntry>& list);
    bool AddMovedEvasion(std::vector<zTEvasionEntry>& list);
    bool AddMovedBackwardEvasion(std::vector<zTEvasionEntry>& list);
    bool AddMovedForwardEvasion(std::vector<zTEvasionEntry>& list);
    bool AddRotatedEvasion(std::vector<zTEvasionEntry>& list);
    bool SearchSphere(zTEvasionEntry& entry);
    bool SearchShoulder(zTEvasionEntry& entry);
    bool SearchPanic(zTEvasionEntry& entry);
    zTCandidate* FindCandidate(float azimuth, float elevation, float range);
    void EvaluateCandidate();
    void ClearCandidates();
    // Hysteresis: whether the previous result stays in place of the new one.
    bool KeepPreviousResult();
    // While on, every evaluated sample (azimuth, elevation, range) is logged.
    bool logEvaluations = false;
    std::vector<zVECTOR3> evaluationLog;
    // Candidates evaluated by searches since the counter was cleared.
    int candidatesEvaluated = 0;
    // The samples one loop of a sphere range takes for a coordinate.
    static int SampleCount(float density, float span, int coordinate);

    zTSearchResult result;
    zTSearchResult previousResult;
    int32_t skipMask = 0;
    zCAICamera* cameraAI = nullptr;
    zCVob* cameraVob = nullptr;
    zCVob* ignoreVob = nullptr;
    zCWorld* world = nullptr;
    int32_t collisionOn = 1;
    zTSearchParams params;
    zCCamTracker* tracker = nullptr;
    zVECTOR3 candidatePosition{0, 0, 0};

private:
    // The three-level cache: azimuth, elevation (a direction with its free
    // distance), range. Keys closer than 1 coincide.
    struct KeyLess {
        bool operator()(float a, float b) const { return static_cast<int>(a - b) < 0; }
    };
    struct Direction {
        using allocator_type = std::pmr::polymorphic_allocator<std::byte>;
        explicit Direction(const allocator_type& a) : byRange(a) {}
        Direction(Direction&& other, const allocator_type& a)
            : freeDistanceSquared(other.freeDistanceSquared),
              byRange(std::move(other.byRange), a) {}
        float freeDistanceSquared = 0;
        std::pmr::map<float, zTCandidate, KeyLess> byRange;
    };
    // The cache lives in a pool that each search empties at once.
    std::pmr::monotonic_buffer_resource candidatePool{64 * 1024};
    std::pmr::map<float, std::pmr::map<float, Direction, KeyLess>, KeyLess> candidates{&candidatePool};
    float defaultNearClip = -1.0f;  // a fresh view camera's near clip, taken once per camera vob

    bool RayHits(const zVECTOR3& from, const zVECTOR3& to, zCVob* ignore, bool nearest, zCRayCache* cache);
    // A ray past the target from `from` to `to` meets something that blocks the view.
    bool Blocks(const zVECTOR3& from, const zVECTOR3& to);
    // The result eases to the last valid position of the head.
    void EaseToLastValid(const zVECTOR3& last, float score, const char* strategy);
    void StoreResultInCache();
    zVECTOR3 PositionOf(const zTSearchResult& r) const;

    static zCRayCache* s_rayCaches[4];
};

// Draws a world-space line through the active camera while the camera debug
// display is on (zAICamera_Debug.cpp).
void DrawCameraDebugLine(const zVECTOR3& from, const zVECTOR3& to, const zRGBA& colour);
// The world position at azimuth, elevation and range about a pose.
zVECTOR3 CalcPositionByAngles(float azimuth, float elevation, float range, const zMATRIX4& pose);
