// The music system: themes, transitions, bands, jingles and the off switch on
// the recording back end; the rendered back end's crossfade and pitch on
// the loopback output.
#include "engine/audio/tests/zAudioAccess_testsupport.h"
#include "engine/audio/zMusic_DM.h"
#include "engine/foundation/zDisk.h"
#include "engine/script/zParser.h"
#include "engine/ui/zConsole.h"
#include "platform/music/music.h"
#include "platform/sound/sound.h"
#include "tests/support/log_testsupport.h"
#include "tests/support/tone_testsupport.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace stdfs = std::filesystem;

// Tests the music system twice over: through a recording back end that lists its calls as text,
// and through the rendered one, whose output is analysed for tones. The script below defines the
// themes and jingles that the fixture's tests ask for by instance name. The fixture compiles it
// once for the suite, while each test gets a new back end and a new music system. The rendered
// tests use no fixture; they open the sound device in loopback mode, play loops through a back end
// and measure the mix.
const char* const kMusicScript =
    "CLASS C_MUSICSYS_CFG { VAR FLOAT VOLUME; VAR INT BITRES; VAR INT GLOBALREVERBENABLED; VAR INT SAMPLERATE;\n"
    "  VAR INT NUMCHANNELS; VAR INT REVERBBUFFERSIZE; };\n"
    "CLASS C_MUSICTHEME { VAR STRING FILE; VAR FLOAT VOL; VAR INT LOOP; VAR FLOAT REVERBMIX; VAR FLOAT REVERBTIME;\n"
    "  VAR INT TRANSTYPE; VAR INT TRANSSUBTYPE; };\n"
    "CLASS C_MUSICJINGLE { VAR STRING NAME; VAR INT LOOP; VAR FLOAT VOL; VAR INT TRANSSUBTYPE; };\n"
    "INSTANCE MUSICSYSCONFIG (C_MUSICSYS_CFG) { VOLUME = 0.5; };\n"
    "INSTANCE DAY (C_MUSICTHEME) { FILE = \"day@woods.sgt\"; REVERBMIX = -12.0; REVERBTIME = 1500.0; TRANSTYPE = 9; };\n"
    "INSTANCE DUSK (C_MUSICTHEME) { FILE = \"dusk@woods.sgt\"; TRANSTYPE = 5; TRANSSUBTYPE = 2; };\n"
    "INSTANCE CAVE (C_MUSICTHEME) { FILE = \"cave.sgt\"; TRANSTYPE = 1; TRANSSUBTYPE = 3; };\n"
    "INSTANCE LOST (C_MUSICTHEME) { FILE = \"nowhere.sgt\"; };\n"
    "INSTANCE FANFARE (C_MUSICJINGLE) { NAME = \"fanfare\"; TRANSSUBTYPE = 2; };\n"
    "INSTANCE HUMMING (C_MUSICJINGLE) { NAME = \"humming\"; };\n";

class MusicTest : public testing::Test {
protected:
    // Runs once before the first test of the suite. The file tree must exist before the file
    // system is initialised, and the parser must be compiled and linked before it is handed to the
    // music system.
    static void SetUpTestSuite() {
        base = stdfs::temp_directory_path() / ("velkor-music-" + std::to_string(::getpid()));
        stdfs::remove_all(base);
        const stdfs::path music = base / "Game" / "_work" / "Data" / "Music";
        for (const char* f : {"DAY@WOODS.SGT", "dusk@woods.sgt", "Cave.sgt", "fanfare.wav"}) {
            stdfs::create_directories(music / "Sub");
            std::ofstream(music / "Sub" / f) << "segment " << f;
        }
        // These are statics that other tests in the process may have set, so they are reset before
        // the new root is given.
        zFILE::currentDirectory.clear();
        zFILE::absoluteCurrentDirectory.clear();
        zFILE::directoryDepth = 0;
        zFILE::SetRootDirectory("C:\\GAMES\\GAME", zSTRING((base / "Game").string()));
        zFILE::InitFileSystem();
        parser = new zCScriptParser;
        ASSERT_EQ(parser->CompileSourceText("MUSIC.D", kMusicScript), 0);
        ASSERT_EQ(parser->LinkCode(), 0);
        zCMusicSys_DirectMusicTestAccess::UseScriptParser(parser);
    }
    static void TearDownTestSuite() {
        // Unhook the parser before deleting it, or the music system would keep a dangling pointer.
        zCMusicSys_DirectMusicTestAccess::UseScriptParser(nullptr);
        delete parser;
        // The error_code overload does not throw, so a failed clean-up cannot abort the run.
        std::error_code ec;
        stdfs::remove_all(base, ec);
    }
    void SetUp() override {
        zCMusicSystem::SetDisabled(false);
        // The back end has to be in place before the music system is constructed, because
        // construction already sends it the master volume.
        zCMusicSys_DirectMusicTestAccess::UseBackend(plat::music::CreateRecordingBackend());
        music = new zCMusicSys_DirectMusic;
        zmusic = music;
    }
    void TearDown() override {
        zCMusicSystem::SetDisabled(false);
        delete music;
        // Deleting the system must also clear the global pointer that SetUp set.
        EXPECT_EQ(zmusic, nullptr);
    }
    const std::vector<std::string>& Calls() { return music->GetBackend()->Calls(); }
    // The emptiness check matters because back() on an empty vector is undefined.
    std::string Last() { return Calls().empty() ? "" : Calls().back(); }
    bool Called(const std::string& text) {
        for (const auto& c : Calls())
            if (c == text) return true;
        return false;
    }

    static inline stdfs::path base;
    static inline zCScriptParser* parser = nullptr;
    zCMusicSys_DirectMusic* music = nullptr;
};

TEST_F(MusicTest, VolumeInHundredthsOfADecibel) {
    // The level maps linearly onto 0 to -3334: (0.5 - 1) * 3334 = -1667. The entry is first in the
    // log because the configured volume is applied during construction.
    EXPECT_EQ(Calls().front(), "MasterVolume -1667");  // the script's 0.5
    EXPECT_FLOAT_EQ(music->GetMusicLevel(), 0.5f);
    music->SetMusicLevel(1.0f);
    EXPECT_EQ(Last(), "MasterVolume 0");
    music->SetMusicLevel(0.0f);
    EXPECT_EQ(Last(), "MasterVolume -3334");
}

TEST_F(MusicTest, TransitionsBandsAndTheActiveTheme) {
    int done = -1;
    // CAVE has TRANSTYPE 1 and TRANSSUBTYPE 3, which come out as a plain PlaySegment on MEASURE
    // rather than an AutoTransition.
    music->StartTheme("cave", 0, &done);  // at once, by measure
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(Called("PlaySegment CAVE.SGT MEASURE"));
    ASSERT_NE(music->CurrentTheme(), nullptr);
    EXPECT_EQ(music->CurrentTheme()->name, "CAVE");

    const size_t before = Calls().size();
    // Reset to -1 so that the 1 below proves the result was written again, even though no back end
    // call follows.
    done = -1;
    music->StartTheme("Cave", 0, &done);  // the active theme in any case: nothing
    EXPECT_EQ(done, 1);
    EXPECT_EQ(Calls().size(), before);

    struct Case {
        const char* theme;
        int manner;
        const char* call;
    } cases[] = {
        {"DAY", 0, "AutoTransition DAY@WOODS.SGT GROOVE NONE"},   // transition 9
        {"DUSK", 0, "AutoTransition DUSK@WOODS.SGT INTRO BEAT"},  // 5 with 2
        {"DAY", 1, "AutoTransition DAY@WOODS.SGT END NONE"},      // ending
        {"DUSK", 2, "PlaySegment DUSK@WOODS.SGT BEAT"},           // at once
    };
    // The order counts: DAY and DUSK alternate, so no request names the theme already active and
    // gets skipped. Manner 0 uses the theme's own transition, 1 forces END, and 2 plays at once
    // while keeping the theme's subtype, as DUSK's BEAT shows.
    for (const Case& c : cases) {
        music->StartTheme(c.theme, c.manner, nullptr);
        EXPECT_TRUE(Called(c.call)) << c.call;
    }
    EXPECT_TRUE(Called("Reverb -12 1500"));
    // Two themes of one band share it; the cave has its own.
    int downloads = 0, unloads = 0;
    // rfind with position 0 can only match at the start, so this is a prefix test. CAVE downloads
    // the first band; the first DAY downloads the woods band and unloads the cave's. The later
    // switches stay within woods, leaving 2 downloads and 1 unload.
    for (const auto& c : Calls()) {
        downloads += c.rfind("DownloadBand", 0) == 0;
        unloads += c.rfind("UnloadBand", 0) == 0;
    }
    EXPECT_EQ(downloads, 2);
    EXPECT_EQ(unloads, 1);

    // Toggling twice returns to the active theme with its band.
    music->ToggleMusic();
    EXPECT_EQ(Last(), "Stop");
    music->ToggleMusic();
    // Resuming does not use DUSK's own INTRO and BEAT; it comes back with GROOVE on MEASURE.
    EXPECT_EQ(Last(), "AutoTransition DUSK@WOODS.SGT GROOVE MEASURE");
    // The band download must come directly before the transition, so that the instruments are
    // there when the segment starts.
    EXPECT_EQ(Calls()[Calls().size() - 2].rfind("DownloadBand", 0), 0u);
}

TEST_F(MusicTest, MissingFilesUnknownNamesAndTheOffSwitch) {
    testsupport::LogCapture log;
    int done = -1;
    music->StartTheme("LOST", 0, &done);  // no file, no default theme
    // A failed start reports 0, unlike the disabled case below, which leaves the variable
    // untouched.
    EXPECT_EQ(done, 0);
    EXPECT_EQ(log.Count("file not found: NOWHERE.SGT"), 1);
    // FANFARE exists in the script but is an instance of C_MUSICJINGLE, so finding the name alone
    // is not enough.
    EXPECT_EQ(music->LoadThemeByScript("FANFARE"), nullptr);  // a jingle, not a theme
    EXPECT_EQ(music->LoadThemeByScript("NOSUCH"), nullptr);
    EXPECT_EQ(log.Count("Unknown Theme ID: NOSUCH"), 1);
    EXPECT_TRUE(music->IsThemeDefined("day"));
    EXPECT_FALSE(music->IsThemeDefined("NIGHT"));

    zCMusicSystem::SetDisabled(true);
    done = -1;
    music->StartTheme("DAY", 0, &done);
    // Still -1: with music disabled the call returns without writing a result.
    EXPECT_EQ(done, -1);
    EXPECT_EQ(music->LoadThemeByScript("DAY"), nullptr);
    EXPECT_EQ(music->LoadJingleByScript("FANFARE"), nullptr);
    EXPECT_EQ(music->PlayJingleByScript("FANFARE"), 0);
}

TEST_F(MusicTest, JinglesPlayOverTheActiveTheme) {
    testsupport::LogCapture log;
    // A jingle is played as a motif of the active theme's segment, so without a theme there is
    // nothing to attach it to.
    EXPECT_EQ(music->PlayJingleByScript("FANFARE"), 0);
    EXPECT_EQ(log.Count("No active Theme!"), 1);
    music->StartTheme("DAY", 0, nullptr);
    music->PlayJingleByScript("FANFARE");
    // The motif carries the jingle's NAME value in its script spelling, and TRANSSUBTYPE 2 becomes
    // BEAT.
    EXPECT_EQ(Last(), "PlayMotif DAY@WOODS.SGT fanfare BEAT");
    music->PlayJingleByScript("HUMMING");
    // HUMMING has a script instance, so the lookup succeeds and the failure comes later, when the
    // motif is requested. The log therefore quotes the NAME value in lower case.
    EXPECT_EQ(log.Count("No such motif: humming"), 1);
    zCMusicJingle* j = music->LoadJingleByScript("fanfare");
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->name, "FANFARE");
    EXPECT_EQ(j->GetTimingSubType(), 2);
    // The loaded jingle is counted and the caller holds a reference to give back.
    j->Release();
}

TEST_F(MusicTest, ConsoleCommands) {
    struct Case {
        const char* line;
        const char* reply;
    } cases[] = {
        {"play theme day", "now playing theme DAY"},
        {"PLAY THEME", "theme identifier not found: "},
        {"PLAY JINGLE NOSUCH", "jingle identifier not found: NOSUCH"},
        {"play jingle fanfare", "now playing jingle FANFARE"},
        {"STOP JINGLE FANFARE", "stop playing jingle(s) FANFARE"},
        {"TOGGLE MUSIC", "ok"},
    };
    // The rows build on each other: the first starts the theme that the fanfare needs, and the
    // last mutes the music, which is checked at the end. A result of 1 means the command was
    // recognised, not that it succeeded: an unknown jingle also gives 1, while PLAY SOMETHING
    // gives 0.
    for (const Case& c : cases) {
        zSTRING reply;
        EXPECT_EQ(zCMusicSys_DirectMusic::EvalConsoleCommand(c.line, reply), 1) << c.line;
        EXPECT_EQ(reply, c.reply) << c.line;
    }
    zSTRING reply;
    EXPECT_EQ(zCMusicSys_DirectMusic::EvalConsoleCommand("PLAY SOMETHING", reply), 0);
    EXPECT_TRUE(music->IsMuted());
}

TEST_F(MusicTest, SilentSystemHandsOutEmptyObjects) {
    zCMusicSys_Dummy dummy;
    // The caller owns the theme and deletes it, whereas the jingle below is released through its
    // count.
    std::unique_ptr<zCMusicTheme> t(dummy.LoadThemeByScript("DAY"));
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->name.empty());
    zCMusicJingle* j = dummy.LoadJingleByScript("X");
    ASSERT_NE(j, nullptr);
    j->Release();
    EXPECT_EQ(dummy.CurrentTheme(), nullptr);
    EXPECT_FALSE(dummy.IsThemeDefined("DAY"));
    dummy.SetMusicLevel(0.25f);
    // Exact comparison is fine here, as 0.25 has an exact binary form and the level is only stored
    // and returned.
    EXPECT_EQ(dummy.GetMusicLevel(), 0.25f);
}

// ---- the rendered back end ---------------------------------------------------------

std::vector<uint8_t> ToneFile(double hz) {
    // One second at 22050 Hz. A whole-number frequency fits a whole number of cycles, so the loop
    // joins without a jump; the peak of 12000 stays well inside the 16-bit range.
    std::vector<int16_t> s(22050);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(12000.0 * std::sin(2.0 * M_PI * hz * i / 22050.0));
    std::vector<uint8_t> out;
    plat::sound::EncodeWave(s.data(), static_cast<uint32_t>(s.size()), 1, 22050, plat::sound::WaveEncoding::Pcm16, out);
    return out;
}

// Energy of one frequency in the left channel of a stereo mix.
double Power(const std::vector<float>& buf, double hz, int rate) {
    // The buffer interleaves two channels, so half its size is the frame count and 2 is the step
    // from one left sample to the next.
    return testsupport::TonePower(buf.data(), buf.size() / 2, 2, hz, rate);
}

TEST(RenderedMusic, CrossfadesBetweenLoops) {
    plat::sound::DeviceConfig dc;
    dc.loopback = true;
    dc.rate = 22050;
    ASSERT_TRUE(plat::sound::Open(dc));
    {
        // The crossfade lasts 400 ms. The enclosing block destroys the back end before the device
        // is closed.
        auto backend = plat::music::CreateRenderedBackend(400.0f);
        const auto low = backend->LoadSegment("LOW.WAV", ToneFile(440));
        const auto high = backend->LoadSegment("HIGH.WAV", ToneFile(880));
        ASSERT_NE(low, 0);
        ASSERT_NE(high, 0);
        // Three bytes are no wave file, and a failed load is reported as segment 0.
        EXPECT_EQ(backend->LoadSegment("BROKEN.SGT", {1, 2, 3}), 0);
        std::vector<float> buf(2 * 2205);  // 100 ms
        // Update moves the fade on by the given milliseconds, then Render fills 100 ms of sound:
        // 2205 frames at 22050 Hz. Passing 0 takes a reading without advancing the fade.
        auto render = [&](float ms) {
            backend->Update(ms);
            plat::sound::Render(buf.data(), 2205);
            return std::make_pair(Power(buf, 440, 22050), Power(buf, 880, 22050));
        };
        backend->PlayPrimary(low, plat::music::Timing::Default);
        auto [a0, b0] = render(0);
        // This a0 is the full-level reference that later readings are compared with.
        EXPECT_GT(a0, b0 * 100);
        backend->Transition(high, plat::music::Embellishment::Groove, plat::music::Compose::Measure);
        render(100);
        // The second step of 100 ms brings the fade to 200 of its 400 ms. The 5 percent limits
        // only demand that both tones are clearly present, not a particular fade curve.
        auto [a1, b1] = render(100);  // half-way: both sound
        EXPECT_GT(a1, a0 * 0.05);
        EXPECT_GT(b1, a0 * 0.05);
        // These four steps take the fade to 600 ms, past its end, so the next reading must hold
        // the new loop alone.
        for (int i = 0; i < 4; ++i) render(100);
        auto [a2, b2] = render(100);  // after: only the new loop, still looping
        EXPECT_GT(b2, a2 * 100);
        EXPECT_GT(b2, a0 * 0.5);
        // An ending leads into the new segment as well (a zone change starts
        // its theme this way): the old loop fades out, the new one plays.
        backend->Transition(low, plat::music::Embellishment::End, plat::music::Compose::None);
        // 500 ms is again longer than the 400 ms fade.
        for (int i = 0; i < 5; ++i) render(100);
        auto [a3, b3] = render(100);
        EXPECT_GT(a3, b3 * 100);
        EXPECT_GT(a3, a0 * 0.5);
        backend->StopAll();
        // Voices that had faded out must have been given back too, not just the one still playing.
        EXPECT_EQ(plat::sound::VoicesInUse(), 0);
    }
    plat::sound::Close();
}

// The demo module's theme loops are stored at a rate of their own: played
// on outputs of other rates they keep their files' pitch (and with it their
// tempo): the heard spectrum lies where the file's does.
TEST(RenderedMusic, TheDemoThemesPlayAtTheirFilesPitchOnEveryOutputRate) {
    // The checked-in demo data, four folders above this test's own.
    const stdfs::path folder =
        (stdfs::path(VELKOR_TEST_DATA) / ".." / ".." / ".." / ".." / "data" / "_WORK" / "DATA" / "MUSIC")
            .lexically_normal();
    // Two output rates are used so that a loop played without resampling would show up as a
    // shifted pitch.
    for (const int rate : {48000, 44100}) {
        plat::sound::DeviceConfig dc;
        dc.loopback = true;
        dc.rate = rate;
        ASSERT_TRUE(plat::sound::Open(dc));
        for (const char* name : {"NGT_STD.WAV", "DAY_STD.WAV", "DAY_FGT.WAV"}) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(rate) + " Hz");
            std::ifstream in(folder / name, std::ios::binary);
            const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            plat::sound::WaveInfo info;
            std::vector<int16_t> samples;
            // Decoding here gives the reference spectrum straight from the file, at its own rate
            // and without going through the back end.
            ASSERT_TRUE(plat::sound::DecodeMusic(bytes.data(), bytes.size(), info, samples));
            // 100 Hz and the 900 quarter-percent steps above it (to 941 Hz).
            const auto fileSpectrum =
                testsupport::Spectrum(samples.data(), info.frames, info.channels, info.rate, 100.0, 900);
            auto backend = plat::music::CreateRenderedBackend();
            // The back end gets the encoded bytes and decodes them itself, so its handling of the
            // file's rate is part of the test.
            const auto segment = backend->LoadSegment(name, bytes);
            ASSERT_NE(segment, 0);
            backend->PlayPrimary(segment, plat::music::Timing::Default);
            // As long as one pass of the loop at its own rate.
            std::vector<float> mix(2 * static_cast<size_t>(info.frames) * static_cast<size_t>(rate) /
                                   static_cast<size_t>(info.rate));
            // The length scales with the output rate: a file of 32000 frames at 32000 Hz would
            // need 48000 frames at 48000 Hz, both one second. The division comes last so that the
            // ratio is not truncated early.
            ASSERT_TRUE(plat::sound::Render(mix.data(), static_cast<int>(mix.size() / 2)));
            const auto heard = testsupport::Spectrum(mix.data(), mix.size() / 2, 2, rate, 100.0, 900);
            // An octave either way is 278 steps.
            EXPECT_NEAR(testsupport::PitchFactor(heard, fileSpectrum, 300), 1.0, 0.03);
            backend->StopAll();
        }
        plat::sound::Close();
    }
}

}  // namespace
