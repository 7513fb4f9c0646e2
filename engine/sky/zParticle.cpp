/*
 * Runs script-defined particle effects: it turns script instances into emitter definitions, takes
 * particles from one fixed pool shared by all effects, and moves and draws them.
 * InitParticleSystem makes the pool and reads the script; AssignEmitter then gives an effect a
 * definition and puts it in the active list. Render draws an effect and advances it in the same
 * pass, then stamps lastDrawnTime. ProcessActiveList afterwards advances, freezes or drops the
 * active effects that were not drawn. The definition list stays sorted by name, because lookups
 * are binary searches.
 */
#include "engine/sky/zParticle.h"

#include "engine/foundation/zError.h"
#include "engine/foundation/zMathTable.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zRand.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/render/zCamera.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zTexture.h"
#include "engine/render/zVobLightSet.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/script/zScriptBlock.h"
#include "engine/sky/zParticleBatch.h"
#include "engine/sky/zPolyStrip.h"
#include "engine/sky/zQuadMark.h"
#include "engine/sky/zSky.h"
#include "engine/sky/zSkyDraw.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <numbers>

zCLASS_DEFINITION(zCParticleFX, zCVisual, 0, 0);

// ---- statics ---------------------------------------------------------------------------

std::vector<zTPFXEmitterDef*> zCParticleFX::s_emitterDefs;
// Effects with no definition assigned point here, so the code of a living effect can read
// definition without testing for null.
zTPFXEmitterDef zCParticleFX::s_defaultDef;
zCScriptParser* zCParticleFX::s_parser = nullptr;
zTPFXParticle* zCParticleFX::s_pool = nullptr;
// Unused pool records, chained through the same next field that links an effect's living
// particles. A record is therefore in one of the two chains, never in both.
zTPFXParticle* zCParticleFX::s_freeList = nullptr;
zCMesh* zCParticleFX::s_partMeshTri = nullptr;
zCMesh* zCParticleFX::s_partMeshQuad = nullptr;
// Assigning or drawing an effect moves it to the head, so the tail holds the ones left alone
// longest.
zCParticleFX* zCParticleFX::s_activeHead = nullptr;
zCParticleFX* zCParticleFX::s_activeTail = nullptr;
int zCParticleFX::s_numActive = 0;
int64_t zCParticleFX::s_lastProcessedFrame = -1;
zTPFXStatistics zCParticleFX::s_statistics;
// EmitParticles sets this cursor and step before it asks a definition for positions. They are
// shared statics because a definition does not know which effect is emitting, so they hold good
// for one emission at a time.
float zCParticleFX::s_uniformCursor = 0;
float zCParticleFX::s_uniformStep = 0;
// Counts particle updates over all effects together; one of its bits decides which updates may
// cast a collision ray.
int zCParticleFX::s_collisionCounter = 0;
bool zCParticleFX::s_collisionCounterSeeded = false;
int zCParticleFX::s_ambientPFXEnabled = 1;
int zCParticleFX::s_windEnabled = 1;
int zCParticleFX::s_showStatistics = 0;
void (*zCParticleFX::s_writeStatisticsLine)(int, int, const zSTRING&) = nullptr;
zCPFXPerFrameCallback zCPFXPerFrameCallback::s_instance;

namespace {

constexpr float kDegToRad = 0.017453292f;
constexpr float kPi = std::numbers::pi_v<float>;
// Trace flags of the particle collision rays: nearest hit, static level only.
constexpr int kCollisionRayFlags = 0x22;
// Undrawn looping effects lose their particles beyond this distance or time.
constexpr float kFreezeDistance = 5000.0f;
// In milliseconds, like the timer values it is compared with, so this is ten seconds.
constexpr float kFreezeTime = 10000.0f;

// The effects alive, so that re-reading the script can bind them again.
std::vector<zCParticleFX*> g_liveEffects;

// ---- text helpers ----

// Word k (from 1) of a text split at blanks; empty past the last word.
zSTRING Word(const zSTRING& text, int k) {
    // Skips blanks, then takes characters up to the next blank, until word k is reached. For "10
    // 20 30" and k = 2 the first pass stops behind "10" and the second returns "20".
    size_t pos = 0;
    for (int w = 1;; ++w) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
        if (pos >= text.size()) return zSTRING();
        size_t end = pos;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
        if (w == k) return zSTRING(text.substr(pos, end - pos));
        pos = end;
    }
}

// The C library's atof gives 0 for empty or non-numeric text, so missing words need no test of
// their own: WordVector of "5" is (5, 0, 0).
float ToFloat(const zSTRING& text) { return static_cast<float>(std::atof(text.c_str())); }
float WordFloat(const zSTRING& text, int k) { return ToFloat(Word(text, k)); }
zVECTOR3 WordVector(const zSTRING& text) {
    return zVECTOR3(WordFloat(text, 1), WordFloat(text, 2), WordFloat(text, 3));
}

// One pass over the text: key lists of effects can hold many thousands of
// keys.
void ReadKeyList(const zSTRING& text, std::vector<float>& keys) {
    keys.clear();
    std::string word;
    for (size_t pos = 0; pos < text.size();) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
        const size_t end = text.find_first_of(" \t", pos);
        // Reached with only blanks left. The break has to come before end is used, since there is
        // no word to take.
        if (pos >= text.size()) break;
        word.assign(text, pos, end == std::string::npos ? std::string::npos : end - pos);
        keys.push_back(static_cast<float>(std::atof(word.c_str())));
        pos = end == std::string::npos ? text.size() : end;
    }
}

// The search is case-sensitive, so callers turn the text to upper case first.
bool Contains(const zSTRING& upper, const char* keyword) { return upper.find(keyword) != std::string::npos; }
// A blank stands in for the missing letter of an empty text; it matches none of the frame letters,
// so the caller's default applies.
char FirstChar(const zSTRING& text) { return text.empty() ? ' ' : text[0]; }

// Clearing the pointer makes a second call do nothing, which lets ConvertScriptFields and the
// destructor both release the same field.
void ReleaseTexture(zCTexture*& t) {
    if (t) t->Release();
    t = nullptr;
}
void ReleaseMesh(zCMesh*& m) {
    if (m) m->Release();
    m = nullptr;
}

// The rise-and-fall curve (sine from the engine's table): 0 at 0, 1 at a
// half, 0 at 1; negative x (a falling range) mirrors it.
float RiseFallCurve(float x) {
    // Both halves together follow (1 - cos(2 pi x)) / 2, so x = 0.25 and x = 0.75 both give 0.5.
    // The cosine is even, which is why x = -0.25 gives 0.5 as well.
    if (x < 0.5f) return (zTableSin(2.0f * kPi * x - kPi / 2) + 1.0f) * 0.5f;
    return 1.0f - (zTableSin(2.0f * kPi * (x - 0.5f) - kPi / 2) + 1.0f) * 0.5f;
}

// The same curve over 0..1 only, 0 outside.
float RiseFall(float x) {
    if (x < 0.0f || x > 1.0f) return 0.0f;
    return RiseFallCurve(x);
}

zVECTOR3 NormalizedFast(zVECTOR3 v) {
    const float l2 = v.LengthSquared();
    // A zero vector stays zero, which keeps the inverse root away from a division by zero. Callers
    // get no direction in that case, not a default one.
    if (l2 <= 0.0f) return zVECTOR3(0, 0, 0);
    return v * FastInverseSqrt(l2);
}

// The corners are the wrong way round, so the first point added becomes both of them. GetBounds
// uses the same sign, mins above maxs, to tell that no mark was added yet.
void ResetEmpty(zTAlignedBox3D& box) {
    box.mins = zVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
    box.maxs = zVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
}

// ---- the script layout ----

enum FieldKind {
    kFloat,
    kInt,
    kString
};
struct ScriptField {
    FieldKind kind;
    float zTPFXEmitterDef::*f;
    int32_t zTPFXEmitterDef::*i;
    zSTRING zTPFXEmitterDef::*s;
};
constexpr ScriptField F(float zTPFXEmitterDef::*m) { return {kFloat, m, nullptr, nullptr}; }
constexpr ScriptField I(int32_t zTPFXEmitterDef::*m) { return {kInt, nullptr, m, nullptr}; }
constexpr ScriptField S(zSTRING zTPFXEmitterDef::*m) { return {kString, nullptr, nullptr, m}; }

using D = zTPFXEmitterDef;
// The order of the rows is the memory layout of the script class, because offsets are summed up
// row by row. Moving, adding or removing a row shifts every field behind it, so the script class
// has to change in the same way.
const ScriptField kScriptFields[] = {
    F(&D::rateValue),       S(&D::rateKeys),          I(&D::rateKeysLoop),      I(&D::rateKeysSmooth),
    F(&D::rateKeysFPS),     S(&D::childEmitterName),  F(&D::childEmitterDelay), S(&D::shapeKind),
    S(&D::shapeFrame),      S(&D::shapeOffset),       S(&D::shapeDistribution), F(&D::shapeWalkSpeed),
    I(&D::shapeIsVolume),   S(&D::shapeDimensions),   S(&D::shapeMeshName),     I(&D::shapeMeshRender),
    S(&D::shapeScaleKeys),  I(&D::shapeScaleLoop),    I(&D::shapeScaleSmooth),  F(&D::shapeScaleFPS),
    S(&D::directionMode),   S(&D::directionFrame),    S(&D::targetFrame),       S(&D::targetPosition),
    F(&D::dirHeading),      F(&D::dirHeadingSpread),  F(&D::dirElevation),      F(&D::dirElevationSpread),
    F(&D::speedAverage),    F(&D::speedSpread),       F(&D::lifeAverage),       F(&D::lifeSpread),
    S(&D::gravity),         I(&D::collisionResponse), S(&D::visualName),        S(&D::visualOrientation),
    I(&D::visualQuad),      F(&D::texAnimFPS),        I(&D::texAnimMode),       S(&D::colorStart),
    S(&D::colorEnd),        S(&D::sizeStart),         F(&D::sizeEndFactor),     S(&D::blendMode),
    F(&D::alphaStart),      F(&D::alphaEnd),          F(&D::trailFadeRate),     S(&D::trailTexture),
    F(&D::trailWidth),      F(&D::markFadeRate),      S(&D::markTexture),       F(&D::markSize),
    S(&D::driftMode),       F(&D::driftStrength),     I(&D::useEmitterFrame),   S(&D::timeWindow),
    I(&D::isAmbientEffect),
};
// Catches a row that was added or lost by accident. Two swapped rows keep the count, so the order
// has to be checked by eye.
static_assert(std::size(kScriptFields) == 57);

template <class Visit>
void ForEachScriptField(Visit&& visit) {
    // Each field starts where the one before it ends: rateValue lies at 0, rateKeys one word
    // later, and rateKeysLoop one word and one string after the start.
    uint32_t offset = 0;
    for (const ScriptField& field : kScriptFields) {
        visit(field, offset);
        offset += field.kind == kString ? zCScriptBlock::kStringSize : zCScriptBlock::kWordSize;
    }
}

// Cuts child links that lead back into their own chain (a definition that
// names itself, directly or through others, would start effects forever).
void BreakChildCycles(const std::vector<zTPFXEmitterDef*>& defs) {
    for (zTPFXEmitterDef* def : defs) {
        // Follows the links from def and remembers each definition passed. If A names B and B
        // names A, the walk from A finds A again at B and clears B's link, so A still starts B and
        // the chain ends there. Without a repeat the walk stops at the first definition that has
        // no child.
        std::vector<zTPFXEmitterDef*> chain{def};
        for (zTPFXEmitterDef* d = def; d->childEmitter;) {
            zTPFXEmitterDef* next = d->childEmitter;
            if (std::find(chain.begin(), chain.end(), next) != chain.end()) {
                d->childEmitter = nullptr;
                break;
            }
            chain.push_back(next);
            d = next;
        }
    }
}

}  // namespace

// A draw of 0 gives -1 and one of 32767 gives 1. The middle, 16383.5, lies between two whole
// draws, so the result is never exactly 0.
float zPFXRandSigned() { return (static_cast<float>(zRand()) - 16383.5f) / 16383.5f; }
// Both ends can occur: a draw of 0 gives 0 and one of 32767 gives 1.
float zPFXRandUnit() { return static_cast<float>(zRand()) / 32767.0f; }

// ---- the definition ------------------------------------------------------------------

zTPFXEmitterDef::~zTPFXEmitterDef() { ReleaseReferences(); }

// lastShapePoly points into the shape mesh without a reference of its own, so it has to be
// forgotten together with that mesh.
void zTPFXEmitterDef::ReleaseReferences() {
    ReleaseTexture(texture);
    ReleaseMesh(visualMesh);
    ReleaseMesh(shapeMesh);
    ReleaseTexture(trailTex);
    ReleaseTexture(markTex);
    lastShapePoly = nullptr;
}

// Needed after copying a definition member by member: the copy shares the pointers, and its
// destructor releases them. Without references of its own it would give back those of the
// original.
void zTPFXEmitterDef::AddReferences() {
    if (texture) texture->AddReference();
    if (visualMesh) visualMesh->AddReference();
    if (shapeMesh) shapeMesh->AddReference();
    if (trailTex) trailTex->AddReference();
    if (markTex) markTex->AddReference();
}

// Fills the raw script fields and nothing else. ConvertScriptFields has to run afterwards, since
// emission and drawing mostly use the values derived there.
void zTPFXEmitterDef::ReadScriptBlock(const zCScriptBlock& block) {
    ForEachScriptField([&](const ScriptField& field, uint32_t offset) {
        switch (field.kind) {
        case kFloat: this->*field.f = block.GetFloat(offset); break;
        case kInt: this->*field.i = block.GetInt(offset); break;
        case kString: this->*field.s = block.GetString(offset); break;
        }
    });
}

void zTPFXEmitterDef::WriteScriptBlock(zCScriptBlock& block) const {
    // A block that is too small is grown before any offset is written; a larger one keeps its
    // size.
    if (block.GetSize() < static_cast<uint32_t>(kScriptSize)) block.Resize(kScriptSize);
    ForEachScriptField([&](const ScriptField& field, uint32_t offset) {
        switch (field.kind) {
        case kFloat: block.SetFloat(offset, this->*field.f); break;
        case kInt: block.SetInt(offset, this->*field.i); break;
        case kString: block.SetString(offset, this->*field.s); break;
        }
    });
}

// Compares bytes as unsigned values, and a name that begins another comes first, so FIRE sorts
// before FIRE2. Sorting and searching the list must both use this order, or the binary search
// would miss names.
int CompareEmitterDefsByName(const zTPFXEmitterDef* a, const zTPFXEmitterDef* b) {
    const size_t n = std::min(a->name.size(), b->name.size());
    for (size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(a->name[i]);
        const auto y = static_cast<unsigned char>(b->name[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a->name.size() == b->name.size()) return 0;
    return a->name.size() < b->name.size() ? -1 : 1;
}

// Reads headingSpreadRad and elevationSpreadRad, so both must be set first. GetParticleVelocity
// later picks a random point in the box made here and normalizes it.
void zTPFXEmitterDef::ComputeDirectionBox() {
    const auto dir = [](float h, float e) {
        // Heading 0 with elevation 0 points along +z, heading 90 degrees along -x, and elevation
        // 90 degrees straight up along +y.
        return zVECTOR3(-std::sin(h) * std::cos(e), std::sin(e), std::cos(h) * std::cos(e));
    };
    const float h = dirHeading * kDegToRad;
    const float e = dirElevation * kDegToRad;
    const zVECTOR3 main = dir(h, e);
    dirBoxMin = dirBoxMax = main;
    // The spread reaches to both sides. Heading 0 with a spread of 90 degrees adds (1, 0, 0) and
    // (-1, 0, 0) to the main direction (0, 0, 1), so x runs from -1 to 1 and z from 0 to 1.
    // Without spread the box is a single point and the direction is fixed.
    if (headingSpreadRad != 0.0f || elevationSpreadRad != 0.0f) {
        std::vector<float> hs, es;
        if (headingSpreadRad != 0.0f) hs = {h - headingSpreadRad, h + headingSpreadRad};
        else hs = {h};
        if (elevationSpreadRad != 0.0f) es = {e - elevationSpreadRad, e + elevationSpreadRad};
        else es = {e};
        zTAlignedBox3D box(main, main);
        for (float hh : hs)
            for (float ee : es) box.AddPoint(dir(hh, ee));
        dirBoxMin = box.mins;
        dirBoxMax = box.maxs;
    }
    dirBoxExtent = dirBoxMax - dirBoxMin;
}

// Derives everything that is worked out from the script texts. The definition list must be
// complete and sorted by now, because the child is looked up in it by name. Textures and meshes
// are released before they are loaded anew, so a second call does not leak them.
void zTPFXEmitterDef::ConvertScriptFields() {
    ReadKeyList(rateKeys, rateKeyList);
    childEmitterName.MakeUpperCase();
    childEmitter = childEmitterName.empty() ? nullptr : zCParticleFX::FindEmitterDef(childEmitterName);
    ReadKeyList(shapeScaleKeys, shapeScaleKeyList);
    shapeInObjectFrame = (FirstChar(shapeFrame) == 'o' || FirstChar(shapeFrame) == 'O') ? 1 : 0;

    shapeKind.MakeUpperCase();
    shape = zPFX_SHAPE_POINT;
    // The index found is stored as the shape, so this order has to match the values of the
    // zPFX_SHAPE_ constants. The first match wins, and text without a match leaves a point.
    static const char* const kShapes[] = {"POINT", "LINE", "BOX", "CIRCLE", "SPHERE", "MESH"};
    for (int k = 0; k < 6; ++k)
        if (Contains(shapeKind, kShapes[k])) {
            shape = k;
            break;
        }
    // Radius and extents come from the same text: "30 10 5" gives a radius of 30 and extents of
    // (30, 10, 5). Which one counts depends on the shape.
    shapeRadius = ToFloat(shapeDimensions);
    shapeExtents = WordVector(shapeDimensions);

    ReleaseMesh(shapeMesh);
    lastShapePoly = nullptr;
    if (!shapeMeshName.empty()) {
        shapeMesh = zCMesh::LoadByName(shapeMeshName);
        // A mesh without polygons or vertices is treated as no mesh at all, since GetShapePosition
        // picks a polygon by a remainder of the polygon count.
        if (shapeMesh && (shapeMesh->GetNumPoly() == 0 || shapeMesh->GetNumVert() == 0)) ReleaseMesh(shapeMesh);
    }
    shapeOffsetVec = WordVector(shapeOffset);

    shapeDistribution.MakeUpperCase();
    distribution = Contains(shapeDistribution, "RAND")   ? zPFX_DIST_RAND
                   : Contains(shapeDistribution, "UNI")  ? zPFX_DIST_UNI
                   : Contains(shapeDistribution, "WALK") ? zPFX_DIST_WALK
                                                         : zPFX_DIST_RAND;

    const char df = FirstChar(directionFrame);
    dirFrame = (df == 'o' || df == 'O') ? zPFX_FRAME_OBJECT : (df == 'f' || df == 'F') ? zPFX_FRAME_OBJECT_FOLLOW : 0;

    directionMode.MakeUpperCase();
    // The mesh direction takes the normal of the polygon on which the particle starts, so it needs
    // the mesh shape. With another shape it falls through to random.
    dirMode = Contains(directionMode, "DIR")                                  ? zPFX_DIR_DIR
              : Contains(directionMode, "TARGET")                             ? zPFX_DIR_TARGET
              : (Contains(directionMode, "MESH") && shape == zPFX_SHAPE_MESH) ? zPFX_DIR_MESH
                                                                              : zPFX_DIR_RAND;

    targetInObjectFrame = (FirstChar(targetFrame) == 'o' || FirstChar(targetFrame) == 'O') ? 1 : 0;
    targetPoint = WordVector(targetPosition);

    headingSpreadRad = dirHeadingSpread * kDegToRad;
    elevationSpreadRad = dirElevationSpread * kDegToRad;
    ComputeDirectionBox();
    gravityVec = WordVector(gravity);

    visualName.MakeUpperCase();
    ReleaseTexture(texture);
    ReleaseMesh(visualMesh);
    // A name with neither extension, the empty one included, falls back to the default texture. A
    // mesh visual leaves texture null, and Render then returns before it draws any particle.
    if (Contains(visualName, ".TGA")) texture = zCTexture::LoadByName(visualName, 0);
    else if (Contains(visualName, ".3DS")) visualMesh = zCMesh::LoadByName(visualName);
    else texture = zCTexture::LoadByName(zSTRING("DEFAULT.TGA"), 0);

    startSize[0] = WordFloat(sizeStart, 1);
    startSize[1] = WordFloat(sizeStart, 2);
    for (int c = 0; c < 3; ++c) {
        startColor[c] = WordFloat(colorStart, c + 1);
        endColor[c] = WordFloat(colorEnd, c + 1);
    }
    blendMode.MakeUpperCase();
    blendFunc = zCRenderer::ParseBlendFuncName(blendMode);

    visualOrientation.MakeUpperCase();
    // VELO3D has to be tested before VEL, because it contains those three letters and would
    // otherwise be taken for the flat variant.
    orientation = Contains(visualOrientation, "NONE")     ? zPFX_ORIENT_NONE
                  : Contains(visualOrientation, "VELO3D") ? zPFX_ORIENT_VELO3D
                  : Contains(visualOrientation, "VEL")    ? zPFX_ORIENT_VEL
                  : Contains(visualOrientation, "VOB")    ? zPFX_ORIENT_VOB
                                                          : zPFX_ORIENT_NONE;
    // This orientation lays a four-cornered card along the vob's x and z axes, so the script's
    // choice of a triangle is overruled.
    if (orientation == zPFX_ORIENT_VOB) visualQuad = 1;

    ReleaseTexture(trailTex);
    if (trailFadeRate > 0.0f && trailTexture.size() > 1) trailTex = zCTexture::LoadByName(trailTexture, 0);
    ReleaseTexture(markTex);
    if (markFadeRate > 0.0f && markTexture.size() > 1) markTex = zCTexture::LoadByName(markTexture, 0);

    driftMode.MakeUpperCase();
    // The tests are independent, so the last match wins, and text that matches none of them leaves
    // the former drift in place.
    if (Contains(driftMode, "NONE")) drift = zPFX_DRIFT_NONE;
    if (Contains(driftMode, "WIND")) drift = zPFX_DRIFT_WIND;
    if (Contains(driftMode, "PLANTS")) drift = zPFX_DRIFT_PLANTS;
    if (Contains(driftMode, "RAND")) drift = zPFX_DRIFT_RAND;

    // Without looping and without keys the effect is a single burst: rateValue then counts
    // particles instead of particles per second.
    oneShot = (rateKeysLoop == 0 && rateKeyList.empty()) ? 1 : 0;
    // The sign is kept on purpose of the curve: fading from 255 to 0 gives -1/255, so
    // MaterialAlpha passes a negative position, which RiseFallCurve mirrors. Equal ends use 1 to
    // avoid dividing by zero.
    invAlphaRange = alphaEnd - alphaStart != 0.0f ? 1.0f / (alphaEnd - alphaStart) : 1.0f;
    if (!timeWindow.empty()) {
        windowStart = WordFloat(timeWindow, 1);
        windowEnd = WordFloat(timeWindow, 2);
    }
    // The pair 0 0 means no window at all; EmitParticles recognizes that by an end of -1.
    if (windowStart == 0.0f && windowEnd == 0.0f) windowStart = windowEnd = -1.0f;
}

// Gives a start point around the shape's origin, before scale, offset and placement, which
// EmitParticles applies. UNI and WALK affect lines and circles here; boxes, spheres and meshes are
// drawn at random whatever the distribution.
void zTPFXEmitterDef::GetShapePosition(zVECTOR3& result) {
    const bool uniform = distribution == zPFX_DIST_UNI || distribution == zPFX_DIST_WALK;
    // Hands out the cursor and moves it on by one step. For UNI with four particles the calls
    // return 0, 0.25, 0.5 and 0.75.
    const auto advance = []() {
        const float c = zCParticleFX::s_uniformCursor;
        zCParticleFX::s_uniformCursor += zCParticleFX::s_uniformStep;
        return c;
    };
    switch (shape) {
    case zPFX_SHAPE_LINE: {
        // The line runs along y and takes its half length from the first extent. With four evenly
        // spread particles t becomes -1, -0.5, 0 and 0.5.
        const float t = uniform ? 2.0f * advance() - 1.0f : zPFXRandSigned();
        result = zVECTOR3(0, t * shapeExtents.x, 0);
        break;
    }
    case zPFX_SHAPE_BOX: {
        // Drawn into locals one after the other, because C++ leaves the order in which function
        // arguments are evaluated open, and the same random sequence should give the same point.
        const float x = zPFXRandSigned() * shapeExtents.x;
        const float y = zPFXRandSigned() * shapeExtents.y;
        const float z = zPFXRandSigned() * shapeExtents.z;
        result = zVECTOR3(x, y, z);
        break;
    }
    case zPFX_SHAPE_CIRCLE: {
        const float a = uniform ? 2.0f * kPi * advance() : static_cast<float>(zRand()) * kPi / 16383.5f;
        // A filled circle draws its radius evenly from 0 to shapeRadius, so particles lie denser
        // near the middle than at the rim.
        const float r = shapeIsVolume ? zPFXRandUnit() * shapeRadius : shapeRadius;
        result = zVECTOR3(-r * std::sin(a), 0, r * std::cos(a));
        break;
    }
    case zPFX_SHAPE_SPHERE: {
        const float x = zPFXRandSigned();
        const float y = zPFXRandSigned();
        const float z = zPFXRandSigned();
        const zVECTOR3 d = NormalizedFast(zVECTOR3(x, y, z));
        const float r = shapeIsVolume ? zPFXRandUnit() * shapeRadius : shapeRadius;
        result = d * r;
        break;
    }
    case zPFX_SHAPE_MESH: {
        if (!shapeMesh || shapeMesh->GetNumPoly() == 0) {
            result = zVECTOR3(0, 0, 0);
            break;
        }
        // Each polygon is picked with the same chance, whatever its size, so small ones get denser
        // particles than large ones.
        zCPolygon* poly = shapeMesh->Poly(zRand() % shapeMesh->GetNumPoly());
        const int k = poly->GetNumVertices();
        if (k < 1) {
            result = zVECTOR3(0, 0, 0);
            break;
        }
        // Takes three corners in a row and goes a random share along both edges that leave the
        // middle one. The point falls in the parallelogram those edges span, which for a
        // rectangular polygon is its whole face.
        const int i = zRand() % k;
        const int j = (i + 1) % k;
        const int l = (j + 1) % k;
        const float rl = zPFXRandUnit();
        const float ri = zPFXRandUnit();
        const zVECTOR3& vj = poly->GetVertex(j);
        result = vj + (poly->GetVertex(i) - vj) * ri + (poly->GetVertex(l) - vj) * rl;
        // Kept for GetParticleVelocity, which takes the normal of this polygon. The velocity must
        // therefore be asked for before the next position is drawn.
        lastShapePoly = poly;
        break;
    }
    default: result = zVECTOR3(0, 0, 0); break;
    }
}

// Expects particle.position to be set already, since the target mode aims from there. The speed is
// speedAverage plus or minus up to speedSpread: 0.2 with a spread of 0.05 gives 0.15 to 0.25, in
// units per millisecond, because updates multiply it by the frame time in milliseconds.
void zTPFXEmitterDef::GetParticleVelocity(zVECTOR3& result, const zTPFXParticle& particle, const zCParticleFX& effect) {
    const float s = zPFXRandSigned();
    zVECTOR3 d(0, 0, 0);
    switch (dirMode) {
    case zPFX_DIR_DIR: {
        // A point in the direction box is normalized afterwards, so the box shapes the direction
        // and has no effect on the speed.
        const float x = zPFXRandUnit() * dirBoxExtent.x + dirBoxMin.x;
        const float y = zPFXRandUnit() * dirBoxExtent.y + dirBoxMin.y;
        const float z = zPFXRandUnit() * dirBoxExtent.z + dirBoxMin.z;
        d = zVECTOR3(x, y, z);
        d.NormalizeGuarded();
        break;
    }
    case zPFX_DIR_TARGET: {
        zVECTOR3 target = targetPoint;
        if (targetInObjectFrame && effect.GetVob()) target = effect.GetVob()->trafoOSToWS * targetPoint;
        d = target - particle.position;
        d.NormalizeGuarded();
        break;
    }
    case zPFX_DIR_MESH: d = lastShapePoly ? lastShapePoly->GetNormal() : zVECTOR3(0, 0, 0); break;
    default: {
        const float x = zPFXRandSigned();
        const float y = zPFXRandSigned();
        const float z = zPFXRandSigned();
        d = NormalizedFast(zVECTOR3(x, y, z));
        break;
    }
    }
    result = d * (s * speedSpread + speedAverage);
}

// ---- the particle system -------------------------------------------------------------

void zCParticleFX::InitParticleSystem() {
    InitParticlePool();
    ParseEmitterScript();
}

// Makes all records free in a new pool; the two shared meshes are built once and survive a later
// call.
void zCParticleFX::InitParticlePool() {
    // Effects that still live give their records back before the pool is
    // made again (they would point into the old one).
    if (s_pool)
        for (zCParticleFX* fx : g_liveEffects) fx->ReleaseParticles();
    delete[] s_pool;
    s_pool = new zTPFXParticle[kPoolSize];
    // Chains the records in index order, and the last one ends the list. Taking a particle and
    // giving it back is then just a change of the list's head.
    for (int i = 0; i < kPoolSize - 1; ++i) s_pool[i].next = &s_pool[i + 1];
    s_pool[kPoolSize - 1].next = nullptr;
    s_freeList = s_pool;

    if (!s_partMeshTri) {
        s_partMeshTri = new zCMesh();
        zCPolyVertex* a = s_partMeshTri->AddVertex(zVECTOR3(-50, 50, 0));
        zCPolyVertex* b = s_partMeshTri->AddVertex(zVECTOR3(50, 50, 0));
        zCPolyVertex* c = s_partMeshTri->AddVertex(zVECTOR3(-50, -50, 0));
        zCPolygon* poly = s_partMeshTri->AddPoly(a, b, c);
        poly->SetVertexUV(0, zVECTOR2(0, 0));
        poly->SetVertexUV(1, zVECTOR2(1, 0));
        poly->SetVertexUV(2, zVECTOR2(0, 1));
        auto* m = new zCMaterial(zSTRING("Z_PART_TRI"));
        poly->SetMaterial(m);
        m->Release();
        s_partMeshQuad = zCMesh::MakeQuad(false);
        auto* q = new zCMaterial(zSTRING("Z_PART_QUAD"));
        s_partMeshQuad->Poly(0)->SetMaterial(q);
        q->Release();
        // White light baked into both meshes is a neutral start; DrawParticle overwrites the
        // dynamic light for each particle.
        for (zCMesh* mesh : {s_partMeshTri, s_partMeshQuad}) {
            mesh->FillStaticLight(zRGBA(255, 255, 255, 255));
            mesh->CopyStaticToDynamicLight();
            for (int i = 0; i < mesh->GetNumPoly(); ++i) mesh->Poly(i)->UseUnclippedVerts();
        }
    }
}

// The order matters: particles go back while the pool exists, and effects leave the shared
// definitions before these are deleted. The meshes are set to null as well, so InitParticlePool
// can build everything again.
void zCParticleFX::CleanupParticleSystem() {
    ReleaseMesh(s_partMeshTri);
    ReleaseMesh(s_partMeshQuad);
    // Effects that still live give their records back (and drop their
    // trails) before the pool goes.
    for (zCParticleFX* fx : g_liveEffects) fx->ReleaseParticles();
    delete[] s_pool;
    s_pool = nullptr;
    s_freeList = nullptr;
    delete s_parser;
    s_parser = nullptr;
    // Effects that share a definition would be left with a pointer into the deleted list. Those
    // with a copy of their own keep it, since the copy is not in the list.
    for (zCParticleFX* fx : g_liveEffects)
        if (!fx->GetSwitch(FLAG_OWNS_DEFINITION)) fx->definition = &s_defaultDef;
    for (zTPFXEmitterDef* def : s_emitterDefs) delete def;
    s_emitterDefs.clear();
}

// Walks the whole free list, so it costs more the fewer particles are in use.
int zCParticleFX::GetNumParticlesInUse() {
    if (!s_pool) return 0;
    int freeCount = 0;
    for (zTPFXParticle* p = s_freeList; p; p = p->next) ++freeCount;
    return kPoolSize - freeCount;
}

// Cuts at the first dot and turns the rest to upper case: "Fire.pfx" becomes "FIRE".
// FindEmitterDef compares exactly, so names from outside have to pass through here.
zSTRING zCParticleFX::NormalizeEmitterName(const zSTRING& name) {
    zSTRING n = name;
    const size_t dot = n.find('.');
    if (dot != std::string::npos) n.erase(dot);
    n.MakeUpperCase();
    return n;
}

void zCParticleFX::ParseEmitterScript() {
    // Effects that point into the list are bound again by name afterwards.
    std::vector<std::pair<zCParticleFX*, zSTRING>> rebind;
    for (zCParticleFX* fx : g_liveEffects) {
        if (fx->GetSwitch(FLAG_OWNS_DEFINITION) || fx->definition == &s_defaultDef || !fx->definition) continue;
        // The name is copied, because the definition that holds it is deleted below.
        rebind.emplace_back(fx, fx->definition->name);
        fx->definition = &s_defaultDef;
    }
    for (zTPFXEmitterDef* def : s_emitterDefs) delete def;
    s_emitterDefs.clear();

    // With this switch the list stays empty, so the lookups at the end fail and the effects that
    // shared a definition stop emitting.
    const bool disabled = zoptions && zoptions->HasCommandLineSwitch("ZNOPFX");
    if (!disabled) {
        if (s_parser) s_parser->ClearAll();
        else s_parser = new zCScriptParser(100);
        if (zoptions) zoptions->ChangeDir(DIR_SCRIPTS);
        const int compiled = s_parser->CompileOrLoad("system\\ParticleFX.src");
        if (compiled == 0) s_parser->LinkCode();
        const int cls = s_parser->FindSymbolIndex("C_PARTICLEFX");
        const zCScriptSymbol* clsSym = cls >= 0 ? s_parser->GetSymbolByIndex(cls) : nullptr;
        if (compiled == 0 && clsSym && clsSym->GetType() == zPAR_TYPE_CLASS) {
            // The field table yields right offsets only if the script class has exactly this size,
            // so a class that differs is refused as a whole instead of being read shifted.
            if (clsSym->GetAddressWord() != zTPFXEmitterDef::kScriptSize) {
                zERR_FAULT("C_PARTICLEFX has " + zSTRING(clsSym->GetAddressWord()) + " bytes instead of " +
                           zSTRING(zTPFXEmitterDef::kScriptSize) + ": no particle effects are read");
            } else {
                std::vector<int> instances;
                s_parser->CollectInstancesOfClass("C_PARTICLEFX", instances);
                for (int index : instances) {
                    zCScriptBlock block(zTPFXEmitterDef::kScriptSize);
                    // An instance that cannot be initialized is left out, and the rest are still
                    // read.
                    if (!s_parser->InitInstanceObjectAt(index, &block)) continue;
                    auto* def = new zTPFXEmitterDef();
                    def->ReadScriptBlock(block);
                    def->name = s_parser->GetSymbolByIndex(index)->name;
                    s_emitterDefs.push_back(def);
                }
                // The blocks handed to the parser were locals of the loop and are gone by now, so
                // the bindings to them must not stay.
                s_parser->ClearInstanceBindings();
            }
        }
        // Sorting comes first, because the conversion looks children up by binary search. The sort
        // is stable, so of several definitions with the same name the one read first is found.
        std::stable_sort(
            s_emitterDefs.begin(), s_emitterDefs.end(),
            [](const zTPFXEmitterDef* a, const zTPFXEmitterDef* b) { return CompareEmitterDefsByName(a, b) < 0; });
        for (zTPFXEmitterDef* def : s_emitterDefs) def->ConvertScriptFields();
        // Possible once every definition has its child link, since a cycle can run through several
        // of them.
        BreakChildCycles(s_emitterDefs);
    }

    for (auto& [fx, name] : rebind) {
        zTPFXEmitterDef* def = FindEmitterDef(name);
        // Effects whose name no longer exists stay on the default definition and are told to stop.
        if (def) {
            fx->definition = def;
        } else {
            fx->StopEmitting();
        }
    }
    for (zCParticleFX* fx : g_liveEffects) {
        // Own copies keep their values; their child is looked up again.
        if (!fx->GetSwitch(FLAG_OWNS_DEFINITION) || !fx->definition) continue;
        // The old child pointer led into the list deleted above, so it has to be replaced even in
        // an own copy.
        fx->definition->childEmitter =
            fx->definition->childEmitterName.empty() ? nullptr : FindEmitterDef(fx->definition->childEmitterName);
    }
}

// Neither object is released here, so the caller is left with the reference from creating each of
// them. The carrier is not in a world yet and the effect has no emitter; both are up to the
// caller.
zCParticleFX* zCParticleFX::NewOnCarrier(const zVECTOR3& position, zCVob*& carrier) {
    auto* effect = new zCParticleFX;
    carrier = new zCVob;
    carrier->SetCollDetStat(false);
    carrier->SetCollDetDyn(false);
    carrier->SetDontWriteIntoArchive(true);
    carrier->SetWorldPos(position);
    carrier->SetVisual(effect);
    return effect;
}

// Expects the name in the form the list holds. Use NormalizeEmitterName first for file names or
// mixed case.
zTPFXEmitterDef* zCParticleFX::FindEmitterDef(const zSTRING& name) {
    zTPFXEmitterDef key;
    key.name = name;
    const auto it = std::lower_bound(
        s_emitterDefs.begin(), s_emitterDefs.end(), &key,
        [](const zTPFXEmitterDef* a, const zTPFXEmitterDef* b) { return CompareEmitterDefsByName(a, b) < 0; });
    // The search yields the first entry that is not less than the name, which may be a different
    // one or the end, so equality is checked again.
    if (it != s_emitterDefs.end() && (*it)->name == name) return *it;
    return nullptr;
}

// ---- the effect ------------------------------------------------------------------------

zCParticleFX::zCParticleFX() {
    bbox = zTAlignedBox3D(zVECTOR3(-10, -10, -10), zVECTOR3(10, 10, 10));
    definition = &s_defaultDef;
    ResetEmpty(markBox);
    g_liveEffects.push_back(this);
}

// The effect must leave the active list and the list of living effects, since both hold plain
// pointers and are walked later. Its particles go back to the shared pool.
zCParticleFX::~zCParticleFX() {
    DestroyOwnDefinition();
    ReleaseParticles();
    if (quadMark) quadMark->Release();
    quadMark = nullptr;
    definition = nullptr;
    vob = nullptr;
    UnlinkFromActive();
    std::erase(g_liveEffects, this);
}

// Deletes the definition if it is a private copy and falls back to the default in either case, so
// definition never points to deleted memory afterwards.
void zCParticleFX::DestroyOwnDefinition() {
    if (GetSwitch(FLAG_OWNS_DEFINITION)) delete definition;
    SetSwitch(FLAG_OWNS_DEFINITION, false);
    definition = &s_defaultDef;
}

// The only effect in the list has no neighbours, so it is recognized by being the head.
bool zCParticleFX::IsInActiveList() const { return prevActive || nextActive || s_activeHead == this; }

// Does nothing for an effect outside the list, so it can be called at any time and the count stays
// right.
void zCParticleFX::UnlinkFromActive() {
    if (!IsInActiveList()) return;
    if (prevActive) prevActive->nextActive = nextActive;
    else s_activeHead = nextActive;
    if (nextActive) nextActive->prevActive = prevActive;
    else s_activeTail = prevActive;
    prevActive = nextActive = nullptr;
    --s_numActive;
}

void zCParticleFX::LinkToActiveHead() {
    // Leaving the list first turns a second call into a move to the front and keeps the effect
    // from being counted twice.
    UnlinkFromActive();
    nextActive = s_activeHead;
    prevActive = nullptr;
    if (s_activeHead) s_activeHead->prevActive = this;
    s_activeHead = this;
    if (!s_activeTail) s_activeTail = this;
    ++s_numActive;
}

// Null leaves the effect as it was. Do not pass the effect's own private copy: it is destroyed
// before def is read. Particles already alive stay and go on under the new definition.
int zCParticleFX::AssignEmitter(zTPFXEmitterDef* def, int ownCopy) {
    if (!def) return 0;
    DestroyOwnDefinition();
    if (ownCopy) {
        definition = new zTPFXEmitterDef(*def);
        definition->AddReferences();
        // The copy has not placed a particle yet, so it starts without a last polygon.
        definition->lastShapePoly = nullptr;
        SetSwitch(FLAG_OWNS_DEFINITION, true);
    } else {
        definition = def;
    }
    rateKeyCursor = emissionRemainder = childTimer = shapeScaleCursor = walkCursor = walkStep = 0;
    childStarted = 0;
    // A one-shot starts as already stopped, and UpdateLifeState does not emit for stopped effects.
    // Its burst therefore comes from an explicit EmitParticles call, which has to follow the
    // assignment.
    SetSwitch(FLAG_EMISSION_STOPPED, def->oneShot != 0);
    SetSwitch(FLAG_FINISHED, false);
    LinkToActiveHead();
    // Starts the freeze timer at the assignment, so an effect not drawn yet is not dropped at
    // once.
    lastDrawnTime = ztimer.totalMillis;
    return 1;
}

int zCParticleFX::AssignEmitterByName(const zSTRING& name, int ownCopy) {
    zTPFXEmitterDef* def = FindEmitterDef(NormalizeEmitterName(name));
    return def ? AssignEmitter(def, ownCopy) : 0;
}

// EmitParticles does nothing without a vob, so the effect has to be attached beforehand for a
// one-shot to show its burst.
int zCParticleFX::AssignEmitterAndStart(zTPFXEmitterDef* def, int ownCopy) {
    const int result = AssignEmitter(def, ownCopy);
    EmitParticles();
    return result;
}

int zCParticleFX::AssignEmitterByNameAndStart(const zSTRING& name, int ownCopy) {
    const int result = AssignEmitterByName(name, ownCopy);
    EmitParticles();
    return result;
}

// The caller owns the reference of the returned effect. An unknown name gives null, and the effect
// made for it is released again.
zCParticleFX* zCParticleFX::CreateByName(const zSTRING& fileName) {
    auto* fx = new zCParticleFX();
    zTPFXEmitterDef* def = FindEmitterDef(NormalizeEmitterName(fileName));
    if (!def) {
        fx->Release();
        return nullptr;
    }
    fx->AssignEmitter(def, 0);
    fx->EmitParticles();
    return fx;
}

// Rewinds the keys, the walk and the child timer but leaves living particles alone. A one-shot is
// marked as stopped again, so its new burst needs a call of EmitParticles.
void zCParticleFX::RestartEmission() {
    SetSwitch(FLAG_EMISSION_STOPPED, definition && definition->oneShot != 0);
    rateKeyCursor = emissionRemainder = childTimer = shapeScaleCursor = walkCursor = walkStep = 0;
    childStarted = 0;
}

// Overwrites p->next with the free list, so callers must read the successor first. Dropping the
// trail here means that free records hold none.
void zCParticleFX::ReleaseParticle(zTPFXParticle* p) {
    if (p->trail) p->trail->Release();
    p->trail = nullptr;
    p->next = s_freeList;
    s_freeList = p;
}

void zCParticleFX::ReleaseParticles() {
    // The array goes first, because its pointers lead to records that other effects may take as
    // soon as they are free.
    particleArray.clear();
    while (firstParticle) {
        zTPFXParticle* next = firstParticle->next;
        ReleaseParticle(firstParticle);
        firstParticle = next;
    }
}

template <class Visit>
void zCParticleFX::ForEachLivingParticle(Visit&& visit) {
    // The dead go first, so visit sees living particles only. One that dies during the visit, as
    // by a collision, is removed in the next pass.
    RemoveDeadParticles();
    for (size_t i = particleArray.size(); i-- > 0;)
        if (i < particleArray.size()) visit(particleArray[i]);
}

// Always inlined: the callers' loops keep their running values in registers.
template <class Visit>
[[gnu::always_inline]] inline void zCParticleFX::VisitLivingInArray(Visit&& visit) {
    // The array holds the oldest particle first and the list the newest first, so walking the
    // array backwards follows the list. The visitor must neither add nor remove particles, since
    // slots and size are read once.
    const float now = effectTime;
    zTPFXParticle** slots = particleArray.data();
    const size_t size = particleArray.size();
    size_t kept = size;
    zTPFXParticle* lastLiving = nullptr;
    for (size_t i = size; i-- > 0;) {
        zTPFXParticle* p = slots[i];
        // The successor is read before the release overwrites it. The newer neighbour, or the head
        // if there is none, is then linked past the dead particle.
        if (p->deathTime < now) [[unlikely]] {
            zTPFXParticle* after = p->next;
            if (lastLiving) lastLiving->next = after;
            else firstParticle = after;
            ReleaseParticle(p);
            continue;
        }
        // With a, b, c, d in the array and c dead, d stays in slot 3, b moves to 2 and a to 1. The
        // erase below removes slot 0, which leaves a, b, d.
        slots[--kept] = p;
        lastLiving = p;
        visit(p);
    }
    // If no particle lives, kept still equals the size and the whole array is emptied.
    if (kept > 0) particleArray.erase(particleArray.begin(), particleArray.begin() + static_cast<std::ptrdiff_t>(kept));
}

// Newest first, as the list runs: the dead go back to the free list in list
// order, and the living close up towards the end of the array.
void zCParticleFX::RemoveDeadParticles() {
    VisitLivingInArray([](zTPFXParticle*) {});
}

// Without looping, or with no rate keys, this is false, and such an effect then lives as long as
// its particles or marks do.
bool zCParticleFX::IsStillEmitting() const {
    if (GetSwitch(FLAG_EMISSION_STOPPED) || !definition->rateKeysLoop) return false;
    return std::lround(rateKeyCursor) < static_cast<long>(definition->rateKeyList.size());
}

int zCParticleFX::CalcIsDead() {
    if (firstParticle || IsStillEmitting()) return 0;
    // Marks left on surfaces keep the effect alive until the last has gone, even when no particle
    // is left.
    return (quadMark && quadMark->CountMarks() > 0) ? 0 : 1;
}

void zCParticleFX::ResetBBoxToVob() {
    const zVECTOR3 p = vob ? vob->GetWorldPos() : zVECTOR3(0, 0, 0);
    bbox = zTAlignedBox3D(p - zVECTOR3(1, 1, 1), p + zVECTOR3(1, 1, 1));
}

void zCParticleFX::RefreshVobBBox() {
    // The vob may show another visual by now, and its box must then not be taken from this effect.
    if (vob && vob->GetVisual() == this) vob->RefreshBBoxFromVisual();
}

zMATRIX4 zCParticleFX::PlacementMatrix() const {
    zMATRIX4 m = vob ? vob->trafoOSToWS : zMATRIX4::Identity;
    // The offset is turned along with the vob and added to its position. If the shape is not in
    // the object frame, the offset is left out here, and EmitParticles adds it along the world
    // axes.
    if (definition->shapeInObjectFrame)
        m.SetPosition(m.GetPosition() + m.TransformDirection(definition->shapeOffsetVec));
    return m;
}

zVECTOR3 zCParticleFX::WorldPositionOf(const zTPFXParticle& p) const {
    // With useEmitterFrame the stored position is relative to the emitter, so a moving vob carries
    // its particles along; otherwise it is a world position already.
    if (!definition->useEmitterFrame || !vob) return p.position;
    return PlacementMatrix() * p.position;
}

// Starts the child effect once per assignment or restart, on a vob of its own placed where the
// parent is at that moment.
void zCParticleFX::ChildEmitterStep() {
    zTPFXEmitterDef* child = definition->childEmitter;
    if (!child || childStarted) return;
    childTimer += scaledFrameTime;
    zCWorld* world = vob ? vob->GetHomeWorld() : nullptr;
    // The timer keeps running without a world, so the child starts at once when the vob enters one
    // after the delay has passed.
    if (childTimer < definition->childEmitterDelay || !world) return;
    auto* childVob = new zCVob();
    childVob->SetCollDetStat(false);
    childVob->SetCollDetDyn(false);
    childVob->SetWorldPos(vob->GetWorldPos());
    auto* fx = new zCParticleFX();
    childVob->SetVisual(fx);
    childVob->SetDontWriteIntoArchive(true);
    fx->AssignEmitter(child, 0);
    // The child enters the world before it emits, since the time window and a further child are
    // handled only with a home world.
    world->InsertVob(childVob);
    fx->EmitParticles();
    // Gives up the two references from creating them; from here on the child vob and the world
    // keep the pair alive.
    fx->Release();
    childVob->Release();
    childStarted = 1;
}

int zCParticleFX::ComputeEmissionCount() {
    const zTPFXEmitterDef& def = *definition;
    float rate;
    const int keys = static_cast<int>(def.rateKeyList.size());
    if (def.rateKeysFPS > 0.0f && keys > 0) {
        // The clamp keeps the index inside the list whatever the cursor holds.
        const int i = std::clamp(static_cast<int>(std::floor(rateKeyCursor)), 0, keys - 1);
        float f = def.rateKeyList[static_cast<size_t>(i)];
        if (def.rateKeysSmooth) {
            // After the last key the blend runs towards the first, which makes a looped curve
            // close without a jump. A cursor of 1.25 between keys 10 and 20 gives 12.5.
            const int j = i + 1 < keys ? i + 1 : 0;
            f += (rateKeyCursor - static_cast<float>(i)) * (def.rateKeyList[static_cast<size_t>(j)] - f);
        }
        rate = f * def.rateValue;
        rateKeyCursor += def.rateKeysFPS * 0.001f * scaledFrameTime;
        // A looping curve keeps the time it ran over the end, so its period does not drift.
        // Otherwise emission stops and the cursor rests on the last key; this frame's particles
        // are still emitted.
        if (std::floor(rateKeyCursor) >= static_cast<float>(keys)) {
            if (def.rateKeysLoop) {
                while (rateKeyCursor >= static_cast<float>(keys)) rateKeyCursor -= static_cast<float>(keys);
            } else {
                SetSwitch(FLAG_EMISSION_STOPPED, true);
                rateKeyCursor = static_cast<float>(keys - 1);
            }
        }
    } else {
        // This is the one-shot case, where rateValue is the number itself and no time enters into
        // it.
        if (GetSwitch(FLAG_EMISSION_STOPPED)) return static_cast<int>(def.rateValue);
        rate = def.rateValue;
    }
    // The fraction is carried over, or low rates would never emit. At 50 per second and frames of
    // 16 ms each frame adds 0.8, so five frames give 0, 1, 1, 1 and 1 particles.
    const float a = rate * 0.001f * scaledFrameTime + emissionRemainder;
    const float whole = std::floor(a);
    emissionRemainder = a - whole;
    return static_cast<int>(whole);
}

// EmitParticles calls this after it knows that particles are due, so the scale curve advances in
// emitting frames only. Returns 1 if there is no curve.
float zCParticleFX::ComputeShapeScale() {
    const zTPFXEmitterDef& def = *definition;
    const int keys = static_cast<int>(def.shapeScaleKeyList.size());
    if (def.shapeScaleFPS <= 0.0f || keys == 0) return 1.0f;
    const int i = std::clamp(static_cast<int>(std::floor(shapeScaleCursor)), 0, keys - 1);
    float f = def.shapeScaleKeyList[static_cast<size_t>(i)];
    if (def.shapeScaleSmooth) {
        const int j = (i + 1) % keys;
        f += (shapeScaleCursor - static_cast<float>(i)) * (def.shapeScaleKeyList[static_cast<size_t>(j)] - f);
    }
    shapeScaleCursor += def.shapeScaleFPS * 0.001f * scaledFrameTime;
    if (std::floor(shapeScaleCursor) >= static_cast<float>(keys)) {
        if (def.shapeScaleLoop) {
            while (shapeScaleCursor >= static_cast<float>(keys)) shapeScaleCursor -= static_cast<float>(keys);
        } else {
            shapeScaleCursor = static_cast<float>(keys - 1);
        }
    }
    return f;
}

void zCParticleFX::EmitParticles() {
    if (!vob || vob->GetSuppressEffects()) return;
    zTPFXEmitterDef& def = *definition;
    zCWorld* world = vob->GetHomeWorld();
    if (def.windowEnd != -1.0f && world) {
        if (zCSkyControler* sky = zCSkyControler::GetActiveSkyControler()) {
            float h = sky->GetTimeOfDay() * 24.0f + 12.0f;
            const float s = def.windowStart;
            float e = def.windowEnd;
            // A window that starts later than it ends runs over midnight, so its end moves on by a
            // day: 20 to 6 becomes 20 to 30, and hour 26 then lies at x = 0.6, inside.
            if (s > e) {
                e += 24.0f;
                if (h < s) h += 24.0f;
            }
            // A window without length emits nothing, and it would divide by zero below.
            if (e - s == 0.0f) return;
            const float x = (h - s) / (e - s);
            if (x < 0.0f || x > 1.0f) return;
        }
    }
    // Set here again because callers also start emission outside the frame's update.
    scaledFrameTime = ztimer.frameMillis * timeScale;
    // If no time passes, nothing is emitted, not even the burst of a one-shot.
    if (scaledFrameTime <= 0.0f) return;
    ChildEmitterStep();

    int n = ComputeEmissionCount();
    // Halves the number while the renderer is short of room: 5 becomes 2. A single particle is
    // left as it is, since half of it would be none.
    if (n >= 2 && zrenderer && zrenderer->IsAlphaQueueNearlyFull()) n = static_cast<int>(static_cast<float>(n) * 0.5f);
    if (n < 1) return;
    // The first particle after an empty spell starts the box at the vob again, so that it does not
    // reach back to where earlier particles were.
    if (!firstParticle) {
        bboxCountdown = 0;
        ResetBBoxToVob();
    }
    const float shapeScale = ComputeShapeScale();
    // UNI spreads this frame's particles over the whole shape. WALK goes on from where the last
    // frame stopped and covers just the stretch walked in this one, so its cursor must survive
    // between frames.
    if (def.distribution == zPFX_DIST_UNI) {
        walkCursor = 0;
        walkStep = 1.0f / static_cast<float>(n);
        s_uniformCursor = walkCursor;
        s_uniformStep = walkStep;
    } else if (def.distribution == zPFX_DIST_WALK) {
        const float v = def.shapeWalkSpeed * scaledFrameTime;
        walkCursor += v;
        // Keeps the fraction, so 1.3 goes on at 0.3 of the next round.
        if (walkCursor > 1.0f) walkCursor -= std::floor(walkCursor);
        walkStep = v / static_cast<float>(n);
        s_uniformCursor = walkCursor;
        s_uniformStep = walkStep;
    }
    const zMATRIX4 placement = PlacementMatrix();
    const zVECTOR3 vobPos = vob->GetWorldPos();
    const bool colorChanges = def.startColor[0] != def.endColor[0] || def.startColor[1] != def.endColor[1] ||
                              def.startColor[2] != def.endColor[2];
    const bool sizeChanges = def.sizeEndFactor != 1.0f;
    zTPFXParticle* last = nullptr;
    for (int k = 0; k < n; ++k) {
        zTPFXParticle* p = s_freeList;
        // The pool is empty: the particles emitted so far stay and the rest of this frame's number
        // is dropped.
        if (!p) {
            RefreshVobBBox();
            break;
        }
        // The record moves from the free list to the head of the effect's list and to the end of
        // its array. Both steps belong together, because VisitLivingInArray relies on the two
        // orders being exact opposites.
        s_freeList = p->next;
        p->next = firstParticle;
        firstParticle = p;
        particleArray.push_back(p);
        last = p;

        zVECTOR3 pos;
        def.GetShapePosition(pos);
        pos *= shapeScale;
        // In world mode both positions are the same. With useEmitterFrame the position stays
        // relative to the emitter, and the world position is worked out beside it for drawing.
        if (!def.useEmitterFrame) {
            if (def.shapeInObjectFrame) pos = placement * pos;
            else pos += vobPos + def.shapeOffsetVec;
            p->position = p->worldPosition = pos;
        } else {
            p->position = pos;
            p->worldPosition = def.shapeInObjectFrame ? placement * pos : vobPos + pos + def.shapeOffsetVec;
        }
        p->driftPhase = 0;
        // Comes after the position, which the target direction starts from and which has just
        // chosen the polygon for the mesh direction.
        def.GetParticleVelocity(p->velocity, *p, *this);
        if (def.dirFrame != zPFX_FRAME_WORLD) p->velocity = vob->trafoOSToWS.TransformDirection(p->velocity);
        const float life = zPFXRandSigned() * def.lifeSpread + def.lifeAverage;
        p->deathTime = effectTime + life;
        // The added 5 ms put the end values slightly behind the end of life. With a life of 995 ms
        // alpha falls from 255 to 0 by 0.255 per ms and still has 1.275 left at that point.
        const float inv = 1.0f / (life + 5.0f);
        p->alpha = def.alphaStart;
        p->alphaSpeed = (def.alphaEnd - def.alphaStart) * inv;
        for (int c = 0; c < 2; ++c) {
            p->size[c] = def.startSize[c];
            // A start size of 10 with an end factor of 2 grows by 10 over the life; a factor of 1
            // skips the sum and keeps the size exact.
            p->sizeSpeed[c] = sizeChanges ? (def.sizeEndFactor * p->size[c] - p->size[c]) * inv : 0.0f;
        }
        for (int c = 0; c < 3; ++c) {
            p->color[c] = def.startColor[c];
            p->colorSpeed[c] = colorChanges ? (def.endColor[c] - def.startColor[c]) * inv : 0.0f;
        }
        if (p->trail) p->trail->Release();
        p->trail = nullptr;
        if (def.trailFadeRate > 0.0f) {
            auto* trail = new zCPolyStrip();
            trail->GetMaterial()->AssignTexture(def.trailTex);
            trail->AllocSegments(32);
            trail->SetFadeRate(def.trailFadeRate);
            const float w = def.trailWidth * 0.57735f;
            trail->AppendSegment(p->worldPosition - zVECTOR3(w, w, w), p->worldPosition + zVECTOR3(w, w, w));
            p->trail = trail;
        }
    }
    if (last) {
        // One new position is enough for now; the others enter the box in the updates that grow
        // it.
        bbox.AddPoint(last->worldPosition);
        RefreshVobBBox();
    }
}

// The general update, with wind, collisions and emitter frames. UpdateParticlePlain and StepMotion
// repeat its plain part, so a change to the motion has to be made in all three.
void zCParticleFX::UpdateParticle(zTPFXParticle* p) {
    const zTPFXEmitterDef& def = *definition;
    const float dt = scaledFrameTime;
    if (def.dirFrame == zPFX_FRAME_OBJECT_FOLLOW && vob) p->velocity = vob->trafoOSToWS.TransformDirection(p->velocity);

    zVECTOR3 wind(0, 0, 0);
    bool hasWind = false;
    if (def.drift != zPFX_DRIFT_NONE && s_windEnabled) {
        if (zCSkyControler* sky = zCSkyControler::GetActiveSkyControler()) hasWind = sky->QueryWindVector(wind, 1) != 0;
        if (def.drift == zPFX_DRIFT_WIND) {
            if (hasWind) p->position += wind * def.driftStrength;
        } else if (def.drift == zPFX_DRIFT_RAND && hasWind) {
            // The sign of driftPhase selects the mode. It falls from 0 to -1 in 500 ms while the
            // wind pushes, jumps just above zero, then rises to 1 in 1250 ms while the neighbour
            // pulls, and jumps back below zero.
            if (p->driftPhase > 0.0f) {
                p->driftPhase += dt * 0.0008f;
                if (p->driftPhase >= 1.0f) p->driftPhase = -0.000001f;
                // The neighbour is the next older particle, so the oldest gets no such push. The
                // curve is 1 at half the phase, where the neighbour's velocity is taken in full.
                if (p->next) {
                    const float b = RiseFall(p->driftPhase);
                    const zVECTOR3 v = p->velocity + (p->next->velocity - p->velocity) * b;
                    p->position += v * dt;
                }
            } else {
                p->driftPhase -= dt * 0.002f;
                if (p->driftPhase <= -1.0f) p->driftPhase = 0.000001f;
                p->position += wind * def.driftStrength;
            }
        }
    }

    // UsesPlainUpdate refuses until this has happened, so the first particle updated at all comes
    // through here and not through a fast path.
    if (!s_collisionCounterSeeded) {
        s_collisionCounter = zRand();
        s_collisionCounterSeeded = true;
    }
    ++s_collisionCounter;
    zCWorld* world = vob ? vob->GetHomeWorld() : nullptr;
    // Rays are costly, so the counter lets four updates in a row test and the next four go
    // without: values 0 to 3 cast a ray, 4 to 7 just move.
    if (def.collisionResponse > 0 && (s_collisionCounter & 4) == 0 && world) {
        const zVECTOR3 w = WorldPositionOf(*p);
        const zVECTOR3 step = p->velocity * dt;
        // The ray starts one step behind the particle and ends one ahead, so a surface passed in
        // an update without a ray can still be hit. A particle at x = 100 moving 4 per frame tests
        // 96 to 104.
        world->RayCastNearest(w - step, step * 2.0f, nullptr, kCollisionRayFlags);
        const zTTraceRayReport& report = world->GetTraceRayReport();
        if (!report.foundPoly) {
            p->position += step;
            p->worldPosition = WorldPositionOf(*p);
        } else {
            const zVECTOR3 n = report.foundPoly->GetNormal();
            // Turns round the part of the velocity along the normal: (1, -2, 0) on a floor with
            // normal (0, 1, 0) becomes (1, 2, 0).
            const zVECTOR3 reflected = p->velocity - n * (2.0f * (n * p->velocity));
            // The particle is not moved in the update in which it hits; the new velocity counts
            // from the next one. The default case sets the time of death to the beginning, so the
            // next pass removes it.
            switch (def.collisionResponse) {
            case 1: p->velocity = reflected * 0.6f; break;
            case 2: p->velocity = reflected * 1.6f; break;
            case 3: p->velocity = zVECTOR3(0, 0, 0); break;
            default: p->deathTime = 0.0f; break;
            }
            if (def.markTex) {
                // Estimates the speed without a root: (3, 4, 0) gives 3.75 + 1.125 = 4.875 for a
                // true 5. Slow particles leave no mark, and neither do those that response 3 has
                // just stopped.
                const float ax = std::fabs(p->velocity.x), ay = std::fabs(p->velocity.y), az = std::fabs(p->velocity.z);
                const float m = std::max({ax, ay, az});
                const float o = ax + ay + az - m;
                if (m * 15.0f / 16.0f + o * 3.0f / 8.0f > 0.1f) {
                    if (!quadMark) {
                        quadMark = new zCQuadMark();
                        quadMark->OnAttachToVob(vob);
                        quadMark->GetDefaultMaterial()->AssignTexture(def.markTex);
                        quadMark->SetFadeRate(def.markFadeRate);
                        quadMark->SetKeepVobInPlace(1);
                        ResetEmpty(markBox);
                    }
                    markBox.AddPoint(p->worldPosition);
                    // The mark grows with the particle's alpha, from half of markSize at 0 to
                    // nearly all of it at 255.
                    const float edge = (p->alpha / 512.0f + 0.5f) * def.markSize;
                    quadMark->AddMarkOnPolygon(report.foundPoly, report.foundIntersection, zVECTOR2(edge, edge));
                }
            }
        }
    } else {
        p->position += p->velocity * dt;
        p->worldPosition = def.useEmitterFrame ? WorldPositionOf(*p) : p->position;
    }

    // Sways the world position after the move and leaves the stored position alone, so the sway
    // does not add up in it.
    if (def.drift == zPFX_DRIFT_PLANTS && s_windEnabled) {
        if (zCSkyControler* sky = zCSkyControler::GetActiveSkyControler()) hasWind = sky->QueryWindVector(wind, 1) != 0;
        if (hasWind) {
            const zTAlignedBox3D bounds = GetBounds();
            // Particles near the bottom of the box barely move and those at the top take the full
            // wind. A clamped height of 0.5 gives 1 - cos(45 degrees), about 0.29. Render works
            // out invBoxHeight beforehand.
            const float f = std::clamp((p->worldPosition.y - bounds.mins.y) * invBoxHeight + 0.2f, 0.0f, 1.0f);
            p->worldPosition += wind * ((1.0f - zTableCos(f * kPi / 2)) * def.driftStrength);
        }
    }
    // Gravity changes the velocity after the move, so it shows from the next update on; the fast
    // paths keep the same order.
    p->velocity += def.gravityVec * dt;
    p->alpha += p->alphaSpeed * dt;
    p->size[0] += p->sizeSpeed[0] * dt;
    p->size[1] += p->sizeSpeed[1] * dt;
    for (int c = 0; c < 3; ++c) p->color[c] += p->colorSpeed[c] * dt;
    if (bboxCountdown == 0) bbox.AddPoint(p->worldPosition);
    if (p->trail) {
        p->trail->SetAlpha(p->alpha);
        // The trail narrows as the particle fades and has no width at alpha 0.
        const float w = p->alpha / 255.0f * def.trailWidth;
        p->trail->ExtendOrAppendSegment(p->worldPosition - zVECTOR3(w, w, w), p->worldPosition + zVECTOR3(w, w, w));
    }
}

// Each test stands for a special branch of UpdateParticle. A new branch there needs a test here,
// or effects on the fast paths would pass it by.
bool zCParticleFX::UsesPlainUpdate() const {
    const zTPFXEmitterDef& def = *definition;
    if (def.drift != zPFX_DRIFT_NONE && s_windEnabled) return false;
    if (def.dirFrame == zPFX_FRAME_OBJECT_FOLLOW && vob) return false;
    if (def.useEmitterFrame) return false;
    if (def.collisionResponse > 0 && vob && vob->GetHomeWorld()) return false;
    // The collision counter is seeded on the first update.
    return s_collisionCounterSeeded;
}

// Steps one particle of an effect that needs none of the special cases. The caller passes dt and
// growBox, which do not change during a pass.
void zCParticleFX::UpdateParticlePlain(zTPFXParticle* p, float dt, bool growBox) {
    const zTPFXEmitterDef& def = *definition;
    p->position += p->velocity * dt;
    p->worldPosition = p->position;
    p->velocity += def.gravityVec * dt;
    p->alpha += p->alphaSpeed * dt;
    p->size[0] += p->sizeSpeed[0] * dt;
    p->size[1] += p->sizeSpeed[1] * dt;
    for (int c = 0; c < 3; ++c) p->color[c] += p->colorSpeed[c] * dt;
    if (growBox) bbox.AddPoint(p->worldPosition);
    if (p->trail) {
        p->trail->SetAlpha(p->alpha);
        const float w = p->alpha / 255.0f * def.trailWidth;
        p->trail->ExtendOrAppendSegment(p->worldPosition - zVECTOR3(w, w, w), p->worldPosition + zVECTOR3(w, w, w));
    }
}

// The update for effects that were not drawn in this frame; Render does the same work itself while
// drawing.
void zCParticleFX::ProcessParticles() {
    scaledFrameTime = ztimer.frameMillis * timeScale;
    if (UsesPlainUpdate()) {
        const float dt = scaledFrameTime;
        const bool growBox = bboxCountdown == 0;
        StepPlainParticles(dt, growBox);
    } else {
        ForEachLivingParticle([this](zTPFXParticle* p) { UpdateParticle(p); });
    }
    UpdateLifeState();
    // Taking the vob out of the world can end the last reference to this effect, so nothing may
    // follow. ProcessActiveList holds a reference of its own during the call.
    if (GetSwitch(FLAG_FINISHED) && vob && vob->GetHomeWorld()) vob->GetHomeWorld()->DetachVob(vob);
}

void zCParticleFX::UpdateLifeState() {
    // Emission follows the movement, so new particles are not moved in the frame that makes them.
    if (!GetSwitch(FLAG_EMISSION_STOPPED)) EmitParticles();
    const bool alive = !CalcIsDead();
    // Without particles the box covers the marks on surfaces, whose bounds are moved to the vob's
    // place, or else a small cube around the vob.
    const auto emptyBox = [this]() {
        if (quadMark && quadMark->GetMesh() && vob) {
            bbox = quadMark->GetBounds();
            bbox.Translate(vob->GetWorldPos());
        } else {
            ResetBBoxToVob();
        }
        RefreshVobBBox();
    };
    if (alive) {
        if (vob && firstParticle) {
            // Updating the vob's box in every frame would be costly, so it happens in every ninth
            // call: the countdown is set to 8 and has to run back to 0. Particles laid along the
            // vob are the exception and update it each time.
            if (definition->orientation == zPFX_ORIENT_VOB) {
                RefreshVobBBox();
            } else if (bboxCountdown == 0) {
                RefreshVobBBox();
                bboxCountdown = 8;
            } else {
                --bboxCountdown;
            }
        } else if (vob) {
            emptyBox();
        }
    } else if (GetSwitch(FLAG_KEEP_ALIVE_WHEN_EMPTY)) {
        if (vob) emptyBox();
    } else {
        SetSwitch(FLAG_FINISHED, true);
    }
    // Advances by the plain frame time, while movement uses the scaled one, so timeScale changes
    // the motion but not how long a particle lives. It comes last, so the particles above got
    // their time of death from the old value.
    effectTime += ztimer.frameMillis;
}

// ---- the visual ------------------------------------------------------------------------

zTAlignedBox3D zCParticleFX::GetBounds() {
    zTAlignedBox3D box = bbox;
    // The box holds particle centres, so it is widened by the mean size, or more if particles
    // grow. Sizes 10 and 20 with an end factor of 2 give 1.6 times 15 = 24 on each side.
    const float grow =
        std::max(1.0f, 0.8f * definition->sizeEndFactor) * (definition->startSize[0] + definition->startSize[1]) * 0.5f;
    box.mins -= zVECTOR3(grow, grow, grow);
    box.maxs += zVECTOR3(grow, grow, grow);
    if (quadMark && markBox.mins.x <= markBox.maxs.x) box.Merge(markBox);
    return box;
}

zSTRING zCParticleFX::GetVisualName() {
    if (!definition || definition->name.empty()) return zSTRING();
    return definition->name + ".pfx";
}

void zCParticleFX::OnAttachToVob(zCVob* newVob) {
    vob = newVob;
    if (!vob) return;
    vob->SetIgnoredByTraceRay(true);
    ResetBBoxToVob();
}

// All effects register the same callback object; ProcessActiveList ignores repeated calls within a
// frame.
void zCParticleFX::OnVobEnterWorld(zCVob*, zCWorld* world) {
    if (world) world->AddFrameCallback(&zCPFXPerFrameCallback::s_instance);
}

const zSTRING* zCParticleFX::ExtensionAt(int index) const {
    static const zSTRING kExtension(".PFX");
    return index == 0 ? &kExtension : nullptr;
}

bool zCParticleFX::CameraSpaceCorners(const zTPFXParticle& p, const zMATRIX4& toCamera, bool quad,
                                      zVECTOR3* corner) const {
    const zTPFXEmitterDef& def = *definition;
    const float sx = p.size[0];
    const float sy = p.size[1];
    const zVECTOR3 P = toCamera * p.worldPosition;
    // Particles this close to the camera, or behind it, are left out. The other drawing paths use
    // the same limit and must agree with it.
    if (P.z <= 35.0f) return false;
    switch (def.orientation) {
    case zPFX_ORIENT_VEL: {
        // The direction keeps its depth part, so the card shrinks as the particle heads for the
        // camera: with n = (0, 0, 1) both A and B are zero and nothing shows.
        const zVECTOR3 n = NormalizedFast(toCamera.TransformDirection(p.velocity));
        const zVECTOR3 A(-n.y * sx, n.x * sx, 0);
        const zVECTOR3 B(n.x * sy, n.y * sy, 0);
        corner[0] = P - A + B;
        corner[1] = P + A + B;
        corner[2] = P + A - B;
        corner[3] = P - A - B;
        // A triangle uses the first, second and fourth corner of the card, so its third place
        // takes over the fourth.
        if (!quad) corner[2] = P - A - B;
        break;
    }
    case zPFX_ORIENT_VELO3D: {
        const zVECTOR3 n = NormalizedFast(toCamera.TransformDirection(p.velocity));
        // The width is taken across the motion on the screen and keeps its full size, while the
        // length runs along the true direction and so reaches into the depth.
        const zVECTOR3 N = NormalizedFast(zVECTOR3(-n.y, n.x, 0));
        const zVECTOR3 S = N * sx;
        const zVECTOR3 K = n * sy;
        corner[0] = P - S + K;
        corner[1] = P + S + K;
        corner[2] = P + S - K;
        corner[3] = P - S - K;
        if (!quad) corner[2] = P - S - K;
        break;
    }
    default: {
        corner[0] = zVECTOR3(P.x - sx, P.y + sy, P.z);
        corner[1] = zVECTOR3(P.x + sx, P.y + sy, P.z);
        corner[2] = zVECTOR3(P.x + sx, P.y - sy, P.z);
        corner[3] = zVECTOR3(P.x - sx, P.y - sy, P.z);
        // Moves the half card so that it lies more evenly over the particle: with sizes of 2 the
        // corners (-2, 2), (2, 2), (-2, -2) become (-1, 1), (3, 1), (-1, -3).
        if (!quad) {
            corner[2] = corner[3];
            for (int k = 0; k < 3; ++k) corner[k] += zVECTOR3(sx * 0.5f, -sy * 0.5f, 0);
        }
        break;
    }
    }
    return true;
}

namespace {

// Truncated to a byte; clamped before the conversion, so that values far out
// of range (and NaN, which gives 0) never reach an integer conversion that
// cannot hold them.
uint8_t ToByte(float v) {
    const float lo = v > 0.0f ? v : 0.0f;
    return static_cast<uint8_t>(lo < 255.0f ? lo : 255.0f);
}

// The material alpha of a particle (rising and falling over the life with
// animation mode 2).
float MaterialAlpha(const zTPFXEmitterDef& def, const zTPFXParticle& p) {
    if (def.texAnimMode != 2) return p.alpha;
    // Fading from 255 to 0, the curve is 0 at the start, 1 at alpha 127.5, where the alpha passes
    // unchanged, and 0 again at the end.
    return p.alpha * RiseFallCurve(std::fabs(p.alpha - def.alphaStart) * def.invAlphaRange);
}

}  // namespace

bool zCParticleFX::DrawParticle(zTPFXParticle* p, const zMATRIX4& toCamera, zCMesh* mesh,
                                zCVertexTransform* const* transforms) {
    const zTPFXEmitterDef& def = *definition;
    // The polygon and its material are shared by all effects and used as scratch space: light,
    // colour and corners are overwritten for each particle just before it is drawn.
    zCPolygon* poly = mesh->Poly(0);
    const zRGBA light(ToByte(p->color[0]), ToByte(p->color[1]), ToByte(p->color[2]), ToByte(p->alpha));
    for (int k = 0; k < poly->GetNumVertices(); ++k) poly->GetFeature(k)->dynamicLight = light;
    zCMaterial* material = poly->GetMaterial();
    material->SetColor(zRGBA(light.r, light.g, light.b, ToByte(MaterialAlpha(def, *p))));

    const bool quad = poly->GetNumVertices() >= 4;
    zVECTOR3 corner[4];
    if (def.orientation == zPFX_ORIENT_VOB) {
        const float sx = p->size[0];
        const float sy = p->size[1];
        // These corners are in world space, so this branch draws with the camera's own matrix and
        // ignores toCamera and transforms.
        const zVECTOR3 r = vob ? vob->trafoOSToWS.GetAxisX() * sx : zVECTOR3(sx, 0, 0);
        const zVECTOR3 f = vob ? vob->trafoOSToWS.GetAxisZ() * sy : zVECTOR3(0, 0, sy);
        const zVECTOR3& c = p->worldPosition;
        corner[0] = c - r + f;
        corner[1] = c + r + f;
        corner[2] = c + r - f;
        corner[3] = c - r - f;
        // Adds the true corners, since the card can reach far beyond the particle's centre.
        for (int k = 0; k < 4; ++k) bbox.AddPoint(corner[k]);
        for (int k = 0; k < poly->GetNumVertices(); ++k) poly->GetPolyVertex(k)->position = corner[k];
        zCViewCamera* camera = zCViewCamera::activeCam;
        return camera && zSkyDrawPoly(poly, camera->worldToCamera);
    }
    if (!CameraSpaceCorners(*p, toCamera, quad, corner)) return false;
    return zSkyDrawCameraSpaceCorners(poly, corner, transforms);
}

bool zCParticleFX::BatchParticle(zTPFXParticle* p, const zMATRIX4& toCamera, bool quad, zCPFXBatchWriter& writer,
                                 const float (*uv)[2]) {
    // False asks the caller to draw the particle as a polygon instead. True means it is dealt
    // with, and that includes particles too close to be shown.
    if (!writer.HasRoom()) return false;
    const zTPFXEmitterDef& def = *definition;
    // The renderer's colour of a textured transparent polygon: the light's
    // colour, its alpha scaled by the material alpha.
    const int a = ToByte(p->alpha);
    // Light alpha and material alpha are multiplied, and the shift brings the product back to a
    // byte: 255 times 255 gives 254.
    const int m = ToByte(MaterialAlpha(def, *p));
    const uint32_t color =
        zCPFXBatcher::PackColor(ToByte(p->color[0]), ToByte(p->color[1]), ToByte(p->color[2]), (a * m) >> 8);
    // A card facing the camera needs its centre and sizes only, so the four corners are not worked
    // out here.
    if (def.orientation == zPFX_ORIENT_NONE && quad) {
        const zVECTOR3 P = toCamera * p->worldPosition;
        if (P.z <= 35.0f) return true;
        return writer.AddCentered(P, p->size[0], p->size[1], uv, color);
    }
    zVECTOR3 corner[4];
    if (!CameraSpaceCorners(*p, toCamera, quad, corner)) return true;
    // A corner at the near plane cannot be divided by its depth, so the whole particle goes to the
    // polygon path.
    for (int k = 0; k < (quad ? 4 : 3); ++k)
        if (corner[k].z <= zSKY_NEAR_Z) return false;
    return writer.AddCameraSpace(corner, uv, color);
}

namespace {

// Four floats handled at once (the compiler's vector extension; plain
// element-wise arithmetic on every target).
typedef float zTFloat4 __attribute__((vector_size(16)));

// alpha, size and colour advance by their speeds.
inline void StepValues(zTPFXParticle& p, float dt) {
    // The four floats from alpha on are read as one vector, alpha and then the three colours, and
    // their speeds likewise. The checks stop the build if a reordered struct no longer fits.
    static_assert(offsetof(zTPFXParticle, color) == offsetof(zTPFXParticle, alpha) + sizeof(float));
    static_assert(offsetof(zTPFXParticle, alphaSpeed) == offsetof(zTPFXParticle, alpha) + 6 * sizeof(float));
    static_assert(offsetof(zTPFXParticle, colorSpeed) == offsetof(zTPFXParticle, alphaSpeed) + sizeof(float));
    zTFloat4 value, speed;
    std::memcpy(&value, &p.alpha, sizeof(value));
    std::memcpy(&speed, &p.alphaSpeed, sizeof(speed));
    value += speed * dt;
    std::memcpy(&p.alpha, &value, sizeof(value));
    p.size[0] += p.sizeSpeed[0] * dt;
    p.size[1] += p.sizeSpeed[1] * dt;
}

inline zTFloat4 Load4(const unsigned char* at) {
    // Copying instead of casting the pointer allows any alignment and breaks no aliasing rule.
    zTFloat4 v;
    std::memcpy(&v, at, sizeof(v));
    return v;
}
inline void Store4(unsigned char* at, zTFloat4 v) { std::memcpy(at, &v, sizeof(v)); }

// The plain motion four floats at a time: position (world x behind it) by
// velocity times dt3 = (dt, dt, dt, 0), the world position made the same,
// velocity (the death time behind it) by gravity3 = (gravity times dt, 0).
// The fourth lanes land on fields that the next store writes again, or add
// zero to the death time. Returns the new position (fourth lane unused).
inline zTFloat4 StepMotion(zTPFXParticle& p, zTFloat4 dt3, zTFloat4 gravity3) {
    static_assert(offsetof(zTPFXParticle, worldPosition) == offsetof(zTPFXParticle, position) + 3 * sizeof(float));
    static_assert(offsetof(zTPFXParticle, velocity) == offsetof(zTPFXParticle, worldPosition) + 3 * sizeof(float));
    static_assert(offsetof(zTPFXParticle, deathTime) == offsetof(zTPFXParticle, velocity) + 3 * sizeof(float));
    unsigned char* const base = reinterpret_cast<unsigned char*>(&p);
    unsigned char* const position = base + offsetof(zTPFXParticle, position);
    unsigned char* const world = base + offsetof(zTPFXParticle, worldPosition);
    unsigned char* const velocity = base + offsetof(zTPFXParticle, velocity);
    // Has to be read before the stores, since writing the world position spoils velocity.x.
    const zTFloat4 v = Load4(velocity);
    const zTFloat4 at = Load4(position) + v * dt3;
    // The three stores must keep this order: the first spills into worldPosition.x, the second
    // into velocity.x, and the store after each puts the right value there.
    Store4(position, at);
    Store4(world, at);
    Store4(velocity, v + gravity3);
    return at;
}

// A box grown by points four floats at a time (the fourth lane unused).
struct zTPFXBoxGrowth {
    zTFloat4 lo = {FLT_MAX, FLT_MAX, FLT_MAX, 0};
    zTFloat4 hi = {-FLT_MAX, -FLT_MAX, -FLT_MAX, 0};
    bool any = false;
    void Add(zTFloat4 at) {
        // Compares and selects lane by lane, so each axis takes its own minimum without a branch.
        lo = at < lo ? at : lo;
        hi = hi < at ? at : hi;
        any = true;
    }
    // The same box as adding the points one by one.
    void Into(zTAlignedBox3D& box) const {
        // Without a point the corners still hold their start values, which would blow the box up
        // to its limits.
        if (!any) return;
        box.AddPoint(zVECTOR3(lo[0], lo[1], lo[2]));
        box.AddPoint(zVECTOR3(hi[0], hi[1], hi[2]));
    }
};

}  // namespace

void zCParticleFX::ExtendTrail(zTPFXParticle* p) const {
    p->trail->SetAlpha(p->alpha);
    const float tw = p->alpha / 255.0f * definition->trailWidth;
    p->trail->ExtendOrAppendSegment(p->worldPosition - zVECTOR3(tw, tw, tw), p->worldPosition + zVECTOR3(tw, tw, tw));
}

// Moves all living particles of a plain effect that is not drawn. It has to give the same motion
// as UpdateParticlePlain, just four floats at a time.
void zCParticleFX::StepPlainParticles(float dt, bool growBox) {
    const zVECTOR3 g = definition->gravityVec * dt;
    const zTFloat4 dt3 = {dt, dt, dt, 0};
    const zTFloat4 gravity3 = {g.x, g.y, g.z, 0};
    zTPFXBoxGrowth growth;
    int count = 0;
    VisitLivingInArray([&](zTPFXParticle* p) {
        const zTFloat4 at = StepMotion(*p, dt3, gravity3);
        StepValues(*p, dt);
        if (growBox) growth.Add(at);
        if (p->trail) [[unlikely]]
            ExtendTrail(p);
        ++count;
    });
    if (growBox) growth.Into(bbox);
    // The count goes on as if every particle had passed through UpdateParticle, so the turn of the
    // collision rays in other effects does not depend on the path taken here.
    s_collisionCounter += count;
}

namespace {

typedef int32_t zTInt4 __attribute__((vector_size(16)));

// Each lane clamped to 0..255 and truncated (NaN and values below zero give
// 0), packed into a word with lane 0 in the lowest byte.
inline uint32_t PackBytes4(zTFloat4 f) {
    const zTFloat4 zero = {0, 0, 0, 0};
    const zTFloat4 top = {255, 255, 255, 255};
    const zTFloat4 lo = f > zero ? f : zero;
    const zTInt4 i = __builtin_convertvector(lo < top ? lo : top, zTInt4);
#if defined(__SSE2__)
    // Narrowed twice with saturation (the values fit), as the instruction set
    // does it in two steps.
    typedef short zTShort8 __attribute__((vector_size(16)));
    typedef char zTChar16 __attribute__((vector_size(16)));
    const zTShort8 s = __builtin_ia32_packssdw128(i, i);
    const zTChar16 b = __builtin_ia32_packuswb128(s, s);
    uint32_t word;
    std::memcpy(&word, &b, sizeof(word));
    return word;
#else
    return static_cast<uint32_t>(i[0]) | (static_cast<uint32_t>(i[1]) << 8) | (static_cast<uint32_t>(i[2]) << 16) |
           (static_cast<uint32_t>(i[3]) << 24);
#endif
}

// Reinterprets the bits and converts no number; needed because masks work on integers.
inline zTFloat4 AsFloat4(zTInt4 v) {
    zTFloat4 f;
    std::memcpy(&f, &v, sizeof(f));
    return f;
}
inline zTInt4 AsInt4(zTFloat4 v) {
    zTInt4 i;
    std::memcpy(&i, &v, sizeof(i));
    return i;
}

inline void StoreVertex(zTPFXBatchVertex* v, zTFloat4 position, uint32_t color, float u, float t) {
    // Writes 16 bytes at the start of the vertex, so it has to begin with four floats: screen x,
    // screen y, depth and the reciprocal of Z.
    std::memcpy(v, &position, sizeof(position));
    v->color = color;
    v->u = u;
    v->v = t;
}

}  // namespace

void zCParticleFX::RenderPlainQuads(zCPFXBatchWriter& writer, const zMATRIX4& M, const float (*uv)[2], zCMesh* mesh,
                                    zCVertexTransform* const* transforms) {
    // Choosing here, once per effect, spares the inner loop a test for every particle.
    if (definition->texAnimMode == 2) RenderPlainQuadsAs<true>(writer, M, uv, mesh, transforms);
    else RenderPlainQuadsAs<false>(writer, M, uv, mesh, transforms);
}

template <bool kRiseFall>
void zCParticleFX::RenderPlainQuadsAs(zCPFXBatchWriter& writer, const zMATRIX4& M, const float (*uv)[2], zCMesh* mesh,
                                      zCVertexTransform* const* transforms) {
    static_assert(std::endian::native == std::endian::little, "colour words are packed byte by byte");
    // Draws and moves a plain effect's particles in a single pass over the array, writing the
    // corners straight into the writer's memory.
    const zTPFXEmitterDef& def = *definition;
    const float dt = scaledFrameTime;
    const bool growBox = bboxCountdown == 0;
    const zVECTOR3 g = def.gravityVec * dt;
    const zTFloat4 dt3 = {dt, dt, dt, 0};
    const zTFloat4 gravity3 = {g.x, g.y, g.z, 0};
    const float cx = writer.CenterX(), cy = writer.CenterY(), scx = writer.ScaleX(), scy = writer.ScaleY();
    const float da = writer.DepthA(), db = writer.DepthB();
    // Rows that give (screen x, screen y, depth) times depth for a world point:
    // x = cx + scx X / Z and y = cy - scy Y / Z.
    const zTFloat4 colX = {scx * M.m[0][0] + cx * M.m[2][0], cy * M.m[2][0] - scy * M.m[1][0], M.m[2][0], 0};
    const zTFloat4 colY = {scx * M.m[0][1] + cx * M.m[2][1], cy * M.m[2][1] - scy * M.m[1][1], M.m[2][1], 0};
    const zTFloat4 colZ = {scx * M.m[0][2] + cx * M.m[2][2], cy * M.m[2][2] - scy * M.m[1][2], M.m[2][2], 0};
    const zTFloat4 colT = {scx * M.m[0][3] + cx * M.m[2][3], cy * M.m[2][3] - scy * M.m[1][3], M.m[2][3], 0};
    const zTFloat4 scale = {scx, scy, 0, 0};
    const zTFloat4 flip = {-1, 1, 0, 0};
    // (screen x, screen y) times depth kept, (db, 1) put behind: times 1/Z
    // plus (-0, -0, da, -0) gives (x, y, da + db / Z, 1 / Z) exactly as
    // computed lane by lane (adding -0 leaves every value as it is).
    const zTInt4 keepXY = {-1, -1, 0, 0};
    const zTInt4 depthRow = AsInt4(zTFloat4{0, 0, db, 1});
    const zTFloat4 depthAdd = {-0.0f, -0.0f, da, -0.0f};
    const float u0 = uv[0][0], v0 = uv[0][1], u1 = uv[1][0], v1 = uv[1][1];
    const float u2 = uv[2][0], v2 = uv[2][1], u3 = uv[3][0], v3 = uv[3][1];
    zTPFXBatchVertex* v = writer.Cursor();
    // Counted in quads. Particles beyond it are drawn one by one as polygons, and all of them are
    // still moved.
    const int room = writer.Room();
    int written = 0;
    float depthSum = 0.0f;
    zTPFXBoxGrowth growth;
    int count = 0;
    VisitLivingInArray([&](zTPFXParticle* p) {
        ++count;
        // Drawn with the state before this frame's update.
        const zVECTOR3 w = p->worldPosition;
        // With cx = 400, scx = 500, X = 2 and Z = 100 lane 0 holds 1000 + 40000 = 41000; times 1/Z
        // this is 410, the same as cx + scx X / Z.
        const zTFloat4 q = colX * w.x + colY * w.y + colZ * w.z + colT;
        const float Z = q[2];
        if (Z > 35.0f) {
            if (written < room) {
                const float invZ = 1.0f / Z;
                const zTFloat4 centre = AsFloat4((AsInt4(q) & keepXY) | depthRow) * invZ + depthAdd;
                const zTFloat4 size = {p->size[0], p->size[1], 0, 0};
                // The half size in pixels, smaller with distance: size 5 at scale 500 and Z = 100
                // gives 25.
                const zTFloat4 h = size * scale * invZ;
                // Has x turned round, so subtracting it goes right and up while adding it goes
                // left and down. Screen y grows downwards here.
                const zTFloat4 flipX = h * flip;
                // Alpha, red, green, blue as bytes at once, turned round into
                // the vertex word; its alpha byte is then the vertex alpha
                // times the material alpha.
                zTFloat4 argb;
                std::memcpy(&argb, &p->alpha, sizeof(argb));
                // The packed word has alpha in its lowest byte and blue in its highest; swapping
                // the bytes puts alpha on top with red, green and blue below it.
                const uint32_t bytes = __builtin_bswap32(PackBytes4(argb));
                const uint32_t a = bytes >> 24;
                uint32_t m = a;
                if constexpr (kRiseFall) m = PackBytes4(zTFloat4{MaterialAlpha(def, *p), 0, 0, 0});
                const uint32_t color = (bytes & 0x00FFFFFFu) | (((a * m) >> 8) << 24);
                // Top left, top right, bottom right, bottom left.
                StoreVertex(v + 0, centre - h, color, u0, v0);
                StoreVertex(v + 1, centre - flipX, color, u1, v1);
                StoreVertex(v + 2, centre + h, color, u2, v2);
                StoreVertex(v + 3, centre + flipX, color, u3, v3);
                v += 4;
                depthSum += Z;
                ++written;
            } else {
                DrawParticle(p, M, mesh, transforms);
            }
        }
        // The plain motion.
        const zTFloat4 at = StepMotion(*p, dt3, gravity3);
        StepValues(*p, dt);
        if (growBox) growth.Add(at);
        if (p->trail) [[unlikely]]
            ExtendTrail(p);
    });
    if (growBox) growth.Into(bbox);
    // The writer learns afterwards how many quads were put into its memory and the sum of their
    // depths.
    writer.Commit(written, depthSum);
    s_collisionCounter += count;
}

zCTexture* zCParticleFX::StepTextureAnimation() {
    const zTPFXEmitterDef& def = *definition;
    zCTexture* texture = def.texture;
    texAniState.channel = 0;
    // The rate is given per second, while the step below is in milliseconds.
    texAniState.aniFPS = def.texAnimFPS / 1000.0f;
    texAniState.oneShot = def.texAnimMode == 0 ? 1 : 0;
    ++texAniFrame;
    // A texture without chains is drawn as it is; null is passed on as null.
    if (!texture || !texture->HasChains()) return texture;
    if (texAniState.Advance(*texture, ztimer.frameMillis, texAniFrame) < 0) {
        if (texAniState.aniFPS <= 0.0f) texture->SetActAniFrame(0, 0);
        else texture->SetActAniFrame(0, static_cast<int>(std::floor(texAniState.actFrame)));
    }
    zCTexture* frame = texture->GetAniTexture();
    return frame ? frame : texture;
}

bool zCParticleFX::Render(zTRenderContext& context) {
    zTPFXEmitterDef& def = *definition;
    // The early exits leave lastDrawnTime alone, so ProcessActiveList still treats the effect as
    // not drawn.
    if (def.isAmbientEffect && !s_ambientPFXEnabled) return false;
    if (GetSwitch(FLAG_UNDERWATER_ONLY)) {
        zCSkyControler* sky = zCSkyControler::GetActiveSkyControler();
        if (!sky || !sky->IsUnderwaterMode()) return false;
    }
    zCViewCamera* camera = zCViewCamera::activeCam;
    if (def.shape == zPFX_SHAPE_MESH) {
        if (!def.shapeMesh) return true;
        if (def.shapeMeshRender && camera) {
            if (def.shapeMesh->GetNumPoly() > 0 && def.shapeMesh->Poly(0)->GetMaterial())
                def.shapeMesh->Poly(0)->GetMaterial()->SetAlphaBlendFunc(zRND_ALPHA_FUNC_ADD);
            zSkyDrawMesh(def.shapeMesh, camera->worldToCamera * PlacementMatrix());
        }
    }
    // Marks are drawn before the test for particles, because they can outlast them.
    if (quadMark) quadMark->Render(context);

    // Particles are not lit by the light that travels with the camera.
    struct RestoreRange {
        // The destructor puts the range back on every way out, and there are several returns
        // below.
        int32_t value;
        ~RestoreRange() { zTVobLightSet::cameraLightRange = value; }
    } restoreRange{zTVobLightSet::cameraLightRange};
    zTVobLightSet::cameraLightRange = 0;

    scaledFrameTime = ztimer.frameMillis * timeScale;
    ChildEmitterStep();
    if (firstParticle) {
        if (def.drift == zPFX_DRIFT_PLANTS) {
            // Measured before the box is emptied further down. A flat box gives 0, which leaves
            // every particle the same small share of the wind.
            const float h = std::fabs(bbox.maxs.y - bbox.mins.y);
            invBoxHeight = h > 0.0f ? 1.0f / h : 0.0f;
        }
        const zMATRIX4 toCamera = camera ? camera->worldToCamera : zMATRIX4::Identity;
        zCMesh* mesh = def.visualQuad ? s_partMeshQuad : s_partMeshTri;
        if (!def.texture || !mesh) return false;
        // A texture with frames is requested with its whole chain the first
        // time; nothing is drawn or updated until it is in memory.
        const bool wasLoaded = def.texture->IsLoaded() != 0;
        if (!def.texture->TouchForDrawing(0.2f)) {
            if (!wasLoaded && def.texture->HasChains()) def.texture->CacheInAniChain(0.2f);
            return false;
        }
        zCTexture* drawTexture = StepTextureAnimation();
        zCMaterial* material = mesh->Poly(0)->GetMaterial();
        material->AssignTexture(def.texture);
        material->SetAlphaBlendFunc(def.blendFunc);
        material->texAniState = texAniState;
        // In these frames the updates below build the box anew from all living particles; in the
        // others it stays as it was.
        if (def.orientation == zPFX_ORIENT_VOB || bboxCountdown == 0) ResetEmpty(bbox);
        const bool thin = zrenderer && zrenderer->IsAlphaQueueNearlyFull();
        // The shared mesh's corners keep their transforms of this frame.
        zCVertexTransform* transforms[4] = {};
        zCPolygon* meshPoly = mesh->Poly(0);
        const bool quad = meshPoly->GetNumVertices() >= 4;
        float uv[4][2] = {};
        for (int k = 0; k < meshPoly->GetNumVertices() && k < 4; ++k) {
            transforms[k] = meshPoly->GetPolyVertex(k)->AcquireTransform();
            uv[k][0] = meshPoly->GetFeature(k)->texU;
            uv[k][1] = meshPoly->GetFeature(k)->texV;
        }
        // Camera-facing particles go into one vertex-buffer batch; the VOB
        // orientation (world-space corners, clipped) stays with polygons.
        zCPFXBatchWriter writer;
        const bool batched =
            camera && def.orientation != zPFX_ORIENT_VOB && writer.Begin(drawTexture, def.blendFunc, !quad);
        // Settled once before the pass, so all particles of this frame take the same path.
        const bool plain = UsesPlainUpdate();
        const bool growBox = bboxCountdown == 0;
        const float dt = scaledFrameTime;
        const auto draw = [&](zTPFXParticle* p) {
            if (thin && s_pool) {
                // Decides by the pool slot, so the same particles are left out in each frame and
                // the rest do not flicker. Slots 0 and 1 are drawn, 2 and 3 are not, 4 and 5 are
                // again. The hidden ones still move.
                const int32_t a = static_cast<int32_t>(p - s_pool);
                if (((a + (a >> 4) + (a >> 8) + (a >> 12)) & 2) != 0) return;
            }
            if (!camera) return;
            if (batched && BatchParticle(p, toCamera, quad, writer, uv)) return;
            DrawParticle(p, toCamera, mesh, transforms);
        };
        // The fastest path is for camera-facing quads in a batch with nothing left out; each of
        // these conditions is something its inner loop does not test.
        if (plain && batched && quad && !thin && def.orientation == zPFX_ORIENT_NONE) {
            RenderPlainQuads(writer, toCamera, uv, mesh, transforms);
        } else if (plain) {
            int count = 0;
            VisitLivingInArray([&](zTPFXParticle* p) {
                draw(p);
                UpdateParticlePlain(p, dt, growBox);
                ++count;
            });
            // Keeps the shared counter in step, as UpdateParticle would have done.
            s_collisionCounter += count;
        } else {
            ForEachLivingParticle([&](zTPFXParticle* p) {
                draw(p);
                UpdateParticle(p);
            });
        }
        writer.End();
        // The newest particle tells whether this effect makes trails, which saves the walk for
        // those without.
        if (firstParticle && firstParticle->trail) {
            for (zTPFXParticle* p = firstParticle; p; p = p->next)
                if (p->trail) p->trail->Render(context);
        }
        // The material is shared, so it must not hold on to this effect's texture after the draw.
        material->AssignTexture(nullptr);
    }
    // Emission and the end of life come after the drawing, so particles made here first show in
    // the next frame.
    UpdateLifeState();
    LinkToActiveHead();
    // This stamp is what makes ProcessActiveList pass over the effect, which has been advanced
    // already.
    lastDrawnTime = ztimer.totalMillis;
    return true;
}

// ---- the per-frame pass ----------------------------------------------------------------

void zCPFXPerFrameCallback::DoWorldPerFrameCallback(zCWorld*, zCViewCamera*) { ProcessActiveList(); }

void zCPFXPerFrameCallback::ProcessActiveList() {
    const int64_t stamp = ztimer.totalMillisInt;
    // The callback can run several times in a frame, once per world for example. Without this test
    // hidden effects would age too fast.
    if (stamp == zCParticleFX::s_lastProcessedFrame) return;
    zCParticleFX::s_lastProcessedFrame = stamp;
    const float now = ztimer.totalMillis;
    zCVob* cameraVob = zCViewCamera::activeCam ? zCViewCamera::activeCam->GetCameraVob() : nullptr;
    int updated = 0;
    int freezing = 0;
    for (zCParticleFX* fx = zCParticleFX::s_activeTail; fx;) {
        // Read in advance, since the effect may leave the list or be destroyed below.
        zCParticleFX* prev = fx->prevActive;
        if (!fx->vob || !fx->vob->GetHomeWorld()) {
            fx->UnlinkFromActive();
        } else if (fx->definition->isAmbientEffect && !zCParticleFX::s_ambientPFXEnabled) {
        } else if (fx->lastDrawnTime == now) {
        } else if (fx->definition->rateKeysLoop && !fx->GetSwitch(zCParticleFX::FLAG_UPDATE_WHEN_HIDDEN)) {
            ++freezing;
            const bool far =
                cameraVob && (cameraVob->GetWorldPos() - fx->vob->GetWorldPos()).Length() > kFreezeDistance;
            if (far || now - fx->lastDrawnTime > kFreezeTime) {
                fx->ReleaseParticles();
                fx->UnlinkFromActive();
            }
        } else {
            // The update may detach the vob and with it drop the effect, so it is held until the
            // call has returned.
            fx->AddReference();
            fx->ProcessParticles();
            fx->Release();
            ++updated;
        }
        fx = prev;
    }
    zTPFXStatistics& st = zCParticleFX::s_statistics;
    st.numPFX = zCParticleFX::GetStaticClassDef()->GetNumLivingObjects();
    st.numUpdated = updated;
    st.numFreezing = freezing;
    // Active effects that were neither advanced nor held still count as drawn: 10 active, 3
    // updated and 2 freezing give 5.
    st.numRendered = zCParticleFX::s_numActive - updated - freezing;
    st.numInactive = st.numPFX - zCParticleFX::s_numActive;
    st.numParticles = zCParticleFX::GetNumParticlesInUse();
    if (zCParticleFX::s_showStatistics) zCParticleFX::WriteStatistics(st);
}

void zCParticleFX::WriteStatistics(const zTPFXStatistics& st) {
    // Output goes through a function set from outside; as long as there is none, nothing is
    // written.
    if (!s_writeStatisticsLine) return;
    s_writeStatisticsLine(0, 3000, "numPFX: " + zSTRING(st.numPFX));
    s_writeStatisticsLine(0, 3200, "numRendered: " + zSTRING(st.numRendered));
    s_writeStatisticsLine(0, 3400, "numUpdated: " + zSTRING(st.numUpdated));
    s_writeStatisticsLine(0, 3600, "numFreezing: " + zSTRING(st.numFreezing));
    s_writeStatisticsLine(0, 3800, "numInactive: " + zSTRING(st.numInactive));
    s_writeStatisticsLine(0, 4000, "numParticle: " + zSTRING(st.numParticles) + " of " + zSTRING(kPoolSize));
}
