#include "engine/startup/zEngine.h"

#include "engine/audio/zMusic.h"
#include "engine/audio/zSound.h"
#include "engine/camera/zAICamera.h"
#include "engine/camera/zCCSCamera.h"
#include "engine/foundation/zDiskArfs.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zFpu.h"
#include "engine/foundation/zMemory.h"
#include "engine/foundation/zObject.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zResource.h"
#include "engine/foundation/zTimer.h"
#include "engine/frame/zOptionStartup.h"
#include "engine/frame/zWinMain.h"
#include "engine/frame/zWinWindow.h"
#include "engine/render/zCamera.h"
#include "engine/render/zRenderDispatcher.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zTexture.h"
#include "engine/script/zParser.h"
#include "engine/sky/zParticle.h"
#include "engine/sky/zSkyOutdoor.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zWaveField.h"
#include "engine/ui/zConsole.h"
#include "engine/ui/zConsoleCommands.h"
#include "engine/ui/zFont.h"
#include "engine/ui/zInput_Win32.h"
#include "engine/ui/zMenu.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

int zengineRenderAllPortals = 0;
// The keyframed cameras' switches.
int& zengineTimeDemo = zCCSCamera::s_timeDemo;
int& zengineShowSplines = zCCSCamera::s_drawSplines;

namespace {

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Reads a number the way the option object stores one.
float EntryNumber(const zTIniEntry& entry) { return entry.currentValue.AsFloat(); }

// The console commands of the engine settings, registered in this order.
struct zTEngineSettingsCommand {
    const char* command;
    const char* help;
};
constexpr zTEngineSettingsCommand kSettingsCommands[] = {
    {"ZTOGGLE SHOWSPLINES", "Toggles camera splines "},
    {"ZTOGGLE TIMEDEMO", "Toggles a time demo with avg FPS Rate"},
    {"ZTOGGLE RENDERORDER", "Renders Sky last (possible better z buffer performance)"},
    {"ZTOGGLE ENVMAP", "Toggled rendering of environmental fx"},
    {"ZTOGGLE AMBIENTVOBS", "Toggles rendering of ambient vobs"},
    {"ZTOGGLE AMBIENTPFX", "Toggles rendering of ambient pfx"},
    {"ZTOGGLE RENDERPORTALS", "Toggles rendering of all portals (plaxer only)"},
    {"ZSET NEARCLIPZ", "sets the value for the near clipping plane"},
    {"ZTOGGLE FLUSHONAMBIENTCOL", "toggles flushing the renderer on a ambientcol change"},
};

// The smallest near distance a camera is given: a zero near plane leaves the
// depth buffer without range.
constexpr float kMinNearClip = 0.1f;

zSTRING Word(const zSTRING& line, int n) { return line.GetWord(n, " ", zSTRING_SkipSet); }

// Flips a flag and answers "<what> off" when it was on, else "<what> on".
void Flip(int (*get)(), void (*set)(int), const char* what, zSTRING& reply) {
    const int was = get();
    set(!was);
    reply = zSTRING(what) + (was ? " off" : " on");
}

int GetAllPortals() { return zengineRenderAllPortals; }
void SetAllPortals(int on) { zengineRenderAllPortals = on ? 1 : 0; }

// The time demo: "TIMEDEMO_<n>" (n at least 1) or, failing that, the last
// keyframed camera named "TIMEDEMO" of the active camera's world.
void ToggleTimeDemo(const zSTRING& line, zSTRING& reply) {
    int number = std::atoi(Word(line, 3).c_str());
    if (number < 1) number = 1;
    const zSTRING name = "TIMEDEMO_" + zSTRING(number);
    zengineTimeDemo = !zengineTimeDemo;
    if (!zengineTimeDemo) return;

    std::vector<zCVob*> cameras;
    zCViewCamera* camera = zCViewCamera::activeCam;
    zCVob* cameraVob = camera ? camera->GetCameraVob() : nullptr;
    zCWorld* world = cameraVob ? cameraVob->GetHomeWorld() : nullptr;
    // The keyframed camera class is registered by the camera module; without
    // it there is nothing to find.
    const zCClassDef* classDef = zCClassDef::FindClass("zCCSCamera");
    if (world && classDef) world->CollectVobsOfClass(classDef, cameras);
    zCVob* chosen = nullptr;
    for (zCVob* vob : cameras) {
        if (vob->GetObjectName() == name) {
            chosen = vob;
            break;
        }
        if (vob->GetObjectName() == "TIMEDEMO") chosen = vob;
    }
    if (chosen) {
        chosen->OnTrigger(chosen, chosen);
        reply = "timedemo camera triggered";
    } else {
        reply = "no timedemo camera found";
    }
}

// Reads a volume and writes it back (a missing key gets the default). The
// value is applied at once: writing an unchanged text runs no change
// handler, and the stored volume must reach the system all the same.
void WriteBackVolume(const char* key, float defaultValue, zTOptionChangeHandler apply) {
    // A number outside 0 to 1 stays as the user wrote it (the change handler
    // clamps it: -0.2 is silence, 1.5 full volume); no number is told and the
    // default is written in its place.
    const float value = zoptions->GetFloatWithin("SOUND", key, defaultValue, -std::numeric_limits<float>::max(),
                                                 std::numeric_limits<float>::max());
    // Six significant digits: 0.9 stays "0.9" in the file.
    zoptions->SetString("SOUND", key, zSTRING(value, 6));
    if (zTIniEntry* entry = zoptions->FindEntry(zoptions->FindSection("SOUND", 0), key, 0)) apply(*entry);
}

// The music system the settings shutdown detached: deleted with the other
// systems (StopEngineSubsystems) so that nothing outlives the engine.
zCMusicSystem* detachedMusic = nullptr;

// The consoles complete script instance names through their attached parser.
int CompleteScriptInstance(zCScriptParser* parser, zSTRING& word) { return parser->CompleteInstanceName(word); }

}  // namespace

zCMusicSystem* TakeDetachedMusicSystem() {
    zCMusicSystem* m = detachedMusic;
    detachedMusic = nullptr;
    return m;
}

// ---- engine flags -------------------------------------------------------------------------

int GetEngineSkyLast() { return zCBspTree::s_skyRenderFirst ? 0 : 1; }
// The level's drawing and the outdoor sky both follow the one setting.
void SetEngineSkyLast(int on) {
    zCBspTree::s_skyRenderFirst = !on;
    zCSkyControler_Outdoor::s_skyRenderFirst = on ? 0 : 1;
}
int GetEngineAmbientVobs() { return zCBspTree::s_ambientVobsEnabled ? 1 : 0; }
void SetEngineAmbientVobs(int on) { zCBspTree::s_ambientVobsEnabled = on != 0; }
int GetEngineEnvMapping() { return zCRenderDispatcher::envMappingEnabled ? 1 : 0; }
void SetEngineEnvMapping(int on) { zCRenderDispatcher::envMappingEnabled = on ? 1 : 0; }
int GetEngineAmbientPFX() { return zCParticleFX::s_ambientPFXEnabled ? 1 : 0; }
void SetEngineAmbientPFX(int on) { zCParticleFX::s_ambientPFXEnabled = on ? 1 : 0; }

// ---- change handlers ------------------------------------------------------------------------

int OnSoundVolumeChanged(zTIniEntry& entry) {
    if (g_soundSystem) g_soundSystem->SetDigitalMasterLevel(Clamp01(EntryNumber(entry)));
    return 1;
}

int OnMusicVolumeChanged(zTIniEntry& entry) {
    if (zmusic) zmusic->SetMusicLevel(Clamp01(EntryNumber(entry)));
    return 1;
}

int OnVideoGammaChanged(zTIniEntry&) {
    if (!zoptions || !zrenderer) return 1;
    const float brightness = Clamp01(zoptions->GetFloat("VIDEO", "zVidBrightness", 0.5f));
    const float contrast = Clamp01(zoptions->GetFloat("VIDEO", "zVidContrast", 0.5f));
    const float gamma = Clamp01(zoptions->GetFloat("VIDEO", "zVidGamma", 0.5f));
    zrenderer->Vid_SetGammaCorrection(gamma, contrast, brightness);
    return 1;
}

// ---- console -----------------------------------------------------------------------------------

int EvalEngineConsoleCommand(const zSTRING& command, zSTRING& reply) {
    const zSTRING line = command.Upper();
    const zSTRING w1 = Word(line, 1);
    const zSTRING w2 = Word(line, 2);
    if (w1 == "ZTOGGLE") {
        if (w2 == "RENDERORDER") {
            Flip(&GetEngineSkyLast, &SetEngineSkyLast, "alternate", reply);
        } else if (w2 == "ENVMAP") {
            Flip(&GetEngineEnvMapping, &SetEngineEnvMapping, "env", reply);
        } else if (w2 == "AMBIENTVOBS") {
            Flip(&GetEngineAmbientVobs, &SetEngineAmbientVobs, "ambient vobs", reply);
        } else if (w2 == "AMBIENTPFX") {
            Flip(&GetEngineAmbientPFX, &SetEngineAmbientPFX, "ambient pfx", reply);
        } else if (w2 == "RENDERPORTALS") {
            Flip(&GetAllPortals, &SetAllPortals, "render all portals", reply);
        } else if (w2 == "FLUSHONAMBIENTCOL") {
            if (zrenderer) {
                zrenderer->SetAmbientColorSync(!zrenderer->GetAmbientColorSync());
                reply = zrenderer->GetAmbientColorSync() ? "sync on" : "sync off";
            }
        } else if (w2 == "SHOWSPLINES") {
            zengineShowSplines = !zengineShowSplines;
        } else if (w2 == "TIMEDEMO") {
            ToggleTimeDemo(line, reply);
        } else {
            return 0;
        }
        return 1;
    }
    if (w1 == "ZSET") {
        if (w2 != "NEARCLIPZ") return 0;
        float value = Word(line, 3).AsFloat();
        reply = "set new znear value";
        if (value < kMinNearClip) {
            value = kMinNearClip;
            reply += " (at least " + zSTRING(kMinNearClip, 1) + ")";
        }
        if (zCViewCamera* camera = zCViewCamera::activeCam) {
            camera->SetNearClipDistance(value);
            camera->RebuildProjection();
        }
        return 1;
    }
    if (w1 == "FORCECRASH") {
        // Ends the program through the crash handler, as a test of that path.
        std::abort();
    }
    return 0;
}

// ---- settings -------------------------------------------------------------------------------------

void InitEngineSettings(void*& window) {
    (void)window;
    if (zoptions) {
        zoptions->AddChangeHandler("SOUND", "soundVolume", &OnSoundVolumeChanged);
        zoptions->AddChangeHandler("SOUND", "musicVolume", &OnMusicVolumeChanged);
        zoptions->AddChangeHandler("VIDEO", "zVidBrightness", &OnVideoGammaChanged);
        zoptions->AddChangeHandler("VIDEO", "zVidContrast", &OnVideoGammaChanged);
        zoptions->AddChangeHandler("VIDEO", "zVidGamma", &OnVideoGammaChanged);
        WriteBackVolume("soundVolume", 1.0f, &OnSoundVolumeChanged);
        WriteBackVolume("musicVolume", 0.9f, &OnMusicVolumeChanged);
    }

    delete zinput;
    zinput = new zCInput_Win32();

    for (const zTEngineSettingsCommand& c : kSettingsCommands) zCConsole::mainConsole.AddCommand(c.command, c.help);
    zCConsole::mainConsole.AddCommandHandler(&EvalEngineConsoleCommand);

    zCFFT::InitWaterFields();
    // The polygon module's frame change lists order themselves by address:
    // they need no compare functions set here.

    if (zoptions) {
        const unsigned cap = zoptions->GetUnsigned("ENGINE", "zMaxFPS", zCFrameTimer::GetDefaultPacingCap());
        zCFrameTimer::SetDefaultPacingCap(cap);
        SetEngineAmbientPFX(zoptions->GetBool("ENGINE", "zAmbientPFXEnabled", true));
        SetEngineAmbientVobs(zoptions->GetBool("ENGINE", "zAmbientVobsEnabled", true));
        zCBspTree::s_waveAniEnabled = zoptions->GetBool("ENGINE", "zWaterAniEnabled", true);
        SetEngineEnvMapping(zoptions->GetBool("ENGINE", "zEnvMappingEnabled", true));
        SetEngineSkyLast(!zoptions->GetBool("ENGINE", "zSkyRenderFirst", true));
    }
    ztimer.SetPacingCap(zCFrameTimer::GetDefaultPacingCap());
}

void ShutdownEngineSettings() {
    // The music system outlives the settings: it is deleted with the sound
    // system, after the subsystems that may still address it.
    if (zmusic) {
        delete detachedMusic;
        detachedMusic = zmusic;
    }
    zmusic = nullptr;
    zCMenu::Shutdown();
    zCMenu::startThemeCallback = nullptr;
    delete zinput;
    zinput = nullptr;
    zCAICamera::GlobalCleanup();
    // The water's wave fields go with the settings that made them.
    zCFFT::CleanupWaterFields();
}

// ---- start and stop -----------------------------------------------------------------------------

int StartEngine(void*& window) {
    zerr.onFatal = static_cast<void (*)()>(&TerminateProgram);
    zCClassDef::CloseRegistration();
    if (!theObjectFactory) zInstallObjectFactory(new zCObjectFactory());
    PumpSystemEvents();
    InitOptions();
    zmalloc().Init(zoptions && zoptions->HasCommandLineSwitch("ZMEMPROFILER"));
    zFILE_ARFS::InitFileSystem();
    PumpSystemEvents();

    zresMan = new zCResourceManager();
    zresMan->SetThreading(zoptions && zoptions->HasCommandLineSwitch("ZNORESTHREAD") ? 0 : 1);
    zerr.EmitDivider("");
    RegisterLogConsoleCommands();
    StartInterfaceServices();
    zCConsole::SetInstanceCompleter(&CompleteScriptInstance);
    PumpSystemEvents();

    StartEngineSubsystems(window);
    InitEngineSettings(window);
    zerr.EmitDivider("");
    PumpSystemEvents();

    if (zoptions && zoptions->HasCommandLineSwitch("ZTEXCONVERT"))
        zCTexture::ConvertAll(zoptions->GetCommandLineValue("ZTEXCONVERT"));

    zfpu.ApplyWorkingControlWord();
    zfpu.CaptureControlWord();
    return 1;
}

int StopEngine() {
    zerr.EmitDivider("");
    ShutdownEngineSettings();
    StopEngineSubsystems();
    StopInterfaceServices();
    zCConsole::SetInstanceCompleter(nullptr);
    zerr.EmitDivider("");
    // The manager's destructor purges and stops its loader thread.
    delete zresMan;
    zresMan = nullptr;
    ExitOptions();
    zReleaseObjectFactory();
    zFILE_ARFS::DeinitFileSystem();
    zmalloc().Shutdown();
    return 1;
}
