// zCPolyStrip: a visual made of a chain of quads between successive
// segments, each segment a pair of edge points around a centre point. It
// serves as a trail: particles and spell effects append a segment each frame
// and the older segments fade out. The segments live in a ring buffer of
// fixed capacity; every segment has its own alpha, which falls over time, and
// segments whose alpha has fallen below zero drop off the old end.
#pragma once

#include "engine/spatial/zBBox3D.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zVisual.h"

#include <cfloat>
#include <cstdint>
#include <memory>
#include <vector>

class zCMaterial;

class zCPolyStrip : public zCVisual {
    zCLASS_DECLARATION(zCPolyStrip);

public:
    enum zTCamAlign : int32_t {
        zCAM_ALIGN_NONE = 0,
        zCAM_ALIGN_STRIP = 1,
        zCAM_ALIGN_POLY = 2
    };

    zCPolyStrip();
    ~zCPolyStrip() override;

    // The arrays for that many segments (ring buffer).
    void AllocSegments(int capacity);
    // Back to the state before AllocSegments.
    virtual void FreeResources();
    void AppendSegment(const zVECTOR3& a, const zVECTOR3& b);
    void AddCenterPoint(const zVECTOR3& center);
    // Replaces the newest segment when the new centre continues its
    // direction (|cos| > 0.995), else appends.
    void ExtendOrAppendSegment(const zVECTOR3& a, const zVECTOR3& b);
    void SetVisibleRange(float from, float to);
    void RecalcBBoxAndMoveVob();

    zCMaterial* GetMaterial() const { return material; }
    void SetFadeRate(float rate) { fadeRate = rate; }
    float GetFadeRate() const { return fadeRate; }
    void SetGlobalFadeRate(float rate) { globalFadeRate = rate; }
    void SetAlpha(float alpha) { currentAlpha = alpha; }
    float GetAlpha() const { return currentAlpha; }
    void SetWidth(float w) { width = w; }
    void SetCamAlign(int align) { camAlign = align; }
    void SetHeightClip(int on, float limit) {
        heightClip = on;
        heightLimit = limit;
    }
    void SetNoBoxGrowth(int on) { noBoxGrowth = on; }
    void SetLocalBox(bool on) { localBox = on; }

    int GetCapacity() const { return capacity; }
    int GetNumUsed() const { return used; }
    int GetFirst() const { return first; }
    int GetLast() const { return last; }
    float GetStartFactor() const { return startFactor; }
    float GetEndFactor() const { return endFactor; }
    float GetSegmentAlpha(int index) const { return alphas[static_cast<size_t>(index)]; }
    const zVECTOR3& GetCenter(int index) const { return centers[static_cast<size_t>(index)]; }
    const zVECTOR3& GetEdgePoint(int index, int side) const {
        return vertices[static_cast<size_t>(2 * index + side)].position;
    }
    zCPolygon* GetPoly(int index) const { return &polys[static_cast<size_t>(index)]; }
    // Polygons handed to the renderer by the last Render.
    int GetNumDrawnLastFrame() const { return drawnLastFrame; }

    // ---- the visual ----
    bool Render(zTRenderContext& renderContext) override;
    bool HasLocalBBox() const override { return localBox; }
    zTAlignedBox3D GetBounds() override;
    zSTRING GetVisualName() override { return zSTRING(); }
    bool IsVisualFinished() override { return false; }
    void OnAttachToVob(zCVob* vob) override;
    bool SupportsRayTrace() override { return false; }

protected:
    void AlignToCamera();
    int Next(int i) const { return (i + 1) % capacity; }
    int Prev(int i) const { return (i + capacity - 1) % capacity; }

    zCMaterial* material = nullptr;  // owned reference
    std::vector<zCPolyVertex> vertices;
    std::unique_ptr<zCPolygon[]> polys;
    int32_t capacity = 0;
    int32_t vertexCount = 0;
    std::vector<zVECTOR3> centers;
    std::vector<float> alphas;
    float width = 10.0f;
    zCVob* vob = nullptr;  // not counted
    zTAlignedBox3D bbox{zVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX), zVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX)};
    int32_t camAlign = zCAM_ALIGN_NONE;
    int32_t heightClip = 0;
    int32_t noBoxGrowth = 0;
    float heightLimit = FLT_MAX;
    int32_t first = 0;
    int32_t last = 0;
    int32_t used = 0;
    float endFactor = 0.0f;
    float startFactor = 1.0f;
    float fadeRate = 0.0f;
    float globalFadeRate = 0.0f;
    float currentAlpha = 255.0f;
    int32_t dirCacheIndex = -1;
    zVECTOR3 cachedDir{0, 0, 0};
    bool localBox = false;
    int drawnLastFrame = 0;
};
