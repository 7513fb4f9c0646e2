// Indoor portals and sectors: polygons with a portal material ("P:", "PN:",
// "PI:") divide an indoor level into rooms. The first pass, before the
// construction, turns each into a portal with a reversed twin; the second,
// on the converted tree, finds the polygons bordering each portal, floods
// both sides over shared edges, makes one sector per side and gives the
// sectors their leafs.
#include "engine/spatial/zBspIndoor.h"

#include "engine/foundation/zAssert.h"
#include "engine/foundation/zError.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/spatial/zPolygon.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace {

// Portal numbers travel in the polygon's 16-bit sector field with bit 15
// set; 0xFFFF is "unclaimed", so the last usable number is 0x7FFE.
constexpr int kMaxIndoorPortals = 0x7FFF;

// Tells a portal mark from a plain sector number and from unclaimed (-1): 0x8003 is portal 3,
// 0x0003 is sector 3.
bool CarriesPortalNumber(const zCPolygon* poly) {
    const auto value = static_cast<uint16_t>(poly->sectorIndex);
    return value != 0xFFFF && (value & 0x8000) != 0;
}

// The result is negative once stored: portal 5 becomes 0x8005, which reads as -32763. Decode it
// through uint16_t, as the code below does.
int16_t PortalMark(int index) { return static_cast<int16_t>(static_cast<uint16_t>(0x8000 | index)); }

// One buffer for all calls of GatherPolysNearPoly. The pointer handed out stays good only until
// the next call, so callers that go on searching must copy the list.
std::vector<zCPolygon*>& NearPolyResult() {
    static std::vector<zCPolygon*> result;
    return result;
}

void AddOnce(std::vector<zTIndoorPortal*>& list, zTIndoorPortal* portal) {
    if (std::find(list.begin(), list.end(), portal) == list.end()) list.push_back(portal);
}

}  // namespace

// Collects the polygons whose bounds meet the slightly enlarged bounds of poly, each once, without
// poly itself and without portals. Because portals are left out, the flood in CreateIndoorPortals
// can never step onto one.
int zCBspTree::GatherPolysNearPoly(zCPolygon* poly, zCPolygon**& found, int& numFound) const {
    std::vector<zCPolygon*>& result = NearPolyResult();
    result.clear();
    zTAlignedBox3D box = poly->ComputeBounds();
    box.ScaleAroundCenter(1.1f);
    // A hair wider, so that a box side lying on a split plane reaches the
    // leafs on both sides of it.
    box.mins -= zVECTOR3(0.01f, 0.01f, 0.01f);
    box.maxs += zVECTOR3(0.01f, 0.01f, 0.01f);
    zCPolygon** polys = nullptr;
    int count = 0;
    GatherPolysInBox(rootNode, box, polys, count);
    std::unordered_set<zCPolygon*> seen;
    for (int i = 0; i < count; ++i) {
        zCPolygon* other = polys[i];
        if (other == poly || other->GetPortalKind() != 0) continue;
        // The tree query is narrowed to polygons whose own bounds really reach the box.
        if (!other->ComputeBounds().IsIntersecting(box)) continue;
        if (seen.insert(other).second) result.push_back(other);
    }
    found = result.data();
    numFound = static_cast<int>(result.size());
    return numFound > 0 ? 1 : 0;
}

// Must run before the tree is built, so that the reversed twins are sorted into it as well. The
// portals list is expected to be empty on entry: portal numbers come from its size, while
// portalPolyList restarts at zero, and the two have to stay in step.
void zCBspTree::PrepareIndoorPortals(zCMesh* mesh, std::vector<zTIndoorPortal*>& portals) {
    portalPolyList.clear();
    if (!mesh) return;
    // Read before the loop, because AddPoly appends twins to the same mesh and those must not be
    // turned into portals again.
    const int polyCount = mesh->GetNumPoly();
    bool refusedShown = false;
    for (int i = 0; i < polyCount; ++i) {
        zCPolygon* poly = mesh->Poly(i);
        // Every polygon loses its old portal and sector state first, so a mesh can be prepared
        // again, and one refused below is left as an ordinary polygon.
        poly->flags &= static_cast<uint8_t>(~(zCPolygon::PORTAL_KIND_MASK | zCPolygon::FLAG_SECTOR_POLY));
        poly->sectorIndex = -1;
        zCMaterial* material = poly->GetMaterial();
        if (!material || !material->HasPortalName()) continue;
        if (static_cast<int>(portals.size()) >= kMaxIndoorPortals) {
            // Reported once, however many portals are over the limit.
            if (!refusedShown) {
                refusedShown = true;
                zERR_FAULT("D: BSP: INDOOR: too many portals, the rest are ordinary polygons");
            }
            continue;
        }
        const int index = static_cast<int>(portals.size());
        poly->flags = static_cast<uint8_t>((poly->flags & ~zCPolygon::PORTAL_KIND_MASK) | 2);
        poly->sectorIndex = PortalMark(index);
        material->SetAlphaBlendFunc(zRND_ALPHA_FUNC_BLEND);

        auto* portal = new zTIndoorPortal;
        portal->portalPoly = poly;
        portals.push_back(portal);

        auto* back = new zCPolygon;
        back->SetMaterial(material);
        back->flags = static_cast<uint8_t>((back->flags & ~zCPolygon::PORTAL_KIND_MASK) | poly->GetPortalKind());
        const int n = poly->GetNumVertices();
        back->ReserveVerts(n);
        // Reading the vertices backwards turns the winding round, so the plane computed afterwards
        // faces the other way. Features move along with their vertices: with four vertices, 0 to 3
        // are taken from 3 to 0.
        for (int k = 0; k < n; ++k) {
            back->AssignVertex(k, poly->GetPolyVertex(n - 1 - k));
            if (poly->GetFeature(n - 1 - k)) back->AssignFeature(k, *poly->GetFeature(n - 1 - k));
        }
        back->ComputePlane();
        // The twin carries the same mark until step 3 replaces both marks with sector numbers.
        back->sectorIndex = poly->sectorIndex;
        mesh->AddPoly(back);
        portal->backPoly = back;
        // Portal k occupies the entries 2k (front) and 2k + 1 (twin). Step 5 relies on this
        // layout.
        portalPolyList.push_back(poly);
        portalPolyList.push_back(back);
    }
    zerr.DebugText(zSTRING(("D: BSP: numIndoorPortals: " + std::to_string(portals.size())).c_str()));
}

// Runs on the converted tree with the marks left by PrepareIndoorPortals. During the work
// sectorIndex changes its meaning: -1 is unclaimed, a value with bit 15 names a portal, 0 means
// already flooded, and from step 3 on plain values are sector numbers. The steps depend on each
// other's marks and cannot be reordered.
void zCBspTree::CreateIndoorPortals(std::vector<zTIndoorPortal*>& portals) {
    const int numPortals = static_cast<int>(portals.size());
    std::vector<zCPolygon*> near;
    auto gatherNear = [&](zCPolygon* poly) {
        zCPolygon** found = nullptr;
        int count = 0;
        GatherPolysNearPoly(poly, found, count);
        // Copied out of the shared buffer, since entries are erased from the list while the flood
        // goes on.
        near.assign(found, found + count);
    };

    // 1. Polygons touching each portal.
    for (int i = 0; i < numPortals; ++i) {
        zTIndoorPortal* portal = portals[static_cast<size_t>(i)];
        zCPolygon* portalPoly = portal->portalPoly;
        gatherNear(portalPoly);
        for (zCPolygon* r : near) {
            if (portalPoly->EdgesIntersect(*r)) {
                // A polygon touching several portals is listed with each of them but keeps the
                // mark of the last.
                r->sectorIndex = PortalMark(i);
                portal->borderPolys.push_back(r);
                continue;
            }
            // Adds one entry per portal corner the polygon contains, so borderPolys may name the
            // same polygon more than once.
            for (int k = 0; k < portalPoly->GetNumVertices(); ++k) {
                if (!r->ContainsVertex(portalPoly->GetPolyVertex(k))) continue;
                r->sectorIndex = PortalMark(i);
                portal->borderPolys.push_back(r);
            }
        }
    }

    // 2. Both sides of each portal, flooded over shared edges.
    for (int i = 0; i < numPortals; ++i) {
        zTIndoorPortal* portal = portals[static_cast<size_t>(i)];
        const zTPlane3D& portalPlane = portal->portalPoly->GetPlane();
        std::vector<std::pair<zCPolygon*, int>> work;
        // Border polygons start with side -1, as they may touch the portal's plane from either
        // side; the first neighbour found settles it.
        for (zCPolygon* poly : portal->borderPolys) work.emplace_back(poly, -1);
        while (!work.empty()) {
            zCPolygon* const w = work.front().first;
            int side = work.front().second;
            // Fills the gap with the last entry instead of shifting the list; the order of the
            // work does not matter.
            work.front() = work.back();
            work.pop_back();
            gatherNear(w);
            const int n = w->GetNumVertices();
            for (int e = 0; e < n; ++e) {
                const zCPolyVertex* a = w->GetPolyVertex(e);
                const zCPolyVertex* b = w->GetPolyVertex((e + 1) % n);
                // Neighbours with the same facing run along a shared edge in opposite directions,
                // hence b to a. Polygons marked 0 are already in a bucket, which also makes the
                // flood end.
                auto it = std::find_if(near.begin(), near.end(), [&](const zCPolygon* c) {
                    return c != w && c->sectorIndex != 0 && c->HasEdge(b, a);
                });
                if (it == near.end()) continue;
                zCPolygon* c = *it;
                // Side 0 is in front of the portal's plane or on it, side 1 behind. Once found,
                // the side holds for the remaining edges of this polygon and is handed on to what
                // is flooded from it.
                if (side < 0) side = portalPlane.normal * b->position - portalPlane.distance >= 0 ? 0 : 1;
                if (!CarriesPortalNumber(c)) {
                    portal->sidePolys[side].push_back(c);
                    // Zero stays in place for the portals that follow, so a polygon lands in one
                    // bucket only.
                    c->sectorIndex = 0;
                    work.emplace_back(c, side);
                } else if (c->sectorIndex != w->sectorIndex) {
                    const int k = static_cast<uint16_t>(c->sectorIndex) & 0x7FFF;
                    // A flooded polygon has the mark 0, so this portal's own border polygons get
                    // this far and are sorted out here.
                    if (k != i && k < numPortals) {
                        zTIndoorPortal* other = portals[static_cast<size_t>(k)];
                        const zTPlane3D& otherPlane = other->portalPoly->GetPlane();
                        const int t = otherPlane.normal * b->position - otherPlane.distance >= 0 ? 0 : 1;
                        AddOnce(portal->sidePortals[side], other);
                        AddOnce(other->sidePortals[t], portal);
                    }
                }
                // A neighbour serves one edge of this polygon at most.
                near.erase(it);
            }
        }
        const zVECTOR3 c = portal->portalPoly->ComputeCenter();
        // Room for three numbers of at most 15 characters each with their punctuation.
        char centre[96];
        std::snprintf(centre, sizeof centre, " (%.9g, %.9g, %.9g) ", static_cast<double>(c.x), static_cast<double>(c.y),
                      static_cast<double>(c.z));
        zerr.DebugText(zSTRING(("D: BSP: portal#" + std::to_string(i) +
                                ", numVert: " + std::to_string(portal->portalPoly->GetNumVertices()) +
                                ", borderPolys: " + std::to_string(portal->borderPolys.size()) +
                                ", polyBucket: " + std::to_string(portal->sidePolys[0].size()) + "/" +
                                std::to_string(portal->sidePolys[1].size()) +
                                ", portalBucket: " + std::to_string(portal->sidePortals[0].size()) + "/" +
                                std::to_string(portal->sidePortals[1].size()) + "," + centre)
                                   .c_str()));
    }

    // 3. One sector per side, shared through linked portals.
    zASSERT_REASON(sectorList.empty(), "sectorList.GetNum()==0");
    for (zTIndoorPortal* portal : portals) {
        for (int s = 0; s < 2; ++s) {
            // The side already got its sector from a linked portal handled earlier.
            if (portal->sideSector[s]) continue;
            auto* sector = new zTBspSector;
            AddSector(sector);
            // Read only after AddSector, when the sector has its place in the list; step 5 uses
            // the number as an index into sectorList.
            const auto index = static_cast<int16_t>(sector->sectorIndex);
            portal->sideSector[s] = sector;
            sector->portalList.push_back(s == 0 ? portal->portalPoly : portal->backPoly);
            for (zCPolygon* poly : portal->sidePolys[s]) poly->sectorIndex = index;
            for (zTIndoorPortal* other : portal->sidePortals[s]) {
                // Looks for the side of the other portal that links back to this one. Step 2
                // enters links in pairs, so one is expected to exist.
                int t = 0;
                while (t < 2 && std::find(other->sidePortals[t].begin(), other->sidePortals[t].end(), portal) ==
                                    other->sidePortals[t].end())
                    ++t;
                zASSERT_REASON(t < 2, "l<2");
                if (t >= 2) continue;
                other->sideSector[t] = sector;
                // A sector lists the face of each portal that looks into it: the original from the
                // front, the twin from behind.
                zCPolygon* entry = t == 0 ? other->portalPoly : other->backPoly;
                if (std::find(sector->portalList.begin(), sector->portalList.end(), entry) == sector->portalList.end())
                    sector->portalList.push_back(entry);
            }
        }
        // Each face names the sector on its far side. Whoever stands in front of the portal
        // polygon reads the room behind it, and the twin gives the room in front.
        portal->portalPoly->sectorIndex = static_cast<int16_t>(portal->sideSector[1]->sectorIndex);
        portal->backPoly->sectorIndex = static_cast<int16_t>(portal->sideSector[0]->sectorIndex);
    }

    // 4. The leafs of each sector: those holding its polygons.
    std::unordered_map<const zCPolygon*, std::vector<zTBspLeaf*>> leafsOf;
    for (int l = 0; l < leafCount; ++l)
        for (int p = 0; p < leafStore[l].numPolys; ++p) leafsOf[leafStore[l].polyList[p]].push_back(&leafStore[l]);
    for (zTIndoorPortal* portal : portals) {
        for (int s = 0; s < 2; ++s) {
            zTBspSector* sector = portal->sideSector[s];
            // A sector shared by several portals is filled by the first of them that yields leafs.
            if (!sector || !sector->leafList.empty()) continue;
            // From here the leaf's field is a scratch mark, not a sector number: 1 means already
            // taken for the current sector. Resetting it for each sector lets a leaf on a border
            // belong to several.
            for (int l = 0; l < leafCount; ++l) leafStore[l].sectorIndex = 0;
            std::vector<zCPolygon*> set = portal->sidePolys[s];
            // Adds the border polygons of linked portals that open into this sector. They are in
            // no side bucket, so without them the leafs around those openings would be missed.
            for (int side = 0; side < 2; ++side)
                for (zTIndoorPortal* other : portal->sidePortals[side])
                    if (other->sideSector[0] == sector || other->sideSector[1] == sector)
                        set.insert(set.end(), other->borderPolys.begin(), other->borderPolys.end());
            set.insert(set.end(), portal->borderPolys.begin(), portal->borderPolys.end());
            set.push_back(portal->portalPoly);
            set.push_back(portal->backPoly);
            for (const zCPolygon* poly : set) {
                auto found = leafsOf.find(poly);
                if (found == leafsOf.end()) continue;
                for (zTBspLeaf* leaf : found->second) {
                    if (leaf->sectorIndex != 0) continue;
                    sector->leafList.push_back(leaf);
                    leaf->sectorIndex = 1;
                }
            }
        }
    }

    // 5. Leafs without level polygons of their own: the sector of the floor
    // below their centre (of the ceiling above when the floor is a portal).
    if (numPortals == 0) return;
    for (int l = 0; l < leafCount; ++l) {
        zTBspLeaf* leaf = &leafStore[l];
        // Stays true for a leaf with no polygons at all, so empty leafs are placed too.
        bool onlyPortals = true;
        for (int p = 0; p < leaf->numPolys && onlyPortals; ++p)
            if (leaf->polyList[p]->GetPortalKind() == 0) onlyPortals = false;
        if (!onlyPortals) continue;
        const zVECTOR3 centre = leaf->GetCenter();
        zVECTOR3 direction(0, -500000, 0);
        zVECTOR3 hit;
        zCPolygon* poly = nullptr;
        TraceRay(centre, centre + direction, 0x462, hit, poly, nullptr);
        if (poly && poly->GetPortalKind() != 0) {
            direction = zVECTOR3(0, 500000, 0);
            poly = nullptr;
            TraceRay(centre, centre + direction, 0x462, hit, poly, nullptr);
        }
        // A positive product means the ray met the polygon from behind. A floor with normal (0, 1,
        // 0) under the downward ray gives -500000 and is accepted. An unclaimed polygon has no
        // sector to offer.
        if (!poly || poly->GetNormal() * direction > 0 || poly->sectorIndex == -1) continue;
        // A portal in both directions leaves the leaf without a sector from this step.
        if (poly->GetPortalKind() != 0) {
            zERR_FAULT("D: BSP: INDOOR: downRay hits Portal !");
            continue;
        }
        int number = static_cast<uint16_t>(poly->sectorIndex);
        if (CarriesPortalNumber(poly)) {
            // Border polygons still carry a portal mark, so the room is found from the side of the
            // portal the leaf's centre lies on. The mark 0x8003 leads to entries 6 and 7; a centre
            // in front takes the twin at 7, because that one names the sector in front.
            const size_t pair = 2 * static_cast<size_t>(number & 0x7FFF);
            if (pair + 1 >= portalPolyList.size()) continue;
            const zCPolygon* first = portalPolyList[pair];
            const bool inFront = first->GetPlane().normal * centre - first->GetPlane().distance >= 0;
            number = static_cast<uint16_t>((inFront ? portalPolyList[pair + 1] : first)->sectorIndex);
        }
        if (number < 0 || number >= static_cast<int>(sectorList.size())) continue;
        zTBspSector* sector = sectorList[static_cast<size_t>(number)];
        // Step 4 may have entered this leaf already through a portal polygon it holds.
        if (std::find(sector->leafList.begin(), sector->leafList.end(), leaf) == sector->leafList.end())
            sector->leafList.push_back(leaf);
    }
}
