// Keyframed cameras: class registrations, keys, messages and archive forms.
#include "engine/camera/zCCSCamera.h"

#include "engine/camera/zAICamera.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zArchiverLists.h"
#include "engine/foundation/zError.h"

#include <cmath>

zCLASS_DEFINITION(zCCSCamera, zCVob, 0, 8)
zCLASS_DEFINITION(zCCamTrj_KeyFrame, zCVob, 0, 7)
zCLASS_DEFINITION(zCCSCamera_EventMsg, zCEventMessage, 0, 6)
zCLASS_DEFINITION(zCCSCamera_EventMsgActivate, zCEventMessage, 0, 6)

zCCSCamera* zCCSCamera::s_activeCam = nullptr;
int& zCCSCamera::s_camPlaying = zCAICamera::keyframedCameraPlaying;
int zCCSCamera::s_drawSplines = 0;
int zCCSCamera::s_timeDemo = 0;
zCCSCamera::zTSavedCamState zCCSCamera::s_savedCamState;

namespace {

const char kForChoices[] = "WORLD;OBJECT";
const char kLoopChoices[] = "NONE;RESTART;PINGPONG";
const char kLerpChoices[] = "UNDEF;PATH;PATH_IGNOREROLL;PATH_ROT_SAMPLES";
const char kMotionChoices[] = "UNDEF;SMOOTH;LINEAR;STEP;SLOW;FAST;CUSTOM";
const char kKindChoices[] = "UNDEF;TARGET;CAM";

// An enum read from an archive, held inside its choices (outside values
// fall back to `fallback`).
int ReadChoice(zCArchiver& arc, const char* name, int count, int fallback) {
    const int value = arc.ReadEnum(name);
    return value >= 0 && value < count ? value : fallback;
}

// A float read from an archive; a value that is not finite keeps `fallback`.
float ReadFinite(zCArchiver& arc, const char* name, float fallback) {
    const float value = arc.ReadFloat(name);
    return std::isfinite(value) ? value : fallback;
}

bool AllFinite(const zMATRIX4& m) {
    for (const auto& row : m.m)
        for (float v : row)
            if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace

// ---- keys --------------------------------------------------------------------------------

zCCamTrj_KeyFrame::~zCCamTrj_KeyFrame() { owner = nullptr; }

void zCCamTrj_KeyFrame::WriteToArchive(zCArchiver& arc) {
    zCVob::WriteToArchive(arc);
    arc.WriteFloat("time", time);
    arc.WriteFloat("angleRollDeg", angleRollDeg);
    arc.WriteFloat("camFOVScale", camFOVScale);
    arc.WriteEnum("motionType", kMotionChoices, motionType);
    arc.WriteEnum("motionTypeFOV", kMotionChoices, motionTypeFOV);
    arc.WriteEnum("motionTypeRoll", kMotionChoices, motionTypeRoll);
    arc.WriteEnum("motionTypeTimeScale", kMotionChoices, motionTypeTimeScale);
    arc.WriteGroupBegin("Details");
    arc.WriteFloat("tension", tension);
    arc.WriteFloat("bias", bias);
    arc.WriteFloat("continuity", continuity);
    arc.WriteFloat("timeScale", timeScale);
    arc.WriteBool("timeIsFixed", timeIsFixed);
    arc.WriteGroupEnd("Details");
    if (!arc.InProperties()) arc.WriteRaw("originalPose", &originalPose.m[0][0], sizeof(originalPose.m));
}

void zCCamTrj_KeyFrame::ReadFromArchive(zCArchiver& arc) {
    zCVob::ReadFromArchive(arc);
    time = ReadFinite(arc, "time", -1.0f);
    angleRollDeg = ReadFinite(arc, "angleRollDeg", 0.0f);
    camFOVScale = ReadFinite(arc, "camFOVScale", 1.0f);
    motionType = ReadChoice(arc, "motionType", 7, zCAMTRJ_KEY_MOTION_SMOOTH);
    motionTypeFOV = ReadChoice(arc, "motionTypeFOV", 7, zCAMTRJ_KEY_MOTION_SMOOTH);
    motionTypeRoll = ReadChoice(arc, "motionTypeRoll", 7, zCAMTRJ_KEY_MOTION_SMOOTH);
    motionTypeTimeScale = ReadChoice(arc, "motionTypeTimeScale", 7, zCAMTRJ_KEY_MOTION_SMOOTH);
    tension = ReadFinite(arc, "tension", 0.0f);
    bias = ReadFinite(arc, "bias", 0.0f);
    continuity = ReadFinite(arc, "continuity", 0.0f);
    timeScale = ReadFinite(arc, "timeScale", 1.0f);
    timeIsFixed = arc.ReadBool("timeIsFixed") != 0;
    if (!arc.InProperties()) {
        zMATRIX4 pose = zMATRIX4::Identity;
        arc.ReadRaw("originalPose", &pose.m[0][0], sizeof(pose.m));
        // A damaged matrix is no pose: the identity instead.
        originalPose = AllFinite(pose) ? pose : zMATRIX4::Identity;
    }
    actualPose = originalPose;
    adapted = false;
}

void zCCamTrj_KeyFrame::OnLeaveWorld(zCWorld* world) {
    zCVob::OnLeaveWorld(world);
    zCCSCamera* camera = owner;
    if (!camera) return;
    if (kind == zCAMTRJ_KEYTYPE_CAM && camera->posKeys.Contains(this)) camera->RemovePosKey(this);
    else if (kind == zCAMTRJ_KEYTYPE_TARGET && camera->targetKeys.Contains(this)) camera->RemoveTargetKey(this);
    else return;
    camera->RefreshKeyPoses();
}

// ---- messages ----------------------------------------------------------------------------

zCCSCamera_EventMsg::zCCSCamera_EventMsg(uint16_t type) {
    subType = type;
    time = IsJob() ? 10.0f : -1.0f;
}

zSTRING zCCSCamera_EventMsg::SubTypeName(int type) {
    static const char* const names[] = {"EV_CAM_NOTHING",      "EV_CAM_PLAY",       "EV_CAM_PAUSE",
                                        "EV_CAM_RESUME",       "EV_CAM_STOP",       "EV_CAM_GOTO_KEY",
                                        "EV_CAM_SET_DURATION", "EV_CAM_SET_TO_TIME"};
    return type >= 0 && type < 8 ? zSTRING(names[type]) : zSTRING();
}

void zCCSCamera_EventMsg::WriteToArchive(zCArchiver& arc) {
    zCEventMessage::WriteToArchive(arc);
    switch (subType) {
    case EV_PLAY:
    case EV_SETDURATION:
    case EV_SETTOTIME: arc.WriteFloat("time", time); break;
    case EV_GOTO_KEY:
        arc.WriteFloat("time", time);
        arc.WriteInt("key", key);
        arc.WriteEnum("kfType", kKindChoices, kind);
        break;
    default: break;
    }
}

void zCCSCamera_EventMsg::ReadFromArchive(zCArchiver& arc) {
    zCEventMessage::ReadFromArchive(arc);
    switch (subType) {
    case EV_PLAY:
    case EV_SETDURATION:
    case EV_SETTOTIME: time = ReadFinite(arc, "time", time); break;
    case EV_GOTO_KEY:
        time = ReadFinite(arc, "time", time);
        key = arc.ReadInt("key");
        kind = ReadChoice(arc, "kfType", 3, zCAMTRJ_KEYTYPE_CAM);
        break;
    default: break;
    }
}

zSTRING zCCSCamera_EventMsgActivate::SubTypeName(int type) {
    static const char* const names[] = {"EV_CAM_DEACTIVATE", "EV_CAM_SETPOSREFERENCE", "EV_CAM_SETTARGETREFERENCE"};
    return type >= 0 && type < 3 ? zSTRING(names[type]) : zSTRING();
}

void zCCSCamera_EventMsgActivate::WriteToArchive(zCArchiver& arc) {
    zCEventMessage::WriteToArchive(arc);
    arc.WriteString("refVobName", refVobName);
}

void zCCSCamera_EventMsgActivate::ReadFromArchive(zCArchiver& arc) {
    zCEventMessage::ReadFromArchive(arc);
    refVobName = arc.ReadString("refVobName");
}

// ---- the camera ----------------------------------------------------------------------------

zCCSCamera::zCCSCamera() {
    posSmoother.Reset();
    posSmoother.SetPositionSmoothing(0.2f);
    targetSmoother.Reset();
    targetSmoother.SetPositionSmoothing(0.2f);
}

zCCSCamera::~zCCSCamera() {
    if (s_activeCam == this) {
        Stop();
        s_camPlaying = 0;
        s_activeCam = nullptr;  // the reference that was held is the one being destroyed
    }
    InvalidateSplines();
    if (deferredInstigator && deferredInstigator != this) deferredInstigator->Release();
    deferredInstigator = nullptr;
    SetReference(posReference, nullptr);
    SetReference(targetReference, nullptr);
    for (zCEventMessage* job : pendingJobs) job->Release();
    pendingJobs.EmptyList();
    ReleaseKeyLists();
}

void zCCSCamera::ReleaseKeyLists() {
    for (int i = posKeys.GetNum() - 1; i >= 0; --i) {
        posKeys[i]->owner = nullptr;
        posKeys[i]->Release();
    }
    for (int i = targetKeys.GetNum() - 1; i >= 0; --i) {
        targetKeys[i]->owner = nullptr;
        targetKeys[i]->Release();
    }
    posKeys.EmptyList();
    targetKeys.EmptyList();
}

void zCCSCamera::SetReference(zCVob*& slot, zCVob* vob) {
    if (slot == vob) return;
    // A reference to the camera itself is not counted: it would keep the
    // camera alive for ever.
    if (vob && vob != this) vob->AddReference();
    if (slot && slot != this) slot->Release();
    slot = vob;
}

zCCamTrj_KeyFrame* zCCSCamera::GetPosKey(int index) const {
    return index >= 0 && index < posKeys.GetNum() ? posKeys[index] : nullptr;
}

zCCamTrj_KeyFrame* zCCSCamera::GetTargetKey(int index) const {
    return index >= 0 && index < targetKeys.GetNum() ? targetKeys[index] : nullptr;
}

void zCCSCamera::InsertKey(zCArray<zCCamTrj_KeyFrame*>& keys, zCCamTrj_KeyFrame* key, int kind) {
    if (!key || key->owner) return;
    key->AddReference();
    key->owner = this;
    key->kind = kind;
    key->actualPose = key->originalPose;
    keys.Append(key);
    InvalidateSplines();
    PrepareSplines();
}

void zCCSCamera::RemoveKey(zCArray<zCCamTrj_KeyFrame*>& keys, zCCamTrj_KeyFrame* key) {
    const int i = keys.Search(key);
    if (i < 0) return;
    keys.RemoveAtKeepOrder(i);
    key->owner = nullptr;
    key->Release();
    InvalidateSplines();
    PrepareSplines();
}

void zCCSCamera::InsertPosKey(zCCamTrj_KeyFrame* key) { InsertKey(posKeys, key, zCAMTRJ_KEYTYPE_CAM); }
void zCCSCamera::InsertTargetKey(zCCamTrj_KeyFrame* key) { InsertKey(targetKeys, key, zCAMTRJ_KEYTYPE_TARGET); }
void zCCSCamera::RemovePosKey(zCCamTrj_KeyFrame* key) { RemoveKey(posKeys, key); }
void zCCSCamera::RemoveTargetKey(zCCamTrj_KeyFrame* key) { RemoveKey(targetKeys, key); }

void zCCSCamera::WriteToArchive(zCArchiver& arc) {
    zCVob::WriteToArchive(arc);
    arc.WriteEnum("camTrjFOR", kForChoices, camTrjFOR);
    arc.WriteEnum("targetTrjFOR", kForChoices, targetTrjFOR);
    arc.WriteEnum("loopMode", kLoopChoices, loopMode);
    arc.WriteEnum("splLerpMode", kLerpChoices, splLerpMode);
    arc.WriteBool("ignoreFORVobRotCam", ignoreFORVobRotCam);
    arc.WriteBool("ignoreFORVobRotTarget", ignoreFORVobRotTarget);
    arc.WriteBool("adaptToSurroundings", adaptToSurroundings);
    arc.WriteBool("easeToFirstKey", easeToFirstKey);
    arc.WriteBool("easeFromLastKey", easeFromLastKey);
    arc.WriteFloat("totalTime", totalTime);
    arc.WriteString("autoCamFocusVobName", autoCamFocusVobName);
    arc.WriteBool("autoCamPlayerMovable", autoCamPlayerMovable);
    arc.WriteBool("autoCamUntriggerOnLastKey", autoCamUntriggerOnLastKey);
    arc.WriteFloat("autoCamUntriggerOnLastKeyDelay", autoCamUntriggerOnLastKeyDelay);
    if (!arc.InProperties()) {
        arc.WriteInt("numPos", posKeys.GetNum());
        arc.WriteInt("numTargets", targetKeys.GetNum());
        for (zCCamTrj_KeyFrame* key : posKeys) arc.WriteObject(key);
        for (zCCamTrj_KeyFrame* key : targetKeys) arc.WriteObject(key);
    }
    if (arc.InSaveGame()) {
        arc.WriteBool("paused", paused);
        arc.WriteBool("started", started);
        arc.WriteBool("gotoTimeMode", gotoTimeMode);
        arc.WriteFloat("csTime", csTime);
    }
}

void zCCSCamera::ReadFromArchive(zCArchiver& arc) {
    zCVob::ReadFromArchive(arc);
    camTrjFOR = ReadChoice(arc, "camTrjFOR", 2, zCAMTRJ_KEY_FOR_WORLD);
    targetTrjFOR = ReadChoice(arc, "targetTrjFOR", 2, zCAMTRJ_KEY_FOR_WORLD);
    loopMode = ReadChoice(arc, "loopMode", 3, zCAMTRJ_LOOPMODE_NONE);
    splLerpMode = ReadChoice(arc, "splLerpMode", 4, zSPL_LERP_PATH);
    ignoreFORVobRotCam = arc.ReadBool("ignoreFORVobRotCam") != 0;
    ignoreFORVobRotTarget = arc.ReadBool("ignoreFORVobRotTarget") != 0;
    adaptToSurroundings = arc.ReadBool("adaptToSurroundings") != 0;
    easeToFirstKey = arc.ReadBool("easeToFirstKey") != 0;
    easeFromLastKey = arc.ReadBool("easeFromLastKey") != 0;
    totalTime = ReadFinite(arc, "totalTime", 10.0f);
    autoCamFocusVobName = arc.ReadString("autoCamFocusVobName");
    autoCamPlayerMovable = arc.ReadBool("autoCamPlayerMovable") != 0;
    autoCamUntriggerOnLastKey = arc.ReadBool("autoCamUntriggerOnLastKey") != 0;
    autoCamUntriggerOnLastKeyDelay = ReadFinite(arc, "autoCamUntriggerOnLastKeyDelay", 0.0f);
    // A camera read from an archive never eases back from its last key.
    easeFromLastKey = false;
    if (!arc.InProperties()) {
        ReleaseKeyLists();
        int numPos = 0;
        int numTargets = 0;
        zArcReadCount(arc, "numPos", numPos);
        zArcReadCount(arc, "numTargets", numTargets);
        // The counts only say how many objects to read: the lists grow per
        // object actually read, and the archive's end stops the reading.
        for (int list = 0; list < 2; ++list) {
            const int count = list == 0 ? numPos : numTargets;
            zCArray<zCCamTrj_KeyFrame*>& keys = list == 0 ? posKeys : targetKeys;
            zCObject* object = nullptr;
            for (int i = 0; i < count && zArcReadListObject(arc, object); ++i) {
                if (!object) break;
                auto* key = zDYNAMIC_CAST<zCCamTrj_KeyFrame>(object);
                if (!key || key->owner || posKeys.Contains(key) || targetKeys.Contains(key)) {
                    zERR_WARNING("C: zCCSCamera: a key entry that is no free keyframe was dropped");
                    object->Release();
                    continue;
                }
                key->owner = this;
                key->kind = list == 0 ? zCAMTRJ_KEYTYPE_CAM : zCAMTRJ_KEYTYPE_TARGET;
                keys.Append(key);  // the reference of the read
            }
        }
    }
    if (arc.InSaveGame()) {
        paused = arc.ReadBool("paused") != 0;
        started = arc.ReadBool("started") != 0;
        gotoTimeMode = arc.ReadBool("gotoTimeMode") != 0;
        csTime = ReadFinite(arc, "csTime", 0.0f);
    }
    InvalidateSplines();
}
