// A sky controller for tests: keeps what it is told and makes itself the
// active controller while it lives.
#pragma once

#include "engine/sky/zSky.h"

namespace skytest {

// Construct one at a time: the destructor sets the active controller to null and does not put an
// earlier one back.
class RecordingSky : public zCSkyControler {
public:
    RecordingSky() { SetActiveSkyControler(this); }
    ~RecordingSky() override { SetActiveSkyControler(nullptr); }
    void SetTimeOfDay(float t) override { time = t; }
    float GetTimeOfDay() const override { return time; }
    void ResetDay() override { time = 0.0f; }
    void SetFarPlane(float f) override { farPlane = f; }
    float GetFarPlane() const override { return farPlane; }
    void SetFarPlaneScale(float) override {}
    // The scale setter drops its value and this stays at 1, so a test cannot read back a scale it
    // has set.
    float GetFarPlaneScale() const override { return 1.0f; }
    void SetBackgroundColor(zRGBA c) override { fog = c; }
    zRGBA GetBackgroundColor() const override { return fog; }
    zRGBA GetDefaultBackgroundColor() const override { return fog; }
    void SetOverrideFogColor(const zVECTOR3& c) override { overrideColor = c; }
    void EnableOverrideFogColor(int on) override { overrideOn = on; }
    void SetUnderwaterMode(int) override {}
    int IsUnderwaterMode() const override { return 0; }
    void AdaptToWorld() override {}
    void RenderBeforeWorld() override {}
    void RenderAfterWorld(int) override {}
    void SetSkyFadeFactor(float f) override { fade = f; }

    // The starting fade of -1 lies outside the usual range, so a test can tell whether
    // SetSkyFadeFactor was called.
    float time = 0.0f, farPlane = 8000.0f, fade = -1.0f;
    zRGBA fog{255, 255, 255, 255};
    zVECTOR3 overrideColor{-1, -1, -1};
    // Here too -1 marks that nothing was told yet, because 0 and 1 are real answers.
    int overrideOn = -1;
};

}  // namespace skytest
