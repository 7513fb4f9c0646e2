#include "engine/startup/tests/zEngine_testsupport.h"

#include "engine/audio/zMusic.h"
#include "engine/audio/zMusic_DM.h"
#include "engine/audio/zSound.h"
#include "engine/audio/zSoundMan.h"
#include "engine/foundation/zMemory.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zResource.h"
#include "engine/frame/zWinWindow.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zRndD3D.h"
#include "engine/render/zViewBase.h"
#include "engine/startup/zEngineConsole.h"
#include "engine/ui/zConsole.h"
#include "engine/ui/zFont.h"
#include "engine/ui/zInput.h"
#include "platform/window/window.h"

#include <algorithm>

using enginetest::CountThreads;
using enginetest::EngineTest;
using enginetest::recordedVideo;
using enginetest::zCRecordingRenderer;

namespace {

int EntryIndex(const char* name) {
    const auto& entries = zCConsole::mainConsole.GetEntries();
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].name == name) return static_cast<int>(i);
    return -1;
}

bool IniHas(const std::string& ini, const std::string& section, const std::string& line) {
    const size_t at = ini.find("[" + section + "]");
    if (at == std::string::npos) return false;
    const size_t next = ini.find("\n[", at + 1);
    const size_t found = ini.find(line + "\r\n", at);
    return found != std::string::npos && (next == std::string::npos || found < next);
}

}  // namespace

// The whole engine on the offscreen display: every service up, one frame
// drawn, everything down again with nothing left behind.
TEST_F(EngineTest, StartsHeadlessDrawsAFrameAndStopsLeavingNothingBehind) {
    WriteIni("[SOUND]\r\nsoundVolume=0.5\r\n");
    enginetest::RunInChild([&] {
        ParseCommandLine("-zwindow");
        ASSERT_TRUE(CreateApplicationWindow(true));
        const int threadsBefore = CountThreads();
        void* window = plat::MainWindowHandle();
        auto* engine = new zCEngine();
        ASSERT_EQ(StartEngine(window), 1);

        EXPECT_NE(zoptions, nullptr);
        EXPECT_NE(theObjectFactory, nullptr);
        EXPECT_NE(zresMan, nullptr);
        ASSERT_NE(dynamic_cast<zCRnd_D3D*>(zrenderer), nullptr);
        EXPECT_NE(dynamic_cast<zCMusicSys_DirectMusic*>(zmusic), nullptr);
        EXPECT_NE(g_soundSystem, nullptr);
        EXPECT_NE(zsndMan, nullptr);
        EXPECT_NE(zinput, nullptr);
        EXPECT_NE(zfontman, nullptr);
        EXPECT_NE(zCViewBase::screen, nullptr);
        EXPECT_EQ(zerr.onFatal, static_cast<void (*)()>(&TerminateProgram));
        // The engine's commands first, then the engine settings' commands.
        EXPECT_GE(zCConsole::mainConsole.GetNumHandlers(), 2);
        EXPECT_EQ(GetNumEngineConsoleCommands(), 58);
        const int zmark = EntryIndex("ZMARK");
        ASSERT_GE(zmark, 0);
        EXPECT_EQ(EntryIndex("ZFOGZONE"), zmark + 57);
        EXPECT_EQ(zCConsole::mainConsole.GetEntries()[zmark + 35].name, "ZTOGGLE PFXINFOS");
        EXPECT_EQ(zCConsole::mainConsole.GetEntries()[zmark + 35].hlp, "");
        EXPECT_EQ(EntryIndex("ZTOGGLE SHOWSPLINES"), zmark + 58);
        EXPECT_EQ(EntryIndex("ZTOGGLE FLUSHONAMBIENTCOL"), zmark + 66);
        // The volume read from the ini file reached the sound system.
        EXPECT_FLOAT_EQ(g_soundSystem->GetDigitalMasterLevel(), 0.5f);

        // One frame through the renderer.
        zrenderer->Vid_Clear(zRGBA(0, 0, 64, 255), 3);
        zrenderer->StartFrame();
        zrenderer->FinishFrame();
        zrenderer->Vid_Present(1, nullptr, nullptr);
        zresMan->FrameUpdate();  // starts the loader thread

        ASSERT_EQ(StopEngine(), 1);
        delete engine;
        EXPECT_EQ(zoptions, nullptr);
        EXPECT_EQ(theObjectFactory, nullptr);
        EXPECT_EQ(zresMan, nullptr);
        EXPECT_EQ(zrenderer, nullptr);
        EXPECT_EQ(zmusic, nullptr);
        EXPECT_EQ(g_soundSystem, nullptr);
        EXPECT_EQ(zsndMan, nullptr);
        EXPECT_EQ(zinput, nullptr);
        EXPECT_EQ(zfontman, nullptr);
        EXPECT_EQ(zCViewBase::screen, nullptr);
        EXPECT_LE(CountThreads(), threadsBefore) << enginetest::ThreadNames();

        const std::string ini = ReadIni();
        EXPECT_TRUE(IniHas(ini, "INTERNAL", "gameAbnormalExit=0")) << ini;
        EXPECT_TRUE(IniHas(ini, "SOUND", "soundVolume=0.5")) << ini;
        EXPECT_TRUE(IniHas(ini, "SOUND", "musicVolume=0.9")) << ini;
        EXPECT_TRUE(IniHas(ini, "SOUND", "musicEnabled=1")) << ini;
        EXPECT_TRUE(IniHas(ini, "SOUND", "soundEnabled=1")) << ini;
        for (const char* key : {"zVidResFullscreenX=800", "zVidResFullscreenY=600", "zVidResFullscreenBPP=32",
                                "zVidDevice=0", "zVidGamma=0.5", "zVidContrast=0.5", "zVidBrightness=0.5",
                                "zStartupWindowed=0"})
            EXPECT_TRUE(IniHas(ini, "VIDEO", key)) << key << "\n" << ini;
        DestroyApplicationWindow();
    });
}
