/*
 * Keeps the box ends of objects in three sorted axis lists, tells registered query handles which
 * boxes overlap theirs, and gives zones the camera weight their blends use. Insert only appends
 * and marks the lists unsorted; Sort runs once a query or an Update needs the order. Handles learn
 * of changes through AddActive, RemoveActive and ClearActive, whether an object moves or the query
 * box does. GetActiveList must run before UpdateActiveList, because it sets the begin and end
 * positions from which the incremental walk starts. Zones report their moves to their world and
 * unregister from it when destroyed.
 */
#include "engine/world/zZone.h"

#include "engine/render/zCamera.h"
#include "engine/world/zWorld.h"

#include <cmath>

zCLASS_DEFINITION_ABSTRACT(zCZone, zCVob, 0, 0)
zCLASS_DEFINITION(zCZoneMusic, zCZone, 0, 0)

int zCZoneMusic::zonesActive = 1;
int zCZoneMusic::zoneThemeChosen = 0;

// Any value is stored as given, but just 1 counts as switching on for the result: with
// zoneThemeChosen at 0, passing 1 returns 0, while 0 or 2 returns 1.
int zCZoneMusic::SetZonesActive(int active) {
    zonesActive = active;
    return active == 1 ? zoneThemeChosen : 1;
}

// ---- box sorter ---------------------------------------------------------------------

zCBBox3DSorterBase::zTBoxSortHandle::~zTBoxSortHandle() {
    // RemoveHandle makes no virtual call on the handle, whose derived part is already gone here.
    if (sorter) sorter->RemoveHandle(this);
}

zCBBox3DSorterBase::~zCBBox3DSorterBase() {
    // The derived BoxOf no longer exists at this point, so nothing here may sort or read a box;
    // Clear does neither.
    Clear();
    // Handles can outlive the sorter; with the pointer cleared, their destructor does not call
    // into it.
    for (zTBoxSortHandle* handle : handles) handle->sorter = nullptr;
}

bool zCBBox3DSorterBase::Overlap(const zTAlignedBox3D& a, const zTAlignedBox3D& b) {
    for (int axis = 0; axis < 3; ++axis)
        if (a.maxs[axis] < b.mins[axis] || b.maxs[axis] < a.mins[axis]) return false;
    return true;
}

float zCBBox3DSorterBase::ValueOf(const zTBoxSortEntry* entry, int axis) const {
    const zTAlignedBox3D box = BoxOf(entry->object);
    return entry->isMin ? box.mins[axis] : box.maxs[axis];
}

void zCBBox3DSorterBase::Sort() {
    if (sorted) return;
    for (int axis = 0; axis < 3; ++axis) {
        // Values are fetched once up front, so comparisons do not call BoxOf again. Entries with
        // equal values may end up in either order.
        std::vector<std::pair<float, zTBoxSortEntry*>> keyed;
        keyed.reserve(axisList[axis].size());
        for (zTBoxSortEntry* entry : axisList[axis]) keyed.emplace_back(ValueOf(entry, axis), entry);
        std::sort(keyed.begin(), keyed.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t i = 0; i < keyed.size(); ++i) axisList[axis][i] = keyed[i].second;
    }
    sorted = true;
}

void zCBBox3DSorterBase::Insert(void* object) {
    for (auto& list : axisList) {
        // Each axis list owns its own two entries; the object itself is not owned.
        list.push_back(new zTBoxSortEntry{1, object});
        list.push_back(new zTBoxSortEntry{0, object});
    }
    sorted = false;
    const zTAlignedBox3D box = BoxOf(object);
    // A direct box test tells the handles at once, without waiting for the next Sort.
    for (size_t i = handles.size(); i-- > 0;)
        if (Overlap(box, handles[i]->box)) handles[i]->AddActive(object);
}

void zCBBox3DSorterBase::Remove(void* object) {
    for (auto& list : axisList) {
        int removed = 0;
        // Matches by pointer, so the object's box is not read. The search stops after the two
        // entries that one Insert adds per axis.
        for (size_t i = 0; i < list.size() && removed < 2;) {
            if (list[i]->object == object) {
                delete list[i];
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
                ++removed;
            } else {
                ++i;
            }
        }
    }
    for (size_t i = handles.size(); i-- > 0;) handles[i]->RemoveActive(object);
}

// Shifts one entry by neighbour swaps, either down or up, so a small move costs few steps. Equal
// values are not passed.
void zCBBox3DSorterBase::MoveEntryToSortedPosition(int axis, int index) {
    auto& list = axisList[axis];
    const float v = ValueOf(list[static_cast<size_t>(index)], axis);
    if (index > 0 && ValueOf(list[static_cast<size_t>(index - 1)], axis) > v) {
        while (index > 0 && ValueOf(list[static_cast<size_t>(index - 1)], axis) > v) {
            std::swap(list[static_cast<size_t>(index)], list[static_cast<size_t>(index - 1)]);
            --index;
        }
    } else {
        const int last = static_cast<int>(list.size()) - 1;
        while (index < last && ValueOf(list[static_cast<size_t>(index + 1)], axis) < v) {
            std::swap(list[static_cast<size_t>(index)], list[static_cast<size_t>(index + 1)]);
            ++index;
        }
    }
}

// The object's box must already be the new one, since ValueOf reads it live and no old value is
// kept.
void zCBBox3DSorterBase::Update(void* object) {
    Sort();
    bool present = false;
    for (int axis = 0; axis < 3; ++axis) {
        // Collected first, because moving an entry reorders the list being walked; the index is
        // looked up afresh for the same reason.
        std::vector<zTBoxSortEntry*> mine;
        for (zTBoxSortEntry* entry : axisList[axis])
            if (entry->object == object) mine.push_back(entry);
        for (zTBoxSortEntry* entry : mine) {
            present = true;
            auto& list = axisList[axis];
            const int index = static_cast<int>(std::find(list.begin(), list.end(), entry) - list.begin());
            MoveEntryToSortedPosition(axis, index);
        }
    }
    if (!present) return;
    const zTAlignedBox3D box = BoxOf(object);
    for (size_t i = handles.size(); i-- > 0;) {
        if (Overlap(box, handles[i]->box)) handles[i]->AddActive(object);
        else handles[i]->RemoveActive(object);
    }
}

// A handle belongs to one sorter at a time: it leaves the old one, then a full query fills its
// list. Adding it again to the same sorter does nothing, not even a new query.
void zCBBox3DSorterBase::AddHandle(zTBoxSortHandle* handle) {
    if (!handle || handle->sorter == this) return;
    if (handle->sorter) handle->sorter->RemoveHandle(handle);
    handle->sorter = this;
    handles.push_back(handle);
    GetActiveList(handle->box, handle);
}

// The last handle fills the freed slot, so handle order is not kept. The handle's active list
// stays as it was.
void zCBBox3DSorterBase::RemoveHandle(zTBoxSortHandle* handle) {
    auto it = std::find(handles.begin(), handles.end(), handle);
    if (it == handles.end()) return;
    *it = handles.back();
    handles.pop_back();
    handle->sorter = nullptr;
}

void zCBBox3DSorterBase::GetActiveList(const zTAlignedBox3D& box, zTBoxSortHandle* handle) {
    handle->box = box;
    Sort();
    handle->ClearActive();
    // Objects that are candidates on every axis; counted per axis.
    std::vector<void*> candidates[3];
    for (int axis = 0; axis < 3; ++axis) {
        const auto& list = axisList[axis];
        const float lo = box.mins[axis], hi = box.maxs[axis];
        int index = 0;
        int beginIndex = 0;
        std::vector<void*>& open = candidates[axis];
        const int count = static_cast<int>(list.size());
        // A min opens its object and a max below lo closes it again. With lo 10 and hi 20, a box
        // from 0 to 5 opens and closes, one from 5 to 12 stays open, and one starting at 21 is not
        // reached.
        for (; index < count; ++index) {
            const zTBoxSortEntry* entry = list[static_cast<size_t>(index)];
            const float v = ValueOf(entry, axis);
            if (v > hi) break;
            if (v < lo) beginIndex = index + 1;
            if (entry->isMin) {
                open.push_back(entry->object);
            } else if (v < lo) {
                auto it = std::find(open.begin(), open.end(), entry->object);
                if (it != open.end()) open.erase(it);
            }
        }
        // end is the first entry above hi and begin the first one not below lo.
        handle->end[axis] = index;
        handle->begin[axis] = beginIndex;
    }
    std::vector<void*> result;
    for (void* object : candidates[0]) {
        if (std::find(candidates[1].begin(), candidates[1].end(), object) != candidates[1].end() &&
            std::find(candidates[2].begin(), candidates[2].end(), object) != candidates[2].end())
            result.push_back(object);
    }
    for (size_t i = result.size(); i-- > 0;) handle->AddActive(result[i]);
}

void zCBBox3DSorterBase::UpdateActiveList(const zTAlignedBox3D& box, zTBoxSortHandle* handle) {
    handle->box = box;
    Sort();
    for (int axis = 0; axis < 3; ++axis) {
        const auto& list = axisList[axis];
        const int count = static_cast<int>(list.size());
        for (int side = 0; side < 2; ++side) {
            const float bound = side == 0 ? box.mins[axis] : box.maxs[axis];
            int index = side == 0 ? handle->begin[axis] : handle->end[axis];
            // The list may have shrunk through Remove or Clear since the position was stored.
            index = std::clamp(index, 0, count);
            bool advanced = false;
            while (index < count && ValueOf(list[static_cast<size_t>(index)], axis) < bound) {
                const zTBoxSortEntry* entry = list[static_cast<size_t>(index)];
                // Going up, begin passing a max means that object now lies wholly below the box;
                // end passing a min only brings it into reach on this axis, so Overlap decides.
                // When the box goes from 0..10 to 6..16, an object at 2..5 leaves and one starting
                // at 12 is tested.
                if (entry->isMin == side) {
                    if (side == 0) handle->RemoveActive(entry->object);
                    else if (Overlap(BoxOf(entry->object), box)) handle->AddActive(entry->object);
                }
                ++index;
                advanced = true;
            }
            if (!advanced) {
                while (index > 0 && ValueOf(list[static_cast<size_t>(index - 1)], axis) > bound) {
                    --index;
                    const zTBoxSortEntry* entry = list[static_cast<size_t>(index)];
                    // The mirror case going down: end passing a min removes the object, begin
                    // passing a max tests it.
                    if (entry->isMin == side) {
                        if (side == 1) handle->RemoveActive(entry->object);
                        else if (Overlap(BoxOf(entry->object), box)) handle->AddActive(entry->object);
                    }
                }
            }
            if (side == 0) handle->begin[axis] = index;
            else handle->end[axis] = index;
        }
    }
}

// Handles stay registered, with empty active lists.
void zCBBox3DSorterBase::Clear() {
    for (auto& list : axisList) {
        for (zTBoxSortEntry* entry : list) delete entry;
        list.clear();
    }
    sorted = false;
    for (size_t i = handles.size(); i-- > 0;) handles[i]->ClearActive();
}

// ---- zone ---------------------------------------------------------------------------------

zCZone::zCZone() { ApplyZoneSettings(); }

zCZone::~zCZone() {
    if (world) {
        // The member is cleared before the call, so code reached from RemoveZone no longer finds a
        // world in this zone.
        zCWorld* home = world;
        world = nullptr;
        home->RemoveZone(this);
    }
}

void zCZone::ApplyZoneSettings() {
    SetCollDetStat(false);
    SetCollDetDyn(false);
    SetIgnoredByTraceRay(true);
}

bool zCZone::GetActiveCameraPosition(zVECTOR3& position) {
    const zCViewCamera* camera = zCViewCamera::activeCam;
    if (!camera || !camera->GetCameraVob()) return false;
    position = camera->GetCameraVob()->GetWorldPos();
    return true;
}

float zCZone::GetCameraWeight() const {
    zVECTOR3 position;
    // Without a camera the weight is 0, the same as at the box centre, and EffectiveWeight then
    // gives 0 as well.
    if (!GetActiveCameraPosition(position)) return 0.0f;
    return GetCameraWeightAt(position);
}

zSTRING zZoneNumberText(float value) { return zSTRING(value, 2); }

zSTRING zCZone::DebugInfo() const { return "weight: " + zZoneNumberText(GetCameraWeight()); }

void zCZone::ReadFromArchive(zCArchiver& arc) {
    zCVob::ReadFromArchive(arc);
    // Repeated after the base read, so these settings win over whatever it left.
    ApplyZoneSettings();
}

void zCZone::FinishMovementPhase() {
    zCVob::FinishMovementPhase();
    if (world) world->UpdateZone(this);
}

void zCZone::OnEnterWorld(zCWorld* newWorld) {
    zCVob::OnEnterWorld(newWorld);
    // The destructor, FinishMovementPhase and the default zones rely on this pointer.
    world = newWorld;
}

void zCZone::OnLeaveWorld(zCWorld* oldWorld) {
    zCVob::OnLeaveWorld(oldWorld);
    world = nullptr;
}

float zCZone::CameraWeightInBox(const zTAlignedBox3D& box, const zVECTOR3& position) {
    const zVECTOR3 centre = (box.mins + box.maxs) * 0.5f;
    const zVECTOR3 half = (box.maxs - box.mins) * 0.5f;
    // Guards the divisions below; the negated tests also catch NaN and inverted boxes.
    if (!(half.x > 0.0f) || !(half.y > 0.0f) || !(half.z > 0.0f)) return 0.0f;
    float n[3] = {std::fabs((position.x - centre.x) / half.x), std::fabs((position.y - centre.y) / half.y),
                  std::fabs((position.z - centre.z) / half.z)};
    std::sort(n, n + 3);
    const float m = n[2], s = n[0] + n[1];
    // This is 15/16 of the largest offset plus 3/8 of the sum of the other two: offsets 0.5, 0.5
    // and 0 give 0.46875 + 0.1875 = 0.65625.
    const float w = m - m * 0.0625f + s * 0.25f + s * 0.125f;
    return w > 1.0f ? 1.0f : w;
}

float zCZone::GetCameraWeightAt(const zVECTOR3& position) const {
    return CameraWeightInBox(GetBBox3DWorld(), position);
}

float zCZone::EffectiveWeight(float cameraWeight, float innerRangePerc) {
    if (cameraWeight < innerRangePerc) return 0.0f;
    // Avoids dividing by zero. With an inner range of 1, weights below 1 have already returned 0
    // above. Otherwise a weight of 0.75 with an inner range of 0.5 gives 0.5.
    if (innerRangePerc >= 1.0f) return 1.0f;
    return (cameraWeight - innerRangePerc) / (1.0f - innerRangePerc);
}
