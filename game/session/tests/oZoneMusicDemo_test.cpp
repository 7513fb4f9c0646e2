// The demo level's music zones on the engine started as the game starts it
// (fresh copy of the shipped data, the window switch only, sound and music
// on the loopback output): the zone around the camera picks its theme and
// the sound output carries it, at the pitch of the theme's file.
#include "engine/audio/zMusic.h"
#include "engine/audio/zSndMSS.h"
#include "engine/foundation/zTimer.h"
#include "engine/frame/zWinWindow.h"
#include "engine/render/zCamera.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zViewBase.h"
#include "engine/startup/tests/zDemo_testsupport.h"
#include "engine/startup/tests/zEngine_testsupport.h"
#include "engine/world/zWorld.h"
#include "game/session/oWorld.h"
#include "game/session/oZoneMusic.h"
#include "platform/sound/sound.h"
#include "tests/support/log_testsupport.h"
#include "tests/support/tone_testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

class DemoMusicTest : public enginetest::EngineTest {
protected:
    void SetUp() override {
        injectScripts = false;
        EngineTest::SetUp();
        const std::string copyError = demotest::CopyFreshDemoData(root);
        ASSERT_TRUE(copyError.empty()) << copyError;
        SetOptionsExecutableDirectory(zSTRING((root / "SYSTEM").string()));
    }
};

bool Day() { return true; }
int NoDanger() { return oHERO_STATUS_STD; }

}  // namespace

TEST_F(DemoMusicTest, TheZoneAroundTheCameraPlaysItsThemeThroughTheSoundOutput) {
    enginetest::RunInChild([&] {
        testsupport::LogCapture log;
        // A device rate other than the music files' own.
        std::ofstream(root / "SYSTEM" / "tarvos.ini") << "[INTERNAL]\nsoundSampleRateIndex=1\n";
        ParseCommandLine("-zwindow");
        ASSERT_TRUE(CreateApplicationWindow(true));
        void* window = plat::MainWindowHandle();
        ASSERT_EQ(StartEngine(window), 1);
        oCZoneMusic::ResetSelectionState();
        oCZoneMusic::SetGameQueries(&Day, &NoDanger);
        {
            auto* world = new oCWorld;
            ASSERT_EQ(world->OpenWorldFile("DEMOLEVEL.VLK", 0), 1);
            auto* eye = new zCVob;
            eye->SetDontWriteIntoArchive(true);
            eye->SetCollDet(false);
            world->InsertVob(eye);
            zCViewCamera camera;
            camera.BindView(zCViewBase::screen);
            camera.SetCameraVob(eye);
            const int rate = zCSndSys_MSS::GetActive()->GetOutputRate();
            EXPECT_EQ(rate, 44100);
            std::vector<float> buffer(static_cast<size_t>(rate / 50 * 2));
            // Frames of 20 ms for the time given: the world's zones are
            // processed and the music advances as the level is drawn, the
            // output is mixed (and kept when asked); the level of the mix
            // comes back.
            const auto play = [&](int millis, std::vector<float>* kept = nullptr) {
                double sum = 0;
                size_t count = 0;
                for (int t = 0; t < millis; t += 20) {
                    ztimer.SetFrameTime(20.0f);
                    zrenderer->StartFrame();
                    world->Render(camera);
                    zrenderer->FinishFrame();
                    EXPECT_TRUE(plat::sound::Render(buffer.data(), static_cast<int>(buffer.size() / 2)));
                    for (float v : buffer) sum += static_cast<double>(v) * v;
                    if (kept) kept->insert(kept->end(), buffer.begin(), buffer.end());
                    count += buffer.size();
                }
                return std::sqrt(sum / static_cast<double>(count));
            };
            struct Place {
                const char* where;
                zVECTOR3 at;
                const char* theme;
                const char* file;  // the loop the theme plays
            };
            // The room has a zone of its own; the terrain is the level's default.
            for (const Place& p : {Place{"room", zVECTOR3(0, 120, -100), "ROOM_DAY_STD", "NGT_STD.WAV"},
                                   Place{"terrain", zVECTOR3(0, 250, 2000), "TERRAIN_DAY_STD", "DAY_STD.WAV"}}) {
                SCOPED_TRACE(p.where);
                eye->SetWorldPos(p.at);
                play(100);
                ASSERT_NE(zmusic->CurrentTheme(), nullptr);
                EXPECT_EQ(zmusic->CurrentTheme()->name, p.theme);
                // Past the cross-fade the theme alone is heard, at its file's
                // pitch (one pass of the loop heard).
                play(1200);
                std::ifstream in(root / "_WORK" / "DATA" / "MUSIC" / p.file, std::ios::binary);
                const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
                plat::sound::WaveInfo info;
                std::vector<int16_t> samples;
                ASSERT_TRUE(plat::sound::DecodeMusic(bytes.data(), bytes.size(), info, samples));
                std::vector<float> heard;
                EXPECT_GT(play(static_cast<int>(info.lengthMs), &heard), 0.02);
                // 100 Hz and the 900 quarter-percent steps above it; an
                // octave either way is 278 steps.
                const auto fileSpectrum =
                    testsupport::Spectrum(samples.data(), info.frames, info.channels, info.rate, 100.0, 900);
                const auto heardSpectrum = testsupport::Spectrum(heard.data(), heard.size() / 2, 2, rate, 100.0, 900);
                EXPECT_NEAR(testsupport::PitchFactor(heardSpectrum, fileSpectrum, 300), 1.0, 0.03)
                    << "strongest tone heard "
                    << testsupport::StrongestTone(heard.data(), heard.size() / 2, 2, rate, 100.0, 1000.0)
                    << " Hz, in the file "
                    << testsupport::StrongestTone(samples.data(), info.frames, info.channels, info.rate, 100.0, 1000.0)
                    << " Hz";
            }
            camera.SetCameraVob(nullptr);
            zCViewCamera::activeCam = nullptr;
            eye->Release();
            world->Release();
        }
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
        oCZoneMusic::SetGameQueries(nullptr, nullptr);
        oCZoneMusic::ResetSelectionState();
        ASSERT_EQ(StopEngine(), 1);
        DestroyApplicationWindow();
    });
}
