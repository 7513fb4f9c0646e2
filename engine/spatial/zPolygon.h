// zCPolygon: the convex, planar polygon of all static geometry (level mesh,
// static meshes, decals).
//
// A polygon refers to shared corner vertices (zCPolyVertex, owned by a mesh)
// and owns one feature per corner (zCPolyFeature) with what may differ
// between polygons sharing a vertex: normal, light colours and texture
// coordinates. It holds a counted reference to its material. The plane's
// normal points to the front side (normal . p > distance).
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zColor.h"
#include "engine/foundation/zObject.h"
#include "engine/foundation/zPlane.h"
#include "engine/spatial/zBBox3D.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class zCMaterial;
class zCLightMap;
class zCVobLight;
class zCWorld;

// The most corners any polygon of the engine reaches after clipping.
inline constexpr int zMAX_POLY_VERTS = 21;

// Polygon classification against a plane.
enum {
    zPOLY_INFRONT = 0,
    zPOLY_BEHIND = 1,
    zPOLY_ONPLANE = 2,
    zPOLY_SPANNING = 3,
};

struct zCVertexTransform;

struct zCPolyVertex {
    // Single records come from the vertex block pool.
    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size);
    static void* operator new(size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}

    zVECTOR3 position{0, 0, 0};
    // Slot of the vertex's transform in the current frame; 0 = none yet.
    int32_t transformSlot = 0;

    zCPolyVertex() = default;
    zCPolyVertex(const zCPolyVertex&) = default;
    zCPolyVertex& operator=(const zCPolyVertex&) = default;
    // A vertex that goes gives up its transform of this frame.
    ~zCPolyVertex() {
        if (transformSlot != 0) ReleaseTransform();
    }
    // Clears the frame pool's entry of this vertex (if it is this vertex's)
    // and the slot.
    void ReleaseTransform();

    // The vertex's transform of this frame, taken from the frame pool on
    // first use (slot 0 is never handed out).
    zCVertexTransform* AcquireTransform();
    // The transform of this frame, or null.
    zCVertexTransform* GetTransform() const;
};

struct zCPolyFeature {
    // Single records come from the feature block pool, the small arrays of a
    // polygon's corners from pools of their size.
    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size);
    static void* operator new[](size_t size);
    static void operator delete[](void* p, size_t size);
    static void* operator new(size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}

    zVECTOR3 normal{0, 0, 0};
    zRGBA staticLight{0, 0, 0, 255};
    zRGBA dynamicLight{0, 0, 0, 255};
    float texU = 0.0f;
    float texV = 0.0f;
};

// One vertex's per-frame transform. A pool entry names its vertex; a slot
// counts only while the entry still names that vertex, so vertices that
// moved or died since never see a stale transform.
struct zCVertexTransform {
    const zCPolyVertex* vertex = nullptr;
    zVECTOR3 camPos{0, 0, 0};
    float invZ = 0;  // 1 / camera-space z
    float screenX = 0, screenY = 0;

    // Releases every transform of the frame (each vertex's slot cleared);
    // called at the start of a frame. The pool starts with room for 20000
    // and grows within a frame as far as needed.
    static void ResetFramePool();
};

// Plane through three points with the normal (a - b) x (c - b); seen from
// the front the points run clockwise.
zTPlane3D PlaneFromPoints(const zVECTOR3& a, const zVECTOR3& b, const zVECTOR3& c);

class zCPolygon {
public:
    // Polygons come from the polygon block pool.
    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size);
    static void* operator new(size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}

    // Flag bits.
    enum : uint8_t {
        PORTAL_KIND_MASK = 0x03,
        FLAG_OCCLUDER = 0x04,
        FLAG_SECTOR_POLY = 0x08,
        FLAG_NEEDS_RELIGHT = 0x10,
        FLAG_PORTAL_SIDE = 0x20,
        FLAG_GHOST_OCCLUDER = 0x40,
        FLAG_LIGHT_KEEPABLE = 0x80,
    };

    zCPolygon() = default;
    // Drops the material reference and frees the corner arrays.
    ~zCPolygon();
    zCPolygon(const zCPolygon&) = delete;
    zCPolygon& operator=(const zCPolygon&) = delete;

    // ---- corners and features ----
    void ReleaseVertArrays();
    // Grows both arrays by n corners; the new vertex pointers are null.
    void ReserveVerts(int n);
    void AddVertex(zCPolyVertex* vertex);
    void AssignVertex(int index, zCPolyVertex* vertex);
    void AssignFeature(int index, const zCPolyFeature& feature);
    bool AssignTriangle(zCPolyVertex* a, zCPolyVertex* b, zCPolyVertex* c);
    void AssignQuad(zCPolyVertex* a, zCPolyVertex* b, zCPolyVertex* c, zCPolyVertex* d, bool computePlane);
    void SetFeatureNormals(const zVECTOR3& a, const zVECTOR3& b, const zVECTOR3& c);
    void SetVertexUV(int index, const zVECTOR2& uv);
    // Plane, flags, sector index, material (one new reference) and a copy of
    // every feature; the destination gets features for this polygon's
    // corners, keeping its corners as far as they reach.
    void CopyAttributesTo(zCPolygon& destination) const;

    // Convenience for callers without a mesh: the polygon keeps its own copies
    // of the corner positions, and the plane is the one the corners run
    // counter-clockwise around seen from the front. Fewer than three corners,
    // or corners on one line, leave a polygon that no ray hits.
    void SetVertices(const std::vector<zVECTOR3>& corners);

    int GetNumVertices() const { return numVert; }
    const zVECTOR3& GetVertex(int index) const { return vertList[index]->position; }
    zCPolyVertex* GetPolyVertex(int index) const { return vertList[index]; }
    zCPolyFeature* GetFeature(int index) const { return featList[index]; }
    zCPolyVertex** GetVertexList() const { return vertList; }
    zCPolyFeature** GetFeatureList() const { return featList; }

    // ---- static lighting (zPolygonStaticLight.cpp) ----
    // Adds one static light to every corner's static light colour; the light
    // position is in the mesh's space, the matrix takes the mesh to the world
    // (shadow rays are cast in the world; none without a world).
    void ApplyStaticLight(const zCVobLight& light, const zVECTOR3& lightPos, const zMATRIX4& meshMatrix,
                          zCWorld* world);
    // Forgets which vertices were tested for shadow: before each light.
    static void ClearStaticLightShadowCache();

    // ---- plane and geometry ----
    // Plane through corner 0, 1 and the first corner i >= 2 that is not in
    // line; false and the plane (0, (1, 0, 0)) when there is none.
    bool ComputePlane();
    const zTPlane3D& GetPlane() const { return plane; }
    void SetPlane(const zTPlane3D& p) { plane = p; }
    const zVECTOR3& GetNormal() const { return plane.normal; }
    bool IsDegenerate() const { return numVert < 3 || plane.normal == zVECTOR3(0, 0, 0); }

    int ClassifyPlane(const zTPlane3D& p) const;
    int ClassifyPlaneCoarse(const zTPlane3D& p) const;
    // Cuts the polygon into front and back (new, empty polygons). New
    // vertices are allocated here and handed to the caller through
    // newVertices (the caller owns them, usually a mesh).
    void SplitByPlane(const zTPlane3D& p, zCPolygon& front, zCPolygon& back,
                      std::vector<zCPolyVertex*>* newVertices) const;

    zTAlignedBox3D ComputeBounds() const;
    void ComputeBounds(zTAlignedBox3D& box) const { box = ComputeBounds(); }
    zTAlignedBox3D GetBBox3D() const { return ComputeBounds(); }
    // Mean of the corners; the origin for a polygon without corners.
    zVECTOR3 ComputeCenter() const;
    float ComputeArea() const;
    float LongestEdge() const;
    bool ContainsVertex(const zCPolyVertex* vertex) const;
    // The directed edge a -> b is one of the polygon's edges.
    bool HasEdge(const zCPolyVertex* a, const zCPolyVertex* b) const;
    bool SharesEdgeWith(const zCPolygon& other) const;
    // Shifts the texture coordinates by whole repeats towards the origin.
    void RecenterTexCoords();

    // ---- light colours; each returns the corner count, 0 without features ----
    int ClearStaticLight();
    int SetStaticLight(const zRGBA& colour);
    int SetDynamicLight(const zRGBA& colour);
    int ResetDynamicLight();

    // ---- intersection tests ----
    // One-sided: the segment start .. start + ray must cross from the front.
    bool RayIntersection(const zVECTOR3& start, const zVECTOR3& ray, zVECTOR3& inters, float& alpha) const;
    bool RayIntersection(const zVECTOR3& start, const zVECTOR3& ray, zVECTOR3& inters) const {
        float alpha;
        return RayIntersection(start, ray, inters, alpha);
    }
    // Two-sided.
    bool SegmentIntersection(const zVECTOR3& start, const zVECTOR3& ray, zVECTOR3& inters, float& alpha) const;
    // Whether the ray (front side only unless twoSided, as the two tests
    // above) meets the polygon's plane within a rounding distance of its
    // border: a ray through a seam between polygons of different planes can
    // miss each of them by a rounding error.
    bool RayMeetsBorder(const zVECTOR3& start, const zVECTOR3& ray, bool twoSided, zVECTOR3& inters,
                        float& alpha) const;
    bool RayIntersection2Sided(const zVECTOR3& start, const zVECTOR3& ray, zVECTOR3& inters) const {
        float alpha;
        return SegmentIntersection(start, ray, inters, alpha);
    }
    bool IntersectsBox(const zTAlignedBox3D& box) const;
    bool IntersectsSphere(const zTBoundingSphere3D& sphere) const;
    bool EdgesIntersect(const zCPolygon& other) const;
    // This polygon, slightly shrunk and lowered, overlaps other seen along
    // the direction.
    bool OverlapsProjected(const zCPolygon& other, const zVECTOR3& direction) const;

    // ---- drawing ----
    // Makes the polygon's own corners its clipped corner list for drawing.
    void UseUnclippedVerts();
    // Takes one reference to the lightmap (a counted object of the texture
    // system, which sits above this layer: callers pass the complete type,
    // so the polygon counts it through its object base).
    template <class LightMap>
    void SetLightMap(LightMap* map) {
        SetLightMapCounted(map, static_cast<zCObject*>(map));
    }
    void SetLightMap(std::nullptr_t) { SetLightMapCounted(nullptr, nullptr); }
    zCLightMap* GetLightMap() const { return lightmap; }
    int GetPortalKind() const { return flags & PORTAL_KIND_MASK; }
    bool IsSectorPoly() const { return (flags & FLAG_SECTOR_POLY) != 0; }

    // ---- material ----
    zCMaterial* GetMaterial() const { return material; }
    // Takes a reference to the new material and drops the old one.
    void SetMaterial(zCMaterial* newMaterial);

    // ---- per-frame change lists of the level's wave animation ----
    static void AddFrameChangeHeight(zCPolyVertex* vertex);
    static void AddFrameChangeOffset(zCPolyVertex* vertex, float offset);
    static void AddFrameChangeLight(zCPolyFeature* feature);
    // Undoes and empties the lists; does nothing (and keeps them) unless the
    // active camera's object is in a world.
    static void RevertFrameChanges();
    // Undoes the lists whatever the camera and frees their storage.
    static void FreeFrameChangeLists();

    int32_t drawStamp = -1;
    zCLightMap* lightmap = nullptr;  // one reference, held through lightmapObject
    uint8_t flags = FLAG_NEEDS_RELIGHT;
    int16_t sectorIndex = -1;
    // The corners the renderer draws this frame (clipped, or the own ones).
    zCPolyVertex** clipVertList = nullptr;
    zCPolyFeature** clipFeatList = nullptr;
    int32_t numClipVert = 0;
    // Read by the renderer's inner loops; change them through the operations.
    zCPolyVertex** vertList = nullptr;
    zCPolyFeature** featList = nullptr;
    zTPlane3D plane{0.0f, zVECTOR3(0, 0, 0)};
    zCMaterial* material = nullptr;
    uint8_t numVert = 0;

private:
    void SetLightMapCounted(zCLightMap* map, zCObject* counted);
    zCObject* lightmapObject = nullptr;

    void AllocArrays(int count, zCPolyVertex**& verts, zCPolyFeature**& feats) const;

    // Corners of SetVertices, owned by the polygon.
    std::vector<zCPolyVertex> ownVertices;

public:
    // ---- clipping against the view and the frame pools (zPolygonClip.cpp) ----
    // Empties the frame's clipped-vertex, feature and clip list pools; the
    // world calls it at the start of every rendered frame.
    static void ResetClipPools();
    // Prepares the corners to draw, clipped against the active camera's side
    // planes selected by bits 0 to 3; false when nothing remains or a pool
    // has no room (the polygon is then skipped for the frame).
    bool ClipToView(int clipMask);
    // The same without features (clipFeatList is left alone unless no plane
    // is selected).
    bool ClipToViewVertsOnly(int clipMask);
    // One pass against the plane (inside: normal . p > distance); true when
    // more than two corners remain. outCapacity bounds the output lists.
    static bool ClipToPlane(const zCPolygon* poly, zCPolyVertex* const* inVerts, zCPolyFeature* const* inFeats, int n,
                            zCPolyVertex** outVerts, zCPolyFeature** outFeats, int outCapacity, int& outCount,
                            const zTPlane3D& plane);
    static bool ClipToPlane(zCPolyVertex* const* inVerts, int n, zCPolyVertex** outVerts, int outCapacity,
                            int& outCount, const zTPlane3D& plane);
    // Screen bounds of the transformed clipped corners.
    zTAlignedBox2D ComputeScreenRect() const;

    // ---- lighting (zPolygonLight.cpp) ----
    // Adds every light to the features of every polygon; the first light
    // starts from the static light. With a matrix, light positions are mapped
    // by it into the polygons' space.
    static void ApplyLights(const std::vector<zCVobLight*>& lights, zCPolygon* const* polys, int numPolys,
                            const zMATRIX4* matrix);
    // A white light at the viewer on the prepared corners (they must be
    // transformed); nothing below range 50.
    void AddViewerLight(const zVECTOR3& position, int32_t range);
    // Light colour (0..255 per channel) at a point of the polygon: from its
    // lightmap, else interpolated from the corners' static light.
    zVECTOR3 LightAtPoint(const zVECTOR3& point) const;
    // (needed by world compile)
    // The corner normals interpolated at a point of the polygon (on its
    // plane), normalised; the plane normal when the corners give no frame.
    zVECTOR3 InterpolateNormal(const zVECTOR3& point) const;
};
