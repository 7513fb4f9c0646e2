// Morph mesh prototypes (shared reference mesh and animations) and the
// instances that play the animations on layers and draw the morphed mesh.
#include "engine/mesh/zMorphMesh.h"

#include "engine/foundation/zError.h"
#include "engine/foundation/zMathTable.h"
#include "engine/foundation/zRand.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zProgMesh.h"
#include "engine/render/zVobLightSet.h"
#include "engine/world/zRenderContext.h"
#include "engine/world/zVob.h"

#include <algorithm>
#include <cmath>

// Blends layered vertex animations into a mesh and draws it. A prototype holds the animations, the
// reference mesh and a copy of its positions; an instance keeps its own list of running entries
// but uses the prototype's mesh directly. StartAni puts entries into that list in layer order,
// AdvanceAnis moves their weights and frames on, and CalcMorphPositions combines them in list
// order and adds the base shape. Since instances of one prototype write to the same mesh, Draw
// computes the positions right before it renders.
zCLASS_DEFINITION(zCMorphMesh, zCVisualAnimate, 0, 0)

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kMaxFloat = 3.4028235e38f;
// Marks a hold time as not given: StartAni compares with exactly this value and then takes the
// animation's own holdTime.
constexpr float kDefaultHold = -2.0f;

// Models draw their morph-mesh nodes and start morph animations of events
// through these.
int DrawNodeMorphMesh(zCVisual* visual, zTRenderContext& ctx, zTVobLightSet* lightSet, float fatness,
                      int fullLighting) {
    auto* morph = static_cast<zCMorphMesh*>(visual);
    if (!morph->GetMesh()) return 0;
    // Negative fatness shrinks through the scale alone: 10 gives a swell of 3.5 and a scale of
    // 1.2, while -10 gives 0 and 0.8.
    const float swell = std::max(fatness * 0.35f, 0.0f);
    const float scale = fatness * 0.02f + 1.0f;
    morph->GetMesh()->fullLighting = fullLighting;
    return morph->RenderAsModelNode(ctx, lightSet, swell, scale);
}

void PlayMorphAni(zCVisual* visual, const zSTRING& name, float intensity, float holdTime) {
    static_cast<zCMorphMesh*>(visual)->PlayAniByName(name, intensity, holdTime);
}

zCVisual* MorphMeshOf(zCVisual* visual) { return static_cast<zCMorphMesh*>(visual)->GetMesh(); }

const bool s_modelHooks = [] {
    zCModel::s_drawNodeMorphMesh = &DrawNodeMorphMesh;
    zCModel::s_morphMeshOf = &MorphMeshOf;
    zCModel::s_playMorphAni = &PlayMorphAni;
    return true;
}();

// Uniform in [0, 1] and in [-1, 1] from the engine's generator.
float Random01() { return static_cast<float>(zRand()) / 32767.0f; }
float RandomSigned() { return (static_cast<float>(zRand()) - 16383.5f) * 2.0f / 32767.0f; }

}  // namespace

// ---------------------------------------------------------------------------
// Animations and prototypes

float zTMorphAnimation::BlendInSpeed(float seconds) { return (seconds != 0.0f ? 1.0f / seconds : kMaxFloat) * 0.001f; }

// Weight change per millisecond, negative so that AdvanceAnis can add it: 0.2 seconds give -0.005,
// which takes a weight of 1 to 0 in 200 ms. Zero seconds end the blend in one step.
float zTMorphAnimation::BlendOutSpeed(float seconds) {
    return (seconds != 0.0f ? -1.0f / seconds : -kMaxFloat) * 0.001f;
}

zCMorphMeshProto* zCMorphMeshProto::s_first = nullptr;

namespace {
uint32_t s_nextSerial = 0;
}

// Serials start at 1, which leaves 0 for instances without a prototype in GetBatchKey.
zCMorphMeshProto::zCMorphMeshProto() : serial(++s_nextSerial) {
    morphProtoName = zSTRING(static_cast<int>(reinterpret_cast<uintptr_t>(this) & 0x7FFFFFFF));
    next = s_first;
    if (s_first) s_first->prev = this;
    s_first = this;
}

zCMorphMeshProto::~zCMorphMeshProto() {
    if (refCtr-- != 1) zERR_FAULT("D:zCMorphMeshProto(zCMorphMeshProto::Destructor): Reference-Ctr not zero !");
    if (prev) prev->next = next;
    else s_first = next;
    if (next) next->prev = prev;
    for (zTMorphAnimation* ani : aniList) delete ani;
    if (morphRefMesh) morphRefMesh->Release();
}

void zCMorphMeshProto::DropReference() {
    if (--refCtr > 0) return;
    // The destructor takes the last reference itself.
    refCtr = 1;
    delete this;
}

void zCMorphMeshProto::SetRefMesh(zCProgMeshProto* mesh) {
    // Referencing the new mesh before releasing the old one keeps it alive when both are the same.
    if (mesh) mesh->AddReference();
    if (morphRefMesh) morphRefMesh->Release();
    morphRefMesh = mesh;
    morphRefPositions.clear();
    if (!mesh) return;
    // The positions are copied because CalcMorphPositions overwrites those in the mesh and needs
    // the untouched shape each time.
    for (int i = 0; i < mesh->positions.num; ++i) morphRefPositions.push_back(mesh->positions[i]);
    alphaTest = mesh->UsesAlphaTest() ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Instances

zCMorphMesh::zCMorphMesh(zCMorphMeshProto* proto) : morphProto(proto) {
    if (!proto) return;
    proto->AddReference();
    morphMesh = proto->morphRefMesh;
    if (morphMesh) {
        morphMesh->AddReference();
        texAniState.BuildFromVisual(morphMesh);
    }
}

zCMorphMesh::~zCMorphMesh() {
    for (zTMorphAniEntry* e : activeAnis) delete e;
    activeAnis.clear();
    if (morphMesh) morphMesh->Release();
    if (morphProto) morphProto->DropReference();
}

zCMorphMesh* zCMorphMesh::CreateByName(const zSTRING& name) {
    zCMorphMeshProto* proto = zCMorphMeshProto::LoadByName(name);
    if (!proto) return nullptr;
    auto* morph = new zCMorphMesh(proto);
    morph->alphaTest = proto->alphaTest;
    // The constructor took its own reference, so the one that came with LoadByName is given back
    // here.
    proto->DropReference();
    return morph;
}

zTAlignedBox3D zCMorphMesh::GetBounds() {
    if (!morphMesh) return zTAlignedBox3D(zVECTOR3(0, 0, 0), zVECTOR3(0, 0, 0));
    return morphMesh->GetBounds();
}

zSTRING zCMorphMesh::GetVisualName() { return (morphProto ? morphProto->morphProtoName : zSTRING()) + ".MMS"; }

const void* zCMorphMesh::GetBatchKey() {
    // Instances of one prototype sort together.
    const uint32_t serial = morphProto ? morphProto->GetSerial() : 0;
    // The key is a number in pointer form and must not be dereferenced: serial 5 gives 0xD0000005.
    // Only the low 28 bits count, so serials 2^28 apart would share a key.
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(0xD0000000u | (serial & 0x0FFFFFFFu)));
}

bool zCMorphMesh::IntersectRay(const zVECTOR3& start, const zVECTOR3& ray, int flags, zTTraceRayReport& report) {
    return morphMesh && morphMesh->IntersectRay(start, ray, flags, report);
}

const zSTRING* zCMorphMesh::ExtensionAt(int index) const {
    static const zSTRING ext(".MMS");
    return index == 0 ? &ext : nullptr;
}

int zCMorphMesh::PlayAnimation(const zSTRING& name) {
    StartAni(FindAni(name), 1.0f, kDefaultHold);
    return 1;
}

// An entry counts as running until it is removed, so also while it blends out.
bool zCMorphMesh::IsAnimationRunning(const zSTRING& name) {
    const zTMorphAnimation* ani = FindAni(name);
    return ani &&
           std::any_of(activeAnis.begin(), activeAnis.end(), [&](const zTMorphAniEntry* e) { return e->ani == ani; });
}

zSTRING zCMorphMesh::GetFirstAnimationName() {
    return morphProto && !morphProto->aniList.empty() ? morphProto->aniList[0]->aniName : zSTRING();
}

zTMorphAnimation* zCMorphMesh::FindAni(const zSTRING& name) const {
    if (!morphProto) return nullptr;
    for (zTMorphAnimation* ani : morphProto->aniList)
        if (ani->aniName == name) return ani;
    return nullptr;
}

void zCMorphMesh::PlayAniByName(const zSTRING& name, float intensity, float holdTime) {
    StartAni(FindAni(name), intensity, holdTime);
}

// A reference shape gets no entry: it replaces the base shape, and intensity and hold time are
// ignored. Otherwise the other entries of the layer start to blend out, even if the animation was
// already active; in that case its target weight and hold time stay as they were.
void zCMorphMesh::StartAni(zTMorphAnimation* ani, float intensity, float holdTime) {
    if (!ani) return;
    if (ani->flags & zTMorphAnimation::FLAG_REF_SHAPE) {
        refShapeAni = ani;
        return;
    }
    size_t at = 0;
    bool found = false;
    // The list is sorted by ascending layer, and the index stops at the first higher one: with
    // layers 1, 1, 3 a new entry for layer 2 goes to index 2. Entries of one layer stay in the
    // order of their start.
    for (; at < activeAnis.size(); ++at) {
        zTMorphAniEntry* e = activeAnis[at];
        if (e->ani->layer > ani->layer) break;
        if (e->ani == ani) {
            found = true;
            // Blending in again starts from the weight left, so the shape does not jump.
            if (e->state == zTMorphAniEntry::BLEND_OUT) e->state = zTMorphAniEntry::BLEND_IN;
        } else if (e->ani->layer == ani->layer) {
            e->state = zTMorphAniEntry::BLEND_OUT;
        }
    }
    if (found) return;
    auto* e = new zTMorphAniEntry;
    e->ani = ani;
    e->weight = 0.0f;
    e->targetWeight = intensity;
    e->blendInSpeed = ani->blendInSpeed;
    e->blendOutSpeed = ani->blendOutSpeed;
    e->holdTime = holdTime == kDefaultHold ? ani->holdTime : holdTime;
    e->state = zTMorphAniEntry::BLEND_IN;
    activeAnis.insert(activeAnis.begin() + static_cast<std::ptrdiff_t>(at), e);
}

// Removes the entry at once, without a blend-out. StartAni never adds an animation twice, so the
// first match is the only one.
void zCMorphMesh::StopAni(const zSTRING& name) {
    const zTMorphAnimation* ani = FindAni(name);
    if (!ani) return;
    for (size_t i = 0; i < activeAnis.size(); ++i)
        if (activeAnis[i]->ani == ani) {
            delete activeAnis[i];
            activeAnis.erase(activeAnis.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

void zCMorphMesh::RegisterRandomAni(zTMorphAnimation* ani, float minTime, float minTimeVar, float maxTime,
                                    float maxTimeVar, float probMin) {
    if (!ani) return;
    zTRandomMorphAni r;
    // Times are in seconds and the timer in milliseconds, so the first start comes after twice
    // maxTime: 5 gives 10000 ms.
    r.timer = maxTime * 2000.0f;
    r.ani = ani;
    r.minTime = minTime;
    r.minTimeVar = minTimeVar;
    r.maxTime = maxTime;
    r.maxTimeVar = maxTimeVar;
    r.probMin = probMin;
    randomAnis.push_back(r);
}

void zCMorphMesh::RemoveRandomAni(zTMorphAnimation* ani) {
    for (size_t i = 0; i < randomAnis.size(); ++i)
        if (randomAnis[i].ani == ani) {
            randomAnis[i] = randomAnis.back();
            randomAnis.pop_back();
            return;
        }
}

void zCMorphMesh::SetTextureVar(int channel, int variation, const char* namePart) {
    texAniState.SetChannelVariation(channel, variation, namePart);
}

void zCMorphMesh::AdvanceAnis() { AdvanceAnis(ztimer.frameMillis); }

// The step dt is in milliseconds. Random animations are started after the loop, so a new entry
// keeps weight 0 until the next call.
void zCMorphMesh::AdvanceAnis(float dt) {
    for (size_t i = 0; i < activeAnis.size();) {
        zTMorphAniEntry* e = activeAnis[i];
        const zTMorphAnimation* ani = e->ani;
        if (e->state == zTMorphAniEntry::BLEND_IN) {
            e->weight += dt * e->blendInSpeed;
            if (e->weight >= e->targetWeight) {
                e->weight = e->targetWeight;
                e->state = zTMorphAniEntry::HOLD;
            }
        } else if (e->state == zTMorphAniEntry::HOLD) {
            // With FLAG_HOLD the entry stays until StopAni removes it or another animation of its
            // layer starts.
            if (!(ani->flags & zTMorphAnimation::FLAG_HOLD)) {
                if (e->holdTime > 0.0f) e->holdTime -= dt;
                if (e->holdTime <= 0.0f) e->state = zTMorphAniEntry::BLEND_OUT;
            }
        } else {
            e->weight += dt * e->blendOutSpeed;
            if (e->weight <= 0.0f) {
                delete e;
                activeAnis.erase(activeAnis.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
        }
        if (ani->numFrames >= 2) {
            e->framePos += dt * ani->speed;
            const float n = static_cast<float>(ani->numFrames);
            // Wraps in one step, whatever the speed (and backwards too).
            if (!(e->framePos >= 0.0f && e->framePos < n)) {
                e->framePos = std::fmod(e->framePos, n);
                if (e->framePos < 0.0f) e->framePos += n;
                // Catches NaN, and a tiny negative value whose sum with n rounds to n itself;
                // either would give a frame index outside the animation.
                if (!(e->framePos >= 0.0f && e->framePos < n)) e->framePos = 0.0f;
            }
            const int f = static_cast<int>(e->framePos);
            e->frameFraction = e->framePos - static_cast<float>(f);
            if (!(ani->flags & zTMorphAnimation::FLAG_RANDOM_FRAMES)) {
                e->nextFrame = f + 1 == ani->numFrames ? 0 : f + 1;
                e->frame = f;
            } else if (f != e->frame) {
                // The position has left the current frame, so the frame drawn earlier takes over:
                // with frame 2, nextFrame 7 and a position of 3.1, frame becomes 7 and the
                // position 7.1, keeping the fraction.
                e->frame = e->nextFrame;
                e->framePos = static_cast<float>(e->frame) + e->frameFraction;
                do {
                    e->nextFrame = zRand() % ani->numFrames;
                } while (e->nextFrame == e->frame);
            }
        }
        ++i;
    }
    ProcessRandomAnis(dt);
}

void zCMorphMesh::ProcessRandomAnis(float dt) {
    for (zTRandomMorphAni& r : randomAnis) {
        r.timer -= dt;
        if (r.timer >= 0.0f) continue;
        StartAni(r.ani, 0.6f + 0.4f * Random01(), kDefaultHold);
        const bool shortWait = Random01() < r.probMin;
        const float time = shortWait ? r.minTime : r.maxTime;
        const float variance = shortWait ? r.minTimeVar : r.maxTimeVar;
        r.timer = (time + RandomSigned() * variance) * 1000.0f;
        // One start per call: entries behind this one do not count down this time, and expired
        // ones wait for a later call.
        break;
    }
}

// Two sine curves in a row flatten both ends: 0, 0.5 and 1 map to themselves, 0.25 to about 0.05.
// Weights thus start and settle gently.
float zCMorphMesh::Ease(float w) {
    const float s1 = zTableSin(w * kPi - kPi / 2.0f);
    const float s2 = zTableSin(((s1 + 1.0f) / 2.0f) * kPi - kPi / 2.0f);
    return (s2 + 1.0f) / 2.0f;
}

void zCMorphMesh::CalcMorphPositions() {
    if (!morphMesh || !morphProto) return;
    const int numPositions = morphMesh->positions.num;
    std::vector<zVECTOR3> p(static_cast<size_t>(numPositions), zVECTOR3(0, 0, 0));
    for (const zTMorphAniEntry* e : activeAnis) {
        const zTMorphAnimation* ani = e->ani;
        const float a = Ease(e->weight);
        // A normal animation fades what earlier entries left at its vertices, an additive one adds
        // to it. With a at 0.25, an offset of 4 so far and 8 of its own, the result is 5 or 6.
        const float c = (ani->flags & zTMorphAnimation::FLAG_ADDITIVE) ? 1.0f : 1.0f - a;
        const int numVerts = std::min(ani->numVerts, static_cast<int>(ani->vertIndexList.size()));
        const auto at = [&](int frame, int j) -> zVECTOR3 {
            // Positions are stored frame after frame: with 4 vertices, vertex 1 of frame 2 is at
            // 9. Anything past the end counts as no offset.
            const size_t k = static_cast<size_t>(frame) * static_cast<size_t>(ani->numVerts) + static_cast<size_t>(j);
            return k < ani->vertPosList.size() ? ani->vertPosList[k] : zVECTOR3(0, 0, 0);
        };
        for (int j = 0; j < numVerts; ++j) {
            const int l = ani->vertIndexList[static_cast<size_t>(j)];
            if (l < 0 || l >= numPositions) continue;
            zVECTOR3 q = at(0, j);
            if (ani->numFrames > 1) {
                const zVECTOR3 from = at(e->frame, j);
                q = from + (at(e->nextFrame, j) - from) * e->frameFraction;
            }
            p[static_cast<size_t>(l)] = p[static_cast<size_t>(l)] * c + q * a;
        }
    }
    // The sum so far holds offsets only, so a base shape is added last. The reference animation is
    // indexed by mesh position, not through vertIndexList, and its first frame is used.
    if (refShapeAni) {
        const int n =
            std::min({refShapeAni->numVerts, numPositions, static_cast<int>(refShapeAni->vertPosList.size())});
        for (int i = 0; i < n; ++i) p[static_cast<size_t>(i)] += refShapeAni->vertPosList[static_cast<size_t>(i)];
    } else {
        const int n = std::min(numPositions, static_cast<int>(morphProto->morphRefPositions.size()));
        for (int i = 0; i < n; ++i) p[static_cast<size_t>(i)] += morphProto->morphRefPositions[static_cast<size_t>(i)];
    }
    for (int i = 0; i < numPositions; ++i) morphMesh->positions.Set(i, p[static_cast<size_t>(i)]);
}

int zCMorphMesh::Draw(zTRenderContext& ctx, int flags, zTVobLightSet* lightSet, float fatness, float scale) {
    if (!morphMesh) return 0;
    zTProgMeshLod lod;
    if (!morphMesh->SelectLod(ctx, lod)) return 0;
    // Far, small meshes keep their last shape, and all do while the vobs'
    // morphing is off.
    if (lod.fraction > 0.5f && zCVob::s_vobMorph) {
        // Animation time moves on here, so a Draw that returns earlier or skips this block leaves
        // weights, frames and random timers where they were. Advancing comes first, so the
        // positions match the current frame.
        AdvanceAnis();
        CalcMorphPositions();
    }
    texAniState.UpdateTexList();
    return morphMesh->RenderProgMesh(ctx, flags, &lod, lightSet, fatness, scale);
}

bool zCMorphMesh::Render(zTRenderContext& ctx) { return Draw(ctx, 3, nullptr, 0.0f, 1.0f) != 0; }

int zCMorphMesh::RenderAsModelNode(zTRenderContext& ctx, zTVobLightSet* lightSet, float fatness, float scale) {
    return Draw(ctx, 3, lightSet, fatness, scale);
}
