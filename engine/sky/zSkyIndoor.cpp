// The middle sky class (underwater mode, screen blend, background) and the
// indoor sky.
#include "engine/audio/zSound.h"
#include "engine/foundation/zMathTable.h"
#include "engine/foundation/zRand.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/render/zCamera.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zTexture.h"
#include "engine/render/zViewBase.h"
#include "engine/sky/zSky.h"
#include "engine/world/zVob.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

zCLASS_DEFINITION(zCUnderwaterPFX, zCParticleFX, 0, 0);
zCLASS_DEFINITION_ABSTRACT(zCSkyControler_Mid, zCSkyControler, 0, 0);
zCLASS_DEFINITION(zCSkyControler_Indoor, zCSkyControler_Mid, 0, 0);

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
// Depth of the screen blend polygon.
constexpr float kBlendDepth = 10000.0f;

// Prefers the position of the camera's vob and falls back on the camera matrix. Without an active
// camera the origin is returned, so callers need no check of their own.
zVECTOR3 CameraPosition() {
    zCViewCamera* camera = zCViewCamera::activeCam;
    if (!camera) return zVECTOR3(0, 0, 0);
    return camera->GetCameraVob() ? camera->GetCameraVob()->GetWorldPos() : camera->cameraToWorld.GetPosition();
}

// The cheap length: 15/16 of the largest component plus 3/8 of the others.
float LengthEstimate(const zVECTOR3& v) {
    const float ax = std::fabs(v.x), ay = std::fabs(v.y), az = std::fabs(v.z);
    const float m = std::max({ax, ay, az});
    // No square root is needed. For (3, 4, 0) this gives 3.75 + 1.125 = 4.875 where the true
    // length is 5; a vector along one axis comes out 1/16 short.
    return m * 15.0f / 16.0f + (ax + ay + az - m) * 3.0f / 8.0f;
}

}  // namespace

// ---- the underwater effect ---------------------------------------------------------------

void zCUnderwaterPFX::JitterSizes() {
    // Scales each particle by a random factor between 0.5 and 1.5, the same for both sides so that
    // its proportions stay. The factor multiplies the current size, so this belongs once after
    // each emission; a second call would compound it.
    for (zTPFXParticle* p = GetFirstParticle(); p; p = p->next) {
        const float x = (static_cast<float>(zRand()) - 16383.5f) / 16383.5f * 0.5f;
        p->size[0] *= 1.0f + x;
        p->size[1] *= 1.0f + x;
    }
}

// Keeps one set of particles around the moving camera instead of emitting new ones: those left
// behind are carried over to the side the camera is heading for.
void zCUnderwaterPFX::MoveParticlesWithCamera() {
    const float radius = GetEmitter()->shapeRadius;
    const float k = radius != 0.0f ? 1.0f / radius : 1.0f;
    const zVECTOR3 c = CameraPosition();
    const zVECTOR3 m = c - lastCameraPos;
    const float m2 = m.LengthSquared();
    // Unit direction of the camera's movement since the last call. A camera at rest gives the zero
    // vector, which avoids the inverse root of 0 and switches the mirroring below off.
    const zVECTOR3 u = m2 > 0.0f ? m * FastInverseSqrt(m2) : zVECTOR3(0, 0, 0);
    // Four slow drift vectors are shared by all particles. The angle grows by 1 in 7 seconds, and
    // each component stays within 0.1 per call.
    const float h = ztimer.totalMillis / 7000.0f;
    zVECTOR3 offsets[4];
    for (int i = 0; i < 4; ++i) {
        const float fi = static_cast<float>(i);
        offsets[i] = zVECTOR3(std::sin(h + fi), std::sin(h + 1 + fi), std::sin(h + 2 + fi)) * 0.1f;
    }
    for (zTPFXParticle* p = GetFirstParticle(); p; p = p->next) {
        // The rounded size picks the drift vector, so a particle keeps its group as long as its
        // size stays: 6.4 rounds to 6, and 6 & 3 is 2.
        const int j = static_cast<int>(std::lround(p->size[0])) & 3;
        p->position += offsets[j];
        zVECTOR3 d = p->position - c;
        float e = LengthEstimate(d);
        // Opacity falls in a straight line from 255 at the camera to 0 at the emitter's radius;
        // below 0 therefore means outside the sphere.
        p->alpha = (1.0f - e * k) * 255.0f;
        if (p->alpha < 0.0f) {
            p->alpha = 10.0f;
            // Mirrors the particle along the movement: one lying 100 behind the camera is pushed
            // forward by 194 and ends 94 ahead, just inside the sphere. It comes back with the
            // faint alpha of 10, not at full strength.
            p->position += u * (std::fabs(u * d) * 1.94f);
            d = p->position - c;
            e = LengthEstimate(d);
            if (e > radius && e > 0.0f) p->position = c + d / e * radius;
        }
        p->worldPosition = p->position;
    }
    // Base of the next call's movement. CreateUnderwaterEffect and RenderAfterWorld also set it
    // when they emit, so that a new set does not start with one huge step.
    lastCameraPos = c;
}

// The particles must follow the camera before the base class draws them, otherwise they would
// trail it by a frame.
bool zCUnderwaterPFX::Render(zTRenderContext& renderContext) {
    MoveParticlesWithCamera();
    return zCParticleFX::Render(renderContext);
}

// ---- the middle class --------------------------------------------------------------------

zCSkyControler_Mid::zCSkyControler_Mid() { InitScreenBlend(); }

// The blend polygon belongs to the blend mesh, so its pointer is only cleared while the vob, the
// mesh and the texture each give back a reference.
zCSkyControler_Mid::~zCSkyControler_Mid() {
    if (underwaterVob) underwaterVob->Release();
    underwaterVob = nullptr;
    if (screenBlendMesh) screenBlendMesh->Release();
    screenBlendMesh = nullptr;
    screenBlendPoly = nullptr;
    if (backgroundTexture) backgroundTexture->Release();
    backgroundTexture = nullptr;
}

zCUnderwaterPFX* zCSkyControler_Mid::GetUnderwaterEffect() const {
    return underwaterVob ? zDYNAMIC_CAST<zCUnderwaterPFX>(underwaterVob->GetVisual()) : nullptr;
}

// Acts only on a change of mode. A repeated switch-on would otherwise save the already swaying
// view angles as the ones to return to.
void zCSkyControler_Mid::SetUnderwaterMode(int on) {
    if (on == underwater) return;
    underwater = on;
    zCViewCamera* camera = zCViewCamera::activeCam;
    if (!camera) return;
    if (on) {
        underwaterStartTime = ztimer.totalMillis;
        camera->GetFieldOfViewXY(savedFovX, savedFovY);
        if (g_soundSystem) g_soundSystem->SetOcclusionLevel(0.9f);
    } else {
        camera->SetFieldOfViewXY(savedFovX, savedFovY);
        if (g_soundSystem) g_soundSystem->SetOcclusionLevel(0.0f);
    }
}

// Sways the view angles under water around the saved ones. The sway starts strong at the dive and
// settles within two seconds.
void zCSkyControler_Mid::RenderBeforeWorld() {
    zCViewCamera* camera = zCViewCamera::activeCam;
    if (!underwater || !camera) return;
    const float t = ztimer.totalMillis - underwaterStartTime;
    // Runs from 1 to 0 over 2000 ms. The amplitude A thereby sinks from 53 to 5 and the speed
    // factor B from 2.05 to 1.05; halfway, at 1000 ms, a is about 0.29 and A about 19.
    const float d = std::max(0.0f, 1.0f - 0.0005f * t);
    const float a = 1.0f - zTableCos(d * kPi / 2);
    const float A = 48.0f * a + 5.0f;
    const float B = a + 1.05f;
    const float x = savedFovX + A * std::sin(B * (0.001f * t + kPi));
    const float y = savedFovY + 0.75f * A * std::sin(B * (0.0006f * t + 3.0f * kPi / 2));
    camera->SetFieldOfViewXY(x, y);
    camera->MakeActive();
}

// Resets the area behind the world in one of three ways: a clear for a full viewport, the bound
// view's own depth fill, or a quad over the smaller viewport.
void zCSkyControler_Mid::DrawBackground(zRGBA color) {
    zCViewCamera* camera = zCViewCamera::activeCam;
    if (!zrenderer) return;
    // A missing camera counts as a full viewport, so the code after this branch can use the camera
    // without a check.
    const bool full = !camera || (camera->viewportWidth >= zrenderer->screenWidth &&
                                  camera->viewportHeight >= zrenderer->screenHeight);
    if (full) {
        zrenderer->Vid_Clear(color, GetFillBackground() == 1 ? 3 : 2);
        return;
    }
    // A smaller viewport: a quad over it at the camera's far clip depth
    // resets the depth there; without filling it leaves the colour as it is,
    // which is what the camera's view does for its own area.
    if (!GetFillBackground())
        if (const zCViewBase* view = camera->GetBoundView()) {
            view->FillDepthArea();
            return;
        }
    const int blend = zrenderer->GetBlendFunc();
    const int compare = zrenderer->GetDepthCompare();
    // The quad's corners are black with alpha 0. Added to the picture they change no colour, yet
    // the quad still covers the depth.
    if (!GetFillBackground()) zrenderer->SetBlendFunc(zRND_ALPHA_FUNC_ADD);
    // Every pixel must pass, since the quad lies farther away than the depths it is to replace.
    zrenderer->SetDepthCompare(zRND_ZBUFFER_CMP_ALWAYS);
    if (!backgroundTexture) backgroundTexture = zCTexture::LoadByName("DEFAULT.TGA", 0);
    const float x0 = static_cast<float>(camera->viewportX);
    const float y0 = static_cast<float>(camera->viewportY);
    const float x1 = x0 + static_cast<float>(camera->viewportWidth);
    const float y1 = y0 + static_cast<float>(camera->viewportHeight);
    // A screen polygon's z is a camera-space depth; past the farthest one
    // the quad would be clipped away.
    const float z = std::min(camera->GetFarClipDistance(), zCRenderer::kFarthestScreenDepth);
    zTRndScreenVertex v[4] = {{x0, y0, z, 0, 0, zRGBA(0, 0, 0, 0)},
                              {x1, y0, z, 0, 0, zRGBA(0, 0, 0, 0)},
                              {x1, y1, z, 0, 0, zRGBA(0, 0, 0, 0)},
                              {x0, y1, z, 0, 0, zRGBA(0, 0, 0, 0)}};
    zrenderer->RenderScreenPoly(backgroundTexture, v, 4);
    zrenderer->SetDepthCompare(compare);
    zrenderer->SetBlendFunc(blend);
}

// The scaled value is cut to a whole number and not limited here; DrawScreenBlend skips values
// below 10 and uses the low byte of the others.
void zCSkyControler_Mid::SetScreenBlendIntensity(int intensity) {
    screenBlendAlpha = static_cast<int>(static_cast<float>(intensity) * s_sunMaxScreenBlendScale);
}

// Can be called again: the previous mesh is released first. The polygon holds the material
// afterwards, so the reference from its creation is given back.
void zCSkyControler_Mid::InitScreenBlend() {
    if (screenBlendMesh) screenBlendMesh->Release();
    screenBlendMesh = zCMesh::MakeQuad(false);
    screenBlendPoly = screenBlendMesh->Poly(0);
    auto* material = new zCMaterial();
    screenBlendPoly->SetMaterial(material);
    material->Release();
    screenBlendMesh->FillStaticLight(zRGBA(255, 255, 255, 255));
    screenBlendMesh->FillDynamicLight(zRGBA(255, 255, 255, 255));
    screenBlendAlpha = 0;
    screenBlendColor = zRGBA(200, 200, 200, 255);
    screenBlendFunc = zRND_ALPHA_FUNC_ADD;
}

// Lays one colour over the whole viewport and tells whether it did. Water takes precedence over
// the glare colour and uses a constant alpha of 170.
bool zCSkyControler_Mid::DrawScreenBlend() {
    zCViewCamera* camera = zCViewCamera::activeCam;
    if (!camera || !zrenderer || !screenBlendPoly) return false;
    zRGBA color;
    int func;
    if (underwater) {
        color = underwaterColor;
        color.alpha = 170;
        func = zRND_ALPHA_FUNC_BLEND;
    } else {
        if (screenBlendAlpha < 10) return false;
        color = screenBlendColor;
        color.alpha = static_cast<uint8_t>(screenBlendAlpha & 255);
        func = screenBlendFunc;
    }
    zCMaterial* material = screenBlendPoly->GetMaterial();
    material->SetColor(color);
    material->SetAlphaBlendFunc(func);
    // What is still queued has to be drawn first, or it would land on top of the tint.
    zrenderer->FlushPolyQueue();
    const float xs[4] = {camera->viewportX0, camera->viewportX1, camera->viewportX1, camera->viewportX0};
    const float ys[4] = {camera->viewportY0, camera->viewportY0, camera->viewportY1, camera->viewportY1};
    for (int k = 0; k < screenBlendPoly->GetNumVertices() && k < 4; ++k) {
        // The corners are written straight into the transforms as screen positions, running around
        // the viewport from (X0, Y0). No projection takes place, so the inverse depth must be set
        // to match the depth by hand.
        zCVertexTransform* t = screenBlendPoly->GetPolyVertex(k)->AcquireTransform();
        t->screenX = xs[k];
        t->screenY = ys[k];
        t->camPos = zVECTOR3(0, 0, kBlendDepth);
        t->invZ = 1.0f / kBlendDepth;
    }
    screenBlendPoly->UseUnclippedVerts();
    const int compare = zrenderer->GetDepthCompare();
    const int write = zrenderer->IsDepthWriteEnabled();
    zrenderer->SetDepthCompare(zRND_ZBUFFER_CMP_ALWAYS);
    zrenderer->EnableDepthWrite(0);
    // The tint lies over everything drawn so far: it needs no sorting and
    // goes through the unsorted list, drawn at once. The flush of the sorted
    // queue after it sets the renderer's states back.
    zrenderer->QueueAlphaPoly(screenBlendPoly);
    zrenderer->FlushAlphaPolyQueue();
    zrenderer->FlushPolyQueue();
    zrenderer->SetDepthCompare(compare);
    zrenderer->EnableDepthWrite(write);
    return true;
}

// Builds a vob that neither collides nor gets saved, with the particle effect as its visual. The
// vob keeps the effect, so the local reference is released at the end.
void zCSkyControler_Mid::CreateUnderwaterEffect() {
    if (underwaterVob) underwaterVob->Release();
    underwaterVob = new zCVob();
    underwaterVob->SetCollDetStat(false);
    underwaterVob->SetCollDetDyn(false);
    underwaterVob->SetDontWriteIntoArchive(true);
    auto* fx = new zCUnderwaterPFX();
    underwaterVob->SetVisual(fx);
    fx->SetBBox(zTAlignedBox3D(zVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX), zVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX)));
    // Out of the water the particles are released and later emitted anew, so the effect has to
    // outlive an empty state.
    fx->SetKeepAliveWhenEmpty(true);
    fx->AssignEmitterByName("ZUNDERWATER", 0);
    fx->EmitParticles();
    fx->lastCameraPos = CameraPosition();
    fx->JitterSizes();
    fx->Release();
}

// Creates the effect on the first dive, keeps it at the camera while under water and empties it
// afterwards. The tint comes last, over world and particles.
void zCSkyControler_Mid::RenderAfterWorld(int) {
    if (underwater) {
        if (!underwaterVob) CreateUnderwaterEffect();
        zCUnderwaterPFX* fx = GetUnderwaterEffect();
        const zVECTOR3 c = CameraPosition();
        if (fx && fx->GetEmitter()) {
            // The dirt floats within the sphere's cube around the vob.
            const float reach = 1.4142f * fx->GetEmitter()->shapeRadius;
            const zVECTOR3 at = underwaterVob->GetWorldPos(), half(reach, reach, reach);
            underwaterVob->AssignWorldBBox(zTAlignedBox3D(at - half, at + half));
        }
        underwaterVob->SetWorldPos(c);
        if (fx) {
            // After an earlier surfacing the effect is empty and is filled again here, with fresh
            // sizes and the present camera position as its base.
            if (!fx->GetFirstParticle()) {
                fx->EmitParticles();
                fx->lastCameraPos = c;
                fx->JitterSizes();
            }
            if (zCViewCamera::activeCam) zCViewCamera::activeCam->MakeActive();
            zTRenderContext context;
            context.vob = underwaterVob;
            context.cam = zCViewCamera::activeCam;
            fx->Render(context);
            if (zrenderer) zrenderer->FlushPolyQueue();
        }
    } else if (zCUnderwaterPFX* fx = GetUnderwaterEffect()) {
        if (fx->GetFirstParticle()) fx->ReleaseParticles();
    }
    DrawScreenBlend();
}

// ---- the indoor sky ----------------------------------------------------------------------

zCSkyControler_Indoor::zCSkyControler_Indoor() { backgroundColor = zRGBA(0, 0, 0, 255); }

void zCSkyControler_Indoor::SetTimeOfDay(float t) {
    // Into 0..1 (a whole day more keeps 1.0 as 1.0); a value that is no
    // number counts as noon.
    if (!std::isfinite(t)) t = 0.0f;
    // 1.25 becomes 0.25 and 2.0 becomes 1.0; below, -0.25 becomes 0.75.
    if (t > 1.0f) t -= std::ceil(t - 1.0f);
    if (t < 0.0f) t += std::ceil(-t);
    timeOfDay = t;
    ApplyRelightRule(t);
}

void zCSkyControler_Indoor::SetFarPlaneScale(float scale) { farPlaneScale = std::clamp(scale, 0.0f, 4.0f); }

// The base class goes first because it sets the swaying view. The far clip distance has to be set
// before DrawBackground, which places its quad at that depth.
void zCSkyControler_Indoor::RenderBeforeWorld() {
    zCSkyControler_Mid::RenderBeforeWorld();
    float farZ = farPlaneScale * farPlane;
    zRGBA color = backgroundColor;
    float fogNear = 0.25f * farZ;
    if (underwater) {
        color = underwaterColor;
        farZ = underwaterFarPlane;
        fogNear = 0.0f;
    }
    if (zCViewCamera* camera = zCViewCamera::activeCam) camera->SetFarClipDistance(farZ);
    if (zrenderer) {
        // The fog is complete 500 units before the far clip distance, so geometry disappears in
        // the fog colour before it is cut off.
        zrenderer->SetFogDistances(fogNear, farZ - 500.0f, 0);
        zrenderer->SetFogRGB(color);
    }
    DrawBackground(color);
}
