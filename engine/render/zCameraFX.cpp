// The camera's screen-effect requests and its shake.
#include "engine/foundation/zRand.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zMaterial.h"
#include "engine/render/zCamera.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zTexture.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <vector>

// Collects the camera's fade, cinema bar and shake requests during a frame and carries them out
// around rendering. ApplyShake moves the camera vob before the scene is drawn and remembers where
// it stood; FinishRender moves it back, then draws the requested bars and the fade over them. Both
// overlays go through DrawScreenPolygon and share one polygon and one material, created on first
// use, so each overlay sets colour and blending anew before it draws. Fade and bar requests last
// for one FinishRender and must be repeated every frame, while shake state carries on until its
// strength reaches 0.
struct zCViewCamera::zTScreenFX {
    zCPolygon polygon;
    zCMaterial* material = nullptr;  // one reference

    zTScreenFX() {
        // These positions only give the polygon its four vertices. DrawScreenPolygon overwrites
        // the screen coordinates in the vertex transforms for each draw.
        polygon.SetVertices({zVECTOR3(0, 0, 1), zVECTOR3(1, 0, 1), zVECTOR3(1, 1, 1), zVECTOR3(0, 1, 1)});
        // Corners run (x0, y1), (x1, y1), (x1, y0), (x0, y0) for fades.
        static const float uv[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
        for (int i = 0; i < 4; ++i) {
            zCPolyFeature* feature = polygon.GetFeature(i);
            if (!feature) continue;
            feature->staticLight = zRGBA(255, 255, 255, 255);
            feature->dynamicLight = zRGBA(255, 255, 255, 255);
            feature->texU = uv[i][0];
            feature->texV = uv[i][1];
        }
        material = new zCMaterial();
        material->SetColor(zRGBA(0, 0, 0, 255));
        material->SetAlphaBlendFunc(zRND_ALPHA_FUNC_BLEND);
    }
    ~zTScreenFX() {
        // The polygon lets go of the material before the reference is released, so it never points
        // at a material that may be gone.
        polygon.SetMaterial(nullptr);
        if (material) material->Release();
    }
    // A copy would hold the same material pointer and release its single reference a second time.
    zTScreenFX(const zTScreenFX&) = delete;
    zTScreenFX& operator=(const zTScreenFX&) = delete;
};

// Defined here because delete needs the complete type, which only this source file has.
void zCViewCamera::zTScreenFXDeleter::operator()(zTScreenFX* fx) const { delete fx; }

// Creates the polygon and material on first use, so a camera without screen effects never pays for
// them. A frame rate set earlier by SetFadeAniFPS is applied at that moment.
zCViewCamera::zTScreenFX& zCViewCamera::ScreenFX() {
    if (!screenFX) {
        screenFX.reset(new zTScreenFX());
        // Stored as frames per millisecond, to match the frame time passed to Advance: 25 frames
        // per second become 0.025.
        screenFX->material->texAniState.aniFPS = fadeAniFPS * 0.001f;
    }
    return *screenFX;
}

zCMaterial* zCViewCamera::GetScreenMaterial() { return ScreenFX().material; }

void zCViewCamera::SetFade(const zRGBA& color) {
    fadeRequested = true;
    fadeColor = color;
}

// Takes effect at once on the shared material, unlike the fade colour, which waits for
// FinishRender. An empty name removes the texture and leaves a plain coloured fade.
void zCViewCamera::SetFadeTexture(const zSTRING& name) {
    fadeTextureName = name;
    zCMaterial* material = GetScreenMaterial();
    if (name.IsEmpty()) {
        material->AssignTexture(nullptr);
        return;
    }
    zCTexture* texture = zCTexture::LoadByName(name, 0);
    material->AssignTexture(texture);
    // Gives back the reference from LoadByName; from here on the texture relies on the material to
    // keep it.
    if (texture) texture->Release();
}

// Before the material exists only the member is set, and ScreenFX picks it up later.
void zCViewCamera::SetFadeAniFPS(float framesPerSecond) {
    fadeAniFPS = framesPerSecond;
    if (screenFX) screenFX->material->texAniState.aniFPS = framesPerSecond * 0.001f;
}

void zCViewCamera::SetFadeBlendFunc(int blendFunc) { fadeBlendFunc = static_cast<uint8_t>(blendFunc); }

void zCViewCamera::SetCinemaBars(const zRGBA& color) {
    cinemaRequested = true;
    cinemaColor = color;
}

// Adds a shake whose force falls with the squared distance from the source. At half the radius d2
// / radiusSquared is 0.25, so 75 percent of the amplitude remains.
void zCViewCamera::AccumulateShake(const zVECTOR3& source, float radiusSquared, float durationMillis,
                                   const zVECTOR3& amplitude) {
    if (!cameraVob) return;
    const float d2 = (cameraVob->GetWorldPos() - source).LengthSquared();
    // Written as a negation so that a NaN distance also leaves. A radius of 0 leaves here too,
    // before the division below.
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
    // A running shake is merged, not replaced: the larger amplitude wins on each axis, and the
    // strength moves halfway to 1, for example from 0.4 to 0.7.
    shakeAmplitude = zVECTOR3(std::max(shakeAmplitude.x, scaled.x), std::max(shakeAmplitude.y, scaled.y),
                              std::max(shakeAmplitude.z, scaled.z));
    shakeStrength = (shakeStrength + 1.0f) * 0.5f;
    // The larger decay is the shorter duration: merging 2000 ms with 500 ms lets the rest fade at
    // the 500 ms rate.
    shakeDecay = std::max(shakeDecay, decay);
}

void zCViewCamera::ApplyShake() {
    if (shakeStrength <= 0.0f || !cameraVob) return;
    // The vertical offset changes sign on every call, so the camera jolts up and down in turn,
    // while x and z get random signs.
    const bool lower = shakeFlip != 0;
    shakeFlip = !shakeFlip;
    const float y = static_cast<float>(zRand()) * (1.0f / 32767.0f);
    const zVECTOR3 random(static_cast<float>(zRand()) * (2.0f / 32767.0f) - 1.0f, lower ? -y : y,
                          static_cast<float>(zRand()) * (2.0f / 32767.0f) - 1.0f);
    // Lowered before use: with a duration of 1000 ms and a 20 ms frame, 1.0 becomes 0.98. In the
    // last frame it reaches 0 and the shift below is zero, which is why FinishRender then has
    // nothing to restore.
    shakeStrength = std::max(0.0f, shakeStrength - ztimer.frameMillis * shakeDecay);
    const zVECTOR3 offset(shakeAmplitude.x * random.x, shakeAmplitude.y * random.y, shakeAmplitude.z * random.z);
    // Must be read before the shift, as FinishRender puts the vob back to exactly this point.
    shakeSavedPosition = cameraVob->GetWorldPos();
    cameraVob->ShiftWorldPos(offset * shakeStrength);
}

void zCViewCamera::FinishRender() {
    if (shakeStrength > 0.0f && cameraVob) cameraVob->SetWorldPos(shakeSavedPosition);
    const float x0 = viewportX0, y0 = viewportY0, x1 = viewportX1, y1 = viewportY1;
    constexpr float kDepth = 10000.0f;
    if (cinemaRequested) {
        cinemaRequested = false;
        // The alpha sets the height of the bars as well as their opacity. At 255 each bar takes 12
        // percent of the viewport, 72 of 600 pixels; at 128 about 36.
        const float h = cinemaColor.alpha / 255.0f * viewportHeightF * 0.12f;
        zCMaterial* material = GetScreenMaterial();
        material->SetColor(cinemaColor);
        material->SetAlphaBlendFunc(zRND_ALPHA_FUNC_BLEND);
        const zVECTOR3 top[4] = {zVECTOR3(x0, y0 + h, kDepth), zVECTOR3(x1 + 1, y0 + h, kDepth),
                                 zVECTOR3(x1 + 1, y0, kDepth), zVECTOR3(x0, y0, kDepth)};
        DrawScreenPolygon(top, 4, material);
        const zVECTOR3 bottom[4] = {zVECTOR3(x0, y1 + 1, kDepth), zVECTOR3(x1 + 1, y1 + 1, kDepth),
                                    zVECTOR3(x1 + 1, y1 - h, kDepth), zVECTOR3(x0, y1 - h, kDepth)};
        DrawScreenPolygon(bottom, 4, material);
    }
    if (fadeRequested) {
        fadeRequested = false;
        zCMaterial* material = GetScreenMaterial();
        zCTexture* texture = material->GetTexture();
        if (texture && texture->GetFrameCount(0) > 0 && material->texAniState.aniFPS > 0.0f) {
            const int frame = material->texAniState.Advance(texture->GetFrameCount(0), ztimer.frameMillis,
                                                            static_cast<uint32_t>(zCWorld::s_renderFrameStamp));
            if (frame >= 0) texture->SetActAniFrame(0, frame);
            texture->GetAniTexture();
        }
        // Set again even if unchanged, because the bars may just have left their own colour and
        // blending in the shared material.
        material->SetColor(fadeColor);
        material->SetAlphaBlendFunc(fadeBlendFunc);
        // Same corner order as the texture coordinates set in the constructor, so v = 1 lies on
        // the y1 edge.
        const zVECTOR3 quad[4] = {zVECTOR3(x0, y1, kDepth), zVECTOR3(x1, y1, kDepth), zVECTOR3(x1, y0, kDepth),
                                  zVECTOR3(x0, y0, kDepth)};
        DrawScreenPolygon(quad, 4, material);
    }
}

// Draws three or four screen-space corners with the shared polygon, which has only four vertices;
// other counts are refused.
void zCViewCamera::DrawScreenPolygon(const zVECTOR3* corners, int count, zCMaterial* material) {
    if (!corners || count < 3 || count > 4) return;
    zCPolygon& polygon = ScreenFX().polygon;
    if (!zrenderer) return;
    // Polygons queued so far go out under the old depth settings and before the overlay.
    zrenderer->FlushPolyQueue();
    for (int i = 0; i < count; ++i) {
        zCVertexTransform* transform = polygon.GetPolyVertex(i)->AcquireTransform();
        // Leaving here is harmless to later draws, since neither the polygon's count and material
        // nor the renderer's modes have been changed yet.
        if (!transform) return;
        transform->screenX = corners[i].x;
        transform->screenY = corners[i].y;
        transform->invZ = corners[i].z;
    }
    polygon.numVert = static_cast<uint8_t>(count);
    polygon.SetMaterial(material);
    polygon.UseUnclippedVerts();
    zrenderer->SetZBufferMode(0);
    zrenderer->EnableDepthWrite(0);
    zrenderer->RenderPoly(&polygon);
    // Sends out the overlay while the depth settings for it still hold; they go back to 1 right
    // after.
    zrenderer->FlushPolyQueue();
    zrenderer->SetZBufferMode(1);
    zrenderer->EnableDepthWrite(1);
    // Back to four vertices and no material, so a three-cornered draw does not shorten the next
    // one.
    polygon.numVert = 4;
    polygon.SetMaterial(nullptr);
    polygon.UseUnclippedVerts();
}
