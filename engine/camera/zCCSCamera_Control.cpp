// Keyframed camera control: triggers, the camera's event messages, taking
// over and giving back the game camera, the time demo and leaving the world.
#include "engine/camera/zAICamera.h"
#include "engine/camera/zCCSCamera.h"
#include "engine/camera/zCCSCutscene.h"
#include "engine/camera/zCCSProps.h"
#include "engine/foundation/zTimer.h"
#include "engine/frame/zPlayerInfo.h"
#include "engine/render/zCamera.h"
#include "engine/world/zCCSCutscene.h"
#include "engine/world/zWorld.h"

#include <cmath>

namespace {

constexpr int kNotifyTargetPlaced = 0x8000;

}  // namespace

// ---- pending jobs --------------------------------------------------------------------------

void zCCSCamera::AddPendingJob(zCEventMessage* message) {
    if (!message || pendingJobs.Contains(message)) return;
    message->AddReference();
    pendingJobs.Append(message);
}

void zCCSCamera::FinishFirstJob(uint16_t type) {
    for (int i = 0; i < pendingJobs.GetNum(); ++i) {
        zCEventMessage* job = pendingJobs[i];
        if (job->GetSubType() != type) continue;
        job->MarkDeleted();
        pendingJobs.RemoveIndex(i);
        job->Release();
        return;
    }
}

// ---- taking over the game camera ---------------------------------------------------------------

void zCCSCamera::BecomeActive() {
    if (s_activeCam == this) return;
    AddReference();
    if (s_activeCam) s_activeCam->Release();
    s_activeCam = this;
}

void zCCSCamera::TakeOverGameCamera() {
    zCViewCamera* camera = zCViewCamera::activeCam;
    if (s_savedCamState.valid || !camera) return;
    if (zCVob* vob = camera->GetCameraVob()) s_savedCamState.matrix = vob->trafoOSToWS;
    s_savedCamState.fovX = camera->GetFieldOfViewX();
    s_savedCamState.timeFactor = ztimer.motionFactor;
    s_savedCamState.valid = true;
}

void zCCSCamera::TakeReferenceStartPoses() {
    if (posReference) posReferenceStartPose = ReferenceMatrix(posReference);
    if (targetReference) targetReferenceStartPose = ReferenceMatrix(targetReference);
}

void zCCSCamera::FinishTimeDemo() {
    if (timeDemoFrames > 0) timeDemoSum /= static_cast<float>(timeDemoFrames);
    s_timeDemo = 0;
}

// ---- triggers ----------------------------------------------------------------------------------

zCVob* zCCSCamera::FindFocus(zCVob* other, zCVob* instigator) {
    zCVob* focus = instigator;
    zCWorld* world = GetHomeWorld();
    if (autoCamFocusVobName.IsEmpty() || !world) return focus;
    if (autoCamFocusVobName == "_PLAYER") {
        zCPlayerInfo* player = zCPlayerInfo::GetLocalPlayer();
        focus = player ? zDYNAMIC_CAST<zCVob>(player->GetPlayerVob()) : nullptr;
    } else {
        focus = world->LookupVobByName(autoCamFocusVobName);
    }
    return focus ? focus : other;
}

void zCCSCamera::OnTrigger(zCVob* other, zCVob* instigator) {
    zCViewCamera* camera = zCViewCamera::activeCam;
    if (!camera || !camera->GetCameraVob()) {
        triggerDeferred = true;
        if (instigator != deferredInstigator) {
            if (instigator && instigator != this) instigator->AddReference();
            if (deferredInstigator && deferredInstigator != this) deferredInstigator->Release();
            deferredInstigator = instigator;
        }
        return;
    }
    if (triggered) return;
    zCVob* focus = FindFocus(other, instigator);
    for (int list = 0; list < 2; ++list) {
        const bool object = (list == 0 ? camTrjFOR : targetTrjFOR) == zCAMTRJ_KEY_FOR_OBJECT;
        zCArray<zCCamTrj_KeyFrame*>& keys = list == 0 ? posKeys : targetKeys;
        if (object) {
            UseReference(list == 0, focus);
        } else if (keys.GetNum() == 0) {
            auto* key = new zCCamTrj_KeyFrame();
            if (list == 1) key->trafoOSToWS = focus ? focus->trafoOSToWS : trafoOSToWS;
            key->originalPose = key->actualPose = key->trafoOSToWS;
            key->owner = this;
            key->kind = list == 0 ? zCAMTRJ_KEYTYPE_CAM : zCAMTRJ_KEYTYPE_TARGET;
            keys.Append(key);  // the list takes the reference
            InvalidateSplines();
            PrepareSplines();
        }
    }
    auto* play = new zCCSCamera_EventMsg(zCCSCamera_EventMsg::EV_PLAY);
    play->time = totalTime;
    Play(play);
    // A triggered run keeps no PLAY job.
    FinishFirstJob(zCCSCamera_EventMsg::EV_PLAY);
    play->Release();
    // The flag is taken once Play has stopped the run before this one, so
    // that run has given back what it took and this one saves the player's
    // own setting, not the one it held him with.
    if (zCAICamera* ai = zCAICamera::ActiveInstance(); ai && !holdsPlayerMovable) {
        savedPlayerMovable = ai->playerMovable != 0;
        holdsPlayerMovable = true;
        ai->playerMovable = autoCamPlayerMovable ? 1 : 0;
    }
    PutToSleep(false);
    triggered = true;
    untriggered = false;
    if (s_timeDemo) {
        timeDemoSum = 0;
        timeDemoFrames = 0;
    }
}

void zCCSCamera::OnUntrigger(zCVob* other, zCVob* instigator) {
    (void)other, (void)instigator;
    untriggered = true;
    if (s_timeDemo) FinishTimeDemo();
    Stop();
    triggered = false;
}

// ---- messages ------------------------------------------------------------------------------------

void zCCSCamera::UseReference(bool position, zCVob* vob) {
    if (!vob) vob = this;
    SetReference(position ? posReference : targetReference, vob);
    zCPoseSmoother& smoother = position ? posSmoother : targetSmoother;
    smoother.SetPose(vob->trafoOSToWS);
}

void zCCSCamera::ApplyActivate(zCCSCamera_EventMsgActivate* message) {
    switch (message->GetSubType()) {
    case zCCSCamera_EventMsgActivate::EV_DEACTIVATE:
        // A run in progress ends as Stop ends it: the ease keys go and the
        // key times and total time are the authored ones again.
        if (started) Stop();
        csTime = 0;
        splineTime = 0;
        started = false;
        paused = false;
        splinesValid = false;
        SetReference(posReference, nullptr);
        SetReference(targetReference, nullptr);
        posReferenceStartPose = targetReferenceStartPose = zMATRIX4::Identity;
        break;
    case zCCSCamera_EventMsgActivate::EV_SETPOSREFERENCE:
    case zCCSCamera_EventMsgActivate::EV_SETTARGETREFERENCE: {
        UseReference(message->GetSubType() == zCCSCamera_EventMsgActivate::EV_SETPOSREFERENCE, message->referencedVob);
        break;
    }
    default: break;
    }
    message->MarkDeleted();
}

void zCCSCamera::HandleEventMessage(zCEventMessage* message, zCVob* source) {
    (void)source;
    if (auto* activate = zDYNAMIC_CAST<zCCSCamera_EventMsgActivate>(message)) {
        ApplyActivate(activate);
        return;
    }
    if (auto* cutscene = zDYNAMIC_CAST<zCEvMsgCutscene>(message)) {
        if (cutscene->GetSubType() == zCEvMsgCutscene::EV_CS_STOP ||
            cutscene->GetSubType() == zCEvMsgCutscene::EV_CS_INTERRUPT)
            Stop();
        return;
    }
    auto* msg = zDYNAMIC_CAST<zCCSCamera_EventMsg>(message);
    if (!msg) return;
    switch (msg->GetSubType()) {
    case zCCSCamera_EventMsg::EV_PLAY: Play(msg); break;
    case zCCSCamera_EventMsg::EV_PAUSE: Pause(msg); break;
    case zCCSCamera_EventMsg::EV_RESUME:
        if (paused) {
            paused = false;
            msg->MarkDeleted();
        }
        break;
    case zCCSCamera_EventMsg::EV_STOP:
        Stop(msg);
        msg->MarkDeleted();
        break;
    case zCCSCamera_EventMsg::EV_GOTO_KEY: GotoKey(msg); break;
    case zCCSCamera_EventMsg::EV_SETDURATION:
        totalTime = msg->time;
        InvalidateSplines();
        PrepareSplines();
        msg->MarkDeleted();
        break;
    case zCCSCamera_EventMsg::EV_SETTOTIME:
        csTime = msg->time;
        msg->MarkDeleted();
        break;
    default: break;
    }
}

// ---- runs ------------------------------------------------------------------------------------------

void zCCSCamera::Play(zCCSCamera_EventMsg* message) {
    if (!message) return;
    if (s_activeCam && s_activeCam != this) s_activeCam->Stop();
    if (started) {
        if (pendingJobs.Contains(message)) return;
        FinishFirstJob(zCCSCamera_EventMsg::EV_PLAY);
        AddPendingJob(message);
        csTime = 0;
        BecomeActive();
        return;
    }
    BecomeActive();
    // A run is stepped with the world's objects: a camera that sleeps (one
    // read from a savegame, one a cutscene plays) wakes, or its run and
    // the cutscene waiting for it would never end.
    PutToSleep(false);
    const float oldTotal = totalTime;
    csTime = 0;
    speed = 1;
    direction = 1;
    totalTime = message->time == -1.0f ? 10.0f : message->time;
    if (gotoTimeMode) {
        FinishFirstJob(zCCSCamera_EventMsg::EV_GOTO_KEY);
        gotoTimeMode = false;
    }
    started = true;
    // The keys are timed for the run before the ease keys join them (key
    // timing leaves the ease keys alone, so Stop finds the times again).
    if (totalTime != oldTotal) InvalidateSplines();
    PrepareSplines();
    AddEaseKeys();
    PrepareSplines();
    TakeOverGameCamera();
    s_camPlaying = 1;
    TakeReferenceStartPoses();
    AddPendingJob(message);
    if (s_timeDemo) {
        timeDemoSum = 0;
        timeDemoFrames = 0;
    }
    if ((camTrjFOR == zCAMTRJ_KEY_FOR_OBJECT && !posReference) ||
        (targetTrjFOR == zCAMTRJ_KEY_FOR_OBJECT && !targetReference))
        return;
    SetShowVisual(false);
    for (zCCamTrj_KeyFrame* key : posKeys) key->SetShowVisual(false);
    for (zCCamTrj_KeyFrame* key : targetKeys) key->SetShowVisual(false);
    OnFrame();
}

void zCCSCamera::Pause(zCCSCamera_EventMsg* message) {
    paused = true;
    if (message) message->MarkDeleted();
}

void zCCSCamera::GotoKey(zCCSCamera_EventMsg* message) {
    if (!message) return;
    int kind = message->kind == zCAMTRJ_KEYTYPE_UNDEF ? zCAMTRJ_KEYTYPE_CAM : message->kind;
    if (kind != zCAMTRJ_KEYTYPE_CAM && kind != zCAMTRJ_KEYTYPE_TARGET) {
        // No key of that kind to aim at.
        message->MarkDeleted();
        return;
    }
    if (!started) {
        started = true;
        PrepareSplines();
        AddEaseKeys();
        PrepareSplines();
        TakeOverGameCamera();
        if (!GetVisual()) s_camPlaying = 1;
        TakeReferenceStartPoses();
        for (zCCamTrj_KeyFrame* key : posKeys) key->actualPose = key->originalPose;
        BecomeActive();
    }
    const zCArray<zCCamTrj_KeyFrame*>& keys = kind == zCAMTRJ_KEYTYPE_CAM ? posKeys : targetKeys;
    const int index = message->key >= 0 && message->key < keys.GetNum() ? message->key : 0;
    float goal = keys.GetNum() > 0 ? keys[index]->time : 0.0f;
    if (goal == -1.0f) goal = 0.0f;
    if (gotoTimeMode && goal == gotoGoal) {
        // The same goal again: nothing to do, and nothing to wait for.
        message->MarkDeleted();
        return;
    }
    gotoTimeMode = true;
    gotoGoal = goal;
    direction = goal < csTime ? -1.0f : 1.0f;
    if (!(message->time > 0.0f) || !std::isfinite(message->time)) {
        // No time to get there: the camera jumps to the goal at once.
        csTime = goal;
        speed = 1;
        message->MarkDeleted();
        return;
    }
    speed = std::fabs(goal - csTime) / message->time;
    AddPendingJob(message);
}

bool zCCSCamera::Stop(zCCSCamera_EventMsg* message) {
    (void)message;
    if (s_activeCam == this) s_camPlaying = 0;
    if (started) {
        RemoveEaseKeys();
        bool global = false;
        if (zCEventManager* manager = GetEventManager(1))
            if (auto* cutscene = zDYNAMIC_CAST<zCCutscene>(manager->GetCutscene()))
                global = cutscene->GetProperties() && cutscene->GetProperties()->IsGlobal();
        zCViewCamera* camera = zCViewCamera::activeCam;
        if (s_savedCamState.valid) {
            // Field of view and time factor always come back; the camera's
            // place comes back, or the camera AI places the camera itself.
            if (camera) {
                camera->SetFieldOfViewX(s_savedCamState.fovX);
                camera->ComputeFrustumPlanes();
            }
            ztimer.motionFactor = s_savedCamState.timeFactor;
        }
        if (global || !autoCamPlayerMovable || easeFromLastKey) {
            if (s_savedCamState.valid && camera && camera->GetCameraVob())
                camera->GetCameraVob()->SetLocalMatrix(s_savedCamState.matrix);
        } else if (zCAICamera* ai = zCAICamera::ActiveInstance()) {
            ai->NotifyEvent(kNotifyTargetPlaced);
        }
        s_savedCamState.valid = false;
        if (s_timeDemo) FinishTimeDemo();
    }
    FinishFirstJob(zCCSCamera_EventMsg::EV_PLAY);
    FinishFirstJob(zCCSCamera_EventMsg::EV_GOTO_KEY);
    // Only the run that took the player flag gives it back: a stop of a run
    // that never held the player (a dialogue shot, a played path) leaves a
    // held player held.
    if (holdsPlayerMovable)
        if (zCAICamera* ai = zCAICamera::ActiveInstance()) ai->playerMovable = savedPlayerMovable ? 1 : 0;
    holdsPlayerMovable = false;
    savedPlayerMovable = true;
    started = false;
    gotoTimeMode = false;
    speed = 1;
    return true;
}

void zCCSCamera::OnLeaveWorld(zCWorld* world) {
    if (started) Stop();
    zCVob::OnLeaveWorld(world);
    ReleaseKeyLists();
    InvalidateSplines();
    if (s_activeCam == this) {
        s_camPlaying = 0;
        s_activeCam = nullptr;
        Release();
    }
}
