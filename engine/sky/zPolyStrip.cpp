/*
 * Keeps a trail of segments in a ring buffer and draws the quads between neighbouring segments
 * while the older end fades away. AllocSegments has to come first, as it builds the arrays and
 * ties the polygons to their vertices; until then the append calls do nothing. Segments enter at
 * the newest end with currentAlpha. Render then turns the edges to the camera if asked, lowers the
 * alphas, draws, and moves first up to the newest faded segment. The slots in use run from first
 * to last and may wrap past the end of the arrays.
 */
#include "engine/sky/zPolyStrip.h"

#include "engine/foundation/zTimer.h"
#include "engine/mesh/zMaterial.h"
#include "engine/render/zCamera.h"
#include "engine/sky/zSkyDraw.h"
#include "engine/world/zVob.h"

#include <algorithm>
#include <cmath>

zCLASS_DEFINITION(zCPolyStrip, zCVisual, 0, 0);

zCPolyStrip::zCPolyStrip() {
    material = new zCMaterial();
    material->SetAlphaBlendFunc(zRND_ALPHA_FUNC_ADD);
    zRGBA c = material->GetColor();
    c.alpha = 255;
    material->SetColor(c);
    material->texAniState.aniFPS = 0.01f;
}

zCPolyStrip::~zCPolyStrip() {
    FreeResources();
    if (material) material->Release();
    material = nullptr;
}

// The polygons point into vertices, so they go first. Width, fade rates, alignment and the
// bounding box are kept, but currentAlpha returns to 255, so an alpha set before AllocSegments,
// which calls this, is lost.
void zCPolyStrip::FreeResources() {
    polys.reset();
    vertices.clear();
    vertices.shrink_to_fit();
    centers.clear();
    centers.shrink_to_fit();
    alphas.clear();
    alphas.shrink_to_fit();
    capacity = vertexCount = first = last = used = 0;
    endFactor = 0.0f;
    startFactor = 1.0f;
    currentAlpha = 255.0f;
    dirCacheIndex = -1;
}

void zCPolyStrip::AllocSegments(int count) {
    FreeResources();
    if (count <= 0) return;
    capacity = count;
    vertexCount = 2 * count;
    vertices.assign(static_cast<size_t>(vertexCount), zCPolyVertex());
    centers.assign(static_cast<size_t>(count), zVECTOR3(0, 0, 0));
    alphas.assign(static_cast<size_t>(count), currentAlpha);
    polys.reset(new zCPolygon[static_cast<size_t>(count)]);
    static const float kUV[4][2] = {{1, 0}, {0, 0}, {0, 1}, {1, 1}};
    for (int i = 0; i < count; ++i) {
        int idx[4];
        // Corners 0 and 1 lie on segment i, corners 2 and 3 on the next one, and Render relies on
        // this when it sets the alphas. With 4 segments polygon 1 uses vertices 2, 3, 5, 4 and
        // polygon 3 closes the ring with 6, 7, 1, 0.
        if (i < count - 1) {
            idx[0] = 2 * i, idx[1] = 2 * i + 1, idx[2] = 2 * i + 3, idx[3] = 2 * i + 2;
        } else {
            idx[0] = 2 * count - 2, idx[1] = 2 * count - 1, idx[2] = 1, idx[3] = 0;
        }
        zCPolygon& poly = polys[static_cast<size_t>(i)];
        for (int k = 0; k < 4; ++k) {
            // The polygon is given the vertex's address, so vertices must not be resized while the
            // polygons live.
            poly.AssignVertex(k, &vertices[static_cast<size_t>(idx[k])]);
            zCPolyFeature f;
            f.texU = kUV[k][0];
            f.texV = kUV[k][1];
            f.staticLight = f.dynamicLight = zRGBA(255, 255, 255, 255);
            poly.AssignFeature(k, f);
        }
        poly.SetMaterial(material);
        poly.UseUnclippedVerts();
    }
}

// A full ring refuses the new segment and leaves the oldest alone. The slot wraps: with capacity
// 8, first 6 and 3 used, the segment goes to (3 + 6) % 8 = 1.
void zCPolyStrip::AppendSegment(const zVECTOR3& a, const zVECTOR3& b) {
    if (used >= capacity) return;
    const int idx = (used + first) % capacity;
    vertices[static_cast<size_t>(2 * idx)].position = a;
    vertices[static_cast<size_t>(2 * idx + 1)].position = b;
    const zVECTOR3 c = (a + b) * 0.5f;
    centers[static_cast<size_t>(idx)] = c;
    alphas[static_cast<size_t>(idx)] = currentAlpha;
    if (!noBoxGrowth) bbox.AddPoint(c);
    last = idx;
    ++used;
}

// Both edge points start on the centre, so the quads have no width until AlignToCamera spreads
// them, which needs an alignment other than zCAM_ALIGN_NONE.
void zCPolyStrip::AddCenterPoint(const zVECTOR3& c) {
    if (used >= capacity) return;
    const int idx = (used + first) % capacity;
    centers[static_cast<size_t>(idx)] = c;
    vertices[static_cast<size_t>(2 * idx)].position = c;
    vertices[static_cast<size_t>(2 * idx + 1)].position = c;
    alphas[static_cast<size_t>(idx)] = currentAlpha;
    bbox.AddPoint(c);
    last = idx;
    ++used;
}

void zCPolyStrip::ExtendOrAppendSegment(const zVECTOR3& a, const zVECTOR3& b) {
    if (used > 1) {
        const zVECTOR3 m = (a + b) * 0.5f;
        // The cache belongs to a slot, not a position: while the newest segment is being replaced,
        // the direction stays as first measured. A slow bend therefore adds up until it fails the
        // test below.
        if (last != dirCacheIndex) {
            cachedDir = centers[static_cast<size_t>(last)] - centers[static_cast<size_t>(Prev(last))];
            cachedDir.NormalizeGuarded();
            dirCacheIndex = last;
        }
        zVECTOR3 d = centers[static_cast<size_t>(last)] - m;
        d.NormalizeGuarded();
        // d runs from the new centre back to the newest one, against cachedDir, so a straight run
        // gives about -1 and needs the absolute value. The limit is about 5.7 degrees; a step
        // straight back passes too.
        if (std::fabs(d * cachedDir) > 0.995f) {
            vertices[static_cast<size_t>(2 * last)].position = a;
            vertices[static_cast<size_t>(2 * last + 1)].position = b;
            centers[static_cast<size_t>(last)] = m;
            alphas[static_cast<size_t>(last)] = currentAlpha;
            return;
        }
        cachedDir = d;
    }
    AppendSegment(a, b);
}

// The fractions are of the whole capacity, rounded outwards to slots, with the rest kept as end
// factors. For capacity 10, 0.25 to 0.75 gives first 2, last 8, used 7 and both factors 0.5, so
// Render draws from 2.5 to 7.5.
void zCPolyStrip::SetVisibleRange(float from, float to) {
    if (capacity <= 0) return;
    const float n = static_cast<float>(capacity);
    const float a = n * from;
    const float b = n * to;
    first = static_cast<int>(std::floor(a)) % capacity;
    last = static_cast<int>(std::ceil(b)) % capacity;
    startFactor = a - std::floor(a);
    endFactor = 1.0f - (b - std::floor(b));
    used = last > first ? last - first + 1 : last - first + 1 + capacity;
    alphas[static_cast<size_t>(last)] = currentAlpha;
}

void zCPolyStrip::RecalcBBoxAndMoveVob() {
    if (used == 0) {
        bbox = zTAlignedBox3D(zVECTOR3(0, 0, 0), zVECTOR3(0, 0, 0));
    } else {
        bbox = zTAlignedBox3D(centers[static_cast<size_t>(first)], centers[static_cast<size_t>(first)]);
        // Counted by used, not by comparing with last, so a wrapped range works too. The centres
        // alone are enclosed, not the strip's width.
        for (int k = 0, i = first; k < used; ++k, i = Next(i)) bbox.AddPoint(centers[static_cast<size_t>(i)]);
    }
    if (!vob) return;
    vob->StartMovementPhase();
    vob->SetWorldPos(bbox.Center());
    vob->RefreshBBoxFromVisual();
    vob->FinishMovementPhase();
}

zTAlignedBox3D zCPolyStrip::GetBounds() {
    if (used == 0) {
        if (vob) {
            const zVECTOR3 p = vob->GetWorldPos();
            bbox = zTAlignedBox3D(p, p + zVECTOR3(1, 1, 1));
        } else {
            bbox = zTAlignedBox3D(zVECTOR3(0, 0, 0), zVECTOR3(1, 1, 1));
        }
    }
    return bbox;
}

void zCPolyStrip::OnAttachToVob(zCVob* newVob) {
    vob = newVob;
    if (vob) vob->SetIgnoredByTraceRay(true);
}

// Rewrites the edge points from the centres, at right angles to the viewing axis, so edges passed
// to AppendSegment are lost. Width is the distance from centre to edge: 10 makes a strip 20 wide.
void zCPolyStrip::AlignToCamera() {
    zCViewCamera* camera = zCViewCamera::activeCam;
    if (camAlign == zCAM_ALIGN_NONE || !camera || used < 1) return;
    const zVECTOR3 v = camera->cameraToWorld.GetAxisZ();
    const auto setEdges = [this](int i, const zVECTOR3& s) {
        const zVECTOR3& c = centers[static_cast<size_t>(i)];
        vertices[static_cast<size_t>(2 * i)].position = c - s;
        vertices[static_cast<size_t>(2 * i + 1)].position = c + s;
    };
    if (camAlign == zCAM_ALIGN_STRIP) {
        zVECTOR3 s = CrossProduct(v, centers[static_cast<size_t>(last)] - centers[static_cast<size_t>(first)]);
        s.NormalizeGuarded();
        s *= width;
        for (int k = 0, i = first; k < used; ++k, i = Next(i)) setEdges(i, s);
        return;
    }
    zVECTOR3 s(0, 0, 0);
    for (int k = 0, i = first; k < used; ++k, i = Next(i)) {
        // The newest segment has no successor and reuses the side vector of the one before it. A
        // lone segment keeps s at zero, which puts both its edges on the centre.
        if (k < used - 1) {
            s = CrossProduct(v, centers[static_cast<size_t>(i)] - centers[static_cast<size_t>(Next(i))]);
            s.NormalizeGuarded();
            s *= width;
        }
        setEdges(i, s);
    }
}

bool zCPolyStrip::Render(zTRenderContext&) {
    drawnLastFrame = 0;
    if (used == 0) return false;
    AlignToCamera();
    zCViewCamera* camera = zCViewCamera::activeCam;
    zMATRIX4 toCamera = zMATRIX4::Identity;
    // With localBox and a vob the points count as lying in the vob's space; otherwise they are
    // taken as world positions.
    if (camera) toCamera = (localBox && vob) ? camera->worldToCamera * vob->trafoOSToWS : camera->worldToCamera;
    const float dt = ztimer.frameMillis;
    currentAlpha = std::max(0.0f, currentAlpha - dt * globalFadeRate);

    // Shortened ends; the moved edge points are put back afterwards.
    const bool partial = startFactor != 1.0f || endFactor != 0.0f;
    zVECTOR3 saved[4];
    const int oldest = first;
    const int newest = last;
    // The edge points are moved in place, so without the restore a strip that AlignToCamera leaves
    // alone would shrink further with each frame.
    if (partial) {
        saved[0] = vertices[static_cast<size_t>(2 * oldest)].position;
        saved[1] = vertices[static_cast<size_t>(2 * oldest + 1)].position;
        saved[2] = vertices[static_cast<size_t>(2 * newest)].position;
        saved[3] = vertices[static_cast<size_t>(2 * newest + 1)].position;
        const int n = Next(oldest);
        const int p = Prev(newest);
        for (int side = 0; side < 2; ++side) {
            zVECTOR3& a = vertices[static_cast<size_t>(2 * oldest + side)].position;
            a += (vertices[static_cast<size_t>(2 * n + side)].position - a) * startFactor;
            zVECTOR3& b = vertices[static_cast<size_t>(2 * newest + side)].position;
            b += (vertices[static_cast<size_t>(2 * p + side)].position - b) * endFactor;
        }
    }

    // The first segment is faded ahead of the loop, which fades the next one on each pass. A
    // segment shared by two quads thus loses dt * fadeRate at most once per frame.
    alphas[static_cast<size_t>(first)] -= dt * fadeRate;
    const float t = static_cast<float>(material->GetColor().alpha) / 255.0f;
    // Rounding decides when a segment is dead: -0.4 rounds to 0 and stays, -0.5 rounds to -1 and
    // goes.
    const long r0 = std::lround(alphas[static_cast<size_t>(first)]);
    float a0 = static_cast<float>(std::max(0L, r0));
    int dead = r0 < 0 ? first : -1;
    int lastProcessed = first;
    const auto setAlpha = [](zCPolyFeature* f, float a) {
        const auto byte = static_cast<uint8_t>(std::clamp(std::lround(a), 0L, 255L));
        f->staticLight.alpha = byte;
        f->dynamicLight = f->staticLight;
    };
    for (int k = 0, i = first; k < used - 1; ++k, i = Next(i)) {
        zCPolygon* poly = &polys[static_cast<size_t>(i)];
        if (heightClip && poly->GetVertex(0).y < heightLimit) continue;
        const int next = Next(i);
        setAlpha(poly->GetFeature(0), a0 * t);
        setAlpha(poly->GetFeature(1), a0 * t);
        alphas[static_cast<size_t>(next)] -= dt * fadeRate;
        const long r1 = std::lround(alphas[static_cast<size_t>(next)]);
        const float a1 = static_cast<float>(std::max(0L, r1));
        setAlpha(poly->GetFeature(2), a1 * t);
        setAlpha(poly->GetFeature(3), a1 * t);
        if (r1 < 0) dead = next;
        lastProcessed = next;
        if (camera && zSkyDrawPoly(poly, toCamera)) ++drawnLastFrame;
        a0 = a1;
    }

    if (partial && used > 0) {
        vertices[static_cast<size_t>(2 * oldest)].position = saved[0];
        vertices[static_cast<size_t>(2 * oldest + 1)].position = saved[1];
        vertices[static_cast<size_t>(2 * newest)].position = saved[2];
        vertices[static_cast<size_t>(2 * newest + 1)].position = saved[3];
    }
    if (dead >= 0) {
        if (dead == lastProcessed || dead == last) {
            first = last = used = 0;
        } else {
            // The newest dead segment stays as the oldest one, so the trail still begins at alpha
            // 0. With capacity 8, dead 7 and last 3, used becomes 8 - 7 + 3 + 1 = 5, the slots 7,
            // 0, 1, 2 and 3.
            used = last >= dead ? last - dead + 1 : capacity - dead + last + 1;
            first = dead;
        }
    }
    return true;
}
