// zCDecal: the visual of a textured rectangle in the vob's local x-y plane,
// with a material of its own. Visuals named "*.TGA" become decals; effects
// set dimensions and textures directly. Every decal is drawn through one of
// two shared quads (one- and two-sided) that it repositions before drawing.
#pragma once

#include "engine/world/zVisual.h"

class zCMaterial;
class zCMesh;

class zCDecal : public zCVisual {
    zCLASS_DECLARATION(zCDecal)
public:
    zCDecal();
    ~zCDecal() override;

    // The shared quads: made at engine start-up (or on first drawing),
    // released at shutdown.
    static void InitQuads();
    static void ExitQuads();
    static zCMesh* GetQuad(bool twoSided);

    // Half extents in x and y.
    void SetDimension(float halfWidth, float halfHeight);
    void SetTexture(const zSTRING& textureName);

    bool Render(zTRenderContext& renderContext) override;
    zTAlignedBox3D GetBounds() override;
    // The texture's name, or an empty string.
    zSTRING GetVisualName() override;
    // Ray tests of the world pass through the decal's vob.
    void OnAttachToVob(zCVob* vob) override;
    // Lights the quad of this decal with a flat (200, 200, 200).
    void ApplyDynamicLight(const std::vector<zCVobLight*>& lights, const zMATRIX4& vobMatrix) override;
    const void* GetBatchKey() override;
    const zSTRING* ExtensionAt(int index) const override;
    bool UsesAlphaTest() override;
    zCVisual* CreateFromFile(const zSTRING& fileName) override;

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    zCMaterial* GetMaterial() const { return material; }

    zCMaterial* material = nullptr;  // owned (one reference)
    float halfWidth = 25.0f;
    float halfHeight = 25.0f;
    float xOffset = 0.0f;
    float yOffset = 0.0f;
    int32_t twoSided = 0;
    int32_t ignoreDaylight = 0;
    // In camera-aligned drawing: at the camera's near depth (never changed here).
    int32_t onFarPlane = 0;
};
