/*
 * Turns materials and polygons into render states and draw calls. Polygons are registered under
 * their material during a frame; FlushFrame then draws the opaque ones in batches and queues the
 * blended ones with the renderer, which calls back into Draw for each. BuildShader describes a
 * material as a list of stages, and DrawVertexBufferShader applies them one after the other.
 * Pooled shaders and sort objects live in fixed arrays that FlushFrame starts over, so the
 * renderer's queue must be drawn before the next flush. Presets for detail textures are read and
 * looked up here too.
 */
#include "engine/render/zRenderDispatcher.h"

#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zMaterial.h"
#include "engine/render/zCamera.h"
#include "engine/render/zLightMap.h"
#include "engine/render/zTexture.h"
#include "engine/render/zVertexBuffer.h"
#include "engine/sky/zSky.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <tuple>

zCRenderDispatcher zrenderDispatcher;

int zCRenderDispatcher::detailTexturesEnabled = 1;
int zCRenderDispatcher::useHardwareTransform = 1;
int zCRenderDispatcher::envMappingEnabled = 1;
int zCRenderDispatcher::farClipAlphaFade = 0;
const zRGBA zCRenderDispatcher::kDefaultFogColor(0, 0, 0, 255);

namespace {

// Texture-coordinate generation as the renderer's stage state takes it.
constexpr uint32_t kTexCoordCameraNormal = 0x10000;
constexpr uint32_t kTexCoordCameraReflection = 0x30000;
constexpr uint32_t kTextureTransformTwoCoords = 2;

// Faults that are reported once per run.
bool shaderPoolReported = false;
bool stagePoolReported = false;
bool alphaPoolReported = false;

// A full pool would otherwise raise the same fault in frame after frame. The flags are not reset
// by Init or Exit.
void FaultOnce(bool& reported, const char* text) {
    if (reported) return;
    reported = true;
    zERR_FAULT(text);
}

// A local static is built at the first call, so the map is ready even if another global object
// asks for it during start-up.
std::map<zSTRING, zTDetailTexturePreset>& Presets() {
    static std::map<zSTRING, zTDetailTexturePreset> presets;
    return presets;
}

bool IsWater(const zCMaterial* m) { return m && m->GetMatGroup() == zMAT_GROUP_WATER; }

// The blend function goes through a signed byte, so a stored 255 comes out as -1 and can be
// compared with the blend constants as a signed number.
int SignedBlend(const zCMaterial* m) { return static_cast<int>(static_cast<int8_t>(m->GetAlphaBlendFunc())); }

// floor rounds downwards, so the result is not negative for negative input either: -0.25 gives
// 0.75. The work is done in double, so large products keep their fraction.
float Frac(double x) { return static_cast<float>(x - std::floor(x)); }

// The word `index` (1-based) of a preset line: words are separated by
// carriage return, tab or blank.
zSTRING PresetWord(const zSTRING& line, int index) {
    // A run of separators counts as one, so word 2 of "WALL   STONE 4" is "STONE". A line with
    // fewer words gives an empty string, which the callers treat as a missing entry.
    size_t pos = 0;
    const auto isSep = [](char c) { return c == '\r' || c == '\t' || c == ' '; };
    for (int n = 1;; ++n) {
        while (pos < line.size() && isSep(line[pos])) ++pos;
        if (pos >= line.size()) return zSTRING();
        size_t end = pos;
        while (end < line.size() && !isSep(line[end])) ++end;
        if (n == index) return zSTRING(line.substr(pos, end - pos));
        pos = end;
    }
}

}  // namespace

// ---- detail presets -------------------------------------------------------------------------

void zCRenderDispatcher::ParseDetailTexturePresets(const zSTRING& text) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // The last line may lack a line feed; it then ends with the text. A carriage return before
        // the line feed needs no care, as PresetWord takes it for a separator.
        if (end == std::string::npos) end = text.size();
        const zSTRING line(text.substr(pos, end - pos));
        const zSTRING key = PresetWord(line, 1).Upper();
        zTDetailTexturePreset preset;
        preset.detailTextureName = PresetWord(line, 2).Upper();
        const zSTRING scale = PresetWord(line, 3);
        // strtod reads as far as the number goes: "4x" gives 4 and a word without a number gives
        // 0. "1e999" becomes infinity and is set to 0 below, so a stored scale is always finite.
        preset.scale = scale.empty() ? 0.0f : static_cast<float>(std::strtod(scale.c_str(), nullptr));
        if (!std::isfinite(preset.scale)) preset.scale = 0.0f;
        Presets().emplace(key, preset);  // the first line for a texture wins
        pos = end + 1;
    }
}

void zCRenderDispatcher::LoadDetailTexturePresets() {
    // A started engine reads the file afresh; what an earlier start read goes.
    ClearDetailTexturePresets();
    // From here on a missing options object or file just leaves the presets empty.
    if (!zoptions) return;
    const zSTRING path = zoptions->GetDirectoryText(DIR_PRESETS) + "detailTexturePresets.txt";
    std::unique_ptr<zFILE> file(theObjectFactory ? theObjectFactory->NewFileObject(path) : new zFILE_FILE(path));
    if (!file || !file->IsPresent()) return;
    if (file->Open(false) != 0) return;
    zSTRING text;
    // Bounded: a preset file is a few kilobytes.
    constexpr int kMaxLines = 1 << 20;
    for (int n = 0; n < kMaxLines && !file->AtEnd(); ++n) {
        zSTRING line;
        // A read error ends the loop, but the lines read up to then are still parsed.
        if (file->ReadTextLine(line) < 0) break;
        text += line;
        // ParseDetailTexturePresets splits the text at line feeds, so each line gets one here.
        text += "\n";
    }
    file->Close();
    ParseDetailTexturePresets(text);
}

// The keys were stored in upper case and are compared as they are, so the name must come in upper
// case. lower_bound finds the first key not below the name; if the name is not below that key
// either, the two are equal. The pointer holds until the presets are cleared.
const zTDetailTexturePreset* zCRenderDispatcher::FindDetailTexturePreset(const zSTRING& name) {
    auto& presets = Presets();
    auto it = presets.lower_bound(name);
    if (it != presets.end() && !(name < it->first)) return &it->second;
    return nullptr;
}

void zCRenderDispatcher::ClearDetailTexturePresets() { Presets().clear(); }

// ---- set-up -------------------------------------------------------------------------------------

zCRenderDispatcher::zCRenderDispatcher() : alphaPool(new zCRndAlphaSortObject_WorldPoly[MAX_ALPHA_WORLD_POLYS]) {}

// Deletes neither the dynamic buffers nor the references to the environment textures: Exit has to
// run before.
zCRenderDispatcher::~zCRenderDispatcher() = default;

// The null pointers left behind make GetDynamicVertexBuffer create the buffers again when they are
// next needed.
void zCRenderDispatcher::DeleteDynamicBuffers() {
    for (zCVertexBufferDyn*& b : dynBuffers) {
        delete b;
        b = nullptr;
    }
}

// An object alpha of 255 means that BuildShader keeps the material's own blending. The detail
// texture switch is read again, since BuildShader turns it off for a renderer that lacks the
// needed blend mode.
void zCRenderDispatcher::Init() {
    frameCounter = 0;
    deviceMaterialSet = 0;
    objectAlpha = 255;
    objectBlendFunc = zRND_ALPHA_FUNC_NONE;
    addSmoothColor = 0;
    detailTexturesEnabled = zoptions ? (zoptions->GetBool("ENGINE", "zDetailTexturesEnabled", true) ? 1 : 0) : 1;
    ResetPools();
}

void zCRenderDispatcher::Exit() {
    DeleteDynamicBuffers();
    dynBuffersRenderer = nullptr;
    if (envTexture) envTexture->Release();
    if (waterEnvTexture) waterEnvTexture->Release();
    if (waterEnvMaterial) waterEnvMaterial->Release();
    envTexture = waterEnvTexture = nullptr;
    waterEnvMaterial = nullptr;
    // Lets EnsureEnvironmentTextures load the textures again after a restart; without this the
    // pointers would stay null.
    envLoaded = false;
    // Materials registered but not yet flushed still list polygons. They are emptied here, and the
    // stamp of -1 makes the next RegisterPolygon treat them as new.
    for (zCMaterial* m : registeredMaterials) {
        m->rndFramePolys.clear();
        m->rndFrameStamp = -1;
        m->rndLightmapSort = 0;
    }
    registeredMaterials.clear();
    pending.clear();
    ResetPools();
}

// Only the counters and the pending list are reset; the pool entries are overwritten when they are
// handed out again. Any pooled shader or sort object still in use elsewhere is invalid after this
// call.
void zCRenderDispatcher::ResetPools() {
    shaderPoolUsed = 0;
    stagePoolUsed = 0;
    alphaPoolUsed = 0;
    lastIndex = 0;
    lastShader = nullptr;
    drawnCount = 0;
    pending.clear();
}

// Returns 0 for a line that is not its command and 1 when it handled it. The words are compared in
// upper case, so "ztoggle  tnl" works too. FlushFrame reads the switch at its next call and
// chooses its drawing path by it.
int zCRenderDispatcher::EvalConsoleCommand(const zSTRING& line, zSTRING& reply) {
    const zSTRING upper = line.Upper();
    if (PresetWord(upper, 1) != "ZTOGGLE" || PresetWord(upper, 2) != "TNL") return 0;
    useHardwareTransform = !useHardwareTransform;
    reply = useHardwareTransform ? "tnl on" : "tnl off";
    return 1;
}

zRGBA zCRenderDispatcher::GetSkyFogColor() {
    if (zCSkyControler* sky = zCSkyControler::GetActiveSkyControler()) return sky->GetBackgroundColor();
    return kDefaultFogColor;
}

// ---- shaders ---------------------------------------------------------------------------------------

void zCRenderDispatcher::TouchTexture(zCTexture* texture) {
    if (texture) texture->TouchForDrawing(0.5f);
}

// Immediate stages sit in a small array by position and are overwritten by the next immediate
// shader. Pooled stages are handed out one after the other and last until ResetPools. A full pool
// gives null and raises stageOverflow for BuildShader.
zTRndShaderStage* zCRenderDispatcher::TakeStage(bool immediate, int position) {
    if (immediate) {
        zTRndShaderStage* s = &immediateStages[std::min(position, MAX_IMMEDIATE_STAGES - 1)];
        s->Clear();
        return s;
    }
    if (stagePoolUsed >= MAX_SHADER_STAGES) {
        FaultOnce(stagePoolReported, "D: RNDMAN: too many shaderStages!");
        stageOverflow = true;
        return nullptr;
    }
    zTRndShaderStage* s = &stagePool[stagePoolUsed++];
    s->Clear();
    return s;
}

void zCRenderDispatcher::EnsureEnvironmentTextures() {
    if (envLoaded) return;
    // Set before loading, so a texture that cannot be loaded is not tried again for each shader.
    envLoaded = true;
    zSTRING envName = "zFlare1.tga", waterName = "skyday_layer0_a0.tga";
    float aniFps = 0.0f;
    if (zoptions) {
        envName = zoptions->GetString("ENGINE", "zEnvMapTextureName", "zFlare1.tga");
        waterName = zoptions->GetString("ENGINE", "zWaterEnvMapTextureName", "skyday_layer0_a0.tga");
        aniFps = zoptions->GetFloat("ENGINE", "zWaterEnvMapAniFPS", 0.0f);
    }
    envTexture = zCTexture::LoadByName(envName);
    waterEnvTexture = zCTexture::LoadByName(waterName);
    waterEnvMaterial = new zCMaterial();
    waterEnvMaterial->AssignTexture(waterEnvTexture);
    // The option is in frames per second, but the animation advances in milliseconds: 10 per
    // second is stored as 0.01.
    waterEnvMaterial->texAniState.aniFPS = aniFps * 0.001f;
}

// Builds the stages in drawing order: texture and lightmap, then the detail texture, then the
// environment. Immediate calls return the one shared shader, which holds only until the next
// immediate call; pooled ones last until ResetPools. Returns null without a material or renderer,
// or when a pool is full, and callers then draw nothing.
zTRndShader* zCRenderDispatcher::BuildShader(zCMaterial* material, zCTexture* lightmap, int immediate, int inSector) {
    if (!material || !zrenderer) return nullptr;
    zTRndShader* shader;
    if (immediate) {
        shader = &immediateShader;
    } else {
        // A pooled shader may still wait in the transparent queue: the pool
        // never hands one out twice in a frame.
        if (shaderPoolUsed >= MAX_SHADERS || stagePoolUsed + zTRndShader::MAX_STAGES > MAX_SHADER_STAGES) {
            if (shaderPoolUsed >= MAX_SHADERS) FaultOnce(shaderPoolReported, "D: RNDMAN: too many shaders!");
            else FaultOnce(stagePoolReported, "D: RNDMAN: too many shaderStages!");
            return nullptr;
        }
        // The test above made sure that MAX_STAGES stages are still free, so the pool does not run
        // out while this shader is being built.
        shader = &shaderPool[shaderPoolUsed++];
    }
    *shader = zTRndShader();
    shader->hasLightmap = lightmap ? 1 : 0;
    shader->inSector = inSector ? 1 : 0;
    const bool im = immediate != 0;
    const int units = zrenderer->QueryCapability(zRND_CAP_MAX_SIMULTANEOUS_TEXTURES);

    zCTexture* texture = material->GetTexture();
    if (texture && texture->HasChains()) {
        // With the materials' morphing off the animation stands at its frame.
        if (zCWorld::s_materialMorph)
            material->texAniState.Advance(*texture, ztimer.frameMillis, static_cast<uint32_t>(frameCounter));
        texture = texture->GetAniTexture();
    }
    TouchTexture(texture);
    // Without a loaded texture the shader still draws: ApplyStageMaterial sets no texture, and
    // DrawPolygonBatches multiplies the material colour into the vertex colours.
    shader->textureReady = texture && texture->IsLoaded() ? 1 : 0;

    const zRGBA color = material->GetColor();
    const auto add = [&](zTRndShaderStage* s) { shader->stages[shader->numStages++] = s; };
    zTRndShaderStage* mainStage = nullptr;
    // With a single texture unit the lightmap needs a second pass: the texture is drawn opaque,
    // then the lightmap is multiplied over it.
    if (lightmap && units < 2) {
        zTRndShaderStage* s0 = TakeStage(im, 0);
        zTRndShaderStage* s1 = TakeStage(im, 1);
        s0->kind = zTRndShaderStage::KIND_TEXTURE;
        s0->texture = texture;
        s0->factorColor = s0->materialColor = color;
        s0->blendFunc = zRND_ALPHA_FUNC_NONE;
        s0->colorOp = 1;
        s1->kind = zTRndShaderStage::KIND_LIGHTMAP;
        s1->texture = lightmap;
        s1->blendFunc = zRND_ALPHA_FUNC_MUL;
        s1->colorOp = 1;
        s1->texCoordSource = zTRndShaderStage::TEXCOORD_SET1;
        add(s0);
        add(s1);
        mainStage = s0;
    } else if (lightmap) {
        // With two units both textures go into one draw: the lightmap on unit 0 and the texture
        // multiplied onto it on unit 1. pairedWithNext tells DrawVertexBufferShader to take the
        // two stages together. The texture is the main stage, so scrolling moves it and not the
        // lightmap.
        zTRndShaderStage* s0 = TakeStage(im, 0);
        zTRndShaderStage* s1 = TakeStage(im, 1);
        s0->kind = zTRndShaderStage::KIND_LIGHTMAP;
        s0->texture = lightmap;
        s0->blendFunc = zRND_ALPHA_FUNC_NONE;
        s0->colorOp = 1;
        s0->texCoordSource = zTRndShaderStage::TEXCOORD_SET1;
        s0->pairedWithNext = 1;
        s1->kind = zTRndShaderStage::KIND_TEXTURE;
        s1->texture = texture;
        s1->factorColor = s1->materialColor = color;
        s1->blendFunc = zRND_ALPHA_FUNC_MUL;
        s1->colorOp = 0;
        add(s0);
        add(s1);
        mainStage = s1;
    } else {
        zTRndShaderStage* s0 = TakeStage(im, 0);
        s0->kind = zTRndShaderStage::KIND_TEXTURE;
        s0->texture = texture;
        s0->factorColor = s0->materialColor = color;
        s0->blendFunc = SignedBlend(material);
        s0->colorOp = 1;
        // Water multiplies the material's alpha by the vertex alpha, which carries the distance
        // fade. Other blended materials use the material's alpha alone, and opaque ones the
        // texture's, which ApplyStageAlpha turns into an alpha test.
        s0->alphaSource = IsWater(material)                               ? zTRndShaderStage::ALPHA_FACTOR_TIMES_VERTEX
                          : SignedBlend(material) != zRND_ALPHA_FUNC_NONE ? zTRndShaderStage::ALPHA_FACTOR
                                                                          : zTRndShaderStage::ALPHA_TEXTURE;
        add(s0);
        mainStage = s0;
    }

    if (material->IsTexAniMapLinear()) {
        mainStage->texTransform = zTRndShaderStage::TRAFO_SCROLL;
        mainStage->transformU = material->texAniMapDir.x;
        mainStage->transformV = material->texAniMapDir.y;
    }
    // An object alpha below 255 replaces the blending and alpha of the material, so opaque
    // materials can be drawn see-through as well.
    if (objectAlpha < 255) {
        mainStage->blendFunc = objectBlendFunc;
        mainStage->factorColor.alpha = static_cast<uint8_t>(std::clamp(objectAlpha, 0, 255));
        mainStage->alphaSource = zTRndShaderStage::ALPHA_FACTOR;
    }

    if (detailTexturesEnabled && material->GetDetailTexture()) {
        if (zrenderer->QueryCapability(zRND_CAP_BLEND_DIFFUSE_ALPHA) == 0) {
            // The missing capability turns detail textures off for all materials, so the question
            // is not asked again for the rest; Init reads the option anew.
            detailTexturesEnabled = 0;
        } else {
            zCTexture* detail = material->GetDetailTexture();
            TouchTexture(detail);
            if (detail->IsLoaded()) {
                zTRndShaderStage* s = TakeStage(im, shader->numStages);
                s->kind = zTRndShaderStage::KIND_DETAIL;
                s->texture = detail;
                s->blendFunc = zRND_ALPHA_FUNC_MUL2;
                s->alphaSource = zTRndShaderStage::ALPHA_FACTOR;
                s->colorOp = 2;
                s->texTransform = zTRndShaderStage::TRAFO_SCALE;
                s->transformU = s->transformV = material->GetDetailTextureScale();
                s->factorColor = zRGBA(255, 255, 255, 255);
                add(s);
            }
        }
    }

    if (material->GetFlag(zCMaterial::FLAG_ENV_MAPPING) && envMappingEnabled) {
        // Inside a sector a fixed grey stands in for the sky's colour. Its brightness sets the
        // strength of the reflection below, so reflections weaken under a dark sky.
        environmentColor = inSector ? zRGBA(100, 100, 100, 255) : GetSkyFogColor();
        EnsureEnvironmentTextures();
        zTRndShaderStage* s = TakeStage(im, shader->numStages);
        s->kind = zTRndShaderStage::KIND_TEXTURE;
        if (IsWater(material)) {
            zCTexture* t = waterEnvMaterial ? waterEnvMaterial->GetTexture() : nullptr;
            if (t && t->HasChains()) {
                waterEnvMaterial->texAniState.Advance(*t, ztimer.frameMillis, static_cast<uint32_t>(frameCounter));
                t = t->GetAniTexture();
            }
            s->texture = t;
            s->blendFunc = zRND_ALPHA_FUNC_ADD;
            s->alphaSource = zTRndShaderStage::ALPHA_FACTOR_TIMES_VERTEX;
            s->texTransform = zTRndShaderStage::TRAFO_CAMERA;
        } else {
            s->texture = envTexture;
            s->blendFunc = zRND_ALPHA_FUNC_BLEND;
            s->alphaSource = zTRndShaderStage::ALPHA_FACTOR;
            s->texTransform = zTRndShaderStage::TRAFO_SPHERE;
        }
        TouchTexture(s->texture);
        s->colorOp = 0;
        s->texCoordSource = zTRndShaderStage::TEXCOORD_REFLECTION;
        const zRGBA& e = environmentColor;
        // Green counts most and blue least, as the eye sees them. The sector grey of 100 has a
        // luminance of 100, and a mapping strength of 0.5 makes about 50 of it as the stage's
        // alpha; the clamp keeps strong mappings within a byte.
        const float luminance = 0.587f * e.g + 0.299f * e.r + 0.114f * e.b;
        s->factorColor = zRGBA(255, 255, 255,
                               static_cast<uint8_t>(std::clamp(
                                   static_cast<int>(luminance * material->environmentalMappingStrength), 0, 255)));
        add(s);
        shader->hasEnvironment = 1;
    }
    if (stageOverflow) {
        stageOverflow = false;
        return nullptr;
    }
    return shader;
}

// Chooses among three vertex formats. The environment comes first, because its buffer has normals
// for the reflection and the second coordinate set as well, so it also serves shaders with both an
// environment and a lightmap.
zCVertexBufferDyn* zCRenderDispatcher::GetDynamicVertexBuffer(const zTRndShader* shader) {
    if (!zrenderer) return nullptr;
    if (dynBuffersRenderer != zrenderer) {
        // A new renderer: buffers in its own kind are made (the old ones
        // hold only memory).
        DeleteDynamicBuffers();
        dynBuffersRenderer = zrenderer;
    }
    // The three buffers are created together at the first need, so testing the first is enough.
    if (!dynBuffers[0]) {
        const uint32_t base = zVBUFFER_VERTFORMAT_XYZ | zVBUFFER_VERTFORMAT_COLOR;
        dynBuffers[0] = new zCVertexBufferDyn(base | zVBUFFER_VERTFORMAT_TEXUV1, DYN_BUFFER_VERTS);
        dynBuffers[1] = new zCVertexBufferDyn(base | zVBUFFER_VERTFORMAT_TEXUV2, DYN_BUFFER_VERTS);
        dynBuffers[2] =
            new zCVertexBufferDyn(base | zVBUFFER_VERTFORMAT_NORMAL | zVBUFFER_VERTFORMAT_TEXUV2, DYN_BUFFER_VERTS);
    }
    if (shader && shader->hasEnvironment) return dynBuffers[2];
    if (shader && shader->hasLightmap) return dynBuffers[1];
    return dynBuffers[0];
}

// An untextured buffer of this vertex type gets its colour through the device material: a red of
// 128 gives 0.5 diffuse and 0.05 ambient. deviceMaterialSet remembers the change, so that the next
// ordinary stage puts white back once and not for every draw.
void zCRenderDispatcher::ApplyStageMaterial(const zTRndShader* shader, const zTRndShaderStage* stage,
                                            zCVertexBuffer* buffer) {
    zCRenderer* r = zrenderer;
    if (!shader->textureReady && buffer && buffer->GetVertexType() == zVBUFFER_VERTTYPE_UT_UL) {
        zTRndMaterial m;
        r->GetCurrentMaterial(m);
        m.diffuseR = stage->materialColor.r / 255.0f;
        m.diffuseG = stage->materialColor.g / 255.0f;
        m.diffuseB = stage->materialColor.b / 255.0f;
        m.ambientR = 0.1f * m.diffuseR;
        m.ambientG = 0.1f * m.diffuseG;
        m.ambientB = 0.1f * m.diffuseB;
        r->SetMaterial(m);
        deviceMaterialSet = 1;
    } else if (deviceMaterialSet) {
        zTRndMaterial m;
        r->GetCurrentMaterial(m);
        m.diffuseR = m.diffuseG = m.diffuseB = 1.0f;
        m.ambientR = m.ambientG = m.ambientB = 1.0f;
        r->SetMaterial(m);
        deviceMaterialSet = 0;
    }
    r->SetTexture(0, shader->textureReady ? stage->texture : nullptr);
}

// Sets where a unit takes its coordinates from and the matrix that changes them. Stages without a
// transform switch it off and return early, so an earlier stage's matrix has no effect on them.
void zCRenderDispatcher::ApplyStageTexCoords(const zTRndShaderStage* stage, int unit) {
    zCRenderer* r = zrenderer;
    switch (stage->texCoordSource) {
    case zTRndShaderStage::TEXCOORD_SET1: r->SetTextureStageState(unit, zRND_TSS_TEXCOORDINDEX, 1); break;
    case zTRndShaderStage::TEXCOORD_NORMAL:
        r->SetTextureStageState(unit, zRND_TSS_TEXCOORDINDEX, kTexCoordCameraNormal);
        break;
    case zTRndShaderStage::TEXCOORD_REFLECTION:
        r->SetTextureStageState(unit, zRND_TSS_TEXCOORDINDEX, kTexCoordCameraReflection);
        break;
    default: r->SetTextureStageState(unit, zRND_TSS_TEXCOORDINDEX, 0); break;
    }
    zMATRIX4 m = zMATRIX4::Identity;
    switch (stage->texTransform) {
    case zTRndShaderStage::TRAFO_SCROLL: {
        const double t = ztimer.totalMillis;
        // The offset is speed times running time, cut to its fraction: 2500 ms at 0.001 per ms is
        // 2.5 and gives 0.5. For a repeating texture whole turns make no difference, and the small
        // number keeps its precision after long running times.
        m.m[2][0] = Frac(t * stage->transformU);
        m.m[2][1] = Frac(t * stage->transformV);
        break;
    }
    case zTRndShaderStage::TRAFO_SPHERE: {
        m = zMATRIX4::Identity;
        // Halves the coordinate and adds a half, which brings the range -1 to 1 of a direction
        // into 0 to 1 of the texture: -1 gives 0, 0 gives 0.5 and 1 gives 1.
        const float rows[4][4] = {{0.5f, 0, 0, 0}, {0, 0.5f, 0, 0}, {0.5f, 0.5f, 1, 0}, {0, 0, 0, 0}};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) m.m[i][j] = rows[i][j];
        break;
    }
    case zTRndShaderStage::TRAFO_SCALE:
        m.m[0][0] = stage->transformU;
        m.m[1][1] = stage->transformV;
        break;
    case zTRndShaderStage::TRAFO_CAMERA:
        // Without an active camera the matrix stays the identity.
        if (zCViewCamera::activeCam) m = zCViewCamera::activeCam->worldToCamera;
        break;
    default:
        // No transform (also for codes the builder never makes).
        r->SetTextureStageState(unit, zRND_TSS_TEXTURETRANSFORMFLAGS, 0);
        return;
    }
    r->SetTextureStageState(unit, zRND_TSS_TEXTURETRANSFORMFLAGS, kTextureTransformTwoCoords);
    r->SetTransform(unit == 0 ? zRND_TRAFO_TEXTURE0 : zRND_TRAFO_TEXTURE1, &m);
}

// Sets the alpha operation first and its second argument afterwards, from the stage's alpha
// source. It may change the stage's blend function, which is why the stage is not const and the
// blend function is applied last.
void zCRenderDispatcher::ApplyStageAlpha(zTRndShaderStage* stage, int unit) {
    zCRenderer* r = zrenderer;
    if (stage->texture && stage->texture->HasAlpha()) {
        r->SetTextureStageState(unit, zRND_TSS_ALPHAARG1, zRND_TA_TEXTURE);
        if (stage->alphaSource == zTRndShaderStage::ALPHA_TEXTURE) {
            r->SetTextureStageState(unit, zRND_TSS_ALPHAOP, zRND_TOP_SELECTARG1);
            // The texture's own alpha cuts holes by an alpha test instead of blending, so such a
            // surface needs no sorting.
            stage->blendFunc = zRND_ALPHA_FUNC_TEST;
        } else {
            // The texture's alpha is multiplied by the second argument, which is chosen below: the
            // factor or the vertex alpha.
            r->SetTextureStageState(unit, zRND_TSS_ALPHAOP, zRND_TOP_MODULATE);
        }
    } else if (stage->alphaSource == zTRndShaderStage::ALPHA_FACTOR_TIMES_VERTEX) {
        if (farClipAlphaFade && stage->blendFunc == zRND_ALPHA_FUNC_BLEND)
            stage->factorColor.alpha = static_cast<uint8_t>(std::min(255, stage->factorColor.alpha + 50));
        r->SetTextureStageState(unit, zRND_TSS_ALPHAOP, zRND_TOP_MODULATE);
        r->ApplyRenderValue(zRND_VALUE_TEXTURE_FACTOR, stage->factorColor.GetPacked());
        r->SetTextureStageState(unit, zRND_TSS_ALPHAARG1, zRND_TA_TFACTOR);
    } else {
        // A texture without alpha has nothing to add, so the second argument alone decides.
        r->SetTextureStageState(unit, zRND_TSS_ALPHAOP, zRND_TOP_SELECTARG2);
        // A texture without alpha gives the vertex alpha, whatever the stage
        // drew before (and a stage's states never depend on the one before).
        if (stage->alphaSource == zTRndShaderStage::ALPHA_TEXTURE)
            r->SetTextureStageState(unit, zRND_TSS_ALPHAARG2, zRND_TA_DIFFUSE);
    }
    if (stage->alphaSource == zTRndShaderStage::ALPHA_VERTEX ||
        stage->alphaSource == zTRndShaderStage::ALPHA_FACTOR_TIMES_VERTEX) {
        r->SetTextureStageState(unit, zRND_TSS_ALPHAARG2, zRND_TA_DIFFUSE);
    } else if (stage->alphaSource == zTRndShaderStage::ALPHA_FACTOR) {
        r->ApplyRenderValue(zRND_VALUE_TEXTURE_FACTOR, stage->factorColor.GetPacked());
        r->SetTextureStageState(unit, zRND_TSS_ALPHAARG2, zRND_TA_TFACTOR);
    }
    r->ApplyBlendFuncNow(stage->blendFunc);
}

// The first matching case wins: the smooth-add switch, then a lightmap, to which the vertex light
// is added, then blending by vertex alpha, then the stage's colorOp. A colorOp of 0 shows the
// texture without vertex light, and 1 and 2 multiply the two.
void zCRenderDispatcher::ApplyStageColor(const zTRndShaderStage* stage) {
    zCRenderer* r = zrenderer;
    r->SetTextureStageState(0, zRND_TSS_COLORARG1, zRND_TA_TEXTURE);
    r->SetTextureStageState(0, zRND_TSS_COLORARG2, zRND_TA_DIFFUSE);
    int op;
    if (addSmoothColor) {
        op = zRND_TOP_ADDSMOOTH;
    } else if (stage->texCoordSource == zTRndShaderStage::TEXCOORD_SET1) {
        op = zRND_TOP_ADD;
    } else if (stage->alphaSource == zTRndShaderStage::ALPHA_BLEND_BY_VERTEX) {
        op = zRND_TOP_BLENDDIFFUSEALPHA;
    } else {
        switch (stage->colorOp) {
        case 0: op = zRND_TOP_SELECTARG1; break;
        case 2:
            op = zRND_TOP_MODULATE;
            r->ApplyRenderValue(zRND_VALUE_TEXTURE_FACTOR, stage->factorColor.GetPacked());
            break;
        default: op = zRND_TOP_MODULATE; break;
        }
    }
    r->SetTextureStageState(0, zRND_TSS_COLOROP, static_cast<uint32_t>(op));
}

// Draws the same vertices once per stage, or once per pair of stages, and layers the passes by
// blending. Fog, depth, coordinate and blend states are set back at the end, so callers need not
// save them.
void zCRenderDispatcher::DrawVertexBufferShader(zCVertexBuffer* buffer, int first, int count, const uint16_t* indices,
                                                int indexCount, zTRndShader* shader) {
    zCRenderer* r = zrenderer;
    if (!r || !shader || !buffer) return;
    const int fogWas = r->IsFogEnabled();
    // Inside a sector things fade to black, outside to the sky's colour.
    r->SetFogRGB(shader->inSector ? zRGBA(0, 0, 0, 255) : GetSkyFogColor());
    const int addSmoothWas = addSmoothColor;
    if (shader->inSector) addSmoothColor = 0;

    bool depthChanged = false;
    for (int i = 0; i < shader->numStages; ++i) {
        zTRndShaderStage* stage = shader->stages[i];
        // Later passes lie at exactly the depth the first one wrote and would fail a plain "less"
        // test, hence "less or equal". They write no depth, and neither does a first stage that is
        // itself blended, so what lies behind it can still be drawn later.
        if (!depthChanged && (i > 0 || stage->blendFunc != zRND_ALPHA_FUNC_NONE)) {
            r->SetDepthCompare(zRND_ZBUFFER_CMP_LESS_EQUAL);
            r->EnableDepthWrite(0);
            depthChanged = true;
        }
        ApplyStageMaterial(shader, stage, buffer);
        ApplyStageTexCoords(stage, 0);
        ApplyStageAlpha(stage, 0);
        ApplyStageColor(stage);
        if (stage->pairedWithNext && i + 1 < shader->numStages) {
            const zTRndShaderStage* next = shader->stages[i + 1];
            // The second texture is combined with the result of unit 0 (zRND_TA_CURRENT) in the
            // same draw. Its blend function therefore becomes a colour operation here instead of a
            // blend with the screen.
            r->SetTexture(1, shader->textureReady ? next->texture : nullptr);
            ApplyStageTexCoords(next, 1);
            switch (next->blendFunc) {
            case zRND_ALPHA_FUNC_BLEND: r->SetTextureStageState(1, zRND_TSS_COLOROP, zRND_TOP_BLENDDIFFUSEALPHA); break;
            case zRND_ALPHA_FUNC_ADD: r->SetTextureStageState(1, zRND_TSS_COLOROP, zRND_TOP_ADD); break;
            case zRND_ALPHA_FUNC_MUL: r->SetTextureStageState(1, zRND_TSS_COLOROP, zRND_TOP_MODULATE); break;
            case zRND_ALPHA_FUNC_MUL2: r->SetTextureStageState(1, zRND_TSS_COLOROP, zRND_TOP_MODULATE2X); break;
            default: break;
            }
            r->SetTextureStageState(1, zRND_TSS_COLORARG1, zRND_TA_TEXTURE);
            r->SetTextureStageState(1, zRND_TSS_COLORARG2, zRND_TA_CURRENT);
            r->DrawVertexBuffer(buffer, first, count, indices, indexCount);
            // Unit 1 is switched off again, or the single-texture draws that follow would still
            // mix in this texture.
            r->SetTextureStageState(1, zRND_TSS_COLOROP, zRND_TOP_DISABLE);
            r->SetTexture(1, nullptr);
            // The partner stage has been drawn with this one, so the loop steps over it.
            ++i;
        } else if (stage->kind == zTRndShaderStage::KIND_DETAIL) {
            // The detail pass multiplies what is on the screen, which already contains the fog, so
            // it is drawn without fog of its own.
            r->EnableFog(0);
            // Where the vertex alpha falls to 0 the texture gives way to this grey. Under the
            // doubling multiply 2 * 127 / 255 is almost 1, so the surface below stays as it is.
            r->ApplyRenderValue(zRND_VALUE_TEXTURE_FACTOR, zRGBA(127, 127, 127, 255).GetPacked());
            r->SetTextureStageState(0, zRND_TSS_COLOROP, zRND_TOP_BLENDDIFFUSEALPHA);
            r->SetTextureStageState(0, zRND_TSS_COLORARG1, zRND_TA_TEXTURE);
            r->SetTextureStageState(0, zRND_TSS_COLORARG2, zRND_TA_TFACTOR);
            r->SetTextureStageState(0, zRND_TSS_ALPHAOP, zRND_TOP_DISABLE);
            r->DrawVertexBuffer(buffer, first, count, indices, indexCount);
        } else {
            r->DrawVertexBuffer(buffer, first, count, indices, indexCount);
        }
    }
    if (depthChanged) {
        r->SetDepthCompare(zRND_ZBUFFER_CMP_LESS);
        r->EnableDepthWrite(1);
    }
    // The next user of unit 0 finds plain coordinates and no transform.
    r->SetTextureStageState(0, zRND_TSS_TEXTURETRANSFORMFLAGS, 0);
    r->SetTextureStageState(0, zRND_TSS_TEXCOORDINDEX, 0);
    r->SetTextureStageState(0, zRND_TSS_ALPHAOP, zRND_TOP_MODULATE);
    r->ApplyBlendFuncNow(zRND_ALPHA_FUNC_NONE);
    // A detail pass has switched the fog off; it comes back here if it was on at the start.
    if (r->IsFogEnabled() != fogWas) r->EnableFog(fogWas);
    addSmoothColor = addSmoothWas;
}

// Uses the shared immediate shader, which is drawn before anything else can overwrite it. No
// lightmap is passed, so one stored in the buffer's polygons has no effect.
void zCRenderDispatcher::DrawMaterialVertexBuffer(zCVertexBuffer* buffer, int first, int count, const uint16_t* indices,
                                                  int indexCount, zCMaterial* material, int inSector) {
    zTRndShader* shader = BuildShader(material, nullptr, 1, inSector);
    if (shader) DrawVertexBufferShader(buffer, first, count, indices, indexCount, shader);
}

// ---- world polygons -----------------------------------------------------------------------------------

int zCRenderDispatcher::UsesWorldBatching() {
    // FlushFrame tests the same conditions to choose between batches and single polygons, so the
    // two must be changed together.
    return zrenderer && useHardwareTransform && zrenderer->QueryCapability(zRND_CAP_ALWAYS_SET2) != 0;
}

// Collects a polygon under its material for the next FlushFrame; polygons without a material are
// dropped. The lists hold plain pointers, so polygon and material must live until that flush.
void zCRenderDispatcher::RegisterPolygon(zCPolygon* poly) {
    zCMaterial* m = poly ? poly->GetMaterial() : nullptr;
    if (!m) return;
    // An old stamp means this is the material's first polygon since the last flush: its list is
    // started afresh and the material is entered once. Further polygons in the same frame find the
    // stamp equal and are just appended.
    if (m->rndFrameStamp != frameCounter) {
        m->rndFrameStamp = frameCounter;
        m->rndFramePolys.clear();
        m->rndLightmapSort = 0;
        registeredMaterials.push_back(m);
    }
    m->rndFramePolys.push_back(poly);
    if (poly->GetLightMap()) m->rndLightmapSort = 1;
}

// Hands out the next entry of the fixed pool, with its links cleared because it may have been used
// in an earlier frame. When the pool is full it returns null, and FlushFrame leaves out the rest
// of that material's blended polygons.
zCRndAlphaSortObject_WorldPoly* zCRenderDispatcher::AllocAlphaWorldPoly() {
    if (alphaPoolUsed >= MAX_ALPHA_WORLD_POLYS) {
        FaultOnce(alphaPoolReported, "D: RNDMAN: too many alphaWorldPolys!");
        return nullptr;
    }
    zCRndAlphaSortObject_WorldPoly* o = &alphaPool[static_cast<size_t>(alphaPoolUsed++)];
    o->poly = nullptr;
    o->shader = nullptr;
    o->nextSortObject = nullptr;
    return o;
}

// Draws or queues everything registered since the last call and empties the lists, also when there
// is no renderer. Blended polygons appear on the screen only when the renderer works through its
// sort queue.
void zCRenderDispatcher::FlushFrame() {
    ++frameCounter;
    ResetPools();
    zCRenderer* r = zrenderer;
    // The list is moved out first, so a polygon registered while drawing goes into a new list and
    // does not disturb the loops below.
    const std::vector<zCMaterial*> materials = std::move(registeredMaterials);
    registeredMaterials.clear();
    const auto reset = [](zCMaterial* m) {
        m->rndFramePolys.clear();
        m->rndFrameStamp = -1;
        m->rndLightmapSort = 0;
    };
    if (r && r->QueryCapability(zRND_CAP_ALWAYS_SET2) != 0 && useHardwareTransform) {
        camDir = zVECTOR3(0, 0, 1);
        camDepth = 0.0f;
        if (zCViewCamera* cam = zCViewCamera::activeCam) {
            const zMATRIX4& t = cam->cameraToWorld;
            // The third column is the viewing direction, and camDepth is the camera's own position
            // along it. For a camera at z = 100 looking along z, a point at z = 350 has depth 350
            // - 100 = 250. WaterVertexAlpha uses both values, so they are set before any drawing.
            camDir = zVECTOR3(t.m[0][2], t.m[1][2], t.m[2][2]);
            camDepth = camDir * t.GetPosition();
        }
        for (zCMaterial* m : materials) {
            std::vector<zCPolygon*>& list = m->rndFramePolys;
            if (!list.empty()) {
                if (SignedBlend(m) != zRND_ALPHA_FUNC_NONE) {
                    const zCPolygon* firstPoly = list.front();
                    // One pooled shader serves all the material's blended polygons. It must
                    // outlast this loop, since the queue uses it later, so the shared immediate
                    // one would not do. The first polygon decides for all whether it is a sector
                    // shader.
                    zTRndShader* shader = BuildShader(m, nullptr, 0, firstPoly->IsSectorPoly() ? 1 : 0);
                    for (zCPolygon* p : list) {
                        if (!shader) break;
                        zCRndAlphaSortObject_WorldPoly* o = AllocAlphaWorldPoly();
                        if (!o) break;
                        o->poly = p;
                        o->shader = shader;
                        const int n = p->GetNumVertices();
                        float sum = 0.0f;
                        for (int i = 0; i < n; ++i) sum += camDir * p->GetVertex(i) - camDepth;
                        // The key is the mean depth of the corners plus 4000: depths of 100, 200
                        // and 300 give 4200. The offset keeps the key positive for polygons whose
                        // mean lies up to 4000 units behind the camera.
                        o->sortKey = (n > 0 ? sum / static_cast<float>(n) : 0.0f) + 4000.0f;
                        r->QueueAlphaSortObject(o);
                    }
                } else {
                    if (m->rndLightmapSort)
                        std::stable_sort(list.begin(), list.end(), [](const zCPolygon* a, const zCPolygon* b) {
                            const zCTexture* ta = a->GetLightMap() ? a->GetLightMap()->GetTexture() : nullptr;
                            const zCTexture* tb = b->GetLightMap() ? b->GetLightMap()->GetTexture() : nullptr;
                            // std::less orders pointers to unrelated objects reliably, which a
                            // plain comparison does not promise. Equal lightmap textures end up
                            // side by side, so DrawPolygonBatches changes shader less often;
                            // polygons without a lightmap form a group of their own.
                            return std::less<const zCTexture*>()(ta, tb);
                        });
                    DrawPolygonBatches(list, nullptr);
                }
            }
            reset(m);
        }
    } else {
        for (zCMaterial* m : materials) {
            if (r)
                for (zCPolygon* p : m->rndFramePolys) r->RenderPoly(p);
            reset(m);
        }
    }
}

// Draws one polygon per kind of shader ahead of time, so that the work of the first use does not
// fall into a running frame. Returns the number of polygons chosen, or 0 when there is nothing to
// do or polygons are not drawn in batches.
int zCRenderDispatcher::WarmUpPolygons(zCPolygon* const* polys, int count) {
    zCRenderer* r = zrenderer;
    if (!r || !polys || count <= 0 || !UsesWorldBatching()) return 0;
    // One polygon per shader the frame would build: material, with or
    // without a lightmap, in a sector or not.
    std::set<std::tuple<zCMaterial*, bool, bool>> seen;
    std::vector<zCPolygon*> chosen;
    for (int i = 0; i < count; ++i) {
        zCPolygon* poly = polys[i];
        if (!poly || !poly->GetMaterial() || poly->GetNumVertices() < 3) continue;
        // emplace reports true only for a combination not seen before, so the first polygon of
        // each kind is taken.
        if (seen.emplace(poly->GetMaterial(), poly->GetLightMap() != nullptr, poly->IsSectorPoly()).second)
            chosen.push_back(poly);
    }
    if (chosen.empty()) return 0;
    // A portal far away is drawn as an opaque wall in the batches (near, it
    // is blended through the immediate path, warmed below); its material
    // keeps its blend.
    std::vector<std::pair<zCMaterial*, int>> portalBlends;
    for (zCPolygon* poly : chosen)
        if (poly->GetPortalKind() != 0) {
            zCMaterial* m = poly->GetMaterial();
            portalBlends.emplace_back(m, m->GetAlphaBlendFunc());
        }
    // All blends were recorded before the first one is changed. A material chosen twice, with and
    // without a lightmap, is thus listed with its true blend both times.
    for (auto& [m, blend] : portalBlends) m->SetAlphaBlendFunc(zRND_ALPHA_FUNC_NONE);
    // Fog shapes the programs too: drawn without it and with it (in the
    // renderer's kind of fog, which stays as it is); the frame's choice
    // comes back afterwards.
    const int fog = r->IsFogEnabled();
    r->StartFrame();
    for (int fogOn : {0, 1}) {
        r->EnableFog(fogOn);
        // FlushFrame empties the lists, so the polygons are registered again for each of the two
        // rounds.
        for (zCPolygon* poly : chosen) RegisterPolygon(poly);
        FlushFrame();
        // The queue is drawn within the round, because the next FlushFrame reuses the sort objects
        // and shaders it points to.
        r->FlushAlphaSortQueue();
    }
    r->EnableFog(fog);
    for (auto it = portalBlends.rbegin(); it != portalBlends.rend(); ++it) it->first->SetAlphaBlendFunc(it->second);
    WarmUpImmediatePaths();
    // Wipes away what the warm-up has drawn.
    r->Vid_Clear(zRGBA(0, 0, 0, 255), 3);
    return static_cast<int>(chosen.size());
}

// Gives the alpha of a water vertex: more opaque at a flat view, and fading out with distance. It
// relies on camDir and camDepth, which FlushFrame sets for the frame.
float zCRenderDispatcher::WaterVertexAlpha(const zVECTOR3& position, const zVECTOR3& normal) {
    zVECTOR3 t = zCViewCamera::activeCamPos - position;
    const float len2 = t * t;
    // A vertex exactly at the camera has no direction; the vector stays zero and the angle becomes
    // 90 degrees.
    if (len2 > 0.0f) t = t * FastInverseSqrt(len2);
    const float cosine = t * normal;
    // Rounding can push the cosine slightly past 1 or -1, where acos would give NaN.
    const float angle = cosine > 1.0f ? 0.0f : cosine < -1.0f ? 3.14159265f : std::acos(cosine);
    // Turns radians into degrees and divides by 85, so 85 degrees gives the full 255. A view at 60
    // degrees gives 180; from 30 degrees down, and so when looking straight onto the water, the
    // lower limit of 90 holds.
    float a = std::round(angle * 57.295776f * 0.011764706f * 255.0f);
    a = std::clamp(a, 90.0f, 255.0f);
    zCViewCamera* cam = zCViewCamera::activeCam;
    const float farClip = cam ? cam->GetFarClipDistance() : 5000.0f;
    // The fade range is worked out again only when the far clip distance changes, as this runs for
    // each vertex.
    if (farClip != cachedFarClip) {
        cachedFarClip = farClip;
        fadeF = std::max(farClip - 1000.0f, 1000.0f);
        fadeInvF = 1.0f / fadeF;
    }
    const float depth = camDir * position - camDepth;
    float fade;
    // A far clip of 5000 gives fadeF = 4000. Up to half of that the fade is 1, at 3000 it is 1 -
    // 2000 / 4000 = 0.5, and from 4000 on the water is invisible, 1000 units before the far clip.
    if (depth >= fadeF) fade = 0.0f;
    else if (2.0f * depth - fadeF <= 0.0f) fade = 1.0f;
    else fade = 1.0f - (2.0f * depth - fadeF) * fadeInvF;
    return std::round(a * fade);
}

// Writes the polygons as triangle lists into a dynamic buffer and draws them in as few calls as it
// can. All polygons must share the material of the first. With a shader given it is used
// throughout and lightmaps are ignored; without one a shader is built for each change of lightmap
// texture.
void zCRenderDispatcher::DrawPolygonBatches(zCPolygon* const* polys, int count, zTRndShader* shader) {
    if (!polys || count <= 0 || !zrenderer) return;
    zCMaterial* material = polys[0]->GetMaterial();
    if (!material) return;
    const zRGBA matColor = material->GetColor();
    const bool water = IsWater(material);
    const bool shaderGiven = shader != nullptr;
    // An address no texture has. Null cannot serve as the start value, because it already means
    // "no lightmap".
    zCTexture* const kNoneYet = reinterpret_cast<zCTexture*>(~uintptr_t{0});
    zCTexture* currentLightmap = kNoneYet;
    zTRndShader* currentShader = shader;
    zCVertexBufferDyn* dyn = nullptr;
    int first = 4096;
    int written = 0;
    uint8_t* base = nullptr;
    int stride = 0;
    ptrdiff_t offPos = 0, offColor = -1, offUV0 = -1, offUV1 = -1, offNormal = -1;

    // Turns the buffer's attribute pointers into offsets within a vertex, so the vertex loop needs
    // just one base address. An attribute the format lacks gets -1, and the loop does not write
    // it.
    const auto takeOffsets = [&](void* p) {
        zCVertexBuffer* vb = dyn->GetVertexBuffer();
        base = static_cast<uint8_t*>(p);
        stride = vb->stride;
        const auto off = [vb](const void* q) {
            return q ? static_cast<const uint8_t*>(q) - vb->basePtr : ptrdiff_t{-1};
        };
        offPos = off(vb->XYZPtr);
        offColor = off(vb->colorPtr);
        offUV0 = off(vb->texUV0Ptr);
        offUV1 = off(vb->texUV1Ptr);
        offNormal = off(vb->normalPtr);
    };
    const auto drawBatch = [&]() {
        if (!dyn) return;
        // The buffer is unlocked before it is drawn, and its end moves on by the vertices really
        // written, so the next lock starts behind them.
        dyn->UnlockAndAdvance(written);
        if (written > 0) DrawVertexBufferShader(dyn->GetVertexBuffer(), first, written, nullptr, 0, currentShader);
        written = 0;
    };
    // Locks the buffer of the current shader with room for `need` vertices.
    const auto lockFor = [&](int need) -> bool {
        dyn = GetDynamicVertexBuffer(currentShader);
        if (!dyn || !dyn->GetVertexBuffer()) return false;
        dyn->GetVertexBuffer()->SetPrimitiveKind(zVBUFFER_PT_TRIANGLELIST);
        // At least BATCH_RESERVE vertices are asked for, so that small polygons share a lock; a
        // larger polygon asks for what it needs itself.
        dyn->ReserveRange(std::max(BATCH_RESERVE, need));
        void* p = dyn->LockAtEnd(first);
        if (!p) {
            dyn = nullptr;
            return false;
        }
        // Without a base address no offsets can be computed, so the lock is given back with
        // nothing written.
        if (!dyn->GetVertexBuffer()->basePtr) {
            dyn->UnlockAndAdvance(0);
            dyn = nullptr;
            return false;
        }
        takeOffsets(p);
        written = 0;
        return true;
    };

    for (int pi = 0; pi < count; ++pi) {
        zCPolygon* poly = polys[pi];
        const int n = poly->GetNumVertices();
        // Fewer than three corners make no triangle, and the vertex count below would be 0 or
        // negative.
        if (n < 3) continue;
        zCLightMap* lm = shaderGiven ? nullptr : poly->GetLightMap();
        zCTexture* lightTex = lm ? lm->GetTexture() : nullptr;
        if (lightTex != currentLightmap || !currentShader) {
            const bool inUse = dyn != nullptr;
            // The open batch has to be drawn before BuildShader runs, because that overwrites the
            // shared immediate shader the batch still uses.
            if (inUse) drawBatch();
            if (shaderGiven) {
                currentLightmap = nullptr;
            } else {
                currentLightmap = lightTex;
                // A portal polygon gets the outdoor shader even if it belongs to a sector, and so
                // the sky's fog colour instead of black.
                currentShader = BuildShader(material, lightTex, 1, poly->IsSectorPoly() && poly->GetPortalKind() == 0);
                if (!currentShader) return;
            }
            // The new shader may need another vertex format and thus another buffer, so the lock
            // is taken again.
            if (inUse && !lockFor(0)) return;
        }
        // A polygon with n corners becomes n - 2 triangles: 5 corners give 9 vertices.
        const int need = 3 * (n - 2);
        // A new batch starts when nothing is locked, or when this polygon would pass the batch
        // limit or the end of the buffer. A polygon is never split between two batches.
        if (!dyn || BATCH_VERTS_LIMIT - first - written < need || first + written + need > DYN_BUFFER_VERTS) {
            if (dyn) drawBatch();
            if (!lockFor(need)) return;
            if (first + need > DYN_BUFFER_VERTS) {
                // Cannot happen after the reservation; never write past the end.
                dyn->UnlockAndAdvance(0);
                return;
            }
        }
        const bool ready = currentShader->textureReady != 0;
        const bool lightmapCoords = lm && !shaderGiven && offUV1 >= 0;
        const bool normals = currentShader->hasEnvironment && offNormal >= 0;
        const bool fade = water && farClipAlphaFade;
        int k = 0;
        for (int tri = 1; tri <= n - 2; ++tri) {
            // The triangles fan out from corner 0: a quad gives 0, 1, 2 and 0, 2, 3.
            const int corners[3] = {0, tri, tri + 1};
            for (int c : corners) {
                uint8_t* v = base + static_cast<ptrdiff_t>(written + k) * stride;
                ++k;
                const zVECTOR3& p = poly->GetVertex(c);
                const zCPolyFeature* f = poly->GetFeature(c);
                // memcpy writes the values without assuming anything about the alignment of the
                // offsets.
                std::memcpy(v + offPos, &p, sizeof(zVECTOR3));
                zRGBA color;
                if (ready) {
                    color = f->dynamicLight;
                } else {
                    // Without a texture the light is multiplied by the material colour. The shift
                    // by 8 divides by 256: light 200 on colour 128 gives 25600 >> 8 = 100.
                    color = zRGBA(static_cast<uint8_t>((f->dynamicLight.r * matColor.r) >> 8),
                                  static_cast<uint8_t>((f->dynamicLight.g * matColor.g) >> 8),
                                  static_cast<uint8_t>((f->dynamicLight.b * matColor.b) >> 8), 0);
                }
                if (fade) color.alpha = static_cast<uint8_t>(WaterVertexAlpha(p, f->normal));
                if (offColor >= 0) {
                    const uint32_t packed = color.GetPacked();
                    std::memcpy(v + offColor, &packed, 4);
                }
                if (offUV0 >= 0) {
                    const float uv[2] = {f->texU, f->texV};
                    std::memcpy(v + offUV0, uv, sizeof uv);
                }
                if (lightmapCoords) {
                    float uv[2];
                    lm->GetUV(p, uv[0], uv[1]);
                    std::memcpy(v + offUV1, uv, sizeof uv);
                }
                if (normals) {
                    zVECTOR3 normal = f->normal;
                    // Water uses a normal pointing straight up or down, whatever its corners say,
                    // so its surface reflects evenly.
                    if (water) normal = poly->GetNormal().y > 0.0f ? zVECTOR3(0, 1, 0) : zVECTOR3(0, -1, 0);
                    std::memcpy(v + offNormal, &normal, sizeof(zVECTOR3));
                }
            }
        }
        written += need;
    }
    // Draws what the last lock still holds; leaving it out would also keep the buffer locked.
    if (dyn) drawBatch();
}

// The renderer calls this once per object in sorted order. Neighbours with the same shader are
// gathered in the dispatcher's pending list and drawn together, without changing the order of the
// queue.
void zCRndAlphaSortObject_WorldPoly::Draw(int index) {
    zCRenderDispatcher& d = zrenderDispatcher;
    const auto drawPending = [](zTRndShader* shader) {
        // Objects of other kinds drawn in between may have changed the camera transform or the
        // depth bias, so both are set again before the batch.
        if (zCViewCamera::activeCam) zCViewCamera::activeCam->MakeActive();
        if (zrenderer) zrenderer->SetDepthBias(0);
        zrenderDispatcher.DrawPolygonBatches(zrenderDispatcher.pending, shader);
        zrenderDispatcher.pending.clear();
    };
    // A gap in the index means the queue drew something else in between. With one shader and the
    // indices 5, 6 and 8, the polygons 5 and 6 are drawn when 8 arrives, so they do not end up in
    // front of number 7.
    if (d.drawnCount > 0 && (shader != d.lastShader || index != d.lastIndex + 1) && !d.pending.empty())
        drawPending(d.lastShader);
    d.pending.push_back(poly);
    d.lastIndex = index;
    d.lastShader = shader;
    ++d.drawnCount;
    // The last object has no successor to trigger the drawing, so the count does it. This works
    // because FlushFrame queues every object it takes from the pool: one allocated but not drawn
    // would leave the final batch pending.
    if (d.drawnCount >= d.alphaPoolUsed) drawPending(shader);
}
