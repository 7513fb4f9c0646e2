// The camera position search: position and line tests, the wall pull-in and
// near clip, the candidate cache and the three strategies.
#include "engine/camera/zAICamera.h"
#include "engine/camera/zAICamera_Core.h"
#include "engine/foundation/zError.h"
#include "engine/mesh/zMaterial.h"
#include "engine/render/zCamera.h"
#include "engine/render/zTexture.h"
#include "engine/spatial/zBBox3D.h"
#include "engine/spatial/zPolygon.h"
#include "engine/spatial/zRayCache.h"
#include "engine/world/zVisual.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Shared by all instances: the constructor fills empty slots and the destructor frees them all.
// CheckPosition uses slot 0 for rays from the target and slot 1 for rays to the current camera.
zCRayCache* zCPathSearch::s_rayCaches[4] = {};

namespace {

zCPathSearch* s_search = nullptr;
// Lies between the lowest sphere score, 0.00011, and the first person score, 0.000001.
// KeepPreviousResult recognises a shoulder result by exact equality with this value, so it must be
// assigned unchanged.
constexpr float kShoulderScore = 0.00001f;

const zRGBA kTargetRayColour(255, 0, 0, 255);
const zRGBA kPathRayColour(0, 0, 255, 255);

// An opaque level polygon (no alpha blending, no see-through texture).
bool IsOpaque(const zCPolygon* poly) {
    const zCMaterial* material = poly->GetMaterial();
    // A polygon without a material counts as opaque and so as an obstacle.
    if (!material) return true;
    if (material->GetAlphaBlendFunc() != zRND_ALPHA_FUNC_NONE) return false;
    zCTexture* texture = material->GetTexture();
    return !(texture && texture->HasAlphaSurface());
}

zQUATERNION QuaternionOf(const zMATRIX4& m) {
    zQUATERNION q;
    q.FromMatrix(m);
    q.Normalize();
    return q;
}

}  // namespace

zCPathSearch* zCPathSearch::Instance() {
    if (!s_search) s_search = new zCPathSearch();
    return s_search;
}

// Pointers obtained from Instance() are invalid afterwards; the next call to it builds a new
// search and new ray caches.
void zCPathSearch::ReleaseInstance() {
    delete s_search;
    s_search = nullptr;
}

zCPathSearch::zCPathSearch() {
    tracker = zCCamTracker::Instance();
    for (zCRayCache*& cache : s_rayCaches)
        if (!cache) cache = new zCRayCache();
}

zCPathSearch::~zCPathSearch() {
    for (zCRayCache*& cache : s_rayCaches) {
        delete cache;
        cache = nullptr;
    }
}

// The negative near clip makes AdjustNearClip read the default again. If the new vob has no home
// world, the previous world stays in use and a fault is reported.
void zCPathSearch::CamVobChanged() {
    cameraVob = cameraAI ? cameraAI->GetCameraVob() : nullptr;
    defaultNearClip = -1.0f;
    if (!cameraVob) return;
    if (zCWorld* home = cameraVob->GetHomeWorld()) world = home;
    else zERR_FAULT("C: zCPathSearch::CamVobChanged(). HomeWorld == 0");
}

void zCPathSearch::ClearCandidates() {
    // The map has to let go of its nodes before the pool takes their memory back. Pointers
    // returned by FindCandidate are invalid from here on.
    candidates.clear();
    candidatePool.release();
}

// Many rays start at points of the target itself, so the target has to be left out or it could
// block its own view.
void zCPathSearch::TargetChanged() { ignoreVob = cameraAI ? cameraAI->GetTarget() : nullptr; }

// True means something was hit, and the details are then in the world's trace report. Callers ask
// for the nearest hit where they need the intersection point; for a yes or no answer any hit will
// do. Without a world all lines count as free.
bool zCPathSearch::RayHits(const zVECTOR3& from, const zVECTOR3& to, zCVob* ignore, bool nearest, zCRayCache* cache) {
    if (!world) return false;
    const zVECTOR3 ray = to - from;
    if (cameraAI) cameraAI->NoteRay(from, ray, nearest);
    if (nearest)
        return cache ? world->RayCastNearestCached(from, ray, ignore, zCAM_TRACE_FLAGS, cache)
                     : world->RayCastNearestIgnoring(from, ray, ignore, zCAM_TRACE_FLAGS);
    return cache ? world->RayCastAnyCached(from, ray, ignore, zCAM_TRACE_FLAGS, cache)
                 : world->RayCastAnyIgnoring(from, ray, ignore, zCAM_TRACE_FLAGS);
}

bool zCPathSearch::IsIgnorableVob(zCVob* vob) {
    // A hit without a vob therefore counts as a real obstacle.
    if (!vob) return false;
    zCVisual* visual = vob->GetVisual();
    if (vob->GetVisualAlphaEnabled() && vob->GetVisualAlpha() < 0.3f) return true;
    const zTAlignedBox3D& box = vob->GetBBox3DWorld();
    const zVECTOR3 half = (box.maxs - box.mins) * 0.5f;
    // s and b are the smallest and largest half extents, so the limits below apply to half the
    // size of the box.
    const float s = std::min({half.x, half.y, half.z});
    const float b = std::max({half.x, half.y, half.z});
    if (visual && visual->UsesAlphaTest() && s < 5.0f) return true;
    // Passes over boxes under 20 units in all directions, and long thin ones: half extents of 15,
    // 15 and 130 qualify, since 8 * 15 = 120 is less than 130.
    return b < 10.0f || (s > 12.0f && s < 20.0f && 8.0f * s < b);
}

bool zCPathSearch::IsLineFree(const zVECTOR3& from, const zVECTOR3& to) {
    if (!collisionOn) return true;
    DrawCameraDebugLine(from, to, kPathRayColour);
    if (!RayHits(from, to, ignoreVob, false, nullptr)) return true;
    return IsIgnorableVob(world->GetTraceRayReport().foundVob);
}

// Runs the tests selected by the flags and stops at the first failure: reason 1 for a hidden
// target, 4 for a look-at point off screen, 2 for a blocked line to the current camera, 8 for a
// wall too close. Bits in skipMask suppress tests 4, 8 and 0x10, but not test 2.
bool zCPathSearch::CheckPosition(const zVECTOR3& position, int testFlags, int& reason) {
    // Leaves reason unwritten, so a caller that reads it has to initialise it.
    if (!collisionOn) return true;
    bool targetTested = false;
    auto targetRayFails = [&](const zVECTOR3& from) {
        DrawCameraDebugLine(from, position, kTargetRayColour);
        return RayHits(from, position, ignoreVob, false, s_rayCaches[0]) &&
               !IsIgnorableVob(world->GetTraceRayReport().foundVob);
    };
    if ((testFlags & 4) && !(skipMask & 4)) {
        targetTested = true;
        if (testFlags & 0x400) {
            // With 0x400 the head and both hip points must all be visible, in place of the single
            // target position.
            for (const zVECTOR3& p : {tracker->headPoint, tracker->leftHipPoint, tracker->rightHipPoint})
                if (targetRayFails(p)) {
                    reason = 1;
                    return false;
                }
        } else if (targetRayFails(tracker->targetPosition)) {
            reason = 1;
            return false;
        }
    }
    if ((testFlags & 8) && !(skipMask & 8)) {
        // The screen test also requires a free line to the target; the ray is cast here unless
        // test 4 has already done it.
        if (!targetTested && targetRayFails(tracker->targetPosition)) {
            reason = 1;
            return false;
        }
        zCViewCamera* cam = zCViewCamera::activeCam;
        zCVob* camVob = cam ? cam->GetCameraVob() : nullptr;
        if (camVob && position != tracker->targetPosition) {
            // Puts the real camera vob at the candidate position for a moment so that the active
            // camera can project the look-at point. The matrix is restored before either outcome
            // is returned.
            const zMATRIX4 saved = camVob->trafoOSToWS;
            camVob->trafoOSToWS = LookAlongMatrix(position, (tracker->targetPosition - position).NormalizeGuarded());
            cam->MakeActive();
            const zVECTOR3 p = cam->GetMatrixByKind(zCAM_TRAFO_WORLD_TO_CAMERA) * tracker->lookAtPoint;
            bool onScreen = false;
            // A point at or behind the camera plane has no meaningful screen position and counts
            // as off screen.
            if (p.z > 0) {
                float sx = 0, sy = 0;
                cam->ProjectToScreen(p, sx, sy);
                onScreen =
                    sx >= cam->viewportX0 && sx < cam->viewportX1 && sy >= cam->viewportY0 && sy < cam->viewportY1;
            }
            camVob->trafoOSToWS = saved;
            if (!onScreen) {
                reason = 4;
                return false;
            }
        }
    }
    if (testFlags & 2) {
        DrawCameraDebugLine(position, tracker->cameraPosition, kPathRayColour);
        // No vob is ignored here and small or transparent ones are not excused, so this is
        // stricter than the target test.
        if (RayHits(position, tracker->cameraPosition, nullptr, false, s_rayCaches[1])) {
            reason = 2;
            return false;
        }
    }
    if ((testFlags & 0x10) && !(skipMask & 0x10) && IsNearWall(position)) {
        reason = 8;
        return false;
    }
    reason = 0;
    return true;
}

bool zCPathSearch::IsNearWall(const zVECTOR3& position) {
    if (!collisionOn || !world || !!world->GetBspTree()->IsEmpty()) return false;
    // The box is 1.3 times the sphere radius in each direction, so it encloses the sphere that
    // decides below.
    const float half = zCAM_RADIUS / 2.0f * 1.3f;
    zCPolygon** polys = nullptr;
    int count = 0;
    // Repeats of a polygon from several leafs are tested again, which is harmless.
    const zCBspTree* tree = world->GetBspTree();
    tree->GatherPolysInBox(tree->GetRoot(),
                           zTAlignedBox3D(position - zVECTOR3(half, half, half), position + zVECTOR3(half, half, half)),
                           polys, count);
    zTBoundingSphere3D sphere;
    sphere.center = position;
    sphere.radius = zCAM_RADIUS / 2.0f;
    for (int i = 0; i < count; ++i) {
        zCPolygon* poly = polys[i];
        if (!IsOpaque(poly)) continue;
        const float side = poly->GetNormal() * position - poly->GetPlane().distance;
        // Only polygons whose front faces the position count. The small negative tolerance keeps
        // those whose plane passes through it.
        if (side >= -0.001f && poly->IntersectsSphere(sphere)) return true;
    }
    return false;
}

// Keeps position at least distance in front of a wall, as seen from targetPosition. The ray runs
// on past position by that distance, so a wall just behind it is found too. With distance 20,
// position 100 units out and a wall at 110, the result is 90. A wall nearer than 20 puts position
// on targetPosition. True means that something was hit, not that position moved.
bool zCPathSearch::PullInFrontOfWall(zVECTOR3& position, const zVECTOR3& targetPosition, float distance) {
    if (!collisionOn || position == targetPosition || !world) return false;
    zVECTOR3 dir = position - targetPosition;
    dir.NormalizeGuarded();
    const zVECTOR3 end = position + dir * distance;
    DrawCameraDebugLine(position, targetPosition, kPathRayColour);
    if (!RayHits(targetPosition, end, ignoreVob, true, nullptr)) return false;
    const zTTraceRayReport& report = world->GetTraceRayReport();
    if (IsIgnorableVob(report.foundVob)) return true;
    const zVECTOR3 hit = report.foundIntersection;
    if ((hit - targetPosition).LengthSquared() >= distance * distance) position = hit - dir * distance;
    else position = targetPosition;
    return true;
}

bool zCPathSearch::AdjustNearClip(const zVECTOR3& position) {
    zCViewCamera* cam = zCViewCamera::activeCam;
    if (!cam || !cam->GetCameraVob()) return false;
    // The default comes from a newly built camera, because the active one may carry a value set by
    // an earlier call.
    if (defaultNearClip < 0) {
        const zCViewCamera fresh;
        defaultNearClip = fresh.GetNearClipDistance();
    }
    const float n = defaultNearClip;
    // 1 is also the lowest value used for walls below, so with that default there is nothing to
    // shorten.
    if (n == 1.0f) return false;
    const float reach = n + 1.0f;
    float best = -1.0f;
    // The near clip follows the walls whether or not the camera collides.
    if (world && !world->GetBspTree()->IsEmpty()) {
        const float half = 1.4f * reach;
        zCPolygon** polys = nullptr;
        int count = 0;
        const zCBspTree* tree = world->GetBspTree();
        tree->GatherPolysInBox(
            tree->GetRoot(),
            zTAlignedBox3D(position - zVECTOR3(half, half, half), position + zVECTOR3(half, half, half)), polys, count);
        zTBoundingSphere3D sphere;
        sphere.center = position;
        sphere.radius = reach;
        for (int i = 0; i < count; ++i) {
            zCPolygon* poly = polys[i];
            if (!IsOpaque(poly) || (poly->GetMaterial() && poly->GetMaterial()->GetNoCollDet())) continue;
            const float side = poly->GetNormal() * position - poly->GetPlane().distance;
            if (side < -0.001f || !poly->IntersectsSphere(sphere)) continue;
            // Squared distances are compared, and the root is taken once for the winner.
            const float d2 = (NearestPointOnPolygon(poly, position) - position).LengthSquared();
            if (d2 <= reach * reach && (best < 0 || d2 < best)) best = d2;
        }
    }
    if (best >= 0) {
        // With a default of 10, a wall 6 units away gives a near clip of 6 and one at 0.5 gives 1.
        // The projection has to be rebuilt after each change to take it up.
        cam->SetNearClipDistance(std::max(1.0f, std::sqrt(best)));
        cam->RebuildProjection();
        return true;
    }
    cam->SetNearClipDistance(std::max(0.0f, n));
    cam->RebuildProjection();
    return false;
}

const zVECTOR3& zCPathSearch::NearestPointOnPolygon(const zCPolygon* poly, const zVECTOR3& x) {
    // The result is a reference to a static, overwritten by the next call, so callers must use or
    // copy it at once.
    static zVECTOR3 s_result;
    zVECTOR3 hit;
    // Drops a perpendicular from x onto the polygon. If it lands inside the outline, that point is
    // the nearest; otherwise the nearest point lies on an edge or a corner.
    if (poly->RayIntersection(x, poly->GetNormal() * -2000000.0f, hit)) {
        s_result = hit;
        return s_result;
    }
    float best = -1.0f;
    const int n = poly->GetNumVertices();
    for (int i = 0; i < n; ++i) {
        const zVECTOR3& a = poly->GetVertex(i);
        const zVECTOR3& b = poly->GetVertex((i + 1) % n);
        const zVECTOR3 edge = b - a;
        const float len2 = edge.LengthSquared();
        // Begins with the corner a, which stands when the foot of the perpendicular falls outside
        // the edge. The far corner b gets its turn as the start of the next edge, and the length
        // test avoids dividing by 0 on an edge without length.
        zVECTOR3 q = a;
        if (len2 > 0) {
            const float u = ((x - a) * edge) / len2;
            if (u >= 0 && u <= 1) q = a + edge * u;
        }
        const float d2 = (q - x).LengthSquared();
        if (best < 0 || d2 < best) {
            best = d2;
            s_result = q;
        }
    }
    return s_result;
}

// ---- the candidate cache ----------------------------------------------------------------------

zTCandidate* zCPathSearch::FindCandidate(float azimuth, float elevation, float range) {
    // The cache has two levels: one nearest-hit ray per direction gives the free distance, which
    // all ranges in that direction share. Keys are exact floats, so a sample is found again only
    // if its angles and range are bit for bit equal.
    auto& byElevation = candidates[azimuth];
    auto found = byElevation.find(elevation);
    if (found == byElevation.end()) {
        Direction direction(byElevation.get_allocator());
        const zVECTOR3 t = tracker->targetPosition;
        zVECTOR3 dir = tracker->PositionByAngles(azimuth, elevation, range) - t;
        dir.NormalizeGuarded();
        // This is the free distance when nothing relevant is hit: the maximum range plus half the
        // camera radius.
        const float length = (cameraAI ? cameraAI->GetMaxRange() : 0.0f) * 100.0f + zCAM_RADIUS / 2.0f;
        direction.freeDistanceSquared = length * length;
        if (RayHits(t, t + dir * length, ignoreVob, true, nullptr)) {
            const zTTraceRayReport& report = world->GetTraceRayReport();
            if (!IsIgnorableVob(report.foundVob)) {
                const float d2 = (report.foundIntersection - t).LengthSquared();
                direction.freeDistanceSquared = d2 < 1.0f ? 1.0f : d2;
            }
        }
        found = byElevation.emplace(elevation, std::move(direction)).first;
    }
    Direction& direction = found->second;
    auto candidate = direction.byRange.find(range);
    if (candidate != direction.byRange.end()) return &candidate->second;
    zTCandidate fresh;
    fresh.freeDistanceSquared = direction.freeDistanceSquared;
    fresh.position = tracker->PositionByAngles(azimuth, elevation, range);
    fresh.visibility = -1;  // not evaluated yet
    return &direction.byRange.emplace(range, fresh).first->second;
}

// Scores the sample in result, from the cache if it was rated before. A score of 0 means rejected;
// an accepted sample gets at least 0.00011.
void zCPathSearch::EvaluateCandidate() {
    ++candidatesEvaluated;
    if (logEvaluations) evaluationLog.emplace_back(result.azimuth, result.elevation, result.range);
    zTCandidate* c = FindCandidate(result.azimuth, result.elevation, result.range);
    if (c->visibility >= 0) {
        result.score = c->score;
        result.kind = c->visibility;
        return;
    }
    candidatePosition = c->position;
    int visibility = 0;
    float score = 0;
    // The free distance of the direction stands in for the target ray, and so test 4 is skipped.
    if (result.range * result.range <= c->freeDistanceSquared) {
        skipMask = 4;
        if (CheckPosition(c->position, params.testFlags & ~0x400))
            visibility = IsLineFree(tracker->cameraPosition, c->position) ? 16 : 2;
        if (visibility >= params.minVisibility && cameraAI) {
            const zVECTOR3 ideal = cameraAI->GetIdealPosition();
            float v[3] = {std::fabs(ideal.x - c->position.x), std::fabs(ideal.y - c->position.y),
                          std::fabs(ideal.z - c->position.z)};
            std::sort(v, v + 3, [](float a, float b) { return a > b; });
            // Approximates the length of the offset without a root: 15/16 of the largest part plus
            // 3/8 of the other two. For 100, 40 and 20 that is 93.75 + 22.5 = 116.25, where the
            // true length is about 109.5.
            const float d = v[0] - v[0] / 16.0f + (v[1] + v[2]) / 4.0f + (v[1] + v[2]) / 8.0f;
            c->distanceScore =
                std::clamp(1.0f - d / ((cameraAI->GetClampedRange() + cameraAI->GetMaxRange()) * 100.0f), 0.0f, 1.0f);
            // The loop needs at least one bit set to end, so the minimum visibility has to be
            // above 0.
            int lowest = 0;
            while (!((visibility >> lowest) & 1)) ++lowest;
            c->flagScore = static_cast<float>(31 - lowest) / 64.0f;
            // Closeness to the ideal position dominates. Visibility 16 has lowest bit 4, so its
            // flag score is 27/64, and the total can reach about 0.54.
            score = (0.2f * c->flagScore + c->distanceScore) * 0.5f;
            const float sign = result.azimuth > 0 ? 1.0f : (result.azimuth < 0 ? -1.0f : 0.0f);
            // A sample on the other side than the tracker's sideSignX loses 0.2, which discourages
            // the camera from changing sides.
            if (sign != tracker->sideSignX) score -= 0.2f;
            // The floor keeps an accepted sample above the shoulder and panic scores, however
            // large the penalty.
            score = std::clamp(score, 0.00011f, 1.0f);
        }
    }
    // Has to be cleared, or the later checks in SearchShoulder and KeepPreviousResult would skip
    // the target ray as well.
    skipMask = 0;
    c->visibility = visibility;
    c->score = score;
    result.kind = visibility;
    result.score = score;
}

// Files the result under its chosen angles and range, so a later lookup in the same search returns
// it with its pose.
void zCPathSearch::StoreResultInCache() {
    zTCandidate* c = FindCandidate(result.chosenAzimuth, result.chosenElevation, result.chosenRange);
    c->score = result.score;
    c->visibility = result.kind;
    c->pose = result.pose;
}

zVECTOR3 zCPathSearch::PositionOf(const zTSearchResult& r) const {
    return tracker->PositionByAngles(r.chosenAzimuth, r.chosenElevation, r.chosenRange);
}

// ---- strategies ---------------------------------------------------------------------------------

int zCPathSearch::SampleCount(float density, float span, int coordinate) {
    // Returns the number of steps, at least 2, so callers may divide by it. An azimuth span of 100
    // at density 0.5 gives 0.5 * (4.44 + 1) = 2.72, plus 1, cut to 3.
    float count;
    if (coordinate == 0) count = density * (span * 8.0f / 180.0f + 1.0f);
    else if (coordinate == 1) count = density * (span * 8.0f / 150.0f + 1.0f);
    else count = density * (span * 0.0025f * 10.0f + 1.0f);
    return static_cast<int>(std::max(count, 1.0f) + 1.0f);
}

// Walks the rows in order and takes the first sample that reaches the minimum score, not the best
// one. The order of rows and loops therefore decides which of several good positions is used.
bool zCPathSearch::SearchSphere(zTEvasionEntry& entry) {
    result.kind = 0;
    int counter = 0;
    for (const zTSphereRange& range : entry.ranges) {
        result.startAzimuth = range.startAzimuth;
        result.startElevation = range.startElevation;
        result.startRange = range.startRange;
        result.azimuth = range.endAzimuth;
        result.elevation = range.endElevation;
        result.range = range.endRange;
        const float start[3] = {range.startAzimuth, range.startElevation, range.startRange};
        const float end[3] = {range.endAzimuth, range.endElevation, range.endRange};
        const float dir[3] = {range.dirAzimuth, range.dirElevation, range.dirRange};
        const float density[3] = {range.densityAzimuth, range.densityElevation, range.densityRange};
        float* current[3] = {&result.azimuth, &result.elevation, &result.range};
        // Loop coordinates, innermost first.
        int order[3] = {2, 0, 1};
        for (int i = 0; i < 3 && i < range.loopOrder.Length(); ++i) {
            const char ch = range.loopOrder.c_str()[i];
            // Any letter other than A or E means range. A string shorter than three letters leaves
            // the remaining defaults in place.
            order[i] = ch == 'A' ? 0 : (ch == 'E' ? 1 : 2);
        }
        int k[3];
        float step[3];
        for (int c = 0; c < 3; ++c) {
            const float span = std::fabs(end[c] - start[c]);
            k[c] = SampleCount(density[c], span, c);
            // The loops run up to and including k, so both ends are sampled. From 30 to 100 at
            // density 0.5 there are 3 steps: 30, 53.3, 76.7 and 100.
            step[c] = span / static_cast<float>(k[c]) * dir[c];
        }
        const int outer = order[2], middle = order[1], inner = order[0];
        for (int i2 = 0; i2 <= k[outer]; ++i2) {
            *current[outer] = start[outer] + step[outer] * static_cast<float>(i2);
            for (int i1 = 0; i1 <= k[middle]; ++i1) {
                *current[middle] = start[middle] + step[middle] * static_cast<float>(i1);
                for (int i0 = 0; i0 <= k[inner]; ++i0) {
                    *current[inner] = start[inner] + step[inner] * static_cast<float>(i0);
                    ++counter;
                    // Samples at the end of any of the three loops are evaluated without thinning.
                    const bool last = i0 == k[inner] || i1 == k[middle] || i2 == k[outer];
                    if (!last) {
                        // Thins out samples that are close to the target or steep, where
                        // neighbours lie near each other. At range 400 and elevation 0 the stride
                        // is 1; at range 100 it is 2; at range 400 and elevation 45 it is 2 again.
                        // The counter runs on from one row to the next.
                        const int stride = static_cast<int>(3.0f - 2.0f * std::min(result.range / 400.0f, 1.0f)) +
                                           static_cast<int>(3.0f * std::min(std::fabs(result.elevation) / 90.0f, 1.0f));
                        if (stride > 0 && counter % stride != 0) continue;
                    }
                    EvaluateCandidate();
                    if (result.score >= params.minScore) {
                        result.kindsSeen |= result.kind;
                        result.chosenAzimuth = result.azimuth;
                        result.chosenElevation = result.elevation;
                        result.chosenRange = result.range;
                        result.entryName = entry.name;
                        result.strategyName = "Sphere";
                        return true;
                    }
                }
            }
        }
    }
    return false;
}

// Does not look at collisionOn itself; the callers test it first.
bool zCPathSearch::Blocks(const zVECTOR3& from, const zVECTOR3& to) {
    return RayHits(from, to, ignoreVob, false, nullptr) && !IsIgnorableVob(world->GetTraceRayReport().foundVob);
}

// Replaces the pose result by a look-at move. The position is stored as angles and distance around
// the target, from which PositionOf rebuilds it for the request.
void zCPathSearch::EaseToLastValid(const zVECTOR3& last, float score, const char* strategy) {
    result.chosenAzimuth = tracker->GetAzimuth(last);
    result.chosenElevation = tracker->GetElevation(last);
    result.chosenRange = tracker->DistanceToTarget(last);
    result.score = score;
    result.strategyName = strategy;
    result.kind = zCAM_MOVE_LOOK_AT;
}

// Offers a fixed pose at the target's shoulder. It fails only if the target is hidden from there,
// which passes the search on to the next entry.
bool zCPathSearch::SearchShoulder(zTEvasionEntry& entry) {
    result.kind = zCAM_MOVE_ROTATION;
    result.pose = tracker->GetShoulderPose();
    // These values are the cache key, and KeepPreviousResult tests the position they describe when
    // it decides whether to keep this result.
    result.chosenAzimuth = 0;
    result.chosenElevation = 85;
    result.chosenRange = (cameraAI ? cameraAI->sizeCorrection : 0.0f) + 150.0f;
    result.score = kShoulderScore;
    result.entryName = entry.name;
    result.strategyName = "Shoulder";
    int reason = 0;
    if (!CheckPosition(result.pose.GetPosition(), params.testFlags & ~(0x400 | 0x10), reason)) {
        if (reason == 1) return false;
        // The way from the current camera is blocked. If both the camera and the target have a
        // free line to the last valid position, the camera eases there; otherwise it jumps.
        if (reason == 2) {
            const zVECTOR3 last = tracker->GetLastValidPosition(2);
            bool blocked = false;
            if (collisionOn && cameraVob)
                blocked = Blocks(cameraVob->GetEffectiveMatrix().GetPosition(), last) ||
                          Blocks(tracker->targetPosition, last);
            if (blocked) result.kind = zCAM_MOVE_JUMP_ROTATION;
            else EaseToLastValid(last, 0.00000999f, "Shoulder/Ease To Last Valid Target Pos");
        }
    }
    StoreResultInCache();
    return true;
}

// Keeps the camera where it is if it already sits almost on the target and can see it; otherwise
// falls back to the first person pose. Both ways return true.
bool zCPathSearch::SearchPanic(zTEvasionEntry& entry) {
    const float sc = cameraAI ? cameraAI->sizeCorrection : 0.0f;
    if (!(entry.name == zSTRING("__FP__")) && tracker->CameraDistance() < sc + 1.5f) {
        const zVECTOR3 savedLookAt = tracker->lookAtPoint;
        // CheckPosition projects lookAtPoint, so it is swapped for the target position during this
        // one call and restored at once, whatever the outcome.
        tracker->lookAtPoint = tracker->targetPosition;
        const bool ok = CheckPosition(tracker->cameraPosition, 8);
        tracker->lookAtPoint = savedLookAt;
        if (ok) {
            result.kind = zCAM_MOVE_ROTATION;
            result.pose = tracker->GetPanicPose();
            result.chosenAzimuth = tracker->GetCameraAzimuth();
            result.chosenElevation = tracker->GetCameraElevation();
            result.chosenRange = tracker->CameraDistance();
            // The next float above the first person score, so that KeepPreviousResult can tell the
            // two apart.
            result.score = std::nextafter(0.000001f, 1.0f);
            result.entryName = entry.name;
            result.strategyName = "Panic";
            StoreResultInCache();
            return true;
        }
    }
    result.kind = zCAM_MOVE_ROTATION;
    result.pose = tracker->GetFirstPersonPose();
    result.chosenAzimuth = result.chosenElevation = result.chosenRange = 0;
    // Exactly the minimum score set by FindEvasion, the lowest that still counts as a result.
    result.score = 0.000001f;
    result.entryName = entry.name;
    result.strategyName = "First Person";
    if (!CheckPosition(result.pose.GetPosition(), 2)) {
        const zVECTOR3 last = tracker->GetLastValidPosition(2);
        bool blocked = false;
        if (collisionOn && cameraVob) blocked = Blocks(cameraVob->GetEffectiveMatrix().GetPosition(), last);
        if (!blocked && collisionOn) blocked = Blocks(result.pose.GetPosition(), last);
        if (blocked) result.kind = zCAM_MOVE_JUMP_ROTATION;
        else EaseToLastValid(last, 0.000001f, "First Person/Ease To Last Valid Target Pos");
    }
    StoreResultInCache();
    return true;
}

// Damps flicker between two similar views. A shoulder view is kept against a better result while
// it still passes its tests and the new sample is near and steep. Any other result above the first
// person score is kept if it leads by more than 0.08: 0.50 stays against 0.40 but gives way to
// 0.45.
bool zCPathSearch::KeepPreviousResult() {
    const zTSearchResult& p = previousResult;
    const zTSearchResult& r = result;
    if (p.score == kShoulderScore && r.score > p.score)
        return CheckPosition(PositionOf(p), params.testFlags) && r.range < 250.0f && r.elevation > 60.0f;
    if (p.score > r.score && p.score > 0.000001f && p.score - r.score > 0.08f)
        return CheckPosition(PositionOf(p), params.testFlags);
    return false;
}

// ---- the search --------------------------------------------------------------------------------

bool zCPathSearch::FindEvasion(const zTSearchParams& searchParams) {
    params = searchParams;
    params.azimuth = tracker->GetCameraAzimuth();
    params.elevation = tracker->GetCameraElevation();
    params.range = tracker->CameraDistance();
    // Low enough for the panic results to count, while a rejected sample with score 0 fails.
    params.minScore = 0.000001f;
    params.testFlags |= 2;
    // Cached positions and free distances are relative to the target's position at the time, so
    // they hold for one search only.
    ClearCandidates();
    result.kindsSeen = 0;
    std::vector<zTEvasionEntry> list;
    if (!BuildEvasionList(list)) return false;
    bool found = false;
    for (zTEvasionEntry& entry : list)
        if ((this->*entry.strategy)(entry)) {
            found = true;
            break;
        }
    if (!found) return false;
    zTCamMoveRequest& req = *zTCamMoveRequest::Instance();
    req.valid = 1;
    req.fromPosition = tracker->cameraPosition;
    // A rotation result brings its own position in the pose; for the other kinds it is rebuilt
    // from the chosen angles and range.
    req.toPosition = result.kind == zCAM_MOVE_ROTATION ? result.pose.GetPosition() : PositionOf(result);
    req.kind = result.kind;
    req.kindsSeen = result.kindsSeen;
    if (cameraAI) {
        req.moveSpeed = cameraAI->mode.moveSpeed;
        req.turnSpeed = cameraAI->mode.turnSpeed;
    }
    req.fromRotation = QuaternionOf(cameraVob ? cameraVob->GetEffectiveMatrix() : zMATRIX4::Identity);
    req.toRotation = QuaternionOf(result.pose);
    const zTSearchResult& p = previousResult;
    const bool keep = KeepPreviousResult();
    if (keep) {
        req.toPosition = PositionOf(p);
        req.kind = p.kind;
        req.kindsSeen = p.kindsSeen;
        req.toRotation = QuaternionOf(p.pose);
    } else {
        // The stored result is replaced only when the new one wins. A result that is kept competes
        // again next time with its old score.
        previousResult = result;
    }
    return true;
}
