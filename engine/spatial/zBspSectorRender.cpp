// Sector activation and portal fading during the visibility walk: a sector
// seen through a portal is activated with the screen rectangle it is seen
// through, and passes the activation on through its own portals, narrowing
// the rectangle each time. Portals fade with the distance: far ones are
// opaque and lead nowhere, near ones are transparent.
#include "engine/foundation/zError.h"
#include "engine/mesh/zMaterial.h"
#include "engine/render/zCamera.h"
#include "engine/render/zRenderer.h"
#include "engine/sky/zParticle.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zVob.h"

#include <algorithm>
#include <cmath>
#include <string>

// Counts accepted activations, repeats within a frame included; an activation refused for depth is
// not counted.
int32_t zCBspTree::s_sectorActivations = 0;
int32_t zCBspTree::s_sectorsDrawn = 0;

namespace {

struct SectorFrame {
    std::vector<zTBspSector*> activated;  // outdoor sectors not yet drawn
    std::vector<zTAlignedBox2D> outdoorRects;
    // ResetSectorFrame leaves these two set, so each kind of activation reports runaway recursion
    // once, not once per frame.
    bool outdoorLoopShown = false, indoorLoopShown = false;
};
SectorFrame s_sectors;

// Prefers the position of the object carrying the camera over the camera's own matrix. Without an
// active camera it yields the origin, so callers need no null check.
zVECTOR3 CameraPosition() {
    const zCViewCamera* camera = zCViewCamera::activeCam;
    if (!camera) return zVECTOR3(0, 0, 0);
    if (camera->GetCameraVob()) return camera->GetCameraVob()->GetWorldPos();
    return camera->cameraToWorld.GetPosition();
}

// The overlap of two rectangles; false when they do not overlap (touching
// edges do).
bool Intersect(const zTAlignedBox2D& a, const float rect[4], float out[4]) {
    const zTAlignedBox2D other{zVECTOR2(rect[0], rect[1]), zVECTOR2(rect[2], rect[3])};
    if (a.Classify(other) == 1) return false;
    zTAlignedBox2D overlap = a;
    overlap.ClipToBox(other);
    out[0] = overlap.mins.x;
    out[1] = overlap.mins.y;
    out[2] = overlap.maxs.x;
    out[3] = overlap.maxs.y;
    return out[0] <= out[2] && out[1] <= out[3];  // an inverted rectangle meets nothing
}

// The test is strict: a camera lying exactly in the portal's plane counts as behind it, and the
// portal is then not passed.
bool CameraInFront(const zCPolygon* poly, const zVECTOR3& cam) {
    return poly->GetPlane().normal * cam > poly->GetPlane().distance;
}

// Common start of both activations: false when the recursion runs away.
bool BeginActivation(zTBspSector* sector, const float rect[4], const zTBspSector* previous, bool tooDeep, bool& shown,
                     bool& repeated) {
    // Tested before anything is written, so a refused call leaves the sector's stamp, rectangle
    // and portal state as they were.
    if (tooDeep) {
        if (!shown) {
            shown = true;
            const std::string last = previous ? previous->sectorName.c_str() : "";
            zERR_FAULT(("D: seemingly endless sector activation recursion, sector/portals modeling error !?, "
                        "lastSector: " +
                        last + ", thisSector: " + sector->sectorName.c_str())
                           .c_str());
        }
        return false;
    }
    ++zCBspTree::s_sectorActivations;
    repeated = sector->activeFrame == zCBspTree::s_frameStamp;
    // A second way into the same sector widens its rectangle to enclose both. For example
    // 100,100,200,200 joined with 150,50,300,180 becomes 100,50,300,200. The portal state settled
    // by the first visit is kept.
    if (repeated) {
        sector->screenRect[0] = std::min(sector->screenRect[0], rect[0]);
        sector->screenRect[1] = std::min(sector->screenRect[1], rect[1]);
        sector->screenRect[2] = std::max(sector->screenRect[2], rect[2]);
        sector->screenRect[3] = std::max(sector->screenRect[3], rect[3]);
        return true;
    }
    sector->activeFrame = zCBspTree::s_frameStamp;
    // Two bytes per portal: at 2*i whether the view passes through it, at 2*i+1 its alpha. Render
    // reads the alpha later, so the order must match portalList.
    const size_t size = sector->portalList.size() * 2;
    if (sector->portalState.size() != size) sector->portalState.assign(size, 0);
    std::copy(rect, rect + 4, sector->screenRect);
    return true;
}

// Draws a portal translucently with its alpha.
void DrawPortal(zCPolygon* portal, uint8_t alpha) {
    // Colour and blend function are written into the material and stay there after the draw.
    // RenderOutdoorPortal therefore sets the blend function back before it draws an entrance as a
    // wall.
    zCMaterial* material = portal->GetMaterial();
    if (!zrenderer || !material) return;
    zRGBA color = material->GetColor();
    color.alpha = alpha;
    material->SetColor(color);
    material->SetAlphaBlendFunc(zRND_ALPHA_FUNC_BLEND);
    zrenderer->RenderPoly(portal);
}

void OutlineRect(const zTAlignedBox2D& rect) {
    if (!zrenderer) return;
    const zRGBA color = zTAlignedBox2D::DebugColor();
    zrenderer->DrawScreenLine(rect.mins.x, rect.mins.y, rect.maxs.x, rect.mins.y, color);
    zrenderer->DrawScreenLine(rect.maxs.x, rect.mins.y, rect.maxs.x, rect.maxs.y, color);
    zrenderer->DrawScreenLine(rect.maxs.x, rect.maxs.y, rect.mins.x, rect.maxs.y, color);
    zrenderer->DrawScreenLine(rect.mins.x, rect.maxs.y, rect.mins.x, rect.mins.y, color);
}

}  // namespace

// ---- fading ---------------------------------------------------------------------------------------

void zCBspTree::PortalFade(const zCPolygon* portal, const zVECTOR3& camera, bool& active, uint8_t& alpha) {
    // Distance is measured to the first vertex, but for kind 2 to the middle between vertices 0
    // and 2, which is the centre of a rectangular portal.
    const int kind = portal->GetPortalKind();
    zVECTOR3 reference = portal->GetNumVertices() > 0 ? portal->GetVertex(0) : zVECTOR3(0, 0, 0);
    if (kind == 2 && portal->GetNumVertices() > 2) reference = (portal->GetVertex(0) + portal->GetVertex(2)) * 0.5f;
    const zVECTOR3 d = reference - camera;
    const float d2 = d * d;
    // Kind 3 does not fade: it stays fully opaque and merely stops leading on beyond 4000 units
    // (16000000 is 4000 squared).
    if (kind == 3) {
        alpha = 255;
        active = d2 <= 16000000.0f;
        return;
    }
    // Limits are squared distances, which saves the root: kind 2 fades between 4000 and 5500
    // units, the others between 1200 and 1800. The scale is 255 divided by the difference of the
    // two squares, so changing a limit means recomputing it.
    const float opaque = kind == 2 ? 30250000.0f : 3240000.0f;
    const float clear = kind == 2 ? 16000000.0f : 1440000.0f;
    const float scale = kind == 2 ? 0.0000178947f : 0.00014166667f;
    // Written as a negation so that a NaN distance also ends up as an opaque, closed portal.
    if (!(d2 <= opaque)) {
        active = false;
        alpha = 255;
        return;
    }
    active = true;
    // The ramp is linear in the squared distance. An ordinary portal at 1500 units gives (2250000
    // - 1440000) * 0.00014166667 = 114.75, so alpha 115.
    alpha = d2 < clear ? 0 : static_cast<uint8_t>(std::clamp(std::lround((d2 - clear) * scale), 0L, 255L));
}

// ---- per-frame state ------------------------------------------------------------------------------

std::vector<zTAlignedBox2D>& zCBspTree::OutdoorViewRects() { return s_sectors.outdoorRects; }

// Must run before a new frame's activations, or the view rectangles of the last frame would remain
// in the list. Sectors need no clearing here, since their frame stamps make old state stale.
void zCBspTree::ResetSectorFrame() {
    s_sectors.activated.clear();
    s_sectors.outdoorRects.clear();
    s_sectorActivations = 0;
    s_sectorsDrawn = 0;
}

void zCBspTree::RenderActivatedSectors() {
    // Drawing may activate nothing further; copy for safety all the same.
    std::vector<zTBspSector*> list;
    // The swap also empties the shared list, so each entrance handled by RenderOutdoorPortal draws
    // just the sectors activated since the previous call.
    list.swap(s_sectors.activated);
    for (zTBspSector* sector : list) sector->Render();
}

// ---- activation -----------------------------------------------------------------------------------

void zTBspSector::ActivateOutdoor(const float rect[4], zTBspSector* previous, int depth) {
    zCBspTree* tree = zCBspTree::s_currentTree;
    bool repeated = false;
    // Depths 0 to 40 are accepted. The limit is needed because the check against the previous
    // sector stops only a direct step back, not a ring of three or more sectors.
    if (!tree || !BeginActivation(this, rect, previous, depth >= 41, s_sectors.outdoorLoopShown, repeated)) return;
    if (!repeated) s_sectors.activated.push_back(this);
    for (zTBspLeaf* leaf : leafList) {
        // Done on repeat visits too: screenRect may have grown, and objects outside the earlier
        // rectangle can now qualify. Those already taken carry the frame stamp and are skipped.
        tree->CollectLeafVobsOfSector(leaf, this, screenRect);
        leaf->activeFrame = zCBspTree::s_frameStamp;
        leaf->sectorIndex = 0;
    }
    const zVECTOR3 cam = CameraPosition();
    for (size_t i = 0; i < portalList.size(); ++i) {
        zCPolygon* portal = portalList[i];
        zCMaterial* material = portal->GetMaterial();
        if (!material || !material->sectorFront) continue;
        uint8_t* state = &portalState[2 * i];
        // The first visit in a frame settles whether the portal is open and how opaque it is.
        // Later visits reuse that and only clip and project again for their own rectangle.
        if (!repeated) {
            bool active = false;
            uint8_t alpha = 0;
            if (CameraInFront(portal, cam) && portal->ClipToView(15)) zCBspTree::PortalFade(portal, cam, active, alpha);
            state[0] = active ? 1 : 0;
            state[1] = alpha;
            if (!active) {
                // PortalFade gives a closed portal alpha 255, while one facing away or clipped off
                // keeps alpha 0. The test thus picks portals that are in view but too far, which
                // can hide what lies behind them.
                if (alpha == 255 && (portal->flags & zCPolygon::FLAG_OCCLUDER) && tree->ProjectPolygon(portal))
                    zCBspTree::RasterizeOccluder(portal);
                continue;
            }
        } else if (!state[0]) {
            continue;
        } else if (!portal->ClipToView(15)) {
            continue;
        }
        const int projected = state[1] != 0 ? tree->ProjectPolygonLit(portal) : tree->ProjectPolygon(portal);
        if (!projected) continue;
        float through[4];
        // Narrows by the rectangle of this path, not by the widened screenRect, so one way in does
        // not enlarge what is seen through another.
        if (!Intersect(portal->ComputeScreenRect(), rect, through)) continue;
        // No sector behind the portal means it opens to the outside; the visible part is kept for
        // OutdoorViewRects. A sector visited twice can add one rectangle per visit.
        if (!material->sectorBack) {
            zTAlignedBox2D view;
            view.mins = zVECTOR2(through[0], through[1]);
            view.maxs = zVECTOR2(through[2], through[3]);
            s_sectors.outdoorRects.push_back(view);
        } else if (material->sectorBack != previous) {
            material->sectorBack->ActivateOutdoor(through, this, depth + 1);
        }
    }
}

void zTBspSector::ActivateIndoor(const float rect[4], zTBspSector* previous, int depth) {
    zCBspTree* tree = zCBspTree::s_currentTree;
    bool repeated = false;
    // Depths 0 to 15 are accepted, far fewer than outdoors.
    if (!tree || !BeginActivation(this, rect, previous, depth > 15, s_sectors.indoorLoopShown, repeated)) return;
    const zVECTOR3 cam = CameraPosition();
    const std::vector<zTBspSector*>& sectors = tree->GetSectorList();
    for (size_t i = 0; i < portalList.size(); ++i) {
        zCPolygon* portal = portalList[i];
        uint8_t* state = &portalState[2 * i];
        if (!repeated) {
            bool active = false;
            uint8_t alpha = 0;
            if (CameraInFront(portal, cam) && portal->ClipToView(15)) zCBspTree::PortalFade(portal, cam, active, alpha);
            state[0] = active ? 1 : 0;
            state[1] = alpha;
            // Unlike the outdoor walk, which leaves portals to Render, this draws them at once,
            // and on the first visit only, so a translucent portal is not blended twice. A far
            // portal is drawn opaque and then ends the path.
            if (active || alpha > 1) {
                if (!tree->ProjectPolygonLit(portal)) continue;
                if (alpha > 1) DrawPortal(portal, alpha);
            }
            if (!active) continue;
        } else if (!state[0] || !portal->ClipToView(15) || !tree->ProjectPolygon(portal)) {
            continue;
        }
        const zTAlignedBox2D screen = portal->ComputeScreenRect();
        if (zCBspTree::s_showPortals) OutlineRect(screen);
        float through[4];
        if (!Intersect(screen, rect, through)) continue;
        // Read as unsigned, an index of -1 becomes 65535 and falls to the size test below instead
        // of indexing before the list.
        const int number = static_cast<uint16_t>(portal->sectorIndex);
        if (number >= static_cast<int>(sectors.size())) continue;
        zTBspSector* next = sectors[static_cast<size_t>(number)];
        if (next != previous) next->ActivateIndoor(through, this, depth + 1);
    }
    // Marked after the recursion, so the outermost call writes last: if a ring of portals leads
    // back to the starting sector, its leaves still end up with 0xFFFF rather than the sector's
    // number.
    for (zTBspLeaf* leaf : leafList) {
        leaf->activeFrame = zCBspTree::s_frameStamp;
        leaf->sectorIndex = depth > 0 ? static_cast<uint16_t>(sectorIndex) : 0xFFFF;
    }
}

void zTBspSector::Render() {
    zCBspTree* tree = zCBspTree::s_currentTree;
    // A sector may be asked to draw more than once in a frame; the stamp lets the first request
    // through.
    if (!tree || drawnFrame == zCBspTree::s_frameStamp) return;
    drawnFrame = zCBspTree::s_frameStamp;
    ++zCBspTree::s_sectorsDrawn;
    const zCViewCamera* camera = zCViewCamera::activeCam;
    for (zTBspLeaf* leaf : leafList) {
        int flags = 63;
        if (camera && camera->ClassifyBoxInFrustum(leaf->bbox, flags) == 1) continue;
        if (!camera) flags = 0;
        tree->CollectLeafLights(leaf);
        // Relies on the leaf keeping its sector polygons at the end of polyList: the walk runs
        // backwards and stops at the first polygon that is a portal or belongs to no sector.
        for (int i = leaf->numPolys - 1; i >= 0; --i) {
            zCPolygon* poly = leaf->polyList[i];
            if (!poly->IsSectorPoly() || poly->GetPortalKind() != 0) break;
            if (poly->GetMaterial() && poly->GetMaterial()->sectorFront == this) tree->RenderPolygon(poly, flags & 15);
        }
    }
    // Portals come after the walls so that they blend over them. The second bound covers a sector
    // whose portalState was never sized.
    for (size_t i = 0; i < portalList.size() && 2 * i + 1 < portalState.size(); ++i)
        if (portalState[2 * i + 1] > 1) DrawPortal(portalList[i], portalState[2 * i + 1]);
}

void zCBspTree::CollectLeafVobsOfSector(zTBspLeaf* leaf, zTBspSector* sector, const float rect[4]) {
    const zCViewCamera* camera = zCViewCamera::activeCam;
    for (zCVob* vob : leaf->vobList) {
        // An object can sit in several leaves. It is stamped only once accepted, so one rejected
        // here can still be taken through another sector or a wider rectangle.
        if (vob->lastTimeDrawn == s_frameStamp) continue;
        const zCPolygon* ground = vob->GetFloorPolygon();
        const bool own = ground && ground->GetMaterial() && ground->GetMaterial()->sectorFront == sector;
        // Objects standing on another sector's floor, or on none, are left out, except particle
        // effects that must keep updating while hidden.
        if (!own) {
            auto* effect = dynamic_cast<zCParticleFX*>(vob->GetVisual());
            if (!effect || !effect->GetSwitch(zCParticleFX::FLAG_UPDATE_WHEN_HIDDEN)) continue;
        }
        if (camera && !camera->IsBoxInScreenRectPrecise(vob->GetBBox3DWorld(),
                                                        zTCamScreenRect{rect[0], rect[1], rect[2], rect[3]}))
            continue;
        vob->lastTimeDrawn = s_frameStamp;
        frameVobList.push_back(vob);
    }
    CollectLeafVobLights(leaf);
}

void zCBspTree::RenderOutdoorPortal(zCPolygon* portal, int clipFlags) {
    if (portal->flags & zCPolygon::FLAG_GHOST_OCCLUDER) {
        // Feeds the horizon, never drawn.
        if (portal->ClipToView(clipFlags & 15) && ProjectPolygon(portal)) RasterizeOccluder(portal);
        return;
    }
    zCMaterial* material = portal->GetMaterial();
    // Takes the portals ActivateOutdoor passes over: those with a sector behind them and none in
    // front, which means entrances seen from outside.
    if (!material || material->sectorFront || !material->sectorBack) return;
    const zVECTOR3 cam = CameraPosition();
    if (!CameraInFront(portal, cam)) return;
    bool active = false;
    uint8_t alpha = 0;
    PortalFade(portal, cam, active, alpha);
    if (!active) {
        // Far away the entrance is an ordinary wall.
        const uint8_t kind = portal->flags & zCPolygon::PORTAL_KIND_MASK;
        portal->drawStamp = -1;
        material->SetAlphaBlendFunc(zRND_ALPHA_FUNC_NONE);
        portal->flags &= static_cast<uint8_t>(~zCPolygon::PORTAL_KIND_MASK);
        RenderPolygon(portal, clipFlags & 15);
        // The kind bits are removed just for the wall drawing and must be restored, since the
        // portal would otherwise no longer count as one in later frames.
        portal->flags |= kind;
        return;
    }
    if (!portal->ClipToView(clipFlags & 15) || !ProjectPolygon(portal)) return;
    if (alpha >= 2) DrawPortal(portal, alpha);
    const zTAlignedBox2D screen = portal->ComputeScreenRect();
    const float rect[4] = {screen.mins.x, screen.mins.y, screen.maxs.x, screen.maxs.y};
    // Starts the walk with the entrance's whole screen rectangle and no previous sector; the
    // sectors it reaches are drawn right away.
    material->sectorBack->ActivateOutdoor(rect, nullptr, 0);
    RenderActivatedSectors();
}
