// The abstract renderer: one global instance through which all drawing goes.
//
// The interface speaks in the engine's own values (transform kinds, fill
// modes, capability queries, texture-stage states); the implementation maps
// them to its device. Operations that an implementation must provide are
// pure; the others carry the base behaviour that renderers without the
// feature keep.
#pragma once

#include "engine/foundation/zColor.h"
#include "engine/foundation/zString.h"
#include "engine/mesh/zMaterial.h"
#include "engine/render/zTexture.h"

#include <cstdint>

class zMATRIX4;
class zCPolygon;
class zCTexture;
class zCTexConGeneric;
class zCVertexBuffer;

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

// zTRnd_AlphaBlendFunc: with the materials (engine/mesh/zMaterial.h).

enum zTRnd_AlphaBlendSource : int {
    zRND_ALPHA_SOURCE_MATERIAL = 0,
    zRND_ALPHA_SOURCE_CONSTANT = 1,
};

enum zTRnd_ZBufferCmp : int {
    zRND_ZBUFFER_CMP_ALWAYS = 0,
    zRND_ZBUFFER_CMP_NEVER = 1,
    zRND_ZBUFFER_CMP_LESS = 2,
    zRND_ZBUFFER_CMP_LESS_EQUAL = 3,
};

enum zTRnd_RenderMode : int {
    zRND_MODE_1_PASS_VERT_LIGHT = 0,
    zRND_MODE_2_PASS_TEXTURE = 1,   // texture plus lightmap in two stages
    zRND_MODE_2_PASS_LIGHTMAP = 2,  // lightmapped polygons drawn unlit
    zRND_MODE_1_PASS_MULTITEXTURE = 3,
    zRND_MODE_DYN_POLY_LIGHT = 4,
};

enum zTRnd_PrimitiveType : int {
    zRND_PRIM_TRIANGLE_LIST = 0,
    zRND_PRIM_TRIANGLE_STRIP = 1,
    zRND_PRIM_TRIANGLE_FAN = 2,
    zRND_PRIM_POINT_LIST = 3,
    zRND_PRIM_LINE_LIST = 4,
    zRND_PRIM_LINE_STRIP = 5,
};

// Texture-stage states (the values of the operations and arguments follow).
enum zTRnd_TextureStageState : int {
    zRND_TSS_COLOROP = 0,
    zRND_TSS_COLORARG1 = 1,
    zRND_TSS_COLORARG2 = 2,
    zRND_TSS_ALPHAOP = 3,
    zRND_TSS_ALPHAARG1 = 4,
    zRND_TSS_ALPHAARG2 = 5,
    zRND_TSS_BUMPENVMAT00 = 6,
    zRND_TSS_BUMPENVMAT01 = 7,
    zRND_TSS_BUMPENVMAT10 = 8,
    zRND_TSS_BUMPENVMAT11 = 9,
    zRND_TSS_TEXCOORDINDEX = 10,
    zRND_TSS_ADDRESS = 11,
    zRND_TSS_ADDRESSU = 12,
    zRND_TSS_ADDRESSV = 13,
    zRND_TSS_BORDERCOLOR = 14,
    zRND_TSS_MAGFILTER = 15,
    zRND_TSS_MINFILTER = 16,
    zRND_TSS_MIPFILTER = 17,
    zRND_TSS_MIPMAPLODBIAS = 18,
    zRND_TSS_MAXMIPLEVEL = 19,
    zRND_TSS_MAXANISOTROPY = 20,
    zRND_TSS_BUMPENVLSCALE = 21,
    zRND_TSS_BUMPENVLOFFSET = 22,
    zRND_TSS_TEXTURETRANSFORMFLAGS = 23,
    zRND_TSS_COUNT = 24,
};

enum zTRnd_TextureStageOp : int {
    zRND_TOP_DISABLE = 0,
    zRND_TOP_SELECTARG1 = 1,
    zRND_TOP_SELECTARG2 = 2,
    zRND_TOP_MODULATE = 3,
    zRND_TOP_MODULATE2X = 4,
    zRND_TOP_MODULATE4X = 5,
    zRND_TOP_ADD = 6,
    zRND_TOP_ADDSIGNED = 7,
    zRND_TOP_ADDSIGNED2X = 8,
    zRND_TOP_SUBTRACT = 9,
    zRND_TOP_ADDSMOOTH = 10,
    zRND_TOP_BLENDDIFFUSEALPHA = 11,
    zRND_TOP_BLENDTEXTUREALPHA = 12,
    zRND_TOP_BLENDFACTORALPHA = 13,
    zRND_TOP_BLENDTEXTUREALPHAPM = 14,
    zRND_TOP_BLENDCURRENTALPHA = 15,
    zRND_TOP_PREMODULATE = 16,
    zRND_TOP_MODULATEALPHA_ADDCOLOR = 17,
    zRND_TOP_MODULATECOLOR_ADDALPHA = 18,
    zRND_TOP_MODULATEINVALPHA_ADDCOLOR = 19,
    zRND_TOP_MODULATEINVCOLOR_ADDALPHA = 20,
    zRND_TOP_BUMPENVMAP = 21,
    zRND_TOP_BUMPENVMAPLUMINANCE = 22,
    zRND_TOP_DOTPRODUCT3 = 23,
};

enum zTRnd_TextureStageArg : int {
    zRND_TA_CURRENT = 0,
    zRND_TA_DIFFUSE = 1,
    zRND_TA_SELECTMASK = 2,
    zRND_TA_TEXTURE = 3,
    zRND_TA_TFACTOR = 4,
    zRND_TA_SPECULAR = 5,
};

enum zTRnd_RenderValue : int {
    zRND_VALUE_STORED = 0,
    zRND_VALUE_TEXTURE_FACTOR = 1,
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

// One corner of a screen polygon.
struct zTRndScreenVertex {
    float x, y;   // pixels
    float z;
    float u, v;
    zRGBA color;
};

enum zTRnd_LightType : int {
    zRND_LIGHT_POINT = 1,
    zRND_LIGHT_SPOT = 2,
    zRND_LIGHT_DIRECTIONAL = 3,
    zRND_LIGHT_AMBIENT = 4,
};

// A hardware light.
struct zTRndLight {
    int32_t type = zRND_LIGHT_POINT;
    float colorR = 0, colorG = 0, colorB = 0;  // 0..255
    zVECTOR3 position{0, 0, 0};                // world
    zVECTOR3 direction{0, 0, 0};
    float range = 0;
    float rangeInv = 0;
    zVECTOR3 positionCam{0, 0, 0};
    zVECTOR3 directionCam{0, 0, 0};
};

// The device material (each 0..1).
struct zTRndMaterial {
    float diffuseR = 0, diffuseG = 0, diffuseB = 0, diffuseA = 0;
    float ambientR = 0, ambientG = 0, ambientB = 0, ambientA = 0;
};

// Per-frame counters; -1 where the renderer does not count.
struct zTRndStatistics {
    int32_t texMemUsed = 0;
    int32_t texMemFetched = 0;
    int32_t numTexturesFetched = 0;
    int32_t numTexturesUsed = 0;
    int32_t reserved = 0;
    int32_t numPolysRendered = 0;
    int32_t numTrisRendered = 0;
    int32_t numAlphaPolys = 0;
    int32_t numAlphaPolyBatches = 0;
};

// One video mode.
struct zTRndVideoMode {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bpp = 0;
    int32_t fullscreenOnly = 0;
};

// A locked video buffer.
struct zTRndBufferDesc {
    void* buffer = nullptr;
    int32_t pitch = 0;   // bytes per row
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    uint32_t redMask = 0, greenMask = 0, blueMask = 0;
};

// A screen rectangle (right and bottom exclusive).
struct zTRndRect {
    int32_t left, top, right, bottom;
};

// Base of everything drawn through the sorted transparent queue. The queue
// only links the objects for the current frame; each kind lives in its
// owner's pool.
class zCRndAlphaSortObject {
public:
    virtual ~zCRndAlphaSortObject() = default;
    // index: the running number of the object within the current flush.
    virtual void Draw(int index) = 0;
    virtual int IsAlphaPoly() { return 0; }

    zCRndAlphaSortObject* nextSortObject = nullptr;
    float sortKey = 0;  // depth, larger is farther; 0: not queued
};

class zCRenderer {
public:
    zCRenderer() = default;
    virtual ~zCRenderer() = default;
    zCRenderer(const zCRenderer&) = delete;
    zCRenderer& operator=(const zCRenderer&) = delete;

    // ---- frames and polygons ----------------------------------------------
    virtual void StartFrame() = 0;
    virtual void FinishFrame() = 0;
    virtual void FlushPolyQueue() = 0;
    virtual void RenderPoly(zCPolygon* poly) = 0;
    virtual void RenderLightmapPolys(zCPolygon** polys, int count) { (void)polys; (void)count; }
    // 2-D line on top of everything, end points in screen pixels.
    virtual void DrawScreenLine(float x0, float y0, float x1, float y1, zRGBA color) = 0;
    // 2-D line with depth given as the reciprocal depth of each end.
    virtual void DrawScreenLineZ(float x0, float y0, float rhw0, float x1, float y1, float rhw1, zRGBA color) {
        (void)x0; (void)y0; (void)rhw0; (void)x1; (void)y1; (void)rhw1; (void)color;
    }
    virtual void PlotPixel(float x, float y, zRGBA color) = 0;
    virtual void RenderScreenPoly(zCTexture* texture, zTRndScreenVertex* vertices, int count) {
        (void)texture; (void)vertices; (void)count;
    }

    // ---- fog ----------------------------------------------------------------
    virtual void EnableFog(int on) = 0;
    virtual int IsFogEnabled() { return 0; }
    virtual void EnableRadialFog(int on) = 0;
    virtual int IsRadialFogActive() { return 0; }
    virtual void SetFogRGB(const zRGBA& color) = 0;
    virtual zRGBA GetFogRGB() { return zRGBA(0, 0, 0, 255); }
    virtual void SetFogDistances(float start, float end, int falloff) = 0;
    virtual void GetFogDistances(float& start, float& end, int& falloff) { (void)start; (void)end; (void)falloff; }

    // ---- states ---------------------------------------------------------------
    virtual int GetPolyFillMode() const { return polyFillMode; }
    virtual void SetPolyFillMode(const int& mode) { polyFillMode = mode; }
    virtual int IsSurfaceLost() { return 0; }
    virtual void SetSurfaceLost(int lost) { (void)lost; }
    virtual int GetAmbientColorSync() { return 0; }
    virtual void SetAmbientColorSync(int on) { (void)on; }
    virtual void EnableTextureWrap(int on) { (void)on; }
    virtual int IsTextureWrapEnabled() { return 1; }
    virtual void EnableBilinearFilter(int on) = 0;
    virtual int IsBilinearFilterEnabled() = 0;
    virtual void EnableDither(int on) { (void)on; }
    virtual int IsDitherEnabled() { return 1; }
    virtual int GetZBufferMode() const { return zBufferMode; }
    virtual void SetZBufferMode(const int& mode) { zBufferMode = mode; }
    virtual int IsDepthWriteEnabled() { return 1; }
    virtual void EnableDepthWrite(int on) { (void)on; }
    virtual void SetDepthBias(int bias) { (void)bias; }
    virtual int GetDepthBias() { return 0; }
    virtual int GetDepthCompare() { return zRND_ZBUFFER_CMP_LESS; }
    virtual void SetDepthCompare(const int& compare) { (void)compare; }
    virtual int IsColorWriteEnabled() { return 1; }
    virtual void EnableColorWrite(int on) { (void)on; }
    virtual void SetBlendSource(const int& source) { (void)source; }
    virtual int GetBlendSource() { return zRND_ALPHA_SOURCE_MATERIAL; }
    virtual void SetBlendFunc(const int& func) { (void)func; }
    virtual int GetBlendFunc() { return zRND_ALPHA_FUNC_MAT_DEFAULT; }
    virtual float GetBlendFactor() { return 1.0f; }
    virtual void SetBlendFactor(const float& factor) { (void)factor; }
    virtual void SetAlphaTestRef(int ref) { (void)ref; }
    virtual int GetAlphaTestRef() { return 0; }
    virtual int IsAlphaPolyCaching() { return 1; }
    virtual void SetAlphaPolyCaching(int on) { (void)on; }
    virtual int IsAlphaQueueNearlyFull() { return 0; }
    virtual void QueueAlphaPoly(zCPolygon* poly) { (void)poly; }
    virtual void FlushAlphaPolyQueue() {}
    virtual void SelectRenderMode(int mode) { (void)mode; }
    virtual int GetRenderMode() { return 0; }
    // Answers of the device (zTRnd_Capability); 0 for queries it does not know.
    virtual int QueryCapability(int query) { (void)query; return 0; }
    virtual void GetGuardBand(float& left, float& top, float& right, float& bottom) {
        (void)left; (void)top; (void)right; (void)bottom;
    }
    virtual void ResetOcclusionTest() {}
    virtual int GetOcclusionTestResult() { return 1; }

    // ---- textures and statistics ------------------------------------------------
    virtual zCTexture* NewTexture() = 0;
    virtual zCTexConGeneric* NewTextureConverter() { return nullptr; }
    // Video memory available for textures, in bytes.
    virtual uint32_t GetTextureMemoryTotal() = 0;
    virtual int CanUseTextureFormat(zTTexPixelFormat format) { (void)format; return 0; }
    virtual int HasHardwareTextureFormat(zTTexPixelFormat format) { (void)format; return 0; }
    virtual int GetTextureSizeLimit() { return 256; }
    virtual void CopyStatistics(zTRndStatistics& statistics) = 0;
    virtual void ResetStatistics() = 0;

    // ---- video buffers, devices and modes ---------------------------------------------
    virtual void Vid_Present(int flip, const zTRndRect* source, const zTRndRect* target) = 0;
    // which: 1 colour, 2 depth, anything else both.
    virtual void Vid_Clear(const zRGBA& color, int which) = 0;
    virtual int Vid_Lock(zTRndBufferDesc& desc) = 0;
    virtual int Vid_Unlock() = 0;
    virtual int Vid_IsLocked() = 0;
    virtual int Vid_GetFrontBufferCopy(zCTexConGeneric& converter) = 0;
    virtual int Vid_CountDevices() = 0;
    virtual int Vid_GetActiveDevice() = 0;
    virtual int Vid_SetDevice(int device) = 0;
    virtual int Vid_GetDeviceInfo(zSTRING& text, int device) = 0;
    virtual int Vid_CountModes() = 0;
    virtual int Vid_GetModeInfo(zTRndVideoMode& mode, int index) = 0;
    virtual int Vid_GetActiveModeNr() = 0;
    virtual int Vid_SetMode(int index, void* window = nullptr) = 0;
    // 0 full screen, 1 windowed (2 is taken like 1).
    virtual void Vid_SelectScreenMode(int mode) = 0;
    virtual int Vid_GetScreenMode() = 0;
    virtual void Vid_SetGammaCorrection(float gamma, float contrast, float brightness) = 0;
    virtual float Vid_GetGammaCorrection() = 0;
    virtual void UpdateDepthRange() = 0;
    virtual void Vid_OpenFrameAccess() = 0;
    virtual void ReservedOperation1(int value) = 0;
    virtual void ReservedOperation2(int value) = 0;

    // ---- device transforms, lights and stages -------------------------------------------
    // Device transform of a kind (zTRnd_TrafoType).
    virtual int SetTransform(int kind, const zMATRIX4* matrix) { (void)kind; (void)matrix; return 0; }
    // Device viewport in pixels.
    virtual int SetViewport(int x, int y, int width, int height) {
        (void)x; (void)y; (void)width; (void)height;
        return 0;
    }
    virtual int SetLight(int index, zTRndLight* light) { (void)index; (void)light; return 0; }
    virtual int GetCurrentMaterial(zTRndMaterial& material) { (void)material; return 0; }
    virtual int SetMaterial(const zTRndMaterial& material) { (void)material; return 0; }
    virtual int SetTexture(int stage, zCTexture* texture) { (void)stage; (void)texture; return 0; }
    virtual int SetTextureStageState(int stage, int state, uint32_t value) {
        (void)stage; (void)state; (void)value;
        return 0;
    }
    virtual int ApplyBlendFuncNow(int func) { (void)func; return 0; }
    virtual int ApplyRenderValue(int kind, uint32_t value) { (void)kind; (void)value; return 0; }
    virtual uint32_t GetRenderValue(int kind) { (void)kind; return 0; }
    virtual void QueueAlphaSortObject(zCRndAlphaSortObject* object) { (void)object; }
    virtual void FlushAlphaSortQueue() {}
    virtual int DrawVertexBuffer(zCVertexBuffer* buffer, int first, int count, const uint16_t* indices,
                                 int indexCount) = 0;
    virtual zCVertexBuffer* NewVertexBuffer() = 0;

    // ---- base operations (work through the operations above) -----------------
    // The blend function a name stands for: the first of "MAT_DEFAULT",
    // "NONE", "BLEND", "ADD", "SUB", "MUL2", "MUL" found in the text
    // (case-sensitive, anywhere); "NONE" when none is found.
    static int ParseBlendFuncName(const zSTRING& text);
    // Sets the mode of that depth nearest to the size (the first of equal
    // distances); 0 when no mode has that depth.
    int SetNearestVideoMode(int width, int height, int bpp, void* window = nullptr);
    // The descriptor row of a pixel format; an empty row outside 0..14.
    static zTTexPixelFormatDesc GetPixelFormatDesc(int format);
    // A textured rectangle in screen pixels, clipped to the screen; a tiled
    // texture is drawn tile by tile.
    void DrawScreenQuad(zCTexture* texture, const zVECTOR2& topLeft, const zVECTOR2& bottomRight, float z,
                        const zVECTOR2& uvTopLeft, const zVECTOR2& uvBottomRight, const zRGBA& color);
    // The farthest camera-space depth a screen polygon can stand at: its
    // buffer depth 65537/65536 x (1 - 1/z) is just below 1 there; past it the
    // polygon is clipped away.
    static constexpr float kFarthestScreenDepth = 65536.0f;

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
