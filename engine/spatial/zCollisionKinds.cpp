// The engine's collision kinds other than the character: their descriptors,
// the pair tests the engine registers in the detector, and the responses of
// points and complex objects, which stop the move at the contact and hand
// the contact to the object's rigid body.
#include "engine/spatial/zCollObjectCharacter.h"
#include "engine/spatial/zCollisionDetector.h"
#include "engine/spatial/zCollisionObject.h"
#include "engine/spatial/zPhysicsBody.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zVisual.h"
#include "engine/world/zVob.h"

#include <algorithm>
#include <cmath>

#define zCOLLISION_OBJECT_DEFINITION(className_, volatile_, number_) \
    zTCollObjectKind className_::kind = {&className_::Create, volatile_, number_, #className_};

zCOLLISION_OBJECT_DEFINITION(zCCollObjectUndef, 1, zCOLL_KIND_UNDEF)
    zCOLLISION_OBJECT_DEFINITION(zCCollObjectLevelPolys, 1, zCOLL_KIND_LEVEL_POLYS)
        zCOLLISION_OBJECT_DEFINITION(zCCollObjectPoint, 1, zCOLL_KIND_POINT)
            zCOLLISION_OBJECT_DEFINITION(zCCollObjectProjectile, 1, zCOLL_KIND_PROJECTILE)
                zCOLLISION_OBJECT_DEFINITION(zCCollObjectComplex, 1, zCOLL_KIND_COMPLEX)
                    zCOLLISION_OBJECT_DEFINITION(zCCollObjectBoxBlocker, 1, zCOLL_KIND_BOX_BLOCKER)
                        zCOLLISION_OBJECT_DEFINITION(zCCollObjectBoxPassThrough, 1, zCOLL_KIND_BOX_PASS_THROUGH)

                            namespace {
    // The dynamic tests report slightly before the contact.
    constexpr float kDynamicTimeScale = 0.95f;
    constexpr float kRestSpeedSq = 10000.0f;  // speed 100
    // How far in front of a surface a point is left after touching it. The
    // report's time alone leaves a point that slides along a surface, or
    // touches it at a shallow angle, a rounding step from its plane; the next
    // frame's motion may then start behind it, where the one-sided test no
    // longer sees it, and the point falls through the level. A tenth of a
    // unit is far above the float spacing of level coordinates (0.002 at
    // 30000 units from the origin) and too small to see.
    constexpr float kContactSkin = 0.1f;

    zVECTOR3 UnitFast(const zVECTOR3& v) {
        const float lengthSq = v.LengthSquared();
        return lengthSq > 0.0f ? v * FastInverseSqrt(lengthSq) : zVECTOR3(0, 0, 0);
    }

    zCCollisionReport* TakeReport(zCCollisionReport * *report) {
        if (!report) return nullptr;
        zCCollisionDetector* detector = zCCollisionDetector::GetGlobal();
        *report = detector ? detector->NextReport() : nullptr;
        return *report;
    }

    void FillReport(zCCollisionReport * report, float time, const zVECTOR3& contact, const zVECTOR3& normal) {
        if (!report) return;
        report->time = time;
        report->contactPoint = contact;
        report->normal0 = normal;
        report->normal1 = -normal;
    }

    // The report between two vobs' boxes: midpoint of the centres, normal from
    // the mover's centre to the partner's.
    void FillBoxReport(zCCollisionReport * report, float time, const zCVob* mover, const zCVob* partner) {
        const zVECTOR3 a = mover->GetBBox3DWorld().Center();
        const zVECTOR3 b = partner->GetBBox3DWorld().Center();
        FillReport(report, time, (a + b) * 0.5f, UnitFast(b - a));
    }

    zVECTOR3 Motion(const zCCollisionObject* object) {
        return object->trafoNew.GetPosition() - object->trafoOld.GetPosition();
    }

    // Stands the object up on the surface: its up axis becomes n, the rotation
    // is made orthonormal again keeping the at axis, and the point offset stays
    // where it touches.
    void StandOnSurface(zCCollObjectPoint & point, const zVECTOR3& n) {
        zMATRIX4& trafo = point.trafoNew;
        const zVECTOR3 offset = point.GetPointOffset();
        const zVECTOR3 pivot = trafo.GetPosition() + trafo.TransformDirection(offset);
        const zVECTOR3 at = trafo.GetAxisZ();
        zVECTOR3 up = n - at * (n * at);
        // A surface normal along the at axis leaves no up axis to keep.
        if (!(up.LengthSquared() > 1e-8f)) return;
        up.Normalize();
        zVECTOR3 atUnit = at;
        atUnit.Normalize();
        trafo.SetAxisY(up);
        trafo.SetAxisZ(atUnit);
        trafo.SetAxisX(CrossProduct(up, atUnit));
        trafo.SetPosition(pivot - trafo.TransformDirection(offset));
    }

    // Slides or bounces the body off n; true when it slides.
    bool HandContactToBody(zCPhysicsBody & body, const zVECTOR3& n) {
        if (body.ShouldSlide(n)) {
            body.SetSliding(n);
            return true;
        }
        body.SetSlideMode(false);
        body.Bounce(n);
        return false;
    }

    void RestWhenSlow(zCVob * vob, const zCPhysicsBody& body) {
        if (body.GetVelocity().LengthSquared() >= kRestSpeedSq) return;
        vob->EnablePhysics(false);
        if (vob->GetAI()) vob->ChangeSleepMode(zVOB_AWAKE_DOAI_ONLY);
        else vob->PutToSleep(true);
    }

}  // namespace

// ---- points ------------------------------------------------------------------------------

zVECTOR3 zCCollObjectPoint::GetPointOffset() const {
    zCVisual* visual = clientVob ? clientVob->GetVisual() : nullptr;
    if (!visual || !visual->HasLocalBBox()) return zVECTOR3(0, 0, 0);
    const zTAlignedBox3D bounds = visual->GetBounds();
    const zVECTOR3 center = bounds.Center();
    return zVECTOR3(center.x, bounds.mins.y, center.z);
}

zVECTOR3 zCCollObjectPoint::GetPointStart() const {
    return trafoOld.GetPosition() + trafoNew.TransformDirection(GetPointOffset());
}

void zCCollObjectPoint::GetLocalBounds(zTAlignedBox3D& box) const {
    const zVECTOR3 offset = GetPointOffset();
    box = zTAlignedBox3D(offset, offset);
}

void zCCollObjectPoint::KeepInFrontOfContact(const zCCollisionReport& report) {
    // Only level polygons: the normal of a report between two objects
    // points from one centre to the other, not off a surface.
    if (!report.collObject1 || report.collObject1->Kind() != &zCCollObjectLevelPolys::kind) return;
    const zVECTOR3& n = report.normal0;
    if (!(n.LengthSquared() > 0.5f)) return;  // no surface to keep off
    const zVECTOR3 point = trafoNew.GetPosition() + trafoNew.TransformDirection(GetPointOffset());
    const float gap = n * (point - report.contactPoint);
    if (gap < kContactSkin) trafoNew.SetPosition(trafoNew.GetPosition() + n * (kContactSkin - gap));
}

void zCCollObjectPoint::RespondToCollisions(const std::vector<zCCollisionReport*>& reports, int& again) {
    (void)again;
    if (!HasMoved() || reports.empty() || !reports[0]) return;
    const zCCollisionReport& report = *reports[0];
    GetInterpolatedTrafo(report.time, trafoNew);
    KeepInFrontOfContact(report);
    if (!clientVob || !clientVob->GetPhysicsEnabled()) return;
    zCPhysicsBody& body = *clientVob->GetPhysicsBody();
    const zVECTOR3 n = report.normal0;
    const bool sliding = HandContactToBody(body, n);
    if (sliding || n.y > 0.5f) StandOnSurface(*this, n);
    RestWhenSlow(clientVob, body);
}

// ---- complex objects -------------------------------------------------------------------------

float zCCollObjectComplex::StepSizeHint() const {
    zCVisual* visual = clientVob ? clientVob->GetVisual() : nullptr;
    if (!visual) return 1.0f;
    float a;
    if (const zTOrientedBox3D* tree = visual->GetOrientedBox()) a = std::min(tree->extent[1], tree->extent[2]);
    else a = visual->GetBounds().GetMinHalfExtent();
    return std::max(0.9f * a, 0.1f);
}

void zCCollObjectComplex::RespondToCollisions(const std::vector<zCCollisionReport*>& reports, int& again) {
    (void)again;
    if (!HasMoved() || reports.empty() || !reports[0]) return;
    const zCCollisionReport& report = *reports[0];
    GetInterpolatedTrafo(report.time, trafoNew);
    if (!clientVob) return;
    zCPhysicsBody& body = *clientVob->GetPhysicsBody();
    HandContactToBody(body, report.normal0);
    if (clientVob->GetPhysicsEnabled()) RestWhenSlow(clientVob, body);
}

// ---- pair tests ------------------------------------------------------------------------------

bool zCollTestComplexVsLevel(float t, zCCollisionObject* mover, const zMATRIX4& moverTrafo, zCCollisionObject* partner,
                             const zMATRIX4& partnerTrafo, zCCollisionReport** report) {
    (void)partnerTrafo;
    zCVob* vob = mover->GetClientVob();
    zCVisual* visual = vob ? vob->GetVisual() : nullptr;
    if (!visual) return false;
    const zTOrientedBox3D* tree = visual->GetOrientedBox();
    zTAlignedBox3D box;
    if (!tree) {
        if (!visual->HasLocalBBox()) return false;
        box = visual->GetBounds().Transformed(moverTrafo);
    }
    const zMATRIX4 inverse = moverTrafo.InverseRigid();
    for (zCPolygon* poly : static_cast<zCCollObjectLevelPolys*>(partner)->polyList) {
        if (!poly) continue;
        const bool hit = tree ? tree->TestPolygon(*poly, inverse) : poly->IntersectsBox(box);
        if (!hit) continue;
        FillReport(TakeReport(report), t, moverTrafo.GetPosition(), poly->GetNormal());
        return true;
    }
    return false;
}

bool zCollTestComplexVsComplex(float t, zCCollisionObject* mover, const zMATRIX4& moverTrafo,
                               zCCollisionObject* partner, const zMATRIX4& partnerTrafo, zCCollisionReport** report) {
    zCVob* moverVob = mover->GetClientVob();
    zCVob* partnerVob = partner->GetClientVob();
    zCVisual* a = moverVob ? moverVob->GetVisual() : nullptr;
    zCVisual* b = partnerVob ? partnerVob->GetVisual() : nullptr;
    if (!a || !b) return false;
    const zTOrientedBox3D* treeA = a->GetOrientedBox();
    const zTOrientedBox3D* treeB = b->GetOrientedBox();
    if (treeA && treeB) {
        if (!treeA->TestTransformed(*treeB, moverTrafo.InverseRigid() * partnerTrafo)) return false;
    } else {
        if (!a->HasLocalBBox() || !b->HasLocalBBox()) return false;
        const zTAlignedBox3D boxA = a->GetBounds().Transformed(moverTrafo);
        const zTAlignedBox3D boxB = b->GetBounds().Transformed(partnerTrafo);
        for (int axis : {0, 2, 1})
            if (boxB.maxs[axis] < boxA.mins[axis] || boxB.mins[axis] > boxA.maxs[axis]) return false;
    }
    FillBoxReport(TakeReport(report), t, moverVob, partnerVob);
    return true;
}

bool zCollTestPointVsLevel(zCCollisionObject* mover, zCCollisionObject* partner, zCCollisionReport** report) {
    const zCCollObjectPoint* point = static_cast<zCCollObjectPoint*>(mover);
    const zVECTOR3 start = point->GetPointStart();
    const zVECTOR3 ray = Motion(mover);
    // The nearest polygon on the ray: a fast point must not pass a near wall
    // to stop at a far one.
    const zCPolygon* best = nullptr;
    float bestAlpha = 0.0f;
    zVECTOR3 bestHit;
    for (const zCPolygon* poly : static_cast<zCCollObjectLevelPolys*>(partner)->polyList) {
        zVECTOR3 hit;
        float alpha;
        if (!poly) continue;
        if (!poly->RayIntersection(start, ray, hit, alpha)) {
            // A point that rests or slides on the surface starts within a
            // rounding step of its plane, maybe just behind it, where the
            // one-sided test no longer sees it: moving into the surface it
            // touches it at once.
            const zVECTOR3& n = poly->GetNormal();
            const float gap = n * start - poly->plane.distance;
            if (!(n * ray < 0.0f) || !(std::fabs(gap) < kContactSkin)) continue;
            const zVECTOR3 lift = n * kContactSkin;
            if (!poly->RayIntersection(start + lift, ray - lift, hit, alpha)) continue;
            alpha = 0.0f;
        }
        if (best && !(alpha < bestAlpha)) continue;
        best = poly;
        bestAlpha = alpha;
        bestHit = hit;
    }
    if (!best) return false;
    FillReport(TakeReport(report), bestAlpha * kDynamicTimeScale, bestHit, best->GetNormal());
    return true;
}

bool zCollTestPointVsComplex(zCCollisionObject* mover, zCCollisionObject* partner, zCCollisionReport** report) {
    zCVob* partnerVob = partner->GetClientVob();
    if (!partnerVob) return false;
    const zCCollObjectPoint* point = static_cast<zCCollObjectPoint*>(mover);
    const zVECTOR3 start = point->GetPointStart();
    const zVECTOR3 ray = Motion(mover);
    zTTraceRayReport trace;
    if (!partnerVob->IntersectRay(start, ray, 0x180, trace)) return false;
    const float length = ray.Length();
    float f = length > 0.0f ? (trace.foundIntersection - start).Length() / length : 0.0f;
    ClampValue(f, 0.0f, 1.0f);
    FillReport(TakeReport(report), f * kDynamicTimeScale, trace.foundIntersection, trace.foundPolyNormal);
    return true;
}

bool zCollTestBoxVsBox(zCCollisionObject* mover, zCCollisionObject* partner, zCCollisionReport** report) {
    zCVob* moverVob = mover->GetClientVob();
    zCVob* partnerVob = partner->GetClientVob();
    if (!moverVob || !partnerVob) return false;
    float fraction = 0.0f;
    if (!moverVob->GetBBox3DWorld().IntersectMovingBox(Motion(mover), partnerVob->GetBBox3DWorld(), fraction))
        return false;
    FillBoxReport(TakeReport(report), fraction * kDynamicTimeScale, moverVob, partnerVob);
    return true;
}

bool zCollTestProjectileVsCharacter(zCCollisionObject* mover, zCCollisionObject* partner, zCCollisionReport** report) {
    zCVob* moverVob = mover->GetClientVob();
    zCVob* partnerVob = partner->GetClientVob();
    if (!moverVob || !partnerVob) return false;
    const zVECTOR3 start = static_cast<zCCollObjectPoint*>(mover)->GetPointStart();
    const zVECTOR3 ray = Motion(mover);
    zVECTOR3 hit;
    if (!partnerVob->GetBBox3DWorld().IntersectRay(start, ray, hit)) return false;
    const float length = ray.Length();
    const float f = length > 0.0f ? (hit - start).Length() / length : 0.0f;
    FillBoxReport(TakeReport(report), f * kDynamicTimeScale, moverVob, partnerVob);
    return true;
}

// ---- registration ----------------------------------------------------------------------------

void zCCollisionDetector::RegisterEnginePairTests() {
    SetStaticPairTest(zCOLL_KIND_COMPLEX, zCOLL_KIND_LEVEL_POLYS, &zCollTestComplexVsLevel);
    SetStaticPairTest(zCOLL_KIND_COMPLEX, zCOLL_KIND_COMPLEX, &zCollTestComplexVsComplex);
    SetStaticPairTest(zCOLL_KIND_CHARACTER, zCOLL_KIND_CHARACTER, &zCollTestCharacterVsCharacter);
    SetDynamicPairTest(zCOLL_KIND_POINT, zCOLL_KIND_LEVEL_POLYS, &zCollTestPointVsLevel);
    SetDynamicPairTest(zCOLL_KIND_POINT, zCOLL_KIND_COMPLEX, &zCollTestPointVsComplex);
    SetDynamicPairTest(zCOLL_KIND_CHARACTER, zCOLL_KIND_BOX_PASS_THROUGH, &zCollTestBoxVsBox);
    SetDynamicPairTest(zCOLL_KIND_POINT, zCOLL_KIND_BOX_PASS_THROUGH, &zCollTestBoxVsBox);
    SetDynamicPairTest(zCOLL_KIND_PROJECTILE, zCOLL_KIND_BOX_PASS_THROUGH, &zCollTestBoxVsBox);
    SetDynamicPairTest(zCOLL_KIND_PROJECTILE, zCOLL_KIND_COMPLEX, &zCollTestPointVsComplex);
    SetDynamicPairTest(zCOLL_KIND_PROJECTILE, zCOLL_KIND_LEVEL_POLYS, &zCollTestPointVsLevel);
    SetDynamicPairTest(zCOLL_KIND_PROJECTILE, zCOLL_KIND_CHARACTER, &zCollTestProjectileVsCharacter);
}

void zCCollisionDetector::RegisterCharacterKindPairTests(int characterKind) {
    SetStaticPairTest(characterKind, characterKind, &zCollTestCharacterVsCharacter);
    SetDynamicPairTest(characterKind, zCOLL_KIND_BOX_PASS_THROUGH, &zCollTestBoxVsBox);
    SetDynamicPairTest(zCOLL_KIND_PROJECTILE, characterKind, &zCollTestProjectileVsCharacter);
}
