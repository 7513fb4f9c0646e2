// A recording graphics device for tests: every call is written to `calls`
// as a line of text with its arguments; drivers, adapters, capabilities,
// identifier, texture formats, context results, locks and failures are
// scripted through the public fields.
#pragma once

#include "platform/gfx/gfx.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace plat::gfx {

// Stands in for a real device by answering from public fields and noting what it was asked.
// Scripted records are returned as they stand, while state changes go through Simple, which logs a
// line and then looks the call's name up in `failing`. Draws are also kept with their data in
// `draws`. Some queries, such as GetCaps, HasContext and EnumerateTextureFormats, leave no line in
// `calls`. The back-buffer lock is the one place that enforces an order: a lock must be released
// before the next is granted.
class RecordingDevice final : public Device {
public:
    RecordingDevice() {
        DriverRecord d;
        d.description = "Test Adapter";
        d.devices.push_back(DeviceRecord{"HAL", "Hardware", true, 7});
        // 800 x 600 is listed with 32 only, so a search for it with 16 finds no match.
        d.modes = {{640, 480, 16}, {640, 480, 32}, {800, 600, 32}};
        drivers.push_back(d);
        adapters.push_back(AdapterRecord{"Test Adapter", -6, 1, 0});
        caps.maxTextureWidth = caps.maxTextureHeight = 2048;
        caps.textureOpCaps = TOPCAP_ADD | TOPCAP_MODULATE | TOPCAP_SELECTARG1 | TOPCAP_SELECTARG2 |
                             TOPCAP_BLENDDIFFUSEALPHA;
        caps.addressCaps = ADDRCAP_CLAMP | ADDRCAP_WRAP;
        // Just these two comparisons are set; code that tests the masks for another one finds it
        // missing.
        caps.zCmpCaps = caps.alphaCmpCaps = CMPCAP_LESSEQUAL | CMPCAP_GREATEREQUAL;
        caps.devCaps = DEVCAP_DRAWPRIMTLVERTEX | DEVCAP_FLOATTLVERTEX | DEVCAP_HWTRANSFORMANDLIGHT;
        caps.maxBlendStages = 2;
        caps.maxSimultaneousTextures = 2;
        caps.maxActiveLights = 8;
        caps.canRenderWindowed = true;
        caps.gammaControl = true;
        caps.videoMemoryTotal = 64u << 20;
        identifier.driver = "test";
        identifier.description = "Test Adapter";
        // 5 red, 6 green and 5 blue bits; no other field is set, so the rest keep their defaults.
        PixelFormat f;
        f.bitCount = 16, f.redMask = 0xF800, f.greenMask = 0x07E0, f.blueMask = 0x001F;
        textureFormats.push_back(f);
        // LockBackBuffer sizes its memory and pitch from these fields at each lock, so a test may
        // change them beforehand.
        surface.bitCount = 32, surface.redMask = 0xFF0000, surface.greenMask = 0xFF00, surface.blueMask = 0xFF;
        surface.width = 4, surface.height = 2;
    }

    // ---- script -------------------------------------------------------------------
    std::vector<DriverRecord> drivers;
    std::vector<AdapterRecord> adapters;
    Caps caps;
    Identifier identifier;
    std::vector<PixelFormat> textureFormats;
    ContextInfo contextInfo{32, 24, 8, 0};
    // Decides the result of each CreateContext (default: success).
    std::function<int(const ContextParams&)> contextResult;
    // Calls (by name) that fail with the given result.
    std::map<std::string, int> failing;
    // What a back-buffer lock hands out (bits are provided by the fake).
    LockedSurface surface;

    // ---- record -------------------------------------------------------------------
    std::vector<std::string> calls;
    // Stored even when SetGammaRamp is scripted to fail.
    GammaRamp lastRamp{};
    // Public, so a test can change what HasContext answers without adding a line to `calls`.
    bool context = false;

    // Matches by prefix, so "SetTexture" also counts the SetTextureStageState lines; "SetTexture "
    // with the trailing space does not. An empty prefix counts every line.
    int Count(const std::string& prefix) const {
        int n = 0;
        for (const std::string& c : calls)
            if (c.compare(0, prefix.size(), prefix) == 0) ++n;
        return n;
    }

    // ---- device ---------------------------------------------------------------------
    std::vector<DriverRecord> EnumerateDrivers() override {
        Log("EnumerateDrivers");
        return drivers;
    }
    std::vector<AdapterRecord> EnumerateAdapters() override {
        Log("EnumerateAdapters");
        return adapters;
    }
    std::string ErrorText(int result) override { return "test error " + std::to_string(result); }

    int CreateContext(const ContextParams& p) override {
        // Gives, for example, "CreateContext 1 640x480x32 depth 24".
        Log("CreateContext " + std::to_string(p.fullscreen) + " " + std::to_string(p.width) + "x" +
            std::to_string(p.height) + "x" + std::to_string(p.colorBits) + " depth " + std::to_string(p.depthBits));
        // A set contextResult takes precedence, and `failing` is then not consulted for this call.
        const int r = contextResult ? contextResult(p) : Fail("CreateContext");
        // Negative results are failures. A failed call also clears a context that existed before
        // it.
        context = r >= 0;
        if (context) {
            width = p.width;
            height = p.height;
        }
        return r;
    }
    void ReleaseContext() override {
        Log("ReleaseContext");
        context = false;
    }
    bool HasContext() override { return context; }
    int GetContextInfo(ContextInfo& info) override {
        // The output is filled before the scripted result is looked up, so a failing call still
        // hands out data; GetCaps and GetIdentifier do the same.
        info = contextInfo;
        return Fail("GetContextInfo");
    }
    int GetCaps(Caps& c) override {
        c = caps;
        return Fail("GetCaps");
    }
    int GetIdentifier(Identifier& id) override {
        id = identifier;
        return Fail("GetIdentifier");
    }
    int GetPrimaryFormat(PixelFormat& f) override {
        f = PixelFormat();
        f.bitCount = 32;
        return Fail("GetPrimaryFormat");
    }
    std::vector<PixelFormat> EnumerateTextureFormats() override { return textureFormats; }

    int BeginScene() override { return Simple("BeginScene"); }
    int EndScene() override { return Simple("EndScene"); }
    int SetViewport(const Viewport& v) override {
        return Simple("SetViewport " + std::to_string(v.x) + " " + std::to_string(v.y) + " " +
                      std::to_string(v.width) + " " + std::to_string(v.height));
    }
    int SetClearDepth(float d) override { return Simple("SetClearDepth " + std::to_string(d)); }
    int SetClearColor(uint32_t c) override { return Simple("SetClearColor " + Hex(c)); }
    int Clear(uint32_t flags) override { return Simple("Clear " + std::to_string(flags)); }
    int Present() override { return Simple("Present"); }
    int Blit(const int s[4], const int t[4]) override {
        // Only the third entry of each rectangle reaches the log.
        return Simple("Blit " + std::to_string(s[2]) + " " + std::to_string(t[2]));
    }
    int WaitForVerticalBlank() override { return Simple("WaitForVerticalBlank"); }
    int LockBackBuffer(bool readOnly, LockedSurface& s) override {
        Log(std::string("LockBackBuffer ") + (readOnly ? "read" : "write"));
        // Checked before `failing`, so a second lock reports busy even when a failure is scripted.
        // The refused call leaves `s` untouched.
        if (locked) return ERR_SURFACE_BUSY;
        const int r = Fail("LockBackBuffer");
        if (r < 0) return r;
        pixels.assign(static_cast<size_t>(surface.width) * surface.height * 4, 0);
        // Each byte holds its own index, which lets a test tell from a value where it was read.
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i);
        s = surface;
        s.bits = pixels.data();
        // With the default surface a row is 4 * 32 / 8 = 16 bytes and the pitch 20. A reader that
        // steps by width instead of pitch gets the second row wrong: it starts at byte 20, not 16.
        s.pitch = surface.width * surface.bitCount / 8 + 4;  // rows with padding
        // Grows the buffer from 32 to 40 bytes for the default surface; the added bytes are zero.
        pixels.resize(static_cast<size_t>(s.pitch) * surface.height);
        // The resize may move the storage, so the pointer has to be taken after it.
        s.bits = pixels.data();
        locked = true;
        return OK;
    }
    int UnlockBackBuffer() override {
        Log("UnlockBackBuffer");
        // Unlocking without a lock is an error. `failing` is not consulted here, so this call
        // cannot be scripted to fail.
        if (!locked) return ERR_INVALID_ARGUMENT;
        locked = false;
        return OK;
    }
    int SetGammaRamp(const GammaRamp& ramp) override {
        lastRamp = ramp;
        return Simple("SetGammaRamp");
    }

    int SetRenderState(uint32_t state, uint32_t value) override {
        return Simple("SetRenderState " + std::to_string(state) + " " + std::to_string(value));
    }
    int SetTextureStageState(int stage, uint32_t state, uint32_t value) override {
        return Simple("SetTextureStageState " + std::to_string(stage) + " " + std::to_string(state) + " " +
                      std::to_string(value));
    }
    // The matrix itself is not recorded, just its kind; lights and materials are likewise logged
    // without their contents.
    int SetTransform(int kind, const Matrix&) override { return Simple("SetTransform " + std::to_string(kind)); }
    int SetLight(int index, const Light&) override { return Simple("SetLight " + std::to_string(index)); }
    int LightEnable(int index, bool on) override {
        return Simple("LightEnable " + std::to_string(index) + " " + std::to_string(on));
    }
    int SetMaterial(const Material&) override { return Simple("SetMaterial"); }
    TextureId CreateTexture(TextureFormat format, int w, int h, int levels) override {
        Log("CreateTexture " + std::to_string(format) + " " + std::to_string(w) + "x" + std::to_string(h) + " " +
            std::to_string(levels));
        // Ids count up from 1, leaving 0 free to mean no texture. Releasing a texture does not
        // make its id available again.
        return ++nextTexture;
    }
    void ReleaseTexture(TextureId t) override { Log("ReleaseTexture " + std::to_string(t)); }
    int LockTextureLevel(TextureId t, int level, void*& bits, int& pitch) override {
        Log("LockTextureLevel " + std::to_string(t) + " " + std::to_string(level));
        // One 64 KiB buffer serves all textures and levels. Each lock zeroes it, so what was
        // written under an earlier lock is gone.
        textureMemory.assign(1 << 16, 0);
        bits = textureMemory.data();
        // Fixed whatever the texture's width or format, which gives 65536 / 256 = 256 rows.
        pitch = 256;
        return Fail("LockTextureLevel");
    }
    int UnlockTextureLevel(TextureId t, int level) override {
        return Simple("UnlockTextureLevel " + std::to_string(t) + " " + std::to_string(level));
    }
    int SetTexture(int stage, TextureId t) override {
        return Simple("SetTexture " + std::to_string(stage) + " " + std::to_string(t));
    }
    int LockVertexBuffer() override { return Simple("LockVertexBuffer"); }
    // Every draw with a copy of its vertices and indices.
    struct Draw {
        int primitive;
        uint32_t layout;
        int count;
        std::vector<uint8_t> vertices;
        std::vector<uint16_t> indices;
        // The float at a byte offset of a vertex, the colour word likewise.
        float FloatAt(int vertex, int offset) const {
            float f;
            std::memcpy(&f, vertices.data() + vertex * VertexStride(layout) + offset, 4);
            return f;
        }
        uint32_t WordAt(int vertex, int offset) const {
            uint32_t w;
            std::memcpy(&w, vertices.data() + vertex * VertexStride(layout) + offset, 4);
            return w;
        }
    };
    std::vector<Draw> draws;
    int DrawPrimitive(int primitive, uint32_t layout, const void* v, int count, const uint16_t* idx,
                      int indexCount) override {
        Draw d{primitive, layout, count, {}, {}};
        // Null or empty input leaves `vertices` empty, although `count` still holds the number
        // passed in.
        if (v && count > 0) {
            const auto* b = static_cast<const uint8_t*>(v);
            d.vertices.assign(b, b + static_cast<size_t>(count) * VertexStride(layout));
        }
        if (idx && indexCount > 0) d.indices.assign(idx, idx + indexCount);
        // Recorded before the result is known, so a draw scripted to fail appears here too.
        draws.push_back(std::move(d));
        return Simple("DrawPrimitive " + std::to_string(primitive) + " " + Hex(layout) + " " + std::to_string(count) +
                      " " + std::to_string(indexCount));
    }

private:
    static std::string Hex(uint32_t v) {
        char b[16];
        // Ten characters and the terminator, which fit the 16 bytes.
        std::snprintf(b, sizeof b, "0x%08X", v);
        return b;
    }
    void Log(const std::string& line) { calls.push_back(line); }
    // Looks up the scripted result without logging; a name that is not in the map yields OK.
    int Fail(const std::string& name) {
        auto it = failing.find(name);
        return it == failing.end() ? OK : it->second;
    }
    int Simple(const std::string& line) {
        Log(line);
        // The name is the text up to the first space: "SetLight 0" looks up "SetLight". With no
        // space, find returns npos and the whole line is the name. Log lines must therefore begin
        // with the bare method name.
        return Fail(line.substr(0, line.find(' ')));
    }

    int width = 0, height = 0;
    bool locked = false;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> textureMemory;
    TextureId nextTexture = 0;
};

}  // namespace plat::gfx
