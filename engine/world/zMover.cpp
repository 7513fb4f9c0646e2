/*
 * Drives a keyframed mover through four states: closed, opening, open and closing. Triggers,
 * touches, damage and messages end in StartOpening, StartClosing or ReverseMotion, which set the
 * state and hand over to StartMotion. From then on OnFrame calls UpdateMotion, which advances the
 * key parameter through SetToKeyframe and places the vob with ApplyKeyframePose; with a model
 * visual it waits for the transition animation instead. A motion that reaches its end clears
 * advanceDir and calls Arrive, which settles the state, plays the end sound and signals the
 * target. The archive code stores settings and keys, and in savegames the running motion as well.
 */
#include "engine/world/zMover.h"

#include "engine/audio/zSound.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zMathTable.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zCollisionObject.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

zCLASS_DEFINITION(zCEventMover, zCEventMessage, 0, 0)
zCLASS_DEFINITION(zCMover, zCTrigger, 0, 1)

namespace {
// The position of a name in these lists is its enum value, so the order has to match
// zTMoverBehavior, zTPosLerpType and zTSpeedType. "NSTATE_LOOP", for example, stands at index 3,
// the value of zMOVER_NSTATE_LOOP.
constexpr const char* kBehaviorChoices =
    "2STATE_TOGGLE;2STATE_TRIGGER_CTRL;2STATE_OPEN_TIME;NSTATE_LOOP;NSTATE_SINGLE_KEYS";
constexpr const char* kLerpChoices = "LINEAR;CURVE";
constexpr const char* kSpeedChoices =
    "CONST;SLOW_START_END;SLOW_START;SLOW_END;SEG_SLOW_START_END;SEG_SLOW_START;SEG_SLOW_END";
// Seven floats of four bytes: three for the position and four for the rotation.
constexpr uint32_t kKeyframeBytes = 28;
// A key list larger than this in an archive is taken as damage.
constexpr uint32_t kMaxKeyframes = 0xFFFF;

// The whole key of a key parameter, kept in a range where it converts.
int KeyIndexOf(float keyframe) {
    // Written as a negated comparison so that NaN, for which every comparison is false, also gives
    // 0 instead of reaching the integer conversion.
    if (!(keyframe >= 0.0f)) return 0;
    return keyframe < 1e6f ? static_cast<int>(std::floor(keyframe)) : 1000000;
}

// The key step of a direction: -1, 0 or +1.
int NearestInt(float value) { return value >= 0.5f ? 1 : (value <= -0.5f ? -1 : 0); }
}  // namespace

zSTRING zCEventMover::SubTypeName(int type) {
    switch (type) {
    case zEVENT_GOTO_KEY_FIXED_DIRECTLY: return "GOTO_KEY_FIXED_DIRECTLY";
    case zEVENT_DISABLED: return "_DISABLED_";
    case zEVENT_GOTO_KEY_NEXT: return "GOTO_KEY_NEXT";
    case zEVENT_GOTO_KEY_PREV: return "GOTO_KEY_PREV";
    default: return zSTRING();
    }
}

zCMover::zCMover() {
    SelectCollObjectKind(&zCCollObjectComplex::kind);
    SetCollDetStat(false);
    SetStaticVob(true);
    SetIgnoredByTraceRay(false);
    // By default a mover reacts to triggers; touch and damage activate it once their filter flags
    // are set.
    filterFlags |= zFILTER_ON_TRIGGER;
    filterFlags &= ~(zFILTER_ON_TOUCH | zFILTER_ON_DAMAGE);
    ResetRuntimeState();
}

zCMover::~zCMover() {
    StopMovingSound();
    if (soundMoving) soundMoving->Release();
    soundMoving = nullptr;
}

// Puts the mover back to closed at key 0 with no motion, timer or counted triggers. It also
// forgets the model pointer and the moving sound, so ReadFromArchive has to fetch both again
// afterwards.
void zCMover::ResetRuntimeState() {
    actKeyPosDelta = zVECTOR3(0, 0, 0);
    actKeyframeF = 0.0f;
    actKeyframe = 0;
    nextKeyframe = 0;
    moveSpeedUnit = 0.0f;
    advanceDir = 0.0f;
    numTriggerEvents = 0;
    stayOpenTimeDest = 0.0f;
    moverState = zMOVER_STATE_CLOSED;
    model = nullptr;
    autoRotate = 0;
    if (soundMoving) {
        StopMovingSound();
        soundMoving->Release();
        soundMoving = nullptr;
    }
}

// ---- sounds ------------------------------------------------------------------------

void zCMover::PlaySound(const zSTRING& name) {
    if (name.IsEmpty() || !g_soundSystem) return;
    // Names come from level files: they go through the sound system's own
    // lookup, which only reads below the data root.
    g_soundSystem->Start3DFromFile(name, this, zMOVER_SOUND_SLOT, nullptr);
}

// Needed after sfxMoving changes, because StartMovingSound keeps using an existing sound object
// and would go on playing the old one. A loop that is running is halted and not started again
// here.
void zCMover::RefreshMovingSound() {
    if (soundMoving) {
        StopMovingSound();
        soundMoving->Release();
        soundMoving = nullptr;
    }
    if (!sfxMoving.IsEmpty() && g_soundSystem) soundMoving = g_soundSystem->CreateSoundFromFile(sfxMoving);
}

void zCMover::StartMovingSound() {
    if (!g_soundSystem) return;
    // Creates the sound on first use if RefreshMovingSound has not done so. The object is then
    // kept for later runs, and its reference is given back by the destructor, a reset or a
    // refresh.
    if (!soundMoving && !sfxMoving.IsEmpty()) soundMoving = g_soundSystem->CreateSoundFromFile(sfxMoving);
    if (!soundMoving) return;
    zTSound3DState state;
    state.loopMode = 1;
    soundMovingHandle = g_soundSystem->PlaySound3D(soundMoving, this, zMOVER_MOVING_SOUND_SLOT, &state);
}

void zCMover::StopMovingSound() {
    // A handle of 0 means that no loop is running, which makes repeated calls harmless.
    if (soundMovingHandle != 0 && g_soundSystem) g_soundSystem->Halt(soundMovingHandle);
    soundMovingHandle = 0;
}

// ---- state machine -------------------------------------------------------------------

void zCMover::StartOpening() {
    PutToSleep(false);
    // The state is set before the motion starts because Arrive reads it to tell which end was
    // reached.
    moverState = zMOVER_STATE_OPENING;
    StartMotion(0.0f, 1.0f);
    PlaySound(sfxOpenStart);
    StartMovingSound();
}

void zCMover::StartClosing() {
    PutToSleep(false);
    moverState = zMOVER_STATE_CLOSING;
    // Closing starts at the last key and runs backward: with four keys the parameter goes from 3
    // down to 0.
    StartMotion(static_cast<float>(keyframes.empty() ? 0 : keyframes.size() - 1), -1.0f);
    PlaySound(sfxCloseStart);
    StartMovingSound();
}

void zCMover::Unlock(zCVob* other) {
    // Unlocking works in the closed state alone. If respondToVobName is set, the vob must also
    // carry that name; with an empty name any activator will do.
    if (!moverLocked || moverState != zMOVER_STATE_CLOSED) return;
    if (!respondToVobName.IsEmpty() && (!other || other->GetObjectName() != respondToVobName)) return;
    PlaySound(sfxUnlock);
    moverLocked = 0;
    if (modelAniMode == 1 && model) model->PlayAniByName("T_LOCKED_2_UNLOCKED");
}

// ---- model mode ----------------------------------------------------------------------

void zCMover::TakeModelFromVisual() {
    // The cast gives null for any other kind of visual, which switches back to moving by
    // keyframes.
    model = zDYNAMIC_CAST<zCModel>(visual);
    modelAniMode = model ? 1 : 0;
}

void zCMover::SetVisual(zCVisual* newVisual) {
    // The base class call comes first, since TakeModelFromVisual reads the visual it has set.
    zCTrigger::SetVisual(newVisual);
    TakeModelFromVisual();
    if (model) model->PlayAniByName(moverLocked ? "S_LOCKED" : "S_UNLOCKED");
}

void zCMover::StartModelAnimation(float keyframe, float direction) {
    const int k = static_cast<int>(keyframe);
    if (IsTwoState()) {
        // Key 0 stands for closed and any other key for open; direction 0 picks the resting
        // animation instead of the transition. Closing a mover with three keys starts at key 2 and
        // so plays "T_OPEN_2_CLOSED".
        const char* name = k == 0 ? (direction == 0.0f ? "S_CLOSED" : "T_CLOSED_2_OPEN")
                                  : (direction == 0.0f ? "S_OPEN" : "T_OPEN_2_CLOSED");
        model->PlayAniByName(name);
    } else if (moverBehavior == zMOVER_NSTATE_LOOP || moverBehavior == zMOVER_NSTATE_SINGLE_KEYS) {
        const zCModelPrototype* proto = model->GetModelProto();
        // With the N-state behaviours the key number itself is the animation id, so it is checked
        // against the number of animations first.
        if (proto && k >= 0 && k < proto->GetNumAni()) model->PlayAniById(k);
    }
}

bool zCMover::ModelPlaysTransition() const {
    for (const char* name : {"T_OPEN_2_CLOSED", "T_CLOSED_2_OPEN"}) {
        const zCModelAni* ani = model->LookupAni(model->ResolveAniName(name));
        if (ani && model->IsAniPlaying(ani)) return true;
    }
    return false;
}

// Common entry for triggers, touches and damage. A locked mover answers the wrong vob with the
// sfxUseLocked sound; the right one unlocks it and, in the same call, goes on to activate it.
void zCMover::TriggerMover(zCVob* other) {
    if (moverLocked && !respondToVobName.IsEmpty() && (!other || other->GetObjectName() != respondToVobName)) {
        PlaySound(sfxUseLocked);
        return;
    }
    if (!IsActivatable(other)) return;
    if (moverLocked) {
        Unlock(other);
        // Unlock refuses while the mover is not closed, so the lock has to be tested again before
        // going on.
        if (moverLocked) return;
    }
    const bool moving = moverState == zMOVER_STATE_OPENING || moverState == zMOVER_STATE_CLOSING;
    switch (moverBehavior) {
    case zMOVER_2STATE_TOGGLE:
        if (moverState == zMOVER_STATE_CLOSED) StartOpening();
        else if (moverState == zMOVER_STATE_OPEN) StartClosing();
        else ReverseMotion();
        break;
    case zMOVER_2STATE_TRIGGER_CTRL:
        // Counts the triggers that hold the mover open; OnUntrigger takes them off again. After
        // two triggers the first untrigger leaves 1 and the mover stays open, the second leaves 0
        // and it closes.
        ++numTriggerEvents;
        if (moverState == zMOVER_STATE_CLOSED) StartOpening();
        break;
    // A new activation while open restarts the waiting time: with 2 seconds, opened at 10000 ms
    // and activated again at 11000 ms, it closes at 13000 ms instead of 12000 ms. If no time is
    // pending, the value 1 lies in the past, so the next OnFrame closes the mover.
    case zMOVER_2STATE_OPEN_TIME:
        if (moverState == zMOVER_STATE_CLOSED) StartOpening();
        else if (moving) ReverseMotion();
        else if (stayOpenTimeDest != 0.0f) stayOpenTimeDest = ztimer.totalMillis + stayOpenTimeSec * 1000.0f;
        else stayOpenTimeDest = 1.0f;
        break;
    case zMOVER_NSTATE_LOOP:
        // A loop moving by keyframes does not arrive by itself, so later activations turn it
        // round.
        if (advanceDir == 0.0f) StartOpening();
        else ReverseMotion();
        break;
    default: break;  // single keys: messages only; unknown behaviours: nothing
    }
}

void zCMover::OnTrigger(zCVob*, zCVob* instigator) {
    if (IsEnabled() && HasFilter(zFILTER_ON_TRIGGER)) TriggerMover(instigator);
}

void zCMover::OnUntrigger(zCVob*, zCVob*) {
    if (!IsEnabled() || moverBehavior != zMOVER_2STATE_TRIGGER_CTRL) return;
    --numTriggerEvents;
    if (numTriggerEvents > 0) return;
    // Once no trigger is left, a mover still opening turns back from where it is; an open one
    // closes from the last key.
    if (moverState == zMOVER_STATE_OPENING) ReverseMotion();
    else if (moverState == zMOVER_STATE_OPEN) StartClosing();
}

void zCMover::OnTouch(zCVob* other) {
    // A vob standing on a carrying mover rides along as its child.
    if (autoLinkEnabled && other) zCVob::AutoLinkToMover(other, this);
    if (!IsEnabled() || !other) return;
    // While the mover is in motion a touch is a collision with something in its way: it may deal
    // damage but does not count as an activation.
    if (GetSleepMode() != zVOB_SLEEPING && advanceDir != 0.0f) {
        if (touchBlockerDamage > 0.0f) {
            if (zCEventManager* manager = other->GetEventManager())
                manager->OnDamage(this, this, touchBlockerDamage, 1, zVECTOR3(0, 0, 0));
        }
        return;
    }
    if (HasFilter(zFILTER_ON_TOUCH)) TriggerMover(other);
}

void zCMover::OnDamage(zCVob*, zCVob* source, float damage, int, const zVECTOR3&) {
    if (IsEnabled() && HasFilter(zFILTER_ON_DAMAGE) && damage > 0.0f && damage > damageThreshold) TriggerMover(source);
}

void zCMover::HandleEventMessage(zCEventMessage* message, zCVob*) {
    if (!message) return;
    // Called before the message type is examined, so enabling and disabling work for every
    // behaviour.
    const bool common = HandleEnableMessage(message);
    if (auto* move = zDYNAMIC_CAST<zCEventMover>(message)) {
        // Key messages are dropped, not queued, while the mover is still moving.
        if (advanceDir != 0.0f || moverBehavior != zMOVER_NSTATE_SINGLE_KEYS) return;
        const int n = static_cast<int>(keyframes.size());
        int target = move->gotoFixedKeyframe;
        switch (move->GetSubType()) {
        case zCEventMover::zEVENT_GOTO_KEY_FIXED_DIRECTLY:
        case zCEventMover::zEVENT_DISABLED: break;
        // Next and previous wrap at the ends, while a fixed key is clamped below. With four keys,
        // next from key 3 gives (3 + 1) % 4 = 0, previous from key 0 gives 3, and a fixed key 9
        // gives 3.
        case zCEventMover::zEVENT_GOTO_KEY_NEXT: target = n > 0 ? (KeyIndexOf(actKeyframeF) + 1) % n : 0; break;
        case zCEventMover::zEVENT_GOTO_KEY_PREV:
            target = KeyIndexOf(actKeyframeF) - 1;
            if (target < 0) target = n - 1;
            break;
        default: return;
        }
        // The upper bound is applied first: with an empty list it yields -1, which the second test
        // turns into 0.
        if (target > n - 1) target = n - 1;
        if (target < 0) target = 0;
        // Has to be set before StartMotion, because SetToKeyframe keeps this target for single
        // keys. The direction is +1 even towards a lower key, since the parameter only measures
        // progress: from key 3 to key 1 it runs from 3.0 towards 4.0 and is then set to 1.0.
        nextKeyframe = target;
        PutToSleep(false);
        moverState = zMOVER_STATE_OPENING;
        StartMotion(actKeyframeF, 1.0f);
        return;
    }
    if (!common || message->GetSubType() != zCEventCommon::zEVENT_RESET) return;
    if (moverBehavior == zMOVER_2STATE_TOGGLE) {
        if (moverState == zMOVER_STATE_OPEN) StartClosing();
        else ReverseMotion();
    } else if (moverBehavior == zMOVER_NSTATE_SINGLE_KEYS && advanceDir == 0.0f) {
        PutToSleep(false);
        moverState = zMOVER_STATE_OPENING;
        nextKeyframe = 0;
        StartMotion(actKeyframeF, 1.0f);
    }
}

void zCMover::OnFrame() {
    // A time of 0 means that no closing is pending. It is cleared before StartClosing so that one
    // wait closes the mover once.
    if (moverState == zMOVER_STATE_OPEN && stayOpenTimeDest != 0.0f && ztimer.totalMillis >= stayOpenTimeDest) {
        stayOpenTimeDest = 0.0f;
        StartClosing();
    }
    UpdateMotion();
}

bool zCMover::AcceptsCollisionWith(zCVob* other) {
    if (!other) return true;
    if (zDYNAMIC_CAST<zCTriggerBase>(other)) return false;
    if (other->GetStaticVob()) return false;
    // Vobs that are children of another vob, riders linked to this mover among them, are not
    // collided with.
    if (other->GetParentVob()) return false;
    // A carrying mover collides only with what stands on it.
    if (autoLinkEnabled && !zCVob::IsStandingOnMover(other, this)) return false;
    return true;
}

// ---- motion ---------------------------------------------------------------------------

int zCMover::WrapKey(int index) const {
    const int n = static_cast<int>(keyframes.size());
    if (n <= 0) return 0;
    // Steps off one end come back at the other, as a loop needs; this is not a modulo, so with
    // three keys both 3 and 5 give 0. An empty list gives 0 as well, so callers must check for
    // keys before indexing.
    if (index < 0) return n - 1;
    if (index >= n) return 0;
    return index;
}

void zCMover::StartMotion(float keyframe, float direction) {
    advanceDir = direction;
    if (modelAniMode == 1 && model) {
        StartModelAnimation(keyframe, direction);
        return;
    }
    // In keyframe mode a non-zero direction only prepares the segment and its speed here; the vob
    // moves with the next UpdateMotion. Direction 0 also applies the pose at once, which is how a
    // freshly loaded mover gets to its first key.
    SetToKeyframe(keyframe);
    if (direction == 0.0f) {
        SetToKeyframe(actKeyframeF);
        ApplyKeyframePose();
    }
}

void zCMover::ReverseMotion() {
    // Only the two-state behaviours swap the state. An N-state mover stays in the opening state
    // whichever way it runs.
    if (IsTwoState()) {
        if (moverState == zMOVER_STATE_OPENING) moverState = zMOVER_STATE_CLOSING;
        else if (moverState == zMOVER_STATE_CLOSING) moverState = zMOVER_STATE_OPENING;
    }
    StartMotion(actKeyframeF, -advanceDir);
    if (modelAniMode == 1 && model) {
        // The running animations turn round: forward ones play backward, the
        // others forward.
        for (int i = 0; i < model->GetNumActiveAnis(); ++i)
            if (zCModelAniInst* inst = model->GetActiveAni(i)) inst->SetDirection(inst->dir > 0 ? 1 : 0);
    }
}

void zCMover::UpdateMotion() {
    if (advanceDir == 0.0f) return;
    if (modelAniMode == 1 && model) {
        // The animation moves the visual; the mover arrives when it ends.
        if (!ModelPlaysTransition()) {
            // Cleared first, so that the mover already counts as standing when Arrive signals the
            // target.
            advanceDir = 0.0f;
            Arrive();
        }
        return;
    }
    if (keyframes.empty()) return;
    // The step is measured in keys: 16 ms at 0.001 keys per millisecond moves the parameter by
    // 0.016, or -0.016 when running backward.
    const float step = advanceDir * ztimer.frameMillis * moveSpeedUnit;
    // A closing door does not shut on a character standing in its way. One
    // that closes because its triggers ended waits until the way is free
    // (opened again, it would stay open with none left); the others open
    // again, as a second activation while closing would have them.
    if (moverState == zMOVER_STATE_CLOSING && IsTwoState() && ShutsOnACharacter(step)) {
        if (moverBehavior != zMOVER_2STATE_TRIGGER_CTRL) ReverseMotion();
        // Nothing moves in this frame. A trigger-controlled mover tests again on the next one,
        // while the others start back from the same place.
        return;
    }
    SetToKeyframe(actKeyframeF + step);
    ApplyKeyframePose();
}

bool zCMover::ShutsOnACharacter(float step) {
    zCWorld* world = GetHomeWorld();
    if (!world || !world->GetBspTree() || keyframes.size() < 2) return false;
    // The box the mover sweeps on its next step along its segment.
    zTAlignedBox3D swept = GetBBox3DWorld();
    zTAlignedBox3D ahead = swept;
    // actKeyPosDelta already points from the key being left to the one being approached, so the
    // negative step of a closing mover must lose its sign. A delta of 200 cm downward and a step
    // of -0.05 shift the box 10 cm down.
    ahead.Translate(actKeyPosDelta * std::fabs(step));
    swept.Merge(ahead);
    std::vector<zCVob*> found;
    world->GetBspTree()->GatherVobsInBox(swept, found, this);
    for (zCVob* vob : found) {
        // Characters that collide with others; not one riding on the mover.
        if (!vob || vob->CharacterKind() == 0 || !vob->GetCollDetDyn() || vob->GetParentVob() == this) continue;
        if (swept.IsIntersecting(vob->GetBBox3DWorld())) return true;
    }
    return false;
}

void zCMover::SetToKeyframe(float kf) {
    const int n = static_cast<int>(keyframes.size());
    // A segment needs two keys. With fewer, neither the parameter nor the direction changes and
    // Arrive is not called.
    if (n <= 1) return;
    actKeyframeF = kf;
    const bool twoState = IsTwoState();
    if (advanceDir > 0.0f) {
        if (twoState) {
            // At the last key the parameter is held exactly there and the direction cleared, which
            // leads to Arrive at the end of this method.
            if (kf >= n - 1) {
                actKeyframeF = static_cast<float>(n - 1);
                advanceDir = 0.0f;
            }
        } else if (moverBehavior == zMOVER_NSTATE_LOOP) {
            // Between n - 1 and n the loop travels from the last key back to key 0, so it restarts
            // at n and not at n - 1.
            if (kf >= n) actKeyframeF = 0.0f;
        } else if (moverBehavior == zMOVER_NSTATE_SINGLE_KEYS) {
            // The segment is done once the parameter leaves the whole number it started from. It
            // then jumps to the target's number, which need not be the following one: from key 1
            // to key 4 it runs from 1.0 to just under 2.0 and becomes 4.0.
            if (std::floor(kf) != static_cast<float>(actKeyframe)) {
                actKeyframeF = static_cast<float>(nextKeyframe);
                advanceDir = 0.0f;
            }
        }
    } else {
        if (twoState) {
            if (kf < 0.0f) {
                actKeyframeF = 0.0f;
                advanceDir = 0.0f;
            }
        } else if (moverBehavior == zMOVER_NSTATE_LOOP) {
            // Stays just below n so that the backward loop enters the closing segment: the key
            // being left wraps to 0 and the next one is n - 1.
            if (kf < 0.0f) actKeyframeF = static_cast<float>(n) - 0.00001f;
        } else if (moverBehavior == zMOVER_NSTATE_SINGLE_KEYS) {
            if (kf <= static_cast<float>(nextKeyframe)) {
                actKeyframeF = static_cast<float>(nextKeyframe);
                advanceDir = 0.0f;
            }
        }
    }
    // A damaged or hand-set parameter outside the key range is brought into it.
    if (!std::isfinite(actKeyframeF) || actKeyframeF < 0.0f) actKeyframeF = 0.0f;
    if (actKeyframeF > static_cast<float>(n)) actKeyframeF = static_cast<float>(n - 1);
    // Rounds against the direction of travel, so that actKeyframe is the key being left. At 1.4
    // the mover goes from key 1 to 2 when running forward and from key 2 to 1 when running
    // backward.
    const float whole = advanceDir > 0.0f ? std::floor(actKeyframeF) : std::ceil(actKeyframeF);
    actKeyframe = WrapKey(static_cast<int>(whole));
    if (moverBehavior != zMOVER_NSTATE_SINGLE_KEYS) nextKeyframe = WrapKey(actKeyframe + NearestInt(advanceDir));
    nextKeyframe = WrapKey(nextKeyframe);

    actKeyPosDelta = keyframes[nextKeyframe].pos - keyframes[actKeyframe].pos;
    // Estimates the segment length without a square root, as 15/16 of the largest component plus
    // 3/8 of the other two. A delta of (30, 40, 0) gives 37.5 + 11.25 = 48.75 instead of 50.
    float a = std::fabs(actKeyPosDelta.x), b = std::fabs(actKeyPosDelta.y), c = std::fabs(actKeyPosDelta.z);
    float big = a, s1 = b, s2 = c;
    if (b > big) {
        big = b;
        s1 = a;
        s2 = c;
    }
    if (c > big) {
        big = c;
        s1 = a;
        s2 = b;
    }
    float length = big - big / 16.0f + (s1 + s2) * (0.25f + 0.125f);
    // The keys share a position, so the segment is a pure rotation and its length is derived from
    // the angle between the two rotation axes.
    if (length <= 0.01f) {
        zVECTOR3 axis0, axis1;
        float angle = 0.0f;
        auto axisOf = [&](const zQUATERNION& q, zVECTOR3& axis) {
            // A rotation close to none has no usable axis, so a fixed one takes its place.
            if (q.x * q.x + q.y * q.y + q.z * q.z <= 1e-6f) {
                axis = zVECTOR3(0, 0, 1);
                return;
            }
            q.ToAxisAngle(axis, angle);
            const float sq = axis.x * axis.x + axis.y * axis.y + axis.z * axis.z;
            // Exact normalisation: an approximate one leaves two axes that
            // are the same a few thousandths apart, which would turn a
            // same-axis segment of ten seconds into a few milliseconds.
            if (sq > 0.0f) axis = axis * (1.0f / std::sqrt(sq));
        };
        axisOf(keyframes[actKeyframe].quat, axis0);
        axisOf(keyframes[nextKeyframe].quat, axis1);
        length = (1.0f - (axis0.x * axis1.x + axis0.y * axis1.y + axis0.z * axis1.z)) * 500.0f;
        if (length < 1e-3f) length = 0.0f;  // rounding of equal axes
        // Equal axes give no length to work with. This value cancels the speed in the division
        // below and leaves 1/10000 per millisecond, that is ten seconds for the segment at any
        // positive moveSpeed.
        if (length <= 0.0f) length = moveSpeed * 10000.0f;
    }
    // Keys per millisecond. At 0.3 cm/ms, 300 cm along one axis are estimated as 281.25 cm, which
    // gives about 0.00107 and a travel time of about 940 ms.
    moveSpeedUnit = length > 0.0f ? moveSpeed / length : 0.0f;
    if (advanceDir == 0.0f) {
        nextKeyframe = actKeyframe;
        Arrive();
    }
}

// Does nothing in the open and closed states, so placing a standing mover with StartMotion sends
// no signals.
void zCMover::Arrive() {
    if (moverState == zMOVER_STATE_OPENING) {
        PutToSleep(true);
        // The new state is set before the target is signalled, so a target that activates this
        // mover in return finds it open. The reference keeps the mover alive during the send.
        moverState = zMOVER_STATE_OPEN;
        StopMovingSound();
        PlaySound(sfxOpenEnd);
        if (moverBehavior == zMOVER_2STATE_OPEN_TIME) {
            stayOpenTimeDest = ztimer.totalMillis + stayOpenTimeSec * 1000.0f;
            // The waiting time is checked in OnFrame, so the mover is woken again although it
            // stands still.
            PutToSleep(false);
        }
        AddReference();
        SendTriggerToTarget(this);
        Release();
    } else if (moverState == zMOVER_STATE_CLOSING) {
        PutToSleep(true);
        moverState = zMOVER_STATE_CLOSED;
        PlaySound(sfxCloseEnd);
        StopMovingSound();
        AddReference();
        SendUntriggerToTarget(this);
        Release();
    }
}

void zCMover::ApplyKeyframePose() {
    const int n = static_cast<int>(keyframes.size());
    if (n <= 1) return;
    float t = actKeyframeF - std::floor(actKeyframeF);
    const float pi = std::numbers::pi_v<float>;
    // The curves map 0 to 0 and 1 to 1 and change only the pace in between. Halfway, slowBoth
    // gives 0.5, slowStart about 0.29 and slowEnd about 0.71.
    auto slowBoth = [&](float x) { return (zTableSin(x * pi - pi / 2) + 1.0f) / 2.0f; };
    auto slowStart = [&](float x) { return 1.0f - zTableCos(x * pi / 2); };
    auto slowEnd = [&](float x) { return zTableSin(x * pi / 2); };
    // With four keys the segment from 0 to 1 is the first and the one from 2 to 3 the last; the
    // middle one runs evenly. With two keys the single segment is both, hence the combined curve
    // below.
    const bool first = actKeyframeF < 1.0f;
    const bool last = actKeyframeF >= static_cast<float>(n - 2);
    const bool loop = moverBehavior == zMOVER_NSTATE_LOOP;
    switch (speedType) {
    case zMOVER_SPEED_SEG_SLOW_START_END: t = slowBoth(t); break;
    case zMOVER_SPEED_SEG_SLOW_START: t = slowStart(t); break;
    case zMOVER_SPEED_SEG_SLOW_END: t = slowEnd(t); break;
    case zMOVER_SPEED_SLOW_START_END:
        if (loop) break;
        if (first && last) t = slowBoth(t);
        else if (first) t = slowStart(t);
        else if (last) t = slowEnd(t);
        break;
    case zMOVER_SPEED_SLOW_START:
        if (!loop && first) t = slowStart(t);
        break;
    case zMOVER_SPEED_SLOW_END:
        if (!loop && last) t = slowEnd(t);
        break;
    default: break;
    }
    // The fraction counts up from the lower key, but backward the pose is built from the upper
    // one. At 2.25 with an even speed, key 3 is left and 0.75 of the way to key 2 is done. Turning
    // it after the shaping gives the same place for the same parameter in both directions, so a
    // reversal does not jump.
    if (advanceDir < 0.0f) t = 1.0f - t;

    zVECTOR3 p;
    // The cubic passes through both keys of the segment: t = 0 gives p1, and at t = 1 the terms
    // add up to p2. Its slope at a key is the difference of that key's two neighbours, so
    // adjoining segments meet smoothly. The neighbours are taken along the direction of travel and
    // wrap at the ends of the list.
    if (posLerpType == zMOVER_LERP_CURVE && n > 2) {
        const int d = NearestInt(advanceDir);
        const zVECTOR3& p0 = keyframes[WrapKey(actKeyframe - d)].pos;
        const zVECTOR3& p1 = keyframes[actKeyframe].pos;
        const zVECTOR3& p2 = keyframes[nextKeyframe].pos;
        const zVECTOR3& p3 = keyframes[WrapKey(nextKeyframe + d)].pos;
        const zVECTOR3 a = (p3 - p2) - (p0 - p1);
        const zVECTOR3 b = (p0 - p1) - a;
        const zVECTOR3 c = p2 - p0;
        p = p1 + c * t + b * (t * t) + a * (t * t * t);
    } else {
        p = keyframes[actKeyframe].pos + actKeyPosDelta * t;
    }

    const zVECTOR3 here = GetWorldPos();
    const zVECTOR3 diff = p - here;
    if (autoRotate && diff.x * diff.x + diff.y * diff.y + diff.z * diff.z > 0.0f) {
        // Must come before the move, since the direction to face runs from the present place to p.
        // The rotations of the keys are not used in this case.
        FacePosition(p);
        SetWorldPos(p);
    } else {
        SetWorldPos(p);
        zQUATERNION q;
        q.InterpolateSpherical(t, keyframes[actKeyframe].quat, keyframes[nextKeyframe].quat);
        SetWorldRotation(q);
    }
}

// ---- archive ---------------------------------------------------------------------------

void zCMover::WriteToArchive(zCArchiver& arc) {
    zCTrigger::WriteToArchive(arc);
    arc.WriteGroupBegin("Mover");
    arc.WriteEnum("moverBehavior", kBehaviorChoices, moverBehavior);
    arc.WriteFloat("touchBlockerDamage", touchBlockerDamage);
    arc.WriteFloat("stayOpenTimeSec", stayOpenTimeSec);
    arc.WriteBool("moverLocked", moverLocked);
    arc.WriteBool("autoLinkEnabled", autoLinkEnabled);
    arc.WriteBool("autoRotate", autoRotate);
    arc.WriteGroupBegin("Keyframe");
    // The count is stored in 16 bits, so keys beyond 65535 are left out.
    const uint32_t count = std::min<size_t>(keyframes.size(), kMaxKeyframes);
    arc.WriteWord("numKeyframes", static_cast<uint16_t>(count));
    // Speed and curve types are written only if there are keys; ReadFromArchive follows the same
    // condition, so the two must change together.
    if (count > 0) {
        arc.WriteFloat("moveSpeed", moveSpeed);
        arc.WriteEnum("posLerpType", kLerpChoices, posLerpType);
        arc.WriteEnum("speedType", kSpeedChoices, speedType);
        if (!arc.InProperties()) {
            std::vector<uint8_t> raw(count * kKeyframeBytes);
            for (uint32_t i = 0; i < count; ++i) {
                // The order of these seven values is the archive format, each stored with its
                // lowest byte first whatever the machine. The y position of key 2, for example,
                // starts at byte 2 * 28 + 4 = 60.
                const float v[7] = {keyframes[i].pos.x,  keyframes[i].pos.y,  keyframes[i].pos.z, keyframes[i].quat.x,
                                    keyframes[i].quat.y, keyframes[i].quat.z, keyframes[i].quat.w};
                for (int k = 0; k < 7; ++k) {
                    uint32_t bits;
                    std::memcpy(&bits, &v[k], 4);
                    for (int byte = 0; byte < 4; ++byte)
                        raw[i * kKeyframeBytes + k * 4 + byte] = static_cast<uint8_t>(bits >> (8 * byte));
                }
            }
            arc.WriteRaw("keyframes", raw.data(), static_cast<uint32_t>(raw.size()));
        }
    }
    arc.WriteGroupEnd("Keyframe");
    if (arc.InSaveGame()) {
        arc.WriteVec3("actKeyPosDelta", actKeyPosDelta);
        arc.WriteFloat("actKeyframeF", actKeyframeF);
        arc.WriteInt("actKeyframe", actKeyframe);
        arc.WriteInt("nextKeyframe", nextKeyframe);
        arc.WriteFloat("moveSpeedUnit", moveSpeedUnit);
        arc.WriteFloat("advanceDir", advanceDir);
        arc.WriteEnum("moverState", "", moverState);
        arc.WriteInt("numTriggerEvents", numTriggerEvents);
        arc.WriteFloat("stayOpenTimeDest", stayOpenTimeDest);
    }
    arc.WriteGroupBegin("Sound");
    arc.WriteString("sfxOpenStart", sfxOpenStart);
    arc.WriteString("sfxOpenEnd", sfxOpenEnd);
    arc.WriteString("sfxMoving", sfxMoving);
    arc.WriteString("sfxCloseStart", sfxCloseStart);
    arc.WriteString("sfxCloseEnd", sfxCloseEnd);
    arc.WriteString("sfxLock", sfxLock);
    arc.WriteString("sfxUnlock", sfxUnlock);
    arc.WriteString("sfxUseLocked", sfxUseLocked);
    arc.WriteGroupEnd("Sound");
    arc.WriteGroupEnd("Mover");
}

void zCMover::ReadFromArchive(zCArchiver& arc) {
    zCTrigger::ReadFromArchive(arc);
    // Clears the old motion before any value is read, so that a savegame's runtime values further
    // down are not overwritten.
    ResetRuntimeState();
    arc.ReadEnum("moverBehavior", moverBehavior);
    arc.ReadFloat("touchBlockerDamage", touchBlockerDamage);
    arc.ReadFloat("stayOpenTimeSec", stayOpenTimeSec);
    // Preset with the present value, so the setting stays as it is if the read does not succeed.
    int on = moverLocked;
    if (arc.ReadBool("moverLocked", on)) moverLocked = on ? 1 : 0;
    on = autoLinkEnabled;
    if (arc.ReadBool("autoLinkEnabled", on)) autoLinkEnabled = on ? 1 : 0;
    on = autoRotate;
    if (arc.ReadBool("autoRotate", on)) autoRotate = on ? 1 : 0;
    uint16_t count = 0;
    arc.ReadWord("numKeyframes", count);
    if (count > 0) {
        arc.ReadFloat("moveSpeed", moveSpeed);
        if (!std::isfinite(moveSpeed)) moveSpeed = 0.0f;
        arc.ReadEnum("posLerpType", posLerpType);
        arc.ReadEnum("speedType", speedType);
        // When properties are read the present key list is kept, as no key data is written for
        // them.
        if (!arc.InProperties()) {
            // Filled with zeros first, so bytes the archive does not deliver give zero values.
            std::vector<uint8_t> raw(static_cast<size_t>(count) * kKeyframeBytes, 0);
            arc.ReadRaw("keyframes", raw.data(), static_cast<uint32_t>(raw.size()));
            keyframes.assign(count, zTMov3DKeyframe{});
            for (uint32_t i = 0; i < count; ++i) {
                float v[7];
                for (int k = 0; k < 7; ++k) {
                    uint32_t bits = 0;
                    for (int byte = 0; byte < 4; ++byte)
                        bits |= static_cast<uint32_t>(raw[i * kKeyframeBytes + k * 4 + byte]) << (8 * byte);
                    std::memcpy(&v[k], &bits, 4);
                    if (!std::isfinite(v[k])) v[k] = 0.0f;  // damaged key data stays harmless
                }
                keyframes[i].pos = zVECTOR3(v[0], v[1], v[2]);
                keyframes[i].quat = zQUATERNION(v[3], v[4], v[5], v[6]);
            }
        }
    }
    if (arc.InSaveGame()) {
        arc.ReadVec3("actKeyPosDelta", actKeyPosDelta);
        arc.ReadFloat("actKeyframeF", actKeyframeF);
        arc.ReadInt("actKeyframe", actKeyframe);
        arc.ReadInt("nextKeyframe", nextKeyframe);
        arc.ReadFloat("moveSpeedUnit", moveSpeedUnit);
        arc.ReadFloat("advanceDir", advanceDir);
        arc.ReadEnum("moverState", moverState);
        arc.ReadInt("numTriggerEvents", numTriggerEvents);
        arc.ReadFloat("stayOpenTimeDest", stayOpenTimeDest);
        // Indices from a damaged savegame never reach the key list unchecked.
        actKeyframe = WrapKey(actKeyframe);
        nextKeyframe = WrapKey(nextKeyframe);
        // Relies on open being the lowest and closing the highest state number.
        if (moverState < zMOVER_STATE_OPEN || moverState > zMOVER_STATE_CLOSING) moverState = zMOVER_STATE_CLOSED;
        const float lastKey = static_cast<float>(keyframes.empty() ? 0 : keyframes.size() - 1);
        if (!std::isfinite(actKeyframeF) || actKeyframeF < 0.0f) actKeyframeF = 0.0f;
        // Values up to one past the last key are valid, because a loop is there on its way back to
        // key 0.
        if (actKeyframeF > lastKey + 1.0f) actKeyframeF = lastKey;
        if (!std::isfinite(advanceDir)) advanceDir = 0.0f;
        advanceDir = std::clamp(advanceDir, -1.0f, 1.0f);
        if (!std::isfinite(moveSpeedUnit)) moveSpeedUnit = 0.0f;
    }
    arc.ReadString("sfxOpenStart", sfxOpenStart);
    arc.ReadString("sfxOpenEnd", sfxOpenEnd);
    arc.ReadString("sfxMoving", sfxMoving);
    arc.ReadString("sfxCloseStart", sfxCloseStart);
    arc.ReadString("sfxCloseEnd", sfxCloseEnd);
    arc.ReadString("sfxLock", sfxLock);
    arc.ReadString("sfxUnlock", sfxUnlock);
    arc.ReadString("sfxUseLocked", sfxUseLocked);
    // Has to follow the reading of sfxMoving, from which the sound object is made.
    RefreshMovingSound();
    // ResetRuntimeState has cleared the model pointer, so it is taken from the visual again.
    TakeModelFromVisual();
    // Outside savegames the mover is placed at rest on its first key; a savegame keeps the motion
    // just restored.
    if (!arc.InSaveGame()) StartMotion(0.0f, 0.0f);
}
