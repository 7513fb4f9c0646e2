// The abstract renderer: one global instance through which all drawing goes.
//
// The interface speaks in the engine's own values (transform kinds, fill
// modes, capability queries); the implementation maps them to its device.
// Operations that an implementation must provide are pure; the others carry
// the base behaviour that renderers without the feature keep.
#pragma once

#include "engine/foundation/zColor.h"

#include <cstdint>

class zMATRIX4;

enum zTRnd_TrafoType : int {
    zRND_TRAFO_WORLD = 0,       // object to camera
    zRND_TRAFO_PROJECTION = 1,
    zRND_TRAFO_TEXTURE0 = 2,    // 2 to 5: texture transform of stage 0 to 3
    zRND_TRAFO_TEXTURE1 = 3,
    zRND_TRAFO_TEXTURE2 = 4,
    zRND_TRAFO_TEXTURE3 = 5,
};

enum zTRnd_PolyFillMode : int {
    zRND_FILL_MAT = 0,   // textured
    zRND_FILL_WMAT = 1,  // textured plus wireframe
    zRND_FILL_FLAT = 2,  // vertex colour only
    zRND_FILL_WIRE = 3,  // wireframe only
};

enum zTRnd_Capability : int {
    zRND_CAP_GUARD_BAND = 0,
    zRND_CAP_ALWAYS_SET = 1,
    zRND_CAP_MAX_BLEND_STAGES = 2,
    zRND_CAP_MAX_SIMULTANEOUS_TEXTURES = 3,
    zRND_CAP_ADAPTER_QUIRK = 4,
    zRND_CAP_ALWAYS_SET2 = 5,
    zRND_CAP_HARDWARE_TNL = 6,
    zRND_CAP_MAX_LIGHTS = 7,
    zRND_CAP_DEPTH_BUFFER_BITS = 8,  // negative: a w-buffer
    zRND_CAP_BLEND_DIFFUSE_ALPHA = 9,
};

class zCRenderer {
public:
    virtual ~zCRenderer() = default;

    // 2-D line on top of everything, end points in screen pixels.
    virtual void DrawScreenLine(float x0, float y0, float x1, float y1, zRGBA color) = 0;
    // 2-D line with depth given as the reciprocal depth of each end; the
    // colour's alpha is ignored (drawn opaque).
    virtual void DrawScreenLineZ(float x0, float y0, float rhw0, float x1, float y1, float rhw1, zRGBA color) {
        (void)x0; (void)y0; (void)rhw0; (void)x1; (void)y1; (void)rhw1; (void)color;
    }

    virtual int GetPolyFillMode() const { return polyFillMode; }
    virtual void SetPolyFillMode(const int& mode) { polyFillMode = mode; }
    virtual int GetZBufferMode() const { return zBufferMode; }
    virtual void SetZBufferMode(const int& mode) { zBufferMode = mode; }

    // Answers of the device (zTRnd_Capability); 0 for queries it does not know.
    virtual int QueryCapability(int query) { (void)query; return 0; }

    // Video memory available for textures, in bytes.
    virtual uint32_t GetTextureMemoryTotal() = 0;

    // 0 full screen, 1 windowed (2 is taken like 1).
    virtual void Vid_SelectScreenMode(int mode) = 0;
    // 0 full screen, 1 windowed.
    virtual int Vid_GetScreenMode() { return 1; }
    // Marks the surfaces lost so that they are restored before the next frame.
    virtual void SetSurfaceLost(int lost) { (void)lost; }

    // Device transform of a kind (zTRnd_TrafoType); the matrix is taken as
    // the device expects it (callers transpose the world transform).
    virtual int SetTransform(int kind, const zMATRIX4* matrix) { (void)kind; (void)matrix; return 0; }
    // Device viewport in pixels.
    virtual int SetViewport(int x, int y, int width, int height) {
        (void)x; (void)y; (void)width; (void)height;
        return 0;
    }

    // Current screen size and colour depth, kept by the video-mode side and
    // read by the 2-D views.
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    int32_t screenBpp = 0;

protected:
    int32_t zBufferMode = 0;
    int32_t polyFillMode = zRND_FILL_MAT;
};

// Null before the engine start-up creates the renderer and after shutdown.
extern zCRenderer* zrenderer;
