// Horizon occlusion of outdoor levels: the screen is cut into columns of 4
// pixels, each remembering the highest screen line a large opaque wall
// (an occluder) drawn so far reached and that wall's depth. Nodes and
// objects that stay below the horizon of every column they cover, and are
// not nearer than the walls there, are not drawn. Occluders are chosen when
// the level is compiled.
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/render/zCamera.h"
#include "engine/render/zTexture.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zVob.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <set>
#include <vector>

// Picks the wall polygons fit to hide what lies behind them, then keeps a height and a depth per
// screen column and tests boxes and objects against those. SelectOccluders needs the finished tree
// for its box queries, and the flags it leaves are what RasterizeOccluder looks for. Within a
// frame ResetHorizon or InitHorizonFromRects has to size the columns first, RasterizeOccluder then
// raises them, and IsBoxVisible and IsVobVisible read them. These frame functions share the one
// s_horizon, so two views cannot be interleaved. With occlusion off, no camera or no columns, both
// tests answer visible.
bool zCBspTree::s_occlusionEnabled = true;
// Starts off, so RasterizeOccluder leaves the horizon untouched until this is switched on.
bool zCBspTree::s_rasterizeOccluders = false;

namespace {

// Columns follow the viewport; never wider than this.
constexpr int kMaxColumns = 4096;

// Both vectors have the same length and are indexed by column, so they must be resized together,
// as SizeColumns does.
struct Horizon {
    std::vector<float> horizon;  // screen y per column (smaller is higher)
    std::vector<float> depth;  // camera depth of the wall that set it
    // A bound for a quick accept: a top edge above it (smaller y) is visible without looking at
    // columns. A value that is too small costs only the shortcut, because the column test still
    // decides.
    float minHorizon = 0;
};
Horizon s_horizon;

// Rounds halves away from zero. lround has no defined result for values out of range, so
// infinities and NaN are caught first (NaN fails v > 0 and gives the negative bound) and the rest
// is clamped to a range that fits an int.
int RoundToInt(float v) {
    if (!std::isfinite(v)) return v > 0 ? INT32_MAX / 2 : INT32_MIN / 2;
    v = std::clamp(v, -1.0e9f, 1.0e9f);
    return static_cast<int>(std::lround(v));
}

// The division drops a remainder: a width of 1366 gives 341 columns and leaves the last 2 pixels
// without one. No camera gives 0 columns.
int ColumnsOf(const zCViewCamera* camera) {
    const int width = camera ? camera->viewportWidth : 0;
    return std::clamp(width / 4, 0, kMaxColumns);
}

void SizeColumns(int count) {
    s_horizon.horizon.assign(static_cast<size_t>(count), 0.0f);
    s_horizon.depth.assign(static_cast<size_t>(count), 0.0f);
}

// A wall lying exactly along x or z has no extent on one axis, and scaling zero leaves zero. The
// padding of 1 unit to each side gives the scaling something to work on, so neighbours just beside
// the wall are found too.
zTAlignedBox3D WidenedBox(const zCPolygon* poly) {
    zTAlignedBox3D box = poly->ComputeBounds();
    for (int axis : {0, 2})
        if (box.maxs[axis] - box.mins[axis] <= 0.0f) {
            box.mins[axis] -= 1.0f;
            box.maxs[axis] += 1.0f;
        }
    box.ScaleAroundCenter(1.2f);
    return box;
}

bool IsWater(const zCPolygon* poly) { return poly->GetMaterial() && poly->GetMaterial()->IsWater(); }

}  // namespace

int zCBspTree::GetHorizonColumns() { return static_cast<int>(s_horizon.horizon.size()); }

void zCBspTree::SelectOccluders() {
    if (!levelMesh) return;
    const int count = levelMesh->GetNumPoly();
    for (int i = 0; i < count; ++i) {
        zCPolygon* poly = levelMesh->Poly(i);
        const zCMaterial* material = poly->GetMaterial();
        // Ghost occluders are accepted whatever their material, slope or surroundings, and the
        // grouping below leaves them alone as well.
        if (poly->flags & zCPolygon::FLAG_GHOST_OCCLUDER) {
            poly->flags |= zCPolygon::FLAG_OCCLUDER;
            continue;
        }
        // The flag is cleared first and set again only at the end of the loop body, so each
        // continue below means "not an occluder" and a repeated run starts afresh.
        poly->flags &= static_cast<uint8_t>(~zCPolygon::FLAG_OCCLUDER);
        if (material && material->GetNoCollDet()) continue;
        const zVECTOR3& normal = poly->GetNormal();
        // Keeps upright walls and slopes steeper than about 37 degrees from the horizontal, since
        // a unit normal with y = 0.8 belongs to a plane tilted by acos(0.8). Written as a negated
        // range so that a NaN normal is rejected too.
        if (!(normal.y >= -0.01f && normal.y <= 0.8f)) continue;
        if (material) {
            // Whether the texture has alpha is known once it is in memory.
            zCTexture* texture = material->GetTexture();
            if (texture) texture->CacheIn(-1.0f);
            if (texture && texture->HasAlphaSurface()) continue;
            if (material->GetColor().alpha != 255 || material->GetAlphaBlendFunc() > zRND_ALPHA_FUNC_NONE ||
                material->IsWater())
                continue;
        }
        // Ground seen beneath the wall makes it useless as an occluder.
        zTAlignedBox3D box = WidenedBox(poly);
        // Opens the box over the whole height, so the query returns everything above and below the
        // wall's footprint.
        box.mins.y = -999999.0f;
        box.maxs.y = 999999.0f;
        zCPolygon** found = nullptr;
        int numFound = 0;
        GatherPolysInBox(rootNode, box, found, numFound);
        // Taken from the polygon again, because the box was enlarged and its height overwritten.
        const float bottom = poly->ComputeBounds().mins.y;
        bool groundBelow = false;
        for (int k = 0; k < numFound && !groundBelow; ++k) {
            const zCPolygon* t = found[k];
            // Only upward-facing, non-water polygons outside sectors count as ground.
            if (t == poly || t->IsSectorPoly() || t->GetNormal().y < 0.0001f || IsWater(t)) continue;
            const zVECTOR3 d = t->GetNormal() - normal;
            // Polygons with practically the same normal are skipped, so a sloping wall made of
            // several pieces does not take its own lower piece for ground.
            if (std::fabs(d.x) < 0.001f && std::fabs(d.y) < 0.001f && std::fabs(d.z) < 0.001f) continue;
            // Ground has to lie wholly at or below the wall's lowest point; terrain that rises
            // past the foot of the wall does not disqualify it.
            if (t->ComputeBounds().maxs.y > bottom) continue;
            if (t->OverlapsProjected(*poly, zVECTOR3(0, 1, 0))) groundBelow = true;
        }
        if (!groundBelow) poly->flags |= zCPolygon::FLAG_OCCLUDER;
    }

    // Walls count only in groups of more than 90000 square units.
    auto candidate = [](const zCPolygon* p) {
        return (p->flags & zCPolygon::FLAG_OCCLUDER) && !(p->flags & zCPolygon::FLAG_GHOST_OCCLUDER);
    };
    // Holds members of accepted groups only. Rejected groups lose their flag and then fail
    // candidate(), so neither kind is flooded twice.
    std::set<zCPolygon*> grouped;
    std::vector<zCPolygon*> group, work, near;
    for (int i = 0; i < count; ++i) {
        zCPolygon* poly = levelMesh->Poly(i);
        if (!candidate(poly) || grouped.count(poly)) continue;
        group.assign(1, poly);
        std::set<zCPolygon*> inGroup{poly};
        float area = poly->ComputeArea();
        work.assign(1, poly);
        // Flood fill over shared edges: each wall taken from the list looks for flagged neighbours
        // in its own widened box. inGroup is updated before a wall is queued, so its area is added
        // once.
        while (!work.empty()) {
            zCPolygon* at = work.back();
            work.pop_back();
            zCPolygon** found = nullptr;
            int numFound = 0;
            GatherPolysInBox(rootNode, WidenedBox(at), found, numFound);
            near.assign(found, found + numFound);
            for (zCPolygon* other : near) {
                if (!candidate(other) || inGroup.count(other) || !at->SharesEdgeWith(*other)) continue;
                inGroup.insert(other);
                group.push_back(other);
                work.push_back(other);
                area += other->ComputeArea();
            }
        }
        // The limit itself is not enough: a single wall of 300 by 300 units has exactly 90000 and
        // is dropped unless a neighbour adds area.
        if (area > 90000.0f) {
            grouped.insert(group.begin(), group.end());
        } else {
            for (zCPolygon* member : group) member->flags &= static_cast<uint8_t>(~zCPolygon::FLAG_OCCLUDER);
        }
    }
}

// Starts a view with nothing hidden: the horizon lies at the viewport's bottom line, so anything
// reaching above that line passes. The depth of -99999 keeps the "nearer than the wall" tests from
// succeeding on a column no wall has touched.
void zCBspTree::ResetHorizon() {
    const zCViewCamera* camera = zCViewCamera::activeCam;
    SizeColumns(ColumnsOf(camera));
    const float bottom = camera ? static_cast<float>(RoundToInt(camera->viewportY1)) : 0.0f;
    std::fill(s_horizon.horizon.begin(), s_horizon.horizon.end(), bottom);
    std::fill(s_horizon.depth.begin(), s_horizon.depth.end(), -99999.0f);
    s_horizon.minHorizon = bottom;
}

// Starts a view that is open only through the given screen rectangles. Columns outside them keep
// horizon 0, and since both visibility tests raise the top to at least 1, the height test cannot
// succeed there. The depth 0 lets through only what lies behind the camera plane, or on it in the
// case of objects.
void zCBspTree::InitHorizonFromRects(const std::vector<zTAlignedBox2D>& rects) {
    const int columns = ColumnsOf(zCViewCamera::activeCam);
    SizeColumns(columns);
    std::vector<zTAlignedBox2D> sorted = rects;
    // Ascending bottom edges, so where rectangles overlap the one reaching furthest down is
    // written last and decides the column.
    std::stable_sort(sorted.begin(), sorted.end(), [](const zTAlignedBox2D& a, const zTAlignedBox2D& b) {
        return RoundToInt(std::trunc(a.maxs.y)) < RoundToInt(std::trunc(b.maxs.y));
    });
    float minimum = 0.0f;
    for (const zTAlignedBox2D& rect : sorted) {
        const int first = std::max(RoundToInt(std::trunc(rect.mins.x)) / 4, 0);
        const int last = std::min(RoundToInt(std::trunc(rect.maxs.x)) / 4, columns - 1);
        for (int c = first; c <= last; ++c) {
            s_horizon.horizon[static_cast<size_t>(c)] = rect.maxs.y;
            s_horizon.depth[static_cast<size_t>(c)] = 0.0f;
        }
        minimum = std::min(minimum, rect.maxs.y);
    }
    s_horizon.minHorizon = minimum;
}

// Raises the horizon along one chain of the polygon's outline, from its leftmost to its rightmost
// vertex. It relies on the vertices having been projected this frame and gives up without touching
// a column if one has no transform or no finite position.
void zCBspTree::RasterizeOccluder(const zCPolygon* poly) {
    if (!s_rasterizeOccluders || !s_occlusionEnabled || !(poly->flags & zCPolygon::FLAG_OCCLUDER)) return;
    // The clipped outline is preferred when there is one, since its vertices are what is left of
    // the wall after clipping.
    const bool clipped = poly->numClipVert > 0 && poly->clipVertList;
    const int n = clipped ? poly->numClipVert : poly->GetNumVertices();
    if (n < 2) return;
    std::vector<zVECTOR3> screen(static_cast<size_t>(n));
    float depth = -FLT_MAX;
    int left = 0, right = 0;
    for (int i = 0; i < n; ++i) {
        const zCPolyVertex* vertex = clipped ? poly->clipVertList[i] : poly->GetPolyVertex(i);
        const zCVertexTransform* t = vertex->GetTransform();
        if (!t) return;  // not projected this frame
        if (!std::isfinite(t->screenX) || !std::isfinite(t->screenY)) return;
        screen[static_cast<size_t>(i)] = zVECTOR3(t->screenX, t->screenY, t->camPos.z);
        // The farthest vertex stands for the whole wall, so something standing between its near
        // and far end still counts as nearer and is drawn.
        depth = std::max(depth, t->camPos.z);
        if (t->screenX < screen[static_cast<size_t>(left)].x) left = i;
        if (t->screenX > screen[static_cast<size_t>(right)].x) right = i;
    }
    const int columns = GetHorizonColumns();
    // Steps backwards through the vertex order, wrapping from 0 to n - 1. The guard ends the walk
    // after n edges at the latest.
    for (int a = left, guard = 0; a != right && guard < n; ++guard) {
        const int b = a == 0 ? n - 1 : a - 1;
        const zVECTOR3& pa = screen[static_cast<size_t>(a)];
        const zVECTOR3& pb = screen[static_cast<size_t>(b)];
        s_horizon.minHorizon = std::min(s_horizon.minHorizon, pa.y);
        const float steps = (pb.x - pa.x) / 4.0f;
        // Edges that are vertical or run back to the left cover no new columns and are passed
        // over.
        if (steps > 0) {
            // Change of y per column, not per pixel. From (10, 100) to (50, 60) there are 10 steps
            // and a slope of -4, so columns 2 to 11 get 100 down to 64.
            const float slope = (pb.y - pa.y) / steps;
            int column = RoundToInt(pa.x) / 4;
            const int end = std::min(RoundToInt(pb.x) / 4, columns);
            float y = pa.y;
            // The edge begins left of the screen: y is advanced by the columns skipped, so column
            // 0 gets the height the edge really has there.
            if (column < 0) {
                y += slope * static_cast<float>(-column);
                column = 0;
            }
            for (; column < end; ++column, y += slope) {
                float& h = s_horizon.horizon[static_cast<size_t>(column)];
                // A wall can only raise a column, and the depth changes together with the height,
                // so both belong to the same wall.
                if (h > y) {
                    h = y;
                    s_horizon.depth[static_cast<size_t>(column)] = depth;
                }
            }
        }
        a = b;
    }
}

namespace {

// Visible when nearer than the walls of a sampled column, or when some
// column's horizon is at or below the top.
int ColumnsLetThrough(int first, int last, float top, float depth) {
    const int columns = static_cast<int>(s_horizon.horizon.size());
    if (first < 0) first = 0;
    if (first > columns - 1) return 0;
    if (last < 0) return 0;
    last = std::min(last, columns - 1);
    const auto& d = s_horizon.depth;
    if (depth < d[static_cast<size_t>(last)] || depth < d[static_cast<size_t>(first)] ||
        depth < d[static_cast<size_t>((first + last) / 2)])
        return 1;
    for (int c = first; c < last; ++c)
        if (top <= s_horizon.horizon[static_cast<size_t>(c)]) return 1;
    return 0;
}

}  // namespace

// Projects the box, takes the columns it spans and its highest line, and leaves the decision to
// ColumnsLetThrough.
int zCBspTree::IsBoxVisible(const zTAlignedBox3D& box, int clipFlags) {
    if (!s_occlusionEnabled) return 1;
    const zCViewCamera* camera = zCViewCamera::activeCam;
    if (!camera || s_horizon.horizon.empty()) return 1;
    zVECTOR3 corners[8];
    int numCorners = 0;
    const float ys[2] = {box.maxs.y, box.mins.y};
    // With no clip flags the four upper corners are enough; a box that may cross the view's
    // borders has its lower corners projected too.
    for (int yi = 0; yi < (clipFlags > 0 ? 2 : 1); ++yi)
        for (float x : {box.mins.x, box.maxs.x})
            for (float z : {box.mins.z, box.maxs.z}) corners[numCorners++] = zVECTOR3(x, ys[yi], z);
    float minX = FLT_MAX, maxX = -FLT_MAX, top = FLT_MAX;
    for (int i = 0; i < numCorners; ++i) {
        const zVECTOR3 p = camera->worldToCamera * corners[i];
        // A corner at or behind the camera has no usable projection, so the box is simply taken as
        // visible.
        if (!(p.z > 0)) return 1;
        float sx = 0, sy = 0;
        camera->ProjectToScreen(p, sx, sy);
        sx -= camera->viewportX0;
        minX = std::min(minX, sx);
        maxX = std::max(maxX, sx);
        top = std::min(top, sy);
    }
    if (top <= 1) top = 1;
    if (top < s_horizon.minHorizon) return 1;
    const int first = RoundToInt(minX * 0.25f);
    // The added half rounds the end up, as it is exclusive: from x = 41 to x = 50 gives first 10
    // and last 13, so columns 10 to 12 are compared.
    const int last = RoundToInt(maxX * 0.25f + 0.5f);
    const zVECTOR3 camPos =
        camera->GetCameraVob() ? camera->GetCameraVob()->GetWorldPos() : camera->cameraToWorld.GetPosition();
    const zVECTOR3 centre = box.Center();
    // The upper corner on the camera's side in x and z, measured along the view direction, so a
    // box reaching in front of a wall is not judged by its far part.
    const zVECTOR3 nearest(camPos.x < centre.x ? box.mins.x : box.maxs.x, box.maxs.y,
                           camPos.z < centre.z ? box.mins.z : box.maxs.z);
    const float depth = (nearest - camPos) * camera->cameraToWorld.GetAxisZ();
    return ColumnsLetThrough(first, last, top, depth);
}

// Same scheme as IsBoxVisible, but with the object's own screen rectangle and the depth of its
// position instead of a box corner. An equal depth counts as visible here.
int zCBspTree::IsVobVisible(zCVob* vob) {
    if (!s_occlusionEnabled) return 1;
    const zCViewCamera* camera = zCViewCamera::activeCam;
    if (!camera || s_horizon.horizon.empty()) return 1;
    zVECTOR2 mins, maxs;
    vob->GetScreenBoundingRect(mins, maxs);
    float top = std::max(mins.y, 1.0f);
    if (top < s_horizon.minHorizon) return 1;
    const int first = RoundToInt((mins.x - camera->viewportX0) * 0.25f);
    const int last = RoundToInt((maxs.x - camera->viewportX0) * 0.25f + 0.5f);
    const zVECTOR3 camPos =
        camera->GetCameraVob() ? camera->GetCameraVob()->GetWorldPos() : camera->cameraToWorld.GetPosition();
    const float depth = (vob->GetWorldPos() - camPos) * camera->cameraToWorld.GetAxisZ();
    // Objects: visible when a sampled wall is at least as far.
    const int columns = GetHorizonColumns();
    int f = std::max(first, 0);
    if (f > columns - 1 || last < 0) return 0;
    const int l = std::min(last, columns - 1);
    const auto& d = s_horizon.depth;
    if (d[static_cast<size_t>(l)] >= depth || d[static_cast<size_t>(f)] >= depth ||
        d[static_cast<size_t>((f + l) / 2)] >= depth)
        return 1;
    for (int c = f; c < l; ++c)
        if (top <= s_horizon.horizon[static_cast<size_t>(c)]) return 1;
    return 0;
}
