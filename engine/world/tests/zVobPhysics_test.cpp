// The physics step: a sliding body that rests on the ground goes to sleep
// on slopes up to 30 degrees and keeps sliding on steeper ones; bodies
// thrown over a hilly terrain far from the origin stay above it.
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zTimer.h"
#include "engine/spatial/tests/bsp_testsupport.h"
#include "engine/spatial/tests/zBspFlat_testsupport.h"
#include "engine/spatial/zCollObjectCharacter.h"
#include "engine/spatial/zCollisionDetector.h"
#include "engine/spatial/zCollisionObject.h"
#include "engine/spatial/zPhysicsBody.h"
#include "engine/world/tests/zWorldTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

using namespace wtest;

namespace {

// Builds small worlds by hand, gives bodies a sliding normal and a velocity, and runs the physics
// step either directly inside a movement phase or through the world's frame loop. This first test
// checks when a sliding body falls asleep: the slope and the speed must both be low enough, and
// the body must not be a character.
TEST(VobPhysicsTest, SleepsOnlyOnGentleSlopesWhenSlow) {
    struct Case {
        float slopeDegrees;
        float speed;
        bool sleeps;
    };
    // Each failing condition is tried alone: 35 degrees at rest is too steep, 30 degrees at speed
    // 60 is too fast, and the last row would sleep if it were not a character.
    const Case cases[] = {{0, 0, true}, {30, 10, true}, {35, 0, false}, {30, 60, false}, {0, 0, false}};
    const float keptFrame = ztimer.frameMillis;
    // With a frame of no length the step has no time in which to change the motion, so the slope
    // and speed from the table decide the outcome.
    ztimer.frameMillis = 0.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.slopeDegrees) + " degrees at " + std::to_string(c.speed));
        Ground ground;
        zCWorld* world = new zCWorld();
        zCBspTreeTestAccess::BuildFlat(*world->GetBspTree(), {ground.AddSquare(0, 1000)});
        TestVob* vob = NewVob("BODY");
        vob->AssignWorldBBox(zTAlignedBox3D(zVECTOR3(-5, 0, -5), zVECTOR3(5, 10, 5)));
        world->InsertVob(vob);
        vob->ChangeSleepMode(zVOB_AWAKE);
        vob->EnablePhysics(true);
        // The last case is a character: it never goes to sleep here.
        const bool character = &c == &cases[std::size(cases) - 1];
        // The character case is recognised by its address, which works because the loop binds a
        // reference and not a copy. A row added at the end of the table would become the character
        // instead.
        if (character) vob->SelectCollObjectKind(&zCCollObjectCharacter::kind);
        zCPhysicsBody* body = vob->GetPhysicsBody();
        const float a = c.slopeDegrees * 3.14159265f / 180.0f;
        // This is the unit normal of a plane tilted by the angle: 30 degrees gives about (0.5,
        // 0.866, 0). The real ground stays flat; the slope exists only in what the body is told.
        body->SetSliding(zVECTOR3(std::sin(a), std::cos(a), 0));
        body->SetVelocity(zVECTOR3(c.speed, 0, 0));
        vob->StartMovementPhase();
        vob->DoPhysicsStep();
        vob->FinishMovementPhase();
        // Falling asleep also switches physics off, so the two expectations are opposites.
        EXPECT_EQ(vob->GetPhysicsEnabled(), !c.sleeps);
        EXPECT_EQ(vob->GetSleeping(), c.sleeps);
        vob->Release();
        world->Release();
    }
    ztimer.frameMillis = keptFrame;
}

// The only ground is a small square 500 units below and well to the side of the body, which is
// nevertheless told that it slides on a level plane. The step must notice that nothing is beneath
// it.
TEST(VobPhysicsTest, SlidingStopsOverAnEdge) {
    Ground ground;
    zCWorld* world = new zCWorld();
    zCBspTreeTestAccess::BuildFlat(*world->GetBspTree(),
                                   {ground.AddSquare(-500, 10, true, nullptr, zVECTOR3(0, 0, 0))});
    TestVob* vob = NewVob("BODY");
    vob->AssignWorldBBox(zTAlignedBox3D(zVECTOR3(95, 0, 95), zVECTOR3(105, 10, 105)));
    world->InsertVob(vob);
    vob->ChangeSleepMode(zVOB_AWAKE);
    vob->EnablePhysics(true);
    vob->GetPhysicsBody()->SetSliding(zVECTOR3(0, 1, 0));
    vob->StartMovementPhase();
    vob->DoPhysicsStep();
    vob->FinishMovementPhase();
    EXPECT_FALSE(vob->GetPhysicsBody()->IsSliding());
    // Losing the ground ends the sliding but is not rest, so physics stays on and the body can
    // fall.
    EXPECT_TRUE(vob->GetPhysicsEnabled());
    vob->Release();
    world->Release();
}

// Bodies thrown again and again over hills of 200-unit triangle cells,
// 20000 units from the origin where a float coordinate is only good to a
// few thousandths: they bounce, slide down slopes into the hollows and
// across the creases between cells, and none ever ends under the ground
// (one that slid a rounding step behind a polygon's plane used to fall
// through the terrain for good).
TEST(VobPhysicsTest, ThrownBodiesStayAboveAHillyTerrainFarFromTheOrigin) {
    zInstallObjectFactory(new zCObjectFactory());
    auto* detector = new zCCollisionDetector();
    detector->RegisterEnginePairTests();
    zCCollisionDetector::SetGlobal(detector);
    const float keptFrame = ztimer.frameMillis;

    constexpr float kX0 = 20000, kZ0 = 20000, kCell = 200;
    constexpr int kCells = 10;
    // Heights are rounded to whole units and depend only on x and z, so neighbouring cells agree
    // at shared corners. In the middle, at 21000 on both axes, the sine term is 0 and the height
    // is -200.
    const auto height = [](float x, float z) {
        const float dx = (x - kX0 - 1000) / 500, dz = (z - kZ0 - 1000) / 500;
        return std::round(300.0f * std::sin(dx * 2.1f) * std::cos(dz * 1.7f) - 200.0f * std::exp(-(dx * dx + dz * dz)));
    };
    // This vector owns the polygons, while the list beside it holds plain pointers for building
    // the tree. The polygons therefore have to outlive the world.
    std::vector<std::unique_ptr<zCPolygon>> polys;
    std::vector<zCPolygon*> list;
    const auto add = [&](const zVECTOR3& a, const zVECTOR3& b, const zVECTOR3& c) {
        polys.push_back(std::make_unique<zCPolygon>());
        // Corners given counter-clockwise seen from above: the front faces up.
        polys.back()->SetVertices({a, c, b});
        list.push_back(polys.back().get());
    };
    for (int i = 0; i < kCells; ++i)
        for (int j = 0; j < kCells; ++j) {
            const float x0 = kX0 + static_cast<float>(i) * kCell, x1 = x0 + kCell;
            const float z0 = kZ0 + static_cast<float>(j) * kCell, z1 = z0 + kCell;
            const zVECTOR3 p00(x0, height(x0, z0), z0), p10(x1, height(x1, z0), z0), p01(x0, height(x0, z1), z1),
                p11(x1, height(x1, z1), z1);
            // The diagonal alternates like a chessboard, so creases run in both directions across
            // the terrain.
            if ((i + j) % 2 == 0) {
                add(p00, p10, p11);
                add(p00, p11, p01);
            } else {
                add(p00, p10, p01);
                add(p10, p11, p01);
            }
        }
    ASSERT_GT(list.front()->GetNormal().y, 0.0f);
    zCWorld* world = new zCWorld();
    zCBspBuildTree build;
    build.bspTreeMode = zCBspTree::zBSP_MODE_OUTDOOR;
    build.root = bsptest::KdSplit(list, 8, 0);
    world->GetBspTree()->BuildFromCompileTree(build);
    // A vertical ray finds the surface, whose heights stay within 500 units of zero. Where there
    // is no polygon the result is so low that a body there can't count as being under the ground.
    const auto groundAt = [&](float x, float z) {
        zVECTOR3 hit;
        zCPolygon* poly = nullptr;
        world->GetBspTree()->TraceRay(zVECTOR3(x, 3000, z), zVECTOR3(x, -3000, z), zTRACERAY_POLY_NEAREST, hit, poly,
                                      nullptr);
        return poly ? hit.y : -100000.0f;
    };

    // The fixed seed repeats the same sequence of random numbers on every run.
    std::mt19937 random(7);
    // One range serves both x and z, which is right only while kX0 and kZ0 are equal.
    std::uniform_real_distribution<float> place(kX0 + 50, kX0 + kCells * kCell - 50), speed(-150, 150);
    const auto inside = [&](const zVECTOR3& p) {
        return p.x > kX0 + 20 && p.x < kX0 + kCells * kCell - 20 && p.z > kZ0 + 20 && p.z < kZ0 + kCells * kCell - 20;
    };
    // Collision is off while the body is placed, so the jump to its new spot is not treated as a
    // move through the terrain. Sleep and physics are reset because a resting body has lost both,
    // and the velocity comes last because it belongs to the physics body.
    const auto throwBody = [&](zCVob* body) {
        const float x = place(random), z = place(random);
        body->SetCollDet(false);
        body->SetWorldPos(zVECTOR3(x, groundAt(x, z) + 100, z));
        body->SetCollDet(true);
        body->ChangeSleepMode(zVOB_AWAKE);
        body->EnablePhysics(true);
        body->GetPhysicsBody()->SetVelocity(zVECTOR3(speed(random), 200, speed(random)));
    };
    std::vector<zCVob*> bodies;
    for (int i = 0; i < 300; ++i) {
        TestVob* body = NewVob("BODY");
        const float x = place(random), z = place(random), y = groundAt(x, z) + 100;
        body->SetWorldPos(zVECTOR3(x, y, z));
        // The position sits at the bottom of the box, so its y can be compared with the ground
        // height directly.
        body->AssignWorldBBox(zTAlignedBox3D(zVECTOR3(x - 8, y, z - 8), zVECTOR3(x + 8, y + 16, z + 8)));
        body->SelectCollObjectKind(&zCCollObjectPoint::kind);
        world->InsertVob(body);
        throwBody(body);
        bodies.push_back(body);
    }
    int below = 0;
    for (int frame = 0; frame < 300; ++frame) {
        zCWorld::AdvanceClock(1.0f / 30.0f);
        world->ProcessActiveVobs();
        for (zCVob* body : bodies) {
            const zVECTOR3 p = body->GetWorldPos();
            if (!inside(p)) {
                throwBody(body);
                continue;
            }
            // One unit of tolerance is far more than the rounding of a coordinate near 20000, so
            // only a real drop through the surface counts.
            if (p.y < groundAt(p.x, p.z) - 1.0f) {
                ++below;
                ADD_FAILURE() << "frame " << frame << ": a body at " << p.x << " " << p.y << " " << p.z
                              << " is under the ground at " << groundAt(p.x, p.z);
                throwBody(body);
            } else if (body->GetSleeping() || !body->GetPhysicsEnabled()) {
                // Bodies that came to rest are thrown again, which keeps fresh landings coming
                // through all 300 frames, ten seconds of game time.
                throwBody(body);
            }
        }
        if (below > 5) break;
    }
    EXPECT_EQ(below, 0);

    for (zCVob* body : bodies) {
        world->DetachVob(body);
        body->Release();
    }
    world->Release();
    // The detector and the factory are global, as is the frame time, so they are put back for the
    // tests that follow.
    zCCollisionDetector::SetGlobal(nullptr);
    zReleaseObjectFactory();
    ztimer.frameMillis = keptFrame;
}

}  // namespace
