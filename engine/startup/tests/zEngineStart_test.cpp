/*
 * Brings the engine up with StartEngine, looks at what the start left in the global services, and
 * takes it down again with StopEngine. The fixture supplies the game tree and ini file; a start-up
 * test parses its command line first, starts, checks, then stops, inside a child process whose
 * exit code carries failures back. One test runs the real renderer through a whole start and stop,
 * one walks a table of switches and ini keys over a recording renderer. The last needs no engine
 * and calls ReadEngineVideoSettings on an options object directly.
 */
#include "engine/startup/tests/zEngine_testsupport.h"

#include "engine/audio/zMusic.h"
#include "engine/audio/zMusic_DM.h"
#include "engine/audio/zSound.h"
#include "engine/audio/zSoundMan.h"
#include "engine/foundation/zMemory.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zResource.h"
#include "engine/foundation/zTimer.h"
#include "engine/frame/zWinWindow.h"
#include "engine/mesh/zMesh.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zModelProto.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zRndD3D.h"
#include "engine/render/zTexture.h"
#include "engine/render/zViewBase.h"
#include "engine/script/zParser.h"
#include "engine/sky/zParticle.h"
#include "engine/startup/zEngineConsole.h"
#include "engine/ui/zConsole.h"
#include "engine/ui/zFont.h"
#include "engine/ui/zInput.h"
#include "engine/ui/zView.h"
#include "engine/world/zWaynet.h"
#include "platform/window/window.h"
#include "tests/support/log_testsupport.h"

#include <algorithm>

using enginetest::CountThreads;
using enginetest::EngineTest;
using enginetest::recordedVideo;
using enginetest::zCRecordingRenderer;

namespace {

// Gives the position of the first console entry with this name, or -1 when there is none. The
// positions let a test check the order in which commands were registered.
int EntryIndex(const char* name) {
    const auto& entries = zCConsole::mainConsole.GetEntries();
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].name == name) return static_cast<int>(i);
    return -1;
}

// Looks for the line from the section's header on and accepts the hit only when it lies before the
// next header; the last section has no next one. The line end is part of the search, so
// "soundVolume=0.5" is not found in "soundVolume=0.55".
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
    // 0.5 differs from the default of 1.0 that InitEngineSettings passes for this key, so finding
    // 0.5 in the sound system later shows that the file was read.
    WriteIni("[SOUND]\r\nsoundVolume=0.5\r\n");
    // A failing ASSERT leaves just this lambda. RunInChild then turns the recorded failure into
    // exit code 1, which fails the test in the parent.
    enginetest::RunInChild([&] {
        // The shader cache's writer thread would outlive the engine.
        ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        // The switches must be parsed before StartEngine, which asks the options for several of
        // them on its way.
        ParseCommandLine("-zwindow");
        ASSERT_TRUE(CreateApplicationWindow(true));
        // Counted after the window exists, and the window is destroyed only after the second
        // count, so threads that came with the window do not look like ones the engine left
        // running.
        const int threadsBefore = CountThreads();
        void* window = plat::MainWindowHandle();
        auto* engine = new zCEngine();
        ASSERT_EQ(StartEngine(window), 1);

        EXPECT_NE(zoptions, nullptr);
        EXPECT_NE(theObjectFactory, nullptr);
        EXPECT_NE(zresMan, nullptr);
        // An ASSERT, because the size checks and the frame below go through zrenderer.
        ASSERT_NE(dynamic_cast<zCRnd_D3D*>(zrenderer), nullptr);
        EXPECT_NE(dynamic_cast<zCMusicSys_DirectMusic*>(zmusic), nullptr);
        EXPECT_NE(g_soundSystem, nullptr);
        EXPECT_NE(zsndMan, nullptr);
        EXPECT_NE(zinput, nullptr);
        EXPECT_NE(zfontman, nullptr);
        ASSERT_NE(zCViewBase::screen, nullptr);
        // Debug labels of models and the way net go to the screen.
        EXPECT_NE(zCModel::s_debugPrinter, nullptr);
        EXPECT_NE(zCWay::s_labelWriter, nullptr);
        EXPECT_NE(zCParticleFX::s_writeStatisticsLine, nullptr) << "ZTOGGLE PFXINFOS shows its lines";
        int x = 0, y = 0, width = 0, height = 0;
        zCViewBase::screen->GetPixelRect(x, y, width, height);
        EXPECT_EQ(width, zrenderer->screenWidth);
        EXPECT_EQ(height, zrenderer->screenHeight);
        // Without this, two sizes of 0 would satisfy the comparisons above.
        EXPECT_GT(width, 0);
        // StartEngine installs this handler as its first step, before it makes any service.
        EXPECT_EQ(zerr.onFatal, static_cast<void (*)()>(&TerminateProgram));
        // The engine's commands first, then the engine settings' commands.
        EXPECT_GE(zCConsole::mainConsole.GetNumHandlers(), 2);
        EXPECT_EQ(GetNumEngineConsoleCommands(), 58);
        // Positions are taken relative to ZMARK, so entries registered ahead of it do not matter.
        // With ZMARK at offset 0 the 58 engine commands end at offset 57, and the nine of
        // kSettingsCommands follow in table order at 58 to 66.
        const int zmark = EntryIndex("ZMARK");
        // A missing ZMARK gives -1, and the sums below would then pick the wrong entries: -1 + 35
        // is entry 34.
        ASSERT_GE(zmark, 0);
        EXPECT_EQ(EntryIndex("ZFOGZONE"), zmark + 57);
        EXPECT_EQ(zCConsole::mainConsole.GetEntries()[zmark + 35].name, "ZTOGGLE PFXINFOS");
        EXPECT_EQ(zCConsole::mainConsole.GetEntries()[zmark + 35].hlp, "");
        EXPECT_EQ(EntryIndex("ZTOGGLE SHOWSPLINES"), zmark + 58);
        EXPECT_EQ(EntryIndex("ZTOGGLE FLUSHONAMBIENTCOL"), zmark + 66);
        // The volume read from the ini file reached the sound system.
        EXPECT_FLOAT_EQ(g_soundSystem->GetDigitalMasterLevel(), 0.5f);
        // A console with a parser attached completes script instance names.
        {
            zCScriptParser parser;
            ASSERT_EQ(parser.CompileSourceText("T.D",
                                               "class C_THING { var int hp; };\n"
                                               "instance PC_HERO (C_THING) { hp = 1; };\n"),
                      0);
            // Linking comes after compiling; both answer 0 on success. The instance has to be
            // known to the parser before the console can complete its name.
            ASSERT_EQ(parser.LinkCode(), 0);
            zCConsole console(0, 0, "");
            console.AddSymbolCommand("EDIT", "edits a script instance", 2);
            console.AttachParser(&parser);
            zSTRING line = "edit pc_h";
            // The completion reaches the parser through CompleteScriptInstance, which StartEngine
            // installed for the consoles. The line stays in lower case although the instance is
            // written in capitals, and a space is added for the next word.
            console.AutoComplete(line);
            EXPECT_EQ(line, "edit pc_hero ");
            console.AttachParser(nullptr);
            // The script debugger opens its code window on the screen.
            const size_t views = zCView::screenView->GetChildren().size();
            parser.StartDebugStepping(parser.FindSymbolIndex("PC_HERO"));
            EXPECT_TRUE(parser.IsStepping());
            // Compared with the count taken before, since the screen may hold other views already.
            // Stopping must bring the count back, or the code window would stay on the screen.
            EXPECT_EQ(zCView::screenView->GetChildren().size(), views + 1);
            parser.StopDebugStepping();
            EXPECT_EQ(zCView::screenView->GetChildren().size(), views);
        }

        // One frame through the renderer.
        zrenderer->Vid_Clear(zRGBA(0, 0, 64, 255), 3);
        // No value is checked for this frame: a crash in any of the calls ends the child without
        // exit code 0, and that fails the test.
        zrenderer->StartFrame();
        zrenderer->FinishFrame();
        zrenderer->Vid_Present(1, nullptr, nullptr);
        // With the loader thread running, the thread count after the stop also covers the resource
        // manager's destructor, which has to end that thread.
        zresMan->FrameUpdate();  // starts the loader thread
        // "ZTOGGLE RESMANSTATS": the frame step writes the statistics on the screen.
        zresMan->showStats = 1;
        zresMan->FrameUpdate();
        zresMan->showStats = 0;

        // The order matters from here on: the globals are compared with null after the stop, and
        // the ini file is read last, when it has been through a whole start and stop.
        ASSERT_EQ(StopEngine(), 1);
        delete engine;
        EXPECT_EQ(zoptions, nullptr);
        EXPECT_EQ(theObjectFactory, nullptr);
        EXPECT_EQ(zresMan, nullptr);
        EXPECT_EQ(zrenderer, nullptr);
        // ShutdownEngineSettings clears this pointer early and sets the music system aside, to be
        // deleted later with the other subsystems.
        EXPECT_EQ(zmusic, nullptr);
        EXPECT_EQ(g_soundSystem, nullptr);
        EXPECT_EQ(zsndMan, nullptr);
        EXPECT_EQ(zinput, nullptr);
        EXPECT_EQ(zfontman, nullptr);
        EXPECT_EQ(zCViewBase::screen, nullptr);
        // These hooks write to the screen, so they have to be gone once the screen is; one left
        // set could be called with no view to draw on.
        EXPECT_EQ(zCModel::s_debugPrinter, nullptr);
        EXPECT_EQ(zCWay::s_labelWriter, nullptr);
        EXPECT_EQ(zCParticleFX::s_writeStatisticsLine, nullptr);
        // At most as many, not exactly as many: a thread from the first count may have ended by
        // itself meanwhile. The names in the message tell which one stayed.
        EXPECT_LE(CountThreads(), threadsBefore) << enginetest::ThreadNames();

        const std::string ini = ReadIni();
        EXPECT_TRUE(IniHas(ini, "INTERNAL", "gameAbnormalExit=0")) << ini;
        EXPECT_TRUE(IniHas(ini, "SOUND", "soundVolume=0.5")) << ini;
        // This key was not in the ini written above. WriteBackVolume stores the default with six
        // significant digits, so 0.9f reads "0.9" in the file.
        EXPECT_TRUE(IniHas(ini, "SOUND", "musicVolume=0.9")) << ini;
        EXPECT_TRUE(IniHas(ini, "SOUND", "musicEnabled=1")) << ini;
        EXPECT_TRUE(IniHas(ini, "SOUND", "soundEnabled=1")) << ini;
        // None of these keys was written by the test, so the start has to add them with their
        // defaults. zStartupWindowed stays 0 although -zwindow was given: the switch wins for this
        // run without changing the stored setting.
        for (const char* key :
             {"zVidResFullscreenX=800", "zVidResFullscreenY=600", "zVidResFullscreenBPP=32", "zVidDevice=0",
              "zVidGamma=0.5", "zVidContrast=0.5", "zVidBrightness=0.5", "zStartupWindowed=0"})
            EXPECT_TRUE(IniHas(ini, "VIDEO", key)) << key << "\n" << ini;
        DestroyApplicationWindow();
    });
}

// The command-line switches and [VIDEO]/[SOUND] keys, each case a start-up
// of its own over the recording renderer (made before the start-up, so it
// stays in use).
struct SwitchCase {
    const char* name;
    const char* commandLine;
    // An empty text leaves the start with the built-in defaults.
    const char* ini;
    // Runs between StartEngine and StopEngine. A plain function pointer takes no captures, so a
    // check reads globals such as recordedVideo, zoptions and zmusic.
    void (*check)();
};

TEST_F(EngineTest, SwitchesAndIniKeysReachTheSubsystems) {
    // The resolution rows expect an index into the recording renderer's mode list: 1024x768x32 is
    // mode 2 and 1024x768x16 is mode 1. The -zres row therefore passes only if the switch beats
    // the ini's 640x480x32. That renderer reports two devices, so device 7 falls back to 0.
    static const SwitchCase kCases[] = {
        {"ini resolution", "",
         "[VIDEO]\r\nzVidResFullscreenX=1024\r\nzVidResFullscreenY=768\r\nzVidResFullscreenBPP=32\r\n",
         [] { EXPECT_EQ(recordedVideo.modeIndex, 2); }},
        {"ZRES over the ini", "-zres:1024,768,16",
         "[VIDEO]\r\nzVidResFullscreenX=640\r\nzVidResFullscreenY=480\r\nzVidResFullscreenBPP=32\r\n",
         [] { EXPECT_EQ(recordedVideo.modeIndex, 1); }},
        {"full screen by default", "", "[VIDEO]\r\nzStartupWindowed=0\r\n",
         [] { EXPECT_EQ(recordedVideo.screenMode, 0); }},
        {"ZWINDOW over zStartupWindowed=0", "-zwindow", "[VIDEO]\r\nzStartupWindowed=0\r\n",
         [] { EXPECT_EQ(recordedVideo.screenMode, 1); }},
        {"ZRND names device 1", "-zrnd:d3d1", "", [] { EXPECT_EQ(recordedVideo.device, 1); }},
        {"ini device beyond the devices", "", "[VIDEO]\r\nzVidDevice=7\r\n",
         [] { EXPECT_EQ(recordedVideo.device, 0); }},
        {"gamma clamped", "", "[VIDEO]\r\nzVidGamma=1.7\r\nzVidContrast=-2\r\nzVidBrightness=0.25\r\n",
         [] {
             // The field starts at 0, so 3 shows that the start-up itself cleared the screen.
             EXPECT_EQ(recordedVideo.cleared, 3);
             EXPECT_FLOAT_EQ(recordedVideo.gamma, 1.0f);
             EXPECT_FLOAT_EQ(recordedVideo.contrast, 0.0f);
             EXPECT_FLOAT_EQ(recordedVideo.brightness, 0.25f);
             // A live change goes through the change handler, clamped as well.
             zoptions->SetFloat("VIDEO", "zVidGamma", 0.75f);
             // A change to one of the three keys makes OnVideoGammaChanged read all of them again
             // and hand them over together.
             EXPECT_FLOAT_EQ(recordedVideo.gamma, 0.75f);
             zoptions->SetFloat("VIDEO", "zVidBrightness", 3.0f);
             EXPECT_FLOAT_EQ(recordedVideo.brightness, 1.0f);
         }},
        {"sound and music by default", "", "",
         [] {
             EXPECT_NE(dynamic_cast<zCSndSys_MSS*>(g_soundSystem), nullptr);
             EXPECT_NE(dynamic_cast<zCMusicSys_DirectMusic*>(zmusic), nullptr);
             EXPECT_FALSE(zCMusicSystem::IsDisabled());
             // Volume changes reach the systems, clamped.
             zoptions->SetFloat("SOUND", "soundVolume", -1.0f);
             EXPECT_FLOAT_EQ(g_soundSystem->GetDigitalMasterLevel(), 0.0f);
             zoptions->SetFloat("SOUND", "musicVolume", 0.25f);
             // The start applied the default of 0.9, so 0.25 can only have come through the change
             // handler.
             EXPECT_FLOAT_EQ(zmusic->GetMusicLevel(), 0.25f);
         }},
        // Volumes outside 0 to 1 stay in the ini as written and reach the
        // systems clamped.
        {"volumes outside 0 to 1", "", "[SOUND]\r\nsoundVolume=-0.2\r\nmusicVolume=1.5\r\n",
         [] {
             // WriteBackVolume accepts the whole float range and leaves the clamping to the change
             // handler, which turns -0.2 into 0 and 1.5 into 1.
             EXPECT_FLOAT_EQ(g_soundSystem->GetDigitalMasterLevel(), 0.0f);
             EXPECT_FLOAT_EQ(zmusic->GetMusicLevel(), 1.0f);
             EXPECT_EQ(zoptions->GetString("SOUND", "soundVolume"), "-0.2");
             EXPECT_EQ(zoptions->GetString("SOUND", "musicVolume"), "1.5");
         }},
        {"ZNOSOUND over soundEnabled=1", "-znosound", "[SOUND]\r\nsoundEnabled=1\r\n",
         [] {
             EXPECT_NE(dynamic_cast<zCSoundSystemDummy*>(g_soundSystem), nullptr);
             // The ini says 1 and the fallback given here is true, so false means the switch
             // changed the option itself.
             EXPECT_FALSE(zoptions->GetBool("SOUND", "soundEnabled", true));
         }},
        {"soundEnabled=0", "", "[SOUND]\r\nsoundEnabled=0\r\n",
         [] { EXPECT_NE(dynamic_cast<zCSoundSystemDummy*>(g_soundSystem), nullptr); }},
        {"ZNOMUSIC", "-znomusic", "",
         [] {
             // The switch brings in the dummy system, while musicEnabled=0 in the next row keeps
             // the real one. IsDisabled is true for both, so the type is checked as well.
             EXPECT_NE(dynamic_cast<zCMusicSys_Dummy*>(zmusic), nullptr);
             EXPECT_TRUE(zCMusicSystem::IsDisabled());
         }},
        {"musicEnabled=0 keeps the real system, disabled", "", "[SOUND]\r\nmusicEnabled=0\r\n",
         [] {
             EXPECT_NE(dynamic_cast<zCMusicSys_DirectMusic*>(zmusic), nullptr);
             EXPECT_TRUE(zCMusicSystem::IsDisabled());
         }},
        {"ZNOMEMPOOL", "-znomempool", "", [] { EXPECT_TRUE(zCBlockPool::GetPoolsDisabled()); }},
        {"pools by default", "", "", [] { EXPECT_FALSE(zCBlockPool::GetPoolsDisabled()); }},
        {"ZMAXFRAMERATE", "-zmaxframerate:40", "", [] { EXPECT_EQ(ztimer.minFrameEighths, 200u); }},
        // Above 1000 frames a second the minimum frame is below one millisecond;
        // the switch also writes zSmoothTimer's default to the ini.
        {"ZMAXFRAMERATE above 1000", "-zmaxframerate:2000", "",
         [] {
             // The field counts eighths of a millisecond: 1000 / 2000 is 0.5 ms, or 4 eighths,
             // just as 40 frames a second in the row before give 25 ms, or 200.
             EXPECT_EQ(ztimer.minFrameEighths, 4u);
             // The fallback "missing" tells an absent key from one stored as "0".
             EXPECT_EQ(zoptions->GetString("ENGINE", "zSmoothTimer", "missing"), "0");
         }},
        {"ZNOTEX", "-znotex", "", [] { EXPECT_EQ(zCTexture::texturesEnabled, 0); }},
        {"ZAUTOCONVERTDATA", "-zautoconvertdata", "",
         [] {
             EXPECT_TRUE(zCModelPrototype::s_autoConvertData);
             EXPECT_EQ(zCMesh::s_autoConvertData, 1);
             EXPECT_EQ(zCTexture::texAutoConvert, 1);
         }},
        {"engine flags from the ini", "",
         "[ENGINE]\r\nzSkyRenderFirst=0\r\nzAmbientVobsEnabled=0\r\nzEnvMappingEnabled=0\r\nzAmbientPFXEnabled=0\r\n",
         [] {
             // The setting is inverted on its way in: zSkyRenderFirst=0 means that the sky is
             // drawn last, hence 1.
             EXPECT_EQ(GetEngineSkyLast(), 1);
             EXPECT_EQ(GetEngineAmbientVobs(), 0);
             EXPECT_EQ(GetEngineEnvMapping(), 0);
             EXPECT_EQ(GetEngineAmbientPFX(), 0);
             zSTRING reply;
             // Returns 1 for a command it handled. Drawing the sky last was on from the ini, so
             // the toggle switches it off and the reply names the new state.
             EXPECT_EQ(EvalEngineConsoleCommand("ZTOGGLE RENDERORDER", reply), 1);
             EXPECT_EQ(reply, "alternate off");
         }},
    };
    for (const SwitchCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // A re-executed child walks the table again from the first row in a game tree of its own,
        // so this line also writes the ini that the child's start reads.
        WriteIni(c.ini);
        enginetest::RunInChild(
            [&] {
                ParseCommandLine(c.commandLine);
                zrenderer = new zCRecordingRenderer();
                // No application window is made: the recording renderer ignores the handle passed
                // to Vid_SetMode.
                void* window = nullptr;
                ASSERT_EQ(StartEngine(window), 1);
                // Has to run before StopEngine, which clears the globals the checks read.
                c.check();
                StopEngine();
            },
            true);
    }
}

// The video settings without a start-up: the [VIDEO] keys, "ZRES" parts
// (missing parts read as 0), the "ZRND" device and "ZWINDOW".
TEST_F(EngineTest, VideoSettingsFromKeysAndSwitches) {
    struct Case {
        const char* commandLine;
        // The device named by "ZRND", or -1 for none, in which case zVidDevice from the options
        // holds.
        int rndDevice;
        int device, width, height, bpp, windowed;
    };
    // An accepted "ZRES" replaces all three numbers, so "-zres:640" gives 640, 0, 0. A refused one
    // replaces none: "-zres:-800,600,32" keeps 1280, 1024, 16 and does not take over the usable
    // 600 and 32.
    const Case kCases[] = {
        {"", -1, 2, 1280, 1024, 16, 1},
        {"-zres:1024,768,16", -1, 2, 1024, 768, 16, 1},
        {"-zres:640", -1, 2, 640, 0, 0, 1},
        {"-zres:", -1, 2, 0, 0, 0, 1},
        {"-zwindow", 1, 1, 1280, 1024, 16, 1},
        // A switch the screen cannot use is told and leaves the settings.
        {"-zres:abc", -1, 2, 1280, 1024, 16, 1},
        {"-zres:-800,600,32", -1, 2, 1280, 1024, 16, 1},
        {"-zres:800,600x", -1, 2, 1280, 1024, 16, 1},
    };
    // Declared outside the loop so that the counts after it cover the messages of all rows.
    testsupport::LogCapture log;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.commandLine);
        zCOption& options = Start(c.commandLine);
        // Every value set here differs from the defaults checked at the end of the test (800, 600,
        // 32, not windowed), so a row that returns them has read the keys.
        options.SetInt("VIDEO", "zVidResFullscreenX", 1280);
        options.SetInt("VIDEO", "zVidResFullscreenY", 1024);
        options.SetInt("VIDEO", "zVidResFullscreenBPP", 16);
        options.SetInt("VIDEO", "zVidDevice", 2);
        options.SetBool("VIDEO", "zStartupWindowed", true);
        const zTEngineVideoSettings s = ReadEngineVideoSettings(options, c.rndDevice);
        EXPECT_EQ(s.device, c.device);
        EXPECT_EQ(s.width, c.width);
        EXPECT_EQ(s.height, c.height);
        EXPECT_EQ(s.bpp, c.bpp);
        EXPECT_EQ(s.windowed, c.windowed);
    }
    for (const char* told :
         {"-ZRES:ABC cannot be used; the program uses 1280,1024,16 instead", "-ZRES:-800,600,32", "-ZRES:800,600X"})
        EXPECT_EQ(log.Count(told), 1) << told;
    // Exactly the three refused rows are told; missing parts, as in "-zres:640" and "-zres:", pass
    // without a message.
    EXPECT_EQ(log.Count("cannot be used"), 3);
    // Sizes no screen has in the ini are told, naming the key, and the
    // defaults take their place.
    {
        zCOption& options = Start("");
        options.SetInt("VIDEO", "zVidResFullscreenX", -1024);
        options.SetString("VIDEO", "zVidResFullscreenY", "tall");
        const zTEngineVideoSettings s = ReadEngineVideoSettings(options, -1);
        EXPECT_EQ(s.width, 800);
        EXPECT_EQ(s.height, 600);
        EXPECT_EQ(log.Count("[VIDEO] zVidResFullscreenX=-1024 cannot be used; the program uses 800 instead"), 1);
        EXPECT_EQ(log.Count("[VIDEO] zVidResFullscreenY=tall cannot be used; the program uses 600 instead"), 1);
    }
    zCOption& fresh = Start("");
    const zTEngineVideoSettings d = ReadEngineVideoSettings(fresh, -1);
    EXPECT_EQ(d.width, 800);
    EXPECT_EQ(d.height, 600);
    EXPECT_EQ(d.bpp, 32);
    EXPECT_EQ(d.windowed, 0);
    EXPECT_FLOAT_EQ(d.gamma, 0.5f);
    // Reading the settings leaves the key in the options, so that a user finds it there to change.
    EXPECT_TRUE(fresh.EntryExists("VIDEO", "zStartupWindowed"));
}
