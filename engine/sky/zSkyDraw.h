// Drawing helpers of the effects and the sky: polygons given in some object
// space are transformed into the active camera's space, clipped at the near
// plane, projected with the camera's viewport and handed to the renderer.
#pragma once

#include "engine/foundation/zAlgebra.h"

class zCMesh;
class zCPolygon;
class zCViewCamera;
struct zCVertexTransform;

// The nearest camera depth the effects draw at.
inline constexpr float zSKY_NEAR_Z = 1.0f;

// Transforms the polygon's corners by the matrix (object to camera), clips
// it at the near depth, projects it and lets the renderer draw it. False
// when nothing is left or there is no active camera or renderer.
// With a fixed depth above 0 every corner is drawn at that camera depth (its
// screen position stays): things drawn behind the world at the far clip.
bool zSkyDrawPoly(zCPolygon* poly, const zMATRIX4& objectToCamera, float fixedDepth = 0.0f);
// The same for a polygon whose corner positions are already in camera space
// (the camera-aligned particles).
// With `transforms` (one per corner, taken this frame) the corners' transforms
// are not looked up again.
bool zSkyDrawCameraSpacePoly(zCPolygon* poly, zCVertexTransform* const* transforms = nullptr);
// Camera-space corners given apart from the polygon (one per corner, in
// corner order): the corners' positions are written only when the polygon
// must be clipped at the near depth.
bool zSkyDrawCameraSpaceCorners(zCPolygon* poly, const zVECTOR3* corners, zCVertexTransform* const* transforms);
// Every polygon of the mesh through zSkyDrawPoly; the number drawn.
int zSkyDrawMesh(zCMesh* mesh, const zMATRIX4& objectToCamera, float fixedDepth = 0.0f);
// Screen position of a camera-space point through the camera.
void zSkyProject(const zCViewCamera& camera, const zVECTOR3& cam, float& x, float& y);
