/*
 * Keeps waypoints joined by two-ended ways, stores and loads them, and finds routes through them.
 * The waypoint list stays in name order, which lookup by bisection depends on. A way is listed in
 * the net and at both its end waypoints, so edits must keep these lists in step. A route query
 * picks start and target, runs a best-first search that leaves costs and parent ways in the
 * waypoints themselves, then walks the parent ways back to build the route. That scratch state is
 * shared, so a route must be built before the next search begins.
 */
#include "engine/world/zWaynet.h"

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zArchiverLists.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zTimer.h"
#include "engine/spatial/zBBox3D.h"
#include "engine/world/zTraceRay.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <unordered_set>

zCLASS_DEFINITION(zCWaypoint, zCObject, 0, 0)
zCLASS_DEFINITION(zCWay, zCObject, 0, 0)
zCLASS_DEFINITION(zCWayNet, zCObject, 0, 0)
zCLASS_DEFINITION(zCVobWaypoint, zCVob, 0, 0)
zCLASS_DEFINITION(zCVobStartpoint, zCVob, 0, 0)
zCLASS_DEFINITION(zCVobSpot, zCVob, 0, 0)

namespace {

// Trace flags of the ground tests: nearest polygon per leaf; for the height
// correction also only objects with dynamic collision, characters ignored.
constexpr int GROUND_PROFILE_TRACE_FLAGS = 0x0020;
constexpr int CORRECT_HEIGHTS_TRACE_FLAGS = 0x0821;

// Adds in 64 bits and clamps to the int32_t range: 2000000000 + 2000000000 gives 2147483647 rather
// than wrapping to a negative cost.
int32_t SaturatingSum(int64_t a, int64_t b) {
    const int64_t sum = a + b;
    return static_cast<int32_t>(sum > INT32_MAX ? INT32_MAX : (sum < INT32_MIN ? INT32_MIN : sum));
}

// Byte order as unsigned values, then length; 0 when equal.
int CompareNames(const zSTRING& a, const zSTRING& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Plain char may be signed; without the cast, bytes from 128 up could sort before the
        // ASCII letters and the name order would depend on the platform.
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// Sum over the axes of |trunc(difference)|. Far-apart points (and NaN) give
// saturated values instead of overflowing: costs never turn negative.
int32_t IntManhattan(const zVECTOR3& a, const zVECTOR3& b) {
    auto axis = [](float d) -> int64_t {
        // Written as a negated less-than so that NaN, for which the comparison is false, also
        // lands in the saturated branch before the cast to an integer.
        if (!(std::fabs(d) < 2147483648.0f)) return INT32_MAX;
        const auto t = static_cast<int64_t>(d);
        return t < 0 ? -t : t;
    };
    // Fractions are dropped per axis before adding: differences of 10.9, -3.5 and 0 give 10 + 3 +
    // 0 = 13.
    return SaturatingSum(axis(a.z - b.z) + axis(a.y - b.y), axis(a.x - b.x));
}

// Approximates a vector's length without a square root: 15/16 of the largest component plus 3/8 of
// the other two. For 3, 4, 0 it gives 3.75 + 1.125 = 4.875, where the exact length is 5.
float EstimateLength(float a, float b, float c) {
    a = std::fabs(a), b = std::fabs(b), c = std::fabs(c);
    if (b > a) std::swap(a, b);
    if (c > a) std::swap(a, c);
    const float rest = b + c;
    return a - a / 16.0f + rest * 0.25f + rest * 0.125f;
}

// An installed factory decides which class is created, so callers must be ready for a null result
// from it; the plain class is the fallback.
zCWaypoint* NewWaypointObject() {
    if (theObjectFactory) return theObjectFactory->NewWaypoint();
    return new zCWaypoint();
}

zCWay* NewWayObject() {
    if (theObjectFactory) return theObjectFactory->NewWay();
    return new zCWay();
}

}  // namespace

// ---- marker objects -----------------------------------------------------------------

zCVobWaypoint::zCVobWaypoint() { vobType = zVOB_TYPE_WAYPOINT; }

zCVobStartpoint::zCVobStartpoint() { vobType = zVOB_TYPE_STARTPOINT; }

// The claim runs on the frame timer: with totalMillis at 5000 and 2000 ms given, other objects are
// refused until 7000. Calling it again replaces both the holder and the time.
void zCVobSpot::MarkAsUsed(float milliseconds, zCVob* vob) {
    holder = vob;
    freeUntil = ztimer.totalMillis + milliseconds;
}

// Two things keep others out: the time claim, and after it has run out, a holder still standing at
// the spot. The query also changes state: when neither blocks, it forgets the holder, so a later
// call starts from a free spot. A spot outside a world is refused.
bool zCVobSpot::CanBeUsedBy(zCVob* vob) {
    if (holder && holder != vob && ztimer.totalMillis < freeUntil) return false;
    if (!GetHomeWorld()) return false;
    if (holder) {
        // The holder still blocks the spot while it stands in the box around
        // it (and in the same world).
        const zVECTOR3 pos = GetWorldPos();
        // The box reaches 50 units to each side and 100 up and down. It is tested against the
        // holder's bounding box, so touching the area with part of the body is enough to keep the
        // spot.
        const zTAlignedBox3D box(pos - zVECTOR3(50, 100, 50), pos + zVECTOR3(50, 100, 50));
        if (holder->GetHomeWorld() == GetHomeWorld() && holder->GetBBox3DWorld().IsIntersecting(box))
            return holder == vob;
    }
    holder = nullptr;
    return true;
}

// ---- zCWaypoint ---------------------------------------------------------------------

zCWaypoint::~zCWaypoint() {
    // Every path of the net gives the marker back first; a waypoint dropped
    // elsewhere does not keep it alive.
    if (wpVob) {
        zCVob* vob = wpVob;
        wpVob = nullptr;
        vob->Release();
    }
}

// Neither the ways nor the marker are stored with the waypoint; the net writes the ways itself, as
// pairs of waypoints.
void zCWaypoint::WriteToArchive(zCArchiver& arc) {
    arc.WriteStringEntry("wpName", name);
    arc.WriteIntEntry("waterDepth", waterDepth);
    arc.WriteBoolEntry("underWater", underWater);
    arc.WriteVec3Entry("position", position);
    arc.WriteVec3Entry("direction", direction);
}

void zCWaypoint::ReadFromArchive(zCArchiver& arc) {
    arc.ReadString("wpName", name);
    // The int starts with the field's present value, so a read that leaves it alone leaves the
    // field unchanged as well.
    int value = waterDepth;
    arc.ReadInt("waterDepth", value);
    waterDepth = value;
    value = underWater;
    arc.ReadBool("underWater", value);
    underWater = value;
    arc.ReadVec3("position", position);
    arc.ReadVec3("direction", direction);
}

// An attached marker is the authority on the name: its current name overwrites the stored one on
// each call. Without a marker the stored name is used.
const zSTRING& zCWaypoint::FetchName() {
    if (wpVob) name = wpVob->GetObjectName();
    return name;
}

void zCWaypoint::SetName(const zSTRING& text) {
    name = text.Upper();
    // The marker has to be renamed too, or the next FetchName would bring its old name back.
    if (wpVob) wpVob->Rename(text);
}

void zCWaypoint::InitFromVob(zCVob* vob) {
    if (!vob) return;
    // The new reference is taken before the old one is released, so passing the marker already
    // attached cannot destroy it in between.
    vob->AddReference();
    if (wpVob) wpVob->Release();
    wpVob = vob;
    name = vob->GetObjectName().Upper();
    position = vob->GetWorldPos();
    direction = vob->GetForwardDir();
}

// Only removes the entry from this waypoint's list; it releases nothing, and a way that is not
// listed is ignored.
void zCWaypoint::UnlinkWay(zCWay* way) {
    auto it = std::find(wayList.begin(), wayList.end(), way);
    if (it != wayList.end()) wayList.erase(it);
}

void zCWaypoint::ReleaseWaysAndVob() {
    while (!wayList.empty()) {
        zCWay* way = wayList.front();
        // The way leaves this list before it is released, so the loop always advances and no freed
        // pointer stays in the list.
        wayList.erase(wayList.begin());
        // The other end must not keep a pointer to the deleted way.
        if (zCWaypoint* other = way->GetGoalWaypoint(this); other && other != this) other->UnlinkWay(way);
        way->Release();
    }
    parentWay = nullptr;
    if (wpVob) {
        zCVob* vob = wpVob;
        wpVob = nullptr;
        if (zCWorld* home = vob->GetHomeWorld()) home->DetachVob(vob);
        vob->Release();
    }
}

// ---- zCWay --------------------------------------------------------------------------

zCWay::~zCWay() {
    left = nullptr;
    right = nullptr;
}

// Enters the way at the front of both waypoints' lists and fixes its cost from their present
// positions. Ends at (0, 0, 0) and (300, -40, 5) give 345. Moving a waypoint later does not update
// the cost. If either end is null, the way is registered with neither and costs 0.
void zCWay::Connect(zCWaypoint* leftWp, zCWaypoint* rightWp) {
    left = leftWp;
    right = rightWp;
    searchStamp = 0;
    chasmDepth = 0.0f;
    jumpable = 0;
    if (!left || !right) {
        cost = 0;
        return;
    }
    left->wayList.insert(left->wayList.begin(), this);
    right->wayList.insert(right->wayList.begin(), this);
    cost = IntManhattan(left->position, right->position);
}

float zCWay::LengthEstimate() const {
    if (!left || !right) return 0.0f;
    const zVECTOR3 d = left->position - right->position;
    return EstimateLength(d.x, d.y, d.z);
}

float zCWay::JumpDistance() const {
    if (!left || !right) return 0.0f;
    const zVECTOR3 d = left->position - right->position;
    // Height is left out, so only the horizontal gap counts, scaled to 80 percent. A difference of
    // 300 in x and 400 in z is estimated as 487.5 and gives 390.
    return EstimateLength(d.x, 0.0f, d.z) * 0.8f;
}

// no caller here: the waynet editor measures the ground under a way; the game only reads the results
void zCWay::MeasureGroundProfile(zCWorld* world) {
    if (!world || !left || !right) return;
    zVECTOR3 p = left->position;
    zVECTOR3 q = right->position;
    // The walk starts at the higher end, so the result does not depend on which end is stored as
    // left, unless both are equally high.
    if (q.y > p.y) std::swap(p, q);
    // Coincident ends would give a zero length and a division by zero in the step below.
    if (p.x == q.x && p.y == q.y && p.z == q.z) return;
    const zVECTOR3 delta = q - p;
    const float length = delta.Length();
    if (!std::isfinite(length)) return;
    // One sample per 20 units: a way 400 long gets 20 steps, of which the first 10 count towards
    // descent and the other 10 towards rise.
    const int steps = static_cast<int>(length * 0.05f);
    const zVECTOR3 step = delta * (20.0f / length);

    auto groundY = [world](const zVECTOR3& x) {
        if (world->RayCastNearestIgnoring(x, zVECTOR3(0, -1000, 0), nullptr, GROUND_PROFILE_TRACE_FLAGS)) {
            const zTTraceRayReport& report = world->GetTraceRayReport();
            if (report.foundPoly) return report.foundIntersection.y;
        }
        // With no polygon within 1000 units below, the ground counts as lying exactly at the end
        // of the ray, so a bottomless gap still yields a finite depth.
        return x.y - 1000.0f;
    };

    float lastY = groundY(p);
    float descent = 0.0f;
    float rise = 0.0f;
    for (int i = 0; i < steps; ++i) {
        p += step;
        const float y = groundY(p);
        const float d = y - lastY;
        if (i < steps / 2) {
            descent += d;
        } else {
            rise += d;
        }
        lastY = y;
    }
    // The differences add up to the ground's change over each half. Falling 300 and then climbing
    // 200 gives descent -300 and rise 200: deeper than 200, so it is a chasm, and jumpable because
    // the climb exceeds half the drop, 150. A climb of 100 would leave it not jumpable.
    if (descent < -200.0f) {
        chasmDepth = descent;
        if (-0.5f * descent < rise) jumpable = 1;
    }
}

// ---- zCWayNet: editing --------------------------------------------------------------

zCWayNet::~zCWayNet() {
    // The open list is threaded through the waypoints, and the ways reach into their end waypoints
    // to unlink themselves. Both must therefore be dealt with while the net still holds its
    // waypoint references.
    OpenClear();
    for (zCWay* way : wayList) {
        if (way->left) way->left->UnlinkWay(way);
        if (way->right) way->right->UnlinkWay(way);
        way->Release();
    }
    wayList.clear();
    for (zCWaypoint* wp : waypointList) wp->Release();
    waypointList.clear();
}

// Never reports equality: equal names give 1, which is what sends a new waypoint behind those
// already present with the same name.
int zCWayNet::CompareWaypointNames(zCWaypoint* newWp, zCWaypoint* presentWp) {
    return CompareNames(newWp->FetchName(), presentWp->FetchName()) < 0 ? -1 : 1;
}

void zCWayNet::InsertSorted(zCWaypoint* waypoint) {
    // Before the first waypoint whose name sorts after the new one, that is
    // after all equal names; found by bisection over the name order.
    size_t low = 0;
    size_t high = waypointList.size();
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (CompareWaypointNames(waypoint, waypointList[mid]) < 0) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    // Inserting B into A, B, C: the middle entry B is not greater, so low becomes 2; C is greater,
    // so high becomes 2, and the new B goes in at index 2. The list takes over the caller's
    // reference.
    waypointList.insert(waypointList.begin() + static_cast<std::ptrdiff_t>(low), waypoint);
}

void zCWayNet::InsertWaypoint(zCWaypoint* waypoint) {
    if (!waypoint) return;
    if (HasWaypoint(waypoint)) {
        // The list holds one reference per waypoint: the caller's goes back.
        waypoint->Release();
        return;
    }
    InsertSorted(waypoint);
}

bool zCWayNet::HasWaypoint(const zCWaypoint* waypoint) const {
    return waypoint && std::find(waypointList.begin(), waypointList.end(), waypoint) != waypointList.end();
}

// Bisection that relies on the list being sorted by the names FetchName returns now. Case matters,
// since the comparison is by bytes. With several equal names, whichever one the bisection meets
// first is returned.
zCWaypoint* zCWayNet::LookupWaypoint(const zSTRING& wpName) {
    const int n = static_cast<int>(waypointList.size());
    if (n == 0) return nullptr;
    int low = 0;
    int high = n - 1;
    for (;;) {
        const int middle = (low + high) / 2;
        if (middle < 0 || middle >= n) return nullptr;
        zCWaypoint* wp = waypointList[static_cast<size_t>(middle)];
        const int cmp = CompareNames(wpName, wp->FetchName());
        // Once the range has shrunk to one entry or crossed over, this last comparison decides;
        // without it the loop would have no end for a name that is not there.
        if (low >= high) return cmp == 0 ? wp : nullptr;
        if (cmp == 0) return wp;
        if (cmp < 0) {
            high = middle - 1;
        } else {
            low = middle + 1;
        }
    }
}

void zCWayNet::AddWay(zCWaypoint* leftWp, zCWaypoint* rightWp) {
    zCWay* way = NewWayObject();
    if (!way) return;
    way->Connect(leftWp, rightWp);
    wayList.push_front(way);
}

void zCWayNet::CreateWay(zCWaypoint* first, zCWaypoint* second) {
    if (!first || !second || first == second) return;
    for (zCWaypoint* wp : {first, second}) {
        if (!HasWaypoint(wp)) {
            // Unlike InsertWaypoint, the caller keeps its own reference here, so the list needs
            // one of its own.
            wp->AddReference();
            InsertSorted(wp);
        }
    }
    // Two waypoints share at most one way made through here, whichever of them is named first.
    for (zCWay* way : first->wayList)
        if (way->GetGoalWaypoint(first) == second) return;
    AddWay(first, second);
}

void zCWayNet::UnlinkAndDeleteWay(zCWay* way) {
    auto it = std::find(wayList.begin(), wayList.end(), way);
    if (it != wayList.end()) wayList.erase(it);
    if (way->left) way->left->UnlinkWay(way);
    if (way->right) way->right->UnlinkWay(way);
    // Released last, after the net and both ends have dropped their pointers, since this may
    // destroy the way.
    way->Release();
}

void zCWayNet::DeleteWay(zCWaypoint* first, zCWaypoint* second) {
    if (!first || !second) return;
    for (zCWay* way : first->wayList) {
        if (way->GetGoalWaypoint(first) == second) {
            UnlinkAndDeleteWay(way);
            // The loop must not continue: the deletion has just erased an element from the list
            // being walked.
            return;
        }
    }
}

void zCWayNet::DeleteWaypoint(zCWaypoint* waypoint) {
    auto it = std::find(waypointList.begin(), waypointList.end(), waypoint);
    if (!waypoint || it == waypointList.end()) return;
    // Collected first because UnlinkAndDeleteWay erases from the list of ways while it would be
    // iterated. The iterator into the waypoint list stays valid, as that list is not touched.
    std::vector<zCWay*> doomed;
    for (zCWay* way : wayList)
        if (way->left == waypoint || way->right == waypoint) doomed.push_back(way);
    for (zCWay* way : doomed) UnlinkAndDeleteWay(way);
    waypointList.erase(it);
    // A search in progress must not keep the waypoint in its open list.
    if (waypoint->openPrev || waypoint->openNext || openHead == waypoint) OpenClear();
    waypoint->ReleaseWaysAndVob();
    waypoint->Release();
}

void zCWayNet::CorrectHeights() {
    if (!world) return;
    for (zCWaypoint* wp : waypointList) {
        // The waypoint's own marker is ignored, or the ray, starting at its position, could hit it
        // instead of the ground.
        world->RayCastNearestIgnoring(wp->position, zVECTOR3(0, -1000, 0), wp->wpVob, CORRECT_HEIGHTS_TRACE_FLAGS);
        const zTTraceRayReport& report = world->GetTraceRayReport();
        if (!report.foundPoly && !report.foundVob) continue;
        // Waypoints are set 50 units above the hit: ground at height 120 puts them at 170. Those
        // with nothing within 1000 units below keep their position.
        wp->position = report.foundIntersection + zVECTOR3(0, 50, 0);
        if (wp->wpVob) wp->wpVob->SetWorldPos(wp->position);
    }
}

void zCWayNet::DetachWaypointVobs() {
    for (zCWaypoint* wp : waypointList) {
        if (!wp->wpVob) continue;
        zCVob* vob = wp->wpVob;
        if (zCWorld* home = vob->GetHomeWorld()) home->DetachVob(vob);
        wp->wpVob = nullptr;
        vob->Release();
    }
}

zSTRING zCWayNet::CheckConsistency(bool report) {
    // For every waypoint, in list order, its name once for every later
    // waypoint of the same name.
    std::unordered_map<std::string, int> remaining;
    // FetchName also refreshes the stored names here, so the second loop looks up the same keys.
    // Three waypoints named A give a count of 3, then 2, 1 and 0 later ones, and the result "A, A,
    // A".
    for (zCWaypoint* wp : waypointList) ++remaining[wp->FetchName()];
    zSTRING result;
    bool found = false;
    for (zCWaypoint* wp : waypointList) {
        int& later = remaining[wp->GetName()];
        --later;
        for (int i = 0; i < later; ++i) {
            if (!result.empty()) result += ", ";
            result += wp->GetName();
            found = true;
        }
    }
    if (found && report) zERR_FAULT("U: WAYNET: Waynet consistency check failed. Check zWatch-Messages.");
    return result;
}

// ---- zCWayNet: archive ----------------------------------------------------------------

void zCWayNet::WriteToArchive(zCArchiver& arc) {
    if (!arc.InSavegame()) CheckConsistency(true);
    arc.WriteIntEntry("waynetVersion", 1);
    // Only waypoints without ways are listed on their own; the rest reach the archive as ends of
    // their ways. The count is written before the entries, so both loops must use the same
    // condition.
    int isolated = 0;
    for (zCWaypoint* wp : waypointList)
        if (wp->wayList.empty()) ++isolated;
    arc.WriteIntEntry("numWaypoints", isolated);
    int index = 0;
    for (zCWaypoint* wp : waypointList) {
        if (!wp->wayList.empty()) continue;
        arc.WriteObject(("waypoint" + std::to_string(index++)).c_str(), wp);
    }
    arc.WriteIntEntry("numWays", static_cast<int>(wayList.size()));
    index = 0;
    for (zCWay* way : wayList) {
        const std::string suffix = std::to_string(index++);
        arc.WriteObject(("wayl" + suffix).c_str(), way->left);
        arc.WriteObject(("wayr" + suffix).c_str(), way->right);
    }
}

void zCWayNet::ReadFromArchive(zCArchiver& arc) {
    int version = 0;
    arc.ReadInt("waynetVersion", version);
    // Version 0, also the value when the entry supplies none, means the format that stores names
    // as text instead of waypoint objects.
    if (version == 0) {
        ReadOldFormat(arc);
        return;
    }
    int numWaypoints = 0;
    zArcReadCount(arc, "numWaypoints", numWaypoints);
    for (int i = 0; i < numWaypoints; ++i) {
        auto* wp = arc.ReadObjectAs<zCWaypoint>(("waypoint" + std::to_string(i)).c_str());
        if (!wp) {
            // The writer never stores a null waypoint: the rest is damaged.
            zERR_FAULT(zSTRING("D: WAYNET: waypoint entry " + std::to_string(i) + " missing; way net truncated") +
                       zReadingFile());
            return;
        }
        InsertWaypoint(wp);
    }
    int numWays = 0;
    zArcReadCount(arc, "numWays", numWays);
    // The set answers in constant time whether a waypoint is already listed, sparing a scan of the
    // list for both ends of each way. It starts with those just read without ways.
    std::unordered_set<const zCWaypoint*> listed(waypointList.begin(), waypointList.end());
    auto deliver = [&](zCWaypoint* wp) {
        // The archive hands out a shared waypoint once in full and then as
        // further references: the list takes the first, the others go back.
        if (listed.insert(wp).second) {
            InsertSorted(wp);
        } else {
            wp->Release();
        }
    };
    for (int i = 0; i < numWays; ++i) {
        const std::string suffix = std::to_string(i);
        auto* leftWp = arc.ReadObjectAs<zCWaypoint>(("wayl" + suffix).c_str());
        auto* rightWp = arc.ReadObjectAs<zCWaypoint>(("wayr" + suffix).c_str());
        if (!leftWp || !rightWp) {
            zERR_FAULT(zSTRING("D: WAYNET: way entry " + suffix + " missing; way net truncated") + zReadingFile());
            if (leftWp) deliver(leftWp);
            if (rightWp) deliver(rightWp);
            return;
        }
        // Both ends are delivered before the check for equal ends, so that each reference read is
        // either kept by the list or released. AddWay can then rely on the list keeping the
        // waypoints alive.
        deliver(leftWp);
        deliver(rightWp);
        if (leftWp == rightWp) continue;  // a way needs two ends
        AddWay(leftWp, rightWp);
    }
}

// Looks in the net first, so a name met again in the waypoint and way entries resolves to one
// waypoint. Otherwise a new one is made from the world's marker of that name, and its first
// reference goes to the list.
zCWaypoint* zCWayNet::WaypointFromWorldMarker(const zSTRING& wpName) {
    if (zCWaypoint* wp = LookupWaypoint(wpName)) return wp;
    if (!world || wpName.empty()) return nullptr;
    auto* marker = zDYNAMIC_CAST<zCVobWaypoint>(world->LookupVobByName(wpName));
    if (!marker) return nullptr;
    zCWaypoint* wp = NewWaypointObject();
    if (!wp) return nullptr;
    wp->InitFromVob(marker);
    InsertSorted(wp);
    return wp;
}

void zCWayNet::ReadOldFormat(zCArchiver& arc) {
    int numWaypoints = 0;
    zArcReadCount(arc, "numWaypoints", numWaypoints);
    for (int i = 0; i < numWaypoints; ++i) {
        zSTRING text;
        if (!arc.ReadString(("waypoint" + std::to_string(i)).c_str(), text)) break;
        // Only the text before the first bracket is the name; an entry without one is used whole.
        const size_t bracket = text.find('[');
        WaypointFromWorldMarker(zSTRING(bracket == std::string::npos ? text : text.substr(0, bracket)));
    }
    int numWays = 0;
    zArcReadCount(arc, "numWays", numWays);
    for (int i = 0; i < numWays; ++i) {
        zSTRING text;
        if (!arc.ReadString(("way" + std::to_string(i)).c_str(), text)) break;
        // An entry "A/B" joins A and B. Without a slash both names stay equal, so no way is made.
        const size_t slash = text.find('/');
        zSTRING leftName, rightName;
        if (slash != std::string::npos) {
            leftName = text.substr(0, slash);
            rightName = text.substr(slash + 1);
        }
        zCWaypoint* leftWp = WaypointFromWorldMarker(leftName);
        zCWaypoint* rightWp = WaypointFromWorldMarker(rightName);
        if (!leftWp || !rightWp || leftWp == rightWp) continue;
        AddWay(leftWp, rightWp);
    }
    // Must come after the ways, since their names may still have to be found among the world's
    // markers. The waypoints have copied position and direction by then.
    DetachWaypointVobs();
}

// ---- zCWayNet: queries and route search -----------------------------------------------

zCWaypoint* zCWayNet::ClosestWaypoint(const zVECTOR3& pos) {
    zCWaypoint* best = nullptr;
    float bestDist = FLT_MAX;
    for (zCWaypoint* wp : waypointList) {
        const zVECTOR3& p = wp->position;
        const float d = std::fabs(p.x - pos.x) + std::fabs(p.y - pos.y) + std::fabs(p.z - pos.z);
        if (d < bestDist) {
            bestDist = d;
            best = wp;
        }
    }
    return best;
}

zCWaypoint* zCWayNet::SecondClosestWaypoint(const zVECTOR3& pos) {
    uint32_t bestDist = UINT32_MAX;
    uint32_t secondDist = UINT32_MAX;
    zCWaypoint* best = nullptr;
    zCWaypoint* second = nullptr;
    for (zCWaypoint* wp : waypointList) {
        const auto d = static_cast<uint32_t>(IntManhattan(wp->position, pos));  // never negative
        if (d < bestDist) {
            // The former best moves down to second place. Saturated distances still lie below the
            // UINT32_MAX start value, so far-off waypoints are counted; with fewer than two
            // waypoints the result is null.
            secondDist = bestDist;
            second = best;
            bestDist = d;
            best = wp;
        } else if (d < secondDist) {
            secondDist = d;
            second = wp;
        }
    }
    return second;
}

// Resets the links in the waypoints as well as the two ends, since stale links would make a
// waypoint look as if it were still queued.
void zCWayNet::OpenClear() {
    for (zCWaypoint* wp = openHead; wp;) {
        zCWaypoint* next = wp->openNext;
        wp->openPrev = wp->openNext = nullptr;
        wp = next;
    }
    openHead = openTail = nullptr;
}

void zCWayNet::OpenInsert(zCWaypoint* waypoint) {
    // Before the first element with a higher score (as it stands now).
    zCWaypoint* at = openHead;
    while (at && at->score <= waypoint->score) at = at->openNext;
    // Equal scores are passed over, so among them the one inserted first is popped first. With no
    // higher score found, the waypoint becomes the new tail.
    waypoint->openNext = at;
    waypoint->openPrev = at ? at->openPrev : openTail;
    if (waypoint->openPrev) {
        waypoint->openPrev->openNext = waypoint;
    } else {
        openHead = waypoint;
    }
    if (at) {
        at->openPrev = waypoint;
    } else {
        openTail = waypoint;
    }
}

zCWaypoint* zCWayNet::OpenPopFront() {
    zCWaypoint* wp = openHead;
    if (!wp) return nullptr;
    openHead = wp->openNext;
    if (openHead) {
        openHead->openPrev = nullptr;
    } else {
        openTail = nullptr;
    }
    wp->openNext = wp->openPrev = nullptr;
    return wp;
}

// Expands the waypoint with the lowest score, path cost so far plus estimate to the target, until
// the target itself is popped. With vob given, ways and waypoints it cannot use are skipped; the
// start is not tested. False means the target was not reached.
bool zCWayNet::SearchRoute(zCWaypoint* start, zCWaypoint* target, const zCVob* vob) {
    if (!start || !target) return false;
    // A new stamp per search makes the marks of earlier searches invalid at once, without
    // resetting the whole net. listState and pathCost count only where searchStamp equals it.
    const int32_t stamp = ++searchCounter;
    start->pathCost = 0;
    start->estimateCost = start->score = IntManhattan(start->position, target->position);
    start->parentWay = nullptr;
    OpenClear();
    OpenInsert(start);
    start->listState = 1;
    start->searchStamp = stamp;

    while (zCWaypoint* w = OpenPopFront()) {
        if (w == target) return true;
        for (zCWay* way : w->wayList) {
            if (way->searchStamp == stamp) continue;
            zCWaypoint* o = way->GetGoalWaypoint(w);
            if (!o) continue;
            if (vob && (!o->CanBeUsedBy(vob) || !way->CanBeUsedBy(vob))) continue;
            // A way is followed once per search. It is stamped only after the usability tests, so
            // a way refused from one end can still be tried from the other.
            way->searchStamp = stamp;
            const int32_t c = SaturatingSum(w->pathCost, way->cost);
            const bool reached = o->searchStamp == stamp;
            // With 30 spent so far and a way costing 12, c is 42: a neighbour already reached for
            // 40 is left alone, one reached for 50 takes the new cost and this way as its parent.
            // State 1 is queued, 2 expanded.
            if (reached && o->pathCost <= c && (o->listState == 1 || o->listState == 2)) continue;
            o->parentWay = way;
            o->pathCost = c;
            o->estimateCost = IntManhattan(o->position, target->position);
            o->score = SaturatingSum(o->estimateCost, c);
            // Already linked into the open list; inserting it a second time would corrupt the
            // links.
            if (reached && o->listState == 1) continue;  // keeps its place
            OpenInsert(o);
            o->listState = 1;
            o->searchStamp = stamp;
        }
        w->listState = 2;
        w->searchStamp = stamp;
    }
    return false;
}

// Needs the parent ways of a search that has just succeeded. The start has none, which ends the
// walk, and the collected ways are then reversed into travel order. If start and target are the
// same, the route has no ways, only startWp. Nothing here keeps the new route, so it passes to the
// caller.
zCRoute* zCWayNet::CreateRoute(zCWaypoint* target) {
    auto* route = new zCRoute();
    zCWaypoint* wp = target;
    // A parent chain is at most as long as the net has ways; a longer one
    // can only be a loop left by an unfinished search.
    size_t guard = wayList.size() + 1;
    while (wp && wp->parentWay && guard-- > 0) {
        route->wayList.push_back(wp->parentWay);
        wp = wp->parentWay->GetGoalWaypoint(wp);
    }
    std::reverse(route->wayList.begin(), route->wayList.end());
    route->startWp = wp;
    route->currentWp = wp;
    return route;
}

// Both ends snap to their closest waypoints; the stretches from the positions to those waypoints
// are not part of the route. Null means an empty net or no usable connection.
zCRoute* zCWayNet::FindRoute(const zVECTOR3& from, const zVECTOR3& to, const zCVob* vob) {
    zCWaypoint* start = ClosestWaypoint(from);
    if (!start) return nullptr;
    zCWaypoint* target = ClosestWaypoint(to);
    if (!target) return nullptr;
    return SearchRoute(start, target, vob) ? CreateRoute(target) : nullptr;
}

zCRoute* zCWayNet::FindRoute(const zVECTOR3& from, const zSTRING& toName, const zCVob* vob) {
    zCWaypoint* start = ClosestWaypoint(from);
    if (!start) return nullptr;
    zCWaypoint* target = LookupWaypoint(toName);
    if (!target) return nullptr;
    return SearchRoute(start, target, vob) ? CreateRoute(target) : nullptr;
}

zCRoute* zCWayNet::FindRoute(const zSTRING& fromName, const zSTRING& toName, const zCVob* vob) {
    zCWaypoint* start = LookupWaypoint(fromName);
    zCWaypoint* target = LookupWaypoint(toName);
    if (!start || !target) return nullptr;
    start->parentWay = nullptr;
    target->parentWay = nullptr;
    return SearchRoute(start, target, vob) ? CreateRoute(target) : nullptr;
}

// ---- zCRoute ------------------------------------------------------------------------

zCWaypoint* zCRoute::GetNextWaypoint() {
    if (cursor >= 0) {
        // The cursor stops at the list's size, so further calls after the end keep returning null.
        if (cursor < static_cast<int>(wayList.size())) ++cursor;
    } else if (wayList.empty()) {
        zCWaypoint* result = startWp;
        currentWp = startWp;
        startWp = nullptr;
        return result;
    } else {
        cursor = 0;
    }
    if (cursor >= static_cast<int>(wayList.size())) return nullptr;
    currentWay = wayList[static_cast<size_t>(cursor)];
    zCWaypoint* result = currentWay->GetGoalWaypoint(currentWp);
    currentWp = result;
    return result;
}

// Walks the route by distance from the start, leaving the step-by-step cursor untouched but moving
// currentWay. Past the last way the result is the final waypoint's position.
bool zCRoute::GetInterpolatedPosition(float speed, int minutes, zVECTOR3& out) {
    if (wayList.empty() && startWp) {
        out = startWp->GetPositionWorld();
        return true;
    }
    float distance = speed * 100000.0f * 0.016666668f * static_cast<float>(minutes);
    zCWaypoint* current = startWp;
    for (zCWay* way : wayList) {
        currentWay = way;
        zCWaypoint* next = way->GetGoalWaypoint(current);
        const float len = way->LengthEstimate();
        distance -= len;
        if (distance <= 0.0f) {
            if (!current || !next) return false;
            const zVECTOR3& from = current->GetPositionWorld();
            const zVECTOR3& to = next->GetPositionWorld();
            if (len > 0.0f) {
                // distance is zero or negative here, so len + distance is the part of this way
                // covered. Speed 6 for 1 minute is about 10000 units: after a way of 4000, a way
                // of 8000 leaves -2000, and the point lies at 6000 / 8000 = 0.75 of it.
                out = from + (to - from) * ((len + distance) / len);
            } else {
                out = to;  // a way between coincident waypoints counts as passed
            }
            return true;
        }
        current = next;
    }
    if (distance < 0.0f || !current) return false;
    out = current->GetPositionWorld();
    return true;
}
