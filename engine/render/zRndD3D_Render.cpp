// The renderer's frame start, cached states, fog, depth and blending,
// transforms, lights, polygons, the transparent queues, screen drawing and
// vertex buffers.
//
// Every render and stage state goes through the caches: a state equal to
// the cached value costs no device call, a failed device call leaves the
// cache as it was so that the next request tries again.
#include "engine/render/zRndD3D.h"
#include "engine/render/zRndD3D_Texture.h"

#include "engine/foundation/zError.h"
#include "engine/frame/zDisplay.h"
#include "engine/mesh/zMaterial.h"
#include "engine/render/zCamera.h"
#include "engine/render/zLightMap.h"
#include "engine/render/zRndD3D_VertexBuffer.h"
#include "engine/spatial/zPolygon.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace plat::gfx;

// Moves on by one with each StartFrame and is static, so the count is shared by the whole class
// and not kept per renderer.
uint32_t zCRnd_D3D::renderFrameNumber = 0;
zCRnd_D3D* zCRnd_D3D::activeRenderer = nullptr;
// Becomes 1 once SetTransform has been given a projection matrix. StartFrame then stops deriving
// depthScaleA and depthOffsetB from the near and far values, which would overwrite those taken
// from the matrix.
int32_t zCRnd_D3D::projectionGiven = 0;
// The light slot that holds the ambient light, with 0xFFFF for none. SetLight compares slots
// against it, so that clearing or reusing the slot also takes back the ambient colour.
uint32_t zCRnd_D3D::ambientLightIndex = 0xFFFF;
// Raised when QueueForBlending first finds the pool full. Further polygons are then dropped
// without another report, which would otherwise come once per polygon.
int zCRnd_D3D::alphaPoolFullReports = 0;

namespace {

// Render states are 32-bit integers, so a float travels as its raw bits: 1.0f is sent as
// 0x3F800000, not as 1. The memcpy reads the bits without breaking the aliasing rules that a
// pointer cast would.
uint32_t FloatBits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// The device reads this as raw memory by kScreenLayout, so the order of the fields is fixed:
// position with rhw, diffuse colour, one pair of texture coordinates. A change here needs the same
// change in the layout.
struct ScreenVertex {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u, v;
};

// Unlike the two layouts below it carries a specular colour, which FillVertices sets to 0 for
// every corner.
constexpr uint32_t kImmediateLayout = VF_XYZRHW | VF_DIFFUSE | VF_SPECULAR | VF_TEX(1);
constexpr uint32_t kAlphaLayout = VF_XYZRHW | VF_DIFFUSE | VF_TEX(1);
constexpr uint32_t kScreenLayout = VF_XYZRHW | VF_DIFFUSE | VF_TEX(1);
// Names the same fields as kAlphaLayout, in the flags of the vertex buffer class. DrawAlphaRecord
// writes AlphaVertex records straight into the locked buffer, so format, layout and struct have to
// agree.
constexpr uint32_t kAlphaBufferFormat = zVBUFFER_VERTFORMAT_XYZRHW | zVBUFFER_VERTFORMAT_COLOR | zVBUFFER_VERTFORMAT_TEXUV1;

// The scratch index list of closed outlines.
uint16_t outlineIndices[44];

// Puts alpha in the top byte, then red, green and blue: 255, 128, 0 with alpha 255 gives
// 0xFFFF8000. Each channel is masked and not clamped, so 256 turns into 0; a caller whose values
// may pass 255 has to clamp them first, as RenderScreenPoly does with alpha.
uint32_t Pack(int r, int g, int b, int a) {
    return (static_cast<uint32_t>(a & 255) << 24) | (static_cast<uint32_t>(r & 255) << 16) |
           (static_cast<uint32_t>(g & 255) << 8) | static_cast<uint32_t>(b & 255);
}

// Any value without a case of its own, less-or-equal included, becomes CMP_LESSEQUAL, so the
// result is a valid device function for every input.
uint32_t D3DDepthFunc(int compare) {
    switch (compare) {
    case zRND_ZBUFFER_CMP_ALWAYS: return CMP_ALWAYS;
    case zRND_ZBUFFER_CMP_NEVER: return CMP_NEVER;
    case zRND_ZBUFFER_CMP_LESS: return CMP_LESS;
    default: return CMP_LESSEQUAL;
    }
}

// 0 stands for a kind with no device counterpart; DrawVertexBuffer refuses to draw on it.
int DevicePrimitive(int kind) {
    switch (kind) {
    case zVBUFFER_PT_TRIANGLELIST: return PRIM_TRIANGLELIST;
    case zVBUFFER_PT_TRIANGLESTRIP: return PRIM_TRIANGLESTRIP;
    case zVBUFFER_PT_TRIANGLEFAN: return PRIM_TRIANGLEFAN;
    case zVBUFFER_PT_POINTLIST: return PRIM_POINTLIST;
    case zVBUFFER_PT_LINELIST: return PRIM_LINELIST;
    case zVBUFFER_PT_LINESTRIP: return PRIM_LINESTRIP;
    default: return 0;
    }
}

// Gives 0 when either clip list is missing, so the callers' test for fewer than three corners also
// keeps them from reading a null list.
int ClipCount(const zCPolygon* poly) {
    return poly->clipVertList && poly->clipFeatList ? poly->numClipVert : 0;
}

}  // namespace

// ---- frames -----------------------------------------------------------------------------------

void zCRnd_D3D::StartFrame() {
    ++renderFrameNumber;
    zD3D_FreeDeferredSurfaces();
    ResetStatistics();
    // Only the list heads are dropped. The queue does not own its objects, so nothing is freed,
    // and whatever was queued but not flushed is simply not drawn.
    std::fill(std::begin(buckets), std::end(buckets), nullptr);
    // The far distance feeds both the sort buckets and the depth range below, so it has to be
    // settled first. With no active camera 65535 is used, and a short camera range is raised to
    // 500.
    farValue = zCViewCamera::activeCam ? zCViewCamera::activeCam->GetFarClipDistance() : 65535.0f;
    if (farValue < 500.0f) farValue = 500.0f;
    // Spreads the depths from 0 to farValue over the 256 buckets. With farValue 1000 the scale is
    // 0.256, so a depth of 500 lands in bucket 128. A depth of exactly 1000 gives 256, which
    // QueueAlphaSortObject holds at 255.
    bucketScale = 256.0f / farValue;
    if (!projectionGiven) UpdateDepthRange();
    RecordFrameTime();
    // Stage 0 starts each frame as texture times current colour, which on the first stage is the
    // diffuse colour. Disabling stage 1 ends the chain there, so states left on later stages have
    // no effect.
    SetTextureStageState(0, zRND_TSS_COLOROP, zRND_TOP_MODULATE);
    SetTextureStageState(0, zRND_TSS_COLORARG1, zRND_TA_TEXTURE);
    SetTextureStageState(0, zRND_TSS_COLORARG2, zRND_TA_CURRENT);
    SetTextureStageState(1, zRND_TSS_COLOROP, zRND_TOP_DISABLE);
    SetDepthBias(0);
}

// Finds A and B so that A + B / z is 0 at the near value and 1 at the far value. For near 1 and
// far 1001, A is 1.001 and B is -1.001: z = 1 gives 0, z = 1001 gives 1.001 - 0.001 = 1. Equal
// near and far values would divide by zero, so the old pair is kept.
void zCRnd_D3D::UpdateDepthRange() {
    const float d = farValue - nearValue;
    if (d == 0.0f) return;
    depthScaleA = farValue / d;
    depthOffsetB = -(farValue * nearValue) / d;
}

void zCRnd_D3D::ResetStatistics() {
    stats = zTRndStatistics();
}

// The three texture figures are handed out as -1 in the copy, whatever the running statistics
// hold.
void zCRnd_D3D::CopyStatistics(zTRndStatistics& s) {
    s = stats;
    s.texMemUsed = s.texMemFetched = s.numTexturesFetched = -1;
}

// ---- fog --------------------------------------------------------------------------------------------

void zCRnd_D3D::SendFogStates() {
    // fogDisabled outranks fogEnabled. When fog is off only the enable state is sent; the rest can
    // wait, because EnableFog comes through here again when it turns fog on.
    if (fogDisabled || !fogEnabled) {
        XD3D_SetRenderState(RS_FOGENABLE, 0);
        return;
    }
    XD3D_SetRenderState(RS_FOGENABLE, 1);
    // Radial fog is worked out per vertex from the true distance to the viewer, hence the vertex
    // mode together with RS_RANGEFOGENABLE. Plain fog uses the table mode, which works per pixel
    // from depth.
    XD3D_SetRenderState(radialFog ? RS_FOGVERTEXMODE : RS_FOGTABLEMODE, FOG_LINEAR);
    XD3D_SetRenderState(RS_FOGCOLOR, fogColor.GetPacked() & 0x00FFFFFF);
    XD3D_SetRenderState(RS_FOGSTART, FloatBits(fogStart));
    XD3D_SetRenderState(RS_FOGEND, FloatBits(fogEnd));
    XD3D_SetRenderState(RS_RANGEFOGENABLE, radialFog ? 1 : 0);
}

// The argument is brought to 0 or 1 first because it is compared with fogEnabled, where 2 would
// look like a change. An unchanged request returns without sending anything, so code that alters
// radialFog has to switch fog off and on again to get the new mode to the device.
void zCRnd_D3D::EnableFog(int on) {
    on = on ? 1 : 0;
    if (on == fogEnabled) return;
    fogEnabled = on;
    // The wish is still recorded in fogEnabled although nothing is turned on, so callers that save
    // and restore it keep working while fog is disabled.
    if (fogDisabled) {
        XD3D_SetRenderState(RS_FOGENABLE, 0);
        return;
    }
    if (on) {
        SendFogStates();
        return;
    }
    // The mode to reset is chosen by the present value of radialFog. The drawing methods therefore
    // call EnableFog(0) before they change the flag, so that the mode in use is the one cleared.
    if (radialFog) {
        XD3D_SetRenderState(RS_RANGEFOGENABLE, 0);
        XD3D_SetRenderState(RS_FOGVERTEXMODE, FOG_NONE);
    } else {
        XD3D_SetRenderState(RS_FOGTABLEMODE, FOG_NONE);
    }
    XD3D_SetRenderState(RS_FOGENABLE, 0);
}

// Ends with fog on, even if it was off before, unless fogDisabled is set, when it ends off. The
// call with 0 is what makes the call with 1 take effect, since EnableFog ignores a request equal
// to the current state.
void zCRnd_D3D::EnableRadialFog(int on) {
    radialFog = on ? 1 : 0;
    EnableFog(0);
    if (!fogDisabled) EnableFog(1);
}

void zCRnd_D3D::SetFogRGB(const zRGBA& color) {
    fogColor = color;
    XD3D_SetRenderState(RS_FOGCOLOR, color.GetPacked() & 0x00FFFFFF);
}

// The distances are sent at once, even while fog is off, and also stored so that SendFogStates can
// send them again. The falloff is only stored for GetFogDistances; the mode sent is linear
// whatever its value.
void zCRnd_D3D::SetFogDistances(float start, float end, int falloff) {
    fogStart = start;
    fogEnd = end;
    fogFalloff = falloff;
    XD3D_SetRenderState(RS_FOGSTART, FloatBits(start));
    XD3D_SetRenderState(RS_FOGEND, FloatBits(end));
    if (radialFog) {
        XD3D_SetRenderState(RS_FOGVERTEXMODE, FOG_LINEAR);
        XD3D_SetRenderState(RS_RANGEFOGENABLE, 1);
    } else {
        XD3D_SetRenderState(RS_FOGTABLEMODE, FOG_LINEAR);
    }
}

void zCRnd_D3D::GetFogDistances(float& start, float& end, int& falloff) {
    start = fogStart;
    end = fogEnd;
    falloff = fogFalloff;
}

// ---- depth, blending, filters ----------------------------------------------------------------------

void zCRnd_D3D::SetZBufferMode(const int& mode) {
    // Only mode 1 turns depth testing on, as a W buffer if wBuffer is set and as a Z buffer
    // otherwise. Every other mode turns it off.
    XD3D_SetRenderState(RS_ZENABLE, mode == 1 ? (wBuffer ? ZB_USEW : ZB_TRUE) : ZB_FALSE);
    zBufferMode = mode;
}

// Keeps the engine's value and its device translation in step. MaterialChange and the flush
// methods go back to these members after a pass has used a depth function of its own.
void zCRnd_D3D::SetDepthCompare(const int& compare) {
    depthCompare = compare;
    depthFunction = D3DDepthFunc(compare);
    XD3D_SetRenderState(RS_ZFUNC, depthFunction);
}

// Puts the chosen comparison back after code that wrote RS_ZFUNC directly, such as the
// alpha-tested branch of MaterialChange. If nothing had changed it, the state cache absorbs the
// call.
void zCRnd_D3D::ApplyDepthCompare() { SetDepthCompare(depthCompare); }

// depthWrite is the setting that others return to. Passes that need a different value write
// RS_ZWRITEENABLE alone and leave the member untouched, so it can be restored from here.
void zCRnd_D3D::EnableDepthWrite(int on) {
    depthWrite = on;
    XD3D_SetRenderState(RS_ZWRITEENABLE, on ? 1 : 0);
}

// The member changes only when the device took the state; after a failure the same bias is still
// seen as new and is sent again.
void zCRnd_D3D::SetDepthBias(int bias) {
    if (bias == depthBias) return;
    if (XD3D_SetRenderState(RS_ZBIAS, static_cast<uint32_t>(bias))) depthBias = bias;
}

// When on, the mip filter is linear as well, so changes between mip levels are blended too. The
// anisotropic flag replaces only the magnifying and minifying filters.
void zCRnd_D3D::EnableBilinearFilter(int on) {
    bilinearFilter = on;
    if (on) {
        SetTextureStageState(0, zRND_TSS_MAGFILTER, anisotropic ? TFG_ANISOTROPIC : TFG_LINEAR);
        SetTextureStageState(0, zRND_TSS_MINFILTER, anisotropic ? TFN_ANISOTROPIC : TFN_LINEAR);
        SetTextureStageState(0, zRND_TSS_MIPFILTER, TFP_LINEAR);
    } else {
        SetTextureStageState(0, zRND_TSS_MAGFILTER, TFG_POINT);
        SetTextureStageState(0, zRND_TSS_MINFILTER, TFN_POINT);
        SetTextureStageState(0, zRND_TSS_MIPFILTER, TFP_POINT);
    }
}

// Sends the states of one blend function right away without touching blendFunc, so a queued record
// can use its own function and leave the renderer's setting alone. The result is 1 in every case.
int zCRnd_D3D::ApplyBlendFuncNow(int func) {
    // The depth write of a blended row comes from the row, not from the depthWrite member. Callers
    // have to restore RS_ZWRITEENABLE afterwards if the member says otherwise.
    struct Row {
        uint32_t src, dest;
        bool test;
        bool depthWriteOn;
    };
    auto blended = [this](const Row& r) {
        XD3D_SetRenderState(RS_ALPHABLENDENABLE, 1);
        XD3D_SetRenderState(RS_SRCBLEND, r.src);
        XD3D_SetRenderState(RS_DESTBLEND, r.dest);
        if (r.test) {
            XD3D_SetRenderState(RS_ALPHATESTENABLE, 1);
            XD3D_SetRenderState(RS_ALPHAREF, static_cast<uint32_t>(alphaReference));
        } else {
            XD3D_SetRenderState(RS_ALPHATESTENABLE, 0);
        }
        XD3D_SetRenderState(RS_DITHERENABLE, 0);
        XD3D_SetRenderState(RS_ZWRITEENABLE, r.depthWriteOn ? 1 : 0);
    };
    switch (func) {
    // Source times alpha plus frame times one minus alpha: at alpha 0.25 a quarter of the new
    // colour is mixed with three quarters of the old. The result depends on what is already there,
    // so depth is not written and surfaces behind can still be told apart by the drawing order.
    case zRND_ALPHA_FUNC_BLEND: blended({BLEND_SRCALPHA, BLEND_INVSRCALPHA, false, false}); break;
    case zRND_ALPHA_FUNC_ADD: blended({BLEND_SRCALPHA, BLEND_ONE, false, false}); break;
    case zRND_ALPHA_FUNC_MUL: blended({BLEND_DESTCOLOR, BLEND_ZERO, false, false}); break;
    // Both factors multiply, which gives source * frame + frame * source, twice the product. A
    // source of 0.5 leaves the frame as it was, and brighter values lighten it.
    case zRND_ALPHA_FUNC_MUL2: blended({BLEND_DESTCOLOR, BLEND_SRCCOLOR, false, false}); break;
    // One and zero write the source unblended; the alpha test alone decides which pixels appear.
    // Those that pass are solid, so they may write depth.
    case zRND_ALPHA_FUNC_TEST: blended({BLEND_ONE, BLEND_ZERO, true, true}); break;
    case zRND_ALPHA_FUNC_BLEND_TEST: blended({BLEND_SRCALPHA, BLEND_INVSRCALPHA, true, true}); break;
    // Any function without a row is drawn opaque, with dithering and depth writing as the
    // renderer's members ask.
    default:
        XD3D_SetRenderState(RS_ALPHABLENDENABLE, 0);
        XD3D_SetRenderState(RS_ALPHATESTENABLE, 0);
        XD3D_SetRenderState(RS_DITHERENABLE, dither ? 1 : 0);
        XD3D_SetRenderState(RS_ZWRITEENABLE, depthWrite ? 1 : 0);
        break;
    }
    // The two tested functions keep whatever depth comparison is active; the others, opaque
    // included, go back to the renderer's own.
    if (func != zRND_ALPHA_FUNC_TEST && func != zRND_ALPHA_FUNC_BLEND_TEST) ApplyDepthCompare();
    return 1;
}

// The stored kind only changes the member, while the texture factor also goes to the device. An
// unknown kind changes nothing and gives 0.
int zCRnd_D3D::ApplyRenderValue(int kind, uint32_t value) {
    if (kind == zRND_VALUE_STORED) {
        renderValue0 = value;
        return 1;
    }
    if (kind == zRND_VALUE_TEXTURE_FACTOR) {
        XD3D_SetRenderState(RS_TEXTUREFACTOR, value);
        renderValue1 = value;
        return 1;
    }
    return 0;
}

// ---- textures and stages ------------------------------------------------------------------------

void zCRnd_D3D::CreateDynamicVertexBuffer() {
    // Sized for the largest batch, so the MAX_BATCH_VERTS limit that DrawAlphaRecord uses while
    // planning is also what the buffer can hold.
    alphaBuffer = std::make_unique<zCVertexBufferDyn>(kAlphaBufferFormat, MAX_BATCH_VERTS, this);
}

// Works on the device handle alone, with 0 clearing the stage. stageTexture is not updated here,
// so a caller that binds this way has to set it itself if later comparisons are to hold. After a
// failed call the old handle stays recorded and the bind is tried again next time.
int zCRnd_D3D::BindDeviceTexture(int stage, TextureId texture) {
    if (stage < 0 || stage >= 4) return 0;
    if (stageDeviceTex[stage] == texture) return 1;
    if (!XD3D_CheckResult(device->SetTexture(stage, texture), "X: [RND3D]SetTexture: Set texture failed!")) return 0;
    stageDeviceTex[stage] = texture;
    return 1;
}

int zCRnd_D3D::PrepareDeviceTexture(TextureId texture) {
    if (!device || !texture) return 0;
    return XD3D_CheckResult(device->PrepareTexture(texture), "X: [RND3D]PrepareTexture: Texture upload failed!");
}

// A texture that is not ready for drawing is treated like null: the stage is cleared and the call
// still succeeds. A result of 1 therefore means that the stage is in a known state, not that the
// given texture is bound; stageTexture tells which of the two happened.
int zCRnd_D3D::SetTexture(int stage, zCTexture* texture) {
    if (stage < 0 || stage >= 4) return 0;
    if (texture && texture->TouchForDrawing(0.5f)) {
        // The renderer's own texture class selects itself to the stage; any other texture class is
        // bound by its device handle.
        auto* own = dynamic_cast<zCTex_D3D*>(texture);
        if (!(own ? own->SelectToStage(stage) : BindDeviceTexture(stage, texture->GetDeviceTexture()))) return 0;
        stageTexture[stage] = texture;
        return 1;
    }
    if (stageDeviceTex[stage]) {
        if (!XD3D_CheckResult(device->SetTexture(stage, 0), "X: [RND3D]SetTexture: Set texture failed!")) return 0;
        stageDeviceTex[stage] = 0;
    }
    stageTexture[stage] = nullptr;
    return 1;
}

// The cache holds the engine's values and the device gets translated ones. The comparison has to
// be made before the translation, and code that reads stageStateCache, such as the saved operation
// in DrawScreenLine, gets a value it can pass straight back in.
int zCRnd_D3D::SetTextureStageState(int stage, int state, uint32_t value) {
    if (stage < 0 || stage >= 4 || state < 0 || state >= zRND_TSS_COUNT) return 0;
    if (stageStateCache[stage][state] == value) return 1;
    uint32_t deviceValue = value;
    switch (state) {
    case zRND_TSS_COLOROP:
    case zRND_TSS_ALPHAOP:
        // The engine's operation numbers start one below the device's, so engine value 0 is sent
        // as 1.
        deviceValue = value + 1;
        break;
    case zRND_TSS_COLORARG1:
    case zRND_TSS_COLORARG2:
    case zRND_TSS_ALPHAARG1:
    case zRND_TSS_ALPHAARG2: {
        // Indexed by the engine's argument number, so the order of the entries is part of the
        // mapping: 0 selects TA_CURRENT and 3 selects TA_TEXTURE. Values from 6 up go through
        // unchanged.
        static const uint32_t args[6] = {TA_CURRENT, TA_DIFFUSE, TA_SELECTMASK, TA_TEXTURE, TA_TFACTOR, TA_SPECULAR};
        deviceValue = value < 6 ? args[value] : value;
        break;
    }
    default:
        break;
    }
    // State numbers are shifted by one as well. Filter and address values reach this point
    // untranslated, which is why callers pass device constants such as TFG_LINEAR or TADDRESS_WRAP
    // for them.
    if (device->SetTextureStageState(stage, static_cast<uint32_t>(state) + 1, deviceValue) < 0) {
        XD3D_CheckResult(ERR_GENERIC, "X: [RND3D]SetTextureStageState: Set texture stage state failed!");
        return 0;
    }
    stageStateCache[stage][state] = value;
    return 1;
}

// ---- transforms, viewport, lights, material ------------------------------------------------------

int zCRnd_D3D::SetTransform(int kind, const zMATRIX4* matrix) {
    // An unknown kind counts as success and is ignored; only a null matrix for a known kind gives
    // 0.
    if (kind < 0 || kind > 5) return 1;
    if (!matrix) return 0;
    Matrix m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m[static_cast<size_t>(r * 4 + c)] = (*matrix)[r][c];
    // Indexed by the engine's kind, in step with the message table below: 0 is the world, 1 the
    // projection and 2 to 5 are the texture stages 0 to 3. A new kind needs an entry in both
    // tables and a wider range check.
    static const int kinds[6] = {TS_WORLD, TS_PROJECTION, TS_TEXTURE0, TS_TEXTURE1, TS_TEXTURE2, TS_TEXTURE3};
    static const char* const texts[6] = {
        "X: [RND3D]SetTransform: Set world trafo matrix failed!",
        "X: [RND3D]SetTransform: Set projection matrix failed!",
        "X: [RND3D]SetTransform: Set texture stage 0 trafo matrix failed!",
        "X: [RND3D]SetTransform: Set texture stage 1 trafo matrix failed!",
        "X: [RND3D]SetTransform: Set texture stage 2 trafo matrix failed!",
        "X: [RND3D]SetTransform: Set texture stage 3 trafo matrix failed!",
    };
    const int r = device->SetTransform(kinds[kind], m);
    if (kind == zRND_TRAFO_PROJECTION) {
        // These two elements are the A and B of depth = A + B / z. Taking them from the matrix
        // gives polygons transformed on the processor the same depth values as geometry the device
        // projects, so both can be tested against one depth buffer.
        depthScaleA = (*matrix)[2][2];
        depthOffsetB = (*matrix)[3][2];
        projectionGiven = 1;
    }
    return XD3D_CheckResult(r, texts[kind]);
}

// An empty or negative size is refused before the device sees it. The depth range is the full 0 to
// 1, which matches the depths FillVertices computes.
int zCRnd_D3D::SetViewport(int x, int y, int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    Viewport vp;
    vp.x = x, vp.y = y, vp.width = width, vp.height = height;
    vp.minZ = 0.0f, vp.maxZ = 1.0f;
    return XD3D_CheckResult(device->SetViewport(vp), "X: [RND3D]SetViewport: Set viewport failed!");
}

// An ambient light is no device light: it becomes the RS_AMBIENT colour and its slot is switched
// off. Point, spot and directional lights are written to the slot and enabled. An index outside
// the device's limit or an unknown type gives 0.
int zCRnd_D3D::SetLight(int index, zTRndLight* light) {
    if (index < 0 || index >= QueryCapability(zRND_CAP_MAX_LIGHTS)) return 0;
    // Gives up the ambient slot and sets the ambient colour to black. The scene is ended and begun
    // again only if the colour really changed and ambientSync asks for it.
    const auto clearAmbient = [this]() {
        ambientLightIndex = 0xFFFF;
        if (renderStateCache[RS_AMBIENT] != 0) {
            if (!XD3D_SetRenderState(RS_AMBIENT, 0)) return false;
            if (ambientSync) device->EndScene(), device->BeginScene();
        }
        return true;
    };
    const auto disable = [this, index]() {
        return XD3D_CheckResult(device->LightEnable(index, false), "X: [RND3D]SetLight: Light disable failed!");
    };
    // A null light empties the slot. If the slot held the ambient light, there is no device light
    // to turn off that would remove its colour, so that has to be cleared separately.
    if (!light) {
        if (static_cast<uint32_t>(index) == ambientLightIndex && !clearAmbient()) return 0;
        return disable();
    }
    if (light->type == zRND_LIGHT_AMBIENT) {
        ambientLightIndex = static_cast<uint32_t>(index);
        // Rounds down and keeps the low eight bits, so 127.9 gives 127. The step through a signed
        // 64-bit integer avoids converting a negative float straight to an unsigned type, which
        // the language leaves undefined.
        const auto channel = [](float f) { return static_cast<uint32_t>(static_cast<int64_t>(std::floor(f))) & 255; };
        const uint32_t ambient = (channel(light->colorR) << 16) | (channel(light->colorG) << 8) | channel(light->colorB);
        if (renderStateCache[RS_AMBIENT] != ambient) {
            if (!XD3D_SetRenderState(RS_AMBIENT, ambient)) return 0;
        }
        return disable();
    }
    Light l;
    // The engine's colours run from 0 to 255 and the device's from 0 to 1, so 51 becomes 0.2.
    l.diffuse[0] = light->colorR / 255.0f, l.diffuse[1] = light->colorG / 255.0f, l.diffuse[2] = light->colorB / 255.0f;
    l.diffuse[3] = 1.0f;
    switch (light->type) {
    case zRND_LIGHT_POINT:
        l.type = LIGHT_POINT;
        l.position[0] = light->positionCam.x, l.position[1] = light->positionCam.y, l.position[2] = light->positionCam.z;
        l.range = light->range;
        // Only the linear term is set, so brightness falls as 1 / (0.009 * distance): about 1.11
        // at distance 100 and 0.11 at 1000. Beyond the range the device adds no light at all.
        l.attenuation[0] = 0, l.attenuation[1] = 0.009f, l.attenuation[2] = 0;
        break;
    case zRND_LIGHT_SPOT:
        l.type = LIGHT_SPOT;
        l.position[0] = light->positionCam.x, l.position[1] = light->positionCam.y, l.position[2] = light->positionCam.z;
        l.range = light->range;
        l.attenuation[0] = 0, l.attenuation[1] = 1, l.attenuation[2] = 0;
        l.direction[0] = l.direction[1] = l.direction[2] = 0;
        break;
    case zRND_LIGHT_DIRECTIONAL:
        l.type = LIGHT_DIRECTIONAL;
        // A direction of length zero is not valid for the device, so the x axis takes its place.
        // The replacement is written into the caller's light, which therefore comes back changed.
        if (light->directionCam.x == 0 && light->directionCam.y == 0 && light->directionCam.z == 0)
            light->directionCam = zVECTOR3(1, 0, 0);
        l.direction[0] = light->directionCam.x, l.direction[1] = light->directionCam.y,
        l.direction[2] = light->directionCam.z;
        break;
    default:
        return 0;
    }
    if (!XD3D_CheckResult(device->SetLight(index, l), "X: [RND3D]SetLight: Set light data failed!")) return 0;
    if (!XD3D_CheckResult(device->LightEnable(index, true), "X: [RND3D]SetLight: Light enable failed!")) return 0;
    // The slot held the ambient light until now and has just been given to a device light, so the
    // ambient colour goes. This comes after both device calls, so a failure above leaves the
    // ambient light in force.
    if (static_cast<uint32_t>(index) == ambientLightIndex) clearAmbient();
    return 1;
}

// currentMaterial follows only when the device accepted the material, so it describes what is
// really set.
int zCRnd_D3D::SetMaterial(const zTRndMaterial& m) {
    Material dm;
    dm.diffuse[0] = m.diffuseR, dm.diffuse[1] = m.diffuseG, dm.diffuse[2] = m.diffuseB, dm.diffuse[3] = m.diffuseA;
    dm.ambient[0] = m.ambientR, dm.ambient[1] = m.ambientG, dm.ambient[2] = m.ambientB, dm.ambient[3] = m.ambientA;
    if (!XD3D_CheckResult(device->SetMaterial(dm), "X: [RND3D]SetMaterial: Set material failed !")) return 0;
    currentMaterial = m;
    return 1;
}

// ---- polygons -----------------------------------------------------------------------------------------

void zCRnd_D3D::ApplyAddress(int wrap) {
    const uint32_t a = wrap ? TADDRESS_WRAP : TADDRESS_CLAMP;
    SetTextureStageState(0, zRND_TSS_ADDRESSU, a);
    SetTextureStageState(0, zRND_TSS_ADDRESSV, a);
}

// Compares material and texture with the previous polygon's and sets the
// states of the new ones. False: the polygon is not drawn.
bool zCRnd_D3D::MaterialChange(zCPolygon* poly) {
    zCMaterial* material = poly->material;
    if (!material) return false;
    // An animated texture answers with its current frame, so one material can bring a different
    // texture from one polygon to the next. That is why the test below compares the texture as
    // well as the material.
    zCTexture* texture = material->GetTexture() ? material->GetTexture()->GetAniTexture() : nullptr;
    // This shortcut trusts that the device still has the states of the last polygon. Code that
    // draws anything else has to set lastMaterial to null, as the lightmap pass and the screen
    // methods do, or the next polygon of the same material would be drawn with foreign states.
    if (material == lastMaterial && texture == stageTexture[0]) return true;
    lastMaterial = material;
    depthFunction = D3DDepthFunc(depthCompare);
    stageTexture[0] = texture;
    const bool filled = polyFillMode == zRND_FILL_MAT;
    if (filled && texture && !texture->TouchForDrawing(0.5f)) {
        // Without its texture a blended polygon is left out, while an opaque one goes on below and
        // is drawn in the material's plain colour, so that no hole appears.
        if (material->GetAlphaBlendFunc() != zRND_ALPHA_FUNC_NONE) {
            // Try again with the next polygon of this material.
            lastMaterial = nullptr;
            return false;
        }
        texture = nullptr;
        // With null recorded here the next polygon of this material does not match its texture, so
        // the texture is asked for again until it is ready.
        stageTexture[0] = nullptr;
    }
    const auto plainStates = [this]() {
        XD3D_SetRenderState(RS_ALPHABLENDENABLE, 0);
        XD3D_SetRenderState(RS_ALPHATESTENABLE, 0);
        XD3D_SetRenderState(RS_DITHERENABLE, dither ? 1 : 0);
        XD3D_SetRenderState(RS_ZWRITEENABLE, depthWrite ? 1 : 0);
        ApplyDepthCompare();
    };
    // In the other fill modes the stage is emptied, but stageTexture[0] keeps the texture, so the
    // comparison at the top still recognises the material.
    const auto bind = [this, filled, texture]() {
        if (filled) BindDeviceTexture(0, texture->GetDeviceTexture());
        else BindDeviceTexture(0, 0);
    };
    if (!texture) {
        BindDeviceTexture(0, 0);
        plainStates();
        return true;
    }
    // Blended materials get no states here. Their polygons only go into a queue, and
    // DrawAlphaRecord sets the states when the record is drawn.
    if (material->GetAlphaBlendFunc() != zRND_ALPHA_FUNC_NONE) return true;
    if (texture->HasAlphaSurface()) {
        // Without alpha testing nothing is set up for such a texture; RenderPoly makes the same
        // check and leaves the polygon out.
        if (!alphaTestSupported) return true;
        if (filled) {
            SetTextureStageState(0, zRND_TSS_TEXTURETRANSFORMFLAGS, 0);
            SetTextureStageState(0, zRND_TSS_TEXCOORDINDEX, 0);
            // Tested polygons use this comparison and write depth whatever the renderer's settings
            // are. plainStates puts the renderer's values back when a plain material follows.
            XD3D_SetRenderState(RS_ZFUNC, CMP_LESSEQUAL);
            XD3D_SetRenderState(RS_DITHERENABLE, 0);
            XD3D_SetRenderState(RS_ZWRITEENABLE, 1);
            SetTextureStageState(0, zRND_TSS_ALPHAARG1, zRND_TA_TEXTURE);
            SetTextureStageState(0, zRND_TSS_ALPHAARG2, zRND_TA_DIFFUSE);
            SetTextureStageState(0, zRND_TSS_COLORARG1, zRND_TA_TEXTURE);
            SetTextureStageState(0, zRND_TSS_COLORARG2, zRND_TA_DIFFUSE);
            XD3D_SetRenderState(RS_ALPHABLENDENABLE, 1);
            // The alpha comes from the texture alone, so the vertex alpha, which carries light
            // data, cannot shift the result of the alpha test.
            SetTextureStageState(0, zRND_TSS_ALPHAOP, zRND_TOP_SELECTARG1);
            SetTextureStageState(0, zRND_TSS_COLOROP, zRND_TOP_MODULATE);
            // One and zero make blending write the source unchanged. The cut-out edge comes from
            // the alpha test enabled below.
            XD3D_SetRenderState(RS_SRCBLEND, BLEND_ONE);
            XD3D_SetRenderState(RS_DESTBLEND, BLEND_ZERO);
            XD3D_SetRenderState(RS_ALPHATESTENABLE, 1);
        }
        ApplyAddress(texWrap);
        bind();
        return true;
    }
    plainStates();
    bind();
    XD3D_SetRenderState(RS_ZWRITEENABLE, depthWrite ? 1 : 0);
    XD3D_SetRenderState(RS_ZFUNC, depthFunction);
    ApplyAddress(texWrap);
    return true;
}

// Screen position, depth and reciprocal depth of the clipped vertices;
// false when a vertex has no transform this frame.
bool zCRnd_D3D::FillVertices(zCPolygon* poly, ImmediateVertex* out, int n) {
    for (int i = 0; i < n; ++i) {
        const zCPolyVertex* v = poly->clipVertList[i];
        const zCVertexTransform* t = v ? v->GetTransform() : nullptr;
        // Corners before this one are already written, so after a false result the array is half
        // filled and must not be drawn.
        if (!t) return false;
        out[i].x = t->screenX;
        out[i].y = t->screenY;
        out[i].rhw = t->invZ;
        // Uses the same A and B as the projection. With A 1.001 and B -1.001, a corner at z = 2
        // has invZ 0.5 and gets depth 0.5005.
        out[i].z = depthScaleA + depthOffsetB * t->invZ;
        out[i].specular = 0;
    }
    return true;
}

// Draws the corners as one filled fan or as a closed white outline. The outline overwrites the
// vertex colours and empties stage 0, so the array should not be used afterwards as if it still
// held the lit colours.
void zCRnd_D3D::DrawFanOrOutline(ImmediateVertex* v, int n, bool outline) {
    if (outline) {
        // The outline needs one index more than it has corners, and the scratch list is of fixed
        // size, so larger polygons are left out.
        if (n > MAX_OUTLINE_VERTS) return;
        BindDeviceTexture(0, 0);
        stageTexture[0] = nullptr;
        for (int i = 0; i < n; ++i) {
            v[i].diffuse = 0xFFFFFFFF;
            outlineIndices[i] = static_cast<uint16_t>(i);
        }
        // Leads the strip back to the first corner: four corners give the indices 0, 1, 2, 3, 0,
        // which is why n + 1 indices are drawn.
        outlineIndices[n] = 0;
        device->DrawPrimitive(PRIM_LINESTRIP, kImmediateLayout, v, n, outlineIndices, n + 1);
        return;
    }
    device->DrawPrimitive(PRIM_TRIANGLEFAN, kImmediateLayout, v, n, nullptr, 0);
}

// Opaque polygons are drawn at once, and polygons that blend go to the sorted queue for
// FlushAlphaSortQueue. Once the fog has been switched, every way out has to pass through
// restoreFog, or the renderer would stay on table fog.
void zCRnd_D3D::RenderPoly(zCPolygon* poly) {
    if (surfaceLost || !poly) return;
    const int n = ClipCount(poly);
    // Fewer than three corners make no surface; more than the scratch array
    // holds are never written past it.
    if (n < 3 || n > MAX_IMMEDIATE_VERTS) return;
    stats.numPolysRendered += 1;
    // A fan of n corners holds n - 2 triangles, so a pentagon counts as 3.
    stats.numTrisRendered += n - 2;
    // These vertices arrive already transformed, so the device has no distance from which to work
    // out range fog. Table fog stands in for this one polygon. The flag is changed while fog is
    // off, so that the old mode is cleared and the new one sent.
    const bool radialSwitch = radialFog && fogEnabled;
    if (radialSwitch) {
        EnableFog(0);
        radialFog = 0;
        EnableFog(1);
    }
    const auto restoreFog = [this, radialSwitch]() {
        if (!radialSwitch) return;
        EnableFog(0);
        radialFog = 1;
        EnableFog(1);
    };
    // The lightmap pass keeps the multiplying blend and the add of its
    // render mode; every other pass starts opaque and modulating.
    if (renderMode != zRND_MODE_1_PASS_MULTITEXTURE) {
        if (renderStateCache[RS_ALPHABLENDENABLE] != 0) XD3D_SetRenderState(RS_ALPHABLENDENABLE, 0);
        SetTextureStageState(0, zRND_TSS_COLOROP, zRND_TOP_MODULATE);
    }
    // The corners are clipped and projected already, so the device need not clip them again. With
    // culling off, the winding order does not matter.
    XD3D_SetRenderState(RS_CLIPPING, 0);
    XD3D_SetRenderState(RS_CULLMODE, CULL_NONE);

    ImmediateVertex verts[MAX_IMMEDIATE_VERTS];
    // The texture pass of the two-pass mode is drawn just like vertex lighting.
    const int mode = renderMode == zRND_MODE_2_PASS_TEXTURE ? zRND_MODE_1_PASS_VERT_LIGHT : renderMode;
    if (mode == zRND_MODE_1_PASS_MULTITEXTURE) {
        DrawLightmapPass(poly, verts, n);
        restoreFog();
        return;
    }
    if (mode != zRND_MODE_1_PASS_VERT_LIGHT && mode != zRND_MODE_DYN_POLY_LIGHT && mode != zRND_MODE_2_PASS_LIGHTMAP) {
        restoreFog();
        return;
    }
    if (!MaterialChange(poly)) {
        restoreFog();
        return;
    }
    zCMaterial* material = poly->material;
    // MaterialChange has run by now, so stageTexture[0] holds this polygon's texture, which the
    // queue record picks up. A constant alpha source sends even materials without a blend function
    // to the queue.
    if (blendSource == zRND_ALPHA_SOURCE_CONSTANT || material->GetAlphaBlendFunc() != zRND_ALPHA_FUNC_NONE) {
        QueueForBlending(poly, material, nullptr);
        restoreFog();
        return;
    }
    zCTexture* texture = stageTexture[0];
    if (texture && texture->HasAlphaSurface() && !alphaTestSupported) {
        restoreFog();
        return;
    }
    if (!FillVertices(poly, verts, n)) {
        restoreFog();
        return;
    }
    const zRGBA mc = material->GetColor();
    const bool lightmapped = mode == zRND_MODE_2_PASS_LIGHTMAP && poly->lightmap;
    for (int i = 0; i < n; ++i) {
        const zCPolyFeature* f = poly->clipFeatList[i];
        if (lightmapped) {
            // White leaves the texture unchanged, because the light comes from the lightmap pass
            // that multiplies over it later.
            verts[i].diffuse = texture ? 0xFFFFFFFF : mc.GetPacked();
            if (texture) verts[i].u = f->texU, verts[i].v = f->texV;
            else verts[i].u = verts[i].v = 0;
        } else if (texture) {
            verts[i].diffuse = f->dynamicLight.GetPacked();
            verts[i].u = f->texU, verts[i].v = f->texV;
        } else {
            const zRGBA c = f->dynamicLight;
            // With no texture to carry the colour, the light is multiplied by the material colour
            // here. Dividing by 256 with a shift is slightly dark: 255 * 255 gives 254, and 200 *
            // 128 gives 100.
            verts[i].diffuse = Pack((c.r * mc.r) >> 8, (c.g * mc.g) >> 8, (c.b * mc.b) >> 8, 0);
            verts[i].u = verts[i].v = 0;
        }
    }
    if (mode != zRND_MODE_2_PASS_LIGHTMAP) {
        XD3D_SetRenderState(RS_ALPHABLENDENABLE, 0);
        SetTextureStageState(0, zRND_TSS_COLOROP, zRND_TOP_MODULATE);
    }
    SetTextureStageState(1, zRND_TSS_COLOROP, zRND_TOP_DISABLE);
    DrawFanOrOutline(verts, n, polyFillMode == zRND_FILL_WIRE);
    restoreFog();
}

// Draws the lightmap pass for a whole list. No blend states are set here; the pass relies on those
// that SelectRenderMode sends for the multitexture mode. Null entries are skipped.
void zCRnd_D3D::RenderLightmapPolys(zCPolygon** polys, int count) {
    if (!polys || count <= 0 || surfaceLost) return;
    XD3D_SetRenderState(RS_CLIPPING, 0);
    XD3D_SetRenderState(RS_CULLMODE, CULL_NONE);
    ImmediateVertex verts[MAX_IMMEDIATE_VERTS];
    for (int p = 0; p < count; ++p) {
        zCPolygon* poly = polys[p];
        if (!poly) continue;
        const int n = ClipCount(poly);
        stats.numPolysRendered += 1;
        // A polygon without clip lists has n = 0, and the lower bound keeps it from taking two off
        // the count.
        stats.numTrisRendered += std::max(0, n - 2);
        if (n < 3 || n > MAX_IMMEDIATE_VERTS) continue;
        DrawLightmapPass(poly, verts, n);
    }
}

// The lightmap pass of one polygon: its lightmap's texture on stage 0,
// lightmap coordinates, vertex colours from the dynamic light.
void zCRnd_D3D::DrawLightmapPass(zCPolygon* poly, ImmediateVertex* verts, int n) {
    zCLightMap* lm = poly->lightmap;
    zCTexture* lt = lm ? lm->GetTexture() : nullptr;
    // A polygon without a lightmap, with a lightmap texture that is not ready, or with an
    // untransformed corner gets no pass and simply keeps the look of its first pass.
    if (!lt || !lt->TouchForDrawing(0.5f) || !FillVertices(poly, verts, n)) return;
    BindDeviceTexture(0, lt->GetDeviceTexture());
    stageTexture[0] = lt;
    for (int i = 0; i < n; ++i) {
        verts[i].diffuse = poly->clipFeatList[i]->dynamicLight.GetPacked();
        // The coordinates come from the corner's position through the lightmap itself, not from
        // the texU and texV that belong to the material's texture.
        lm->GetUV(poly->clipVertList[i]->position, verts[i].u, verts[i].v);
    }
    SetTextureStageState(1, zRND_TSS_COLOROP, zRND_TOP_DISABLE);
    device->DrawPrimitive(PRIM_TRIANGLEFAN, kImmediateLayout, verts, n, nullptr, 0);
    // Stage 0 now holds the lightmap, so the next polygon has to set up its material again even if
    // it is the same one.
    lastMaterial = nullptr;
}

// Sets the mode together with the base states its polygons rely on. RenderPoly leaves the blend
// state and colour operation alone in the multitexture mode, so this has to be called before such
// polygons are drawn.
void zCRnd_D3D::SelectRenderMode(int mode) {
    renderMode = mode;
    if (mode == zRND_MODE_1_PASS_MULTITEXTURE) {
        // 3 marks the lightmap states as already sent. Choosing any other mode writes 0, so coming
        // back sends them again.
        if (selectedStage0Op == 3) return;
        SetTextureStageState(0, zRND_TSS_ADDRESSU, TADDRESS_CLAMP);
        SetTextureStageState(0, zRND_TSS_ADDRESSV, TADDRESS_CLAMP);
        EnableDepthWrite(0);
        // The lightmap is laid over surfaces already drawn at the same depth, so equal depths have
        // to pass; the strict comparison of the other modes would reject every pixel. Depth is
        // already right, hence no depth write.
        SetDepthCompare(zRND_ZBUFFER_CMP_LESS_EQUAL);
        XD3D_SetRenderState(RS_ALPHABLENDENABLE, 1);
        // Multiplies the frame by the source colour, and the stage adds the dynamic light to the
        // lightmap before that. A lightmap of 0.5 plus light of 0.25 over a frame value of 0.8
        // gives 0.75 * 0.8 = 0.6.
        XD3D_SetRenderState(RS_SRCBLEND, BLEND_DESTCOLOR);
        XD3D_SetRenderState(RS_DESTBLEND, BLEND_ZERO);
        SetTextureStageState(0, zRND_TSS_COLOROP, zRND_TOP_ADD);
        SetTextureStageState(0, zRND_TSS_COLORARG1, zRND_TA_TEXTURE);
        SetTextureStageState(0, zRND_TSS_COLORARG2, zRND_TA_DIFFUSE);
        selectedStage0Op = 3;
        return;
    }
    SetTextureStageState(0, zRND_TSS_ADDRESSU, TADDRESS_WRAP);
    SetTextureStageState(0, zRND_TSS_ADDRESSV, TADDRESS_WRAP);
    EnableDepthWrite(1);
    SetDepthCompare(zRND_ZBUFFER_CMP_LESS);
    XD3D_SetRenderState(RS_ALPHABLENDENABLE, 0);
    SetTextureStageState(0, zRND_TSS_COLOROP, zRND_TOP_MODULATE);
    SetTextureStageState(0, zRND_TSS_COLORARG1, zRND_TA_TEXTURE);
    SetTextureStageState(0, zRND_TSS_COLORARG2, zRND_TA_DIFFUSE);
    selectedStage0Op = 0;
}

// ---- transparent queues ------------------------------------------------------------------------------

bool zCRnd_D3D::FillAlphaRecord(zCPolygon* poly, zCMaterial* material, zD3D_alphaPoly& rec) {
    // A record has room for eight corners, and any beyond that are left out.
    const int n = std::min(ClipCount(poly), 8);
    if (n < 3) return false;
    // The polygon is drawn later, when other settings may be active, so everything it needs is
    // copied now. The texture is taken from stage 0, so MaterialChange has to have run for this
    // polygon just before.
    rec.texture = stageTexture[0];
    rec.wrap = texWrap;
    rec.depthCompare = depthCompare;
    rec.depthBias = depthBias;
    // A texture with its own alpha surface switches off the constant source for the choice of
    // blend function. The alpha computed below still takes the constant factor into account.
    const int s = rec.texture && rec.texture->HasAlphaSurface() ? 0 : blendSource;
    // The renderer's blend function only steps in for a material that has none; a material with
    // its own keeps it.
    rec.blendFunc = s == 1 && material->GetAlphaBlendFunc() == zRND_ALPHA_FUNC_NONE ? blendFunc
                                                                                   : material->GetAlphaBlendFunc();
    rec.numVert = n;
    // Fixed point with 256 for 1.0, so a factor of 0.5 becomes 128 and the products below need
    // only shifts.
    const int d = static_cast<int>(std::lround(blendFactor * 256.0f));
    const zRGBA mc = material->GetColor();
    const int m = mc.alpha;
    float depthSum = 0;
    for (int i = 0; i < n; ++i) {
        const zCPolyVertex* v = poly->clipVertList[i];
        const zCVertexTransform* t = v ? v->GetTransform() : nullptr;
        if (!t) return false;
        const zCPolyFeature* f = poly->clipFeatList[i];
        const zRGBA c = f->dynamicLight;
        const int a = c.alpha;
        int alpha;
        // For d = 128, vertex alpha 200 and material alpha 255: this case gives 100, the next,
        // which includes the material, gives 99, and the last, without the constant factor, gives
        // 199.
        if (s == 1) alpha = (d * a) >> 8;
        else if (blendSource == 1) alpha = (d * a * m) >> 16;
        else alpha = (a * m) >> 8;
        AlphaVertex& out = rec.verts[i];
        out.x = t->screenX;
        out.y = t->screenY;
        out.rhw = t->invZ;
        out.z = depthScaleA + depthOffsetB * t->invZ;
        if (rec.texture) {
            out.color = Pack(c.r, c.g, c.b, alpha);
            out.u = f->texU;
            out.v = f->texV;
        } else {
            out.color = Pack((c.r * mc.r) >> 8, (c.g * mc.g) >> 8, (c.b * mc.b) >> 8, alpha);
        }
        depthSum += t->camPos.z;
    }
    // The mean camera depth of the corners, so corners at 100, 200 and 300 sort at 200. The order
    // is per polygon, not per pixel.
    rec.sortKey = depthSum / static_cast<float>(n);
    rec.nextSortObject = nullptr;
    return true;
}

// Fills the next free record of the pool and links it into the sorted queue. The record counts as
// used only after both steps, so one that could not be filled is overwritten by the next polygon.
void zCRnd_D3D::QueueForBlending(zCPolygon* poly, zCMaterial* material, zD3D_alphaPoly*) {
    const int k = numAlphaPolys;
    nearlyFull = k < NEARLY_FULL ? 0 : 1;
    if (k > MAX_ALPHA_POLYS - 1) {
        if (alphaPoolFullReports == 0) {
            ++alphaPoolFullReports;
            zerr.Report(zERR_TYPE_FAULT, 0,
                        "X: XD3D_AlphaBlendPoly: xd3d_numAlphaPolys>=MAXALPHAPOLYS (Too many alphapolys)", -1, 0, 990,
                        "zRndD3D_Render", nullptr);
        }
        return;
    }
    zD3D_alphaPoly& rec = alphaPolys[k];
    if (!FillAlphaRecord(poly, material, rec)) return;
    QueueAlphaSortObject(&rec);
    numAlphaPolys = k + 1;
    stats.numAlphaPolys += 1;
}

// Keeps each bucket ordered from far to near. Of equal keys the newer comes first: adding 20 to
// 30, 20, 10 puts it right after 30. The queue stores the pointer only, so the object has to live
// until the flush, and it can be in just one list at a time because the link is part of it.
void zCRnd_D3D::QueueAlphaSortObject(zCRndAlphaSortObject* object) {
    if (!object) return;
    const float q = object->sortKey;
    // An object whose key is exactly zero is not linked, so the flush will not draw it.
    if (q == 0.0f) return;
    const float scaled = q * bucketScale;
    // Keys outside the buckets (and not-a-number) go to the nearest end.
    const int b = !(scaled >= 0.0f) ? 0 : scaled >= 255.0f ? 255 : static_cast<int>(scaled);
    zCRndAlphaSortObject*& head = buckets[b];
    if (!head || head->sortKey <= q) {
        object->nextSortObject = head;
        head = object;
        return;
    }
    zCRndAlphaSortObject* prev = head;
    while (prev->nextSortObject && prev->nextSortObject->sortKey > q) prev = prev->nextSortObject;
    object->nextSortObject = prev->nextSortObject;
    prev->nextSortObject = object;
}

void zCRnd_D3D::FlushAlphaSortQueue() {
    // DrawAlphaRecord chooses between filled and outlined drawing by this copy, so it has to be
    // set before the first Draw.
    savedFillMode = polyFillMode;
    SetTexture(0, nullptr);
    int index = 0;
    // Goes from the farthest bucket to the nearest, because each blended surface mixes with what
    // already lies behind it.
    for (int b = 255; b >= 0; --b) {
        while (buckets[b]) {
            zCRndAlphaSortObject* o = buckets[b];
            o->Draw(index++);
            // The object is unlinked after its Draw and not before, since DrawAlphaRecord follows
            // nextSortObject to plan its batch and to see whether it is the last. The link ends
            // with the bucket, so a batch never runs on into the next one.
            buckets[b] = o->nextSortObject;
        }
    }
    batch.open = false;
    // Hands all records of the pool back at once; nothing in the buckets refers to them any more.
    numAlphaPolys = 0;
    // From here on the renderer's own settings replace those the last record left. Clearing
    // lastMaterial at the end makes the next polygon set its states anew.
    XD3D_SetRenderState(RS_ZWRITEENABLE, depthWrite ? 1 : 0);
    XD3D_SetRenderState(RS_ZFUNC, D3DDepthFunc(depthCompare));
    XD3D_SetRenderState(RS_DITHERENABLE, dither ? 1 : 0);
    XD3D_SetRenderState(RS_ALPHABLENDENABLE, 0);
    SetTextureStageState(0, zRND_TSS_COLOROP, zRND_TOP_MODULATE);
    SetTextureStageState(0, zRND_TSS_COLORARG1, zRND_TA_TEXTURE);
    SetTextureStageState(0, zRND_TSS_COLORARG2, zRND_TA_CURRENT);
    ApplyAddress(texWrap);
    XD3D_SetRenderState(RS_ALPHATESTENABLE, 0);
    SetTexture(0, nullptr);
    lastMaterial = nullptr;
}

// Appends to a list that is drawn in the order of the calls, with no sorting by depth. Its records
// come from the same pool as those of QueueForBlending, and a full pool drops the polygon without
// a report.
void zCRnd_D3D::QueueAlphaPoly(zCPolygon* poly) {
    if (!poly || surfaceLost) return;
    const int n = ClipCount(poly);
    if (n < 3 || !MaterialChange(poly)) return;
    stats.numPolysRendered += 1;
    stats.numTrisRendered += n - 2;
    if (numAlphaPolys >= MAX_ALPHA_POLYS) return;
    zD3D_alphaPoly& rec = alphaPolys[numAlphaPolys];
    if (!FillAlphaRecord(poly, poly->material, rec)) return;
    rec.nextSortObject = nullptr;
    if (unsortedTail) unsortedTail->nextSortObject = &rec;
    else unsortedHead = &rec;
    unsortedTail = &rec;
    numAlphaPolys += 1;
    stats.numAlphaPolys += 1;
}

void zCRnd_D3D::FlushAlphaPolyQueue() {
    if (!unsortedHead) return;
    savedFillMode = polyFillMode;
    SetTextureStageState(0, zRND_TSS_COLOROP, zRND_TOP_MODULATE);
    XD3D_SetRenderState(RS_CLIPPING, 0);
    XD3D_SetRenderState(RS_CULLMODE, CULL_NONE);
    int index = 0;
    while (unsortedHead) {
        zD3D_alphaPoly* rec = unsortedHead;
        rec->Draw(index++);
        // The link is read after Draw, which needs it for batching, and cleared only then, so a
        // reused record does not drag an old list along.
        unsortedHead = static_cast<zD3D_alphaPoly*>(rec->nextSortObject);
        rec->nextSortObject = nullptr;
    }
    batch.open = false;
    unsortedTail = nullptr;
    // Gives back as many records as were drawn, and never goes below zero.
    numAlphaPolys = std::max(0, numAlphaPolys - index);
}

// The position in the queue has no influence here, and a record without a renderer is not drawn.
void zCRnd_D3D::zD3D_alphaPoly::Draw(int) {
    if (renderer) renderer->DrawAlphaRecord(*this);
}

// Sets the states for one record, then draws its outline or copies its triangles into a shared
// batch. The record that opens a batch reserves room for the run that follows, and the one that
// closes it issues the draw. This depends on records being drawn in list order with their links
// intact.
void zCRnd_D3D::DrawAlphaRecord(zD3D_alphaPoly& rec) {
    SetTextureStageState(1, zRND_TSS_COLOROP, zRND_TOP_DISABLE);
    XD3D_SetRenderState(RS_ALPHATESTENABLE, 0);
    SetTextureStageState(0, zRND_TSS_ALPHAARG1, zRND_TA_TEXTURE);
    SetTextureStageState(0, zRND_TSS_ALPHAARG2, zRND_TA_DIFFUSE);
    SetTextureStageState(0, zRND_TSS_COLORARG1, zRND_TA_TEXTURE);
    SetTextureStageState(0, zRND_TSS_COLORARG2, zRND_TA_DIFFUSE);
    SetTextureStageState(0, zRND_TSS_TEXTURETRANSFORMFLAGS, 0);
    SetTextureStageState(0, zRND_TSS_TEXCOORDINDEX, 0);
    // Transparent surfaces are tested against depth but do not write it, so one does not hide
    // another that is drawn after it.
    XD3D_SetRenderState(RS_ZWRITEENABLE, 0);
    if (rec.depthCompare >= 0 && rec.depthCompare <= 3) XD3D_SetRenderState(RS_ZFUNC, D3DDepthFunc(rec.depthCompare));
    SetDepthBias(rec.depthBias);

    // Some blend functions below turn fog off, so the state at entry is kept for the end.
    const int fogAtEntry = fogEnabled;
    const bool radialSwitch = radialFog && fogEnabled;
    if (radialSwitch) {
        EnableFog(0);
        radialFog = 0;
        EnableFog(1);
    }
    const int func = rec.blendFunc;
    if (rec.texture) {
        ApplyAddress(rec.wrap);
        if (savedFillMode == zRND_FILL_MAT && rec.texture->TouchForDrawing(0.5f)) {
            if (auto* own = dynamic_cast<zCTex_D3D*>(rec.texture)) own->BindToStage(0);
            else BindDeviceTexture(0, rec.texture->GetDeviceTexture());
            stageTexture[0] = rec.texture;
        } else {
            SetTexture(0, nullptr);
        }
        // A texture without an alpha surface has nothing to contribute, so the vertex alpha is
        // used alone; otherwise the two are multiplied.
        const uint32_t alphaOp = rec.texture->HasAlphaSurface() ? zRND_TOP_MODULATE : zRND_TOP_SELECTARG2;
        if (func == zRND_ALPHA_FUNC_ADD) {
            SetTextureStageState(0, zRND_TSS_ALPHAOP, alphaOp);
            SetTextureStageState(0, zRND_TSS_COLOROP, zRND_TOP_MODULATE);
            ApplyBlendFuncNow(zRND_ALPHA_FUNC_ADD);
            // Fogging the source would add the fog colour to a frame that is already fogged,
            // making additive surfaces brighter with distance instead of fainter.
            EnableFog(0);
        } else if (func == zRND_ALPHA_FUNC_MUL) {
            // The frame is multiplied by the texture colour alone, without the vertex light.
            SetTextureStageState(0, zRND_TSS_COLOROP, zRND_TOP_SELECTARG1);
            EnableFog(0);
            ApplyBlendFuncNow(zRND_ALPHA_FUNC_MUL);
        } else if (func == zRND_ALPHA_FUNC_MUL2) {
            SetTextureStageState(0, zRND_TSS_COLOROP, zRND_TOP_SELECTARG1);
            ApplyBlendFuncNow(zRND_ALPHA_FUNC_MUL2);
        } else {
            SetTextureStageState(0, zRND_TSS_ALPHAOP, alphaOp);
            SetTextureStageState(0, zRND_TSS_COLOROP, zRND_TOP_MODULATE);
            ApplyBlendFuncNow(zRND_ALPHA_FUNC_BLEND);
        }
    } else {
        // Colour and alpha both come from the vertex; FillAlphaRecord has already multiplied the
        // material colour into it.
        SetTexture(0, nullptr);
        SetTextureStageState(0, zRND_TSS_ALPHAOP, zRND_TOP_SELECTARG2);
        SetTextureStageState(0, zRND_TSS_COLOROP, zRND_TOP_SELECTARG2);
        if (func == zRND_ALPHA_FUNC_ADD) {
            ApplyBlendFuncNow(zRND_ALPHA_FUNC_ADD);
            EnableFog(0);
        } else if (func == zRND_ALPHA_FUNC_MUL || func == zRND_ALPHA_FUNC_MUL2) {
            ApplyBlendFuncNow(func);
        } else {
            ApplyBlendFuncNow(zRND_ALPHA_FUNC_BLEND);
        }
    }

    const int n = rec.numVert;
    if (savedFillMode == zRND_FILL_WIRE) {
        SetTexture(0, nullptr);
        // Outlines are drawn one by one from a copy, so the record keeps its colours and no batch
        // is opened.
        AlphaVertex v[8];
        for (int i = 0; i < n; ++i) {
            v[i] = rec.verts[i];
            v[i].color = 0xFFFFFFFF;
            outlineIndices[i] = static_cast<uint16_t>(i);
        }
        outlineIndices[n] = 0;
        device->DrawPrimitive(PRIM_LINESTRIP, kAlphaLayout, v, n, outlineIndices, n + 1);
    } else {
        // A batch is a plain triangle list, so a fan of n corners takes 3 * (n - 2) vertices: 6
        // for a quad.
        const int own = 3 * (n - 2);
        if (!batch.open) {
            int planned = own;
            // Looks ahead over the records that follow with the same texture and adds up their
            // sizes: a quad, a triangle and a quad reserve 6 + 3 + 6 = 15 vertices. The first
            // other object, other texture or record that would pass the limit ends the run.
            for (zCRndAlphaSortObject* o = rec.nextSortObject; o && o->IsAlphaPoly(); o = o->nextSortObject) {
                const auto* next = static_cast<const zD3D_alphaPoly*>(o);
                if (next->texture != rec.texture) break;
                const int more = 3 * (next->numVert - 2);
                if (planned + more > MAX_BATCH_VERTS) break;
                planned += more;
            }
            if (!alphaBuffer) CreateDynamicVertexBuffer();
            int first = 0;
            void* mem = alphaBuffer->Lock(planned, first);
            if (mem) {
                batch.open = true;
                batch.first = first;
                batch.planned = planned;
                batch.filled = 0;
                batch.memory = static_cast<AlphaVertex*>(mem);
            } else {
                // If the lock fails, no batch is open and this record is not drawn; the next one
                // tries a lock of its own.
                batch = {};
            }
        }
        if (batch.open) {
            // Never writes beyond the range that was locked.
            if (batch.filled + own <= batch.planned) {
                AlphaVertex* out = batch.memory + batch.filled;
                out[0] = rec.verts[0], out[1] = rec.verts[1], out[2] = rec.verts[2];
                int k = 3;
                // Turns the fan into separate triangles around corner 0. Five corners give 0 1 2,
                // 0 2 3 and 0 3 4.
                for (int i = 3; i < n; ++i) {
                    out[k++] = rec.verts[0];
                    out[k++] = rec.verts[i - 1];
                    out[k++] = rec.verts[i];
                }
                batch.filled += own;
            }
            zCRndAlphaSortObject* o = rec.nextSortObject;
            // Repeats the conditions that ended the look-ahead. The last one covers a run cut
            // short by the size limit, where the next record has the same texture but belongs to a
            // new batch.
            const bool close = !o || !o->IsAlphaPoly() || static_cast<zD3D_alphaPoly*>(o)->texture != rec.texture ||
                               batch.filled >= batch.planned;
            if (close) {
                // The buffer has to be unlocked before it is drawn. The range is copied out first
                // because the batch is reset before the draw, ready for the next record to open
                // another.
                alphaBuffer->Unlock();
                const int first = batch.first, planned = batch.planned;
                batch = {};
                DrawVertexBuffer(alphaBuffer->GetVertexBuffer(), first, planned, nullptr, 0);
                stats.numAlphaPolyBatches += 1;
            }
        }
    }
    if (radialSwitch) {
        EnableFog(0);
        // Set while fog is off, so that the call below sends the radial states again.
        radialFog = 1;
    }
    EnableFog(fogAtEntry);
}

// ---- screen drawing ---------------------------------------------------------------------------------------

void zCRnd_D3D::RenderScreenPoly(zCTexture* texture, zTRndScreenVertex* vertices, int count) {
    if (!texture || !vertices || count < 3 || count > MAX_IMMEDIATE_VERTS) return;
    if (!texture->TouchForDrawing(0.5f) || surfaceLost) return;
    const int fogAtEntry = fogEnabled;
    EnableFog(0);
    // The depth of the first vertex serves for the whole polygon, which therefore lies parallel to
    // the screen. A depth of zero would divide by zero and is taken as rhw 1.
    const float rhw = vertices[0].z != 0.0f ? 1.0f / vertices[0].z : 1.0f;
    // For a first vertex at z = 1 this gives depth 0, and for z = 2 about 0.50001; larger values
    // of z lie farther back.
    const float z = 1.0000153f * (1.0f - rhw);
    SetTextureStageState(0, zRND_TSS_ALPHAOP, blendSource == 1 ? zRND_TOP_SELECTARG2 : zRND_TOP_MODULATE);
    XD3D_SetRenderState(RS_ALPHATESTENABLE, 0);
    XD3D_SetRenderState(RS_DITHERENABLE, dither ? 1 : 0);
    XD3D_SetRenderState(RS_ZWRITEENABLE, depthWrite ? 1 : 0);
    ApplyAddress(texWrap);
    SetTextureStageState(0, zRND_TSS_ALPHAARG1, zRND_TA_TEXTURE);
    SetTextureStageState(0, zRND_TSS_ALPHAARG2, zRND_TA_DIFFUSE);
    SetTextureStageState(0, zRND_TSS_COLORARG1, zRND_TA_TEXTURE);
    SetTextureStageState(0, zRND_TSS_COLORARG2, zRND_TA_DIFFUSE);
    SetTextureStageState(0, zRND_TSS_TEXTURETRANSFORMFLAGS, 0);
    SetTextureStageState(0, zRND_TSS_TEXCOORDINDEX, 0);
    SetTextureStageState(1, zRND_TSS_COLOROP, zRND_TOP_DISABLE);
    ApplyDepthCompare();
    // Stays true only where the blend factors read the source alpha. The other cases pack an alpha
    // of 0.
    bool alphaUsed = true;
    const auto blend = [this](uint32_t op, uint32_t src, uint32_t dest) {
        XD3D_SetRenderState(RS_ALPHABLENDENABLE, 1);
        SetTextureStageState(0, zRND_TSS_COLOROP, op);
        XD3D_SetRenderState(RS_SRCBLEND, src);
        XD3D_SetRenderState(RS_DESTBLEND, dest);
    };
    switch (blendFunc) {
    case zRND_ALPHA_FUNC_BLEND:
    case zRND_ALPHA_FUNC_SUB: blend(zRND_TOP_MODULATE, BLEND_SRCALPHA, BLEND_INVSRCALPHA); break;
    case zRND_ALPHA_FUNC_ADD: blend(zRND_TOP_MODULATE, BLEND_SRCALPHA, BLEND_ONE); break;
    case zRND_ALPHA_FUNC_MUL:
        blend(zRND_TOP_SELECTARG1, BLEND_DESTCOLOR, BLEND_ZERO);
        alphaUsed = false;
        break;
    case zRND_ALPHA_FUNC_MUL2:
        blend(zRND_TOP_SELECTARG1, BLEND_DESTCOLOR, BLEND_SRCCOLOR);
        alphaUsed = false;
        break;
    default:
        // With no blend function chosen, a texture that has an alpha surface is still blended, and
        // its alpha operation replaces the one picked from blendSource above. Other textures are
        // drawn opaque.
        if (texture->HasAlphaSurface()) {
            blend(zRND_TOP_MODULATE, BLEND_SRCALPHA, BLEND_INVSRCALPHA);
            SetTextureStageState(0, zRND_TSS_ALPHAOP, zRND_TOP_MODULATE);
        } else {
            XD3D_SetRenderState(RS_ALPHABLENDENABLE, 0);
            SetTextureStageState(0, zRND_TSS_COLOROP, zRND_TOP_MODULATE);
            alphaUsed = false;
        }
        break;
    }
    ScreenVertex v[MAX_IMMEDIATE_VERTS];
    for (int i = 0; i < count; ++i) {
        const zTRndScreenVertex& s = vertices[i];
        int a = 0;
        if (alphaUsed)
            a = blendSource == 1 ? static_cast<int>(std::lround(blendFactor * s.color.alpha)) : s.color.alpha;
        // Pack masks its channels, so an alpha of 256 would wrap round to fully transparent; the
        // clamp has to come first.
        v[i] = {s.x, s.y, z, rhw, Pack(s.color.r, s.color.g, s.color.b, std::clamp(a, 0, 255)), s.u, s.v};
    }
    BindDeviceTexture(0, texture->GetDeviceTexture());
    stageTexture[0] = texture;
    SetTextureStageState(1, zRND_TSS_COLOROP, zRND_TOP_DISABLE);
    XD3D_SetRenderState(RS_CLIPPING, 0);
    XD3D_SetRenderState(RS_CULLMODE, CULL_NONE);
    device->DrawPrimitive(PRIM_TRIANGLEFAN, kScreenLayout, v, count, nullptr, 0);
    stats.numPolysRendered += 1;
    stats.numTrisRendered += count - 2;
    // Stage 0 and the blend states now belong to the screen polygon, so the next world polygon may
    // not rely on them.
    lastMaterial = nullptr;
    EnableFog(fogAtEntry);
}

// Draws at depth 0, the front of the range, with alpha forced to opaque. The stage operation,
// depth write, depth comparison and fog are put back afterwards; lastMaterial is cleared to cover
// the remaining states.
void zCRnd_D3D::DrawScreenLine(float x0, float y0, float x1, float y1, zRGBA color) {
    if (surfaceLost) return;
    const int fogAtEntry = fogEnabled;
    EnableFog(0);
    // The cache holds engine values, so this can go back through SetTextureStageState as it is.
    const uint32_t previousOp = stageStateCache[0][zRND_TSS_COLOROP];
    const uint32_t c = color.GetPacked() | 0xFF000000u;
    const ScreenVertex v[2] = {{x0, y0, 0.0f, 1.0f, c, 0, 0}, {x1, y1, 0.0f, 1.0f, c, 0, 0}};
    SetTexture(0, nullptr);
    XD3D_SetRenderState(RS_CLIPPING, 0);
    XD3D_SetRenderState(RS_CULLMODE, CULL_NONE);
    XD3D_SetRenderState(RS_ALPHABLENDENABLE, 0);
    SetTextureStageState(0, zRND_TSS_COLOROP, zRND_TOP_MODULATE2X);
    SetTextureStageState(1, zRND_TSS_COLOROP, zRND_TOP_DISABLE);
    XD3D_SetRenderState(RS_ZWRITEENABLE, 0);
    XD3D_SetRenderState(RS_ALPHATESTENABLE, 0);
    ApplyDepthCompare();
    device->DrawPrimitive(PRIM_LINELIST, kScreenLayout, v, 2, nullptr, 0);
    XD3D_SetRenderState(RS_ZWRITEENABLE, depthWrite ? 1 : 0);
    XD3D_SetRenderState(RS_ZFUNC, D3DDepthFunc(depthCompare));
    // The two markers say that no known value was set before, so there is nothing to restore.
    if (previousOp != CACHE_NOT_SET && previousOp != STAGE_NOT_SET) SetTextureStageState(0, zRND_TSS_COLOROP, previousOp);
    lastMaterial = nullptr;
    EnableFog(fogAtEntry);
}

// Takes the reciprocal depth of each end and turns it into the same depth values as the polygons
// have, so the line can be hidden by the scene. Unlike DrawScreenLine it leaves the depth write
// state as it finds it.
void zCRnd_D3D::DrawScreenLineZ(float x0, float y0, float rhw0, float x1, float y1, float rhw1, zRGBA color) {
    if (surfaceLost) return;
    const int fogAtEntry = fogEnabled;
    EnableFog(0);
    const uint32_t previousOp = stageStateCache[0][zRND_TSS_COLOROP];
    const uint32_t c = color.GetPacked() | 0xFF000000u;
    const ScreenVertex v[2] = {{x0, y0, depthScaleA + depthOffsetB * rhw0, rhw0, c, 0, 0},
                               {x1, y1, depthScaleA + depthOffsetB * rhw1, rhw1, c, 0, 0}};
    SetTexture(0, nullptr);
    XD3D_SetRenderState(RS_CLIPPING, 0);
    XD3D_SetRenderState(RS_CULLMODE, CULL_NONE);
    XD3D_SetRenderState(RS_ALPHABLENDENABLE, 0);
    SetTextureStageState(0, zRND_TSS_COLOROP, zRND_TOP_MODULATE);
    SetTextureStageState(1, zRND_TSS_COLOROP, zRND_TOP_DISABLE);
    XD3D_SetRenderState(RS_ALPHATESTENABLE, 0);
    ApplyDepthCompare();
    device->DrawPrimitive(PRIM_LINELIST, kScreenLayout, v, 2, nullptr, 0);
    if (previousOp != CACHE_NOT_SET && previousOp != STAGE_NOT_SET) SetTextureStageState(0, zRND_TSS_COLOROP, previousOp);
    lastMaterial = nullptr;
    EnableFog(fogAtEntry);
}

// Draws one point at the front of the depth range. Fog is not touched here, unlike in the line
// methods.
void zCRnd_D3D::PlotPixel(float x, float y, zRGBA color) {
    if (surfaceLost) return;
    const uint32_t previousOp = stageStateCache[0][zRND_TSS_COLOROP];
    const ScreenVertex v = {x, y, 0.0f, 1.0f, color.GetPacked() | 0xFF000000u, 0, 0};
    SetTexture(0, nullptr);
    XD3D_SetRenderState(RS_CLIPPING, 0);
    XD3D_SetRenderState(RS_CULLMODE, CULL_NONE);
    XD3D_SetRenderState(RS_ALPHABLENDENABLE, 0);
    SetTextureStageState(0, zRND_TSS_COLOROP, zRND_TOP_MODULATE);
    SetTextureStageState(1, zRND_TSS_COLOROP, zRND_TOP_DISABLE);
    XD3D_SetRenderState(RS_ZWRITEENABLE, 0);
    XD3D_SetRenderState(RS_ALPHATESTENABLE, 0);
    ApplyDepthCompare();
    device->DrawPrimitive(PRIM_POINTLIST, kScreenLayout, &v, 1, nullptr, 0);
    XD3D_SetRenderState(RS_ZWRITEENABLE, depthWrite ? 1 : 0);
    XD3D_SetRenderState(RS_ZFUNC, D3DDepthFunc(depthCompare));
    if (previousOp != CACHE_NOT_SET && previousOp != STAGE_NOT_SET) SetTextureStageState(0, zRND_TSS_COLOROP, previousOp);
    lastMaterial = nullptr;
}

// ---- vertex buffers ------------------------------------------------------------------------------------

zCVertexBuffer* zCRnd_D3D::NewVertexBuffer() { return new zCVertexBuffer_D3D(this); }

// This loop and the one in ReleaseVertexBuffers walk the live list itself, so the calls they make
// must not add buffers to it or remove any.
void zCRnd_D3D::DetachVertexBuffers() {
    for (zCVertexBuffer_D3D* b : zD3D_VertexBufferList()) b->DetachRenderer();
}

void zCRnd_D3D::ReleaseVertexBuffers() {
    for (zCVertexBuffer_D3D* b : zD3D_VertexBufferList()) b->ReleaseBuffer();
}

void zCRnd_D3D::RecreateVertexBuffers() {
    // A callback may make or drop buffers: walk a copy, skipping the dropped.
    const std::vector<zCVertexBuffer_D3D*>& live = zD3D_VertexBufferList();
    const std::vector<zCVertexBuffer_D3D*> list = live;
    for (zCVertexBuffer_D3D* b : list) {
        // live is a reference, so it shows what earlier callbacks have dropped. The pointer is
        // only compared until it has been found there, because a dropped buffer may no longer
        // exist.
        if (std::find(live.begin(), live.end(), b) == live.end()) continue;
        // Buffers without vertices, and those that already have a device buffer again, are left as
        // they are.
        if (b->GetNumVert() > 0 && !b->HasDeviceBuffer()) b->Recreate();
    }
}

// Draws straight from the buffer's vertex memory, without a check of its own: the range, the
// indices and the type of the buffer have to be verified first, as DrawVertexBuffer does.
int zCRnd_D3D::DrawVB(zCVertexBuffer* buffer, int primitive, int first, int count, const uint16_t* indices,
                      int indexCount, const char* failText) {
    auto* vb = static_cast<zCVertexBuffer_D3D*>(buffer);
    const int stride = zCVertexBuffer_D3D::StrideOf(vb->GetVertexFormat());
    // The start is moved by whole vertices, so index 0 means vertex number first. With a stride of
    // 28 and first = 10 the data starts 280 bytes in.
    const uint8_t* base = vb->GetVertexMemory() + static_cast<size_t>(first) * static_cast<size_t>(stride);
    const int r = device->DrawPrimitive(primitive, vb->GetDeviceLayout(), base, count, indexCount ? indices : nullptr,
                                        indexCount);
    return XD3D_CheckResult(r, failText);
}

// Draws the geometry as lines coloured by the texture factor, either alone or over a filled
// drawing. It replaces the texture and the stage 0 colour states, which the next drawing has to
// set again.
int zCRnd_D3D::WireframeOverlay(zCVertexBuffer* buffer, int primitive, int first, int count, const uint16_t* indices,
                                int indexCount) {
    SetTexture(0, nullptr);
    XD3D_SetRenderState(RS_FILLMODE, FILL_WIREFRAME);
    ApplyRenderValue(zRND_VALUE_TEXTURE_FACTOR, 0xFFFFFFFF);
    // Without lighting the lines are plain white from the factor. With lighting the factor is
    // multiplied by the lit colour and brightened four times, or twice, or not at all, depending
    // on what the device accepts.
    if (renderStateCache[RS_LIGHTING] == 0) {
        SetTextureStageState(0, zRND_TSS_COLOROP, zRND_TOP_SELECTARG1);
    } else if (!SetTextureStageState(0, zRND_TSS_COLOROP, zRND_TOP_MODULATE4X) &&
               !SetTextureStageState(0, zRND_TSS_COLOROP, zRND_TOP_MODULATE2X)) {
        SetTextureStageState(0, zRND_TSS_COLOROP, zRND_TOP_MODULATE);
    }
    SetTextureStageState(0, zRND_TSS_COLORARG1, zRND_TA_TFACTOR);
    SetTextureStageState(0, zRND_TSS_COLORARG2, zRND_TA_DIFFUSE);
    SetTextureStageState(1, zRND_TSS_COLOROP, zRND_TOP_DISABLE);
    const int ok = DrawVB(buffer, primitive, first, count, indices, indexCount,
                          indexCount ? "X: [RND3D]DrawVertexBuffer: Draw VB (indexed) failed"
                                     : "X: [RND3D]DrawVertexBuffer: Draw VB (non-indexed) failed");
    if (!ok) return 0;
    XD3D_SetRenderState(RS_FILLMODE, FILL_SOLID);
    return 1;
}

// Returns 1 for an empty range and 0 when the buffer cannot be drawn or the request does not fit
// it. A negative count means the buffer's full number of vertices, which passes the range check
// only with first = 0.
int zCRnd_D3D::DrawVertexBuffer(zCVertexBuffer* buffer, int first, int count, const uint16_t* indices, int indexCount) {
    if (count == 0) return 1;
    auto* vb = dynamic_cast<zCVertexBuffer_D3D*>(buffer);
    if (!vb || !vb->HasDeviceBuffer() || surfaceLost) return 0;
    if (count < 0) count = vb->GetNumVert();
    const int primitive = DevicePrimitive(vb->GetPrimitiveKind());
    // With no indices from the caller, the buffer's own are used; if it has none either, the
    // vertices are drawn in sequence.
    if (indexCount == 0) {
        indexCount = vb->GetIndexCount();
        indices = vb->GetIndexData();
    }
    if (!indices) indexCount = 0;
    // A range or index outside the buffer is refused, never read past.
    if (primitive == 0 || first < 0 || indexCount < 0 || first > vb->GetNumVert() || count > vb->GetNumVert() - first)
        return 0;
    // Indices count from first and not from the start of the buffer, so they are tested against
    // count.
    for (int i = 0; i < indexCount; ++i)
        if (indices[i] >= count) return 0;
    // The number of elements the device walks through. A strip of 10 counts as 8 triangles, a list
    // of 12 as 4.
    const int e = indexCount ? indexCount : count;
    switch (primitive) {
    case PRIM_TRIANGLELIST:
        stats.numPolysRendered += e / 3;
        stats.numTrisRendered += e / 3;
        break;
    case PRIM_TRIANGLESTRIP:
        stats.numPolysRendered += e - 2;
        stats.numTrisRendered += e - 2;
        break;
    case PRIM_TRIANGLEFAN:
        // A fan counts as one polygon however many triangles it has, just as in RenderPoly.
        stats.numPolysRendered += 1;
        stats.numTrisRendered += e - 2;
        break;
    default:
        break;
    }
    // The vertex type decides how much the device still has to do: light and clip, clip only, or
    // neither, when the vertices are already in screen space. Back faces are culled only in the
    // first two cases.
    switch (vb->GetVertexType()) {
    case zVBUFFER_VERTTYPE_UT_UL:
        XD3D_SetRenderState(RS_LIGHTING, 1);
        XD3D_SetRenderState(RS_CLIPPING, 1);
        XD3D_SetRenderState(RS_CULLMODE, CULL_CW);
        renderValue0 = 1;
        break;
    case zVBUFFER_VERTTYPE_UT_L:
        XD3D_SetRenderState(RS_LIGHTING, 0);
        XD3D_SetRenderState(RS_CLIPPING, 1);
        XD3D_SetRenderState(RS_CULLMODE, CULL_CW);
        renderValue0 = 1;
        break;
    default:
        XD3D_SetRenderState(RS_LIGHTING, 0);
        XD3D_SetRenderState(RS_CLIPPING, 0);
        XD3D_SetRenderState(RS_CULLMODE, CULL_NONE);
        break;
    }
    int ok = 1;
    const char* drawText = indexCount ? "X: [RND3D]DrawVertexBuffer: Draw VB (indexed) failed"
                                      : "X: [RND3D]DrawVertexBuffer: Draw VB (non-indexed) failed";
    switch (polyFillMode) {
    case zRND_FILL_WMAT:
        ok = DrawVB(vb, primitive, first, count, indices, indexCount, drawText);
        // The lines fall on the same depths as the surface drawn just before, so equal depths have
        // to pass or the overlay would vanish.
        XD3D_SetRenderState(RS_ZFUNC, CMP_LESSEQUAL);
        if (!WireframeOverlay(vb, primitive, first, count, indices, indexCount)) ok = 0;
        break;
    case zRND_FILL_FLAT:
        SetTexture(0, nullptr);
        XD3D_SetRenderState(RS_TEXTUREFACTOR, 0xFFFFFFFF);
        // The stage passes on the vertex colour alone, so surfaces show their lighting without any
        // texture.
        SetTextureStageState(0, zRND_TSS_COLOROP, zRND_TOP_SELECTARG1);
        SetTextureStageState(0, zRND_TSS_COLORARG1, zRND_TA_DIFFUSE);
        SetTextureStageState(1, zRND_TSS_COLOROP, zRND_TOP_DISABLE);
        ok = DrawVB(vb, primitive, first, count, indices, indexCount,
                    indexCount ? "X: [RND3D]XD3D_DrawVertexBufferFlat: Draw VB (indexed) failed"
                               : "X: [RND3D]XD3D_DrawVertexBufferFlat: Draw VB (non-indexed) failed");
        break;
    case zRND_FILL_WIRE:
        ok = WireframeOverlay(vb, primitive, first, count, indices, indexCount);
        break;
    default:
        ok = DrawVB(vb, primitive, first, count, indices, indexCount, drawText);
        break;
    }
    // Lighting is turned off again after every draw, because the methods that draw screen-space
    // vertices do not set it themselves. A failure here is only traced and does not change the
    // result.
    if (!XD3D_SetRenderState(RS_LIGHTING, 0)) Trace("X: [RND3D]DrawVertexBuffer: Disable lighting failed");
    return ok;
}
