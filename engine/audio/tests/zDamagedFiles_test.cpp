// Every loader of a file format, given a damaged file by name: whatever it
// logs as a Fault, a Warning or a Fatal names the file, so a user who reads
// the log knows which file to replace. The test lives with the sound system,
// the highest of the loaders, so that one table reaches all of them.
#include "engine/audio/tests/zAudioAccess_testsupport.h"
#include "engine/audio/zMusic_DM.h"
#include "engine/audio/zSndMSS.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zResource.h"
#include "engine/mesh/tests/zFileASC_testsupport.h"
#include "engine/mesh/tests/zModelFiles_testsupport.h"
#include "engine/mesh/zFileASC.h"
#include "engine/mesh/zMesh.h"
#include "engine/mesh/zModelProto.h"
#include "engine/mesh/zProgMesh.h"
#include "engine/render/zRndD3D.h"
#include "engine/render/zTexConvert.h"
#include "engine/render/zTexFile.h"
#include "engine/script/zParser.h"
#include "engine/ui/zFont.h"
#include "engine/world/zWorld.h"
#include "platform/sound/sound.h"
#include "tests/support/fatal_testsupport.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Fixture that joins the model tests' file tree with a renderer, a resource manager and a sound
// output without hardware. The globals point at members of the fixture, so TearDown clears them
// before those members are destroyed.
class DamagedFilesTest : public modeltest::ModelFilesTest {
protected:
    void SetUp() override {
        // The base class comes first, since the cases write into the tree it sets up; TearDown
        // runs in the opposite order.
        ModelFilesTest::SetUp();
        zrenderer = &renderer;
        zCModelPrototype::s_ascAniLoader = &zModelLoadAscAni;
        // Loading without a thread keeps a loader's messages inside the case that caused them,
        // where the log capture is listening.
        resources.SetThreading(0);
        zresMan = &resources;
        zCSndSys_MSSTestAccess::SetLoopbackOutput(true);
        // Script sources are to be compiled anew. This is a static switch, so TearDown turns it
        // off again for other tests.
        zCScriptParser::SetReparse(true);
    }
    void TearDown() override {
        zCScriptParser::SetReparse(false);
        zresMan = nullptr;
        zrenderer = nullptr;
        ModelFilesTest::TearDown();
    }
    // Rounds down, so 41 bytes leave 20, and an empty input stays empty.
    std::string Half(const std::string& bytes) const { return bytes.substr(0, bytes.size() / 2); }
    std::string Cut(const std::vector<uint8_t>& bytes) const { return Half(std::string(bytes.begin(), bytes.end())); }
    zCRnd_D3D renderer;
    zCResourceManager resources;
};

// The script classes of the sound and music systems, at the sizes the
// engine reads.
const char* const kSoundClasses =
    "CLASS C_SFX { VAR STRING FILE; VAR FLOAT PITCHOFF; VAR FLOAT PITCHVAR; VAR INT VOL; VAR INT LOOP;\n"
    "  VAR INT LOOPSTARTOFFSET; VAR INT LOOPENDOFFSET; VAR FLOAT REVERBLEVEL; VAR STRING PFXNAME; };\n"
    "CLASS C_SNDSYS_CFG { VAR FLOAT VOLUME; VAR INT BITRESOLUTION; VAR INT SAMPLERATE; VAR INT USESTEREO;\n"
    "  VAR INT NUMSFXCHANNELS; VAR STRING USED3DPROVIDERNAME; };\n";
const char* const kMusicClasses =
    "CLASS C_MUSICSYS_CFG { VAR FLOAT VOLUME; VAR INT BITRES; VAR INT GLOBALREVERBENABLED; VAR INT SAMPLERATE;\n"
    "  VAR INT NUMCHANNELS; VAR INT REVERBBUFFERSIZE; };\n"
    "CLASS C_MUSICTHEME { VAR STRING FILE; VAR FLOAT VOL; VAR INT LOOP; VAR FLOAT REVERBMIX; VAR FLOAT REVERBTIME;\n"
    "  VAR INT TRANSTYPE; VAR INT TRANSSUBTYPE; };\n"
    "CLASS C_MUSICJINGLE { VAR STRING NAME; VAR INT LOOP; VAR FLOAT VOL; VAR INT TRANSSUBTYPE; };\n";

// A mono wave of 2205 samples at 22050 Hz, a tenth of a second. Only the header's depth is
// patched: Wave(16) leaves the file intact, while Wave(7) claims a depth that the 16-bit data does
// not have.
std::string Wave(int bits) {
    std::vector<int16_t> samples(2205, 1000);
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(plat::sound::EncodeWave(samples.data(), static_cast<uint32_t>(samples.size()), 1, 22050,
                                        plat::sound::WaveEncoding::Pcm16, bytes));
    bytes[34] = static_cast<uint8_t>(bits);  // the format block's bits per sample
    return std::string(bytes.begin(), bytes.end());
}

// A sound effect read from its file as the game plays it.
void PlayWave(const char* name) {
    // The sound system is built anew for each call and takes whatever script parser is preset at
    // that time. The effect is released before the system leaves scope.
    zCSndSys_MSS sound;
    zCSoundFX* fx = sound.CreateSoundFromFile(name);
    ASSERT_NE(fx, nullptr);
    // Creating the effect must succeed even for a damaged file; LoadData makes sure that its
    // samples are asked for.
    fx->LoadData();
    fx->Release();
}

// An archive of a few entries as the factory writes it into the tree's
// "Data/Saves" (root: the tree's host folder).
std::string ArchiveBytes(int mode, const disktest::stdfs::path& root) {
    // Both modes write to the same WHOLE.ARC, so a later call replaces the earlier file; callers
    // keep the returned bytes instead. If the archive cannot be opened, the failure is recorded
    // and the result is empty.
    zCArchiver* arc = zarcFactory.OpenWriteFile("\\DATA\\SAVES\\WHOLE.ARC", mode, 0, 0);
    EXPECT_NE(arc, nullptr);
    if (!arc) return {};
    for (int i = 0; i < 40; ++i) {
        arc->WriteInt(("count" + std::to_string(i)).c_str(), i * 1000);
        arc->WriteString(("name" + std::to_string(i)).c_str(), "entry number " + zSTRING(i));
    }
    // The archive is closed before the file is read back, so that the bytes on disk are complete.
    arc->Close();
    arc->Release();
    return disktest::Slurp(root / "Data" / "Saves" / "WHOLE.ARC");
}

// Reads the entries in the order and under the names ArchiveBytes wrote them, so a halved archive
// runs out on the way. A null archive is a valid outcome, as the damage may already be noticed on
// opening.
void ReadArchive(const char* name) {
    zCArchiver* arc = zarcFactory.OpenReadFile(zSTRING("\\DATA\\SAVES\\") + name);
    if (!arc) return;
    for (int i = 0; i < 40; ++i) {
        arc->ReadInt(("count" + std::to_string(i)).c_str());
        arc->ReadString(("name" + std::to_string(i)).c_str());
    }
    arc->Close();
    arc->Release();
}

// Loaders may return null or a partly usable object for a damaged file; either is accepted here,
// as the test judges only the log.
template <class T>
void Drop(T* object) {
    if (object) object->Release();
}
// For a model prototype this plain function wins over the template, so the reference is given back
// through DropReference instead of Release.
void Drop(zCModelPrototype* proto) {
    if (proto) proto->DropReference();
}

}  // namespace

// Prepares intact files and scripts, lists one damaged file per loader in a table, then writes and
// loads each in turn. A case passes if the loader reports something and each problem it reports
// names the file.
TEST_F(DamagedFilesTest, EveryFaultAndWarningOfALoaderNamesTheFile) {
    // Sound material for the cuts: files as the writers make them.
    std::vector<uint8_t> msh;
    zCMesh* quad = zCMesh::MakeQuad(true);
    quad->SaveMSH(msh);
    quad->Release();
    std::string worldBytes;
    {
        auto* world = new zCWorld;
        ASSERT_EQ(world->WriteWorldFile("WHOLE.VLK", 1, 0, 0), 1);
        world->Release();
        worldBytes = disktest::Slurp(root / "Data" / "Saves" / "WHOLE.VLK");
        // Guards the cut: half of a nearly empty file would not test a world that breaks off in
        // its content.
        ASSERT_GT(worldBytes.size(), 40u);
    }
    // The length is passed explicitly because the data starts with a zero byte; built from the
    // bare literal, the string would be empty.
    const std::string tgaHeader("\0\0\2\0\0\0\0\0\0\0\0\0\x40\0\x40\0\x18\0", 18);  // 64x64, no pixels
    // A readable image without the grid of a font: 32x32, 32 bits, all clear.
    const std::string blankImage =
        std::string("\0\0\2\0\0\0\0\0\0\0\0\0\x20\0\x20\0\x20\x08", 18) + std::string(32 * 32 * 4, '\0');
    // Two braces are opened and neither is closed, so the script ends in the middle of its
    // animation list.
    const std::string script =
        "Model (\"BROKEN\")\n{\n  aniEnum\n  {\n    ani (\"S_RUN\" 1 \"\" 0 0 M. \"X.ASC\" F 0 -1)\n";

    // A compiled script to cut.
    std::string compiledScript;
    {
        // The parser is only needed to produce the bytes; the compiled script is halved before it
        // reaches the table.
        zCScriptParser parser;
        ASSERT_EQ(parser.CompileSourceText("THINGS.D", std::string(kSoundClasses) + kMusicClasses), 0);
        std::vector<uint8_t> bytes;
        ASSERT_EQ(parser.WriteCompiledToMemory(bytes), 0);
        compiledScript = Cut(bytes);
    }
    const std::string binaryArchive = ArchiveBytes(zARC_MODE_BINARY, root);
    const std::string safeArchive = ArchiveBytes(zARC_MODE_BIN_SAFE, root);
    // The sound system reads its effects from a sound script, the music
    // system its themes from a script of its own.
    zCScriptParser soundScript;
    // The systems do not own a preset parser, so both scripts are locals that outlive the table
    // and its loop.
    ASSERT_EQ(soundScript.CompileSourceText("SOUND.D", kSoundClasses), 0);
    ASSERT_EQ(soundScript.LinkCode(), 0);
    disktest::Touch(root / "Data/Sound/DEFAULT.WAV", Wave(16));
    zCScriptParser musicScript;
    ASSERT_EQ(
        musicScript.CompileSourceText("MUSIC.D", std::string(kMusicClasses) +
                                                     "INSTANCE BROKEN (C_MUSICTHEME) { FILE = \"broken.sgt\"; };\n" +
                                                     "INSTANCE SHORT (C_MUSICTHEME) { FILE = \"short.wav\"; };\n"),
        0);
    ASSERT_EQ(musicScript.LinkCode(), 0);

    zCTexConGeneric exchange;
    // One row per loader: the file to write, the call that reads it, and the names a message may
    // use. Two names appear where a file is requested by one name but read under another, as
    // CUT.3DS is read from CUT.MSH.
    const struct Case {
        const char* loader;
        const char* path;  // below the root
        std::string bytes;
        std::function<void()> load;
        std::vector<std::string> names;  // what a message may call the file
    } cases[] = {
        {"world",
         "Data/Saves/CUT.VLK",
         Half(worldBytes),
         [] {
             // A cut world must be refused with 0, where the intact one was written with 1. The
             // world object is still valid after the refusal and has to be released.
             auto* world = new zCWorld;
             EXPECT_EQ(world->OpenWorldFile("CUT.VLK", 0), 0);
             world->Release();
         },
         {"CUT.VLK"}},
        {"mesh source",
         "Data/Meshes/BROKEN.3DS",
         std::string("MM\xff\xff\xff\x7f==\x10\0\0\0", 12),
         [] { Drop(zCMesh::LoadByName("BROKEN.3DS")); },
         {"BROKEN.3DS"}},
        {"compiled mesh",
         "Data/Meshes/_compiled/CUT.MSH",
         Cut(msh),
         [] { Drop(zCMesh::LoadByName("CUT.3DS")); },
         {"CUT.MSH", "CUT.3DS"}},
        {"progressive mesh",
         "Data/Meshes/_compiled/CUTPM.MRM",
         std::string("\0\xb1\2\0\0\0\5\0", 8),
         [] { Drop(zCProgMeshProto::LoadByName("CUTPM.3DS")); },
         {"CUTPM.MRM", "CUTPM.3DS"}},
        {"model script",
         "Data/Anims/BROKEN.MDS",
         script,
         [] { Drop(zCModelPrototype::LoadByName("BROKEN.MDS")); },
         {"BROKEN.MDS"}},
        {"model source",
         "Data/Anims/CUT.ASC",
         Half(asctest::TwoBoneModel()),
         [] { Drop(zCModelPrototype::LoadByName("CUT.ASC")); },
         {"CUT.ASC"}},
        {"texture",
         "Data/Tex/BROKEN.TGA",
         tgaHeader,
         [&] {
             auto* format = new zCTextureFileFormatTGA;
             EXPECT_FALSE(format->LoadByName("BROKEN.TGA", &exchange));
             format->Release();
         },
         {"BROKEN.TGA"}},
        {"compiled texture",
         "Data/Tex/_compiled/BROKEN-C.TEX",
         std::string("ZTEX\0\0\0\0\xff\xff", 10),
         [&] {
             auto* format = new zCTextureFileFormatInternal;
             EXPECT_FALSE(format->LoadByName("BROKEN-C.TEX", &exchange));
             format->Release();
         },
         {"BROKEN-C.TEX"}},
        {"font",
         "Data/Tex/BLANK.TGA",
         blankImage,
         [] {
             // The image itself loads; what fails is finding the characters in it, so the message
             // must come from the font.
             zCTextFont font;
             EXPECT_EQ(font.Load("BLANK.TGA"), 0);
         },
         {"BLANK.TGA", "BLANK.FNT"}},
        {"wave cut inside its header",
         "Data/Sound/CUT.WAV",
         Wave(16).substr(0, 30),
         [] { PlayWave("CUT.WAV"); },
         {"CUT.WAV"}},
        {"wave cut short after its header",
         "Data/Sound/SHORT.WAV",
         Wave(16).substr(0, 100),
         [] { PlayWave("SHORT.WAV"); },
         {"SHORT.WAV"}},
        {"wave of an unsupported depth", "Data/Sound/ODD.WAV", Wave(7), [] { PlayWave("ODD.WAV"); }, {"ODD.WAV"}},
        {"sound-effect definitions",
         "Data/Scripts/System/SFX.D",
         std::string(kSoundClasses).replace(std::string(kSoundClasses).find("VAR STRING PFXNAME; "), 20, "") +
             "INSTANCE STEP (C_SFX) { FILE = \"step.wav\"; };\n",
         [&] {
             // With no preset parser the system compiles its own from SFX.SRC, which lists the
             // SFX.D of this case. Its C_SFX lacks the PFXNAME field, so the class no longer has
             // the size the engine reads. Constructing the system is enough to trigger this.
             zCSndSys_MSSTestAccess::UseScriptParser(nullptr);
             { zCSndSys_MSS sound; }
             // The shared script goes back in for whatever case builds a sound system next.
             zCSndSys_MSSTestAccess::UseScriptParser(&soundScript);
         },
         {"SFX.D", "SFX.SRC"}},
        {"music file",
         "Data/Music/BROKEN.SGT",
         std::string("not a segment"),
         [&] {
             // The parser must be set before the music system is constructed. The inner block
             // destroys the system before the device it plays on is closed.
             zCMusicSys_DirectMusicTestAccess::UseScriptParser(&musicScript);
             plat::sound::DeviceConfig device;
             device.loopback = true;
             ASSERT_TRUE(plat::sound::Open(device));
             {
                 zCMusicSys_DirectMusic music;
                 EXPECT_EQ(music.LoadThemeByScript("BROKEN"), nullptr);
             }
             plat::sound::Close();
             zCMusicSys_DirectMusicTestAccess::UseScriptParser(nullptr);
         },
         {"BROKEN.SGT"}},
        {"music file cut short",
         "Data/Music/SHORT.WAV",
         Wave(16).substr(0, 100),
         [&] {
             zCMusicSys_DirectMusicTestAccess::UseScriptParser(&musicScript);
             plat::sound::DeviceConfig device;
             device.loopback = true;
             ASSERT_TRUE(plat::sound::Open(device));
             {
                 zCMusicSys_DirectMusic music;
                 // The first 100 bytes keep the header, so the file still looks like a wave and
                 // only its data is missing.
                 EXPECT_EQ(music.LoadThemeByScript("SHORT"), nullptr);
             }
             plat::sound::Close();
             zCMusicSys_DirectMusicTestAccess::UseScriptParser(nullptr);
         },
         {"SHORT.WAV"}},
        {"script source",
         "Data/Scripts/BAD.D",
         std::string("CLASS C_A { VAR INT X; };\n\nFUNC VOID F() { X = ; };\n"),
         [] {
             // BAD.D is given as a bare name, so the current directory has to be the script
             // folder.
             zoptions->ChangeDir(DIR_SCRIPTS);
             zCScriptParser parser;
             EXPECT_NE(parser.CompileOrLoad("BAD.D"), 0);
         },
         {"BAD.D"}},
        {"compiled script",
         "Data/Scripts/_compiled/CUT.DAT",
         compiledScript,
         [] {
             // With reparsing off the parser takes the compiled file instead of looking for a
             // source. The loop turns reparsing on again after the load.
             zCScriptParser::SetReparse(false);
             zCScriptParser parser;
             EXPECT_NE(parser.CompileOrLoad("CUT.DAT"), 0);
         },
         {"CUT.DAT"}},
        {"binary archive", "Data/Saves/CUT.BIN", Half(binaryArchive), [] { ReadArchive("CUT.BIN"); }, {"CUT.BIN"}},
        {"safe binary archive", "Data/Saves/CUT.SAF", Half(safeArchive), [] { ReadArchive("CUT.SAF"); }, {"CUT.SAF"}},
    };
    // The sound-effect definitions: the list of the sound system's script.
    disktest::Touch(root / "Data/Scripts/System/SFX.SRC", "SFX.D\n");
    // Set before the loop because each wave case constructs its own sound system, which picks the
    // parser up at that point.
    zCSndSys_MSSTestAccess::UseScriptParser(&soundScript);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loader);
        disktest::Touch(root / c.path, c.bytes);
        // Both helpers are new for each case, so the counts below hold only its own messages.
        // Fatal errors are caught so that a loader raising one does not end the whole run.
        testsupport::FatalCatcher fatals;
        testsupport::LogCapture log;
        c.load();
        zCScriptParser::SetReparse(true);
        // Without this check a loader that silently ignores the damage would pass, since an empty
        // log has no message that fails to name the file.
        EXPECT_GT(log.CountType(zERR_TYPE_FAULT) + log.CountType(zERR_TYPE_WARN) + log.CountType(zERR_TYPE_FATAL), 0)
            << "the damage goes unreported";
        // Comparing with an empty list, instead of testing for emptiness, makes a failure print
        // the offending messages.
        EXPECT_EQ(log.ProblemsNotNaming(c.names), std::vector<std::string>());
    }
    // The static pointer is cleared before soundScript is destroyed at the end of the test.
    zCSndSys_MSSTestAccess::UseScriptParser(nullptr);
}
