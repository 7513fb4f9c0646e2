#include "engine/startup/zEngine.h"

#include "engine/audio/zMusic.h"
#include "engine/audio/zMusic_DM.h"
#include "engine/audio/zSndMSS.h"
#include "engine/audio/zSound.h"
#include "engine/audio/zSoundMan.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zMemory.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zResource.h"
#include "engine/foundation/zTimer.h"
#include "engine/frame/zWinWindow.h"
#include "engine/mesh/zMesh.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zModelProto.h"
#include "engine/mesh/zProgMesh.h"
#include "engine/render/zDecal.h"
#include "engine/render/zLensFlare.h"
#include "engine/render/zRenderDispatcher.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zRndD3D.h"
#include "engine/render/zTexture.h"
#include "engine/render/zVobLightSet.h"
#include "engine/script/zParser.h"
#include "engine/sky/zParticle.h"
#include "engine/sky/zSkyOutdoor.h"
#include "engine/ui/zInput.h"
#include "engine/ui/zMenu.h"
#include "engine/ui/zView.h"
#include "engine/ui/zViewDraw.h"
#include "engine/world/zAIPlayer.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zVisual.h"
#include "engine/world/zVob.h"
#include "engine/world/zVobLight.h"
#include "engine/world/zWaynet.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

zCMusicSystem* TakeDetachedMusicSystem();

namespace {

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// The longest side of a screen mode the settings may ask for.
constexpr int kMaxScreenSide = 16384;

bool Switch(const char* name) { return zoptions && zoptions->HasCommandLineSwitch(name); }
zSTRING SwitchValue(const char* name) { return zoptions ? zoptions->GetCommandLineValue(name) : zSTRING(); }

void InitDetailTextures() { zrenderDispatcher.Init(); }
void ReleaseDispatcher() { zrenderDispatcher.Exit(); }

// ---------------------------------------------------------------------------------------------
// The engine modules. A null function is a module whose start-up or shutdown
// is not linked into the engine yet: its line names the operation to put in.
// ---------------------------------------------------------------------------------------------

// Start-up, in this order.
const zTEngineModule kModules[] = {
    {"zCRenderDispatcher::InitDetailTextures", &InitDetailTextures, nullptr},
    {"zCRenderDispatcher::LoadDetailTexturePresets", &zCRenderDispatcher::LoadDetailTexturePresets, nullptr},
    {"zCVob::InitClassSetup", &zCVob::InitVobSystem, nullptr},
    {"zCVob::InitGroundShadow", &zCVob::InitGroundShadow, nullptr},
    {"zCLensFlareFX::LoadAll", &zCLensFlareFX::LoadAll, nullptr},
    {"zCVobLight::LoadLightPresets", &zCVobLight::LoadLightPresets, nullptr},
    {"zCDecal::InitQuads", &zCDecal::InitQuads, nullptr},
    // The pool, the particle meshes and the effect definitions of the particle script.
    {"zCParticleFX::InitParticlePool", &zCParticleFX::InitParticleSystem, nullptr},
    {"zCProgMeshProto::InitProgMeshProto", &zCProgMeshProto::InitModule, nullptr},
    {"zCVisual::InitVisualClasses", &zCVisual::InitVisualClasses, nullptr},
};

// Shutdown, in this order.
const zTEngineModule kModuleShutdown[] = {
    // The sky's shared colour layer and the settings the sky, the textures
    // and the light sets read from the options: a later start reads afresh.
    {"zCSkyControler_Outdoor::ReleaseColorLayerMesh", nullptr, &zCSkyControler_Outdoor::ReleaseColorLayerMesh},
    {"zCSkyControler_Outdoor::ResetProcessSettings", nullptr, &zCSkyControler_Outdoor::ResetProcessSettings},
    {"zCTexture::ResetTextureSystem", nullptr, &zCTexture::ResetTextureSystem},
    {"zTVobLightSet::ResetSettings", nullptr, &zTVobLightSet::ResetSettings},
    // The root of the newer views, made on first use.
    {"zCViewDraw::ReleaseRootView", nullptr, &zCViewDraw::ReleaseRootView},
    {"zCVisual::CleanupVisualClasses", nullptr, &zCVisual::CleanupVisualClasses},
    {"ClearVobLightCache", nullptr, &ClearVobLightCache},
    {"zCProgMeshProto::CleanupProgMeshProto", nullptr, &zCProgMeshProto::CleanupModule},
    {"zCParticleFX::ReleaseParticlePool", nullptr, &zCParticleFX::CleanupParticleSystem},
    {"zCDecal::ExitQuads", nullptr, &zCDecal::ExitQuads},
    {"zCVobLight::ReleaseLightPresets", nullptr, &zCVobLight::ReleaseLightPresets},
    {"zCLensFlareFX::ReleaseAll", nullptr, &zCLensFlareFX::ReleaseAll},
    {"zCVob::CleanupClassSetup", nullptr, &zCVob::CleanupVobSystem},
    {"zCRenderDispatcher::Release", nullptr, &ReleaseDispatcher},
};

constexpr int kNumModules = static_cast<int>(sizeof(kModules) / sizeof(kModules[0]));

void CreateRenderer(int& rndDevice) {
    rndDevice = -1;
    // One renderer serves every "ZRND" value; "1" in the value asks for
    // the second display device. A renderer made earlier (by a tool) stays.
    if (Switch("ZRND") && SwitchValue("ZRND").find('1') != zSTRING::npos) rndDevice = 1;
    if (!zrenderer) zrenderer = new zCRnd_D3D();
}

}  // namespace

const zTEngineModule* GetEngineModules(int& count) {
    count = kNumModules;
    return kModules;
}

zSTRING GetMissingEngineModules() {
    zSTRING out;
    for (const zTEngineModule& m : kModules)
        if (!m.startup) out += (out.empty() ? "" : " ") + zSTRING(m.name);
    for (const zTEngineModule& m : kModuleShutdown)
        if (!m.shutdown) out += (out.empty() ? "" : " ") + zSTRING(m.name);
    return out;
}

zTEngineVideoSettings ReadEngineVideoSettings(zCOption& options, int rndDevice) {
    zTEngineVideoSettings s;
    s.width = options.GetIntWithin("VIDEO", "zVidResFullscreenX", 800, 1, kMaxScreenSide);
    s.height = options.GetIntWithin("VIDEO", "zVidResFullscreenY", 600, 1, kMaxScreenSide);
    s.bpp = options.GetIntWithin("VIDEO", "zVidResFullscreenBPP", 32, 8, 32);
    s.device = options.GetInt("VIDEO", "zVidDevice", 0);
    s.gamma = options.GetFloat("VIDEO", "zVidGamma", 0.5f);
    s.contrast = options.GetFloat("VIDEO", "zVidContrast", 0.5f);
    s.brightness = options.GetFloat("VIDEO", "zVidBrightness", 0.5f);
    s.windowed = options.GetBool("VIDEO", "zStartupWindowed", false) ? 1 : 0;
    if (options.HasCommandLineSwitch("ZRES")) {
        // Width, height and bits separated by commas; a missing part reads
        // as 0. A part that is no number, or a size no screen has (negative,
        // too large), makes the whole switch unusable: it is told, and the
        // settings stay.
        const zSTRING value = options.GetCommandLineValue("ZRES");
        long parts[3] = {0, 0, 0};
        bool usable = true;
        size_t pos = 0;
        for (long& part : parts) {
            if (pos > value.size()) break;
            const size_t comma = value.find(',', pos);
            const zSTRING text = value.substr(pos, comma == zSTRING::npos ? zSTRING::npos : comma - pos);
            if (!text.IsEmpty() && !zCOption::ReadWholeNumber(text, part)) usable = false;
            pos = comma == zSTRING::npos ? value.size() + 1 : comma + 1;
        }
        if (parts[0] < 0 || parts[0] > kMaxScreenSide || parts[1] < 0 || parts[1] > kMaxScreenSide || parts[2] < 0 ||
            parts[2] > 32)
            usable = false;
        if (usable) {
            s.width = static_cast<int>(parts[0]);
            s.height = static_cast<int>(parts[1]);
            s.bpp = static_cast<int>(parts[2]);
        } else {
            options.ReportUnusableSwitch("ZRES", value,
                                         zSTRING(s.width) + "," + zSTRING(s.height) + "," + zSTRING(s.bpp));
        }
    }
    if (rndDevice >= 0) s.device = rndDevice;
    if (options.HasCommandLineSwitch("ZWINDOW")) s.windowed = 1;
    return s;
}

namespace {

// The script debugger's code window: a window view over the top of the
// screen between six and eighteen lines of the screen font, made on first
// use and kept while the engine runs.
class zCScriptDebugScreen final : public zCScriptDebugHost {
public:
    // Called when the engine stops (the screen view goes right after).
    void Release() {
        CloseWindow();
        delete view;
        view = nullptr;
    }
    void OpenWindow() override {
        if (!zCView::screenView) return;
        if (!view) {
            const int line = zCView::screenView->GetLineHeight();
            view = new zCView(0, 6 * line, 8191, 18 * line, VIEW_WINDOW);
            zCView::screenView->AddChild(view);
            view->SelectFont(nullptr);  // the default font
            view->ClearFlags(512);
        } else if (!view->GetOwner()) {
            zCView::screenView->AddChild(view);
        }
    }
    void CloseWindow() override {
        if (view && view->GetOwner()) view->GetOwner()->RemoveChild(view);
    }
    int GetMaxLines() override {
        const int line = view ? view->GetLineHeight() : 0;
        return line > 0 ? 8191 / line : 0;
    }
    void ClearLines() override {
        if (view) view->ClearTextLines();
    }
    void AppendText(const zSTRING& text) override {
        if (view) view->AppendWrappedText(text);
    }
    void PresentFrame() override {
        if (zrenderer) zrenderer->Vid_Clear(zRGBA(0, 0, 0, 0), 3);
        if (zCView::screenView) zCView::screenView->RenderTree();
        if (zrenderer) zrenderer->Vid_Present(1, nullptr, nullptr);
    }
    bool IsKeyDown(int keyCode) override { return zinput && zinput->IsKeyDown(keyCode); }
    void PumpEvents() override { PumpSystemEvents(); }

private:
    zCView* view = nullptr;
};

zCScriptDebugScreen scriptDebugScreen;

// The resource manager's statistics on the screen view; the 8 key of the
// main keyboard purges the caches.
class zCResourceStatsScreen final : public zCResourceStatsOutput {
public:
    int GetLineHeight() override { return zCView::screenView ? zCView::screenView->GetLineHeight() : 0; }
    void WriteText(int x, int y, const zSTRING& text) override {
        if (zCView::screenView) zCView::screenView->WriteText(x, y, text);
    }
    int PurgeKeyToggled() override { return zinput ? zinput->TakeKeyToggle(9) : 0; }
};

zCResourceStatsScreen resourceStatsScreen;

}  // namespace

void StartEngineSubsystems(void*& window) {
    if (Switch("ZMAXFRAMERATE")) {
        // Frames per second; 0 or less takes the limit away.
        const zSTRING value = SwitchValue("ZMAXFRAMERATE");
        long rate = 0;
        if (zCOption::ReadWholeNumber(value, rate))
            ztimer.SetFrameRateLimit(static_cast<int>(std::clamp<long>(rate, INT_MIN, INT_MAX)));
        else zoptions->ReportUnusableSwitch("ZMAXFRAMERATE", value, "the default frame pacing");
    }
    zCBlockPool::SetPoolsDisabled(Switch("ZNOMEMPOOL"));

    int rndDevice = -1;
    CreateRenderer(rndDevice);
    if (!zrenderer) {
        zERR_FATAL("D: ENGINE: no renderer could be created");
        return;
    }

    if (zoptions) {
        zTEngineVideoSettings video = ReadEngineVideoSettings(*zoptions, rndDevice);
        if (video.device >= zrenderer->Vid_CountDevices()) video.device = 0;
        zrenderer->Vid_SetDevice(video.device);
        zrenderer->Vid_SelectScreenMode(video.windowed ? 1 : 0);
        zrenderer->SetNearestVideoMode(video.width, video.height, video.bpp, window);
        zrenderer->Vid_Clear(zRGBA(0, 0, 0, 0), 3);
        zrenderer->Vid_SetGammaCorrection(Clamp01(video.gamma), Clamp01(video.contrast), Clamp01(video.brightness));
        zCTexture::InitTextureSystem();
        if (Switch("ZNOTEX")) zCTexture::texturesEnabled = 0;
        // The screen view takes the mode the renderer ended up in (on an
        // offscreen display the surface's own); the wanted one only when
        // the renderer reports none.
        if (zrenderer->screenWidth > 0 && zrenderer->screenHeight > 0) {
            video.width = zrenderer->screenWidth;
            video.height = zrenderer->screenHeight;
            if (zrenderer->screenBpp > 0) video.bpp = zrenderer->screenBpp;
        }
        zCView::InitScreenView(video.width, video.height, video.bpp, window);
    }

    // The sound output opens first: the music system plays through it and
    // picks its back end by whether it is open.
    if (Switch("ZNOSOUND") && zoptions) zoptions->SetBool("SOUND", "soundEnabled", false, 1);
    if (!g_soundSystem)
        g_soundSystem = zCreateSoundSystem(zoptions ? zoptions->GetBool("SOUND", "soundEnabled", true) : true);

    const bool noMusic = Switch("ZNOMUSIC");
    if (noMusic && zoptions) zoptions->SetBool("SOUND", "musicEnabled", false, 1);
    zCMusicSystem::SetDisabled(!(zoptions ? zoptions->GetBool("SOUND", "musicEnabled", true) : true));
    if (!zmusic) {
        if (noMusic) zmusic = new zCMusicSys_Dummy();
        else zmusic = new zCMusicSys_DirectMusic();
    }
    // Menus entered outside a game start their theme through the music system.
    zCMenu::startThemeCallback = [](const zSTRING& theme) {
        if (zmusic) zmusic->StartTheme(theme, 0, nullptr);
    };

    delete zsndMan;
    zsndMan = new zCSoundManager();
    // Characters falling into water splash through the sound manager.
    zCAIPlayer::s_playHitSound = [](zCVob* vob, int a, int b, int sa, int sb) {
        if (zsndMan) zsndMan->startHitSound(vob, a, b, sa, sb, nullptr);
    };

    // Model debug labels and way-net labels are written on the screen view.
    const auto writeOnScreen = [](int x, int y, const zSTRING& text) {
        if (zCView::screenView) zCView::screenView->WriteText(x, y, text);
    };
    zCModel::s_debugPrinter = writeOnScreen;
    zCWay::s_labelWriter = writeOnScreen;
    // So are the particle statistics ("ZTOGGLE PFXINFOS").
    zCParticleFX::s_writeStatisticsLine = writeOnScreen;
    // The outdoor sky's developer keys read the keyboard.
    zCSkyControler_Outdoor::s_isKeyDown = [](int code) { return zinput && zinput->IsKeyDown(code); };
    // Message queues of characters are listed there too, a line apart.
    zCEventManager::SetQueuePrinter(
        writeOnScreen, zCView::screenView ? zCView::screenView->GetLineHeight() : zCModel::s_debugLineHeight);

    if (Switch("ZAUTOCONVERTDATA")) {
        zCModelPrototype::s_autoConvertData = true;
        zCMesh::s_autoConvertData = 1;
        zCTexture::texAutoConvert = 1;
    }

    RegisterEngineConsoleCommands();
    // The script debugger shows its code on the screen and steps by the keys.
    zCScriptParser::SetDebugHost(&scriptDebugScreen);
    // The resource statistics ("ZTOGGLE RESMANSTATS") go to the screen.
    zCResourceManager::SetStatsOutput(&resourceStatsScreen);

    for (const zTEngineModule& m : kModules) {
        if (m.startup) m.startup();
        else zERR_MESSAGE(5, 0, "D: ENGINE: module start-up not linked in: " + zSTRING(m.name));
    }
}

void StopEngineSubsystems() {
    for (const zTEngineModule& m : kModuleShutdown)
        if (m.shutdown) m.shutdown();
    if (zresMan) zresMan->PurgeAll();
    delete zsndMan;
    zsndMan = nullptr;
    zCAIPlayer::s_playHitSound = nullptr;
    zCModel::s_debugPrinter = nullptr;
    zCWay::s_labelWriter = nullptr;
    zCParticleFX::s_writeStatisticsLine = nullptr;
    zCSkyControler_Outdoor::s_isKeyDown = nullptr;
    zCEventManager::SetQueuePrinter(nullptr, 0);
    zCScriptParser::SetDebugHost(nullptr);
    zCResourceManager::SetStatsOutput(nullptr);
    scriptDebugScreen.Release();
    zCView::ReleaseScreenView();
    delete zrenderer;
    zrenderer = nullptr;
    // The music system plays through the sound output: it goes first.
    delete TakeDetachedMusicSystem();
    delete g_soundSystem;
    g_soundSystem = nullptr;
}

void ReleaseRenderDispatcher() { ReleaseDispatcher(); }
