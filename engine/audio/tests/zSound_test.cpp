// The sound system: the silent system, effects from files and from the sound
// script, handles, slots and voices, and what the loopback output renders.
#include "engine/audio/zSound.h"
#include "engine/audio/tests/zAudioAccess_testsupport.h"
#include "engine/audio/zSndDebug.h"
#include "engine/audio/zSndMSS.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zTimer.h"
#include "engine/frame/zCrashReport.h"
#include "engine/script/zParser.h"
#include "engine/ui/zConsole.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"
#include "platform/error/error.h"
#include "platform/sound/sound.h"
#include "tests/support/fatal_testsupport.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <vector>

namespace {

namespace stdfs = std::filesystem;

// ---- wave fixtures --------------------------------------------------------------

std::vector<int16_t> Tone(int rate, int ms, int channels, float hz = 440.0f) {
    // Integer division drops a part frame: 22050 Hz for 250 ms is 5512 frames, not 5512.5. The
    // memory figure in the console test rests on this count. The channels are interleaved and
    // carry the same tone.
    const int frames = rate * ms / 1000;
    std::vector<int16_t> s(static_cast<size_t>(frames * channels));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s[static_cast<size_t>(i * channels + c)] =
                static_cast<int16_t>(12000.0 * std::sin(2.0 * 3.14159265 * hz * i / rate));
    return s;
}

std::vector<uint8_t> Wave(int rate, int ms, int channels, plat::sound::WaveEncoding enc) {
    // The encoder wants frames, not samples, hence the division by the channel count when the tone
    // is handed over.
    const auto s = Tone(rate, ms, channels);
    std::vector<uint8_t> out;
    EXPECT_TRUE(plat::sound::EncodeWave(s.data(), static_cast<uint32_t>(s.size() / channels), channels, rate, enc, out));
    return out;
}

// Makes the missing folders first. The stream is a temporary, so the file is flushed and closed by
// the end of the statement and can be read at once.
void WriteFile(const stdfs::path& p, const std::vector<uint8_t>& bytes) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
}

TEST(WaveFiles, DecodeTable) {
    using plat::sound::WaveEncoding;
    struct Case {
        int rate, ms, channels;
        WaveEncoding enc;
        int format;
        bool adpcm;
    } cases[] = {
        {22050, 200, 1, WaveEncoding::Pcm16, plat::sound::kFormatMono16, false},
        {11025, 100, 1, WaveEncoding::Pcm8, plat::sound::kFormatMono8, false},
        {44100, 50, 2, WaveEncoding::Pcm16, plat::sound::kFormatStereo16, false},
        {22050, 300, 1, WaveEncoding::ImaAdpcm, plat::sound::kFormatAdpcmMono, true},
    };
    // Encodes a tone and decodes it again, so the expected values come from the case itself and
    // not from stored files.
    for (const Case& c : cases) {
        const auto bytes = Wave(c.rate, c.ms, c.channels, c.enc);
        plat::sound::WaveInfo info;
        std::vector<int16_t> samples;
        ASSERT_TRUE(plat::sound::DecodeWave(bytes.data(), bytes.size(), info, samples)) << plat::LastError().c_str();
        EXPECT_EQ(info.rate, c.rate);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.format, c.format);
        EXPECT_EQ(info.adpcm, c.adpcm);
        EXPECT_NEAR(info.lengthMs, static_cast<float>(c.ms), 25.0f);  // ADPCM pads its last block
        // The decoder gives interleaved 16-bit samples whatever the encoding, so their number is
        // frames times channels.
        EXPECT_EQ(samples.size(), static_cast<size_t>(info.frames) * c.channels);
    }
    // Damaged images: refused with a reason, never read past their end.
    auto good = Wave(22050, 100, 1, WaveEncoding::Pcm16);
    // The cuts fall at different depths: nothing at all, the bare tag, the middle of the format
    // chunk (30 bytes), and a full 44-byte header with no sample data after it.
    std::vector<std::vector<uint8_t>> bad = {
        {},
        {'R', 'I', 'F', 'F'},
        std::vector<uint8_t>(good.begin(), good.begin() + 30),
        std::vector<uint8_t>(good.begin(), good.begin() + 44),  // header only
    };
    auto noWave = good;
    // Byte 8 starts the form type, after the RIFF tag and the size, so this image is a sound
    // container of the wrong kind.
    noWave[8] = 'X';
    bad.push_back(noWave);
    // A depth the loader does not play is refused, not read as the next
    // whole byte (which would play as noise).
    const auto fmt = std::search(good.begin(), good.end(), std::begin("fmt "), std::begin("fmt ") + 4) - good.begin();
    // If the chunk were not found, the search would give the size of the image, and this check
    // stops the test before the write below goes past the end.
    ASSERT_LT(size_t(fmt) + 24, good.size());
    for (const uint8_t bits : {7, 12, 24, 32}) {
        auto odd = good;
        // Skips the 8 bytes of chunk tag and size, then 14 bytes to the bit depth. With the chunk
        // at 12 that is byte 34, the low byte of a little-endian value.
        odd[size_t(fmt) + 8 + 14] = bits;
        plat::sound::WaveInfo info;
        std::vector<int16_t> samples;
        EXPECT_FALSE(plat::sound::DecodeWave(odd.data(), odd.size(), info, samples)) << int(bits);
        // The reason has to name the depth, as in \"12 bits\", which shows that the depth was
        // refused and not some other part of the header.
        EXPECT_NE(plat::LastError().find(std::to_string(bits) + " bits"), std::string::npos) << plat::LastError();
    }
    for (const auto& b : bad) {
        plat::sound::WaveInfo info;
        std::vector<int16_t> samples;
        EXPECT_FALSE(plat::sound::DecodeWave(b.data(), b.size(), info, samples)) << b.size() << " bytes";
        EXPECT_STRNE(plat::LastError().c_str(), "");
    }
}

// ---- the silent system ------------------------------------------------------------

TEST(SilentSoundSystem, AnswersNothingPlays) {
    zCSoundSystemDummy sys;
    // An effect is handed out even though nothing can be heard, so callers can use it as usual; it
    // just has no channels.
    zCSoundFX* fx = sys.CreateSoundFromFile("SWORD.WAV");
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(fx->CountChannels(), 0);
    zCVob* vob = new zCVob;
    EXPECT_EQ(sys.Start2DSimple(fx, 0), 0);
    EXPECT_EQ(sys.Start2DWithSettings(fx, 1, -1, -1.0f, -2.0f), 0);
    EXPECT_EQ(sys.PlaySound3D(fx, vob, 0, nullptr), 0);
    EXPECT_EQ(sys.Start3DFromFile("A.WAV", vob, 0, nullptr), 0);
    const int handle = 1;
    EXPECT_FALSE(sys.IsStillPlaying(handle));
    // The state is filled beforehand to show that a failed read leaves it untouched. The real
    // system differs: there an unknown handle resets the state.
    zTSound3DState state;
    state.volume = 0.25f;
    state.radius = 77.0f;
    EXPECT_FALSE(sys.Read3DState(handle, &state));
    EXPECT_EQ(state.volume, 0.25f);
    EXPECT_EQ(state.radius, 77.0f);
    EXPECT_EQ(sys.GetCpuLoad(), -1.0f);
    EXPECT_EQ(sys.CountProviders(), 1);
    EXPECT_EQ(sys.DescribeProvider(0), nullptr);
    EXPECT_TRUE(sys.UsesReverb());
    // The 26 presets are numbered 0 to 25, so 26 and -1 are the nearest numbers outside and must
    // give null.
    EXPECT_EQ(sys.GetNumReverbPresets(), 26);
    ASSERT_NE(sys.GetReverbPresetName(2), nullptr);
    EXPECT_EQ(*sys.GetReverbPresetName(2), "ROOM");
    EXPECT_EQ(*sys.GetReverbPresetName(25), "PSYCHOTIC");
    EXPECT_EQ(sys.GetReverbPresetName(26), nullptr);
    EXPECT_EQ(sys.GetReverbPresetName(-1), nullptr);
    fx->Release();
    vob->Release();
}

// ---- the real system on the loopback output ------------------------------------------

const char* const kSfxScript =
    "CLASS C_SFX { VAR STRING FILE; VAR FLOAT PITCHOFF; VAR FLOAT PITCHVAR; VAR INT VOL; VAR INT LOOP;\n"
    "  VAR INT LOOPSTARTOFFSET; VAR INT LOOPENDOFFSET; VAR FLOAT REVERBLEVEL; VAR STRING PFXNAME; };\n"
    "CLASS C_SNDSYS_CFG { VAR FLOAT VOLUME; VAR INT BITRESOLUTION; VAR INT SAMPLERATE; VAR INT USESTEREO;\n"
    "  VAR INT NUMSFXCHANNELS; VAR STRING USED3DPROVIDERNAME; };\n"
    "INSTANCE SNDSYSCONFIG (C_SNDSYS_CFG) { VOLUME = 1.0; BITRESOLUTION = 16; SAMPLERATE = 22050; USESTEREO = 1;\n"
    "  NUMSFXCHANNELS = 16; };\n"
    "PROTOTYPE C_SFX_DEF (C_SFX) { VOL = 127; LOOPENDOFFSET = -1; REVERBLEVEL = 0.5; };\n"
    "INSTANCE HIT (C_SFX_DEF) { FILE = \"tone.wav\"; };\n"
    "INSTANCE HIT_A1 (C_SFX_DEF) { FILE = \"Tone.WAV\"; VOL = 100; };\n"
    "INSTANCE HIT_A3 (C_SFX_DEF) { FILE = \"beep8.wav\"; };\n"
    "INSTANCE STEP_V0 (C_SFX_DEF) { FILE = \"tone.wav\"; };\n"
    "INSTANCE STEP_V1 (C_SFX_DEF) { FILE = \"beep8.wav\"; };\n"
    "INSTANCE STEP_V1_A1 (C_SFX_DEF) { FILE = \"adpcm.wav\"; };\n"
    "INSTANCE STEP_V2 (C_SFX_DEF) { FILE = \"tone.wav\"; };\n"
    "INSTANCE WIND (C_SFX_DEF) { FILE = \"tone.wav\"; LOOP = 1; };\n"
    "INSTANCE WOBBLE (C_SFX_DEF) { FILE = \"tone.wav\"; PITCHVAR = 2.0; };\n"
    "INSTANCE GHOST (C_SFX_DEF) { FILE = \"missing.wav\"; };\n"
    "INSTANCE BROKEN (C_SFX_DEF) { FILE = \"broken.wav\"; };\n"
    "VAR INT NOTANSFX;\n";

// What is costly and read-only is shared by the suite: the wave files on disk and the compiled
// script. The sound system, the resource manager and the listener's world are made anew for each
// test, so handles start again at 1 and no voices carry over.
class SoundSystemTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps test runs that go on at the same time out of each other's folder,
        // and the removal clears what an earlier run with the same id may have left.
        base = stdfs::temp_directory_path() / ("velkor-sound-" + std::to_string(::getpid()));
        stdfs::remove_all(base);
        const stdfs::path root = base / "Game";
        const stdfs::path sound = root / "_work" / "Data" / "Sound" / "Sfx";
        using plat::sound::WaveEncoding;
        // The case of the names differs from the script's, and BEEP8.WAV lies in a subfolder, so
        // finding the files needs a search that ignores case and goes into folders.
        WriteFile(sound / "Tone.wav", Wave(22050, 250, 1, WaveEncoding::Pcm16));
        WriteFile(sound / "Sub" / "BEEP8.WAV", Wave(22050, 100, 1, WaveEncoding::Pcm8));
        WriteFile(sound / "adpcm.wav", Wave(22050, 200, 1, WaveEncoding::ImaAdpcm));
        WriteFile(sound / "stereo.wav", Wave(22050, 100, 2, WaveEncoding::Pcm16));
        WriteFile(sound / "DEFAULT.WAV", Wave(22050, 120, 1, WaveEncoding::Pcm16));
        // Ends inside the tag of the format chunk: the file is found and can be opened, but there
        // is nothing to decode.
        WriteFile(sound / "broken.wav", {'R', 'I', 'F', 'F', 9, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't'});
        // These are static and may still hold the directory of another test in the same process,
        // so they are emptied before the new root is set.
        zFILE::currentDirectory.clear();
        zFILE::absoluteCurrentDirectory.clear();
        zFILE::directoryDepth = 0;
        zFILE::SetRootDirectory("C:\\GAMES\\GAME", zSTRING(root.string()));
        zFILE::InitFileSystem();
        parser = new zCScriptParser;
        ASSERT_EQ(parser->CompileSourceText("SFX.D", kSfxScript), 0);
        ASSERT_EQ(parser->LinkCode(), 0);
        // Has to come before the first sound system is made in SetUp. With the loopback output,
        // sound moves on only when a test renders it, so the timing does not depend on a device or
        // a clock.
        zCSndSys_MSSTestAccess::SetLoopbackOutput(true);
        zCSndSys_MSSTestAccess::UseScriptParser(parser);
    }
    static void TearDownTestSuite() {
        // The sound system must let go of the parser before it is deleted.
        zCSndSys_MSSTestAccess::UseScriptParser(nullptr);
        delete parser;
        std::error_code ec;
        // Takes an error code, so a folder that cannot be removed does not throw out of the
        // teardown.
        stdfs::remove_all(base, ec);
    }
    void SetUp() override {
        resources = new zCResourceManager;
        // Without a loading thread, data is there when a load returns, and the tests can look at
        // waves straight after.
        resources->SetThreading(0);
        zresMan = resources;
        sys = new zCSndSys_MSS;
        ASSERT_TRUE(sys->IsOutputOpen()) << sys->GetOutputError();
        g_soundSystem = sys;
        listener = new zCVob;
        world = new zCWorld();
        // The listener must be in a world, since 3D updates are counted by that world's frames.
        world->InsertVob(listener);
        sys->AttachListener(listener);
    }
    void TearDown() override {
        // The sound system goes first, while the resources and the listener it uses still exist,
        // and its destructor has to clear the global.
        delete sys;
        EXPECT_EQ(g_soundSystem, nullptr);
        world->DetachVob(listener);
        world->Release();
        listener->Release();
        zresMan = nullptr;
        delete resources;
        // Checked last, when nothing should hold a wave any longer: an effect that a test forgot
        // to release shows up here.
        EXPECT_EQ(zCWaveCache::Instance().Count(), 0);
    }
    // The caller gets a reference and has to release it. The cast gives null if no effect was
    // made.
    zCSndFX_MSS* Fx(const char* name) { return dynamic_cast<zCSndFX_MSS*>(sys->CreateSoundFromFile(name)); }
    // Mixes ms of audio; returns the energy of each channel.
    std::pair<double, double> RenderMs(int ms) {
        // 100 ms at 22050 Hz are 2205 frames, and the buffer holds a left and a right value for
        // each. Rendering also moves the playing voices on by that time.
        const int frames = plat::sound::OutputRate() * ms / 1000;
        std::vector<float> buf(static_cast<size_t>(frames) * 2);
        EXPECT_TRUE(plat::sound::Render(buf.data(), frames));
        double l = 0, r = 0;
        for (int i = 0; i < frames; ++i) {
            l += buf[static_cast<size_t>(2 * i)] * buf[static_cast<size_t>(2 * i)];
            r += buf[static_cast<size_t>(2 * i + 1)] * buf[static_cast<size_t>(2 * i + 1)];
        }
        return {l, r};
    }
    // Moves the clock and the world's frame counter by hand but mixes no audio, so a test that
    // wants a sound to run out calls RenderMs first and then this. The world's frame is counted
    // after the update, which makes Update3D possible again for sounds already updated.
    void Frame(uint32_t ms) {
        ztimer.frameMillisInt = ms;
        ztimer.totalMillis += static_cast<float>(ms);
        sys->UpdateFrame();
        world->CountUndrawnFrame();
    }

    static inline stdfs::path base;
    static inline zCScriptParser* parser = nullptr;
    zCResourceManager* resources = nullptr;
    zCSndSys_MSS* sys = nullptr;
    zCVob* listener = nullptr;
    zCWorld* world = nullptr;  // the listener's
};

TEST_F(SoundSystemTest, EffectsFromFilesAndScripts) {
    testsupport::LogCapture log;
    zCSoundFX* a = sys->CreateSoundFromFile("sword.wav");
    zCSoundFX* b = sys->CreateSoundFromFile("SWORD.WAV");
    ASSERT_NE(a, nullptr);
    // Names are compared without case, so both calls give one effect. Each call added a reference,
    // hence the count of 2 and the two releases.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->GetObjectName(), "%SWORD.WAV");
    EXPECT_EQ(a->GetRefCtr(), 2);
    a->Release();
    b->Release();

    EXPECT_EQ(sys->CreateSoundFromFile("music.mp3"), nullptr);
    EXPECT_EQ(log.Count("C: SND: MP3 Files are not supported directly."), 1);
    // Both a name that is no instance and a name the script lacks give null, not a silent effect.
    EXPECT_EQ(sys->CreateSoundFromScript("NOTANSFX"), nullptr);  // not a C_SFX instance
    EXPECT_EQ(sys->CreateSoundFromScript("NOSUCHNAME"), nullptr);

    // STEP_V2: three channels, the second with two variants; only 2 asked for.
    auto* step = dynamic_cast<zCSndFX_MSS*>(sys->CreateSoundFromScript("step_v2"));
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->GetObjectName(), "STEP");
    // STEP_V0, STEP_V1 and STEP_V2 become the channels 0, 1 and 2 of one effect, and STEP_V1_A1 is
    // the second variant of channel 1.
    ASSERT_EQ(step->CountChannels(), 3);
    EXPECT_EQ(step->CountVariants(1), 2);
    // Asking for a name loads the channel it stands for and leaves the others. Channel 1 is loaded
    // only when STEP_V1 is asked for below, on the same effect.
    EXPECT_EQ(step->channels[2]->loaded, 1);
    EXPECT_EQ(step->channels[1]->loaded, 0);
    zCSoundFX* again = sys->CreateSoundFromScript("STEP_V1");
    EXPECT_EQ(again, step);
    EXPECT_EQ(step->channels[1]->loaded, 1);
    EXPECT_EQ(step->GetRefCtr(), 2);
    again->Release();
    step->Release();

    // HIT, HIT_A1 (HIT_A2 missing, so HIT_A3 is never read); both variants
    // name one file and share its wave.
    zCSndFX_MSS* hit = dynamic_cast<zCSndFX_MSS*>(sys->CreateSoundFromScript("HIT"));
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->CountChannels(), 1);
    ASSERT_EQ(hit->CountVariants(0), 2);
    // The variants get their waves from the load, so it has to come before they are compared.
    // ReleaseData below is its counterpart.
    hit->LoadData();
    EXPECT_EQ(hit->channels[0]->variants[0]->wave, hit->channels[0]->variants[1]->wave);
    EXPECT_NEAR(hit->GetLengthMs(), 250.0f, 1.0f);
    // Lengths by name, taken as given: effects are named in upper case, so a
    // name in another case finds none; nothing is made by asking.
    zCSoundFX* tone = sys->CreateSoundFromFile("tone.wav");
    const struct {
        const char* name;
        float ms;
    } lengths[] = {{"HIT", 250.0f}, {"hit", 0.0f}, {"TONE.WAV", 250.0f}, {"tone.wav", 0.0f}, {"BEEP8.WAV", 0.0f}};
    // BEEP8.WAV is on disk and still gives 0, because no effect of that name exists at this point.
    for (const auto& c : lengths) EXPECT_NEAR(sys->GetWaveLengthMs(c.name), c.ms, 1.0f) << c.name;
    EXPECT_EQ(zCSoundFX::GetStaticClassDef()->FindNamedObject("%BEEP8.WAV"), nullptr);
    tone->Release();
    hit->ReleaseData();
    hit->Release();

    // An effect destroyed while still held is reported.
    {
        // The new effect still holds its first reference when it is deleted, which the base object
        // treats as fatal. The catcher lets the test go on to look at the log.
        testsupport::FatalCatcher fatals;  // the object's own check of the count
        auto* held = new zCSndFX_MSS;
        delete held;
    }
    EXPECT_EQ(log.Count("C: zSndMSS(zCSndFX_MSS:Destructor): Reference Counter not zero !"), 1);
}

// The effect's setters reach every variant and keep what they write in the
// variant's ranges whatever they are given; the chosen channel and variant
// serve the next start, a channel the effect lacks is not chosen.
TEST_F(SoundSystemTest, EffectSettersAndChannelChoice) {
    auto* hit = dynamic_cast<zCSndFX_MSS*>(sys->CreateSoundFromScript("HIT"));  // VOL 127 and 100
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->CountVariants(1), 0);
    EXPECT_EQ(hit->CountVariants(-1), 0);
    hit->LoadData();
    const std::vector<zTSfxVariant*>& variants = hit->channels[0]->variants;
    ASSERT_EQ(variants.size(), 2u);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The range -1 to 1 maps to 0 to 127 with the fraction dropped, so 0 gives 63.5 and then 63.
    // Exactly -2 means not set and gives the variant's own 64, as does a NaN; values outside are
    // held at the ends, so -7 gives 0.
    const struct {
        float pan;
        int byte;
    } pans[] = {{-2.0f, 64}, {-1.0f, 0}, {0.0f, 63}, {1.0f, 127}, {5.0f, 127}, {-7.0f, 0}, {nan, 64}, {1e30f, 127}};
    for (const auto& c : pans) {
        hit->SetPanning(c.pan);
        for (const zTSfxVariant* v : variants) EXPECT_EQ(v->pan, c.byte) << c.pan;
    }
    EXPECT_EQ(hit->GetPanning(), 1e30f);  // kept as given
    // Exactly -1 means the variant's own volume, while any other negative value is silence. A
    // factor of 0.5 gives 63 of 127 and 50 of 100. Factors above 1 do not make a variant louder
    // than its script volume.
    const struct {
        float factor;
        int first, second;
    } volumes[] = {{-1.0f, 127, 100}, {0.5f, 63, 50}, {0.0f, 0, 0}, {2.0f, 127, 100}, {nan, 127, 100}, {-3.0f, 0, 0}};
    for (const auto& c : volumes) {
        hit->SetVolumeFactor(c.factor);
        EXPECT_EQ(variants[0]->effectiveVolume, c.first) << c.factor;
        EXPECT_EQ(variants[1]->effectiveVolume, c.second) << c.factor;
    }
    EXPECT_EQ(hit->GetVolumeFactor(), -3.0f);
    // Zero and negative rates fall back to the wave's own 22050 Hz, and the top is 192000. The
    // getter below still returns the value that was asked for.
    const struct {
        int rate, effective;
    } rates[] = {{11025, 11025}, {-1, 22050}, {0, 22050}, {-5, 22050}, {100000000, 192000}};
    for (const auto& c : rates) {
        hit->SetPlaybackRate(c.rate);
        for (const zTSfxVariant* v : variants) EXPECT_EQ(v->effectiveRate, c.effective) << c.rate;
    }
    EXPECT_EQ(hit->GetPlaybackRate(), 100000000);

    // Puts pan and volume back to their not-set values, so that the starts below use the variant's
    // own.
    hit->SetPanning(-2.0f);
    hit->SetVolumeFactor(-1.0f);
    hit->SelectChannelVariant(0, 1);
    EXPECT_EQ(hit->channels[0]->currentVariant, 1);
    hit->SelectChannelVariant(3, 1);  // no such channel: the variant request stays
    EXPECT_EQ(hit->selectedChannel, 0);
    // Three starts in a row must take variant 1, which shows that the choice is not used up by the
    // first of them.
    for (int i = 0; i < 3; ++i) {
        const int handle = sys->Start2DSimple(hit, 0);
        ASSERT_GT(handle, 0);
        ASSERT_NE(sys->FindPlayingSoundRecord(handle), nullptr);
        EXPECT_EQ(sys->FindPlayingSoundRecord(handle)->variant, variants[1]);
    }
    // A channel of one variant always plays it.
    auto* step = dynamic_cast<zCSndFX_MSS*>(sys->CreateSoundFromScript("STEP_V1"));
    ASSERT_NE(step, nullptr);
    // Channel 2 has STEP_V2 alone, so the channel is accepted but the request for variant 1 leaves
    // its current variant at 0.
    step->SelectChannelVariant(2, 1);
    EXPECT_EQ(step->selectedChannel, 2);
    EXPECT_EQ(step->channels[2]->currentVariant, 0);
    sys->HaltAll();
    step->Release();
    hit->ReleaseData();
    hit->Release();
}

TEST_F(SoundSystemTest, HandlesSlotsAndVoices) {
    zCSndFX_MSS* tone = Fx("TONE.WAV");
    zCSndFX_MSS* beep = Fx("beep8.wav");
    EXPECT_EQ(sys->Start2DSimple(nullptr, 0), 0);
    // Handles count up from 1 in a fresh system, and a start that is replaced later has used its
    // number too.
    const int h1 = sys->Start2DSimple(tone, 3);
    const int h2 = sys->Start2DSimple(beep, 3);  // replaces the older sound of slot 3
    EXPECT_EQ(h1, 1);
    EXPECT_EQ(h2, 2);
    EXPECT_FALSE(sys->IsStillPlaying(h1));
    EXPECT_TRUE(sys->IsStillPlaying(h2));
    // Slot 0 stands for no slot: the second start does not end the first, unlike the two in slot
    // 3.
    const int h3 = sys->Start2DSimple(tone, 0);
    const int h4 = sys->Start2DSimple(tone, 0);
    EXPECT_TRUE(sys->IsStillPlaying(h3));
    EXPECT_TRUE(sys->IsStillPlaying(h4));

    int rate = 0;
    float volume = 0, pan = 0;
    // The settings passed here are the not-set values of rate, volume and pan. They are read back
    // as given, not as the rate or volume the sound really plays with.
    const int h5 = sys->Start2DWithSettings(tone, 0, -1, -1.0f, -2.0f);
    sys->Read2DState(h5, rate, volume, pan);
    EXPECT_EQ(rate, -1);
    EXPECT_EQ(volume, -1.0f);
    EXPECT_EQ(pan, -2.0f);
    // An unknown handle writes zeros. The volume was -1 from the read before, so the check sees
    // that it was really overwritten.
    sys->Read2DState(12345, rate, volume, pan);
    EXPECT_EQ(volume, 0.0f);

    // Menu sounds survive HaltAll.
    beep->SetHaltProtection(true);
    sys->HaltAll();
    EXPECT_FALSE(sys->IsStillPlaying(h3));
    EXPECT_TRUE(sys->IsStillPlaying(h2));
    // Protection holds only against halting everything; a halt by handle still ends the sound.
    sys->Halt(h2);
    EXPECT_FALSE(sys->IsStillPlaying(h2));

    // No voice to be had: -1.
    sys->HaltAll();
    // With no voices allowed the start fails with -1, which differs from the 0 returned when there
    // was no effect to play.
    plat::sound::SetVoiceLimit(0);
    EXPECT_EQ(sys->Start2DSimple(tone, 0), -1);
    tone->Release();
    beep->Release();
}

TEST_F(SoundSystemTest, ThreeDAndAmbientStarts) {
    zCSndFX_MSS* tone = Fx("TONE.WAV");
    zCSndFX_MSS* stereo = Fx("STEREO.WAV");
    zCVob* emitter = new zCVob;
    emitter->SetWorldPos(zVECTOR3(100, 0, 0));
    // The stereo file is refused with 0, the same answer as for a start without an effect, and no
    // handle is used.
    EXPECT_EQ(sys->PlaySound3D(stereo, emitter, 0, nullptr), 0);  // only mono in 3D

    // Beyond its radius: a handle but no voice until the listener comes near.
    zTSound3DState far;
    // The emitter is 100 away and the radius 50, so the start is out of reach. The record is kept
    // without a voice, shown by sample3D being -1.
    far.radius = 50.0f;
    const int h = sys->PlaySound3D(tone, emitter, 0, &far);
    ASSERT_GT(h, 0);
    zTPlayingSound* rec = sys->FindPlayingSoundRecord(h);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->sample3D, -1);
    EXPECT_FALSE(rec->IsPlaying());
    far.radius = 1000.0f;
    // A new frame is needed first, because the start itself counted as the update of the current
    // one. The wider radius then brings the emitter into reach and the update finds it a voice.
    Frame(10);
    EXPECT_TRUE(sys->Update3D(h, &far));
    EXPECT_FALSE(sys->Update3D(h, &far));  // once per frame
    EXPECT_GE(rec->sample3D, 0);
    EXPECT_TRUE(rec->IsPlaying());

    zTSound3DState read;
    EXPECT_TRUE(sys->Read3DState(h, &read));
    EXPECT_EQ(read.radius, 1000.0f);
    EXPECT_EQ(read.coneAngle, 360.0f);
    // Here the state is reset on an unknown handle: the radius read before was 1000 and must now
    // be -1.
    EXPECT_FALSE(sys->Read3DState(9999, &read));
    EXPECT_EQ(read.radius, -1.0f);
    EXPECT_EQ(read.pitchOffset, zTSound3DState::kNoPitchOffset);

    // Volumes above 1 and -1 both mean 1.
    zTSound3DState loud;
    loud.volume = 1.5f;
    const int h2 = sys->PlaySound3D(tone, emitter, 0, &loud);
    EXPECT_TRUE(sys->Read3DState(h2, &read));
    EXPECT_EQ(read.volume, 1.0f);

    // Ambient starts of one vob replace each other by slot; 3D starts never.
    zTSound3DState amb;
    // Only the flag in the state makes a start ambient. The slot is 2 for all four starts below,
    // so the flag is the only thing that differs between the replaced and the kept ones.
    amb.isAmbient3D = 1;
    const int a1 = sys->PlaySound3D(tone, emitter, 2, &amb);
    const int a2 = sys->PlaySound3D(tone, emitter, 2, &amb);
    EXPECT_FALSE(sys->IsStillPlaying(a1));
    EXPECT_TRUE(sys->IsStillPlaying(a2));
    const int b1 = sys->PlaySound3D(tone, emitter, 2, nullptr);
    const int b2 = sys->PlaySound3D(tone, emitter, 2, nullptr);
    EXPECT_TRUE(sys->IsStillPlaying(b1));
    EXPECT_TRUE(sys->IsStillPlaying(b2));
    EXPECT_TRUE(sys->Read3DState(a2, &read));
    EXPECT_EQ(read.isAmbient3D, 1);

    sys->HaltAll();
    emitter->Release();
    tone->Release();
    stereo->Release();
}

// A sound is updated once per frame of the listener's world, whatever the
// sound-update switch says; an ambient voice gets its volume factor twice.
TEST_F(SoundSystemTest, UpdatesFollowTheFramesOfTheListenersWorld) {
    zCSoundFX* wind = sys->CreateSoundFromScript("WIND");
    ASSERT_NE(wind, nullptr);
    zCVob* emitter = new zCVob;
    emitter->SetWorldPos(zVECTOR3(100, 0, 0));
    zTSound3DState s;
    s.radius = 1000.0f;
    const int h = sys->PlaySound3D(wind, emitter, 0, &s);
    ASSERT_GT(h, 0);
    EXPECT_FALSE(sys->Update3D(h, &s));  // the start was this frame's update
    // Counting a frame in the world is enough to allow the next update; the sound system's own
    // UpdateFrame is not needed for it.
    world->CountUndrawnFrame();
    EXPECT_TRUE(sys->Update3D(h, &s));
    EXPECT_FALSE(sys->Update3D(h, &s));
    zSTRING reply;
    // The reply reads \"on\" when updates are off. The checks after it give the same answers as
    // before, so the switch does not reach Update3D.
    ASSERT_EQ(zCSndSys_MSS::EvalConsoleCommand("TOGGLE SOUNDUPDATE", reply), 1);
    EXPECT_EQ(reply, "no sound update on");
    Frame(10);
    EXPECT_TRUE(sys->Update3D(h, &s));
    EXPECT_FALSE(sys->Update3D(h, &s));
    ASSERT_EQ(zCSndSys_MSS::EvalConsoleCommand("TOGGLE SOUNDUPDATE", reply), 1);
    // A listener outside any world updates nothing.
    world->DetachVob(listener);
    // The world's counter moves on here as well, so the refusal comes from the listener having no
    // world and not from a missing frame.
    Frame(10);
    EXPECT_FALSE(sys->Update3D(h, &s));
    // Put back because the rest of the test needs updates and TearDown detaches the listener from
    // this world.
    world->InsertVob(listener);
    sys->Halt(h);

    // At the listener, half the volume and a trace of obstruction (which
    // keeps the location damping out): the start plays at half gain, the
    // next update at a quarter.
    emitter->SetWorldPos(zVECTOR3(0, 0, 0));
    zTSound3DState amb;
    amb.isAmbient3D = 1;
    amb.volume = 0.5f;
    amb.obstruction = 0.01f;
    const int a = sys->PlaySound3D(wind, emitter, 0, &amb);
    ASSERT_GT(a, 0);
    // Leaves out the first 20 ms, so that the change of volume does not fall into the 100 ms
    // measured. WIND loops, so the sound does not run out between two measurements.
    const auto energy = [&] {
        RenderMs(20);
        const auto [l, r] = RenderMs(100);
        return l + r;
    };
    const double started = energy();
    ASSERT_GT(started, 0.0);
    Frame(10);
    ASSERT_TRUE(sys->Update3D(a, &amb));
    const double updated = energy();
    // Energy goes with the square of the gain: from a half to a quarter it falls to (0.25 / 0.5)
    // squared, which is 0.25.
    EXPECT_NEAR(updated / started, 0.25, 0.05);

    sys->HaltAll();
    emitter->Release();
    wind->Release();
}

// The volume is full up to 0.3 of the radius and zero from the radius on. Between them the value
// fits 0.3 / d times a linear fade: at 0.65 that is 0.3 / 0.65 x 0.35 / 0.7, or about 0.23.
TEST_F(SoundSystemTest, DistanceVolumeFollowsTheRadius) {
    zCSndFX_MSS* tone = Fx("TONE.WAV");
    zCVob* emitter = new zCVob;
    zTSound3DState s;
    s.radius = 1000.0f;
    const int h = sys->PlaySound3D(tone, emitter, 0, &s);
    zTPlayingSound* rec = sys->FindPlayingSoundRecord(h);
    ASSERT_NE(rec, nullptr);
    struct Case {
        float x;
        float expected;
    } cases[] = {{0, 1.0f}, {300, 1.0f}, {650, 0.15f / 0.65f}, {1000, 0.0f}, {1200, 0.0f}};
    for (const Case& c : cases) {
        // Along one axis the approximate distance is 15/16 of the offset.
        emitter->SetWorldPos(zVECTOR3(c.x * 16.0f / 15.0f, 0, 0));
        EXPECT_NEAR(rec->GetDistanceVolume(), c.expected, 0.01f) << c.x;
    }
    // The longest axis counts 15/16 and the next 3/8: 16 gives 15 and 8 gives 3. The sum of 18 is
    // close to the true 17.9 without a square root.
    EXPECT_FLOAT_EQ(zSoundApproxDistance(zVECTOR3(0, 0, 0), zVECTOR3(16, 8, 0)), 15.0f + 3.0f);
    sys->HaltAll();
    emitter->Release();
    tone->Release();
}

TEST_F(SoundSystemTest, PitchVarianceStaysInItsRange) {
    zCSoundFX* wobble = sys->CreateSoundFromScript("WOBBLE");
    ASSERT_NE(wobble, nullptr);
    // The start values lie outside what a rate can be here, so the first sound sets both.
    int lo = 1 << 30, hi = 0;
    for (int i = 0; i < 200; ++i) {
        const int h = sys->Start2DSimple(wobble, 0);
        const zTPlayingSound* rec = sys->FindPlayingSoundRecord(h);
        ASSERT_NE(rec, nullptr);
        lo = std::min(lo, rec->rate);
        hi = std::max(hi, rec->rate);
        // Ends the sound before the next start, so 200 starts do not compete for the 16 channels
        // of the configuration.
        sys->Halt(h);
    }
    // A PITCHVAR of 2 means two semitones either way: 22050 x 2^(-2/12) is about 19644 and 22050 x
    // 2^(2/12) about 24750. The narrower bounds below show that the values really spread and do
    // not stay near the middle.
    EXPECT_GE(lo, 19644);
    EXPECT_LE(hi, 24750);
    EXPECT_LT(lo, 20500);
    EXPECT_GT(hi, 23800);
    wobble->Release();
}

TEST_F(SoundSystemTest, MissingAndDamagedWavesPlayTheDefault) {
    testsupport::LogCapture log;
    // GHOST names a file that does not exist, BROKEN one that exists but cannot be decoded. Both
    // end up with the default wave and can be started.
    for (const char* name : {"GHOST", "BROKEN"}) {
        zCSndFX_MSS* fx = dynamic_cast<zCSndFX_MSS*>(sys->CreateSoundFromScript(name));
        ASSERT_NE(fx, nullptr);
        EXPECT_NEAR(fx->GetLengthMs(), 120.0f, 1.0f) << name;  // DEFAULT.WAV
        EXPECT_GT(sys->Start2DSimple(fx, 0), 0);
        sys->HaltAll();
        fx->Release();
    }
    // The effect was asked for its length and then played, yet the failure is logged once, so the
    // file is not tried again at the start.
    EXPECT_EQ(log.Count("could not open file: BROKEN.WAV"), 1);
}

TEST_F(SoundSystemTest, LoopbackRendersWhatPlays) {
    zCSndFX_MSS* tone = Fx("TONE.WAV");
    // A 3D sound to the listener's right is louder on the right.
    zCVob* emitter = new zCVob;
    // The listener stands at the origin unturned, so positive x is its right side.
    emitter->SetWorldPos(zVECTOR3(200, 0, 0));
    const int h3 = sys->PlaySound3D(tone, emitter, 0, nullptr);
    ASSERT_GT(h3, 0);
    const auto [l, r] = RenderMs(100);
    EXPECT_GT(r, l * 2.0);
    sys->Halt(h3);

    // A one-shot sound is done after its length; a looping one goes on.
    const int once = sys->Start2DSimple(tone, 0);
    zCSoundFX* wind = sys->CreateSoundFromScript("WIND");
    const int loop = sys->Start2DSimple(wind, 0);
    // The order matters: rendering carries the 250 ms tone past its end, and the frame after it
    // lets the system drop the finished sound.
    RenderMs(400);
    Frame(400);
    EXPECT_FALSE(sys->IsStillPlaying(once));
    EXPECT_TRUE(sys->IsStillPlaying(loop));
    // 700 ms have now been rendered of a 250 ms wave, so the looping sound has gone round more
    // than twice.
    RenderMs(300);
    Frame(300);
    EXPECT_TRUE(sys->IsStillPlaying(loop));
    sys->Halt(loop);

    // A room with reverb leaves a tail after the sound has ended.
    auto tail = [&](int preset) {
        sys->SelectRoomType(preset, 1.0f);
        const int h = sys->Start2DSimple(tone, 0);
        // 260 ms take in the whole 250 ms tone, so the 200 ms measured next hold only what the
        // room adds. The long render at the end keeps one room's tail out of the next measurement.
        RenderMs(260);
        const double t = RenderMs(200).first;
        sys->Halt(h);
        RenderMs(3000);  // let the room die away
        return t;
    };
    const double dry = tail(0);
    const double hall = tail(7);  // concert hall
    EXPECT_EQ(sys->GetRoomType(), 7);
    // The small added amount keeps the check meaningful if the dry tail is exactly zero: the hall
    // must then still be audibly above nothing.
    EXPECT_GT(hall, dry * 10.0 + 1e-6);
    wind->Release();
    emitter->Release();
    tone->Release();
}

TEST_F(SoundSystemTest, StartUpSettings) {
    EXPECT_EQ(sys->GetProviderIndex(), 0);
    EXPECT_EQ(sys->GetProviderName(), "Miles Fast 2D Positional Audio");
    EXPECT_EQ(sys->CountProviders(), 3);
    ASSERT_NE(sys->DescribeProvider(2), nullptr);
    // Three providers are listed, numbered from 0, so 2 is the last and 5 gives null.
    EXPECT_EQ(*sys->DescribeProvider(2), "EAX 2");
    EXPECT_EQ(sys->DescribeProvider(5), nullptr);
    EXPECT_EQ(sys->GetOutputRate(), 22050);
    EXPECT_EQ(sys->GetRoomType(), 0);
    EXPECT_EQ(sys->GetRoomWeight(), 0.0f);
    // The weight is halved unless the provider is the EAX one.
    sys->SelectRoomType(2, 0.6f);
    // Provider 0 is in use and not the EAX one, so 0.6 becomes 0.3.
    EXPECT_FLOAT_EQ(sys->GetRoomWeight(), 0.3f);
    // Room 0 means no reverb, so its weight is 0 whatever is asked for.
    sys->SelectRoomType(0, 0.6f);
    EXPECT_EQ(sys->GetRoomWeight(), 0.0f);
    sys->SelectSpeakerLayout(3);
    EXPECT_EQ(sys->GetSpeakerLayout(), 3);
}

}  // namespace

namespace {

// A crash report first shuts the output down and clears the global.
TEST_F(SoundSystemTest, EmergencyShutdownClearsTheGlobal) {
    // A sound is started first, so the shutdown has to cope with a voice in use.
    zCSndFX_MSS* tone = Fx("TONE.WAV");
    EXPECT_GT(sys->Start2DSimple(tone, 0), 0);
    tone->Release();
    // Runs the callbacks that a crash report would run, without a crash, so their effect on the
    // sound system can be checked here.
    RunCrashCallbacks();
    EXPECT_EQ(g_soundSystem, nullptr);
    EXPECT_EQ(zCSndSys_MSS::GetActive(), nullptr);
    EXPECT_FALSE(plat::sound::IsOpen());
    sys = new zCSndSys_MSS;  // for TearDown
    ASSERT_TRUE(sys->IsOutputOpen());
}

}  // namespace

namespace {

TEST_F(SoundSystemTest, ConsoleCommands) {
    zCSndFX_MSS* tone = Fx("TONE.WAV");
    // The wave has to be in memory before the first command asks how much is used: 5512 frames of
    // 2 bytes are 11024.
    tone->LoadData();
    struct Case {
        const char* line;
        const char* reply;
    } cases[] = {
        {"soundstat", "sound Mem Used: 11024"},  // 250 ms of 16-bit mono at 22050 Hz
        {"TOGGLE SOUNDUPDATE", "no sound update on"},
        {"TOGGLE SOUNDUPDATE", "no sound update off"},
        {"toggle soundinfo", "sound debug messages enabled"},
        {"ZTOGGLE SHOWSOUNDS", "sound cache messages enabled"},
        {"ZTOGGLE SHOWSOUNDS", "sound cache messages disabled"},
    };
    // The cases run in order and share the switches, so a second toggle gives the opposite reply.
    // A result of 1 means the command was handled, and the spelling in capitals or small letters
    // makes no difference.
    for (const Case& c : cases) {
        zSTRING reply;
        EXPECT_EQ(zCSndSys_MSS::EvalConsoleCommand(c.line, reply), 1) << c.line;
        EXPECT_EQ(reply, c.reply) << c.line;
    }
    zSTRING reply;
    // 0 leaves the line to other handlers: an edit without a name, and a command that is not about
    // sounds.
    EXPECT_EQ(zCSndSys_MSS::EvalConsoleCommand("EDIT SOUND", reply), 0);
    EXPECT_EQ(zCSndSys_MSS::EvalConsoleCommand("PLAY THEME X", reply), 0);

    // With the update off, finished sounds are kept and effects stay locked.
    const int h = sys->Start2DSimple(tone, 0);
    // Set directly on the system and not by the console. The 400 ms rendered next take the 250 ms
    // tone past its end, so the sound counts as playing only because no update has removed it.
    sys->updateOff = true;
    RenderMs(400);
    Frame(400);
    EXPECT_TRUE(sys->IsStillPlaying(h));
    EXPECT_EQ(tone->GetCacheLocked(), 1);
    // With updates on again, the first frame removes the finished sound; the effect's lock is
    // still held until the next one.
    sys->updateOff = false;
    Frame(10);
    EXPECT_FALSE(sys->IsStillPlaying(h));
    Frame(10);  // the lock goes one frame after the last sound of the effect
    EXPECT_EQ(tone->GetCacheLocked(), 0);
    tone->ReleaseData();
    tone->Release();
}

}  // namespace

namespace {

TEST_F(SoundSystemTest, TheSoundDisplayListsWhatPlaysAndComesAndGoesWithTheListenersWorld) {
    // The world may have callbacks of its own, so the test compares against the count before and
    // not against a fixed number.
    const int callbacks = world->GetNumFrameCallbacks();
    zSTRING reply;
    ASSERT_EQ(zCSndSys_MSS::EvalConsoleCommand("ZTOGGLE SHOWSOUNDS", reply), 1);
    EXPECT_EQ(world->GetNumFrameCallbacks(), callbacks + 1);

    zCSoundFX* hit = sys->CreateSoundFromScript("WIND");
    ASSERT_NE(hit, nullptr);
    const int h = sys->Start2DSimple(hit, 0);
    ASSERT_TRUE(sys->IsStillPlaying(h));
    // WIND loops, so it is still there when the display is put together. The display has one line
    // for the sound, followed by three totals at fixed heights.
    const std::vector<zTSndDebugLine> lines = zSndDebugComposeDisplay(*sys);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].y, 0);
    // A plain 2D start is shown as ambient and counted among the ambient sounds below, under the
    // name of its file and not of its instance.
    EXPECT_EQ(lines[0].text, "TONE.WAV (AMBIENT), vol: 127\n");
    EXPECT_EQ(lines[1].y, 7000);
    EXPECT_EQ(lines[1].text, "num 3d: 0\n");
    EXPECT_EQ(lines[2].y, 7300);
    EXPECT_EQ(lines[2].text, "num ambient: 1\n");
    EXPECT_EQ(lines[3].y, 7600);
    // The figure is read from the wave cache, since it depends on what is loaded at that moment.
    EXPECT_EQ(lines[3].text, "mem: " + zSTRING(static_cast<int>(zCWaveCache::Instance().waveMemory)) + "\n");

    // Twice: the world holds no display any more.
    ASSERT_EQ(zCSndSys_MSS::EvalConsoleCommand("ztoggle showsounds", reply), 1);
    EXPECT_EQ(world->GetNumFrameCallbacks(), callbacks);
    sys->HaltAll();
    hit->Release();
}

TEST_F(SoundSystemTest, TheSoundEditorRetunesThePlayingSoundsOfItsInstanceAtOnce) {
    zCSoundFX* wind = sys->CreateSoundFromScript("WIND");
    ASSERT_NE(wind, nullptr);
    const int h = sys->Start2DSimple(wind, 0);
    zTPlayingSound* rec = sys->FindPlayingSoundRecord(h);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->volume, 127);

    zSTRING reply;
    // The main console is shown first, so the check below can tell that opening the editor hides
    // it.
    zCConsole::mainConsole.Show();
    ASSERT_EQ(zCSndSys_MSS::EvalConsoleCommand("edit sound WIND", reply), 1);
    EXPECT_FALSE(zCConsole::mainConsole.IsShown());
    zCConsole* editor = zSndDebugGetSoundEditor();
    ASSERT_NE(editor, nullptr);
    // The editor works on a symbol of the same parser the effects were made from, found by its
    // index.
    EXPECT_EQ(editor->GetEditedSymbol(), parser->FindSymbolIndex("WIND"));
    // The editor fills a variant of its own from the instance, and a change goes there first and
    // then to the sounds playing that instance.
    zTSfxVariant& scratch = zSndDebugGetScratchVariant();
    EXPECT_EQ(scratch.GetFile(), "TONE.WAV");
    EXPECT_EQ(scratch.instanceName, "WIND");

    // A new volume through the editor's variable: the playing sound follows.
    editor->SetVariable("VOL = 50");
    EXPECT_EQ(scratch.GetVolume(), 50);
    // The record follows at once, with no frame in between, and the sound keeps its handle.
    EXPECT_EQ(rec->volume, 50);
    EXPECT_TRUE(sys->IsStillPlaying(h));
    // The loop block is not the editor's to change.
    editor->SetVariable("LOOPENDOFFSET = 100");
    // The loop end keeps its script value of -1, and the volume of 50 from the edit before is not
    // lost.
    EXPECT_EQ(rec->variant->GetLoopEnd(), -1);
    EXPECT_EQ(rec->volume, 50);
    // A new file: the sound plays the new samples from the start.
    editor->SetVariable("FILE = beep8.wav");
    // The name is given without quotes in small letters and kept in capitals, like the names of
    // the waves in the cache.
    EXPECT_EQ(rec->variant->GetFile(), "BEEP8.WAV");
    ASSERT_NE(rec->variant->wave, nullptr);
    EXPECT_EQ(rec->variant->wave->name, "BEEP8.WAV");

    // The preferences editor writes into the configuration record.
    ASSERT_EQ(zCSndSys_MSS::EvalConsoleCommand("EDIT SOUNDSYSPREFS", reply), 1);
    zCConsole* prefs = zSndDebugGetPrefsEditor();
    ASSERT_NE(prefs, nullptr);
    prefs->SetVariable("NUMSFXCHANNELS = 24");
    // The value is seen in the configuration at once. Only the record is checked here, not the
    // number of voices.
    EXPECT_EQ(sys->GetConfig().numChannels, 24);

    // Without a name the command is left to other handlers.
    EXPECT_EQ(zCSndSys_MSS::EvalConsoleCommand("EDIT SOUND", reply), 0);
    sys->HaltAll();
    wind->Release();
}

// An edit applied to playing 3D and ambient sounds keeps them as loud as
// their distance lets them be.
TEST_F(SoundSystemTest, AnEditKeepsTheDistanceOfThreeDAndAmbientSounds) {
    zCSoundFX* wind = sys->CreateSoundFromScript("WIND");
    ASSERT_NE(wind, nullptr);
    zCVob* emitter = new zCVob;
    // The approximate distance is 15/16 of an offset along one axis, so the factor of 16/15 makes
    // it exactly 650.
    emitter->SetWorldPos(zVECTOR3(650.0f * 16.0f / 15.0f, 0, 0));  // 0.65 of the radius
    zTSound3DState s;
    s.radius = 1000.0f;
    zSTRING reply;
    ASSERT_EQ(zCSndSys_MSS::EvalConsoleCommand("EDIT SOUND WIND", reply), 1);
    zCConsole* editor = zSndDebugGetSoundEditor();
    ASSERT_NE(editor, nullptr);

    const int h = sys->PlaySound3D(wind, emitter, 0, &s);
    ASSERT_GT(h, 0);
    // Skips the first 20 ms as the sound settles after a start or an edit, then measures both
    // channels together.
    const auto energy = [&] {
        RenderMs(20);
        const auto [l, r] = RenderMs(100);
        return l + r;
    };
    const double before = energy();
    ASSERT_GT(before, 0.0);
    // 127 is the volume WIND already has, so the edit goes through the whole path of applying it
    // but must change nothing. An edit that forgot the distance would make the sound clearly
    // louder.
    editor->SetVariable("VOL = 127");
    const double after = energy();
    EXPECT_NEAR(after / before, 1.0, 0.2);
    sys->Halt(h);

    s.isAmbient3D = 1;
    const int a = sys->PlaySound3D(wind, emitter, 1, &s);
    zTPlayingSound* rec = sys->FindPlayingSoundRecord(a);
    ASSERT_NE(rec, nullptr);
    // For an ambient sound the distance goes into the record's volume: about 0.23 x 127 gives 29
    // after the fraction is dropped.
    const int distanceVolume = static_cast<int>(rec->GetDistanceVolume() * 127.0f);
    EXPECT_NEAR(distanceVolume, 29, 1);
    EXPECT_EQ(rec->volume, distanceVolume);
    editor->SetVariable("VOL = 127");
    // The same edit must lead to 29 again and not to the full 127 of the instance.
    EXPECT_EQ(rec->volume, distanceVolume);

    sys->HaltAll();
    emitter->Release();
    wind->Release();
}

}  // namespace
