// Mixing cost of the sound system: 64 looping 3D voices around a listener,
// updated every 20 ms frame and mixed by the loopback output, for 10 s of
// audio. The figure is the real-time factor (audio seconds per wall second),
// alone on one core, and the share of the time that the engine's own update
// takes beside the output's mixing.
#include "engine/audio/tests/zAudioAccess_testsupport.h"
#include "engine/audio/zSndMSS.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zResource.h"
#include "engine/foundation/zTimer.h"
#include "engine/script/zParser.h"
#include "engine/world/zVob.h"
#include "platform/sound/sound.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace stdfs = std::filesystem;

// At 20 ms a frame, 10 s make 10 * 1000 / 20 = 500 frames per iteration. A frame length that does
// not divide 10000 would be rounded down to fewer frames, while the result still counts the full
// 10 s.
constexpr int kVoices = 64;
constexpr int kFrameMs = 20;
constexpr int kSeconds = 10;

void MixVoices(benchmark::State& state) {
    const stdfs::path root = stdfs::temp_directory_path() / ("velkor-soundbench-" + std::to_string(::getpid()));
    stdfs::create_directories(root / "SOUND");
    {
        // One second at 22050 Hz holds exactly 330 whole cycles of the tone, so the loop's end
        // meets its start without a jump.
        std::vector<int16_t> tone(22050);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<int16_t>(10000.0 * std::sin(2.0 * 3.14159265 * 330.0 * static_cast<double>(i) / 22050.0));
        std::vector<uint8_t> bytes;
        plat::sound::EncodeWave(tone.data(), static_cast<uint32_t>(tone.size()), 1, 22050,
                                plat::sound::WaveEncoding::Pcm16, bytes);
        // The unnamed stream closes at the end of this statement, so the file is complete before
        // the sound system looks for it.
        std::ofstream(root / "SOUND" / "LOOP.WAV", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    zFILE::SetRootDirectory("C:\\BENCH", zSTRING(root.string()));
    zFILE::InitFileSystem();
    zCScriptParser parser;
    parser.CompileSourceText(
        "SFX.D",
        "CLASS C_SFX { VAR STRING FILE; VAR FLOAT PITCHOFF; VAR FLOAT PITCHVAR; VAR INT VOL; VAR INT LOOP;\n"
        " VAR INT LOOPSTARTOFFSET; VAR INT LOOPENDOFFSET; VAR FLOAT REVERBLEVEL; VAR STRING PFXNAME; };\n"
        "CLASS C_SNDSYS_CFG { VAR FLOAT VOLUME; VAR INT BITRESOLUTION; VAR INT SAMPLERATE; VAR INT USESTEREO;\n"
        " VAR INT NUMSFXCHANNELS; VAR STRING USED3DPROVIDERNAME; };\n"
        "INSTANCE SNDSYSCONFIG (C_SNDSYS_CFG) { VOLUME = 1.0; USESTEREO = 1; NUMSFXCHANNELS = 32; };\n"
        "INSTANCE HUM (C_SFX) { FILE = \"LOOP.WAV\"; VOL = 100; LOOP = 1; LOOPENDOFFSET = -1; REVERBLEVEL = 0.5; };\n");
    parser.LinkCode();
    zCResourceManager resources;
    resources.SetThreading(0);
    zresMan = &resources;
    zCSndSys_MSSTestAccess::SetLoopbackOutput(true);
    zCSndSys_MSSTestAccess::UseScriptParser(&parser);
    {
        // The inner scope destroys the sound system while the parser and the resource manager,
        // both locals of the outer scope, still exist.
        zCSndSys_MSS sys;
        zCVob* listener = new zCVob;
        sys.AttachListener(listener);
        sys.SelectRoomType(2, 1.0f);
        zCSoundFX* hum = sys.CreateSoundFromScript("HUM");
        std::vector<zCVob*> emitters;
        std::vector<int> handles;
        zTSound3DState s3d;
        // The emitters start 800 from the origin and drift 0.5 * 500 = 250 per iteration. After
        // three iterations none is farther than 1550, well inside this radius.
        s3d.radius = 5000.0f;
        for (int i = 0; i < kVoices; ++i) {
            zCVob* v = new zCVob;
            const float a = 6.2831853f * static_cast<float>(i) / kVoices;
            v->SetWorldPos(zVECTOR3(std::cos(a) * 800.0f, 0, std::sin(a) * 800.0f));
            emitters.push_back(v);
            handles.push_back(sys.PlaySound3D(hum, v, 0, &s3d));
        }
        // Multiplying before dividing keeps the precision: a rate of 44100 would give 44100 * 20 /
        // 1000 = 882 frames, and 1764 floats for two channels.
        const int frames = plat::sound::OutputRate() * kFrameMs / 1000;
        std::vector<float> buffer(static_cast<size_t>(frames) * 2);
        double updateSeconds = 0.0;
        double wallSeconds = 0.0;
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            for (int f = 0; f < kSeconds * 1000 / kFrameMs; ++f) {
                const auto u0 = std::chrono::steady_clock::now();
                // The clock is moved by hand before the update, so each pass counts as 20 ms
                // however fast the loop really runs.
                ztimer.frameMillisInt = kFrameMs;
                ztimer.totalMillis += kFrameMs;
                sys.UpdateFrame();
                for (size_t i = 0; i < emitters.size(); ++i) {
                    // Every emitter moves each frame, so Update3D has a new position to work from.
                    emitters[i]->SetWorldPos(emitters[i]->GetWorldPos() + zVECTOR3(0.5f, 0, 0));
                    sys.Update3D(handles[i], &s3d);
                }
                // This span covers the update and the emitter moves but stops before Render, whose
                // time enters only wallSeconds.
                updateSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - u0).count();
                plat::sound::Render(buffer.data(), frames);
                benchmark::DoNotOptimize(buffer.data());
            }
            wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        const double audio = static_cast<double>(kSeconds) * static_cast<double>(state.iterations());
        // Three iterations make 30 s of audio; mixed in 0.5 s of wall time, that gives a factor of
        // 60.
        state.counters["realtime_factor"] = audio / wallSeconds;
        state.counters["engine_update_share"] = updateSeconds / wallSeconds;
        // Read before HaltAll, while the voices are still held.
        state.counters["voices_playing"] = plat::sound::VoicesInUse();
        sys.HaltAll();
        for (zCVob* v : emitters) v->Release();
        hum->Release();
        listener->Release();
    }
    // Both globals point at locals of this function and must be cleared before it returns.
    zCSndSys_MSSTestAccess::UseScriptParser(nullptr);
    zresMan = nullptr;
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing.
    stdfs::remove_all(root, ec);
}
BENCHMARK(MixVoices)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
