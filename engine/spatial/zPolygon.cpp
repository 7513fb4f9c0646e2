/*
 * Stores a polygon as two parallel arrays, pointers to shared vertices and owned per-corner
 * features, and answers geometric questions about it. The arrays grow through ReserveVerts, and
 * corners must be assigned before the geometric methods read their positions. Classification and
 * splitting measure corners against a plane, while the ray tests find the point on the polygon's
 * own plane and then check it against the outline in two dimensions. The box, sphere and edge
 * tests build on those ray tests. Temporary per-frame edits to vertices and lights are recorded in
 * static maps and taken back together.
 */
#include "engine/spatial/zPolygon.h"

#include <memory>

#include "engine/mesh/zMaterial.h"
#include "engine/render/zCamera.h"
#include "engine/world/zVob.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <deque>
#include <map>

namespace {

// Serves as a distance when corners are sorted against a plane, and as a per-component tolerance
// when ComputePlane compares unit directions.
constexpr float kPlaneEpsilon = 0.001f;

// Dominant axis of a vector (ties go to the earlier axis) and the two
// projection axes that follow it.
void ProjectionAxes(const zVECTOR3& v, int& i, int& j) {
    const float ax = std::fabs(v.x), ay = std::fabs(v.y), az = std::fabs(v.z);
    int dominant = 0;
    if (ax < ay) dominant = 1;
    if (az > std::max(ax, ay)) dominant = 2;
    // The following axes are taken cyclically. A normal of (0, 1, 0) has dominant axis 1, so i is
    // 2 and j is 0. Dropping the dominant axis keeps the projected outline from collapsing to a
    // line.
    i = (dominant + 1) % 3;
    j = (dominant + 2) % 3;
}

// Frame change lists: ordered by the full address so that every vertex or
// feature occurs once.
std::map<zCPolyVertex*, float>& HeightChanges() {
    static std::map<zCPolyVertex*, float> list;
    return list;
}
// Holds the amount added to x and z, to be subtracted on undo, whereas the height list holds the
// old y itself.
std::map<zCPolyVertex*, float>& OffsetChanges() {
    static std::map<zCPolyVertex*, float> list;
    return list;
}
std::map<zCPolyFeature*, zRGBA>& LightChanges() {
    static std::map<zCPolyFeature*, zRGBA> list;
    return list;
}

// Vertices made by splits live as long as the program, like the vertices of
// the shared pool; a mesh only refers to them.
zCPolyVertex* NewPoolVertex() {
    // A deque leaves existing elements in place when it grows at the end, so pointers handed out
    // earlier stay valid. A vector would move them.
    static std::deque<zCPolyVertex> pool;
    return &pool.emplace_back();
}

}  // namespace

zTPlane3D PlaneFromPoints(const zVECTOR3& a, const zVECTOR3& b, const zVECTOR3& c) {
    zTPlane3D plane;
    plane.SetFromPoints(a, b, c);
    return plane;
}

// Drops the counted references to the lightmap object and the material before freeing the arrays.
zCPolygon::~zCPolygon() {
    SetLightMapCounted(nullptr, nullptr);
    SetMaterial(nullptr);
    ReleaseVertArrays();
}

void zCPolygon::SetMaterial(zCMaterial* newMaterial) {
    if (newMaterial == material) return;
    // The new material is referenced before the old one is released, so an object kept alive
    // through the old one is not destroyed in between.
    if (newMaterial) newMaterial->AddReference();
    if (material) material->Release();
    material = newMaterial;
}

// ---- corners and features ----------------------------------------------------------

void zCPolygon::AllocArrays(int count, zCPolyVertex**& verts, zCPolyFeature**& feats) const {
    // Vertex pointers start as null, and the features come as one block with feats[0] at its
    // start. The count must be at least 1, since ReleaseVertArrays finds the block through that
    // first entry.
    verts = new zCPolyVertex*[static_cast<size_t>(count)]();
    feats = new zCPolyFeature*[static_cast<size_t>(count)];
    zCPolyFeature* block = new zCPolyFeature[static_cast<size_t>(count)];
    for (int k = 0; k < count; ++k) feats[k] = block + k;
}

void zCPolygon::ReleaseVertArrays() {
    // The clip list may point at the polygon's own arrays. It is cleared before they are freed so
    // that it does not dangle; a clip list held elsewhere is left alone.
    if (clipVertList == vertList) clipVertList = nullptr, clipFeatList = nullptr, numClipVert = 0;
    // One delete frees the features, because they were allocated as a single block.
    if (featList) delete[] featList[0];
    delete[] featList;
    delete[] vertList;
    featList = nullptr;
    vertList = nullptr;
    numVert = 0;
}

// Raises the corner count itself, not just the capacity: the n new corners exist at once with null
// vertices and default features. The count is held in a byte, so 250 corners plus 10 stop at 255.
// Both arrays are reallocated, which makes earlier pointers to features invalid.
void zCPolygon::ReserveVerts(int n) {
    if (n <= 0) return;
    const int m = std::min(255, numVert + n);
    zCPolyVertex** verts;
    zCPolyFeature** feats;
    AllocArrays(m, verts, feats);
    for (int k = 0; k < numVert; ++k) {
        verts[k] = vertList[k];
        *feats[k] = *featList[k];
    }
    // Must be noted before the release, which resets the clip list. Afterwards the clip list is
    // pointed at the new arrays if it used the old ones.
    const bool clipWasOwn = vertList && clipVertList == vertList;
    ReleaseVertArrays();
    vertList = verts;
    featList = feats;
    numVert = static_cast<uint8_t>(m);
    if (clipWasOwn) UseUnclippedVerts();
}

void zCPolygon::SetLightMapCounted(zCLightMap* map, zCObject* counted) {
    if (counted == lightmapObject) return;
    // Takes the new reference before giving up the old one, as SetMaterial does.
    if (counted) counted->AddReference();
    if (lightmapObject) lightmapObject->Release();
    lightmapObject = counted;
    lightmap = map;
}

// The frame's vertex transforms live with the geometry pools (zSpatialPools.cpp).

void zCPolygon::AddVertex(zCPolyVertex* vertex) {
    // A full polygon ignores the vertex, as the count cannot pass 255.
    if (numVert == 255) return;
    ReserveVerts(1);
    vertList[numVert - 1] = vertex;
}

void zCPolygon::AssignVertex(int index, zCPolyVertex* vertex) {
    if (index < 0 || index > 254) return;
    // Writing past the end grows the polygon. Index 5 on a triangle gives six corners, with
    // corners 3 and 4 null until they are assigned.
    if (index >= numVert) ReserveVerts(index - numVert + 1);
    vertList[index] = vertex;
}

// Copies the feature into the polygon's own storage and grows it as AssignVertex does, so the
// corner may have a feature before it has a vertex.
void zCPolygon::AssignFeature(int index, const zCPolyFeature& feature) {
    if (index < 0 || index > 254) return;
    if (index >= numVert) ReserveVerts(index - numVert + 1);
    *featList[index] = feature;
}

// Fills the last three corners after making sure there are at least three. The result tells
// whether those corners gave a usable plane.
bool zCPolygon::AssignTriangle(zCPolyVertex* a, zCPolyVertex* b, zCPolyVertex* c) {
    if (numVert < 3) ReserveVerts(3 - numVert);
    vertList[numVert - 3] = a;
    vertList[numVert - 2] = b;
    vertList[numVert - 1] = c;
    return ComputePlane();
}

// Without computePlane the old plane stays, so the caller must set one before tests that depend on
// it.
void zCPolygon::AssignQuad(zCPolyVertex* a, zCPolyVertex* b, zCPolyVertex* c, zCPolyVertex* d, bool computePlane) {
    if (numVert < 4) ReserveVerts(4 - numVert);
    vertList[numVert - 4] = a;
    vertList[numVert - 3] = b;
    vertList[numVert - 2] = c;
    vertList[numVert - 1] = d;
    if (computePlane) ComputePlane();
}

// no caller here: defined by the polygon's interface for geometry made in code; nothing in this program calls it
void zCPolygon::SetFeatureNormals(const zVECTOR3& a, const zVECTOR3& b, const zVECTOR3& c) {
    if (numVert < 3) return;
    featList[0]->normal = a;
    featList[1]->normal = b;
    featList[2]->normal = c;
}

// Gives the destination this polygon's corner count and features but not its vertices. Copying
// from a quad to a triangle leaves the fourth vertex null, to be assigned by the caller. A null
// material here leaves the destination's material unchanged.
void zCPolygon::CopyAttributesTo(zCPolygon& destination) const {
    if (&destination == this) return;
    destination.plane = plane;
    destination.flags = flags;
    destination.sectorIndex = sectorIndex;
    if (material) destination.SetMaterial(material);
    if (numVert == 0) return;
    // Both arrays keep one length, so the destination's corners are carried
    // over as far as they reach; features it held are freed, not leaked.
    zCPolyVertex** verts;
    zCPolyFeature** feats;
    AllocArrays(numVert, verts, feats);
    for (int k = 0; k < numVert; ++k) {
        if (k < destination.numVert) verts[k] = destination.vertList[k];
        *feats[k] = *featList[k];
    }
    // The old arrays can go now because the vertex pointers worth keeping have been copied to the
    // new ones.
    destination.ReleaseVertArrays();
    destination.vertList = verts;
    destination.featList = feats;
    destination.numVert = numVert;
}

void zCPolygon::SetVertexUV(int index, const zVECTOR2& uv) {
    // Unlike AssignFeature, this does not grow the polygon; an index outside it is ignored.
    if (index < 0 || index >= numVert) return;
    featList[index]->texU = uv.x;
    featList[index]->texV = uv.y;
}

// Makes the polygon own its vertices instead of referring to shared ones. The arrays are released
// first because they may point into ownVertices, which is about to be cleared.
void zCPolygon::SetVertices(const std::vector<zVECTOR3>& corners) {
    ReleaseVertArrays();
    ownVertices.clear();
    const size_t count = std::min<size_t>(corners.size(), 255);
    // Sized once before addresses are taken, as a later resize could move the vertices and leave
    // vertList pointing at old memory.
    ownVertices.resize(count);
    for (size_t k = 0; k < count; ++k) ownVertices[k].position = corners[k];
    ReserveVerts(static_cast<int>(count));
    for (size_t k = 0; k < count; ++k) vertList[k] = &ownVertices[k];
    // Fewer than three corners, or a degenerate outline, leaves this zero normal in place, so a
    // ray test finds no crossing.
    plane = zTPlane3D{0.0f, zVECTOR3(0, 0, 0)};
    if (count < 3) return;
    // Newell's normal: robust for any convex polygon.
    zVECTOR3 normal(0, 0, 0);
    // Sums one term per edge, including the closing one, into a vector twice as long as the area.
    // The unit square (0,0,0), (0,0,1), (1,0,1), (1,0,0) gives (0, 2, 0), which is normalized to
    // (0, 1, 0).
    for (size_t k = 0; k < count; ++k) {
        const zVECTOR3& a = corners[k];
        const zVECTOR3& b = corners[(k + 1) % count];
        normal.x += (a.y - b.y) * (a.z + b.z);
        normal.y += (a.z - b.z) * (a.x + b.x);
        normal.z += (a.x - b.x) * (a.y + b.y);
    }
    const float length = normal.Length();
    // The negated comparison also catches NaN, and the second check catches overflow to infinity.
    if (!(length > 1e-6f) || !std::isfinite(length)) return;
    normal /= length;
    plane.normal = normal;
    plane.distance = normal * corners[0];
}

// ---- plane and geometry ------------------------------------------------------------

bool zCPolygon::ComputePlane() {
    // Keeps corners 0 and 1 and tries each later corner until one is off their line, so collinear
    // corners at the start do not spoil the plane. A null corner ends the search.
    for (int i = 2; i < numVert; ++i) {
        if (!vertList[0] || !vertList[1] || !vertList[i]) break;
        zVECTOR3 e1 = vertList[1]->position - vertList[0]->position;
        zVECTOR3 e2 = vertList[i]->position - vertList[1]->position;
        if (e1 == zVECTOR3(0, 0, 0) || e2 == zVECTOR3(0, 0, 0)) continue;
        e1.Normalize();
        e2.Normalize();
        // For unit directions, a difference near zero means the edges run the same way and a sum
        // near zero means they run opposite ways. Either case would make the normal unreliable.
        const zVECTOR3 d = e1 - e2, s = e1 + e2;
        const bool same = std::fabs(d.x) < kPlaneEpsilon && std::fabs(d.y) < kPlaneEpsilon && std::fabs(d.z) < kPlaneEpsilon;
        const bool opposite =
            std::fabs(s.x) < kPlaneEpsilon && std::fabs(s.y) < kPlaneEpsilon && std::fabs(s.z) < kPlaneEpsilon;
        if (same || opposite) continue;
        plane = PlaneFromPoints(vertList[0]->position, vertList[1]->position, vertList[i]->position);
        return true;
    }
    // The fallback is a valid unit normal, so callers need the false result to tell that it does
    // not describe the polygon.
    plane = zTPlane3D{0.0f, zVECTOR3(1, 0, 0)};
    return false;
}

namespace {
// A corner on the plane has been counted as both front and back. Two corners in front and one on
// the plane give front 3 and back 1, which is in front rather than spanning. The on-plane case is
// asked first because it also satisfies the other two.
int ClassifyCounts(int front, int back, int on, int count) {
    if (on == count) return zPOLY_ONPLANE;
    if (front == count) return zPOLY_INFRONT;
    if (back == count) return zPOLY_BEHIND;
    return zPOLY_SPANNING;
}
}  // namespace

// Uses a tolerance of 0.001 on either side of the plane, so a corner at distance 0.0005 counts as
// on it. The distances are true lengths when the plane's normal has unit length.
int zCPolygon::ClassifyPlane(const zTPlane3D& p) const {
    int front = 0, back = 0, on = 0;
    for (int k = 0; k < numVert; ++k) {
        const float d = p.normal * vertList[k]->position - p.distance;
        if (d > kPlaneEpsilon) ++front;
        else if (d < -kPlaneEpsilon) ++back;
        else { ++front; ++back; ++on; }
    }
    return ClassifyCounts(front, back, on, numVert);
}

// Counts like ClassifyPlane but leaves the tolerance to the plane's own ClassifyPoint.
int zCPolygon::ClassifyPlaneCoarse(const zTPlane3D& p) const {
    int front = 0, back = 0, on = 0;
    for (int k = 0; k < numVert; ++k) {
        switch (p.ClassifyPoint(vertList[k]->position)) {
            case zPLANE_INFRONT: ++front; break;
            case zPLANE_BEHIND: ++back; break;
            default: ++front; ++back; ++on; break;
        }
    }
    return ClassifyCounts(front, back, on, numVert);
}

// Walks the outline once and appends corners to front and back in their original order, so both
// pieces keep the winding. Pieces share the original vertices and get pooled ones at crossings.
// Both outputs should start without corners, since existing ones are kept.
void zCPolygon::SplitByPlane(const zTPlane3D& p, zCPolygon& front, zCPolygon& back,
                             std::vector<zCPolyVertex*>* newVertices) const {
    const int n = numVert;
    std::vector<int> side(static_cast<size_t>(n));
    std::vector<double> dist(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        const zVECTOR3& v = vertList[k]->position;
        // Distances are computed in double, as large float coordinates would lose digits in the
        // products and could put a corner on the wrong side.
        const double d = static_cast<double>(p.normal.x) * v.x + static_cast<double>(p.normal.y) * v.y +
                         static_cast<double>(p.normal.z) * v.z - p.distance;
        dist[k] = d;
        side[k] = d > kPlaneEpsilon ? zPLANE_INFRONT : (d < -kPlaneEpsilon ? zPLANE_BEHIND : zPLANE_ONPLANE);
    }
    // The feature is written after AddVertex, which reallocates the feature array and so decides
    // where the last corner's feature lives.
    auto append = [](zCPolygon& poly, zCPolyVertex* vertex, const zCPolyFeature* feature) {
        poly.AddVertex(vertex);
        if (feature) *poly.featList[poly.numVert - 1] = *feature;
    };
    const bool hasFeatures = featList != nullptr;
    for (int k = 0; k < n; ++k) {
        const int j = (k + 1) % n;
        const zCPolyFeature* fk = hasFeatures ? featList[k] : nullptr;
        // A corner on the plane belongs to both pieces, as it lies on their common border.
        if (side[k] == zPLANE_ONPLANE) {
            append(back, vertList[k], fk);
            append(front, vertList[k], fk);
        } else if (side[k] == zPLANE_INFRONT) {
            append(front, vertList[k], fk);
        } else {
            append(back, vertList[k], fk);
        }
        if (side[k] == side[j]) continue;
        const zVECTOR3& pi = vertList[k]->position;
        const zVECTOR3& pj = vertList[j]->position;
        const double ni = static_cast<double>(p.normal.x) * pi.x + static_cast<double>(p.normal.y) * pi.y +
                          static_cast<double>(p.normal.z) * pi.z;
        const double nj = static_cast<double>(p.normal.x) * pj.x + static_cast<double>(p.normal.y) * pj.y +
                          static_cast<double>(p.normal.z) * pj.z;
        const double denom = nj - ni;
        // The fraction of the way from corner k to corner j at which the plane is met. With plane
        // distance 0 and values 2 and -6, t is -2 / -8 = 0.25.
        const double t = denom != 0.0 ? (p.distance - ni) / denom : 0.0;
        zCPolyVertex* vertex = NewPoolVertex();
        vertex->position = zVECTOR3(static_cast<float>(pi.x + (pj.x - pi.x) * t),
                                    static_cast<float>(pi.y + (pj.y - pi.y) * t),
                                    static_cast<float>(pi.z + (pj.z - pi.z) * t));
        if (newVertices) newVertices->push_back(vertex);
        zCPolyFeature feature;
        const zCPolyFeature* fnew = nullptr;
        if (hasFeatures) {
            const zCPolyFeature& a = *featList[k];
            const zCPolyFeature& b = *featList[j];
            const float tf = static_cast<float>(t);
            feature.texU = a.texU + (b.texU - a.texU) * tf;
            feature.texV = a.texV + (b.texV - a.texV) * tf;
            const int f = static_cast<int>(tf * 255.0f);
            // Mixes bytes in fixed point. From 100 to 200 at t = 0.5, f is 127 and 12700 >> 8 is
            // 49, giving 149. The difference is taken as int so that it may be negative.
            auto mix = [f](uint8_t x, uint8_t y) {
                return static_cast<uint8_t>(x + (((static_cast<int>(y) - static_cast<int>(x)) * f) >> 8));
            };
            feature.staticLight.b = mix(a.staticLight.b, b.staticLight.b);
            feature.staticLight.g = mix(a.staticLight.g, b.staticLight.g);
            feature.staticLight.r = mix(a.staticLight.r, b.staticLight.r);
            feature.staticLight.alpha = mix(a.staticLight.alpha, b.staticLight.alpha);
            feature.dynamicLight = feature.staticLight;
            feature.normal = a.normal + (b.normal - a.normal) * tf;
            // A blend of two unit normals is shorter than one unit unless they agree, so its
            // length is restored.
            feature.normal.NormalizeGuarded();
            fnew = &feature;
        }
        append(back, vertex, fnew);
        append(front, vertex, fnew);
    }
    for (zCPolygon* result : {&front, &back}) {
        // The pieces inherit the original plane instead of computing one, as a thin piece could
        // give a poor normal.
        result->plane = plane;
        result->flags = flags;
        result->sectorIndex = sectorIndex;
        result->SetMaterial(material);
    }
}

zTAlignedBox3D zCPolygon::ComputeBounds() const {
    zTAlignedBox3D box = zTAlignedBox3D::Empty();
    for (int k = 0; k < numVert; ++k) box.AddPoint(vertList[k]->position);
    return box;
}

zVECTOR3 zCPolygon::ComputeCenter() const {
    zVECTOR3 sum(0, 0, 0);
    // Returns the origin for a polygon without corners, avoiding a division by zero.
    if (numVert == 0) return sum;
    for (int k = 0; k < numVert; ++k) sum += vertList[k]->position;
    return sum * (1.0f / static_cast<float>(numVert));
}

// Summed cross products of neighbouring corners, projected on the normal, give twice the signed
// area wherever the origin lies. The absolute value removes the effect of winding; the plane must
// be current and its normal of unit length.
float zCPolygon::ComputeArea() const {
    zVECTOR3 sum(0, 0, 0);
    for (int k = 0; k < numVert; ++k)
        sum += CrossProduct(vertList[k]->position, vertList[(k + 1) % numVert]->position);
    return std::fabs(plane.normal * sum) * 0.5f;
}

float zCPolygon::LongestEdge() const {
    float longest = 0.0f;
    for (int k = 0; k < numVert; ++k)
        longest = std::max(longest, (vertList[(k + 1) % numVert]->position - vertList[k]->position).Length());
    return longest;
}

// Compares addresses, so two vertices at the same position count as different.
bool zCPolygon::ContainsVertex(const zCPolyVertex* vertex) const {
    for (int k = 0; k < numVert; ++k)
        if (vertList[k] == vertex) return true;
    return false;
}

// The edge has a direction: with corners a, b, c, the edge from c to a is found but not the one
// from a to c.
bool zCPolygon::HasEdge(const zCPolyVertex* a, const zCPolyVertex* b) const {
    for (int k = 0; k < numVert; ++k) {
        const zCPolyVertex* prev = vertList[k == 0 ? numVert - 1 : k - 1];
        if (prev == a && vertList[k] == b) return true;
    }
    return false;
}

// Looks for an edge of the other polygon whose two ends are both corners here. Direction does not
// matter, as neighbours with equal winding run along a shared edge in opposite ways.
bool zCPolygon::SharesEdgeWith(const zCPolygon& other) const {
    for (int k = 0; k < other.numVert; ++k) {
        const zCPolyVertex* a = other.vertList[k];
        const zCPolyVertex* b = other.vertList[(k + 1) % other.numVert];
        if (ContainsVertex(a) && ContainsVertex(b)) return true;
    }
    return false;
}

void zCPolygon::RecenterTexCoords() {
    if (!featList) return;
    float minU = 99999.0f, minV = 99999.0f, maxU = -99999.0f, maxV = -99999.0f;
    for (int k = 0; k < numVert; ++k) {
        const zCPolyFeature& f = *featList[k];
        if (f.texU < minU) minU = f.texU;
        if (f.texU > maxU) maxU = f.texU;
        if (f.texV < minV) minV = f.texV;
        if (f.texV > maxV) maxV = f.texV;
    }
    if (numVert == 0) return;
    // Truncation makes the shift a whole number, so a repeating texture looks the same. For u from
    // 3.2 to 4.4 the middle gives -3.8, the shift is -3 and the range becomes 0.2 to 1.4.
    const float cu = std::trunc(-(minU + maxU) * 0.5f);
    const float cv = std::trunc(-(minV + maxV) * 0.5f);
    for (int k = 0; k < numVert; ++k) {
        featList[k]->texU += cu;
        featList[k]->texV += cv;
    }
}

// ---- light colours -----------------------------------------------------------------

int zCPolygon::ClearStaticLight() { return SetStaticLight(zRGBA(0, 0, 0, 255)); }

// Colours the baked light of each corner and returns how many corners were changed, or 0 without
// features. The dynamic light stays as it was until ResetDynamicLight copies the static one over.
int zCPolygon::SetStaticLight(const zRGBA& colour) {
    if (!featList) return 0;
    for (int k = 0; k < numVert; ++k) featList[k]->staticLight = colour;
    return numVert;
}

int zCPolygon::SetDynamicLight(const zRGBA& colour) {
    if (!featList) return 0;
    for (int k = 0; k < numVert; ++k) featList[k]->dynamicLight = colour;
    return numVert;
}

// Starts lighting anew from the static colours, discarding what was written to the dynamic ones.
int zCPolygon::ResetDynamicLight() {
    if (!featList) return 0;
    for (int k = 0; k < numVert; ++k) featList[k]->dynamicLight = featList[k]->staticLight;
    return numVert;
}

// ---- intersection tests ------------------------------------------------------------

namespace {
// Whether the projected point (pi, pj) lies inside the polygon, by counting
// the edges a ray from the point towards +i crosses.
//
// Neighbouring polygons must agree on points of their shared edges and
// corners, or a ray through a seam passes both (or neither). So every edge
// is evaluated from its lower corner in j to its upper one, whichever
// polygon asks, giving both neighbours the very same numbers, and points on
// an edge or corner go to the polygon that holds the point moved a tiny step
// towards +i (and a far tinier one towards +j): an edge counts when the
// point lies on the half-open span [lower j, upper j) and strictly left of it.
// Both moves point to the greater coordinate, the side the tree walk takes
// for a ray lying on a split plane, so that side holds the owner.
bool InsideProjected(zCPolyVertex* const* verts, int count, float pi, float pj, int i, int j) {
    bool inside = false;
    for (int k = 0; k < count; ++k) {
        const zVECTOR3& a = verts[k == 0 ? count - 1 : k - 1]->position;
        const zVECTOR3& b = verts[k]->position;
        // An edge level in j has an empty half-open span, so it can never count; the edges next to
        // it decide.
        if (a[j] == b[j]) continue;
        const zVECTOR3& lo = a[j] < b[j] ? a : b;
        const zVECTOR3& hi = a[j] < b[j] ? b : a;
        if (pj < lo[j] || pj >= hi[j]) continue;
        // Positive when the point lies on the lower-i side. For an edge from (4, 0) to (4, 2), the
        // point (1, 1) gives 0 - 2 * (1 - 4) = 6 and counts, while (4, 1) gives 0 and does not.
        const float side = (hi[i] - lo[i]) * (pj - lo[j]) - (hi[j] - lo[j]) * (pi - lo[i]);
        if (side > 0.0f) inside = !inside;
    }
    return inside;
}

// Crossing test on the projection axes i, j (half-open in j), for the
// overlap of two polygons.
bool InsideCrossing(zCPolyVertex* const* verts, int count, float pi, float pj, int i, int j) {
    bool inside = false;
    for (int k = 0; k < count; ++k) {
        const zVECTOR3& prev = verts[k == 0 ? count - 1 : k - 1]->position;
        const zVECTOR3& cur = verts[k]->position;
        if ((cur[j] >= pj) == (prev[j] >= pj)) continue;
        // When both ends lie on one side of the point in i, the answer is known without computing
        // the crossing.
        if ((cur[i] >= pi) == (prev[i] >= pi)) {
            if (cur[i] >= pi) inside = !inside;
        } else {
            // The edge's i coordinate at height pj. From prev (0, 1) to cur (4, 3) with pj = 2 it
            // is 4 + 1/2 * (0 - 4) = 2.
            const float x = cur[i] + (cur[j] - pj) / (cur[j] - prev[j]) * (prev[i] - cur[i]);
            if (x >= pi) inside = !inside;
        }
    }
    return inside;
}
}  // namespace

// One-sided test: the ray must run against the normal and start in front of the plane, and its
// length limits the reach. For the plane y = 0, a start at height 10 and a ray of -20 give t =
// -20, u = -10 and alpha 0.5. On a miss alpha may hold u rather than a fraction, so it is
// meaningful solely on success.
bool zCPolygon::RayIntersection(const zVECTOR3& start, const zVECTOR3& ray, zVECTOR3& inters, float& alpha) const {
    if (numVert < 3) return false;
    const float t = plane.normal * ray;
    if (!std::signbit(t)) return false;
    const float u = plane.distance - plane.normal * start;
    alpha = u;
    if (!std::signbit(u)) return false;
    // Both values are negative here, so u below t means the plane lies past the ray's end. This
    // also rejects a t of -0 before the division.
    if (u < t) return false;
    alpha = u * (1.0f / t);
    inters = zVECTOR3(alpha * ray.x + start.x, alpha * ray.y + start.y, alpha * ray.z + start.z);
    int i, j;
    ProjectionAxes(plane.normal, i, j);
    return InsideProjected(vertList, numVert, inters[i], inters[j], i, j);
}

// Unlike RayIntersection this accepts hits from either side and includes both ends of the segment.
// A segment parallel to the plane never hits, even when it lies in it.
bool zCPolygon::SegmentIntersection(const zVECTOR3& start, const zVECTOR3& ray, zVECTOR3& inters,
                                    float& alpha) const {
    if (numVert < 3) return false;
    const float t = plane.normal * ray;
    if (t == 0.0f) return false;
    alpha = (plane.distance - plane.normal * start) / t;
    // A segment starting on the plane touches it from either side (0 / -t
    // gives -0, which counts as 0).
    if (alpha == 0.0f) alpha = 0.0f;
    // Written as a negated range so that a NaN alpha is rejected too.
    if (!(alpha >= 0.0f && alpha <= 1.0f)) return false;
    inters = start + ray * alpha;
    int i, j;
    ProjectionAxes(plane.normal, i, j);
    return InsideProjected(vertList, numVert, inters[i], inters[j], i, j);
}

// Tells whether the ray meets the plane within rounding distance of the outline, where the inside
// test could go either way. The hit may lie slightly outside the polygon.
bool zCPolygon::RayMeetsBorder(const zVECTOR3& start, const zVECTOR3& ray, bool twoSided, zVECTOR3& inters,
                               float& alpha) const {
    if (numVert < 3) return false;
    const float t = plane.normal * ray;
    if (t == 0.0f || (!twoSided && !(t < 0.0f))) return false;
    alpha = (plane.distance - plane.normal * start) / t;
    if (!(alpha >= 0.0f && alpha <= 1.0f)) return false;
    inters = start + ray * alpha;
    int i, j;
    ProjectionAxes(plane.normal, i, j);
    const float pi = inters[i], pj = inters[j];
    // A few units in the last place of the coordinates and of the ray.
    const float reach = 4e-6f * (std::fabs(pi) + std::fabs(pj) + std::fabs(ray[i]) + std::fabs(ray[j])) + 1e-5f;
    for (int k = 0; k < numVert; ++k) {
        const zVECTOR3& a = vertList[k == 0 ? numVert - 1 : k - 1]->position;
        const zVECTOR3& b = vertList[k]->position;
        const float ei = b[i] - a[i], ej = b[j] - a[j];
        const float di = pi - a[i], dj = pj - a[j];
        const float lengthSq = ei * ei + ej * ej;
        // Position of the nearest point along the edge, clamped below to the ends. An edge of zero
        // projected length uses its first corner.
        float w = lengthSq > 0.0f ? (di * ei + dj * ej) / lengthSq : 0.0f;
        w = std::clamp(w, 0.0f, 1.0f);
        const float oi = di - w * ei, oj = dj - w * ej;
        if (oi * oi + oj * oj <= reach * reach) return true;
    }
    return false;
}

namespace {

// Whether the polygon with these corners meets the box through its corners'
// bounds, a corner inside the box and an edge crossing a face of the box:
// 0 the bounds miss the box, 1 a corner lies in it or an edge crosses a
// face, 2 neither (the box may still hold a piece of the polygon's inside).
int BoxAgainstCorners(const zVECTOR3* corners, int count, const zTAlignedBox3D& box) {
    // If the corners all lie beyond one side of the box on some axis, the two cannot meet.
    // Touching a side does not rule the polygon out.
    for (int axis = 0; axis < 3; ++axis) {
        bool above = false, below = false;
        for (int k = 0; k < count; ++k) {
            if (corners[k][axis] >= box.mins[axis]) above = true;
            if (corners[k][axis] <= box.maxs[axis]) below = true;
        }
        if (!above || !below) return 0;
    }
    for (int k = 0; k < count; ++k)
        if (box.IsTrivIn(corners[k])) return 1;
    for (int a = 0; a < 3; ++a) {
        const int b = (a + 1) % 3, c = (a + 2) % 3;
        for (int k = 0; k < count; ++k) {
            const zVECTOR3& p = corners[k];
            const zVECTOR3 d = corners[(k + 1) % count] - p;
            if (d[a] == 0.0f) continue;
            // Finds where the edge crosses the plane of each face, then checks the other two
            // coordinates against the face. An edge parallel to the faces was skipped above, as it
            // would divide by zero.
            for (float face : {box.mins[a], box.maxs[a]}) {
                const float w = (face - p[a]) / d[a];
                if (w < 0.0f || w > 1.0f) continue;
                const float vb = p[b] + w * d[b], vc = p[c] + w * d[c];
                if (vb >= box.mins[b] && vb <= box.maxs[b] && vc >= box.mins[c] && vc <= box.maxs[c]) return 1;
            }
        }
    }
    return 2;
}

}  // namespace

bool zCPolygon::IntersectsBox(const zTAlignedBox3D& box) const {
    if (numVert < 3) return false;
    // A box that the polygon's plane does not cut is rejected cheaply before the corners are read.
    if (box.ClassifyToPlane(plane) != zPOLY_SPANNING) return false;
    // The corners as they are; a polygon merged from near-coplanar pieces may
    // have corners off its plane, while the ray tests meet its plane inside
    // its outline. For such a polygon the box is tested against that face
    // too (the corners moved onto the plane along its main axis), so that a
    // box holding a segment the ray tests stop never misses the polygon.
    constexpr int kLocal = 16;
    zVECTOR3 local[kLocal];
    std::vector<zVECTOR3> more;
    // Up to 16 corners use the stack array; larger polygons use the vector, which must outlive the
    // pointer.
    zVECTOR3* corners = numVert <= kLocal ? local : (more.resize(static_cast<size_t>(numVert)), more.data());
    for (int k = 0; k < numVert; ++k) corners[k] = vertList[k]->position;
    int meets = BoxAgainstCorners(corners, numVert, box);
    if (meets == 1) return true;
    int i, j;
    ProjectionAxes(plane.normal, i, j);
    // The indices add up to 3, so this is the dominant axis that the projection left out. It has
    // the largest normal component, which keeps the division below well conditioned.
    const int g = 3 - i - j;
    if (std::fabs(plane.normal[g]) > 1e-6f) {
        bool offPlane = false;
        for (int k = 0; k < numVert; ++k) {
            const float onPlane =
                (plane.distance - plane.normal[i] * corners[k][i] - plane.normal[j] * corners[k][j]) / plane.normal[g];
            // The tolerance grows with the coordinate: about 0.001 near zero and 1 at 999. Small
            // deviations from rounding therefore do not cause a second box test.
            if (std::fabs(onPlane - corners[k][g]) > 1e-3f * (1.0f + std::fabs(onPlane))) offPlane = true;
            corners[k][g] = onPlane;
        }
        if (offPlane) {
            const int onFace = BoxAgainstCorners(corners, numVert, box);
            if (onFace == 1) return true;
            // Keeps the less decided answer: if the raw corners missed with 0 but the flattened
            // ones gave 2, the diagonals are still tried.
            meets = std::max(meets, onFace);
        }
    }
    if (meets == 0) return false;
    // The box may cut through the polygon's inside without meeting an edge:
    // then one of its diagonals crosses the polygon.
    const zVECTOR3& m = box.mins;
    const zVECTOR3& M = box.maxs;
    // The four space diagonals join opposite corners of the box. SegmentIntersection is used
    // because it accepts either side of the polygon.
    const zVECTOR3 diagonals[4][2] = {{{m.x, m.y, m.z}, {M.x, M.y, M.z}},
                                      {{m.x, M.y, m.z}, {M.x, m.y, M.z}},
                                      {{M.x, m.y, m.z}, {m.x, M.y, M.z}},
                                      {{m.x, m.y, M.z}, {M.x, M.y, m.z}}};
    zVECTOR3 hit;
    float alpha;
    for (const auto& diagonal : diagonals)
        if (SegmentIntersection(diagonal[0], diagonal[1] - diagonal[0], hit, alpha)) return true;
    return false;
}

// After the plane check, looks for contact first inside the outline and then along its edges.
bool zCPolygon::IntersectsSphere(const zTBoundingSphere3D& sphere) const {
    if (numVert < 3) return false;
    if (sphere.ClassifyToPlane(plane.distance, plane.normal.x, plane.normal.y, plane.normal.z) != 2) return false;
    zVECTOR3 hit;
    float alpha;
    // Casts from the centre against the normal, two radii long, to find a sphere that presses on
    // the polygon's inside from the front.
    if (RayIntersection(sphere.center, plane.normal * (-2.0f * sphere.radius), hit, alpha)) return true;
    // A sphere may reach the polygon just over its border, with its centre projecting outside, so
    // the edges are tested too. Edges of zero length have no direction and are skipped.
    for (int k = 0; k < numVert; ++k) {
        const zVECTOR3& p = vertList[k]->position;
        const zVECTOR3 d = vertList[(k + 1) % numVert]->position - p;
        if (d == zVECTOR3(0, 0, 0)) continue;
        if (sphere.IntersectSegment(p, d)) return true;
    }
    return false;
}

// Both directions are needed: when one polygon pierces the other, its edges may cross the other's
// face while none of the other's edges cross its own.
bool zCPolygon::EdgesIntersect(const zCPolygon& other) const {
    zVECTOR3 hit;
    float alpha;
    for (int k = 0; k < numVert; ++k) {
        const zVECTOR3& a = vertList[k]->position;
        if (other.SegmentIntersection(a, vertList[(k + 1) % numVert]->position - a, hit, alpha)) return true;
    }
    for (int k = 0; k < other.numVert; ++k) {
        const zVECTOR3& a = other.vertList[k]->position;
        if (SegmentIntersection(a, other.vertList[(k + 1) % other.numVert]->position - a, hit, alpha)) return true;
    }
    return false;
}

// Compares the polygons in the two axes left after dropping the main axis of direction. True when
// a corner of this one, drawn inwards, lies in the other, or when a drawn-in edge crosses one of
// the other's edges.
bool zCPolygon::OverlapsProjected(const zCPolygon& other, const zVECTOR3& direction) const {
    if (numVert == 0 || other.numVert < 3) return false;
    int i, j;
    ProjectionAxes(direction, i, j);
    const zVECTOR3 center = ComputeCenter();
    const zVECTOR3& n = plane.normal;
    for (int k = 0; k < numVert; ++k) {
        const zVECTOR3& v = vertList[k]->position;
        // Moves the corner a fifth of the way to the centre, so neighbours that merely share an
        // edge do not count as overlapping. With a corner at 0 and the centre at 10 it lands on 2.
        // It is also shifted one unit against the normal.
        const zVECTOR3 q = v + (center - v) * 0.2f - n;
        if (InsideCrossing(other.vertList, other.numVert, q[i], q[j], i, j)) return true;
    }
    for (int k = 0; k < numVert; ++k) {
        const zVECTOR3& v0 = vertList[k]->position;
        const zVECTOR3& v1 = vertList[(k + 1) % numVert]->position;
        // Edges are drawn in by a tenth and shifted two units against the normal, for the same
        // reason as the corners.
        const zVECTOR3 p1 = v0 + (center - v0) * 0.1f - n * 2.0f;
        const zVECTOR3 p2 = v1 + (center - v1) * 0.1f - n * 2.0f;
        for (int l = 0; l < other.numVert; ++l) {
            const zVECTOR3& w1 = other.vertList[l]->position;
            const zVECTOR3& w2 = other.vertList[(l + 1) % other.numVert]->position;
            const float di = p2[i] - p1[i], dj = p2[j] - p1[j];
            const float ei = w2[i] - w1[i], ej = w2[j] - w1[j];
            // Zero for parallel edges, which have no single crossing. Otherwise s and t are the
            // positions along this polygon's edge and the other's, and both must lie between 0 and
            // 1.
            const float det = di * ej - dj * ei;
            if (det == 0.0f) continue;
            const float fi = w1[i] - p1[i], fj = w1[j] - p1[j];
            const float s = (fi * ej - fj * ei) / det;
            const float t = (fi * dj - fj * di) / det;
            if (s >= 0.0f && s <= 1.0f && t >= 0.0f && t <= 1.0f) return true;
        }
    }
    return false;
}

// ---- frame change lists ------------------------------------------------------------

void zCPolygon::AddFrameChangeHeight(zCPolyVertex* vertex) { HeightChanges().emplace(vertex, vertex->position.y); }

// Moves the vertex at once and remembers the amount. A vertex shared by several polygons may
// arrive repeatedly in one frame; the calls after the first do nothing, so it is not moved twice.
void zCPolygon::AddFrameChangeOffset(zCPolyVertex* vertex, float offset) {
    auto [it, inserted] = OffsetChanges().emplace(vertex, offset);
    if (!inserted) return;
    vertex->position.x += offset;
    vertex->position.z += offset;
}

// Must be called before the light is changed. Later calls for the same feature keep the first
// colour, so the undo returns to the state before the frame's first change.
void zCPolygon::AddFrameChangeLight(zCPolyFeature* feature) { LightChanges().emplace(feature, feature->staticLight); }

namespace {

void UndoFrameChanges();

}  // namespace

// Undoes the changes solely while the active camera has an object placed in a world. Otherwise the
// lists are kept, and a later call can still restore the values.
void zCPolygon::RevertFrameChanges() {
    const zCViewCamera* camera = zCViewCamera::activeCam;
    const zCVob* cameraVob = camera ? camera->GetCameraVob() : nullptr;
    if (!cameraVob || !cameraVob->GetHomeWorld()) return;
    UndoFrameChanges();
}

namespace {

// Heights restore y and offsets touch x and z, so the two lists do not interfere. The recorded
// vertices and features are written through their pointers and must still exist.
void UndoFrameChanges() {
    for (auto& [vertex, y] : HeightChanges()) vertex->position.y = y;
    for (auto& [vertex, offset] : OffsetChanges()) {
        vertex->position.x -= offset;
        vertex->position.z -= offset;
    }
    for (auto& [feature, light] : LightChanges()) feature->staticLight = light;
    // Emptied after the undo, or the next frame's first change would find an old entry and keep
    // its outdated value.
    HeightChanges().clear();
    OffsetChanges().clear();
    LightChanges().clear();
}

}  // namespace

// Restores and empties the lists without asking for a camera. Call it before recorded vertices or
// features are freed, since the undo writes to them.
void zCPolygon::FreeFrameChangeLists() { UndoFrameChanges(); }
