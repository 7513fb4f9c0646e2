// Zones: vobs whose world box is a region in which they influence a global
// setting (fog, far plane, reverb, music, ambient sound) while the camera
// stands inside; the influence fades from an inner range to the box surface.
//
// zCBBox3DSorterBase finds the boxes that overlap a query box with three
// sorted axis lists (sweep and prune) and keeps the answer of a query handle
// current while its box moves a little from frame to frame: the incremental
// query only crosses the entries between the old and the new bounds.
#pragma once

#include "engine/spatial/zBBox3D.h"
#include "engine/world/zVob.h"

#include <algorithm>
#include <cstdint>
#include <vector>

class zCBBox3DSorterBase {
public:
    struct zTBoxSortEntry {
        int isMin;
        void* object;
    };

    class zTBoxSortHandle {
    public:
        zTBoxSortHandle() = default;
        virtual ~zTBoxSortHandle();
        zTBoxSortHandle(const zTBoxSortHandle&) = delete;
        zTBoxSortHandle& operator=(const zTBoxSortHandle&) = delete;

        virtual void AddActive(void* object) { (void)object; }
        virtual void RemoveActive(void* object) { (void)object; }
        virtual void ClearActive() {}

        zCBBox3DSorterBase* sorter = nullptr;
        zTAlignedBox3D box;
        int begin[3] = {0, 0, 0};
        int end[3] = {0, 0, 0};
    };

    zCBBox3DSorterBase() = default;
    virtual ~zCBBox3DSorterBase();
    zCBBox3DSorterBase(const zCBBox3DSorterBase&) = delete;
    zCBBox3DSorterBase& operator=(const zCBBox3DSorterBase&) = delete;

    virtual zTAlignedBox3D BoxOf(const void* object) const = 0;

    void Insert(void* object);
    void Remove(void* object);
    void Update(void* object);
    void AddHandle(zTBoxSortHandle* handle);
    void RemoveHandle(zTBoxSortHandle* handle);
    // Full query: the handle's active list becomes every object whose box
    // overlaps `box` (touching faces count).
    void GetActiveList(const zTAlignedBox3D& box, zTBoxSortHandle* handle);
    // Incremental query after a full one: crosses only the entries between
    // the handle's old bounds and the new ones.
    void UpdateActiveList(const zTAlignedBox3D& box, zTBoxSortHandle* handle);
    void Clear();
    bool IsSorted() const { return sorted; }
    int CountEntries(int axis) const { return static_cast<int>(axisList[axis].size()); }

    static bool Overlap(const zTAlignedBox3D& a, const zTAlignedBox3D& b);

private:
    float ValueOf(const zTBoxSortEntry* entry, int axis) const;
    void Sort();
    void MoveEntryToSortedPosition(int axis, int index);

    std::vector<zTBoxSortHandle*> handles;
    std::vector<zTBoxSortEntry*> axisList[3];
    bool sorted = false;
};

// The sorter over vobs of class T (zones): an entry's box is the vob's world
// box; the handle keeps its active list as an array of T.
template <class T>
class zCVobBBox3DSorter : public zCBBox3DSorterBase {
public:
    class zTBoxSortHandle : public zCBBox3DSorterBase::zTBoxSortHandle {
    public:
        void AddActive(void* object) override {
            T* vob = static_cast<T*>(object);
            if (std::find(activeList.begin(), activeList.end(), vob) == activeList.end()) activeList.push_back(vob);
        }
        void RemoveActive(void* object) override {
            auto it = std::find(activeList.begin(), activeList.end(), static_cast<T*>(object));
            if (it == activeList.end()) return;
            *it = activeList.back();
            activeList.pop_back();
        }
        void ClearActive() override { std::vector<T*>().swap(activeList); }
        std::vector<T*> activeList;
    };

    zTAlignedBox3D BoxOf(const void* object) const override {
        return static_cast<const T*>(object)->GetBBox3DWorld();
    }
};

// The zone base: blends by the camera's position in its box.
class zCZone : public zCVob {
    zCLASS_DECLARATION(zCZone) public : zCZone();

    // 0 at the box centre, 15/16 at the centre of a face, 1 at the edges,
    // corners and beyond (an approximated length of the offset from the
    // centre in half extents); 0 for a box without extent on an axis.
    float GetCameraWeightAt(const zVECTOR3& position) const;
    static float CameraWeightInBox(const zTAlignedBox3D& box, const zVECTOR3& position);
    // 0 inside the inner range, fading linearly to 1 at the box surface;
    // with an inner range of 1 the zone counts as fully faded (1).
    static float EffectiveWeight(float cameraWeight, float innerRangePerc);

    // A zone never has a visual.
    void SetVisual(const zSTRING&) override {}
    void SetVisual(zCVisual*) override {}

    // Applies the zones of one family: those around the camera and those
    // the camera left since the last frame.
    virtual void ApplyZoneBlend(const std::vector<zCZone*>& active, const std::vector<zCZone*>& left, zCWorld* world) {
        (void)active, (void)left, (void)world;
    }
    // Zones of one family are applied together.
    virtual const zCClassDef* ZoneFamilyClass() const { return GetClassDescriptor(); }
    // The class of the world's default zone of this kind (null: none).
    virtual const zCClassDef* DefaultZoneKind() const { return nullptr; }
    bool IsDefaultZone() const { return DefaultZoneKind() == GetClassDescriptor(); }
};

// The base of the game's music zones, with the switch that lets them change
// the music.
class zCZoneMusic : public zCZone {
    zCLASS_DECLARATION(zCZoneMusic)
public:
    zCZoneMusic() = default;
    // Stores the switch; returns the zone-theme flag when switching on, else 1.
    static int SetZonesActive(int active);
    static int GetZonesActive() { return zonesActive; }
    // Set by the game's music zones while one of them chose a theme.
    static void SetZoneThemeChosen(int chosen) { zoneThemeChosen = chosen; }

private:
    static int zonesActive;
    static int zoneThemeChosen;
};
