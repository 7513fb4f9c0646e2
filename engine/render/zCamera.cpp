/*
 * Derives the projection, the pixel scales and the frustum planes from a camera's matrices, angles
 * and viewport, and hands transforms and viewport to the renderer. MakeActive starts from the
 * camera vob's matrix; after that SetMatrixByKind, which PopMatrix also uses, replaces one matrix
 * and re-derives what depends on it. A changed view rectangle runs from UpdateViewport through
 * SetFieldOfViewXY to RebuildProjection, and the planes follow last because they use the sines and
 * cosines set there. The box tests only read this state, so it has to be current before they run.
 */
#include "engine/render/zCamera.h"

#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zViewBase.h"
#include "engine/spatial/zBBox3D.h"
#include "engine/world/zVob.h"

#include <algorithm>
#include <cmath>

zCViewCamera* zCViewCamera::activeCam = nullptr;
zVECTOR3 zCViewCamera::activeCamPos(0.0f, 0.0f, 0.0f);
float zCViewCamera::nearValueSetting = -1.0f;

namespace {

constexpr float kRad2Deg = 57.295776f;

// One bit per axis, set when the component is not negative, so (0.7, 0, -0.7) gives 1 + 2 = 3.
// ClassifyBoxInFrustum picks box corners by these bits, so they must be renewed with each normal.
uint8_t SignBits(const zVECTOR3& n) {
    return static_cast<uint8_t>((n.x >= 0.0f ? 1 : 0) | (n.y >= 0.0f ? 2 : 0) | (n.z >= 0.0f ? 4 : 0));
}

}  // namespace

float zCViewCamera::NearClipFor(float setting, int depthBufferBits) {
    if (setting != -1.0f) {
        // Only exactly -1 selects the table below; other values are clamped, so 500 gives 100 and
        // -2 gives 0.1.
        ClampValue(setting, 0.1f, 100.0f);
        return setting;
    }
    switch (depthBufferBits) {
    case 24: return 20.0f;
    case 32: return 10.0f;
    case -16:
    case -24:
    case -32: return 1.0f;
    // Also reached with 0, which the constructor passes when there is no renderer.
    default: return 35.0f;
    }
}

zCViewCamera::zCViewCamera() {
    for (MatrixStack& s : stacks) s.count = 0;
    const float setting = zoptions ? zoptions->GetFloat("ENGINE", "ZNEARVALUE", -1.0f) : nearValueSetting;
    nearClipZ = NearClipFor(setting, zrenderer ? zrenderer->QueryCapability(zRND_CAP_DEPTH_BUFFER_BITS) : 0);
    objectToCamera = cameraToObject = worldToCamera = cameraToWorld = objectToWorld = projection = zMATRIX4::Identity;
    for (int i = 0; i < FRUSTUM_PLANES; ++i) {
        frustumPlanes[i].distance = 0.0f;
        frustumPlanes[i].normal = zVECTOR3(0.0f, 0.0f, 0.0f);
        planeSignBits[i] = 0;
    }
    // The viewport is still empty here, so this only stores the angles, 90 and about 67.5 degrees;
    // the scales stay 0 and the projection stays the identity.
    SetFieldOfViewX(90.0f);
}

// View and vob are not owned and are only forgotten. The static pointer is cleared so that it does
// not outlive the camera.
zCViewCamera::~zCViewCamera() {
    boundView = nullptr;
    cameraVob = nullptr;
    if (activeCam == this) activeCam = nullptr;
}

// Reads the active camera, which need not be the one whose matrix has just changed. With none
// active the last position stays.
void zCViewCamera::RefreshActiveCamPos() {
    if (activeCam) activeCamPos = activeCam->cameraToObject.GetPosition();
}

void zCViewCamera::MakeActive() {
    if (!cameraVob) return;
    activeCam = this;
    // The object matrix starts as the identity, so object space equals world space and both pairs
    // of matrices are the same.
    cameraToWorld = cameraToObject = cameraVob->trafoOSToWS;
    worldToCamera = objectToCamera = cameraToWorld.InverseRigid();
    objectToWorld = zMATRIX4::Identity;
    activeCamPos = cameraToWorld.GetPosition();
    ComputeFrustumPlanes();
    if (zrenderer) {
        // The matrices here apply to column vectors, while the renderer gets the world transform
        // transposed. The projection is already built in that transposed layout and is passed as
        // it is.
        const zMATRIX4 world = objectToCamera.GetTransposed();
        zrenderer->SetTransform(zRND_TRAFO_WORLD, &world);
        zrenderer->SetTransform(zRND_TRAFO_PROJECTION, &projection);
        zrenderer->SetViewport(viewportX, viewportY, viewportWidth, viewportHeight);
    }
}

void zCViewCamera::SetMatrixByKind(int kind, const zMATRIX4& m) {
    switch (kind) {
    case zCAM_TRAFO_OBJECT_TO_WORLD:
        objectToWorld = m;
        objectToCamera = worldToCamera * objectToWorld;
        break;
    case zCAM_TRAFO_WORLD_TO_CAMERA:
        worldToCamera = m;
        cameraToWorld = m.InverseRigid();
        objectToCamera = worldToCamera * objectToWorld;
        break;
    // Leaves the other two matrices alone, so this one need not be their product. Setting either
    // of them later overwrites it.
    case zCAM_TRAFO_OBJECT_TO_CAMERA: objectToCamera = m; break;
    default: break;
    }
    // Comes before the next two calls, which read the new cameraToObject.
    cameraToObject = objectToCamera.InverseRigid();
    RefreshActiveCamPos();
    ComputeFrustumPlanes();
    if (zrenderer) {
        const zMATRIX4 world = objectToCamera.GetTransposed();
        zrenderer->SetTransform(zRND_TRAFO_WORLD, &world);
    }
}

const zMATRIX4& zCViewCamera::GetMatrixByKind(int kind) const {
    switch (kind) {
    case zCAM_TRAFO_OBJECT_TO_WORLD: return objectToWorld;
    case zCAM_TRAFO_WORLD_TO_CAMERA: return worldToCamera;
    case zCAM_TRAFO_CAMERA_TO_OBJECT: return cameraToObject;
    case zCAM_TRAFO_CAMERA_TO_WORLD: return cameraToWorld;
    default: return objectToCamera;
    }
}

zCViewCamera::MatrixStack* zCViewCamera::StackForKind(int kind) {
    switch (kind) {
    case zCAM_TRAFO_WORLD_TO_CAMERA: return &stacks[0];
    case zCAM_TRAFO_OBJECT_TO_WORLD: return &stacks[1];
    case zCAM_TRAFO_OBJECT_TO_CAMERA: return &stacks[2];
    // Read-only and unknown kinds have no stack, so pushing or popping them does nothing.
    default: return nullptr;
    }
}

void zCViewCamera::PushMatrix(int kind) {
    MatrixStack* stack = StackForKind(kind);
    if (!stack) return;
    // A push beyond the depth would write past the stack: refused.
    if (stack->count >= MATRIX_STACK_DEPTH) {
        zERR_FAULT("D: CAM: PushMatrix: matrix stack is full");
        return;
    }
    stack->matrices[stack->count++] = GetMatrixByKind(kind);
}

void zCViewCamera::PopMatrix(int kind) {
    MatrixStack* stack = StackForKind(kind);
    if (!stack) return;
    if (stack->count <= 0) {
        zERR_FAULT("D: CAM: PopMatrix: matrix stack is empty");
        return;
    }
    const zMATRIX4 m = stack->matrices[--stack->count];
    // Goes through the setter so that inverses, planes and renderer follow. Popping one of the
    // other two kinds recomputes objectToCamera, so a directly set one has to be popped last.
    SetMatrixByKind(kind, m);
}

// Maps camera depth to 0 at the near and 1 at the far distance after division by w, which is z.
// With 10 and 4000, q is 4000 / 3990: z = 10 gives 0, and z = 4000 gives 3990 q / 4000 = 1. The
// two distances must differ, or q divides by zero.
void zCViewCamera::BuildProjectionMatrix(zMATRIX4& out, float nearClip, float farClip, float fovXRad, float fovYRad) {
    out = zMATRIX4::Identity;
    const float q = farClip / (farClip - nearClip);
    out.m[0][0] = 1.0f / std::tan(fovXRad * 0.5f);
    out.m[1][1] = 1.0f / std::tan(fovYRad * 0.5f);
    out.m[2][2] = q;
    out.m[3][2] = -nearClip * q;
    out.m[2][3] = 1.0f;
    out.m[3][3] = 0.0f;
}

void zCViewCamera::RebuildProjection() {
    BuildProjectionMatrix(projection, nearClipZ, farClipZ, fovX, fovY);
    if (zrenderer) zrenderer->SetTransform(zRND_TRAFO_PROJECTION, &projection);
}

float zCViewCamera::GetFieldOfViewX() const { return fovX * kRad2Deg; }

void zCViewCamera::GetFieldOfViewXY(float& x, float& y) const {
    x = fovX * kRad2Deg;
    y = fovY * kRad2Deg;
}

void zCViewCamera::SetFieldOfViewX(float degrees) {
    // Scales the angle itself by height / width, not its tangent: 90 degrees at 800 x 600 gives
    // 67.5. Without a viewport a ratio of about 3 / 4 stands in.
    const float y = viewportWidth == 0
                        ? degrees * 0.7500188f
                        : degrees * static_cast<float>(viewportHeight) / static_cast<float>(viewportWidth);
    SetFieldOfViewXY(degrees, y);
}

void zCViewCamera::SetFieldOfViewXY(float xDegrees, float yDegrees) {
    fovX = xDegrees * zDEG2RAD;
    fovY = yDegrees * zDEG2RAD;
    // With a width of 0 the scales would be 0 and their inverses infinite.
    if (viewportWidth == 0) return;
    const float width = static_cast<float>(viewportWidth), height = static_cast<float>(viewportHeight);
    // Pixels per unit of x / z: 800 pixels at 90 degrees give 400, so a point with x = z lands on
    // the right edge.
    scaleX = width * 0.5f / std::tan(fovX * 0.5f);
    scaleY = height * 0.5f / std::tan(fovY * 0.5f);
    invScaleX = 1.0f / scaleX;
    invScaleY = 1.0f / scaleY;
    // This is 90 degrees minus half the field of view, 60 for a field of 60. Its sine and cosine
    // are the components of the side planes' normals.
    const float aY = std::atan2(2.0f * scaleY / height, 1.0f);
    const float aX = std::atan2(2.0f * scaleX / width, 1.0f);
    sinAY = std::sin(aY);
    cosAY = std::cos(aY);
    sinAX = std::sin(aX);
    cosAX = std::cos(aX);
    RebuildProjection();
}

void zCViewCamera::BindView(zCViewBase* view) {
    boundView = view;
    UpdateViewport();
}

void zCViewCamera::UpdateViewport() {
    if (!boundView) return;
    int x, y, w, h;
    boundView->GetPixelRect(x, y, w, h);
    if (x == viewportX && y == viewportY && w == viewportWidth && h == viewportHeight) return;
    viewportX = x;
    viewportY = y;
    viewportWidth = w;
    viewportHeight = h;
    viewportX0 = static_cast<float>(x);
    viewportY0 = static_cast<float>(y);
    // Last pixel inside: x = 0 and w = 800 give 799, while the centre below uses the full width
    // and gives 400.
    viewportX1 = static_cast<float>(x + w - 1);
    viewportY1 = static_cast<float>(y + h - 1);
    viewportWidthF = static_cast<float>(w);
    viewportHeightF = static_cast<float>(h);
    viewportWidthM1 = static_cast<float>(w - 1);
    viewportHeightM1 = static_cast<float>(h - 1);
    centerX = static_cast<float>(x) + static_cast<float>(w) * 0.5f;
    centerY = static_cast<float>(y) + static_cast<float>(h) * 0.5f;
    // Setting the same angles again renews scales and projection for the new size; the angles are
    // not adapted to a new aspect ratio.
    float fx, fy;
    GetFieldOfViewXY(fx, fy);
    SetFieldOfViewXY(fx, fy);
    ComputeFrustumPlanes();
}

void zCViewCamera::ComputeFarPlanes(bool withEyePlane) {
    // Camera-space directions into object space: the transposed rotation of
    // objectToCamera.
    const zMATRIX4& r = objectToCamera;
    // Points back towards the camera, so that nearer points count as inside.
    const zVECTOR3 nF(-r.m[2][0], -r.m[2][1], -r.m[2][2]);
    const zVECTOR3 farPoint = cameraToObject * zVECTOR3(0.0f, 0.0f, farClipZ);
    const float dF = nF * farPoint;
    frustumPlanes[4].normal = nF;
    frustumPlanes[4].distance = dF;
    planeSignBits[4] = SignBits(nF);
    if (withEyePlane) {
        // The far plane turned round and moved to the eye. For an identity camera and a far
        // distance of 4000, dF is -4000 and this distance is 0, which leaves z >= 0.
        frustumPlanes[5].normal = -nF;
        frustumPlanes[5].distance = -(farClipZ + dF);
        planeSignBits[5] = SignBits(-nF);
    }
}

void zCViewCamera::ComputeFrustumPlanes() {
    const zMATRIX4& r = objectToCamera;
    const auto toObject = [&r](const zVECTOR3& c) {
        return zVECTOR3(r.m[0][0] * c.x + r.m[1][0] * c.y + r.m[2][0] * c.z,
                        r.m[0][1] * c.x + r.m[1][1] * c.y + r.m[2][1] * c.z,
                        r.m[0][2] * c.x + r.m[1][2] * c.y + r.m[2][2] * c.z);
    };
    const zVECTOR3 eye = cameraToObject.GetPosition();
    // Left, right, bottom and top, with normals pointing inwards. At 90 degrees the point (-10, 0,
    // 10) lies on the left plane, and (-11, 0, 10) is outside.
    const zVECTOR3 sides[4] = {
        zVECTOR3(sinAX, 0.0f, cosAX),
        zVECTOR3(-sinAX, 0.0f, cosAX),
        zVECTOR3(0.0f, sinAY, cosAY),
        zVECTOR3(0.0f, -sinAY, cosAY),
    };
    for (int i = 0; i < 4; ++i) {
        const zVECTOR3 n = toObject(sides[i]);
        frustumPlanes[i].normal = n;
        // Loosened a little, so that points exactly on a side count inside.
        frustumPlanes[i].distance = n * eye - 0.0001f;
        planeSignBits[i] = SignBits(n);
    }
    ComputeFarPlanes(true);
}

void zCViewCamera::SetFarClipDistance(float distance) {
    farClipZ = distance < 0.0f ? 0.0f : distance;
    // The eye plane does not depend on the far distance and is left alone.
    ComputeFarPlanes(false);
    RebuildProjection();
}

int zCViewCamera::ClassifyBoxInFrustum(const zTAlignedBox3D& box, int& clipMask) const {
    for (int i = FRUSTUM_PLANES - 1; i >= 0; --i) {
        if (!(clipMask & (1 << i))) continue;
        const zTPlane3D& plane = frustumPlanes[i];
        const uint8_t sign = planeSignBits[i];
        // The corner farthest along the normal: if even this one is outside, the whole box is. For
        // normal (1, 0, 0), distance 5 and a box from x = 3 to 8, the farthest gives 8 and the
        // nearest 3, so the box crosses and the bit stays set.
        const zVECTOR3 farthest((sign & 1) ? box.maxs.x : box.mins.x, (sign & 2) ? box.maxs.y : box.mins.y,
                                (sign & 4) ? box.maxs.z : box.mins.z);
        const zVECTOR3 nearest((sign & 1) ? box.mins.x : box.maxs.x, (sign & 2) ? box.mins.y : box.maxs.y,
                               (sign & 4) ? box.mins.z : box.maxs.z);
        if (plane.normal * farthest < plane.distance) return zCAM_CLIP_TRIV_OUT;
        if (plane.normal * nearest >= plane.distance) clipMask &= ~(1 << i);
    }
    return clipMask == 0 ? zCAM_CLIP_TRIV_IN : zCAM_CLIP_CROSSING;
}

int zCViewCamera::ScreenRectPrecheck(const zTAlignedBox3D& box, const zTCamScreenRect& rect, zVECTOR3& c, float& scx,
                                     float& scy, float& r) const {
    c = objectToCamera * box.Center();
    // Too near or behind the camera the division by z gives no usable position, so the box counts
    // as visible. The remaining outputs are then not all set; callers use them only after -1.
    if (c.z <= 2.0f) return 1;
    const float invZ = 1.0f / c.z;
    scx = centerX + c.x * scaleX * invZ;
    scy = centerY - c.y * scaleY * invZ;
    // The projected centre inside the rectangle.
    if (rect.x0 <= scx && scx <= rect.x1 && rect.y0 <= scy && scy <= rect.y1) return 1;
    const zVECTOR3 e = box.GetExtent();
    const float ex = std::fabs(e.x), ey = std::fabs(e.y), ez = std::fabs(e.z);
    float largest = ex, rest = ey + ez;
    if (ey > largest) largest = ey, rest = ex + ez;
    if (ez > largest) largest = ez, rest = ex + ey;
    // Half the length of the extent vector, estimated without a square root: (20, 20, 20) gives
    // (18.75 + 15) / 2 = 16.875 instead of 17.32.
    r = (0.9375f * largest + 0.375f * rest) * 0.5f;
    const float left = centerX + (c.x - r) * scaleX * invZ;
    // The left edge mirrored at the projected centre. Only the horizontal overlap is decided here;
    // the callers test the vertical one.
    const float right = scx + (scx - left);
    if (right < rect.x0 || left > rect.x1) return 0;
    return -1;
}

int zCViewCamera::IsBoxInScreenRect(const zTAlignedBox3D& box, const zTCamScreenRect& rect) const {
    zVECTOR3 c;
    float scx = 0, scy = 0, r = 0;
    const int pre = ScreenRectPrecheck(box, rect, c, scx, scy, r);
    if (pre >= 0) return pre;
    // Screen y grows downwards, so adding r in camera space gives the upper edge; the lower one is
    // its mirror image at scy.
    const float top = centerY - (c.y + r) * scaleY / c.z;
    return rect.y0 <= scy + (scy - top) && rect.y1 >= top ? 1 : 0;
}

int zCViewCamera::IsBoxInScreenRectPrecise(const zTAlignedBox3D& box, const zTCamScreenRect& rect) const {
    zVECTOR3 c;
    float scx = 0, scy = 0, r = 0;
    const int pre = ScreenRectPrecheck(box, rect, c, scx, scy, r);
    if (pre >= 0) return pre;
    const float top = centerY - (c.y + r) * scaleY / c.z;
    if (!(rect.y0 <= scy + (scy - top) && rect.y1 >= top)) return 0;
    // Starts as the projected centre and is widened by each corner to the box's screen bounds.
    float minX = scx, maxX = scx, minY = scy, maxY = scy;
    for (int i = 0; i < 8; ++i) {
        const zVECTOR3 corner((i & 1) ? box.maxs.x : box.mins.x, (i & 2) ? box.maxs.y : box.mins.y,
                              (i & 4) ? box.maxs.z : box.mins.z);
        const zVECTOR3 p = objectToCamera * corner;
        // A single corner this close cannot be projected usefully, so the box counts as visible.
        if (p.z <= 2.0f) return 1;
        float x, y;
        ProjectToScreen(p, x, y);
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    return rect.x0 <= maxX && rect.x1 >= minX && rect.y0 <= maxY && rect.y1 >= minY ? 1 : 0;
}
