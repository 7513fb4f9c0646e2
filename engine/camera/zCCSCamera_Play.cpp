// Keyframed camera playback: key timing, the position and target splines,
// the timing curves and the per-frame step that moves the game camera.
#include "engine/camera/zAICamera.h"
#include "engine/camera/zCCSCamera.h"
#include "engine/foundation/zMathTable.h"
#include "engine/foundation/zTimer.h"
#include "engine/frame/zDisplay.h"
#include "engine/mesh/zMaterial.h"
#include "engine/render/zCamera.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <cmath>

namespace {

// Turns the key lists of a running camera into one pose per frame and moves the game camera there.
// OnFrame advances csTime, TimingTime bends it through a timing curve into splineTime, and the
// position spline gives a pose that is turned to the target, kept out of geometry and passed to
// ApplyToGameCamera. Both splines are a cache guarded by splinesValid, so changed keys show after
// an invalidate followed by PrepareSplines. Key times are settled before AddEaseKeys puts in its
// extra end keys, because RemoveEaseKeys undoes them by plain subtraction.
constexpr float kPi = 3.14159265358979f;
constexpr int kRayFlagsAny = 0x921;
constexpr int kRayFlagsNearest = 0x901;

// One NaN or infinite entry fails the matrix; OnFrame uses this to keep a broken pose away from
// the game camera.
bool IsFinite(const zMATRIX4& m) {
    for (const auto& row : m.m)
        for (float v : row)
            if (!std::isfinite(v)) return false;
    return true;
}

// Keys of these types do not bound a timing range: FindKeysAtTime walks past them, so one curve
// can span several keys.
bool IsSmooth(int motion) { return motion == zCAMTRJ_KEY_MOTION_UNDEF || motion == zCAMTRJ_KEY_MOTION_SMOOTH; }

// The key is allocated here and not kept; callers put it in the list they hand to
// zCKBSpline::Initialize.
zTKBSplineKey* SplineKeyOf(const zMATRIX4& pose, float time, float tension, float continuity, float bias) {
    auto* key = new zTKBSplineKey();
    key->time = time;
    key->position = pose.GetPosition();
    key->rotation.FromMatrix(pose);
    key->tension = tension;
    key->continuity = continuity;
    key->bias = bias;
    return key;
}

// Reads actualPose, not originalPose, so a key moved out of geometry bends the path with it.
zTKBSplineKey* SplineKeyOf(const zCCamTrj_KeyFrame& frame) {
    return SplineKeyOf(frame.actualPose, frame.time, frame.tension, frame.continuity, frame.bias);
}

// A spline through poses at times 0, 1, 2, ... (first and last duplicated).
void BuildUnitTimeSpline(zCKBSpline& spline, const std::vector<zMATRIX4>& poses) {
    // Three poses give key times 0, 0, 1, 2, 2. The vector must not be empty, since front() and
    // back() are read unchecked.
    zCArray<zTKBSplineKey*> list;
    list.Append(SplineKeyOf(poses.front(), 0, 0, 0, 0));
    for (size_t i = 0; i < poses.size(); ++i) list.Append(SplineKeyOf(poses[i], static_cast<float>(i), 0, 0, 0));
    list.Append(SplineKeyOf(poses.back(), static_cast<float>(poses.size() - 1), 0, 0, 0));
    spline.Initialize(list, true);
}

// A zero vector comes back unchanged instead of being divided by its length of 0.
zVECTOR3 Normalized(const zVECTOR3& v) {
    const float length = v.Length();
    return length > 0.0f ? v / length : v;
}

}  // namespace

// Apart from STEP the curves run from 0 at x = 0 to 1 at x = 1, so a range begins and ends on its
// keys. Callers clamp x to [0, 1] first.
float zCamTimingCurveValue(zTCamTimingCurve curve, float x) {
    switch (curve) {
    // Already 1 at x = 0: the camera jumps to the end of the range as soon as it enters it.
    case zCAM_CURVE_STEP: return 1.0f;
    // Half a sine wave, from -90 to 90 degrees, scaled to 0..1: x = 0.25 gives (sin(-45°) + 1) /
    // 2, about 0.146.
    case zCAM_CURVE_EASE_INOUT: return (zTableSin(kPi * x - kPi / 2.0f) + 1.0f) / 2.0f;
    case zCAM_CURVE_EASE_IN: return 1.0f - zTableCos(kPi * x / 2.0f);
    case zCAM_CURVE_EASE_OUT: return zTableSin(kPi * x / 2.0f);
    case zCAM_CURVE_SQUARE_IN: return x * x;
    case zCAM_CURVE_SQUARE_OUT: return 2.0f * x - x * x;
    // Quick at both ends and slow in the middle: x = 0.25 gives (-30° + 90°) / 180°, a third. The
    // clamp keeps rounding from pushing asin out of its domain, which would give NaN.
    case zCAM_CURVE_ARCSINE: return (std::asin(std::clamp(2.0f * x - 1.0f, -1.0f, 1.0f)) + kPi / 2.0f) / kPi;
    // Two straight pieces that meet at 0.25 for x = 0.5, then three times as steep: x = 0.75 gives
    // 0.625.
    case zCAM_CURVE_SLOW_FAST: return x <= 0.5f ? x / 2.0f : 1.5f * x - 0.5f;
    // The mirrored case: the pieces meet at 0.75 for x = 0.5.
    case zCAM_CURVE_FAST_SLOW: return x <= 0.5f ? 1.5f * x : 0.5f * x + 0.5f;
    case zCAM_CURVE_LINEAR:
    default: return x;
    }
}

zTCamTimingCurve zCCSCamera::TimingCurveFor(int start, int end) {
    using C = zTCamTimingCurve;
    // Rows: UNDEF, SMOOTH/LINEAR, STEP/SLOW, FAST, CUSTOM; columns: the end's motion type.
    static const C table[5][7] = {
        {zCAM_CURVE_LINEAR, zCAM_CURVE_LINEAR, zCAM_CURVE_LINEAR, zCAM_CURVE_LINEAR, zCAM_CURVE_LINEAR,
         zCAM_CURVE_LINEAR, zCAM_CURVE_LINEAR},
        {zCAM_CURVE_LINEAR, zCAM_CURVE_LINEAR, zCAM_CURVE_LINEAR, zCAM_CURVE_STEP, zCAM_CURVE_EASE_OUT,
         zCAM_CURVE_SLOW_FAST, zCAM_CURVE_LINEAR},
        {zCAM_CURVE_EASE_INOUT, zCAM_CURVE_EASE_IN, zCAM_CURVE_EASE_IN, zCAM_CURVE_STEP, zCAM_CURVE_EASE_INOUT,
         zCAM_CURVE_SQUARE_IN, zCAM_CURVE_EASE_INOUT},
        {zCAM_CURVE_LINEAR, zCAM_CURVE_FAST_SLOW, zCAM_CURVE_FAST_SLOW, zCAM_CURVE_STEP, zCAM_CURVE_SQUARE_OUT,
         zCAM_CURVE_ARCSINE, zCAM_CURVE_LINEAR},
        {zCAM_CURVE_LINEAR, zCAM_CURVE_LINEAR, zCAM_CURVE_LINEAR, zCAM_CURVE_STEP, zCAM_CURVE_EASE_OUT,
         zCAM_CURVE_LINEAR, zCAM_CURVE_LINEAR},
    };
    // Folds seven start types into five rows. SLOW (4) to FAST (5) reads row 2, column 5, which is
    // SQUARE_IN.
    static const int rowOf[7] = {0, 1, 1, 2, 2, 3, 4};
    // Motion types are plain integers in the keys, so a value outside the enum falls back to
    // linear instead of indexing past the table.
    if (start < 0 || start > 6 || end < 0 || end > 6) return zCAM_CURVE_LINEAR;
    return table[rowOf[start]][end];
}

float zCCSCamera::RealFrameSeconds() {
    // The camera's own timeScale changes motionFactor; dividing it out keeps slow motion from
    // slowing the run itself. A 10 ms frame at factor 0.5 counts as 20 ms.
    float millis = ztimer.motionFactor > 0.0f ? ztimer.frameMillis / ztimer.motionFactor : ztimer.realFrameMillis;
    // A broken frame time counts as no time at all, so csTime stays where it is.
    if (!std::isfinite(millis) || millis < 0.0f) millis = 0.0f;
    return millis * 0.001f;
}

// ---- splines ---------------------------------------------------------------------------------

void zCCSCamera::InvalidatePosSpline() {
    // The flag covers both splines, so the next PrepareSplines rebuilds the target spline too,
    // although just the position spline is emptied here.
    splinesValid = false;
    posSpline.Clear();
}

void zCCSCamera::InvalidateSplines() {
    splinesValid = false;
    posSpline.Clear();
    targetSpline.Clear();
}

// Cheap to call again: nothing happens until an invalidate clears splinesValid.
void zCCSCamera::PrepareSplines() {
    if (splinesValid) return;
    for (int list = 0; list < 2; ++list) {
        // Source 2 means the position keys and 1 the target keys. The target list is scanned
        // second, so it wins when both lists carry a value other than the default.
        const int source = list == 0 ? 2 : 1;
        for (zCCamTrj_KeyFrame* key : list == 0 ? posKeys : targetKeys) {
            if (key->camFOVScale != 1.0f) fovSource = source;
            if (key->angleRollDeg != 0.0f) rollSource = source;
            if (key->timeScale != 1.0f) timeScaleSource = source;
        }
    }
    // With an ease key in the list, retiming would rescale the shifted times, and RemoveEaseKeys
    // could no longer get the old ones back by taking off a second.
    if (autoKeyTiming && !firstEaseAdded && !lastEaseAdded) {
        RetimeKeys(posKeys);
        RetimeKeys(targetKeys);
    }
    posSpline.Clear();
    targetSpline.Clear();
    // A list with fewer than two keys gets no spline; OnFrame then uses the pose of its first key.
    if (posKeys.GetNum() >= 2) BuildSpline(posSpline, posKeys, true);
    if (targetKeys.GetNum() >= 2) BuildSpline(targetSpline, targetKeys, false);
    splinesValid = true;
}

void zCCSCamera::BuildSpline(zCKBSpline& spline, const zCArray<zCCamTrj_KeyFrame*>& keys, bool withInsertion) {
    zCArray<zTKBSplineKey*> list;
    // The end keys go in twice, so n keys make n + 2 entries, plus one if the current pose is
    // inserted. The list must hold at least one key.
    list.Append(SplineKeyOf(*keys[0]));
    for (int i = 0; i < keys.GetNum(); ++i) {
        // Holds for at most one gap, as splineTime must lie strictly between two neighbours: with
        // keys at 0, 5 and 10 and splineTime 6, the extra key goes between the second and third.
        if (withInsertion && csTime > 0.0f && adaptToSurroundings && i > 0 && keys[i - 1]->time < splineTime &&
            splineTime < keys[i]->time) {
            // The camera's current pose, so that the new path passes where it is.
            zMATRIX4 pose = currentPose;
            // currentPose is in world space while the keys of an object camera are relative to the
            // reference, so it is brought into their frame first.
            if (camTrjFOR == zCAMTRJ_KEY_FOR_OBJECT && posReference)
                pose = ReferenceMatrix(posReference).InverseRigid() * currentPose;
            list.Append(SplineKeyOf(pose, splineTime, 0, 0, 0));
        }
        list.Append(SplineKeyOf(*keys[i]));
    }
    list.Append(SplineKeyOf(*keys[keys.GetNum() - 1]));
    spline.Initialize(list, true);
}

// Fits key times to totalTime in one of three ways: scaling when the last key ends elsewhere, even
// spreading when the times are unusable, and arc length when the last key already sits on the
// total. A time of -1 means not set.
void zCCSCamera::RetimeKeys(zCArray<zCCamTrj_KeyFrame*>& keys) {
    const int n = keys.GetNum();
    if (n == 0) return;
    if (n == 1) {
        keys[0]->time = 0;
        return;
    }
    const float total = totalTime;
    const float last = keys[n - 1]->time;
    bool irregular = false;
    for (int i = 0; i < n; ++i)
        if (keys[i]->time == -1.0f || (i > 0 && keys[i]->time < keys[i - 1]->time)) irregular = true;
    auto spread = [&] {
        // Divides by n, not n - 1: four keys over 10 seconds get 0, 2.5, 5 and 7.5, so the last
        // one lies before the total.
        for (int i = 0; i < n; ++i) keys[i]->time = static_cast<float>(i) / static_cast<float>(n) * total;
    };
    if (last != total) {
        // Keys all at 0 under a nonzero total cannot be scaled: spread them.
        if (irregular || last == 0.0f) spread();
        else {
            // Keeps the proportions: times 0, 2, 5 under a total of 10 become 0, 4, 10.
            const float scale = total / last;
            for (zCCamTrj_KeyFrame* key : keys) key->time *= scale;
        }
    } else {
        // Constant speed along the path: times by arc length.
        std::vector<zMATRIX4> poses;
        for (zCCamTrj_KeyFrame* key : keys) poses.push_back(key->actualPose);
        // On this helper path key i sits at time i, so ArcLengthAtTime(i) is the distance
        // travelled up to key i.
        zCKBSpline path;
        BuildUnitTimeSpline(path, poses);
        const float length = path.GetTotalLength();
        // Keys on one spot give a path without length, which cannot be divided by; the negated
        // test catches NaN as well.
        if (!(length > 0.0f) || !std::isfinite(length)) {
            spread();
        } else {
            for (int i = 0; i < n; ++i) {
                // Keys with a fixed time keep it while the others are placed by distance.
                if (last != -1.0f && keys[i]->timeIsFixed) continue;
                // A key 50 units along a path of 200 gets 2.5 seconds of a total of 10.
                keys[i]->time = path.ArcLengthAtTime(static_cast<float>(i)) * total / length;
            }
        }
    }
    // Two neighbours at the same time would leave a segment without duration, so the later one is
    // moved on a little.
    for (int i = 1; i < n; ++i)
        if (keys[i]->time == keys[i - 1]->time) keys[i]->time += 0.0001f;
}

void zCCSCamera::FindKeysAtTime(float t, const zCArray<zCCamTrj_KeyFrame*>& keys, int& s, int& a, int& b) const {
    // Expects keys in time order and at least one of them. The starting value of s is the last
    // segment, which stands when t lies behind the last key.
    const int count = keys.GetNum();
    s = count - 2;
    for (int i = 0; i < count; ++i) {
        const float time = keys[i]->time;
        // A key exactly at t opens its own segment, unless it sits at totalTime. With keys at 0,
        // 4, 10 and a total of 10, t = 4 gives segment 1, and t = 10 gives segment 1 as well
        // through the test below.
        if (time == t && time != totalTime) {
            s = i;
            break;
        }
        if (time > t || time == totalTime) {
            s = i - 1;
            break;
        }
    }
    // The last key opens no segment.
    s = std::clamp(s, 0, std::max(count - 2, 0));
    // Widens the segment over smooth keys on both sides. With types LINEAR, SMOOTH, SMOOTH, SLOW
    // and s = 1 the range becomes keys 0 to 3, so one curve runs through the middle keys without a
    // change of pace.
    a = s;
    while (a > 0 && IsSmooth(keys[a]->motionType)) --a;
    b = std::min(s + 1, count - 1);
    while (b < count - 1 && IsSmooth(keys[b]->motionType)) ++b;
}

// The spline time for camera time t over a key list through the timing
// curve of the range around it; s is the key segment.
float zCCSCamera::TimingTime(float t, const zCArray<zCCamTrj_KeyFrame*>& keys, int& s) {
    int a = 0, b = 0;
    FindKeysAtTime(t, keys, s, a, b);
    const float ta = keys[a]->time;
    const float tb = keys[b]->time;
    const float span = tb - ta;
    // Without this a range of no duration would divide by zero below.
    if (!(span > 0.0f)) return tb;
    const zTCamTimingCurve curve = TimingCurveFor(keys[a]->motionType, keys[b]->motionType);
    // Times outside the range stick to its ends. For a range from 2 to 6 with EASE_INOUT, t = 3 is
    // x = 0.25, the curve gives about 0.146 and the result is about 2.59.
    return ta + span * std::min(zCamTimingCurveValue(curve, std::clamp((t - ta) / span, 0.0f, 1.0f)), 1.0f);
}

void zCCSCamera::InterpolateKeyValues(float t, const zCArray<zCCamTrj_KeyFrame*>& keys, int s, float& fov, float& roll,
                                      float& timeScale, int source) const {
    // Without a following key the caller's values stay as they are.
    if (s + 1 >= keys.GetNum()) return;
    const zCCamTrj_KeyFrame& k0 = *keys[s];
    const zCCamTrj_KeyFrame& k1 = *keys[s + 1];
    const float span = k1.time - k0.time;
    // A segment without duration takes the values of its second key.
    const float v = span > 0.0f ? std::clamp((t - k0.time) / span, 0.0f, 1.0f) : 1.0f;
    // Works on the single segment with the motion types of that one value, so field of view, roll
    // and time scale can run on other curves than the path. A linear change from 1 to 0.5 is 0.75
    // halfway.
    auto lerp = [&](float a, float b, int motionA, int motionB) {
        const float f = std::min(zCamTimingCurveValue(TimingCurveFor(motionA, motionB), v), 1.0f);
        return a + (b - a) * f;
    };
    // A value is written just when this list is its source, so the call for the target keys leaves
    // alone what the position keys supplied.
    if (fovSource == source) fov = lerp(k0.camFOVScale, k1.camFOVScale, k0.motionTypeFOV, k1.motionTypeFOV);
    if (rollSource == source) roll = lerp(k0.angleRollDeg, k1.angleRollDeg, k0.motionTypeRoll, k1.motionTypeRoll);
    if (timeScaleSource == source)
        timeScale = lerp(k0.timeScale, k1.timeScale, k0.motionTypeTimeScale, k1.motionTypeTimeScale);
}

zMATRIX4 zCCSCamera::ReferenceMatrix(zCVob* reference) const {
    // Identity for no reference means that a relative pose is read as a world pose.
    return reference ? reference->trafoOSToWS : zMATRIX4::Identity;
}

zMATRIX4 zCCSCamera::IntoReferenceFrame(const zMATRIX4& pose, zCVob* reference, const zCPoseSmoother& smoother,
                                        const zMATRIX4& startPose, bool ignoreRotation) const {
    (void)reference;
    // Here the camera swings round with the reference as it turns.
    if (!ignoreRotation) return smoother.GetSmoothedPose() * pose;
    // Otherwise the rotation from the start of the run is kept and just the position follows, so a
    // turning vob carries the camera along without swinging it.
    zMATRIX4 frame = startPose;
    frame.SetPosition(smoother.GetAveragedPosition());
    return frame * pose;
}

// ---- per frame -------------------------------------------------------------------------------

void zCCSCamera::OnFrame() {
    zCViewCamera* gameCamera = zCViewCamera::activeCam;
    // A trigger that came before there was a game camera is tried again here until one exists.
    if (triggerDeferred) {
        if (!gameCamera || !gameCamera->GetCameraVob()) return;
        triggerDeferred = false;
        zCVob* instigator = deferredInstigator;
        // The slot is emptied before OnTrigger runs; the reference it held moves to the local and
        // is dropped afterwards. This camera as its own instigator was never counted, so it is not
        // released.
        deferredInstigator = nullptr;
        OnTrigger(instigator, instigator);
        if (instigator && instigator != this) instigator->Release();
    }
    if (started) {
        if (adaptToSurroundings) AdaptKeysToSurroundings();
        // The smoothers are fed while paused too, so they follow a moving reference and hold
        // recent poses when the run resumes.
        if (posReference) posSmoother.AddPose(ReferenceMatrix(posReference));
        if (targetReference) targetSmoother.AddPose(ReferenceMatrix(targetReference));
        if (s_timeDemo) {
            // Sums up frame rates; FinishTimeDemo divides by timeDemoFrames to get the average.
            timeDemoSum += static_cast<float>(CountFramesInLastSecond());
            ++timeDemoFrames;
        }
        if (!paused) {
            if (posKeys.GetNum() == 0) return;
            PrepareSplines();
            const float dt = RealFrameSeconds();
            // Speed is 1 for a normal run. GotoKey sets it to the distance over the wanted time:
            // from 2 to 8 in 3 seconds is speed 2, and direction -1 runs backwards.
            csTime += dt * speed * direction;
            if (!std::isfinite(csTime)) csTime = 0;
            // Overshoot is cut back to the goal. gotoTimeMode stays on, so later frames land here
            // again and the camera holds at the goal.
            if (gotoTimeMode && ((direction > 0 && csTime >= gotoGoal) || (direction < 0 && csTime <= gotoGoal))) {
                csTime = gotoGoal;
                FinishFirstJob(zCCSCamera_EventMsg::EV_GOTO_KEY);
            }
            const int n = posKeys.GetNum();
            // The ease key is the last one, so n - 2 is the last authored key; the camera waits
            // there while the trigger lasts.
            if (triggered && easeFromLastKey && lastEaseAdded && !autoCamUntriggerOnLastKey && !untriggered && n >= 2)
                csTime = std::min(csTime, posKeys[n - 2]->time);
            if (csTime > totalTime) {
                // The last pose stands while the delay runs in real seconds; then the camera
                // untriggers itself, which stops the run.
                if (triggered && autoCamUntriggerOnLastKey) {
                    untriggerTimer += dt;
                    if (untriggerTimer >= autoCamUntriggerOnLastKeyDelay) {
                        untriggerTimer = 0;
                        OnUntrigger(this, this);
                    }
                    return;
                }
                // A camera that is no longer the active one must not loop or end a run on the
                // shared state.
                if (s_activeCam != this) return;
                switch (loopMode) {
                case zCAMTRJ_LOOPMODE_RESTART: csTime = 0; break;
                case zCAMTRJ_LOOPMODE_PINGPONG:
                    // Turns round at the end; the branch for times below 0 turns it forward again,
                    // so the run swings until it is stopped.
                    csTime = totalTime;
                    direction = -1;
                    break;
                default:
                    if (s_camPlaying && s_timeDemo) FinishTimeDemo();
                    if (autoCamUntriggerOnLastKey) s_camPlaying = 0;
                    // The run stays started with its time pinned to the end, so the last pose
                    // holds until Stop, while finishing the jobs lets whoever waits for them go
                    // on.
                    csTime = totalTime;
                    FinishFirstJob(zCCSCamera_EventMsg::EV_PLAY);
                    FinishFirstJob(zCCSCamera_EventMsg::EV_GOTO_KEY);
                    break;
                }
            } else if (csTime < 0.0f) {
                direction = 1;
                csTime = 0;
            }
            if (!started) return;  // the untrigger or a job's sender stopped the run

            // ---- the pose ----
            if (zCAICamera* ai = zCAICamera::ActiveInstance()) ai->UpdateUnderwaterState();
            // The whole answer for a camera with a single position key.
            zMATRIX4 pose = posKeys[0]->actualPose;
            float fovFactor = 1, roll = 0, timeScaleFactor = 1;
            bool rotationSamples = false;
            if (n >= 2 && posSpline.IsBuilt()) {
                int s = 0;
                splineTime = TimingTime(csTime, posKeys, s);
                int mode = splLerpMode;
                // In the ease segments the rotation comes from the keys, as the ease key carries
                // the game camera's own view; aiming at the target there would make the view jump.
                if ((easeToFirstKey && firstEaseAdded && splineTime < posKeys[1]->time) ||
                    (easeFromLastKey && lastEaseAdded && splineTime > posKeys[n - 2]->time))
                    mode = zSPL_LERP_PATH_ROT_SAMPLES;
                rotationSamples = mode == zSPL_LERP_PATH_ROT_SAMPLES;
                posSpline.EvaluatePose(splineTime, pose, mode);
                int vs = 0, va = 0, vb = 0;
                // Uses csTime, not splineTime: the latter already went through the position curve,
                // and these values have curves of their own.
                FindKeysAtTime(csTime, posKeys, vs, va, vb);
                InterpolateKeyValues(csTime, posKeys, vs, fovFactor, roll, timeScaleFactor, 2);
            }
            if (camTrjFOR == zCAMTRJ_KEY_FOR_OBJECT && posReference)
                pose = IntoReferenceFrame(pose, posReference, posSmoother, posReferenceStartPose, ignoreFORVobRotCam);
            const int targets = targetKeys.GetNum();
            if (!rotationSamples && targets > 0) {
                zMATRIX4 targetPose = targetKeys[0]->actualPose;
                if (targets >= 2 && targetSpline.IsBuilt()) {
                    // The first ease key moved the position keys one second on but not the target
                    // keys, so at csTime 3.5 the target is read at 2.5.
                    const float tt = easeToFirstKey && firstEaseAdded ? csTime - 1.0f : csTime;
                    int s = 0;
                    const float targetTime = TimingTime(tt, targetKeys, s);
                    targetSpline.EvaluatePose(targetTime, targetPose, zSPL_LERP_PATH);
                    int vs = 0, va = 0, vb = 0;
                    FindKeysAtTime(tt, targetKeys, vs, va, vb);
                    InterpolateKeyValues(tt, targetKeys, vs, fovFactor, roll, timeScaleFactor, 1);
                }
                if (targetTrjFOR == zCAMTRJ_KEY_FOR_OBJECT && targetReference)
                    targetPose = IntoReferenceFrame(targetPose, targetReference, targetSmoother,
                                                    targetReferenceStartPose, ignoreFORVobRotTarget);
                const zVECTOR3 toTarget = targetPose.GetPosition() - pose.GetPosition();
                // A target on the camera's spot gives no direction: the rotation stays.
                if (toTarget.Length() > 0.0f) pose = LookAlongMatrix(pose.GetPosition(), Normalized(toTarget));
            }

            // ---- apply ----
            bool adapted = false;
            // Comes after aiming, and changes just the position; the rotation found above stays.
            if (adaptToSurroundings) adapted = AdaptPoseToSurroundings(pose) == 0;
            // Roll has to follow the aiming, since LookAlongMatrix builds a new rotation and would
            // discard it.
            if (roll != 0.0f) pose.TurnAboutZ(roll);
            // A pose with a bad number is dropped: the game camera and currentPose keep the last
            // good one.
            if (IsFinite(pose) && std::isfinite(fovFactor) && std::isfinite(timeScaleFactor)) {
                currentPose = pose;
                // currentPose must be set by now, because the rebuilt spline takes it in as an
                // extra key and so continues from the corrected spot.
                if (adapted) {
                    InvalidatePosSpline();
                    PrepareSplines();
                }
                ApplyToGameCamera(pose, fovFactor, timeScaleFactor);
            }
        }
    }
    if (s_drawSplines) DrawSplines();
}

void zCCSCamera::ApplyToGameCamera(const zMATRIX4& pose, float fovFactor, float timeScaleFactor) {
    zCViewCamera* camera = zCViewCamera::activeCam;
    if (!camera) return;
    if (s_savedCamState.valid) {
        // Factors apply to the saved values, not the current ones, or they would pile up frame by
        // frame: a saved 90 with factor 0.5 gives 45 in each frame.
        const float fov = s_savedCamState.fovX * fovFactor;
        const float factor = s_savedCamState.timeFactor * timeScaleFactor;
        if (std::isfinite(fov) && fov > 0.0f && fov < 180.0f) {
            camera->SetFieldOfViewX(fov);
            camera->ComputeFrustumPlanes();
        }
        // A factor of 0 is allowed and freezes scaled time; RealFrameSeconds then falls back to
        // the unscaled frame time, so the run still ends.
        if (std::isfinite(factor) && factor >= 0.0f) ztimer.motionFactor = factor;
    }
    if (zCVob* vob = camera->GetCameraVob()) vob->SetLocalMatrix(pose);
}

// ---- ease keys -------------------------------------------------------------------------------

void zCCSCamera::AddEaseKeys() {
    zCViewCamera* camera = zCViewCamera::activeCam;
    zCVob* cameraVob = camera ? camera->GetCameraVob() : nullptr;
    if (!started || posKeys.GetNum() == 0 || !cameraVob) return;
    // Play gets here before its first OnFrame, so this is still the view from before the run, the
    // one to ease from and back to.
    const zMATRIX4 gameCameraPose = cameraVob->trafoOSToWS;
    zCWorld* world = GetHomeWorld();
    const bool object = camTrjFOR == zCAMTRJ_KEY_FOR_OBJECT && posReference;
    // The keys of an object camera live in the frame of the reference: this lambda takes a world
    // pose into that frame, and worldPose takes a key out of it.
    auto relative = [&](const zMATRIX4& m) { return object ? ReferenceMatrix(posReference).InverseRigid() * m : m; };
    auto worldPose = [&](zCCamTrj_KeyFrame* key) {
        return object ? ReferenceMatrix(posReference) * key->actualPose : key->actualPose;
    };
    // An ease move through a wall is not added. This uses world unchecked, so callers test it
    // first.
    auto blocked = [&](zCCamTrj_KeyFrame* key) {
        const zVECTOR3 from = worldPose(key).GetPosition();
        return world->RayCastAnyIgnoring(from, gameCameraPose.GetPosition() - from, posReference, kRayFlagsAny) != 0;
    };
    // Turns an end key towards its target key, or along the path.
    auto orient = [&](int index, int targetIndex, float pathTime) {
        // In this mode the keys' authored rotations are what gets played, so they must not be
        // overwritten.
        if (splLerpMode == zSPL_LERP_PATH_ROT_SAMPLES) return;
        zCCamTrj_KeyFrame* key = posKeys[index];
        zMATRIX4 m = worldPose(key);
        if (targetKeys.GetNum() > 0) {
            const zCCamTrj_KeyFrame* targetKey = targetKeys[targetIndex];
            const zVECTOR3 targetPos = targetTrjFOR == zCAMTRJ_KEY_FOR_OBJECT && targetReference
                                           ? (ReferenceMatrix(targetReference) * targetKey->actualPose).GetPosition()
                                           : targetKey->actualPose.GetPosition();
            const zVECTOR3 to = targetPos - m.GetPosition();
            if (to.Length() > 0.0f) m = LookAlongMatrix(m.GetPosition(), Normalized(to));
        } else if (posKeys.GetNum() > 1) {
            std::vector<zMATRIX4> poses;
            for (zCCamTrj_KeyFrame* k : posKeys) poses.push_back(worldPose(k));
            zCKBSpline path;
            // Key i lies at time i on this path, which is why callers pass the key's index as
            // pathTime.
            BuildUnitTimeSpline(path, poses);
            path.EvaluatePose(pathTime, m, zSPL_LERP_PATH);
        } else {
            return;
        }
        key->trafoOSToWS = m;
        key->actualPose = key->originalPose = relative(m);
    };
    auto newEaseKey = [&](float time) {
        auto* key = new zCCamTrj_KeyFrame();
        key->trafoOSToWS = gameCameraPose;
        key->time = time;
        // SLOW picks curves that leave and reach the game camera's pose gently.
        key->motionType = key->motionTypeFOV = key->motionTypeRoll = key->motionTypeTimeScale = zCAMTRJ_KEY_MOTION_SLOW;
        key->actualPose = key->originalPose = relative(gameCameraPose);
        key->owner = this;
        key->kind = zCAMTRJ_KEYTYPE_CAM;
        return key;  // the list takes this reference
    };
    if (easeToFirstKey && world && !firstEaseAdded) {
        if (blocked(posKeys[0])) {
            firstEaseBlocked = true;
        } else {
            orient(0, 0, 0.0f);
            // Makes room for the ease second: times 0, 5, 10 become 1, 6, 11, the total grows to
            // 11 and the ease key takes time 0. orient ran before, while index 0 was still the
            // authored key.
            for (zCCamTrj_KeyFrame* key : posKeys) key->time += 1.0f;
            // firstEaseAdded is not set yet, so without this switch the rebuild below would retime
            // the shifted keys.
            autoKeyTiming = false;
            totalTime += 1.0f;
            posKeys.InsertFront(newEaseKey(0.0f));
            InvalidateSplines();
            PrepareSplines();
            autoKeyTiming = true;
            firstEaseBlocked = false;
            firstEaseAdded = true;
        }
    }
    if (easeFromLastKey && world && !lastEaseAdded) {
        const int last = posKeys.GetNum() - 1;
        if (blocked(posKeys[last])) {
            lastEaseBlocked = true;
        } else {
            orient(last, std::max(targetKeys.GetNum() - 1, 0), static_cast<float>(last));
            autoKeyTiming = false;
            // With the last key at 10 and a total of 10 the ease key lands at 11; the maximum
            // keeps it behind the last key when the total is shorter.
            totalTime += 1.0f;
            // The keys keep their times (Stop gives them back), so the ease
            // key is put at the run's end itself: the run arrives at the game
            // camera's pose.
            posKeys.Append(newEaseKey(std::max(totalTime, posKeys[last]->time + 0.0001f)));
            InvalidateSplines();
            PrepareSplines();
            autoKeyTiming = true;
            lastEaseBlocked = false;
            lastEaseAdded = true;
        }
    }
    // RestoreAdaptedKeys returns moved keys to these poses.
    for (zCCamTrj_KeyFrame* key : posKeys) key->originalPose = key->actualPose;
    for (zCCamTrj_KeyFrame* key : targetKeys) key->originalPose = key->actualPose;
}

void zCCSCamera::RemoveEaseKeys() {
    // Undoes AddEaseKeys from the back: a total of 12 with both ease keys goes back to 10.
    // Clearing the flags makes a second call remove nothing.
    if (lastEaseAdded) {
        lastEaseAdded = false;
        const int last = posKeys.GetNum() - 1;
        if (last >= 0) {
            zCCamTrj_KeyFrame* key = posKeys[last];
            posKeys.RemoveIndex(last);
            key->owner = nullptr;
            key->Release();
        }
        totalTime -= 1.0f;
        InvalidateSplines();
    }
    if (firstEaseAdded) {
        firstEaseAdded = false;
        if (posKeys.GetNum() > 0) {
            zCCamTrj_KeyFrame* key = posKeys[0];
            // The remaining keys must stay in time order, so they are moved up rather than
            // swapped.
            posKeys.RemoveAtKeepOrder(0);
            key->owner = nullptr;
            key->Release();
        }
        totalTime -= 1.0f;
        for (zCCamTrj_KeyFrame* key : posKeys) key->time -= 1.0f;
        InvalidateSplines();
    }
    // The times are the authored ones again: no retiming on the way.
    const bool timing = autoKeyTiming;
    autoKeyTiming = false;
    PrepareSplines();
    autoKeyTiming = timing;
}

// ---- keeping out of geometry -----------------------------------------------------------------

int zCCSCamera::AdaptPoseToSurroundings(zMATRIX4& pose) {
    // Without a reference there is no point known to be in the open to pull the camera towards, so
    // the pose stays.
    if (!posReference) return 1;
    zCWorld* world = GetHomeWorld();
    zVECTOR3 p = pose.GetPosition();
    const zVECTOR3 r = ReferenceMatrix(posReference).GetPosition();
    const zVECTOR3 d = p - r;
    if (IsPointInGeometry(p)) {
        PullBackFromObstacle(p, r, kCameraRadius * 0.5f);
        pose.SetPosition(p);
        return 0;
    }
    if (!world || d.Length() <= 0.0f) return 1;
    // Even a camera in free space is moved when something lies between it and the reference.
    if (!world->RayCastAnyIgnoring(r, d, posReference, kRayFlagsAny)) return 1;
    // Stops 20.4 units (40 * 0.51) short of the hit, on the reference's side.
    p = world->GetTraceRayReport().foundIntersection - Normalized(d) * (kCameraRadius * 0.51f);
    pose.SetPosition(p);
    return 0;
}

bool zCCSCamera::IsPointInGeometry(const zVECTOR3& point) {
    zCWorld* world = GetHomeWorld();
    if (!world) return false;
    // Half an edge is 26 units, so the test box measures 52 on a side.
    const float half = kCameraRadius * 0.5f * 1.3f;
    const zVECTOR3 extent(half, half, half);
    const zTAlignedBox3D box(point - extent, point + extent);
    std::vector<zCPolygon*> found;
    world->GetBspTree()->GatherPolysInBox(box, found);
    for (zCPolygon* poly : found) {
        if (!poly) continue;
        // Water does not count as an obstacle, so the camera may pass through its surface.
        if (zCMaterial* material = poly->GetMaterial(); material && material->IsWater()) continue;
        if (poly->IntersectsBox(box)) return true;
    }
    return false;
}

bool zCCSCamera::PullBackFromObstacle(zVECTOR3& point, const zVECTOR3& anchor, float distance) {
    zCWorld* world = GetHomeWorld();
    if (!world || point == anchor) return false;
    const zVECTOR3 dir = Normalized(point - anchor);
    // The ray reaches past the point by the clearance, so a wall just behind it is found as well.
    if (!world->RayCastNearestIgnoring(anchor, point + dir * distance - anchor, posReference, kRayFlagsNearest))
        return false;
    const zVECTOR3 hit = world->GetTraceRayReport().foundIntersection;
    // With a clearance of 20, a hit 100 units away puts the point at 80. A hit 15 units away
    // leaves no room and the point falls back to the anchor, as backing off would carry it beyond.
    point = (hit - anchor).Length() >= distance ? hit - dir * distance : anchor;
    return true;
}

bool zCCSCamera::RestoreAdaptedKeys() {
    if (!posReference) return false;
    bool changed = false;
    const zMATRIX4 frame = camTrjFOR == zCAMTRJ_KEY_FOR_OBJECT ? ReferenceMatrix(posReference) : zMATRIX4::Identity;
    for (zCCamTrj_KeyFrame* key : posKeys) {
        if (!key->adapted) continue;
        // Tested on a copy: the key goes back to its original pose once that pose needs no
        // correction where the reference is now.
        zMATRIX4 pose = frame * key->originalPose;
        if (AdaptPoseToSurroundings(pose) == 1) {
            key->adapted = false;
            key->actualPose = key->originalPose;
            changed = true;
        }
    }
    return changed;
}

void zCCSCamera::AdaptKeysToSurroundings() {
    if (!posReference) return;
    // Keys that fit again are restored before new ones are moved, and both kinds of change share
    // the one rebuild at the end.
    bool changed = RestoreAdaptedKeys();
    if (camTrjFOR == zCAMTRJ_KEY_FOR_OBJECT) {
        const zMATRIX4 frame = ReferenceMatrix(posReference);
        int upcoming = 0;
        for (zCCamTrj_KeyFrame* key : posKeys) {
            if (key->time < csTime) continue;
            // Looks ahead at no more than three keys from csTime on, which bounds the ray and box
            // tests per frame.
            if (++upcoming > 3) break;
            zMATRIX4 pose = frame * key->actualPose;
            if (AdaptPoseToSurroundings(pose) == 0) {
                key->adapted = true;
                // The correction was made in world space, so it is turned back into the frame of
                // the reference.
                key->actualPose = frame.InverseRigid() * pose;
                changed = true;
            }
        }
    }
    if (changed) {
        InvalidateSplines();
        PrepareSplines();
    }
}

void zCCSCamera::RefreshKeyPoses() {
    for (int list = 0; list < 2; ++list) {
        const bool object = (list == 0 ? camTrjFOR : targetTrjFOR) == zCAMTRJ_KEY_FOR_OBJECT;
        zCVob* reference = list == 0 ? posReference : targetReference;
        for (zCCamTrj_KeyFrame* key : list == 0 ? posKeys : targetKeys) {
            // Takes over where the key vobs stand now. Object keys are stored relative to their
            // reference; without one they keep their old pose.
            if (!object) key->actualPose = key->trafoOSToWS;
            else if (reference) key->actualPose = ReferenceMatrix(reference).InverseRigid() * key->trafoOSToWS;
        }
    }
    // Does nothing outside a run, and its flags keep an ease key from being added twice.
    AddEaseKeys();
    InvalidateSplines();
    PrepareSplines();
}

void zCCSCamera::DrawSplines() {
    zCCamTrj_KeyFrame* first = GetPosKey(0);
    if (started) {
        // The first position key's visibility stands for the whole camera, so the loops run just
        // when the state changes.
        if (first && first->GetShowVisual()) {
            for (zCCamTrj_KeyFrame* key : posKeys) key->SetShowVisual(false);
            for (zCCamTrj_KeyFrame* key : targetKeys) key->SetShowVisual(false);
        }
        return;
    }
    if (first && !first->GetShowVisual()) {
        SetShowVisual(true);
        for (zCCamTrj_KeyFrame* key : posKeys) key->SetShowVisual(true);
        for (zCCamTrj_KeyFrame* key : targetKeys) key->SetShowVisual(true);
    }
    for (int list = 0; list < 2; ++list) {
        const zCArray<zCCamTrj_KeyFrame*>& keys = list == 0 ? posKeys : targetKeys;
        if (keys.GetNum() < 2) continue;
        std::vector<zMATRIX4> poses;
        // Draws through the places where the keys were put, not the poses moved out of geometry:
        // white for the camera path, green for the targets.
        for (zCCamTrj_KeyFrame* key : keys) poses.push_back(key->trafoOSToWS);
        zCKBSpline path;
        BuildUnitTimeSpline(path, poses);
        path.Draw(list == 0 ? zRGBA(255, 255, 255) : zRGBA(0, 255, 0), 0.0f);
    }
}
