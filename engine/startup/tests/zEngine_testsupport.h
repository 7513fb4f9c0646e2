// A game tree for engine start-ups (the option tests' tree with its
// directory script) and the run of a start-up in a child process: the
// engine starts once per program, so every test that starts it runs the
// start in a process of its own.
#pragma once

#include "engine/audio/tests/zAudioAccess_testsupport.h"
#include "engine/audio/zMusic_DM.h"
#include "engine/audio/zSndMSS.h"
#include "engine/foundation/tests/zOption_testsupport.h"
#include "engine/frame/zOptionStartup.h"
#include "engine/frame/zWinMain.h"
#include "engine/render/tests/zRendererStub.h"
#include "engine/script/zParser.h"
#include "engine/startup/zEngine.h"
#include "tests/support/folder_testsupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace enginetest {

// Threads of this process.
inline int CountThreads() {
    int n = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.') ++n;
        ::closedir(dir);
    }
    return n;
}

// The names of this process's threads.
inline std::string ThreadNames() {
    std::string names;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            names += disktest::Slurp(std::string("/proc/self/task/") + e->d_name + "/comm");
        }
        ::closedir(dir);
    }
    return names;
}

// A renderer that records what the start-up asks of it and offers a few
// video modes (index: 0 640x480x16, 1 1024x768x16, 2 1024x768x32, 3 800x600x32).
struct zTRecordedVideo {
    int device = -1;
    int screenMode = -1;
    int modeIndex = -1;
    float gamma = -1, contrast = -1, brightness = -1;
    int cleared = 0;
};
inline zTRecordedVideo recordedVideo;

class zCRecordingRenderer : public zCRendererStub {
public:
    static constexpr zTRndVideoMode kModes[4] = {
        {640, 480, 16, 0}, {1024, 768, 16, 0}, {1024, 768, 32, 0}, {800, 600, 32, 0}};
    int Vid_CountDevices() override { return 2; }
    int Vid_SetDevice(int device) override {
        recordedVideo.device = device;
        return 1;
    }
    int Vid_CountModes() override { return 4; }
    int Vid_GetModeInfo(zTRndVideoMode& mode, int index) override {
        if (index < 0 || index >= 4) return 0;
        mode = kModes[index];
        return 1;
    }
    int Vid_SetMode(int index, void*) override {
        recordedVideo.modeIndex = index;
        recordedVideo.screenMode = currentScreenMode;
        screenWidth = kModes[index].width;
        screenHeight = kModes[index].height;
        screenBpp = kModes[index].bpp;
        return 1;
    }
    // The screen mode in force when the video mode is set (the frame's focus
    // rules switch modes of their own as well).
    void Vid_SelectScreenMode(int mode) override { currentScreenMode = mode; }
    int currentScreenMode = -1;
    void Vid_Clear(const zRGBA&, int which) override { recordedVideo.cleared = which; }
    void Vid_SetGammaCorrection(float gamma, float contrast, float brightness) override {
        recordedVideo.gamma = gamma;
        recordedVideo.contrast = contrast;
        recordedVideo.brightness = brightness;
    }
    uint32_t GetTextureMemoryTotal() override { return 64u << 20; }
    int CanUseTextureFormat(zTTexPixelFormat) override { return 1; }
};

// The scripts of the music and the sound system: their configurations,
// one theme, one jingle and one effect.
inline const char* const kMusicScript =
    "CLASS C_MUSICSYS_CFG { VAR FLOAT VOLUME; VAR INT BITRES; VAR INT GLOBALREVERBENABLED; VAR INT SAMPLERATE;\n"
    "  VAR INT NUMCHANNELS; VAR INT REVERBBUFFERSIZE; };\n"
    "CLASS C_MUSICTHEME { VAR STRING FILE; VAR FLOAT VOL; VAR INT LOOP; VAR FLOAT REVERBMIX; VAR FLOAT REVERBTIME;\n"
    "  VAR INT TRANSTYPE; VAR INT TRANSSUBTYPE; };\n"
    "CLASS C_MUSICJINGLE { VAR STRING NAME; VAR INT LOOP; VAR FLOAT VOL; VAR INT TRANSSUBTYPE; };\n"
    "INSTANCE MUSICSYSCONFIG (C_MUSICSYS_CFG) { VOLUME = 0.5; };\n"
    "INSTANCE DAY (C_MUSICTHEME) { FILE = \"day.sgt\"; };\n"
    "INSTANCE FANFARE (C_MUSICJINGLE) { NAME = \"fanfare\"; };\n";
inline const char* const kSfxScript =
    "CLASS C_SFX { VAR STRING FILE; VAR FLOAT PITCHOFF; VAR FLOAT PITCHVAR; VAR INT VOL; VAR INT LOOP;\n"
    "  VAR INT LOOPSTARTOFFSET; VAR INT LOOPENDOFFSET; VAR FLOAT REVERBLEVEL; VAR STRING PFXNAME; };\n"
    "CLASS C_SNDSYS_CFG { VAR FLOAT VOLUME; VAR INT BITRESOLUTION; VAR INT SAMPLERATE; VAR INT USESTEREO;\n"
    "  VAR INT NUMSFXCHANNELS; VAR STRING USED3DPROVIDERNAME; };\n"
    "INSTANCE SNDSYSCONFIG (C_SNDSYS_CFG) { VOLUME = 1.0; BITRESOLUTION = 16; SAMPLERATE = 22050; USESTEREO = 1;\n"
    "  NUMSFXCHANNELS = 16; };\n"
    "PROTOTYPE C_SFX_DEF (C_SFX) { VOL = 127; LOOPENDOFFSET = -1; REVERBLEVEL = 0.5; };\n"
    "INSTANCE HIT (C_SFX_DEF) { FILE = \"hit.wav\"; };\n";

inline zCScriptParser* Compile(const char* script) {
    auto* parser = new zCScriptParser;
    EXPECT_EQ(parser->CompileSourceText("TEST.D", script), 0);
    EXPECT_EQ(parser->LinkCode(), 0);
    return parser;
}

// The option tests' game tree; the engine start-up reads its ini file from
// the tree's System folder. Each test runs its start-up through RunEngine.
class EngineTest : public optiontest::OptionTest {
protected:
    void SetUp() override {
        ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        ::setenv("LP_NUM_THREADS", "0", 1);
        // The display driver's shader cache: compiling the shaders is half
        // of a demo start, so the tests share one cache. It writes from a
        // thread of its own that lives as long as the driver: a test that
        // counts threads turns it off.
        if (shaderCache) {
            ::unsetenv("MESA_SHADER_CACHE_DISABLE");
            const std::string cache = (std::filesystem::temp_directory_path() / "velkor-test-shader-cache").string();
            ::setenv("MESA_SHADER_CACHE_DIR", cache.c_str(), 1);
        } else {
            ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        }
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        OptionTest::SetUp();
        MakeTree();
        disktest::stdfs::create_directories(root / "Web");
        // The default texture, which every module ships: an 8 x 8 grey TGA.
        std::string defaultTexture(18, '\0');
        defaultTexture[2] = 2, defaultTexture[12] = 8, defaultTexture[14] = 8, defaultTexture[16] = 24;
        defaultTexture.append(8 * 8 * 3, '\x80');
        disktest::Touch(root / "Data" / "Tex" / "Desktop" / "DEFAULT.TGA", defaultTexture);
        SetOptionsExecutableDirectory(zSTRING((root / "System").string()));
        // A tree without system scripts gets the music and sound scripts
        // handed in; the demo data brings its own.
        if (injectScripts) {
            musicParser = Compile(kMusicScript);
            sfxParser = Compile(kSfxScript);
            zCMusicSys_DirectMusicTestAccess::UseScriptParser(musicParser);
            zCSndSys_MSSTestAccess::UseScriptParser(sfxParser);
            // The particle script the start-up reads: no effects.
            disktest::Touch(root / "Data" / "Scripts" / "System" / "PARTICLEFX.SRC", "PARTICLEFX.D\n");
            disktest::Touch(root / "Data" / "Scripts" / "System" / "PARTICLEFX.D", "// No particle effects.\n");
        }
        // No sound hardware here: the real system mixes into a loopback output.
        zCSndSys_MSSTestAccess::SetLoopbackOutput(true);
    }
    void TearDown() override {
        zCMusicSys_DirectMusicTestAccess::UseScriptParser(nullptr);
        zCSndSys_MSSTestAccess::UseScriptParser(nullptr);
        zCSndSys_MSSTestAccess::SetLoopbackOutput(false);
        delete musicParser;
        delete sfxParser;
        SetOptionsExecutableDirectory("");
        ParseCommandLine("");
        OptionTest::TearDown();
    }
    void WriteIni(const std::string& text) { disktest::Touch(root / "System" / "tarvos.ini", text); }
    std::string ReadIni() const { return disktest::Slurp(root / "System" / "tarvos.ini"); }

    // Set by a derived fixture before SetUp.
    bool injectScripts = true;
    bool shaderCache = true;
    zCScriptParser* musicParser = nullptr;
    zCScriptParser* sfxParser = nullptr;
};

// Faults, warnings and fatal messages of a child go to its error output.
inline void EchoProblems(void*, int type, int8_t, const zSTRING& line) {
    if (type != zERR_TYPE_INFO) std::fprintf(stderr, "%s\n", line.c_str());
}

// Failures of a child go to its error output, where the parent shows them.
inline void EchoFailures() {
    const testing::TestResult* result = testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = 0; i < result->total_part_count(); ++i) {
        const testing::TestPartResult& r = result->GetTestPartResult(i);
        if (r.failed())
            std::fprintf(stderr, "CHILD FAILURE %s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(),
                         r.message());
    }
}

// Runs the body in a child process; the test fails when the child reports
// a failure (its messages appear in the output).
template <class Body>
// With `normalExit` the child ends through exit(), so that a leak checker
// sees what a start and stop left behind; without it (the display driver's
// own allocations outlive its context) it ends at once.
void RunInChild(Body body, bool normalExit = false) {
    // For debugging a start-up: VELKOR_ENGINE_TEST_INPROCESS=1 runs the body here.
    if (std::getenv("VELKOR_ENGINE_TEST_INPROCESS")) {
        body();
        return;
    }
    EXPECT_EXIT(
        {
            zerr.SetSink(&EchoProblems, nullptr);
            body();
            EchoFailures();
            const int code = ::testing::Test::HasFailure() ? 1 : 0;
            // A re-executed child (the thread-safe style) made the
            // fixture's folders itself and never reaches its tear-down; a
            // forked child shares the parent's, which the parent removes.
            if (!GTEST_FLAG_GET(internal_run_death_test).empty()) testsupport::RemoveLiveTempFolders();
            if (normalExit) std::exit(code);
            std::_Exit(code);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace enginetest
