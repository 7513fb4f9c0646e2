// zCViewCamera: the camera through which the world is drawn.
//
// It keeps the matrices between object, world and camera space (with small
// stacks), the projection from the near and far clip distances and two
// field-of-view angles, the pixel viewport of a bound 2-D view and the six
// frustum planes. Camera space has x right, y up and z forward; a point with
// z > 0 projects to (centerX + x scaleX / z, centerY - y scaleY / z). The
// camera's position and orientation come from its camera vob, whose
// object-to-world matrix is the camera-to-world matrix.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zColor.h"
#include "engine/foundation/zPlane.h"
#include "engine/foundation/zString.h"

#include <cstdint>
#include <memory>

class zCMaterial;
class zCViewBase;
struct zTAlignedBox3D;
class zCVob;
struct zTAlignedBox3D;

// A screen rectangle in pixels.
struct zTCamScreenRect {
    float x0, y0, x1, y1;
};

enum zTCam_ClipType : int {
    zCAM_CLIP_TRIV_IN = 0,  // inside every tested plane
    zCAM_CLIP_TRIV_OUT = 1,  // completely outside one plane
    zCAM_CLIP_CROSSING = 2,  // crosses at least one plane
};

enum zTCamTrafoType : int {
    zCAM_TRAFO_OBJECT_TO_WORLD = 0,
    zCAM_TRAFO_WORLD_TO_CAMERA = 1,
    zCAM_TRAFO_OBJECT_TO_CAMERA = 2,
    zCAM_TRAFO_CAMERA_TO_OBJECT = 3,  // read only
    zCAM_TRAFO_CAMERA_TO_WORLD = 4,   // read only
};

class zCViewCamera {
public:
    enum { FRUSTUM_PLANES = 6, MATRIX_STACK_DEPTH = 8 };

    zCViewCamera();
    ~zCViewCamera();
    zCViewCamera(const zCViewCamera&) = delete;
    zCViewCamera& operator=(const zCViewCamera&) = delete;

    // Becomes the active camera and hands its matrices and viewport to the
    // renderer; nothing without a camera vob.
    void MakeActive();

    void SetMatrixByKind(int kind, const zMATRIX4& matrix);
    const zMATRIX4& GetMatrixByKind(int kind) const;
    void PushMatrix(int kind);
    void PopMatrix(int kind);

    void RebuildProjection();
    static void BuildProjectionMatrix(zMATRIX4& out, float nearClip, float farClip, float fovXRad, float fovYRad);

    float GetFieldOfViewX() const;
    void GetFieldOfViewXY(float& x, float& y) const;
    void SetFieldOfViewX(float degrees);
    void SetFieldOfViewXY(float xDegrees, float yDegrees);

    void BindView(zCViewBase* view);
    zCViewBase* GetBoundView() const { return boundView; }
    void UpdateViewport();

    void ComputeFrustumPlanes();
    // Classifies a box (object space) against the planes whose bits are set
    // in the mask (bit i: plane i; 63 tests all). Bits of planes the box is
    // completely inside are cleared; the result is a zTCam_ClipType.
    int ClassifyBoxInFrustum(const zTAlignedBox3D& box, int& clipMask) const;
    // Whether the box (object space) may cover the screen rectangle: 1
    // visible, 0 not. A box less than 2 units in front of the camera counts
    // as visible.
    int IsBoxInScreenRect(const zTAlignedBox3D& box, const zTCamScreenRect& rect) const;
    // As above, then also against the projected corners of the box.
    int IsBoxInScreenRectPrecise(const zTAlignedBox3D& box, const zTCamScreenRect& rect) const;
    // Screen position of a camera-space point (z > 0).
    void ProjectToScreen(const zVECTOR3& cameraPoint, float& x, float& y) const {
        const float inv = 1.0f / cameraPoint.z;
        x = centerX + cameraPoint.x * scaleX * inv;
        y = centerY - cameraPoint.y * scaleY * inv;
    }
    void SetFarClipDistance(float distance);
    float GetFarClipDistance() const { return farClipZ; }
    float GetNearClipDistance() const { return nearClipZ; }

    void SetCameraVob(zCVob* vob) { cameraVob = vob; }
    zCVob* GetCameraVob() const { return cameraVob; }

    // The near clip distance for an [ENGINE] ZNEARVALUE setting (-1: from the
    // renderer's depth-buffer bits, else clamped to 0.1 .. 100).
    static float NearClipFor(float setting, int depthBufferBits);
    // The ZNEARVALUE setting that new cameras use when no option object
    // exists (with one, [ENGINE] ZNEARVALUE is read).
    static void SetNearValueSetting(float setting) { nearValueSetting = setting; }

    // Frustum: plane i holds the points with normal . p >= distance inside.
    // Planes 0 to 3 are the sides, 4 the far plane, 5 the eye plane.
    zTPlane3D frustumPlanes[FRUSTUM_PLANES];
    uint8_t planeSignBits[FRUSTUM_PLANES];  // 1 x >= 0, 2 y >= 0, 4 z >= 0

    int32_t viewportX = 0, viewportY = 0, viewportWidth = 0, viewportHeight = 0;
    float viewportX0 = 0, viewportY0 = 0, viewportX1 = 0, viewportY1 = 0;
    float viewportWidthF = 0, viewportHeightF = 0, viewportWidthM1 = 0, viewportHeightM1 = 0;
    float centerX = 0, centerY = 0;

    zMATRIX4 objectToCamera;
    zMATRIX4 cameraToObject;
    zMATRIX4 worldToCamera;
    zMATRIX4 cameraToWorld;
    zMATRIX4 objectToWorld;
    zMATRIX4 projection;

    float scaleX = 0, scaleY = 0, invScaleX = 0, invScaleY = 0;
    float fovX = 0, fovY = 0;  // radians
    float sinAX = 0, cosAX = 0, sinAY = 0, cosAY = 0;

    // The camera currently drawn through, null when none.
    static zCViewCamera* activeCam;
    // The active camera's position in the space of the object being drawn.
    static zVECTOR3 activeCamPos;

private:
    // Steps 1 to 5 shared by both screen tests: 1 visible, 0 not, -1 go on.
    int ScreenRectPrecheck(const zTAlignedBox3D& box, const zTCamScreenRect& rect, zVECTOR3& c, float& scx, float& scy,
                           float& r) const;
    struct MatrixStack {
        int32_t count;
        zMATRIX4 matrices[MATRIX_STACK_DEPTH];
    };
    MatrixStack* StackForKind(int kind);
    void ComputeFarPlanes(bool withEyePlane);
    void RefreshActiveCamPos();

    zCViewBase* boundView = nullptr;
    MatrixStack stacks[3];  // kinds 1, 0 and 2
    float farClipZ = 4000.0f;
    float nearClipZ = 0.0f;
    zCVob* cameraVob = nullptr;  // not counted

    static float nearValueSetting;

public:

    // ---- screen effects and shake (zCameraFX.cpp) -------------------------------------
    // Fade and cinema bars are one-frame requests, set anew by their
    // requester every frame; FinishRender consumes them. A shake moves the
    // camera vob for the time of one world render.
    void SetFade(const zRGBA& color);
    void SetFadeTexture(const zSTRING& name);
    void SetFadeAniFPS(float framesPerSecond);
    void SetFadeBlendFunc(int blendFunc);
    void SetCinemaBars(const zRGBA& color);
    // A shake from a source within the squared radius, scaled down with the
    // distance, merged with a running one.
    void AccumulateShake(const zVECTOR3& source, float radiusSquared, float durationMillis, const zVECTOR3& amplitude);
    // Before the world is drawn: moves the camera vob by the decaying shake.
    void ApplyShake();
    // After the world is drawn: the camera vob back in place, the frame's
    // fade and bar requests consumed.
    void FinishRender();
    // Draws a polygon of `count` (3 or 4) screen corners over everything
    // drawn so far: x and y in pixels, z the reciprocal depth.
    void DrawScreenPolygon(const zVECTOR3* corners, int count, zCMaterial* material);
    // The material fades and bars are drawn with (made on first use).
    zCMaterial* GetScreenMaterial();

    bool IsFadeRequested() const { return fadeRequested; }
    const zRGBA& GetFadeColor() const { return fadeColor; }
    const zSTRING& GetFadeTextureName() const { return fadeTextureName; }
    float GetFadeAniFPS() const { return fadeAniFPS; }
    int GetFadeBlendFunc() const { return fadeBlendFunc; }
    bool IsCinemaRequested() const { return cinemaRequested; }
    const zRGBA& GetCinemaColor() const { return cinemaColor; }
    float GetShakeStrength() const { return shakeStrength; }
    const zVECTOR3& GetShakeAmplitude() const { return shakeAmplitude; }

private:
    int32_t shakeFlip = 0;
    float shakeStrength = 0.0f;
    zVECTOR3 shakeAmplitude{0, 0, 0};
    zVECTOR3 shakeSavedPosition{0, 0, 0};
    float shakeDecay = 0.0f;  // strength per millisecond
    bool fadeRequested = false;
    zRGBA fadeColor{0, 0, 0, 255};
    zSTRING fadeTextureName;
    float fadeAniFPS = 0.0f;
    uint8_t fadeBlendFunc = 2;  // BLEND
    bool cinemaRequested = false;
    zRGBA cinemaColor{0, 0, 0, 255};

public:
    // Sets the near clipping distance; the caller rebuilds the projection.
    void SetNearClipDistance(float distance) { nearClipZ = distance; }

private:
    // The screen polygon and material of fades and bars, made on first use.
    struct zTScreenFX;
    struct zTScreenFXDeleter {
        void operator()(zTScreenFX* fx) const;
    };
    std::unique_ptr<zTScreenFX, zTScreenFXDeleter> screenFX;
    zTScreenFX& ScreenFX();
};
