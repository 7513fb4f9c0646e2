// The movement phase: pending matrices, boxes, children, the floor polygon
// and the water flag.
#include "engine/spatial/tests/zBspFlat_testsupport.h"
#include "engine/spatial/zCollisionObject.h"
#include "engine/world/tests/zWorldTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace wtest;

namespace {

// Compares each component with a small tolerance. It serves results that went through a rotation
// or a parent matrix, where rounding rules out the exact comparison used for plain shifts.
bool Near(const zVECTOR3& a, const zVECTOR3& b, float eps = 1e-4f) {
    return std::fabs(a.x - b.x) < eps && std::fabs(a.y - b.y) < eps && std::fabs(a.z - b.z) < eps;
}

// Every side lies 1 from the centre, so a vob at p has a world box from p - 1 to p + 1.
const zTAlignedBox3D kUnitBox(zVECTOR3(-1, -1, -1), zVECTOR3(1, 1, 1));

// Each test gets an empty world and two materials. Tests that need level geometry add squares to
// the ground and then build them into the world's tree. The ground is a member, so it is destroyed
// only after TearDown has released the world.
class MoveTest : public testing::Test {
protected:
    void SetUp() override {
        world = new zCWorld();
        water = new zCMaterial("WATER");
        water->SetMatGroup(zMAT_GROUP_WATER);
        stone = new zCMaterial("STONE");
        stone->SetMatGroup(zMAT_GROUP_STONE);
    }
    void TearDown() override {
        world->Release();
        water->Release();
        stone->Release();
    }
    // A vob with a unit box at the position, inserted into the world.
    TestVob* Place(const zVECTOR3& position, zCVob* parent = nullptr) {
        // The position is in world space even for a child, so a child at (5, 0, 0) is not offset
        // by its parent. Position and box are set before the insertion, while the vob is outside
        // any world and changes apply at once. The world keeps the vob alive after the release.
        TestVob* vob = NewVob();
        vob->SetWorldPos(position);
        vob->AssignLocalBBox(kUnitBox);
        if (parent) world->InsertVobBelow(vob, parent);
        else world->InsertVob(vob);
        vob->Release();
        return vob;
    }

    zCWorld* world = nullptr;
    zCMaterial* water = nullptr;
    zCMaterial* stone = nullptr;
    Ground ground;
};

TEST_F(MoveTest, OutsideAWorldMatrixBoxAndChildrenMoveAtOnce) {
    // Build a parent with a child in a world, then take the subtree out.
    TestVob* parent = Place(zVECTOR3(0, 0, 0));
    TestVob* child = Place(zVECTOR3(5, 0, 0), parent);
    // Place gave up the creation references, so the subtree needs its own before it leaves the
    // world. ReleaseSubtree at the end gives them back.
    parent->AddRefSubtree();
    world->DetachVobSubtree(parent);
    ASSERT_EQ(parent->GetHomeWorld(), nullptr);
    ASSERT_EQ(child->GetParentVob(), parent);

    // A setter called outside a phase opens one of its own and closes it before returning, so the
    // results can be read straight away.
    parent->SetWorldPos(zVECTOR3(10, 20, 30));
    EXPECT_FALSE(parent->IsInMovementPhase());
    EXPECT_EQ(parent->GetCollObject(), nullptr);  // volatile kind: gone with the phase
    EXPECT_EQ(parent->GetWorldPos(), zVECTOR3(10, 20, 30));
    EXPECT_EQ(parent->GetBBox3DWorld(), zTAlignedBox3D(zVECTOR3(9, 19, 29), zVECTOR3(11, 21, 31)));
    // The child keeps its offset of (5, 0, 0): 5 + 10 = 15 in x, with y and z taken from the
    // parent.
    EXPECT_TRUE(Near(child->GetWorldPos(), zVECTOR3(15, 20, 30)));
    EXPECT_EQ(child->GetBBox3DWorld(), zTAlignedBox3D(zVECTOR3(14, 19, 29), zVECTOR3(16, 21, 31)));
    EXPECT_EQ(parent->GetFloorPolygon(), nullptr);
    parent->ReleaseSubtree();
}

TEST_F(MoveTest, OneExplicitPhaseCombinesItsSetters) {
    TestVob* vob = Place(zVECTOR3(0, 0, 0));
    // Placing the vob may already have closed phases, so the test counts from here.
    const int closes = vob->phaseCloses;
    vob->StartMovementPhase();
    vob->StartMovementPhase();  // nested: nothing
    vob->SetWorldPos(zVECTOR3(1, 0, 0));
    vob->ShiftWorldPos(zVECTOR3(0, 1, 0));
    vob->TurnLocalY(90.0f);
    // Inside the phase the vob still reports its old position. The effective matrix shows the
    // pending one: (1, 0, 0) plus (0, 1, 0) makes (1, 1, 0).
    EXPECT_EQ(vob->GetWorldPos(), zVECTOR3(0, 0, 0));
    EXPECT_EQ(vob->GetEffectiveMatrix().GetPosition(), zVECTOR3(1, 1, 0));
    // The collision object keeps the matrix from the start of the phase, here the identity because
    // the vob was placed unturned at the origin.
    EXPECT_EQ(vob->GetCollObject()->trafoOld, zMATRIX4::Identity);
    // Phases are not counted: one finish closes both starts above, and the second finish does
    // nothing.
    vob->FinishMovementPhase();
    vob->FinishMovementPhase();  // the first close ended it
    EXPECT_EQ(vob->phaseCloses, closes + 1);
    EXPECT_EQ(vob->GetWorldPos(), zVECTOR3(1, 1, 0));
    EXPECT_TRUE(Near(vob->GetForwardDir(), zVECTOR3(1, 0, 0)));  // +90 degrees about y turns z to x
    // A quarter turn maps the cube onto itself, so the box is simply the unit box around (1, 1,
    // 0).
    EXPECT_EQ(vob->GetBBox3DWorld(), zTAlignedBox3D(zVECTOR3(0, 0, -1), zVECTOR3(2, 2, 1)));
}

TEST_F(MoveTest, TurnByZeroOpensNoPhase) {
    TestVob* vob = Place(zVECTOR3(3, 0, 0));
    // Each setter that opens its own phase also closes it and raises this count. An unchanged
    // count shows that the zero turns returned before that.
    const int closes = vob->phaseCloses;
    const zTAlignedBox3D box = vob->GetBBox3DWorld();
    vob->TurnLocalX(0);
    vob->TurnLocalY(0);
    vob->TurnLocalZ(0);
    vob->TurnAroundWorldAxis(zVECTOR3(0, 1, 0), 0);
    vob->TurnAroundLocalAxis(zVECTOR3(0, 1, 0), 0);
    EXPECT_EQ(vob->phaseCloses, closes);
    EXPECT_EQ(vob->GetBBox3DWorld(), box);
    EXPECT_EQ(vob->GetWorldPos(), zVECTOR3(3, 0, 0));
}

TEST_F(MoveTest, TransformOperations) {
    // Every row starts from this matrix: a quarter turn about y, so forward is (1, 0, 0), at
    // position (1, 2, 3).
    zMATRIX4 turned;
    turned.SetToAxisRotation(zVECTOR3(0, 1, 0), 90.0f);
    turned.SetPosition(zVECTOR3(1, 2, 3));
    struct Case {
        const char* what;
        void (*act)(zCVob*);
        zVECTOR3 position, forward;
    };
    // Moving 1 along the own z axis follows forward and gives (2, 2, 3). The world axis has length
    // 2, yet -90 degrees exactly undoes the start turn, so its length does not matter. Facing (1,
    // 12, -7) level drops the height from the difference (0, 10, -10) and leaves (0, 0, -1). A
    // zero direction, or the vob's own position, gives no direction and keeps the old rotation.
    const Case cases[] = {
        {"move along own axes", [](zCVob* v) { v->MoveAlongLocalAxes(zVECTOR3(0, 0, 1)); }, {2, 2, 3}, {1, 0, 0}},
        {"turn about the world axis keeps the position",
         [](zCVob* v) { v->TurnAroundWorldAxis(zVECTOR3(0, 2, 0), -90.0f); }, {1, 2, 3}, {0, 0, 1}},
        {"turn about the own axis", [](zCVob* v) { v->TurnAroundLocalAxis(zVECTOR3(0, 1, 0), 90.0f); }, {1, 2, 3},
         {0, 0, -1}},
        {"clear the rotation", [](zCVob* v) { v->ClearWorldRotation(); }, {1, 2, 3}, {0, 0, 1}},
        {"rotation from a quaternion", [](zCVob* v) { v->SetWorldRotation(zQUATERNION(0, 0, 0, 1)); }, {1, 2, 3},
         {0, 0, 1}},
        {"face a direction", [](zCVob* v) { v->FaceDirection(zVECTOR3(0, 0, -1)); }, {1, 2, 3}, {0, 0, -1}},
        {"face straight up", [](zCVob* v) { v->FaceDirection(zVECTOR3(0, 1, 0)); }, {1, 2, 3}, {0, 1, 0}},
        {"face nothing", [](zCVob* v) { v->FaceDirection(zVECTOR3(0, 0, 0)); }, {1, 2, 3}, {1, 0, 0}},
        {"face a position", [](zCVob* v) { v->FacePosition(zVECTOR3(1, 12, 3)); }, {1, 2, 3}, {0, 1, 0}},
        {"face the own position", [](zCVob* v) { v->FacePosition(zVECTOR3(1, 2, 3)); }, {1, 2, 3}, {1, 0, 0}},
        {"face a position level", [](zCVob* v) { v->FacePositionLevel(zVECTOR3(1, 12, -7)); }, {1, 2, 3},
         {0, 0, -1}},
        {"local matrix without parent", [](zCVob* v) { v->SetLocalMatrix(zMATRIX4::Identity); }, {0, 0, 0},
         {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh vob for each row keeps one operation from building on another. It is never put
        // into a world, so its matrix changes at once.
        TestVob* vob = NewVob();
        vob->SetWorldMatrix(turned);
        c.act(vob);
        EXPECT_TRUE(Near(vob->GetWorldPos(), c.position));
        EXPECT_TRUE(Near(vob->GetForwardDir(), c.forward));
        // Facing straight up is the hard row: the direction is parallel to the y axis, so a cross
        // product of the two gives no side axis.
        EXPECT_TRUE(vob->trafoOSToWS.IsOrthonormal());
        vob->Release();
    }
}

TEST_F(MoveTest, ChildrenFollowTheirParent) {
    TestVob* parent = Place(zVECTOR3(0, 0, 0));
    TestVob* child = Place(zVECTOR3(10, 0, 0), parent);
    ASSERT_NE(child->GetParentRelativeTrafo(), nullptr);
    parent->ShiftWorldPos(zVECTOR3(0, 5, 0));
    EXPECT_TRUE(Near(child->GetWorldPos(), zVECTOR3(10, 5, 0)));
    // The parent's move must not leave the child in a phase that the parent opened.
    EXPECT_FALSE(child->IsParentDriven() && child->IsInMovementPhase());
    parent->TurnLocalY(90.0f);  // the child swings round the parent
    // The turn takes x to -z, so the offset (10, 0, 0) becomes (0, 0, -10). Added to the parent at
    // (0, 5, 0), that gives (0, 5, -10).
    EXPECT_TRUE(Near(child->GetWorldPos(), zVECTOR3(0, 5, -10)));
    // The child's own move keeps its place relative to the parent from then on.
    child->ShiftWorldPos(zVECTOR3(0, 1, 0));
    parent->ShiftWorldPos(zVECTOR3(1, 0, 0));
    EXPECT_TRUE(Near(child->GetWorldPos(), zVECTOR3(1, 6, -10)));
}

TEST_F(MoveTest, BoxesFollowTheVisualOrTheMove) {
    TestVob* vob = Place(zVECTOR3(0, 0, 0));
    // Without a visual the box may be set freely, and this larger one replaces the unit box.
    vob->AssignWorldBBox(zTAlignedBox3D(zVECTOR3(-2, -2, -2), zVECTOR3(2, 2, 2)));
    EXPECT_EQ(vob->GetBBox3DWorld(), zTAlignedBox3D(zVECTOR3(-2, -2, -2), zVECTOR3(2, 2, 2)));
    auto* visual = new zTestVisDecal();
    visual->bounds = zTAlignedBox3D(zVECTOR3(0, 0, 0), zVECTOR3(1, 3, 1));
    vob->SetVisual(visual);
    // The vob holds its own reference to the visual, which is why the test can go on reading its
    // bounds.
    visual->Release();
    EXPECT_EQ(vob->GetBBox3DWorld(), visual->bounds);
    vob->AssignWorldBBox(kUnitBox);  // ignored: the box follows the visual
    vob->AssignLocalBBox(kUnitBox);
    EXPECT_EQ(vob->GetBBox3DWorld(), visual->bounds);
    vob->SetWorldPos(zVECTOR3(5, 0, 0));
    // The visual's bounds are shifted by 5 in x: 0 to 1 becomes 5 to 6, while y and z stay as they
    // were.
    EXPECT_EQ(vob->GetBBox3DWorld(), zTAlignedBox3D(zVECTOR3(5, 0, 0), zVECTOR3(6, 3, 1)));
    EXPECT_EQ(vob->GetLocalBBox(), visual->bounds);
}

TEST_F(MoveTest, FloorPolygonFromTheGround) {
    // The flag decides which way a square faces: true makes a floor facing up, false a polygon
    // facing down. The second square lies apart at x = 1000, so the two do not disturb each other.
    zCPolygon* floor = ground.AddSquare(0.0f, 100.0f, true, stone);
    zCPolygon* roof = ground.AddSquare(-50.0f, 100.0f, false, stone, zVECTOR3(1000, 0, 0));
    // The tree is built from the polygons gathered so far, so all squares have to be added first.
    zCBspTreeTestAccess::BuildFlat(*world->GetBspTree(), ground.Polys());
    struct Case {
        zVECTOR3 position;
        zCPolygon* floor;
    };
    const Case cases[] = {
        {{0, 50, 0}, floor},
        {{90, 5, -90}, floor},
        {{300, 50, 0}, nullptr},  // beside the ground
        {{0, -50, 0}, nullptr},   // below it
        {{1000, 0, 0}, nullptr},  // above a polygon that faces down
    };
    TestVob* vob = Place(zVECTOR3(0, 50, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position.x << " " << c.position.y);
        // The floor is looked up again as each move closes. The rows that expect null follow rows
        // with a floor, so they also show that the old polygon is cleared.
        vob->SetWorldPos(c.position);
        EXPECT_EQ(vob->GetFloorPolygon(), c.floor);
    }
    (void)roof;
    // A vob outside a world searches no floor.
    TestVob* loose = NewVob();
    loose->SetWorldPos(zVECTOR3(0, 50, 0));
    EXPECT_EQ(loose->GetFloorPolygon(), nullptr);
    loose->Release();
}

TEST_F(MoveTest, InWaterFlagFromTheSurfaceAbove) {
    // A pool: the surface seen from below faces down.
    ground.AddSquare(0.0f, 100.0f, false, water);
    ground.AddSquare(0.0f, 100.0f, false, stone, zVECTOR3(1000, 0, 0));
    zCBspTreeTestAccess::BuildFlat(*world->GetBspTree(), ground.Polys());
    struct Case {
        zVECTOR3 position;
        bool inWater;
    };
    // Only the first row has water above the vob. The second is over the surface, the third lies
    // under stone, and the fourth has nothing above it.
    const Case cases[] = {{{0, -50, 0}, true}, {{0, 50, 0}, false}, {{1000, -50, 0}, false}, {{300, -50, 0}, false}};
    TestVob* vob = Place(zVECTOR3(0, 50, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position.x << " " << c.position.y);
        vob->SetWorldPos(c.position);
        EXPECT_EQ(vob->GetInWater(), c.inWater);
    }
    // Characters and vobs kept out of archives are not tested.
    vob->SetWorldPos(zVECTOR3(0, -50, 0));
    vob->characterKind = 2;
    // This move takes the vob out of the water, so a test would clear the flag. It stays true
    // because characters are skipped.
    vob->SetWorldPos(zVECTOR3(0, 50, 0));
    EXPECT_TRUE(vob->GetInWater());
    vob->characterKind = 0;
    vob->SetDontWriteIntoArchive(true);
    // The height of 40 is again above the surface and differs from the last 50, so this is a real
    // move. The flag stays true only because the test is left out.
    vob->SetWorldPos(zVECTOR3(0, 40, 0));
    EXPECT_TRUE(vob->GetInWater());
}

TEST_F(MoveTest, ClosingWithoutChangeTouchesNothing) {
    zCPolygon* floor = ground.AddSquare(0.0f, 100.0f, true, stone);
    zCBspTreeTestAccess::BuildFlat(*world->GetBspTree(), ground.Polys());
    TestVob* vob = Place(zVECTOR3(0, 50, 0));
    ASSERT_EQ(vob->GetFloorPolygon(), floor);
    // The flag is cleared first so that a close which did any work on the light would show by
    // setting it again.
    vob->SetLightColorStatDirty(false);
    vob->StartMovementPhase();
    vob->SetWorldPos(zVECTOR3(500, 50, 0));
    // The pending move to x = 500 is withdrawn, so the close finds nothing to apply. No floor lies
    // under that place, so a search there would have lost the polygon checked below.
    vob->DiscardPendingMove();
    vob->FinishMovementPhase();
    EXPECT_EQ(vob->GetCollObject(), nullptr);
    EXPECT_EQ(vob->GetWorldPos(), zVECTOR3(0, 50, 0));
    EXPECT_FALSE(vob->GetLightColorStatDirty());
    EXPECT_EQ(vob->GetFloorPolygon(), floor);
}

TEST_F(MoveTest, MovesAskedWhileClosingAreIgnored) {
    TestVob* vob = Place(zVECTOR3(0, 0, 0));
    int asked = 0;
    vob->onCharacterKind = [&](TestVob* v) {
        // Called from the water test at the end of the phase.
        ++asked;
        // Both calls arrive while the phase is still closing. If they were taken, the vob would
        // end at (99, 99, 99) or turned.
        v->SetWorldPos(zVECTOR3(99, 99, 99));
        v->TurnLocalY(45.0f);
    };
    vob->SetWorldPos(zVECTOR3(1, 0, 0));
    // Without this check the test would also pass if the callback never ran.
    EXPECT_GT(asked, 0);
    EXPECT_EQ(vob->GetWorldPos(), zVECTOR3(1, 0, 0));
    EXPECT_FALSE(vob->IsInMovementPhase());
    EXPECT_FALSE(vob->IsFinishingMovement());
}

TEST_F(MoveTest, CollisionKindByVisual) {
    struct Case {
        float volume;
        const zTCollObjectKind* kind;
    };
    // The bound belongs to the upper kind: a volume of 199999 still gives a point, 200000 already
    // the complex kind.
    const Case cases[] = {{199999.0f, &zCCollObjectPoint::kind}, {200000.0f, &zCCollObjectComplex::kind}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        TestVob* vob = NewVob();
        vob->SetCollDetStat(true);
        // The box measures c.volume by 1 by 1, so its volume is exactly the number in the row.
        zCVisual* mesh = NewMeshLikeVisual(zTAlignedBox3D(zVECTOR3(0, 0, 0), zVECTOR3(c.volume, 1, 1)));
        vob->SetVisual(mesh);
        EXPECT_EQ(vob->GetCollObjectKind(), c.kind);
        EXPECT_TRUE(vob->GetCollDetStat());  // kept through the visual change
        EXPECT_FALSE(vob->GetCollDetDyn());
        auto* other = new zTestVisDecal();
        vob->characterKind = 1;  // characters keep their kind
        vob->SetVisual(other);
        EXPECT_EQ(vob->GetCollObjectKind(), c.kind);
        vob->characterKind = 0;
        // Going back to the mesh first gives the vob a mesh kind again, so the next change shows
        // the switch to the undefined kind.
        vob->SetVisual(mesh);
        vob->SetVisual(other);  // not a mesh: the undefined kind
        EXPECT_EQ(vob->GetCollObjectKind(), &zCCollObjectUndef::kind);
        other->Release();
        mesh->Release();
        vob->Release();
    }
}

TEST_F(MoveTest, KindChangeInsideAPhaseKeepsThePendingMove) {
    TestVob* vob = Place(zVECTOR3(0, 0, 0));
    vob->StartMovementPhase();
    vob->SetWorldPos(zVECTOR3(7, 0, 0));
    // The new kind needs another collision object in the middle of the phase. The pending matrix
    // has to be carried over to it, or the vob would stay at the origin.
    vob->SelectCollObjectKind(&zCCollObjectPoint::kind);
    ASSERT_NE(vob->GetCollObject(), nullptr);
    EXPECT_EQ(vob->GetCollObject()->Kind(), &zCCollObjectPoint::kind);
    vob->FinishMovementPhase();
    EXPECT_EQ(vob->GetWorldPos(), zVECTOR3(7, 0, 0));
}

// The nearest-hit ray cast over a floor and one object standing on it.
TEST_F(MoveTest, NearestRayCastOverLevelAndObjects) {
    zCPolygon* floor = ground.AddSquare(0.0f, 100.0f, true, stone);
    zCBspTreeTestAccess::BuildFlat(*world->GetBspTree(), ground.Polys());
    // The crate stands over the floor with its centre at y = 5, so its top is at 6 and a ray from
    // above meets it first.
    TestVob* crate = Place(zVECTOR3(0, 5, 0));
    auto* visual = new zTestVisDecal();
    crate->SetVisual(visual);  // a unit box around the crate's position
    visual->Release();
    struct Case {
        const char* what;
        int flags;
        bool ignoreCrate, crateIgnoredByRays, includeIgnored;
        zCVob* vob;
        zCPolygon* poly;
    };
    // Each row names either the crate or the floor as the nearest hit. When the crate is left out
    // for any reason, the ray has to go on to the floor and still report a hit.
    const Case cases[] = {
        {"the object is nearer", 0x0020, false, false, false, crate, nullptr},
        {"objects left out", 0x0020 | zTRACERAY_VOB_IGNORE, false, false, false, nullptr, floor},
        {"ignore list", 0x0020, true, false, false, nullptr, floor},
        {"object skips rays", 0x0020, false, true, false, nullptr, floor},
        {"the world forces it in", 0x0020, false, true, true, crate, nullptr},
        {"dynamic collision only", 0x0020 | zTRACERAY_VOB_TEST_CDDYN_ONLY, false, false, false, nullptr, floor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both switches are set in every row, because crate and world carry them over from the row
        // before.
        crate->SetIgnoredByTraceRay(c.crateIgnoredByRays);
        world->SetTraceRayIncludesIgnored(c.includeIgnored);
        const int hit = world->RayCastNearestIgnoring(zVECTOR3(0, 50, 0), zVECTOR3(0, -100, 0),
                                                      c.ignoreCrate ? crate : nullptr, c.flags | zTRACERAY_CALC_NORMAL);
        const zTTraceRayReport& report = world->GetTraceRayReport();
        EXPECT_EQ(hit, 1);
        EXPECT_EQ(report.foundVob, c.vob);
        EXPECT_EQ(report.foundPoly, c.poly);
        // The hit is at y = 5 + 1 = 6 on the crate's top, or at 0 on the floor.
        EXPECT_FLOAT_EQ(report.foundIntersection.y, c.vob ? 6.0f : 0.0f);
        if (c.poly) {
            EXPECT_EQ(report.foundPolyNormal, zVECTOR3(0, 1, 0));
        }
    }
    // A level hit that does not count, and a ray that meets nothing.
    crate->SetIgnoredByTraceRay(true);
    world->SetTraceRayIncludesIgnored(0);
    EXPECT_EQ(world->RayCastNearestIgnoring(zVECTOR3(0, 50, 0), zVECTOR3(0, -100, 0), nullptr, 0x0030), 0);
    EXPECT_EQ(world->RayCastNearestIgnoring(zVECTOR3(500, 50, 0), zVECTOR3(0, -100, 0), nullptr, 0x0020), 0);
    // A cast that meets nothing must not leave the floor of an earlier cast in the report.
    EXPECT_EQ(world->GetTraceRayReport().foundPoly, nullptr);
}

TEST_F(MoveTest, Distances) {
    TestVob* a = Place(zVECTOR3(0, 0, 0));
    TestVob* b = Place(zVECTOR3(3, -4, 12));
    // 9 + 16 + 144 = 169, whose root is 13.
    EXPECT_FLOAT_EQ(a->DistanceTo(b), 13.0f);
    EXPECT_FLOAT_EQ(a->SquaredDistanceTo(b), 169.0f);
    // The estimate needs no square root: 15/16 of the longest side, 12, plus 3/8 of the sum of the
    // others, 3 + 4 = 7. That gives 11.25 + 2.625 = 13.875 against the true 13. The -4 counts by
    // its size alone.
    EXPECT_FLOAT_EQ(a->ApproxDistanceTo(b), 12.0f * 15.0f / 16.0f + 7.0f * 3.0f / 8.0f);
    float x, y, z;
    b->GetWorldPosComponents(x, y, z);
    EXPECT_EQ(zVECTOR3(x, y, z), zVECTOR3(3, -4, 12));
}

}  // namespace

// A point object of a program's own class: it keeps a value of its own.
class MarkedPoint : public zCCollObjectPoint {
public:
    // The count is the test's only sign that an object was really deleted and not kept for a later
    // move.
    ~MarkedPoint() override { ++destroyed; }
    static zCCollisionObject* Create() { return new MarkedPoint; }
    int mark = 7;
    static int destroyed;
};
int MarkedPoint::destroyed = 0;

TEST_F(MoveTest, CollisionObjectsMadeForOneMoveStartLikeNewOnesOnTheNext) {
    // The objects of a move are let go at its end and may serve the next
    // move of any vob of the kind: nothing of the last move comes along.
    TestVob* first = Place(zVECTOR3(0, 0, 0));
    TestVob* second = Place(zVECTOR3(50, 0, 0));
    // Both vobs use the same kind, so an object let go by the first could serve the second.
    for (TestVob* vob : {first, second}) vob->SelectCollObjectKind(&zCCollObjectPoint::kind);
    first->StartMovementPhase();
    // The turn and the move leave the object with matrices that differ from a new one's, which
    // makes any leftover visible.
    first->TurnLocalY(30.0f);
    first->SetWorldPos(zVECTOR3(3, 4, 5));
    first->FinishMovementPhase();
    ASSERT_EQ(first->GetCollObject(), nullptr);
    // The second vob goes first, as another owner at another place. Then the first one opens a
    // phase again from its turned position at (3, 4, 5).
    for (int round = 0; round < 2; ++round) {
        TestVob* vob = round == 0 ? second : first;
        vob->StartMovementPhase();
        const zCCollisionObject* object = vob->GetCollObject();
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->Kind(), &zCCollObjectPoint::kind);
        EXPECT_EQ(object->GetParent(), vob);
        EXPECT_FALSE(object->HasMoved());
        // At the start of a phase both matrices equal the vob's current one, so nothing counts as
        // moved yet.
        EXPECT_EQ(object->trafoOld, vob->trafoOSToWS);
        EXPECT_EQ(object->trafoNew, vob->trafoOSToWS);
        vob->FinishMovementPhase();
    }
    EXPECT_EQ(first->GetWorldPos(), zVECTOR3(3, 4, 5));

    // An object of another class that answers the same kind is not kept
    // for others: it goes with its move.
    zTCollObjectKind marked = zCCollObjectPoint::kind;
    marked.createFunc = &MarkedPoint::Create;
    second->SelectCollObjectKind(&marked);
    const int destroyed = MarkedPoint::destroyed;
    second->SetWorldPos(zVECTOR3(60, 0, 0));
    // The move makes one marked object and deletes it as the move closes, so the count rises by
    // exactly one.
    EXPECT_EQ(MarkedPoint::destroyed, destroyed + 1);
    first->SetWorldPos(zVECTOR3(1, 1, 1));  // takes no marked object
    // The marked kind is a local variable and the vob lives on until TearDown. Choosing the
    // lasting kind here keeps the vob from pointing at a record that is gone.
    second->SelectCollObjectKind(&zCCollObjectPoint::kind);
}
