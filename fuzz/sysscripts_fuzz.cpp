// The engine's definition scripts from arbitrary script text: the text is
// the one source file of the particle-effect, sound-effect and music lists.
// Every particle effect is read with its key lists, the sound system reads
// its configuration and makes and loads every sound effect, the music system
// loads every theme and jingle; then all of it is dropped again.
#include "engine/audio/tests/zAudioAccess_testsupport.h"
#include "engine/audio/zMusic_DM.h"
#include "engine/audio/zSndMSS.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zResource.h"
#include "engine/script/zParser.h"
#include "engine/sky/zParticle.h"
#include "fuzz/tempfolder_testsupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

void IgnoreFatal() {}

void WriteHostFile(const std::string& path, const void* data, size_t size) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

// A short mono 16-bit wave for effects and themes that name "TONE.WAV".
void WriteTone(const std::string& path) {
    const uint32_t frames = 64, rate = 22050;
    std::vector<uint8_t> b;
    auto put = [&b](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    put(36 + frames * 2, 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(rate, 4);
    put(rate * 2, 4);
    put(2, 2);
    put(16, 2);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put(frames * 2, 4);
    for (uint32_t i = 0; i < frames; ++i) put(i * 997u, 2);
    WriteHostFile(path, b.data(), b.size());
}

std::string SetUp() {
    const std::string& dir = fuzzsupport::TempFolder("sysscripts");
    zerr.onFatal = &IgnoreFatal;
    std::filesystem::create_directories(dir + "/SYSTEM");
    const std::string list = "SYS.D\n";
    for (const char* name : {"PARTICLEFX.SRC", "SFX.SRC", "MUSIC.SRC"})
        WriteHostFile(dir + "/SYSTEM/" + name, list.data(), list.size());
    WriteTone(dir + "/TONE.WAV");
    zFILE::SetRootDirectory(zSTRING(dir));
    zCScriptParser::SetReparse(true);
    zCSndSys_MSSTestAccess::SetLoopbackOutput(true);
    auto* resources = new zCResourceManager;
    resources->SetThreading(0);
    zresMan = resources;
    return dir;
}

std::vector<zSTRING> InstancesOf(zCScriptParser& parser, const char* className) {
    std::vector<int> indexes;
    parser.CollectInstancesOfClass(className, indexes);
    std::vector<zSTRING> names;
    for (int index : indexes) names.push_back(parser.GetSymbolByIndex(index)->name);
    return names;
}

void Particles() {
    zCParticleFX::ParseEmitterScript();
    zCParticleFX::CleanupParticleSystem();
}

// The script read once more for the names the systems are asked for.
void SoundAndMusic(const uint8_t* data, size_t size) {
    zCScriptParser names(100);
    if (names.CompileSourceText("SYS.D", zSTRING(reinterpret_cast<const char*>(data), size)) != 0) return;
    {
        auto* sound = new zCSndSys_MSS;
        for (const zSTRING& name : InstancesOf(names, "C_SFX")) {
            zCSoundFX* fx = sound->CreateSoundFromScript(name);
            if (!fx) continue;
            fx->LoadData();
            fx->Release();
        }
        delete sound;
    }
    {
        auto* music = new zCMusicSys_DirectMusic;
        for (const zSTRING& name : InstancesOf(names, "C_MUSICTHEME")) {
            zCMusicTheme* theme = music->LoadThemeByScript(name);
            if (theme != music->CurrentTheme()) delete theme;
        }
        for (const zSTRING& name : InstancesOf(names, "C_MUSICJINGLE"))
            if (zCMusicJingle* jingle = music->LoadJingleByScript(name)) jingle->Release();
        delete music;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = SetUp();
    if (size > (1u << 16)) return 0;
    WriteHostFile(dir + "/SYSTEM/SYS.D", data, size);
    Particles();
    SoundAndMusic(data, size);
    return 0;
}
