// Clipping of polygons against the active camera's side planes, and the
// frame pools the clipped corners live in (reset every frame; clipping
// allocates nothing).
#include "engine/foundation/zError.h"
#include "engine/mesh/zMaterial.h"
#include "engine/render/zCamera.h"
#include "engine/spatial/zPolygon.h"

#include <cfloat>
#include <cmath>
#include <vector>

namespace {

constexpr int kPoolSize = 8192;
constexpr int kListSize = 16384;
// Twice zMAX_POLY_VERTS. The view clippers admit at most 21 corners, and a convex polygon gains at
// most one per plane, so four planes end at 25 or fewer and fit.
constexpr int kScratchSize = 42;

// The vectors get their full size on construction and are never resized, so pointers into them
// stay valid. The counters mark how much of each is in use this frame.
struct ClipPools {
    std::vector<zCPolyVertex> verts = std::vector<zCPolyVertex>(kPoolSize);
    std::vector<zCPolyFeature> feats = std::vector<zCPolyFeature>(kPoolSize);
    std::vector<zCPolyVertex*> vertList = std::vector<zCPolyVertex*>(kListSize);
    std::vector<zCPolyFeature*> featList = std::vector<zCPolyFeature*>(kListSize);
    int numVerts = 0, numFeats = 0, numVertList = 0, numFeatList = 0;
    zCPolyVertex* scratchVerts[kScratchSize] = {};
    zCPolyFeature* scratchFeats[kScratchSize] = {};
    zCPolyVertex* scratchVertsOnly[kScratchSize] = {};
};

ClipPools& Pools() {
    static ClipPools pools;
    return pools;
}

bool s_overflowReported[2] = {false, false};

// Reports once per variant (0 with features, 1 for vertices only) and not again for the rest of
// the run. The result is always false, so callers can return it directly as their failure.
bool ReportOverflow(int variant) {
    if (!s_overflowReported[variant]) {
        s_overflowReported[variant] = true;
        zERR_FAULT("D: zCPolygon::ClipToPlane:  Too many clipped verts in scene");
    }
    return false;
}

bool Scrolls(const zCPolygon* poly) {
    const zCMaterial* material = poly->GetMaterial();
    return material && material->GetFlag(zCMaterial::FLAG_TEX_ANI_MAP);
}

// Does no bounds check: ClipToPlane makes sure of the room before its loop.
zCPolyVertex* NewClipVertex(const zVECTOR3& position) {
    ClipPools& p = Pools();
    zCPolyVertex* v = &p.verts[static_cast<size_t>(p.numVerts++)];
    // A reused entry may still own a transform computed for its former position. Unlinking it
    // forces a new transform for the new position.
    if (v->transformSlot != 0) {
        if (zCVertexTransform* t = v->GetTransform()) t->vertex = nullptr;
        v->transformSlot = 0;
    }
    v->position = position;
    return v;
}

// f is a fraction in 256ths. From 0 to 200 with f = 128 the result is 25600 >> 8 = 100. As f stops
// at 255, a rise from 0 to 255 ends at 254.
uint8_t LerpByte(uint8_t a, uint8_t b, int f) {
    return static_cast<uint8_t>(static_cast<int>(a) + (((static_cast<int>(b) - static_cast<int>(a)) * f) >> 8));
}

zRGBA LerpColor(const zRGBA& a, const zRGBA& b, int f) {
    zRGBA c;
    c.b = LerpByte(a.b, b.b, f);
    c.g = LerpByte(a.g, b.g, f);
    c.r = LerpByte(a.r, b.r, f);
    c.alpha = LerpByte(a.alpha, b.alpha, f);
    return c;
}

// Points the list entries at copies of the features in the frame pool.
bool CopyFeatures(zCPolyFeature* const* source, int n, zCPolyFeature** out) {
    ClipPools& p = Pools();
    // Checked for all n before anything is written, so a failure leaves the pool and the output
    // list untouched.
    if (p.numFeats + n > kPoolSize) return ReportOverflow(0);
    for (int i = 0; i < n; ++i) {
        zCPolyFeature* copy = &p.feats[static_cast<size_t>(p.numFeats++)];
        *copy = *source[i];
        out[i] = copy;
    }
    return true;
}

}  // namespace

void zCPolygon::UseUnclippedVerts() {
    clipVertList = vertList;
    clipFeatList = featList;
    numClipVert = numVert;
    if (!Scrolls(this)) return;
    // The scrolling shifts the features of this frame, never the polygon's
    // own; with the pools full nothing is drawn.
    ClipPools& p = Pools();
    // The list space is only claimed by advancing numFeatList after the copy has succeeded.
    zCPolyFeature** run =
        p.numFeatList + numVert <= kListSize ? &p.featList[static_cast<size_t>(p.numFeatList)] : nullptr;
    if (!run || !CopyFeatures(featList, numVert, run)) {
        numClipVert = 0;
        return;
    }
    p.numFeatList += numVert;
    clipFeatList = run;
}

// Only the counters are rewound; the entries keep their contents and are overwritten later. Clip
// lists prepared before this call must not be used afterwards, because their entries get reused.
void zCPolygon::ResetClipPools() {
    ClipPools& p = Pools();
    p.numVerts = p.numFeats = p.numVertList = p.numFeatList = 0;
}

// Walks the edges prev -> cur, starting with the edge from the last corner to the first. Each edge
// emits its start corner if that lies inside, then a new corner where it crosses the plane, which
// keeps the winding. Input and output lists must differ, since an edge can write two entries for
// one read.
bool zCPolygon::ClipToPlane(const zCPolygon* poly, zCPolyVertex* const* inVerts, zCPolyFeature* const* inFeats, int n,
                            zCPolyVertex** outVerts, zCPolyFeature** outFeats, int outCapacity, int& outCount,
                            const zTPlane3D& plane) {
    ClipPools& p = Pools();
    outCount = 0;
    // An edge creates at most one vertex and one feature, so 4 * n is a generous bound; with it
    // met, the loop needs no further pool checks.
    if (p.numVerts + 4 * n > kPoolSize || p.numFeats + 4 * n > kPoolSize) return ReportOverflow(0);
    const zCMaterial* material = poly ? poly->GetMaterial() : nullptr;
    const bool smooth = material && material->GetFlag(zCMaterial::FLAG_SMOOTH);
    if (n <= 0) return false;
    int prev = n - 1;
    float dPrev = plane.normal * inVerts[prev]->position - plane.distance;
    for (int cur = 0; cur < n; ++cur) {
        const float dCur = plane.normal * inVerts[cur]->position - plane.distance;
        if (outCount + 2 > outCapacity) return false;
        if (dPrev > 0) {
            outVerts[outCount] = inVerts[prev];
            outFeats[outCount++] = inFeats[prev];
        }
        // A corner exactly on the plane counts as outside. Since just one of the distances is
        // positive, the divisor below cannot be zero. With dPrev = 3 and dCur = -1, t is 3 / 4 =
        // 0.75, three quarters of the way from prev to cur.
        if ((dPrev > 0) != (dCur > 0)) {
            const float t = dPrev / (dPrev - dCur);
            const zVECTOR3& a = inVerts[prev]->position;
            const zVECTOR3& b = inVerts[cur]->position;
            zCPolyVertex* v = NewClipVertex(a + (b - a) * t);
            const zCPolyFeature& fa = *inFeats[prev];
            const zCPolyFeature& fb = *inFeats[cur];
            zCPolyFeature* f = &p.feats[static_cast<size_t>(p.numFeats++)];
            f->texU = fa.texU + (fb.texU - fa.texU) * t;
            f->texV = fa.texV + (fb.texV - fa.texV) * t;
            const int fi = static_cast<int>(std::lround(t * 255.0f));
            f->staticLight = LerpColor(fa.staticLight, fb.staticLight, fi);
            f->dynamicLight = LerpColor(fa.dynamicLight, fb.dynamicLight, fi);
            // For other materials the normal stays as the reused pool entry had it, so it must not
            // be read.
            if (smooth) f->normal = fa.normal + (fb.normal - fa.normal) * t;
            outVerts[outCount] = v;
            outFeats[outCount++] = f;
        }
        prev = cur;
        dPrev = dCur;
    }
    return outCount > 2;
}

bool zCPolygon::ClipToPlane(zCPolyVertex* const* inVerts, int n, zCPolyVertex** outVerts, int outCapacity,
                            int& outCount, const zTPlane3D& plane) {
    ClipPools& p = Pools();
    outCount = 0;
    if (p.numVerts + 4 * n > kPoolSize) return ReportOverflow(1);
    if (n <= 0) return false;
    int prev = n - 1;
    float dPrev = plane.normal * inVerts[prev]->position - plane.distance;
    for (int cur = 0; cur < n; ++cur) {
        const float dCur = plane.normal * inVerts[cur]->position - plane.distance;
        if (outCount + 2 > outCapacity) return false;
        if (dPrev > 0) outVerts[outCount++] = inVerts[prev];
        if ((dPrev > 0) != (dCur > 0)) {
            const float t = dPrev / (dPrev - dCur);
            const zVECTOR3& a = inVerts[prev]->position;
            const zVECTOR3& b = inVerts[cur]->position;
            outVerts[outCount++] = NewClipVertex(a + (b - a) * t);
        }
        prev = cur;
        dPrev = dCur;
    }
    return outCount > 2;
}

// Runs one ClipToPlane pass per selected plane, alternating between the run at the end of the
// frame lists and the scratch arrays. The list counters advance only on success, so a rejected
// polygon uses up no list space, though records taken from the pools stay used until the reset.
bool zCPolygon::ClipToView(int clipMask) {
    ClipPools& p = Pools();
    const bool scrolls = Scrolls(this);
    if ((clipMask & 15) == 0) {
        UseUnclippedVerts();
        return numClipVert > 0;
    }
    zCViewCamera* camera = zCViewCamera::activeCam;
    // The two lists can be filled to different depths, since UseUnclippedVerts advances only the
    // feature list and ClipToViewVertsOnly only the vertex list. The fuller one decides.
    const int room = kListSize - std::max(p.numVertList, p.numFeatList);
    if (!camera || room < 2 * kScratchSize || numVert > kScratchSize / 2) {
        numClipVert = 0;
        return false;
    }
    zCPolyVertex** runVerts = &p.vertList[static_cast<size_t>(p.numVertList)];
    zCPolyFeature** runFeats = &p.featList[static_cast<size_t>(p.numFeatList)];
    for (int i = 0; i < numVert; ++i) runVerts[i] = vertList[i];
    // Scrolling materials get copies before clipping, because surviving corners are passed on by
    // pointer and would otherwise refer to the polygon's own features.
    if (scrolls) {
        if (!CopyFeatures(featList, numVert, runFeats)) {
            numClipVert = 0;
            return false;
        }
    } else {
        for (int i = 0; i < numVert; ++i) runFeats[i] = featList[i];
    }
    int count = numVert;
    bool inScratch = false;
    for (int plane = 0; plane < 4; ++plane) {
        if (!(clipMask & (1 << plane))) continue;
        zCPolyVertex** fromV = inScratch ? p.scratchVerts : runVerts;
        zCPolyFeature** fromF = inScratch ? p.scratchFeats : runFeats;
        zCPolyVertex** toV = inScratch ? runVerts : p.scratchVerts;
        zCPolyFeature** toF = inScratch ? runFeats : p.scratchFeats;
        int out = 0;
        if (!ClipToPlane(this, fromV, fromF, count, toV, toF, kScratchSize, out, camera->frustumPlanes[plane])) {
            numClipVert = 0;
            return false;
        }
        count = out;
        inScratch = !inScratch;
    }
    // An odd number of passes ends in scratch, which the next polygon overwrites, so the result
    // moves to the run. Mask 1 needs this copy; mask 5 (planes 0 and 2) is already back in the
    // run.
    if (inScratch) {
        for (int i = 0; i < count; ++i) runVerts[i] = p.scratchVerts[i], runFeats[i] = p.scratchFeats[i];
    }
    clipVertList = runVerts;
    clipFeatList = runFeats;
    numClipVert = count;
    p.numVertList += count;
    p.numFeatList += count;
    return true;
}

// Unlike ClipToView, an empty mask succeeds even for a polygon without corners and makes no
// feature copies for scrolling materials.
bool zCPolygon::ClipToViewVertsOnly(int clipMask) {
    ClipPools& p = Pools();
    if ((clipMask & 15) == 0) {
        clipVertList = vertList;
        clipFeatList = featList;
        numClipVert = numVert;
        return true;
    }
    zCViewCamera* camera = zCViewCamera::activeCam;
    if (!camera || kListSize - p.numVertList < 2 * kScratchSize || numVert > kScratchSize / 2) {
        numClipVert = 0;
        return false;
    }
    zCPolyVertex** run = &p.vertList[static_cast<size_t>(p.numVertList)];
    for (int i = 0; i < numVert; ++i) run[i] = vertList[i];
    int count = numVert;
    bool inScratch = false;
    for (int plane = 0; plane < 4; ++plane) {
        if (!(clipMask & (1 << plane))) continue;
        zCPolyVertex** from = inScratch ? p.scratchVertsOnly : run;
        zCPolyVertex** to = inScratch ? run : p.scratchVertsOnly;
        int out = 0;
        if (!ClipToPlane(from, count, to, kScratchSize, out, camera->frustumPlanes[plane])) {
            numClipVert = 0;
            return false;
        }
        count = out;
        inScratch = !inScratch;
    }
    // As in ClipToView, the result must not stay in the shared scratch array.
    if (inScratch)
        for (int i = 0; i < count; ++i) run[i] = p.scratchVertsOnly[i];
    clipVertList = run;
    numClipVert = count;
    p.numVertList += count;
    return true;
}

// Needs the clipped corners transformed in this frame; corners without a transform are skipped. If
// none has one, the rectangle stays inverted, with mins at FLT_MAX and maxs at -FLT_MAX.
zTAlignedBox2D zCPolygon::ComputeScreenRect() const {
    zTAlignedBox2D rect;
    rect.mins = zVECTOR2(FLT_MAX, FLT_MAX);
    rect.maxs = zVECTOR2(-FLT_MAX, -FLT_MAX);
    for (int i = 0; i < numClipVert; ++i) {
        const zCVertexTransform* t = clipVertList[i]->GetTransform();
        if (!t) continue;
        if (t->screenX < rect.mins.x) rect.mins.x = t->screenX;
        if (t->screenY < rect.mins.y) rect.mins.y = t->screenY;
        if (t->screenX > rect.maxs.x) rect.maxs.x = t->screenX;
        if (t->screenY > rect.maxs.y) rect.maxs.y = t->screenY;
    }
    return rect;
}
