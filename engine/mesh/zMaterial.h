// zCMaterial: the surface description shared by polygons of meshes, of the
// level, of particles and of the sky: texture and colour, material group,
// normal smoothing, texture animation and scrolling, detail texture, blend
// function, wave animation and flags for lighting, collision and LOD.
// Materials are named, counted, archived and found again by name.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zColor.h"
#include "engine/foundation/zObject.h"

#include <cstdint>
#include <memory>
#include <vector>

class zCPolygon;
class zCTexture;
struct zTBspSector;

enum zTMat_Group : uint8_t {
    zMAT_GROUP_UNDEF = 0,
    zMAT_GROUP_METAL = 1,
    zMAT_GROUP_STONE = 2,
    zMAT_GROUP_WOOD = 3,
    zMAT_GROUP_EARTH = 4,
    zMAT_GROUP_WATER = 5,
    zMAT_GROUP_SNOW = 6,
    zMAT_NUM_MAT_GROUP = 7,
};

// Blend functions of materials and of the renderer (the renderer uses the
// same values).
enum zTRnd_AlphaBlendFunc : int {
    zRND_ALPHA_FUNC_MAT_DEFAULT = 0,
    zRND_ALPHA_FUNC_NONE = 1,
    zRND_ALPHA_FUNC_BLEND = 2,
    zRND_ALPHA_FUNC_ADD = 3,
    zRND_ALPHA_FUNC_SUB = 4,
    zRND_ALPHA_FUNC_MUL = 5,
    zRND_ALPHA_FUNC_MUL2 = 6,
    zRND_ALPHA_FUNC_TEST = 7,        // alpha-tested, not blended
    zRND_ALPHA_FUNC_BLEND_TEST = 8,  // blended and alpha-tested
};

// One texture animation channel.
struct zTTexAniState {
    int32_t channel = 0;
    float actFrame = 0.0f;
    float aniFPS = 0.0f;  // frames per millisecond; 0 or less: not animated
    uint32_t frameStamp = 0xFFFFFFFFu;
    int32_t oneShot = 0;

    // Steps once per counted render frame over a texture with frameCount
    // frames on the channel; returns the frame to show, or -1 when nothing
    // changes (not animated, already stepped this frame, no frames).
    int Advance(int frameCount, float frameTimeMs, uint32_t renderFrame);
    // The same for the texture the channel animates: a texture not in memory
    // has its chain requested and shows frame 0; otherwise the texture's frame
    // on the channel is set. Returns what the counting form returns.
    int Advance(zCTexture& texture, float frameTimeMs, uint32_t renderFrame);
};

class zCMaterial : public zCObject {
    zCLASS_DECLARATION(zCMaterial)
public:
    enum : uint8_t {
        FLAG_SMOOTH = 0x01,
        FLAG_NO_LIGHTMAP = 0x02,
        FLAG_TEX_ANI_MAP = 0x04,
        FLAG_LOD_DONT_COLLAPSE = 0x08,
        FLAG_NO_COLL_DET = 0x10,
        FLAG_FORCE_OCCLUDER = 0x20,
        FLAG_ENV_MAPPING = 0x40,
        // Set on the bands that trail projectiles; a renderer may treat them
        // apart (none does yet).
        FLAG_PROJECTILE_TRAIL = 0x80,
    };

    zCMaterial() { InitValues(); }
    explicit zCMaterial(const zSTRING& name) {
        InitValues();
        AssignName(name);
    }
    explicit zCMaterial(const zCMaterial& other) : zCObject() {
        InitValues();
        CopyFrom(other);
    }
    ~zCMaterial() override;

    void InitValues();

    // Many references in one step, for loaders and meshes that hand one
    // material to many polygons: n new references (n > 0), and n dropped at
    // once (the last one destroys the material as Release does; returns the
    // count left).
    void AddReferences(int n);
    int ReleaseReferences(int n);
    // Everything but the name, the animation state, the detail name and
    // scale, texScale and defaultMapping.
    void CopyFrom(const zCMaterial& other);

    // The material of that name (upper-cased in place), without a new reference.
    static zCMaterial* FindByName(zSTRING& name);
    // "P:", "PN:" or "PI:" at the start.
    bool HasPortalName() const;
    static const char* GetMatGroupName(int index);

    zTMat_Group GetMatGroup() const { return matGroup; }
    void SetMatGroup(zTMat_Group group) { matGroup = group; }
    bool IsWater() const { return matGroup == zMAT_GROUP_WATER; }

    // Rays and collision tests pass through polygons of such a material.
    bool GetNoCollDet() const { return (flags & FLAG_NO_COLL_DET) != 0; }
    void SetNoCollDet(bool on) { SetFlag(FLAG_NO_COLL_DET, on); }
    bool GetFlag(uint8_t bit) const { return (flags & bit) != 0; }
    void SetFlag(uint8_t bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }

    // The texture by name (upper case).
    const zSTRING& GetTextureName() const { return textureName; }
    // The texture resource, held with one reference.
    zCTexture* GetTexture() const { return texture; }
    // Holds the texture (one reference; the old one is released); the name
    // follows a named texture.
    void AssignTexture(zCTexture* t);
    // The colour's red, green and blue become the texture's average colour
    // (the alpha stays); a texture that was not in memory is let go again.
    void RefreshAverageColor();
    void SetTexture(zCTexture* t) { AssignTexture(t); }
    // Takes the texture of that name from the texture system (none while
    // the texture system cannot make one) and its detail texture from the
    // detail presets, else from the material's own detail name.
    void SetTexture(const zSTRING& name) { SetTextureName(name); }
    // The detail texture (one reference) and its coordinate scale.
    zCTexture* GetDetailTexture() const { return detailTexture; }
    float GetDetailTextureScale() const { return detailTextureScale; }
    void SetDetailTexture(zCTexture* t, float scale);
    zRGBA GetColor() const { return color; }
    void SetColor(const zRGBA& c) { color = c; }
    int GetAlphaBlendFunc() const { return alphaFunc; }
    void SetAlphaBlendFunc(int func) { alphaFunc = static_cast<uint8_t>(func); }
    void SetTextureName(const zSTRING& name);
    // Texture-coordinate scrolling is on (FLAG_TEX_ANI_MAP): the LINEAR mapping mode.
    bool IsTexAniMapLinear() const { return GetFlag(FLAG_TEX_ANI_MAP); }
    // Pixel size of the texture, when known (texScale is written as it).
    void SetTextureSize(int width, int height) { textureWidth = width, textureHeight = height; }

    void SetTexAniMapDir(const zVECTOR2& dir) { texAniMapDir = dir; }
    // Scrolls the texture coordinates of the polygon's drawn corners (its
    // clip features) by the fractional repeats of the total time (ms) times
    // the scroll direction; returns the offset applied.
    zVECTOR2 ApplyTexAniMapping(zCPolygon& polygon, float totalTimeMs) const;
    // World-space velocity of the scrolling surface (units per ms).
    zVECTOR3 GetTexAniVelocity(const zCPolygon& polygon) const;

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    zRGBA color;
    float smoothAngle;
    zTMat_Group matGroup;
    zTTexAniState texAniState;
    std::unique_ptr<zSTRING> detailObject;
    float dynLightBias;
    float dynLightScale;
    float environmentalMappingStrength;
    uint8_t flags;
    uint8_t alphaFunc;
    uint8_t ignoreSunLight;
    int32_t waveMode;
    int32_t waveSpeed;
    float waveMaxAmplitude;
    float waveGridSize;
    float detailObjectScale;
    zVECTOR2 texAniMapDir;
    zVECTOR2 defaultMapping;
    zVECTOR2 texScale;

    // Per-frame registration of world polygons with the render dispatcher:
    // the dispatcher frame at which the material was registered (-1: not),
    // the polygons registered this frame and whether one has a lightmap.
    int32_t rndFrameStamp = -1;
    std::vector<zCPolygon*> rndFramePolys;
    int32_t rndLightmapSort = 0;

private:
    void ApplyDetailPreset();

    zSTRING textureName;
    zCTexture* texture = nullptr;
    zCTexture* detailTexture = nullptr;
    float detailTextureScale = 1.0f;
    int textureWidth = 0;
    int textureHeight = 0;

public:
    // (needed by bsp) Run-time links of portal materials to the level's
    // sectors in front of and behind them; the BSP tree fills and resets them.
    zTBspSector* sectorFront = nullptr;
    zTBspSector* sectorBack = nullptr;

    // (needed by pmeshrest) Puts t in place of the texture for a while and
    // returns the texture held so far; references and the texture name stay
    // as they are, so the caller must exchange the old texture back.
    zCTexture* ExchangeTexture(zCTexture* t);
};
