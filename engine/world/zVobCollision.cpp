// The collision pass at the end of a vob's movement phase: partners in the
// swept box, detection passes, pass-through contacts and touch lists,
// blocking contacts and their responses, and the move tests built on it.
#include "engine/world/zVob.h"

#include "engine/mesh/zMaterial.h"
#include "engine/spatial/zCollisionDetector.h"
#include "engine/spatial/zCollisionObject.h"
#include "engine/spatial/zPhysicsBody.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zAIBase.h"
#include "engine/world/zBorrowedList.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace {

constexpr int kMaxPasses = 3;

int KindNumber(const zTCollObjectKind* kind) { return kind ? kind->kindNumber : -1; }

void RemoveFirst(std::vector<zCCollisionObject*>& list, zCCollisionObject* object) {
    auto it = std::find(list.begin(), list.end(), object);
    if (it == list.end()) return;
    *it = list.back();
    list.pop_back();
}

void EraseVob(std::vector<zCVob*>& list, zCVob* vob) {
    auto it = std::find(list.begin(), list.end(), vob);
    if (it != list.end()) list.erase(it);
}

// Appends each polygon of the list once, in the order of first appearance
// (a polygon across leaf borders is listed by each of its leafs).
void AppendOnce(std::vector<zCPolygon*>& out, zCPolygon* poly, std::unordered_set<zCPolygon*>& seen) {
    constexpr size_t kLinear = 32;
    if (out.size() < kLinear) {
        if (std::find(out.begin(), out.end(), poly) == out.end()) out.push_back(poly);
        return;
    }
    if (seen.empty()) seen.insert(out.begin(), out.end());
    if (seen.insert(poly).second) out.push_back(poly);
}

// The same vobs in the same order (the lists hold a few; a plain loop
// instead of a call to compare memory).
bool SameVobs(const std::vector<zCVob*>& a, const std::vector<zCVob*>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

}  // namespace

void zBorrowedClear(zTCollisionCandidates& candidates) {
    candidates.objects.clear();
    candidates.vobs.clear();
}

zCCollObjectLevelPolys& zCVob::LevelCandidate() {
    static zCCollObjectLevelPolys levelCandidate;
    return levelCandidate;
}

zTAlignedBox3D zCVob::SweptBox() const {
    zTAlignedBox3D local;
    collObj->GetLocalBounds(local);
    zTAlignedBox3D box = local.Transformed(collObj->trafoOld);
    box.Merge(local.Transformed(collObj->trafoNew));
    return box;
}

void zCVob::CollectVobCandidates(const zTAlignedBox3D& sweptBox, zTCollisionCandidates& candidates) {
    zCCollisionDetector* detector = zCCollisionDetector::GetGlobal();
    if (!flags1.cdDyn || !homeWorld || !detector || !collObj) return;
    zCBorrowed<std::vector<zCVob*>> found;
    homeWorld->GetBspTree()->GatherVobsInBox(sweptBox, *found, this);
    const int ownKind = KindNumber(collObj->Kind());
    for (zCVob* vob : *found) {
        if (!vob || !vob->flags1.cdDyn) continue;
        if (!detector->HasPairTest(ownKind, KindNumber(vob->collObjKind))) continue;
        if (!AcceptsCollisionWith(vob) || !vob->AcceptsCollisionWith(this)) continue;
        if (ai && !ai->AcceptsCollisionWith(vob)) continue;
        if (vob->ai && !vob->ai->AcceptsCollisionWith(this)) continue;
        vob->EnsureCollObject();
        if (!vob->collObj) continue;
        if (!vob->IsInMovementPhase()) vob->ResetCollObjectMatrices();
        vob->AddReference();
        candidates.objects.push_back(vob->collObj);
        candidates.vobs.push_back(vob);
    }
}

void zCVob::CollectLevelCandidate(const zTAlignedBox3D& sweptBox, zTCollisionCandidates& candidates) {
    zCCollisionDetector* detector = zCCollisionDetector::GetGlobal();
    if (!flags1.cdStatic || !homeWorld || !detector || !collObj) return;
    if (!detector->HasPairTest(KindNumber(collObj->Kind()), zCOLL_KIND_LEVEL_POLYS)) return;
    zCCollObjectLevelPolys& level = LevelCandidate();
    level.polyList.clear();
    zCBspTree* tree = homeWorld->GetBspTree();
    zCPolygon** found = nullptr;
    int count = 0;
    if (!tree->GatherPolysInBox(tree->GetRoot(), sweptBox, found, count)) return;
    const bool rotating = collObj->rotationChanged;
    const zVECTOR3 d = collObj->trafoOld.GetPosition() - collObj->trafoNew.GetPosition();
    static std::unordered_set<zCPolygon*> seen;
    if (!seen.empty()) seen.clear();
    for (int i = 0; i < count; ++i) {
        zCPolygon* poly = found[i];
        if (!poly) continue;
        // A pure translation only meets polygons whose front it moves against.
        if (!rotating && d * poly->GetNormal() <= 0.0f) continue;
        if (!poly->IntersectsBox(sweptBox)) continue;
        const zCMaterial* material = poly->GetMaterial();
        if (material && (material->IsWater() || material->GetNoCollDet())) continue;
        AppendOnce(level.polyList, poly, seen);
    }
    if (!level.polyList.empty()) candidates.objects.push_back(&level);
}

void zCVob::ReleaseCandidates(zTCollisionCandidates& candidates) {
    // A partner at rest lets its collision object go when that lives for
    // one move only; the next move that meets it makes a new one.
    for (zCVob* vob : candidates.vobs) {
        if (!vob->IsInMovementPhase()) vob->ReleaseCollObject(false);
        vob->Release();
    }
    candidates.vobs.clear();
    candidates.objects.clear();
    LevelCandidate().polyList.clear();
}

void zCVob::ResolveMoveCollisions() {
    if (!flags1.cdStatic && !flags1.cdDyn) return;
    zCCollisionDetector* detector = zCCollisionDetector::GetGlobal();
    if (!collObj || !detector) return;

    // This vob must outlive the events and responses of its own move.
    AddReference();
    zCBorrowed<zTCollisionCandidates> borrowedCandidates;
    zCBorrowed<std::vector<zCCollisionReport*>> borrowedReports;
    zCBorrowed<std::vector<zCVob*>> borrowedTouched;
    zTCollisionCandidates& candidates = *borrowedCandidates;
    std::vector<zCCollisionReport*>& reports = *borrowedReports;
    std::vector<zCVob*>& touched = *borrowedTouched;
    int again = 0;
    int pass = 0;
    // Only passes that answered blocking contacts count towards the limit.
    // A pass that met pass-through partners only takes them out of the
    // candidates, so those passes end by themselves; were they counted, a
    // move through three overlapping trigger boxes (or two and a floor it
    // lands on) would be refused, and the vob would hang in the air inside
    // them, its rigid body gathering speed frame after frame.
    int answered = 0;
    do {
        if (answered >= kMaxPasses) {
            // The move does not settle: the rest of it is refused.
            collObj->trafoNew = collObj->trafoOld;
            break;
        }
        reports.clear();
        again = 0;
        if (pass == 0) {
            const zTAlignedBox3D box = SweptBox();
            CollectVobCandidates(box, candidates);
            CollectLevelCandidate(box, candidates);
        }
        detector->FindContacts(collObj, candidates.objects, reports);
        if (!reports.empty()) {
            const bool ownPassThrough = collObj->IsPassThrough() != 0;
            float lastTime = 0.0f;
            for (size_t i = 0; i < reports.size();) {
                zCCollisionReport* report = reports[i];
                zCCollisionObject* partner = report->collObject1;
                if (!ownPassThrough && !(partner && partner->IsPassThrough())) {
                    ++i;
                    continue;
                }
                lastTime = report->time;
                zCVob* partnerVob = partner ? partner->GetParent() : nullptr;
                // Each touched vob once, however many passes report it.
                if (partnerVob && std::find(touched.begin(), touched.end(), partnerVob) == touched.end())
                    touched.push_back(partnerVob);
                NotifyContact(report, reports, true);
                RemoveFirst(candidates.objects, partner);
                reports[i] = reports.back();
                reports.pop_back();
            }
            if (!reports.empty()) {
                RespondToReports(reports, again);
                ++answered;
            } else if (!candidates.objects.empty()) {
                // The move goes on from the last pass-through contact.
                again = 1;
                zMATRIX4 resumed;
                collObj->GetInterpolatedTrafo(lastTime, resumed);
                collObj->trafoOld = resumed;
            }
        }
        ++pass;
        // A contact handler took the vob out of its world: the move ends here.
        if (!homeWorld) break;
    } while (again);

    // Touch lists are kept only between vobs in a world.
    if (homeWorld) UpdateTouchList(touched);
    ReleaseCandidates(candidates);
    Release();
}

void zCVob::RespondToReports(std::vector<zCCollisionReport*>& reports, int& again) {
    again = 0;
    if (reports.empty()) return;
    if (zCCollisionObject* mover = reports[0]->collObject0) mover->RespondToCollisions(reports, again);
    for (size_t i = 0; i < reports.size(); ++i) {
        zCCollisionReport* report = reports[i];
        zCVob* first = report->collObject0 ? report->collObject0->GetParent() : nullptr;
        zCVob* second = report->collObject1 ? report->collObject1->GetParent() : nullptr;
        if (first && second) {
            zCCollisionObject* partner = first != this ? report->collObject0 : report->collObject1;
            int ignored = 0;
            partner->RespondToCollisions(reports, ignored);
        }
        NotifyContact(report, reports, false);
    }
    flags4.parentDriven = 0;
}

void zCVob::NotifyContact(zCCollisionReport* report, std::vector<zCCollisionReport*>& reports, bool passThrough) {
    if (!report) return;
    zCVob* a = report->collObject0 ? report->collObject0->GetParent() : nullptr;
    zCVob* b = report->collObject1 ? report->collObject1->GetParent() : nullptr;
    if (report->collObject1 && KindNumber(report->collObject1->Kind()) == zCOLL_KIND_LEVEL_POLYS && a)
        if (zCEventManager* manager = a->GetEventManager()) manager->OnLevelTouch();
    if (a && b) {
        zCCollisionObject* other = a != this ? report->collObject0 : report->collObject1;
        int ignored = 0;
        other->RespondToCollisions(reports, ignored);
        if (!passThrough) {
            zCEventManager* managerA = a->GetEventManager();
            zCEventManager* managerB = b->GetEventManager();
            if (managerA) managerA->OnTouch(b);
            if (managerB) managerB->OnTouch(a);
            if (managerB) managerB->OnUntouch(a);
            if (managerA) managerA->OnUntouch(b);
        }
    }
    if (a && a->ai) a->ai->OnCollision(report);
    if (b && b->ai) b->ai->OnCollision(report);
}

void zCVob::UpdateTouchList(const std::vector<zCVob*>& touched) {
    if (touchVobList.empty() && touched.empty()) return;
    // A vob that stays in the same pass-through boxes touches the same vobs
    // in the same order each frame: nothing changes and nothing is sent.
    if (SameVobs(touched, touchVobList)) return;
    zCBorrowed<std::vector<zCVob*>> borrowedNewly;
    zCBorrowed<std::vector<zCVob*>> borrowedLeft;
    std::vector<zCVob*>& newlyTouched = *borrowedNewly;
    std::vector<zCVob*>& left = *borrowedLeft;
    for (zCVob* vob : touched) {
        auto it = std::find(touchVobList.begin(), touchVobList.end(), vob);
        if (it != touchVobList.end()) {
            touchVobList.erase(it);  // still touched
            continue;
        }
        vob->touchVobList.push_back(this);
        newlyTouched.push_back(vob);
    }
    // What is left of the old list is no longer touched.
    left.assign(touchVobList.begin(), touchVobList.end());
    for (zCVob* vob : left) EraseVob(vob->touchVobList, this);
    touchVobList.assign(touched.begin(), touched.end());
    // The vobs of both lists stay alive while their handlers run.
    for (zCVob* vob : newlyTouched) vob->AddReference();
    for (zCVob* vob : left) vob->AddReference();
    for (zCVob* vob : newlyTouched) {
        if (zCEventManager* manager = GetEventManager()) manager->OnTouch(vob);
        if (zCEventManager* manager = vob->GetEventManager()) manager->OnTouch(this);
    }
    for (zCVob* vob : left) {
        if (zCEventManager* manager = GetEventManager()) manager->OnUntouch(vob);
        if (zCEventManager* manager = vob->GetEventManager()) manager->OnUntouch(this);
    }
    for (zCVob* vob : newlyTouched) vob->Release();
    for (zCVob* vob : left) vob->Release();
}

bool zCVob::TestPendingMove() {
    if (!flags1.cdStatic && !flags1.cdDyn) return false;
    zCCollisionDetector* detector = zCCollisionDetector::GetGlobal();
    if (!IsInMovementPhase() || !collObj || !detector) return false;
    zCBorrowed<zTCollisionCandidates> borrowedCandidates;
    zTCollisionCandidates& candidates = *borrowedCandidates;
    const zTAlignedBox3D box = SweptBox();
    CollectVobCandidates(box, candidates);
    CollectLevelCandidate(box, candidates);
    zCBorrowed<std::vector<zCCollisionReport*>> borrowedReports;
    std::vector<zCCollisionReport*>& reports = *borrowedReports;
    detector->FindContacts(collObj, candidates.objects, reports);
    bool blocked = false;
    for (zCCollisionReport* report : reports)
        if (!(report->collObject1 && report->collObject1->IsPassThrough())) blocked = true;
    ReleaseCandidates(candidates);
    return blocked;
}

bool zCVob::IsMoveBlocked(const zMATRIX4* matrix) {
    const bool physicsWas = flags1.physicsEnabled;
    const zTVobSleepingMode sleepWas = GetSleepMode();
    if (matrix) {
        if (!flags1.staticVob) {
            flags1.physicsEnabled = 1;
            GetPhysicsBody()->StopMotion();
        }
        ChangeSleepMode(zVOB_AWAKE);
    }
    if (!IsInMovementPhase() && !flags4.finishingMovement) StartMovementPhase();
    if (matrix && IsInMovementPhase()) {
        collObj->trafoNew = *matrix;
        collObj->positionChanged = 1;
        collObj->rotationChanged = 1;
    }
    const bool blocked = TestPendingMove();
    if (matrix && IsInMovementPhase()) {
        collObj->trafoNew = trafoOSToWS;
        collObj->positionChanged = 0;
        collObj->rotationChanged = 0;
    }
    FinishMovementPhase();
    if (matrix) {
        flags1.physicsEnabled = physicsWas;
        if (!flags1.staticVob) GetPhysicsBody()->StopMotion();
        ChangeSleepMode(sleepWas);
    }
    return blocked;
}
