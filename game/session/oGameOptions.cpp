/*
 * Turns option values into engine state and back for the menus. PrepareMenuSettings translates the
 * stored settings into the indices and sliders the menu shows, the script handlers fill choice
 * boxes and apply the performance and video pages, and ApplySettings reads the values in one pass,
 * pushes them into the sound, input, world and render systems and writes the ini file. The options
 * object carries the data between these steps, while GameSettings holds what game code reads
 * directly. The resolution index is a position in the filtered mode list, so the choice box,
 * PrepareMenuSettings and ApplyOptionsVideo must all build that list with the same filter.
 */
#include "game/session/oGameOptions.h"
#include "game/session/oGameInfo.h"

#include "engine/audio/zMusic.h"
#include "engine/audio/zSndMSS.h"
#include "engine/audio/zSound.h"
#include "engine/camera/zAICamera.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zResource.h"
#include "engine/frame/zOptionStartup.h"
#include "engine/mesh/zProgMesh.h"
#include "engine/render/zRenderDispatcher.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zTexture.h"
#include "engine/script/zParser.h"
#include "engine/sky/zParticle.h"
#include "engine/sky/zSky.h"
#include "engine/sky/zSkyOutdoor.h"
#include "engine/spatial/zBspTree.h"
#include "engine/startup/zEngine.h"
#include "engine/ui/zInput.h"
#include "engine/ui/zMenu.h"
#include "engine/ui/zMenuItem.h"
#include "engine/ui/zView.h"
#include "engine/ui/zViewDraw.h"
#include "engine/world/zWorld.h"
#include "engine/world/zZone.h"
#include "game/session/oGame.h"
#include "game/session/oGameManager.h"

#include <algorithm>
#include <vector>

namespace ogame_options {

// Without the extended flag 1024x768 passes (ratio 1.333), while 1280x1024 (1.25) and 1366x768
// (1.78) are refused; with it both pass, as depth and minimum size are checked before the flag.
bool IsVideoModeOffered(int width, int height, int bpp, bool extended) {
    if (bpp != 16 && bpp != 32) return false;
    if (width < 800 || height < 600) return false;
    if (extended) return true;
    if (width > 1600 || height > 1200) return false;
    const double ratio = static_cast<double>(width) / static_cast<double>(height);
    // The float limits are widened to double and lie slightly below 1.3 and 1.4, so 1040x800
    // (exactly 1.3) is accepted and 1120x800 (exactly 1.4) is refused.
    return !(ratio < static_cast<double>(1.3f)) && !(ratio >= static_cast<double>(1.4f));
}

// Each result lies inside the band that TextureSizeOfDetail maps back to the same step, so 256
// gives 0.6 and returns as 256. Sizes above 512 all share 1.0, which returns as 16384. Change the
// two tables together.
float TextureDetailOfSize(int size) {
    if (size <= 32) return 0.1f;
    if (size <= 64) return 0.2f;
    if (size <= 128) return 0.4f;
    if (size <= 256) return 0.6f;
    if (size <= 512) return 0.8f;
    return 1.0f;
}

int TextureSizeOfDetail(float detail) {
    // The cuts lie between the values TextureDetailOfSize hands out, so a slider position between
    // two steps still lands on one of the six sizes: 0.5 gives 128, 0.6 gives 256.
    const double d = std::clamp(detail, 0.0f, 1.0f);
    if (d >= 0.95) return 16384;
    if (d >= 0.75) return 512;
    if (d >= 0.55) return 256;
    if (d >= 0.35) return 128;
    if (d > 0.15) return 64;
    return 32;
}

float FarPlaneScaleOfSight(int sightValue) {
    // Works in whole percent: sight 4 gives 100 and thus 1.0, sight 0 gives 0.2, and from 14
    // upwards the result stays at 3.0. Negative values end at 0.2.
    const int d = std::clamp(20 * sightValue + 20, 20, 300);
    return static_cast<float>(d) * 0.01f;
}

// Linear and unclamped: 0 gives 0.4, and the default setting of 4 gives about 1.286.
float VobFarClipScale(float zVobFarClipZScale) { return zVobFarClipZScale * 0.22142857f + 0.4f; }

// Sensitivity 0 gives 0.3, 0.5 gives 0.55 and 1 gives 0.8. The offset keeps the mouse moving at
// the lowest setting. There is no clamp here, so values outside 0..1 pass straight through the
// formula.
float MouseScaleOfSensitivity(float sensitivity) { return 0.3f + 0.5f * sensitivity; }

}  // namespace ogame_options

using namespace ogame_options;

// The object is built on the first call and shared by all callers; the reference stays valid until
// the program shuts down, and writes through it are seen everywhere.
oTGameSettings& GameSettings() {
    static oTGameSettings settings;
    return settings;
}

namespace {

struct VideoMode {
    int width, height, bpp;
};

// The renderer's modes that the options offer, in the renderer's order.
std::vector<VideoMode> FilteredModes() {
    std::vector<VideoMode> modes;
    // With no renderer the list is empty, so FindMode answers -1 and ApplyOptionsVideo keeps its
    // default mode.
    if (!zrenderer) return modes;
    // The flag changes which modes are listed and so shifts positions; an index is only meaningful
    // while the flag keeps the value it had when the index was made.
    const bool extended = zoptions->GetBool("INTERNAL", "extendedMenu", false);
    for (int i = 0; i < zrenderer->Vid_CountModes(); ++i) {
        zTRndVideoMode m{};
        // Modes without info are skipped, as are refused ones, so a position in this list is not
        // the renderer's own mode number.
        if (!zrenderer->Vid_GetModeInfo(m, i)) continue;
        if (IsVideoModeOffered(m.width, m.height, m.bpp, extended)) modes.push_back({m.width, m.height, m.bpp});
    }
    return modes;
}

// All three values must match exactly. The first match wins when a mode is listed twice, and -1
// means it is absent.
int FindMode(const std::vector<VideoMode>& modes, int w, int h, int bpp) {
    for (size_t i = 0; i < modes.size(); ++i)
        if (modes[i].width == w && modes[i].height == h && modes[i].bpp == bpp) return static_cast<int>(i);
    return -1;
}

// The measured system scored against the thresholds of the quality presets.
void ScoreMeasuredSystem(oCSystemInfo& info) {
    // The thresholds have to be in place before ScoreSystem runs, and both callers run
    // AnalyseSystem first so that there are measurements to score.
    info.cpuLow = 700.0f, info.cpuHigh = 1200.0f;
    info.memLow = 256.0f, info.memHigh = 512.0f;
    info.texLow = 16.0f, info.texHigh = 64.0f;
    info.ScoreSystem();
}

void PlayApplySound() {
    if (!g_soundSystem) return;
    zCSoundFX* sound = g_soundSystem->CreateSoundFromScript("MENU_APPLY");
    // A script without MENU_APPLY falls back to a second sound; if neither can be made, applying
    // stays silent.
    if (!sound) sound = g_soundSystem->CreateSoundFromScript("TORCH_ENLIGHT");
    if (!sound) return;
    g_soundSystem->Start2DSimple(sound, 0);
    // Gives up the reference obtained from the creation once playback has been started.
    sound->Release();
}

// Pops the box name from the menu parser and rebuilds that item's choices as one text separated by
// bars, such as "800x600x16|800x600x32". The order of the entries defines the index that the menu
// stores.
int UpdateChoiceBox() {
    zCScriptParser* parser = zCMenu::GetParser();
    zSTRING name;
    if (parser) parser->PopString(name);
    zCMenuItem* item = zCMenuItem::FindByName(name);
    if (!item) {
        zERR_FAULT("C: Update_CB_Resolution: Box " + name + " unknown");
        return 0;
    }
    zSTRING choices;
    bool known = true;
    auto add = [&](const zSTRING& text) {
        if (!choices.empty()) choices += "|";
        choices += text;
    };
    if (item->GetName() == "MENUITEM_VID_DEVICE_CHOICE") {
        for (int i = 0; zrenderer && i < zrenderer->Vid_CountDevices(); ++i) {
            zSTRING text;
            zrenderer->Vid_GetDeviceInfo(text, i);
            add(text);
        }
    } else if (item->GetName() == "MENUITEM_VID_RESOLUTION_CHOICE") {
        // Uses the same filtered list, in the same order, as ApplyOptionsVideo, which is what lets
        // vidResIndex select the mode shown here.
        for (const VideoMode& m : FilteredModes())
            add(zSTRING(m.width) + "x" + zSTRING(m.height) + "x" + zSTRING(m.bpp));
    } else if (item->GetName() == "MENUITEM_AUDIO_PROVIDER_CHOICE" && dynamic_cast<zCSndSys_MSS*>(g_soundSystem)) {
        for (int i = 0; i < g_soundSystem->CountProviders(); ++i)
            if (const zSTRING* text = g_soundSystem->DescribeProvider(i)) add(*text);
    } else {
        // An item that is not one of these boxes, or the provider box under another sound system,
        // keeps its present text.
        known = false;
    }
    if (known) item->SetTextLine(choices, 0, false);
    // Pairs with the FindByName above and has to run for unknown boxes too, so do not return early
    // between the two.
    item->ReleaseUse();
    return 0;
}

int ApplyOptionsPerformance() {
    // 1 low, 2 middle, 3 high; anything else applies nothing.
    const int index = zoptions->GetInt("INTERNAL", "perfQualityIndex", 0);
    if (index >= 1 && index <= 3) {
        oCSystemInfo info;
        info.AnalyseSystem();
        ScoreMeasuredSystem(info);
        // Maps the index to a preset level: 1 gives 0.0, 2 gives 0.5 and 3 gives 1.0.
        info.ApplyQualityPreset(static_cast<float>(index - 1) * 0.5f);
    }
    PlayApplySound();
    return 0;
}

int ApplyOptionsVideo() {
    const std::vector<VideoMode> modes = FilteredModes();
    const int index = zoptions->GetInt("INTERNAL", "vidResIndex", 0);
    // Stays in force when the index lies outside the list, which includes the -1 that
    // PrepareMenuSettings stores when it finds no mode.
    VideoMode mode{800, 600, 16};
    if (index >= 0 && index < static_cast<int>(modes.size())) {
        const VideoMode& m = modes[static_cast<size_t>(index)];
        if (IsVideoModeOffered(m.width, m.height, m.bpp, zoptions->GetBool("INTERNAL", "extendedMenu", false)))
            mode = m;
    }
    // The screen is set up again only if size or depth really differ, so confirming the current
    // mode causes no switch.
    if (zrenderer && (mode.width != zrenderer->screenWidth || mode.height != zrenderer->screenHeight ||
                      mode.bpp != zrenderer->screenBpp)) {
        zCView::InitScreenView(mode.width, mode.height, mode.bpp, nullptr);
        // The newer views (documents, the choice box, the trade screen)
        // are laid out for the new screen as well.
        if (zCViewDraw* root = zCViewDraw::GetRootView()) root->SetVirtualExtent(8192, 8192);
    }
    // Stored even if no switch was needed; PrepareMenuSettings looks these three values up to find
    // the menu's position again.
    zoptions->SetInt("VIDEO", "zVidResFullscreenX", mode.width);
    zoptions->SetInt("VIDEO", "zVidResFullscreenY", mode.height);
    zoptions->SetInt("VIDEO", "zVidResFullscreenBPP", mode.bpp);
    PlayApplySound();
    return 0;
}

// Shared by the audio, game and controls pages. It changes no setting itself; those values are
// taken over in ApplySettings.
int ApplyWithSound() {
    PlayApplySound();
    return 0;
}

}  // namespace

int ScriptPlayVideo() {
    // The machine names the calling parser: the menu's or the game's.
    zCScriptParser* parser = zCScriptParser::GetCurrent();
    zSTRING name;
    if (parser) parser->PopString(name);
    // The game manager refuses names outside the video folder itself.
    const int result = gameMan ? gameMan->PlayVideo(name) : 0;
    // The script receives its answer through ReturnInt; the 0 returned below is only the handler's
    // own result.
    if (parser) parser->ReturnInt(result);
    return 0;
}

// The first type is the script function's result and those after it are its parameters. They have
// to agree with what the handler pops and returns: a string parameter for each PopString, an int
// result for ReturnInt.
void RegisterMenuScriptFunctions(zCScriptParser& parser) {
    parser.RegisterExternal("Update_ChoiceBox", &UpdateChoiceBox, zPAR_TYPE_VOID, zPAR_TYPE_STRING);
    parser.RegisterExternal("Apply_Options_Performance", &ApplyOptionsPerformance, zPAR_TYPE_VOID);
    parser.RegisterExternal("Apply_Options_Video", &ApplyOptionsVideo, zPAR_TYPE_VOID);
    parser.RegisterExternal("Apply_Options_Audio", &ApplyWithSound, zPAR_TYPE_VOID);
    parser.RegisterExternal("Apply_Options_Game", &ApplyWithSound, zPAR_TYPE_VOID);
    parser.RegisterExternal("Apply_Options_Controls", &ApplyWithSound, zPAR_TYPE_VOID);
    parser.RegisterExternal("PlayVideo", &ScriptPlayVideo, zPAR_TYPE_INT, zPAR_TYPE_STRING);
}

void DetectPerformance() {
    zerr.EmitDivider("B: GameMan: performance detection");
    oCSystemInfo info;
    info.AnalyseSystem();
    zerr.EmitDivider("");
    ScoreMeasuredSystem(info);
    zerr.EmitDivider("");
    // Passes -1 instead of one of the levels 0 to 1 that the performance page uses, so no menu
    // choice is involved here.
    info.ApplyQualityPreset(-1.0f);
    zerr.EmitDivider("");
}

// Reads the options again instead of using the entry it is handed. Enabling frees the music system
// before the zones and the top menu's music start; disabling stops the zones first. Both volumes
// are then set again in either case, limited to 0..1.
int OnMusicEnabledChanged(zTIniEntry&) {
    if (zoptions->GetBool("SOUND", "musicEnabled", true)) {
        zCMusicSystem::SetDisabled(false);
        zCZoneMusic::SetZonesActive(1);
        if (zCMenu* top = zCMenu::GetTopMenu()) top->StartMusic();
    } else {
        zCZoneMusic::SetZonesActive(0);
        zCMusicSystem::SetDisabled(true);
    }
    if (g_soundSystem)
        g_soundSystem->SetDigitalMasterLevel(std::clamp(zoptions->GetFloat("SOUND", "soundVolume", 1.0f), 0.0f, 1.0f));
    if (zmusic) zmusic->SetMusicLevel(std::clamp(zoptions->GetFloat("SOUND", "musicVolume", 1.0f), 0.0f, 1.0f));
    return 1;
}

void CGameManager::PrepareMenuSettings() {
    zoptions->SetEntryFlags("VIDEO", "vidResIndex", zTIniEntry::EntryNotSaved);
    const int w = zoptions->GetInt("VIDEO", "zVidResFullscreenX", 800);
    const int h = zoptions->GetInt("VIDEO", "zVidResFullscreenY", 600);
    const int bpp = zoptions->GetInt("VIDEO", "zVidResFullscreenBPP", 32);
    const std::vector<VideoMode> modes = FilteredModes();
    int position = FindMode(modes, w, h, bpp);
    // A stored mode that is not on offer is replaced in the options as well. For example,
    // 1920x1080x32 without the extended menu becomes 800x600x32. The position can still be -1 if
    // that mode is missing too.
    if (position < 0) {
        zoptions->SetInt("VIDEO", "zVidResFullscreenX", 800);
        zoptions->SetInt("VIDEO", "zVidResFullscreenY", 600);
        zoptions->SetInt("VIDEO", "zVidResFullscreenBPP", 32);
        position = FindMode(modes, 800, 600, 32);
    }
    zoptions->SetInt("INTERNAL", "vidResIndex", position);
    zoptions->SetFloat("INTERNAL", "texDetailIndex",
                       TextureDetailOfSize(zoptions->GetInt("VIDEO", "zTexMaxSize", 16384)));
    if (zinput) {
        zinput->SetDeviceOn(zINPUT_MOUSE, zoptions->GetBool("GAME", "enableMouse", false));
        const float scale = MouseScaleOfSensitivity(zoptions->GetFloat("GAME", "mouseSensitivity", 0.5f));
        zinput->SetMouseScale(scale, scale);
        zinput->SetDeviceOn(zINPUT_JOYSTICK, zoptions->GetBool("GAME", "enableJoystick", false));
    }
}

void CGameManager::ApplySettings() {
    // The read mode is held at 0 for every read in this method, including those further down
    // inside the session block, and must be put back on the way out. An early return would leave
    // it changed.
    const int32_t readMode = zoptions->readCurrent;
    zoptions->readCurrent = 0;

    zoptions->GetBool("INTERNAL", "extendedMenu", false);
    const float texDetail = zoptions->GetFloat("INTERNAL", "texDetailIndex", 1.0f);
    const int sight = zoptions->GetInt("PERFORMANCE", "sightValue", 4);
    const float modelDetail = zoptions->GetFloat("PERFORMANCE", "modelDetail", 1.0f);
    const int skyEffects = zoptions->GetInt("GAME", "skyEffects", 1);
    const bool extended = zoptions->GetBool("INTERNAL", "extendedMenu", false);
    // Only the default depends on the extended menu; a stored value is used in both cases and
    // limited to 0..3 below.
    const int bloodDetail = zoptions->GetInt("GAME", "bloodDetail", extended ? 3 : 0);
    const float brightness = zoptions->GetFloat("VIDEO", "zVidBrightness", 0.5f);
    const float contrast = zoptions->GetFloat("VIDEO", "zVidContrast", 0.5f);
    const float gamma = zoptions->GetFloat("VIDEO", "zVidGamma", 0.5f);
    zoptions->GetFloat("SOUND", "soundVolume", 0.5f);
    zoptions->GetFloat("SOUND", "musicVolume", 0.5f);
    const bool lookInverse = zoptions->GetBool("GAME", "camLookaroundInverse", false);
    const bool enableMouse = zoptions->GetBool("GAME", "enableMouse", false);
    const float sensitivity = zoptions->GetFloat("GAME", "mouseSensitivity", 0.5f);
    const float vobFarClip = zoptions->GetFloat("ENGINE", "zVobFarClipZScale", 4.0f);
    const bool waterAni = zoptions->GetBool("ENGINE", "zWaterAniEnabled", true);
    const bool envMapping = zoptions->GetBool("ENGINE", "zEnvMappingEnabled", true);
    const bool alphaFade = zoptions->GetBool("ENGINE", "zFarClipAlphaFade", true);
    const bool wind = zoptions->GetBool("ENGINE", "zWindEnabled", true);
    zoptions->GetBool("ENGINE", "zAmbientVobsEnabled", true);
    const bool ambientPFX = zoptions->GetBool("ENGINE", "zAmbientPFXEnabled", true);
    const bool classicControls = zoptions->GetBool("GAME", "useTarvos1Controls", true);
    const bool radialFog = zoptions->GetBool("RENDERER_D3D", "zFogRadial", false);
    const float cloudShadow = zoptions->GetFloat("ENGINE", "zCloudShadowScale", 0.0f);
    const float speechReverb = zoptions->GetFloat("GAME", "useSpeechReverbLevel", 0.0f);
    const int meleeFocus = zoptions->GetInt("GAME", "highlightMeleeFocus", 0);
    const bool interactFocus = zoptions->GetBool("GAME", "highlightInteractFocus", false);
    const int provider = zoptions->GetInt("INTERNAL", "soundProviderIndex", 0);
    const int speakers = zoptions->GetInt("INTERNAL", "soundSpeakerIndex", 0);

    oTGameSettings& settings = GameSettings();
    // The camera gets the same sign as the game settings, so the two must be changed together.
    settings.lookAroundDirection = lookInverse ? -1 : 1;
    zCAICamera::mouseInvertSign = static_cast<int16_t>(settings.lookAroundDirection);
    if (g_soundSystem) {
        g_soundSystem->ChooseProvider(provider);
        g_soundSystem->SelectSpeakerLayout(speakers);
    }
    if (zinput) {
        zinput->SetDeviceOn(zINPUT_MOUSE, enableMouse);
        const float scale = MouseScaleOfSensitivity(sensitivity);
        zinput->SetMouseScale(scale, scale);
    }

    // Without a session this whole block is skipped, so the texture limit and all game settings
    // except the look direction keep their former values.
    if (session) {
        zCWorld* world = session->QueryWorld();
        if (world) {
            if (zCSkyControler* sky = world->PickSkyControler()) sky->SetFarPlaneScale(FarPlaneScaleOfSight(sight));
            world->SetVobFarClipZScalability(VobFarClipScale(vobFarClip));
        }
        zCBspTree::s_waveAniEnabled = waterAni;
        SetEngineEnvMapping(envMapping);
        zCRenderDispatcher::farClipAlphaFade = alphaFade ? 1 : 0;
        zCParticleFX::s_windEnabled = wind ? 1 : 0;
        SetEngineAmbientPFX(ambientPFX);
        useTarvos1Controls = classicControls ? 1 : 0;
        if (zrenderer) zrenderer->EnableRadialFog(radialFog);
        if (zCSkyControler* active = zCSkyControler::GetActiveSkyControler())
            active->SetCloudShadowScale(cloudShadow != 0.0f ? 1.0f : 0.0f);
        settings.speechReverbLevel = speechReverb;
        settings.highlightMeleeFocus = meleeFocus;
        settings.highlightInteractFocus = interactFocus;
        // Only the value 1 turns the effects on, and the outdoor weather follows the same flag.
        settings.skyEffects = skyEffects == 1;
        zCSkyControler_Outdoor::s_weatherEnabled = settings.skyEffects ? 1 : 0;

        const int size = TextureSizeOfDetail(texDetail);
        // Textures are purged only when the limit really changes: detail 0.6 gives 256, and with
        // 256 already stored nothing is done. The -1 default matches no size, so a missing entry
        // counts as a change.
        if (size != zoptions->GetInt("VIDEO", "zTexMaxSize", -1)) {
            zCTexture::ApplyMaxSizeOption(size);
            if (zresMan) zresMan->PurgeAll(zCTexture::GetStaticClassDef());
        }
        zCProgMeshProto::SetGlobalLodStrength(std::clamp(modelDetail, 0.0f, 1.0f));
        settings.bloodDetail = std::clamp(bloodDetail, 0, 3);
        settings.subTitles = zoptions->GetBool("GAME", "subTitles", true);
        settings.subTitlesPlayer = zoptions->GetBool("GAME", "subTitlesPlayer", true);
        settings.subTitlesAmbient = zoptions->GetBool("GAME", "subTitlesAmbient", true);
        settings.subTitlesNoise = zoptions->GetBool("GAME", "subTitlesNoise", true);
        session->ApplyWindowAnimation();
    }
    // Contrast is handed over reversed, so 0.8 becomes 0.2. This needs only a renderer and
    // therefore also works without a session.
    if (zrenderer) zrenderer->Vid_SetGammaCorrection(gamma, 1.0f - contrast, brightness);

    // The caller's read mode is restored before the options are written out.
    zoptions->readCurrent = readMode;
    zoptions->WriteToFile(GetIniFileName());
}
