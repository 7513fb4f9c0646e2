// zCSkyControler_Outdoor: the sky of outdoor worlds. The time of day is
// divided into eight sky states; the current state is interpolated from the
// two around the time and colours the static world light (a 256-entry light
// table), the fog and the screen clear colour. The far plane and the fog
// follow the camera's height and the rain. Around the world it draws two
// cloud layers, the rain clouds, the sun and the moon; once a day it chooses a
// window for rain or snow, drops the precipitation around the camera with
// splashes on the ground and plays its sound, and it computes a gusting wind.
#pragma once

#include "engine/foundation/zString.h"
#include "engine/sky/zSky.h"

#include <array>
#include <memory>
#include <vector>

class zCMaterial;
class zCSoundFX;
class zCWorld;

// The layer part of a sky state.
struct zTSkyLayerData {
    zTSkyLayerData();
    ~zTSkyLayerData();
    zTSkyLayerData(const zTSkyLayerData&) = delete;
    zTSkyLayerData& operator=(const zTSkyLayerData&) = delete;

    int32_t useDome = 1;
    zCTexture* texture = nullptr;  // counted, loaded on first use
    zSTRING texName;  // empty: taken from another state
    float alpha = 0;
    float texScale = 1;
    float texSpeed[2] = {1, 0};
};

// One sky state.
struct zTSkyState {
    float time = 0;
    float polyColor[3] = {0, 0, 0};
    float fogColor[3] = {0, 0, 0};
    float domeColor1[3] = {0, 0, 0};
    float fogDensity = 0;
    zTSkyLayerData layers[2];
};

// One drawn layer: a flat plane high above the camera or a dome mesh.
struct zTSkyLayer {
    zCMesh* planeMesh = nullptr;  // counted
    zCPolygon* poly = nullptr;
    zCMesh* domeMesh = nullptr;  // counted
    int32_t useDome = 0;
    // The texture offset the dome's corners are scrolled by now.
    float scrollU = 0;
    float scrollV = 0;
    // The dome's corners carry the layer colour (they are coloured anew
    // only when the colour changes, and once on the dome's first drawing).
    bool domeColoured = false;
};

// The sun (0) and the moon (1).
struct zTSkyPlanet {
    zCMesh* mesh = nullptr;  // counted
    float color0[4] = {0, 0, 0, 0};
    float color1[4] = {0, 0, 0, 0};
    float size = 0;
    zVECTOR3 pos{0, 0, 1};
    zVECTOR3 rotAxis{1, 0, 0};
    // Of the last frame: drawn, alpha, screen position.
    bool drawn = false;
    float alpha = 0;
    float screenX = -1, screenY = -1;
};

// Rain or snow around the camera.
class zCOutdoorRainFX {
public:
    static constexpr int kMaxDrops = 1024;
    static constexpr int kRayCacheSize = 512;

    struct Drop {
        float life = 99;  // 1..0 falling, 99 free, 100 queued
        zVECTOR3 impact{0, 0, 0};
        zVECTOR3 impactNormal{0, -1, 0};
    };
    struct Splash {
        float life = 0;
        zVECTOR3 pos{0, 0, 0};
        zVECTOR3 normal{0, 1, 0};
    };
    struct RayCacheRecord {
        zVECTOR3 pos{9999999, 9999999, 9999999};
        zVECTOR3 normal{0, -1, 0};
    };

    zCOutdoorRainFX();
    ~zCOutdoorRainFX();
    zCOutdoorRainFX(const zCOutdoorRainFX&) = delete;
    zCOutdoorRainFX& operator=(const zCOutdoorRainFX&) = delete;

    void SetKind(int rain);
    void SetDropCount(float weight, float volume);
    void UpdateDrops();
    // Starts queued drops around the camera (world rays find their ground).
    void CreateDrops(zCWorld* world);
    // Draws drops and splashes in the colour; the triangles drawn.
    int Render(zRGBA color);
    // Draws with these textures instead of the ones loaded by name (each
    // takes a reference; null keeps the current one).
    void SetTextures(zCTexture* drop, zCTexture* splash);

    int GetDropCount() const { return dropCount; }
    int GetSplashCount() const { return splashCount; }
    int GetNumQueued() const { return static_cast<int>(queuedDrops.size()); }
    int IsRain() const { return isRain; }
    float GetFallTime() const { return fallTime; }
    float GetFallSpeed() const { return fallSpeed; }
    const zVECTOR3& GetFallDir() const { return fallDir; }
    Drop& GetDrop(int i) { return drops[static_cast<size_t>(i)]; }
    int GetSoundHandle() const { return soundHandle; }
    int IsSoundPlaying() const { return soundPlaying; }
    // [SKY_OUTDOOR] zRainWindScale.
    static float s_rainWindScale;

private:
    void Queue(int index);
    void ReleaseResources();
    void NewSnowMaterial();
    bool DrawTriangle(const zVECTOR3& a, const zVECTOR3& b, const zVECTOR3& c, const float uv[3][2], zRGBA color,
                      zCMaterial* material);

    std::array<Drop, kMaxDrops> drops{};
    std::array<Splash, kMaxDrops> splashes{};
    int32_t dropCount = 0;
    int32_t splashCount = 0;
    std::vector<int> queuedDrops;
    float weight = 0;
    int32_t activeCount = 0;
    zVECTOR3 lastCameraPos{0, 0, 0};
    int32_t isRain = 1;
    std::array<RayCacheRecord, kRayCacheSize> rayCache{};
    int32_t rayCacheIndex = 0;
    zCTexture* splashTexture = nullptr;  // counted
    zCTexture* dropTexture = nullptr;  // counted
    zCMaterial* snowMaterial = nullptr;  // counted
    uint32_t snowAniStamp = 0;  // drawings counted for the snow's animation
    zCMaterial* dropMaterial = nullptr;  // the drawing material of the drops
    zCMaterial* splashMaterial = nullptr;
    zCMesh* triangle = nullptr;  // shared corners of the drawn triangles
    zCSoundFX* sound = nullptr;  // counted
    int32_t soundHandle = 0;
    int32_t soundPlaying = 0;
    zVECTOR3 fallDir{0, -1, 0};
    float fallSpeed = 2.0f;
    float fallTime = 1000.0f;
};

class zCSkyControler_Outdoor : public zCSkyControler_Mid {
    zCLASS_DECLARATION(zCSkyControler_Outdoor);

public:
    static constexpr int kNumStates = 8;

    // The object factory builds the world's outdoor sky with 0.
    zCSkyControler_Outdoor() : zCSkyControler_Outdoor(0) {}
    explicit zCSkyControler_Outdoor(int withDome);
    ~zCSkyControler_Outdoor() override;

    // ---- the interface of every sky ----
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    void SetTimeOfDay(float t) override;
    float GetTimeOfDay() const override { return masterTime; }
    void ResetDay() override;
    void SetFarPlane(float f) override { farPlane = f; }
    float GetFarPlane() const override { return farPlane; }
    void SetFarPlaneScale(float scale) override;
    float GetFarPlaneScale() const override { return farPlaneScale; }
    void SetBackgroundColor(zRGBA) override {}
    zRGBA GetBackgroundColor() const override { return overrideFogEnabled ? zoneFogColor : fogColor; }
    zRGBA GetDefaultBackgroundColor() const override { return fogColor; }
    void SetOverrideFogColor(const zVECTOR3& color) override { overrideFogColor = color; }
    void EnableOverrideFogColor(int on) override { overrideFogEnabled = on; }
    float GetCloudShadowScale() const override;
    void SetCloudShadowScale(float scale) override;
    void AdaptToWorld() override;
    zRGBA LookupLightColor(int intensity) const override;
    void RenderBeforeWorld() override;
    void RenderAfterWorld(int outdoorDrawn) override;
    int QueryWindVector(zVECTOR3& wind, int kind) override;
    void SetSkyFadeFactor(float f) override;
    float GetSkyFadeFactor() const override { return skyFadeFactor; }
    int IsSkyFadeFactorChanged() const override { return skyFadeChanged; }
    void SetCameraLocation(int location) override { cameraLocation = location; }
    void SetWeatherType(int type) override;
    int IsLightningActive() const override { return renderLightning; }

    // ---- the day model ----
    void InitDayStates();
    void LoadDayColors();
    static zVECTOR3 ParseColorText(const zSTRING& text);
    void ApplyDayColor(int index);
    void UpdateSkyState();
    void BuildLightTable(const float from[3], const float to[3]);
    void UpdateFog();
    // The state indices around the time and the fraction between them.
    void ChooseStates(float time, int& a, int& b, float& f) const;
    // The state whose layer L gives the texture while state a leads.
    int FindLayerSourceState(int a, int layer) const;
    const zTSkyState& GetMasterState() const { return masterState; }
    const zTSkyState& GetState(int i) const { return *states[static_cast<size_t>(i)]; }
    int GetStateA() const { return stateA; }
    int GetStateB() const { return stateB; }
    float GetInterpolation() const { return stateFraction; }
    float GetFogNear() const { return fogNear; }
    float GetFogFar() const { return fogFar; }
    float GetSkyFogNear() const { return skyFogNear; }
    float GetSkyFogFar() const { return skyFogFar; }
    float GetFogHeightFactor() const { return fogHeightFactor; }
    void SetFogHeights(float low, float high) {
        fogHeightLow = low;
        fogHeightHigh = high;
    }
    float GetDayCounter() const { return dayCtr; }
    void SetDayCounter(float days) { dayCtr = days; }
    int IsOldWorld() const { return oldWorldColors; }
    int IsRainlessWorld() const { return rainlessWorld; }
    void SetWorldCheckPending() { worldCheckPending = 1; }
    int IsWorldCheckPending() const { return worldCheckPending; }

    // ---- layers, sun and moon ----
    // The cloud alpha of the rain clouds for the rain weight.
    int RainCloudAlpha() const;
    // The planet's rotation angle at the time of day (radians).
    static float PlanetAngle(int planet, float time);
    // The planet's direction at the time of day.
    zVECTOR3 PlanetDirection(int planet, float time) const;
    // The moon's (or sun's) colour alpha reduced by height, fog and rain; the
    // planet is drawn only while it is above 0.
    float PlanetAlpha(int planet, const zVECTOR3& direction) const;
    const zTSkyPlanet& GetPlanet(int i) const { return planets[i]; }
    const zTSkyLayer& GetLayer(int i) const { return layers[i]; }
    int GetLayerSourceState(int layer) const { return layerSourceState[layer]; }
    void DrawLayers();
    void DrawPlanets();
    // Draws the lens flare set "ZSUN_FLARE" at the sun, faded by whether the
    // sun's ray is free, by the rain and by how straight the camera looks
    // at the sun.
    void DrawSunFlare();
    float GetFlareFade() const { return fadeScale; }
    int IsSunVisible() const { return sunVisible; }
    // Prepares a loaded dome layer mesh: scaled to an inner radius of 10, a
    // material of its own, grey light and vertex alphas that fade it out
    // below the horizon.
    static void PrepareDomeMesh(zCMesh* mesh);
    // The same scaling for the colour layer, additive, with its height alpha.
    static void PrepareColorLayerMesh(zCMesh* mesh);
    // Puts layer 0 or 1, or the rain clouds (2), on the dome mesh (prepared
    // here; the sky takes one reference); null puts it back on its plane.
    void UseDomeMesh(int layer, zCMesh* mesh);
    const zTSkyLayer& GetRainCloudLayer() const { return rainCloudLayer; }
    // Releases the colour layer shared by all outdoor skies.
    static void ReleaseColorLayerMesh();

    // ---- weather ----
    void StartPrecipitation(float phase, float length);
    void ChooseDailyWindow();
    void UpdateWeather();
    void UpdateWind();
    float GetRainWeight() const { return rainWeight; }
    float GetRainStart() const { return rainStart; }
    float GetRainStop() const { return rainStop; }
    float GetRainSoundVolume() const { return rainSndVol; }
    float GetRainSctTimer() const { return rainSctTimer; }
    int GetRainCounter() const { return rainCtr; }
    int IsRaining() const { return isRaining; }
    zCOutdoorRainFX& GetRainFX() { return *rainFX; }
    const zVECTOR3& GetWindVector() const { return windVector; }
    int GetCameraLocation() const { return cameraLocation; }
    // The game's weather switch ([GAME] skyEffects).
    static int s_weatherEnabled;
    // Whether a key (keyboard code) is held; set by the engine's start-up.
    // Left shift with keypad plus or minus tunes the rain fog.
    static bool (*s_isKeyDown)(int keyCode);
    // [ENGINE] zSkyRenderFirst: the layers are drawn before the world.
    static int s_skyRenderFirst;
    // The engine console's "ZSTARTRAIN" and "ZSTARTSNOW" on this sky: true when
    // the command is one of them (answer "started rain").
    bool EvalConsoleCommand(const zSTRING& command, zSTRING& answer);
    // Forgets the settings read once per process (tests).
    static void ResetProcessSettings();

protected:
    friend struct zCSkyControler_OutdoorTestAccess;
    // The sun's lens flare: its screen position (x = -1: none this frame)
    // and its strength, shared by the outdoor skies.
    static float s_flareX, s_flareY;
    static int s_flareStrength;
    // The dome's colour layer, shared by all outdoor skies (null without one).
    static zCMesh* s_colorLayerMesh;

    void InitPlanets();
    void CreateNightEffect();
    void UpdateNightEffect();
    void SelectLayerTexture(int state, int layer);
    zRGBA LayerColor(int layer) const;
    void DrawPlaneLayer(zTSkyLayer& layer, int layerIndex, const zTSkyState& source, zRGBA color);
    void DrawDomeLayer(zTSkyLayer& layer, int layerIndex, const zTSkyState& source);
    void DrawRainCloudLayer(zRGBA color);
    // Scrolls the dome's texture coordinates to the offset of the total time
    // at the speed (texture repeats per millisecond).
    static void ScrollDome(zTSkyLayer& layer, float speedU, float speedV);
    // Draws a mesh around the camera; with the sky drawn last, at the fixed
    // depth (far clip minus the given amount) without depth writing.
    void DrawMeshCameraCentred(zCMesh* mesh, float depthBelowFar = 0.0f);
    zCWorld* CameraWorld() const;

    int32_t initDone = 0;
    float masterTime = 0;
    float lastMasterTime = 0;
    zTSkyState masterState;
    int32_t stateA = 0;
    int32_t stateB = 1;
    float stateFraction = 0;
    std::vector<std::unique_ptr<zTSkyState>> states;
    zRGBA lightTableData[256];
    float dayCtr = 0;
    std::vector<zVECTOR3> dayColors;
    std::vector<zVECTOR3> dayColorsOldWorld;
    float skyFadeFactor = 1;
    int32_t skyFadeChanged = 0;
    zVECTOR3 overrideFogColor{0, 0, 0};
    int32_t overrideFogEnabled = 0;
    int32_t rainlessWorld = 0;
    int32_t worldCheckPending = 1;
    int32_t oldWorldColors = 0;
    float fogHeightFactor = 0;
    float fogHeightLow = 0;
    float fogHeightHigh = 0;
    float farPlane = 60000;
    float fogNear = 0;
    float fogFar = 0;
    float skyFogNear = 0;
    float skyFogFar = 0;
    zRGBA fogColor{0, 0, 0, 0};
    zRGBA zoneFogColor{0, 0, 0, 0};
    float farPlaneScale = 1;
    // The far clip the world was drawn with, while the layers are drawn
    // after the world (0: the sky is drawn first).
    float skyLastFarClip = 0;
    int32_t layerSourceState[2] = {0, 0};
    zTSkyLayer layers[2];
    zTSkyLayer rainCloudLayer;
    zCTexture* rainCloudTexture = nullptr;  // counted
    zTSkyPlanet planets[2];
    int32_t sunVisible = 1;
    float fadeScale = 0;
    zCVob* nightEffectVob = nullptr;  // counted
    float nightEffectTime = 0;
    int32_t windEnabled = 0;
    zVECTOR3 windVector{0, 0, 0};
    std::unique_ptr<zCOutdoorRainFX> rainFX;
    int32_t cameraLocation = 0;
    float rainWeight = 0;
    float rainSndVol = 0;
    float rainSctTimer = 0;
    float rainStart = 0.187f;
    float rainStop = 0.25f;
    int32_t renderLightning = 0;
    int32_t isRaining = 0;
    int32_t rainCtr = 0;
};
