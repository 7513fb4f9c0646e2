// Devices, video modes and the port of the renderer.
#include "engine/render/zRndD3D.h"
#include "engine/render/zRndD3D_Texture.h"

#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/frame/zCrashReport.h"
#include "engine/frame/zDisplay.h"
#include "engine/frame/zWinWindow.h"
#include "engine/render/zTexConvert.h"
#include "platform/window/window.h"

#include <algorithm>
#include <cctype>
#include <cstring>

using namespace plat::gfx;

// Sets up and tears down the rendering context and keeps what must survive between two contexts. A
// mode request is clamped and stored, the window is prepared, and XD3D_SetDevice then tears the
// old port down and builds a new one through XD3D_InitPort, which creates the context, checks the
// required features, sends default states and fills the capability record. The rescue flag links
// teardown and set-up: locked textures and vertex buffers are saved by the first and restored by
// the second. Presenting, clearing, buffer locks, gamma and capability queries then work on the
// live context and the recorded values.
zCD3DSurfaceBusy zD3D_surfaceBusy;
std::function<void(const zSTRING&)> zCRnd_D3D::traceHook;

// The flag is written only while the section is held, so two threads cannot overwrite each other's
// value. IsBusy reads it without the lock and therefore gives a momentary answer, not a guarantee.
void zCD3DSurfaceBusy::Enter() {
    section.Lock();
    busy = true;
}

void zCD3DSurfaceBusy::Leave() {
    // The flag must fall before the section is released. The other way round, a thread that got
    // the section in between would have its own true overwritten with false.
    busy = false;
    section.Unlock();
}

namespace {

const zSTRING kSectionRenderer("RENDERER_D3D");
const zSTRING kSectionEngine("ENGINE");

// The option store may not exist yet, in which case the default given by the caller applies. The
// renderer can therefore be made without any options loaded.
bool OptionBool(const zSTRING& section, const char* key, bool defaultValue) {
    return zoptions ? zoptions->GetBool(section, key, defaultValue) : defaultValue;
}

int OptionInt(const zSTRING& section, const char* key, int defaultValue) {
    return zoptions ? zoptions->GetInt(section, key, defaultValue) : defaultValue;
}

// Takes 64 bits so that the unsigned 32-bit ids of the identifier print as positive numbers
// instead of wrapping to negative ones.
zSTRING Num(int64_t v) { return zSTRING(std::to_string(v).c_str()); }

// The renderer whose emergency shutdown is registered.
zCRnd_D3D* emergencyRenderer = nullptr;

// Works through the file-level pointer because a crash callback takes no argument. Screen mode 0
// is full screen, so in a window nothing is changed.
void EmergencyShutdown() {
    // Nothing may touch the graphics library here: leaving full screen is all.
    if (emergencyRenderer && emergencyRenderer->Vid_GetScreenMode() == 0) SetMainWindowFullscreen(false, true);
    RemoveCrashCallback(&EmergencyShutdown);
}

}  // namespace

// The log gets the line first and the hook second. The hook is static, so one hook sees the trace
// lines of whichever renderer writes them.
void zCRnd_D3D::Trace(const zSTRING& text) {
    zerr.DebugText(text);
    if (traceHook) traceHook(text);
}

// The line number comes from the caller's __LINE__, so the report points at the place of failure.
// Callers still clean up and return 0 after it and do not count on the report ending the program.
void zCRnd_D3D::FatalInit(const zSTRING& text, int line) {
    zerr.Report(zERR_TYPE_FATAL, 0, text, -1, 0, line, "zRndD3D_Init", nullptr);
}

zCRnd_D3D::zCRnd_D3D(std::unique_ptr<Device> dev) : device(dev ? std::move(dev) : CreateOpenGLDevice()) {
    // Both state caches start with a marker instead of zeros, because zero is a real state value
    // and a first request for it would look as if it had already been sent.
    renderStateCache.fill(CACHE_NOT_SET);
    for (auto& stage : stageStateCache) std::fill(std::begin(stage), std::end(stage), CACHE_NOT_SET);
    ambientSync = OptionBool(kSectionRenderer, "zSyncAmbientCol", false) ? 1 : 0;
    fogDisabled = OptionBool(kSectionRenderer, "zFogDisabled", false) ? 1 : 0;
    radialFog = OptionBool(kSectionRenderer, "zFogRadial", true) ? 1 : 0;
    currentMaterial = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    alphaPolys = std::make_unique<zD3D_alphaPoly[]>(MAX_ALPHA_POLYS);
    // The records are allocated once for the renderer's whole life, and each needs the back
    // pointer because its Draw is called through the queue interface with nothing but an index.
    for (int i = 0; i < MAX_ALPHA_POLYS; ++i) alphaPolys[i].renderer = this;
    zBufferMode = 1;
    ownerThread = std::this_thread::get_id();
    // Textures find their device through this pointer, so the renderer made last takes over. The
    // destructor clears it only when it still points to the renderer being destroyed.
    activeRenderer = this;
    XD3D_EnumerateDevices();
    emergencyRenderer = this;
    AddCrashCallback(&EmergencyShutdown);
}

zCRnd_D3D::~zCRnd_D3D() {
    // With the flag at 0 the teardown below saves no textures or vertex buffers, since no later
    // set-up would take them back.
    rescue = 0;
    alphaBuffer.reset();
    if (activeRenderer == this) {
        // Textures that outlive the renderer keep their pixels nowhere.
        zD3D_ReleaseAllTextureSurfaces();
        zD3D_ClearTextureCaches();
        activeRenderer = nullptr;
    }
    XD3D_ClearDevice();
    // Copies saved by a teardown whose set-up never came.
    for (zCTex_D3D::RescueRecord& record : savedTextures) {
        delete record.converter;
        record.texture->Release();
    }
    savedTextures.clear();
    DetachVertexBuffers();
    // Only a renderer that has set a mode successfully has a desktop to restore. One that was
    // merely created leaves the display as it is.
    if (deviceInitialised) XD3D_RestoreDesktopMode();
    if (emergencyRenderer == this) {
        RemoveCrashCallback(&EmergencyShutdown);
        emergencyRenderer = nullptr;
    }
    if (zrenderer == this) zrenderer = nullptr;
}

// ---- devices and modes ----------------------------------------------------------------

void zCRnd_D3D::Enumerate(int wanted) {
    // Fills the device records and mode lists from the drivers. A wanted number of -1 takes all of
    // them; a number from 0 up stops after that hardware device. With wanted 1 the first hardware
    // device has before 0 and the loop goes on, the second has before 1 and ends it with count 2.
    int count = 0;
    int driverIndex = 0;
    const std::vector<DriverRecord> drivers = device->EnumerateDrivers();
    for (const DriverRecord& driver : drivers) {
        if (driverIndex >= zD3D_MAX_DRIVERS || count >= zD3D_MAX_DEVICES) break;
        bool stop = false;
        for (const DeviceRecord& d : driver.devices) {
            if (count >= zD3D_MAX_DEVICES) break;
            zTD3DDeviceInfo& rec = deviceInfo[count];
            rec.name = d.name.c_str();
            rec.description = d.description.c_str();
            rec.deviceId = d.id;
            rec.driverHasId = driver.hasId ? 1 : 0;
            if (driver.hasId) rec.driverId = driver.id;
            rec.driverIndex = static_cast<uint32_t>(driverIndex);
            // The count moves on only for hardware devices. A software device is written into the
            // current slot and then overwritten by the next device, or left beyond deviceCount
            // where the range checks keep it from being returned.
            rec.hardware = 0;
            if (d.hardware) {
                rec.hardware = 1;
                rec.adapter = driver.description.c_str();
                Trace("X: Store Device: " + rec.adapter);
                const int before = count++;
                if (before == wanted) {
                    stop = true;
                    break;
                }
            }
        }
        // The modes are read even after the wanted device has stopped the inner loop, because the
        // chosen device still needs the list of its driver.
        zTD3DModeList& list = modeLists[driverIndex];
        list.count = 0;
        for (const DisplayMode& m : driver.modes) {
            // Palette modes of 8 bits or less are left out, so an index into this list can differ
            // from the driver's own numbering. The list ends silently after 64 entries.
            if (m.bitsPerPixel <= 8) continue;
            if (list.count >= zD3D_MAX_MODES) break;
            list.modes[list.count++] = {m.width, m.height, m.bitsPerPixel};
        }
        // A driver without a usable mode does not use up a list slot; the next driver writes its
        // modes into the same one.
        if (list.count > 0) ++driverIndex;
        if (stop || (wanted >= 0 && count >= wanted + 1)) break;
    }
    // After a search for one device this is only the count up to that device, for example 1 for
    // wanted 0. XD3D_InitPerDX later replaces it with the number of adapters.
    deviceCount = count;
}

void zCRnd_D3D::XD3D_EnumerateDevices() { Enumerate(-1); }

// Brings the port to the requested device, size, depth and window mode. A request equal to the
// live port returns at once; any other difference, including the window mode alone, costs a full
// teardown and set-up. Mode 2 is treated as mode 1, and 0 means full screen.
int zCRnd_D3D::XD3D_SetDevice(int deviceNr, int width, int height, int bpp, int mode) {
    Enumerate(deviceNr);
    if (mode == 2) mode = 1;
    windowMode = mode;
    plat::SetCursorVisible(mode != 0);  // shown in a window, hidden in full screen
    int ok = 1;
    if (mode == 0) {
        if (deviceNr == portDevice && width == portWidth && height == portHeight && bpp == portBpp) {
            if (!portWindowed) return 1;
            Trace("X: XD3D_SetDevice: Switching to fullscreen on same device ...");
        }
        portWindowed = 0;
        // The flag has to be up before the teardown, which reads it to decide whether to save
        // textures and vertex buffers. XD3D_InitPort reads it again to restore them and then
        // lowers it.
        rescue = 1;
        XD3D_ClearDevice();
        ok = XD3D_InitPort(width, height, bpp, deviceNr, 1);
        // The port values describe the live port (the teardown leaves none).
        if (ok) {
            portDevice = deviceNr, portWidth = width, portHeight = height, portBpp = bpp;
            activeDevice = deviceNr;
        }
    } else {
        // A window always uses device 0.
        if (portDevice == 0 && width == portWidth && height == portHeight && bpp == portBpp) {
            if (portWindowed) return 1;
            Trace("X: XD3D_SetDevice: Switching to windowed on same device ...");
        }
        portWindowed = 1;
        rescue = 1;
        XD3D_ClearDevice();
        ok = XD3D_InitPort(width, height, bpp, 0, 0);
        if (ok) {
            portDevice = 0, portWidth = width, portHeight = height, portBpp = bpp;
            activeDevice = 0;
        }
    }
    if (!ok) {
        FatalInit(
            "D: Direct3D Renderer: Cannot initialize Direct3D Device. Unsupported Video-Hardware or "
            "Video-Drivers? Terminating now.",
            __LINE__);
        return 0;
    }
    return 1;
}

// Only notes the choice. The device changes when a later mode or window mode change passes
// requestedDevice to XD3D_SetDevice, and until then Vid_GetActiveDevice keeps returning the old
// one.
int zCRnd_D3D::Vid_SetDevice(int deviceNr) {
    if (deviceNr < 0 || deviceNr >= deviceCount) return 0;
    requestedDevice = deviceNr;
    return 1;
}

int zCRnd_D3D::Vid_GetDeviceInfo(zSTRING& text, int deviceNr) {
    if (deviceNr < 0 || deviceNr >= deviceCount || deviceNr >= zD3D_MAX_DEVICES) return 0;
    text = deviceInfo[deviceNr].adapter;
    return 1;
}

int zCRnd_D3D::Vid_CountModes() {
    if (activeDevice < 0 || activeDevice >= zD3D_MAX_DRIVERS) return 0;
    return modeLists[activeDevice].count;
}

int zCRnd_D3D::Vid_GetModeInfo(zTRndVideoMode& mode, int index) {
    if (index < 0 || index >= Vid_CountModes()) return 0;
    const zTD3DModeList::Mode& m = modeLists[activeDevice].modes[index];
    mode.width = m.width;
    mode.height = m.height;
    mode.bpp = m.bpp;
    // Before a port exists the capability record is still empty, so its zero for windowed
    // rendering means nothing. That case reports 0, and only a live port that cannot render in a
    // window reports 1.
    mode.fullscreenOnly = caps.windowedPossible || portDevice < 0 ? 0 : 1;
    return 1;
}

// Clamps the index instead of refusing it: with 10 modes, 12 becomes 9 and -3 becomes 0. The
// window is remembered across calls, so passing null keeps the one given earlier.
int zCRnd_D3D::Vid_SetMode(int index, void* window) {
    if (window) modeWindow = window;
    const int count = Vid_CountModes();
    if (count <= 0) return 0;  // no mode to switch to
    if (index >= count) index = count - 1;
    if (index < 0) index = 0;
    const zTD3DModeList::Mode& m = modeLists[activeDevice].modes[index];
    if (!XD3D_SetScreenMode(m.width, m.height, m.bpp)) return 0;
    // Stored after the switch, so a failed change leaves the number of the mode that was active
    // before.
    activeModeNr = index;
    return 1;
}

int zCRnd_D3D::XD3D_SetScreenMode(int width, int height, int bpp) {
    screenWidth = width;
    screenHeight = height;
    int result = 1;
    // Only a changed width, height or depth touches the window and the port. A repeated request
    // falls through to the system key setting, which follows the window mode in both cases.
    if (width != requestedWidth || height != requestedHeight || bpp != requestedBpp) {
        requestedWidth = width, requestedHeight = height, requestedBpp = bpp;
        // The window comes first because this call also sets contextWindow, which XD3D_InitPerDX
        // hands to the device when it creates the context.
        XD3D_SetWindowMode(width, height, bpp);
        result = XD3D_SetDevice(requestedDevice, width, height, bpp, windowMode);
        if (result) deviceInitialised = 1;
    }
    KillSystemKeys(windowMode == 0 ? 1 : 0);
    return result;
}

int zCRnd_D3D::XD3D_SetWindowMode(int width, int height, int bpp) {
    screenWidth = width;
    screenHeight = height;
    screenBpp = bpp;
    zTDisplayMode mode = GetCurrentDisplayMode();
    mode.width = width;
    mode.height = height;
    mode.bitsPerPixel = static_cast<uint8_t>(bpp);
    mode.state = zDISPLAY_STATE_WINDOWED_BITMAP;
    const bool applied = SetDisplay(mode);
    zTWindowOptions settings;
    settings.skipEnumeration = 0, settings.noMenu = 1, settings.keyMenu = 1, settings.unused3 = 1;
    settings.exclusive = 1, settings.minimize = 0, settings.unused6 = 10, settings.unused7 = 10;
    settings.windowKind = 3;
    ConfigureDisplay(settings);
    BringWindowToFront();
    // A window given to Vid_SetMode takes effect here and not earlier, so the live context and the
    // recorded window stay together until the port is rebuilt.
    contextWindow = modeWindow;
    return applied ? 1 : 0;
}

void zCRnd_D3D::XD3D_RestoreDesktopMode() {
    zTDisplayMode mode = GetCurrentDisplayMode();
    mode.width = 0;
    mode.height = 0;
    mode.bitsPerPixel = 16;
    mode.state = 1;
    SetDisplay(mode);
    zTWindowOptions settings;
    settings.skipEnumeration = 0, settings.noMenu = 1, settings.keyMenu = 1, settings.unused3 = 1;
    settings.exclusive = 1, settings.minimize = 0, settings.unused6 = 11, settings.unused7 = 11;
    settings.windowKind = 3;
    ConfigureDisplay(settings);
    contextWindow = nullptr;
    ActivateMainWindow();
}

// Before the first mode is set only the number is stored, and XD3D_SetScreenMode uses it later.
// With a live device the port is rebuilt at its present size and depth.
void zCRnd_D3D::Vid_SelectScreenMode(int mode) {
    if (mode == 2) mode = 1;
    if (mode == windowMode) return;
    if (deviceInitialised) {
        // Must be saved before the call, because XD3D_SetDevice overwrites windowMode even when it
        // fails. The fallback then rebuilds the port in the old mode on the device that last
        // worked.
        const int oldMode = windowMode;
        if (!XD3D_SetDevice(requestedDevice, requestedWidth, requestedHeight, requestedBpp, mode)) {
            XD3D_SetDevice(activeDevice, requestedWidth, requestedHeight, requestedBpp, oldMode);
            surfaceLost = 0;
            return;
        }
        plat::SetCursorVisible(mode != 0);
        KillSystemKeys(mode == 0 ? 1 : 0);
    }
    windowMode = mode;
    surfaceLost = 0;
}

// ---- the port ----------------------------------------------------------------------------

int zCRnd_D3D::XD3D_CheckResult(int result, const char* text) {
    // Device results follow the convention that negative means failure, so zero and positive codes
    // count as success. The return value turns this into the 1 and 0 used by the rest of the
    // renderer.
    if (result >= 0) return 1;
    const zSTRING composed = text ? zSTRING(text) + " Error: " + device->ErrorText(result).c_str()
                                  : zSTRING("(w/o info) Error: ") + device->ErrorText(result).c_str();
    Trace(composed);
    return 0;
}

// Picks the adapter, creates the context with falling demands on depth and colour, and ends with
// the feature test. A failed test returns 0 with the context still in place, so the next
// XD3D_ClearDevice releases it.
int zCRnd_D3D::XD3D_InitPerDX(int fullscreen, int width, int height, int bpp, int deviceNr) {
    Trace("X: XD3D_InitPerDX: D3DXInitialize done");
    const std::vector<AdapterRecord> descriptions = device->EnumerateAdapters();
    if (descriptions.empty()) {
        Trace("X: [RND3D]XD3D_InitPerDX: Can't get device description !");
        return 0;
    }
    // One entry per adapter; of its descriptions the one with hardware
    // transform and lighting wins.
    std::vector<AdapterRecord> adapters{descriptions[0]};
    // Compares only with the last entry kept, so the descriptions of one adapter have to follow
    // each other. Level -6 beats everything and -5 beats all but -6: the levels -5, -6, -5 of one
    // adapter leave the -6 description.
    for (size_t i = 1; i < descriptions.size(); ++i) {
        const AdapterRecord& d = descriptions[i];
        AdapterRecord& last = adapters.back();
        if (d.adapterId == last.adapterId) {
            if (d.level == -6 || (d.level == -5 && last.level != -6)) last = d;
        } else {
            adapters.push_back(d);
        }
    }
    deviceCount = static_cast<int32_t>(adapters.size());
    for (const AdapterRecord& a : adapters) Trace(zSTRING("X: XD3D_InitPerDX: Found ") + a.description.c_str());
    // The adapter list is counted from its end. With three adapters device 0 takes index 2 and
    // device 2 takes index 0; device 3 gives -1 and device -1 gives 3, and both are refused.
    const int taken = deviceCount - 1 - deviceNr;
    if (taken < 0 || taken >= deviceCount) {
        Trace("X: [RND3D]XD3D_InitPerDX: Can't get device description !");
        return 0;
    }
    const AdapterRecord& adapter = adapters[static_cast<size_t>(taken)];
    Trace(zSTRING("X: XD3D_InitPerDX: Switching to ") + adapter.description.c_str());
    // Drops everything known about the previous device. The transform and lighting flag has to be
    // set after this reset; XD3D_InitPort fills in the other fields once the context stands.
    caps = zTD3DCaps();
    caps.hardwareTnL = adapter.level == -6 ? 1 : 0;
    Trace(caps.hardwareTnL ? "X: XD3D_InitPerDX: Hardware TnL supported."
                           : "X: XD3D_InitPerDX: Hardware TnL not supported.");

    // The frame keeps the window's state: full screen is a borderless window
    // over the desktop.
    SetMainWindowFullscreen(fullscreen != 0, true);
    ContextParams params;
    params.fullscreen = fullscreen != 0;
    params.window = contextWindow;
    params.adapter = adapter.deviceIndex;
    params.width = width;
    params.height = height;
    params.colorBits = bpp;
    params.refreshRate = zoptions ? zoptions->GetUnsigned(kSectionRenderer, "zVidRefreshRate", 0) : 0;
    int result = ERR_GENERIC;
    // Tries a 32-bit depth buffer, then 24, then 0, and keeps the first that works. The depth
    // really obtained is read back later through GetContextInfo, not taken from here.
    for (int depth : {32, 24, 0}) {
        params.depthBits = depth;
        result = device->CreateContext(params);
        if (result >= 0) break;
    }
    // Last attempt at 16-bit colour, skipped when 16 was already asked for, as the loop above has
    // ended with that same combination of 16-bit colour and depth 0.
    if (result < 0 && bpp != 16) {
        params.colorBits = 16;
        params.depthBits = 0;
        result = device->CreateContext(params);
        if (result >= 0) Trace("X: XD3D_InitPerDX: Initialized with 16 bpp !");
    }
    if (result < 0) {
        FatalInit(zSTRING("X: XD3D_InitPerDX: Can't create D3DX context ! Error: ") + device->ErrorText(result).c_str(),
                  __LINE__);
        return 0;
    }
    if (!device->HasContext()) {
        device->ReleaseContext();
        return 0;
    }
    if (OptionInt(kSectionEngine, "zVidEnableAntiAliasing", 0) != 0) XD3D_SetRenderState(RS_ANTIALIAS, 1);
    return XD3D_TestCapabilities();
}

// Checks the features the renderer cannot do without. Unmet ones are collected instead of
// returning at the first, so the fatal report lists them all together.
int zCRnd_D3D::XD3D_TestCapabilities() {
    Caps c;
    if (device->GetCaps(c) < 0) {
        Trace("X: [RND3D]XD3D_InitPort: Can't get the caps of the device !");
        return 0;
    }
    zSTRING log;
    const auto require = [&log](bool met, const char* text) {
        if (!met) log += zSTRING(text) + " \n";
    };
    // The smaller side decides: a limit of 2048 by 128 fails although one side is large enough.
    require(std::min(c.maxTextureWidth, c.maxTextureHeight) >= 256,
            "X: XD3D_TestCapabilities: failure, texture dimensions of at least 256 are not supported!");
    require(c.textureOpCaps & TOPCAP_ADD, "X: XD3D_TestCapabilities: D3DTEXOPCAPS_ADD not supported");
    require(c.textureOpCaps & TOPCAP_MODULATE, "X: XD3D_TestCapabilities: D3DTEXOPCAPS_MODULATE not supported");
    require(c.textureOpCaps & TOPCAP_SELECTARG1, "X: XD3D_TestCapabilities: D3DTEXOPCAPS_SELECTARG1 not supported");
    require(c.textureOpCaps & TOPCAP_SELECTARG2, "X: XD3D_TestCapabilities: D3DTEXOPCAPS_SELECTARG2 not supported");
    require(c.addressCaps & ADDRCAP_CLAMP, "X: XD3D_TestCapabilities: D3DPTADDRESSCAPS_CLAMP not supported");
    // The power-of-two limit is only traced, not required, so a device that has it still passes.
    if ((c.rasterCaps & TEXCAP_POW2) && !(c.rasterCaps & TEXCAP_NONPOW2CONDITIONAL))
        Trace("X: XD3D_TestCapabilities: All textures must have widths and heights specified as powers of 2 !");
    require(c.addressCaps & ADDRCAP_WRAP, "X: XD3D_TestCapabilities: D3DPTADDRESSCAPS_WRAP not supported");
    require(c.zCmpCaps & CMPCAP_LESSEQUAL, "X: XD3D_TestCapabilities: D3DPCMPCAPS_LESSEQUAL not supported");
    require(c.devCaps & DEVCAP_DRAWPRIMTLVERTEX, "X: XD3D_TestCapabilities: D3DDEVCAPS_DRAWPRIMTLVERTEX not supported");
    require(c.devCaps & DEVCAP_FLOATTLVERTEX, "X: XD3D_TestCapabilities: D3DDEVCAPS_FLOATTLVERTEX not supported");
    if (log.empty()) {
        Trace("X: XD3D_TestCapabilities: Device has passed capability tests.");
        return 1;
    }
    FatalInit(
        "D: Direct3D Renderer: Direct3D Device does not support all required features. Terminating now. Log: " + log,
        __LINE__);
    return 0;
}

// Sends a state only when it differs from the cached value, so repeated requests cost no device
// call. Anything that changes a state directly on the device must also mark its cache entry as
// unknown, or later requests may be dropped.
int zCRnd_D3D::XD3D_SetRenderState(uint32_t state, uint32_t value) {
    if (state >= RS_COUNT) return 0;
    if (renderStateCache[state] == value) return 1;
    if (device->SetRenderState(state, value) < 0) {
        XD3D_CheckResult(ERR_GENERIC, "X: [RND3D]XD3D_SetRenderState: Set render state failed!");
        return 0;
    }
    // Written only after the device accepted the value. After a failure the old entry stays, and
    // the same request is tried again next time instead of being taken as done.
    renderStateCache[state] = value;
    if (state == RS_AMBIENT && ambientSync) {
        // With ambientSync on, the scene is closed and reopened after each real change of the
        // ambient colour, which splits the drawing before the change from the drawing after it.
        device->EndScene();
        device->BeginScene();
    } else if (state == RS_ALPHATESTENABLE && value) {
        // Reference and comparison go straight to the device, past the cache, whenever the test
        // changes from off to on. A new value from SetAlphaTestRef therefore arrives the next time
        // the test is switched on; until changed it is 176.
        device->SetRenderState(RS_ALPHAREF, static_cast<uint32_t>(alphaReference));
        device->SetRenderState(RS_ALPHAFUNC, CMP_GREATEREQUAL);
        return 1;
    } else if (state == RS_FOGENABLE && !value) {
        // Switching fog off makes the cached fog values unknown, so they are sent again when fog
        // returns, even if unchanged. Radial fog uses the vertex mode and range states, the other
        // kind the table mode, so only the matching entries are reset.
        renderStateCache[RS_FOGCOLOR] = FOG_CACHE_NOT_SET;
        renderStateCache[RS_FOGSTART] = FOG_CACHE_NOT_SET;
        renderStateCache[RS_FOGEND] = FOG_CACHE_NOT_SET;
        if (radialFog) {
            renderStateCache[RS_FOGVERTEXMODE] = FOG_CACHE_NOT_SET;
            renderStateCache[RS_RANGEFOGENABLE] = FOG_CACHE_NOT_SET;
        } else {
            renderStateCache[RS_FOGTABLEMODE] = FOG_CACHE_NOT_SET;
        }
    }
    return 1;
}

// Decides between w-buffer and z-buffer and sets ambientSync for certain cards. It reads the
// identifier, so it must run after that is filled, and before depthKind is derived from wBuffer.
void zCRnd_D3D::VendorWorkarounds(bool depthWriteWorks) {
    (void)depthWriteWorks;
    zSTRING text(identifier.description.c_str());
    text = text.Upper();
    const uint32_t vendor = identifier.vendorId;
    const bool geforceHack =
        vendor == 0x10DE &&
        (text.find("GEFORCE3") != std::string::npos || text.find("GEFORCE4") != std::string::npos) &&
        OptionBool(kSectionRenderer, "geforce3HackWBufferBug", true);
    const bool radeon = text.find("RADEON") != std::string::npos;
    const bool atiWithoutRadeon = vendor == 0x1002 && !radeon;
    // On these cards the option read here replaces the value the constructor took from
    // zSyncAmbientCol. On others that value stays.
    if (radeon) ambientSync = OptionBool(kSectionRenderer, "radeonHackAmbientColBug", true) ? 1 : 0;
    const bool forceZ = OptionBool(kSectionRenderer, "zForceZBuffer", false);
    Caps c;
    device->GetCaps(c);
    const auto zbuffer = [this] {
        wBuffer = 0;
        Trace("X: XD3D_InitPort: no w-buffering");
        if (!XD3D_SetRenderState(RS_ZENABLE, ZB_TRUE)) Trace("X: XD3D_InitPort: no z-buffering");
    };
    // A w-buffer is used only if no card exception applies, the z-buffer is not forced by option
    // and the device reports support. If the device then refuses the state, the same z-buffer
    // fallback runs.
    if (atiWithoutRadeon || forceZ || geforceHack || !(c.rasterCaps & RASTCAP_WBUFFER)) {
        zbuffer();
    } else {
        wBuffer = 1;
        if (!XD3D_SetRenderState(RS_ZENABLE, ZB_USEW)) zbuffer();
    }
}

// Builds a complete port: context, viewport, black screen, default states, texture formats,
// capability record, stage defaults and finally the rescued resources. The order matters, as later
// steps read the identifier, capabilities and caches filled by earlier ones. On failure after the
// context stands, the port is torn down again and 0 returned.
int zCRnd_D3D::XD3D_InitPort(int width, int height, int bpp, int deviceNr, int fullscreen) {
    requestedWidth = width;
    requestedHeight = height;
    Trace("X: XD3D_InitPort: " + Num(width) + " x " + Num(height) + " x " + Num(bpp) + "(device:" + Num(deviceNr) +
          " mode:" + Num(fullscreen) + ")");
    // Only a device whose driver has an id is passed on by number. Others, and numbers outside the
    // table, fall back to device 0.
    const int dxDevice =
        deviceNr >= 0 && deviceNr < zD3D_MAX_DEVICES && deviceInfo[deviceNr].driverHasId ? deviceNr : 0;
    if (!XD3D_InitPerDX(fullscreen, width, height, bpp, dxDevice)) return 0;
    const auto fail = [this](const char* text) {
        XD3D_CheckResult(ERR_GENERIC, text);
        XD3D_ClearDevice();
        return 0;
    };

    PixelFormat primary;
    if (device->GetPrimaryFormat(primary) < 0)
        return fail("X: [RND3D]XD3D_InitPort: Can't get pixel format of the front buffer !");
    Viewport vp;
    vp.width = width;
    vp.height = height;
    if (device->SetViewport(vp) < 0) return fail("X: [RND3D]XD3D_InitPort: Can't set viewport !");
    if (!inScene) device->BeginScene();
    inScene = 1;

    const zRGBA black(0, 0, 0, 255);
    // Clears, presents and clears again, so that the screen shows black and the buffer drawn to
    // next is black too. The value 3 clears colour and depth together.
    Vid_Clear(black, 3);
    StartFrame();
    FinishFrame();
    Vid_Present(1, nullptr, nullptr);
    Vid_Clear(black, 3);

    // The new context may not hold what the cache remembers from the old one. With the entries
    // marked unknown, each default below really reaches the device.
    renderStateCache.fill(CACHE_NOT_SET);
    for (auto& stage : stageStateCache) std::fill(std::begin(stage), std::end(stage), CACHE_NOT_SET);
    XD3D_SetRenderState(RS_SHADEMODE, SHADE_GOURAUD);
    XD3D_SetRenderState(RS_DITHERENABLE, 1);
    XD3D_SetRenderState(RS_CULLMODE, CULL_NONE);
    XD3D_SetRenderState(RS_CLIPPING, 0);
    XD3D_SetRenderState(RS_LIGHTING, 0);
    XD3D_SetRenderState(RS_SPECULARENABLE, 0);
    XD3D_SetRenderState(RS_ZWRITEENABLE, 1);
    XD3D_SetRenderState(RS_ZFUNC, CMP_ALWAYS);
    XD3D_SetRenderState(RS_ZBIAS, 0);
    depthFunction = CMP_LESSEQUAL;
    XD3D_SetRenderState(RS_TEXTUREPERSPECTIVE, 1);
    XD3D_SetRenderState(RS_AMBIENT, 0);
    XD3D_SetRenderState(RS_AMBIENTMATERIALSOURCE, MCS_MATERIAL);

    if (device->GetIdentifier(identifier) < 0)
        return fail("X: [RND3D]XD3D_InitPort: Can't enumerate texture formats !");
    Trace(zSTRING("X: D3D Device-Info: szDriver=") + identifier.driver.c_str());
    Trace(zSTRING("X: D3D Device-Info: szDescription=") + identifier.description.c_str());
    Trace("X: D3D Device-Info: wProduct=" + Num(identifier.product));
    Trace("X: D3D Device-Info: wVersion=" + Num(identifier.version));
    Trace("X: D3D Device-Info: wSubVersion=" + Num(identifier.subVersion));
    Trace("X: D3D Device-Info: wBuild=" + Num(identifier.build));
    Trace("X: D3D Device-Info: dwVendorId=" + Num(identifier.vendorId));
    Trace("X: D3D Device-Info: dwDeviceId=" + Num(identifier.deviceId));
    Trace("X: D3D Device-Info: dwSubSysId=" + Num(identifier.subSysId));
    Trace("X: D3D Device-Info: dwRevision=" + Num(identifier.revision));

    device->SetTexture(0, 0);
    zTRndMaterial material;
    material.diffuseR = material.diffuseG = material.diffuseB = material.diffuseA = 1.0f;
    material.ambientR = material.ambientG = material.ambientB = material.ambientA = 1.0f;
    SetMaterial(material);

    // Starts from an empty table, so a format or compression flag of the previous device cannot
    // remain when the new one lacks it.
    texFormats = zTD3DTexFormats();
    // The order fixes the slot numbers: entry i goes to slot 1 + i. The last two rows differ only
    // in the alpha mask, 0x8000 against 0, which is why the comparison below includes all four
    // masks.
    static const PixelFormat reference[4] = {
        {PF_RGB, 0, 16, 0x0F00, 0x00F0, 0x000F, 0xF000},
        {PF_RGB, 0, 16, 0xF800, 0x07E0, 0x001F, 0},
        {PF_RGB, 0, 16, 0x7C00, 0x03E0, 0x001F, 0x8000},
        {PF_RGB, 0, 16, 0x7C00, 0x03E0, 0x001F, 0},
    };
    for (const PixelFormat& f : device->EnumerateTextureFormats()) {
        if (f.kind == PF_PALETTE8) {
            texFormats.slots[0] = f;
            texFormats.paletted = 1;
            Trace("X: XD3D_EnumTextureCallback: Store Paletted Format");
            continue;
        }
        if (f.kind == PF_RGB) {
            for (int i = 0; i < 4; ++i) {
                const PixelFormat& r = reference[i];
                if (f.bitCount == r.bitCount && f.redMask == r.redMask && f.greenMask == r.greenMask &&
                    f.blueMask == r.blueMask && f.alphaMask == r.alphaMask) {
                    texFormats.slots[1 + i] = f;
                    Trace("X: XD3D_EnumTextureCallback: Store RGB Format");
                }
            }
        } else if (f.kind == PF_FOURCC) {
            for (int i = 0; i < 5; ++i) {
                // Builds the code from the index, so flag 0 stands for DXT1 and flag 2 for DXT3.
                // HasHardwareTextureFormat relies on this offset of one.
                const char code[5] = {'D', 'X', 'T', static_cast<char>('1' + i), 0};
                if (f.fourCC == FourCC(code[0], code[1], code[2], code[3])) {
                    texFormats.dxt[i] = 1;
                    Trace(zSTRING("X: XD3D_EnumTextureCallback: Device supports ") + code);
                }
            }
        }
    }
    paletteFormat = texFormats.paletted;
    if (paletteFormat) Trace("X: XD3D_InitPort: Palette format supported");

    Caps c;
    if (device->GetCaps(c) < 0) return fail("X: [RND3D]XD3D_InitPort: Can't get the caps of the device !");
    Trace("X: XD3D_InitPort: Maximal texture width  -> " + Num(c.maxTextureWidth));
    Trace("X: XD3D_InitPort: Maximal texture height -> " + Num(c.maxTextureHeight));
    caps.blendDiffuseAlpha = (c.textureOpCaps & TOPCAP_BLENDDIFFUSEALPHA) ? 1 : 0;
    caps.stencil = c.stencil ? 1 : 0;
    alphaTestSupported = (c.alphaCmpCaps & CMPCAP_GREATEREQUAL) ? 1 : 0;
    Trace(alphaTestSupported ? "X: XD3D_InitPort: Alpha testing supported"
                             : "X: XD3D_InitPort: Alpha testing not supported");

    VendorWorkarounds(true);

    ContextInfo bits;
    device->GetContextInfo(bits);
    Trace("X: XD3D_InitPort: Color-Buffer depth:" + Num(bits.colorBits));
    if (wBuffer && identifier.vendorId != 0x102B) {
        depthKind = bits.depthBits == 16   ? zD3D_DEPTH_W16
                    : bits.depthBits == 24 ? zD3D_DEPTH_W24
                    : bits.depthBits == 32 ? zD3D_DEPTH_W32
                                           : zD3D_DEPTH_OTHER;
        Trace("X: XD3D_InitPort: W-Buffer depth:" + Num(bits.depthBits));
    } else {
        depthKind = bits.depthBits == 16   ? zD3D_DEPTH_Z16
                    : bits.depthBits == 24 ? zD3D_DEPTH_Z24
                    : bits.depthBits == 32 ? zD3D_DEPTH_Z32
                                           : zD3D_DEPTH_OTHER;
        Trace("X: XD3D_InitPort: Z-Buffer depth:" + Num(bits.depthBits));
    }

    caps.guardBandLeft = c.guardBandLeft, caps.guardBandTop = c.guardBandTop;
    caps.guardBandRight = c.guardBandRight, caps.guardBandBottom = c.guardBandBottom;
    // The band counts only if it reaches past the screen on all four sides. At 800 by 600 the
    // right edge must be greater than 800; exactly 800 is not enough.
    caps.guardBandUsable =
        c.guardBandLeft < 0 && c.guardBandTop < 0 && c.guardBandRight > width && c.guardBandBottom > height;
    // One limit serves both directions, so the stricter side is taken: 2048 by 1024 gives 1024.
    // For the smallest side the larger minimum is the stricter one.
    caps.largestTextureSide = std::min(c.maxTextureWidth, c.maxTextureHeight);
    caps.smallestTextureSide = std::max(c.minTextureWidth, c.minTextureHeight);
    if (caps.largestTextureSide == 0) {
        FatalInit("D: Direct3D Device reports maximum texture dimension to be 0! Direct3D or the VideoDriver fails.",
                  __LINE__);
        XD3D_ClearDevice();
        return 0;
    }
    caps.multiTexture = c.maxSimultaneousTextures > 1 ? 1 : 0;
    caps.maxBlendStages = c.maxBlendStages;
    // Four is the size of the stage arrays in the renderer. The loops over simultaneousTextures,
    // here and in the teardown, depend on this limit to stay inside them.
    caps.simultaneousTextures = std::clamp(c.maxSimultaneousTextures, 0, 4);
    caps.maxLights = c.maxActiveLights;
    caps.alwaysSet1 = caps.alwaysSet2 = caps.alwaysSet3 = 1;

    caps.windowedPossible = c.canRenderWindowed ? 1 : 0;
    if (caps.windowedPossible) Trace("X: XD3D_InitPort: caps - windowed mode possible");
    caps.videoMemoryTotal = c.videoMemoryTotal;
    caps.videoMemoryFree = c.videoMemoryFree;
    caps.gammaAvailable = c.gammaControl ? 1 : 0;
    if (!c.gammaControl) Trace("X: [RND3D]XD3D_InitPort: caps - gamma correction not activated !");

    if (identifier.vendorId == 0x102B && zoptions) zoptions->SetInt(kSectionEngine, "ZMAXFPS", 400);
    if (c.rasterCaps & RASTCAP_WFOG) Trace("X: XD3D_InitPort: caps - w-based fog supported");

    for (int stage = 0; stage < caps.simultaneousTextures; ++stage) {
        SetTextureStageState(stage, zRND_TSS_ADDRESSU, TADDRESS_WRAP);
        SetTextureStageState(stage, zRND_TSS_ADDRESSV, TADDRESS_WRAP);
        if (OptionBool(kSectionEngine, "zTexAnisotropicFiltering", false)) {
            SetTextureStageState(stage, zRND_TSS_MAGFILTER, TFG_ANISOTROPIC);
            SetTextureStageState(stage, zRND_TSS_MINFILTER, TFN_ANISOTROPIC);
            anisotropic = 1;
        } else {
            SetTextureStageState(stage, zRND_TSS_MAGFILTER, TFG_LINEAR);
            SetTextureStageState(stage, zRND_TSS_MINFILTER, TFN_LINEAR);
            anisotropic = 0;
        }
        SetTextureStageState(stage, zRND_TSS_MIPFILTER, TFP_LINEAR);
        SetTextureStageState(stage, zRND_TSS_COLORARG1, zRND_TA_TEXTURE);
        SetTextureStageState(stage, zRND_TSS_COLORARG2, zRND_TA_CURRENT);
        SetTextureStageState(stage, zRND_TSS_ALPHAARG1, zRND_TA_TEXTURE);
        SetTextureStageState(stage, zRND_TSS_ALPHAARG2, zRND_TA_CURRENT);
    }

    // Possible only now, because the call returns at once while gammaAvailable is 0. Just the
    // gamma value survives a port change; contrast and brightness go back to neutral.
    Vid_SetGammaCorrection(gammaValue, 0.5f, 0.5f);
    SetFogDistances(fogStart, fogEnd, fogFalloff);
    SetFogRGB(fogColor);
    SendFogStates();
    SetMaterial(currentMaterial);

    // Vertex buffers and textures released by XD3D_ClearDevice come back here. The flag is lowered
    // afterwards, so a later teardown without a planned set-up saves nothing.
    if (rescue) {
        Trace("X: XD3D_InitPort: Start to rebuild vertexbuffers ...");
        RecreateVertexBuffers();
        Trace("X: XD3D_InitPort: Vertexbuffers rebuild done.");
        XD3D_TextureRebuild();
        rescue = 0;
    }
    // The device and the remembered bindings are emptied together. If only the device were,
    // BindDeviceTexture could take a texture for bound and leave the stage empty.
    for (int stage = 0; stage < 4; ++stage) device->SetTexture(stage, 0), stageDeviceTex[stage] = 0;
    // Forgets the stage values again, including those set above, so the first use while drawing
    // does not trust what was recorded during the set-up.
    for (auto& stage : stageStateCache) std::fill(std::begin(stage), std::end(stage), STAGE_NOT_SET);
    CreateDynamicVertexBuffer();
    backBufferLocked = 0;
    return 1;
}

void zCRnd_D3D::XD3D_ClearDevice() {
    // Without a context there is nothing to release, so calling this twice, or before the first
    // port, does no harm. It also means textures are saved only from a live port.
    if (!device->HasContext()) return;
    Trace("X: XD3D_ClearDevice: Releasing old mode ...");
    for (int stage = 0; stage < caps.simultaneousTextures; ++stage) device->SetTexture(stage, 0);
    if (rescue) {
        Trace("X: Start to save textures (lightmaps) ...");
        // A copy of the list: a texture may go while the others are saved.
        const std::vector<zCObject*> textures = zCTexture::GetStaticClassDef()->GetObjectList();
        int saved = 0;
        for (zCObject* object : textures) {
            // The class list holds all kinds of textures, so the cast picks those of this
            // renderer. Only cache-locked ones are saved, since their pixels were made at run time
            // and cannot simply be loaded again.
            auto* texture = dynamic_cast<zCTex_D3D*>(object);
            if (texture && texture->GetCacheLocked()) saved += XD3D_TextureRescue(texture);
        }
        Trace("X: Number of saved textures:" + zSTRING(saved));
    }
    if (inScene) device->EndScene();
    inScene = 0;
    if (rescue) {
        Trace("X: Destroy all vertexbuffers.");
        ReleaseVertexBuffers();
    }
    alphaBuffer.reset();
    if (backBufferLocked) device->UnlockBackBuffer();
    backBufferLocked = 0;
    // Textures keep their device textures (the device keeps their levels
    // across contexts); held and staging ones go.
    if (activeRenderer == this) zD3D_ClearTextureCaches();
    device->ReleaseContext();
    // Marks that no port is live. XD3D_SetDevice then cannot mistake a request for the current
    // port, since its device numbers start at 0.
    portDevice = -1;
}

int zCRnd_D3D::XD3D_TextureRescue(zCTex_D3D* texture) {
    zCTex_D3D::RescueRecord record;
    if (!texture->RescueTexture(record)) {
        Trace("X: XD3D_TextureRescue: RescueTexture failed");
        delete record.converter;
        // The device keeps its texture: it stays locked rather than being
        // cached out without a copy.
        texture->SetCacheLocked(1);
        return 0;
    }
    // The reference keeps the texture alive while its copy waits in the list. It is given back by
    // XD3D_TextureRebuild, or by the destructor when no set-up follows.
    texture->AddReference();
    savedTextures.push_back(record);
    return 1;
}

int zCRnd_D3D::XD3D_TextureRebuild() {
    Trace("X: Start to rebuild saved textures (lightmaps) ...");
    int count = 0;
    // Takes the records from the back, so textures return in reverse order. The count at the end
    // includes those whose rebuild failed.
    while (!savedTextures.empty()) {
        zCTex_D3D::RescueRecord record = savedTextures.back();
        savedTextures.pop_back();
        zCTex_D3D* texture = record.texture;
        if (!texture->RebuildTexture(record)) {
            Trace("X: XD3D_TextureRebuild: RebuildTexture failed");
            texture->SetCacheLocked(1);  // its device texture still holds the old pixels
        }
        // Comes last because it may drop the final reference and destroy the texture; nothing may
        // touch the pointer after it.
        texture->Release();
        ++count;
    }
    Trace("X: Number of rebuild textures:" + zSTRING(count));
    return 1;
}

// ---- presenting, clearing, back buffer, gamma --------------------------------------------

void zCRnd_D3D::Vid_Present(int flip, const zTRndRect* source, const zTRndRect* target) {
    // The scene must be closed before presenting and is reopened at the end, so drawing calls
    // between two presents find an open scene. Without a context all steps are skipped.
    if (device->HasContext() && inScene) {
        device->EndScene();
        inScene = 0;
    }
    // A frame in which no polygon was drawn waits for the vertical blank first, which keeps an
    // empty loop from running at full speed.
    if (stats.numPolysRendered == 0 && device->HasContext()) device->WaitForVerticalBlank();
    if (device->HasContext()) {
        // The guard lives only for this block, so the loader thread is held off during the present
        // itself and not while the next scene is opened.
        zCD3DSurfaceBusyGuard busy;
        // Copying one rectangle to another needs all of: no flip requested, full screen, and both
        // rectangles given. Every other case presents the whole buffer.
        if (flip || portWindowed || !source || !target) {
            device->Present();
        } else {
            const int s[4] = {source->left, source->top, source->right, source->bottom};
            const int t[4] = {target->left, target->top, target->right, target->bottom};
            device->Blit(s, t);
        }
    }
    if (device->HasContext() && !inScene) {
        device->BeginScene();
        inScene = 1;
    }
}

void zCRnd_D3D::Vid_Clear(const zRGBA& color, int which) {
    if (!device->HasContext()) return;
    XD3D_CheckResult(device->SetClearDepth(1.0f), "X: [RND3D]Vid_Clear: Can't set clear depth !");
    XD3D_CheckResult(device->SetClearColor(color.GetPacked()), "X: [RND3D]Vid_Clear: Can't set clear color !");
    // 1 clears only colour and 2 only depth; any other value clears both, so 3 is a convention of
    // the callers and not checked.
    const uint32_t flags = which == 1 ? CLEAR_TARGET : which == 2 ? CLEAR_ZBUFFER : (CLEAR_TARGET | CLEAR_ZBUFFER);
    XD3D_CheckResult(device->Clear(flags), "X: [RND3D]Vid_Clear: Can't clear render target !");
}

// Only one lock at a time is allowed: a second call returns 0 and leaves the description
// untouched. The pointer handed out may be used until Vid_Unlock, or until a teardown, which
// releases the lock itself.
int zCRnd_D3D::Vid_Lock(zTRndBufferDesc& desc) {
    if (backBufferLocked) return 0;
    LockedSurface s;
    if (!XD3D_CheckResult(device->LockBackBuffer(false, s), "X: Vid_Lock: Can't lock the back buffer surface !"))
        return 0;
    desc.buffer = s.bits;
    desc.pitch = s.pitch;
    desc.width = s.width;
    desc.height = s.height;
    desc.bitsPerPixel = s.bitCount;
    desc.redMask = s.redMask;
    desc.greenMask = s.greenMask;
    desc.blueMask = s.blueMask;
    backBufferLocked = 1;
    return 1;
}

int zCRnd_D3D::Vid_Unlock() {
    if (!backBufferLocked) return 0;
    device->UnlockBackBuffer();
    backBufferLocked = 0;
    return 1;
}

int zCRnd_D3D::Vid_GetFrontBufferCopy(zCTexConGeneric& converter) {
    LockedSurface s;
    if (!XD3D_CheckResult(device->LockBackBuffer(true, s),
                          "X: Vid_GetFrontBufferCopy: Can't lock the back buffer surface !"))
        return 0;
    // The format is found from bit count and red mask alone. A 16-bit surface with red mask 0x7C00
    // thus counts as ARGB1555 whether or not it has an alpha bit; a combination not listed leaves
    // -1 and is refused.
    int format = -1;
    if (s.bitCount == 16 && s.redMask == 0x0F00) format = zTEXFMT_ARGB4444;
    else if (s.bitCount == 16 && s.redMask == 0x7C00) format = zTEXFMT_ARGB1555;
    else if (s.bitCount == 16 && s.redMask == 0xF800) format = zTEXFMT_RGB565;
    else if (s.bitCount == 24 && s.redMask == 0x000000FF) format = zTEXFMT_RGB888;
    else if (s.bitCount == 24 && s.redMask == 0x00FF0000) format = zTEXFMT_BGR888;
    else if (s.bitCount == 32 && s.redMask == 0x0000FF00) format = zTEXFMT_ARGB8888;
    else if (s.bitCount == 32 && s.redMask == 0xFF000000) format = zTEXFMT_ABGR8888;
    else if (s.bitCount == 32 && s.redMask == 0x000000FF) format = zTEXFMT_RGBA8888;
    else if (s.bitCount == 32 && s.redMask == 0x00FF0000) format = zTEXFMT_BGRA8888;
    if (format < 0 || !s.bits || s.width < 1 || s.height < 1) {
        device->UnlockBackBuffer();
        return 0;
    }
    zTTexInfo info;
    info.format = format;
    info.width = s.width;
    info.height = s.height;
    info.mipCount = 1;
    info.refWidth = s.width;
    info.refHeight = s.height;
    void* buffer = nullptr;
    int pitch = 0;
    // The converter must accept the format and size before it can offer a buffer. Each way out
    // after the lock, this one included, has to unlock first.
    if (!converter.SetTextureInfo(info) || !converter.GetTextureBuffer(0, buffer, pitch) || !buffer) {
        device->UnlockBackBuffer();
        return 0;
    }
    // Rows are copied one by one because the two pitches may differ. At 640 pixels and 24 bits a
    // row is 1920 bytes; the smaller of row and target pitch is copied, so a row never runs past
    // its line in the target.
    const int rowBytes = s.width * (s.bitCount / 8);
    for (int y = 0; y < s.height; ++y)
        std::memcpy(static_cast<uint8_t*>(buffer) + static_cast<ptrdiff_t>(y) * pitch,
                    static_cast<const uint8_t*>(s.bits) + static_cast<ptrdiff_t>(y) * s.pitch,
                    static_cast<size_t>(std::min(rowBytes, pitch)));
    device->UnlockBackBuffer();
    return 1;
}

// Neutral 0.5 for all three gives c 0.5, s 2, o 0.5, exponent 1 and b 0, which is a straight line.
// A gamma of 0.9 gives g 0.82 and an exponent near 0.44, so middle tones get brighter; 0.1 gives
// about 2.88 and darkens them. Brightness shifts the curve by at most 0.32 either way.
GammaRamp zCRnd_D3D::ComputeGammaRamp(float gamma, float contrast, float brightness) {
    gamma = std::clamp(gamma, 0.1f, 0.9f);
    contrast = std::clamp(contrast, 0.1f, 0.9f);
    brightness = std::clamp(brightness, 0.1f, 0.9f);
    const float c = (1.0f - contrast) * 0.4f + 0.3f;
    const float s = 1.0f / (1.0f - c);
    const float o = s * c * 0.5f;
    const float g = gamma * 0.8f + 0.1f;
    const float e = 1.0f / (3.0f * g * g + 0.25f);
    const float b = (brightness * 0.4f + 0.3f) * 2.0f - 1.0f;
    // Holds values to 0 to 1. Applied before the power it keeps the base from being negative,
    // which would give no number, and afterwards it keeps the product with 65535 within 16 bits.
    const auto limit = [](float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; };
    GammaRamp ramp;
    for (int i = 0; i < 256; ++i) {
        // The slope s * c turns the line around its middle: for an input of 0.5 the term 0.5 - o
        // cancels the change, so the result is 0.5 at any contrast.
        const float x = limit((static_cast<float>(i) * (1.0f / 255.0f)) * s * c + 0.5f - o);
        const float y = limit(std::pow(x, e) + b);
        const auto v = static_cast<uint16_t>(y * 65535.0f);
        ramp[0][static_cast<size_t>(i)] = ramp[1][static_cast<size_t>(i)] = ramp[2][static_cast<size_t>(i)] = v;
    }
    return ramp;
}

void zCRnd_D3D::Vid_SetGammaCorrection(float gamma, float contrast, float brightness) {
    // Without gamma control the call changes nothing, and Vid_GetGammaCorrection keeps returning
    // the earlier value. Otherwise the value is stored as given, while the limits of 0.1 and 0.9
    // apply only inside the ramp.
    if (!caps.gammaAvailable || !device->HasContext()) return;
    gammaValue = gamma;
    XD3D_CheckResult(device->SetGammaRamp(ComputeGammaRamp(gamma, contrast, brightness)),
                     "X: [RND3D]Vid_SetGammaCorrection: Can't set gamma ramp !");
}

// ---- capabilities -----------------------------------------------------------------------------

int zCRnd_D3D::QueryCapability(int query) {
    // Answers come from the records made at port set-up, so they describe the last port built. An
    // unknown query returns 0, the same as a missing feature.
    switch (query) {
    case 0: return caps.guardBandUsable;
    case 1: return caps.alwaysSet1;
    case 2: return caps.maxBlendStages;
    case 3:
        // These two devices are answered with a single texture whatever they reported; the
        // capability record itself keeps the reported number.
        if ((identifier.vendorId == 0x1002 && identifier.deviceId == 0x4742) ||
            (identifier.vendorId == 0x102B && identifier.deviceId == 0x0521))
            return 1;
        return caps.simultaneousTextures;
    case 4: return identifier.vendorId == 0x121A && identifier.deviceId == 5 ? 1 : 0;
    case 5: return caps.alwaysSet2;
    case 6: return caps.hardwareTnL;
    // A device that reports 0 lights is answered with 8, so callers always get a usable limit.
    case 7: return caps.maxLights ? caps.maxLights : 8;
    case 8:
        // The sign carries the buffer type: a 24-bit w-buffer gives -24, a 24-bit z-buffer 24. A
        // depth of unknown kind is answered like a 16-bit z-buffer.
        switch (depthKind) {
        case zD3D_DEPTH_W32: return -32;
        case zD3D_DEPTH_W24: return -24;
        case zD3D_DEPTH_W16: return -16;
        case zD3D_DEPTH_Z32: return 32;
        case zD3D_DEPTH_Z24: return 24;
        default: return 16;
        }
    case 9: return caps.blendDiffuseAlpha;
    default: return 0;
    }
}

// This engine clips every polygon itself, and the GL device reports no guard band.
// no caller here: drawing code outside the engine that leaves polygons in the guard band unclipped
void zCRnd_D3D::GetGuardBand(float& left, float& top, float& right, float& bottom) {
    // A device without a usable guard band has none to offer.
    const bool usable = caps.guardBandUsable != 0;
    left = usable ? caps.guardBandLeft : 0.0f;
    top = usable ? caps.guardBandTop : 0.0f;
    right = usable ? caps.guardBandRight : 0.0f;
    bottom = usable ? caps.guardBandBottom : 0.0f;
}

// Block textures are always accepted: a device without them gets them
// decoded to 16 bits when the texture is closed.
int zCRnd_D3D::CanUseTextureFormat(zTTexPixelFormat format) {
    switch (format) {
    case zTEXFMT_ARGB4444:
    case zTEXFMT_RGB565:
    case zTEXFMT_ARGB1555:
    case zTEXFMT_DXT1:
    case zTEXFMT_DXT3: return 1;
    default: return 0;
    }
}

// Unlike CanUseTextureFormat, this tells what the device itself takes. A compressed format can
// therefore be accepted there and still give 0 here, which means it will be decoded.
int zCRnd_D3D::HasHardwareTextureFormat(zTTexPixelFormat format) {
    switch (format) {
    case zTEXFMT_ARGB4444:
    case zTEXFMT_RGB565:
    case zTEXFMT_ARGB1555: return 1;
    case zTEXFMT_DXT1: return texFormats.dxt[0];
    case zTEXFMT_DXT3: return texFormats.dxt[2];
    default: return 0;
    }
}

zCTexture* zCRnd_D3D::NewTexture() { return new zCTex_D3D(); }
