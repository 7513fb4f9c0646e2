// The music controller: special themes override the music zones until the
// stop message or until the controller leaves its world.
#include "engine/audio/zMusicCtrl.h"
#include "engine/audio/zMusic.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/world/zWorld.h"
#include "engine/world/zZone.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks how a music controller answers its start and stop messages, what it does on leaving its
// world, and that its message survives an archive round trip. The recorder stands in for the
// global music system while it lives and notes theme starts and silences as text, so the tests
// compare calls, not sound. Zone activity and the zone-theme flag are static state that outlives a
// single test.
class RecordingMusic : public zCMusicSystem {
public:
    // Declare it before the controller is used: the calls arrive through zmusic, and the
    // destructor puts the former system back.
    RecordingMusic() : previous(zmusic) { zmusic = this; }
    ~RecordingMusic() override { zmusic = previous; }
    // The result pointer is ignored, so a caller's variable keeps its old value.
    void StartTheme(const zSTRING& name, int manner, int*) override {
        log.push_back("start " + std::string(name.ToChar()) + " " + std::to_string(manner));
    }
    void Silence() override { log.push_back("silence"); }
    std::vector<std::string> log;

private:
    zCMusicSystem* previous;
};

// Hands the controller one message (event messages are counted objects).
void Send(zCMusicControler* controler, zCEventMusicControler::zTEventMusicControlerSubType type, const char* name) {
    // The creator's own reference is given up after delivery; deleting the message directly would
    // bypass the count.
    auto* message = new zCEventMusicControler(type, name);
    controler->HandleEventMessage(message, nullptr);
    message->Release();
}

TEST(MusicControlerTest, SpecialThemeOverridesTheZonesUntilStopped) {
    RecordingMusic music;
    zCZoneMusic::SetZonesActive(1);
    auto* controler = new zCMusicControler;
    Send(controler, zCEventMusicControler::zEVENT_START_SPECIAL_SGT, "BOSS_FGT");
    EXPECT_EQ(zCZoneMusic::GetZonesActive(), 0);
    EXPECT_EQ(music.log, (std::vector<std::string>{"start BOSS_FGT 0"}));

    Send(controler, zCEventMusicControler::zEVENT_START_SPECIAL_SGT, "");
    EXPECT_EQ(music.log.size(), 1u) << "an empty name plays nothing";

    Send(controler, zCEventMusicControler::zEVENT_STOP_SPECIAL_SGT, "");
    EXPECT_EQ(zCZoneMusic::GetZonesActive(), 1);
    controler->Release();
}

TEST(MusicControlerTest, LeavingTheWorldSilencesOnlyWithoutAZoneTheme) {
    RecordingMusic music;
    zCWorld* world = new zCWorld;
    // With 0 the detach must end in "silence"; with 1 no call may follow "start SPECIAL 0", since
    // a zone has already picked its theme.
    for (int zoneTheme : {0, 1}) {
        music.log.clear();
        auto* controler = new zCMusicControler;
        world->InsertVob(controler);
        Send(controler, zCEventMusicControler::zEVENT_START_SPECIAL_SGT, "SPECIAL");
        // Set after the special theme has started and before the detach, which is where the flag
        // takes effect.
        zCZoneMusic::SetZoneThemeChosen(zoneTheme);
        world->DetachVob(controler);
        EXPECT_EQ(zCZoneMusic::GetZonesActive(), 1);
        EXPECT_EQ(music.log.back(), zoneTheme ? "start SPECIAL 0" : "silence") << zoneTheme;
        controler->Release();
    }
    // The last pass leaves the static flag at 1, so it is cleared for later tests.
    zCZoneMusic::SetZoneThemeChosen(0);
    world->Release();
}

TEST(MusicControlerTest, MessageNamesAndArchive) {
    zCEventMusicControler* message = new zCEventMusicControler;
    EXPECT_EQ(message->CountSubTypes(), 2);
    EXPECT_EQ(message->SubTypeName(0), "START_SPECIAL_SGT");
    EXPECT_EQ(message->SubTypeName(1), "STOP_SPECIAL_SGT");
    EXPECT_EQ(message->SubTypeName(2), "");
    for (int mode : {zARC_MODE_ASCII, zARC_MODE_BIN_SAFE}) {
        message->sgtName = mode == zARC_MODE_ASCII ? "" : "THEME_A";
        message->SetSubType(1);
        zCBuffer buffer;
        zCArchiver* out = zarcFactory.OpenWriteBuffer(&buffer, mode, 0);
        out->WriteObject("msg", message);
        out->Close();
        out->Release();
        auto* copy = new zCEventMusicControler;
        zCArchiver* in = zarcFactory.OpenReadBuffer(buffer);
        // The object passed in is filled in place, hence the same pointer comes back.
        ASSERT_EQ(in->ReadObject("msg", copy), copy);
        in->Close();
        in->Release();
        EXPECT_EQ(copy->sgtName, message->sgtName);
        EXPECT_EQ(copy->GetSubType(), 1);
        if (mode == zARC_MODE_ASCII) {
            const std::string text(reinterpret_cast<const char*>(buffer.GetDataPtr()), buffer.GetUsedBytes());
            EXPECT_NE(text.find("SGT=string:"), std::string::npos) << text;
        }
        copy->Release();
    }
    message->Release();
}

}  // namespace
