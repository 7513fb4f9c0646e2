// Drawing a mesh: as an object's visual, with an explicit colour, at one
// fixed depth, and facing the camera. Every way culls and clips polygon by
// polygon, transforms each vertex at most once per call, scrolls the
// material's texture and asks for textures to be brought into memory.
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/render/zCamera.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zTexture.h"
#include "engine/sky/zSky.h"
#include "engine/world/zRenderContext.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

// The range of the viewer's light on drawn meshes (as on the level).
constexpr int32_t kViewerLightRange = 7000;

// The vertices transformed by one drawing call; their transforms are given
// back at its end, so a mesh shared by several objects is transformed anew
// for each of them.
class TransformScope {
public:
    ~TransformScope() {
        for (zCPolyVertex* v : used) v->ReleaseTransform();
    }
    // The vertex's transform and whether it is new in this call.
    zCVertexTransform* Acquire(zCPolyVertex* v, bool& fresh) {
        if (zCVertexTransform* t = v->GetTransform()) {
            fresh = false;
            return t;
        }
        fresh = true;
        used.push_back(v);
        return v->AcquireTransform();
    }

private:
    std::vector<zCPolyVertex*> used;
};

// Clipping, texture scrolling offsets and texture requests of one polygon;
// false when nothing of it remains.
bool PreparePoly(zCPolygon* poly, int clipMask, float priority) {
    if (clipMask < 1) {
        poly->UseUnclippedVerts();
    } else if (!poly->ClipToView(clipMask)) {
        return false;
    }
    zCMaterial* material = poly->GetMaterial();
    if (!material) return true;
    if (zCTexture* texture = material->GetTexture()) texture->CacheIn(priority);
    return true;
}

// The scroll is applied for the drawing only and taken back after it
// (UndoScroll), so that it never accumulates in the mesh.
zVECTOR2 ScrollTexture(zCPolygon* poly) {
    const zCMaterial* material = poly->GetMaterial();
    return material ? material->ApplyTexAniMapping(*poly, ztimer.totalMillis) : zVECTOR2(0, 0);
}

void UndoScroll(zCPolygon* poly, const zVECTOR2& scroll) {
    if (scroll.x == 0.0f && scroll.y == 0.0f) return;
    for (int i = 0; i < poly->numClipVert; ++i) {
        poly->clipFeatList[i]->texU -= scroll.x;
        poly->clipFeatList[i]->texV -= scroll.y;
    }
}

zCViewCamera* CameraOf(const zTRenderContext& context) { return context.cam ? context.cam : zCViewCamera::activeCam; }

float TexturePriority(const zTRenderContext& context, const zCViewCamera& camera) {
    const float far = camera.GetFarClipDistance();
    const float ratio = far > 0.0f ? context.distance / far : 1.0f;
    return std::clamp(ratio * 0.5f + 0.25f, 0.0f, 1.0f);
}

void ProjectClamped(const zCViewCamera& camera, zCVertexTransform* t) {
    const float z = t->camPos.z;
    t->invZ = z != 0.0f ? 1.0f / z : FLT_MAX;
    t->screenX =
        std::clamp(camera.centerX + camera.scaleX * t->camPos.x * t->invZ, camera.viewportX0, camera.viewportX1);
    t->screenY =
        std::clamp(camera.centerY - camera.scaleY * t->camPos.y * t->invZ, camera.viewportY0, camera.viewportY1);
}

}  // namespace

int zCMesh::RenderWithCamera(zTRenderContext& renderContext, const zRGBA* colour) {
    zCViewCamera* camera = CameraOf(renderContext);
    if (!camera || !zrenderer) return 0;
    const float priority = TexturePriority(renderContext, *camera);
    if (renderContext.clipFlags == -1) {
        int mask = 63;
        if (camera->ClassifyBoxInFrustum(bbox3D, mask) == zCAM_CLIP_TRIV_OUT) return 0;
        renderContext.clipFlags = mask;
    }
    const zVECTOR3 camPos = zCViewCamera::activeCamPos;
    const zMATRIX4& toCamera = camera->objectToCamera;
    TransformScope transforms;
    for (zCPolygon* poly : polyList) {
        // Back faces, and polygons seen exactly edge-on, are not drawn.
        if (camPos * poly->GetNormal() <= poly->GetPlane().distance) continue;
        if (!PreparePoly(poly, renderContext.clipFlags, priority)) continue;
        for (int i = poly->numClipVert - 1; i >= 0; --i) {
            zCPolyVertex* v = poly->clipVertList[i];
            bool fresh;
            zCVertexTransform* t = transforms.Acquire(v, fresh);
            if (fresh) {
                t->camPos = toCamera * v->position;
                ProjectClamped(*camera, t);
            }
            if (colour) poly->clipFeatList[i]->dynamicLight = *colour;
        }
        poly->AddViewerLight(camPos, kViewerLightRange);
        const zVECTOR2 scroll = ScrollTexture(poly);
        zrenderer->RenderPoly(poly);
        UndoScroll(poly, scroll);
    }
    return 1;
}

int zCMesh::RenderLitBySky(zTRenderContext& renderContext) {
    zRGBA colour(200, 200, 200, 255);
    if (renderContext.world) {
        // The world's controller; a world that has not picked one yet is lit
        // by the active one.
        const zCSkyControler* sky = renderContext.world->GetActiveSkyControler();
        if (!sky) sky = zCSkyControler::GetActiveSkyControler();
        if (sky) {
            const zCPolygon* floor = renderContext.vob ? renderContext.vob->GetFloorPolygon() : nullptr;
            colour = sky->LookupLightColor(floor && floor->IsSectorPoly() ? 120 : 200);
        }
    }
    return RenderWithCamera(renderContext, &colour);
}

void zCMesh::RenderFixedDepth(zTRenderContext& renderContext, float depth) {
    zCViewCamera* camera = CameraOf(renderContext);
    if (!camera || !zrenderer || depth <= 0.0f) return;
    const float priority = TexturePriority(renderContext, *camera);
    const zVECTOR3 camPos = zCViewCamera::activeCamPos;
    const zMATRIX4& toCamera = camera->objectToCamera;
    TransformScope transforms;
    for (zCPolygon* poly : polyList) {
        if (camPos * poly->GetNormal() <= poly->GetPlane().distance) continue;
        if (!PreparePoly(poly, renderContext.clipFlags, priority)) continue;
        for (int i = poly->numClipVert - 1; i >= 0; --i) {
            zCPolyVertex* v = poly->clipVertList[i];
            bool fresh;
            zCVertexTransform* t = transforms.Acquire(v, fresh);
            if (!fresh) continue;
            t->camPos = toCamera * v->position;
            ProjectClamped(*camera, t);
            t->camPos.z = depth;
            t->invZ = 1.0f / depth;
        }
        const zVECTOR2 scroll = ScrollTexture(poly);
        zrenderer->RenderPoly(poly);
        UndoScroll(poly, scroll);
    }
    zrenderer->FlushPolyQueue();
}

void zCMesh::RenderCameraAligned(zTRenderContext& renderContext, bool nearFlag) {
    zCViewCamera* camera = CameraOf(renderContext);
    if (!camera || !zrenderer || polyList.empty()) return;
    const float priority = TexturePriority(renderContext, *camera);
    if (renderContext.clipFlags == -1) {
        int mask = 63;
        if (camera->ClassifyBoxInFrustum(bbox3D, mask) == zCAM_CLIP_TRIV_OUT) return;
        renderContext.clipFlags = mask;
    }
    const zVECTOR3 camPos = zCViewCamera::activeCamPos;
    // A camera on the mesh's plane z = 0 sees nothing of it.
    if (camPos.z == 0.0f) return;
    const float k = -1.0f / camPos.z;
    const float far = camera->GetFarClipDistance();
    TransformScope transforms;
    for (size_t p = polyList.size(); p-- > 0;) {
        zCPolygon* poly = polyList[p];
        if (!PreparePoly(poly, renderContext.clipFlags, priority)) continue;
        zCVertexTransform* last = nullptr;
        for (int i = poly->numClipVert - 1; i >= 0; --i) {
            zCPolyVertex* v = poly->clipVertList[i];
            bool fresh;
            zCVertexTransform* t = transforms.Acquire(v, fresh);
            if (fresh) {
                t->camPos = v->position - camPos;
                t->screenX = std::clamp(camera->centerX + camera->scaleX * t->camPos.x * k, camera->viewportX0,
                                        camera->viewportX1);
                t->screenY = std::clamp(camera->centerY - camera->scaleY * t->camPos.y * k, camera->viewportY0,
                                        camera->viewportY1);
                t->invZ = nearFlag ? 1.0f / (camera->GetNearClipDistance() + 1.0f) : k;
            }
            last = t;
        }
        if (!last || !(far > last->camPos.z)) continue;
        poly->AddViewerLight(camPos, kViewerLightRange);
        const zVECTOR2 scroll = ScrollTexture(poly);
        zrenderer->RenderPoly(poly);
        UndoScroll(poly, scroll);
    }
}

void zCMesh::RenderAtScreenPos(float screenX, float screenY, float depth, bool nearFlag) {
    zCViewCamera* camera = zCViewCamera::activeCam;
    if (!camera || camera->scaleX == 0.0f || camera->scaleY == 0.0f) return;
    const zVECTOR3 offset((screenX - camera->centerX) * depth / camera->scaleX,
                          (camera->centerY - screenY) * depth / camera->scaleY, depth);
    zMATRIX4 toCamera, fromCamera;
    toCamera.SetToTranslation(offset);
    fromCamera.SetToTranslation(-offset);
    camera->objectToCamera = toCamera;
    camera->cameraToObject = fromCamera;
    zCViewCamera::activeCamPos = -offset;
    camera->ComputeFrustumPlanes();
    zTRenderContext context;
    context.cam = camera;
    RenderCameraAligned(context, nearFlag);
}
