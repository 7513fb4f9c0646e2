// Pose blending and root motion: per-node blend entries with weights that
// follow the animations' blend speeds and layers, the pose writing of each
// instance, the rotation mixing, the root motion with its blending, smoothing
// and velocity history, and the mixing of combined animations.
#include "engine/foundation/zError.h"
#include "engine/mesh/zModel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Turns the running animations of a model into one pose and one root movement per step.
// PoseInstance reads the samples and writes a node directly, or leaves its rotation in the node's
// blend entry; BlendRotations then moves the weights on and merges the entries. For the root,
// PoseInstance keeps the previous and current place in each instance, BlendRootMotion mixes their
// differences, and FinishRootMotion scales, smooths and records the result, so these must run in
// that order. After a loop wraps, RebaseRootAfterWrap has to come before the next PoseInstance.
zQUATERNION Slerp(const zQUATERNION& a, const zQUATERNION& b, float t) {
    zQUATERNION q;
    q.InterpolateSpherical(t, a, b);
    return q;
}

// Hamilton product.
zQUATERNION Mul(const zQUATERNION& a, const zQUATERNION& b) {
    return zQUATERNION(a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                       a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
}

zQUATERNION Conj(const zQUATERNION& q) { return zQUATERNION(-q.x, -q.y, -q.z, q.w); }

zQUATERNION Inverse(const zQUATERNION& q) {
    const float n = q * q;
    // A zero quaternion has no inverse; the identity is returned to avoid dividing by zero. For
    // unit length the result equals the conjugate.
    if (n == 0) return zQUATERNION(0, 0, 0, 1);
    const zQUATERNION c = Conj(q);
    return zQUATERNION(c.x / n, c.y / n, c.z / n, c.w / n);
}

// An S-curve from 0 to 1, flat at both ends, so a blend starts and stops gently: 0.25 gives about
// 0.146, 0.5 stays 0.5.
float Ease(float t) { return (std::sin(t * std::numbers::pi_v<float> - std::numbers::pi_v<float> / 2) + 1) / 2; }

bool IsZero(const zVECTOR3& v) { return v.x == 0 && v.y == 0 && v.z == 0; }
// The exact comparison suits its use in BlendRootMotion, where an animation without rotation gets
// precisely this value.
bool IsIdentity(const zQUATERNION& q) { return q.x == 0 && q.y == 0 && q.z == 0 && q.w == 1; }

int LayerOf(const zTMdl_NodeBlendEntry& e) { return e.instance && e.instance->ani ? e.instance->ani->layer : 0; }

}  // namespace

// ---- blend entries -------------------------------------------------------------------

zTMdl_NodeBlendEntry* zCModelNodeState::FindBlendEntry(const zCModelAniInst* inst) {
    for (int e = 0; e < blendEntryCount; ++e)
        if (blendEntries[e].instance == inst) return &blendEntries[e];
    return nullptr;
}

// Picks the highest layer among the entries that are not fading out; on a tie the later entry
// wins, so layers 1, 2, 2 give index 2. If all are fading, topEntry is -1.
void zCModelNodeState::ChooseTopEntry() {
    const int old = topEntry;
    topEntry = -1;
    int best = 0;
    for (int e = 0; e < blendEntryCount; ++e) {
        if (blendEntries[e].state == zMDL_BLEND_STATE_OUT) continue;
        if (topEntry == -1 || LayerOf(blendEntries[e]) >= best) {
            topEntry = e;
            best = LayerOf(blendEntries[e]);
        }
    }
    // Only a newly chosen top starts to blend in; one that stays on top keeps its present speed.
    if (topEntry != -1 && topEntry != old) blendEntries[topEntry].speed = blendEntries[topEntry].instance->blendInSpeed;
}

void zCModelNodeState::AddBlendEntry(zCModelAniInst* inst) {
    // A full list drops the instance without a message, and PoseInstance then passes this node
    // over for it.
    if (blendEntryCount >= zMDL_MAX_ANIS_PARALLEL) return;
    zTMdl_NodeBlendEntry& entry = blendEntries[blendEntryCount];
    entry = zTMdl_NodeBlendEntry();
    entry.instance = inst;
    const int layer = inst->ani->layer;
    // Nothing is there to blend from, so the first animation has full weight at once.
    if (blendEntryCount == 0) {
        entry.weight = 1;
        entry.speed = 0;
        entry.state = zMDL_BLEND_STATE_FULL;
        topEntry = 0;
    } else if (topEntry != -1 && layer < LayerOf(blendEntries[topEntry])) {
        entry.weight = 0;
        entry.speed = 0;
        entry.state = zMDL_BLEND_STATE_IN;
    } else {
        if (topEntry != -1) {
            zTMdl_NodeBlendEntry& top = blendEntries[topEntry];
            if (top.state != zMDL_BLEND_STATE_OUT) {
                // A lower layer is only halted, not faded out: UpdateBlendWeights takes from it
                // what the new top gains, and it can return later. On the same layer the old entry
                // is replaced and fades out for good.
                if (LayerOf(top) < layer) {
                    top.speed = 0;
                } else {
                    top.speed = top.instance->blendOutSpeed;
                    top.state = zMDL_BLEND_STATE_OUT;
                }
            }
        }
        entry.weight = 0;
        entry.speed = inst->blendInSpeed;
        entry.state = zMDL_BLEND_STATE_IN;
        topEntry = blendEntryCount;
    }
    ++blendEntryCount;
}

void zCModelNodeState::RemoveBlendEntry(zCModelAniInst* inst) {
    int index = -1;
    for (int e = 0; e < blendEntryCount; ++e)
        if (blendEntries[e].instance == inst) index = e;
    if (index < 0) return;
    // Closing the gap by shifting keeps the order of the entries, on which the tie rule of
    // ChooseTopEntry depends.
    for (int e = index + 1; e < blendEntryCount; ++e) blendEntries[e - 1] = blendEntries[e];
    --blendEntryCount;
    if (index == topEntry) {
        // Cleared first because the same index may now hold another entry, which ChooseTopEntry
        // would otherwise take for the old top and not start.
        topEntry = -1;
        ChooseTopEntry();
    } else if (topEntry > index) {
        --topEntry;
    }
}

void zCModelNodeState::FadeOutBlendEntry(zCModelAniInst* inst) {
    for (int e = 0; e < blendEntryCount; ++e) {
        if (blendEntries[e].instance != inst) continue;
        blendEntries[e].speed = inst->blendOutSpeed;
        // The state has to be set before ChooseTopEntry runs, or this entry could be chosen again.
        // Its speed must be negative for the weight to fall.
        blendEntries[e].state = zMDL_BLEND_STATE_OUT;
        if (e == topEntry) ChooseTopEntry();
        return;
    }
}

void zCModelNodeState::UpdateBlendWeights(zCModel* model) {
    const float dt = model->speedFactor * model->stepFrameTime;
    for (int e = 0; e < blendEntryCount;) {
        zTMdl_NodeBlendEntry& entry = blendEntries[e];
        if (entry.speed != 0) {
            // Speeds are in weight per 1000 units of frame time: speed 5 over a step of 20 adds
            // 0.1 at a speedFactor of 1.
            const float step = entry.speed * 0.001f * dt;
            entry.weight += step;
            if (entry.weight > 1) {
                entry.weight = 1;
                entry.state = zMDL_BLEND_STATE_FULL;
                entry.speed = 0;
            } else if (entry.weight < 0) {
                entry.weight = 0;
                entry.speed = 0;
            }
            // What this entry gains is taken evenly from the others that count, and what it loses
            // is given to them. The top is left out, as it follows its own speed, and so are
            // fading entries. A step of 0.1 with two sharers takes 0.05 from each.
            int sharers = 0;
            for (int o = 0; o < blendEntryCount; ++o)
                if (o != e && o != topEntry && blendEntries[o].weight > 0 &&
                    blendEntries[o].state != zMDL_BLEND_STATE_OUT)
                    ++sharers;
            if (sharers > 0) {
                const float share = -step / static_cast<float>(sharers);
                for (int o = 0; o < blendEntryCount; ++o) {
                    zTMdl_NodeBlendEntry& other = blendEntries[o];
                    if (o == e || o == topEntry || other.weight <= 0 || other.state == zMDL_BLEND_STATE_OUT) continue;
                    other.weight += share;
                    if (other.weight > 1) {
                        other.weight = 1;
                        other.speed = 0;
                        other.state = zMDL_BLEND_STATE_FULL;
                    } else if (other.weight < 0) {
                        // A sharer pressed down to 0 stays in the list, since it is not fading out
                        // and can become the top again.
                        other.weight = 0;
                        other.speed = 0;
                    }
                }
            }
            if (entry.state == zMDL_BLEND_STATE_OUT && entry.weight <= 0) {
                model->HaltAniInst(entry.instance);  // removes this entry; the next moved into its place
                continue;
            }
        }
        ++e;
    }
}

void zCModelNodeState::BlendRotations(zCModel* model) {
    if (blendEntryCount == 0) return;
    UpdateBlendWeights(model);
    // The count is looked at again because UpdateBlendWeights can halt instances and so remove
    // entries.
    if (blendEntryCount < 2) return;
    zQUATERNION rot[zMDL_MAX_ANIS_PARALLEL];
    float weight[zMDL_MAX_ANIS_PARALLEL];
    int count = blendEntryCount;
    for (int e = 0; e < count; ++e) rot[e] = blendEntries[e].rotation, weight[e] = blendEntries[e].weight;
    // Neighbours are merged in pairs until one rotation is left, an odd last one moving up
    // unchanged. Weights 0.2, 0.2, 0.6 first give 0.4 and 0.6; the second round then has t = 0.6,
    // eased to about 0.65. Writing in place works because out never passes e.
    while (count > 1) {
        int out = 0;
        for (int e = 0; e < count; e += 2) {
            if (e + 1 >= count) {
                rot[out] = rot[e], weight[out] = weight[e];
            } else {
                const float s = weight[e] + weight[e + 1];
                // Two entries without weight are mixed half and half, which avoids dividing by
                // zero.
                const float t = s == 0 ? 0.5f : weight[e + 1] / s;
                rot[out] = Slerp(rot[e], rot[e + 1], Ease(t));
                weight[out] = s;
            }
            ++out;
        }
        count = out;
    }
    rot[0].ToMatrix(trafo);
}

// ---- pose writing ------------------------------------------------------------------------

void zCModel::PoseInstance(zCModelAniInst* inst, float oldFrame, int frameIndex, float delta, bool interpolate) {
    zCModelAni* ani = inst->ani;
    const int n = ani->numFrames;
    // Remembered before it is cleared: on the first step the previous root rotation is not from
    // this run, so no turn may be derived from it.
    const bool wasFirstStep = inst->firstStep != 0;
    inst->firstStep = 0;
    if (!ani->samples || n < 1) return;
    frameIndex = std::clamp(frameIndex, 0, n - 1);
    const bool forward = inst->dir >= 0;
    // A step of a whole frame or more shows the sample as it is; in-between poses are made only
    // for slower playing.
    bool interp = interpolate && std::fabs(delta) < 1.0f && n > 1 && inst->dir != 0;
    const float fracPart = oldFrame - std::floor(oldFrame);
    // The share of the way to nextFrame. At 12.3 playing forward it is 0.3 from 12 to 13; backward
    // it is 0.7, which from 13 to 12 is again 12.3.
    const float frac = forward ? fracPart : 1.0f - fracPart;
    int nextFrame = forward ? frameIndex + 1 : frameIndex - 1;
    bool wrapped = false;
    if (interp && (nextFrame >= n || nextFrame < 0)) {
        // Only an animation that follows itself blends across its end; the others hold their last
        // pose.
        if (inst->nextAni == ani) {
            nextFrame = forward ? 0 : n - 1;
            wrapped = true;
        } else {
            interp = false;
        }
    }
    // The mix is written into the animation's own samples, so it has to be read right below,
    // before another instance combines the same animation. A -1 leaves out the second frame.
    if (ani->aniType == zMDL_ANI_TYPE_COMB) inst->CombineAni(this, frameIndex, interp ? nextFrame : -1);

    const bool rootMotionAni = (ani->aniFlags & (zMDL_ANIFLAG_MOVE | zMDL_ANIFLAG_ROTATE)) != 0;
    for (int k = 0; k < ani->numNodes; ++k) {
        const int index = ani->nodeIndexList[static_cast<size_t>(k)];
        if (index < 0 || index >= static_cast<int>(nodes.size())) continue;
        zCModelNodeState* node = nodes[static_cast<size_t>(index)];
        zQUATERNION q = ani->GetSampleRotation(frameIndex, k);
        const zVECTOR3 p = ani->GetSamplePosition(frameIndex, k);
        zQUATERNION q2 = q;
        zVECTOR3 p2 = p;
        // Only a parentless node of a moving or turning animation gives root motion; otherwise the
        // root is posed like the other nodes.
        const bool rootMotion = rootMotionAni && !node->parent;
        if (interp) {
            q2 = ani->GetSampleRotation(nextFrame, k);
            p2 = ani->GetSamplePosition(nextFrame, k);
            q = Slerp(q, q2, frac);
            // Across the wrap the root heads for the next cycle's first
            // frame, one cycle further on (back for a loop played backwards).
            if (wrapped && rootMotion) p2 = forward ? p2 + LoopRootShift(ani) : p2 - LoopRootShift(ani);
        }
        // Must run once per step, as it shifts the current place to the previous one; the step's
        // movement is the difference of the two.
        auto updateRootPos = [&]() {
            inst->prevRootPos = inst->curRootPos;
            inst->curRootPos = interp ? p + (p2 - p) * frac : p;
        };
        auto updateRootRot = [&]() {
            inst->prevRootRot = inst->curRootRot;
            inst->curRootRot = q;
            // The flag is raised from the second step on, when both the previous and the current
            // rotation belong to this run.
            if (wasFirstStep) inst->startRootRot = q;
            else modelFlags |= kFlagRootRotationValid;
        };
        zTMdl_NodeBlendEntry* entry = node->blendEntryCount > 1 ? node->FindBlendEntry(inst) : nullptr;
        // Several animations share this node but this one has no entry, so it must not write over
        // their pose.
        if (node->blendEntryCount > 1 && !entry) continue;
        if (!entry) {
            q.ToMatrix(node->trafo);
            if (rootMotion) {
                // The root stays at the origin in the pose, because its travel goes out through
                // rootDelta and would otherwise count twice.
                node->trafo.SetPosition(zVECTOR3(0, 0, 0));
                updateRootPos();
                inst->rootWeight = 1.0f;
                rootPosition = inst->curRootPos;
                if (ani->aniFlags & zMDL_ANIFLAG_MOVE) rootDelta = inst->curRootPos - inst->prevRootPos;
                if (ani->aniFlags & zMDL_ANIFLAG_ROTATE) {
                    updateRootRot();
                    if (!wasFirstStep) {
                        // The turn from the previous rotation to the current one. The node itself
                        // keeps the starting rotation, so the turn is not shown in the pose as
                        // well.
                        rootRotationDelta = Mul(Conj(inst->prevRootRot), inst->curRootRot);
                        inst->startRootRot.ToMatrix(node->trafo);
                    } else {
                        inst->startRootRot.ToMatrix(node->trafo);
                    }
                }
            } else {
                node->trafo.SetPosition(p);
            }
        } else {
            // The rotation waits here for BlendRotations. Positions are not mixed: the instance
            // posed last on this node sets them.
            entry->rotation = q;
            if (rootMotion) {
                node->trafo.SetPosition(zVECTOR3(0, 0, 0));
                updateRootPos();
                // Hands the weight to BlendRootMotion, which in the blended case works out the
                // movement from the stored places.
                inst->rootWeight = entry->weight;
                rootPosition = inst->curRootPos;
                if (ani->aniFlags & zMDL_ANIFLAG_ROTATE) {
                    updateRootRot();
                    if (!wasFirstStep) entry->rotation = inst->startRootRot;
                }
            } else {
                node->trafo.SetPosition(p);
            }
        }
    }
}

// How far the root gets over one cycle of a loop: from its first frame to
// one frame step past its last, the step the wrap takes back to the start.
// A closed loop ends where it began and gets nowhere.
zVECTOR3 zCModel::LoopRootShift(const zCModelAni* ani) {
    const int n = ani->numFrames;
    if (!ani->samples || ani->rootNodeIndex < 0 || n < 2 || (ani->aniFlags & zMDL_ANIFLAG_CLOSED))
        return zVECTOR3(0, 0, 0);
    // With root places 0 at the first frame, 80 at the last but one and 90 at the last, a cycle
    // covers 90 + 10 - 0 = 100.
    const zVECTOR3 last = ani->GetSamplePosition(n - 1, ani->rootNodeIndex);
    const zVECTOR3 beforeLast = ani->GetSamplePosition(n - 2, ani->rootNodeIndex);
    return last + (last - beforeLast) - ani->GetSamplePosition(0, ani->rootNodeIndex);
}

// A loop that wrapped continues from its first frame (or its last, played
// backwards): the root places of the cycle just left are carried into the
// new cycle's frame, so the next step's root motion is the real distance
// and nothing is lost or added at the wrap, however the steps fall.
void zCModel::RebaseRootAfterWrap(zCModelAniInst* inst) {
    const zCModelAni* ani = inst->ani;
    if (!ani->samples || ani->rootNodeIndex < 0 || ani->numFrames < 1) return;
    const zVECTOR3 shift = LoopRootShift(ani);
    const zVECTOR3 by = inst->dir >= 0 ? zVECTOR3(0, 0, 0) - shift : shift;
    // Both places move by the same amount, so their difference stays. With a cycle of 100, a
    // current place of 95 becomes -5; if the next pose stands at 5, the step is 10. Call this
    // exactly once per wrap.
    inst->prevRootPos = inst->prevRootPos + by;
    inst->curRootPos = inst->curRootPos + by;
}

// ---- root motion ------------------------------------------------------------------------

void zCModel::BlendRootMotion() {
    struct Record {
        float weight;
        zVECTOR3 trans;
        zQUATERNION rot;
    };
    // Has room for one record per active animation, so activeAniCount must not exceed
    // zMDL_MAX_ANIS_PARALLEL.
    Record records[zMDL_MAX_ANIS_PARALLEL];
    int count = 0;
    const bool rotValid = (modelFlags & kFlagRootRotationValid) != 0;
    for (int i = 0; i < activeAniCount; ++i) {
        const zCModelAniInst* inst = activeAnis[i];
        // Leaving out weights of 0 also guarantees that the sum dividing b.weight below is greater
        // than 0.
        if (inst->rootWeight <= 0) continue;
        Record& r = records[count++];
        r.weight = inst->rootWeight;
        r.trans = (inst->ani->aniFlags & zMDL_ANIFLAG_MOVE) ? inst->curRootPos - inst->prevRootPos : zVECTOR3(0, 0, 0);
        r.rot = zQUATERNION(0, 0, 0, 1);
        if (rotValid && (inst->ani->aniFlags & zMDL_ANIFLAG_ROTATE))
            r.rot = Mul(Inverse(inst->prevRootRot), inst->curRootRot);
    }
    // With no weighted root, rootDelta and rootRotationDelta keep the values they had.
    if (count == 0) return;
    while (count > 1) {
        int out = 0;
        for (int e = 0; e < count; e += 2) {
            if (e + 1 >= count) {
                records[out++] = records[e];
                continue;
            }
            const Record& a = records[e];
            const Record& b = records[e + 1];
            const float t = Ease(b.weight / (a.weight + b.weight));
            Record m;
            m.weight = a.weight + b.weight;
            // An animation that does not move must not slow down one that does: 10 mixed with
            // nothing stays 10, while 10 and 20 at equal weights give 15.
            m.trans = IsZero(a.trans) ? b.trans : IsZero(b.trans) ? a.trans : a.trans + (b.trans - a.trans) * t;
            m.rot = a.rot;
            // The same rule for turning: a rotation equal to the identity leaves the other at full
            // strength.
            if (rotValid) m.rot = IsIdentity(a.rot) ? b.rot : IsIdentity(b.rot) ? a.rot : Slerp(a.rot, b.rot, t);
            records[out++] = m;
        }
        count = out;
    }
    rootDelta = records[0].trans;
    if (rotValid) rootRotationDelta = records[0].rot;
}

void zCModel::FinishRootMotion(float frameTime) {
    if (modelFlags & kFlagScaled) {
        rootPosition = zVECTOR3(rootPosition.x * scale.x, rootPosition.y * scale.y, rootPosition.z * scale.z);
        rootDelta = zVECTOR3(rootDelta.x * scale.x, rootDelta.y * scale.y, rootDelta.z * scale.z);
    }
    // Applies to the movement only; rootPosition keeps just the model's own scale.
    rootDelta =
        zVECTOR3(rootDelta.x * rootMotionScale.x, rootDelta.y * rootMotionScale.y, rootDelta.z * rootMotionScale.z);
    // A freshly started animation resets the ramp, so the smoothed movement follows the new one
    // quickly and grows calmer while the ramp climbs to 2.5.
    if (aniStarted) {
        smoothingRamp = 0.1f;
        aniStarted = 0;
    }
    if (smoothRootMotion && s_smoothRootNode && frameTime != 0) {
        const float t = speedFactor * frameTime * 0.001f;
        const zVECTOR3 diff = rootDelta - smoothedRootDelta;
        // Grows with the square of the gap and raises the factor in a from 1 towards 4, so large
        // changes are caught up faster than small ones.
        const float e = 0.00001f * (diff * diff);
        smoothingRamp = std::min(smoothingRamp + 1.25f * t, 2.5f);
        // For a small gap and t = 0.02, a ramp of 0.125 gives a = 6.4, so about 86 percent of the
        // new value is taken; at the full ramp of 2.5, a is 0.32 and the share about 24 percent.
        const float a = ((1 + 4 * e) / (1 + e)) * t / (0.025f * smoothingRamp);
        smoothedRootDelta = (smoothedRootDelta + rootDelta * a) / (1 + a);
    } else {
        // Copying keeps the smoothed value up to date, so smoothing starts from the real movement
        // when it is used again.
        smoothedRootDelta = rootDelta;
    }
    rootDelta = smoothedRootDelta;
    // The product is the squared length, so this keeps the last movement longer than 10 units in
    // one step.
    if (rootDelta * rootDelta > 100.0f) lastLargeRootDelta = rootDelta;
    // The mask makes a ring of eight slots: after 7 comes 0, and the oldest entry is overwritten.
    velocityIndex = (velocityIndex + 1) & 7;
    const float v = speedFactor * frameTime;
    // Turns the step into a velocity per 1000 units of time: a movement of 2 over 20 gives 100. A
    // step without time counts as standing still.
    velocityHistory[velocityIndex] = v > 0 ? rootDelta * (1000.0f / v) : zVECTOR3(0, 0, 0);
}

zVECTOR3 zCModel::GetAverageRootVelocity() const {
    zVECTOR3 sum(0, 0, 0);
    for (const zVECTOR3& v : velocityHistory) sum += v;
    // An eighth of the sum: each of the eight steps counts the same, however long it took.
    return sum * 0.125f;
}

void zCModel::GetRootPositionExtreme(bool highest) {
    // The search starts at the origin, so the origin itself remains the result if no root lies
    // above it, or below it when the lowest is wanted. The result replaces rootPosition and is not
    // returned.
    rootPosition = zVECTOR3(0, 0, 0);
    for (int i = 0; i < activeAniCount; ++i) {
        const zCModelAni* ani = activeAnis[i]->ani;
        if (ani->rootNodeIndex < 0 || !ani->samples || ani->numFrames < 1) continue;
        const int f = std::clamp(zMdlFrameToInt(activeAnis[i]->actFrame), 0, ani->numFrames - 1);
        const zVECTOR3 p = ani->GetSamplePosition(f, ani->rootNodeIndex);
        if (highest ? p.y > rootPosition.y : p.y < rootPosition.y) rootPosition = p;
    }
    if (modelFlags & kFlagScaled)
        rootPosition = zVECTOR3(rootPosition.x * scale.x, rootPosition.y * scale.y, rootPosition.z * scale.z);
}

// ---- combinations ---------------------------------------------------------------------------

void zCModelAniInst::CombineAni(zCModel* model, int frameA, int frameB) {
    zCModelAni* comb = ani;
    const int count = static_cast<int>(comb->combAnis.size());
    // Two or three animations lie on a line steered by combineY; four form a square and nine a 3
    // by 3 grid, steered by both values.
    if (count != 2 && count != 3 && count != 4 && count != 9) {
        zERR_FAULT(zSTRING("D: zModel(zCModelAniInst::CombineAni): illegal # of combineAnis: ") + zSTRING(count) +
                   ", Ani:" + comb->aniName);
        return;
    }
    // The sources must match the combination in frames and nodes, since the same indices are used
    // on all of them; otherwise its samples stay as they were.
    for (const zCModelAni* c : comb->combAnis)
        if (!c->samples || c->numFrames != comb->numFrames || c->numNodes != comb->numNodes) return;
    const float x = combineX, y = combineY;
    int u = 0, w = 1, v = 2, t = 3;
    float fx = 0, fy = 0;
    bool twoD = false;
    if (count == 2) {
        u = 0, w = 1, fy = y;
    } else if (count == 3) {
        // Each half of the range covers one pair: y = 0.75 mixes animations 1 and 2 at 0.5.
        if (y < 0.5f) u = 0, w = 1, fy = 2 * y;
        else u = 1, w = 2, fy = 2 * (y - 0.5f);
    } else {
        twoD = true;
        if (count == 4) {
            fx = x, fy = y;
        } else {
            // Picks the grid cell by its lowest corner. With x = 0.75 and y = 0.25 the base is 1,
            // the corners are 1, 2, 4 and 5, and both fractions are 0.5.
            const int base = (x < 0.5f ? 0 : 1) + (y < 0.5f ? 0 : 3);
            u = base, w = base + 1, v = base + 3, t = base + 4;
            fx = x < 0.5f ? 2 * x : 2 * (x - 0.5f);
            fy = y < 0.5f ? 2 * y : 2 * (y - 0.5f);
        }
    }
    const std::vector<zCModelAni*>& c = comb->combAnis;
    // Both frames are needed because PoseInstance interpolates between them; a frame of -1 is
    // passed over.
    for (const int frame : {frameA, frameB}) {
        if (frame < 0 || frame >= comb->numFrames) continue;
        for (int j = 0; j < comb->numNodes; ++j) {
            zQUATERNION rot;
            const zCModelAni* cu = c[static_cast<size_t>(u)];
            const zCModelAni* cw = c[static_cast<size_t>(w)];
            if (!twoD) {
                rot = Slerp(cu->GetSampleRotation(frame, j), cw->GetSampleRotation(frame, j), fy);
            } else {
                const zCModelAni* cv = c[static_cast<size_t>(v)];
                const zCModelAni* ct = c[static_cast<size_t>(t)];
                // First mixes along y on both sides of the cell, then between the two results
                // along x.
                rot = Slerp(Slerp(cu->GetSampleRotation(frame, j), cv->GetSampleRotation(frame, j), fy),
                            Slerp(cw->GetSampleRotation(frame, j), ct->GetSampleRotation(frame, j), fy), fx);
            }
            const zVECTOR3 pu = cu->GetSamplePosition(frame, j);
            zVECTOR3 pos = pu;
            const int index = comb->nodeIndexList[static_cast<size_t>(j)];
            const bool isRoot = index >= 0 && index < model->GetNumNodes() && !model->GetNode(index)->parent;
            // Only a parentless node has its position mixed; the other nodes take theirs from cu.
            if (isRoot) pos = pu + (cw->GetSamplePosition(frame, j) - pu) * fy;
            zTAniSample& s = comb->samples[frame * comb->numNodes + j];
            s.PackQuat(rot);
            // Packed with the range of the combination itself, because PoseInstance reads the
            // sample back through that animation.
            s.PackTrans(pos, comb->samplePosMin, comb->samplePosScale);
        }
    }
}
