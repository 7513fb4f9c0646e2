// The render dispatcher: turns materials into shaders (short lists of
// fixed-function stages: texture, lightmap, detail and environment
// textures) and draws vertex-buffer ranges stage by stage through the
// renderer. World polygons registered during a world render are drawn at
// the frame flush: opaque ones batched per material and lightmap into
// dynamic append buffers, transparent ones through the renderer's sorted
// queue, where consecutive polygons of one shader become one batch.
//
// It also owns the detail-texture presets ("detailTexturePresets.txt"),
// the environment-map textures, the detail-texture switch and the switch
// that routes world polygons through hardware transform ("ZTOGGLE TNL").
#pragma once

#include "engine/foundation/zColor.h"
#include "engine/foundation/zString.h"
#include "engine/render/zRenderer.h"

#include <cstdint>
#include <memory>
#include <vector>

class zCMaterial;
class zCPolygon;
class zCTexture;
class zCVertexBuffer;
class zCVertexBufferDyn;

// One preset of "detailTexturePresets.txt".
struct zTDetailTexturePreset {
    zSTRING detailTextureName;  // upper case; may be empty
    float scale = 0.0f;
};

// One pass or one texture unit.
struct zTRndShaderStage {
    enum : int32_t {
        KIND_NONE = 0,
        KIND_TEXTURE = 1,
        KIND_LIGHTMAP = 2,
        KIND_DETAIL = 4
    };
    // alpha sources
    enum : int32_t {
        ALPHA_TEXTURE = 0,
        ALPHA_VERTEX = 1,
        ALPHA_FACTOR = 2,
        ALPHA_BLEND_BY_VERTEX = 3,
        ALPHA_FACTOR_TIMES_VERTEX = 5,
    };
    // texture-coordinate sources
    enum : int32_t {
        TEXCOORD_SET0 = 0,
        TEXCOORD_SET1 = 1,
        TEXCOORD_NORMAL = 2,
        TEXCOORD_REFLECTION = 3
    };
    // texture-coordinate transforms
    enum : int32_t {
        TRAFO_NONE = 0,
        TRAFO_SCROLL = 1,
        TRAFO_SPHERE = 2,
        TRAFO_SCALE = 4,
        TRAFO_CAMERA = 7
    };

    int32_t kind = KIND_NONE;
    zCTexture* texture = nullptr;  // not counted
    int32_t blendFunc = zRND_ALPHA_FUNC_NONE;
    zRGBA factorColor{0, 0, 0, 0};
    zRGBA materialColor{0, 0, 0, 0};
    int32_t alphaSource = 0;
    int32_t colorOp = 0;  // 0 texture, 1 and 3 texture x vertex, 2 like 1 with the factor loaded
    int32_t texCoordSource = 0;
    int32_t texTransform = 0;
    float transformU = 0.0f;
    float transformV = 0.0f;
    int32_t pairedWithNext = 0;

    void Clear() { *this = zTRndShaderStage(); }
};

struct zTRndShader {
    static constexpr int MAX_STAGES = 4;
    int32_t numStages = 0;
    zTRndShaderStage* stages[MAX_STAGES] = {};
    int32_t hasLightmap = 0;
    int32_t hasEnvironment = 0;
    int32_t inSector = 0;
    int32_t textureReady = 0;
};

// A transparent world polygon in the renderer's sorted queue.
class zCRndAlphaSortObject_WorldPoly : public zCRndAlphaSortObject {
public:
    void Draw(int index) override;
    zCPolygon* poly = nullptr;
    zTRndShader* shader = nullptr;
};

class zCRenderDispatcher {
public:
    static constexpr int MAX_SHADERS = 64;
    static constexpr int MAX_SHADER_STAGES = 256;
    static constexpr int MAX_IMMEDIATE_STAGES = 8;
    static constexpr int MAX_ALPHA_WORLD_POLYS = 4096;
    static constexpr int DYN_BUFFER_VERTS = 2048;
    static constexpr int BATCH_VERTS_LIMIT = 1984;
    static constexpr int BATCH_RESERVE = 64;

    zCRenderDispatcher();
    ~zCRenderDispatcher();
    zCRenderDispatcher(const zCRenderDispatcher&) = delete;
    zCRenderDispatcher& operator=(const zCRenderDispatcher&) = delete;

    // Engine start-up and shutdown (Exit releases the dynamic buffers and
    // the environment textures).
    void Init();
    void Exit();

    // ---- shaders ----
    // A shader for the material (with a lightmap texture: texture and
    // lightmap stages). Immediate storage is reused by the next immediate
    // shader; pooled shaders last until the next frame flush. Null when the
    // pool of this frame is used up (the material is left out this frame).
    zTRndShader* BuildShader(zCMaterial* material, zCTexture* lightmap, int immediate, int inSector);
    // The dynamic append buffer of the shader's vertex format.
    zCVertexBufferDyn* GetDynamicVertexBuffer(const zTRndShader* shader);
    // Draws the range once per pass of the shader.
    void DrawVertexBufferShader(zCVertexBuffer* buffer, int first, int count, const uint16_t* indices, int indexCount,
                                zTRndShader* shader);
    // Draws the range with an immediate shader of the material (no lightmap).
    void DrawMaterialVertexBuffer(zCVertexBuffer* buffer, int first, int count, const uint16_t* indices, int indexCount,
                                  zCMaterial* material, int inSector);

    // ---- world polygons ----
    // Registers a visible world polygon for this frame's flush.
    void RegisterPolygon(zCPolygon* poly);
    // Whether world polygons are registered (hardware transform on and the
    // renderer offers it) rather than drawn one by one.
    static int UsesWorldBatching();
    void FlushFrame();
    // Draws one polygon of each material and lightmap kind of a level the
    // way a frame draws them, then clears the picture: the device makes the
    // programs and the driver the pipelines these draws need now (during a
    // load) rather than in the first frame. The number of polygons drawn.
    int WarmUpPolygons(zCPolygon* const* polys, int count);
    // Draws a small quad through the renderer's immediate path, its
    // transparent queue and its screen polygons for each kind of material
    // they tell apart (opaque, alpha-tested and untextured, each blend, with
    // and without fog), for the same reason. The number of quads drawn.
    int WarmUpImmediatePaths();
    // Draws polygons of one material as triangle lists (shader given: the
    // transparent path, no lightmaps).
    void DrawPolygonBatches(zCPolygon* const* polys, int count, zTRndShader* shader);
    void DrawPolygonBatches(const std::vector<zCPolygon*>& polys, zTRndShader* shader) {
        DrawPolygonBatches(polys.data(), static_cast<int>(polys.size()), shader);
    }
    // The next object of the transparent pool; null when this frame's pool
    // is used up (the polygon is left out this frame).
    zCRndAlphaSortObject_WorldPoly* AllocAlphaWorldPoly();

    // ---- detail presets ----
    static void LoadDetailTexturePresets();
    // Reads presets from text (one per line).
    static void ParseDetailTexturePresets(const zSTRING& text);
    static const zTDetailTexturePreset* FindDetailTexturePreset(const zSTRING& textureName);
    static void ClearDetailTexturePresets();

    // The handler of "ZTOGGLE TNL": flips the hardware-transform switch and
    // answers "tnl on" or "tnl off"; 0 for other lines.
    static int EvalConsoleCommand(const zSTRING& line, zSTRING& reply);

    // The fog colour of the active sky controller, or the constant default
    // when none is active.
    static zRGBA GetSkyFogColor();
    static const zRGBA kDefaultFogColor;

    // Forgets the shader and transparent pools of this frame.
    void ResetPools();

    // ---- state ----
    int32_t frameCounter = 0;
    std::vector<zCMaterial*> registeredMaterials;
    int32_t objectAlpha = 255;
    int32_t objectBlendFunc = zRND_ALPHA_FUNC_NONE;
    int32_t addSmoothColor = 0;
    int32_t deviceMaterialSet = 0;
    zRGBA environmentColor{0, 0, 0, 255};

    static int detailTexturesEnabled;
    static int useHardwareTransform;
    // Engine switches read here (owned by the engine settings).
    static int envMappingEnabled;  // default 1
    static int farClipAlphaFade;  // default 0

    int GetShaderPoolUsed() const { return shaderPoolUsed; }
    int GetStagePoolUsed() const { return stagePoolUsed; }
    int GetAlphaPoolUsed() const { return alphaPoolUsed; }
    zCTexture* GetEnvironmentTexture() const { return envTexture; }
    zCTexture* GetWaterEnvironmentTexture() const { return waterEnvTexture; }
    // The alpha of a water vertex seen from the camera (angle to the normal
    // and the distance fade toward the far clip).
    float WaterVertexAlpha(const zVECTOR3& position, const zVECTOR3& normal);

private:
    friend class zCRndAlphaSortObject_WorldPoly;

    zTRndShaderStage* TakeStage(bool immediate, int position);
    void TouchTexture(zCTexture* texture);
    void ApplyStageMaterial(const zTRndShader* shader, const zTRndShaderStage* stage, zCVertexBuffer* buffer);
    void ApplyStageTexCoords(const zTRndShaderStage* stage, int unit);
    void ApplyStageAlpha(zTRndShaderStage* stage, int unit);
    void ApplyStageColor(const zTRndShaderStage* stage);
    void EnsureEnvironmentTextures();

    zTRndShader shaderPool[MAX_SHADERS];
    zTRndShaderStage stagePool[MAX_SHADER_STAGES];
    zTRndShader immediateShader;
    zTRndShaderStage immediateStages[MAX_IMMEDIATE_STAGES];
    int32_t shaderPoolUsed = 0;
    int32_t stagePoolUsed = 0;
    bool stageOverflow = false;

    // Made on first use; Exit deletes them (at program end without Exit they
    // stay: the renderer they belong to may be gone).
    zCVertexBufferDyn* dynBuffers[3] = {};
    void DeleteDynamicBuffers();
    zCRenderer* dynBuffersRenderer = nullptr;

    zCTexture* envTexture = nullptr;  // counted
    zCTexture* waterEnvTexture = nullptr;  // counted
    zCMaterial* waterEnvMaterial = nullptr;
    bool envLoaded = false;

    std::unique_ptr<zCRndAlphaSortObject_WorldPoly[]> alphaPool;
    int32_t alphaPoolUsed = 0;
    int32_t lastIndex = 0;
    zTRndShader* lastShader = nullptr;
    int32_t drawnCount = 0;
    std::vector<zCPolygon*> pending;

    float cachedFarClip = -1.0f;
    float fadeF = 1000.0f, fadeInvF = 0.001f;
    zVECTOR3 camDir{0, 0, 1};
    float camDepth = 0.0f;
};

// The one dispatcher.
extern zCRenderDispatcher zrenderDispatcher;
