// Vertex-buffer drawing of particles and precipitation.
//
// The particles of one effect (one texture and blend function) are written
// as screen-space quads into one shared vertex buffer and handed to the
// renderer's sorted transparent queue as a single object: one draw call per
// effect instead of one renderer polygon per particle. The buffer holds
// room for every pool particle twice; its contents are valid until the
// queue is flushed. When the renderer makes no vertex buffers, or the buffer
// or the pool of batch objects is used up for this frame, the callers fall
// back to drawing polygons one by one.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/render/zRenderer.h"

#include <cstdint>

class zCMaterial;
class zCTexture;
class zCVertexBuffer;
class zCViewCamera;

// One vertex as the buffer's format (screen position, depth, reciprocal
// depth, colour, one texture coordinate pair) lays it out.
struct zTPFXBatchVertex {
    float x, y, z, rhw;
    uint32_t color;  // A8R8G8B8
    float u, v;
};
static_assert(sizeof(zTPFXBatchVertex) == 28, "the buffer's vertex layout");

class zCPFXBatch : public zCRndAlphaSortObject {
public:
    void Draw(int index) override;

    zCTexture* texture = nullptr;  // counted while queued
    int32_t blendFunc = zRND_ALPHA_FUNC_BLEND;
    int32_t first = 0;  // first vertex in the shared buffer
    int32_t numQuads = 0;
    int32_t triangles = 0;  // three corners of each group of four are used
    uint32_t generation = 0;
};

// The quads of one effect being written: Begin, then Add per particle, then
// End. Every call is safe on a writer that failed to begin.
class zCPFXBatchWriter {
public:
    zCPFXBatchWriter() = default;
    ~zCPFXBatchWriter();
    zCPFXBatchWriter(const zCPFXBatchWriter&) = delete;
    zCPFXBatchWriter& operator=(const zCPFXBatchWriter&) = delete;

    // Opens a batch of the texture (the frame to draw) and blend function for
    // the active camera; false when the batched path is not available now.
    bool Begin(zCTexture* texture, int blendFunc, bool triangles);
    bool IsOpen() const { return out != nullptr; }
    // Room for one more quad.
    bool HasRoom() const { return out && written < room; }
    // A quad (or triangle in its first three corners) whose corners are in
    // camera space, all in front of the near depth; uv are the corners'
    // texture coordinates. False when there is no room.
    bool AddCameraSpace(const zVECTOR3* corners, const float (*uv)[2], uint32_t color);
    // A camera-facing rectangle around the camera-space centre with half
    // extents in camera units (the common case, without per-corner depth).
    bool AddCentered(const zVECTOR3& centre, float halfX, float halfY, const float (*uv)[2], uint32_t color);
    // Queues what was written (nothing when empty); the number of quads.
    int End();

    int GetWritten() const { return written; }

    // Direct writing for tight loops: the next free vertex, the quads left,
    // and Commit after writing n quads whose camera depths sum to depthSum.
    zTPFXBatchVertex* Cursor() const { return out ? out + static_cast<size_t>(written) * 4 : nullptr; }
    int Room() const { return out ? room - written : 0; }
    void Commit(int n, float sumOfDepths) {
        written += n;
        depthSum += sumOfDepths;
    }
    // The screen mapping of the batch's camera: centre, scale and the
    // renderer's depth mapping (z = a + b / depth).
    float CenterX() const { return cx; }
    float CenterY() const { return cy; }
    float ScaleX() const { return scaleX; }
    float ScaleY() const { return scaleY; }
    float DepthA() const { return depthA; }
    float DepthB() const { return depthB; }

private:
    zTPFXBatchVertex* out = nullptr;
    int32_t written = 0;
    int32_t room = 0;
    int32_t first = 0;
    zCTexture* texture = nullptr;
    int32_t blendFunc = 0;
    bool triangles = false;
    float depthSum = 0;
    float cx = 0, cy = 0, scaleX = 0, scaleY = 0;
    float depthA = 1, depthB = 0;
};

// The shared buffer and the batch objects.
class zCPFXBatcher {
public:
    static constexpr int kMaxQuads = 8192;  // every pool particle twice
    static constexpr int kMaxBatches = 512;

    // Switch of the batched path (on by default; off: polygons one by one).
    static int s_enabled;

    // Releases the buffer and the drawing material (renderer shutdown).
    static void Release();

    static zCVertexBuffer* GetVertexBuffer();
    // The depth mapping the renderer applies to screen-space vertices.
    static void GetDepthMapping(float& a, float& b);

    // Packs a colour as the buffer stores it.
    static uint32_t PackColor(int r, int g, int b, int a) {
        return (static_cast<uint32_t>(a & 255) << 24) | (static_cast<uint32_t>(r & 255) << 16) |
               (static_cast<uint32_t>(g & 255) << 8) | static_cast<uint32_t>(b & 255);
    }
};
