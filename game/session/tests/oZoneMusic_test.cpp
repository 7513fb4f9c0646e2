// Music zones: which zone counts, the theme names they build, and the
// fallbacks when a theme is missing.
#include "game/session/oZoneMusic.h"
#include "engine/audio/zMusic.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zChecksum.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zRand.h"
#include "engine/render/zCamera.h"
#include "engine/sky/tests/zSky_testsupport.h"
#include "engine/world/zWorld.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Plays nothing: it logs each request as text and takes the names in `defined` as the themes that
// exist, so a test controls the lookup and sees the outcome. It replaces the global zmusic while
// it lives and then restores the earlier pointer, so nested instances have to end in reverse
// order.
class RecordingMusic : public zCMusicSystem {
public:
    RecordingMusic() : previous(zmusic) { zmusic = this; }
    ~RecordingMusic() override { zmusic = previous; }
    void StartTheme(const zSTRING& name, int manner, int* done) override {
        // Name and manner share one entry: HARBOUR_DAY_STD started with manner 1 is logged as
        // "HARBOUR_DAY_STD/1".
        started.push_back(std::string(name.ToChar()) + "/" + std::to_string(manner));
        current.name = name;
        if (done) *done = 1;
    }
    zCMusicTheme* CurrentTheme() override { return current.name.IsEmpty() ? nullptr : &current; }
    // The current name is kept, so CurrentTheme still returns the last started theme after a
    // silence.
    void Silence() override { started.push_back("silence"); }
    bool IsThemeDefined(const zSTRING& name) override { return defined.count(std::string(name.ToChar())) != 0; }

    std::set<std::string> defined;
    std::vector<std::string> started;
    zCMusicTheme current;

private:
    zCMusicSystem* previous;
};

// The game queries are plain functions without arguments, so their answers sit at namespace scope,
// where a test can change them between frames. SetUp restores both values, as they outlive a
// single test.
bool g_day = true;
int g_status = oHERO_STATUS_STD;
bool IsDay() { return g_day; }
int HeroStatus() { return g_status; }

// Runs the zone selection without drawing anything: Zone places zones in a bare world, At moves
// the camera vob, and Frame processes the zones once and returns what the music system was asked
// to do.
class MusicZoneTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!theObjectFactory) zInstallObjectFactory(new zCObjectFactory());
        // The selection state is static and would carry over from the test before, so it is reset
        // on both sides of a test.
        oCZoneMusic::ResetSelectionState();
        oCZoneMusic::SetGameQueries(&IsDay, &HeroStatus);
        zCZoneMusic::SetZonesActive(1);
        g_day = true;
        g_status = oHERO_STATUS_STD;
        world = new zCWorld;
        // This vob is not inserted into the world, so releasing the world does not cover it and
        // TearDown releases it separately.
        cameraVob = new zCVob;
        camera.SetCameraVob(cameraVob);
        zCViewCamera::activeCam = &camera;
        At(0, 0, 0);
    }
    void TearDown() override {
        // The camera is a member of the fixture, so the global pointer must be cleared before the
        // fixture is destroyed.
        zCViewCamera::activeCam = nullptr;
        world->Release();
        cameraVob->Release();
        oCZoneMusic::SetGameQueries(nullptr, nullptr);
        oCZoneMusic::ResetSelectionState();
    }
    // Builds a cube reaching halfSize from its centre to each side, then moves it to `at`. The
    // creator's reference is given up after the insertion, so the returned pointer is borrowed
    // from the world and must not be released by the caller.
    template <class T = oCZoneMusic>
    T* Zone(const char* name, int priority, float halfSize, const zVECTOR3& at = zVECTOR3(0, 0, 0)) {
        auto* zone = new T;
        zone->SetObjectName(name);
        zone->priority = priority;
        zone->AssignLocalBBox(
            zTAlignedBox3D(zVECTOR3(-halfSize, -halfSize, -halfSize), zVECTOR3(halfSize, halfSize, halfSize)));
        zone->SetWorldPos(at);
        world->InsertVob(zone);
        zone->Release();
        return zone;
    }
    void At(float x, float y, float z) { cameraVob->SetWorldPos(zVECTOR3(x, y, z)); }
    // Returns only this frame's requests, in order and separated by spaces. An empty string means
    // that the zones asked for no change.
    std::string Frame() {
        music.started.clear();
        world->ProcessZones();
        std::string out;
        for (const auto& s : music.started) out += (out.empty() ? "" : " ") + s;
        return out;
    }

    RecordingMusic music;
    zCWorld* world = nullptr;
    zCVob* cameraVob = nullptr;
    zCViewCamera camera;
};

TEST_F(MusicZoneTest, EntranceThemeOnceThenStandard) {
    // Both themes exist, so the standard theme on the second visit is a choice and not a fallback
    // for a missing entrance theme.
    music.defined = {"HARBOUR_DAY_ENT", "HARBOUR_DAY_STD"};
    Zone("AB_ZONE_HARBOUR", 1, 100);
    EXPECT_EQ(Frame(), "HARBOUR_DAY_ENT/1");
    EXPECT_EQ(Frame(), "") << "nothing changes while the zone stays";
    At(1000, 0, 0);
    EXPECT_EQ(Frame(), "silence") << "no zone and no default: the music stops";
    At(0, 0, 0);
    EXPECT_EQ(Frame(), "HARBOUR_DAY_STD/1") << "the entrance theme is offered once per time of day";
}

TEST_F(MusicZoneTest, NightFallsBackToDayAndFightToThreatToStandard) {
    Zone<oCZoneMusicDefault>("AB_ZONE_HOME", 0, 1);
    Zone("AB_ZONE_HARBOUR", 1, 100, zVECTOR3(5000, 0, 0));
    Zone("AB_ZONE_FOREST", 1, 100, zVECTOR3(9000, 0, 0));
    music.defined = {"HARBOUR_DAY_STD"};
    g_day = false;
    EXPECT_EQ(Frame(), "") << "the default zone by night: no theme of that name";
    At(5000, 0, 0);
    EXPECT_EQ(Frame(), "HARBOUR_DAY_STD/1") << "a missing night theme falls back to the day theme";

    g_day = true;
    // The same theme is requested again, now with manner 2: it had been the fallback for night and
    // is now the proper day theme.
    EXPECT_EQ(Frame(), "HARBOUR_DAY_STD/2") << "a day/night change switches at once";
    g_status = oHERO_STATUS_FGT;
    EXPECT_EQ(Frame(), "") << "no fight theme here nor in the zones below";
    music.defined = {"FOREST_DAY_THR", "FOREST_DAY_STD"};
    At(9000, 0, 0);
    EXPECT_EQ(Frame(), "FOREST_DAY_THR/1") << "fighting: the threat theme when the fight theme is missing";
    // Set by hand to pretend that a fight theme is running, since no zone here has started one.
    music.current.name = "FOREST_DAY_FGT";
    At(5000, 0, 0);
    EXPECT_EQ(Frame(), "") << "a running fight theme goes on";
    // Without this the pretended fight theme would go on and hide the fallback checked next.
    music.current.name = "HARBOUR_DAY_STD";
    music.defined = {"FOREST_DAY_STD"};
    At(9000, 0, 0);
    EXPECT_EQ(Frame(), "FOREST_DAY_STD/1") << "then the standard theme";
}

// The camera stands in both cubes. Harbour has no threat theme, so the change of status is
// answered by the forest zone below it, under a name that keeps its "ZONE_" part and with manner
// 0.
TEST_F(MusicZoneTest, StatusChangeWalksDownToLowerPriorityZones) {
    music.defined = {"HARBOUR_DAY_STD", "ZONE_FOREST_DAY_THR"};
    Zone("AB_ZONE_HARBOUR", 2, 100);
    Zone("AB_ZONE_FOREST", 1, 200);
    EXPECT_EQ(Frame(), "HARBOUR_DAY_STD/1") << "the higher priority counts";
    g_status = oHERO_STATUS_THR;
    EXPECT_EQ(Frame(), "ZONE_FOREST_DAY_THR/0");
}

TEST_F(MusicZoneTest, VariationsEqualPrioritiesEllipsoidsAndDefault) {
    // A1 is missing, so the count of variations ends after A0 and A2 can't be picked, whatever the
    // seed.
    music.defined = {"X_DAY_STD_A0", "X_DAY_STD_A2"};
    Zone("AB_ZONE_X", 1, 100);
    for (int seed = 1; seed < 5; ++seed) {
        oCZoneMusic::ResetSelectionState();
        zSRand(seed);
        EXPECT_EQ(Frame(), "X_DAY_STD_A0/1") << "only consecutive variations count";
    }
    music.defined = {"X_DAY_STD_A0", "X_DAY_STD_A1", "X_DAY_STD_A2"};
    std::set<std::string> seen;
    for (int seed = 1; seed < 40; ++seed) {
        // Without the reset the zone would count as unchanged and the next frame would request
        // nothing.
        oCZoneMusic::ResetSelectionState();
        zSRand(seed);
        seen.insert(Frame());
    }
    EXPECT_EQ(seen.size(), 3u);

    // Equal priorities: the nearer centre wins; an ellipsoid zone whose box
    // holds the camera outside its ellipsoid takes no part.
    oCZoneMusic::ResetSelectionState();
    music.defined = {"NEAR_DAY_STD", "FAR_DAY_STD", "ROUND_DAY_STD", "HOME_DAY_STD"};
    // The camera is 200 from the centre of FAR and 50 from that of NEAR, and lies inside both
    // cubes.
    At(3000, 0, 0);
    Zone("AB_ZONE_FAR", 1, 400, zVECTOR3(3200, 0, 0));
    Zone("AB_ZONE_NEAR", 1, 400, zVECTOR3(3050, 0, 0));
    // The camera is off this centre by 90 on each axis, within the half size of 100. For the
    // ellipsoid that gives 3 * 0.9 * 0.9 = 2.43, above 1 and so outside. With priority 5 the zone
    // would win if its box alone counted.
    auto* round = Zone("AB_ZONE_ROUND", 5, 100, zVECTOR3(3090, 90, 90));
    round->ellipsoid = 1;
    EXPECT_EQ(Frame(), "NEAR_DAY_STD/1");
    // The default zone where no other applies.
    Zone<oCZoneMusicDefault>("AB_ZONE_HOME", 0, 1);
    // No cube reaches this far, not even the default zone's own, which spans 1 unit around the
    // origin.
    At(-9000, 0, 0);
    EXPECT_EQ(Frame(), "HOME_DAY_STD/1");
}

TEST_F(MusicZoneTest, TwinsWeatherAndArchive) {
    // The two names differ only in O and I, which makes them twins. The inner one starts disabled,
    // so its later value of 1 must come from the switch.
    auto* outside = Zone("AB_O_CAMP", 1, 100);
    outside->ellipsoid = 1;
    auto* inside = Zone("AB_I_CAMP", 1, 100, zVECTOR3(0, 5000, 0));
    inside->localEnabled = 0;
    // On two axes 95 of 100 gives 2 * 0.95 * 0.95 = 1.805, above 1.
    At(95, 95, 0);  // in the box, outside the ellipsoid
    Frame();
    EXPECT_EQ(outside->localEnabled, 0);
    EXPECT_EQ(inside->localEnabled, 1) << "the twin takes over";
    // The zone name picks the weather: "NCI_" / "NCO_" snow, else rain.
    auto* sky = new skytest::RecordingSky;
    music.defined = {"CAMP_DAY_STD"};
    At(0, 5000, 0);
    EXPECT_EQ(Frame(), "CAMP_DAY_STD/1");
    EXPECT_EQ(sky->GetWeatherType(), 1);
    Zone("AB_ZONE_NCI_SNOWFIELD", 9, 100, zVECTOR3(0, -5000, 0));
    At(0, -5000, 0);
    Frame();
    EXPECT_EQ(sky->GetWeatherType(), 0);
    sky->Release();

    for (int mode : {zARC_MODE_ASCII, zARC_MODE_BIN_SAFE}) {
        for (int saveGame : {0, 1}) {
            auto* zone = new oCZoneMusic;
            // The two flags are set to opposite values so that the copy shows which one its local
            // flag came from: 0 from `enabled` in a world, 1 from the stored local flag in a
            // savegame.
            zone->enabled = 0;
            zone->localEnabled = 1;
            zone->priority = 7;
            zone->ellipsoid = 1;
            zone->dayEntranceDone = 1;
            zCBuffer buffer;
            zCArchiver* out = zarcFactory.OpenWriteBuffer(&buffer, mode, saveGame);
            out->WriteObject("zone", zone);
            out->Close();
            out->Release();
            auto* copy = new oCZoneMusic;
            zCArchiver* in = zarcFactory.OpenReadBuffer(buffer);
            ASSERT_EQ(in->ReadObject("zone", copy), copy);
            in->Close();
            in->Release();
            EXPECT_EQ(copy->priority, 7);
            EXPECT_EQ(copy->ellipsoid, 1);
            EXPECT_EQ(copy->localEnabled, saveGame ? 1 : 0) << "a world sets local_enabled from enabled";
            EXPECT_EQ(copy->dayEntranceDone, saveGame ? 1 : 0);
            zone->Release();
            copy->Release();
        }
    }
}

// The zone's class descriptor names the zone class as its base. Archives
// written while it named the engine's music zone still read: their class
// line leads with the same class, and its version checksum is the same
// (every class between is of version 0).
TEST_F(MusicZoneTest, TheClassLineNamesTheZoneAndOldArchivesStillRead) {
    // Base classes are linked when the registration closes.
    if (!zCClassDef::IsRegistrationClosed()) zCClassDef::CloseRegistration();
    EXPECT_EQ(oCZoneMusic::GetStaticClassDef()->GetBaseClassDef(), zCZone::GetStaticClassDef());
    EXPECT_EQ(oCZoneMusicDefault::GetStaticClassDef()->GetBaseClassDef(), oCZoneMusic::GetStaticClassDef());
    for (zCClassDef* kind : {oCZoneMusic::GetStaticClassDef(), oCZoneMusicDefault::GetStaticClassDef()}) {
        SCOPED_TRACE(kind->GetClassName().ToChar());
        // The checksum of the class line through the engine's music zone.
        zCCRC16 crc;
        crc.Reset();
        std::vector<const zCClassDef*> chain;
        // Rebuilds the earlier chain from the class itself up to, but not including, zCZone, then
        // goes on from zCZoneMusic to the root. The result is the present chain with the engine's
        // music zone put in.
        for (const zCClassDef* c = kind; c != zCZone::GetStaticClassDef(); c = c->GetBaseClassDef()) chain.push_back(c);
        for (const zCClassDef* c = zCZoneMusic::GetStaticClassDef(); c; c = c->GetBaseClassDef()) chain.push_back(c);
        for (const zCClassDef* c : chain) {
            // Each version goes in as two bytes, low byte first: 0x0102 would be added as 02 01.
            const unsigned char bytes[2] = {static_cast<unsigned char>(c->GetArchiveVersion() & 0xFF),
                                            static_cast<unsigned char>(c->GetArchiveVersion() >> 8)};
            crc.AddData(bytes, sizeof bytes);
        }
        EXPECT_EQ(crc.GetValue(), kind->GetArchiveVersionSum());

        // A world written with the earlier class line.
        auto* zone = static_cast<oCZoneMusic*>(kind->CreateNewInstance());
        zone->priority = 7;
        zCBuffer buffer;
        zCArchiver* out = zarcFactory.OpenWriteBuffer(&buffer, zARC_MODE_ASCII, 0);
        out->WriteObject("zone", zone);
        out->Close();
        out->Release();
        std::string text(reinterpret_cast<const char*>(buffer.GetDataPtr()), buffer.GetUsedBytes());
        const std::string line = std::string(kind->GetClassName().ToChar()) +
                                 (kind == oCZoneMusic::GetStaticClassDef() ? ":zCVob" : ":oCZoneMusic:zCVob");
        const size_t at = text.find(line);
        ASSERT_NE(at, std::string::npos) << text;
        // Cuts the five characters of "zCVob" and appends the longer ending, so
        // "oCZoneMusic:zCVob" becomes "oCZoneMusic:zCZoneMusic:zCVob". The rest of the archive
        // stays as written.
        text.replace(at, line.size(), line.substr(0, line.size() - 5) + "zCZoneMusic:zCVob");
        zCBuffer earlier;
        earlier.WriteBytes(text.data(), static_cast<int>(text.size()));
        auto* copy = static_cast<oCZoneMusic*>(kind->CreateNewInstance());
        zCArchiver* in = zarcFactory.OpenReadBuffer(earlier);
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(in->ReadObject("zone", copy), copy);
        in->Close();
        in->Release();
        EXPECT_EQ(copy->priority, 7);
        zone->Release();
        copy->Release();
    }
}

}  // namespace
