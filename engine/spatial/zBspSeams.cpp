// Operations the level drawing needs of the camera and of the world's object
// drawing, in their least form until their owners' versions land.
#include "engine/render/zCamera.h"
#include "engine/spatial/zBBox3D.h"
#include "engine/spatial/zBspRender.h"

#include <algorithm>
#include <cfloat>

int zCViewCamera::ClassifyBoxInFrustum(const zTAlignedBox3D& box, int& clipFlags) const {
    int result = 0;
    for (int i = 0; i < FRUSTUM_PLANES; ++i) {
        const int bit = 1 << i;
        if (!(clipFlags & bit)) continue;
        const zTPlane3D& plane = frustumPlanes[i];
        // The corners farthest along and against the normal.
        zVECTOR3 most, least;
        for (int a = 0; a < 3; ++a) {
            const bool positive = plane.normal[a] >= 0.0f;
            most[a] = positive ? box.maxs[a] : box.mins[a];
            least[a] = positive ? box.mins[a] : box.maxs[a];
        }
        if (plane.normal * most < plane.distance) return 1;
        if (plane.normal * least >= plane.distance) clipFlags &= ~bit;
        else result = 2;
    }
    if (result == 0) clipFlags = 0;
    return result;
}

int zCViewCamera::BoxInScreenRect(const zTAlignedBox3D& box, const float rect[4]) const {
    const zVECTOR3 centre = worldToCamera * ((box.mins + box.maxs) * 0.5f);
    if (std::abs(centre.z) < 2.0f) return 1;
    zVECTOR3 corners[8];
    box.GetCorners(corners);
    float minX = FLT_MAX, minY = FLT_MAX, maxX = -FLT_MAX, maxY = -FLT_MAX;
    for (const zVECTOR3& corner : corners) {
        const zVECTOR3 c = worldToCamera * corner;
        if (c.z <= 0.0f) return 1;  // partly behind the camera: may be visible
        const float x = centerX + c.x * scaleX / c.z;
        const float y = centerY - c.y * scaleY / c.z;
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    return maxX >= rect[0] && minX <= rect[2] && maxY >= rect[1] && minY <= rect[3] ? 1 : 0;
}

zTBspDrawVobFunc zBspDrawVobHook = nullptr;

int zBspDrawVobSeam(zCVob* vob, int clipFlags) { return zBspDrawVobHook ? zBspDrawVobHook(vob, clipFlags) : 0; }
