/*
 * Turns 3D segments into screen lines for debugging. DrawWorldLine moves both ends into the active
 * camera's space, cuts the part behind the camera and projects the rest; the result is queued in
 * zlineCache or drawn at once with depth. Queued lines keep only pixels, so later camera moves do
 * not affect them and Flush draws them without depth. Camera-space lines skip the first step and
 * the queue.
 */
#include "engine/render/zDebugLines.h"

#include "engine/render/zCamera.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zViewBase.h"
#include "engine/world/zVob.h"

#include <cmath>

// Initialised at compile time, so lines may be added even from other static constructors.
constinit zCDebugLineCache zlineCache;

zCDebugLineCache::~zCDebugLineCache() {
    delete[] lines;
    lines = nullptr;
    capacity = count = 0;
}

void zCDebugLineCache::AddLine(int x0, int y0, int x1, int y1, zRGBA color) {
    // The block is allocated once and never grows. The 4097th line without a flush resets count to
    // 0 and is lost; the next one lands at index 0.
    if (count >= capacity) {
        if (capacity != 0) {
            count = 0;
            return;
        }
        lines = new zTLine[LINES_PER_BLOCK];
        capacity = LINES_PER_BLOCK;
    }
    lines[count++] = zTLine{x0, y0, x1, y1, color};
}

void zCDebugLineCache::Flush(zCViewBase* view) {
    if (view) {
        for (int32_t i = 0; i < count; ++i) {
            const zTLine& l = lines[i];
            view->DrawSegment(view->ToVirtualX(l.x0), view->ToVirtualY(l.y0), view->ToVirtualX(l.x1),
                              view->ToVirtualY(l.y1), l.color);
        }
    }
    // Runs without a view too, so undrawn lines do not pile up.
    count = 0;
}

void zCDebugLineCache::DrawLineNow(const zVECTOR3& a, const zVECTOR3& b, zRGBA color) {
    DrawCameraSpaceLine(a, b, color);
}

void ClipLineAtCameraPlane(zVECTOR3& a, zVECTOR3& b) {
    if ((a.z >= 0.0f && b.z >= 0.0f) || (a.z <= 0.0f && b.z <= 0.0f)) return;
    const float dz = b.z - a.z;
    if (dz == 0.0f) return;
    // With a.z = -10 and b.z = 30, t is 0.25: a moves a quarter of the way to b in x and y.
    const float t = -a.z / dz;
    const float x = a.x + t * (b.x - a.x);
    const float y = a.y + t * (b.y - a.y);
    zVECTOR3& behind = a.z < 0.0f ? a : b;
    behind = zVECTOR3(x, y, 10.0f);
}

namespace {

// Rounded in the current mode (to nearest). Points just in front of the
// camera project far off screen: held inside the range the clipping handles.
int ToScreenInt(float v) {
    // The negated test also catches NaN, which becomes 0. Project adds two such results, at most
    // 2,000,000,000, which still fits a 32-bit int.
    if (!(v > -1.0e9f)) return v != v ? 0 : -1000000000;
    if (v > 1.0e9f) return 1000000000;
    return static_cast<int>(std::lrint(v));
}

struct ScreenPoint {
    int x, y;
};

ScreenPoint Project(const zCViewCamera& cam, const zVECTOR3& p) {
    // Needs p.z above 0. Camera y points up and screen y down, hence the subtraction. With centre
    // 400, scale 400, x = 5 and z = 10 the result is 600.
    return {ToScreenInt(cam.centerX) + ToScreenInt(p.x * cam.scaleX / p.z),
            ToScreenInt(cam.centerY) - ToScreenInt(p.y * cam.scaleY / p.z)};
}

void DrawNowWithDepth(const zCViewCamera& cam, const zVECTOR3& a, const zVECTOR3& b, zRGBA color) {
    ScreenPoint pa = Project(cam, a), pb = Project(cam, b);
    if (!zCViewBase::screen || !zrenderer) return;
    if (!zCViewBase::screen->ClipSegment(pa.x, pa.y, pb.x, pb.y)) return;
    zrenderer->DrawScreenLineZ(static_cast<float>(pa.x), static_cast<float>(pa.y), 1.0f / a.z,
                               static_cast<float>(pb.x), static_cast<float>(pb.y), 1.0f / b.z, color);
}

}  // namespace

void DrawWorldBox(const zTAlignedBox3D& box, zRGBA color) {
    zVECTOR3 c[8];
    // The edge table depends on the order in which GetCorners numbers the corners.
    box.GetCorners(c);
    // The twelve edges: corner pairs that differ in one coordinate.
    static constexpr int kEdges[12][2] = {{0, 2}, {0, 3}, {0, 5}, {1, 4}, {1, 6}, {1, 7},
                                          {2, 4}, {2, 6}, {3, 4}, {3, 7}, {5, 6}, {5, 7}};
    for (const auto& edge : kEdges) DrawWorldLine(c[edge[0]], c[edge[1]], color);
}

void DrawWorldLine(const zVECTOR3& wa, const zVECTOR3& wb, zRGBA color, bool drawNow) {
    const zCViewCamera* cam = zCViewCamera::activeCam;
    if (!cam || !cam->GetCameraVob()) return;
    // The rigid inverse suits a matrix of rotation and translation only, without scaling.
    const zMATRIX4 worldToCamera = cam->GetCameraVob()->trafoOSToWS.InverseRigid();
    zVECTOR3 a = worldToCamera * wa, b = worldToCamera * wb;
    if (a.z <= 0.0f && b.z <= 0.0f) return;
    ClipLineAtCameraPlane(a, b);
    // An end exactly at z = 0 passes the clipping unchanged; this keeps the projection from
    // dividing by zero.
    if (a.z <= 0.0f) a.z = 0.00001f;
    if (b.z <= 0.0f) b.z = 0.00001f;
    if (!drawNow) {
        const ScreenPoint pa = Project(*cam, a), pb = Project(*cam, b);
        zlineCache.AddLine(pa.x, pa.y, pb.x, pb.y, color);
        return;
    }
    DrawNowWithDepth(*cam, a, b, color);
}

void DrawCameraSpaceLine(const zVECTOR3& ca, const zVECTOR3& cb, zRGBA color) {
    zCViewCamera* cam = zCViewCamera::activeCam;
    if (!cam) return;
    cam->MakeActive();
    zVECTOR3 a = ca, b = cb;
    if (a.z <= 0.0f && b.z <= 0.0f) return;
    ClipLineAtCameraPlane(a, b);
    // Unlike DrawWorldLine, a segment with an end exactly at z = 0 is dropped here.
    if (a.z <= 0.0f || b.z <= 0.0f) return;
    DrawNowWithDepth(*cam, a, b, color);
}
