// World ray casts over a floor at y = 0, a wall at x = 50 and two objects
// on the way down.
#include "engine/render/zCamera.h"
#include "engine/render/zDebugLines.h"
#include "engine/spatial/tests/zBspFlat_testsupport.h"
#include "engine/spatial/zRayCache.h"
#include "engine/world/tests/zWorldTestSupport.h"

#include <gtest/gtest.h>

using namespace wtest;

namespace {

// Drops rays from y = 100 through two stacked boxes onto a floor and checks which of them the
// world reports. SetUp registers the box visual, builds the level tree and then inserts the boxes.
// Each test casts and reads GetTraceRayReport, which belongs to the world and is rewritten by the
// next cast, so the checks have to follow their own cast directly. The third argument pair of a
// cast is a start and a direction with length, not an end point: (0, 100, 0) with (0, -200, 0)
// ends at y = -100.
class RayCastTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The mesh must be listed before Box asks for it; Box spells the name in lower case and
        // still gets this entry.
        zTestVisMesh::available = {"BOX.3DS"};
        zCVisual::InitVisualClasses();
        world = new zCWorld();
        floor = ground.AddSquare(0, 1000);
        // A wall facing -x at x = 50: a square turned up.
        wall = ground.AddSquare(0, 1000, true);
        // Only the floor goes into the tree, so a level hit in these tests is the floor.
        zCBspTreeTestAccess::BuildFlat(*world->GetBspTree(), {floor});
        near = Box("NEAR", zVECTOR3(0, 20, 0));
        far = Box("FAR", zVECTOR3(0, 10, 0));
    }
    void TearDown() override {
        // The world goes first, because its boxes still hold visuals when the visual classes are
        // cleaned up.
        world->Release();
        zCVisual::CleanupVisualClasses();
        zTestVisMesh::available.clear();
    }
    zCVob* Box(const char* name, const zVECTOR3& pos) {
        TestVob* vob = NewVob(name);
        vob->SetVisual(zSTRING("box.3ds"));
        vob->SetWorldPos(pos);
        world->InsertVob(vob);
        // InsertVob leaves the world holding the vob, so this gives up the creator's reference.
        // The returned pointer is borrowed and lasts only while the world keeps the box.
        vob->Release();
        return vob;
    }

    Ground ground;
    zCWorld* world = nullptr;
    zCPolygon* floor = nullptr;
    zCPolygon* wall = nullptr;
    zCVob* near = nullptr;
    zCVob* far = nullptr;
};

TEST_F(RayCastTest, FlagTable) {
    const zVECTOR3 start(0, 100, 0), down(0, -200, 0);
    enum Found {
        NOTHING,
        FLOOR,
        NEAR_BOX,
        FAR_BOX
    };
    struct Case {
        const char* what;
        bool nearest;
        int flags;
        bool ignoreNear;
        Found found;
    };
    // The flags are bits that add up: 0x0010 takes out the level and 0x0002 the objects, so 0x0012
    // leaves nothing to hit.
    const Case cases[] = {
        {"first hit: the level answers before any object", false, 0, false, FLOOR},
        {"nearest: the nearer object", true, 0, false, NEAR_BOX},
        {"nearest, near one ignored", true, 0, true, FAR_BOX},
        {"only the level", true, 0x0002, false, FLOOR},
        {"level ignored: objects still found", false, 0x0010, false, NEAR_BOX},
        {"level ignored, nearest", true, 0x0010, true, FAR_BOX},
        {"ignore both", true, 0x0012, false, NOTHING},
        {"ignore both, first hit", false, 0x0012, false, NOTHING},
        {"only dynamic collision: boxes have none", true, 0x0001, false, FLOOR},
        {"box hit is enough", true, 0x0004, false, NEAR_BOX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<zCVob*> ignore;
        if (c.ignoreNear) ignore.push_back(near);
        const int hit = c.nearest ? world->RayCastNearest(start, down, &ignore, c.flags)
                                  : world->RayCastAny(start, down, &ignore, c.flags);
        const zTTraceRayReport& r = world->GetTraceRayReport();
        // The hit is compared with a bool, so a cast has to return exactly 1 or 0.
        EXPECT_EQ(hit, c.found != NOTHING);
        EXPECT_EQ(r.foundHit, c.found != NOTHING);
        EXPECT_EQ(r.foundPoly, c.found == FLOOR ? floor : nullptr);
        EXPECT_EQ(r.foundVob, c.found == NEAR_BOX ? near : c.found == FAR_BOX ? far : nullptr);
        if (c.found == FLOOR) {
            EXPECT_NEAR(r.foundIntersection.y, 0.0f, 1e-3f);
        }
        // The box is centred at y = 20 and reaches 1 up, so a ray from above enters it at 21.
        if (c.found == NEAR_BOX) {
            EXPECT_NEAR(r.foundIntersection.y, 21.0f, 1e-3f);
        }
    }
}

TEST_F(RayCastTest, SingleObjectFormsEmptyTheirIgnoreListAndNormalsOnRequest) {
    const zVECTOR3 start(0, 100, 0), down(0, -200, 0);
    EXPECT_EQ(world->RayCastNearestIgnoring(start, down, near, 0), 1);
    EXPECT_EQ(world->GetTraceRayReport().foundVob, far);
    // Without 0x0010 the floor would answer first and the ignored box would prove nothing.
    EXPECT_EQ(world->RayCastAnyIgnoring(start, down, near, 0x0010), 1);
    EXPECT_EQ(world->GetTraceRayReport().foundVob, far);
    // The ignore list lasted one cast only.
    EXPECT_EQ(world->RayCastNearestIgnoring(start, down, nullptr, 0), 1);
    EXPECT_EQ(world->GetTraceRayReport().foundVob, near);
    // 0x0082 is 0x0080, which asks for the normal, plus 0x0002, so the ray passes the boxes and
    // reports the floor's upward normal. The cache may be null.
    EXPECT_EQ(world->RayCastAnyCached(start, down, nullptr, 0x0082, nullptr), 1);
    EXPECT_EQ(world->GetTraceRayReport().foundPolyNormal, zVECTOR3(0, 1, 0));
    EXPECT_EQ(world->RayCastNearestCached(start, down, nullptr, 0x0082, nullptr), 1);
    EXPECT_EQ(world->GetTraceRayReport().foundPolyNormal, zVECTOR3(0, 1, 0));
    // A miss leaves the report cleared.
    EXPECT_EQ(world->RayCastNearest(zVECTOR3(0, 100, 0), zVECTOR3(0, 50, 0), nullptr, 0), 0);
    EXPECT_EQ(world->GetTraceRayReport().foundVob, nullptr);
    EXPECT_EQ(world->GetTraceRayReport().foundPoly, nullptr);
}

// The cached casts' second line turns red when the cache recomputed the
// ray's answer and stays dark green when it could reuse it.
TEST_F(RayCastTest, CachedCastsShowHowMuchTheCacheRecomputed) {
    zCVob* eye = NewVob("EYE");
    eye->SetWorldPos(zVECTOR3(0, 300, -800));
    zCViewCamera camera;
    camera.SetCameraVob(eye);
    camera.MakeActive();
    world->SetShowTraceRays(1);
    const zVECTOR3 start(10, 100, 10), down(0, -200, 0);
    using Cast = int (zCWorld::*)(const zVECTOR3&, const zVECTOR3&, zCVob*, int, zCRayCache*);
    for (Cast cast : {&zCWorld::RayCastAnyCached, &zCWorld::RayCastNearestCached}) {
        // Made anew for each kind of cast; a shared cache could already know the ray when the
        // second kind starts, and its first line would not be red.
        zCRayCache cache;
        for (int red : {254, 0}) {  // a new cache, then the same ray again
            // The line cache keeps growing over the casts, so only the difference counts.
            const int before = zlineCache.GetCount();
            (world->*cast)(start, down, nullptr, 0, &cache);
            ASSERT_EQ(zlineCache.GetCount() - before, 2);
            const zRGBA color = zlineCache.GetLine(zlineCache.GetCount() - 1).color;
            EXPECT_EQ(color.r, red);
            EXPECT_EQ(color.g, 100);
        }
    }
    world->SetShowTraceRays(0);
    // The camera lives on this stack frame and the eye is about to be released, so both links are
    // cut before either goes away.
    camera.SetCameraVob(nullptr);
    zCViewCamera::activeCam = nullptr;
    eye->Release();
}

TEST_F(RayCastTest, HiddenObjectsAreNotHit) {
    near->SetShowVisual(false);
    EXPECT_EQ(world->RayCastNearest(zVECTOR3(0, 100, 0), zVECTOR3(0, -200, 0), nullptr, 0x0010), 1);
    EXPECT_EQ(world->GetTraceRayReport().foundVob, far);
    // A ray starting and ending inside a box hits it.
    EXPECT_EQ(world->RayCastNearest(zVECTOR3(0, 10.5f, 0), zVECTOR3(0, -1, 0), nullptr, 0x0010), 1);
    // The ray runs from y = 10.5 to 9.5 while the box spans 9 to 11, so it crosses no face of the
    // box.
    EXPECT_EQ(world->GetTraceRayReport().foundVob, far);
}

}  // namespace
