// The camera debug display ("TOGGLE CAMDEBUG"), the debug lines of the
// position search and the camera's underwater test.
#include "engine/camera/zAICamera.h"
#include "engine/camera/zAICamera_Core.h"
#include "engine/mesh/zMaterial.h"
#include "engine/render/zCamera.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zViewBase.h"
#include "engine/sky/zSky.h"
#include "engine/spatial/zPolygon.h"
#include "engine/ui/zView.h"
#include "engine/world/zAIPlayer.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <cmath>
#include <cstdio>

namespace {

// Shows the camera's state on screen and in the world, and decides whether the camera is under
// water. CreateDebugMarkers puts marker vobs into the camera's world, ShowDebugInfo moves them
// onto the tracker's current points and writes its values as text, and RemoveDebugMarkers takes
// them out again. DrawCameraDebugLine works without the markers and draws only while camDebugOn is
// set. UpdateUnderwaterState does not depend on the display: it switches camUnderwater and the
// sky's underwater mode together, from the player's water level or from rays between the camera's
// last valid and present positions.
constexpr int kDotMarkers = 80;

// Physics, collision and trace rays are all turned off, so a marker standing on the target's head
// or hips does not get in the way of the rays the camera casts there.
void PrepareMarker(zCVob* marker, const char* visual) {
    marker->PutToSleep(false);
    marker->SetVisual(zSTRING(visual));
    marker->EnablePhysics(false);
    marker->SetCollDetStat(false);
    marker->SetCollDetDyn(false);
    marker->SetIgnoredByTraceRay(true);
}

zSTRING Number(float v) {
    // Nine significant digits are enough to tell any two floats apart.
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
    return zSTRING(text);
}

void Write(int y, const zSTRING& text) {
    if (zCView::screenView) zCView::screenView->WriteText(0, y, text);
}

}  // namespace

void DrawCameraDebugLine(const zVECTOR3& from, const zVECTOR3& to, const zRGBA& colour) {
    zCViewCamera* cam = zCViewCamera::activeCam;
    if (!zCAICamera::camDebugOn || !cam || !zrenderer) return;
    const zMATRIX4& toCamera = cam->GetMatrixByKind(zCAM_TRAFO_WORLD_TO_CAMERA);
    zVECTOR3 a = toCamera * from, b = toCamera * to;
    // In camera space z is the depth. A line wholly nearer than 1 is dropped, so at most one end
    // is moved below and its divisor cannot be zero. With a.z = -1 and b.z = 3 the factor is 2 /
    // 4: a moves halfway along the line and lands on depth 1. This also keeps 1 / z positive and
    // at most 1.
    if (a.z < 1 && b.z < 1) return;
    if (a.z < 1) a = a + (b - a) * ((1 - a.z) / (b.z - a.z));
    if (b.z < 1) b = b + (a - b) * ((1 - b.z) / (a.z - b.z));
    float ax, ay, bx, by;
    cam->ProjectToScreen(a, ax, ay);
    cam->ProjectToScreen(b, bx, by);
    int x0 = static_cast<int>(ax), y0 = static_cast<int>(ay), x1 = static_cast<int>(bx), y1 = static_cast<int>(by);
    if (zCViewBase::screen && !zCViewBase::screen->ClipSegment(x0, y0, x1, y1)) return;
    zrenderer->DrawScreenLineZ(static_cast<float>(x0), static_cast<float>(y0), 1.0f / a.z, static_cast<float>(x1),
                               static_cast<float>(y1), 1.0f / b.z, colour);
}

// May be called repeatedly: the pose marker is reused and inserted only while it has no home
// world, and dots are added only up to kDotMarkers.
void zCAICamera::CreateDebugMarkers() {
    if (!poseMarker) {
        poseMarker = new zCVob();
        poseMarker->SetDontWriteIntoArchive(true);
    }
    zCWorld* world = cameraVob ? cameraVob->GetHomeWorld() : nullptr;
    PrepareMarker(poseMarker, "itfo_booze_01.3ds");
    poseMarker->SetLocalMatrix(tracker->targetPose);
    if (world && !poseMarker->GetHomeWorld()) world->InsertVob(poseMarker);
    while (static_cast<int>(dotMarkers.size()) < kDotMarkers) {
        auto* dot = new zCVob();
        PrepareMarker(dot, "itfo_apple_01.3ds");
        dot->SetDontWriteIntoArchive(true);
        dot->SetShowVisual(true);
        if (world) world->InsertVob(dot);
        dotMarkers.push_back(dot);
    }
}

// The pose marker is only detached, ready for the next CreateDebugMarkers; the dots are released
// and must be made anew.
void zCAICamera::RemoveDebugMarkers() {
    if (poseMarker)
        if (zCWorld* home = poseMarker->GetHomeWorld()) home->DetachVob(poseMarker);
    for (zCVob* dot : dotMarkers) {
        if (zCWorld* home = dot->GetHomeWorld()) home->DetachVob(dot);
        dot->Release();
    }
    dotMarkers.clear();
}

void zCAICamera::ShowDebugInfo() {
    if (poseMarker) poseMarker->SetLocalMatrix(tracker->targetPose);
    const zVECTOR3 places[4] = {tracker->leftHipPoint, tracker->rightHipPoint, tracker->headPoint,
                                tracker->GetLastValidPosition(0)};
    // Only the first four dots are moved here; with no dots made, the loop does nothing and the
    // text is still written.
    for (int i = 0; i < 4 && i < static_cast<int>(dotMarkers.size()); ++i) dotMarkers[i]->SetWorldPos(places[i]);
    const zVECTOR3& t = tracker->targetPosition;
    Write(2700, zSTRING("Rays casted:") + zSTRING(raysCast));
    Write(3000, zSTRING("PlayerPos : ") + Number(t.x) + " " + Number(t.y) + " " + Number(t.z) + "\n");
    Write(3300, zSTRING("target velo     : ") + Number(tracker->distanceSpeed) + "\n");
    Write(4200, zSTRING("Range To Player : ") + Number(tracker->CameraDistance()) + "\n");
    const int m = tracker->motionState;
    zSTRING moves;
    // Standing hides the direction bits. Otherwise left wins over right, forward over backward and
    // up over down, should both bits be set.
    if (m & zCAM_TARGET_STAND) {
        moves = "TARGET_STAND";
    } else {
        auto add = [&moves](const char* text) {
            if (moves.Length()) moves += " | ";
            moves += text;
        };
        if (m & zCAM_TARGET_MOVED_LEFT) add("TARGET_MOVED_LEFT");
        else if (m & zCAM_TARGET_MOVED_RIGHT) add("TARGET_MOVED_RIGHT");
        if (m & zCAM_TARGET_MOVED_FORWARD) add("TARGET_MOVED_FORWARD");
        else if (m & zCAM_TARGET_MOVED_BACKWARD) add("TARGET_MOVED_BACKWARD");
        if (m & zCAM_TARGET_MOVED_UP) add("TARGET_MOVED_UP");
        else if (m & zCAM_TARGET_MOVED_DOWN) add("TARGET_MOVED_DOWN");
    }
    Write(4500, moves);
    Write(4800, (m & zCAM_TARGET_ROT_NONE)       ? "TARGET_ROT_NONE"
                : (m & zCAM_TARGET_ROTATED_LEFT) ? "TARGET_ROTATED_LEFT"
                                                 : "TARGET_ROTATED_RIGHT");
    Write(5400, zSTRING(" Azimuth   : ") + Number(tracker->GetCameraAzimuth()));
    Write(5700, zSTRING(" Elevation : ") + Number(tracker->GetCameraElevation()));
    const float distance = tracker->CameraDistance();
    // The range limits are scaled by 100 to world units, so a maximum of 4 is compared as 400.
    Write(6000, distance > GetMaxRange() * 100.0f   ? "Player out of maxRange\n"
                : distance < GetMinRange() * 100.0f ? "Player out of minRange\n"
                                                    : "Player in Range\n");
    const bool valid = cameraVob && search->CheckPosition(cameraVob->GetEffectiveMatrix().GetPosition(), 4);
    Write(6300, valid ? "CamPos valid\n" : "CamPos not valid\n");
    Write(6600, zSTRING("NPC/focus count:\n") + zSTRING(targetRefs));
    Write(6900, zSTRING("ModeName:") + currentModeName);
}

// camUnderwater holds the state; the return value is non-zero only when the ray test at the end
// has just switched it on.
int zCAICamera::UpdateUnderwaterState() {
    zCWorld* world = cameraVob ? cameraVob->GetHomeWorld() : nullptr;
    if (!world || !tracker) return 0;
    auto setSky = [world](int on) {
        if (zCSkyControler* sky = world->PickSkyControler()) sky->SetUnderwaterMode(on);
    };
    const zVECTOR3 cam = cameraVob->GetEffectiveMatrix().GetPosition();
    auto* player = target ? zDYNAMIC_CAST<zCAIPlayer>(target->GetAI()) : nullptr;
    // For such a player the water level and the heights of target and camera can settle the state
    // without a ray. If they don't, control falls through to the ray test.
    if (player && target->CharacterKind() == 1) {
        const float targetY = target->GetWorldPos().y;
        if (camUnderwater) {
            if (player->GetWaterLevel() == 0 && targetY < cam.y) {
                camUnderwater = 0;
                setSky(0);
                return 0;
            }
        } else {
            if (player->GetWaterLevel() == 2 && targetY > cam.y) {
                camUnderwater = 1;
                setSky(1);
                return 0;
            }
            setSky(0);
        }
    }
    zVECTOR3 last = tracker->GetLastValidPosition(1);
    // Heights closer than 10 are spread by 5, so the ray is not parallel to a level water surface.
    // With the camera at 100, a last height of 103 becomes 108, and 98 or 100 becomes 93 or 95.
    if (last.y - cam.y < 10.0f && last.y > cam.y) last.y += 5.0f;
    else if (cam.y - last.y < 10.0f && last.y <= cam.y) last.y -= 5.0f;
    auto hitsWater = [&](const zVECTOR3& from, const zVECTOR3& to) {
        NoteRay(from, to - from, true);
        if (!world->RayCastNearestIgnoring(from, to - from, target, 0x221)) return false;
        const zCPolygon* poly = world->GetTraceRayReport().foundPoly;
        return poly && poly->GetMaterial() && poly->GetMaterial()->IsWater();
    };
    // Water must be the nearest hit from both ends; a wall in front of it on either side rules the
    // crossing out.
    if (!hitsWater(last, cam) || !hitsWater(cam, last)) return 0;
    // The remembered positions restart at the camera, so the same crossing is not found again from
    // the old side.
    tracker->ResetValidPositions(cam, 1);
    // A vertical ray of 200 confirms the switch: upwards for the surface when going under,
    // downwards when coming out. No hit, or a polygon that is not water, leaves the state as it
    // was.
    const zVECTOR3 ray(0, camUnderwater ? -200.0f : 200.0f, 0);
    NoteRay(cam, ray, true);
    if (!world->RayCastNearestIgnoring(cam, ray, target, 0x221)) return 0;
    const zCPolygon* poly = world->GetTraceRayReport().foundPoly;
    if (poly && !(poly->GetMaterial() && poly->GetMaterial()->IsWater())) return 0;
    camUnderwater = !camUnderwater;
    setSky(camUnderwater);
    return camUnderwater;
}
