// The sky controller base. Every world owns an indoor and an outdoor sky
// controller; the world renderer makes the one it picks the active sky
// controller, which decides what the screen is cleared with, the far clip
// distance, the fog, the colour of the static world light and the underwater
// look. This header holds the abstract base that the world, the level drawing
// and the renderer talk to; the concrete controllers derive from it.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zColor.h"
#include "engine/foundation/zObject.h"

#include "engine/sky/zParticle.h"

#include <cstdint>

class zCArchiver;
class zCMesh;
class zCPolygon;
class zCTexture;
class zCVob;

class zCSkyControler : public zCObject {
    zCLASS_DECLARATION(zCSkyControler);

public:
    zCSkyControler();
    ~zCSkyControler() override;

    // The active sky controller (not counted: the world that owns it sets it
    // each time it draws and clears it when the controller goes away).
    static zCSkyControler* s_activeSkyControler;
    static zCSkyControler* GetActiveSkyControler() { return s_activeSkyControler; }
    static void SetActiveSkyControler(zCSkyControler* sky) { s_activeSkyControler = sky; }

    // The screen blend scale shared by every controller ([ENGINE]
    // zSunMaxScreenBlendScale, read by the first controller built).
    static float s_sunMaxScreenBlendScale;

    // Archive form: the base writes and reads nothing.
    void WriteToArchive(zCArchiver&) override {}
    void ReadFromArchive(zCArchiver&) override {}

    // Time of day as a fraction of a day, 0 being noon.
    virtual void SetTimeOfDay(float t) = 0;
    virtual float GetTimeOfDay() const = 0;
    virtual void ResetDay() = 0;

    virtual void SetFarPlane(float farPlane) = 0;
    virtual float GetFarPlane() const = 0;
    virtual void SetFarPlaneScale(float scale) = 0;
    virtual float GetFarPlaneScale() const = 0;

    virtual void SetBackgroundColor(zRGBA color) = 0;
    virtual zRGBA GetBackgroundColor() const = 0;
    virtual zRGBA GetDefaultBackgroundColor() const = 0;

    virtual void SetOverrideFogColor(const zVECTOR3& color) = 0;
    virtual void EnableOverrideFogColor(int on) = 0;

    virtual float GetCloudShadowScale() const { return 0.0f; }
    virtual void SetCloudShadowScale(float) {}

    virtual void SetFillBackground(int fill) { fillBackground = fill; }
    virtual int GetFillBackground() const { return fillBackground; }

    virtual void SetUnderwaterMode(int on) = 0;
    virtual int IsUnderwaterMode() const = 0;
    virtual void AdaptToWorld() = 0;

    virtual void MarkLightingDirty() { ++lightingVersion; }
    virtual void SetRelightThreshold(float threshold) { relightThreshold = threshold; }
    virtual int GetLightingVersion() const { return lightingVersion; }

    // The colour of the static world light for an intensity 0..255; the
    // base gives grey.
    virtual zRGBA LookupLightColor(int intensity) const;

    virtual void RenderBeforeWorld() = 0;
    virtual void RenderAfterWorld(int outdoorDrawn) = 0;

    // Non-zero when the controller supplies a wind vector of that kind.
    virtual int QueryWindVector(zVECTOR3& /*wind*/, int /*kind*/) { return 0; }

    virtual void SetSkyFadeFactor(float) {}
    virtual float GetSkyFadeFactor() const { return 0.0f; }
    virtual int IsSkyFadeFactorChanged() const { return 0; }

    // Where the camera stands: 0 outdoors, 1 inside a sector without a view
    // to the outdoors, 2 inside with one.
    virtual void SetCameraLocation(int /*location*/) {}

    virtual void SetWeatherType(int type) { weatherType = type; }
    virtual int GetWeatherType() const { return weatherType; }
    virtual int IsLightningActive() const { return 0; }

    // The light colour table (256 entries) or null.
    const zRGBA* GetLightTable() const { return lightTable; }
    int GetColorChanged() const { return colorChanged; }

    // Applies the relight rule after a new time of day t was stored.
    void ApplyRelightRule(float t);

protected:
    zRGBA* lightTable = nullptr;
    float cloudShadowScale = 0.0f;
    int32_t colorChanged = 0;
    int32_t weatherType = 1;  // 1 rain, 0 snow
    zRGBA backgroundColor{0, 0, 0, 255};
    int32_t fillBackground = 1;
    zCTexture* backgroundTexture = nullptr;  // counted
    int32_t lightingVersion = 0;
    float lastRelightTime = 0.0f;
    float relightThreshold = 0.000018f;

    // (needed by spatialrest)
public:
    // The sky's light value; setting a different one marks its colours
    // changed, so that the level is relit.
    void SetLightValue(float value);
    float GetLightValue() const { return lightValue; }

protected:
    float lightValue = 1.0f;
};

// The particle effect that floats around the camera under water: its
// particles follow the camera and fade with their distance from it.
class zCUnderwaterPFX : public zCParticleFX {
    zCLASS_DECLARATION(zCUnderwaterPFX);

public:
    bool Render(zTRenderContext& renderContext) override;
    void MoveParticlesWithCamera();
    // Sizes of every particle times 1 + x, x uniform in -0.5..0.5.
    void JitterSizes();

    zVECTOR3 lastCameraPos{0, 0, 0};
};

// The middle class of the concrete controllers: the underwater mode with its
// field-of-view wobble, particle effect and tint, the screen blend polygon
// (also the sun's glare) and the clearing of the background.
class zCSkyControler_Mid : public zCSkyControler {
    zCLASS_DECLARATION(zCSkyControler_Mid);

public:
    zCSkyControler_Mid();
    ~zCSkyControler_Mid() override;

    void SetUnderwaterMode(int on) override;
    int IsUnderwaterMode() const override { return underwater; }
    void AdaptToWorld() override {}
    // The underwater wobble of the field of view.
    void RenderBeforeWorld() override;
    // The underwater effect and the screen blend.
    void RenderAfterWorld(int outdoorDrawn) override;

    // Clears the screen (or the camera's smaller viewport) before the world.
    void DrawBackground(zRGBA color);
    void SetScreenBlendIntensity(int intensity);
    void SetScreenBlendColor(zRGBA color) { screenBlendColor = color; }
    void InitScreenBlend();
    // True when a tint was drawn.
    bool DrawScreenBlend();
    void CreateUnderwaterEffect();

    zRGBA GetUnderwaterColor() const { return underwaterColor; }
    float GetUnderwaterFarPlane() const { return underwaterFarPlane; }
    int GetScreenBlendAlpha() const { return screenBlendAlpha; }
    zCVob* GetUnderwaterVob() const { return underwaterVob; }
    zCUnderwaterPFX* GetUnderwaterEffect() const;
    void GetSavedFov(float& x, float& y) const {
        x = savedFovX;
        y = savedFovY;
    }

protected:
    int32_t underwater = 0;
    zRGBA underwaterColor{0, 50, 50, 255};
    float underwaterFarPlane = 3500.0f;
    float underwaterStartTime = 0.0f;
    float savedFovX = 90.0f;
    float savedFovY = 67.5f;
    zCVob* underwaterVob = nullptr;  // counted
    zCPolygon* screenBlendPoly = nullptr;
    zCMesh* screenBlendMesh = nullptr;  // counted
    int32_t screenBlendAlpha = 0;
    zRGBA screenBlendColor{200, 200, 200, 255};
    int32_t screenBlendFunc = 3;
};

// The sky of indoor worlds: a background colour, a far plane and the time
// of day, no day cycle.
class zCSkyControler_Indoor : public zCSkyControler_Mid {
    zCLASS_DECLARATION(zCSkyControler_Indoor);

public:
    zCSkyControler_Indoor();

    void SetTimeOfDay(float t) override;
    float GetTimeOfDay() const override { return timeOfDay; }
    void ResetDay() override { SetTimeOfDay(0.0f); }
    void SetFarPlane(float f) override { farPlane = f; }
    float GetFarPlane() const override { return farPlane; }
    void SetFarPlaneScale(float scale) override;
    float GetFarPlaneScale() const override { return farPlaneScale; }
    void SetBackgroundColor(zRGBA color) override { backgroundColor = color; }
    zRGBA GetBackgroundColor() const override { return backgroundColor; }
    zRGBA GetDefaultBackgroundColor() const override { return backgroundColor; }
    void SetOverrideFogColor(const zVECTOR3&) override {}
    void EnableOverrideFogColor(int) override {}
    void RenderBeforeWorld() override;

protected:
    float farPlane = 5000.0f;
    float farPlaneScale = 1.0f;
    float timeOfDay = 0.0f;
};
