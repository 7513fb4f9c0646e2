// The world's zones: the zone list (default zones at the front, the most
// recently inserted first), the box sorter over the ordinary zones with the
// camera's query handle, and the per-frame zone pass.
#include "engine/sky/zSky.h"
#include "engine/world/zWorld.h"
#include "engine/world/zZone.h"

#include <algorithm>

// Created on first use by AddZone or ProcessZones. The active list holds the zones of the latest
// pass and the last active list those it is compared with, which is how zones the camera has left
// are noticed.
struct zTWorldZones {
    std::vector<zCZone*> globalList;
    zCVobBBox3DSorter<zCZone> boxSorter;
    zCVobBBox3DSorter<zCZone>::zTBoxSortHandle activeHandle;
    std::vector<zCZone*> activeList;
    std::vector<zCZone*> lastActiveList;
    bool queried = false;  // the handle has had a full query

    zTWorldZones() { boxSorter.AddHandle(&activeHandle); }
};

namespace {

zTWorldZones& Zones(zTWorldZones*& zones) {
    if (!zones) zones = new zTWorldZones;
    return *zones;
}

// Gives the list getters something to refer to while the world has no zone record.
const std::vector<zCZone*>& EmptyZoneList() {
    static const std::vector<zCZone*> empty;
    return empty;
}

void Erase(std::vector<zCZone*>& list, zCZone* zone) {
    list.erase(std::remove(list.begin(), list.end(), zone), list.end());
}

// A fixed total order of zone families: by class name (names are unique).
int CompareFamilies(const zCClassDef* a, const zCClassDef* b) {
    if (a == b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    return a->GetClassName().compare(b->GetClassName());
}

bool FamilyLess(const zCZone* a, const zCZone* b) {
    return CompareFamilies(a->ZoneFamilyClass(), b->ZoneFamilyClass()) < 0;
}

}  // namespace

void zCWorld::AddZone(zCZone* zone) {
    if (!zone) return;
    zTWorldZones& z = Zones(zones);
    if (std::find(z.globalList.begin(), z.globalList.end(), zone) != z.globalList.end()) return;
    if (zone->IsDefaultZone()) {
        // Default zones form an unbroken run at the front of the list. FindDefaultZone and
        // ProcessZones stop at the first ordinary zone and would miss a default placed behind one.
        z.globalList.insert(z.globalList.begin(), zone);
    } else {
        z.globalList.push_back(zone);
        // Default zones stay out of the sorter, so a position query does not return them.
        z.boxSorter.Insert(zone);
    }
}

void zCWorld::RemoveZone(zCZone* zone) {
    if (!zone || !zones) return;
    zTWorldZones& z = *zones;
    auto it = std::find(z.globalList.begin(), z.globalList.end(), zone);
    if (it != z.globalList.end()) {
        // A default zone is erased in place, since moving the last entry into its slot could put
        // an ordinary zone among the defaults. Ordinary zones have no order to keep, so the last
        // one fills the gap.
        if (zone->IsDefaultZone()) {
            z.globalList.erase(it);
        } else {
            *it = z.globalList.back();
            z.globalList.pop_back();
            z.boxSorter.Remove(zone);
        }
    }
    // Done even if the zone was not in the global list. The next pass calls methods on the entries
    // of these lists, so a pointer to a removed zone must not remain.
    z.activeHandle.RemoveActive(zone);
    Erase(z.activeList, zone);
    Erase(z.lastActiveList, zone);
}

void zCWorld::UpdateZone(zCZone* zone) {
    if (!zone || !zones || zone->IsDefaultZone()) return;
    zones->boxSorter.Update(zone);
}

zCZone* zCWorld::FindDefaultZone(const zCClassDef* zoneClass) const {
    if (!zones) return nullptr;
    for (zCZone* zone : zones->globalList) {
        if (!zone->IsDefaultZone()) break;
        // The class must match exactly; a derived class does not count. Of several defaults of one
        // class, the one added last is found, because it stands nearest the front.
        if (zone->GetClassDescriptor() == zoneClass) return zone;
    }
    return nullptr;
}

const std::vector<zCZone*>& zCWorld::GetZoneGlobalList() const { return zones ? zones->globalList : EmptyZoneList(); }

const std::vector<zCZone*>& zCWorld::GetZoneActiveList() const { return zones ? zones->activeList : EmptyZoneList(); }

void zCWorld::ClearZoneSorter() {
    if (!zones) return;
    zones->boxSorter.Clear();
    // Makes the next pass run a full query instead of updating a result that belonged to the
    // cleared sorter.
    zones->queried = false;
    zones->activeList.clear();
    zones->lastActiveList.clear();
}

void zCWorld::DestroyZones() {
    if (!zones) return;
    // Zones still alive outside the world forget it.
    for (zCZone* zone : zones->globalList) zone->OnLeaveWorld(this);
    delete zones;
    zones = nullptr;
}

void zCWorld::ProcessZones() {
    if (zCSkyControler* sky = zCSkyControler::GetActiveSkyControler()) {
        // The sky is reset before the zones blend, so an override from the last frame does not
        // linger once its zone is left. This happens even when there is no camera position.
        sky->EnableOverrideFogColor(0);
        sky->SetSkyFadeFactor(1.0f);
    }
    zVECTOR3 camera;
    if (!zCZone::GetActiveCameraPosition(camera)) return;
    zTWorldZones& z = Zones(zones);

    zTAlignedBox3D query;
    // The query box has no extent: it is the camera's position as a point.
    query.mins = camera;
    query.maxs = camera;
    // The cheaper incremental update builds on an earlier result, so it needs one full query first
    // and a sorter that is still sorted.
    if (z.queried && z.boxSorter.IsSorted()) {
        z.boxSorter.UpdateActiveList(query, &z.activeHandle);
    } else {
        z.boxSorter.GetActiveList(query, &z.activeHandle);
        z.queried = true;
    }

    z.activeList.assign(z.activeHandle.activeList.rbegin(), z.activeHandle.activeList.rend());
    // Brings each family together for the merge below; being stable, it keeps the reversed query
    // order within a family.
    std::stable_sort(z.activeList.begin(), z.activeList.end(), FamilyLess);

    std::vector<zCZone*> pendingDefaults;
    for (zCZone* zone : z.globalList) {
        if (!zone->IsDefaultZone()) break;
        pendingDefaults.push_back(zone);
    }

    const std::vector<zCZone*>& now = z.activeList;
    const std::vector<zCZone*>& last = z.lastActiveList;
    size_t i = 0, j = 0;
    std::vector<zCZone*> activeGroup, leftGroup;
    // Merges both lists family by family; the last list is a copy of an earlier sorted one. With
    // now A1, B1 and last A1, A2, C1, the rounds are: A with A1 active and A2 left, B with B1
    // active, C with C1 left.
    while (i < now.size() || j < last.size()) {
        const zCClassDef* familyNow = i < now.size() ? now[i]->ZoneFamilyClass() : nullptr;
        const zCClassDef* familyLast = j < last.size() ? last[j]->ZoneFamilyClass() : nullptr;
        int order;
        // The ends are checked first, because the null family of a used-up list would otherwise
        // sort before the real ones.
        if (i >= now.size()) order = 1;
        else if (j >= last.size()) order = -1;
        else order = CompareFamilies(familyNow, familyLast);

        activeGroup.clear();
        leftGroup.clear();
        if (order <= 0) {
            while (i < now.size() && now[i]->ZoneFamilyClass() == familyNow) activeGroup.push_back(now[i++]);
        }
        if (order >= 0) {
            const zCClassDef* family = order == 0 ? familyNow : familyLast;
            while (j < last.size() && last[j]->ZoneFamilyClass() == family) leftGroup.push_back(last[j++]);
        }
        if (order == 0) {
            // set_difference needs both ranges in the same order, here by address. A family
            // present in both lists therefore reaches the blend in address order, not query order.
            std::sort(activeGroup.begin(), activeGroup.end());
            std::sort(leftGroup.begin(), leftGroup.end());
            std::vector<zCZone*> stillLeft;
            std::set_difference(leftGroup.begin(), leftGroup.end(), activeGroup.begin(), activeGroup.end(),
                                std::back_inserter(stillLeft));
            leftGroup.swap(stillLeft);
        }
        // Each round takes at least one zone, so when the active group is empty the left group is
        // not.
        zCZone* representative = !activeGroup.empty() ? activeGroup.front() : leftGroup.front();
        const zCClassDef* defaultKind = representative->DefaultZoneKind();
        representative->ApplyZoneBlend(activeGroup, leftGroup, this);
        // One default of this kind is struck off, as its family has been blended already. The
        // defaults still pending after the merge are blended with empty groups.
        if (defaultKind) {
            for (size_t k = 0; k < pendingDefaults.size(); ++k) {
                if (pendingDefaults[k]->DefaultZoneKind() == defaultKind) {
                    pendingDefaults[k] = pendingDefaults.back();
                    pendingDefaults.pop_back();
                    break;
                }
            }
        }
    }
    activeGroup.clear();
    leftGroup.clear();
    for (zCZone* zone : pendingDefaults) zone->ApplyZoneBlend(activeGroup, leftGroup, this);

    // Copied after the blends, which still needed the previous list to find the zones just left.
    z.lastActiveList = z.activeList;
}
