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

#include <cstdint>

class zCArchiver;
class zCTexture;

class zCSkyControler : public zCObject {
    zCLASS_DECLARATION(zCSkyControler) public : zCSkyControler();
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
};
