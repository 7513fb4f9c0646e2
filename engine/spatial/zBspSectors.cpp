// Outdoor sectors: the places (houses, caves) that "P:" portal materials
// mark in an outdoor level. The compile names each place, gives its portals
// their kind and floods its polygons from seeds under, above and behind the
// portals, renaming their materials to "S:<sector>_<material>"; the run-time
// tree takes the sectors over and relinks the materials after a load.
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/render/zTexture.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zVob.h"

#include <algorithm>
#include <string>
#include <unordered_set>

namespace {

// The two names of a portal material: first after the first ':' up to the
// first '_' after it; second after the first '_' of the whole name (the
// whole name when there is none: it names no sector).
void SplitPortalName(const std::string& name, std::string& first, std::string& second) {
    // "P:hut_yard" gives start 2 and the underscore at 5, so first is "hut" and second "yard".
    // "P:_hut" gives an empty first and "hut" as second, which is how a portal names a place from
    // its other side.
    const size_t colon = name.find(':');
    const size_t start = colon == std::string::npos ? 0 : colon + 1;
    const size_t underscore = name.find('_', start);
    first = name.substr(start, underscore == std::string::npos ? std::string::npos : underscore - start);
    const size_t firstUnderscore = name.find('_');
    second = firstUnderscore == std::string::npos ? name : name.substr(firstUnderscore + 1);
}

std::string NameOf(const zCMaterial* material) { return material ? material->GetObjectName().c_str() : ""; }

bool HasPortalMaterial(const zCPolygon* poly) { return poly->GetMaterial() && poly->GetMaterial()->HasPortalName(); }

// Exact match. An empty name finds nothing, so a portal side without a name is never joined to a
// place.
zTBspSector* FindByName(const std::vector<zTBspSector*>& sectors, const std::string& name) {
    if (name.empty()) return nullptr;
    for (zTBspSector* sector : sectors)
        if (name == sector->sectorName.c_str()) return sector;
    return nullptr;
}

// "PN:" wins over any size. Otherwise one long edge is enough for kind 2: a 600 by 100 quad has an
// area of just 60000, but its edge of 600 is above 500. A 400 by 400 quad stays kind 1.
int PortalKindOf(const zCPolygon* poly, const std::string& materialName) {
    if (materialName.find("PN:") != std::string::npos) return 3;
    return poly->ComputeArea() > 485000.0f || poly->LongestEdge() > 500.0f ? 2 : 1;
}

// Takes null as well, because a trace can be stopped without a polygon; the caller can pass on
// what the ray left.
void AddOnce(std::vector<zCPolygon*>& list, zCPolygon* poly) {
    if (poly && std::find(list.begin(), list.end(), poly) == list.end()) list.push_back(poly);
}

zTAlignedBox3D GrownBox(const zCPolygon* poly, float factor) {
    zTAlignedBox3D box = poly->ComputeBounds();
    box.ScaleAroundCenter(factor);
    return box;
}

}  // namespace

// Finds the polygons near poly by walking the tree with a slightly larger box, then thins the raw
// leaf lists. CreateBspSectors looks among them for the ones that share an edge.
void zCBspBuildTree::GatherPolyNeighbours(zCPolygon* poly, std::vector<zCPolygon*>& found) const {
    found.clear();
    const zTAlignedBox3D box = GrownBox(poly, 1.1f);
    std::vector<zCPolygon*> all;
    GatherPolysInBox(box, all);
    std::unordered_set<zCPolygon*> seen;
    for (zCPolygon* other : all) {
        if (other == poly) continue;
        // Polygons already given to a place are dropped, but portals carry the sector flag too and
        // must stay in: the flood has to see a portal at an edge to stop there.
        if (other->IsSectorPoly() && other->GetPortalKind() == 0) continue;
        if (!other->ComputeBounds().IsIntersecting(box)) continue;
        // A polygon can be listed in several leafs. Counted twice, it would look like two
        // neighbours at one edge, and the flood would not cross it.
        if (seen.insert(other).second) found.push_back(other);
    }
}

// Can be repeated, as the old mark is taken off before the name is tested. CreateBspSectors clears
// the same mark on all polygons, so marks that are to last must be set after it.
void zCBspBuildTree::MarkGhostOccluders() {
    if (!mesh) return;
    for (int i = 0; i < mesh->GetNumPoly(); ++i) {
        zCPolygon* poly = mesh->Poly(i);
        poly->flags &= static_cast<uint8_t>(~zCPolygon::FLAG_GHOST_OCCLUDER);
        zCMaterial* material = poly->GetMaterial();
        if (!material || NameOf(material).find("GHOSTOCCLUDER") == std::string::npos) continue;
        poly->flags =
            static_cast<uint8_t>((poly->flags & ~0x47) | 1 | zCPolygon::FLAG_OCCLUDER | zCPolygon::FLAG_GHOST_OCCLUDER);
        // The texture is taken from the material itself, so the other polygons that share this
        // material lose it too.
        if (material->GetTexture()) material->SetTexture(static_cast<zCTexture*>(nullptr));
    }
}

// Works in two passes: the first turns portal materials into sectors with portal lists, the second
// seeds and floods each sector. The rays and box queries run on this build tree, so its nodes must
// be built before the call. Sectors from an earlier call are deleted first.
void zCBspBuildTree::CreateBspSectors() {
    if (!mesh) return;
    std::string onlySector;
    bool skipAll = false;
    if (zoptions) {
        if (zoptions->HasCommandLineSwitch("ZSECTOR")) onlySector = zoptions->GetCommandLineValue("ZSECTOR").c_str();
        skipAll = zoptions->HasCommandLineSwitch("ZSKIPSECTORS");
    }
    for (zTBspSector* sector : sectorList) delete sector;
    sectorList.clear();

    // Portals and their sectors.
    for (int i = 0; i < mesh->GetNumPoly(); ++i) {
        zCPolygon* poly = mesh->Poly(i);
        // Old marks go even when ZSKIPSECTORS is given, so that switch leaves a mesh without
        // portals or sector polygons.
        poly->flags &= static_cast<uint8_t>(
            ~(zCPolygon::FLAG_SECTOR_POLY | zCPolygon::PORTAL_KIND_MASK | zCPolygon::FLAG_GHOST_OCCLUDER));
        if (skipAll || !HasPortalMaterial(poly)) continue;
        const std::string name = NameOf(poly->GetMaterial());
        // A substring test, so ZSECTOR with "hut" lets "P:hut_yard" through and "P:hut2_yard" as
        // well.
        if (!onlySector.empty() && name.find("P:" + onlySector) == std::string::npos) continue;
        // A portal is a sector polygon with a kind other than 0; a flooded polygon has the same
        // flag with kind 0. The neighbour search, the sorting of the runs and TakeSectors tell the
        // two apart this way.
        poly->flags |= zCPolygon::FLAG_SECTOR_POLY;
        std::string first, second;
        SplitPortalName(name, first, second);
        poly->flags = static_cast<uint8_t>((poly->flags & ~zCPolygon::PORTAL_KIND_MASK) | PortalKindOf(poly, name));
        std::string owner = first;
        poly->flags &= static_cast<uint8_t>(~zCPolygon::FLAG_PORTAL_SIDE);
        // "P:_hut" belongs to "hut" but is marked as a portal side: it counts for the sector's
        // centre, yet it is not used to start seeds or wall rays.
        if (first.empty()) {
            owner = second;
            poly->flags |= zCPolygon::FLAG_PORTAL_SIDE;
        }
        // One sector for each owner name, so "P:hut_yard" and "P:_hut" both land in "hut". "yard"
        // becomes a sector just when some portal has it as owner.
        zTBspSector* sector = FindByName(sectorList, owner);
        if (!sector) {
            sector = new zTBspSector;
            sector->sectorName = zSTRING(owner.c_str());
            sectorList.push_back(sector);
        }
        sector->portalList.push_back(poly);
        // One "PN:" portal is enough to turn the whole place into such a place.
        if (!sector->isPNSector && name.find("PN:") != std::string::npos) sector->isPNSector = 1;
    }

    // False for null too, so a wall ray stopped without a polygon ends its loop.
    auto hasNoPortalName = [](const zCPolygon* poly) { return poly && !HasPortalMaterial(poly); };
    auto isPortalSide = [](const zCPolygon* poly) { return (poly->flags & zCPolygon::FLAG_PORTAL_SIDE) != 0; };

    std::vector<zCPolygon*> seeds, candidates;
    for (zTBspSector* sector : sectorList) {
        const std::string sectorName = sector->sectorName.c_str();
        // The mean of the portal centres. The wall rays below pull their end points towards it.
        zVECTOR3 center(0, 0, 0);
        for (zCPolygon* portal : sector->portalList) center += portal->ComputeCenter();
        if (!sector->portalList.empty()) center = center * (1.0f / static_cast<float>(sector->portalList.size()));
        sector->center = center;
        seeds.clear();

        zCPolygon* start = nullptr;
        for (zCPolygon* portal : sector->portalList)
            if (!isPortalSide(portal)) {
                // The first portal in mesh order that is not a portal side; the seeds come from
                // this one alone.
                start = portal;
                break;
            }
        if (!start) {
            // The place cannot be found from its own side: it stays without
            // polygons, the compile goes on.
            zERR_FAULT(("D: zBSP(zCBspTree::CreateBspSectors): Illegal Sector Portals: " + sectorName).c_str());
            continue;
        }

        // Seeds: the floor below the portal, the ceiling above it, the
        // inside behind it.
        const zVECTOR3 n = start->GetNormal();
        // Five units off the portal along its normal, so that the rays do not start in the
        // portal's own plane.
        const zVECTOR3 from = start->ComputeCenter() + n * 5.0f;
        // h is level and v lies in the portal's plane along its slope. For a normal of (1,0,0), h
        // runs along z and v along y, so an upright portal gets a vertical ray.
        const zVECTOR3 h = CrossProduct(zVECTOR3(0, 1, 0), n);
        zVECTOR3 v = CrossProduct(h, n);
        // v must point down, since the first ray looks for the floor and the second goes the
        // opposite way.
        if (v.y > 0) v = -v;
        zVECTOR3 hit;
        zCPolygon* hitPoly = nullptr;
        TraceRay(from, from + v * 50000.0f, hit, hitPoly);
        AddOnce(seeds, hitPoly);
        const size_t floorSeeds = seeds.size();
        hitPoly = nullptr;
        TraceRay(from, from - v * 50000.0f, hit, hitPoly);
        // Must be worked out before AddOnce, after which the polygon would be found in the list in
        // any case.
        const bool ceilingNew = hitPoly && std::find(seeds.begin(), seeds.end(), hitPoly) == seeds.end();
        AddOnce(seeds, hitPoly);
        // No ceiling, or the same polygon as the floor: a third ray along the normal has to supply
        // a seed.
        if (!ceilingNew) {
            hitPoly = nullptr;
            TraceRay(from, from + n * 50000.0f, hit, hitPoly);
            if (!hitPoly) {
                (void)floorSeeds;
                // Without that third hit the floor seed is given up too, and the place stays
                // without polygons.
                seeds.clear();
                continue;
            }
            AddOnce(seeds, hitPoly);
        }

        // "PN:" places: walls between the portals, by rays across the place.
        if (sector->isPNSector) {
            // Each corner of an own-side portal is joined with each corner of the other own-side
            // portals; plain polygons that cross the line become seeds.
            for (zCPolygon* portal : sector->portalList) {
                if (isPortalSide(portal)) continue;
                for (int u = 0; u < portal->GetNumVertices(); ++u) {
                    const zCPolyVertex* vertexU = portal->GetPolyVertex(u);
                    for (zCPolygon* other : sector->portalList) {
                        if (other == portal || isPortalSide(other)) continue;
                        for (int x = 0; x < other->GetNumVertices(); ++x) {
                            const zCPolyVertex* vertexX = other->GetPolyVertex(x);
                            if (vertexX == vertexU) continue;
                            // Both corners move 5% towards the centre, so a corner 100 units away
                            // ends up at 95 and the line runs clear of the portal frames.
                            const zVECTOR3 a = vertexU->position + (center - vertexU->position) * 0.05f;
                            const zVECTOR3 b = vertexX->position + (center - vertexX->position) * 0.05f;
                            const zVECTOR3 d = b - a;
                            const zVECTOR3 e = a + d * 0.9f;
                            const float length2 = d * d;
                            float t = 0.1f;
                            // t grows by at least 0.03 a pass, so going from 0.1 to 0.9 takes
                            // about 27 passes at the most; the guard is a hard upper limit.
                            for (int guard = 0; guard < 64 && t <= 0.9f; ++guard) {
                                hitPoly = nullptr;
                                if (!TraceRay(a + d * t, e, hit, hitPoly) || !hasNoPortalName(hitPoly)) break;
                                AddOnce(seeds, hitPoly);
                                // Two points that fall together would make the next line divide by
                                // zero.
                                if (length2 <= 0) break;
                                const float r = ((hit - a) * (hit - a)) / length2;
                                if (!(r < 0.8f)) break;
                                t = std::max(t + 0.03f, r + 0.03f);
                            }
                        }
                    }
                }
            }
        }

        // Flood fill over shared edges.
        while (!seeds.empty()) {
            // The last seed fills the gap at the front, which saves shifting the list. The order
            // of the flood does not matter here.
            zCPolygon* q = seeds.front();
            seeds.front() = seeds.back();
            seeds.pop_back();
            // A seed that is a portal or already belongs to a place keeps its material, but its
            // edges are still followed.
            if (!q->IsSectorPoly()) {
                zCMaterial* old = q->GetMaterial();
                // A polygon with material "WOOD" in the place "hut" gets "S:hut_WOOD". Looking the
                // name up first lets polygons that shared a material go on sharing one.
                zSTRING newName(("S:" + sectorName + "_" + NameOf(old)).c_str());
                zCMaterial* material = zCMaterial::FindByName(newName);
                if (!material) {
                    auto* created = new zCMaterial(newName);
                    if (old) created->CopyFrom(*old);
                    // Set after CopyFrom, so that nothing the copy brings can replace the links.
                    created->sectorFront = created->sectorBack = sector;
                    q->SetMaterial(created);
                    created->Release();
                } else {
                    q->SetMaterial(material);
                }
                q->flags |= zCPolygon::FLAG_SECTOR_POLY;
            }
            GatherPolyNeighbours(q, candidates);
            const int count = q->GetNumVertices();
            // k runs to count and wraps: a quad gives the edges 0-1, 1-2, 2-3 and 3-0.
            for (int k = 1; k <= count; ++k) {
                const zCPolyVertex* a = q->GetPolyVertex(k - 1);
                const zCPolyVertex* b = q->GetPolyVertex(k % count);
                zCPolygon* neighbour = nullptr;
                int matches = 0;
                bool portal = false;
                for (zCPolygon* c : candidates) {
                    // The edge is asked for backwards, since two neighbours facing the same way
                    // run along a shared edge in opposite directions.
                    if (!c->HasEdge(b, a)) continue;
                    ++matches;
                    if (c->GetPortalKind() != 0) portal = true;
                    neighbour = c;
                }
                // The flood crosses an edge only with exactly one neighbour there. None is an open
                // border, several leave no clear way on, and a portal closes the place.
                if (matches != 1 || portal) continue;
                if (!neighbour->IsSectorPoly() && std::find(seeds.begin(), seeds.end(), neighbour) == seeds.end()) {
                    bool take = true;
                    // A portal may stand between two polygons without touching their shared edge.
                    // A ray between points 5 units above both centres looks for one and, if it is
                    // met, the neighbour is not taken.
                    if (sector->isPNSector) {
                        const zVECTOR3 c1 = q->ComputeCenter() + q->GetNormal() * 5.0f;
                        const zVECTOR3 c2 = neighbour->ComputeCenter() + neighbour->GetNormal() * 5.0f;
                        hitPoly = nullptr;
                        if (TraceRay(c1 + (c2 - c1) * 0.1f, c1 + (c2 - c1) * 0.9f, hit, hitPoly) && hitPoly &&
                            HasPortalMaterial(hitPoly))
                            take = false;
                    }
                    if (take) seeds.push_back(neighbour);
                }
                // Dropped for the other edges of q whether taken or not, so it is judged once per
                // polygon; another polygon can still reach it.
                candidates.erase(std::find(candidates.begin(), candidates.end(), neighbour));
            }
        }
    }
}

// ---- the run-time tree ------------------------------------------------------------------------------

int zTBspSector::HasManyLargePortals() const {
    // Kind 3 counts as large whatever its size. Six such portals give 0, seven give 1.
    int large = 0;
    for (const zCPolygon* portal : portalList)
        if (portal && portal->GetPortalKind() >= 2) ++large;
    return large >= 7 ? 1 : 0;
}

// Moves the sectors from the compile into this tree, which deletes them in ClearTree. The leaf
// stores must be filled already, because portal and leaf lists are gathered anew from the leafs'
// polygons.
void zCBspTree::TakeSectors(zCBspBuildTree& buildTree) {
    for (zTBspSector* sector : buildTree.sectorList) {
        sector->portalList.clear();
        sector->portalState.clear();
        AddSector(sector);
    }
    // Emptied without deleting, or the build tree would go on holding sectors it no longer owns.
    buildTree.sectorList.clear();
    for (int l = 0; l < leafCount; ++l) {
        zTBspLeaf* leaf = &leafStore[l];
        for (int i = 0; i < leaf->numPolys; ++i) {
            zCPolygon* poly = leaf->polyList[i];
            if (!poly->IsSectorPoly()) continue;
            zCMaterial* material = poly->GetMaterial();
            if (!material) continue;
            zTBspSector* sector = nullptr;
            if (poly->GetPortalKind() != 0) {
                std::string first, second;
                SplitPortalName(NameOf(material), first, second);
                material->SetAlphaBlendFunc(zRND_ALPHA_FUNC_BLEND);
                // "P:hut_yard" links hut in front and yard behind; "P:_hut" has no front sector
                // and links hut behind.
                material->sectorFront = FindSectorByName(zSTRING(first.c_str()));
                material->sectorBack = FindSectorByName(zSTRING(second.c_str()));
                // A portal between two sectors goes on one list alone, that of the front sector.
                sector = material->sectorFront ? material->sectorFront : material->sectorBack;
                if (sector &&
                    std::find(sector->portalList.begin(), sector->portalList.end(), poly) == sector->portalList.end())
                    sector->portalList.push_back(poly);
            } else {
                // Both links of a flooded material name the same sector, so the front one will do.
                sector = material->sectorFront;
            }
            if (sector && std::find(sector->leafList.begin(), sector->leafList.end(), leaf) == sector->leafList.end())
                sector->leafList.push_back(leaf);
        }
    }
}

// Reads the sector from the material of the polygon below the object. Null means no object, no
// ground, or ground outside the sectors. The pointer leads into the sector itself and ends with it
// in ClearTree.
const zSTRING* zCBspTree::SectorNameOfVob(const zCVob* vob) const {
    if (!vob) return nullptr;
    const zCPolygon* ground = vob->GetFloorPolygon();
    if (!ground || !ground->GetMaterial() || !ground->GetMaterial()->sectorFront) return nullptr;
    return &ground->GetMaterial()->sectorFront->sectorName;
}
