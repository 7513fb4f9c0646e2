// Zone weights and the zone box sorter: full and incremental queries against
// a brute-force overlap test.
#include "engine/foundation/zRand.h"
#include "engine/world/zZone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// A zone object of the tests: its world box is set directly.
class BoxZone : public zCZone {
public:
    explicit BoxZone(const zTAlignedBox3D& box) { AssignWorldBBox(box); }
};

// The cube has a half extent of 100. Along one axis the expected weight grows linearly: 50 units
// out gives 0.46875, half of the 0.9375 at 100. A face centre therefore stays below 1, which is
// expected at the corner and outside the box.
TEST(ZoneWeightTest, CameraWeightInACube) {
    const zTAlignedBox3D cube(zVECTOR3(-100, -100, -100), zVECTOR3(100, 100, 100));
    const struct {
        zVECTOR3 camera;
        float weight;
    } cases[] = {
        {zVECTOR3(0, 0, 0), 0.0f},
        {zVECTOR3(100, 0, 0), 0.9375f},        // face centre
        {zVECTOR3(0, -100, 0), 0.9375f},
        {zVECTOR3(100, 100, 100), 1.0f},        // corner
        {zVECTOR3(50, 50, 50), 0.84375f},       // half of the half extent on every axis
        {zVECTOR3(50, 0, 0), 0.46875f},
        {zVECTOR3(500, 0, 0), 1.0f},            // outside
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(zCZone::CameraWeightInBox(cube, c.camera), c.weight) << c.camera.x << " " << c.camera.y;
    // A flat box acts as if the camera stood at its centre.
    EXPECT_EQ(zCZone::CameraWeightInBox(zTAlignedBox3D(zVECTOR3(0, 0, 0), zVECTOR3(10, 0, 10)), zVECTOR3(9, 0, 9)), 0.0f);
    // The box from 0 to 200 has its centre at 100 on each axis, so (200, 100, 100) is a face
    // centre and must give the same 0.9375 as in the table.
    auto* zone = new BoxZone(zTAlignedBox3D(zVECTOR3(0, 0, 0), zVECTOR3(200, 200, 200)));
    EXPECT_FLOAT_EQ(zone->GetCameraWeightAt(zVECTOR3(200, 100, 100)), 0.9375f);
    EXPECT_FALSE(zone->GetCollDetStat());
    EXPECT_FALSE(zone->GetCollDetDyn());
    EXPECT_TRUE(zone->GetIgnoredByTraceRay());
    zone->Release();
}

// The expected values follow (weight - inner) / (1 - inner), with 0 at or below the inner range:
// 0.75 with 0.5 gives 0.25 / 0.5 = 0.5. An inner range of 1 would divide by zero, so both of its
// outcomes are pinned: weight 1 gives 1, weight 0.9 gives 0.
TEST(ZoneWeightTest, EffectiveWeight) {
    const struct {
        float weight, inner, expected;
    } cases[] = {
        {0.3f, 0.5f, 0.0f}, {0.5f, 0.5f, 0.0f}, {0.75f, 0.5f, 0.5f}, {1.0f, 0.5f, 1.0f},
        {0.0f, 0.0f, 0.0f}, {0.6f, 0.0f, 0.6f}, {1.0f, 1.0f, 1.0f},  // inner range 1: fully faded
        {0.9f, 1.0f, 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(zCZone::EffectiveWeight(c.weight, c.inner), c.expected) << c.weight << " " << c.inner;
}

TEST(ZoneMusicTest, SwitchReportsTheThemeFlagWhenSwitchedOn) {
    zCZoneMusic::SetZoneThemeChosen(0);
    EXPECT_EQ(zCZoneMusic::SetZonesActive(1), 0);
    zCZoneMusic::SetZoneThemeChosen(1);
    EXPECT_EQ(zCZoneMusic::SetZonesActive(1), 1);
    zCZoneMusic::SetZoneThemeChosen(0);
    // Switching off yields 1 although the theme flag was just cleared, so the result of this call
    // is not the flag.
    EXPECT_EQ(zCZoneMusic::SetZonesActive(0), 1);
    EXPECT_EQ(zCZoneMusic::GetZonesActive(), 0);
    // The switch is static and outlives this test, so it is left on.
    zCZoneMusic::SetZonesActive(1);
    auto* zone = new zCZoneMusic();
    EXPECT_EQ(zone->ZoneFamilyClass(), zCZoneMusic::GetStaticClassDef());
    EXPECT_EQ(zone->DefaultZoneKind(), nullptr);
    EXPECT_FALSE(zone->IsDefaultZone());
    zone->Release();
}

using Sorter = zCVobBBox3DSorter<BoxZone>;

class SorterTest : public testing::Test {
public:
    // The handle goes first, then the sorter it was registered with, and the zones last, because
    // the handle's active list and the sorter's entries refer to them.
    void TearDown() override {
        handle.reset();
        sorter.reset();
        for (BoxZone* zone : zones) zone->Release();
    }
    // The reference from `new` stays in `zones` until TearDown, so a test must not release the
    // returned zone, not even after taking it out of the sorter.
    BoxZone* Add(const zTAlignedBox3D& box) {
        auto* zone = new BoxZone(box);
        zones.push_back(zone);
        sorter->Insert(zone);
        return zone;
    }
    // Sorts a copy by address, so that two lists compare equal whatever order the sorter found the
    // zones in.
    std::vector<BoxZone*> Active() const {
        std::vector<BoxZone*> list = handle->activeList;
        std::sort(list.begin(), list.end());
        return list;
    }
    // Tests each zone ever added, including those removed from the sorter since. It is a valid
    // yardstick only while `zones` and the sorter hold the same set.
    std::vector<BoxZone*> BruteForce(const zTAlignedBox3D& query) const {
        std::vector<BoxZone*> list;
        for (BoxZone* zone : zones)
            if (zCBBox3DSorterBase::Overlap(zone->GetBBox3DWorld(), query)) list.push_back(zone);
        std::sort(list.begin(), list.end());
        return list;
    }
    // A box without volume, mins equal to maxs, stands for the camera.
    static zTAlignedBox3D Point(const zVECTOR3& p) { return zTAlignedBox3D(p, p); }

    std::unique_ptr<Sorter> sorter = std::make_unique<Sorter>();
    std::unique_ptr<Sorter::zTBoxSortHandle> handle = std::make_unique<Sorter::zTBoxSortHandle>();
    std::vector<BoxZone*> zones;
};

// The cast comes before the division, which would otherwise be done in integers. A draw of 0 gives
// `lo`, a draw of zRAND_MAX gives `hi`.
float Random(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(zRand()) / zRAND_MAX; }

TEST_F(SorterTest, IncrementalQueryEqualsBruteForceAlongCameraPaths) {
    // The fixed seed repeats the same draws, so a path and frame named in a failure can be reached
    // again.
    zSRand(4711);
    for (int i = 0; i < 1000; ++i) {
        const zVECTOR3 c(Random(-5000, 5000), Random(-1000, 1000), Random(-5000, 5000));
        const zVECTOR3 h(Random(10, 800), Random(10, 400), Random(10, 800));
        Add(zTAlignedBox3D(c - h, c + h));
    }
    sorter->AddHandle(handle.get());
    for (int path = 0; path < 8; ++path) {
        zVECTOR3 camera(Random(-5000, 5000), Random(-1000, 1000), Random(-5000, 5000));
        // Each path begins with a full query at its new start; the frames after it use only
        // incremental queries, so an error left by one frame would show in the later ones.
        sorter->GetActiveList(Point(camera), handle.get());
        ASSERT_EQ(Active(), BruteForce(Point(camera)));
        // The bound holds for x and z, while y gets a quarter of it: at most 5 units per frame
        // when walking and 100 when jumping.
        const float step = path < 4 ? 20.0f : 400.0f;  // walking and jumping cameras
        for (int frame = 0; frame < 300; ++frame) {
            camera = camera + zVECTOR3(Random(-step, step), Random(-step / 4, step / 4), Random(-step, step));
            sorter->UpdateActiveList(Point(camera), handle.get());
            ASSERT_EQ(Active(), BruteForce(Point(camera))) << "path " << path << " frame " << frame;
        }
    }
    // Moving and removing zones keeps the handle's answer.
    for (int i = 0; i < 200; ++i) {
        // The modulus matches the 1000 zones added above. A zone can be drawn more than once, and
        // its shifts then add up.
        BoxZone* zone = zones[static_cast<size_t>(zRand() % 1000)];
        const zVECTOR3 shift(Random(-300, 300), Random(-100, 100), Random(-300, 300));
        zTAlignedBox3D box = zone->GetBBox3DWorld();
        zone->AssignWorldBBox(zTAlignedBox3D(box.mins + shift, box.maxs + shift));
        // The box is assigned before this call, so that Update finds the new bounds.
        sorter->Update(zone);
    }
    const zVECTOR3 camera(0, 0, 0);
    // No full query comes in between: this one incremental step has to cover the 200 moves and the
    // jump from the end of the last path to the origin.
    sorter->UpdateActiveList(Point(camera), handle.get());
    EXPECT_EQ(Active(), BruteForce(Point(camera)));
}

TEST_F(SorterTest, InsertRemoveAndFaces) {
    sorter->AddHandle(handle.get());
    // Querying the empty sorter fixes the handle's box at (5, 5, 5), which is why the zone added
    // next shows up without another query.
    sorter->GetActiveList(Point(zVECTOR3(5, 5, 5)), handle.get());
    BoxZone* a = Add(zTAlignedBox3D(zVECTOR3(0, 0, 0), zVECTOR3(10, 10, 10)));
    EXPECT_EQ(Active(), std::vector<BoxZone*>({a})) << "in the active list at once";
    // Shares the face x = 10 with `a` and does not contain the handle's point at x = 5.
    BoxZone* b = Add(zTAlignedBox3D(zVECTOR3(10, 0, 0), zVECTOR3(20, 10, 10)));
    EXPECT_FALSE(sorter->IsSorted());
    // A full query counts a touching face as overlap.
    sorter->GetActiveList(Point(zVECTOR3(10, 5, 5)), handle.get());
    EXPECT_EQ(Active(), BruteForce(Point(zVECTOR3(10, 5, 5))));
    // BruteForce uses the sorter base's own Overlap, so equal lists alone would not show that the
    // touching face counts; the size does.
    EXPECT_EQ(Active().size(), 2u);
    // The same box again changes nothing.
    sorter->UpdateActiveList(Point(zVECTOR3(10, 5, 5)), handle.get());
    EXPECT_EQ(Active().size(), 2u);
    sorter->UpdateActiveList(Point(zVECTOR3(15, 5, 5)), handle.get());
    EXPECT_EQ(Active(), std::vector<BoxZone*>({b}));
    sorter->Remove(a);
    EXPECT_EQ(Active(), std::vector<BoxZone*>({b}));
    // The one zone left accounts for two entries in list 0.
    EXPECT_EQ(sorter->CountEntries(0), 2);
    sorter->Remove(b);
    EXPECT_TRUE(Active().empty());
    sorter->Clear();
    EXPECT_EQ(sorter->CountEntries(2), 0);
    // A handle destroyed before its sorter leaves it.
    handle.reset();
    // Inserting reaches a registered handle's active list at once, so this insert would write to a
    // destroyed handle if the sorter still knew it.
    Add(zTAlignedBox3D(zVECTOR3(0, 0, 0), zVECTOR3(1, 1, 1)));
}

}  // namespace
