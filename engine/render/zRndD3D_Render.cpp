// Frame, state and 2-D drawing operations of the renderer that the port
// set-up and the screen views use.
#include "engine/render/zRndD3D.h"

#include "engine/frame/zDisplay.h"

#include <cstring>

using namespace plat::gfx;

namespace {

uint32_t FloatBits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

struct ScreenVertex {
    float x, y, z, rhw;
    uint32_t diffuse;
};

}  // namespace

void zCRnd_D3D::StartFrame() {
    RecordFrameTime();
    stats = zTRndStatistics();
}

void zCRnd_D3D::RenderPoly(zCPolygon*) {}

void zCRnd_D3D::EnableFog(int on) {
    fogEnabled = on ? 1 : 0;
    if (!device->HasContext()) return;
    if (fogEnabled) {
        XD3D_SetRenderState(RS_FOGCOLOR, fogColor.GetPacked() & 0x00FFFFFF);
        if (fogRadialConfigured) {
            XD3D_SetRenderState(RS_FOGVERTEXMODE, FOG_LINEAR);
            XD3D_SetRenderState(RS_RANGEFOGENABLE, radialFog ? 1 : 0);
        } else {
            XD3D_SetRenderState(RS_FOGTABLEMODE, FOG_LINEAR);
        }
        XD3D_SetRenderState(RS_FOGSTART, FloatBits(fogStart));
        XD3D_SetRenderState(RS_FOGEND, FloatBits(fogEnd));
    }
    XD3D_SetRenderState(RS_FOGENABLE, fogEnabled);
}

void zCRnd_D3D::SetFogRGB(const zRGBA& color) {
    fogColor = color;
    if (fogEnabled && device->HasContext()) XD3D_SetRenderState(RS_FOGCOLOR, color.GetPacked() & 0x00FFFFFF);
}

void zCRnd_D3D::SetFogDistances(float start, float end, int falloff) {
    fogStart = start;
    fogEnd = end;
    fogFalloff = falloff;
    if (fogEnabled && device->HasContext()) {
        XD3D_SetRenderState(RS_FOGSTART, FloatBits(start));
        XD3D_SetRenderState(RS_FOGEND, FloatBits(end));
    }
}

void zCRnd_D3D::GetFogDistances(float& start, float& end, int& falloff) {
    start = fogStart;
    end = fogEnd;
    falloff = fogFalloff;
}

int zCRnd_D3D::SetMaterial(const zTRndMaterial& m) {
    currentMaterial = m;
    Material dm;
    dm.diffuse[0] = m.diffuseR, dm.diffuse[1] = m.diffuseG, dm.diffuse[2] = m.diffuseB, dm.diffuse[3] = m.diffuseA;
    dm.ambient[0] = m.ambientR, dm.ambient[1] = m.ambientG, dm.ambient[2] = m.ambientB, dm.ambient[3] = m.ambientA;
    return device->SetMaterial(dm) >= 0 ? 1 : 0;
}

int zCRnd_D3D::SetTexture(int stage, zCTexture* texture) {
    if (stage < 0 || stage >= 4) return 0;
    // Device textures of texture resources are bound by the texture code.
    if (!texture) return device->SetTexture(stage, 0) >= 0 ? 1 : 0;
    return 0;
}

int zCRnd_D3D::SetTextureStageState(int stage, int state, uint32_t value) {
    if (stage < 0 || stage >= 4 || state < 0 || state >= zRND_TSS_COUNT) return 0;
    uint32_t deviceValue = value;
    switch (state) {
    case zRND_TSS_COLOROP:
    case zRND_TSS_ALPHAOP:
        deviceValue = value + 1;
        break;
    case zRND_TSS_COLORARG1:
    case zRND_TSS_COLORARG2:
    case zRND_TSS_ALPHAARG1:
    case zRND_TSS_ALPHAARG2: {
        static const uint32_t args[6] = {TA_CURRENT, TA_DIFFUSE, TA_SELECTMASK, TA_TEXTURE, TA_TFACTOR, TA_SPECULAR};
        deviceValue = value < 6 ? args[value] : value;
        break;
    }
    default:
        break;
    }
    if (stageStateCache[stage][state] == deviceValue) return 1;
    if (device->SetTextureStageState(stage, static_cast<uint32_t>(state) + 1, deviceValue) < 0) return 0;
    stageStateCache[stage][state] = deviceValue;
    return 1;
}

void zCRnd_D3D::DrawScreenLine(float x0, float y0, float x1, float y1, zRGBA color) {
    if (!device->HasContext() || surfaceLost) return;
    const ScreenVertex v[2] = {{x0, y0, 0.0f, 1.0f, color.GetPacked()}, {x1, y1, 0.0f, 1.0f, color.GetPacked()}};
    SetTextureStageState(0, zRND_TSS_COLOROP, zRND_TOP_SELECTARG2);
    SetTextureStageState(0, zRND_TSS_COLORARG2, zRND_TA_DIFFUSE);
    device->SetTexture(0, 0);
    device->DrawPrimitive(PRIM_LINELIST, VF_XYZRHW | VF_DIFFUSE, v, 2, nullptr, 0);
}

void zCRnd_D3D::PlotPixel(float x, float y, zRGBA color) {
    if (!device->HasContext() || surfaceLost) return;
    const ScreenVertex v = {x, y, 0.0f, 1.0f, color.GetPacked()};
    SetTextureStageState(0, zRND_TSS_COLOROP, zRND_TOP_SELECTARG2);
    SetTextureStageState(0, zRND_TSS_COLORARG2, zRND_TA_DIFFUSE);
    device->SetTexture(0, 0);
    device->DrawPrimitive(PRIM_POINTLIST, VF_XYZRHW | VF_DIFFUSE, &v, 1, nullptr, 0);
}
