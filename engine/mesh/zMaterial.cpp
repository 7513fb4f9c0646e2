/*
 * Keeps a material's surface values and its two textures, the base texture and the detail texture,
 * and moves them to and from an archive. The material holds one reference to each texture through
 * AssignTexture and SetDetailTexture, so code that loads a texture hands it over and then releases
 * its own reference. Setting a texture name loads the texture and then picks the detail texture,
 * first from the preset table and otherwise from the material's own detailObject. Animation comes
 * in two forms: zTTexAniState steps through a texture's frames at most once per render frame, and
 * the mapping functions slide the texture coordinates with time. Reading an archive depends on its
 * order, because later entries correct what the texture name has set up.
 */
#include "engine/mesh/zMaterial.h"

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zResource.h"
#include "engine/render/zRenderDispatcher.h"
#include "engine/render/zTexture.h"
#include "engine/spatial/zPolygon.h"

#include <atomic>
#include <cmath>
#include <cstdio>

zCLASS_DEFINITION(zCMaterial, zCObject, zCLASS_FLAG_TRACK_OBJECTS, 9)

namespace {

// Indexed by matGroup. The archive's matGroup list in WriteToArchive has the same names in the
// same order, so change both together.
const char* const kMatGroupNames[zMAT_NUM_MAT_GROUP] = {"UNDEF", "METAL", "STONE", "WOOD", "EARTH", "WATER", "SNOW"};

zSTRING Vec2Text(const zVECTOR2& v) { return v.ToText(); }

zVECTOR2 Vec2FromText(const zSTRING& text) {
    // Starts at zero, so a component that the parser does not set reads as 0.
    zVECTOR2 v(0, 0);
    v.ParseText(text);
    return v;
}

}  // namespace

// ---- texture animation -------------------------------------------------------------

int zTTexAniState::Advance(int frameCount, float frameTimeMs, uint32_t renderFrame) {
    // Returns the frame to show, or -1 when nothing is to change: the animation is off or this
    // render frame was already counted. The stamp keeps several users of one state from advancing
    // it more than once per picture.
    if (aniFPS <= 0.0f || frameStamp == renderFrame) return -1;
    frameStamp = renderFrame;
    if (frameCount < 1) return -1;
    // aniFPS is in frames per millisecond: 0.01 with a frame time of 50 ms adds half a frame. The
    // fraction stays in actFrame, so slow animations still progress.
    actFrame += aniFPS * frameTimeMs;
    const float last = static_cast<float>(frameCount - 1);
    if (oneShot) {
        // A one-shot animation stays on its last frame.
        if (std::floor(actFrame) > last) actFrame = last;
    } else if (std::isfinite(actFrame)) {
        // Wraps and keeps the fraction: with 4 frames, 3.8 + 0.5 = 4.3 becomes 0.3, which shows
        // frame 0. A value of 3.9 is still frame 3 and is left alone.
        if (std::floor(actFrame) > last) actFrame = std::fmod(actFrame, static_cast<float>(frameCount));
    } else {
        // An infinite or NaN position cannot be wrapped with fmod or turned into an int, so the
        // loop starts over.
        actFrame = 0.0f;
    }
    return static_cast<int>(std::floor(actFrame));
}

int zTTexAniState::Advance(zCTexture& texture, float frameTimeMs, uint32_t renderFrame) {
    // Tested here as well as in the other Advance, so that a texture that is not in memory is
    // requested only once per render frame.
    if (aniFPS <= 0.0f || frameStamp == renderFrame) return -1;
    // A channel outside the texture's range is clamped to the first or last one.
    const int ch = channel < 0 ? 0 : (channel >= zCTexture::NUM_CHANNELS ? zCTexture::NUM_CHANNELS - 1 : channel);
    if (texture.GetCacheState() != zRES_STATE_IN) {
        // Not in memory: ask for the whole chain and start over at the first frame.
        frameStamp = renderFrame;
        texture.CacheInAniChain(0.5f);
        actFrame = 0.0f;
        texture.SetActAniFrame(ch, 0);
        return 0;
    }
    // This call sets frameStamp itself. Stamping before it would make it return -1 and stop the
    // animation.
    const int frame = Advance(texture.GetFrameCount(ch), frameTimeMs, renderFrame);
    if (frame >= 0) texture.SetActAniFrame(ch, frame);
    return frame;
}

// ---- material ----------------------------------------------------------------------

void zCMaterial::InitValues() {
    // Resets the values only. The two texture pointers and their references stay as they are, so a
    // caller that wants them gone must assign null.
    color = zRGBA(150, 150, 150, 255);
    smoothAngle = 60.0f;
    matGroup = zMAT_GROUP_UNDEF;
    texAniState = zTTexAniState();
    detailObject.reset();
    dynLightBias = 0.0f;
    dynLightScale = 0.9f;
    environmentalMappingStrength = 1.0f;
    // Assigns the whole flag set, so every flag except FLAG_SMOOTH is cleared.
    flags = FLAG_SMOOTH;
    alphaFunc = zRND_ALPHA_FUNC_NONE;
    ignoreSunLight = 0;
    waveMode = 0;
    waveSpeed = 2;
    waveMaxAmplitude = 30.0f;
    waveGridSize = 100.0f;
    detailObjectScale = 1.0f;
    texAniMapDir = zVECTOR2(0, 0);
    defaultMapping = zVECTOR2(2.34375f, 2.34375f);
    texScale = zVECTOR2(1, 1);
    textureName.Clear();
    textureWidth = textureHeight = 0;
}

void zCMaterial::AddReferences(int n) {
    // Takes n references in one atomic step; zero or a negative n changes nothing.
    if (n > 0) std::atomic_ref<int32_t>(refCtr).fetch_add(n);
}

int zCMaterial::ReleaseReferences(int n) {
    // The caller must own all n references. With n = 5, four are subtracted at once and Release
    // drops the fifth, so the count cannot reach zero before Release sees it.
    if (n <= 0) return GetRefCtr();
    // All but the last in one step; the last goes the usual way, which
    // destroys the material when nothing else holds it.
    if (n > 1) std::atomic_ref<int32_t>(refCtr).fetch_sub(n - 1);
    return Release();
}

zCMaterial::~zCMaterial() {
    // Gives back the references to both textures.
    AssignTexture(nullptr);
    SetDetailTexture(nullptr, 1.0f);
}

void zCMaterial::AssignTexture(zCTexture* t) {
    if (t == texture) return;
    // The new texture is referenced and stored before the old one is released, so the field never
    // points to a texture whose reference is already gone.
    if (t) t->AddReference();
    zCTexture* old = texture;
    texture = t;
    if (old) old->Release();
    // Assigning null keeps textureName, so the name outlives the texture. A texture with a name of
    // its own replaces it.
    if (t && !t->GetObjectName().IsEmpty()) textureName = t->GetObjectName();
}

void zCMaterial::SetDetailTexture(zCTexture* t, float scale) {
    // Set before the early return, because the same texture may come with a new scale.
    detailTextureScale = scale;
    if (t == detailTexture) return;
    if (t) t->AddReference();
    zCTexture* old = detailTexture;
    detailTexture = t;
    if (old) old->Release();
}

void zCMaterial::ApplyDetailPreset() {
    // Without a texture name the current detail texture is left untouched.
    if (textureName.IsEmpty()) return;
    // Presets are keyed by the texture's own name (no directories).
    const zSTRING key = texture ? texture->GetObjectName() : textureName;
    // A preset takes precedence over detailObject. If its texture is already attached, only the
    // scale is updated and nothing is loaded.
    if (const zTDetailTexturePreset* preset = zCRenderDispatcher::FindDetailTexturePreset(key)) {
        if (detailTexture && detailTexture->GetObjectName() == preset->detailTextureName) {
            detailTextureScale = preset->scale;
            return;
        }
        zCTexture* detail =
            preset->detailTextureName.IsEmpty() ? nullptr : zCTexture::LoadByName(preset->detailTextureName);
        SetDetailTexture(detail, preset->scale);
        // The material took its own reference in SetDetailTexture; this drops the one from
        // loading.
        if (detail) detail->Release();
        return;
    }
    // No preset: the material's own detail name is used, and without one the detail texture is
    // removed.
    zCTexture* detail = detailObject && !detailObject->IsEmpty() ? zCTexture::LoadByName(*detailObject) : nullptr;
    SetDetailTexture(detail, detailObjectScale);
    if (detail) detail->Release();
}

void zCMaterial::CopyFrom(const zCMaterial& other) {
    // Clears this material first, so other must be a different object. Values not copied below,
    // such as texScale, defaultMapping, detailObject and the frame animation state, end up at
    // their defaults.
    InitValues();
    AssignTexture(other.texture);
    SetDetailTexture(other.detailTexture, other.detailTextureScale);
    // Must follow AssignTexture, which may have put the texture's own name here.
    textureName = other.textureName;
    textureWidth = other.textureWidth;
    textureHeight = other.textureHeight;
    color = other.color;
    smoothAngle = other.smoothAngle;
    SetFlag(FLAG_SMOOTH, other.GetFlag(FLAG_SMOOTH));
    matGroup = other.matGroup;
    alphaFunc = other.alphaFunc;
    for (uint8_t bit : {FLAG_NO_LIGHTMAP, FLAG_LOD_DONT_COLLAPSE, FLAG_NO_COLL_DET, FLAG_FORCE_OCCLUDER,
                        FLAG_ENV_MAPPING, FLAG_TEX_ANI_MAP})
        SetFlag(bit, other.GetFlag(bit));
    texAniMapDir = other.texAniMapDir;
    environmentalMappingStrength = other.environmentalMappingStrength;
    waveMode = other.waveMode;
    waveSpeed = other.waveSpeed;
    waveMaxAmplitude = other.waveMaxAmplitude;
    waveGridSize = other.waveGridSize;
    ignoreSunLight = other.ignoreSunLight;
}

zCMaterial* zCMaterial::FindByName(zSTRING& name) {
    // Changes the caller's string, which stays upper case after the call.
    name.MakeUpperCase();
    return static_cast<zCMaterial*>(GetStaticClassDef()->FindNamedObject(name));
}

bool zCMaterial::HasPortalName() const {
    const zSTRING& name = GetObjectName();
    const int length = name.Length();
    // Accepts names that begin with "P:", "PN:" or "PI:", in upper case only. "PN:HALL" passes,
    // while "PX:HALL" and "P" do not. The length tests come before each index they protect.
    if (length < 2) return false;
    if (name[0] != 'P') return false;
    if (name[1] == ':') return true;
    return length >= 3 && (name[1] == 'N' || name[1] == 'I') && name[2] == ':';
}

const char* zCMaterial::GetMatGroupName(int index) {
    // An index out of range gives the name of group 0.
    if (index < 1 || index > 6) return kMatGroupNames[0];
    return kMatGroupNames[index];
}

void zCMaterial::SetTextureName(const zSTRING& name) {
    zSTRING upper = name;
    upper.MakeUpperCase();
    // The same name is skipped only when its texture is there or the name is empty; otherwise the
    // call tries the load again.
    if (upper == textureName && (texture || upper.IsEmpty())) return;
    textureName = upper;
    // The stored size belonged to the previous texture.
    textureWidth = textureHeight = 0;
    zCTexture* t = upper.IsEmpty() ? nullptr : zCTexture::LoadByName(upper);
    AssignTexture(t);
    if (t) t->Release();
    // AssignTexture may have replaced the name with the texture's own. The requested name is
    // restored, so that the comparison above matches next time and the archive gets it.
    textureName = upper;
    ApplyDetailPreset();
}

zVECTOR2 zCMaterial::ApplyTexAniMapping(zCPolygon& polygon, float totalTimeMs) const {
    if (!GetFlag(FLAG_TEX_ANI_MAP)) return zVECTOR2(0, 0);
    // Only the fraction of the shift is used, since whole repeats look the same on a tiled
    // texture. At 1500 ms and 0.001 per ms the shift is 1.5, which becomes 0.5; a shift of -0.25
    // becomes 0.75.
    const double tu = static_cast<double>(totalTimeMs) * texAniMapDir.x;
    const double tv = static_cast<double>(totalTimeMs) * texAniMapDir.y;
    const float du = static_cast<float>(tu - std::floor(tu));
    const float dv = static_cast<float>(tv - std::floor(tv));
    for (int i = 0; i < polygon.numClipVert; ++i) {
        // Adds to the clipped features in place, so a second call on the same features shifts them
        // again.
        polygon.clipFeatList[i]->texU += du;
        polygon.clipFeatList[i]->texV += dv;
    }
    return zVECTOR2(du, dv);
}

zVECTOR3 zCMaterial::GetTexAniVelocity(const zCPolygon& polygon) const {
    const zVECTOR3 zero(0, 0, 0);
    // Gives the speed at which the texture pattern moves across the polygon in space, in units per
    // millisecond. The result is zero when no direction can be found.
    if (!GetFlag(FLAG_TEX_ANI_MAP) || polygon.GetNumVertices() < 3 || !polygon.GetFeatureList()) return zero;
    const int n = polygon.GetNumVertices();
    int third = -1;
    if (n == 3) {
        third = 2;
    } else {
        // Looks for a vertex that is not in line with the first edge, because three points on one
        // line do not span the plane. Edges of zero length are passed over.
        for (int i = 2; i < n && third < 0; ++i) {
            zVECTOR3 e1 = polygon.GetVertex(1) - polygon.GetVertex(0);
            zVECTOR3 e2 = polygon.GetVertex(i) - polygon.GetVertex(1);
            if (e1 == zero || e2 == zero) continue;
            e1.Normalize();
            e2.Normalize();
            const zVECTOR3 d = e1 - e2, s = e1 + e2;
            const bool same = std::fabs(d.x) < 0.001f && std::fabs(d.y) < 0.001f && std::fabs(d.z) < 0.001f;
            const bool opposite = std::fabs(s.x) < 0.001f && std::fabs(s.y) < 0.001f && std::fabs(s.z) < 0.001f;
            if (!same && !opposite) third = i;
        }
    }
    if (third < 0) return zero;
    // Position is treated as a linear function of the mapping, p = c + a * u + b * v. Each of the
    // three vertices gives one row (1, u, v), and inverting that matrix yields a and b.
    const int idx[3] = {0, 1, third};
    double m[3][3];
    for (int r = 0; r < 3; ++r) {
        const zCPolyFeature* f = polygon.GetFeature(idx[r]);
        m[r][0] = 1.0;
        m[r][1] = f->texU;
        m[r][2] = f->texV;
    }
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    // Zero when the three texture coordinates lie on one line, for example when all are equal; the
    // matrix then has no inverse.
    if (det == 0.0) return zero;
    double inv[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // The cyclic indices give each cofactor its sign, and swapping r and c transposes the
            // result, as an inverse needs.
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            inv[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
        }
    zVECTOR3 a, b;
    for (int axis = 0; axis < 3; ++axis) {
        const double p[3] = {polygon.GetVertex(idx[0])[axis], polygon.GetVertex(idx[1])[axis],
                             polygon.GetVertex(idx[2])[axis]};
        // Row 1 of the inverse gives the change in position per unit of u, row 2 the change per
        // unit of v.
        a[axis] = static_cast<float>(inv[1][0] * p[0] + inv[1][1] * p[1] + inv[1][2] * p[2]);
        b[axis] = static_cast<float>(inv[2][0] * p[0] + inv[2][1] * p[1] + inv[2][2] * p[2]);
    }
    // Raising u moves the pattern towards smaller u, hence the minus sign. If u grows by 1 over
    // 100 units along x and texAniMapDir is (0.001, 0), the result is (-0.1, 0, 0).
    return (a * texAniMapDir.x + b * texAniMapDir.y) * -1.0f;
}

void zCMaterial::RefreshAverageColor() {
    if (!texture) return;
    const bool wasIn = texture->GetCacheState() == zRES_STATE_IN;
    if (!wasIn && zresMan) zresMan->CacheIn(texture, -1.0f);
    const zRGBA average = texture->GetTextureInfo().averageColor;
    // Only red, green and blue come from the texture; alpha is the material's own and also steers
    // alphaFunc on reading.
    color = zRGBA(average.r, average.g, average.b, color.alpha);
    // Unloads only what this call brought in.
    if (!wasIn) texture->RequestUnload();
}

void zCMaterial::WriteToArchive(zCArchiver& arc) {
    // Saving changes the material: the colour becomes the texture's average, and texScale may be
    // filled in below.
    RefreshAverageColor();
    // An x of exactly 1 counts as not set and is replaced by the pixel size: a 256 x 128 texture
    // gives (256, 128). Without a loaded texture the stored size is used, if it is above zero.
    if (texScale.x == 1.0f) {
        int width = textureWidth, height = textureHeight;
        if (texture) {
            // The pixel size needs the texture's info record, so it is brought
            // in for the moment when it is not in memory.
            const bool wasIn = texture->GetCacheState() == zRES_STATE_IN;
            if (!wasIn && zresMan) zresMan->CacheIn(texture, -1.0f);
            texture->GetDimensions(width, height);
            if (!wasIn) texture->RequestUnload();
        }
        if ((texture || !textureName.IsEmpty()) && width > 0 && height > 0)
            texScale = zVECTOR2(static_cast<float>(width), static_cast<float>(height));
    }
    arc.WriteString("name", GetObjectName());
    arc.WriteEnum("matGroup", "UNDEF;METAL;STONE;WOOD;EARTH;WATER;SNOW", matGroup);
    arc.WriteColor("color", color);
    arc.WriteFloat("smoothAngle", smoothAngle);
    arc.WriteString("texture", textureName);
    arc.WriteString("texScale", Vec2Text(texScale));
    // The archive holds frames per second, the state frames per millisecond: 0.01 is written as
    // 10. ReadFromArchive converts back.
    arc.WriteFloat("texAniFPS", texAniState.aniFPS * 1000.0f);
    arc.WriteEnum("texAniMapMode", "NONE;LINEAR", GetFlag(FLAG_TEX_ANI_MAP) ? 1 : 0);
    arc.WriteString("texAniMapDir", Vec2Text(texAniMapDir));
    arc.WriteBool("noCollDet", GetFlag(FLAG_NO_COLL_DET));
    arc.WriteBool("noLightmap", GetFlag(FLAG_NO_LIGHTMAP));
    arc.WriteBool("lodDontCollapse", GetFlag(FLAG_LOD_DONT_COLLAPSE));
    arc.WriteString("detailObject", detailObject ? *detailObject : zSTRING());
    arc.WriteFloat("detailObjectScale", detailObjectScale);
    arc.WriteBool("forceOccluder", GetFlag(FLAG_FORCE_OCCLUDER));
    arc.WriteBool("environmentalMapping", GetFlag(FLAG_ENV_MAPPING));
    arc.WriteFloat("environmentalMappingStrength", environmentalMappingStrength);
    arc.WriteEnum("waveMode", "NONE;AMBIENT_GROUND;GROUND;AMBIENT_WALL;WALL;ENV;AMBIENT_WIND;WIND", waveMode);
    arc.WriteEnum("waveSpeed", "NONE;SLOW;NORMAL;FAST", waveSpeed);
    arc.WriteFloat("waveMaxAmplitude", waveMaxAmplitude);
    arc.WriteFloat("waveGridSize", waveGridSize);
    arc.WriteBool("ignoreSunLight", ignoreSunLight & 1);
    arc.WriteEnum("alphaFunc", "MAT_DEFAULT;NONE;BLEND;ADD;SUB;MUL;MUL2", alphaFunc);
    arc.WriteGroupBegin("Internals");
    const float mapping[2] = {defaultMapping.x, defaultMapping.y};
    arc.WriteRawFloat("defaultMapping", mapping, sizeof(mapping));
    arc.WriteGroupEnd("Internals");
}

void zCMaterial::ReadFromArchive(zCArchiver& arc) {
    zSTRING text;
    // Each value is applied only when its read succeeds, and enum values out of range fall back to
    // a default.
    if (arc.ReadString("name", text)) AssignName(text);
    int value = 0;
    if (arc.ReadEnum("matGroup", value)) matGroup = static_cast<zTMat_Group>(value >= 0 && value <= 6 ? value : 0);
    arc.ReadColor("color", color);
    // The smooth flag is not stored; it follows from an angle above zero.
    if (arc.ReadFloat("smoothAngle", smoothAngle)) SetFlag(FLAG_SMOOTH, smoothAngle > 0.0f);
    // Loads the texture and may attach a preset's detail texture, which the detailObject entry
    // below can still override.
    if (arc.ReadString("texture", text)) SetTextureName(text);
    if (arc.ReadString("texScale", text)) texScale = Vec2FromText(text);
    float fps = 0.0f;
    if (arc.ReadFloat("texAniFPS", fps)) texAniState.aniFPS = fps * 0.001f;
    if (arc.ReadEnum("texAniMapMode", value)) SetFlag(FLAG_TEX_ANI_MAP, value == 1);
    if (arc.ReadString("texAniMapDir", text)) texAniMapDir = Vec2FromText(text);
    if (arc.ReadBool("noCollDet", value)) SetFlag(FLAG_NO_COLL_DET, value != 0);
    if (arc.ReadBool("noLightmap", value)) SetFlag(FLAG_NO_LIGHTMAP, value != 0);
    if (arc.ReadBool("lodDontCollapse", value)) SetFlag(FLAG_LOD_DONT_COLLAPSE, value != 0);
    if (arc.ReadString("detailObject", text)) {
        if (text.IsEmpty()) {
            detailObject.reset();
            // An entry that is present but empty also removes a detail texture that a preset has
            // just attached.
            SetDetailTexture(nullptr, detailTextureScale);
        } else {
            detailObject = std::make_unique<zSTRING>(text);
        }
    }
    if (arc.ReadFloat("detailObjectScale", detailObjectScale) && detailObjectScale < 0.0f) detailObjectScale = 1.0f;
    if (arc.ReadBool("forceOccluder", value)) SetFlag(FLAG_FORCE_OCCLUDER, value != 0);
    if (arc.ReadBool("environmentalMapping", value)) SetFlag(FLAG_ENV_MAPPING, value != 0);
    arc.ReadFloat("environmentalMappingStrength", environmentalMappingStrength);
    if (arc.ReadEnum("waveMode", value)) waveMode = value >= 0 && value <= 7 ? value : 0;
    if (arc.ReadEnum("waveSpeed", value)) waveSpeed = value >= 0 && value <= 3 ? value : 2;
    arc.ReadFloat("waveMaxAmplitude", waveMaxAmplitude);
    arc.ReadFloat("waveGridSize", waveGridSize);
    if (arc.ReadBool("ignoreSunLight", value)) ignoreSunLight = value ? 1 : 0;
    if (arc.ReadEnum("alphaFunc", value)) {
        // Subtractive blending is not kept on reading; such materials use normal blending.
        if (value == zRND_ALPHA_FUNC_SUB) value = zRND_ALPHA_FUNC_BLEND;
        alphaFunc = static_cast<uint8_t>(value >= 0 && value <= 7 ? value : zRND_ALPHA_FUNC_NONE);
    }
    if (detailObject && !detailObject->IsEmpty()) {
        // The stored detail texture name wins over what a preset chose.
        zSTRING wanted = *detailObject;
        wanted.MakeUpperCase();
        // The loaded texture may carry the plain name or the one MakeTextureName forms, so both
        // are compared before loading again.
        const bool same = detailTexture && (detailTexture->GetObjectName() == wanted ||
                                            detailTexture->GetObjectName() == zCTexture::MakeTextureName(wanted));
        if (!same) {
            zCTexture* detail = zCTexture::LoadByName(wanted);
            SetDetailTexture(detail, detailObjectScale);
            if (detail) detail->Release();
        }
    }
    // Filled with the current values, so they remain if the read writes nothing.
    float mapping[2] = {defaultMapping.x, defaultMapping.y};
    arc.ReadRawFloat("defaultMapping", mapping, sizeof(mapping));
    defaultMapping = zVECTOR2(mapping[0], mapping[1]);
    // Comes last because it needs both the final colour and the final alphaFunc: an alpha of 128
    // with no blend function switches to blending, while a function that was chosen explicitly is
    // kept.
    if (color.alpha != 255 && alphaFunc == zRND_ALPHA_FUNC_NONE) alphaFunc = zRND_ALPHA_FUNC_BLEND;
}
