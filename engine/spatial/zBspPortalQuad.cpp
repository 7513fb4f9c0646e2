// Portal quads of the construction's leaf portalisation: a large square on
// a splitting plane that the leafs on both sides cut down to their portal.
#include "engine/spatial/zBspPortalQuad.h"
#include "engine/mesh/zMaterial.h"

#include <cmath>
#include <vector>

namespace {

// Shared by every portal quad, kept for the program's life.
zCMaterial* PortalDummyMaterial() {
    static zCMaterial* material = new zCMaterial(zSTRING("Z_PORTALDUMMYMAT"));
    return material;
}

}  // namespace

void zCBspTree::MakePortalQuad(zTBspPortalQuad& portal, const zTPlane3D& plane) {
    const zVECTOR3& n = plane.normal;
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    // The reference axis: z when the normal points mostly along x or y, else x.
    const zVECTOR3 reference = (az >= ax && az >= ay) ? zVECTOR3(1, 0, 0) : zVECTOR3(0, 0, 1);
    zVECTOR3 up = reference - n * (reference * n);
    up.Normalize();
    const zVECTOR3 right = CrossProduct(up, n);
    const zVECTOR3 centre = n * plane.distance;
    portal.poly.SetVertices({centre + (-right - up) * 10000.0f, centre + (right - up) * 10000.0f,
                             centre + (right + up) * 10000.0f, centre + (up - right) * 10000.0f});
    portal.poly.SetPlane(plane);
    portal.poly.flags =
        static_cast<decltype(portal.poly.flags)>((portal.poly.flags & ~zCPolygon::PORTAL_KIND_MASK) | 1);
    portal.poly.SetMaterial(PortalDummyMaterial());
    portal.frontNode = nullptr;
    portal.backNode = nullptr;
    portal.value = -1;
}

void zCBspTree::UnlinkPortalQuad(zTBspPortalQuad& portal) {
    if (portal.frontNode) portal.frontNode->RemovePolyRefOf(&portal.poly);
    if (portal.backNode) portal.backNode->RemovePolyRefOf(&portal.poly);
}
