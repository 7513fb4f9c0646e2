// The renderer over the graphics device: devices and video modes, the port
// (the rendering context of one size, depth, device and window mode with its
// default states and capability record), presenting, clearing, back-buffer
// access and the gamma ramp. Drawing goes through the same device.
#pragma once

#include "engine/foundation/zThread.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zRndD3D_Texture.h"
#include "engine/render/zVertexBuffer.h"
#include "platform/gfx/gfx.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// Serialises surface work of two threads (texture creation and locks on the
// loader thread, the present on the main thread).
class zCD3DSurfaceBusy {
public:
    void Enter();
    void Leave();
    bool IsBusy() const { return busy; }

private:
    zCCriticalSection section;
    volatile bool busy = false;
};
extern zCD3DSurfaceBusy zD3D_surfaceBusy;

// Holds the busy lock for a scope.
class zCD3DSurfaceBusyGuard {
public:
    zCD3DSurfaceBusyGuard() { zD3D_surfaceBusy.Enter(); }
    ~zCD3DSurfaceBusyGuard() { zD3D_surfaceBusy.Leave(); }
    zCD3DSurfaceBusyGuard(const zCD3DSurfaceBusyGuard&) = delete;
    zCD3DSurfaceBusyGuard& operator=(const zCD3DSurfaceBusyGuard&) = delete;
};

// One device found by the enumeration.
struct zTD3DDeviceInfo {
    zSTRING name;
    zSTRING description;
    zSTRING adapter;  // what Vid_GetDeviceInfo returns
    uint32_t hardware = 0;
    uint32_t driverIndex = 0;
    uint32_t driverHasId = 0;
    uint64_t deviceId = 0;
    uint64_t driverId = 0;
};

constexpr int zD3D_MAX_DEVICES = 64;
constexpr int zD3D_MAX_DRIVERS = 4;
constexpr int zD3D_MAX_MODES = 64;

struct zTD3DModeList {
    int32_t count = 0;
    struct Mode {
        int32_t width, height, bpp;
    } modes[zD3D_MAX_MODES];
};

// The device's capabilities as the port set-up records them.
struct zTD3DCaps {
    uint32_t videoMemoryTotal = 0;
    uint32_t videoMemoryFree = 0;
    int32_t smallestTextureSide = 0;
    int32_t largestTextureSide = 0;
    int32_t windowedPossible = 0;
    int32_t gammaAvailable = 0;
    int32_t multiTexture = 0;
    int32_t alwaysSet1 = 0;
    int32_t guardBandUsable = 0;
    float guardBandLeft = 0, guardBandRight = 0, guardBandTop = 0, guardBandBottom = 0;
    int32_t alwaysSet2 = 0;
    int32_t maxBlendStages = 0;
    int32_t simultaneousTextures = 0;
    int32_t alwaysSet3 = 0;
    int32_t hardwareTnL = 0;
    int32_t maxLights = 0;
    int32_t blendDiffuseAlpha = 0;
    int32_t stencil = 0;
};

enum zTD3DDepthKind : int32_t {
    zD3D_DEPTH_W32 = 0,
    zD3D_DEPTH_W24 = 1,
    zD3D_DEPTH_W16 = 2,
    zD3D_DEPTH_Z32 = 3,
    zD3D_DEPTH_Z24 = 4,
    zD3D_DEPTH_Z16 = 5,
    zD3D_DEPTH_OTHER = 6,
};

// Texture formats found on the device: slot 0 the 8-bit paletted format,
// slots 1 to 4 the 4-4-4-4, 5-6-5, 1-5-5-5 and 5-5-5 formats (bit count 0:
// not found), and one flag per compressed format DXT1 to DXT5.
struct zTD3DTexFormats {
    plat::gfx::PixelFormat slots[32];
    int32_t dxt[5] = {};
    int32_t paletted = 0;
};

class zCMaterial;

class zCRnd_D3D : public zCRenderer {
public:
    static constexpr uint32_t CACHE_NOT_SET = 0xFAFBFCFD;
    static constexpr uint32_t STAGE_NOT_SET = 0xFFFFFFFF;
    static constexpr uint32_t FOG_CACHE_NOT_SET = 0x1F1F1F1F;

    // Takes the device to draw through; null makes the OpenGL device.
    explicit zCRnd_D3D(std::unique_ptr<plat::gfx::Device> device = nullptr);
    ~zCRnd_D3D() override;

    plat::gfx::Device& GetDevice() { return *device; }

    // Trace lines ("X: ...") go to the log's debug text; a test may also
    // watch them here.
    static std::function<void(const zSTRING&)> traceHook;
    static void Trace(const zSTRING& text);

    // ---- devices and modes ------------------------------------------------------------
    void XD3D_EnumerateDevices();
    int XD3D_SetDevice(int deviceNr, int width, int height, int bpp, int windowMode);
    int XD3D_SetWindowMode(int width, int height, int bpp);
    void XD3D_RestoreDesktopMode();
    int XD3D_SetScreenMode(int width, int height, int bpp);

    int Vid_CountDevices() override { return deviceCount; }
    int Vid_GetActiveDevice() override { return activeDevice; }
    int Vid_SetDevice(int deviceNr) override;
    int Vid_GetDeviceInfo(zSTRING& text, int deviceNr) override;
    int Vid_CountModes() override;
    int Vid_GetModeInfo(zTRndVideoMode& mode, int index) override;
    int Vid_GetActiveModeNr() override { return activeModeNr; }
    int Vid_SetMode(int index, void* window = nullptr) override;
    void Vid_SelectScreenMode(int mode) override;
    int Vid_GetScreenMode() override { return windowMode; }

    // ---- the port -------------------------------------------------------------------------
    int XD3D_InitPort(int width, int height, int bpp, int deviceNr, int fullscreen);
    int XD3D_InitPerDX(int fullscreen, int width, int height, int bpp, int deviceNr);
    int XD3D_TestCapabilities();
    void XD3D_ClearDevice();
    // The dynamic buffer of transformed vertices the transparent queue fills;
    // made by the port set-up, gone with the port.
    zCVertexBufferDyn* GetDynamicVertexBuffer() const { return alphaBuffer.get(); }
    void CreateDynamicVertexBuffer();
    // Locked textures (lightmaps and others made at run time) survive a port
    // change as copies: the teardown saves them, the next set-up writes them
    // back in a format the new device takes. 1 when the texture was saved.
    int XD3D_TextureRescue(zCTex_D3D* texture);
    int XD3D_TextureRebuild();
    int XD3D_SetRenderState(uint32_t state, uint32_t value);
    int XD3D_CheckResult(int result, const char* text);

    // ---- presenting, clearing, back buffer, gamma ---------------------------------------------
    void Vid_Present(int flip, const zTRndRect* source, const zTRndRect* target) override;
    void Vid_Clear(const zRGBA& color, int which) override;
    int Vid_Lock(zTRndBufferDesc& desc) override;
    int Vid_Unlock() override;
    int Vid_IsLocked() override { return backBufferLocked; }
    int Vid_GetFrontBufferCopy(zCTexConGeneric& converter) override;
    void Vid_SetGammaCorrection(float gamma, float contrast, float brightness) override;
    float Vid_GetGammaCorrection() override { return gammaValue; }
    // The ramp of gamma, contrast and brightness (each 0.5 neutral).
    static plat::gfx::GammaRamp ComputeGammaRamp(float gamma, float contrast, float brightness);

    // ---- frames, states and drawing -----------------------------------------------------------
    void StartFrame() override;
    void FinishFrame() override {}
    void FlushPolyQueue() override { FlushAlphaSortQueue(); }
    void RenderPoly(zCPolygon* poly) override;
    void RenderLightmapPolys(zCPolygon** polys, int count) override;
    void DrawScreenLine(float x0, float y0, float x1, float y1, zRGBA color) override;
    void DrawScreenLineZ(float x0, float y0, float rhw0, float x1, float y1, float rhw1, zRGBA color) override;
    void PlotPixel(float x, float y, zRGBA color) override;
    void RenderScreenPoly(zCTexture* texture, zTRndScreenVertex* vertices, int count) override;
    void EnableFog(int on) override;
    int IsFogEnabled() override { return fogEnabled; }
    void EnableRadialFog(int on) override;
    int IsRadialFogActive() override { return radialFog && fogEnabled; }
    void SetFogRGB(const zRGBA& color) override;
    zRGBA GetFogRGB() override { return fogColor; }
    void SetFogDistances(float start, float end, int falloff) override;
    void GetFogDistances(float& start, float& end, int& falloff) override;
    int IsSurfaceLost() override { return surfaceLost; }
    void SetSurfaceLost(int lost) override { surfaceLost = lost; }
    int GetAmbientColorSync() override { return ambientSync; }
    void SetAmbientColorSync(int on) override { ambientSync = on; }
    void EnableTextureWrap(int on) override { texWrap = on; }
    int IsTextureWrapEnabled() override { return texWrap; }
    void EnableBilinearFilter(int on) override;
    int IsBilinearFilterEnabled() override { return bilinearFilter; }
    void EnableDither(int on) override { dither = on; }
    int IsDitherEnabled() override { return dither; }
    void SetZBufferMode(const int& mode) override;
    int IsDepthWriteEnabled() override { return depthWrite; }
    void EnableDepthWrite(int on) override;
    void SetDepthBias(int bias) override;
    int GetDepthBias() override { return depthBias; }
    int GetDepthCompare() override { return depthCompare; }
    void SetDepthCompare(const int& compare) override;
    int IsColorWriteEnabled() override { return colorWrite; }
    void EnableColorWrite(int) override { colorWrite = 1; }
    void SetBlendSource(const int& source) override { blendSource = source; }
    int GetBlendSource() override { return blendSource; }
    void SetBlendFunc(const int& func) override { blendFunc = func; }
    int GetBlendFunc() override { return blendFunc; }
    float GetBlendFactor() override { return blendFactor; }
    void SetBlendFactor(const float& factor) override { blendFactor = factor; }
    void SetAlphaTestRef(int ref) override { alphaReference = ref; }
    int GetAlphaTestRef() override { return alphaReference; }
    int IsAlphaPolyCaching() override { return alphaPolyCaching; }
    void SetAlphaPolyCaching(int on) override { alphaPolyCaching = on; }
    int IsAlphaQueueNearlyFull() override { return nearlyFull; }
    void QueueAlphaPoly(zCPolygon* poly) override;
    void FlushAlphaPolyQueue() override;
    void SelectRenderMode(int mode) override;
    int GetRenderMode() override { return renderMode; }
    int QueryCapability(int query) override;
    void GetGuardBand(float& left, float& top, float& right, float& bottom) override;
    int GetOcclusionTestResult() override { return 0; }
    // A new device texture (zRndD3D_Texture.h).
    zCTexture* NewTexture() override;
    // The free video memory where the device reports it, else the total.
    uint32_t GetTextureMemoryTotal() override {
        return caps.videoMemoryFree ? caps.videoMemoryFree : caps.videoMemoryTotal;
    }
    int CanUseTextureFormat(zTTexPixelFormat format) override;
    // A software converter (zTexConvert); the caller deletes it.
    zCTexConGeneric* NewTextureConverter() override;
    // 1 for the 16-bit formats, and for DXT1 and DXT3 when the device reported them.
    int HasHardwareTextureFormat(zTTexPixelFormat format) override;
    int GetTextureSizeLimit() override { return caps.largestTextureSide ? caps.largestTextureSide : 256; }
    void CopyStatistics(zTRndStatistics& statistics) override;
    void ResetStatistics() override;
    void UpdateDepthRange() override;
    void Vid_OpenFrameAccess() override {}
    void ReservedOperation1(int) override {}
    void ReservedOperation2(int) override {}
    int SetTransform(int kind, const zMATRIX4* matrix) override;
    int SetViewport(int x, int y, int width, int height) override;
    int SetLight(int index, zTRndLight* light) override;
    int SetMaterial(const zTRndMaterial& material) override;
    int GetCurrentMaterial(zTRndMaterial& material) override {
        material = currentMaterial;
        return 1;
    }
    int SetTexture(int stage, zCTexture* texture) override;
    int SetTextureStageState(int stage, int state, uint32_t value) override;
    int ApplyBlendFuncNow(int func) override;
    int ApplyRenderValue(int kind, uint32_t value) override;
    uint32_t GetRenderValue(int kind) override { return kind == 0 ? renderValue0 : kind == 1 ? renderValue1 : 0; }
    void QueueAlphaSortObject(zCRndAlphaSortObject* object) override;
    void FlushAlphaSortQueue() override;
    int DrawVertexBuffer(zCVertexBuffer* buffer, int first, int count, const uint16_t* indices,
                         int indexCount) override;
    zCVertexBuffer* NewVertexBuffer() override;

    // Binds a device texture to a stage unless it is bound there already.
    int BindDeviceTexture(int stage, plat::gfx::TextureId texture);
    // Uploads what a device texture's levels got since their last upload
    // now; 1 when done.
    int PrepareDeviceTexture(plat::gfx::TextureId texture);
    // The texture set on a stage through the interface (or by drawing).
    zCTexture* GetStageTexture(int stage) const { return stage >= 0 && stage < 4 ? stageTexture[stage] : nullptr; }
    void GetDepthMapping(float& a, float& b) const { a = depthScaleA, b = depthOffsetB; }
    float GetFarValue() const { return farValue; }
    float GetBucketScale() const { return bucketScale; }
    int GetNumAlphaPolys() const { return numAlphaPolys; }
    int GetRenderValueStored() const { return static_cast<int>(renderValue0); }
    // The count of started frames (textures compare their stamps with it).
    static uint32_t renderFrameNumber;
    // The renderer whose device the device textures live on (the last one
    // made and not yet destroyed), and the thread that may touch its device.
    static zCRnd_D3D* activeRenderer;
    std::thread::id GetOwnerThread() const { return ownerThread; }
    // Counts a texture bound for the first time in this frame.
    // Counts a device texture once per frame in the statistics' textures used.
    void CountTextureUse(plat::gfx::TextureId texture) {
        if (!texture) return;
        if (texture >= boundFrameOf.size()) boundFrameOf.resize(static_cast<size_t>(texture) + 1, ~0u);
        if (boundFrameOf[texture] == renderFrameNumber) return;
        boundFrameOf[texture] = renderFrameNumber;
        ++stats.numTexturesUsed;
    }
    // Reports of a full transparent pool given in this run (at most one).
    static int alphaPoolFullReports;
    // Forgets that a projection was given (the depth mapping follows the far value again).
    static void ResetProjectionGiven() { projectionGiven = 0; }

    // Transparent polygon records, 8 corners each.
    struct AlphaVertex {
        float x, y, z, rhw;
        uint32_t color;
        float u, v;
    };
    static_assert(sizeof(AlphaVertex) == 28);
    class zD3D_alphaPoly : public zCRndAlphaSortObject {
    public:
        void Draw(int index) override;
        int IsAlphaPoly() override { return 1; }

        zCRnd_D3D* renderer = nullptr;
        int32_t blendFunc = 0;
        zCTexture* texture = nullptr;
        int32_t wrap = 1;
        int32_t depthCompare = 2;
        int32_t numVert = 0;
        int32_t depthBias = 0;
        AlphaVertex verts[8];
    };
    static constexpr int MAX_ALPHA_POLYS = 2048;
    static constexpr int NEARLY_FULL = 1748;
    static constexpr int MAX_BATCH_VERTS = 1024;
    static constexpr int MAX_IMMEDIATE_VERTS = 58;
    static constexpr int MAX_OUTLINE_VERTS = 43;

    // Renderer state read by the port and the tests.
    const zTD3DCaps& GetCaps() const { return caps; }
    const plat::gfx::Identifier& GetIdentifier() const { return identifier; }
    const zTD3DTexFormats& GetTexFormats() const { return texFormats; }
    int32_t GetDepthKind() const { return depthKind; }
    int32_t UsesWBuffer() const { return wBuffer; }
    int32_t GetPortDevice() const { return portDevice; }
    uint32_t GetCachedRenderState(uint32_t state) const {
        return state < plat::gfx::RS_COUNT ? renderStateCache[state] : CACHE_NOT_SET;
    }
    uint32_t GetCachedStageState(int stage, int state) const {
        return stage >= 0 && stage < 4 && state >= 0 && state < 24 ? stageStateCache[stage][state] : CACHE_NOT_SET;
    }
    const zTD3DDeviceInfo& GetDeviceRecord(int index) const { return deviceInfo[index]; }
    const zTD3DModeList& GetModeList(int index) const { return modeLists[index]; }

private:
    void Enumerate(int wanted);
    void FatalInit(const zSTRING& text, int line);
    void VendorWorkarounds(bool depthWriteWorks);

    std::unique_ptr<plat::gfx::Device> device;
    // The frame each device texture was last bound in (by texture id).
    std::vector<uint32_t> boundFrameOf;
    std::thread::id ownerThread;

    // devices and modes
    zTD3DDeviceInfo deviceInfo[zD3D_MAX_DEVICES];
    zTD3DModeList modeLists[zD3D_MAX_DRIVERS];
    int32_t activeModeNr = 0;
    int32_t activeDevice = 0;
    int32_t deviceCount = 1;
    int32_t windowMode = 0;
    int32_t deviceInitialised = 0;
    int32_t requestedWidth = 0, requestedHeight = 0, requestedBpp = 0;
    int32_t portDevice = -1;
    int32_t portWindowed = 0;
    int32_t portWidth = 0, portHeight = 0, portBpp = 0;
    void* modeWindow = nullptr;
    void* contextWindow = nullptr;
    int32_t requestedDevice = 0;

    // the port
    float gammaValue = 0.45f;
    int32_t paletteFormat = 0;
    zTD3DCaps caps;
    plat::gfx::Identifier identifier;
    int32_t wBuffer = 0;
    int32_t depthKind = zD3D_DEPTH_OTHER;
    int32_t alphaTestSupported = 0;
    int32_t backBufferLocked = 0;
    int32_t rescue = 0;
    std::vector<zCTex_D3D::RescueRecord> savedTextures;  // each holds a reference to its texture
    int32_t inScene = 0;
    int32_t ambientSync = 0;
    int32_t anisotropic = 0;
    zTD3DTexFormats texFormats;

    // render module state
    struct ImmediateVertex {
        float x, y, z, rhw;
        uint32_t diffuse, specular;
        float u, v;
    };
    static_assert(sizeof(ImmediateVertex) == 32);
    void SendFogStates();
    bool MaterialChange(zCPolygon* poly);
    void ApplyDepthCompare();
    void ApplyAddress(int wrap);
    bool FillVertices(zCPolygon* poly, ImmediateVertex* out, int n);
    void DrawLightmapPass(zCPolygon* poly, ImmediateVertex* verts, int n);
    void DrawFanOrOutline(ImmediateVertex* v, int n, bool outline);
    void QueueForBlending(zCPolygon* poly, zCMaterial* material, zD3D_alphaPoly* record);
    bool FillAlphaRecord(zCPolygon* poly, zCMaterial* material, zD3D_alphaPoly& record);
    void DrawAlphaRecord(zD3D_alphaPoly& record);
    int DrawVB(zCVertexBuffer* buffer, int primitive, int first, int count, const uint16_t* indices, int indexCount,
               const char* failText);
    int WireframeOverlay(zCVertexBuffer* buffer, int primitive, int first, int count, const uint16_t* indices,
                         int indexCount);
    void DetachVertexBuffers();
    void ReleaseVertexBuffers();
    void RecreateVertexBuffers();

    int32_t texWrap = 1;
    int32_t dither = 1;
    int32_t fogDisabled = 0;
    int32_t blendFunc = zRND_ALPHA_FUNC_MAT_DEFAULT;
    int32_t blendSource = 0;
    float blendFactor = 1.0f;
    int32_t colorWrite = 1;
    int32_t depthCompare = zRND_ZBUFFER_CMP_LESS;
    int32_t depthWrite = 1;
    int32_t depthBias = 0;
    int32_t selectedStage0Op = 0;
    float farValue = 2.0f, nearValue = 0.25f;
    float depthScaleA = 1.0f, depthOffsetB = 0.0f;
    static int32_t projectionGiven;
    zCMaterial* lastMaterial = nullptr;
    int32_t renderMode = 0;
    std::unique_ptr<zD3D_alphaPoly[]> alphaPolys;
    int32_t numAlphaPolys = 0;
    zCRndAlphaSortObject* buckets[256] = {};
    float bucketScale = 1.0f;
    uint32_t renderValue0 = 0, renderValue1 = 0;
    int32_t nearlyFull = 0;
    zCTexture* stageTexture[4] = {};
    plat::gfx::TextureId stageDeviceTex[4] = {};
    int32_t alphaPolyCaching = 1;
    zD3D_alphaPoly* unsortedHead = nullptr;
    zD3D_alphaPoly* unsortedTail = nullptr;
    int32_t savedFillMode = 0;
    // The open batch of transparent polygons.
    std::unique_ptr<zCVertexBufferDyn> alphaBuffer;
    struct {
        bool open = false;
        int first = 0, planned = 0, filled = 0;
        AlphaVertex* memory = nullptr;
    } batch;
    static uint32_t ambientLightIndex;

    // render module state the port sets up
    std::array<uint32_t, plat::gfx::RS_COUNT> renderStateCache{};
    uint32_t stageStateCache[4][24] = {};
    uint32_t depthFunction = plat::gfx::CMP_LESSEQUAL;
    int32_t alphaReference = 176;
    int32_t fogEnabled = 0;
    int32_t radialFog = 0;
    zRGBA fogColor{0, 0, 0, 255};
    float fogStart = 0, fogEnd = 0;
    int32_t fogFalloff = 0;
    int32_t surfaceLost = 0;
    int32_t bilinearFilter = 1;
    zTRndMaterial currentMaterial;
    zTRndStatistics stats;
};
