// The camera's screen-effect requests and its shake.
#include "engine/foundation/zRand.h"
#include "engine/foundation/zTimer.h"
#include "engine/render/zCamera.h"
#include "engine/world/zVob.h"

#include <algorithm>

void zCViewCamera::SetFade(const zRGBA& color) {
    fadeRequested = true;
    fadeColor = color;
}

void zCViewCamera::SetFadeTexture(const zSTRING& name) { fadeTextureName = name; }

void zCViewCamera::SetFadeAniFPS(float framesPerSecond) { fadeAniFPS = framesPerSecond; }

void zCViewCamera::SetFadeBlendFunc(int blendFunc) { fadeBlendFunc = static_cast<uint8_t>(blendFunc); }

void zCViewCamera::SetCinemaBars(const zRGBA& color) {
    cinemaRequested = true;
    cinemaColor = color;
}

void zCViewCamera::AccumulateShake(const zVECTOR3& source, float radiusSquared, float durationMillis,
                                   const zVECTOR3& amplitude) {
    if (!cameraVob) return;
    const float d2 = (cameraVob->GetWorldPos() - source).LengthSquared();
    if (!(d2 < radiusSquared)) return;
    const zVECTOR3 scaled = amplitude * (1.0f - d2 / radiusSquared);
    // A duration of 0 or less ends the shake within its first frame.
    const float decay = durationMillis > 0.0f ? 1.0f / durationMillis : 1.0f;
    if (shakeStrength <= 0.0f) {
        shakeAmplitude = scaled;
        shakeStrength = 1.0f;
        shakeDecay = decay;
        return;
    }
    shakeAmplitude = zVECTOR3(std::max(shakeAmplitude.x, scaled.x), std::max(shakeAmplitude.y, scaled.y),
                              std::max(shakeAmplitude.z, scaled.z));
    shakeStrength = (shakeStrength + 1.0f) * 0.5f;
    shakeDecay = std::max(shakeDecay, decay);
}

void zCViewCamera::ApplyShake() {
    if (shakeStrength <= 0.0f || !cameraVob) return;
    const bool lower = shakeFlip != 0;
    shakeFlip = !shakeFlip;
    const float y = static_cast<float>(zRand()) * (1.0f / 32767.0f);
    const zVECTOR3 random(static_cast<float>(zRand()) * (2.0f / 32767.0f) - 1.0f, lower ? -y : y,
                          static_cast<float>(zRand()) * (2.0f / 32767.0f) - 1.0f);
    shakeStrength = std::max(0.0f, shakeStrength - ztimer.frameMillis * shakeDecay);
    const zVECTOR3 offset(shakeAmplitude.x * random.x, shakeAmplitude.y * random.y, shakeAmplitude.z * random.z);
    shakeSavedPosition = cameraVob->GetWorldPos();
    cameraVob->ShiftWorldPos(offset * shakeStrength);
}

void zCViewCamera::FinishRender() {
    if (shakeStrength > 0.0f && cameraVob) cameraVob->SetWorldPos(shakeSavedPosition);
    cinemaRequested = false;
    fadeRequested = false;
}
