// Animation playback: starting, stopping and fading animations, the step
// that advances them every frame, the end handling (loops, follow-ups,
// queued animations), random animations and the queries the NPC code asks.
#include "engine/foundation/zRand.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "engine/world/zVob.h"

#include <algorithm>
#include <cmath>

namespace {

// Runs a model's animations as instances taken from a fixed pool and listed in activeAnis. PlayAni
// claims a pool slot and links it into the nodes' blend entries. StepAnimations fires events,
// advances each frame position, has the poses and root motion blended, and then lets CheckAniEnd
// loop, freeze, halt or replace whatever ran past an end. BlendOutAniInst only marks an instance
// as fading, while HaltAniInst unlinks it and frees the slot by clearing its ani pointer. Halting
// shifts the list, so loops that may halt must not step blindly.
constexpr int kAniHistorySize = 16;

// Progress in the direction of play, so 0 is the start either way. At frame 5 of 20 a forward
// instance gives 0.25 and a backward one 0.75; without frames the result is 0.
float PlayFraction(const zCModelAniInst* inst) {
    const int n = inst->GetNumFrames();
    if (n <= 0) return 0;
    const float f = inst->actFrame / static_cast<float>(n);
    return inst->dir < 0 ? 1.0f - f : f;
}

}  // namespace

// ---- instance helpers ---------------------------------------------------------------

void zCModelAniInst::SetDirection(int mode) {
    // Modes other than 0 and 1 head for the nearer end. With 21 frames the integer half is 10, so
    // frame 10 plays forward and frame 9.9 backward.
    if (mode == 0) dir = 1;
    else if (mode == 1) dir = -1;
    else dir = static_cast<float>(GetNumFrames() / 2) <= actFrame ? 1 : -1;
}

void zCModelAniInst::SetActFrame(float frame) {
    // The upper bound is the last whole frame, so CheckAniEnd does not take a position set here
    // for an end. Without frames only 0 remains.
    const float last = static_cast<float>(std::max(0, GetNumFrames() - 1));
    actFrame = std::clamp(frame, 0.0f, last);
}

void zCModel::PushAniHistory(zCModelAni* ani) {
    // Allocated on first use and zeroed, so unused places are null. The newest entry is last; the
    // oldest falls out at the front.
    if (!aniHistory) aniHistory = new zCModelAni*[kAniHistorySize]();
    // Repeated starts of the same animation take one place, as long as nothing else was pushed in
    // between.
    if (aniHistory[kAniHistorySize - 1] == ani) return;
    for (int i = 0; i < kAniHistorySize - 1; ++i) aniHistory[i] = aniHistory[i + 1];
    aniHistory[kAniHistorySize - 1] = ani;
}

// Matches by id, so it also finds an instance whose animation object differs from the one
// LookupAni gives now. Fading instances count as active.
zCModelAniInst* zCModel::FindActiveAniInst(int aniId) const {
    for (int i = 0; i < activeAniCount; ++i)
        if (activeAnis[i]->ani->aniId == aniId) return activeAnis[i];
    return nullptr;
}

// Matches the animation object itself, not its id; null finds nothing.
zCModelAniInst* zCModel::FindAniInst(const zCModelAni* ani) const {
    if (!ani) return nullptr;
    for (int i = 0; i < activeAniCount; ++i)
        if (activeAnis[i]->ani == ani) return activeAnis[i];
    return nullptr;
}

// ---- random animations ----------------------------------------------------------------

zTMdl_RandomAniEntry* zCModel::FindRandomAniEntry(int aniId) const {
    // The binary search relies on randomAniTable being sorted by aniId, which
    // GetOrCreateRandomAniEntry maintains.
    const auto it = std::lower_bound(randomAniTable.begin(), randomAniTable.end(), aniId,
                                     [](const zTMdl_RandomAniEntry* e, int id) { return e->aniId < id; });
    return it != randomAniTable.end() && (*it)->aniId == aniId ? *it : nullptr;
}

zTMdl_RandomAniEntry* zCModel::GetOrCreateRandomAniEntry(int aniId) {
    if (zTMdl_RandomAniEntry* entry = FindRandomAniEntry(aniId)) return entry;
    auto* entry = new zTMdl_RandomAniEntry;
    entry->aniId = aniId;
    // Inserting at the lower bound keeps the table sorted. The table holds pointers, so entries
    // that running instances refer to stay where they are when it grows.
    const auto it = std::lower_bound(randomAniTable.begin(), randomAniTable.end(), aniId,
                                     [](const zTMdl_RandomAniEntry* e, int id) { return e->aniId < id; });
    randomAniTable.insert(it, entry);
    return entry;
}

void zCModel::RegisterRandomAni(int aniId, int randomAniId, int weight) {
    if (aniId == -1) return;
    zTMdl_RandomAniEntry* entry = GetOrCreateRandomAniEntry(aniId);
    entry->randomAnis.push_back(zTRandAni{randomAniId, weight});
    // totalWeight must remain the sum of all candidate weights, because the draw in StepAnimations
    // takes its random number below it.
    entry->totalWeight += weight;
    // Instances already running get the entry at once; others pick it up in PlayAni. Their
    // randomTimer is left as it is.
    for (int i = 0; i < activeAniCount; ++i)
        if (activeAnis[i]->ani->aniId == aniId) activeAnis[i]->randomAniEntry = entry;
}

void zCModel::ChangeRandomAniFrequency(int aniId, float seconds) {
    // Creates an entry without candidates if there is none. Timers already counting keep their
    // value; the new period applies from the next reload.
    GetOrCreateRandomAniEntry(aniId)->frequency = seconds;
}

void zCModel::SetRandomAnisEnabled(bool on) {
    if (on) modelFlags |= kFlagRandomAnisOn;
    else modelFlags &= ~kFlagRandomAnisOn;
    if (!on) return;
    // Switching on restarts the wait of every running animation that has candidates, from seconds
    // to milliseconds, so none fires from a timer left over from before.
    for (int i = 0; i < activeAniCount; ++i) {
        zCModelAniInst* inst = activeAnis[i];
        if (inst->randomAniEntry && !inst->randomAniEntry->randomAnis.empty())
            inst->randomTimer = inst->randomAniEntry->frequency * 1000.0f;
    }
}

void zCModel::FadeOutRandomCandidates(zCModelAniInst* inst) {
    if (!inst->randomAniEntry) return;
    // Works on a copy, since fading a candidate out can lead back into this function for that
    // candidate's own list. Candidates that are not running give null, which BlendOutAniInst
    // ignores.
    const std::vector<zTRandAni> candidates = inst->randomAniEntry->randomAnis;
    for (const zTRandAni& c : candidates) BlendOutAniInst(FindAniInst(LookupAni(c.aniId)));
}

// ---- starting ------------------------------------------------------------------------------

void zCModel::PlayAni(zCModelAni* ani, int startMode) {
    // startMode 0 is a normal request, which leaves a running animation alone. Mode 1 comes from
    // StartFollowUp and may start an animation that is still queued. Mode 2 halts an instance on
    // the layer and restarts even the same animation.
    if (!ani || prototypes.empty()) return;
    float blendIn = ani->blendInSpeed;
    float blendOut = ani->blendOutSpeed;
    const int type = ani->aniType;
    float transitionBlendOut = 0;
    auto target = [this](zCModelAni* a) -> zCModelAni* {
        // The animation's own link comes first; a named one without a link falls back to the
        // animation with the same id in the first prototype. The result goes through LookupAni, so
        // the model's current animation for that id is used.
        zCModelAni* t = a->nextAni;
        if (!t && !a->aniName.empty()) {
            const zCModelAni* baseAni = prototypes[0]->GetAni(a->aniId);
            if (baseAni) t = baseAni->nextAni;
        }
        return t ? LookupAni(t->aniId) : nullptr;
    };
    switch (type) {
    case zMDL_ANI_TYPE_BLEND:
        // A blend animation is never played itself. Its target plays with the transition's
        // blend-in speed and its own blend-out speed, and the transition's blend-out speed goes to
        // the animation being replaced.
        PushAniHistory(ani);
        transitionBlendOut = ani->blendOutSpeed;
        ani = target(ani);
        if (!ani) return;
        blendOut = ani->blendOutSpeed;
        break;
    case zMDL_ANI_TYPE_SYNC:
        // Here the target plays with both blend speeds of the linking animation, and may take over
        // the play position further down.
        PushAniHistory(ani);
        ani = target(ani);
        if (!ani) return;
        break;
    case zMDL_ANI_TYPE_BATCH: {
        if (ani->numEvents < 1 || !ani->events) return;
        const zTAniEvent& record = ani->events[0];
        // The first event record holds the part names, with its frame field as their number,
        // limited to the four texts.
        const int count = std::clamp(record.frame, 0, 4);
        const zSTRING names[4] = {record.texts[0], record.texts[1], record.texts[2], record.texts[3]};
        for (int k = 0; k < count; ++k) {
            zCModelAni* part = LookupAni(ResolveAniName(names[k]));
            // Parts that are batches themselves are skipped, so batches naming each other cannot
            // recurse.
            if (part && part->aniType != zMDL_ANI_TYPE_BATCH) PlayAni(part, 0);
        }
        return;
    }
    case zMDL_ANI_TYPE_DISABLED: return;
    default: break;
    }
    // A target that is itself a link is not followed further.
    if (ani->aniType == zMDL_ANI_TYPE_BATCH || ani->aniType == zMDL_ANI_TYPE_DISABLED) return;

    if (zCModelAniInst* running = FindAniInst(ani))
        if (startMode != 2 && !running->fadingOut) return;
    // Set before the layer is looked at, so a request that only ends up queued also counts.
    aniStarted = 1;

    float syncPos = 0;
    // Settles what happens to the animation on the same layer. Each branch that halts or fades one
    // leaves the loop, so at most one instance is treated, and the list shifted by HaltAniInst is
    // not walked further.
    for (int i = 0; i < activeAniCount; ++i) {
        zCModelAniInst* c = activeAnis[i];
        if (c->ani->layer != ani->layer) continue;
        if (startMode == 2 || c->ani == ani) {
            HaltAniInst(c);
            break;
        }
        if (c->queuedAni == ani) {
            // Already waiting behind this animation: a normal request has nothing to add. For a
            // follow-up the wait is over, and a sync start takes the progress of the animation it
            // follows.
            if (startMode != 1) return;
            if (type == zMDL_ANI_TYPE_SYNC) syncPos = PlayFraction(c);
            continue;
        }
        // A queueing animation does not interrupt. It replaces whatever was queued and starts when
        // CheckAniEnd reaches the end of the current one.
        if (ani->aniFlags & zMDL_ANIFLAG_QUEUE) {
            c->queuedAni = ani;
            return;
        }
        // Must come before the test below and the fade, which would otherwise go by the old
        // animation's own speed.
        if (type == zMDL_ANI_TYPE_BLEND) c->blendOutSpeed = transitionBlendOut;
        // When both speeds are at their extreme there is nothing to blend, so the old instance is
        // removed at once.
        if (c->blendOutSpeed == -zMDL_MAX_FLOAT && ani->blendInSpeed == zMDL_MAX_FLOAT) HaltAniInst(c);
        else BlendOutAniInst(c);
        break;
    }
    if (activeAniCount >= zMDL_MAX_ANIS_PARALLEL) return;
    if (!aniInstPool) aniInstPool = new zCModelAniInst[zMDL_MAX_ANIS_PARALLEL];
    zCModelAniInst* r = nullptr;
    // A null ani marks a free slot; HaltAniInst clears it as its last act.
    for (int i = 0; i < zMDL_MAX_ANIS_PARALLEL; ++i)
        if (!aniInstPool[i].ani) {
            r = &aniInstPool[i];
            break;
        }
    if (!r) return;
    *r = zCModelAniInst();
    activeAnis[activeAniCount] = r;
    r->ani = ani;
    // The follow-up is resolved now and kept for the whole run; CheckAniEnd prefers queuedAni when
    // one is set.
    r->nextAni = target(ani);
    r->blendInSpeed = blendIn;
    r->blendOutSpeed = blendOut;
    r->queuedAni = nullptr;
    r->isNew = 1;
    const int n = ani->numFrames;
    if (ani->aniDir == 1) {
        r->dir = -1;
        // Backward play starts just inside the end: 20 frames give 19.9999. Events are then taken
        // from the last one down.
        r->actFrame = static_cast<float>(n - 1) + 0.9999f;
        r->actEventIndex = ani->numEvents - 1;
    } else {
        r->dir = 1;
        r->actFrame = 0;
        r->actEventIndex = 0;
    }
    // syncPos is progress in play direction, so backward play mirrors it. With 21 frames and 0.25
    // the start is frame 5 forward or frame 15 backward.
    if (type == zMDL_ANI_TYPE_SYNC)
        r->actFrame = r->dir >= 0 ? static_cast<float>(n - 1) * syncPos : static_cast<float>(n - 1) * (1 - syncPos);
    // Without frames the formulas above go below zero.
    if (r->actFrame < 0) r->actFrame = 0;
    r->fadingOut = 0;
    r->firstStep = 1;
    r->combineX = r->combineY = 0.5f;
    r->randomAniEntry = FindRandomAniEntry(ani->aniId);
    if (r->randomAniEntry) r->randomTimer = r->randomAniEntry->frequency * 1000.0f;
    // Each entry added here must be removed again through the same node list in HaltAniInst.
    // Indices outside this model's nodes are skipped.
    for (int k = 0; k < ani->numNodes; ++k) {
        const int index = ani->nodeIndexList[static_cast<size_t>(k)];
        if (index >= 0 && index < static_cast<int>(nodes.size())) nodes[static_cast<size_t>(index)]->AddBlendEntry(r);
    }
    ++activeAniCount;
    PushAniHistory(ani);
    ani->PrepareCaches();
    if (ani->aniFlags & zMDL_ANIFLAG_ROTATE) r->prevRootRot = r->curRootRot = zQUATERNION(0, 0, 0, 0);
    if (ani->aniFlags & zMDL_ANIFLAG_MOVE) {
        if (ani->rootNodeIndex < 0 || !ani->samples || n < 1) {
            r->prevRootPos = r->curRootPos = zVECTOR3(0, 0, 0);
        } else {
            // Previous and current root position start out equal, at the sample of the starting
            // frame, so there is no movement between them yet.
            const int f = std::clamp(zMdlFrameToInt(r->actFrame), 0, n - 1);
            r->prevRootPos = r->curRootPos = ani->GetSamplePosition(f, ani->rootNodeIndex);
        }
    }
}

// ---- stopping ------------------------------------------------------------------------------

void zCModel::HaltAniInst(zCModelAniInst* inst) {
    // A halted instance has no ani, so halting it twice does nothing.
    if (!inst || !inst->ani) return;
    zCModelAni* ani = inst->ani;
    for (int k = 0; k < ani->numNodes; ++k) {
        const int index = ani->nodeIndexList[static_cast<size_t>(k)];
        if (index >= 0 && index < static_cast<int>(nodes.size()))
            nodes[static_cast<size_t>(index)]->RemoveBlendEntry(inst);
    }
    for (int i = 0; i < activeAniCount; ++i)
        if (activeAnis[i] == inst) {
            for (int j = i + 1; j < activeAniCount; ++j) activeAnis[j - 1] = activeAnis[j];
            --activeAniCount;
            break;
        }
    // The instance has already left the list, so a candidate list that names its own animation
    // does not find it here.
    FadeOutRandomCandidates(inst);
    // Moves to the end in play direction before the events run, so that DoAniEvents sees the
    // animation as finished.
    inst->actFrame = inst->dir == 1 ? static_cast<float>(ani->numFrames) : 0.0f;
    DoAniEvents(inst);
    // Frees the slot. It comes last so that a PlayAni call made before this point cannot claim the
    // instance while it is still in use.
    inst->ani = nullptr;
}

void zCModel::HaltAniById(int aniId) {
    if (aniId == -1) return;
    HaltAniInst(FindAniInst(LookupAni(aniId)));
}

void zCModel::StopAnisInLayers(int firstLayer, int lastLayer) {
    // HaltAniInst moves the next instance into this place, so the index only advances when nothing
    // was halted. Both layer bounds are included.
    for (int i = 0; i < activeAniCount;) {
        zCModelAniInst* inst = activeAnis[i];
        if (inst->ani->layer >= firstLayer && inst->ani->layer <= lastLayer) HaltAniInst(inst);
        else ++i;
    }
}

void zCModel::BlendOutAniInst(zCModelAniInst* inst) {
    // A second call while the fade is running has no effect.
    if (!inst || !inst->ani || inst->fadingOut) return;
    zCModelAni* ani = inst->ani;
    for (int k = 0; k < ani->numNodes; ++k) {
        const int index = ani->nodeIndexList[static_cast<size_t>(k)];
        if (index >= 0 && index < static_cast<int>(nodes.size()))
            nodes[static_cast<size_t>(index)]->FadeOutBlendEntry(inst);
    }
    // Set before the candidates are faded, so that animations listing each other as candidates end
    // the recursion at the check above.
    inst->fadingOut = 1;
    FadeOutRandomCandidates(inst);
}

void zCModel::BlendOutAnisInLayers(int firstLayer, int lastLayer) {
    // Steps on every time, unlike StopAnisInLayers, and so relies on BlendOutAniInst leaving the
    // list as it is.
    for (int i = 0; i < activeAniCount; ++i) {
        zCModelAniInst* inst = activeAnis[i];
        if (inst->ani->layer >= firstLayer && inst->ani->layer <= lastLayer) BlendOutAniInst(inst);
    }
}

// ---- queries ------------------------------------------------------------------------------

int zCModel::IsAniRunningOnLayer(const zCModelAni* ani) const {
    if (!ani) return 0;
    // List order matters: an animation on the same layer with a name starting in 'S' or 'T' that
    // comes before the one asked for settles the answer as 0.
    for (int i = 0; i < activeAniCount; ++i) {
        const zCModelAni* a = activeAnis[i]->ani;
        if (a == ani) return 1;
        if (a->layer == ani->layer && !a->aniName.empty() && (a->aniName[0] == 'S' || a->aniName[0] == 'T')) return 0;
    }
    return 0;
}

float zCModel::GetAniPlayFraction(int aniId) const {
    const zCModelAniInst* inst = FindActiveAniInst(aniId);
    // 0 means either not running or just started.
    return inst ? PlayFraction(inst) : 0.0f;
}

void zCModel::SetAniBlendCoords(int aniId, float x, float y) {
    // Ignored when the animation is not running; PlayAni starts each instance at 0.5 for both.
    if (zCModelAniInst* inst = FindActiveAniInst(aniId)) inst->combineX = x, inst->combineY = y;
}

int zCModel::GetAniBlendCoords(int aniId, float& x, float& y) const {
    const zCModelAniInst* inst = FindActiveAniInst(aniId);
    // Both outputs are written in either case; the return value tells whether the zeros are real.
    x = inst ? inst->combineX : 0.0f;
    y = inst ? inst->combineY : 0.0f;
    return inst ? 1 : 0;
}

int zCModel::StopDuplicateLayerAni() {
    // Fading instances and those with names starting in 'T' may share a layer with another and are
    // not counted as duplicates.
    auto eligible = [](const zCModelAniInst* i) {
        return !i->fadingOut && !(i->ani->aniName.size() > 0 && i->ani->aniName[0] == 'T');
    };
    for (int i = 0; i < activeAniCount; ++i) {
        if (!eligible(activeAnis[i])) continue;
        for (int j = i + 1; j < activeAniCount; ++j)
            if (eligible(activeAnis[j]) && activeAnis[j]->ani->layer == activeAnis[i]->ani->layer) {
                // Halts the earlier of the two in the list and returns at once, since the list has
                // shifted. Each call removes one duplicate at most.
                HaltAniInst(activeAnis[i]);
                return 1;
            }
    }
    return 0;
}

zVECTOR3 zCModel::GetAniNodePosition(const zCModelAni* ani, float fraction, int nodePos) const {
    // nodePos counts within the animation's own node list, not the model's nodes.
    if (!ani || !ani->samples || ani->numFrames < 1 || nodePos < 0 || nodePos >= ani->numNodes)
        return zVECTOR3(0, 0, 0);
    auto scaled = [this](const zVECTOR3& p) { return zVECTOR3(p.x * scale.x, p.y * scale.y, p.z * scale.z); };
    // A single frame has no neighbour to blend with, and the clamp below would get an upper bound
    // of -1.
    if (ani->numFrames == 1) return scaled(ani->GetSamplePosition(0, nodePos));
    const float c = static_cast<float>(ani->numFrames - 1) * fraction;
    // With 11 frames and a fraction of 0.25, c is 2.5 and the result lies halfway between samples
    // 2 and 3. The limit of numFrames - 2 keeps d + 1 valid: a fraction of 1 gives d = 9 with full
    // weight on sample 10.
    const int d = std::clamp(zMdlFrameToInt(std::floor(c)), 0, ani->numFrames - 2);
    const zVECTOR3 a = scaled(ani->GetSamplePosition(d, nodePos));
    const zVECTOR3 b = scaled(ani->GetSamplePosition(d + 1, nodePos));
    return a + (b - a) * (c - static_cast<float>(d));
}

// ---- events -------------------------------------------------------------------------------

// ---- the step -----------------------------------------------------------------------------

void zCModel::StepAnimations() { StepAnimations(ztimer.frameMillis); }

void zCModel::StepAnimations(float frameTime) {
    // Cleared before the early return, so a step without time reports no root movement instead of
    // repeating the last one.
    rootDelta = zVECTOR3(0, 0, 0);
    modelFlags &= ~kFlagRootRotationValid;
    if (frameTime == 0) return;
    stepFrameTime = frameTime;
    firedEvents.clear();

    // A distant model with a single idle animation is left standing: no events, timers, poses or
    // box. isNew makes sure the animation has been stepped once before.
    const bool farIdle = cameraDistance > 1000 && activeAniCount == 1 &&
                         (activeAnis[0]->ani->aniFlags & zMDL_ANIFLAG_IDLE) && !activeAnis[0]->isNew;
    if (farIdle) {
        modelFlags &= ~kFlagFlyAniActive;
    } else {
        const bool interpolate =
            (modelFlags & kFlagDrawn) && ((cameraDistance < 2000 && (modelFlags & kFlagNearNodeUpdate)) ||
                                          (ownerVob && ownerVob->CharacterKind() == 1));
        for (int i = 0; i < activeAniCount; ++i) {
            zCModelAniInst* inst = activeAnis[i];
            inst->isNew = 0;
            // The position before the advance is kept, because PoseInstance gets the old frame as
            // well as the change.
            const float oldFrame = inst->actFrame;
            const int frameIndex = zMdlFrameToInt(oldFrame);
            zTMdl_RandomAniEntry* entry = inst->randomAniEntry;
            if ((modelFlags & kFlagRandomAnisOn) && entry && !entry->randomAnis.empty()) {
                if (inst->randomTimer <= 0) {
                    if (entry->totalWeight > 0) {
                        // With weights 3 and 1 the draw is 0 to 3: 0 to 2 pick the first
                        // candidate, 3 the second. The check above keeps a zero total out of the
                        // modulo.
                        const int r = zRand() % entry->totalWeight;
                        int sum = 0;
                        for (const zTRandAni& c : entry->randomAnis) {
                            sum += c.weight;
                            if (sum > r) {
                                PlayAni(LookupAni(c.aniId), 0);
                                break;
                            }
                        }
                    }
                    const float u = static_cast<float>(zRand()) * 2.0f / 32767.0f - 1.0f;
                    // For zRand values from 0 to 32767, u runs from -1 to 1, so a frequency of 10
                    // gives a wait between 5 and 15 seconds.
                    inst->randomTimer = entry->frequency * (1.0f + 0.5f * u) * 1000.0f;
                } else {
                    inst->randomTimer -= speedFactor * frameTime;
                }
            }
            // Events run at the position reached so far, before this step's advance.
            DoAniEvents(inst);
            // Frames for this step: 25 fps over 40 ms at speed factor 1 is one frame. A dir of 0
            // holds the animation still.
            const float delta = inst->ani->fps * 0.001f * static_cast<float>(inst->dir) * speedFactor * frameTime;
            inst->actFrame += delta;
            if (!std::isfinite(inst->actFrame)) inst->actFrame = 0;
            inst->rootWeight = 0;
            PoseInstance(inst, oldFrame, frameIndex, delta, interpolate);
        }
        bool fly = false;
        for (int i = 0; i < activeAniCount; ++i)
            if (activeAnis[i]->ani->aniFlags & zMDL_ANIFLAG_FLY) fly = true;
        if (fly) modelFlags |= kFlagFlyAniActive;
        else modelFlags &= ~kFlagFlyAniActive;

        // Blending comes after all instances are posed, and before the end handling below, which
        // can remove or replace instances.
        if (activeAniCount >= 2) BlendRootMotion();
        for (zCModelNodeState* node : nodes) node->BlendRotations(this);

        // An animation that ends may start its follow-up in the same place,
        // which is checked in turn. A chain of animations without frames
        // that lead to each other would go round for ever: past a few
        // follow-ups in one step the next one waits for the next step.
        int followUps = 0;
        constexpr int kMaxFollowUpsPerStep = 64;
        for (int i = 0; i < activeAniCount;) {
            zCModelAniInst* inst = activeAnis[i];
            CheckAniEnd(inst);
            const bool replaced = i < activeAniCount && activeAnis[i] != inst;
            if (replaced && ++followUps > kMaxFollowUpsPerStep) {
                ++i;
                continue;
            }
            // Steps on only if the instance is still in its place; otherwise whatever moved there
            // is checked next.
            if (i < activeAniCount && activeAnis[i] == inst) {
                const int n = inst->GetNumFrames();
                // Keeps the position inside the frames, so 20 of 20 becomes 19.9999. Without
                // frames this gives a negative value, which the next line lifts to 0.
                if (zMdlFrameToInt(inst->actFrame) >= n) inst->actFrame = static_cast<float>(n) - 0.0001f;
                if (inst->actFrame < 0) inst->actFrame = 0;
                ++i;
            }
        }
        CalcLocalBox();
        if (ownerVob) ownerVob->RefreshBBoxFromVisual();
    }
    // The distance holds for one step. Unless it is set again, the next step treats the model as
    // far away.
    cameraDistance = 999999.0f;
    FinishRootMotion(frameTime);
}

void zCModel::StartFollowUp(zCModelAniInst* inst, zCModelAni* next) {
    // An animation already on its way out has been replaced or stopped, so reaching its end starts
    // nothing.
    if (inst->fadingOut) return;
    if (inst->blendOutSpeed == -zMDL_MAX_FLOAT && next->blendInSpeed == zMDL_MAX_FLOAT) {
        PlayAni(next, 2);
    } else {
        // Faded first, then started in mode 1, so that PlayAni does not turn the request away
        // because this instance still has it queued.
        BlendOutAniInst(inst);
        PlayAni(next, 1);
    }
}

void zCModel::CheckAniEnd(zCModelAniInst* inst) {
    zCModelAni* ani = inst->ani;
    const int n = ani->numFrames;
    const float nf = static_cast<float>(n);
    // A queued animation takes precedence over the regular follow-up, even over a loop.
    zCModelAni* next = inst->queuedAni ? inst->queuedAni : inst->nextAni;
    bool wrapped = false;
    if (inst->actFrame >= nf) {
        // Runs while actFrame is still past the end and actEventIndex not yet reset, so the wrap
        // does not swallow events near the end.
        DoAniEvents(inst);
        if (next == ani) {
            // A fading loop is frozen on its last position instead of starting over. The frame
            // count check also keeps a zero divisor out of fmod.
            if (inst->fadingOut || n <= 0) {
                inst->dir = 0;
                inst->actFrame = nf - 0.0001f;
            } else {
                // Keeps the overshoot, so the loop speed does not depend on the step length: 21.5
                // of 20 frames continues at 1.5.
                inst->actFrame = std::fmod(inst->actFrame, nf);
                inst->actEventIndex = 0;
                wrapped = true;
            }
        } else if (next) {
            inst->dir = 0;
            inst->actFrame = nf - 0.0001f;
            StartFollowUp(inst, next);
        } else if (activeAniCount <= 1) {
            HaltAniInst(inst);
        } else {
            inst->dir = 0;
            inst->actFrame = nf - 0.0001f;
            BlendOutAniInst(inst);
        }
    } else if (inst->actFrame < 0) {
        DoAniEvents(inst);
        if (next == ani) {
            if (inst->fadingOut || n <= 0) {
                inst->actFrame = 0;
                inst->dir = 0;
            } else {
                // fmod keeps the sign, so -1.5 of 20 frames stays -1.5 and becomes 18.5 by adding
                // the length. Events start again from the last one.
                inst->actFrame = std::fmod(inst->actFrame, nf);
                if (inst->actFrame < 0) inst->actFrame += nf;
                inst->actEventIndex = ani->numEvents - 1;
                wrapped = true;
            }
        } else if (next) {
            inst->actFrame = 0;
            inst->dir = 0;
            StartFollowUp(inst, next);
        } else if (activeAniCount <= 1) {
            HaltAniInst(inst);
        } else {
            inst->dir = 0;
            inst->actFrame = 0;
            BlendOutAniInst(inst);
        }
    }
    // Only a real wrap counts: an animation that was frozen, halted or replaced above has left
    // wrapped false.
    if (wrapped && n > 1 && !(ani->aniFlags & zMDL_ANIFLAG_CLOSED) && ani->rootNodeIndex >= 0)
        RebaseRootAfterWrap(inst);
}
