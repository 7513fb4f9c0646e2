// Graphics device: a small fixed-function device in the shape the renderer
// speaks (drivers with devices and display modes, a rendering context of one
// size and depth, render and texture-stage states, textures with mip levels
// kept in memory, pre-transformed or transformed vertices, a back buffer that
// can be locked and read, a gamma ramp and the present).
//
// Conventions of the device, whatever the backend:
// - Pre-transformed vertices are pixels with pixel centres at integer
//   coordinates, origin top left; z is depth 0..1 and rhw the reciprocal of
//   the eye depth (used for perspective-correct texturing and for fog).
// - Matrices are row-vector matrices (a point is a row multiplied from the left).
// - Colours are 0xAARRGGBB words.
// - Only the thread that created the context calls into it, except for
//   filling texture levels (LockTextureLevel/UnlockTextureLevel), which any
//   thread may do: levels live in memory and reach the GPU at the next bind.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat::gfx {

// ---- results -------------------------------------------------------------------
// 0 or positive: success; negative: an error code that ErrorText describes.
enum Result : int {
    OK = 0,
    ERR_GENERIC = -1,
    ERR_NO_WINDOW = -2,
    ERR_NO_CONTEXT = -3,
    ERR_UNSUPPORTED = -4,
    ERR_INVALID_ARGUMENT = -5,
    ERR_SURFACE_BUSY = -6,
    ERR_SURFACE_LOST = -7,
    ERR_OUT_OF_MEMORY = -8,
};

// ---- render states (state number < 160) ------------------------------------------------
enum RenderState : uint32_t {
    RS_ANTIALIAS = 1,
    RS_TEXTUREPERSPECTIVE = 2,
    RS_ZENABLE = 3,             // ZB_*
    RS_FILLMODE = 4,            // FILL_*
    RS_SHADEMODE = 5,           // SHADE_*
    RS_ZWRITEENABLE = 6,
    RS_ALPHATESTENABLE = 7,
    RS_SRCBLEND = 8,            // BLEND_*
    RS_DESTBLEND = 9,
    RS_CULLMODE = 10,           // CULL_*
    RS_ZFUNC = 11,              // CMP_*
    RS_ALPHAREF = 12,           // 0..255
    RS_ALPHAFUNC = 13,          // CMP_*
    RS_DITHERENABLE = 14,
    RS_ALPHABLENDENABLE = 15,
    RS_FOGENABLE = 16,
    RS_SPECULARENABLE = 17,
    RS_FOGCOLOR = 18,           // 0x00RRGGBB
    RS_FOGTABLEMODE = 19,       // FOG_*
    RS_FOGSTART = 20,           // float bits
    RS_FOGEND = 21,             // float bits
    RS_FOGDENSITY = 22,         // float bits
    RS_ZBIAS = 23,              // 0..16
    RS_RANGEFOGENABLE = 24,
    RS_TEXTUREFACTOR = 25,      // 0xAARRGGBB
    RS_WRAP0 = 26,
    RS_CLIPPING = 27,
    RS_LIGHTING = 28,
    RS_AMBIENT = 29,            // 0xAARRGGBB
    RS_FOGVERTEXMODE = 30,      // FOG_*
    RS_COLORVERTEX = 31,
    RS_NORMALIZENORMALS = 32,
    RS_DIFFUSEMATERIALSOURCE = 33,   // MCS_*
    RS_AMBIENTMATERIALSOURCE = 34,
    RS_LASTPIXEL = 35,
    RS_COUNT = 160,
};

enum : uint32_t { ZB_FALSE = 0, ZB_TRUE = 1, ZB_USEW = 2 };
enum : uint32_t { FILL_POINT = 1, FILL_WIREFRAME = 2, FILL_SOLID = 3 };
enum : uint32_t { SHADE_FLAT = 1, SHADE_GOURAUD = 2 };
enum : uint32_t { CULL_NONE = 1, CULL_CW = 2, CULL_CCW = 3 };
enum : uint32_t {
    CMP_NEVER = 1, CMP_LESS = 2, CMP_EQUAL = 3, CMP_LESSEQUAL = 4,
    CMP_GREATER = 5, CMP_NOTEQUAL = 6, CMP_GREATEREQUAL = 7, CMP_ALWAYS = 8,
};
enum : uint32_t {
    BLEND_ZERO = 1, BLEND_ONE = 2, BLEND_SRCCOLOR = 3, BLEND_INVSRCCOLOR = 4,
    BLEND_SRCALPHA = 5, BLEND_INVSRCALPHA = 6, BLEND_DESTALPHA = 7, BLEND_INVDESTALPHA = 8,
    BLEND_DESTCOLOR = 9, BLEND_INVDESTCOLOR = 10, BLEND_SRCALPHASAT = 11,
};
enum : uint32_t { FOG_NONE = 0, FOG_EXP = 1, FOG_EXP2 = 2, FOG_LINEAR = 3 };
enum : uint32_t { MCS_MATERIAL = 0, MCS_COLOR1 = 1, MCS_COLOR2 = 2 };

// ---- texture-stage states (per stage; 4 stages) --------------------------------------------
constexpr int MAX_STAGES = 4;
enum StageState : uint32_t {
    TSS_COLOROP = 1, TSS_COLORARG1 = 2, TSS_COLORARG2 = 3,
    TSS_ALPHAOP = 4, TSS_ALPHAARG1 = 5, TSS_ALPHAARG2 = 6,
    TSS_BUMPENVMAT00 = 7, TSS_BUMPENVMAT01 = 8, TSS_BUMPENVMAT10 = 9, TSS_BUMPENVMAT11 = 10,
    TSS_TEXCOORDINDEX = 11, TSS_ADDRESS = 12, TSS_ADDRESSU = 13, TSS_ADDRESSV = 14,
    TSS_BORDERCOLOR = 15, TSS_MAGFILTER = 16, TSS_MINFILTER = 17, TSS_MIPFILTER = 18,
    TSS_MIPMAPLODBIAS = 19, TSS_MAXMIPLEVEL = 20, TSS_MAXANISOTROPY = 21,
    TSS_BUMPENVLSCALE = 22, TSS_BUMPENVLOFFSET = 23, TSS_TEXTURETRANSFORMFLAGS = 24,
    TSS_COUNT = 25,
};
enum : uint32_t {
    TOP_DISABLE = 1, TOP_SELECTARG1 = 2, TOP_SELECTARG2 = 3, TOP_MODULATE = 4, TOP_MODULATE2X = 5,
    TOP_MODULATE4X = 6, TOP_ADD = 7, TOP_ADDSIGNED = 8, TOP_ADDSIGNED2X = 9, TOP_SUBTRACT = 10,
    TOP_ADDSMOOTH = 11, TOP_BLENDDIFFUSEALPHA = 12, TOP_BLENDTEXTUREALPHA = 13, TOP_BLENDFACTORALPHA = 14,
    TOP_BLENDTEXTUREALPHAPM = 15, TOP_BLENDCURRENTALPHA = 16, TOP_PREMODULATE = 17,
    TOP_MODULATEALPHA_ADDCOLOR = 18, TOP_MODULATECOLOR_ADDALPHA = 19, TOP_MODULATEINVALPHA_ADDCOLOR = 20,
    TOP_MODULATEINVCOLOR_ADDALPHA = 21, TOP_BUMPENVMAP = 22, TOP_BUMPENVMAPLUMINANCE = 23, TOP_DOTPRODUCT3 = 24,
};
enum : uint32_t {
    TA_DIFFUSE = 0, TA_CURRENT = 1, TA_TEXTURE = 2, TA_TFACTOR = 3, TA_SPECULAR = 4, TA_SELECTMASK = 15,
    TA_COMPLEMENT = 0x10, TA_ALPHAREPLICATE = 0x20,
};
// Texture-coordinate index: the set in the low bits, or generated coordinates.
enum : uint32_t {
    TCI_PASSTHRU = 0x00000, TCI_CAMERASPACENORMAL = 0x10000, TCI_CAMERASPACEPOSITION = 0x20000,
    TCI_CAMERASPACEREFLECTIONVECTOR = 0x30000,
};
// Texture-transform flags: how many coordinates the stage's texture matrix
// yields (0: no transform); a two-coordinate set is taken as (u, v, 1, 0),
// generated coordinates as (x, y, z, 1).
enum : uint32_t { TTFF_DISABLE = 0, TTFF_COUNT1 = 1, TTFF_COUNT2 = 2, TTFF_COUNT3 = 3, TTFF_COUNT4 = 4,
                  TTFF_PROJECTED = 0x100 };
enum : uint32_t { TADDRESS_WRAP = 1, TADDRESS_MIRROR = 2, TADDRESS_CLAMP = 3 };
enum : uint32_t { TFG_POINT = 1, TFG_LINEAR = 2, TFG_ANISOTROPIC = 5 };  // magnification
enum : uint32_t { TFN_POINT = 1, TFN_LINEAR = 2, TFN_ANISOTROPIC = 3 };  // minification
enum : uint32_t { TFP_NONE = 1, TFP_POINT = 2, TFP_LINEAR = 3 };         // mip filter

// ---- vertices and primitives --------------------------------------------------------------
// Vertex layout bits. Components follow one another in this order:
// position (3 floats; with XYZRHW a fourth, rhw), normal (3 floats), diffuse
// (0xAARRGGBB), specular (0xAARRGGBB), then TEXCOUNT pairs of floats.
enum : uint32_t {
    VF_XYZ = 0x002,
    VF_XYZRHW = 0x004,
    VF_NORMAL = 0x010,
    VF_DIFFUSE = 0x040,
    VF_SPECULAR = 0x080,
    VF_TEXCOUNT_SHIFT = 8,
    VF_TEXCOUNT_MASK = 0xF00,
};
constexpr uint32_t VF_TEX(int n) { return static_cast<uint32_t>(n) << VF_TEXCOUNT_SHIFT; }
// Bytes of one vertex of a layout.
int VertexStride(uint32_t layout);

enum Primitive : int {
    PRIM_POINTLIST = 1, PRIM_LINELIST = 2, PRIM_LINESTRIP = 3,
    PRIM_TRIANGLELIST = 4, PRIM_TRIANGLESTRIP = 5, PRIM_TRIANGLEFAN = 6,
};

enum TransformKind : int {
    TS_WORLD = 0, TS_VIEW = 1, TS_PROJECTION = 2,
    TS_TEXTURE0 = 3, TS_TEXTURE1 = 4, TS_TEXTURE2 = 5, TS_TEXTURE3 = 6,
    TS_COUNT = 7,
};
using Matrix = std::array<float, 16>;  // row-major, row vectors

struct Viewport {
    int x = 0, y = 0, width = 0, height = 0;
    float minZ = 0.0f, maxZ = 1.0f;
};

enum LightType : int { LIGHT_POINT = 1, LIGHT_SPOT = 2, LIGHT_DIRECTIONAL = 3 };
struct Light {
    int type = LIGHT_POINT;
    float diffuse[4] = {1, 1, 1, 1};
    float specular[4] = {0, 0, 0, 0};
    float ambient[4] = {0, 0, 0, 0};
    float position[3] = {0, 0, 0};
    float direction[3] = {0, 0, 1};
    float range = 0;
    float attenuation[3] = {1, 0, 0};
};
struct Material {
    float diffuse[4] = {1, 1, 1, 1};
    float ambient[4] = {1, 1, 1, 1};
    float specular[4] = {0, 0, 0, 0};
    float emissive[4] = {0, 0, 0, 0};
    float power = 0;
};

// ---- drivers, devices, modes, identifier ---------------------------------------------------
struct DisplayMode {
    int width = 0, height = 0, bitsPerPixel = 0;
};
struct DeviceRecord {
    std::string name;
    std::string description;
    bool hardware = false;   // the hardware rasteriser of its driver
    uint64_t id = 0;
};
struct DriverRecord {
    bool hasId = false;      // false for the primary display driver
    uint64_t id = 0;
    std::string description; // of the display driver
    std::vector<DeviceRecord> devices;
    std::vector<DisplayMode> modes;
};
// The adapters the context creator knows, in its order.
struct AdapterRecord {
    std::string description;
    int level = -5;          // -5 hardware rasterisation, -6 with hardware transform and lighting
    uint64_t adapterId = 0;
    int deviceIndex = 0;
};
struct Identifier {
    std::string driver;
    std::string description;
    uint32_t product = 0, version = 0, subVersion = 0, build = 0;
    uint32_t vendorId = 0, deviceId = 0, subSysId = 0, revision = 0;
};

// ---- capabilities -------------------------------------------------------------------------------
enum : uint32_t {  // texture operations
    TOPCAP_ADD = 1u << 0, TOPCAP_MODULATE = 1u << 1, TOPCAP_SELECTARG1 = 1u << 2, TOPCAP_SELECTARG2 = 1u << 3,
    TOPCAP_BLENDDIFFUSEALPHA = 1u << 4,
};
enum : uint32_t {  // texture addressing
    ADDRCAP_CLAMP = 1u << 0, ADDRCAP_WRAP = 1u << 1,
};
enum : uint32_t {  // depth and alpha compare
    CMPCAP_LESSEQUAL = 1u << 0, CMPCAP_GREATEREQUAL = 1u << 1,
};
enum : uint32_t {  // device
    DEVCAP_DRAWPRIMTLVERTEX = 1u << 0, DEVCAP_FLOATTLVERTEX = 1u << 1, DEVCAP_HWTRANSFORMANDLIGHT = 1u << 2,
};
enum : uint32_t {  // rasteriser and textures
    RASTCAP_WBUFFER = 1u << 0, RASTCAP_WFOG = 1u << 1,
    TEXCAP_POW2 = 1u << 8, TEXCAP_NONPOW2CONDITIONAL = 1u << 9,
};
struct Caps {
    int maxTextureWidth = 0, maxTextureHeight = 0;
    int minTextureWidth = 1, minTextureHeight = 1;
    uint32_t textureOpCaps = 0, addressCaps = 0, zCmpCaps = 0, alphaCmpCaps = 0, devCaps = 0, rasterCaps = 0;
    int maxBlendStages = 0, maxSimultaneousTextures = 0, maxActiveLights = 0;
    float guardBandLeft = 0, guardBandTop = 0, guardBandRight = 0, guardBandBottom = 0;
    bool stencil = false;
    bool canRenderWindowed = false;
    bool gammaControl = false;
    uint32_t videoMemoryTotal = 0, videoMemoryFree = 0;
};

// ---- pixel formats ----------------------------------------------------------------------------
enum : uint32_t { PF_RGB = 1, PF_PALETTE8 = 2, PF_FOURCC = 3 };
struct PixelFormat {
    uint32_t kind = PF_RGB;
    uint32_t fourCC = 0;      // "DXT1" as the four characters in memory order
    int bitCount = 0;
    uint32_t redMask = 0, greenMask = 0, blueMask = 0, alphaMask = 0;
};
constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

// ---- textures -------------------------------------------------------------------------------
enum TextureFormat : int {
    TEX_ARGB8888 = 0,  // bytes blue, green, red, alpha
    TEX_ARGB4444 = 1,
    TEX_ARGB1555 = 2,
    TEX_RGB565 = 3,
    TEX_XRGB1555 = 4,
    TEX_DXT1 = 5,
    TEX_DXT3 = 6,
    TEX_DXT5 = 7,
};
using TextureId = uint32_t;  // 0: none
// Bytes of one row of a level (a row of 4 x 4 blocks for DXT) and rows of a level.
int TextureRowBytes(TextureFormat format, int width);
int TextureRows(TextureFormat format, int height);

// ---- locked back buffer -----------------------------------------------------------------------
struct LockedSurface {
    void* bits = nullptr;
    int pitch = 0;
    int width = 0, height = 0, bitCount = 0;
    uint32_t redMask = 0, greenMask = 0, blueMask = 0;
};

struct ContextParams {
    bool fullscreen = false;
    void* window = nullptr;      // the SDL window to draw into (null: the main window)
    int adapter = 0;
    int width = 640, height = 480;
    int colorBits = 32;          // 0: the default
    int depthBits = 24;          // 0: the default
    int stencilBits = 0;
    uint32_t refreshRate = 0;    // 0: the default
};

struct ContextInfo {
    int colorBits = 0, depthBits = 0, alphaBits = 0, stencilBits = 0;
};

using GammaRamp = std::array<std::array<uint16_t, 256>, 3>;  // red, green, blue

enum ClearFlags : uint32_t { CLEAR_TARGET = 1, CLEAR_ZBUFFER = 2 };

class Device {
public:
    virtual ~Device() = default;

    // -- enumeration (no context needed)
    virtual std::vector<DriverRecord> EnumerateDrivers() = 0;
    virtual std::vector<AdapterRecord> EnumerateAdapters() = 0;
    virtual std::string ErrorText(int result) = 0;

    // -- context
    virtual int CreateContext(const ContextParams& params) = 0;
    virtual void ReleaseContext() = 0;
    virtual bool HasContext() = 0;
    virtual int GetContextInfo(ContextInfo& info) = 0;
    virtual int GetCaps(Caps& caps) = 0;
    virtual int GetIdentifier(Identifier& identifier) = 0;
    virtual int GetPrimaryFormat(PixelFormat& format) = 0;
    virtual std::vector<PixelFormat> EnumerateTextureFormats() = 0;

    // -- frame
    virtual int BeginScene() = 0;
    virtual int EndScene() = 0;
    virtual int SetViewport(const Viewport& viewport) = 0;
    virtual int SetClearDepth(float depth) = 0;
    virtual int SetClearColor(uint32_t argb) = 0;
    virtual int Clear(uint32_t flags) = 0;
    // Shows the back buffer (through the gamma ramp).
    virtual int Present() = 0;
    // Copies a rectangle of the back buffer onto a rectangle of the screen.
    virtual int Blit(const int source[4], const int target[4]) = 0;
    virtual int WaitForVerticalBlank() = 0;
    // The back buffer before gamma, as 32-bit X8R8G8B8. A write lock is
    // copied back at unlock.
    virtual int LockBackBuffer(bool readOnly, LockedSurface& surface) = 0;
    virtual int UnlockBackBuffer() = 0;
    virtual int SetGammaRamp(const GammaRamp& ramp) = 0;

    // -- states
    virtual int SetRenderState(uint32_t state, uint32_t value) = 0;
    virtual int SetTextureStageState(int stage, uint32_t state, uint32_t value) = 0;
    virtual int SetTransform(int kind, const Matrix& matrix) = 0;
    virtual int SetLight(int index, const Light& light) = 0;
    virtual int LightEnable(int index, bool on) = 0;
    virtual int SetMaterial(const Material& material) = 0;

    // -- textures
    virtual TextureId CreateTexture(TextureFormat format, int width, int height, int levels) = 0;
    virtual void ReleaseTexture(TextureId texture) = 0;
    // Level memory to fill (any thread); it reaches the GPU at the next bind.
    virtual int LockTextureLevel(TextureId texture, int level, void*& bits, int& pitch) = 0;
    virtual int UnlockTextureLevel(TextureId texture, int level) = 0;
    virtual int SetTexture(int stage, TextureId texture) = 0;
    // Hands the levels filled since the last upload to the GPU now, so that
    // the first draw with the texture does not (the context's thread only).
    virtual int PrepareTexture(TextureId) { return OK; }
    // Nothing of the texture waits for its upload.
    virtual bool IsTexturePrepared(TextureId) { return true; }

    // -- drawing
    // Whether vertex memory handed to the draws may be written now:
    // ERR_SURFACE_BUSY while the device still reads it, ERR_SURFACE_LOST
    // after the device lost its resources.
    virtual int LockVertexBuffer() { return OK; }
    // Draw calls handed to the backend since the device was made (several
    // DrawPrimitive calls may share one).
    virtual uint64_t CountDrawCalls() const { return 0; }
    // Shader programs the backend built since the device was made (a
    // program is built the first time a combination of states draws).
    virtual uint64_t CountProgramsBuilt() const { return 0; }
    virtual int DrawPrimitive(int primitive, uint32_t layout, const void* vertices, int vertexCount,
                              const uint16_t* indices, int indexCount) = 0;
};

// The OpenGL device (compatibility context on the SDL main window, or on a
// surfaceless EGL display when no window context can be made).
std::unique_ptr<Device> CreateOpenGLDevice();

// Options of the OpenGL device (for tests and settings).
struct OpenGLOptions {
    bool hideCompressedFormats = false;  // report no DXT formats
    bool keepPresentedCopy = false;      // remember the last presented picture
};
void SetOpenGLOptions(const OpenGLOptions& options);
// The last presented picture as X8R8G8B8 rows, top row first (empty unless
// keepPresentedCopy was set).
bool GetPresentedCopy(const Device& device, std::vector<uint32_t>& pixels, int& width, int& height);

}  // namespace plat::gfx
