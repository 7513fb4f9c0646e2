// 3D debug lines: segments drawn through the active camera, either at once
// or collected as screen lines that the world flushes once per frame.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zColor.h"
#include "engine/spatial/zBBox3D.h"

#include <cstdint>

class zCViewBase;

class zCDebugLineCache {
public:
    struct zTLine {
        int32_t x0, y0, x1, y1;  // screen pixels
        zRGBA color;
    };
    enum { LINES_PER_BLOCK = 4096 };

    constexpr zCDebugLineCache() = default;
    ~zCDebugLineCache();
    zCDebugLineCache(const zCDebugLineCache&) = delete;
    zCDebugLineCache& operator=(const zCDebugLineCache&) = delete;

    // Appends a screen line. A full cache is emptied and the line dropped, so
    // a runaway frame loses its lines instead of growing without bound.
    void AddLine(int x0, int y0, int x1, int y1, zRGBA color);
    // Draws every line into the view (virtual units of that view) and empties
    // the cache.
    void Flush(zCViewBase* view);

    // The twelve edges of a world-space box, queued as world lines.
    void DrawWorldBox(const zTAlignedBox3D& box, zRGBA color);
    // Camera-space segment drawn at once through the active camera.
    static void DrawLineNow(const zVECTOR3& a, const zVECTOR3& b, zRGBA color);

    int32_t GetCapacity() const { return capacity; }
    int32_t GetCount() const { return count; }
    const zTLine& GetLine(int32_t i) const { return lines[i]; }

private:
    int32_t capacity = 0;
    int32_t count = 0;
    zTLine* lines = nullptr;
};

// The program's one cache.
extern zCDebugLineCache zlineCache;

// World-space segment through the active camera: queued in the cache, or
// drawn at once (clipped to the screen view) with depth.
void DrawWorldLine(const zVECTOR3& a, const zVECTOR3& b, zRGBA color, bool drawNow = false);
// The twelve edges of a world-space box, queued as world lines.
void DrawWorldBox(const zTAlignedBox3D& box, zRGBA color);
// Camera-space segment drawn at once through the active camera.
void DrawCameraSpaceLine(const zVECTOR3& a, const zVECTOR3& b, zRGBA color);
// A camera-space segment crossing z = 0: the end behind moves to the
// crossing's x and y at z = 10.
void ClipLineAtCameraPlane(zVECTOR3& a, zVECTOR3& b);
