/*
 * Draws the outdoor sky and derives fog, light, wind and precipitation from the time of day.
 * RenderBeforeWorld sets planets and night effect up on its first call, steps the wind, blends two
 * neighbouring rows of the state table when the time has changed, computes the fog and draws sky,
 * planets and flare. RenderAfterWorld steps the weather, whose rain weight shapes fog, clouds and
 * planets of the next frame, and can draw the layers behind the finished world instead. The
 * precipitation effect ages its drops, places them by ray casts and draws them. Wind, settings,
 * fog bytes and flare data are shared by all outdoor skies.
 */
#include "engine/sky/zSkyOutdoor.h"

#include "engine/audio/zSound.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zMathTable.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zRand.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/render/zCamera.h"
#include "engine/render/zLensFlare.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zTexture.h"
#include "engine/sky/zParticleBatch.h"
#include "engine/sky/zSkyDraw.h"
#include "engine/spatial/zBspTree.h"
#include "engine/world/zRenderContext.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <cmath>
#include <numbers>

zCLASS_DEFINITION(zCSkyControler_Outdoor, zCSkyControler_Mid, 0, 0);

// With 0 the rain weight is held at 0 and no new precipitation window can be started.
int zCSkyControler_Outdoor::s_weatherEnabled = 1;
// May stay null; UpdateFog tests it before it asks for a key.
bool (*zCSkyControler_Outdoor::s_isKeyDown)(int) = nullptr;
// Not 0 draws the layers before the world. With 0 RenderAfterWorld draws them at a depth behind
// it.
int zCSkyControler_Outdoor::s_skyRenderFirst = 1;
// Only a value above 0 lets the wind tilt the falling drops. InitPlanets replaces it by the
// setting.
float zCOutdoorRainFX::s_rainWindScale = -1.0f;

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// Settings read once per process by the first outdoor sky that draws.
struct OutdoorSettings {
    // Set by InitPlanets, so later skies reuse the values instead of reading the options again.
    bool read = false;
    zSTRING sunName = "unSun5.tga";
    int sunSize = 100;
    int sunAlpha = 255;
    zSTRING moonName = "moon.tga";
    int moonSize = 400;
    int moonAlpha = 255;
    float nearFogScale = 0.3f;
    float farFogScale = 1.0f;
};
OutdoorSettings g_settings;

// The shared cloud shadow scale, once the game has set it.
float g_sharedCloudShadow = 0.0f;
// Tells a shared scale of 0 apart from one that was never given. Once set, the shared value takes
// precedence over each sky's own.
bool g_sharedCloudShadowSet = false;
// The fog colour bytes of the last sky state update (all outdoor skies).
uint8_t g_lastFogBytes[3] = {0, 0, 0};
// The rain's pull on the near fog.
float g_rainFogNear = -2500.0f;

// Keyboard codes of the rain fog keys.
constexpr int kKeyLeftShift = 42, kKeyPadMinus = 74, kKeyPadPlus = 78;
// The sun-below-horizon fade S shared by the outdoor skies: rises while the sun
// is below the horizon (0 to 1).
float g_belowHorizon = 0.0f;

// Settings of the sky: a missing entry is written back with its default.
bool SettingBool(const char* section, const char* key, bool def) {
    // Without an options object the default is used and nothing is written back; the other three
    // readers do the same.
    if (!zoptions) return def;
    if (!zoptions->EntryExists(section, key)) zoptions->SetBool(section, key, def);
    return zoptions->GetBool(section, key, def);
}
int SettingInt(const char* section, const char* key, int def) {
    if (!zoptions) return def;
    if (!zoptions->EntryExists(section, key)) zoptions->SetInt(section, key, def);
    return zoptions->GetInt(section, key, def);
}
float SettingFloat(const char* section, const char* key, float def) {
    if (!zoptions) return def;
    if (!zoptions->EntryExists(section, key)) zoptions->SetFloat(section, key, def);
    return zoptions->GetFloat(section, key, def);
}
zSTRING SettingText(const char* section, const char* key, const char* def) {
    if (!zoptions) return zSTRING(def);
    if (!zoptions->EntryExists(section, key)) zoptions->SetString(section, key, zSTRING(def));
    return zoptions->GetString(section, key, def);
}

// Uniform scale to an inner sphere radius of 10.
void ScaleToDome(zCMesh* mesh) {
    mesh->CalcBBox3D(true);
    // A radius of 250 gives a factor of 0.04. A mesh without extent has radius 0 and is left as it
    // is, which avoids the division.
    const float r = mesh->GetBBox3D().InnerSphere().radius;
    if (r <= 0.0f) return;
    zMATRIX4 scale = zMATRIX4::Identity;
    scale.SetToScale(zVECTOR3(10.0f / r, 10.0f / r, 10.0f / r));
    mesh->TransformVerts(scale, true);
    // The callers read the box's lowest and highest points for their fades, so it must fit the
    // scaled corners.
    mesh->CalcBBox3D(true);
}

// The wind, process-wide.
struct WindState {
    bool settingsRead = false;
    // Raised whenever a gust has died down; the next UpdateWind then draws new values.
    bool newGust = true;
    float cycleTime = 3, cycleTimeVar = 2, strength = 100, strengthVar = 100, angleVelo = 0.2f, angleVeloVar = 0.3f;
    // The running gust: L is the time in seconds from calm to its peak, F its strength and V its
    // turning, each drawn around the settings above.
    float L = 3, F = 100, V = 0.2f;
    // Seconds into the gust. It climbs from 0 to L and runs back to 0, with sign giving the
    // direction.
    float phase = 0;
    float sign = 1;
    // Sum of all turns so far; its z axis is the direction the wind blows in.
    zMATRIX4 turn = zMATRIX4::Identity;
};
WindState g_wind;

// Both ends, 0 and 1, can occur.
float Rand01() { return static_cast<float>(zRand()) / 32767.0f; }

// Rounds before it limits: 254.6 gives 255, and the negative alphas the planets can reach give 0.
uint8_t Byte(float v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Rodrigues' rotation formula. The axis is normalised in a copy, so callers may pass one of any
// length; the length of v is kept.
zVECTOR3 RotateAbout(const zVECTOR3& v, const zVECTOR3& axis, float angle) {
    zVECTOR3 k = axis;
    k.NormalizeGuarded();
    const float c = std::cos(angle), s = std::sin(angle);
    return v * c + CrossProduct(k, v) * s + k * ((k * v) * (1.0f - c));
}

// How far a planet's colour has gone from its horizon colour to its high
// one: 0 up to 0.3 below the horizon (where a hidden sun keeps its horizon
// colour), 1 from 0.2 above it.
float PlanetBlend(float height) { return std::clamp(1.0f - 2.0f * (0.2f - height), 0.0f, 1.0f); }

// An estimate without a square root, good enough for the jump test in CreateDrops: (3000, 0, 3000)
// gives 2812.5 + 1125 = 3937.5 instead of about 4243.
float LengthEstimate(const zVECTOR3& v) {
    const float ax = std::fabs(v.x), ay = std::fabs(v.y), az = std::fabs(v.z);
    const float m = std::max({ax, ay, az});
    return m * 15.0f / 16.0f + (ax + ay + az - m) * 3.0f / 8.0f;
}

zCViewCamera* Camera() { return zCViewCamera::activeCam; }

// The camera vob's position, else the one in the camera matrix, else the origin when no camera is
// active.
zVECTOR3 CameraPos() {
    zCViewCamera* camera = Camera();
    if (!camera) return zVECTOR3(0, 0, 0);
    return camera->GetCameraVob() ? camera->GetCameraVob()->GetWorldPos() : camera->cameraToWorld.GetPosition();
}

// World to camera without the translation: the sky moves with the camera.
zMATRIX4 CameraCentred() {
    zCViewCamera* camera = Camera();
    if (!camera) return zMATRIX4::Identity;
    zMATRIX4 m = camera->worldToCamera;
    m.SetPosition(zVECTOR3(0, 0, 0));
    return m;
}

// One row of the day table. Times are fractions of a day counted from noon, so 0.5 is midnight;
// colours and alphas run to 255, while the density is a lower limit for the fog factor.
struct StateRow {
    float time;
    float poly[3], fog[3], dome[3];
    float density;
    const char* tex0;
    float alpha0, scale0, speed0u, speed0v;
    const char* tex1;
    float alpha1, scale1, speed1u, speed1v;
};
// The rows must stay sorted by time, because ChooseStates stops at the first later one. Their
// positions matter too: ApplyDayColor writes rows 0, 1 and 7, and the search table below is
// indexed by row.
const StateRow kStates[zCSkyControler_Outdoor::kNumStates] = {
    {0.0f,
     {255, 250, 235},
     {120, 140, 180},
     {255, 255, 255},
     0.05f,
     "SKYDAY_LAYER1_A0.TGA",
     215,
     1,
     1,
     0,
     "",
     255,
     1,
     1,
     0},
    {0.25f, {255, 250, 235}, {120, 140, 180}, {255, 255, 255}, 0.05f, "", 0, 1, 1, 0, "", 255, 1, 1, 0},
    {0.3f, {255, 185, 170}, {170, 70, 50}, {255, 255, 255}, 0.2f, "", 128, 1, 1, 0, "", 128, 1, 1, 0},
    {0.35f,
     {105, 105, 195},
     {20, 20, 60},
     {55, 55, 155},
     0.1f,
     "SKYNIGHT_LAYER0_A0.TGA",
     255,
     4,
     0,
     0,
     "SKYNIGHT_LAYER1_A0.TGA",
     0,
     1,
     1,
     0},
    {0.5f, {40, 60, 210}, {5, 5, 20}, {55, 55, 155}, 0.05f, "", 255, 1, 1, 0, "SKYNIGHT_LAYER1_A0.TGA", 215, 1, 1, 0},
    {0.65f, {40, 60, 210}, {5, 5, 20}, {55, 55, 155}, 0.2f, "", 255, 1, 1, 0, "SKYDAY_LAYER0_A0.TGA", 0, 1, 1, 0},
    {0.7f, {190, 160, 255}, {80, 60, 105}, {255, 255, 255}, 0.5f, "", 128, 1, 1, 0, "", 128, 1, 1, 0},
    {0.75f,
     {255, 250, 235},
     {120, 140, 180},
     {255, 255, 255},
     0.2f,
     "SKYDAY_LAYER1_A0.TGA",
     0,
     1,
     1,
     0,
     "SKYDAY_LAYER0_A0.TGA",
     255,
     1,
     0.2f,
     0},
};

// Search modes of the layer textures by the leading state (layer 0, layer 1).
const int kLayerSearch[2][zCSkyControler_Outdoor::kNumStates] = {{0, +1, +1, 0, -1, -1, -1, 0},
                                                                 {-1, -1, -1, 0, 0, +1, +1, 0}};

// A horizontal square of 100000 units a side, 1000 above the camera. The caller owns the returned
// reference.
zCMesh* CreateLayerPlane() {
    zCMesh* mesh = zCMesh::MakeQuad(false);
    auto* material = new zCMaterial();
    mesh->SetMaterial(material);
    material->Release();
    zCPolygon* poly = mesh->Poly(0);
    const zVECTOR3 corners[4] = {zVECTOR3(-50000, 1000, -50000), zVECTOR3(-50000, 1000, 50000),
                                 zVECTOR3(50000, 1000, 50000), zVECTOR3(50000, 1000, -50000)};
    for (int k = 0; k < poly->GetNumVertices() && k < 4; ++k) poly->GetPolyVertex(k)->position = corners[k];
    // The corners were moved by hand, so plane and box have to be computed anew.
    poly->ComputePlane();
    mesh->CalcBBox3D(true);
    return mesh;
}

}  // namespace

// An x of -1 means that there is no flare in this frame; DrawPlanets resets it before it looks for
// the sun.
float zCSkyControler_Outdoor::s_flareX = -1.0f;
float zCSkyControler_Outdoor::s_flareY = -1.0f;
int zCSkyControler_Outdoor::s_flareStrength = 0;
// One mesh for all outdoor skies. The first sky with domes loads it, and ReleaseColorLayerMesh
// gives it back, not the destructor.
zCMesh* zCSkyControler_Outdoor::s_colorLayerMesh = nullptr;

// ---- layer data ----------------------------------------------------------------------

zTSkyLayerData::zTSkyLayerData() { useDome = SettingBool("SKY_OUTDOOR", "zSkyDome", true) ? 1 : 0; }

// Each state's layer data holds a reference to the texture it loaded.
zTSkyLayerData::~zTSkyLayerData() {
    if (texture) texture->Release();
    texture = nullptr;
}

// ---- construction ----------------------------------------------------------------------

zCSkyControler_Outdoor::zCSkyControler_Outdoor(int withDome) {
    lightTable = lightTableData;
    // The argument decides about wind as well as domes, until the options are read in UpdateWind.
    windEnabled = withDome;
    rainFX = std::make_unique<zCOutdoorRainFX>();
    for (zTSkyLayer* layer : {&layers[0], &layers[1], &rainCloudLayer}) {
        // The layer owns the plane mesh, while poly merely points into it. Every layer starts on
        // its plane, and UseDomeMesh may move it to a dome.
        layer->planeMesh = CreateLayerPlane();
        layer->poly = layer->planeMesh->Poly(0);
        layer->useDome = 0;
    }
    for (zRGBA& entry : lightTableData) entry = zRGBA(0, 0, 0, 255);
    InitDayStates();
    LoadDayColors();
    if (withDome == 1 && SettingBool("SKY_OUTDOOR", "zSkyDome", true)) {
        // The dome meshes come from the data ("skyDome_layer1.3ds" ...); a
        // missing mesh leaves the layer on its plane.
        for (int i = 0; i < 3; ++i) {
            // File numbers start at 1, so i = 0 loads "skyDome_layer1.3ds"; the third dome is for
            // the rain clouds.
            zCMesh* dome = zCMesh::LoadByName("skyDome_layer" + zSTRING(i + 1) + ".3ds");
            UseDomeMesh(i, dome);
            // UseDomeMesh takes a reference of its own, so the one from loading is returned here.
            if (dome) dome->Release();
        }
        // Loaded by the first sky that wants it. A mesh without polygons is dropped again, so
        // later code may take its polygon 0.
        if (!s_colorLayerMesh && SettingBool("SKY_OUTDOOR", "zColorizeSky", true)) {
            s_colorLayerMesh = zCMesh::LoadByName("skyDome_colorlayer.3ds");
            if (s_colorLayerMesh && s_colorLayerMesh->GetNumPoly() > 0) {
                PrepareColorLayerMesh(s_colorLayerMesh);
            } else if (s_colorLayerMesh) {
                s_colorLayerMesh->Release();
                s_colorLayerMesh = nullptr;
            }
        }
    }
    // Comes after the domes, because the rain cloud layer may by now use a dome polygon with
    // another material.
    rainCloudTexture = zCTexture::LoadByName("SKYRAINCLOUDS.TGA", 0);
    if (rainCloudLayer.poly && rainCloudLayer.poly->GetMaterial())
        rainCloudLayer.poly->GetMaterial()->AssignTexture(rainCloudTexture);
}

// Clearing the states releases their textures. The shared colour layer mesh is left alone, since
// other skies may still draw it.
zCSkyControler_Outdoor::~zCSkyControler_Outdoor() {
    states.clear();
    for (zTSkyLayer* layer : {&layers[0], &layers[1], &rainCloudLayer}) {
        if (layer->planeMesh) layer->planeMesh->Release();
        if (layer->domeMesh) layer->domeMesh->Release();
        *layer = zTSkyLayer();
    }
    rainFX.reset();
    if (rainCloudTexture) rainCloudTexture->Release();
    rainCloudTexture = nullptr;
    if (nightEffectVob) nightEffectVob->Release();
    nightEffectVob = nullptr;
    for (zTSkyPlanet& planet : planets) {
        if (planet.mesh) planet.mesh->Release();
        planet.mesh = nullptr;
    }
}

// Puts the process-wide values back to their starting state. The next InitPlanets and UpdateWind
// then read the options again; the colour layer mesh is not touched.
void zCSkyControler_Outdoor::ResetProcessSettings() {
    g_settings = OutdoorSettings();
    g_belowHorizon = 0.0f;
    s_flareX = s_flareY = -1.0f;
    s_flareStrength = 0;
    g_sharedCloudShadow = 0.0f;
    g_sharedCloudShadowSet = false;
    g_lastFogBytes[0] = g_lastFogBytes[1] = g_lastFogBytes[2] = 0;
    g_rainFogNear = -2500.0f;
    g_wind = WindState();
    zCOutdoorRainFX::s_rainWindScale = -1.0f;
}

// Rebuilds the states from the table, which also discards fog colours that ApplyDayColor has
// written into them.
void zCSkyControler_Outdoor::InitDayStates() {
    states.clear();
    for (const StateRow& row : kStates) {
        auto state = std::make_unique<zTSkyState>();
        state->time = row.time;
        for (int c = 0; c < 3; ++c) {
            state->polyColor[c] = row.poly[c];
            state->fogColor[c] = row.fog[c];
            state->domeColor1[c] = row.dome[c];
        }
        state->fogDensity = row.density;
        zTSkyLayerData& l0 = state->layers[0];
        l0.texName = row.tex0;
        l0.alpha = row.alpha0;
        l0.texScale = row.scale0;
        l0.texSpeed[0] = row.speed0u;
        l0.texSpeed[1] = row.speed0v;
        zTSkyLayerData& l1 = state->layers[1];
        l1.texName = row.tex1;
        l1.alpha = row.alpha1;
        l1.texScale = row.scale1;
        l1.texSpeed[0] = row.speed1u;
        l1.texSpeed[1] = row.speed1v;
        states.push_back(std::move(state));
    }
}

// Reads up to three numbers separated by blanks. Missing parts stay 0, so "120 140" gives (120,
// 140, 0), and a part that is no number gives 0 as well.
zVECTOR3 zCSkyControler_Outdoor::ParseColorText(const zSTRING& text) {
    float v[3] = {0, 0, 0};
    size_t pos = 0;
    for (int k = 0; k < 3; ++k) {
        while (pos < text.size() && text[pos] == ' ') ++pos;
        size_t end = pos;
        while (end < text.size() && text[end] != ' ') ++end;
        if (end > pos) v[k] = static_cast<float>(std::atof(text.substr(pos, end - pos).c_str()));
        pos = end;
    }
    return zVECTOR3(v[0], v[1], v[2]);
}

// Four colours for each of two world kinds, under the keys zDayColor0 to zDayColor3 and the same
// with "_OW". Missing entries are written back with the defaults.
void zCSkyControler_Outdoor::LoadDayColors() {
    dayColors.clear();
    dayColorsOldWorld.clear();
    dayColors.reserve(4);
    for (int i = 0; i < 4; ++i) {
        const zSTRING key = "zDayColor" + zSTRING(i);
        const zSTRING text = SettingText("SKY_OUTDOOR", key.c_str(), "120 140 180");
        dayColors.push_back(ParseColorText(text));
    }
    for (int i = 0; i < 4; ++i) {
        const zSTRING key = "zDayColor" + zSTRING(i) + "_OW";
        const zSTRING text = SettingText("SKY_OUTDOOR", key.c_str(), "90 80 80");
        dayColorsOldWorld.push_back(ParseColorText(text));
    }
}

// Changes the fog colour of the daytime rows themselves. UpdateSkyState has already blended its
// colours when this runs, so the new colour shows from its next run on. An index past the table
// leaves the rows as they were.
void zCSkyControler_Outdoor::ApplyDayColor(int index) {
    if (index < 0 || index >= static_cast<int>(dayColors.size())) return;
    const std::vector<zVECTOR3>& table = oldWorldColors ? dayColorsOldWorld : dayColors;
    if (index >= static_cast<int>(table.size())) return;
    const zVECTOR3& c = table[static_cast<size_t>(index)];
    for (int s : {0, 1, 7})
        for (int k = 0; k < 3; ++k) states[static_cast<size_t>(s)]->fogColor[k] = c[k];
}

// ---- the time of day --------------------------------------------------------------------

void zCSkyControler_Outdoor::SetTimeOfDay(float t) {
    // The value is kept without wrapping; RenderBeforeWorld notices the change by comparing it
    // with the last frame's time.
    masterTime = t;
    ApplyRelightRule(t);
}

void zCSkyControler_Outdoor::ResetDay() {
    SetTimeOfDay(0.0f);
    dayCtr = 0;
}

// The scale stretches the fog's far distance in UpdateFog, and at 0.75 or less the colour layer is
// no longer drawn.
void zCSkyControler_Outdoor::SetFarPlaneScale(float scale) { farPlaneScale = std::clamp(scale, 0.0f, 4.0f); }

// After any sky has set the shared scale this answers with it; the member then merely holds the
// value derived from the rain.
float zCSkyControler_Outdoor::GetCloudShadowScale() const {
    return g_sharedCloudShadowSet ? g_sharedCloudShadow : cloudShadowScale;
}

// Only the first call also writes this sky's own value. Later on UpdateSkyState derives it from
// the shared scale and the rain weight.
void zCSkyControler_Outdoor::SetCloudShadowScale(float scale) {
    g_sharedCloudShadow = scale;
    if (!g_sharedCloudShadowSet) {
        cloudShadowScale = scale;
        g_sharedCloudShadowSet = true;
    }
    colorChanged = 1;
}

// The flag makes the domes recolour themselves and is cleared at the end of RenderAfterWorld, once
// both possible places for drawing the layers have passed.
void zCSkyControler_Outdoor::SetSkyFadeFactor(float f) {
    if (f == skyFadeFactor) return;
    skyFadeFactor = f;
    skyFadeChanged = 1;
}

// Null without a camera or without a vob on it; the callers test the result.
zCWorld* zCSkyControler_Outdoor::CameraWorld() const {
    zCViewCamera* camera = Camera();
    zCVob* vob = camera ? camera->GetCameraVob() : nullptr;
    return vob ? vob->GetHomeWorld() : nullptr;
}

// Takes the height range of the world's polygons to decide where the fog thickens. It gathers
// every polygon, so InitPlanets runs it just once.
void zCSkyControler_Outdoor::AdaptToWorld() {
    zCWorld* world = CameraWorld();
    if (!world) return;
    zTAlignedBox3D box;
    bool any = false;
    std::vector<zCPolygon*> polys;
    zTAlignedBox3D everything;
    everything.SetMaximal();
    world->GetBspTree()->GatherPolysInBox(everything, polys);
    for (zCPolygon* poly : polys) {
        const zTAlignedBox3D b = poly->ComputeBounds();
        if (!any) box = b;
        else box.Merge(b);
        any = true;
    }
    if (!any) return;
    // For a world from -1000 to 9000 the fog starts to thicken at 4000 and reaches its full factor
    // at 6000. Without polygons the heights keep their former values.
    const float h = box.maxs.y - box.mins.y;
    fogHeightLow = box.mins.y + 0.5f * h;
    fogHeightHigh = box.mins.y + 0.7f * h;
}

// Intensities outside the table take its first or last entry.
zRGBA zCSkyControler_Outdoor::LookupLightColor(int intensity) const {
    return lightTableData[std::clamp(intensity, 0, 255)];
}

// ---- the sky state -----------------------------------------------------------------------

void zCSkyControler_Outdoor::ChooseStates(float time, int& a, int& b, float& f) const {
    const int n = static_cast<int>(states.size());
    // Holds for times at or after the last row. The loop looks for the first later row and takes
    // the one before it.
    a = n - 1;
    for (int i = 0; i < n; ++i)
        if (states[static_cast<size_t>(i)]->time > time) {
            a = i - 1;
            break;
        }
    if (a >= n) a = 0;
    // A time before the first row gives -1, which stands for the last row of the day before.
    if (a < 0) a = n - 1;
    b = a == n - 1 ? 0 : a + 1;
    const float ta = states[static_cast<size_t>(a)]->time;
    float tb = states[static_cast<size_t>(b)]->time;
    // The last row blends into the first across noon. At 0.9 the rows are 0.75 and 0.0, the latter
    // counted as 1.0, and f is 0.15 / 0.25 = 0.6.
    if (tb < ta) tb += 1.0f;
    // Two rows with the same time would divide by zero, so the first one is used alone.
    f = tb != ta ? (time - ta) / (tb - ta) : 0.0f;
}

// Finds the state that supplies a layer's texture. The search table gives the direction to walk
// in, 0 meaning the leading state itself; the walk wraps around the day and ends after one round.
int zCSkyControler_Outdoor::FindLayerSourceState(int a, int layer) const {
    const int n = kNumStates;
    const int mode = kLayerSearch[layer][a];
    if (mode == 0) return a;
    // Adding n before the remainder keeps the index positive: from row 0 backwards it is (0 - 1 +
    // 8) % 8 = 7.
    for (int i = 0, s = a; i < n; ++i, s = (s + mode + n) % n)
        if (!states[static_cast<size_t>(s)]->layers[layer].texName.empty()) return s;
    return a;
}

// Fills the 256 entries with an even ramp in 16.16 fixed point, so that the loop only adds.
void zCSkyControler_Outdoor::BuildLightTable(const float from[3], const float to[3]) {
    int32_t acc[3], step[3];
    for (int c = 0; c < 3; ++c) {
        acc[c] = static_cast<int32_t>(std::lround(from[c] * 65536.0f));
        step[c] = static_cast<int32_t>(std::lround((to[c] - from[c]) / 256.0f * 65536.0f));
    }
    for (int i = 0; i < 256; ++i) {
        // The step is added before the entry is stored: entry 0 is already one step past the start
        // and entry 255 lands on the end colour. From 0 to 255 the step is 65280, and 256 steps
        // give exactly 255.
        for (int c = 0; c < 3; ++c) acc[c] += step[c];
        lightTableData[i] = zRGBA(static_cast<uint8_t>(std::clamp(acc[0] >> 16, 0, 255)),
                                  static_cast<uint8_t>(std::clamp(acc[1] >> 16, 0, 255)),
                                  static_cast<uint8_t>(std::clamp(acc[2] >> 16, 0, 255)), 255);
    }
}

// Makes sure the state's texture is loaded, picks its variant for the day and puts it on the
// layer's surface.
void zCSkyControler_Outdoor::SelectLayerTexture(int stateIndex, int layerIndex) {
    // The loaded textures may belong to another world, so all are dropped and fetched again on
    // demand. The flag is cleared here, which is why UpdateSkyState does its own check of it
    // before calling.
    if (worldCheckPending) {
        for (auto& state : states)
            for (zTSkyLayerData& l : state->layers) {
                if (l.texture) l.texture->Release();
                l.texture = nullptr;
            }
        worldCheckPending = 0;
    }
    zTSkyState& state = *states[static_cast<size_t>(stateIndex)];
    zTSkyLayerData& data = state.layers[layerIndex];
    // Loaded on first use and then kept by the state.
    if (!data.texture && !data.texName.empty()) {
        zSTRING name = data.texName.Upper();
        zCWorld* world = CameraWorld();
        const size_t underscore = name.find('_');
        if (world && !world->GetWorldName().empty() && underscore != std::string::npos) {
            // The world's own texture when it has one (asking for a name
            // always gives a texture, so its existence is tested first).
            zSTRING specific = name;
            // In a world called newworld "SKYDAY_LAYER1_A0.TGA" becomes
            // "SKYDAY_NEWWORLD_LAYER1_A0.TGA". The test for existence uses the name without its
            // extension.
            specific.insert(underscore, "_" + world->GetWorldName().Upper());
            zSTRING probe = specific.substr(0, specific.find('.'));
            if (zCTexture::Exists(probe)) data.texture = zCTexture::LoadByName(specific, 0);
        }
        if (!data.texture) data.texture = zCTexture::LoadByName(name, 0);
    }
    // Day variants: one per animation frame of the texture's first channel,
    // one day after the other; the day colour follows the variant.
    const bool night = state.time >= 0.35f && state.time <= 0.65f;
    const int frames = data.texture ? std::max(1, data.texture->GetFrameCount(0)) : 1;
    // Day textures get half a day added, so their variant changes at midnight, and the night ones
    // change at noon; each switch falls while the other kind is in use. With dayCtr 1 the day
    // value is 0.9 at time 0.4 and 1.1 at time 0.6.
    const float day = dayCtr - 1.0f + masterTime + (night ? 0.0f : 0.5f);
    // A value that is no number counts as 0, and the limits keep the conversion to int within its
    // range.
    const int counted = std::isfinite(day) ? static_cast<int>(std::clamp(day, -1.0e9f, 1.0e9f)) : 0;
    // The remainder of a negative count is negative in C++; adding the frame count brings -1 of 4
    // to 3.
    const int frame = ((counted % frames) + frames) % frames;
    if (!night) ApplyDayColor(frame);
    zCTexture* texture = data.texture;
    if (texture && texture->GetFrameCount(0) > 0) {
        // The frame is selected on the texture itself, and the variant has to be fetched right
        // after that.
        texture->SetActAniFrame(0, frame);
        if (zCTexture* variant = texture->GetAniTexture()) texture = variant;
    }
    zTSkyLayer& layer = layers[layerIndex];
    if (!data.useDome || !layer.domeMesh) {
        if (layer.poly && layer.poly->GetMaterial()) layer.poly->GetMaterial()->AssignTexture(texture);
    } else {
        for (int i = 0; i < layer.domeMesh->GetNumPoly(); ++i)
            if (zCMaterial* m = layer.domeMesh->Poly(i)->GetMaterial()) m->AssignTexture(texture);
    }
}

// Recomputes what depends on the time of day: blended colours, light table, layer textures and
// alphas, and the flag for changed colours. RenderBeforeWorld calls it only when the time has
// changed.
void zCSkyControler_Outdoor::UpdateSkyState() {
    int a, b;
    float f;
    ChooseStates(masterTime, a, b, f);
    stateA = a;
    stateB = b;
    stateFraction = f;
    const zTSkyState& A = *states[static_cast<size_t>(a)];
    const zTSkyState& B = *states[static_cast<size_t>(b)];
    for (int c = 0; c < 3; ++c) {
        masterState.polyColor[c] = A.polyColor[c] + f * (B.polyColor[c] - A.polyColor[c]);
        masterState.fogColor[c] = A.fogColor[c] + f * (B.fogColor[c] - A.fogColor[c]);
        masterState.domeColor1[c] = A.domeColor1[c] + f * (B.domeColor1[c] - A.domeColor1[c]);
    }
    masterState.fogDensity = A.fogDensity + f * (B.fogDensity - A.fogDensity);

    // The world's name can be read only through the camera's vob. This has to stand before
    // SelectLayerTexture, which clears the flag.
    if (worldCheckPending) {
        if (zCWorld* world = CameraWorld()) {
            const zSTRING name = ("_" + world->GetWorldName()).Upper();
            // Worlds marked here get no precipitation at all; see UpdateWeather.
            rainlessWorld = name.find("DRAGONISLAND") != std::string::npos ? 1 : 0;
            oldWorldColors = name.find("OLDWORLD") != std::string::npos ? 1 : 0;
            g_settings.sunAlpha = SettingInt("SKY_OUTDOOR", "zSunAlpha", g_settings.sunAlpha);
            if (planets[0].mesh && planets[0].mesh->GetNumPoly() > 0)
                if (zCMaterial* m = planets[0].mesh->Poly(0)->GetMaterial()) {
                    zRGBA c = m->GetColor();
                    c.alpha = static_cast<uint8_t>(oldWorldColors ? 50 : std::clamp(g_settings.sunAlpha, 0, 255));
                    m->SetColor(c);
                }
        }
    }
    // With the colour layer in use the fog is darkened to four fifths, so 120 becomes 96.
    if (s_colorLayerMesh)
        for (float& c : masterState.fogColor) c *= 0.8f;
    const float black[3] = {0, 0, 0};
    // The light table runs from black to the blended polygon colour, so its last entry is the full
    // daylight colour.
    BuildLightTable(black, masterState.polyColor);

    for (int L = 0; L < 2; ++L) {
        layerSourceState[L] = FindLayerSourceState(a, L);
        SelectLayerTexture(layerSourceState[L], L);
        // The dome is used only if the state that supplies the texture wants it and a dome mesh is
        // present.
        layers[L].useDome = states[static_cast<size_t>(layerSourceState[L])]->layers[L].useDome && layers[L].domeMesh;
        if (layers[L].poly && layers[L].poly->GetMaterial()) {
            zCMaterial* m = layers[L].poly->GetMaterial();
            zRGBA c = m->GetColor();
            // The alpha is blended between the two states around the present time, even when the
            // texture comes from a third one.
            c.alpha = Byte(A.layers[L].alpha + f * (B.layers[L].alpha - A.layers[L].alpha));
            m->SetColor(c);
        }
    }

    // If no scale was set from outside, the first one that is not 0 becomes the shared value.
    if (!g_sharedCloudShadowSet && cloudShadowScale != 0.0f) {
        g_sharedCloudShadow = cloudShadowScale;
        g_sharedCloudShadowSet = true;
    }
    // Cloud shadows come with the precipitation: for weather type 1 the shared scale is multiplied
    // by the rain weight, for the other type the weight is used directly.
    cloudShadowScale = weatherType == 1 ? g_sharedCloudShadow * rainWeight : rainWeight;

    const uint8_t bytes[3] = {Byte(masterState.fogColor[0]), Byte(masterState.fogColor[1]),
                              Byte(masterState.fogColor[2])};
    // Compared as bytes, because a change that rounds to the same bytes would not be seen and does
    // not justify new lighting.
    if (bytes[0] == g_lastFogBytes[0] && bytes[1] == g_lastFogBytes[1] && bytes[2] == g_lastFogBytes[2]) {
        colorChanged = 0;
    } else {
        colorChanged = 1;
        std::copy(bytes, bytes + 3, g_lastFogBytes);
    }
    // The clouds' shadows move during rain: the outdoor light is redone in
    // two of every four drawn frames, whatever the fog colour does.
    if (cloudShadowScale > 0.0f && cameraLocation != 1 && rainWeight != 0.0f)
        if (const zCWorld* world = CameraWorld())
            if ((world->GetFrameCounter() & 2) == 0) colorChanged = 1;
}

// Computes fog distances and colours for the world and the sky from the camera's height, the
// state's density and the rain weight. The results are members that the rest of the frame reads.
void zCSkyControler_Outdoor::UpdateFog() {
    // Water overrides everything else with its own colour and distances, so nothing below runs.
    if (underwater) {
        fogColor = zoneFogColor = underwaterColor;
        fogFar = underwaterFarPlane;
        skyFogFar = 1000;
        skyFogNear = 0;
        fogNear = 0;
        return;
    }
    // A is the 40 percent of the far plane that remain in the thickest fog and B the rest, which
    // shrinks with height. With a far plane of 20000 and h = 0.5 the fog ends at 6000 + 8000 =
    // 14000.
    const float A = 0.4f * farPlane;
    const float B = farPlane - A;
    const float y = CameraPos().y;
    // Equal limits would divide by zero and count as no height fog.
    float h = fogHeightHigh != fogHeightLow ? (y - fogHeightLow) / (fogHeightHigh - fogHeightLow) : 0.0f;
    h = std::clamp(h, 0.0f, 1.0f);
    // The state's density is the least fog there is, whatever the height.
    h = std::max(h, masterState.fogDensity);
    fogHeightFactor = h;
    const float k = 1.0f - h;
    fogFar = (k * B + A) * farPlaneScale;
    fogNear = 0.3f * fogFar;
    if (rainWeight > 0) {
        // Rain pulls the fog's start towards the camera and, with a negative goal, behind it: from
        // 6000 a weight of 0.5 leads to 1750.
        fogNear = fogNear + (g_rainFogNear - fogNear) * rainWeight;
        if (s_isKeyDown && s_isKeyDown(kKeyLeftShift)) {
            if (s_isKeyDown(kKeyPadPlus)) g_rainFogNear += 100.0f;
            if (s_isKeyDown(kKeyPadMinus)) g_rainFogNear -= 100.0f;
        }
    }
    // Limits for the sky's own fog: at most 20000 for clear air and at least 5000 for thick. A
    // world fog from 6000 to 20000 gives X = 15000 and Y = 5000.
    const float X = std::min(1.5f * fogFar, 40000.0f) / 2;
    const float Y = std::max(1.5f * fogNear, 10000.0f) / 2;
    skyFogFar = Y + (X - Y) * k;
    skyFogNear = 0.25f * skyFogFar;
    if (rainWeight > 0) {
        // The near distance is taken from the unshortened far one, so the order of these two lines
        // matters. From 15000 they give 1500 and 12000.
        skyFogNear = 0.1f * skyFogFar;
        skyFogFar = 0.8f * skyFogFar;
    }
    // The grey that height and rain pull the colour towards: the red part, limited to 120.
    const float g = std::min(masterState.fogColor[0], 120.0f);
    float c[3];
    for (int i = 0; i < 3; ++i) {
        // Height alone goes no more than halfway to the grey, while full rain goes all the way.
        // With h = 1 the colour (96, 112, 144) keeps 96 and gets 104 and 120.
        c[i] = masterState.fogColor[i] * (1 - h / 2) + (h / 2) * g;
        if (rainWeight > 0) c[i] = c[i] + (g - c[i]) * rainWeight;
    }
    fogColor = zRGBA(Byte(c[0]), Byte(c[1]), Byte(c[2]), fogColor.alpha);
    // The zone's colour is treated alike, but its grey is its brightness by the usual luminance
    // weights, again limited to 120.
    const float l =
        std::min(0.299f * overrideFogColor.x + 0.587f * overrideFogColor.y + 0.114f * overrideFogColor.z, 120.0f);
    float z[3];
    for (int i = 0; i < 3; ++i) {
        z[i] = overrideFogColor[i] * (1 - h / 2) + (h / 2) * l;
        if (rainWeight > 0) z[i] = z[i] + (l - z[i]) * rainWeight;
    }
    zoneFogColor = zRGBA(Byte(z[0]), Byte(z[1]), Byte(z[2]), zoneFogColor.alpha);
}

// ---- the frame ---------------------------------------------------------------------------

void zCSkyControler_Outdoor::InitPlanets() {
    // RenderBeforeWorld tests this flag so that the setup runs once per sky.
    initDone = 1;
    for (int i = 0; i < 2; ++i) {
        zTSkyPlanet& planet = planets[i];
        if (planet.mesh) planet.mesh->Release();
        planet.mesh = zCMesh::MakeQuad(false);
        auto* m = new zCMaterial(zSTRING("zskyplanet") + zSTRING(i));
        planet.mesh->SetMaterial(m);
        m->Release();
        planet.mesh->FillStaticLight(zRGBA(255, 255, 255, 180));
        planet.mesh->FillDynamicLight(zRGBA(255, 255, 255, 180));
    }
    // The options are read by the first sky only; the others share the result.
    if (!g_settings.read) {
        g_settings.sunName = SettingText("SKY_OUTDOOR", "zSunName", "unSun5.tga");
        g_settings.sunSize = SettingInt("SKY_OUTDOOR", "zSunSize", 100);
        g_settings.sunAlpha = SettingInt("SKY_OUTDOOR", "zSunAlpha", 255);
        g_settings.moonName = SettingText("SKY_OUTDOOR", "zMoonName", "moon.tga");
        g_settings.moonSize = SettingInt("SKY_OUTDOOR", "zMoonSize", 400);
        g_settings.moonAlpha = SettingInt("SKY_OUTDOOR", "zMoonAlpha", 255);
        zCOutdoorRainFX::s_rainWindScale = SettingFloat("SKY_OUTDOOR", "zRainWindScale", -1.0f);
        g_settings.nearFogScale = SettingFloat("SKY_OUTDOOR", "zNearFogScale", 0.3f);
        g_settings.farFogScale = SettingFloat("SKY_OUTDOOR", "zFarFogScale", 1.0f);
    }
    g_settings.read = true;
    // c1 is the colour high in the sky and c0 the one at the horizon, in the order red, green,
    // blue, alpha.
    const auto setup = [](zTSkyPlanet& p, const zSTRING& texName, int alpha, const float c1[4], const float c0[4],
                          int size, const zVECTOR3& pos) {
        zCMaterial* m = p.mesh->Poly(0)->GetMaterial();
        m->SetAlphaBlendFunc(zRND_ALPHA_FUNC_ADD);
        m->SetTextureName(texName);
        if (zCTexture* t = zCTexture::LoadByName(texName, 0)) {
            // The material keeps the texture, so the reference from loading is returned.
            m->AssignTexture(t);
            t->Release();
        }
        zRGBA c = m->GetColor();
        c.alpha = static_cast<uint8_t>(std::clamp(alpha, 0, 255));
        m->SetColor(c);
        std::copy(c1, c1 + 4, p.color1);
        std::copy(c0, c0 + 4, p.color0);
        p.size = static_cast<float>(size);
        p.pos = pos;
        p.pos.NormalizeGuarded();
        // Both planets circle about the x axis, so their sideways position never changes.
        p.rotAxis = zVECTOR3(1, 0, 0);
    };
    const float sun1[4] = {255, 200, 120, 255}, sun0[4] = {255, 120, 0, 120};
    // The moon's horizon alpha of -450 makes it vanish before it sets: -450 + 705 * t crosses 0 at
    // t = 0.64, which is a height of about 0.02.
    const float moon1[4] = {255, 255, 255, 255}, moon0[4] = {255, 0, 0, -450};
    setup(planets[0], g_settings.sunName, g_settings.sunAlpha, sun1, sun0, g_settings.sunSize, zVECTOR3(-60, 0, 100));
    setup(planets[1], g_settings.moonName, g_settings.moonAlpha, moon1, moon0, g_settings.moonSize,
          zVECTOR3(-30, 0, 80));
    // Needs the planet meshes, because it can change the sun material's alpha.
    UpdateSkyState();
    CreateNightEffect();
    AdaptToWorld();
}

// The frame's first half. State and fog must be up to date before the background is drawn, since
// its colour comes from them, and the sky is drawn before the depth states for the world are set.
void zCSkyControler_Outdoor::RenderBeforeWorld() {
    if (!initDone) InitPlanets();
    zCSkyControler_Mid::RenderBeforeWorld();
    UpdateWind();
    // A fall of nearly a whole day means that the clock has passed noon and a new day begins. The
    // -1 left by loading a savegame cannot fulfil this.
    if (lastMasterTime - masterTime > 0.95f && masterTime < 0.02f) {
        ChooseDailyWindow();
        dayCtr += 1;
    }
    if (masterTime != lastMasterTime) UpdateSkyState();
    UpdateFog();
    const zRGBA background = GetBackgroundColor();
    if (zrenderer) zrenderer->SetFogRGB(background);
    DrawBackground(background);
    float savedNear = 0, savedFar = 0;
    int savedFalloff = 0;
    int caching = 1;
    if (zrenderer) {
        // The sky has to fill the background without leaving depth behind, otherwise it would hide
        // parts of the world.
        zrenderer->SetDepthCompare(zRND_ZBUFFER_CMP_ALWAYS);
        zrenderer->EnableDepthWrite(0);
        caching = zrenderer->IsAlphaPolyCaching();
        zrenderer->SetAlphaPolyCaching(0);
        zrenderer->GetFogDistances(savedNear, savedFar, savedFalloff);
        zrenderer->SetFogDistances(skyFogNear, skyFogFar, 0);
    }
    if (s_skyRenderFirst) DrawLayers();
    UpdateNightEffect();
    DrawPlanets();
    if (zrenderer) {
        // The queued sky polygons have to go out under the sky's settings, before the world's fog
        // distances replace them.
        zrenderer->FlushPolyQueue();
        zrenderer->SetFogDistances(g_settings.nearFogScale * fogNear, g_settings.farFogScale * fogFar, 0);
    }
    // The far clip lies 500 beyond the fog's end, so the world is fully fogged where it gets cut.
    if (zCViewCamera* camera = Camera()) camera->SetFarClipDistance(fogFar + 500.0f);
    if (zrenderer) {
        zrenderer->SetDepthCompare(zRND_ZBUFFER_CMP_LESS_EQUAL);
        zrenderer->EnableDepthWrite(1);
        zrenderer->SetAlphaPolyCaching(caching);
    }
    DrawSunFlare();
    if (zCViewCamera* camera = Camera()) camera->MakeActive();
    // Stored last, because both the new-day test and the change test compare with the previous
    // frame.
    lastMasterTime = masterTime;
}

// The frame's second half: the weather step, then the layers if they are to be drawn behind the
// finished world, then the underwater effect and screen tint of the base class.
void zCSkyControler_Outdoor::RenderAfterWorld(int outdoorDrawn) {
    UpdateWeather();
    if (outdoorDrawn && !s_skyRenderFirst && zrenderer) {
        float n = 0, f = 0;
        int falloff = 0;
        zrenderer->GetFogDistances(n, f, falloff);
        zrenderer->SetFogDistances(skyFogNear, skyFogFar, 0);
        zCViewCamera* camera = Camera();
        const float farClip = camera ? camera->GetFarClipDistance() : 0;
        // The layers need room beyond the world's far clip distance while they are drawn; the old
        // distance is put back afterwards.
        if (camera) camera->SetFarClipDistance(131072);
        // A value above 0 tells DrawMeshCameraCentred to draw at a depth behind the world, mapped
        // with the world's own far clip. It is valid only during DrawLayers.
        skyLastFarClip = farClip > 0.0f ? farClip : 0.0f;
        DrawLayers();
        skyLastFarClip = 0;
        zrenderer->SetFogDistances(n, f, falloff);
        if (camera) camera->SetFarClipDistance(farClip);
        zrenderer->FlushPolyQueue();
    }
    zCSkyControler_Mid::RenderAfterWorld(outdoorDrawn);
    skyFadeChanged = 0;
}

// ---- layers, sun, moon and the night ------------------------------------------------------

void zCSkyControler_Outdoor::PrepareDomeMesh(zCMesh* mesh) {
    if (!mesh) return;
    // Scaling comes first, since the fade below works on the scaled heights.
    ScaleToDome(mesh);
    auto* material = new zCMaterial();
    mesh->SetMaterial(material);
    material->Release();
    mesh->FillStaticLight(zRGBA(150, 150, 150, 255));
    mesh->FillDynamicLight(zRGBA(150, 150, 150, 255));
    mesh->ComputeFeatureNormals(1);
    const float m = mesh->GetBBox3D().mins.y;
    for (int i = 0; i < mesh->GetNumPoly(); ++i) {
        zCPolygon* poly = mesh->Poly(i);
        for (int k = 0; k < poly->GetNumVertices(); ++k) {
            const float y = poly->GetVertex(k).y;
            uint8_t alpha = 255;
            if (y <= 0.0f) {
                // Below the camera's height the dome fades out: 255 at height 0, about 75 halfway
                // down and 0 at the lowest point. The curve is a sine, so most of the fading
                // happens close to height 0.
                const float a = m < 0.0f ? std::clamp(1.0f - (y - m) / (-m), 0.0f, 1.0f) : 0.0f;
                alpha = Byte((1.0f - zTableSin(a * kPi / 2)) * 255.0f);
            }
            // Later recolouring replaces only red, green and blue, so this alpha stays for the
            // dome's whole life.
            poly->GetFeature(k)->staticLight.alpha = alpha;
            poly->GetFeature(k)->dynamicLight.alpha = alpha;
        }
    }
}

// Builds a dome that adds colour to the sky, strongest just above its lower rim.
void zCSkyControler_Outdoor::PrepareColorLayerMesh(zCMesh* mesh) {
    if (!mesh) return;
    ScaleToDome(mesh);
    auto* material = new zCMaterial();
    material->SetAlphaBlendFunc(zRND_ALPHA_FUNC_ADD);
    zRGBA c = material->GetColor();
    c.alpha = 255;
    material->SetColor(c);
    mesh->SetMaterial(material);
    material->Release();
    mesh->ComputeFeatureNormals(1);
    // Lowered by half its radius after the scaling; the box has to follow, because the fade is
    // measured from it.
    mesh->Translate(zVECTOR3(0, -5, 0));
    mesh->CalcBBox3D(true);
    mesh->FillStaticLight(zRGBA(150, 150, 150, 150));
    mesh->FillDynamicLight(zRGBA(150, 150, 150, 150));
    const float lo = mesh->GetBBox3D().mins.y;
    const float hi = mesh->GetBBox3D().maxs.y;
    for (int i = 0; i < mesh->GetNumPoly(); ++i) {
        zCPolygon* poly = mesh->Poly(i);
        for (int k = 0; k < poly->GetNumVertices(); ++k) {
            float e = hi > lo ? (poly->GetVertex(k).y - lo) / (hi - lo) : 0.0f;
            float s;
            // Only the lowest rim itself falls in here and gets alpha 0. Just above it the
            // strength is 0.8, alpha 204, and from there it sinks along a cosine: 144 at half
            // height and 0 at the top.
            if (e < 0.0001f) {
                e = std::max(e, 0.0f);
                s = (1.0f - zTableCos(e * 10000.0f * kPi / 2)) * 0.8f;
            } else {
                e = std::min(e, 1.0f);
                s = 0.8f - (1.0f - zTableCos(e * kPi / 2) - 0.0001f) * 0.8f;
            }
            const uint8_t alpha = Byte(s * 255.0f);
            poly->GetFeature(k)->staticLight.alpha = alpha;
            poly->GetFeature(k)->dynamicLight.alpha = alpha;
        }
    }
}

void zCSkyControler_Outdoor::ReleaseColorLayerMesh() {
    if (s_colorLayerMesh) s_colorLayerMesh->Release();
    s_colorLayerMesh = nullptr;
}

// Doubled so that the clouds are closed at half the rain weight: 0.25 gives 128, and from 0.5 on
// it is 255.
int zCSkyControler_Outdoor::RainCloudAlpha() const {
    return std::min(255, 2 * static_cast<int>(std::lround(rainWeight * 255.0f)));
}

// Layer 0 shows its texture uncoloured from 0.25 to 0.75. Layer 1 takes the state's dome colour,
// lightened halfway to white deep in the night, where 55 becomes 155.
zRGBA zCSkyControler_Outdoor::LayerColor(int layer) const {
    float c[3];
    const bool nightHalf = masterTime >= 0.25f && masterTime <= 0.75f;
    for (int i = 0; i < 3; ++i) c[i] = (layer == 0 && nightHalf) ? 255.0f : masterState.domeColor1[i];
    if (masterTime >= 0.35f && masterTime <= 0.65f && layer == 1)
        for (float& v : c) v = (v + 255.0f) / 2;
    return zRGBA(Byte(c[0]), Byte(c[1]), Byte(c[2]), 255);
}

// Draws a mesh around the camera in one of two ways. Before the world it is only turned into view,
// and scaled up if a depth is asked for; with skyLastFarClip above 0 it is drawn at a depth just
// in front of the world's far clip.
void zCSkyControler_Outdoor::DrawMeshCameraCentred(zCMesh* mesh, float depthBelowFar) {
    zCViewCamera* camera = Camera();
    if (skyLastFarClip <= 0.0f || depthBelowFar <= 0.0f || !zrenderer || !camera || !mesh) {
        zMATRIX4 toCamera = CameraCentred();
        if (depthBelowFar > 0.0f && camera) {
            // A dome sits a few units around the camera, nearer than the
            // renderer's near depth, which would cut it away whole. Scaled
            // about the camera it covers the same pixels, only deeper: its
            // nearest drawn depth lands on the near depth.
            const float scale = std::max(1.0f, camera->GetNearClipDistance() / zSKY_NEAR_Z);
            zMATRIX4 deeper = zMATRIX4::Identity;
            deeper.SetToScale(zVECTOR3(scale, scale, scale));
            toCamera = deeper * toCamera;
        }
        zSkyDrawMesh(mesh, toCamera);
        return;
    }
    // Behind the world: at the fixed depth, tested but not written. The
    // mesh sits around the camera, so every polygon is clipped to the view.
    // The depth is mapped as the world's was (with its far clip), so that
    // it lies behind every world pixel, the farthest hills too.
    const int compare = zrenderer->GetDepthCompare();
    const int write = zrenderer->IsDepthWriteEnabled();
    const float drawFar = camera->GetFarClipDistance();
    camera->SetFarClipDistance(skyLastFarClip);
    zrenderer->EnableDepthWrite(0);
    camera->PushMatrix(zCAM_TRAFO_OBJECT_TO_CAMERA);
    // The object matrix is pushed and popped around the drawing so that later objects find the
    // camera's matrix stack unchanged.
    camera->SetMatrixByKind(zCAM_TRAFO_OBJECT_TO_CAMERA, CameraCentred());
    zTRenderContext context;
    context.cam = camera;
    context.clipFlags = 63;
    mesh->RenderFixedDepth(context, std::max(1.0f, skyLastFarClip - depthBelowFar));
    camera->PopMatrix(zCAM_TRAFO_OBJECT_TO_CAMERA);
    camera->SetFarClipDistance(drawFar);
    zrenderer->SetDepthCompare(compare);
    zrenderer->EnableDepthWrite(write);
}

// Moves the dome's texture coordinates to the offset that belongs to the present time, by adding
// the difference to the offset already applied.
void zCSkyControler_Outdoor::ScrollDome(zTSkyLayer& layer, float speedU, float speedV) {
    if (!layer.domeMesh) return;
    // Milliseconds since the start grow large, so the product is formed in double and only its
    // fraction is kept as float.
    const double T = ztimer.totalMillis;
    const double tu = T * speedU, tv = T * speedV;
    const auto u = static_cast<float>(tu - std::floor(tu));
    const auto v = static_cast<float>(tv - std::floor(tv));
    // When the fraction wraps, say from 0.99 to 0.01, the step is -0.98. On a repeating texture
    // that looks like the wanted 0.02, and the coordinates never drift away.
    const float du = u - layer.scrollU, dv = v - layer.scrollV;
    if (du == 0.0f && dv == 0.0f) return;
    for (int i = 0; i < layer.domeMesh->GetNumPoly(); ++i) {
        zCPolygon* poly = layer.domeMesh->Poly(i);
        for (int k = 0; k < poly->GetNumVertices(); ++k) {
            zCPolyFeature* f = poly->GetFeature(k);
            f->texU += du;
            f->texV += dv;
        }
    }
    layer.scrollU = u;
    layer.scrollV = v;
}

// Puts a layer on a dome, or back on its plane for a null or empty mesh. Index 2 is the rain cloud
// layer, and indexes outside 0 to 2 are ignored.
void zCSkyControler_Outdoor::UseDomeMesh(int index, zCMesh* mesh) {
    if (index < 0 || index > 2) return;
    zTSkyLayer& layer = index < 2 ? layers[index] : rainCloudLayer;
    zCTexture* texture = layer.poly && layer.poly->GetMaterial() ? layer.poly->GetMaterial()->GetTexture() : nullptr;
    // Releasing the old dome can take its material and that material's hold on the texture along,
    // so a reference is held until the new surface has it.
    if (texture) texture->AddReference();
    if (layer.domeMesh) layer.domeMesh->Release();
    layer.domeMesh = nullptr;
    layer.useDome = 0;
    layer.poly = layer.planeMesh ? layer.planeMesh->Poly(0) : nullptr;
    // The new mesh has unshifted coordinates and the grey of its preparation, so both records
    // start over.
    layer.scrollU = layer.scrollV = 0;
    layer.domeColoured = false;
    if (mesh && mesh->GetNumPoly() > 0) {
        mesh->AddReference();
        // Changes the given mesh itself: size, material and corner lights. It must not be in use
        // elsewhere with its old look.
        PrepareDomeMesh(mesh);
        layer.domeMesh = mesh;
        layer.useDome = 1;
        layer.poly = mesh->Poly(0);
    }
    // The layer keeps its texture on whichever surface it now uses.
    if (texture && layer.poly && layer.poly->GetMaterial()) layer.poly->GetMaterial()->AssignTexture(texture);
    if (texture) texture->Release();
}

// Scrolls, colours and draws one cloud or star dome, and with layer 0 the colour layer on top of
// it. Nothing is drawn under water or at a fade factor of 0.
void zCSkyControler_Outdoor::DrawDomeLayer(zTSkyLayer& layer, int L, const zTSkyState& source) {
    if (skyFadeFactor == 0.0f || underwater || !layer.poly) return;
    zCMaterial* m = layer.poly->GetMaterial();
    zRGBA c = m->GetColor();
    // The fade factor alone gives the dome's opacity: 0.5 becomes 128.
    c.alpha = Byte(skyFadeFactor * 255.0f);
    m->SetColor(c);
    m->SetAlphaBlendFunc(zRND_ALPHA_FUNC_BLEND);
    // Scrolling clouds, except in the night half of layer 0.
    const bool nightHalf = L == 0 && masterTime >= 0.25f && masterTime <= 0.75f;
    if (!nightHalf) {
        // Layer 0 scrolls at a tenth of its table speed and layer 1 gets 0.1 added. At speed 1 the
        // texture repeats after about 1000 seconds on layer 0 and about 91 on layer 1.
        const float k = L == 0 ? 0.0f : 0.1f;
        const float f = L == 0 ? 0.1f : 1.0f;
        const zTSkyLayerData& d = source.layers[L];
        ScrollDome(layer, (k + d.texSpeed[0]) * 0.00001f * f, (k + d.texSpeed[1]) * 0.00001f * f);
    }
    // The colour: the layer colour on every corner (the corners keep their
    // alphas); the colour layer from the fog colour. A dome never coloured
    // yet is coloured now: a colour change seen before its first drawing
    // (the sky's first update, a frame that drew no sky) would leave it in
    // the grey it was made with.
    if (L == 0 && skyFadeChanged && s_colorLayerMesh && s_colorLayerMesh->GetNumPoly() > 0) {
        zCMaterial* cm = s_colorLayerMesh->Poly(0)->GetMaterial();
        zRGBA cc = cm->GetColor();
        cc.alpha = Byte(skyFadeFactor * 255.0f);
        cm->SetColor(cc);
    }
    // Recolouring walks over every corner, so it is left out while neither colour nor fade has
    // changed.
    if (colorChanged || skyFadeChanged || !layer.domeColoured) {
        layer.domeColoured = true;
        const zRGBA lc = LayerColor(L);
        for (int i = 0; i < layer.domeMesh->GetNumPoly(); ++i) {
            zCPolygon* poly = layer.domeMesh->Poly(i);
            for (int k = 0; k < poly->GetNumVertices(); ++k) {
                zCPolyFeature* f = poly->GetFeature(k);
                f->dynamicLight = zRGBA(lc.r, lc.g, lc.b, f->dynamicLight.alpha);
            }
        }
        if (L == 0 && s_colorLayerMesh && zrenderer) {
            // The fog colour RenderBeforeWorld gave to the renderer, not the sky state's own, so
            // height and rain are already in it.
            const zRGBA fog = zrenderer->GetFogRGB();
            const bool dawn = masterTime >= 0.25f && masterTime <= 0.3f;
            // The factors drive the horizon towards full colour. A fog of (10, 5, 20) gives (100,
            // 50, 160), but from 0.25 to 0.3 it gives the much warmer (200, 100, 40).
            const float horizon[3] = {std::clamp((dawn ? 20.0f : 10.0f) * fog.r, 0.0f, 255.0f),
                                      std::clamp((dawn ? 20.0f : 10.0f) * fog.g, 0.0f, 255.0f),
                                      std::clamp((dawn ? 2.0f : 8.0f) * fog.b, 0.0f, 255.0f)};
            const float zenith[3] = {std::clamp(0.4f * fog.r - 25.0f, 0.0f, 255.0f),
                                     std::clamp(0.7f * fog.g - 25.0f, 0.0f, 255.0f),
                                     std::clamp(0.9f * fog.b - 25.0f, 0.0f, 255.0f)};
            const float lo = s_colorLayerMesh->GetBBox3D().mins.y;
            const float hi = s_colorLayerMesh->GetBBox3D().maxs.y;
            for (int i = 0; i < s_colorLayerMesh->GetNumPoly(); ++i) {
                zCPolygon* poly = s_colorLayerMesh->Poly(i);
                for (int k = 0; k < poly->GetNumVertices(); ++k) {
                    const float y = poly->GetVertex(k).y;
                    // Share of the zenith colour: 0 at the rim, about 0.29 at half height and 1 at
                    // the top, so the horizon colour reaches well up the dome.
                    const float H = hi > lo ? 1.0f - zTableCos((1.0f - (hi - y) / (hi - lo)) * kPi / 2) : 0.0f;
                    zCPolyFeature* f = poly->GetFeature(k);
                    const auto mix = [&](int i3) {
                        return static_cast<uint8_t>(
                            std::clamp(horizon[i3] + H * (zenith[i3] - horizon[i3]), 0.0f, 255.0f));
                    };
                    f->dynamicLight = zRGBA(mix(0), mix(1), mix(2), f->dynamicLight.alpha);
                }
            }
        }
    }
    if (zCTexture* t = m->GetTexture()) t->CacheIn(-1.0f);
    DrawMeshCameraCentred(layer.domeMesh, 2.0f - static_cast<float>(L));
    // With the view distance scaled down to 0.75 or less the colour layer is left out.
    if (L == 0 && s_colorLayerMesh && GetFarPlaneScale() > 0.75f) {
        DrawMeshCameraCentred(s_colorLayerMesh, 3.0f);
        if (skyLastFarClip <= 0.0f && zrenderer) zrenderer->FlushPolyQueue();
    }
}

// Draws the rain clouds on their dome or, without one, on the plane. The alpha of the given colour
// becomes the material's opacity.
void zCSkyControler_Outdoor::DrawRainCloudLayer(zRGBA color) {
    zCMaterial* m = rainCloudLayer.poly ? rainCloudLayer.poly->GetMaterial() : nullptr;
    if (!m) return;
    zRGBA c = m->GetColor();
    c.alpha = color.alpha;
    if (!rainCloudLayer.useDome || !rainCloudLayer.domeMesh) {
        m->SetColor(c);
        // Index -1 marks the rain clouds, for which DrawPlaneLayer uses its own speed and size and
        // never reads the state passed along.
        DrawPlaneLayer(rainCloudLayer, -1, masterState, color);
        return;
    }
    if (skyFadeFactor == 0.0f || underwater) return;
    if (skyFadeChanged) c.alpha = Byte(static_cast<float>(c.alpha) * skyFadeFactor);
    m->SetColor(c);
    m->SetAlphaBlendFunc(zRND_ALPHA_FUNC_BLEND);
    // At these speeds the texture repeats after about 77 seconds one way and 333 the other.
    ScrollDome(rainCloudLayer, 0.000013f, 0.000003f);
    // The clouds have no flag for a changed colour, so their corners are coloured at each drawing.
    for (int i = 0; i < rainCloudLayer.domeMesh->GetNumPoly(); ++i) {
        zCPolygon* poly = rainCloudLayer.domeMesh->Poly(i);
        for (int k = 0; k < poly->GetNumVertices(); ++k) {
            zCPolyFeature* f = poly->GetFeature(k);
            f->dynamicLight = zRGBA(color.r, color.g, color.b, f->dynamicLight.alpha);
        }
    }
    if (zCTexture* t = m->GetTexture()) t->CacheIn(-1.0f);
    DrawMeshCameraCentred(rainCloudLayer.domeMesh, 4.0f);
}

// Draws a layer on its flat square, with the scrolling done entirely through the four corners'
// texture coordinates.
void zCSkyControler_Outdoor::DrawPlaneLayer(zTSkyLayer& layer, int layerIndex, const zTSkyState& source, zRGBA color) {
    zCPolygon* poly = layer.planeMesh ? layer.planeMesh->Poly(0) : nullptr;
    if (!poly) return;
    zCMaterial* m = poly->GetMaterial();
    // A fully opaque layer needs no blending.
    m->SetAlphaBlendFunc(m->GetColor().alpha == 255 ? zRND_ALPHA_FUNC_NONE : zRND_ALPHA_FUNC_BLEND);
    const bool nightHalf = layerIndex == 0 && masterTime >= 0.25f && masterTime <= 0.75f;
    float u = 0, v = 0, w = 20.0f;
    if (layerIndex >= 0) {
        const zTSkyLayerData& d = source.layers[layerIndex];
        // Number of texture repeats across the square, 20 at a scale of 1.
        w = 20.0f * d.texScale;
        if (!nightHalf) {
            const float T = ztimer.totalMillis;
            u = T * d.texSpeed[0] * 0.00001f;
            v = T * d.texSpeed[1] * 0.00001f;
        }
    } else {
        const float T = ztimer.totalMillis;
        u = T * 1.3f * 0.00001f;
        v = T * 0.3f * 0.00001f;
        w = 30.0f;
    }
    // Only the fraction matters for a repeating texture, and small coordinates keep their
    // precision after hours of running time.
    u -= std::floor(u);
    v -= std::floor(v);
    const float uv[4][2] = {{u, v}, {u + w, v}, {u + w, v + w}, {u, v + w}};
    for (int k = 0; k < poly->GetNumVertices() && k < 4; ++k) {
        zCPolyFeature* f = poly->GetFeature(k);
        f->texU = uv[k][0];
        f->texV = uv[k][1];
        f->staticLight = f->dynamicLight = zRGBA(color.r, color.g, color.b, 255);
    }
    DrawMeshCameraCentred(layer.planeMesh);
}

// Draws both layers and the rain clouds from back to front in order of drawing, with fog switched
// off meanwhile; the domes bring their own fade to the horizon.
void zCSkyControler_Outdoor::DrawLayers() {
    if (!zrenderer || !Camera()) return;
    const int fog = zrenderer->IsFogEnabled();
    zrenderer->EnableFog(0);
    if (s_skyRenderFirst) zrenderer->FlushPolyQueue();
    const int cloudAlpha = RainCloudAlpha();
    for (int L = 0; L < 2; ++L) {
        zTSkyLayer& layer = layers[L];
        zCMaterial* m = layer.poly ? layer.poly->GetMaterial() : nullptr;
        // A fully transparent layer is skipped; UpdateSkyState brings its alpha back as the time
        // goes on.
        if (!m || m->GetColor().alpha == 0) continue;
        // Speed and scale come from the state that supplied the texture, not from the leading one.
        const zTSkyState& source = *states[static_cast<size_t>(layerSourceState[L])];
        if (layer.useDome && layer.domeMesh) DrawDomeLayer(layer, L, source);
        else DrawPlaneLayer(layer, L, source, LayerColor(L));
    }
    // Drawn last, so the rain clouds cover both layers as the weight grows.
    if (cloudAlpha > 0 && rainCloudLayer.poly) {
        if (s_skyRenderFirst) zrenderer->FlushPolyQueue();
        DrawRainCloudLayer(zRGBA(Byte(masterState.domeColor1[0]), Byte(masterState.domeColor1[1]),
                                 Byte(masterState.domeColor1[2]), static_cast<uint8_t>(cloudAlpha)));
    }
    if (s_skyRenderFirst) zrenderer->FlushPolyQueue();
    zrenderer->EnableFog(fog);
}

// A planet makes a full turn in 0.8 of a day, and the sun is half a turn ahead of the moon. At
// time 0.3 the moon is at 0 and the sun at half a turn, which puts both on the horizon.
float zCSkyControler_Outdoor::PlanetAngle(int planet, float time) {
    return ((time - 0.3f) * 1.25f + (planet == 0 ? 0.5f : 0.0f)) * 2.0f * kPi;
}

// Starting level with the horizon, a planet's height follows the sine of its angle. The sun is
// therefore below the horizon from 0.3 to 0.7 and the moon above it.
zVECTOR3 zCSkyControler_Outdoor::PlanetDirection(int planet, float time) const {
    const zTSkyPlanet& p = planets[planet];
    return RotateAbout(p.pos, p.rotAxis, -PlanetAngle(planet, time));
}

float zCSkyControler_Outdoor::PlanetAlpha(int planet, const zVECTOR3& d) const {
    const zTSkyPlanet& p = planets[planet];
    float a = p.color1[3];
    if (d.y <= 0.2f) a = p.color0[3] + (p.color1[3] - p.color0[3]) * PlanetBlend(d.y);
    // Haze takes more from a planet the lower it stands, and rain fades it out altogether. The
    // result can be negative, which the callers treat as invisible.
    return (a - (1.0f - d.y) * fogHeightFactor * 255.0f) * (1.0f - rainWeight);
}

// Draws sun and moon as screen squares and works out the sun's flare position and glare. Its
// results go to DrawSunFlare in the same frame and to DrawScreenBlend after the world.
void zCSkyControler_Outdoor::DrawPlanets() {
    s_flareX = -1.0f;
    // Start without glare; if the sun is behind the camera the loop leaves early and this value
    // stays.
    SetScreenBlendIntensity(0);
    zCViewCamera* camera = Camera();
    if (!camera) return;
    const zMATRIX4 centred = CameraCentred();
    float& belowHorizon = g_belowHorizon;
    for (int i = 0; i < 2; ++i) {
        zTSkyPlanet& p = planets[i];
        p.drawn = false;
        const zVECTOR3 d = PlanetDirection(i, masterTime);
        const zVECTOR3 v = centred.TransformDirection(d);
        bool hidden = false;
        // The moon is left out below the horizon. The sun goes on without being drawn, because its
        // flare and glare still have to fade.
        if (d.y < -0.5f) {
            if (i == 1) continue;
            hidden = true;
        }
        // Behind the camera the division by v.z below would mirror the planet onto the screen.
        if (v.z <= 0.0f) continue;
        if (d.y < -0.3f) {
            if (i == 1) continue;
            hidden = true;
        }
        float color[4];
        const float t = d.y > 0.2f ? 1.0f : PlanetBlend(d.y);
        for (int c = 0; c < 4; ++c) color[c] = p.color0[c] + (p.color1[c] - p.color0[c]) * t;
        const float alpha = PlanetAlpha(i, d);
        p.alpha = alpha;
        // An invisible moon is finished here, while the sun still needs its place on the screen
        // and the timing below.
        if (alpha <= 0.0f && i == 1) continue;
        // Where the planet stands on the screen; a hidden sun keeps its place
        // there so that its flare fades out where the sun went down.
        p.screenX = v.x * camera->scaleX / v.z + camera->centerX;
        p.screenY = camera->centerY - v.y * camera->scaleY / v.z;
        if (!hidden && alpha > 0.0f && p.mesh && zrenderer) {
            const zRGBA rgba(Byte(color[0]), Byte(color[1]), Byte(color[2]), Byte(alpha));
            p.mesh->FillDynamicLight(rgba);
            // The size is in screen pixels, so a planet looks the same at any view angle.
            const float s = p.size * 0.5f;
            zCMaterial* m = p.mesh->Poly(0)->GetMaterial();
            zTRndScreenVertex q[4] = {{p.screenX - s, p.screenY - s, 1, 0, 0, rgba},
                                      {p.screenX + s, p.screenY - s, 1, 1, 0, rgba},
                                      {p.screenX + s, p.screenY + s, 1, 1, 1, rgba},
                                      {p.screenX - s, p.screenY + s, 1, 0, 1, rgba}};
            zrenderer->RenderScreenPoly(m ? m->GetTexture() : nullptr, q, 4);
            p.drawn = true;
        }
        if (i == 0) {
            if (zCWorld* world = CameraWorld()) {
                const zVECTOR3 c = CameraPos();
                // Anything hit within 50000 units towards the sun blocks the flare. Without a
                // world the last answer stays.
                sunVisible = world->RayCastNearest(c, d * 50000.0f, nullptr, 0x820) ? 0 : 1;
            }
            // Cosine of the angle between view and sun, less 0.6: positive within about 53 degrees
            // and 0.4 when looking straight at it.
            const float q = camera->cameraToWorld.GetAxisZ() * d - 0.6f;
            s_flareX = p.screenX;
            s_flareY = p.screenY;
            // Looking away from the sun gives no flare rather than a negative
            // strength.
            if (alpha > 50.0f) s_flareStrength = std::max(0, static_cast<int>(std::lround(q * 250.0f)));
            // Looking straight at a sun with alpha 255 gives 0.4 * 510 = 204, and looking away
            // gives 0.
            const int glare = std::max(0, static_cast<int>(std::lround(alpha / 255.0f * q * 510.0f)));
            const float dt = ztimer.frameMillis;
            // The fade moves fully between 0 and 1 in 18 seconds, so the glare lingers after
            // sunset and comes back slowly at sunrise.
            belowHorizon =
                d.y < 0 ? std::min(1.0f, belowHorizon + dt / 18000.0f) : std::max(0.0f, belowHorizon - dt / 18000.0f);
            SetScreenBlendIntensity(static_cast<int>((1.0f - belowHorizon) * fadeScale * static_cast<float>(glare)) &
                                    255);
            SetScreenBlendColor(zRGBA(Byte(color[0]), Byte(color[1]), Byte(color[2]), 255));
        }
    }
}

// Draws the lens flare at the place DrawPlanets found. It must run after it in the same frame, and
// the fade it updates also dims the next frame's glare.
void zCSkyControler_Outdoor::DrawSunFlare() {
    if (s_flareX == -1.0f) return;
    // The flare fades in while the sun's ray is free and out while it is blocked.
    const float step = ztimer.frameMillis * 0.005f;
    // At 0.005 per millisecond a complete fade takes 200 ms, which hides the hard change when
    // something crosses the sun.
    fadeScale = sunVisible ? std::min(1.0f, fadeScale + step) : std::max(0.0f, fadeScale - step);
    if (!sunVisible && fadeScale <= 0.0f) return;
    zCLensFlareFX* flare = zCLensFlareFX::FindSet("ZSUN_FLARE");
    if (!flare) return;
    const float strength = (1.0f - rainWeight) * static_cast<float>(s_flareStrength) * fadeScale;
    // A strength of 100, sun in the view's centre, is halved by a rain weight of 0.5.
    flare->SetFlareAlpha(static_cast<uint8_t>(std::clamp(static_cast<int>(strength), 0, 255)));
    flare->DrawFlaresAt(s_flareX, s_flareY);
}

// Prepares the night's particle effect on a vob of its own that takes no part in collisions. The
// vob keeps the effect, so the local reference is released.
void zCSkyControler_Outdoor::CreateNightEffect() {
    nightEffectTime = 0;
    if (nightEffectVob) nightEffectVob->Release();
    nightEffectVob = new zCVob();
    nightEffectVob->SetCollDetStat(false);
    nightEffectVob->SetCollDetDyn(false);
    nightEffectVob->TurnLocalY(45.0f);
    nightEffectVob->SetWorldPos(zVECTOR3(0, 500, -1000));
    auto* fx = new zCParticleFX();
    nightEffectVob->SetVisual(fx);
    // UpdateNightEffect waits for the particles to run out and then emits again, so the empty
    // effect has to stay alive.
    fx->SetKeepAliveWhenEmpty(true);
    fx->AssignEmitterByName("ZSKYNIGHT1", 0);
    fx->EmitParticles();
    fx->Release();
}

// Shows single bursts in the night sky, with a pause after each. Outside 0.3 to 0.65, or with a
// rain weight above 0.4, nothing is updated or drawn.
void zCSkyControler_Outdoor::UpdateNightEffect() {
    if (!(masterTime > 0.3f && masterTime < 0.65f) || rainWeight > 0.4f || !nightEffectVob) return;
    auto* fx = zDYNAMIC_CAST<zCParticleFX>(nightEffectVob->GetVisual());
    zCViewCamera* camera = Camera();
    if (!fx || !camera) return;
    if (!fx->GetFirstParticle()) {
        // While the pause runs nothing is drawn; the next burst follows once it has run out.
        if (nightEffectTime > 0) {
            nightEffectTime -= ztimer.frameMillis;
            return;
        }
        // The pause after this burst, between 500 and 2500 ms.
        nightEffectTime = 500.0f + static_cast<float>(zRand()) * 2000.0f / 32767.0f;
        zVECTOR3 a = camera->cameraToWorld.GetAxisZ();
        zVECTOR3 b = camera->cameraToWorld.GetAxisX();
        // Flattened, so that looking up or down does not change where the burst appears.
        a.y = b.y = 0;
        a.NormalizeGuarded();
        b.NormalizeGuarded();
        const float t = (static_cast<float>(zRand()) / 16383.5f - 1.0f) * 0.5f;
        // With t from -0.5 to 0.5 the direction goes from 45 degrees left of the view, 0.5a -
        // 0.5b, to about 18 degrees right of it, 1.5a + 0.5b. It always lies ahead.
        zVECTOR3 p = a + (a + b) * t;
        p.y = static_cast<float>(zRand()) / 32767.0f + p.y + 0.1f;
        p.NormalizeGuarded();
        // Distance from the camera, not a place in the world: the drawing below leaves the
        // camera's position out.
        p *= 800.0f;
        nightEffectVob->SetWorldPos(p);
        fx->EmitParticles();
    }
    // Drawn in the camera-centred frame.
    const zMATRIX4 saved = camera->worldToCamera;
    camera->SetMatrixByKind(zCAM_TRAFO_WORLD_TO_CAMERA, CameraCentred());
    zCViewCamera::activeCam = camera;
    zTRenderContext context;
    context.cam = camera;
    fx->Render(context);
    // The world is drawn afterwards with this matrix, so the full one has to be back.
    camera->SetMatrixByKind(zCAM_TRAFO_WORLD_TO_CAMERA, saved);
}

// ---- savegames ---------------------------------------------------------------------------

void zCSkyControler_Outdoor::WriteToArchive(zCArchiver& arc) {
    // Only savegames carry the running time and weather. The names must match those in
    // ReadFromArchive.
    if (!arc.InSaveGame()) return;
    arc.WriteFloat("masterTime", masterTime);
    arc.WriteFloat("rainWeight", rainWeight);
    arc.WriteFloat("rainStart", rainStart);
    arc.WriteFloat("rainStop", rainStop);
    arc.WriteFloat("rainSctTimer", rainSctTimer);
    arc.WriteFloat("rainSndVol", rainSndVol);
    arc.WriteFloat("dayCtr", dayCtr);
    arc.WriteFloat("fadeScale", fadeScale);
    arc.WriteBool("renderLightning", renderLightning);
    arc.WriteBool("isRaining\t\t ", isRaining);
    arc.WriteInt("rainCtr\t\t ", rainCtr);
}

void zCSkyControler_Outdoor::ReadFromArchive(zCArchiver& arc) {
    // In other archives the members stay as they are.
    if (!arc.InSaveGame()) return;
    arc.ReadFloat("masterTime", masterTime);
    arc.ReadFloat("rainWeight", rainWeight);
    arc.ReadFloat("rainStart", rainStart);
    arc.ReadFloat("rainStop", rainStop);
    arc.ReadFloat("rainSctTimer", rainSctTimer);
    arc.ReadFloat("rainSndVol", rainSndVol);
    arc.ReadFloat("dayCtr", dayCtr);
    arc.ReadFloat("fadeScale", fadeScale);
    arc.ReadBool("renderLightning", renderLightning);
    // The last two keys end with two tabs and a blank. The text archive's
    // reader ends a key at the first tab or blank, so there the key is found
    // without them.
    if (!arc.ReadBool("isRaining\t\t ", isRaining)) arc.ReadBool("isRaining", isRaining);
    if (!arc.ReadInt("rainCtr\t\t ", rainCtr)) arc.ReadInt("rainCtr", rainCtr);
    // Values from a damaged or edited savegame stay in their ranges.
    const auto clean = [](float& v, float lo, float hi) { v = std::isfinite(v) ? std::clamp(v, lo, hi) : lo; };
    // Values out of range move to the nearer end, and one that is no number becomes the lower end.
    clean(masterTime, 0.0f, 1.0f);
    clean(rainWeight, 0.0f, 1.0f);
    clean(rainStart, 0.0f, 1.0f);
    clean(rainStop, 0.0f, 1.0f);
    clean(rainSndVol, 0.0f, 1.0f);
    clean(fadeScale, 0.0f, 1.0f);
    // These two have no upper limit and only need to be finite.
    if (!std::isfinite(rainSctTimer)) rainSctTimer = 0;
    if (!std::isfinite(dayCtr)) dayCtr = 0;
    // No time of day equals -1, so the next RenderBeforeWorld updates the sky state, and no new
    // day is counted.
    lastMasterTime = -1;
}

// ---- weather -----------------------------------------------------------------------------

void zCSkyControler_Outdoor::SetWeatherType(int type) {
    // The kind cannot change while something is still falling.
    if (type == weatherType || rainWeight > 0.0f) return;
    if (type == 0 && s_weatherEnabled && !rainlessWorld) {
        // Type 0 starts at once with a window of a tenth of a day, cut off at the day's end.
        rainStart = std::clamp(masterTime, 0.0f, 1.0f);
        rainStop = std::clamp(masterTime + 0.1f, 0.0f, 1.0f);
        // Looks at the type being left, since the new one is stored further down.
        renderLightning = (weatherType == 1 && Rand01() > 0.7f) ? 1 : 0;
    }
    weatherType = type;
    rainFX->SetKind(type == 1 ? 1 : 0);
}

// Sets the window so that the present time lies at the given phase of it. UpdateWeather does the
// rest.
void zCSkyControler_Outdoor::StartPrecipitation(float phase, float length) {
    if (!s_weatherEnabled || rainlessWorld) return;
    phase = std::clamp(phase, 0.0f, 1.0f);
    length = std::clamp(length, 0.0f, 1.0f);
    // At time 0.5 a phase of 0.5 and a length of 0.1 give 0.45 to 0.55. A window cannot reach
    // across noon, so at 0.98 it would end at 1.
    rainStart = std::clamp(masterTime - phase * length, 0.0f, 1.0f);
    rainStop = std::clamp(masterTime + length * (1.0f - phase), 0.0f, 1.0f);
    renderLightning = (weatherType == 1 && Rand01() > 0.7f) ? 1 : 0;
}

// Handles the two commands for rain and snow and returns false for others. While precipitation is
// falling the kind stays, but the window is set anew.
bool zCSkyControler_Outdoor::EvalConsoleCommand(const zSTRING& command, zSTRING& answer) {
    const zSTRING upper = command.Upper();
    const bool rain = upper.rfind("ZSTARTRAIN", 0) == 0;
    const bool snow = upper.rfind("ZSTARTSNOW", 0) == 0;
    if (!rain && !snow) return false;
    SetWeatherType(rain ? 1 : 0);
    // Both command names have ten letters, so the number starts behind them. Without a number the
    // phase is 0 and the window begins now.
    const float phase = static_cast<float>(std::atof(upper.c_str() + 10));
    StartPrecipitation(phase, 0.1f);
    answer = "started rain";
    return true;
}

// Picks the new day's precipitation, called when the clock passes noon.
void zCSkyControler_Outdoor::ChooseDailyWindow() {
    rainStart = std::min(Rand01(), 0.958f);
    // Lasts between 0.042 and 0.102 of a day, about one to two and a half hours. The limit of
    // 0.958 on the start leaves room for the shortest one.
    rainStop = std::min(rainStart + 0.042f + Rand01() * 0.06f, 1.0f);
    // Lightning needs more than three earlier spells and then comes in about 40 percent of the
    // cases.
    renderLightning = (rainCtr > 3 && Rand01() > 0.6f) ? 1 : 0;
}

// Derives the rain weight from the window and runs the precipitation effect and its sound while
// there is anything to show.
void zCSkyControler_Outdoor::UpdateWeather() {
    if (!s_weatherEnabled || rainlessWorld) {
        rainWeight = 0;
        return;
    }
    const float t = masterTime;
    // The last test rejects an empty window, which would divide by zero.
    if (rainStart <= t && t <= rainStop && rainStop > rainStart) {
        const float f = (t - rainStart) / (rainStop - rainStart);
        // The weight rises over the first fifth of the window and falls over the last: 0.1 gives
        // 0.5, the middle 1 and 0.9 gives 0.5 again.
        rainWeight = f < 0.2f ? 5 * f : f > 0.8f ? 5 * (1 - f) : 1;
    } else {
        rainWeight = 0;
    }
    // After the last drop the update goes on until the splashes have faded too.
    if (rainWeight <= 0 && !(rainFX->GetSplashCount() > 0 && rainFX->GetDropCount() < 1)) {
        isRaining = 0;
        return;
    }
    if (!isRaining) {
        // Counted once per spell; ChooseDailyWindow uses the number for the lightning.
        ++rainCtr;
        isRaining = 1;
    }
    if (zCViewCamera* camera = Camera()) camera->MakeActive();
    float v = rainWeight;
    // Quieter when the camera is not in the open or is under water.
    if (cameraLocation != 0 || underwater) v *= 0.25f;
    const float step = ztimer.frameMillis * 0.0005f;
    // The volume follows its goal in small steps and needs two seconds from 0 to 1, which avoids
    // jumps when the camera goes through a door.
    rainSndVol += rainSndVol < v ? step : -step;
    rainSndVol = std::clamp(rainSndVol, 0.0f, 1.0f);
    rainSctTimer = cameraLocation == 1 ? rainSctTimer + ztimer.frameMillis : 0.0f;
    // The order matters: the new count queues drops, the update queues those that have landed, and
    // only then are queued drops placed.
    rainFX->SetDropCount(rainWeight, rainSndVol);
    rainFX->UpdateDrops();
    rainFX->CreateDrops(CameraWorld());
    // Here drops go on falling and sounding but are not drawn.
    if (cameraLocation == 1) return;
    const zRGBA c = LookupLightColor(255);
    // Brightness of the daylight colour with integer weights that add up to 256.
    const int l = (150 * c.g + 29 * c.b + 77 * c.r) >> 8;
    // Keeps about 43 percent of each channel's distance from the brightness, so the drops look
    // greyer than the light: with l = 100 a channel of 200 becomes 142.
    const auto ch = [l](int x) { return static_cast<uint8_t>(std::clamp(l + (((x - l) * 110) >> 8), 0, 255)); };
    rainFX->Render(zRGBA(ch(c.r), ch(c.g), ch(c.b), 255));
}

// Steps the gust and computes the wind vector. The state is shared, so each sky that calls this
// moves the same gust on.
void zCSkyControler_Outdoor::UpdateWind() {
    const float dt = ztimer.frameMillis;
    // A frame without time, such as a pause, must not turn the wind, because the turn below does
    // not depend on the frame time.
    if (!windEnabled || dt == 0.0f) return;
    WindState& w = g_wind;
    // Read once per process. The default for the switch is this sky's own value.
    if (!w.settingsRead) {
        w.settingsRead = true;
        if (zoptions) {
            windEnabled = SettingBool("ENGINE", "zWindEnabled", windEnabled != 0) ? 1 : 0;
            w.cycleTime = SettingFloat("ENGINE", "zWindCycleTime", 3);
            w.cycleTimeVar = SettingFloat("ENGINE", "zWindCycleTimeVar", 2);
            w.strength = SettingFloat("ENGINE", "zWindStrength", 100);
            w.strengthVar = SettingFloat("ENGINE", "zWindStrengthVar", 100);
            w.angleVelo = SettingFloat("ENGINE", "zWindAngleVelo", 0.2f);
            w.angleVeloVar = SettingFloat("ENGINE", "zWindAngleVeloVar", 0.3f);
        }
        w.L = w.cycleTime;
        w.F = w.strength;
        w.V = w.angleVelo;
        if (!windEnabled) {
            zCParticleFX::s_windEnabled = 0;
            return;
        }
    }
    if (w.newGust) {
        // Evenly spread around the setting: with 3 and a variation of 2 the result lies between 2
        // and 4 seconds.
        w.L = Rand01() * w.cycleTimeVar - w.cycleTimeVar / 2 + w.cycleTime;
        w.F = Rand01() * w.strengthVar - w.strengthVar / 2 + w.strength;
        w.V = Rand01() * w.angleVeloVar - w.angleVeloVar / 2 + w.angleVelo;
        // About three gusts in ten are weak ones.
        if (Rand01() > 0.7f) {
            w.F *= 0.35f;
            w.V *= 0.35f;
        }
        w.newGust = false;
    }
    // Runs up to L and back, so a gust lasts 2 * L seconds; back at 0 the next call draws a new
    // one.
    w.phase += dt * 0.001f * w.sign;
    if (w.phase >= w.L) {
        w.phase = w.L;
        w.sign = -w.sign;
    }
    if (w.phase <= 0) {
        w.phase = 0;
        w.sign = -w.sign;
        w.newGust = true;
    }
    // A smooth swell from 0 over 0.5 at half the time to 1 at the peak. A length of 0 or less
    // gives no wind.
    const float g = w.L > 0 ? (zTableSin(w.phase / w.L * kPi - kPi / 2) + 1) / 2 : 0.0f;
    w.turn.TurnAboutY(g * w.V);
    windVector = w.turn.GetAxisZ() * (g * w.F);
}

// Returns 0 and leaves the vector untouched when there is no wind, so callers must test the result
// before they use it.
int zCSkyControler_Outdoor::QueryWindVector(zVECTOR3& wind, int) {
    if (!windEnabled) return 0;
    wind = windVector;
    return 1;
}

// ---- the precipitation effect --------------------------------------------------------------

zCOutdoorRainFX::zCOutdoorRainFX() {
    // One triangle serves all polygons drawn outside the batches; DrawTriangle overwrites its
    // corners each time, so the positions here do not matter.
    triangle = new zCMesh();
    zCPolyVertex* a = triangle->AddVertex(zVECTOR3(0, 0, 0));
    zCPolyVertex* b = triangle->AddVertex(zVECTOR3(1, 0, 0));
    zCPolyVertex* c = triangle->AddVertex(zVECTOR3(0, 1, 0));
    triangle->AddPoly(a, b, c);
    dropMaterial = new zCMaterial();
    dropMaterial->SetAlphaBlendFunc(zRND_ALPHA_FUNC_BLEND);
    splashMaterial = new zCMaterial();
    splashMaterial->SetAlphaBlendFunc(zRND_ALPHA_FUNC_BLEND);
}

zCOutdoorRainFX::~zCOutdoorRainFX() {
    // Covers what differs between rain and snow. The triangle and the two materials last as long
    // as the effect.
    ReleaseResources();
    if (triangle) triangle->Release();
    if (dropMaterial) dropMaterial->Release();
    if (splashMaterial) splashMaterial->Release();
}

// Stops the sound before giving it up and clears the pointers, so the next use loads what fits the
// current kind.
void zCOutdoorRainFX::ReleaseResources() {
    if (sound && soundPlaying && g_soundSystem) g_soundSystem->Halt(soundHandle);
    soundPlaying = 0;
    if (splashTexture) splashTexture->Release();
    if (dropTexture) dropTexture->Release();
    if (snowMaterial) snowMaterial->Release();
    if (sound) sound->Release();
    splashTexture = dropTexture = nullptr;
    snowMaterial = nullptr;
    sound = nullptr;
}

// Switches between rain and snow. Textures and sound differ, so they are released and loaded again
// on demand.
void zCOutdoorRainFX::SetKind(int rain) {
    if (isRain == rain) return;
    ReleaseResources();
    isRain = rain;
    if (rain) {
        // Time in ms times speed is 2000 for both kinds, so snow covers the same path as rain in
        // eight times the time.
        fallTime = 1000;
        fallSpeed = 2;
    } else {
        fallTime = 8000;
        fallSpeed = 0.25f;
        NewSnowMaterial();
    }
}

// A new material also starts the animation state of the snow texture anew.
void zCOutdoorRainFX::NewSnowMaterial() {
    if (snowMaterial) snowMaterial->Release();
    snowMaterial = new zCMaterial();
    snowMaterial->texAniState.aniFPS = 0.001f;
    snowMaterial->texAniState.oneShot = 0;
}

// A life of 100 marks a drop that waits for a place. Falling drops have 1 or less, so a single
// comparison tells them apart.
void zCOutdoorRainFX::Queue(int index) {
    drops[static_cast<size_t>(index)].life = 100;
    queuedDrops.push_back(index);
}

// Sets how many drops are in use and keeps the sound in step with the volume.
void zCOutdoorRainFX::SetDropCount(float w, float volume) {
    weight = w;
    const int n = std::clamp(static_cast<int>(std::lround(w * kMaxDrops)), 0, kMaxDrops);
    // Only drops that come into use are queued, and those already waiting are not queued twice.
    for (int i = activeCount; i < n; ++i)
        if (drops[static_cast<size_t>(i)].life < 100) Queue(i);
    activeCount = dropCount = n;
    if (!g_soundSystem) return;
    if (volume > 0) {
        if (!sound) sound = g_soundSystem->CreateSoundFromFile(isRain ? "rain_01.wav" : "snow_01.wav");
        if (!sound) return;
        // Touched every frame; asked for with priority 0.9 while it is not in
        // memory. The rain stays silent until its sound is loaded.
        if (sound->CacheIn(0.9f) != zRES_STATE_IN) return;
        // Also starts the sound again if it has ended for some other reason.
        if (!g_soundSystem->IsStillPlaying(soundHandle)) {
            soundHandle = g_soundSystem->Start2DWithSettings(sound, 0, -1, volume, -2.0f);
            soundPlaying = 1;
        }
        int rate = -1;
        float vol = volume, pan = -2.0f;
        // Fetches the present rate and pan so that the refresh changes nothing but the volume.
        g_soundSystem->Read2DState(soundHandle, rate, vol, pan);
        g_soundSystem->RefreshState(soundHandle, rate, volume, pan);
    } else if (sound && soundPlaying) {
        g_soundSystem->Halt(soundHandle);
        soundPlaying = 0;
    }
}

// Ages drops and splashes. A drop's life runs from 1 at the top to 0 at its impact; then it leaves
// a splash and is queued for a new place.
void zCOutdoorRainFX::UpdateDrops() {
    const float dt = ztimer.frameMillis;
    for (int i = 0; i < dropCount; ++i) {
        Drop& d = drops[static_cast<size_t>(i)];
        if (d.life > 1.0f) continue;
        d.life -= dt / fallTime;
        if (d.life >= 0.0f) continue;
        d.life = 99;
        if (i < activeCount) {
            Queue(i);
            // Surfaces facing down get no splash, and neither do drops whose ray hit nothing,
            // since those carry a normal pointing down. A full splash array drops further ones.
            if (splashCount < kMaxDrops && d.impactNormal.y >= 0.0f) {
                Splash& s = splashes[static_cast<size_t>(splashCount++)];
                s.life = 1;
                s.pos = d.impact;
                s.normal = d.impactNormal;
            }
        }
    }
    // A rain splash lasts 300 ms, a snowflake on the ground 10 seconds.
    const float fade = dt * (isRain ? 1.0f / 300.0f : 0.0001f);
    for (int i = 0; i < splashCount;) {
        Splash& s = splashes[static_cast<size_t>(i)];
        s.life -= fade;
        if (s.life <= 0.0f) {
            // The last splash fills the gap. The index stays, because that one has not been aged
            // yet.
            s = splashes[static_cast<size_t>(--splashCount)];
            continue;
        }
        ++i;
    }
}

// Gives queued drops a new impact point near the camera, found by a ray along the fall direction
// or taken from the cache of earlier rays.
void zCOutdoorRainFX::CreateDrops(zCWorld* world) {
    if (dropCount < 1 || ztimer.frameMillis == 0.0f) return;
    zVECTOR3 wind;
    zCSkyControler* sky = zCSkyControler::GetActiveSkyControler();
    // Wind tilts the fall direction only with a positive scale; otherwise it stays as it was.
    if (s_rainWindScale > 0.0f && sky && sky->QueryWindVector(wind, 1)) {
        fallDir = zVECTOR3(wind.x * s_rainWindScale, -1, wind.z * s_rainWindScale);
        fallDir.NormalizeGuarded();
        fallDir *= 1.5f;
    }
    const zVECTOR3 C = CameraPos();
    const zVECTOR3 m = C - lastCameraPos;
    lastCameraPos = C;
    // Limits the work per frame to 45 of every 1024 drops.
    int n = static_cast<int>(std::lround(static_cast<float>(dropCount) * 0.0439453125f));
    zVECTOR3 centre = C;
    // The camera was moved, not walked: along one axis this means more than 4000 units, since the
    // estimate is 1/16 short.
    const bool jump = LengthEstimate(m) > 3750.0f;
    if (jump) {
        // The falling drops are at the old place, so all of them are queued and placed in this one
        // call.
        for (int i = 0; i < dropCount; ++i)
            if (drops[static_cast<size_t>(i)].life <= 1.0f) Queue(i);
        n = std::min(dropCount, static_cast<int>(queuedDrops.size()));
    } else {
        zCViewCamera* camera = Camera();
        const zVECTOR3 view = camera ? camera->cameraToWorld.GetAxisZ() : zVECTOR3(0, 0, 1);
        // Aims ahead of the camera, by two frames of its movement and 1250 units of view, because
        // drops behind it would not be seen.
        centre = C + m * 2.0f + view * 1250.0f;
        n = std::min(n, static_cast<int>(queuedDrops.size()));
    }
    for (int k = 0; k < n && !queuedDrops.empty(); ++k) {
        const int index = queuedDrops.front();
        // The order of the queue has no meaning, so the last entry fills the gap at the front.
        queuedDrops.front() = queuedDrops.back();
        queuedDrops.pop_back();
        Drop& d = drops[static_cast<size_t>(index)];
        // After a jump the drops start at random heights; all starting at the top would come down
        // as one sheet.
        d.life = jump ? Rand01() : 1.0f;
        RayCacheRecord& rec = rayCache[static_cast<size_t>(rayCacheIndex)];
        const zVECTOR3 off = rec.pos - centre;
        // An earlier impact still close enough to the centre is used again and saves the ray. A
        // camera at rest thus soon needs hardly any new ones.
        if (std::fabs(off.x) <= 1750 && std::fabs(off.y) <= 800 && std::fabs(off.z) <= 1750) {
            d.impact = rec.pos;
            d.impactNormal = rec.normal;
        } else {
            const float x = (static_cast<float>(zRand()) - 16383.5f) / 16383.5f;
            const float z = (static_cast<float>(zRand()) - 16383.5f) / 16383.5f;
            zVECTOR3 s = centre + zVECTOR3(x, 0, z) * 2500.0f;
            // Between 500 and 1000 units above the centre.
            s.y += (static_cast<float>(zRand()) / 65534.0f + 0.5f) * 1000.0f;
            bool hit = false;
            // The ray starts 10000 fall lengths up the line and runs 14000, so it passes the
            // chosen point and finds roofs above it as well as ground below.
            if (world && world->RayCastNearest(s - fallDir * 10000.0f, fallDir * 14000.0f, nullptr, 0x2e2)) {
                const zTTraceRayReport& report = world->GetTraceRayReport();
                if (report.foundPoly) {
                    d.impact = report.foundIntersection;
                    d.impactNormal = report.foundPoly->GetNormal();
                    hit = true;
                }
            }
            if (!hit) {
                d.impact = s - zVECTOR3(0, 1000, 0);
                // The normal pointing down keeps UpdateDrops from making a splash in empty air.
                d.impactNormal = zVECTOR3(0, -1, 0);
            }
            // Misses are remembered too, so open air does not cost a new ray each time.
            rec.pos = d.impact;
            rec.normal = d.impactNormal;
        }
        // The cache is a ring. The mask works only while its size is a power of two.
        rayCacheIndex = (rayCacheIndex + 1) & (kRayCacheSize - 1);
    }
}

// Draws one triangle through the shared polygon, for shapes the batch refuses. False if there is
// no camera or nothing was drawn.
bool zCOutdoorRainFX::DrawTriangle(const zVECTOR3& a, const zVECTOR3& b, const zVECTOR3& c, const float uv[3][2],
                                   zRGBA color, zCMaterial* material) {
    zCPolygon* poly = triangle->Poly(0);
    const zVECTOR3 corners[3] = {a, b, c};
    for (int k = 0; k < 3; ++k) {
        poly->GetPolyVertex(k)->position = corners[k];
        zCPolyFeature* f = poly->GetFeature(k);
        f->texU = uv[k][0];
        f->texV = uv[k][1];
        f->staticLight = f->dynamicLight = color;
    }
    poly->SetMaterial(material);
    zCViewCamera* camera = Camera();
    return camera && zSkyDrawPoly(poly, camera->worldToCamera);
}

void zCOutdoorRainFX::SetTextures(zCTexture* drop, zCTexture* splash) {
    const auto take = [](zCTexture*& slot, zCTexture* t) {
        if (!t || slot == t) return;
        // The new texture is referenced before the old one is released, and null or the same
        // texture changes nothing.
        t->AddReference();
        if (slot) slot->Release();
        slot = t;
    };
    take(dropTexture, drop);
    take(splashTexture, splash);
}

// Draws drops as triangles that face the camera and splashes as squares on the ground. Returns the
// number of triangles, or 0 when there is nothing to draw or no camera.
int zCOutdoorRainFX::Render(zRGBA color) {
    if (dropCount < 1 && splashCount < 1) return 0;
    zCViewCamera* camera = Camera();
    if (!camera) return 0;
    const zVECTOR3 P = CameraPos();
    const zVECTOR3 A = camera->cameraToWorld.GetAxisZ();
    // A plane 15 units in front of the camera; what is not beyond it is skipped, so no drop fills
    // the screen.
    const float d0 = A * P + 15.0f;
    // Offset to the streak's tip, against the fall direction: 230 fall lengths for rain, 60 for
    // the rounder snow.
    const zVECTOR3 S = fallDir * (isRain ? -230.0f : -60.0f);
    const float h = isRain ? 8.0f : 100.0f;
    if (!splashTexture) splashTexture = zCTexture::LoadByName("SKYRAINSPLASH.TGA", 0);
    if (!dropTexture) {
        dropTexture = zCTexture::LoadByName(isRain ? "skyrain.TGA" : "snow.TGA", 0);
        if (!isRain) NewSnowMaterial();
    }
    // Snow shows the current frame of its texture's animation.
    zCTexture* dropShown = dropTexture;
    if (!isRain && dropTexture) {
        if (!snowMaterial) NewSnowMaterial();
        snowMaterial->AssignTexture(dropTexture);
        if (dropTexture->HasChains()) {
            snowMaterial->texAniState.Advance(*dropTexture, ztimer.frameMillis, ++snowAniStamp);
            if (zCTexture* frame = dropTexture->GetAniTexture()) dropShown = frame;
        }
    }
    dropMaterial->AssignTexture(dropShown);
    splashMaterial->AssignTexture(splashTexture);
    int drawn = 0;
    // Drops and splashes go into vertex-buffer batches (one per texture);
    // whatever the batch cannot take is drawn as a polygon.
    const zMATRIX4& toCamera = camera->worldToCamera;
    // Both alphas are multiplied here because a batch shares one set of states. The shift divides
    // by 256, so two times 255 gives 254.
    const auto pack = [](zRGBA c, const zCMaterial* m) {
        return zCPFXBatcher::PackColor(c.r, c.g, c.b, (c.alpha * m->GetColor().alpha) >> 8);
    };
    const auto batch = [&](zCPFXBatchWriter& writer, const zVECTOR3* corners, int n, const float(*uv)[2],
                           uint32_t packed) {
        if (!writer.IsOpen()) return false;
        zVECTOR3 cam[4];
        for (int k = 0; k < n; ++k) {
            cam[k] = toCamera * corners[k];
            // A shape that reaches the near depth needs clipping, which the batch does not do;
            // false sends it to DrawTriangle.
            if (cam[k].z <= zSKY_NEAR_Z) return false;
        }
        return writer.AddCameraSpace(cam, uv, packed);
    };
    // Drops are drawn once their texture is in memory (or when there is none
    // to wait for).
    if (!dropTexture || dropTexture->TouchForDrawing(0.6f)) {
        static const float kDropUV[3][2] = {{0, 1}, {0.5f, 0}, {1, 1}};
        zCPFXBatchWriter writer;
        if (dropTexture) writer.Begin(dropShown, dropMaterial->GetAlphaBlendFunc(), true);
        const uint32_t packed = pack(color, dropMaterial);
        for (int i = 0; i < dropCount; ++i) {
            const Drop& d = drops[static_cast<size_t>(i)];
            if (d.life > 1.0f) continue;
            // Goes back up the fall line from the impact: at a life of 0.5 a raindrop is 2 * 1000
            // * 0.5 = 1000 fall lengths away from it.
            const zVECTOR3 p = d.impact - fallDir * (fallSpeed * fallTime * d.life);
            if (A * p - d0 <= 0.0f) continue;
            // Sideways to both the line of sight and the fall, so the streak shows its full width
            // from any side.
            zVECTOR3 q = CrossProduct(p - P, fallDir);
            q.NormalizeGuarded();
            q *= h;
            const zVECTOR3 corners[3] = {p - q, p + S, p + q};
            if (batch(writer, corners, 3, kDropUV, packed)) {
                ++drawn;
                continue;
            }
            drawn += DrawTriangle(p - q, p + S, p + q, kDropUV, color, dropMaterial) ? 1 : 0;
        }
        writer.End();
    }
    static const float kUV1[3][2] = {{0, 0}, {1, 0}, {1, 1}};
    static const float kUV2[3][2] = {{0, 0}, {1, 1}, {0, 1}};
    static const float kSplashUV[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    zCPFXBatchWriter writer;
    // If the texture is not ready the writer stays closed, and every splash takes the way through
    // DrawTriangle.
    if (splashTexture && splashCount > 0 && splashTexture->TouchForDrawing(0.6f))
        writer.Begin(splashTexture, splashMaterial->GetAlphaBlendFunc(), false);
    for (int i = 0; i < splashCount; ++i) {
        const Splash& s = splashes[static_cast<size_t>(i)];
        // Lifted by one normal off the surface, so the splash does not share its depth with the
        // ground.
        const zVECTOR3 c = s.pos + s.normal;
        if (A * c - d0 <= 0.0f) continue;
        // Grows from 0 at the impact to 25 when the life is used up.
        const float size = (1.0f - s.life) * 25.0f;
        // The two directions span the surface. For flat ground a points along z and b along x, and
        // b inherits the size from a.
        const zVECTOR3 a = CrossProduct(s.normal, zVECTOR3(1, 0, 0)) * size;
        const zVECTOR3 b = CrossProduct(s.normal, a);
        zRGBA sc = color;
        // Fades from 255 at the impact over 155 at half its life to 55, and then the splash is
        // removed.
        sc.alpha = static_cast<uint8_t>(std::clamp(std::lround(s.life * 200.0f) + 55, 0L, 255L));
        const zVECTOR3 corners[4] = {c - a - b, c + a - b, c + a + b, c - a + b};
        if (batch(writer, corners, 4, kSplashUV, pack(sc, splashMaterial))) {
            // A square counts as the two triangles it would otherwise be drawn as.
            drawn += 2;
            continue;
        }
        drawn += DrawTriangle(c - a - b, c + a - b, c + a + b, kUV1, sc, splashMaterial) ? 1 : 0;
        drawn += DrawTriangle(c - a - b, c + a + b, c - a + b, kUV2, sc, splashMaterial) ? 1 : 0;
    }
    writer.End();
    return drawn;
}
