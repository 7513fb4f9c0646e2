// The decal visual.
#include "engine/render/zDecal.h"

#include "engine/foundation/zArchiver.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/render/zTexture.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zRenderContext.h"
#include "engine/world/zVob.h"

#include <cstdint>

// Draws textured rectangles through two shared quad meshes, one-sided and two-sided, instead of a
// mesh for each decal. Render therefore puts its own material and corners into the quad each time,
// and nothing found there from an earlier draw may be relied on. Each decal owns its material,
// which holds texture, blending, animation speed and opacity, and takes it out of the quads when
// destroyed. The archive methods save and restore these settings, except that the texture itself
// is set through SetTexture.
zCLASS_DEFINITION(zCDecal, zCVisual, 0, 1)

namespace {

// One list serves both writing and reading, so the two sides of the archive agree on the names.
const char* const kBlendChoices = "MAT_DEFAULT;NONE;BLEND;ADD;SUB;MUL;MUL2";
constexpr int kCameraAligned = 2;

// Each pointer holds one reference, given back by ExitQuads.
zCMesh* s_quad = nullptr;
zCMesh* s_quad2 = nullptr;

// With staticToo false only the dynamic light changes, so the white static light from InitQuads
// survives ApplyDynamicLight.
void LightAll(zCMesh* mesh, const zRGBA& colour, bool staticToo) {
    for (int p = 0; p < mesh->GetNumPoly(); ++p) {
        zCPolygon* poly = mesh->Poly(p);
        for (int i = 0; i < poly->GetNumVertices(); ++i) {
            zCPolyFeature* feature = poly->GetFeature(i);
            if (!feature) continue;
            if (staticToo) feature->staticLight = colour;
            feature->dynamicLight = colour;
        }
    }
}

}  // namespace

void zCDecal::InitQuads() {
    if (s_quad && s_quad2) return;
    // Clears a lone remaining quad first, so that making both anew does not leak it.
    ExitQuads();
    s_quad = zCMesh::MakeQuad(false);
    s_quad2 = zCMesh::MakeQuad(true);
    for (zCMesh* mesh : {s_quad, s_quad2}) LightAll(mesh, zRGBA(255, 255, 255, 255), true);
}

void zCDecal::ExitQuads() {
    // Goes through the addresses so the statics themselves become null; a later GetQuad then
    // builds new quads. The material of the last decal drawn is detached before the release.
    for (zCMesh** mesh : {&s_quad, &s_quad2}) {
        if (!*mesh) continue;
        (*mesh)->SetMaterial(nullptr);
        (*mesh)->Release();
        *mesh = nullptr;
    }
}

// The caller gets no reference of its own and must not release the quad.
zCMesh* zCDecal::GetQuad(bool twoSided) {
    InitQuads();
    return twoSided ? s_quad2 : s_quad;
}

zCDecal::zCDecal() : material(new zCMaterial()) {}

zCDecal::~zCDecal() {
    // The shared quads must not keep a material that is going.
    for (zCMesh* mesh : {s_quad, s_quad2}) {
        // Null if no quad was ever made or ExitQuads has already run.
        if (!mesh) continue;
        for (int p = 0; p < mesh->GetNumPoly(); ++p)
            if (mesh->Poly(p)->GetMaterial() == material) mesh->Poly(p)->SetMaterial(nullptr);
    }
    if (material) material->Release();
}

void zCDecal::SetDimension(float newHalfWidth, float newHalfHeight) {
    halfWidth = newHalfWidth;
    halfHeight = newHalfHeight;
}

void zCDecal::SetTexture(const zSTRING& textureName) { material->SetTextureName(textureName); }

// Flat box with no depth in z: an x offset of 10 and a half width of 25 give -15 to 35.
zTAlignedBox3D zCDecal::GetBounds() {
    return zTAlignedBox3D(zVECTOR3(xOffset - halfWidth, yOffset - halfHeight, 0),
                          zVECTOR3(xOffset + halfWidth, yOffset + halfHeight, 0));
}

zSTRING zCDecal::GetVisualName() {
    zCTexture* texture = material ? material->GetTexture() : nullptr;
    return texture ? zSTRING(texture->GetObjectName()) : zSTRING();
}

void zCDecal::OnAttachToVob(zCVob* vob) {
    if (vob) vob->SetIgnoredByTraceRay(true);
}

void zCDecal::ApplyDynamicLight(const std::vector<zCVobLight*>& lights, const zMATRIX4& vobMatrix) {
    (void)lights;
    (void)vobMatrix;
    // Neither the lights nor the matrix count, so the result is the same wherever the decal is.
    LightAll(GetQuad(twoSided != 0), zRGBA(200, 200, 200, 255), false);
}

// Decals with the same texture share a key even though their materials differ.
const void* zCDecal::GetBatchKey() { return material ? static_cast<const void*>(material->GetTexture()) : nullptr; }

const zSTRING* zCDecal::ExtensionAt(int index) const {
    // Static, so the returned pointer stays valid after the call.
    static const zSTRING tga(".TGA");
    return index == 0 ? &tga : nullptr;
}

// The adding, subtracting and multiplying modes never use the test and the test mode always does;
// for the rest the texture's alpha channel decides.
bool zCDecal::UsesAlphaTest() {
    if (!material) return false;
    switch (material->GetAlphaBlendFunc()) {
    case zRND_ALPHA_FUNC_ADD:
    case zRND_ALPHA_FUNC_SUB:
    case zRND_ALPHA_FUNC_MUL:
    case zRND_ALPHA_FUNC_MUL2: return false;
    case zRND_ALPHA_FUNC_TEST: return true;
    default: break;
    }
    zCTexture* texture = material->GetTexture();
    if (!texture) return false;
    texture->TouchForDrawing(-1.0f);
    return texture->HasAlpha();
}

// Opens no file itself: the name goes to the material as a texture name. The caller receives the
// new decal's reference.
zCVisual* zCDecal::CreateFromFile(const zSTRING& fileName) {
    auto* decal = new zCDecal();
    decal->SetTexture(fileName);
    return decal;
}

bool zCDecal::Render(zTRenderContext& renderContext) {
    zCTexture* texture = material->GetTexture();
    // A texture that is not ready skips the decal for this frame. A decal without any texture goes
    // on and is drawn with its material alone.
    if (texture && !texture->TouchForDrawing(0.5f)) {
        if (texture->GetFrameCount(0) >= 1) texture->CacheInAniChain(0.2f);
        return false;
    }
    zCMesh* quad = GetQuad(twoSided != 0);
    if (!quad) return false;
    quad->SetMaterial(material);
    // Vertices of the quad: (-, +), (+, +), (+, -), (-, -).
    const float x0 = xOffset - halfWidth, x1 = xOffset + halfWidth;
    const float y0 = yOffset - halfHeight, y1 = yOffset + halfHeight;
    const zVECTOR3 corners[4] = {zVECTOR3(x0, y1, 0), zVECTOR3(x1, y1, 0), zVECTOR3(x1, y0, 0), zVECTOR3(x0, y0, 0)};
    for (int i = 0; i < 4 && i < quad->GetNumVert(); ++i) quad->Vertex(i)->position = corners[i];
    // The quad still has the box of the decal drawn before, so it is recalculated once the corners
    // have moved.
    quad->CalcBBox3D(false);
    // Camera-aligned decals leave here, so neither ignoreDaylight nor the indoor grey applies to
    // them.
    if (renderContext.camAlign == kCameraAligned) {
        quad->RenderCameraAligned(renderContext, onFarPlane != 0);
        return true;
    }
    if (ignoreDaylight) {
        const zRGBA white(255, 255, 255, 255);
        return quad->RenderWithCamera(renderContext, &white) != 0;
    }
    const zCVob* vob = renderContext.vob;
    // Over a floor polygon that belongs to a sector the decal gets a flat grey of 100 in place of
    // the regular lighting.
    if (vob && vob->GetFloorPolygon() && vob->GetFloorPolygon()->IsSectorPoly()) {
        const zRGBA indoor(100, 100, 100, 255);
        return quad->RenderWithCamera(renderContext, &indoor) != 0;
    }
    return quad->Render(renderContext);
}

void zCDecal::WriteToArchive(zCArchiver& arc) {
    zCVisual::WriteToArchive(arc);
    arc.WriteString("name", GetVisualName());
    const float dim[2] = {halfWidth, halfHeight};
    arc.WriteRawFloat("decalDim", dim, sizeof(dim));
    const float offset[2] = {xOffset, yOffset};
    arc.WriteRawFloat("decalOffset", offset, sizeof(offset));
    arc.WriteBool("decal2Sided", twoSided);
    arc.WriteEnum("decalAlphaFunc", kBlendChoices, material->GetAlphaBlendFunc());
    // Kept per millisecond in memory and per second in the archive: 0.01 is written as 10.
    arc.WriteFloat("decalTexAniFPS", material->texAniState.aniFPS * 1000.0f);
    arc.WriteByte("decalAlphaWeight", material->GetColor().alpha);
    arc.WriteBool("ignoreDayLight", ignoreDaylight);
}

void zCDecal::ReadFromArchive(zCArchiver& arc) {
    zCVisual::ReadFromArchive(arc);
    zSTRING name;
    arc.ReadString("name", name);  // the texture comes from the visual's name
    // Starts from the current values, as most settings below do, so an entry that fills nothing in
    // leaves the decal as it was.
    float dim[2] = {halfWidth, halfHeight};
    arc.ReadRawFloat("decalDim", dim, sizeof(dim));
    halfWidth = dim[0];
    halfHeight = dim[1];
    float offset[2] = {xOffset, yOffset};
    arc.ReadRawFloat("decalOffset", offset, sizeof(offset));
    xOffset = offset[0];
    yOffset = offset[1];
    int value = twoSided;
    arc.ReadBool("decal2Sided", value);
    twoSided = value != 0;
    int blend = material->GetAlphaBlendFunc();
    if (arc.ReadEnum("decalAlphaFunc", blend)) {
        // Subtracting decals are drawn blended; unknown values draw opaque.
        if (blend == zRND_ALPHA_FUNC_SUB) blend = zRND_ALPHA_FUNC_BLEND;
        if (blend < zRND_ALPHA_FUNC_MAT_DEFAULT || blend > zRND_ALPHA_FUNC_MUL2) blend = zRND_ALPHA_FUNC_NONE;
        material->SetAlphaBlendFunc(blend);
    }
    float fps = material->texAniState.aniFPS * 1000.0f;
    if (arc.ReadFloat("decalTexAniFPS", fps)) material->texAniState.aniFPS = fps * 0.001f;
    // Starts at 255 and not at the current alpha, so without an entry the decal becomes opaque.
    uint8_t alpha = 255;
    arc.ReadByte("decalAlphaWeight", alpha);
    // Only alpha is replaced; the material keeps its red, green and blue.
    zRGBA colour = material->GetColor();
    colour.alpha = alpha;
    material->SetColor(colour);
    value = ignoreDaylight;
    arc.ReadBool("ignoreDayLight", value);
    ignoreDaylight = value != 0;
}
