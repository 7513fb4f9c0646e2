// Animation records: packed samples, flags, and the links to other
// animations (aliases share a plain animation's frames, combinations mix
// component animations).
#include "engine/mesh/zModelAni.h"

#include "engine/audio/zSound.h"
#include "engine/foundation/zError.h"
#include "engine/mesh/zModelProto.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Packs animation frames into small integer samples and derives flags and shared data from them.
// SetSamples turns node matrices into samples, and the two Calc functions then read the root's
// positions back to set the static and closed flags. ResolveAlias borrows the arrays of a normal
// animation, while ResolveComb copies those of its first component and keeps pointers to every
// component. Both take what the other animations hold at that moment, so those must be built
// first. The sharesData flag decides whether FreeOwnedData deletes the arrays or only drops the
// pointers.
zCLASS_DEFINITION(zCModelAni, zCObject, 0, 0)

    float zCModelAni::s_maxFps = -1.0f;

zTAniEvent::~zTAniEvent() {
    for (zCSoundFX* sound : sounds)
        if (sound) sound->Release();
}

// Bytes compare as unsigned values because of memcmp, and an equal prefix puts the shorter name
// first, so "RUN" sorts before "RUNL".
int zModelAniNameCompare(const zSTRING& a, const zSTRING& b) {
    const size_t n = std::min(a.size(), b.size());
    const int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (c != 0) return c;
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// ---- samples ------------------------------------------------------------------

namespace {

uint16_t PackRotationCode(float value) {
    // The offset 32767 stands for zero, which leaves room for about -1.05 to 1.05. For example,
    // 0.5 divided by the step is 15603.57, cut to 15603 and stored as 48370.
    const long code = static_cast<long>(value / zTAniSample::kRotationStep) + 32767;  // toward zero
    return static_cast<uint16_t>(code);
}

}  // namespace

void zTAniSample::PackQuat(const zQUATERNION& q) {
    // q and -q are the same rotation. Flipping the sign so that w is not negative lets w go
    // unstored, since UnpackQuat always takes the positive root.
    const bool negate = q.w < 0;
    const float s = negate ? -1.0f : 1.0f;
    rotation[0] = PackRotationCode(q.x * s);
    rotation[1] = PackRotationCode(q.y * s);
    rotation[2] = PackRotationCode(q.z * s);
}

zQUATERNION zTAniSample::UnpackQuat() const {
    zQUATERNION q;
    q.x = (static_cast<float>(rotation[0]) - 32767.0f) * kRotationStep;
    q.y = (static_cast<float>(rotation[1]) - 32767.0f) * kRotationStep;
    q.z = (static_cast<float>(rotation[2]) - 32767.0f) * kRotationStep;
    const float l = q.x * q.x + q.y * q.y + q.z * q.z;
    // Codes can describe a vector longer than 1, which would put a negative number under the root
    // for w. Such a vector is scaled back to unit length with w = 0.
    if (l > 1.0f) {
        const float inv = 1.0f / std::sqrt(l);
        q.x *= inv, q.y *= inv, q.z *= inv;
        q.w = 0;
    } else {
        q.w = std::sqrt(1.0f - l);
    }
    return q;
}

void zTAniSample::PackTrans(const zVECTOR3& p, float posMin, float posScale) {
    for (int i = 0; i < 3; ++i) {
        // A zero scale means that all positions were equal. Code 0 then unpacks to exactly posMin,
        // and the division by zero is avoided.
        float code = posScale != 0 ? (p[i] - posMin) / posScale : 0.0f;
        code = std::clamp(code, 0.0f, 65535.0f);  // NaN-free: outside values clamp
        // std::clamp hands a NaN through because both of its comparisons are false, so it is
        // caught here before the integer cast.
        if (!(code == code)) code = 0;
        position[i] = static_cast<uint16_t>(code);
    }
}

zVECTOR3 zTAniSample::UnpackTrans(float posMin, float posScale) const {
    return zVECTOR3(posMin + position[0] * posScale, posMin + position[1] * posScale, posMin + position[2] * posScale);
}

// ---- life ------------------------------------------------------------------------

zCModelAni::~zCModelAni() { FreeOwnedData(); }

void zCModelAni::FreeOwnedData() {
    // An alias only drops its pointers, because deleting them would free arrays its target still
    // uses. Clearing sharesData afterwards makes the animation an owner again.
    if (!sharesData) {
        delete[] nodeList;
        delete[] samples;
        delete[] events;
    }
    nodeList = nullptr;
    samples = nullptr;
    events = nullptr;
    numEvents = 0;
    sharesData = false;
    combAnis.clear();
}

// Takes over the given array, which must come from new[] and must not be the one already held. A
// null array forces the count to 0.
void zCModelAni::SetEvents(zTAniEvent* newEvents, int count) {
    if (!sharesData) delete[] events;
    events = newEvents;
    numEvents = newEvents ? count : 0;
}

// ---- queries -----------------------------------------------------------------------

zVECTOR3 zCModelAni::GetAniTranslation() const {
    if (rootNodeIndex < 0 || numFrames < 1 || !samples) return zVECTOR3(0, 0, 0);
    return GetSamplePosition(numFrames - 1, rootNodeIndex) - GetSamplePosition(0, rootNodeIndex);
}

void zCModelAni::SetFlagsFromString(const zSTRING& flags) {
    // Starting from zero also drops the derived static and closed bits, so the Calc functions have
    // to run after this. "MI" gives 0x02 | 0x10 | 0x20 = 0x32, and unknown letters are ignored.
    aniFlags = 0;
    for (const char c : flags) {
        switch (c) {
        case 'M': aniFlags |= zMDL_ANIFLAG_MOVE; break;
        case 'R': aniFlags |= zMDL_ANIFLAG_ROTATE; break;
        case 'E': aniFlags |= zMDL_ANIFLAG_QUEUE; break;
        case 'F': aniFlags |= zMDL_ANIFLAG_FLY; break;
        case 'I': aniFlags |= zMDL_ANIFLAG_IDLE | zMDL_ANIFLAG_STATIC; break;
        case 'P': aniFlags |= zMDL_ANIFLAG_STATIC; break;
        default: break;
        }
    }
}

void zCModelAni::CalcStaticRootFlag() {
    if (aniFlags & zMDL_ANIFLAG_FLY) return;
    if (rootNodeIndex < 0) {
        aniFlags |= zMDL_ANIFLAG_STATIC;
        return;
    }
    if (!samples || numFrames < 1) return;
    const zVECTOR3 first = GetSamplePosition(0, rootNodeIndex);
    // Tracks the farthest horizontal distance from frame 0 over all frames, so a root that walks
    // away and comes back is not taken as static. Height is ignored, and a single frame leaves 0,
    // which counts as static.
    float largest = 0;
    for (int f = 1; f < numFrames; ++f) {
        const zVECTOR3 p = GetSamplePosition(f, rootNodeIndex);
        const float dx = p.x - first.x, dz = p.z - first.z;
        largest = std::max(largest, std::sqrt(dx * dx + dz * dz));
    }
    if (largest < 10.0f) aniFlags |= zMDL_ANIFLAG_STATIC;
}

void zCModelAni::CalcClosedRootFlag() {
    if (rootNodeIndex < 0 || numFrames < 1 || !samples) return;
    const zVECTOR3 d = GetSamplePosition(numFrames - 1, rootNodeIndex) - GetSamplePosition(0, rootNodeIndex);
    // Unlike the static test this includes height and looks only at the two end frames, so a long
    // loop that returns to its start is closed.
    if (std::sqrt(d * d) < 1.0f) aniFlags |= zMDL_ANIFLAG_CLOSED;
}

void zCModelAni::PrepareCaches() {
    for (int e = 0; e < numEvents && events; ++e) {
        const zTAniEvent& event = events[e];
        if (event.kind != zMDL_EVENT_SOUND && event.kind != zMDL_EVENT_SOUND_GRND) continue;
        for (zCSoundFX* sound : event.sounds)
            if (sound) sound->CacheIn(0.5f);
    }
}

// ---- building from source frames -------------------------------------------------

void zCModelAni::SetSamples(const std::vector<std::vector<zMATRIX4>>& trafos) {
    // On entry fps and numFrames describe the source frames and numNodes is already set. The
    // source rate is kept here because fps may be lowered below.
    fpsSource = fps;
    const int sourceFrames = numFrames;
    // Resampled frame k comes from source frame floor(k * rate / limit),
    // computed from k each time: a step added up frame by frame drifts.
    double rate = 1.0, limit = 1.0;
    // With 50 frames at 25 fps and a limit of 10, numFrames becomes 50 * 10 / 25 = 20, and new
    // frame 3 reads source frame floor(7.5) = 7.
    if (sourceFrames > 1 && s_maxFps > 0 && fps > s_maxFps) {
        rate = static_cast<double>(zMdlFrameToInt(fps));
        limit = static_cast<double>(s_maxFps);
        fps = s_maxFps;
        // A rate below 1 truncates to 0. Using the limit instead keeps the frames one to one and
        // avoids dividing by zero.
        if (!(rate > 0)) rate = limit;
        // The smallest k >= 1 with k * rate / limit >= the source's frames.
        int k = static_cast<int>(std::ceil(static_cast<double>(sourceFrames) * limit / rate));
        while (k > 1 && static_cast<double>(k - 1) * rate >= static_cast<double>(sourceFrames) * limit) --k;
        while (static_cast<double>(k) * rate < static_cast<double>(sourceFrames) * limit) ++k;
        numFrames = static_cast<int16_t>(std::clamp(k, 1, 32767));
    }
    delete[] samples;
    samples = nullptr;
    if (numFrames * numNodes == 0) return;

    const auto sourceFrame = [&](int k) {
        const double f = std::floor(static_cast<double>(k) * rate / limit);
        return static_cast<size_t>(std::clamp(f, 0.0, static_cast<double>(std::max(sourceFrames - 1, 0))));
    };
    // A node with fewer matrices than source frames holds its last one, and a node with none stays
    // at identity.
    auto frameOf = [&](int k, size_t node) -> const zMATRIX4& {
        const std::vector<zMATRIX4>& list = trafos[node];
        if (list.empty()) return zMATRIX4::Identity;
        return list[std::min(sourceFrame(k), list.size() - 1)];
    };
    // One range serves all three axes and all nodes, so a single far-off position coarsens the
    // precision of the whole animation.
    float lo = 999999.0f, hi = -999999.0f;
    for (int k = 0; k < numFrames; ++k)
        for (size_t n = 0; n < static_cast<size_t>(numNodes) && n < trafos.size(); ++n) {
            const zVECTOR3 p = frameOf(k, n).GetPosition();
            for (int i = 0; i < 3; ++i) lo = std::min(lo, p[i]), hi = std::max(hi, p[i]);
        }
    // Without any position lo stays above hi, and the range falls back to 0..1.
    if (lo <= -999999.0f || lo > hi) lo = 0, hi = 1;
    samplePosMin = lo;
    // A range from -100 to 555.35 gives a step of 0.01 per code.
    samplePosScale = (hi - lo) / 65535.0f;

    samples = new zTAniSample[static_cast<size_t>(numFrames) * static_cast<size_t>(numNodes)]();
    int index = 0;
    for (int k = 0; k < numFrames; ++k)
        for (size_t n = 0; n < static_cast<size_t>(numNodes); ++n) {
            const zMATRIX4 m = n < trafos.size() ? frameOf(k, n) : zMATRIX4::Identity;
            zQUATERNION q;
            q.FromMatrix(m);
            // UnpackQuat rebuilds w from x, y and z on the assumption of unit length.
            q.Normalize();
            samples[index].PackQuat(q);
            samples[index].PackTrans(m.GetPosition(), samplePosMin, samplePosScale);
            ++index;
        }
}

// ---- resolution -----------------------------------------------------------------------

int zCModelAni::ResolveAlias(zCModelPrototype* proto) {
    if (aniType != zMDL_ANI_TYPE_ALIAS || aliasName.empty()) return 1;
    if (!proto) return 0;
    zCModelAni* target = proto->FindAni(aliasName);
    // Only a normal animation may be a target, so aliases never chain and the borrowed arrays have
    // a real owner. Failing before anything is freed leaves this animation unchanged.
    if (!target || target->aniType != zMDL_ANI_TYPE_NORMAL || target == this) return 0;
    FreeOwnedData();
    ascName = target->ascName;
    fps = fpsSource = target->fps;
    numFrames = target->numFrames;
    numNodes = target->numNodes;
    nodeList = target->nodeList;
    nodeIndexList = target->nodeIndexList;
    // The arrays are borrowed, so the target must outlive this alias and must not rebuild them
    // while it is in use.
    samples = target->samples;
    rootNodeIndex = target->rootNodeIndex;
    numEvents = target->numEvents;
    events = target->events;
    samplePosMin = target->samplePosMin;
    samplePosScale = target->samplePosScale;
    aniBox = target->aniBox;
    // Static and closed follow from the frames and so come from the target, while the other bits
    // stay the alias's own. Own 0x22 with target 0x41 gives 0x42.
    aniFlags = (aniFlags & ~(zMDL_ANIFLAG_STATIC | zMDL_ANIFLAG_CLOSED)) |
               (target->aniFlags & (zMDL_ANIFLAG_STATIC | zMDL_ANIFLAG_CLOSED));
    sharesData = true;
    return 1;
}

int zCModelAni::ResolveComb(zCModelPrototype* proto) {
    if (aniType != zMDL_ANI_TYPE_COMB) return 1;
    if (!proto || aliasName.empty()) return 0;
    const char last = aliasName.back();
    if (last < '1' || last > '9') {
        zERR_FAULT(zSTRING("D: zModel(zCModelAni::ResolveComb): no component count in: ") + aliasName);
        return 0;
    }
    // The last digit is the component count: "TURN3" stands for TURN1, TURN2 and TURN3. The digit
    // is removed from aliasName for good, leaving the stem.
    const int n = last - '0';
    aliasName.pop_back();
    numFrames = numNodes = 0;
    combAnis.clear();
    bool framesSet = false, nodesSet = false;
    for (int k = n; k >= 1; --k) {
        const zSTRING name = aliasName + zSTRING(k);
        zCModelAni* comp = proto->FindAni(name);
        if (!comp || comp == this) {
            zERR_FAULT(zSTRING("D: zModel(zCModelAni::ResolveComb): Could not resolve combAni: ") + name);
            combAnis.clear();
            return 0;
        }
        // The loop counts down, so inserting at the front leaves component 1 first, where front()
        // expects it.
        combAnis.insert(combAnis.begin(), comp);
        // All components must agree in frame and node counts, so that one frame and node index
        // fits each of them.
        if (framesSet && numFrames != comp->numFrames) {
            combAnis.clear();
            return 0;
        }
        if (nodesSet && numNodes != comp->numNodes) {
            zERR_FAULT(zSTRING("D: zModel(zCModelAni::ResolveComb): combAnis have different numNodes, Ani: ") + name);
            combAnis.clear();
            return 0;
        }
        numFrames = comp->numFrames, framesSet = true;
        numNodes = comp->numNodes, nodesSet = true;
    }
    const zCModelAni* c1 = combAnis.front();
    if (static_cast<int>(c1->nodeIndexList.size()) < numNodes || (numNodes > 0 && !c1->nodeList) ||
        (numFrames * numNodes > 0 && !c1->samples)) {
        combAnis.clear();
        return 0;
    }
    aniDir = c1->aniDir;
    ascName = c1->ascName;
    fps = fpsSource = c1->fps;
    aniBox = c1->aniBox;
    rootNodeIndex = c1->rootNodeIndex;
    nodeIndexList = c1->nodeIndexList;
    if (!sharesData) {
        delete[] nodeList;
        delete[] samples;
    }
    nodeList = nullptr;
    samples = nullptr;
    if (numNodes > 0) {
        nodeList = new zTModelProtoNode*[static_cast<size_t>(numNodes)];
        // The list itself is a copy owned here, but its entries point to the same nodes as
        // component 1.
        std::copy(c1->nodeList, c1->nodeList + numNodes, nodeList);
    }
    // Combinations use a fixed range of -800 to 800, about 0.024 per code, instead of a fitted
    // one. Positions outside it are clamped.
    samplePosMin = -800.0f;
    samplePosScale = 1600.0f / 65535.0f;
    const int total = numFrames * numNodes;
    if (total > 0) {
        samples = new zTAniSample[static_cast<size_t>(total)];
        for (int i = 0; i < total; ++i) {
            // The rotation codes carry over unchanged. Position codes depend on the range, so they
            // are unpacked with component 1's range and packed again with the fixed one.
            samples[i] = c1->samples[i];
            samples[i].PackTrans(c1->samples[i].UnpackTrans(c1->samplePosMin, c1->samplePosScale), samplePosMin,
                                 samplePosScale);
        }
    }
    return 1;
}
