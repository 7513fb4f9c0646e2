// Plain forms of the mesh drawing operations that decals and lens flares
// use: every polygon is projected through the active camera (or placed
// around a screen position) and handed to the renderer, without culling.
#include "engine/mesh/zMesh.h"
#include "engine/render/zCamera.h"
#include "engine/render/zRenderer.h"
#include "engine/world/zRenderContext.h"

namespace {

// Projects every corner through the camera's object-to-camera matrix; false
// when a corner lies at or behind the eye.
bool ProjectPoly(zCPolygon* poly, const zCViewCamera& cam, const zRGBA* colour) {
    poly->UseUnclippedVerts();
    for (int i = 0; i < poly->numClipVert; ++i) {
        zCPolyVertex* vertex = poly->clipVertList[i];
        const zVECTOR3 p = cam.objectToCamera * vertex->position;
        if (!(p.z > 0.0f)) return false;
        zCVertexTransform* t = vertex->AcquireTransform();
        if (!t) return false;
        t->camPos = p;
        t->invZ = 1.0f / p.z;
        t->screenX = cam.centerX + cam.scaleX * p.x * t->invZ;
        t->screenY = cam.centerY - cam.scaleY * p.y * t->invZ;
        if (colour && poly->clipFeatList && poly->clipFeatList[i]) poly->clipFeatList[i]->dynamicLight = *colour;
    }
    return true;
}

}  // namespace

int zCMesh::RenderWithCamera(zTRenderContext& renderContext, const zRGBA* colour) {
    (void)renderContext;
    zCViewCamera* cam = zCViewCamera::activeCam;
    if (!cam) return 0;
    for (zCPolygon* poly : polyList) {
        if (colour)
            for (int i = 0; i < poly->GetNumVertices(); ++i)
                if (poly->GetFeature(i)) poly->GetFeature(i)->dynamicLight = *colour;
        if (ProjectPoly(poly, *cam, colour) && zrenderer) zrenderer->RenderPoly(poly);
    }
    return 1;
}

void zCMesh::RenderCameraAligned(zTRenderContext& renderContext, bool nearFlag) {
    (void)nearFlag;
    RenderWithCamera(renderContext, nullptr);
}

void zCMesh::RenderAtScreenPos(float screenX, float screenY, float depth, bool nearFlag) {
    zCViewCamera* cam = zCViewCamera::activeCam;
    if (!cam || !(depth > 0.0f)) return;
    const float invDepth = nearFlag ? 1.0f / (cam->GetNearClipDistance() + 1.0f) : 1.0f / depth;
    for (zCPolygon* poly : polyList) {
        poly->UseUnclippedVerts();
        bool ok = true;
        for (int i = 0; i < poly->numClipVert && ok; ++i) {
            zCPolyVertex* vertex = poly->clipVertList[i];
            zCVertexTransform* t = vertex->AcquireTransform();
            if (!t) {
                ok = false;
                break;
            }
            t->camPos = zVECTOR3(vertex->position.x, vertex->position.y, depth);
            t->invZ = invDepth;
            t->screenX = screenX + cam->scaleX * vertex->position.x / depth;
            t->screenY = screenY - cam->scaleY * vertex->position.y / depth;
        }
        if (ok && zrenderer) zrenderer->RenderPoly(poly);
    }
}
