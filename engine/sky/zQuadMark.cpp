/*
 * Lays flat textured marks onto the level's polygons. A ray finds the polygon that was hit,
 * SetupQuad builds the mark's rectangle in its plane, and SpreadOver clips that rectangle to the
 * polygon and goes on into the neighbours it reaches across. The pieces collect in one mesh,
 * relative to the vob's position, and are then lifted off the surface. Marks that grow or fade
 * also get an entry in marks, which names their range of mesh polygons and which AgeMarks advances
 * on each Render. The current material serves one mark; AddMarkOnPolygon puts the default back on
 * every way out.
 */
#include "engine/sky/zQuadMark.h"

#include "engine/foundation/zTimer.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/render/zCamera.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zTexture.h"
#include "engine/sky/zSkyDraw.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

zCLASS_DEFINITION(zCQuadMark, zCVisual, 0, 0);

namespace {
bool IsWaterPoly(const zCPolygon* poly) {
    const zCMaterial* m = poly ? poly->GetMaterial() : nullptr;
    return m && m->GetMatGroup() == zMAT_GROUP_WATER;
}

// Trace flags of the mark rays: the nearest hit, the static level only.
constexpr int kMarkRayFlags = 0x22;

}  // namespace

// Both material pointers start on the same object, each with its own reference, so they can be
// released separately.
zCQuadMark::zCQuadMark() {
    mesh = new zCMesh();
    defaultMaterial = new zCMaterial();
    currentMaterial = defaultMaterial;
    currentMaterial->AddReference();
}

zCQuadMark::~zCQuadMark() {
    if (mesh) mesh->Release();
    if (currentMaterial) currentMaterial->Release();
    if (defaultMaterial) defaultMaterial->Release();
    mesh = nullptr;
    currentMaterial = defaultMaterial = nullptr;
}

void zCQuadMark::OnAttachToVob(zCVob* newVob) {
    vob = newVob;
    if (!vob) return;
    vob->SetIgnoredByTraceRay(true);
    vob->SetCollDetStat(false);
    vob->SetCollDetDyn(false);
}

zTAlignedBox3D zCQuadMark::GetBounds() { return mesh->GetBBox3D(); }

// Without fading a mark that covers several level polygons counts once for each piece.
int zCQuadMark::CountMarks() const { return fadeRate > 0.0f ? static_cast<int>(marks.size()) : mesh->GetNumPoly(); }

int zCQuadMark::AddMarkAlongRay(const zVECTOR3& start, const zVECTOR3& ray, const zVECTOR2& size,
                                const zTQuadMarkAniInfo* ani) {
    zCWorld* world = vob ? vob->GetHomeWorld() : nullptr;
    if (!world) {
        AddMarkOnPolygon(nullptr, start, size, ani);  // only resets the material
        return 0;
    }
    world->RayCastNearest(start, ray, nullptr, kMarkRayFlags);
    const zTTraceRayReport& report = world->GetTraceRayReport();
    AddMarkOnPolygon(report.foundPoly, report.foundIntersection, size, ani);
    return 0;
}

int zCQuadMark::AddTexturedMarkAlongRay(const zVECTOR3& start, const zVECTOR3& ray, const zVECTOR2& size,
                                        const zSTRING& textureName, const zTQuadMarkAniInfo* ani) {
    zSTRING upper = textureName;
    upper.MakeUpperCase();
    // The name is compared in upper case because it is stored that way below. The default material
    // is back after each mark, so a name that differs from the default's makes a new material on
    // each call.
    if (currentMaterial->GetTextureName().Length() == 0 || currentMaterial->GetTextureName() != upper) {
        currentMaterial->Release();
        currentMaterial = new zCMaterial();
        currentMaterial->SetTextureName(upper);
        if (zCTexture* t = zCTexture::LoadByName(upper, 0)) {
            currentMaterial->AssignTexture(t);
            t->Release();
        }
    }
    return AddMarkAlongRay(start, ray, size, ani);
}

int zCQuadMark::AddMarkAlongRayWithMaterial(const zVECTOR3& start, const zVECTOR3& ray, const zVECTOR2& size,
                                            const zTQuadMarkAniInfo* ani, zCMaterial* material) {
    if (material && material != currentMaterial) {
        material->AddReference();
        currentMaterial->Release();
        currentMaterial = material;
    }
    return AddMarkAlongRay(start, ray, size, ani);
}

void zCQuadMark::AddMarkOnPolygon(zCPolygon* poly, const zVECTOR3& hitPoint, const zVECTOR2& size,
                                  const zTQuadMarkAniInfo* ani) {
    // A copy: the point often lives in the world's trace report, which the
    // vob's move below may overwrite.
    const zVECTOR3 point = hitPoint;
    const auto restoreMaterial = [this]() {
        if (currentMaterial == defaultMaterial) return;
        currentMaterial->Release();
        currentMaterial = defaultMaterial;
        currentMaterial->AddReference();
    };
    zCWorld* world = vob ? vob->GetHomeWorld() : nullptr;
    if (!world || !poly || IsWaterPoly(poly)) {
        restoreMaterial();
        return;
    }
    const int p0 = mesh->GetNumPoly();
    if (zCTexture* t = currentMaterial->GetTexture()) t->TouchForDrawing(0.2f);

    const zVECTOR3 n = poly->GetNormal();
    zVECTOR3 ref(0, 0, 1);
    // The reference axis must not be nearly parallel to the normal, or its projection into the
    // plane would vanish. On a wall it is the world's y axis, so the texture stands upright; on a
    // floor with normal (0, 1, 0) it is the x axis.
    if (std::fabs(n.y) < 0.99f) ref = zVECTOR3(0, 1, 0);
    else if (std::fabs(n.x) < 0.99f) ref = zVECTOR3(1, 0, 0);
    zVECTOR3 up = ref - n * (n * ref);
    up.NormalizeGuarded();
    zVECTOR3 right = CrossProduct(up, n);
    right *= size.x;
    up *= size.y;

    // Adding the normal gives the search box some depth; on a level floor it would otherwise be
    // flat.
    const zVECTOR3 a = point + right + up + n;
    const zVECTOR3 b = point - right - up - n;
    zTAlignedBox3D box(a, a);
    box.AddPoint(b);
    // This list is what SpreadOver looks for neighbours in, so taking the water out here keeps the
    // mark from spreading onto it.
    gathered.clear();
    world->GetBspTree()->GatherPolysInBox(box, gathered);
    std::erase_if(gathered, [](const zCPolygon* p) { return IsWaterPoly(p); });
    if (gathered.empty()) {
        restoreMaterial();
        return;
    }
    visited.clear();
    visited.push_back(poly);

    // Only the first mark moves the vob: the mesh is stored relative to it, so a later move would
    // drag the older marks along. It must happen before SpreadOver, since AddMeshPoly subtracts
    // the vob's position.
    if (!keepVobInPlace && mesh->GetNumPoly() == 0) {
        vob->SetCollDetStat(false);
        vob->SetCollDetDyn(false);
        vob->StartMovementPhase();
        vob->SetWorldPos(point);
        vob->ClearWorldRotation();
        vob->FinishMovementPhase();
    }
    normalSum = zVECTOR3(0, 0, 0);
    // Set before the next two calls: SetupQuad reads its normal for mode 3, and SpreadOver
    // measures the neighbours against it.
    hitPoly = poly;
    SetupQuad(point, right, up, ani);
    SpreadOver(poly);

    // Lifted off the level instead of a depth bias.
    zVECTOR3 lift = normalSum;
    lift.NormalizeGuarded();
    lift *= 3.0f;
    // Starts at p0 because the older pieces are lifted already. One common lift keeps the pieces
    // joined at their edges, where separate normals would pull them apart. The plane is rebuilt
    // afterwards from the moved vertex.
    for (int i = p0; i < mesh->GetNumPoly(); ++i) {
        zCPolygon* mp = mesh->Poly(i);
        for (int k = 0; k < mp->GetNumVertices(); ++k) mp->GetPolyVertex(k)->position += lift;
        mp->SetPlane(zTPlane3D{mp->GetNormal() * mp->GetVertex(0), mp->GetNormal()});
    }
    if (mesh->GetNumPoly() > p0) mesh->CalcBBox3D(true);
    if (vob->GetVisual() == this) vob->RefreshBBoxFromVisual();
    const bool growing = ani && ani->mode >= 1 && ani->mode <= 3;
    // The same condition made SetupQuad push an entry, so the last one belongs to this mark. If 5
    // pieces were added to 12, the range is 12 to 16; if none were, lastPoly is below firstPoly
    // and AgeMarks visits nothing.
    if ((growing || fadeRate > 0.0f) && !marks.empty()) {
        marks.back().firstPoly = p0;
        marks.back().lastPoly = mesh->GetNumPoly() - 1;
    }
    hitPoly = nullptr;
    restoreMaterial();
}

void zCQuadMark::SetupQuad(const zVECTOR3& c, const zVECTOR3& r, const zVECTOR3& u, const zTQuadMarkAniInfo* ani) {
    markQuad.clear();
    markQuad.push_back({c + r + u, 1, 0});
    markQuad.push_back({c - r + u, 0, 0});
    markQuad.push_back({c - r - u, 0, 1});
    markQuad.push_back({c + r - u, 1, 1});
    int mode = ani ? ani->mode : 0;
    if (mode < 0 || mode > 3) mode = 0;  // unknown growth modes do not grow
    // A mark that neither fades nor grows needs no entry and simply stays in the mesh.
    if (fadeRate <= 0.0f && mode == 0) return;
    marks.push_back(zTQuadMarkAniState{});
    zTQuadMarkAniState& entry = marks.back();
    entry.alpha = 255.0f;
    // Mode 0 also stands for a null ani, which must not be read below.
    if (mode == 0) return;
    // Mode 3 picks by slope: downward growth on nearly vertical polygons, growth from the centre
    // elsewhere.
    if (mode == 3) mode = std::fabs(hitPoly->GetNormal().y) < 0.05f ? 2 : 1;
    const float s = ani->startSize != 0.0f ? ani->startSize : 1.0f;
    // Growth changes the texture coordinates, not the quad. With startSize 0.25, u runs from -1.5
    // to 2.5 instead of 0 to 1, so the image fills the middle quarter of the width.
    if (mode == 1) {
        for (ClipVert& v : markQuad) {
            v.u = (v.u - 0.5f) / s + 0.5f;
            v.v = (v.v - 0.5f) / s + 0.5f;
        }
        entry.centerU = entry.centerV = 0.5f;
        entry.scaleU = entry.scaleV = 1.0f;
    } else {
        // Here v alone is stretched, from 0 at the upper edge, so the image lengthens downwards.
        // The zero scaleU makes AgeMarks leave u as it is.
        for (ClipVert& v : markQuad) v.v = v.v / s;
        entry.centerU = entry.centerV = 0.0f;
        entry.scaleU = 0.0f;
        entry.scaleV = 1.0f;
    }
    entry.startScale = entry.currentScale = 1.0f / s;
    entry.startSpeed = entry.currentSpeed = ani->speed;
    entry.mode = mode;
}

void zCQuadMark::SpreadOver(zCPolygon* q) {
    const zVECTOR3 qn = q->GetNormal();
    std::vector<ClipVert> verts = markQuad;
    if (q != hitPoly) {
        const float d = q->GetPlane().distance;
        // Drops the corners straight onto the neighbour's plane and keeps their texture
        // coordinates. With distance 10, a corner at 14 along the normal moves back by 4.
        for (ClipVert& v : verts) v.pos -= qn * (qn * v.pos - d);
    }
    const int k = q->GetNumVertices();
    if (k < 3) return;
    const zVECTOR3 centre = q->ComputeCenter();
    std::vector<int> cutEdges;
    std::vector<ClipVert> out;
    for (int i = 0; i < k; ++i) {
        const zVECTOR3& vi = q->GetVertex(i);
        const zVECTOR3& vj = q->GetVertex((i + 1) % k);
        // This vector lies in the polygon's plane at right angles to the edge; each edge in turn
        // cuts away what lies outside it.
        zVECTOR3 en = CrossProduct(vj - vi, qn);
        en.NormalizeGuarded();
        float limit = en * vi;
        // The inside is the side of the polygon's centre, whatever the winding.
        if (en * centre < limit) {
            en = -en;
            limit = -limit;
        }
        out.clear();
        bool cut = false;
        const size_t m = verts.size();
        for (size_t a = 0; a < m; ++a) {
            const ClipVert& p = verts[a];
            const ClipVert& nx = verts[(a + 1) % m];
            const float dp = en * p.pos - limit;
            const float dn = en * nx.pos - limit;
            if (dp >= 0) out.push_back(p);
            else cut = true;
            if ((dp >= 0) != (dn >= 0)) {
                // The signs differ, so the divisor cannot be zero. Distances 3 and -1 give f =
                // 0.75, and position and texture coordinates are blended alike.
                const float f = dp / (dp - dn);
                out.push_back({p.pos + (nx.pos - p.pos) * f, p.u + (nx.u - p.u) * f, p.v + (nx.v - p.v) * f});
            }
        }
        // Something reached beyond this edge, so the mark may continue on the other side. If
        // nothing is left after a cut, the polygon is not covered and its neighbours are not
        // followed.
        if (cut) cutEdges.push_back(i);
        verts.swap(out);
        if (verts.size() < 3) return;
    }
    AddMeshPoly(verts, q);
    normalSum += qn;

    const zVECTOR3 hitNormal = hitPoly->GetNormal();
    for (int i : cutEdges) {
        const zCPolyVertex* va = q->GetPolyVertex(i);
        const zCPolyVertex* vb = q->GetPolyVertex((i + 1) % k);
        zCPolygon* neighbour = nullptr;
        for (size_t g = 0; g < gathered.size();) {
            zCPolygon* cand = gathered[g];
            if (cand != q && cand->HasEdge(vb, va)) {
                // The neighbour must face less than 90 degrees away from the hit polygon, so a
                // mark on a level floor does not climb a vertical wall. Each candidate on the edge
                // leaves the list, chosen or not.
                if (!neighbour && cand->GetNormal() * hitNormal > 0.0f) neighbour = cand;
                gathered.erase(gathered.begin() + static_cast<long>(g));
                continue;
            }
            ++g;
        }
        // The hit polygon can still be in gathered, so visited keeps the recursion from covering
        // it again.
        if (neighbour && std::find(visited.begin(), visited.end(), neighbour) == visited.end()) {
            visited.push_back(neighbour);
            SpreadOver(neighbour);
        }
    }
}

void zCQuadMark::AddMeshPoly(const std::vector<ClipVert>& verts, const zCPolygon* covered) {
    const zVECTOR3 origin = vob->GetWorldPos();
    const zVECTOR3 n = covered->GetNormal();
    zCPolygon* poly = mesh->AddPoly();
    for (size_t i = 0; i < verts.size() && i < static_cast<size_t>(zMAX_POLY_VERTS); ++i) {
        zCPolyVertex* v = mesh->AddVertex(verts[i].pos - origin);
        poly->AddVertex(v);
        zCPolyFeature f;
        f.normal = n;
        f.texU = verts[i].u;
        f.texV = verts[i].v;
        f.staticLight = f.dynamicLight = zRGBA(255, 255, 255, 255);
        poly->AssignFeature(static_cast<int>(i), f);
    }
    poly->SetMaterial(currentMaterial);
    poly->SetPlane(zTPlane3D{n * poly->GetVertex(0), n});
    poly->UseUnclippedVerts();
    mesh->CalcBBox3D(true);
}

void zCQuadMark::AgeMarks(float dt) {
    const float f = dt * fadeRate;
    for (size_t i = 0; i < marks.size();) {
        zTQuadMarkAniState& e = marks[i];
        // The last entry fills the gap, so i must not advance after a removal, and e must not be
        // used. The mark's polygons stay in the mesh.
        const auto remove = [this, &i]() {
            marks[i] = marks.back();
            marks.pop_back();
        };
        const auto polysOf = [this, &e](auto&& visit) {
            for (int p = e.firstPoly; p <= e.lastPoly && p < mesh->GetNumPoly(); ++p) {
                zCPolygon* poly = mesh->Poly(p);
                for (int k = 0; k < poly->GetNumVertices(); ++k) visit(poly->GetFeature(k));
            }
        };
        if (e.mode != 0) {
            // Growth slows as the scale falls from startScale: from 4, the speed is halved at
            // 2.45. Aiming at 0.9 keeps some speed at 1, so the end is reached.
            const float denom = e.startScale - 0.9f;
            const float speed = denom != 0.0f ? (e.currentScale - 0.9f) / denom * e.startSpeed : e.startSpeed;
            e.currentSpeed = speed;
            // Speed 2 and dt 20 give g = 0.96: a scale of 4 becomes 3.84, and a u of 2.5 around
            // 0.5 becomes 2.42.
            const float g = 1.0f - speed * dt * 0.001f;
            e.currentScale *= g;
            if (e.currentScale < 1.0f) {
                // A fully grown mark keeps its entry only if it still has to fade; otherwise it
                // remains as a finished mark without one.
                if (f > 0.0f) {
                    e.mode = 0;
                } else {
                    remove();
                    continue;
                }
            }
            polysOf([&e, g](zCPolyFeature* feat) {
                if (e.scaleU != 0.0f) feat->texU = g * (feat->texU - e.centerU) + e.centerU;
                if (e.scaleV != 0.0f) feat->texV = g * (feat->texV - e.centerV) + e.centerV;
            });
        }
        e.alpha -= f;
        // Converting a negative float to uint8_t is undefined in C++, hence the test before the
        // cast.
        const uint8_t byte = e.alpha > 0.0f ? static_cast<uint8_t>(std::min(255.0f, e.alpha)) : 0;
        polysOf([byte](zCPolyFeature* feat) {
            feat->staticLight.alpha = byte;
            feat->dynamicLight.alpha = byte;
        });
        if (e.alpha <= 0.0f) {
            remove();
            continue;
        }
        ++i;
    }
    // Faded pieces wait here with alpha 0 until the last mark is gone, since taking out single
    // polygons would shift the ranges of the other entries.
    if (fadeRate > 0.0f && marks.empty() && mesh->GetNumPoly() > 0) mesh->FreeGeometry();
}

bool zCQuadMark::Render(zTRenderContext&) {
    const float dt = ztimer.frameMillis;
    if (mesh->GetNumPoly() > 0) {
        zCMaterial* m = mesh->Poly(0)->GetMaterial();
        zCTexture* t = m ? m->GetTexture() : nullptr;
        // Marks go on ageing even while their texture cannot be drawn.
        if (t && !t->TouchForDrawing(0.5f)) {
            AgeMarks(dt);
            return false;
        }
    }
    int drawn = 0;
    zCViewCamera* camera = zCViewCamera::activeCam;
    if (camera && mesh->GetNumPoly() > 0) {
        // Growing marks have texture coordinates outside 0 to 1, and wrapping would repeat the
        // image across the quad.
        const bool noWrap = !marks.empty() && zrenderer;
        if (noWrap) zrenderer->EnableTextureWrap(0);
        zMATRIX4 toWorld = zMATRIX4::Identity;
        // Position alone is enough, because the mesh holds plain offsets along the world's axes.
        if (vob) toWorld.SetPosition(vob->GetWorldPos());
        drawn = zSkyDrawMesh(mesh, camera->worldToCamera * toWorld);
        if (noWrap) zrenderer->EnableTextureWrap(1);
    }
    AgeMarks(dt);
    return drawn > 0;
}
