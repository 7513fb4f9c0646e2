// Location damping: sounds of emitters standing in a sector are muffled
// while the camera is outdoors, and eased there over one second.
#include "engine/audio/zSndMSS.h"
#include "engine/foundation/zTimer.h"
#include "engine/render/tests/zRendererStub.h"
#include "engine/sky/zSkyOutdoor.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zVob.h"

#include <gtest/gtest.h>

namespace {

// A vob standing on a given ground polygon.
class StandingVob : public zCVob {
public:
    void StandOn(zCPolygon* poly) { floorPolygon = poly; }
};

class StubRenderer : public zCRendererStub {
public:
    StubRenderer() : previous(zrenderer) { zrenderer = this; }
    ~StubRenderer() override { zrenderer = previous; }

private:
    zCRenderer* previous;
};

TEST(SoundDampingTest, OutdoorCameraMufflesEmittersInSectors) {
    StubRenderer renderer;
    auto* sky = new zCSkyControler_Outdoor();
    zCSkyControler::SetActiveSkyControler(sky);
    sky->SetCameraLocation(0);
    zCPolygon sectorFloor;
    sectorFloor.flags |= zCPolygon::FLAG_SECTOR_POLY;
    auto* emitter = new StandingVob;
    emitter->StandOn(&sectorFloor);

    zTPlayingSound record;
    record.vob = emitter;
    const uint32_t savedFrame = ztimer.frameMillisInt;
    ztimer.frameMillisInt = 100;
    float lastVolume = record.volumeFactor;
    for (int frame = 1; frame <= 10; ++frame) {
        record.UpdateLocationDamping(false);
        EXPECT_LE(record.volumeFactor, lastVolume) << frame;
        lastVolume = record.volumeFactor;
        if (frame < 10) {
            EXPECT_GT(record.volumeFactor, 0.6f) << frame;
        }
    }
    EXPECT_NEAR(record.volumeFactor, 0.6f, 1e-5f) << "reached at 1000 ms";
    EXPECT_NEAR(record.obstruction, 0.5f, 1e-5f);

    // Camera inside with a view out, emitter outdoors: 0.7 and 0.3.
    sky->SetCameraLocation(2);
    emitter->StandOn(nullptr);
    record.UpdateLocationDamping(true);
    EXPECT_NEAR(record.volumeFactor, 0.7f, 1e-5f);
    EXPECT_NEAR(record.obstruction, 0.3f, 1e-5f);

    ztimer.frameMillisInt = savedFrame;
    record.vob = nullptr;
    emitter->Release();
    zCSkyControler::SetActiveSkyControler(nullptr);
    sky->Release();
}

}  // namespace
