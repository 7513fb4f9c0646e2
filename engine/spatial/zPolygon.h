// Polygons of static geometry: shared corner vertices, one vertex feature
// per corner, the plane, material and lightmap, and the clipped vertex list
// that the renderer draws in the current frame.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zColor.h"
#include "engine/foundation/zPlane.h"

#include <cstdint>

class zCMaterial;
class zCLightMap;
struct zCVertexTransform;

// A corner vertex, shared by the polygons that meet there.
struct zCPolyVertex {
    zVECTOR3 position{0, 0, 0};
    // Index of the vertex's transform in the current frame's pool; 0: not
    // transformed in this frame.
    int32_t transformSlot = 0;

    zCPolyVertex() = default;
    ~zCPolyVertex();
    zCPolyVertex(const zCPolyVertex&) = delete;
    zCPolyVertex& operator=(const zCPolyVertex&) = delete;

    // The vertex's transform of this frame, taken from the frame pool on
    // first use (slot 0 is never handed out).
    zCVertexTransform* AcquireTransform();
    // The transform of this frame, or null.
    zCVertexTransform* GetTransform() const;
};

// What may differ between polygons that share a vertex.
struct zCPolyFeature {
    zVECTOR3 normal{0, 0, 0};
    zRGBA staticLight{0, 0, 0, 255};
    zRGBA dynamicLight{0, 0, 0, 255};  // the colour drawn with; alpha: lit alpha or detail fade
    float texU = 0, texV = 0;
};

// One vertex's per-frame transform.
struct zCVertexTransform {
    zCPolyVertex* vertex = nullptr;
    zVECTOR3 camPos{0, 0, 0};
    float invZ = 0;       // 1 / camera-space z
    float screenX = 0, screenY = 0;

    // Forgets every transform of the frame (vertices still pointing into
    // the pool are reset). Called at the start of a frame.
    static void ResetFramePool();
    // Transforms handed out this frame.
    static int GetFramePoolCount();
};

class zCPolygon {
public:
    zCPolygon();
    ~zCPolygon();
    zCPolygon(const zCPolygon&) = delete;
    zCPolygon& operator=(const zCPolygon&) = delete;

    // Frees both arrays; vertices are not touched.
    void ReleaseVertArrays();
    // Grows both arrays by n corners (the new vertex pointers are null).
    void ReserveVerts(int n);
    void AddVertex(zCPolyVertex* vertex);
    void AssignFeature(int index, const zCPolyFeature& feature);
    // Takes the material with one reference (releasing the previous one).
    void SetMaterial(zCMaterial* material);
    zCMaterial* GetMaterial() const { return material; }
    // Takes the lightmap with one reference (releasing the previous one).
    void SetLightMap(zCLightMap* lightmap);
    zCLightMap* GetLightMap() const { return lightmap; }
    // Makes the polygon's own vertices its clipped vertex list for drawing.
    void UseUnclippedVerts();

    int GetPortalKind() const { return flags & 3; }
    bool IsSectorPoly() const { return (flags & 8) != 0; }

    zCPolyVertex** vertList = nullptr;
    int32_t drawStamp = -1;
    zTPlane3D plane{};
    zCMaterial* material = nullptr;
    zCLightMap* lightmap = nullptr;
    zCPolyVertex** clipVertList = nullptr;
    zCPolyFeature** clipFeatList = nullptr;
    int32_t numClipVert = 0;
    zCPolyFeature** featList = nullptr;
    uint8_t numVert = 0;
    uint8_t flags = 0x10;
    int16_t sectorIndex = -1;

private:
    zCPolyFeature* featBlock = nullptr;
};
