/*
 * Drives zCRnd_D3D through two fixtures. The first puts it on a RecordingDevice that logs device
 * calls as text and can be told to refuse them, so the tests compare call lists, counts, trace
 * lines and fatal errors. The second runs it on the OpenGL device in an offscreen window and reads
 * real pixels back. Tests that lock, present or copy the screen set a video mode first, because
 * that makes the port they work on. The trace hook, the fatal handler and the OpenGL options
 * outlive a single test, so TearDown puts them back.
 */
#include "engine/render/zRndD3D.h"

#include "engine/frame/zCrashReport.h"
#include "engine/frame/zWinWindow.h"
#include "engine/render/tests/zTexTestSupport.h"
#include "engine/render/zTexConvert.h"
#include "platform/error/error.h"
#include "platform/gfx/tests/gfx_fake.h"
#include "platform/window/window.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace plat::gfx;

using testsupport::LogCapture;

namespace {

// Kept outside the fixture because the handler below has no object to write to. SetUp zeroes it,
// and tests with several blocks zero it again by hand.
int fatalCount = 0;
// Returns to its caller, so the renderer runs on after a fatal error and a test can check the 0
// that the failed call then gives back.
void CountFatal() { ++fatalCount; }

// Owns the renderer and, through it, the fake device. A test calls Make itself, since the fake has
// to be scripted before the renderer exists.
class RendererOnFakeTest : public testing::Test {
protected:
    void SetUp() override {
        savedFatal = zerr.onFatal;
        zerr.onFatal = &CountFatal;
        fatalCount = 0;
        // The hook is static and captures this fixture, so it must be cleared before the fixture
        // goes away.
        zCRnd_D3D::traceHook = [this](const zSTRING& t) { traces.push_back(t); };
    }
    void TearDown() override {
        // The renderer goes first, while the hook and the counting handler are still in place, so
        // whatever it reports while shutting down still lands in this fixture.
        renderer.reset();
        zCRnd_D3D::traceHook = nullptr;
        zerr.onFatal = savedFatal;
    }
    // Makes the renderer over a fake scripted by `script`.
    template <class Script>
    void Make(Script script) {
        auto dev = std::make_unique<RecordingDevice>();
        // Ownership moves to the renderer two lines below; this raw pointer is what lets the test
        // script and inspect the device afterwards.
        fake = dev.get();
        // The script runs before the constructor, so drivers, modes and caps are already in place
        // when the renderer first looks at the device.
        script(*fake);
        // On a second Make in the same test the new renderer is built before the old one is
        // destroyed. By then `fake` points at the new device, so counts start again from nothing,
        // while `traces` and fatalCount carry on.
        renderer = std::make_unique<zCRnd_D3D>(std::move(dev));
    }
    void Make() {
        Make([](RecordingDevice&) {});
    }
    // Compares whole trace lines, unlike the fake's Count, which also accepts the beginning of a
    // call: "CreateContext" there matches a call with its sizes behind it.
    int Traced(const std::string& text) const {
        int n = 0;
        for (const zSTRING& t : traces)
            if (t == text) ++n;
        return n;
    }

    // Not owned; valid for as long as the renderer made with it.
    RecordingDevice* fake = nullptr;
    std::unique_ptr<zCRnd_D3D> renderer;
    std::vector<zSTRING> traces;
    zERROR::FatalHandler savedFatal = nullptr;
};

}  // namespace

// Follows one renderer through a chain of mode changes. The counts add up from step to step, so a
// step inserted in the middle shifts the numbers expected after it.
TEST_F(RendererOnFakeTest, ModeSwitchesKeepOrRebuildThePort) {
    Make();
    ASSERT_EQ(renderer->Vid_CountModes(), 3);
    ASSERT_EQ(renderer->Vid_SetMode(1), 1);  // 640 x 480 x 32, full screen
    // The first number in the recorded call is 1 for full screen and 0 for a window; the later
    // checks tell the two kinds of port apart by it.
    EXPECT_EQ(fake->Count("CreateContext 1 640x480x32 depth 32"), 1);
    EXPECT_EQ(renderer->GetPortDevice(), 0);

    // The same full-screen port: nothing is torn down or made again.
    const size_t before = fake->calls.size();
    EXPECT_EQ(renderer->XD3D_SetDevice(0, 640, 480, 32, 0), 1);
    EXPECT_EQ(fake->Count("ReleaseContext"), 0);
    EXPECT_EQ(fake->Count("CreateContext"), 1);
    EXPECT_EQ(fake->calls.size(), before + 1);  // the enumeration only

    // A window always uses device 0, whatever was asked for.
    EXPECT_EQ(renderer->XD3D_SetDevice(3, 640, 480, 32, 2), 1);
    EXPECT_EQ(fake->Count("CreateContext 0 640x480x32"), 1);
    EXPECT_EQ(renderer->Vid_GetActiveDevice(), 0);
    EXPECT_EQ(renderer->Vid_GetScreenMode(), 1);
    EXPECT_EQ(Traced("X: XD3D_SetDevice: Switching to windowed on same device ..."), 1);
    EXPECT_EQ(renderer->XD3D_SetDevice(0, 640, 480, 32, 1), 1);  // already windowed
    EXPECT_EQ(fake->Count("CreateContext"), 2);
    // Two contexts made and one released: the full-screen port went when the window port came, and
    // the window port is still alive.
    EXPECT_EQ(fake->Count("ReleaseContext"), 1);

    // A number past the list takes the last mode.
    EXPECT_EQ(renderer->Vid_SetMode(99), 1);
    EXPECT_EQ(renderer->Vid_GetActiveModeNr(), 2);
    EXPECT_EQ(renderer->screenWidth, 800);
    // The leading 0 shows that a plain mode change keeps the window; Vid_SetMode changes the size
    // and leaves the screen mode alone.
    EXPECT_EQ(fake->Count("CreateContext 0 800x600x32"), 1);
    EXPECT_EQ(fatalCount, 0);

    zTRndVideoMode mode;
    // With three modes the valid numbers are 0 to 2, so 3 is the first one refused. Unlike
    // Vid_SetMode, the query does not fall back to the last mode.
    EXPECT_EQ(renderer->Vid_GetModeInfo(mode, 3), 0);
    zSTRING text;
    EXPECT_EQ(renderer->Vid_GetDeviceInfo(text, 0), 1);
    EXPECT_EQ(text, "Test Adapter");
    EXPECT_EQ(renderer->Vid_GetDeviceInfo(text, 1), 0);
    EXPECT_EQ(renderer->Vid_SetDevice(1), 0);
}

// Offers more drivers, devices and modes than the tables take. The devices come to 1 + 6 * 20 =
// 121 and the count must stop at 64.
TEST_F(RendererOnFakeTest, EnumerationStaysInsideItsTables) {
    Make([](RecordingDevice& d) {
        d.drivers.clear();
        DriverRecord eightBit;  // no mode above 8 bits: no mode list
        eightBit.devices.push_back(DeviceRecord{"HAL", "x", false, 1});
        eightBit.modes = {{320, 200, 8}};
        d.drivers.push_back(eightBit);
        for (int i = 0; i < 6; ++i) {
            DriverRecord r;
            r.description = "Driver " + std::to_string(i);
            for (int k = 0; k < 20; ++k) r.devices.push_back(DeviceRecord{"HAL", "y", true, 2});
            // Every third mode, starting with k = 0, has 8 bits and is dropped. Of 90 modes 30 go
            // and 60 stay, and the first one kept is k = 1, width 641.
            for (int k = 0; k < 90; ++k) r.modes.push_back(DisplayMode{640 + k, 480, k % 3 == 0 ? 8 : 32});
            d.drivers.push_back(r);
        }
    });
    EXPECT_EQ(renderer->Vid_CountDevices(), 64);
    // Driver 0 had no usable modes, so list 0 holds driver 1's.
    EXPECT_EQ(renderer->GetModeList(0).count, 60);
    EXPECT_EQ(renderer->GetModeList(0).modes[0].width, 641);
    for (int i = 0; i < zD3D_MAX_DRIVERS; ++i) EXPECT_LE(renderer->GetModeList(i).count, zD3D_MAX_MODES);
    zSTRING text;
    // 63 is the last filled entry of the 64 and 64 the first number past it, so the pair pins the
    // bound exactly.
    EXPECT_EQ(renderer->Vid_GetDeviceInfo(text, 63), 1);
    EXPECT_EQ(renderer->Vid_GetDeviceInfo(text, 64), 0);
}

// With its single mode at 8 bits the list ends up empty. Taking the last mode for a number that is
// too high has nothing to take here, so Vid_SetMode must give 0 before a context is tried.
TEST_F(RendererOnFakeTest, EmptyModeListSetsNoMode) {
    Make([](RecordingDevice& d) { d.drivers[0].modes = {{320, 200, 8}}; });
    EXPECT_EQ(renderer->Vid_CountModes(), 0);
    EXPECT_EQ(renderer->Vid_SetMode(0), 0);
    EXPECT_EQ(fake->Count("CreateContext"), 0);
}

// Each block builds its own renderer, so the CreateContext counts start at zero. The fatal counter
// belongs to the whole test and is reset where a block checks it.
TEST_F(RendererOnFakeTest, ContextFailuresAreFatalWithTheirTexts) {
    {
        LogCapture log;
        Make([](RecordingDevice& d) { d.contextResult = [](const ContextParams&) { return ERR_NO_CONTEXT; }; });
        // Mode 1 has 32 bits, so after three depth formats fail there is one more try in 16 bits,
        // four in all. Mode 0 in the next block already has 16 bits and stops after three.
        EXPECT_EQ(renderer->Vid_SetMode(1), 0);
        // 32, 24 and default depth, then 16 bits.
        EXPECT_EQ(fake->Count("CreateContext"), 4);
        EXPECT_EQ(log.Count("X: XD3D_InitPerDX: Can't create D3DX context ! Error: test error -3"), 1);
        EXPECT_EQ(log.Count("D: Direct3D Renderer: Cannot initialize Direct3D Device."), 1);
        EXPECT_EQ(fatalCount, 2);
    }
    {
        // A 16-bit mode is not tried again in another depth.
        LogCapture log;
        fatalCount = 0;
        Make([](RecordingDevice& d) { d.contextResult = [](const ContextParams&) { return ERR_NO_CONTEXT; }; });
        EXPECT_EQ(renderer->Vid_SetMode(0), 0);
        EXPECT_EQ(fake->Count("CreateContext"), 3);
        EXPECT_EQ(log.Count("X: XD3D_InitPerDX: Can't create D3DX context ! Error: "), 1);
    }
    {
        LogCapture log;
        fatalCount = 0;
        // Traces gathered by the earlier blocks are still in the list; without this the count
        // below would cover them too.
        traces.clear();
        Make([](RecordingDevice& d) {
            // Refuses the 32-bit tries and accepts the 16-bit one, so the switch succeeds through
            // the fallback and no fatal error is raised.
            d.contextResult = [](const ContextParams& p) { return p.colorBits == 16 ? OK : ERR_UNSUPPORTED; };
        });
        EXPECT_EQ(renderer->Vid_SetMode(1), 1);
        EXPECT_EQ(Traced("X: XD3D_InitPerDX: Initialized with 16 bpp !"), 1);
        EXPECT_EQ(fatalCount, 0);
    }
    {
        LogCapture log;
        fatalCount = 0;
        Make([](RecordingDevice& d) {
            // Three faults at once: a texture width below the required 256 and two missing
            // capability bits. The checks below expect a line for each, so testing must go on
            // after the first failure.
            d.caps.maxTextureWidth = 128;
            d.caps.textureOpCaps &= ~TOPCAP_ADD;
            d.caps.devCaps &= ~DEVCAP_FLOATTLVERTEX;
        });
        EXPECT_EQ(renderer->Vid_SetMode(1), 0);
        EXPECT_EQ(log.Count("D: Direct3D Renderer: Direct3D Device does not support all required features. "
                            "Terminating now. Log: X: XD3D_TestCapabilities: failure, texture dimensions of at "
                            "least 256 are not supported! "),
                  1);
        EXPECT_EQ(log.Count("X: XD3D_TestCapabilities: D3DTEXOPCAPS_ADD not supported "), 1);
        EXPECT_EQ(log.Count("X: XD3D_TestCapabilities: D3DDEVCAPS_FLOATTLVERTEX not supported "), 1);
        // The modulate bit was left set, so its name must not turn up; this catches a check that
        // reports features the device does have.
        EXPECT_EQ(log.Count("D3DTEXOPCAPS_MODULATE"), 0);
        EXPECT_EQ(fatalCount, 2);
    }
}

// Four adapter records collapse into two. The three whose third value is 1 count as one adapter,
// for which the "T&L" record is kept although a plain one comes before and after it.
TEST_F(RendererOnFakeTest, DeviceZeroIsTheLastAdapterAndTransformLightingWinsPerAdapter) {
    Make([](RecordingDevice& d) {
        d.adapters = {{"First", -5, 1, 0}, {"First T&L", -6, 1, 1}, {"First again", -5, 1, 2}, {"Second", -5, 2, 3}};
    });
    ASSERT_EQ(renderer->Vid_SetMode(1), 1);
    EXPECT_EQ(renderer->Vid_CountDevices(), 2);
    EXPECT_EQ(Traced("X: XD3D_InitPerDX: Found First T&L"), 1);
    EXPECT_EQ(Traced("X: XD3D_InitPerDX: Found Second"), 1);
    EXPECT_EQ(Traced("X: XD3D_InitPerDX: Switching to Second"), 1);
    EXPECT_EQ(Traced("X: XD3D_InitPerDX: Hardware TnL not supported."), 1);
    // The adapter switched to, "Second", has no transform and lighting record, so the capability
    // is 0, whereas the fake's default adapter gives 1 in the next test.
    EXPECT_EQ(renderer->QueryCapability(zRND_CAP_HARDWARE_TNL), 0);
}

// Runs a table of adapters through mode setting and checks what the renderer concludes from vendor
// id, device id, description and the w-buffer cap. A new renderer per row keeps one row's
// conclusions from reaching the next.
TEST_F(RendererOnFakeTest, AdapterRulesByVendorAndText) {
    // The last four numbers are the expected results, in the order in which the loop checks them.
    struct Case {
        uint32_t vendor, device;
        const char* text;
        bool wbufferCap;
        int wbuffer, ambientSync, simultaneous, quirk;
    };
    const Case cases[] = {
        {0, 0, "OpenGL", true, 1, 0, 2, 0},
        {0x1002, 0x4742, "Rage Pro", true, 0, 0, 1, 0},  // ATI without "RADEON": no w-buffer
        {0x1234, 0, "Some Radeon 9000", true, 1, 1, 2, 0},  // "RADEON" by text, any vendor
        {0x10DE, 0, "GeForce4 Ti", true, 0, 0, 2, 0},
        {0x102B, 0x0521, "G400", true, 1, 0, 1, 0},
        {0x121A, 5, "Voodoo", false, 0, 0, 2, 1},
    };
    for (const Case& c : cases) {
        Make([&c](RecordingDevice& d) {
            d.identifier.vendorId = c.vendor;
            d.identifier.deviceId = c.device;
            d.identifier.description = c.text;
            d.caps.rasterCaps = c.wbufferCap ? uint32_t{RASTCAP_WBUFFER} : 0u;
        });
        ASSERT_EQ(renderer->Vid_SetMode(1), 1);
        EXPECT_EQ(renderer->UsesWBuffer(), c.wbuffer) << c.text;
        EXPECT_EQ(renderer->GetAmbientColorSync(), c.ambientSync) << c.text;
        EXPECT_EQ(renderer->QueryCapability(zRND_CAP_MAX_SIMULTANEOUS_TEXTURES), c.simultaneous) << c.text;
        EXPECT_EQ(renderer->QueryCapability(zRND_CAP_ADAPTER_QUIRK), c.quirk) << c.text;
        // A Matrox adapter counts its w-buffer as a z-buffer.
        EXPECT_EQ(renderer->QueryCapability(zRND_CAP_DEPTH_BUFFER_BITS), c.wbuffer && c.vendor != 0x102B ? -24 : 24)
            << c.text;
        EXPECT_EQ(renderer->QueryCapability(zRND_CAP_HARDWARE_TNL), 1);
        EXPECT_EQ(renderer->QueryCapability(zRND_CAP_ALWAYS_SET2), 1);
        // A capability number the renderer does not know gives 0.
        EXPECT_EQ(renderer->QueryCapability(10), 0);
    }
}

TEST_F(RendererOnFakeTest, ConstructionDefaultsAndTheMemoryTotal) {
    Make([](RecordingDevice& d) { d.caps.videoMemoryFree = 48u << 20; });
    // Starts from -1 so that the 0 checked below must have been written by the call.
    float start = -1, end = -1;
    int falloff = -1;
    renderer->GetFogDistances(start, end, falloff);
    EXPECT_EQ(end, 0.0f);
    zTRndMaterial material;
    renderer->GetCurrentMaterial(material);
    for (float v : {material.diffuseR, material.diffuseG, material.diffuseB, material.diffuseA, material.ambientR,
                    material.ambientG, material.ambientB, material.ambientA})
        EXPECT_EQ(v, 1.0f);
    // The memory figure is the free memory where the device reports it.
    ASSERT_EQ(renderer->Vid_SetMode(1), 1);
    EXPECT_EQ(renderer->GetTextureMemoryTotal(), 48u << 20);
    // The port brings the dynamic buffer of 1024 transformed vertices; it goes with the port.
    ASSERT_NE(renderer->GetDynamicVertexBuffer(), nullptr);
    EXPECT_EQ(renderer->GetDynamicVertexBuffer()->GetVertexBuffer()->numVertex, 1024);
    // Drops the port while the renderer lives on, so the getter has to give null here instead of a
    // pointer to the released buffer.
    renderer->XD3D_ClearDevice();
    EXPECT_EQ(renderer->GetDynamicVertexBuffer(), nullptr);
}

// Looks at the state cache from both ends: the cached value the renderer reports, and the exact
// calls that got through to the fake. The call log is emptied before each part so that the
// comparison covers that part alone.
TEST_F(RendererOnFakeTest, PortSetUpWritesItsDefaultsThroughTheCache) {
    Make();
    ASSERT_EQ(renderer->Vid_SetMode(1), 1);
    EXPECT_EQ(renderer->GetCachedRenderState(RS_ZFUNC), CMP_ALWAYS);
    EXPECT_EQ(renderer->GetCachedRenderState(RS_ZENABLE), ZB_TRUE);
    // Port set-up leaves the address mode unwritten, so the cache holds its marker and the first
    // real value is sent whatever it is.
    EXPECT_EQ(renderer->GetCachedStageState(0, zRND_TSS_ADDRESSU), zCRnd_D3D::STAGE_NOT_SET);
    EXPECT_EQ(renderer->GetTexFormats().slots[2].bitCount, 16);  // 5-6-5 found
    EXPECT_EQ(renderer->CanUseTextureFormat(zTEXFMT_RGB565), 1);
    // Block textures are always taken (decoded when the device lacks them).
    EXPECT_EQ(renderer->CanUseTextureFormat(zTEXFMT_DXT1), 1);
    EXPECT_EQ(renderer->HasHardwareTextureFormat(zTEXFMT_DXT1), 0);

    // A value already cached is not sent again; a failed write leaves the cache.
    fake->calls.clear();
    EXPECT_EQ(renderer->XD3D_SetRenderState(RS_ZFUNC, CMP_ALWAYS), 1);
    EXPECT_TRUE(fake->calls.empty());
    // Makes calls of this name fail until the map is cleared. If the cache took the refused
    // CMP_LESS, a later attempt to set it would be skipped as already done and the device would
    // stay on the old value.
    fake->failing["SetRenderState"] = ERR_GENERIC;
    EXPECT_EQ(renderer->XD3D_SetRenderState(RS_ZFUNC, CMP_LESS), 0);
    EXPECT_EQ(renderer->GetCachedRenderState(RS_ZFUNC), CMP_ALWAYS);
    fake->failing.clear();

    // Alpha testing brings its reference and compare; fog off forgets the fog values.
    fake->calls.clear();
    renderer->XD3D_SetRenderState(RS_ALPHATESTENABLE, 1);
    // Whole lists are compared, so both the order and the absence of further calls are checked:
    // one write by the caller turns into three on the device.
    EXPECT_EQ(fake->calls,
              (std::vector<std::string>{"SetRenderState 7 1", "SetRenderState 12 176", "SetRenderState 13 7"}));
    // Fog is switched on first because it has to be a real change from 1 to 0 for the off path to
    // run; a value already cached is swallowed.
    renderer->XD3D_SetRenderState(RS_FOGENABLE, 1);
    renderer->XD3D_SetRenderState(RS_FOGENABLE, 0);
    EXPECT_EQ(renderer->GetCachedRenderState(RS_FOGCOLOR), zCRnd_D3D::FOG_CACHE_NOT_SET);
    // Radial fog is the default: its vertex-fog entries are the ones forgotten.
    EXPECT_EQ(renderer->GetCachedRenderState(RS_FOGVERTEXMODE), zCRnd_D3D::FOG_CACHE_NOT_SET);
    EXPECT_EQ(renderer->GetCachedRenderState(RS_RANGEFOGENABLE), zCRnd_D3D::FOG_CACHE_NOT_SET);

    // Stage states reach the device in its own numbers.
    fake->calls.clear();
    renderer->SetTextureStageState(0, zRND_TSS_COLOROP, zRND_TOP_MODULATE);
    renderer->SetTextureStageState(0, zRND_TSS_COLORARG1, zRND_TA_TEXTURE);
    // Repeats the first call. The list below has two entries, not three, because the stage cache
    // swallows it.
    renderer->SetTextureStageState(0, zRND_TSS_COLOROP, zRND_TOP_MODULATE);
    EXPECT_EQ(fake->calls, (std::vector<std::string>{"SetTextureStageState 0 1 4", "SetTextureStageState 0 2 2"}));
}

TEST_F(RendererOnFakeTest, PresentClearAndLocks) {
    Make();
    // Chosen before Vid_SetMode, so the first port is already a window and Vid_Present takes the
    // presenting path.
    renderer->Vid_SelectScreenMode(1);
    ASSERT_EQ(renderer->Vid_SetMode(1), 1);
    fake->calls.clear();
    renderer->Vid_Present(0, nullptr, nullptr);
    // No polygon counted this frame: wait for the vertical blank; a window presents.
    EXPECT_EQ(fake->Count("WaitForVerticalBlank"), 1);
    EXPECT_EQ(fake->Count("Present"), 1);
    EXPECT_EQ(fake->Count("Blit"), 0);

    fake->calls.clear();
    renderer->Vid_Clear(zRGBA(10, 20, 30, 255), 1);
    renderer->Vid_Clear(zRGBA(0, 0, 0, 0), 2);
    // The colour is packed as alpha, red, green, blue: 255, 10, 20, 30 become FF, 0A, 14, 1E.
    // Depth and colour values have to be set before Clear, which uses them.
    EXPECT_EQ(fake->calls, (std::vector<std::string>{"SetClearDepth 1.000000", "SetClearColor 0xFF0A141E", "Clear 1",
                                                     "SetClearDepth 1.000000", "SetClearColor 0x00000000", "Clear 2"}));

    zTRndBufferDesc desc;
    // Locks do not nest. An unlock without a lock and a second lock both give 0, and the refused
    // second lock leaves the first one in force, so one unlock still succeeds.
    EXPECT_EQ(renderer->Vid_Unlock(), 0);
    EXPECT_EQ(renderer->Vid_Lock(desc), 1);
    EXPECT_EQ(renderer->Vid_IsLocked(), 1);
    EXPECT_EQ(renderer->Vid_Lock(desc), 0);
    EXPECT_EQ(desc.bitsPerPixel, 32);
    EXPECT_EQ(renderer->Vid_Unlock(), 1);
    EXPECT_EQ(renderer->Vid_Unlock(), 0);
}

// Switches from full screen to a window that cannot be made. The renderer must end in the old mode
// with a working port and with the lost-surface mark cleared.
TEST_F(RendererOnFakeTest, ScreenModeSwitchFallsBackWhenTheNewPortFails) {
    Make();
    ASSERT_EQ(renderer->Vid_SetMode(2), 1);  // 800 x 600 full screen
    // Set by hand so that the check after the switch shows the mark being cleared and not merely
    // its starting value.
    renderer->SetSurfaceLost(1);
    // The window port cannot be made; the full-screen one can.
    fake->contextResult = [](const ContextParams& p) { return p.fullscreen ? OK : ERR_UNSUPPORTED; };
    renderer->Vid_SelectScreenMode(2);
    EXPECT_EQ(renderer->Vid_GetScreenMode(), 0);
    EXPECT_EQ(renderer->IsSurfaceLost(), 0);
    EXPECT_EQ(fake->Count("CreateContext 1 800x600x32"), 2);  // the first port and the one switched back to
    renderer->Vid_SelectScreenMode(0);  // the current mode: nothing happens
    // Two full-screen contexts plus the four refused window tries, three depth formats in 32 bits
    // and one in 16. Asking for the current mode adds none.
    EXPECT_EQ(fake->Count("CreateContext"), 2 + 4);
}

// A locked texture (a lightmap) whose pixels cannot be read back before
// the port goes is not saved; it keeps its lock, so it is never cached out
// without a copy, and its device texture keeps the pixels.
TEST_F(RendererOnFakeTest, ALockedTextureThatCannotBeSavedStaysLocked) {
    Make();
    ASSERT_EQ(renderer->Vid_SetMode(1), 1);
    zCTexConGeneric conv;
    // The converter is locked around filling in the texture info and fetching its buffer, and
    // unlocked before it serves as the source of the copy.
    conv.Lock(zTEX_LOCK_WRITE);
    ASSERT_TRUE(conv.SetTextureInfo(textest::Info(zTEXFMT_RGB565, 4, 4, 1)));
    void* bits = nullptr;
    int pitch = 0;
    ASSERT_TRUE(conv.GetTextureBuffer(0, bits, pitch));
    conv.Unlock();
    zCTexture* lightmap = renderer->NewTexture();
    ASSERT_TRUE(CopyTextureExchange(&conv, lightmap));
    lightmap->SetCacheLocked(1);
    // Set after the picture has been copied in, so that the failure hits the read-back during the
    // mode change and not the copy itself.
    fake->failing["LockTextureLevel"] = ERR_GENERIC;
    // The first mode change may have traced the same lines; from here on the list holds the second
    // one alone.
    traces.clear();
    ASSERT_EQ(renderer->Vid_SetMode(2), 1);
    EXPECT_EQ(Traced("X: XD3D_TextureRescue: RescueTexture failed"), 1);
    EXPECT_EQ(Traced("X: Number of saved textures:0"), 1);
    EXPECT_EQ(Traced("X: Number of rebuild textures:0"), 1);
    EXPECT_EQ(lightmap->GetCacheLocked(), 1);
    // Gives back the reference from NewTexture while the renderer still exists; TearDown destroys
    // the renderer afterwards.
    lightmap->Release();
}

TEST_F(RendererOnFakeTest, PresentWaitsForTheSurfaceBusyLock) {
    Make();
    ASSERT_EQ(renderer->Vid_SetMode(1), 1);
    fake->calls.clear();
    // Held by this thread, so the presenting thread has to stop at it; in the same thread the test
    // could not watch Vid_Present wait.
    zD3D_surfaceBusy.Enter();  // as the loader thread does while it makes a texture surface
    std::thread present([this] { renderer->Vid_Present(1, nullptr, nullptr); });
    // Gives the other thread time to reach the lock before the call count is looked at.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(fake->Count("Present"), 0);
    EXPECT_TRUE(zD3D_surfaceBusy.IsBusy());
    zD3D_surfaceBusy.Leave();
    // Must come before the last checks: after the join the present has finished and has given the
    // lock back as well.
    present.join();
    EXPECT_EQ(fake->Count("Present"), 1);
    EXPECT_FALSE(zD3D_surfaceBusy.IsBusy());
}

// The copy's format follows from the surface's bit count together with its red mask. The same mask
// 0xFF means RGB888 at 24 bits and RGBA8888 at 32, so neither value is enough alone.
TEST_F(RendererOnFakeTest, FrontBufferCopyFormatFromTheSurface) {
    struct Case {
        int bits;
        uint32_t red;
        int format;
    };
    const Case cases[] = {
        {16, 0x0F00, zTEXFMT_ARGB4444},
        {16, 0x7C00, zTEXFMT_ARGB1555},
        {16, 0xF800, zTEXFMT_RGB565},
        {24, 0xFF, zTEXFMT_RGB888},
        {24, 0xFF0000, zTEXFMT_BGR888},
        {32, 0xFF00, zTEXFMT_ARGB8888},
        {32, 0xFF000000, zTEXFMT_ABGR8888},
        {32, 0xFF, zTEXFMT_RGBA8888},
        {32, 0xFF0000, zTEXFMT_BGRA8888},
        {16, 0x1234, -1},
        {8, 0xFF, -1},
    };
    Make();
    ASSERT_EQ(renderer->Vid_SetMode(1), 1);
    for (const Case& c : cases) {
        fake->surface.bitCount = c.bits;
        fake->surface.redMask = c.red;
        zCTexConGeneric conv;
        EXPECT_EQ(renderer->Vid_GetFrontBufferCopy(conv), c.format >= 0 ? 1 : 0) << c.bits << " " << c.red;
        // Checked before the refused rows are skipped, because an early return on an unknown
        // format must release the back buffer too.
        EXPECT_EQ(fake->Count("UnlockBackBuffer"), fake->Count("LockBackBuffer")) << "always unlocked";
        if (c.format < 0) continue;
        const zTTexInfo info = conv.GetTextureInfo();
        EXPECT_EQ(info.format, c.format);
        EXPECT_EQ(info.width, 4);
        EXPECT_EQ(info.mipCount, 1);
        // Row 1 starts after the fake's padded row.
        void* buffer = nullptr;
        int pitch = 0;
        conv.Lock(zTEX_LOCK_READ);
        ASSERT_TRUE(conv.GetTextureBuffer(0, buffer, pitch));
        // Four pixels plus four bytes of padding put row 1 at byte 12, 16 or 20 for 16, 24 or 32
        // bits, and the value read equals that offset. The converter's own pitch finds the row in
        // the copy, since the two pitches may differ.
        EXPECT_EQ(static_cast<uint8_t*>(buffer)[pitch], static_cast<uint8_t>(4 * c.bits / 8 + 4));
        conv.Unlock();
    }
}

TEST_F(RendererOnFakeTest, GammaRampFromGammaContrastAndBrightness) {
    const GammaRamp neutral = zCRnd_D3D::ComputeGammaRamp(0.5f, 0.5f, 0.5f);
    // At the middle settings the ramp is a straight line: i * 257 takes 0 to 0 and 255 to 65535,
    // the full 16-bit range.
    for (int i = 0; i < 256; ++i) ASSERT_NEAR(neutral[0][static_cast<size_t>(i)], i * 257, 1) << i;
    struct Case {
        float gamma;
        float exponent;
    };
    // A low gamma setting gives an exponent above 1 and darkens, a high one brightens. Entry 128
    // comes to about 9000 for 0.1 and about 48400 for 0.9, where the straight line has 32896.
    for (const Case& c : {Case{0.1f, 2.880f}, Case{0.9f, 0.441f}}) {
        const GammaRamp r = zCRnd_D3D::ComputeGammaRamp(c.gamma, 0.5f, 0.5f);
        const float expected = std::pow(128.0f / 255.0f, c.exponent) * 65535.0f;
        EXPECT_NEAR(r[1][128], expected, 65535.0f * 0.003f) << c.gamma;
    }
    const GammaRamp bright = zCRnd_D3D::ComputeGammaRamp(0.5f, 0.5f, 0.9f);
    // More brightness lifts the whole ramp: the top has to stop at 65535 and not wrap round, while
    // the bottom leaves 0.
    EXPECT_EQ(bright[2][255], 65535);
    EXPECT_GT(bright[2][0], 0);

    Make();
    ASSERT_EQ(renderer->Vid_SetMode(1), 1);
    EXPECT_FLOAT_EQ(renderer->Vid_GetGammaCorrection(), 0.45f);
    renderer->Vid_SetGammaCorrection(1.0f, 0.5f, 0.5f);
    EXPECT_FLOAT_EQ(renderer->Vid_GetGammaCorrection(), 1.0f);  // stored before limiting
    // The getter gives the 1.0 that was asked for, while the ramp sent to the device is the one
    // for 0.9, the limit.
    EXPECT_EQ(fake->lastRamp, zCRnd_D3D::ComputeGammaRamp(0.9f, 0.5f, 0.5f));
}

TEST_F(RendererOnFakeTest, EmergencyShutdownLeavesFullScreenWithoutTouchingTheDevice) {
    Make();
    ASSERT_EQ(renderer->Vid_SetMode(1), 1);
    ASSERT_EQ(renderer->Vid_GetScreenMode(), 0);
    // Puts the window itself into full screen, so that the 1 expected at the end is a change made
    // by the crash callbacks.
    SetMainWindowFullscreen(true, false);
    // Emptied just before the callbacks run, so a single device call from the emergency path would
    // show up.
    fake->calls.clear();
    RunCrashCallbacks();
    EXPECT_TRUE(fake->calls.empty());
    EXPECT_EQ(GetMainWindowMode(), 1);
}

// ---- on the OpenGL device (Mesa's software rasteriser) ---------------------------

namespace {

// Needs a window before the renderer, because the OpenGL device draws into it. When an ASSERT in
// SetUp fails the test body is skipped, but TearDown still runs, and resetting an empty renderer
// does nothing.
class RendererOnGLTest : public testing::Test {
protected:
    void SetUp() override {
        // The last argument 0 leaves a value from the environment alone, so another driver can be
        // picked from outside. It has to be set before the window is made, when SDL chooses its
        // video driver.
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("LP_NUM_THREADS", "1", 0);
        plat::WindowParams params;
        params.title = "renderer test";
        params.clientWidth = 640;  // the offscreen driver keeps the surface it was made with
        params.clientHeight = 480;
        ASSERT_TRUE(plat::CreateMainWindow(params)) << plat::LastError();
        OpenGLOptions options;
        // GetPresentedCopy in the gamma test depends on this; it is set before the renderer and
        // its device are created.
        options.keepPresentedCopy = true;
        SetOpenGLOptions(options);
        renderer = std::make_unique<zCRnd_D3D>();
        renderer->Vid_SelectScreenMode(1);
        ASSERT_EQ(renderer->Vid_SetMode(1), 1);  // 640 x 480 x 32
        ASSERT_EQ(renderer->screenWidth, 640);
    }
    void TearDown() override {
        // The renderer goes before the window its device draws into.
        renderer.reset();
        SetOpenGLOptions(OpenGLOptions());
        plat::DestroyMainWindow();
    }
    std::unique_ptr<zCRnd_D3D> renderer;
};

}  // namespace

TEST_F(RendererOnGLTest, ClearedColourComesBackInTheFrontBufferCopy) {
    EXPECT_EQ(renderer->QueryCapability(zRND_CAP_HARDWARE_TNL), 1);
    EXPECT_EQ(renderer->QueryCapability(zRND_CAP_DEPTH_BUFFER_BITS), 24);
    EXPECT_EQ(renderer->QueryCapability(zRND_CAP_MAX_BLEND_STAGES), 2);
    EXPECT_EQ(renderer->GetCaps().guardBandUsable, 0);
    // Filled with ones so that the zero sum shows GetGuardBand wrote all four.
    float band[4] = {1, 1, 1, 1};
    renderer->GetGuardBand(band[0], band[1], band[2], band[3]);
    EXPECT_EQ(band[0] + band[1] + band[2] + band[3], 0.0f) << "no usable guard band, so none is offered";
    EXPECT_LE(renderer->GetTextureSizeLimit(), 2048);

    renderer->Vid_Clear(zRGBA(10, 20, 30, 255), 3);
    zCTexConGeneric conv;
    ASSERT_EQ(renderer->Vid_GetFrontBufferCopy(conv), 1);
    const zTTexInfo info = conv.GetTextureInfo();
    EXPECT_EQ(info.format, zTEXFMT_BGRA8888);
    ASSERT_EQ(info.width, 640);
    ASSERT_EQ(info.height, 480);
    void* buffer = nullptr;
    int pitch = 0;
    conv.Lock(zTEX_LOCK_READ);
    ASSERT_TRUE(conv.GetTextureBuffer(0, buffer, pitch));
    // Covers the whole 640 by 480 image, with ASSERT so that a wrong colour stops at the first
    // pixel and does not print up to 307200 failures. The bytes run blue, green, red, hence 30,
    // 20, 10.
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const uint8_t* p = static_cast<uint8_t*>(buffer) + y * pitch + x * 4;
            ASSERT_TRUE(p[0] == 30 && p[1] == 20 && p[2] == 10) << x << "," << y;
        }
    conv.Unlock();

    zTRndBufferDesc desc;
    ASSERT_EQ(renderer->Vid_Lock(desc), 1);
    EXPECT_EQ(renderer->Vid_Lock(desc), 0);
    EXPECT_EQ(desc.bitsPerPixel, 32);
    EXPECT_EQ(desc.redMask, 0x00FF0000u);
    EXPECT_EQ(renderer->Vid_Unlock(), 1);
}

// Gamma belongs to the presenting step. The presented copy changes with the brightness, while the
// back buffer must still hold the cleared colour 0xC86432, which is 200, 100, 50.
TEST_F(RendererOnGLTest, GammaShowsOnTheScreenNotInTheBackBuffer) {
    renderer->Vid_Clear(zRGBA(200, 100, 50, 255), 3);
    const auto presentedAt = [this](int x, int y) {
        renderer->Vid_Present(1, nullptr, nullptr);
        std::vector<uint32_t> shown;
        int w = 0, h = 0;
        // EXPECT because ASSERT cannot be used in a lambda that returns a value; the empty case is
        // therefore handled on the next line. The mask there drops the top byte, leaving red,
        // green and blue.
        EXPECT_TRUE(GetPresentedCopy(renderer->GetDevice(), shown, w, h));
        return shown.empty() ? 0u : shown[static_cast<size_t>(y) * w + x] & 0xFFFFFF;
    };
    renderer->Vid_SetGammaCorrection(0.5f, 0.5f, 0.5f);
    EXPECT_EQ(presentedAt(100, 100), 0xC86432u);
    renderer->Vid_SetGammaCorrection(0.5f, 0.5f, 0.8f);
    EXPECT_NE(presentedAt(100, 100), 0xC86432u);
    zTRndBufferDesc desc;
    ASSERT_EQ(renderer->Vid_Lock(desc), 1);
    // The pitch is in bytes and the buffer is read as 32-bit pixels, so the row offset is divided
    // by 4 before the column is added.
    EXPECT_EQ(static_cast<uint32_t*>(desc.buffer)[100 * desc.pitch / 4 + 100] & 0xFFFFFF, 0xC86432u);
    renderer->Vid_Unlock();
}
