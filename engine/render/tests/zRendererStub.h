// A renderer that draws nothing: tests derive their recording renderers from
// it and override only what they look at.
#pragma once

#include "engine/render/zRenderer.h"

// Each override does nothing or returns a fixed value, so a derived class replaces just the calls
// it wants to observe while the code of zCRenderer runs against the rest. No state is kept:
// Vid_SelectScreenMode, for one, does not change what Vid_GetScreenMode returns.
class zCRendererStub : public zCRenderer {
public:
    void StartFrame() override {}
    void FinishFrame() override {}
    void FlushPolyQueue() override {}
    void RenderPoly(zCPolygon*) override {}
    void DrawScreenLine(float, float, float, float, zRGBA) override {}
    void PlotPixel(float, float, zRGBA) override {}
    void EnableFog(int) override {}
    void EnableRadialFog(int) override {}
    void SetFogRGB(const zRGBA&) override {}
    void SetFogDistances(float, float, int) override {}
    void EnableBilinearFilter(int) override {}
    int IsBilinearFilterEnabled() override { return 0; }
    // A null pointer, not a dummy object: a test that needs a texture has to override this.
    zCTexture* NewTexture() override { return nullptr; }
    uint32_t GetTextureMemoryTotal() override { return 0; }
    void CopyStatistics(zTRndStatistics&) override {}
    void ResetStatistics() override {}
    void Vid_Present(int, const zTRndRect*, const zTRndRect*) override {}
    void Vid_Clear(const zRGBA&, int) override {}
    // The lock reports 0 and leaves the descriptor as the caller passed it, so there is no buffer
    // to read from it.
    int Vid_Lock(zTRndBufferDesc&) override { return 0; }
    int Vid_Unlock() override { return 0; }
    int Vid_IsLocked() override { return 0; }
    int Vid_GetFrontBufferCopy(zCTexConGeneric&) override { return 0; }
    int Vid_CountDevices() override { return 1; }
    int Vid_GetActiveDevice() override { return 0; }
    int Vid_SetDevice(int) override { return 0; }
    int Vid_GetDeviceInfo(zSTRING&, int) override { return 0; }
    // With no modes to offer, SetNearestVideoMode returns 0 until a derived class overrides the
    // mode calls.
    int Vid_CountModes() override { return 0; }
    int Vid_GetModeInfo(zTRndVideoMode&, int) override { return 0; }
    int Vid_GetActiveModeNr() override { return 0; }
    int Vid_SetMode(int, void*) override { return 0; }
    void Vid_SelectScreenMode(int) override {}
    int Vid_GetScreenMode() override { return 1; }
    void Vid_SetGammaCorrection(float, float, float) override {}
    float Vid_GetGammaCorrection() override { return 0.5f; }
    void UpdateDepthRange() override {}
    void Vid_OpenFrameAccess() override {}
    void ReservedOperation1(int) override {}
    void ReservedOperation2(int) override {}
    int DrawVertexBuffer(zCVertexBuffer*, int, int, const uint16_t*, int) override { return 0; }
    zCVertexBuffer* NewVertexBuffer() override { return nullptr; }
};
