/*
 * Finds where a moving collision object first touches its partners, using function tables indexed
 * by the ordered pair of kinds. FindContacts lets the mover prepare its move, then runs the swept
 * tests, and passes the partners that have none to StaticPass, which samples the move step by
 * step. Both passes append to one report list, and the sampled pass reads the first entry as its
 * time limit, so the swept pass must run first. Reports belong to the detector's ring, which
 * restarts with each FindContacts.
 */
#include "engine/spatial/zCollisionDetector.h"

#include "engine/spatial/zCollisionObject.h"

#include <algorithm>
#include <cmath>

zCCollisionDetector* zCCollisionDetector::s_global = nullptr;

namespace {

constexpr float kDefaultStep = 4.0f;
// Start value for the earliest swept time; a best time clearly below it means that a swept contact
// is in the list.
constexpr float kNoDynamicReport = 10000.0f;
// A far jump (or a broken matrix) is sampled at most this often: the time
// must always advance.
constexpr float kMaxSamples = 10000.0f;

// A missing object or kind gives -1, which Slot rejects, so such a pair simply has no test.
int KindOf(const zCCollisionObject* object) {
    const zTCollObjectKind* kind = object ? object->Kind() : nullptr;
    return kind ? kind->kindNumber : -1;
}

}  // namespace

zCCollisionDetector::zCCollisionDetector() : numKinds(GetNumCollisionObjectClasses()) {
    const size_t slots = static_cast<size_t>(numKinds) * static_cast<size_t>(numKinds);
    staticTests.assign(slots, nullptr);
    dynamicTests.assign(slots, nullptr);
    ring.reserve(kRingSize);
    // Each report is allocated separately, so pointers already handed out survive when the ring
    // vector grows.
    for (int i = 0; i < kRingSize; ++i) ring.push_back(std::make_unique<zCCollisionReport>());
}

zCCollisionDetector::~zCCollisionDetector() {
    if (s_global == this) s_global = nullptr;
}

void zCCollisionDetector::SetGlobal(zCCollisionDetector* detector) {
    if (detector == s_global) return;
    zCCollisionDetector* old = s_global;
    // Replaced before the delete: the old detector's destructor clears the global pointer if it
    // still points to itself.
    s_global = detector;
    delete old;
}

int zCCollisionDetector::Slot(int moverKind, int partnerKind) const {
    if (moverKind < 0 || moverKind >= numKinds || partnerKind < 0 || partnerKind >= numKinds) return -1;
    // One row per mover kind: with 8 kinds, mover 4 and partner 2 give slot 34, the reverse order
    // 20.
    return moverKind * numKinds + partnerKind;
}

zTStaticPairTest zCCollisionDetector::StaticTest(int moverKind, int partnerKind) const {
    const int slot = Slot(moverKind, partnerKind);
    return slot >= 0 ? staticTests[static_cast<size_t>(slot)] : nullptr;
}

zTDynamicPairTest zCCollisionDetector::DynamicTest(int moverKind, int partnerKind) const {
    const int slot = Slot(moverKind, partnerKind);
    return slot >= 0 ? dynamicTests[static_cast<size_t>(slot)] : nullptr;
}

void zCCollisionDetector::SetStaticPairTest(int moverKind, int partnerKind, zTStaticPairTest test) {
    const int slot = Slot(moverKind, partnerKind);
    if (slot >= 0) staticTests[static_cast<size_t>(slot)] = test;
}

void zCCollisionDetector::SetDynamicPairTest(int moverKind, int partnerKind, zTDynamicPairTest test) {
    const int slot = Slot(moverKind, partnerKind);
    if (slot >= 0) dynamicTests[static_cast<size_t>(slot)] = test;
}

bool zCCollisionDetector::HasPairTest(int moverKind, int partnerKind) const {
    return StaticTest(moverKind, partnerKind) || DynamicTest(moverKind, partnerKind);
}

zCCollisionReport* zCCollisionDetector::NextReport() {
    // The reports already handed out in this detection stay valid: instead
    // of wrapping over them the ring grows.
    if (ringIndex >= ring.size()) ring.push_back(std::make_unique<zCCollisionReport>());
    zCCollisionReport& report = *ring[ringIndex++];
    report = zCCollisionReport();
    return &report;
}

void zCCollisionDetector::FindContacts(zCCollisionObject* mover, const std::vector<zCCollisionObject*>& partners,
                                       std::vector<zCCollisionReport*>& reports) {
    reports.clear();
    ringIndex = 0;
    if (!mover) return;
    mover->PrepareCollision(partners, reports);
    if (partners.empty()) return;
    std::vector<zCCollisionObject*> own;
    const bool borrowed = !untestedInUse;
    std::vector<zCCollisionObject*>& rest = borrowed ? untested : own;
    rest.assign(partners.begin(), partners.end());
    untestedInUse = true;
    // Frees the shared list on every return path, but only in the call that took it; a nested
    // detection must not release its caller's list.
    struct Release {
        zCCollisionDetector* detector;
        bool borrowed;
        ~Release() {
            if (borrowed) detector->untestedInUse = false;
        }
    } release{this, borrowed};
    const int moverKind = KindOf(mover);

    // Dynamic pass: the earliest swept contact survives.
    float best = kNoDynamicReport;
    size_t dynamicIndex = 0;
    for (size_t i = 0; i < rest.size();) {
        zTDynamicPairTest test = DynamicTest(moverKind, KindOf(rest[i]));
        if (!test) {
            ++i;
            continue;
        }
        zCCollisionReport* report = nullptr;
        if (test(mover, rest[i], &report) && report && report->time < best) {
            // The new contact is earlier, so the one kept so far leaves the list; on equal times
            // the first one stays.
            if (best < kNoDynamicReport - 1.0f)
                reports.erase(reports.begin() + static_cast<std::ptrdiff_t>(dynamicIndex));
            report->collObject0 = mover;
            report->collObject1 = rest[i];
            dynamicIndex = reports.size();
            reports.push_back(report);
            best = report->time;
        }
        // The last partner fills the gap, so i stays put to examine it next; what remains are the
        // partners without a swept test.
        rest[i] = rest.back();
        rest.pop_back();
    }
    if (rest.empty()) return;

    const size_t count = reports.size();
    StaticPass(mover, rest, reports);
    // A sampled contact before the swept one makes the swept one void.
    if (best < kNoDynamicReport - 1.0f && reports.size() > count &&
        reports[dynamicIndex]->time > reports[count]->time) {
        // The last sampled report takes the swept one's place: swept, A, B becomes B, A.
        reports[dynamicIndex] = reports.back();
        reports.pop_back();
    }
}

void zCCollisionDetector::StaticPass(zCCollisionObject* mover, const std::vector<zCCollisionObject*>& partners,
                                     std::vector<zCCollisionReport*>& reports) {
    const int moverKind = KindOf(mover);
    bool anyTest = false;
    for (zCCollisionObject* partner : partners) anyTest |= StaticTest(moverKind, KindOf(partner)) != nullptr;
    if (!anyTest) return;

    // Sampling ends with the first sample at or past this time; a limit of 0 means no sample is
    // tested.
    const float limit = reports.empty() ? 1.0f : reports[0]->time;
    const zVECTOR3 d = mover->trafoNew.GetPosition() - mover->trafoOld.GetPosition();
    const float length = d.Length();
    float step = mover->StepSizeHint();
    if (!(step > 0.0f)) step = kDefaultStep;
    step = std::min(step, length);
    // A move of no length, or one no longer than a step, is sampled once at
    // its end.
    float dt = (!(length > 0.0f) || length <= step) ? 1.0f : step / length;
    // Written negated so that a NaN also ends up at the smallest step.
    if (!(dt >= 1.0f / kMaxSamples)) dt = 1.0f / kMaxSamples;
    const bool rotating = mover->rotationChanged;
    zQUATERNION qOld, qNew;
    if (rotating) {
        qOld.FromMatrix(mover->trafoOld);
        qNew.FromMatrix(mover->trafoNew);
    }

    float t = 0.0f, tPrev = 0.0f;
    bool made = false;
    zMATRIX4 sample = mover->trafoOld;
    for (;;) {
        if (t > 0.0f) {
            bool hit = false;
            for (zCCollisionObject* partner : partners) {
                zTStaticPairTest test = StaticTest(moverKind, KindOf(partner));
                if (!test) continue;
                zCCollisionReport* report = nullptr;
                if (!test(t, mover, sample, partner, partner->trafoOld, &report)) continue;
                // A test may answer true without a report; the sampling still stops at this
                // moment.
                hit = true;
                if (!report) continue;
                // The contact is dated to the sample before the overlap. A move of 10 with step 4
                // is sampled at 0.4, 0.8 and 1; an overlap first seen at 0.8 is reported as 0.4,
                // one at 0.4 as 0, the untested start.
                report->time = tPrev;
                report->collObject0 = mover;
                report->collObject1 = partner;
                reports.push_back(report);
            }
            // Leaves only after all partners were tested at this sample, so contacts found
            // together share one time.
            if (hit) break;
        }
        if (t >= limit) break;
        tPrev = t;
        t += dt;
        // Snaps to the exact end, so rounding in the summed steps cannot leave a tiny extra sample
        // just before 1.
        if (t >= 0.99f) {
            t = 1.0f;
            if (rotating || !made) sample = mover->trafoNew;
            else sample.SetPosition(mover->trafoNew.GetPosition());
            made = true;
        } else {
            if (!made) sample = mover->trafoOld;
            made = true;
            // The position advances by increments, while the rotation below is interpolated from
            // both end poses at the absolute t.
            sample.SetPosition(sample.GetPosition() + d * dt);
            if (rotating) {
                zQUATERNION q;
                q.InterpolateSpherical(t, qOld, qNew);
                q.ToMatrix(sample);
            }
        }
    }
}
