// Lens flares: named sets of flares drawn around a light source. Coronas
// are screen quads at the light, glows world-sized quads just in front of
// it (depth-tested), flares screen quads along the line from the light's
// screen position through the screen centre. All sets come from the
// archive "lensflare.vlk" in the presets folder, read at engine start-up.
#pragma once

#include "engine/foundation/zObject.h"
#include "engine/foundation/zString.h"

#include <cstdint>
#include <vector>

class zCArchiver;
class zCMaterial;
class zCMesh;
class zCVob;

enum zTLensFlareType : int32_t {
    zFLARE_TYPE_CORONA = 0,  // FT_CORONA
    zFLARE_TYPE_GLOW = 1,  // FT_GLOW
    zFLARE_TYPE_FLARE = 2,  // FT_FLARE
};

struct zTLensFlare {
    zCMaterial* material = nullptr;  // owned: blend "ADD", white with the flare's alpha
    int32_t type = zFLARE_TYPE_CORONA;
    // Glows: half size of the quad in world units; the other kinds: the
    // depth at which the 100-unit quad is drawn.
    float size = 0.0f;
    float alpha = 255.0f;
    float rangeMin = 0.0f;
    float rangeMax = 0.0f;  // 0 or less: up to the maximum flare distance
    float posScale = 0.0f;  // flares: 0 at the light, 1 at the screen centre
    float fade = 1.0f;  // coronas and glows
};

class zCLensFlareFX : public zCObject {
    zCLASS_DECLARATION(zCLensFlareFX)
public:
    enum {
        VIS_GLOWS_ONLY = 0,
        VIS_MIXED = 1,
        VIS_NO_GLOWS = 2
    };

    zCLensFlareFX() = default;
    ~zCLensFlareFX() override;

    // Engine start-up: the shared quads and every set of "lensflare.vlk".
    static void LoadAll();
    // Engine shutdown: the quads and every set.
    static void ReleaseAll();
    // Reads every set from an open archive (sets already loaded stay);
    // returns how many were read.
    static int ReadSets(zCArchiver& arc);
    // The set of that name (exact, upper case), null when none.
    static zCLensFlareFX* FindSet(const zSTRING& name);

    // Draws the set around a light vob through the active camera.
    void DrawFlareSet(zCVob* lightVob);
    // Draws every flare as a flare quad at the screen position (inside the
    // camera's viewport only).
    void DrawFlaresAt(float screenX, float screenY);
    void SetFlareAlpha(uint8_t alpha);

    // Adds a flare with its own material (texture by name).
    void AddFlare(const zSTRING& textureName, int type, float size, float alpha, float rangeMin, float rangeMax,
                  float posScale, float fade);

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    // sin((z - rangeMin) / (range - rangeMin) * pi) * 2 * alpha, rounded,
    // at most 255.
    static int CoronaStrength(float z, float rangeMin, float range, float alpha);
    // The distance up to which flares are drawn for the vob's world.
    static float MaxFlareDistance(const zCVob* vob);

    std::vector<zTLensFlare> flares;
    int32_t visibilityMode = VIS_GLOWS_ONLY;
    float setFade = 1.0f;

private:
    void ReleaseFlares();
    void UpdateVisibilityMode();
};
