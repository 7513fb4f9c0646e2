/*
 * Projects sky polygons to the screen through the active camera and hands them to the renderer,
 * cutting at the near depth those that reach behind it. zSkyDrawPoly does the general work: it
 * transforms the corners to camera space, then draws the polygon whole, cut or not at all. The two
 * camera-space functions take a shorter way when every corner lies beyond the near depth and
 * otherwise fall back on zSkyDrawPoly with an identity matrix. Cut polygons share one static
 * scratch buffer, so a polygon refers to it only for the duration of its draw.
 */
#include "engine/sky/zSkyDraw.h"

#include "engine/mesh/zMesh.h"
#include "engine/render/zCamera.h"
#include "engine/render/zRenderer.h"
#include "engine/spatial/zPolygon.h"

#include <array>

namespace {

// Room for a polygon of the largest size clipped at one plane.
constexpr int kMaxClip = zMAX_POLY_VERTS + 2;

// The pointer arrays exist because a polygon's clip lists are arrays of pointers; they are aimed
// at the vertices and features beside them before each clipped draw.
struct ClipScratch {
    std::array<zCPolyVertex, kMaxClip> vertices;
    std::array<zCPolyFeature, kMaxClip> features;
    std::array<zCPolyVertex*, kMaxClip> vertPtrs{};
    std::array<zCPolyFeature*, kMaxClip> featPtrs{};
    std::array<zVECTOR3, kMaxClip> cam{};
};
ClipScratch g_scratch;

// The screen position comes from the true depth, so cam.z must not be zero. A positive fixedDepth
// then replaces only the stored depth and its inverse: the polygon keeps its place on screen but
// carries that depth.
void ProjectInto(zCPolyVertex* v, const zVECTOR3& cam, const zCViewCamera& camera, float fixedDepth) {
    zCVertexTransform* t = v->AcquireTransform();
    t->camPos = cam;
    t->invZ = 1.0f / cam.z;
    zSkyProject(camera, cam, t->screenX, t->screenY);
    if (fixedDepth > 0.0f) {
        t->camPos.z = fixedDepth;
        t->invZ = 1.0f / fixedDepth;
    }
}

// Fields not mixed here keep the values of a. The mixed dynamic light also becomes the static
// light, so the static light of a and b has no effect.
zCPolyFeature Lerp(const zCPolyFeature& a, const zCPolyFeature& b, float f) {
    zCPolyFeature r = a;
    r.texU = a.texU + (b.texU - a.texU) * f;
    r.texV = a.texV + (b.texV - a.texV) * f;
    const auto mix = [f](uint8_t x, uint8_t y) {
        return static_cast<uint8_t>(static_cast<float>(x) + (static_cast<float>(y) - static_cast<float>(x)) * f + 0.5f);
    };
    // The added 0.5 rounds to nearest: 10 and 20 at f = 0.25 give 12.5, stored as 13.
    r.dynamicLight = zRGBA(mix(a.dynamicLight.r, b.dynamicLight.r), mix(a.dynamicLight.g, b.dynamicLight.g),
                           mix(a.dynamicLight.b, b.dynamicLight.b), mix(a.dynamicLight.alpha, b.dynamicLight.alpha));
    r.staticLight = r.dynamicLight;
    return r;
}

}  // namespace

// Y is subtracted because screen y grows downwards. With centre (400, 300) and both scales 400,
// the point (1, 1, 2) lands on (600, 100).
void zSkyProject(const zCViewCamera& camera, const zVECTOR3& cam, float& x, float& y) {
    const float invZ = 1.0f / cam.z;
    x = camera.centerX + cam.x * camera.scaleX * invZ;
    y = camera.centerY - cam.y * camera.scaleY * invZ;
}

bool zSkyDrawPoly(zCPolygon* poly, const zMATRIX4& objectToCamera, float fixedDepth) {
    zCViewCamera* camera = zCViewCamera::activeCam;
    if (!camera || !zrenderer || !poly) return false;
    const int n = poly->GetNumVertices();
    if (n < 3 || n > zMAX_POLY_VERTS) return false;
    std::array<zVECTOR3, zMAX_POLY_VERTS> cam;
    bool allIn = true;
    bool anyIn = false;
    for (int i = 0; i < n; ++i) {
        cam[static_cast<size_t>(i)] = objectToCamera * poly->GetVertex(i);
        const bool in = cam[static_cast<size_t>(i)].z > zSKY_NEAR_Z;
        allIn = allIn && in;
        anyIn = anyIn || in;
    }
    if (!anyIn) return false;
    if (allIn) {
        for (int i = 0; i < n; ++i)
            ProjectInto(poly->GetPolyVertex(i), cam[static_cast<size_t>(i)], *camera, fixedDepth);
        poly->UseUnclippedVerts();
        zrenderer->RenderPoly(poly);
        return true;
    }
    // Clipped at the near depth into the scratch corners (positions of the
    // scratch vertices stay in camera space; only their transforms count).
    int m = 0;
    // Walks the edges in order, keeping each corner in front and adding a point where an edge
    // crosses. A triangle with one corner in front yields 3 points, with two in front 4. One pass
    // can add two entries, hence the bound of kMaxClip - 1.
    for (int i = 0; i < n && m < kMaxClip - 1; ++i) {
        const int j = (i + 1) % n;
        const zVECTOR3& a = cam[static_cast<size_t>(i)];
        const zVECTOR3& b = cam[static_cast<size_t>(j)];
        const bool ain = a.z > zSKY_NEAR_Z;
        const bool bin = b.z > zSKY_NEAR_Z;
        if (ain) {
            g_scratch.cam[static_cast<size_t>(m)] = a;
            g_scratch.features[static_cast<size_t>(m)] = *poly->GetFeature(i);
            ++m;
        }
        if (ain != bin) {
            // Aims slightly beyond the near depth so the new point does not fall on or behind it
            // through rounding. Were the near depth 1, an edge from z = 3 to z = -1 would give f =
            // 0.499975 and z = 1.0001. The divisor cannot be zero, as the ends lie on different
            // sides.
            const float f = (zSKY_NEAR_Z * 1.0001f - a.z) / (b.z - a.z);
            g_scratch.cam[static_cast<size_t>(m)] = a + (b - a) * f;
            g_scratch.features[static_cast<size_t>(m)] = Lerp(*poly->GetFeature(i), *poly->GetFeature(j), f);
            ++m;
        }
    }
    if (m < 3) return false;
    for (int i = 0; i < m; ++i) {
        const size_t k = static_cast<size_t>(i);
        g_scratch.vertices[k].position = g_scratch.cam[k];
        ProjectInto(&g_scratch.vertices[k], g_scratch.cam[k], *camera, fixedDepth);
        g_scratch.vertPtrs[k] = &g_scratch.vertices[k];
        g_scratch.featPtrs[k] = &g_scratch.features[k];
    }
    poly->clipVertList = g_scratch.vertPtrs.data();
    poly->clipFeatList = g_scratch.featPtrs.data();
    poly->numClipVert = m;
    zrenderer->RenderPoly(poly);
    // The next clipped polygon overwrites the scratch, so the clip lists must not keep pointing
    // there.
    poly->UseUnclippedVerts();
    return true;
}

bool zSkyDrawCameraSpacePoly(zCPolygon* poly, zCVertexTransform* const* transforms) {
    zCViewCamera* camera = zCViewCamera::activeCam;
    if (!camera || !zrenderer || !poly) return false;
    const int n = poly->GetNumVertices();
    zCPolyVertex* const* verts = poly->GetVertexList();
    // One corner at or behind the near depth sends the whole polygon to the clipping path, which
    // ignores the given transforms.
    for (int i = 0; i < n; ++i)
        if (verts[i]->position.z <= zSKY_NEAR_Z) return zSkyDrawPoly(poly, zMATRIX4::Identity);
    for (int i = 0; i < n; ++i) {
        const zVECTOR3& c = verts[i]->position;
        zCVertexTransform* t = transforms ? transforms[i] : verts[i]->AcquireTransform();
        t->camPos = c;
        t->invZ = 1.0f / c.z;
        t->screenX = camera->centerX + c.x * camera->scaleX * t->invZ;
        t->screenY = camera->centerY - c.y * camera->scaleY * t->invZ;
    }
    poly->UseUnclippedVerts();
    zrenderer->RenderPoly(poly);
    return true;
}

bool zSkyDrawCameraSpaceCorners(zCPolygon* poly, const zVECTOR3* corners, zCVertexTransform* const* transforms) {
    zCViewCamera* camera = zCViewCamera::activeCam;
    if (!camera || !zrenderer || !poly) return false;
    const int n = poly->GetNumVertices();
    for (int i = 0; i < n; ++i) {
        if (corners[i].z > zSKY_NEAR_Z) continue;
        // zSkyDrawPoly reads positions from the polygon, so all corners are stored first, and they
        // stay there afterwards. The direct path below leaves the positions untouched.
        for (int k = 0; k < n; ++k) poly->GetPolyVertex(k)->position = corners[k];
        return zSkyDrawPoly(poly, zMATRIX4::Identity);
    }
    const float cx = camera->centerX, cy = camera->centerY, sx = camera->scaleX, sy = camera->scaleY;
    for (int i = 0; i < n; ++i) {
        const zVECTOR3& c = corners[i];
        zCVertexTransform* t = transforms ? transforms[i] : poly->GetPolyVertex(i)->AcquireTransform();
        t->camPos = c;
        const float invZ = 1.0f / c.z;
        t->invZ = invZ;
        t->screenX = cx + c.x * sx * invZ;
        t->screenY = cy - c.y * sy * invZ;
    }
    poly->UseUnclippedVerts();
    zrenderer->RenderPoly(poly);
    return true;
}

// Returns how many polygons reached the renderer; those wholly behind the near depth are not
// counted.
int zSkyDrawMesh(zCMesh* mesh, const zMATRIX4& objectToCamera, float fixedDepth) {
    if (!mesh) return 0;
    int drawn = 0;
    for (int i = 0; i < mesh->GetNumPoly(); ++i)
        drawn += zSkyDrawPoly(mesh->Poly(i), objectToCamera, fixedDepth) ? 1 : 0;
    return drawn;
}
