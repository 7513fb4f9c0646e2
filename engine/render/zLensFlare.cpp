// Lens-flare sets: reading, writing and drawing.
#include "engine/render/zLensFlare.h"

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zArchiverLists.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/render/zCamera.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zTexture.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zVob.h"
#include "engine/world/zVobLight.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <cmath>

// Flag bit 0: the class keeps its objects and finds them by name.
zCLASS_DEFINITION(zCLensFlareFX, zCObject, 1, 2)

namespace {

// The names stand in the order of the zTLensFlareType values, because WriteToArchive hands the
// type over as a number beside this list. A new type needs its name at the matching place.
const char* const kTypeChoices = "FT_CORONA;FT_GLOW;FT_FLARE";
// A complete fade takes 1 / 0.005 = 200 milliseconds, whatever the frame rate.
constexpr float kFadeSpeed = 0.005f;  // per millisecond
constexpr float kPi = 3.14159265358979f;
// Room reserved ahead for a set's flares at most; more grow the list.
constexpr int kMaxReserve = 64;

// One quad of each kind serves all sets, so material, corner light and glow size must be set anew
// before a draw. MakeQuads fills the three pointers and ReleaseQuads sets them back to null.
zCMesh* s_flareQuad = nullptr;
zCMesh* s_coronaQuad = nullptr;
zCMesh* s_glowQuad = nullptr;

// Writes the colour into the features of all polygon corners and passes over corners without one.
// Drawing changes the dynamic light only; the static light is set once, when MakeQuads creates the
// quad.
void SetQuadLight(zCMesh* mesh, const zRGBA& colour, bool staticToo) {
    for (int p = 0; p < mesh->GetNumPoly(); ++p) {
        zCPolygon* poly = mesh->Poly(p);
        for (int i = 0; i < poly->GetNumVertices(); ++i) {
            if (zCPolyFeature* feature = poly->GetFeature(i)) {
                if (staticToo) feature->staticLight = colour;
                feature->dynamicLight = colour;
            }
        }
    }
}

// Takes the material off before the mesh is released, since materials belong to the flare sets.
// The null pointers left behind let MakeQuads build the quads again later.
void ReleaseQuads() {
    for (zCMesh** mesh : {&s_flareQuad, &s_coronaQuad, &s_glowQuad}) {
        if (!*mesh) continue;
        (*mesh)->SetMaterial(nullptr);
        (*mesh)->Release();
        *mesh = nullptr;
    }
}

// Returns at once when all three quads exist, so the draw methods can call it each time. If one is
// missing, the others are released first and all three are built together.
void MakeQuads() {
    if (s_flareQuad && s_coronaQuad && s_glowQuad) return;
    ReleaseQuads();
    for (zCMesh** mesh : {&s_flareQuad, &s_coronaQuad, &s_glowQuad}) {
        *mesh = zCMesh::MakeQuad(false);
        SetQuadLight(*mesh, zRGBA(255, 255, 255, 255), true);
    }
}

const zCClassDef* SetClass() { return zCLensFlareFX::GetStaticClassDef(); }

// Steps a fade towards 1 while visible, towards 0 while hidden; false when
// the hidden fade is already 0 (nothing to draw).
bool StepFade(float& fade, bool visible) {
    // A frame of 16 ms gives a step of 0.08, so a fade from 0 to 1 needs 13 frames.
    const float step = ztimer.frameMillis * kFadeSpeed;
    if (visible) {
        fade = std::min(1.0f, fade + step);
        return true;
    }
    // The test comes before the step: a fade of 0.05 with a step of 0.08 drops to 0 and still
    // returns true, and the next hidden call returns false.
    if (fade <= 0.0f) return false;
    fade = std::max(0.0f, fade - step);
    return true;
}

// A flare without a material or texture counts as not ready. The callers then skip just this flare
// for the frame and go on with the rest of the set.
bool TextureReady(const zTLensFlare& flare) {
    zCTexture* texture = flare.material ? flare.material->GetTexture() : nullptr;
    return texture && texture->TouchForDrawing(0.5f);
}

// The left and top edges belong to the viewport, the right and bottom edges do not: with x from 0
// to 800, 0 is inside and 800 is outside.
bool InViewport(const zCViewCamera& cam, float x, float y) {
    return x >= cam.viewportX0 && x < cam.viewportX1 && y >= cam.viewportY0 && y < cam.viewportY1;
}

}  // namespace

zCLensFlareFX::~zCLensFlareFX() { ReleaseFlares(); }

// The shared quads may still carry one of this set's materials from the last draw. It is taken off
// their polygons first, so that no quad keeps pointing at a material the set has given up.
void zCLensFlareFX::ReleaseFlares() {
    for (zCMesh* mesh : {s_flareQuad, s_coronaQuad, s_glowQuad}) {
        if (!mesh) continue;
        for (const zTLensFlare& flare : flares)
            for (int p = 0; p < mesh->GetNumPoly(); ++p)
                if (mesh->Poly(p)->GetMaterial() == flare.material) mesh->Poly(p)->SetMaterial(nullptr);
    }
    for (zTLensFlare& flare : flares)
        if (flare.material) flare.material->Release();
    flares.clear();
}

// DrawFlareSet uses the mode to decide whether it needs the viewport and ray tests, so it must be
// renewed whenever the list changes. An empty set has 0 glows of 0 flares and counts as
// VIS_GLOWS_ONLY; one glow among three flares gives VIS_MIXED.
void zCLensFlareFX::UpdateVisibilityMode() {
    const auto glows =
        std::count_if(flares.begin(), flares.end(), [](const zTLensFlare& f) { return f.type == zFLARE_TYPE_GLOW; });
    visibilityMode = glows == static_cast<std::ptrdiff_t>(flares.size()) ? VIS_GLOWS_ONLY
                     : glows == 0                                        ? VIS_NO_GLOWS
                                                                         : VIS_MIXED;
}

void zCLensFlareFX::AddFlare(const zSTRING& textureName, int type, float size, float alpha, float rangeMin,
                             float rangeMax, float posScale, float fade) {
    zTLensFlare flare;
    // Later code relies on one of the three known types. A type of 5 becomes 2 (a flare) here,
    // while ReadFromArchive turns an unknown type into a corona before it calls this.
    flare.type = std::clamp(type, 0, 2);
    flare.size = size;
    flare.alpha = alpha;
    flare.rangeMin = rangeMin;
    flare.rangeMax = rangeMax;
    flare.posScale = posScale;
    flare.fade = fade;
    // The list entry is a plain copy that shares this pointer. The reference made here is the
    // set's own and is given back in ReleaseFlares.
    flare.material = new zCMaterial();
    flare.material->SetAlphaBlendFunc(zRND_ALPHA_FUNC_ADD);
    // The value is brought into 0 to 255 before the cast, because converting a float outside the
    // byte's range is undefined. The flare keeps the unclamped alpha for CoronaStrength: 300 gives
    // the material 255, but flare.alpha stays 300.
    const float a = std::isfinite(alpha) ? std::clamp(alpha, 0.0f, 255.0f) : 0.0f;
    flare.material->SetColor(zRGBA(255, 255, 255, static_cast<uint8_t>(a)));
    if (!textureName.IsEmpty()) flare.material->SetTextureName(textureName);
    flares.push_back(flare);
    UpdateVisibilityMode();
}

// ---- archive --------------------------------------------------------------------------------------------

void zCLensFlareFX::WriteToArchive(zCArchiver& arc) {
    arc.WriteString("name", GetObjectName());
    arc.WriteInt("numFlares", static_cast<int>(flares.size()));
    for (const zTLensFlare& flare : flares) {
        arc.WriteChunkStart("zTLensFlare", 0);
        arc.WriteString("texName", flare.material ? flare.material->GetTextureName() : zSTRING());
        arc.WriteEnum("type", kTypeChoices, flare.type);
        // Reading turns s into 100 s for glows and 250 / s for the others.
        const float stored = flare.type == zFLARE_TYPE_GLOW ? flare.size / 100.0f
                             : flare.size != 0.0f           ? 250.0f / flare.size
                                                            : 0.0f;
        // A corona of size 125 is stored as 250 / 125 = 2 and read back as 250 / 2 = 125; a glow
        // of size 50 is stored as 0.5. Size 0 stays 0 both ways, which avoids a division by zero.
        arc.WriteFloat("size", stored);
        arc.WriteFloat("alpha", flare.alpha);
        arc.WriteFloat("rangeMin", flare.rangeMin);
        arc.WriteFloat("rangeMax", flare.rangeMax);
        arc.WriteFloat("posScale", flare.posScale);
        arc.WriteFloat("fadeScale", flare.fade);
        arc.WriteChunkEnd();
    }
    // This is the fade of the whole set. It shares its entry name with the flares' own fades but
    // stands after their chunks, and ReadFromArchive reads it at the same place.
    arc.WriteFloat("fadeScale", setFade);
}

void zCLensFlareFX::ReadFromArchive(zCArchiver& arc) {
    // Reading replaces the old content: without this the new flares would be added behind the old
    // ones.
    ReleaseFlares();
    zSTRING name;
    if (arc.ReadString("name", name) && !SetObjectName(name))
        zERR_WARNING("D: zCLensFlareFX: a set named " + name.Upper() + " exists already; this one stays unnamed");
    int count = 0;
    zArcReadCount(arc, "numFlares", count);
    // The count comes from the file, so it is limited before memory is reserved. A negative count
    // reserves nothing and the loop below does not run.
    flares.reserve(static_cast<size_t>(std::clamp(count, 0, kMaxReserve)));
    for (int i = 0; i < count && !arc.IsDamaged(); ++i) {
        // A flare whose chunk does not start ends the list, and so does a
        // chunk that does not move the reading on (a damaged one).
        const int before = arc.GetReadPosition();
        if (!arc.ReadChunkStart("")) break;
        zSTRING texName;
        arc.ReadString("texName", texName);
        int type = zFLARE_TYPE_CORONA;
        arc.ReadEnum("type", type);
        if (type < zFLARE_TYPE_CORONA || type > zFLARE_TYPE_FLARE) type = zFLARE_TYPE_CORONA;
        float stored = 0, alpha = 0, rangeMin = 0, rangeMax = 0, posScale = 0, fade = 0;
        arc.ReadFloat("size", stored);
        arc.ReadFloat("alpha", alpha);
        arc.ReadFloat("rangeMin", rangeMin);
        arc.ReadFloat("rangeMax", rangeMax);
        arc.ReadFloat("posScale", posScale);
        arc.ReadFloat("fadeScale", fade);
        arc.SkipOpenChunk();
        // Without this test a chunk that does not advance the position would be read again for as
        // long as the file's count says.
        if (arc.GetReadPosition() <= before) {
            zERR_FAULT(zSTRING("D: zCLensFlareFX: flare ") + zSTRING(std::to_string(i)) + " of set " + GetObjectName() +
                       " is damaged");
            break;
        }
        // The reverse of the conversion in WriteToArchive. A tiny stored value such as 1e-38
        // overflows to infinity and becomes 0, and the draw methods skip flares of size 0.
        float size = type == zFLARE_TYPE_GLOW ? stored * 100.0f : (stored != 0.0f ? 250.0f / stored : 0.0f);
        if (!std::isfinite(size)) size = 0.0f;
        AddFlare(texName, type, size, alpha, rangeMin, rangeMax, posScale, fade);
    }
    // AddFlare has done this for each flare it added; the call here covers a set that ended up
    // with no flares at all.
    UpdateVisibilityMode();
    arc.ReadFloat("fadeScale", setFade);
}

// ---- the sets -----------------------------------------------------------------------------------------------

int zCLensFlareFX::ReadSets(zCArchiver& arc) {
    int read = 0;
    while (!arc.IsDamaged() && !arc.EndOfArchive()) {
        const int before = arc.GetReadPosition();
        auto* set = arc.ReadObjectAs<zCLensFlareFX>("");
        // No object, an unmoved position and an undamaged archive mean the ordinary end of the
        // sets. If the position moved or the archive is damaged, a fault is reported; the sets
        // read so far stay loaded in either case.
        if (!set) {
            if (arc.GetReadPosition() != before || arc.IsDamaged())
                zERR_FAULT("D: zCLensFlareFX: lens flares damaged after " + std::to_string(read) + " sets");
            break;
        }
        // The creation reference keeps the set alive in its class's list.
        ++read;
    }
    return read;
}

zCLensFlareFX* zCLensFlareFX::FindSet(const zSTRING& name) {
    // An empty name gives null at once, so a set left unnamed by ReadFromArchive is not found this
    // way.
    if (name.IsEmpty()) return nullptr;
    return static_cast<zCLensFlareFX*>(SetClass()->FindNamedObject(name.Upper()));
}

void zCLensFlareFX::LoadAll() {
    // The old sets go first, so their names are free again when ReadFromArchive names the new
    // ones. The quads are made before the file is opened and exist even without it.
    ReleaseAll();
    MakeQuads();
    if (zoptions) zoptions->ChangeDir(DIR_PRESETS);
    zCArchiver* arc = zarcFactory.OpenReadFile("lensflare.vlk");
    if (!arc) return;
    ReadSets(*arc);
    arc->Close();
    arc->Release();
}

void zCLensFlareFX::ReleaseAll() {
    // With the quads gone first, the destructor of each set finds null pointers in ReleaseFlares
    // and has no quads to clear.
    ReleaseQuads();
    // Every set holds its creation reference only.
    for (int guard = 0; SetClass()->GetNumObjects() > 0 && guard < 100000; ++guard)
        SetClass()->GetObjectByIndex(SetClass()->GetNumObjects() - 1)->Release();
}

// ---- drawing ----------------------------------------------------------------------------------------------

int zCLensFlareFX::CoronaStrength(float z, float rangeMin, float range, float alpha) {
    // The negated test also catches NaN and equal bounds, which would divide by zero. With
    // rangeMin 0, range 1000 and alpha 100, z = 250 gives sin(pi / 4) * 200 = 141 and z = 500
    // gives 200. Alpha 255 at the middle gives 510, cut to 255.
    if (!(range > rangeMin)) return 0;
    const float s = std::sin((z - rangeMin) / (range - rangeMin) * kPi) * 2.0f * alpha;
    return std::clamp(static_cast<int>(std::lround(s)), 0, 255);
}

float zCLensFlareFX::MaxFlareDistance(const zCVob* vob) {
    const zCWorld* world = vob ? vob->GetHomeWorld() : nullptr;
    // Without a vob or a world the distance is 5000. A far clip of 8000 scaled by 1.5 gives 12000,
    // which is cut to 10000.
    const float distance = world ? world->GetVobFarClipZ() * world->GetVobFarClipZScalability() : 5000.0f;
    return std::min(10000.0f, distance);
}

// Changes the materials only, not flare.alpha. DrawFlareSet computes the alpha of coronas and
// glows anew, so the value lasts for flares of type zFLARE_TYPE_FLARE and for DrawFlaresAt.
void zCLensFlareFX::SetFlareAlpha(uint8_t alpha) {
    for (zTLensFlare& flare : flares) {
        if (!flare.material) continue;
        zRGBA colour = flare.material->GetColor();
        colour.alpha = alpha;
        flare.material->SetColor(colour);
    }
}

void zCLensFlareFX::DrawFlareSet(zCVob* lightVob) {
    zCViewCamera* cam = zCViewCamera::activeCam;
    if (!cam || !lightVob || flares.empty()) return;
    MakeQuads();
    cam->MakeActive();
    const float maxDistance = MaxFlareDistance(cam->GetCameraVob() ? cam->GetCameraVob() : lightVob);
    const zVECTOR3 p = cam->worldToCamera * lightVob->GetWorldPos();
    // Lights at or behind the camera plane are left out before the projection. Both tests are
    // negated so that a NaN depth returns too.
    if (!(p.z > 0.0f) || !(p.z < maxDistance)) return;
    float sx = 0, sy = 0;
    cam->ProjectToScreen(p, sx, sy);
    bool visible = true;
    // Sets with only glows skip the viewport and ray tests. In a mixed set a hidden light does not
    // end the drawing, because its glows still have to fade out.
    if (visibilityMode != VIS_GLOWS_ONLY) {
        if (!InViewport(*cam, sx, sy)) {
            visible = false;
            if (visibilityMode == VIS_NO_GLOWS) return;
        } else {
            zCVob* cameraVob = cam->GetCameraVob();
            zCWorld* world =
                cameraVob && cameraVob->GetHomeWorld() ? cameraVob->GetHomeWorld() : lightVob->GetHomeWorld();
            if (world && cameraVob) {
                std::vector<zCVob*> ignore = {lightVob, cameraVob};
                if (zCVob* parent = lightVob->GetParentVob()) ignore.push_back(parent);
                const zVECTOR3 from = cameraVob->GetWorldPos();
                // The ray stops at 98 percent of the way, so geometry right at the light does not
                // hide it: at a distance of 1000 units the last 20 are not tested. The light, its
                // parent and the camera vob are ignored, as they would block their own ray.
                visible = !world->RayCastAny(from, (lightVob->GetWorldPos() - from) * 0.98f, &ignore, 2048);
                if (!visible && visibilityMode == VIS_NO_GLOWS) return;
            }
        }
    }
    const bool fog = zrenderer && zrenderer->IsFogEnabled();
    if (fog) zrenderer->EnableFog(0);
    // The vector from the light to the screen centre. For a light at x = 100 and a centre at 400,
    // posScale 0.5 draws at 250, 1 at 400 and 2 at 700, beyond the centre.
    const float dx = cam->centerX - sx, dy = cam->centerY - sy;
    const zRGBA colour = lightVob->GetVobType() == zVOB_TYPE_LIGHT ? static_cast<zCVobLight*>(lightVob)->GetColor()
                                                                   : zRGBA(255, 255, 255, 255);
    for (zTLensFlare& flare : flares) {
        if (!TextureReady(flare) || !(flare.size > 0.0f)) continue;
        zRGBA matColour = flare.material->GetColor();
        const uint8_t savedAlpha = matColour.alpha;
        if (flare.type == zFLARE_TYPE_FLARE) {
            if (!StepFade(setFade, visible)) continue;
            // The faded alpha holds for this draw only. The material keeps the base alpha, which
            // is put back below; otherwise 200 at a fade of 0.5 would start the next frame at 100
            // and dwindle.
            matColour.alpha = static_cast<uint8_t>(savedAlpha * setFade);
            flare.material->SetColor(matColour);
            s_flareQuad->SetMaterial(flare.material);
            s_flareQuad->RenderAtScreenPos(sx + flare.posScale * dx, sy + flare.posScale * dy, flare.size, true);
            matColour.alpha = savedAlpha;
            flare.material->SetColor(matColour);
            continue;
        }
        const float range = flare.rangeMax > 0.0f ? flare.rangeMax : maxDistance;
        if (!(flare.rangeMin <= p.z && p.z < range)) continue;
        const int strength = CoronaStrength(p.z, flare.rangeMin, range, flare.alpha);
        const bool corona = flare.type == zFLARE_TYPE_CORONA;
        // A hidden corona disappears at once and leaves its fade as it is; only glows go on to
        // fade out below.
        if (corona && !visible) continue;
        zCMesh* quad = corona ? s_coronaQuad : s_glowQuad;
        float depth = flare.size;
        if (!corona) {
            const float s = flare.size;
            const zVECTOR3 corners[4] = {zVECTOR3(-s, s, 0), zVECTOR3(s, s, 0), zVECTOR3(s, -s, 0),
                                         zVECTOR3(-s, -s, 0)};
            for (int i = 0; i < 4 && i < quad->GetNumVert(); ++i) quad->Vertex(i)->position = corners[i];
            quad->CalcBBox3D(false);
            // The glow's quad gets its real size through its corners and is drawn 40 units nearer
            // than the light. A light closer than that would put it behind the camera, so it is
            // skipped.
            depth = p.z - 40.0f;
            if (!(depth > 0.0f)) continue;
        }
        SetQuadLight(quad, colour, false);
        if (!StepFade(flare.fade, visible)) continue;
        // A strength of 141 at a fade of 0.5 gives 70. Nothing needs to be put back afterwards,
        // because this alpha is computed afresh for each draw.
        matColour.alpha = static_cast<uint8_t>(std::clamp(strength * flare.fade, 0.0f, 255.0f));
        flare.material->SetColor(matColour);
        quad->SetMaterial(flare.material);
        quad->RenderAtScreenPos(sx, sy, depth, corona);
    }
    if (fog) zrenderer->EnableFog(1);
    // Drawing at screen positions moves the camera: it is made whole again.
    cam->MakeActive();
}

// Type, range and fade play no part here: all flares use the flare quad and the alpha their
// material has at the moment.
void zCLensFlareFX::DrawFlaresAt(float screenX, float screenY) {
    zCViewCamera* cam = zCViewCamera::activeCam;
    if (!cam || !InViewport(*cam, screenX, screenY)) return;
    MakeQuads();
    for (zTLensFlare& flare : flares) {
        if (!TextureReady(flare) || !(flare.size > 0.0f)) continue;
        s_flareQuad->SetMaterial(flare.material);
        s_flareQuad->RenderAtScreenPos(screenX + flare.posScale * (cam->centerX - screenX),
                                       screenY + flare.posScale * (cam->centerY - screenY), flare.size, true);
    }
    cam->MakeActive();
}
