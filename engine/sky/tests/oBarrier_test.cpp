// The barrier sky: the dome set-up, when the quadrants may shoot, the
// strips running down and ending, the screen flash, and the weather the
// thunder needs.
#include "engine/sky/tests/sky_testsupport.h"

#include "engine/sky/oBarrier.h"
#include "engine/sky/zPolyStrip.h"
#include "engine/world/zRenderContext.h"
#include "tests/support/log_testsupport.h"

#include <cmath>

using namespace skytest;

namespace {

constexpr float kCx = -5008.4f;
constexpr float kCz = -5597.02f;

// A dome around the crown: the crown vertex, then rings of eight vertices at
// falling heights, joined by triangles.
zCMesh* MakeBarrierDome(bool quads = false) {
    auto* mesh = new zCMesh();
    std::vector<zCPolyVertex*> v;
    v.push_back(mesh->AddVertex(zVECTOR3(kCx, 40000, kCz)));
    const float heights[3] = {36000, 20000, 0};
    const float radii[3] = {8000, 20000, 30000};
    for (int r = 0; r < 3; ++r)
        for (int i = 0; i < 8; ++i) {
            const float a = (22.5f + 45.0f * static_cast<float>(i)) * 3.14159265f / 180.0f;
            v.push_back(
                mesh->AddVertex(zVECTOR3(kCx + radii[r] * std::cos(a), heights[r], kCz + radii[r] * std::sin(a))));
        }
    const auto ring = [&](int r, int i) { return v[static_cast<size_t>(1 + 8 * r + (i % 8))]; };
    for (int i = 0; i < 8; ++i) mesh->AddPoly(v[0], ring(0, i), ring(0, i + 1));
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 8; ++i) {
            if (quads && r == 1) {
                mesh->AddPoly(ring(r, i), ring(r + 1, i), ring(r + 1, i + 1), ring(r, i + 1));
                continue;
            }
            mesh->AddPoly(ring(r, i), ring(r + 1, i), ring(r + 1, i + 1));
            mesh->AddPoly(ring(r, i), ring(r + 1, i + 1), ring(r, i + 1));
        }
    mesh->CalcBBox3D(true);
    return mesh;
}

class BarrierTest : public testing::Test {
protected:
    void SetUp() override {
        zrenderer = &renderer;
        oCBarrier::ResetProcessState();
        zSRand(11);
        SetFrame(20, 1000);
        dome = MakeBarrierDome();
    }
    void TearDown() override {
        dome->Release();
        oCBarrier::ResetProcessState();
        zrenderer = nullptr;
    }
    RecordingRenderer renderer;
    zCMesh* dome = nullptr;
    zTRenderContext context;
};

TEST_F(BarrierTest, TheDomeIsLinkedAndItsCrownSplitIntoQuadrants) {
    oCBarrier barrier;
    ASSERT_TRUE(barrier.InitWithMesh(dome));
    EXPECT_EQ(barrier.GetTopVertex(), 0);
    for (int q = 1; q <= 4; ++q) {
        ASSERT_EQ(barrier.GetQuadrantCount(q), 2) << q;
        for (int i = 0; i < 2; ++i) {
            const zVECTOR3 p = dome->Vertex(barrier.GetQuadrantVertex(q, i))->position;
            const bool west = p.x < kCx, south = p.z < kCz;
            const bool want = q == 1   ? west && south
                              : q == 2 ? !west && south
                              : q == 3 ? !west && !south
                                       : west && !south;
            EXPECT_TRUE(want) << q;
        }
    }
    for (int v = 0; v < dome->GetNumVert(); ++v) EXPECT_LE(barrier.GetNeighbours(v).size(), 8u);
    EXPECT_EQ(barrier.GetNeighbours(0).size(), 8u);

    // A dome with other polygons than triangles switches the barrier off.
    testsupport::LogCapture log;
    zCMesh* bad = MakeBarrierDome(true);
    oCBarrier off;
    EXPECT_FALSE(off.InitWithMesh(bad));
    EXPECT_EQ(off.GetMesh(), nullptr);
    EXPECT_EQ(log.Count("only triangles"), 1);
    off.Render(context);  // draws nothing, no crash
    bad->Release();
}

TEST_F(BarrierTest, QuadrantsWaitTheirIntervalsAfterTheirLastStrip) {
    oCBarrier barrier;
    ASSERT_TRUE(barrier.InitWithMesh(dome));
    const struct {
        int quadrant;
        float first;
    } cases[] = {{1, 20000}, {2, 12200}, {3, 34000}, {4, 14000}};
    for (const auto& c : cases) {
        EXPECT_FALSE(barrier.MayShoot(c.quadrant, c.first)) << c.quadrant;
        EXPECT_TRUE(barrier.MayShoot(c.quadrant, c.first + 1)) << c.quadrant;
    }
    // Frame by frame the chance decides; nothing comes before the intervals.
    TestCamera cam;
    bool shot[4] = {};
    for (float t = 1000; t < 60000; t += 20) {
        SetFrame(20, t);
        barrier.Render(context);
        for (int q = 1; q <= 4; ++q)
            if (barrier.IsQuadrantBusy(q) && !shot[q - 1]) {
                shot[q - 1] = true;
                EXPECT_GT(t, cases[q - 1].first) << q;
            }
    }
    EXPECT_TRUE(shot[0] || shot[1] || shot[2] || shot[3]);
}

TEST_F(BarrierTest, AStripRunsDownTheDomeFlashesLoudAndEnds) {
    TestCamera cam;
    oCBarrier barrier;
    ASSERT_TRUE(barrier.InitWithMesh(dome));
    ASSERT_TRUE(barrier.Shoot(2, 0.0f, 0.3f));
    EXPECT_TRUE(barrier.IsQuadrantBusy(2));
    EXPECT_FALSE(barrier.MayShoot(2, 1e9f));
    ASSERT_EQ(barrier.GetNumThunders(), 1);
    const oTThunder& t = barrier.GetThunder(0);
    ASSERT_TRUE(t.active);
    EXPECT_EQ(t.quadrant, 2);
    // The first point: a crown vertex of the quadrant moved 4000 units toward
    // the point below the crown; the strip goes down.
    ASSERT_NE(t.strip, nullptr);
    EXPECT_EQ(t.strip->GetNumUsed(), oCBarrier::kMainSegments);
    EXPECT_NEAR(t.startPos.y, 36000.0f - 4000.0f * (46500.0f / std::sqrt(46500.0f * 46500.0f + 64e6f)), 1.0f);
    EXPECT_LT(t.strip->GetCenter(t.strip->GetLast()).y, t.startPos.y);

    // The flash lasts 250 ms: five frames of 50 ms.
    int flashFrames = 0;
    for (int i = 0; i < 10; ++i) {
        SetFrame(50, 2000.0f + 50.0f * static_cast<float>(i));
        ztimer.frameMillisInt = 50;
        barrier.Render(context);
        if (barrier.IsFlashActive()) ++flashFrames;
        if (i < 2) {
            EXPECT_EQ(oCBarrier::s_lightningFlash, 1);
        }
    }
    EXPECT_EQ(flashFrames, 4);  // the fifth frame ends it
    EXPECT_FALSE(barrier.IsFlashActive());
    EXPECT_EQ(oCBarrier::s_lightningFlash, 0);

    // Faded away after a few seconds: the record and the quadrant are free.
    for (int i = 0; i < 200; ++i) {
        SetFrame(20, 3000.0f + 20.0f * static_cast<float>(i));
        barrier.Render(context);
    }
    EXPECT_EQ(barrier.GetNumThunders(), 0);
    EXPECT_FALSE(barrier.IsQuadrantBusy(2));
    EXPECT_FALSE(barrier.GetThunder(0).active);

    // A silent thunder starts a strip but never a flash.
    ASSERT_TRUE(barrier.Shoot(4, 0.0f, 0.0f));
    barrier.Render(context);
    EXPECT_FALSE(barrier.IsFlashActive());
}

// A barrier sky whose day has lightning.
class StormSky : public oCSkyControler_Barrier {
public:
    void Lightning() { renderLightning = 1; }
};

TEST_F(BarrierTest, ThunderNeedsHeavyRainWithLightning) {
    TestCamera cam;
    const struct {
        float time;  // in a window from 0.5 to 0.6
        float weight;
        bool thunder;
    } cases[] = {{0.55f, 1.0f, true}, {0.51f, 0.5f, false}};
    for (const auto& c : cases) {
        oCBarrier::ResetProcessState();
        oCBarrier::s_initDone = true;  // the dome comes from the test
        auto* sky = new StormSky();
        zCSkyControler::SetActiveSkyControler(sky);
        ASSERT_TRUE(sky->GetBarrier().InitWithMesh(dome));
        sky->SetTimeOfDay(0.55f);
        sky->StartPrecipitation(0.5f, 0.1f);
        sky->SetTimeOfDay(c.time);
        sky->UpdateWeather();
        sky->Lightning();
        ASSERT_NEAR(sky->GetRainWeight(), c.weight, 1e-4f);
        bool thunder = false;
        for (float t = 1000; t < 80000 && !thunder; t += 20) {
            SetFrame(20, t);
            sky->RenderBeforeWorld();
            thunder = sky->GetBarrier().GetNumThunders() > 0;
        }
        EXPECT_EQ(thunder, c.thunder) << c.weight;
        if (!c.thunder) {
            EXPECT_EQ(oCBarrier::s_lightningFlash, 0);
        }
        zCSkyControler::SetActiveSkyControler(nullptr);
        sky->Release();
    }
}

}  // namespace
