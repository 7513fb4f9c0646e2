// zCQuadMark: a decal visual that lays square marks (footprints, blood,
// scorch and impact marks) onto the static level. A mark is a square in the
// plane of the level polygon that was hit, clipped to that polygon, and it
// spreads over the neighbours that share an edge with it and face the same
// way, so that it follows corners and uneven ground. All marks of one quad
// mark are polygons of one private mesh in the coordinates of the mark's vob
// (relative to its position). Marks can grow, run down a wall and fade; a
// fading quad mark empties its mesh when its last mark has faded.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/world/zVisual.h"

#include <cstdint>
#include <vector>

class zCMaterial;
class zCMesh;
class zCPolygon;

// Growth of a new mark.
struct zTQuadMarkAniInfo {
    // 0 none; 1 from the centre; 2 run down from the top edge; 3 choose 2 on
    // nearly vertical polygons, else 1. Other values are taken as 0.
    int32_t mode = 0;
    float startSize = 1.0f;  // the texture starts at this part of its size
    float speed = 0.0f;
};

// One growing or fading mark.
struct zTQuadMarkAniState {
    int32_t firstPoly = 0;
    int32_t lastPoly = 0;
    float startScale = 0;
    float currentScale = 0;
    float startSpeed = 0;
    float currentSpeed = 0;
    float centerU = 0, centerV = 0;
    float scaleU = 0, scaleV = 0;
    int32_t mode = 0;
    float alpha = 255.0f;
};

class zCQuadMark : public zCVisual {
    zCLASS_DECLARATION(zCQuadMark);

public:
    zCQuadMark();
    ~zCQuadMark() override;

    // Along the ray from start, onto the nearest level polygon hit. Returns 0.
    int AddMarkAlongRay(const zVECTOR3& start, const zVECTOR3& ray, const zVECTOR2& size,
                        const zTQuadMarkAniInfo* ani = nullptr);
    // The same with a texture by name for this mark's polygons.
    int AddTexturedMarkAlongRay(const zVECTOR3& start, const zVECTOR3& ray, const zVECTOR2& size,
                                const zSTRING& textureName, const zTQuadMarkAniInfo* ani = nullptr);
    // The same with a material for this mark's polygons (null: the default
    // material).
    int AddMarkAlongRayWithMaterial(const zVECTOR3& start, const zVECTOR3& ray, const zVECTOR2& size,
                                    const zTQuadMarkAniInfo* ani, zCMaterial* material);
    // One mark on the polygon at the point.
    void AddMarkOnPolygon(zCPolygon* poly, const zVECTOR3& point, const zVECTOR2& size,
                          const zTQuadMarkAniInfo* ani = nullptr);
    // Entries of the marks array while marks fade, else mesh polygons.
    int CountMarks() const;

    zCMaterial* GetDefaultMaterial() const { return defaultMaterial; }
    void SetFadeRate(float rate) { fadeRate = rate; }
    float GetFadeRate() const { return fadeRate; }
    void SetKeepVobInPlace(int on) { keepVobInPlace = on; }
    zCMesh* GetMesh() const { return mesh; }
    const std::vector<zTQuadMarkAniState>& GetMarks() const { return marks; }
    // Ages the marks by a frame time (also done by every drawing).
    void AgeMarks(float frameTimeMs);

    // ---- the visual ----
    bool Render(zTRenderContext& renderContext) override;
    zTAlignedBox3D GetBounds() override;
    zSTRING GetVisualName() override { return zSTRING(); }
    void OnAttachToVob(zCVob* vob) override;

private:
    struct ClipVert {
        zVECTOR3 pos;
        float u, v;
    };
    void SetupQuad(const zVECTOR3& c, const zVECTOR3& r, const zVECTOR3& u, const zTQuadMarkAniInfo* ani);
    void SpreadOver(zCPolygon* q);
    void AddMeshPoly(const std::vector<ClipVert>& verts, const zCPolygon* covered);

    zCMesh* mesh = nullptr;
    zCVob* vob = nullptr;  // not counted
    zCMaterial* defaultMaterial = nullptr;
    zCMaterial* currentMaterial = nullptr;
    float fadeRate = 0.0f;
    int32_t keepVobInPlace = 0;
    std::vector<zTQuadMarkAniState> marks;
    std::vector<zCPolygon*> gathered;
    std::vector<zCPolygon*> visited;
    std::vector<ClipVert> markQuad;
    zCPolygon* hitPoly = nullptr;
    zVECTOR3 normalSum{0, 0, 0};
};
