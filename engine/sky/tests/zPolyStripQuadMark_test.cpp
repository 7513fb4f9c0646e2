// Poly strips (ring of fading segments) and quad marks (decals spread over
// the level).
#include "engine/sky/tests/sky_testsupport.h"

#include "engine/sky/zPolyStrip.h"
#include "engine/sky/zQuadMark.h"

using namespace skytest;

namespace {

class StripTest : public testing::Test {
protected:
    void SetUp() override {
        zrenderer = &renderer;
        SetFrame(20, 1000);
        strip = new zCPolyStrip();
        strip->AllocSegments(4);
    }
    void TearDown() override {
        strip->Release();
        zrenderer = nullptr;
    }
    // A segment across z = 100 around x.
    void Append(float x, float alpha = 255) {
        strip->SetAlpha(alpha);
        strip->AppendSegment(zVECTOR3(x, -5, 100), zVECTOR3(x, 5, 100));
    }
    bool Render() { return strip->Render(context); }

    RecordingRenderer renderer;
    zTRenderContext context;
    zCPolyStrip* strip = nullptr;
};

TEST_F(StripTest, OneSegmentDrawsNothingButFades) {
    TestCamera cam;
    strip->SetFadeRate(1.0f);
    Append(0);
    SetFrame(100, 1100);
    EXPECT_TRUE(Render());
    EXPECT_EQ(renderer.polys, 0);
    EXPECT_EQ(strip->GetNumUsed(), 1);
    EXPECT_FLOAT_EQ(strip->GetSegmentAlpha(strip->GetFirst()), 155.0f);
    SetFrame(200, 1300);
    Render();
    EXPECT_EQ(strip->GetNumUsed(), 0);
    EXPECT_FALSE(Render());  // empty: nothing to do
}

TEST_F(StripTest, DeadSegmentsDropOffTheOldEnd) {
    TestCamera cam;
    strip->SetFadeRate(1.0f);
    // The second segment dies first: it stays as the new oldest end, drawn
    // with alpha 0 there.
    Append(-20, 200);
    Append(0, 10);
    Append(20, 255);
    Render();
    EXPECT_EQ(strip->GetFirst(), 1);
    EXPECT_EQ(strip->GetNumUsed(), 2);
    EXPECT_EQ(renderer.polys, 2);
    const zCPolygon* end = strip->GetPoly(1);
    EXPECT_EQ(end->GetFeature(0)->dynamicLight.alpha, 0);
    EXPECT_EQ(end->GetFeature(2)->dynamicLight.alpha, 235);

    // Every segment below 0 in one frame: the strip is empty.
    SetFrame(1000, 2000);
    Render();
    EXPECT_EQ(strip->GetNumUsed(), 0);
}

TEST_F(StripTest, PointsOnALineReplaceTheNewestSegment) {
    Append(0);
    Append(10);
    for (float x : {20.0f, 30.0f, 40.0f, 50.0f}) {
        strip->ExtendOrAppendSegment(zVECTOR3(x, -5, 100), zVECTOR3(x, 5, 100));
        EXPECT_EQ(strip->GetNumUsed(), 2);
        EXPECT_EQ(strip->GetCenter(strip->GetLast()), zVECTOR3(x, 0, 100));
    }
    // A bend appends.
    strip->ExtendOrAppendSegment(zVECTOR3(50, 15, 100), zVECTOR3(50, 25, 100));
    EXPECT_EQ(strip->GetNumUsed(), 3);
    // A full ring takes nothing more.
    Append(60);
    Append(70);
    EXPECT_EQ(strip->GetNumUsed(), 4);
}

TEST_F(StripTest, TheFullVisibleRangeDrawsEveryPolygonOfTheRing) {
    TestCamera cam;
    for (int i = 0; i < 4; ++i) Append(static_cast<float>(i) * 10.0f);
    strip->SetVisibleRange(0, 1);
    EXPECT_EQ(strip->GetNumUsed(), 5);
    EXPECT_EQ(strip->GetFirst(), 0);
    EXPECT_EQ(strip->GetLast(), 0);
    Render();
    EXPECT_EQ(renderer.polys, 4);

    strip->SetVisibleRange(0.25f, 0.6f);
    EXPECT_EQ(strip->GetFirst(), 1);
    EXPECT_EQ(strip->GetLast(), 3);
    EXPECT_EQ(strip->GetNumUsed(), 3);
    EXPECT_FLOAT_EQ(strip->GetStartFactor(), 0.0f);
    EXPECT_NEAR(strip->GetEndFactor(), 0.6f, 1e-5f);
}

TEST_F(StripTest, CameraAlignmentWidensCentresAcrossTheView) {
    TestCamera cam;
    strip->SetCamAlign(zCPolyStrip::zCAM_ALIGN_STRIP);
    strip->SetWidth(3);
    strip->AddCenterPoint(zVECTOR3(0, 0, 100));
    strip->AddCenterPoint(zVECTOR3(10, 0, 100));
    Render();
    // View along +z, strip along +x: the edges lie 3 above and below.
    EXPECT_NEAR(std::fabs(strip->GetEdgePoint(0, 0).y), 3.0f, 1e-5f);
    EXPECT_NEAR(strip->GetEdgePoint(0, 0).y, -strip->GetEdgePoint(0, 1).y, 1e-5f);
}

// ---- quad marks --------------------------------------------------------------------------

class MarkTest : public testing::Test {
protected:
    void SetUp() override {
        zrenderer = &renderer;
        SetFrame(20, 1000);
        world = new zCWorld();
        floorA = level.Floor(-100, -100, 0, 100);
        floorB = level.Floor(0, -100, 100, 100);
        water = level.Floor(-100, 200, 100, 400, 0, zMAT_GROUP_WATER);
    }
    void TearDown() override {
        if (vob) vob->Release();
        world->Release();
        zrenderer = nullptr;
    }
    // The mark's vob in the world, after the level is complete.
    zCQuadMark* Mark(float fadeRate = 0) {
        level.Build(world);
        vob = new zCVob();
        world->InsertVob(vob);
        auto* mark = new zCQuadMark();
        mark->SetFadeRate(fadeRate);
        vob->SetVisual(mark);
        mark->Release();
        return mark;
    }
    // A quad through the corners, wound so that it shares floor B's edge at
    // x = 100 in the opposite direction (as neighbours of one surface do).
    zCPolygon* Neighbour(const zVECTOR3& a, const zVECTOR3& b, const zVECTOR3& c, const zVECTOR3& d) {
        zCPolygon* p = level.Quad(a, b, c, d);
        const zCPolyVertex* e0 = level.V(zVECTOR3(100, 0, -100));
        const zCPolyVertex* e1 = level.V(zVECTOR3(100, 0, 100));
        if (!(floorB->HasEdge(e0, e1) ? p->HasEdge(e1, e0) : p->HasEdge(e0, e1))) {
            level.polys.pop_back();
            level.mesh->DeletePoly(p);
            p = level.Quad(d, c, b, a);
        }
        return p;
    }

    RecordingRenderer renderer;
    zCWorld* world = nullptr;
    Level level;
    zCPolygon* floorA = nullptr;
    zCPolygon* floorB = nullptr;
    zCPolygon* water = nullptr;
    zCVob* vob = nullptr;
};

TEST_F(MarkTest, AMarkSpreadsOverCoplanarNeighboursButNotOntoAWallFacingAway) {
    const zCPolygon* wall =
        Neighbour(zVECTOR3(100, 0, -100), zVECTOR3(100, 0, 100), zVECTOR3(100, 100, 100), zVECTOR3(100, 100, -100));
    ASSERT_NEAR(wall->GetNormal().y, 0.0f, 1e-5f);
    zCQuadMark* mark = Mark();
    // Across the shared edge at x = 0: one polygon on each floor.
    mark->AddMarkAlongRay(zVECTOR3(5, 50, 0), zVECTOR3(0, -100, 0), zVECTOR2(20, 20));
    EXPECT_EQ(mark->GetMesh()->GetNumPoly(), 2);
    EXPECT_EQ(mark->CountMarks(), 2);  // no fading: polygons are counted
    // The vob moved to the first mark; the mark floats 3 above the floor.
    EXPECT_EQ(vob->GetWorldPos(), zVECTOR3(5, 0, 0));
    EXPECT_NEAR(mark->GetMesh()->Poly(0)->GetVertex(0).y, 3.0f, 1e-4f);
    // Across the edge to the wall at x = 100: clipped there, nothing on the wall.
    mark->AddMarkAlongRay(zVECTOR3(90, 50, 0), zVECTOR3(0, -100, 0), zVECTOR2(20, 20));
    EXPECT_EQ(mark->GetMesh()->GetNumPoly(), 3);
    float maxX = -1e9f;
    for (int i = 0; i < mark->GetMesh()->GetNumVert(); ++i)
        maxX = std::max(maxX, mark->GetMesh()->Vertex(i)->position.x + vob->GetWorldPos().x);
    EXPECT_NEAR(maxX, 100.0f, 1e-3f);
    // Water takes no marks.
    mark->AddMarkAlongRay(zVECTOR3(0, 50, 300), zVECTOR3(0, -100, 0), zVECTOR2(20, 20));
    mark->AddMarkOnPolygon(water, zVECTOR3(0, 0, 300), zVECTOR2(20, 20));
    EXPECT_EQ(mark->GetMesh()->GetNumPoly(), 3);
}

TEST_F(MarkTest, AMarkFollowsASlopeThatFacesUp) {
    const zCPolygon* slope =
        Neighbour(zVECTOR3(100, 0, -100), zVECTOR3(100, 0, 100), zVECTOR3(200, 100, 100), zVECTOR3(200, 100, -100));
    ASSERT_GT(slope->GetNormal().y, 0.5f);
    zCQuadMark* mark = Mark();
    mark->AddMarkAlongRay(zVECTOR3(90, 50, 0), zVECTOR3(0, -100, 0), zVECTOR2(20, 20));
    EXPECT_EQ(mark->GetMesh()->GetNumPoly(), 2);
}

TEST_F(MarkTest, AMaterialGivenWithAMarkIsUsedForThatMarkOnly) {
    zCQuadMark* mark = Mark();
    auto* blood = new zCMaterial();
    mark->AddMarkAlongRayWithMaterial(zVECTOR3(50, 50, 0), zVECTOR3(0, -100, 0), zVECTOR2(10, 10), nullptr, blood);
    mark->AddMarkAlongRay(zVECTOR3(-50, 50, 0), zVECTOR3(0, -100, 0), zVECTOR2(10, 10));
    // The first mark moved the vob to its hit point.
    EXPECT_EQ(vob->GetWorldPos(), zVECTOR3(50, 0, 0));
    ASSERT_EQ(mark->GetMesh()->GetNumPoly(), 2);
    EXPECT_EQ(mark->GetMesh()->Poly(0)->GetMaterial(), blood);
    EXPECT_EQ(mark->GetMesh()->Poly(1)->GetMaterial(), mark->GetDefaultMaterial());
    // A ray that hits nothing adds nothing and keeps the default material.
    mark->AddMarkAlongRayWithMaterial(zVECTOR3(5000, 50, 0), zVECTOR3(0, -100, 0), zVECTOR2(10, 10), nullptr, blood);
    EXPECT_EQ(mark->GetMesh()->GetNumPoly(), 2);
    mark->AddMarkAlongRay(zVECTOR3(-60, 50, 0), zVECTOR3(0, -100, 0), zVECTOR2(10, 10));
    EXPECT_EQ(mark->GetMesh()->Poly(2)->GetMaterial(), mark->GetDefaultMaterial());
    blood->Release();
}

TEST_F(MarkTest, GrowthModeThreeRunsDownWallsAndGrowsOnFloors) {
    zCPolygon* wall =
        level.Quad(zVECTOR3(-100, 0, 150), zVECTOR3(100, 0, 150), zVECTOR3(100, 100, 150), zVECTOR3(-100, 100, 150));
    zCQuadMark* mark = Mark();
    zTQuadMarkAniInfo ani;
    ani.mode = 3;
    ani.startSize = 0.5f;
    ani.speed = 1.0f;
    mark->AddMarkOnPolygon(wall, zVECTOR3(0, 50, 150), zVECTOR2(10, 10), &ani);
    mark->AddMarkOnPolygon(floorB, zVECTOR3(50, 0, 0), zVECTOR2(10, 10), &ani);
    ASSERT_EQ(mark->GetMarks().size(), 2u);
    EXPECT_EQ(mark->GetMarks()[0].mode, 2);
    EXPECT_EQ(mark->GetMarks()[0].scaleU, 0.0f);
    EXPECT_EQ(mark->GetMarks()[1].mode, 1);
    EXPECT_FLOAT_EQ(mark->GetMarks()[1].startScale, 2.0f);
    // Growth from the centre: u = 1 becomes (1 - 0.5) / 0.5 + 0.5.
    float maxU = 0;
    const zCPolygon* grown = mark->GetMesh()->Poly(mark->GetMarks()[1].firstPoly);
    for (int k = 0; k < grown->GetNumVertices(); ++k) maxU = std::max(maxU, grown->GetFeature(k)->texU);
    EXPECT_FLOAT_EQ(maxU, 1.5f);
    // Without fading, a mark that has grown to full size is left as it is.
    for (int i = 0; i < 200 && !mark->GetMarks().empty(); ++i) mark->AgeMarks(100);
    EXPECT_TRUE(mark->GetMarks().empty());
    EXPECT_EQ(mark->GetMesh()->GetNumPoly(), 2);
}

TEST_F(MarkTest, FadingMarksEmptyTheMeshWhenTheLastHasFaded) {
    zCQuadMark* mark = Mark(1.0f);
    mark->AddMarkOnPolygon(floorB, zVECTOR3(50, 0, 0), zVECTOR2(10, 10));
    mark->AgeMarks(200);  // the first is at 55
    mark->AddMarkOnPolygon(floorA, zVECTOR3(-50, 0, 0), zVECTOR2(10, 10));
    EXPECT_EQ(mark->CountMarks(), 2);
    mark->AgeMarks(100);  // the first has faded, its polygon stays with alpha 0
    EXPECT_EQ(mark->CountMarks(), 1);
    EXPECT_EQ(mark->GetMesh()->GetNumPoly(), 2);
    EXPECT_EQ(mark->GetMesh()->Poly(0)->GetFeature(0)->dynamicLight.alpha, 0);
    EXPECT_EQ(mark->GetMesh()->Poly(1)->GetFeature(0)->dynamicLight.alpha, 155);
    mark->AgeMarks(155);
    EXPECT_EQ(mark->CountMarks(), 0);
    EXPECT_EQ(mark->GetMesh()->GetNumPoly(), 0);
}

TEST_F(MarkTest, MarksAreDrawnRelativeToTheirVobWithoutTextureWrap) {
    TestCamera cam;
    cam.MoveTo(zVECTOR3(50, 100, -300));
    zCQuadMark* mark = Mark(0.01f);
    mark->AddMarkOnPolygon(floorB, zVECTOR3(50, 0, 0), zVECTOR2(10, 10));
    zTRenderContext context;
    EXPECT_TRUE(mark->Render(context));
    EXPECT_EQ(renderer.polys, 1);
    EXPECT_EQ(renderer.wrapOffs, 1);
    // Corner (60, 3, 10) in the camera's space.
    bool found = false;
    for (const zVECTOR3& c : renderer.camCorners[0]) found = found || (c - zVECTOR3(10, -97, 310)).Length() < 1e-3f;
    EXPECT_TRUE(found);
}

}  // namespace
