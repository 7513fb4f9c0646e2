// The OpenGL device: a compatibility context on the SDL main window (or on a
// surfaceless EGL display), drawing into a framebuffer object of the mode's
// size; the fixed-function states become GLSL programs made once per state
// combination.
#define GL_GLEXT_PROTOTYPES 1
#include "platform/gfx/gfx.h"

#include "platform/error/error.h"

#include "platform/window/window.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

namespace plat::gfx {

namespace {

OpenGLOptions glOptions;

// Pre-transformed vertices put pixel centres at integers; GL puts them at
// halves. The offset stays a little below one half so that an edge lying
// exactly on a pixel centre includes the pixel on its left or top side only.
constexpr float kPixelOffset = 0.5f - 1.0f / 128.0f;

// Fog start, end and density arrive as render states whose uint32_t holds a float's bit pattern;
// 0x3F800000 comes back as 1.0. Copying the bytes reads the bits without breaking the aliasing
// rules that a pointer cast would.
float AsFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Row-major product for row vectors: v * (a x b) applies a first and b second, so world times view
// takes a model point to camera space. Translation sits in elements 12 to 14. The sums go to a
// local matrix first, so out may be the same object as a or b.
void MatMul(const Matrix& a, const Matrix& b, Matrix& out) {
    Matrix r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += a[i * 4 + k] * b[k * 4 + j];
            r[i * 4 + j] = s;
        }
    out = r;
}

Matrix Identity() {
    Matrix m{};
    m[0] = m[5] = m[10] = m[15] = 1.0f;
    return m;
}

// The texels stay in main memory for the texture's whole life, and the GL object is a copy made
// when it is needed. A name of 0 means there is no GL object yet. This is what lets ReleaseContext
// drop the GL side and a later context upload the same pixels again.
struct Texture {
    TextureFormat format = TEX_ARGB8888;
    int width = 0, height = 0, levels = 0;
    // One block per mip level, sized in CreateTexture and not resized afterwards, so a pointer
    // given out by LockTextureLevel does not move.
    std::vector<std::vector<uint8_t>> data;
    std::vector<bool> dirty;
    // Set together with a level's dirty flag, so the bind path can skip the loop over levels when
    // nothing changed.
    bool anyDirty = true;
    GLuint name = 0;
    // Sampler values last given to GL.
    uint32_t addressU = 0, addressV = 0, mag = 0, min = 0, mip = 0;
};

// Everything a generated program depends on.
struct ProgramKey {
    // The layout bits decide which attributes the vertex shader reads and whether positions are
    // already in screen space, so a new layout means a new program.
    uint32_t layout = 0;
    uint32_t colorOp[2] = {}, colorArg1[2] = {}, colorArg2[2] = {};
    uint32_t alphaOp[2] = {}, alphaArg1[2] = {}, alphaArg2[2] = {};
    uint32_t texIndex[2] = {};
    uint32_t texTransform[2] = {};
    // Records whether a texture is bound, not which one: exchanging one texture for another keeps
    // the program.
    bool textured[2] = {};
    uint32_t alphaFunc = 0;  // 0: no alpha test
    uint32_t fogMode = 0;    // 0: no fog
    bool rangeFog = false;
    bool lighting = false;
    // The number of enabled lights, not their indices. The shader sees them packed from 0 upwards,
    // and litIndex in the device maps those positions back to the caller's lights.
    int lights = 0;

    // Every field as a word, in a fixed order: what keys compare and hash.
    static constexpr size_t kWords = 1 + 2 * 9 + 5;
    // The words are 1 for the layout, 9 for each of two stages and 5 at the end, 24 in all. A new
    // field has to be added here and counted in kWords: left out here, two different programs
    // would compare equal; left out of the count, the writes would run past the array.
    std::array<uint32_t, kWords> Words() const {
        std::array<uint32_t, kWords> w{};
        size_t n = 0;
        w[n++] = layout;
        for (int i = 0; i < 2; ++i) {
            w[n++] = colorOp[i], w[n++] = colorArg1[i], w[n++] = colorArg2[i], w[n++] = alphaOp[i];
            w[n++] = alphaArg1[i], w[n++] = alphaArg2[i], w[n++] = texIndex[i], w[n++] = texTransform[i];
            w[n++] = textured[i];
        }
        w[n++] = alphaFunc, w[n++] = fogMode, w[n++] = rangeFog, w[n++] = lighting;
        w[n++] = static_cast<uint32_t>(lights);
        return w;
    }
    bool operator==(const ProgramKey& other) const { return Words() == other.Words(); }
};

// Mixes the same words that equality compares, so equal keys hash equally. The order of the words
// matters to the result.
struct ProgramKeyHash {
    size_t operator()(const ProgramKey& k) const {
        uint64_t h = 1469598103934665603ull;
        for (uint32_t w : k.Words()) h = (h ^ w) * 1099511628211ull;
        return static_cast<size_t>(h);
    }
};

// Uniform values a program was last given, so that unchanged ones are not
// sent again (uniforms belong to the program object).
enum UniformSlot : int {
    U_SCREEN,
    U_MATRIX,
    U_WORLDVIEW,
    U_MATDIFFUSE,
    U_MATAMBIENT,
    U_AMBIENT,
    U_TEXMATRIX0,
    U_TEXMATRIX1,
    U_TFACTOR,
    U_ALPHAREF,
    U_FOGCOLOR,
    U_FOGPARAMS,
    // From here each light quantity takes eight consecutive slots, one per shader light: positions
    // 12 to 19, directions 20 to 27, colours 28 to 35, ranges 36 to 43 and falloff 44 to 51, which
    // makes U_SLOTS 52. Code addresses a light as the first slot plus its packed index.
    U_LIGHTPOS0,
    U_LIGHTDIR0 = U_LIGHTPOS0 + 8,
    U_LIGHTCOLOR0 = U_LIGHTDIR0 + 8,
    U_LIGHTRANGE0 = U_LIGHTCOLOR0 + 8,
    U_LIGHTATTEN0 = U_LIGHTRANGE0 + 8,
    U_SLOTS = U_LIGHTATTEN0 + 8,
};
struct UniformCache {
    // Sixteen floats is the largest value kept, a 4x4 matrix; smaller uniforms use the front of
    // their row.
    float values[U_SLOTS][16] = {};
    bool known[U_SLOTS] = {};
    // True (and remembered) when the slot's first n values differ from the last sent.
    bool Changed(int slot, const float* v, int n) {
        // The comparison is by bits and covers the first n floats, so a slot must be used with the
        // same n each time. The known flag matters for the first send: without it a value of all
        // zeros would match the initial array and be skipped.
        if (known[slot] && std::memcmp(values[slot], v, static_cast<size_t>(n) * sizeof(float)) == 0) return false;
        std::memcpy(values[slot], v, static_cast<size_t>(n) * sizeof(float));
        known[slot] = true;
        return true;
    }
};

// One linked program with its uniform locations. A location of -1 means the linked program has no
// such active uniform, for example because the generated source never reads it. The cache of sent
// values lives here because GL keeps uniform values per program object, so both begin and end
// together.
struct Program {
    GLuint name = 0;
    GLint uMatrix = -1, uWorldView = -1, uScreen = -1, uTFactor = -1, uAlphaRef = -1, uFogColor = -1;
    GLint uFogParams = -1, uSampler[2] = {-1, -1}, uAmbient = -1, uMatDiffuse = -1, uMatAmbient = -1;
    GLint uLightDir[8] = {}, uLightColor[8] = {}, uLightPos[8] = {}, uLightRange[8] = {}, uLightAtten[8] = {};
    GLint uTexMatrix[2] = {-1, -1};
    UniformCache sent;
};

// Returns a GLSL expression for one stage argument, ending in the channel asked for ("rgb" or
// "a"). The low four bits pick the source and higher bits modify it. The current colour at stage 0
// is the diffuse colour, since no stage has run before it.
std::string ArgText(uint32_t arg, int stage, const char* channel) {
    std::string v;
    switch (arg & 0x0F) {
    case TA_DIFFUSE: v = "v_diffuse"; break;
    case TA_CURRENT: v = stage == 0 ? "v_diffuse" : "cur"; break;
    case TA_TEXTURE: v = "tex" + std::to_string(stage); break;
    case TA_TFACTOR: v = "u_tfactor"; break;
    case TA_SPECULAR: v = "v_specular"; break;
    default: v = "vec4(1.0)"; break;
    }
    // Replication is applied before the complement, so an argument with both flags gives one minus
    // the alpha: for a texture at stage 0, (vec4(1.0) - vec4((tex0).a)).rgb.
    if (arg & TA_ALPHAREPLICATE) v = "vec4((" + v + ").a)";
    if (arg & TA_COMPLEMENT) v = "(vec4(1.0) - " + v + ")";
    return "(" + v + ")." + channel;
}

// Combines two argument expressions into the expression for one stage operation. The same text
// serves colour and alpha, because the arguments already carry their channel and the scalar
// factors work with either. Results may leave 0 to 1 here; FragmentSource clamps them.
std::string OpText(uint32_t op, const std::string& a1, const std::string& a2, int stage, const char* channel) {
    const std::string tex = "tex" + std::to_string(stage);
    switch (op) {
    case TOP_SELECTARG1: return a1;
    case TOP_SELECTARG2: return a2;
    case TOP_MODULATE2X: return "(" + a1 + " * " + a2 + " * 2.0)";
    case TOP_MODULATE4X: return "(" + a1 + " * " + a2 + " * 4.0)";
    case TOP_ADD: return "(" + a1 + " + " + a2 + ")";
    case TOP_ADDSIGNED: return "(" + a1 + " + " + a2 + " - 0.5)";
    case TOP_ADDSIGNED2X: return "((" + a1 + " + " + a2 + " - 0.5) * 2.0)";
    case TOP_SUBTRACT: return "(" + a1 + " - " + a2 + ")";
    case TOP_ADDSMOOTH: return "(" + a1 + " + " + a2 + " - " + a1 + " * " + a2 + ")";
    // GLSL mix(x, y, t) returns y at t = 1, so the second argument goes first: with a blend alpha
    // of 1 the result is argument one, with 0 it is argument two.
    case TOP_BLENDDIFFUSEALPHA: return "mix(" + a2 + ", " + a1 + ", v_diffuse.a)";
    case TOP_BLENDTEXTUREALPHA: return "mix(" + a2 + ", " + a1 + ", " + tex + ".a)";
    case TOP_BLENDFACTORALPHA: return "mix(" + a2 + ", " + a1 + ", u_tfactor.a)";
    // For colours already multiplied by their alpha: argument one is added whole, and just
    // argument two is scaled by the inverse texture alpha.
    case TOP_BLENDTEXTUREALPHAPM: return "(" + a1 + " + " + a2 + " * (1.0 - " + tex + ".a))";
    case TOP_BLENDCURRENTALPHA:
        return "mix(" + a2 + ", " + a1 + ", " + (stage == 0 ? std::string("v_diffuse.a") : std::string("cur.a")) +
               ")";
    case TOP_MODULATEALPHA_ADDCOLOR: return "(" + a1 + " + " + a2 + " * 1.0)";
    default: (void)channel; return "(" + a1 + " * " + a2 + ")";  // modulate and the rest
    }
}

// Writes the vertex shader for a key. It has two paths: pre-transformed vertices are mapped from
// target pixels to clip space, while the others go through the matrices and optional lighting.
// Both paths fill the same outputs, so FragmentSource need not know which one ran.
std::string VertexSource(const ProgramKey& k) {
    const bool tl = (k.layout & VF_XYZRHW) != 0;
    std::string s = "#version 130\n"
                    "in vec4 a_pos; in vec3 a_normal; in vec4 a_diffuse; in vec4 a_specular;\n"
                    "in vec2 a_tex0; in vec2 a_tex1;\n"
                    "uniform mat4 u_matrix; uniform mat4 u_worldView; uniform vec2 u_screen;\n"
                    "uniform vec4 u_ambient; uniform vec4 u_matDiffuse; uniform vec4 u_matAmbient;\n"
                    "uniform vec3 u_lightDir[8]; uniform vec3 u_lightColor[8]; uniform vec3 u_lightPos[8];\n"
                    "uniform float u_lightRange[8]; uniform mat4 u_texMatrix0; uniform mat4 u_texMatrix1;\n"
                    "out vec4 v_diffuse; out vec4 v_specular; out vec2 v_tex0; out vec2 v_tex1; out float v_depth;\n"
                    "void main() {\n";
    // Uniforms must be declared outside main, so this one is put in front of it, before any body
    // text is appended.
    s.insert(s.find("void main()"), "uniform vec3 u_lightAtten[8];\n");
    // A layout without vertex colour counts as white, which leaves the texture unchanged under
    // modulate. Lighting, further down, may overwrite this value.
    s += (k.layout & VF_DIFFUSE) ? "  v_diffuse = a_diffuse;\n" : "  v_diffuse = vec4(1.0);\n";
    s += (k.layout & VF_SPECULAR) ? "  v_specular = a_specular;\n" : "  v_specular = vec4(0.0);\n";
    const int texCount = static_cast<int>((k.layout & VF_TEXCOUNT_MASK) >> VF_TEXCOUNT_SHIFT);
    const bool camera = !tl;
    // Camera-space position and normal exist for untransformed vertices alone, and the coordinate
    // generators below need them. Without a vertex normal a fixed one facing the viewer stands in.
    if (camera) {
        s += "  vec3 eyePos = (u_worldView * vec4(a_pos.xyz, 1.0)).xyz;\n";
        s += (k.layout & VF_NORMAL) ? "  vec3 eyeNormal = normalize(mat3(u_worldView) * a_normal);\n"
                                    : "  vec3 eyeNormal = vec3(0.0, 0.0, -1.0);\n";
    }
    for (int i = 0; i < 2; ++i) {
        const std::string n = std::to_string(i);
        // The upper half of the index word selects a generator and the lower half a vertex
        // coordinate set. For pre-transformed vertices the generator is ignored and the set is
        // used.
        const uint32_t gen = k.texIndex[i] & 0xFFFF0000u;
        const int set = static_cast<int>(k.texIndex[i] & 0xFFFF);
        std::string coord;  // four components
        if (camera && gen == TCI_CAMERASPACENORMAL) coord = "vec4(eyeNormal, 1.0)";
        else if (camera && gen == TCI_CAMERASPACEPOSITION) coord = "vec4(eyePos, 1.0)";
        else if (camera && gen == TCI_CAMERASPACEREFLECTIONVECTOR)
            coord = "vec4(reflect(normalize(eyePos), eyeNormal), 1.0)";
        else coord = set < texCount ? "vec4(a_tex" + std::to_string(std::min(set, 1)) + ", 1.0, 0.0)"
                                    : "vec4(0.0, 0.0, 1.0, 0.0)";
        // The low byte is the number of components the matrix yields; TTFF_PROJECTED is a separate
        // flag beside it. A count equal to TTFF_DISABLE passes the coordinates through untouched.
        const uint32_t count = k.texTransform[i] & 0xFF;
        if (count == TTFF_DISABLE) {
            s += "  v_tex" + n + " = " + coord + ".xy;\n";
        } else {
            s += "  { vec4 t = u_texMatrix" + n + " * " + coord + ";\n";
            // A projected transform divides by the last component it yields: z for three, w for
            // four, otherwise y. A divisor of 0 is replaced by 1 so that no infinite coordinates
            // reach the sampler.
            s += (k.texTransform[i] & TTFF_PROJECTED)
                     ? "    float q = " + std::string(count == 3 ? "t.z" : count == 4 ? "t.w" : "t.y") +
                           "; v_tex" + n + " = t.xy / (q != 0.0 ? q : 1.0); }\n"
                     : "    v_tex" + n + " = t.xy; }\n";
        }
    }
    // Position w holds 1/w. Multiplying the clip position by the recovered w cancels GL's own
    // division, leaving the pixel position as given while colours and coordinates are interpolated
    // with perspective. With a stored 0.5, w is 2, so x becomes 2p and divides back to p. Zero or
    // negative values are taken as w = 1. Depth goes from 0..1 to -1..1, and w serves as the fog
    // distance.
    if (tl) {
        s += "  float w = a_pos.w > 0.0 ? 1.0 / a_pos.w : 1.0;\n"
             "  vec2 p = (a_pos.xy + vec2(" + std::to_string(kPixelOffset) + ")) / u_screen * 2.0 - 1.0;\n"
             "  gl_Position = vec4(p * w, (a_pos.z * 2.0 - 1.0) * w, w);\n"
             "  v_depth = w;\n";
    } else {
        // Projection gives depth from 0 to w while GL clips from -w to w, hence 2z - w: z = 0
        // becomes -w and z = w stays w. Y is negated so that the top of the picture lands in row 0
        // of the framebuffer, the same orientation as the pre-transformed path.
        s += "  vec4 c = u_matrix * vec4(a_pos.xyz, 1.0);\n"
             "  gl_Position = vec4(c.x, -c.y, 2.0 * c.z - c.w, c.w);\n"
             "  vec4 e = u_worldView * vec4(a_pos.xyz, 1.0);\n";
        // Fog distance is the true distance from the eye with range fog, otherwise the depth along
        // the view axis.
        s += k.rangeFog ? "  v_depth = length(e.xyz);\n" : "  v_depth = e.z;\n";
        if (k.lighting && (k.layout & VF_NORMAL)) {
            s += "  vec3 n = normalize(mat3(u_worldView) * a_normal);\n"
                 "  vec3 light = u_ambient.rgb * u_matAmbient.rgb;\n";
            // Point lights fall off by 1 / (a0 + a1 d + a2 d^2); all three 0 means no falloff.
            for (int i = 0; i < k.lights; ++i) {
                const std::string n = "[" + std::to_string(i) + "]";
                // A negative range marks a directional light; SetUniforms sends -1 for those. The
                // direction points from the light outwards, so it is negated before the dot
                // product.
                s += "  if (u_lightRange" + n + " < 0.0) light += u_lightColor" + n + " * max(dot(n, -u_lightDir" + n +
                     "), 0.0);\n";
                // For a positional light, l is the distance in camera space and the light
                // contributes nothing at or beyond its range. With falloff (1, 0, 0.01) at
                // distance 10, f is 1 + 0 + 1 = 2 and the light is halved. The 1e-6 floor keeps a
                // vertex at the light's own position from dividing by zero.
                s += "  else { vec3 d = u_lightPos" + n + " - e.xyz; float l = length(d);\n";
                s += "    vec3 a = u_lightAtten" + n + "; float f = a.x + a.y * l + a.z * l * l;\n";
                s += "    if (l < u_lightRange" + n + ") light += u_lightColor" + n +
                     " * max(dot(n, d / max(l, 1e-6)), 0.0) / (f > 0.0 ? f : 1.0); }\n";
            }
            // Replaces the vertex colour set earlier: a lit vertex takes colour and alpha from the
            // material, clamped here before interpolation.
            s += "  v_diffuse = vec4(clamp(light * u_matDiffuse.rgb, 0.0, 1.0), u_matDiffuse.a);\n";
        }
    }
    s += "}\n";
    return s;
}

// Writes the fragment shader: up to two texture stages feeding one running colour, then the alpha
// test, then fog. The test comes before fog, and fog changes colour but not alpha.
std::string FragmentSource(const ProgramKey& k) {
    std::string s = "#version 130\n"
                    "in vec4 v_diffuse; in vec4 v_specular; in vec2 v_tex0; in vec2 v_tex1; in float v_depth;\n"
                    "uniform sampler2D u_sampler0; uniform sampler2D u_sampler1;\n"
                    "uniform vec4 u_tfactor; uniform float u_alphaRef; uniform vec3 u_fogColor;\n"
                    "uniform vec3 u_fogParams;\n"  // start, end, density
                    "void main() {\n"
                    "  vec4 cur = v_diffuse;\n";
    // The first disabled stage ends the chain, so a second stage after it has no effect. Each
    // stage gets its own block because its sampled colour is a local variable.
    for (int i = 0; i < 2; ++i) {
        if (k.colorOp[i] == TOP_DISABLE || k.colorOp[i] == 0) break;
        const std::string n = std::to_string(i);
        s += "  {\n";
        // A stage without a texture samples as opaque white, so modulating with it changes
        // nothing.
        s += k.textured[i] ? "  vec4 tex" + n + " = texture2D(u_sampler" + n + ", v_tex" + n + ");\n"
                           : "  vec4 tex" + n + " = vec4(1.0);\n";
        const std::string rgb = OpText(k.colorOp[i], ArgText(k.colorArg1[i], i, "rgb"),
                                       ArgText(k.colorArg2[i], i, "rgb"), i, "rgb");
        const uint32_t aop = k.alphaOp[i] == TOP_DISABLE || k.alphaOp[i] == 0 ? TOP_SELECTARG2 : k.alphaOp[i];
        // Alpha can be off while colour is on; the alpha so far is then passed on unchanged.
        const std::string a = k.alphaOp[i] == TOP_DISABLE || k.alphaOp[i] == 0
                                  ? std::string("cur.a")
                                  : OpText(aop, ArgText(k.alphaArg1[i], i, "a"), ArgText(k.alphaArg2[i], i, "a"), i,
                                           "a");
        // Clamped after each stage, so a bright result saturates before the next one reads it: 0.8
        // * 0.8 * 2 = 1.28 enters stage 1 as 1.0.
        s += "  cur = clamp(vec4(" + rgb + ", " + a + "), 0.0, 1.0);\n  }\n";
    }
    s += "  cur.rgb = clamp(cur.rgb + v_specular.rgb * 0.0, 0.0, 1.0);\n";
    if (k.alphaFunc) {
        // Indexed by the comparison value, so the order of the strings has to follow the CMP_
        // numbering from 1 to 8. Larger values are held at 8 and pass everything.
        static const char* const tests[] = {"", "false", "a < r", "a == r", "a <= r", "a > r", "a != r", "a >= r",
                                            "true"};
        // Alpha is rounded back to a whole number from 0 to 255, so that equality tests against
        // the integer reference work: 0.5 becomes floor(128.0) = 128.
        s += "  { float a = floor(cur.a * 255.0 + 0.5); float r = u_alphaRef;\n"
             "    if (!(" + std::string(tests[std::min<uint32_t>(k.alphaFunc, 8)]) + ")) discard; }\n";
    }
    // Here f is the share of the fragment's own colour that remains. With start 10, end 50 and
    // depth 20 it is (50 - 20) / 40 = 0.75. The lower limit on the divisor covers start and end
    // being equal. A mode outside the three handled adds no fog.
    if (k.fogMode == FOG_LINEAR) {
        s += "  float f = clamp((u_fogParams.y - v_depth) / max(u_fogParams.y - u_fogParams.x, 1e-6), 0.0, 1.0);\n"
             "  cur.rgb = mix(u_fogColor, cur.rgb, f);\n";
    } else if (k.fogMode == FOG_EXP) {
        s += "  float f = clamp(exp(-u_fogParams.z * v_depth), 0.0, 1.0);\n"
             "  cur.rgb = mix(u_fogColor, cur.rgb, f);\n";
    } else if (k.fogMode == FOG_EXP2) {
        s += "  float d = u_fogParams.z * v_depth; float f = clamp(exp(-d * d), 0.0, 1.0);\n"
             "  cur.rgb = mix(u_fogColor, cur.rgb, f);\n";
    }
    s += "  gl_FragColor = cur;\n}\n";
    return s;
}

// Returns the shader object, or 0 after logging the driver's message with the full source. The
// source is generated, so the log is where it can be read.
GLuint Compile(GLenum kind, const std::string& source) {
    GLuint sh = glCreateShader(kind);
    const char* text = source.c_str();
    glShaderSource(sh, 1, &text, nullptr);
    glCompileShader(sh);
    GLint ok = 0;
    glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        glGetShaderInfoLog(sh, sizeof log - 1, nullptr, log);
        SDL_Log("gfx: shader does not compile: %s\n%s", log, text);
        glDeleteShader(sh);
        return 0;
    }
    return sh;
}

// Compiles both stages and links them, returning 0 on failure with nothing left allocated. Used
// for the state programs and for the one that Show draws with.
GLuint Link(const std::string& vs, const std::string& fs) {
    const GLuint v = Compile(GL_VERTEX_SHADER, vs);
    const GLuint f = Compile(GL_FRAGMENT_SHADER, fs);
    // One of the two may have compiled; it is deleted here because there is no program to own it.
    if (!v || !f) {
        if (v) glDeleteShader(v);
        if (f) glDeleteShader(f);
        return 0;
    }
    GLuint p = glCreateProgram();
    glAttachShader(p, v);
    glAttachShader(p, f);
    static const char* const attributes[] = {"a_pos", "a_normal", "a_diffuse", "a_specular", "a_tex0", "a_tex1"};
    // Locations are fixed before linking, since a binding takes effect at the next link. The order
    // must match the attribute numbers in BindAttributes. Names a shader does not use are
    // accepted, so the present program can share this list.
    for (GLuint i = 0; i < 6; ++i) glBindAttribLocation(p, i, attributes[i]);
    glLinkProgram(p);
    // An attached shader is just marked for deletion and goes away with the program, so this does
    // not harm the link result.
    glDeleteShader(v);
    glDeleteShader(f);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        glDeleteProgram(p);
        return 0;
    }
    return p;
}

// Values outside the list, CMP_ALWAYS among them, let everything pass.
GLenum CompareFunc(uint32_t v) {
    switch (v) {
    case CMP_NEVER: return GL_NEVER;
    case CMP_LESS: return GL_LESS;
    case CMP_EQUAL: return GL_EQUAL;
    case CMP_LESSEQUAL: return GL_LEQUAL;
    case CMP_GREATER: return GL_GREATER;
    case CMP_NOTEQUAL: return GL_NOTEQUAL;
    case CMP_GREATEREQUAL: return GL_GEQUAL;
    default: return GL_ALWAYS;
    }
}

// BLEND_ONE and unknown values both end in the default, a factor of one.
GLenum BlendFactor(uint32_t v) {
    switch (v) {
    case BLEND_ZERO: return GL_ZERO;
    case BLEND_SRCCOLOR: return GL_SRC_COLOR;
    case BLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case BLEND_SRCALPHA: return GL_SRC_ALPHA;
    case BLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case BLEND_DESTALPHA: return GL_DST_ALPHA;
    case BLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case BLEND_DESTCOLOR: return GL_DST_COLOR;
    case BLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case BLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    default: return GL_ONE;
    }
}

// A state-caching device. Setters store values and mark what they touched (glStateValid,
// programDirty, texturesDirty, productsValid); nothing reaches GL until DrawNow, which applies
// fixed states, picks or builds a program, sends changed uniforms and points the attributes at the
// caller's memory. Setters that would alter a waiting merged draw call FlushPending first. Drawing
// goes to an off-screen framebuffer, and Show copies it to the window.
class GLDevice final : public Device {
public:
    GLDevice() { ResetStates(); }
    ~GLDevice() override { ReleaseContext(); }

    // ---- enumeration ------------------------------------------------------------------
    std::vector<DriverRecord> EnumerateDrivers() override {
        DriverRecord driver;
        driver.description = "OpenGL";
        DeviceRecord device;
        device.name = "OpenGL";
        device.description = "OpenGL hardware rasteriser";
        device.hardware = true;
        device.id = 1;
        driver.devices.push_back(device);
        std::vector<std::pair<int, int>> sizes;
        // Without a usable display a fixed list stands in, so callers still have modes to choose
        // from.
        if (plat::IsHeadless() || !plat::InitWindowSystem()) {
            sizes = {{640, 480}, {800, 600}, {1024, 768}, {1280, 1024}, {1600, 1200}};
        } else {
            const int n = SDL_GetNumDisplayModes(0);
            for (int i = 0; i < n; ++i) {
                SDL_DisplayMode m;
                if (SDL_GetDisplayMode(0, i, &m) == 0) sizes.emplace_back(m.w, m.h);
            }
            // The display lists a size once per refresh rate; sorting puts equals side by side so
            // that unique can drop them. 640x480 at two rates becomes one entry.
            std::sort(sizes.begin(), sizes.end());
            sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
            if (sizes.empty()) sizes = {{640, 480}, {800, 600}, {1024, 768}};
        }
        // Each size is offered at both depths, so five sizes give ten modes.
        for (const auto& [w, h] : sizes)
            for (int bits : {16, 32}) driver.modes.push_back(DisplayMode{w, h, bits});
        return {driver};
    }

    std::vector<AdapterRecord> EnumerateAdapters() override {
        AdapterRecord a;
        a.description = "OpenGL";
        a.level = -6;
        a.adapterId = 1;
        return {a};
    }

    // Every failing call returns its code through here: the reason is left
    // in plat::LastError(), as every platform layer leaves it.
    int Fail(int result) {
        SetLastError("OpenGL device: " + ErrorText(result));
        return result;
    }

    // The text for a missing context includes contextError, which the creation steps fill with the
    // reason, so it describes the most recent attempts rather than the code alone.
    std::string ErrorText(int result) override {
        switch (result) {
        case OK: return "no error";
        case ERR_NO_WINDOW: return "no window to draw into";
        case ERR_NO_CONTEXT: return "no OpenGL context (" + contextError + ")";
        case ERR_UNSUPPORTED: return "not supported";
        case ERR_INVALID_ARGUMENT: return "invalid argument";
        case ERR_SURFACE_BUSY: return "surface busy";
        case ERR_SURFACE_LOST: return "surface lost";
        case ERR_OUT_OF_MEMORY: return "out of memory";
        default: return "error";
        }
    }

    // ---- context ----------------------------------------------------------------------
    int CreateContext(const ContextParams& params) override {
        // The old context goes first, even when the parameters then turn out to be invalid.
        // Textures keep their pixels and are uploaded again when next used.
        ReleaseContext();
        if (params.width < 1 || params.height < 1 || params.width > 16384 || params.height > 16384)
            return Fail(ERR_INVALID_ARGUMENT);
        window = static_cast<SDL_Window*>(params.window ? params.window : plat::MainWindowHandle());
        bool made = false;
        // A context can be made on the window if it was created with OpenGL support. Otherwise, or
        // when SDL refuses, the surfaceless EGL context below is tried.
        if (window && (SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL)) {
            // The GL library and its driver stay loaded for the process: mode
            // switches and window changes do not load them again.
            static const bool libraryKept = SDL_GL_LoadLibrary(nullptr) == 0;
            (void)libraryKept;
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
            sdlContext = SDL_GL_CreateContext(window);
            if (sdlContext) {
                made = true;
                SDL_GL_MakeCurrent(window, sdlContext);
                // Swaps do not wait by default; Show turns waiting on for a single swap when
                // WaitForVerticalBlank was called.
                SDL_GL_SetSwapInterval(0);
                // Full screen keeps the desktop's own mode and Show scales the picture to it, so
                // the window takes the requested size in windowed mode only.
                SDL_SetWindowFullscreen(window, params.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
                if (!params.fullscreen) SDL_SetWindowSize(window, params.width, params.height);
            } else {
                contextError = SDL_GetError();
            }
        }
        if (!made) {
            // A null window is how the other methods recognise the surfaceless case, for instance
            // when choosing between a swap and a flush.
            window = nullptr;
            if (!CreateSurfacelessContext()) return Fail(ERR_NO_CONTEXT);
        }
        fullscreen = params.fullscreen;
        width = params.width;
        height = params.height;
        colorBits = params.colorBits ? params.colorBits : 32;

        glGenTextures(1, &colorTexture);
        glBindTexture(GL_TEXTURE_2D, colorTexture);
        // The picture is stored with 8 bits per channel whatever depth was asked for; colorBits
        // affects what is reported to callers.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        // GL's default minifying filter expects mip levels. This texture has one, so without a
        // plain filter it would be incomplete and not sample properly in Show.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glGenRenderbuffers(1, &depthBuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, depthBuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colorTexture, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            contextError = "framebuffer incomplete";
            ReleaseContext();
            return Fail(ERR_NO_CONTEXT);
        }
        glGenTextures(1, &gammaTexture);
        glBindTexture(GL_TEXTURE_2D, gammaTexture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        GammaRamp identity;
        // An identity ramp stretched to 16 bits: 257 * 255 = 65535, so level 255 maps to full
        // intensity and level 0 to 0.
        for (int i = 0; i < 256; ++i) identity[0][i] = identity[1][i] = identity[2][i] = static_cast<uint16_t>(i * 257);
        UploadGamma(identity);
        // Compressed formats are listed to callers only if the driver names this extension.
        hasS3TC = false;
        GLint n = 0;
        glGetIntegerv(GL_NUM_EXTENSIONS, &n);
        for (GLint i = 0; i < n; ++i) {
            const char* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
            if (e && std::strcmp(e, "GL_EXT_texture_compression_s3tc") == 0) hasS3TC = true;
        }
        while (glGetError() != GL_NO_ERROR) {
        }
        // A new context starts from default states, with no textures on the stages and lights off,
        // so callers set their states again after creating it. The flags that follow force the
        // first draw to send everything to GL.
        ResetStates();
        glStateValid = false;
        programDirty = texturesDirty = true;
        currentProgram = nullptr;
        viewport = Viewport{0, 0, width, height, 0.0f, 1.0f};
        return OK;
    }

    // Deletes the GL objects while the context is still current, then the context itself. Calling
    // it without a context does nothing, so CreateContext and the destructor may call it freely.
    void ReleaseContext() override {
        if (!HasContext()) return;
        // Draws still waiting are dropped, not drawn.
        pendingCount = 0;
        // The objects stay in the map with their pixels. Clearing the name and marking all levels
        // dirty makes the next bind create and fill a new GL texture.
        for (auto& [id, t] : textures)
            if (t.name) {
                glDeleteTextures(1, &t.name);
                t.name = 0;
                t.anyDirty = true;
                std::fill(t.dirty.begin(), t.dirty.end(), true);
            }
        for (auto& [key, p] : programs)
            if (p.name) glDeleteProgram(p.name);
        programs.clear();
        // This pointed into the map that was just cleared.
        currentProgram = nullptr;
        if (presentProgram) glDeleteProgram(presentProgram);
        presentProgram = 0;
        if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
        if (depthBuffer) glDeleteRenderbuffers(1, &depthBuffer);
        if (colorTexture) glDeleteTextures(1, &colorTexture);
        if (gammaTexture) glDeleteTextures(1, &gammaTexture);
        framebuffer = depthBuffer = colorTexture = gammaTexture = 0;
        if (sdlContext) {
            // The window outlives the context, so it is taken out of full screen here.
            if (window && fullscreen) SDL_SetWindowFullscreen(window, 0);
            SDL_GL_DeleteContext(sdlContext);
            sdlContext = nullptr;
        }
        if (eglContext != EGL_NO_CONTEXT) {
            // The context is released from the thread before it is destroyed; EGL puts off
            // destroying one that is still current. The display stays initialised for the next
            // context.
            eglMakeCurrent(eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroyContext(eglDisplay, eglContext);
            eglContext = EGL_NO_CONTEXT;
        }
        window = nullptr;
        locked = false;
    }

    bool HasContext() override { return sdlContext != nullptr || eglContext != EGL_NO_CONTEXT; }

    int GetContextInfo(ContextInfo& info) override {
        if (!HasContext()) return Fail(ERR_NO_CONTEXT);
        info.colorBits = colorBits;
        // Matches the GL_DEPTH_COMPONENT24 renderbuffer made in CreateContext.
        info.depthBits = 24;
        info.alphaBits = colorBits == 32 ? 8 : 0;
        info.stencilBits = 0;
        return OK;
    }

    int GetCaps(Caps& caps) override {
        if (!HasContext()) return Fail(ERR_NO_CONTEXT);
        GLint maxSize = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
        caps = Caps();
        // The reported size is at most 2048 even when the driver allows more: a driver limit of
        // 16384 is reported as 2048, one of 1024 as 1024.
        caps.maxTextureWidth = caps.maxTextureHeight = std::min(2048, static_cast<int>(maxSize));
        caps.textureOpCaps = TOPCAP_ADD | TOPCAP_MODULATE | TOPCAP_SELECTARG1 | TOPCAP_SELECTARG2 |
                             TOPCAP_BLENDDIFFUSEALPHA;
        caps.addressCaps = ADDRCAP_CLAMP | ADDRCAP_WRAP;
        caps.zCmpCaps = caps.alphaCmpCaps = CMPCAP_LESSEQUAL | CMPCAP_GREATEREQUAL;
        caps.devCaps = DEVCAP_DRAWPRIMTLVERTEX | DEVCAP_FLOATTLVERTEX | DEVCAP_HWTRANSFORMANDLIGHT;
        caps.rasterCaps = RASTCAP_WFOG;
        // Two stages and eight lights are the sizes the shader generator and the key are built
        // for; raising these numbers means changing both.
        caps.maxBlendStages = 2;
        caps.maxSimultaneousTextures = 2;
        caps.maxActiveLights = 8;
        caps.canRenderWindowed = true;
        caps.gammaControl = true;
        caps.videoMemoryTotal = caps.videoMemoryFree = 256u << 20;
        return OK;
    }

    int GetIdentifier(Identifier& id) override {
        if (!HasContext()) return Fail(ERR_NO_CONTEXT);
        id = Identifier();
        const auto text = [](GLenum e) {
            const char* s = reinterpret_cast<const char*>(glGetString(e));
            // glGetString may return null, and building a std::string from null is undefined, so
            // an empty text takes its place.
            return std::string(s ? s : "");
        };
        id.driver = text(GL_VENDOR);
        id.description = text(GL_RENDERER) + " " + text(GL_VERSION);
        return OK;
    }

    // Describes the depth the caller asked for: 5-6-5 for 16 bits, 8-8-8 otherwise. The
    // framebuffer behind it is RGBA8 in both cases, and LockBackBuffer hands out 32-bit pixels.
    int GetPrimaryFormat(PixelFormat& format) override {
        if (!HasContext()) return Fail(ERR_NO_CONTEXT);
        format = PixelFormat();
        if (colorBits == 16) {
            format.bitCount = 16, format.redMask = 0xF800, format.greenMask = 0x07E0, format.blueMask = 0x001F;
        } else {
            format.bitCount = 32, format.redMask = 0xFF0000, format.greenMask = 0xFF00, format.blueMask = 0xFF;
        }
        return OK;
    }

    std::vector<PixelFormat> EnumerateTextureFormats() override {
        std::vector<PixelFormat> out;
        if (!HasContext()) return out;
        const auto rgb = [&out](int bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
            PixelFormat f;
            f.bitCount = bits, f.redMask = r, f.greenMask = g, f.blueMask = b, f.alphaMask = a;
            out.push_back(f);
        };
        rgb(16, 0x0F00, 0x00F0, 0x000F, 0xF000);
        rgb(16, 0xF800, 0x07E0, 0x001F, 0);
        rgb(16, 0x7C00, 0x03E0, 0x001F, 0x8000);
        rgb(16, 0x7C00, 0x03E0, 0x001F, 0);
        rgb(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
        // The option is read on each call, so hiding compressed formats applies from the next
        // enumeration on.
        if (hasS3TC && !glOptions.hideCompressedFormats) {
            for (const char* code : {"DXT1", "DXT3", "DXT5"}) {
                PixelFormat f;
                f.kind = PF_FOURCC;
                f.fourCC = FourCC(code[0], code[1], code[2], code[3]);
                out.push_back(f);
            }
        }
        return out;
    }

    // ---- frame --------------------------------------------------------------------------
    int BeginScene() override { return HasContext() ? OK : Fail(ERR_NO_CONTEXT); }
    int EndScene() override {
        // Whatever has been merged so far is drawn before the scene ends. Without a context
        // nothing is waiting, so the flush is harmless there.
        FlushPending();
        return HasContext() ? OK : Fail(ERR_NO_CONTEXT);
    }

    // The waiting list was submitted under the old viewport and is drawn with it first. GL learns
    // of the new one at the next draw, through ApplyGLState.
    int SetViewport(const Viewport& v) override {
        if (!HasContext()) return Fail(ERR_NO_CONTEXT);
        if (v.width <= 0 || v.height <= 0) return Fail(ERR_INVALID_ARGUMENT);
        FlushPending();
        viewport = v;
        glStateValid = false;
        return OK;
    }

    int SetClearDepth(float depth) override {
        if (!HasContext()) return Fail(ERR_NO_CONTEXT);
        clearDepth = depth;
        return OK;
    }

    int SetClearColor(uint32_t argb) override {
        if (!HasContext()) return Fail(ERR_NO_CONTEXT);
        clearColor = argb;
        return OK;
    }

    // Clears the whole target, not just the viewport. Colour and depth values are those last given
    // to SetClearColor and SetClearDepth.
    int Clear(uint32_t flags) override {
        if (!HasContext()) return Fail(ERR_NO_CONTEXT);
        FlushPending();
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        // glClear obeys the scissor rectangle and the write masks, so a draw with depth writes off
        // would otherwise keep the depth buffer from being cleared. These calls bypass the cached
        // states, which are marked invalid so that the next draw applies them again.
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthMask(GL_TRUE);
        glStateValid = false;
        GLbitfield mask = 0;
        if (flags & CLEAR_TARGET) {
            glClearColor(((clearColor >> 16) & 255) / 255.0f, ((clearColor >> 8) & 255) / 255.0f,
                         (clearColor & 255) / 255.0f, ((clearColor >> 24) & 255) / 255.0f);
            mask |= GL_COLOR_BUFFER_BIT;
        }
        if (flags & CLEAR_ZBUFFER) {
            glClearDepth(clearDepth);
            mask |= GL_DEPTH_BUFFER_BIT;
        }
        if (mask) glClear(mask);
        return OK;
    }

    int Present() override { return Show(nullptr, nullptr); }

    // Draws a rectangle of the image (all of it when null) onto a rectangle
    // of the window (top-left origin; null: the whole window, the aspect kept
    // in full screen) through the gamma ramp, and swaps.
    int Show(const int* source, const int* target) {
        if (!HasContext()) return Fail(ERR_NO_CONTEXT);
        FlushPending();
        // Without a window the output counts as having the size of the mode.
        int winW = width, winH = height;
        if (window) SDL_GL_GetDrawableSize(window, &winW, &winH);
        // Built on first use and kept until the context goes. It turns each channel into a
        // position in the 256-texel ramp, aiming at texel centres: level 255 reads at 255.5 / 256,
        // so a neighbouring entry is not hit by rounding.
        if (!presentProgram) {
            presentProgram = Link(
                "#version 130\nin vec4 a_pos; out vec2 v_uv;\n"
                "void main() { v_uv = vec2(a_pos.z, a_pos.w); gl_Position = vec4(a_pos.xy, 0.0, 1.0); }\n",
                "#version 130\nin vec2 v_uv; uniform sampler2D u_image; uniform sampler2D u_gamma;\n"
                "void main() { vec3 c = texture2D(u_image, v_uv).rgb;\n"
                "  vec3 i = (floor(c * 255.0 + 0.5) + 0.5) / 256.0;\n"
                "  gl_FragColor = vec4(texture2D(u_gamma, vec2(i.r, 0.5)).r, texture2D(u_gamma, vec2(i.g, 0.5)).g,\n"
                "                      texture2D(u_gamma, vec2(i.b, 0.5)).b, 1.0); }\n");
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glStateValid = false;
        // Full screen keeps the aspect of the mode; the rest stays black.
        int vx = 0, vy = 0, vw = winW, vh = winH;
        // Rectangles are left, top, right, bottom with the origin at the top, while GL counts from
        // the bottom. In a window 600 high, a target whose bottom is 500 starts at y = 100.
        if (target) {
            vx = target[0], vw = target[2] - target[0], vh = target[3] - target[1];
            vy = winH - target[3];
        } else if (fullscreen && winW > 0 && winH > 0) {
            // The smaller ratio makes the whole picture fit. For 640x480 on 1920x1080 the ratios
            // are 3 and 2.25, so it is drawn 1440x1080 with 240 black columns on each side.
            const double scale = std::min(static_cast<double>(winW) / width, static_cast<double>(winH) / height);
            vw = static_cast<int>(width * scale), vh = static_cast<int>(height * scale);
            vx = (winW - vw) / 2, vy = (winH - vh) / 2;
        }
        glViewport(0, 0, winW, winH);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glViewport(vx, vy, vw, vh);
        glUseProgram(presentProgram);
        // The cached program no longer matches what GL has in use, so the next draw must select
        // its program again.
        currentProgram = nullptr;
        programDirty = texturesDirty = true;
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, gammaTexture);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, colorTexture);
        // No GL texture is expected to have the name ~0u, so the next bind on either unit sees a
        // difference and binds.
        boundTexture[0] = boundTexture[1] = ~0u;
        glUniform1i(glGetUniformLocation(presentProgram, "u_image"), 0);
        glUniform1i(glGetUniformLocation(presentProgram, "u_gamma"), 1);
        // The image's first row is the top of the screen.
        float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
        if (source) {
            // Source pixels become fractions of the picture: column 320 of 640 is 0.5.
            u0 = static_cast<float>(source[0]) / width, u1 = static_cast<float>(source[2]) / width;
            v0 = static_cast<float>(source[1]) / height, v1 = static_cast<float>(source[3]) / height;
        }
        // Four corners, each with x, y, u, v. The upper corners take v0 and the lower ones v1,
        // which turns the picture the right way up, since its first row is the top of the screen.
        const float quad[16] = {-1, -1, u0, v1, 1, -1, u1, v1, 1, 1, u1, v0, -1, 1, u0, v0};
        for (GLuint i = 1; i < 6; ++i) glDisableVertexAttribArray(i);
        glEnableVertexAttribArray(0);
        // Keeps BindAttributes' record in step with the arrays just switched here.
        for (int i = 0; i < 6; ++i) attribOn[i] = i == 0;
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        // With no buffer bound the pointer refers to client memory, read by the draw call below;
        // quad has to stay alive until then.
        glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 16, quad);
        glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        // Read before the swap, as the back buffer's contents are undefined after it. The copy
        // covers the picture area without the black borders.
        if (glOptions.keepPresentedCopy && vw > 0 && vh > 0) {
            presentedWidth = vw, presentedHeight = vh;
            presented.assign(static_cast<size_t>(vw) * vh, 0);
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
            glReadPixels(vx, vy, vw, vh, GL_BGRA, GL_UNSIGNED_BYTE, presented.data());
            // GL rows run upwards.
            for (int r = 0; r < vh / 2; ++r)
                std::swap_ranges(presented.begin() + static_cast<ptrdiff_t>(r) * vw,
                                 presented.begin() + static_cast<ptrdiff_t>(r + 1) * vw,
                                 presented.begin() + static_cast<ptrdiff_t>(vh - 1 - r) * vw);
        }
        if (window) {
            // One swap waits for the display and the interval then returns to 0, so a wait request
            // holds for a single frame.
            if (waitVBlank) SDL_GL_SetSwapInterval(1);
            SDL_GL_SwapWindow(window);
            if (waitVBlank) SDL_GL_SetSwapInterval(0);
        } else {
            glFlush();
        }
        waitVBlank = false;
        // Drawing resumes in the off-screen picture, and a later readback finds it bound.
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        return OK;
    }

    // Shows part of the picture and swaps, like Present. The source must lie inside the picture;
    // the target must merely have a positive size and may reach beyond the window.
    int Blit(const int source[4], const int target[4]) override {
        if (!HasContext()) return Fail(ERR_NO_CONTEXT);
        if (source[2] <= source[0] || source[3] <= source[1] || target[2] <= target[0] || target[3] <= target[1] ||
            source[0] < 0 || source[1] < 0 || source[2] > width || source[3] > height)
            return Fail(ERR_INVALID_ARGUMENT);
        return Show(source, target);
    }

    // Does not block here. It leaves a note for the next Show, whose swap does the waiting.
    int WaitForVerticalBlank() override {
        waitVBlank = true;
        return OK;
    }

    // Copies the picture into main memory and lends that buffer out. Rows come top first without
    // flipping, because the shaders draw the top of the picture into GL's row 0. The memory
    // belongs to the device, and a second lock is refused until the first is released.
    int LockBackBuffer(bool readOnly, LockedSurface& surface) override {
        if (!HasContext()) return Fail(ERR_NO_CONTEXT);
        if (locked) return Fail(ERR_SURFACE_BUSY);
        FlushPending();
        lockPixels.resize(static_cast<size_t>(width) * height * 4);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, lockPixels.data());
        // The surface describes no alpha, so the fourth byte is set to 255 and pixels written back
        // by UnlockBackBuffer are opaque unless the caller changes it.
        for (size_t i = 3; i < lockPixels.size(); i += 4) lockPixels[i] = 0xFF;
        locked = true;
        lockReadOnly = readOnly;
        surface.bits = lockPixels.data();
        surface.pitch = width * 4;
        surface.width = width;
        surface.height = height;
        surface.bitCount = 32;
        surface.redMask = 0x00FF0000;
        surface.greenMask = 0x0000FF00;
        surface.blueMask = 0x000000FF;
        return OK;
    }

    int UnlockBackBuffer() override {
        if (!locked) return Fail(ERR_INVALID_ARGUMENT);
        locked = false;
        // A read-only lock writes nothing back, which saves the upload and leaves the picture's
        // alpha as it was.
        if (!lockReadOnly && HasContext()) {
            glBindTexture(GL_TEXTURE_2D, colorTexture);
            // The upload displaced whatever texture was bound, so the record is spoiled on purpose
            // and the next draw binds its own again.
            boundTexture[activeUnit] = ~0u;
            texturesDirty = true;
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, lockPixels.data());
        }
        return OK;
    }

    int SetGammaRamp(const GammaRamp& ramp) override {
        if (!HasContext()) return Fail(ERR_NO_CONTEXT);
        UploadGamma(ramp);
        return OK;
    }

    // ---- states -----------------------------------------------------------------------------
    int SetRenderState(uint32_t state, uint32_t value) override {
        if (state >= RS_COUNT) return Fail(ERR_INVALID_ARGUMENT);
        // Setting the same value again costs nothing and, more to the point, does not break up a
        // run of merged glyphs.
        if (renderStates[state] != value) {
            FlushPending();
            renderStates[state] = value;
            // Fog colour and distances, the alpha reference and the texture
            // factor are uniforms, sent with the next draw.
            if (AffectsGLState(state)) glStateValid = false;
            if (AffectsProgram(state)) programDirty = true;
        }
        return OK;
    }

    int SetTextureStageState(int stage, uint32_t state, uint32_t value) override {
        // State 0 is refused along with numbers past the end, and stages run up to MAX_STAGES
        // although the shaders use the first two.
        if (stage < 0 || stage >= MAX_STAGES || state == 0 || state >= TSS_COUNT) return Fail(ERR_INVALID_ARGUMENT);
        if (stageStates[stage][state] != value) {
            FlushPending();
            stageStates[stage][state] = value;
            // Addressing and filters are the texture's sampler values, given
            // when it is bound; the rest shapes the program.
            if (IsSamplerState(state)) texturesDirty = true;
            else programDirty = true;
        }
        return OK;
    }

    int SetTransform(int kind, const Matrix& m) override {
        if (kind < 0 || kind >= TS_COUNT) return Fail(ERR_INVALID_ARGUMENT);
        // Equal matrices return early, so repeated sets neither flush nor force the products to be
        // worked out again.
        if (transforms[kind] == m) return OK;
        FlushPending();
        transforms[kind] = m;
        // Kinds up to TS_PROJECTION go into the cached world-view products. Texture matrices lie
        // above it and are sent on their own.
        if (kind <= TS_PROJECTION) productsValid = false;
        return OK;
    }

    // No flush is needed: merged draws hold pre-transformed vertices, which are not lit. The
    // values are compared and sent at the next lit draw.
    int SetLight(int index, const Light& light) override {
        if (index < 0 || index >= 8) return Fail(ERR_INVALID_ARGUMENT);
        lights[index] = light;
        return OK;
    }

    int LightEnable(int index, bool on) override {
        if (index < 0 || index >= 8) return Fail(ERR_INVALID_ARGUMENT);
        FlushPending();
        lightOn[index] = on;
        // Set even if the number of lights stays the same. Turning light 1 off and light 3 on
        // leads to the same program, but litIndex has to be rebuilt, and UseProgram does that on
        // its full path.
        programDirty = true;
        return OK;
    }

    // Like SetLight, this cannot affect a waiting merged draw, so it just stores the value.
    int SetMaterial(const Material& m) override {
        material = m;
        return OK;
    }

    // ---- textures ------------------------------------------------------------------------------
    TextureId CreateTexture(TextureFormat format, int w, int h, int levels) override {
        // Returns 0 for a size or level count out of range. Fifteen levels is the full chain for
        // the largest size: 16384 >> 14 is 1. No GL call is made here, so no context is needed.
        if (w < 1 || h < 1 || w > 16384 || h > 16384 || levels < 1 || levels > 15) return 0;
        std::lock_guard<std::mutex> guard(textureLock);
        Texture t;
        t.format = format;
        t.width = w;
        t.height = h;
        t.levels = levels;
        t.data.resize(static_cast<size_t>(levels));
        t.dirty.assign(static_cast<size_t>(levels), true);
        // Each level halves both sides but stays at least 1: a 256x64 texture has a 2x1 level 7.
        // Row bytes and row counts come from the format helpers, which lets compressed formats
        // share this code.
        for (int l = 0; l < levels; ++l)
            t.data[static_cast<size_t>(l)].assign(
                static_cast<size_t>(TextureRowBytes(format, std::max(1, w >> l))) *
                    TextureRows(format, std::max(1, h >> l)),
                0);
        // Numbers start at 1, leaving 0 to mean no texture, as SetTexture and the stage array
        // expect.
        const TextureId id = ++nextTexture;
        textures.emplace(id, std::move(t));
        return id;
    }

    void ReleaseTexture(TextureId id) override {
        std::lock_guard<std::mutex> guard(textureLock);
        auto it = textures.find(id);
        if (it == textures.end()) return;
        // A texture bound for the merged draw is drawn with before it goes.
        for (TextureId b : stageTexture)
            if (b == id) FlushPending();
        if (it->second.name && HasContext()) {
            // Only the context's thread deletes GL objects; others leave them for it.
            glDeleteTextures(1, &it->second.name);
        }
        for (TextureId& b : stageTexture)
            if (b == id) b = 0;
        texturesDirty = programDirty = true;
        textures.erase(it);
    }

    int LockTextureLevel(TextureId id, int level, void*& bits, int& pitch) override {
        std::lock_guard<std::mutex> guard(textureLock);
        auto it = textures.find(id);
        if (it == textures.end() || level < 0 || level >= it->second.levels) return Fail(ERR_INVALID_ARGUMENT);
        Texture& t = it->second;
        // The lock covers the lookup, not the caller's use of the pointer. The pointer stays good
        // after it is released because map nodes do not move and the level blocks are not resized;
        // releasing the texture ends it.
        bits = t.data[static_cast<size_t>(level)].data();
        pitch = TextureRowBytes(t.format, std::max(1, t.width >> level));
        return OK;
    }

    int UnlockTextureLevel(TextureId id, int level) override {
        std::lock_guard<std::mutex> guard(textureLock);
        auto it = textures.find(id);
        if (it == textures.end() || level < 0 || level >= it->second.levels) return Fail(ERR_INVALID_ARGUMENT);
        // The whole level is uploaded again at the next bind or PrepareTexture, however little of
        // it changed. Without this call, changes to the pixels may never reach GL.
        it->second.dirty[static_cast<size_t>(level)] = true;
        it->second.anyDirty = true;
        texturesDirty = true;
        return OK;
    }

    // Uploads a texture ahead of its first draw, so the cost does not fall in the middle of a
    // frame.
    int PrepareTexture(TextureId id) override {
        if (!HasContext()) return Fail(ERR_NO_CONTEXT);
        // A merged draw waiting for its texture is drawn with it first.
        FlushPending();
        // Taken after the flush, because drawing goes through BindTexture, which takes this same
        // non-recursive mutex.
        std::lock_guard<std::mutex> guard(textureLock);
        auto it = textures.find(id);
        if (it == textures.end()) return Fail(ERR_INVALID_ARGUMENT);
        Texture& t = it->second;
        if (t.name && !t.anyDirty) return OK;
        if (!t.name) glGenTextures(1, &t.name);
        glBindTexture(GL_TEXTURE_2D, t.name);
        boundTexture[activeUnit] = t.name;
        UploadDirtyLevels(t);
        // The bind may have displaced a texture that a stage uses, so the next draw checks its
        // bindings again.
        texturesDirty = true;
        return OK;
    }

    bool IsTexturePrepared(TextureId id) override {
        std::lock_guard<std::mutex> guard(textureLock);
        auto it = textures.find(id);
        return it != textures.end() && it->second.name && !it->second.anyDirty;
    }

    int SetTexture(int stage, TextureId id) override {
        if (stage < 0 || stage >= MAX_STAGES) return Fail(ERR_INVALID_ARGUMENT);
        if (stageTexture[stage] != id) {
            FlushPending();
            // The program depends on whether a stage has a texture. Going from 0 to an id or back
            // changes it; going from one id to another needs just a new bind.
            if ((stageTexture[stage] == 0) != (id == 0)) programDirty = true;
            stageTexture[stage] = id;
            texturesDirty = true;
        }
        return OK;
    }

    // ---- drawing -----------------------------------------------------------------------------
    int DrawPrimitive(int primitive, uint32_t layout, const void* vertices, int count, const uint16_t* indices,
                      int indexCount) override {
        if (!HasContext()) return Fail(ERR_NO_CONTEXT);
        // One of the two position kinds is required: BindAttributes places the rest of the vertex
        // after it.
        if (!vertices || count <= 0 || !(layout & (VF_XYZ | VF_XYZRHW))) return Fail(ERR_INVALID_ARGUMENT);
        GLenum mode;
        switch (primitive) {
        case PRIM_POINTLIST: mode = GL_POINTS; break;
        case PRIM_LINELIST: mode = GL_LINES; break;
        case PRIM_LINESTRIP: mode = GL_LINE_STRIP; break;
        case PRIM_TRIANGLELIST: mode = GL_TRIANGLES; break;
        case PRIM_TRIANGLESTRIP: mode = GL_TRIANGLE_STRIP; break;
        case PRIM_TRIANGLEFAN: mode = GL_TRIANGLE_FAN; break;
        default: return Fail(ERR_INVALID_ARGUMENT);
        }
        // Vertices are read straight from the caller's memory, so an index at or past count would
        // make GL read beyond the array.
        if (indices)
            for (int i = 0; i < indexCount; ++i)
                if (indices[i] >= count) return Fail(ERR_INVALID_ARGUMENT);
        // Consecutive filled screen fans of one state become one triangle
        // list (a line of glyphs is one draw); anything else draws the
        // waiting list first.
        if (primitive == PRIM_TRIANGLEFAN && !indices && (layout & VF_XYZRHW) && count >= 3 && count <= 64 &&
            renderStates[RS_FILLMODE] == FILL_SOLID) {
            // The layout fixes the vertex size, so a list cannot mix two of them.
            if (pendingCount && pendingLayout != layout) FlushPending();
            const size_t stride = static_cast<size_t>(VertexStride(layout));
            const auto* v = static_cast<const uint8_t*>(vertices);
            // A fan of n vertices becomes n - 2 triangles: a four-corner glyph adds 6 vertices,
            // (0,1,2) and (0,2,3). The vertices are copied, so the caller may reuse its memory as
            // soon as the call returns.
            pending.resize((static_cast<size_t>(pendingCount) + 3 * static_cast<size_t>(count - 2)) * stride);
            uint8_t* out = pending.data() + static_cast<size_t>(pendingCount) * stride;
            for (int i = 2; i < count; ++i) {
                std::memcpy(out, v, stride);
                std::memcpy(out + stride, v + (i - 1) * stride, stride);
                std::memcpy(out + 2 * stride, v + i * stride, stride);
                out += 3 * stride;
            }
            pendingLayout = layout;
            pendingCount += 3 * (count - 2);
            // With quads the limit is reached after 500 of them. The list may pass it slightly,
            // since the largest merged fan adds 186 vertices at once.
            if (pendingCount >= kMaxPendingVertices) return FlushPending();
            return OK;
        }
        // The waiting list was submitted earlier and must appear underneath, so it is drawn first.
        FlushPending();
        return DrawNow(mode, layout, vertices, count, indices, indexCount);
    }

    // Draws the merged screen fans.
    int FlushPending() {
        if (!pendingCount) return OK;
        const int n = pendingCount;
        // Cleared before drawing, so a list whose draw fails is dropped instead of being tried
        // again at every state change. The buffer keeps its memory for the next run.
        pendingCount = 0;
        return DrawNow(GL_TRIANGLES, pendingLayout, pending.data(), n, nullptr, 0);
    }

    int DrawNow(GLenum mode, uint32_t layout, const void* vertices, int count, const uint16_t* indices,
                int indexCount) {
        // The order matters: UseProgram comes before SetUniforms because glUniform calls act on
        // the program in use, and because it fills litIndex and lastKeyLights, which SetUniforms
        // reads.
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        ApplyGLState(layout);
        Program* program = UseProgram(layout);
        if (!program) return Fail(ERR_UNSUPPORTED);
        SetUniforms(*program, layout);
        BindAttributes(layout, static_cast<const uint8_t*>(vertices));
        if (indices) glDrawElements(mode, indexCount, GL_UNSIGNED_SHORT, indices);
        else glDrawArrays(mode, 0, count);
        // Counts draws given to GL, so a merged line of glyphs adds one. The copy made by Show is
        // not counted.
        ++drawCalls;
        return OK;
    }
    uint64_t CountDrawCalls() const override { return drawCalls; }
    uint64_t CountProgramsBuilt() const override { return programsBuilt; }

private:
    static constexpr int kMaxPendingVertices = 3000;
    uint64_t drawCalls = 0;
    uint64_t programsBuilt = 0;
    std::vector<uint8_t> pending;
    int pendingCount = 0;
    uint32_t pendingLayout = 0;

    // Makes an OpenGL context without any window, for headless runs or when SDL cannot give one.
    // Each failure before a context exists leaves eglContext at EGL_NO_CONTEXT, so HasContext
    // stays false.
    bool CreateSurfacelessContext() {
        // The display is set up once and kept between contexts. If it cannot be initialised it is
        // reset, and the next call starts over.
        if (eglDisplay == EGL_NO_DISPLAY) {
            auto getPlatformDisplay =
                reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
            if (getPlatformDisplay) eglDisplay = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, nullptr, nullptr);
            if (eglDisplay == EGL_NO_DISPLAY) {
                contextError += "; no surfaceless EGL display";
                return false;
            }
            if (!eglInitialize(eglDisplay, nullptr, nullptr)) {
                eglDisplay = EGL_NO_DISPLAY;
                contextError += "; EGL does not start";
                return false;
            }
        }
        if (!eglBindAPI(EGL_OPENGL_API)) return false;
        const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                        EGL_NONE};
        EGLConfig config;
        EGLint n = 0;
        if (!eglChooseConfig(eglDisplay, configAttribs, &config, 1, &n) || n < 1) {
            // The first choice wants a config with pbuffer support. If there is none, any config
            // will do, since drawing goes to a framebuffer object and no surface is attached.
            const EGLint none[] = {EGL_NONE};
            if (!eglChooseConfig(eglDisplay, none, &config, 1, &n) || n < 1) return false;
        }
        eglContext = eglCreateContext(eglDisplay, config, EGL_NO_CONTEXT, nullptr);
        if (eglContext == EGL_NO_CONTEXT) return false;
        // Making a context current without surfaces needs driver support; if it is refused, the
        // context is destroyed so that HasContext does not report it.
        if (!eglMakeCurrent(eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, eglContext)) {
            eglDestroyContext(eglDisplay, eglContext);
            eglContext = EGL_NO_CONTEXT;
            return false;
        }
        return true;
    }

    // Stores the three 16-bit channel ramps as one 256x1 texture, which the present program
    // samples once per channel. A new ramp shows from the next Show on; the picture itself is not
    // altered.
    void UploadGamma(const GammaRamp& ramp) {
        std::vector<uint16_t> texels(256 * 4);
        for (int i = 0; i < 256; ++i) {
            texels[i * 4 + 0] = ramp[0][i];
            texels[i * 4 + 1] = ramp[1][i];
            texels[i * 4 + 2] = ramp[2][i];
            texels[i * 4 + 3] = 65535;
        }
        glBindTexture(GL_TEXTURE_2D, gammaTexture);
        boundTexture[activeUnit] = ~0u;
        texturesDirty = true;
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16, 256, 1, 0, GL_RGBA, GL_UNSIGNED_SHORT, texels.data());
    }

    void ResetStates() {
        renderStates.fill(0);
        renderStates[RS_ZENABLE] = ZB_TRUE;
        renderStates[RS_FILLMODE] = FILL_SOLID;
        renderStates[RS_SHADEMODE] = SHADE_GOURAUD;
        renderStates[RS_ZWRITEENABLE] = 1;
        renderStates[RS_SRCBLEND] = BLEND_ONE;
        renderStates[RS_DESTBLEND] = BLEND_ZERO;
        renderStates[RS_CULLMODE] = CULL_CCW;
        renderStates[RS_ZFUNC] = CMP_LESSEQUAL;
        renderStates[RS_ALPHAFUNC] = CMP_ALWAYS;
        renderStates[RS_DITHERENABLE] = 0;
        renderStates[RS_TEXTUREFACTOR] = 0xFFFFFFFF;
        // The fog values are stored as float bits and read back by AsFloat.
        renderStates[RS_FOGEND] = 0x3F800000;  // 1.0
        renderStates[RS_FOGDENSITY] = 0x3F800000;
        renderStates[RS_LIGHTING] = 1;
        renderStates[RS_CLIPPING] = 1;
        for (int s = 0; s < MAX_STAGES; ++s) {
            auto& st = stageStates[s];
            st.fill(0);
            // Stage 0 starts as texture times current colour with the texture's alpha; the later
            // stages start disabled. Each stage begins with its own coordinate set.
            st[TSS_COLOROP] = s == 0 ? TOP_MODULATE : TOP_DISABLE;
            st[TSS_COLORARG1] = TA_TEXTURE;
            st[TSS_COLORARG2] = TA_CURRENT;
            st[TSS_ALPHAOP] = s == 0 ? TOP_SELECTARG1 : TOP_DISABLE;
            st[TSS_ALPHAARG1] = TA_TEXTURE;
            st[TSS_ALPHAARG2] = TA_CURRENT;
            st[TSS_TEXCOORDINDEX] = static_cast<uint32_t>(s);
            st[TSS_ADDRESSU] = st[TSS_ADDRESSV] = st[TSS_ADDRESS] = TADDRESS_WRAP;
            st[TSS_MAGFILTER] = TFG_POINT;
            st[TSS_MINFILTER] = TFN_POINT;
            st[TSS_MIPFILTER] = TFP_NONE;
            stageTexture[s] = 0;
        }
        for (auto& m : transforms) m = Identity();
        productsValid = false;
        for (bool& on : lightOn) on = false;
    }

    // Sends the fixed states in one go, and skips that when nothing was marked and the vertices
    // are of the same kind as last time. The kind counts because viewport and scissor are used
    // differently for pre-transformed vertices.
    void ApplyGLState(uint32_t layout) {
        const bool tl = (layout & VF_XYZRHW) != 0;
        if (glStateValid && lastWasTL == tl) return;
        lastWasTL = tl;
        glStateValid = true;
        const auto& rs = renderStates;
        if (rs[RS_ZENABLE] != ZB_FALSE) {
            glEnable(GL_DEPTH_TEST);
            glDepthFunc(CompareFunc(rs[RS_ZFUNC]));
        } else {
            // In GL, turning the depth test off also stops depth writes, whatever the mask says.
            glDisable(GL_DEPTH_TEST);
        }
        glDepthMask(rs[RS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
        if (rs[RS_ALPHABLENDENABLE]) {
            glEnable(GL_BLEND);
            glBlendFunc(BlendFactor(rs[RS_SRCBLEND]), BlendFactor(rs[RS_DESTBLEND]));
        } else {
            glDisable(GL_BLEND);
        }
        // Our image rows run top-down in GL's upward rows, so the winding that
        // the device calls clockwise is GL's counter-clockwise.
        if (rs[RS_CULLMODE] == CULL_CCW) {
            glEnable(GL_CULL_FACE);
            glFrontFace(GL_CCW);
            glCullFace(GL_BACK);
        } else if (rs[RS_CULLMODE] == CULL_CW) {
            glEnable(GL_CULL_FACE);
            glFrontFace(GL_CCW);
            glCullFace(GL_FRONT);
        } else {
            glDisable(GL_CULL_FACE);
        }
        glPolygonMode(GL_FRONT_AND_BACK, rs[RS_FILLMODE] == FILL_WIREFRAME ? GL_LINE
                                         : rs[RS_FILLMODE] == FILL_POINT   ? GL_POINT
                                                                            : GL_FILL);
        if (rs[RS_ZBIAS]) {
            glEnable(GL_POLYGON_OFFSET_FILL);
            // The offset is negated: a larger bias pulls polygons towards the viewer, so decals
            // win over the surface they lie on. It applies to filled polygons.
            glPolygonOffset(0.0f, -static_cast<float>(rs[RS_ZBIAS]));
        } else {
            glDisable(GL_POLYGON_OFFSET_FILL);
        }
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        // Pre-transformed positions are pixels of the whole target, so the GL viewport covers all
        // of it and the caller's rectangle serves as a clip. Neither branch flips y, because row 0
        // is already the top.
        if (tl) {
            glViewport(0, 0, width, height);
            glDepthRange(0.0, 1.0);
            glEnable(GL_SCISSOR_TEST);
            glScissor(viewport.x, viewport.y, viewport.width, viewport.height);
        } else {
            // Here the rectangle scales the picture itself, and clipping to the view volume keeps
            // drawing inside it, so no scissor is needed for polygons.
            glDisable(GL_SCISSOR_TEST);
            glViewport(viewport.x, viewport.y, viewport.width, viewport.height);
            glDepthRange(viewport.minZ, viewport.maxZ);
        }
    }

    // Must list each render state that ApplyGLState reads. One left out would be stored but would
    // not reach GL until something else invalidated the states.
    static bool AffectsGLState(uint32_t state) {
        switch (state) {
        case RS_ZENABLE:
        case RS_ZFUNC:
        case RS_ZWRITEENABLE:
        case RS_ALPHABLENDENABLE:
        case RS_SRCBLEND:
        case RS_DESTBLEND:
        case RS_CULLMODE:
        case RS_FILLMODE:
        case RS_ZBIAS: return true;
        default: return false;
        }
    }
    // Must list each render state that UseProgram puts into the key; otherwise a change would keep
    // drawing with the old program.
    static bool AffectsProgram(uint32_t state) {
        switch (state) {
        case RS_ALPHATESTENABLE:
        case RS_ALPHAFUNC:
        case RS_FOGENABLE:
        case RS_FOGTABLEMODE:
        case RS_FOGVERTEXMODE:
        case RS_RANGEFOGENABLE:
        case RS_LIGHTING: return true;
        default: return false;
        }
    }
    static bool IsSamplerState(uint32_t state) {
        switch (state) {
        case TSS_ADDRESS:
        case TSS_ADDRESSU:
        case TSS_ADDRESSV:
        case TSS_MAGFILTER:
        case TSS_MINFILTER:
        case TSS_MIPFILTER: return true;
        default: return false;
        }
    }

    Program* UseProgram(uint32_t layout) {
        // The usual path: same layout and no change that shapes the program, so the current one
        // stays and textures are bound again only if something about them changed.
        if (!programDirty && layout == programLayout && currentProgram) {
            for (int i = 0; i < 2; ++i)
                if (stageTexture[i] && stageStates[i][TSS_COLOROP] != TOP_DISABLE && texturesDirty) BindTexture(i);
            texturesDirty = false;
            return currentProgram;
        }
        programDirty = false;
        texturesDirty = false;
        programLayout = layout;
        ProgramKey k;
        k.layout = layout;
        for (int i = 0; i < 2; ++i) {
            const auto& st = stageStates[i];
            k.colorOp[i] = st[TSS_COLOROP];
            // A disabled first stage switches off the second too, matching the loop in
            // FragmentSource that stops at the first disabled stage.
            if (i > 0 && k.colorOp[i - 1] == TOP_DISABLE) k.colorOp[i] = TOP_DISABLE;
            k.colorArg1[i] = st[TSS_COLORARG1], k.colorArg2[i] = st[TSS_COLORARG2];
            k.alphaOp[i] = st[TSS_ALPHAOP], k.alphaArg1[i] = st[TSS_ALPHAARG1], k.alphaArg2[i] = st[TSS_ALPHAARG2];
            k.texIndex[i] = st[TSS_TEXCOORDINDEX];
            k.texTransform[i] = st[TSS_TEXTURETRANSFORMFLAGS];
            k.textured[i] = stageTexture[i] != 0;
        }
        // Arguments an operation does not read, and everything of a stage
        // after the last one that draws, leave the program as it is: keys
        // that differ only there share one program.
        for (int i = 0; i < 2; ++i) {
            if (k.colorOp[i] == TOP_DISABLE || k.colorOp[i] == 0) {
                k.colorOp[i] = TOP_DISABLE;
                k.colorArg1[i] = k.colorArg2[i] = k.alphaOp[i] = k.alphaArg1[i] = k.alphaArg2[i] = 0;
                k.textured[i] = false;
                if (i == 0) k.colorOp[1] = TOP_DISABLE;
                continue;
            }
            // For example, two states that both select argument one but differ in argument two get
            // equal keys here, and the second finds the program of the first.
            if (k.colorOp[i] == TOP_SELECTARG1) k.colorArg2[i] = 0;
            if (k.colorOp[i] == TOP_SELECTARG2) k.colorArg1[i] = 0;
            if (k.alphaOp[i] == TOP_SELECTARG1) k.alphaArg2[i] = 0;
            if (k.alphaOp[i] == TOP_SELECTARG2 || k.alphaOp[i] == TOP_DISABLE || k.alphaOp[i] == 0) k.alphaArg1[i] = 0;
            if (k.alphaOp[i] == TOP_DISABLE || k.alphaOp[i] == 0) k.alphaArg2[i] = 0;
        }
        // The first stage's current colour is the diffuse colour.
        for (uint32_t* arg : {&k.colorArg1[0], &k.colorArg2[0], &k.alphaArg1[0], &k.alphaArg2[0]})
            if ((*arg & TA_SELECTMASK) == TA_CURRENT) *arg = (*arg & ~TA_SELECTMASK) | TA_DIFFUSE;
        if (renderStates[RS_ALPHATESTENABLE]) k.alphaFunc = renderStates[RS_ALPHAFUNC];
        if (renderStates[RS_FOGENABLE]) {
            // The table mode wins over the vertex mode when both are set. Either way fog is worked
            // out per fragment.
            k.fogMode = renderStates[RS_FOGTABLEMODE] ? renderStates[RS_FOGTABLEMODE] : renderStates[RS_FOGVERTEXMODE];
            k.rangeFog = renderStates[RS_RANGEFOGENABLE] != 0;
        }
        // Lighting needs untransformed vertices with a normal. Others keep their vertex colour
        // even with the lighting state on.
        if (!(layout & VF_XYZRHW) && renderStates[RS_LIGHTING] && (layout & VF_NORMAL)) {
            k.lighting = true;
            // Packs the enabled lights: with 2 and 5 on, litIndex starts with 2, 5 and the shader
            // loops over positions 0 and 1.
            for (int i = 0; i < 8; ++i)
                if (lightOn[i]) litIndex[k.lights++] = i;
        }
        auto it = programs.find(k);
        if (it == programs.end()) {
            Program p;
            p.name = Link(VertexSource(k), FragmentSource(k));
            ++programsBuilt;
            // VELKOR_GL_LOG_PROGRAMS set: each program's key in the log (to
            // find what a frame still builds).
            if (std::getenv("VELKOR_GL_LOG_PROGRAMS")) {
                std::string w;
                for (uint32_t x : k.Words()) w += std::to_string(x) + " ";
                SDL_Log("gfx: program %llu: %s", static_cast<unsigned long long>(programsBuilt), w.c_str());
            }
            if (p.name) {
                // Locations are looked up once, right after linking, so that drawing needs no
                // lookups by name.
                const auto loc = [&p](const char* n) { return glGetUniformLocation(p.name, n); };
                p.uMatrix = loc("u_matrix"), p.uWorldView = loc("u_worldView"), p.uScreen = loc("u_screen");
                p.uTFactor = loc("u_tfactor"), p.uAlphaRef = loc("u_alphaRef"), p.uFogColor = loc("u_fogColor");
                p.uFogParams = loc("u_fogParams"), p.uSampler[0] = loc("u_sampler0"),
                p.uSampler[1] = loc("u_sampler1");
                p.uAmbient = loc("u_ambient"), p.uMatDiffuse = loc("u_matDiffuse"), p.uMatAmbient = loc("u_matAmbient");
                p.uTexMatrix[0] = loc("u_texMatrix0"), p.uTexMatrix[1] = loc("u_texMatrix1");
                for (int i = 0; i < 8; ++i) {
                    const std::string n = "[" + std::to_string(i) + "]";
                    p.uLightDir[i] = loc(("u_lightDir" + n).c_str());
                    p.uLightColor[i] = loc(("u_lightColor" + n).c_str());
                    p.uLightPos[i] = loc(("u_lightPos" + n).c_str());
                    p.uLightRange[i] = loc(("u_lightRange" + n).c_str());
                    p.uLightAtten[i] = loc(("u_lightAtten" + n).c_str());
                }
            }
            // Stored even with name 0 after a failed link, so looking up the same key does not
            // compile it again. currentProgram may point into this map because unordered_map
            // elements keep their address when it grows.
            it = programs.emplace(k, p).first;
        }
        Program* program = it->second.name ? &it->second : nullptr;
        if (program && program != currentProgram) {
            glUseProgram(program->name);
            currentProgram = program;
            // Stage i always samples from texture unit i, the unit that BindTexture selects for
            // it.
            if (program->uSampler[0] >= 0) glUniform1i(program->uSampler[0], 0);
            if (program->uSampler[1] >= 0) glUniform1i(program->uSampler[1], 1);
        }
        if (program) {
            for (int i = 0; i < 2; ++i)
                if (k.textured[i] && k.colorOp[i] != TOP_DISABLE) BindTexture(i);
        }
        // Kept for SetUniforms, which sends this many lights, including on later draws that take
        // the short path above.
        lastKeyLights = k.lights;
        return program;
    }

    // The levels changed since their last upload, to the texture bound on
    // the active unit.
    void UploadDirtyLevels(Texture& t) {
        // Rows follow each other without padding. With GL's default alignment of 4, a 16-bit row
        // of 3 texels would be read as 8 bytes instead of 6.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // Tells GL where the chain ends. The default upper limit is far higher, and a mipmapping
        // filter would then treat a shorter chain as incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, t.levels - 1);
        for (int l = 0; l < t.levels; ++l) {
            if (!t.dirty[static_cast<size_t>(l)]) continue;
            const int w = std::max(1, t.width >> l), h = std::max(1, t.height >> l);
            const void* px = t.data[static_cast<size_t>(l)].data();
            const GLsizei bytes = static_cast<GLsizei>(t.data[static_cast<size_t>(l)].size());
            switch (t.format) {
            case TEX_ARGB8888: glTexImage2D(GL_TEXTURE_2D, l, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, px); break;
            // The REV types with GL_BGRA put alpha in the top bits and blue in the lowest, the
            // order of the stored 16-bit words, so no conversion is needed.
            case TEX_ARGB4444:
                glTexImage2D(GL_TEXTURE_2D, l, GL_RGBA4, w, h, 0, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, px);
                break;
            case TEX_ARGB1555:
                glTexImage2D(GL_TEXTURE_2D, l, GL_RGB5_A1, w, h, 0, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, px);
                break;
            case TEX_XRGB1555: {
                // The unused top bit is shown as opaque.
                std::vector<uint16_t> opaque(static_cast<size_t>(w) * h);
                std::memcpy(opaque.data(), px, opaque.size() * 2);
                for (uint16_t& v : opaque) v |= 0x8000;
                glTexImage2D(GL_TEXTURE_2D, l, GL_RGB5_A1, w, h, 0, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV,
                             opaque.data());
                break;
            }
            case TEX_RGB565:
                glTexImage2D(GL_TEXTURE_2D, l, GL_RGB565, w, h, 0, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, px);
                break;
            // Compressed blocks go to GL as they are, with the byte size of the level as it was
            // allocated.
            case TEX_DXT1:
                glCompressedTexImage2D(GL_TEXTURE_2D, l, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, w, h, 0, bytes, px);
                break;
            case TEX_DXT3:
                glCompressedTexImage2D(GL_TEXTURE_2D, l, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, w, h, 0, bytes, px);
                break;
            case TEX_DXT5:
                glCompressedTexImage2D(GL_TEXTURE_2D, l, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, w, h, 0, bytes, px);
                break;
            }
            t.dirty[static_cast<size_t>(l)] = false;
        }
        t.anyDirty = false;
        // Forgets the sampler values last sent. A GL texture that was just created has GL's
        // defaults, so BindTexture has to compare afresh and send the stage's values.
        t.addressU = t.addressV = t.mag = t.min = t.mip = 0;
    }

    // Makes a stage's texture ready for drawing: chooses the unit, creates the GL object if
    // needed, uploads changed levels and sends sampler values that differ. An id no longer in the
    // map leaves things as they are.
    void BindTexture(int stage) {
        std::lock_guard<std::mutex> guard(textureLock);
        auto it = textures.find(stageTexture[stage]);
        if (it == textures.end()) return;
        Texture& t = it->second;
        if (activeUnit != stage) {
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(stage));
            activeUnit = stage;
        }
        if (!t.name) glGenTextures(1, &t.name);
        if (boundTexture[stage] != t.name) {
            glBindTexture(GL_TEXTURE_2D, t.name);
            boundTexture[stage] = t.name;
        }
        if (t.anyDirty) UploadDirtyLevels(t);
        const auto& st = stageStates[stage];
        const auto wrap = [](uint32_t v) {
            return v == TADDRESS_CLAMP ? GL_CLAMP_TO_EDGE : v == TADDRESS_MIRROR ? GL_MIRRORED_REPEAT : GL_REPEAT;
        };
        // Sampler values belong to the GL texture object, so they are remembered in the texture
        // and not per stage.
        if (t.addressU != st[TSS_ADDRESSU]) {
            t.addressU = st[TSS_ADDRESSU];
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap(t.addressU));
        }
        if (t.addressV != st[TSS_ADDRESSV]) {
            t.addressV = st[TSS_ADDRESSV];
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap(t.addressV));
        }
        if (t.mag != st[TSS_MAGFILTER]) {
            t.mag = st[TSS_MAGFILTER];
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, t.mag == TFG_POINT ? GL_NEAREST : GL_LINEAR);
        }
        if (t.min != st[TSS_MINFILTER] || t.mip != st[TSS_MIPFILTER]) {
            // GL combines both choices in one filter: linear within a level plus linear between
            // levels gives GL_LINEAR_MIPMAP_LINEAR. A texture with a single level ignores the mip
            // setting.
            t.min = st[TSS_MINFILTER];
            t.mip = st[TSS_MIPFILTER];
            const bool linear = t.min != TFN_POINT;
            GLenum f = linear ? GL_LINEAR : GL_NEAREST;
            if (t.levels > 1 && t.mip == TFP_POINT) f = linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
            if (t.levels > 1 && t.mip == TFP_LINEAR) f = linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(f));
        }
    }

    // Runs after UseProgram, with p in use. Values are worked out at each draw but sent only when
    // they differ from what this program last received. The location test comes first, so an
    // unused uniform is not recorded as sent.
    void SetUniforms(Program& p, uint32_t layout) {
        // Splits a packed ARGB word into red, green, blue, alpha from 0 to 1: 0x80FF0000 gives 1,
        // 0, 0 and about 0.502.
        const auto color = [](uint32_t argb, float out[4]) {
            out[0] = ((argb >> 16) & 255) / 255.0f, out[1] = ((argb >> 8) & 255) / 255.0f;
            out[2] = (argb & 255) / 255.0f, out[3] = ((argb >> 24) & 255) / 255.0f;
        };
        UniformCache& sent = p.sent;
        if (p.uScreen >= 0) {
            const float screen[2] = {static_cast<float>(width), static_cast<float>(height)};
            if (sent.Changed(U_SCREEN, screen, 2)) glUniform2f(p.uScreen, screen[0], screen[1]);
        }
        // Pre-transformed vertices need no world, camera, material or light values, so this part
        // is skipped for them.
        if (!(layout & VF_XYZRHW)) {
            // The products are worked out when needed, so setting world, view and projection in
            // turn costs one recalculation.
            if (!productsValid) {
                MatMul(transforms[TS_WORLD], transforms[TS_VIEW], worldView);
                MatMul(worldView, transforms[TS_PROJECTION], worldViewProj);
                productsValid = true;
            }
            // The matrices are stored in rows for row vectors. Sent without transposing, GL takes
            // those rows as columns, so the shader's matrix * vector gives the same result as
            // vector * matrix here.
            if (p.uMatrix >= 0 && sent.Changed(U_MATRIX, worldViewProj.data(), 16))
                glUniformMatrix4fv(p.uMatrix, 1, GL_FALSE, worldViewProj.data());
            if (p.uWorldView >= 0 && sent.Changed(U_WORLDVIEW, worldView.data(), 16))
                glUniformMatrix4fv(p.uWorldView, 1, GL_FALSE, worldView.data());
            if (p.uMatDiffuse >= 0 && sent.Changed(U_MATDIFFUSE, material.diffuse, 4))
                glUniform4fv(p.uMatDiffuse, 1, material.diffuse);
            if (p.uMatAmbient >= 0 && sent.Changed(U_MATAMBIENT, material.ambient, 4))
                glUniform4fv(p.uMatAmbient, 1, material.ambient);
            float ambient[4];
            color(renderStates[RS_AMBIENT], ambient);
            if (p.uAmbient >= 0 && sent.Changed(U_AMBIENT, ambient, 4)) glUniform4fv(p.uAmbient, 1, ambient);
            for (int i = 0; i < lastKeyLights; ++i) {
                const Light& l = lights[litIndex[i]];
                // Lights are given in world space; the shader works in camera space.
                const Matrix& v = transforms[TS_VIEW];
                // A position takes the view matrix's translation (elements 12 to 14), while a
                // direction further down does not: moving the camera must not turn a light.
                const float pos[3] = {l.position[0] * v[0] + l.position[1] * v[4] + l.position[2] * v[8] + v[12],
                                      l.position[0] * v[1] + l.position[1] * v[5] + l.position[2] * v[9] + v[13],
                                      l.position[0] * v[2] + l.position[1] * v[6] + l.position[2] * v[10] + v[14]};
                const float dir[3] = {l.direction[0] * v[0] + l.direction[1] * v[4] + l.direction[2] * v[8],
                                      l.direction[0] * v[1] + l.direction[1] * v[5] + l.direction[2] * v[9],
                                      l.direction[0] * v[2] + l.direction[1] * v[6] + l.direction[2] * v[10]};
                // The negative range is the signal for a directional light in the shader.
                const float range = l.type == LIGHT_DIRECTIONAL ? -1.0f : l.range;
                // No location test is needed for the light arrays: glUniform calls silently ignore
                // location -1.
                if (sent.Changed(U_LIGHTPOS0 + i, pos, 3)) glUniform3fv(p.uLightPos[i], 1, pos);
                if (sent.Changed(U_LIGHTDIR0 + i, dir, 3)) glUniform3fv(p.uLightDir[i], 1, dir);
                if (sent.Changed(U_LIGHTCOLOR0 + i, l.diffuse, 3)) glUniform3fv(p.uLightColor[i], 1, l.diffuse);
                if (sent.Changed(U_LIGHTRANGE0 + i, &range, 1)) glUniform1f(p.uLightRange[i], range);
                if (sent.Changed(U_LIGHTATTEN0 + i, l.attenuation, 3)) glUniform3fv(p.uLightAtten[i], 1, l.attenuation);
            }
        }
        // Outside the branch above, because a texture transform also applies to pre-transformed
        // vertices.
        for (int i = 0; i < 2; ++i)
            if (p.uTexMatrix[i] >= 0 && sent.Changed(U_TEXMATRIX0 + i, transforms[TS_TEXTURE0 + i].data(), 16))
                glUniformMatrix4fv(p.uTexMatrix[i], 1, GL_FALSE, transforms[TS_TEXTURE0 + i].data());
        float tf[4];
        color(renderStates[RS_TEXTUREFACTOR], tf);
        if (p.uTFactor >= 0 && sent.Changed(U_TFACTOR, tf, 4)) glUniform4fv(p.uTFactor, 1, tf);
        // The reference stays a number from 0 to 255, matching the scale on which the shader
        // compares alpha.
        const float alphaRef = static_cast<float>(renderStates[RS_ALPHAREF] & 255);
        if (p.uAlphaRef >= 0 && sent.Changed(U_ALPHAREF, &alphaRef, 1)) glUniform1f(p.uAlphaRef, alphaRef);
        float fog[4];
        color(renderStates[RS_FOGCOLOR], fog);
        if (p.uFogColor >= 0 && sent.Changed(U_FOGCOLOR, fog, 3)) glUniform3fv(p.uFogColor, 1, fog);
        const float fogParams[3] = {AsFloat(renderStates[RS_FOGSTART]), AsFloat(renderStates[RS_FOGEND]),
                                    AsFloat(renderStates[RS_FOGDENSITY])};
        if (p.uFogParams >= 0 && sent.Changed(U_FOGPARAMS, fogParams, 3))
            glUniform3f(p.uFogParams, fogParams[0], fogParams[1], fogParams[2]);
    }

    // Points the attributes at the caller's vertices, walking the fields in their fixed order:
    // position, normal, diffuse, specular, coordinates. With screen position, diffuse and one
    // coordinate set they lie at 0, 16 and 20. GL reads this memory during the draw call, so it
    // must stay valid until then.
    void BindAttributes(uint32_t layout, const uint8_t* v) {
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        const GLsizei stride = VertexStride(layout);
        int offset = 0;
        bool on[6] = {};
        if (layout & VF_XYZRHW) {
            glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, stride, v);
            offset = 16;
        } else {
            // With three components given, GL fills in the fourth as 1.
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, v);
            offset = 12;
        }
        on[0] = true;
        if (layout & VF_NORMAL) {
            glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride, v + offset);
            offset += 12;
            on[1] = true;
        }
        if (layout & VF_DIFFUSE) {
            // Colours are packed ARGB words, whose bytes in little-endian memory run blue, green,
            // red, alpha; GL_BGRA puts them in order and normalising maps 255 to 1.0.
            glVertexAttribPointer(2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, v + offset);
            offset += 4;
            on[2] = true;
        }
        if (layout & VF_SPECULAR) {
            glVertexAttribPointer(3, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, v + offset);
            offset += 4;
            on[3] = true;
        }
        const int texCount = static_cast<int>((layout & VF_TEXCOUNT_MASK) >> VF_TEXCOUNT_SHIFT);
        // Further coordinate sets may be present in the vertex; the stride steps over them.
        for (int i = 0; i < texCount && i < 2; ++i) {
            glVertexAttribPointer(4 + static_cast<GLuint>(i), 2, GL_FLOAT, GL_FALSE, stride, v + offset + 8 * i);
            on[4 + i] = true;
        }
        // Switches just the arrays that differ from the last draw. One left on with an old pointer
        // could make GL read memory that is gone.
        for (GLuint i = 0; i < 6; ++i) {
            if (on[i] != attribOn[i]) {
                if (on[i]) glEnableVertexAttribArray(i);
                else glDisableVertexAttribArray(i);
                attribOn[i] = on[i];
            }
        }
    }

    SDL_Window* window = nullptr;
    SDL_GLContext sdlContext = nullptr;
    EGLDisplay eglDisplay = EGL_NO_DISPLAY;
    EGLContext eglContext = EGL_NO_CONTEXT;
    // The reason the last context could not be made, shown by ErrorText.
    std::string contextError;
    bool fullscreen = false;
    int width = 0, height = 0, colorBits = 32;
    GLuint framebuffer = 0, colorTexture = 0, depthBuffer = 0, gammaTexture = 0, presentProgram = 0;
    bool hasS3TC = false;
    bool waitVBlank = false;

    Viewport viewport;
    float clearDepth = 1.0f;
    uint32_t clearColor = 0;
    std::array<uint32_t, RS_COUNT> renderStates{};
    std::array<std::array<uint32_t, TSS_COUNT>, MAX_STAGES> stageStates{};
    std::array<Matrix, TS_COUNT> transforms{};
    Light lights[8];
    bool lightOn[8] = {};
    // Maps the shader's packed light positions to indices into lights; the first lastKeyLights
    // entries are in use.
    int litIndex[8] = {};
    int lastKeyLights = 0;
    Material material;
    TextureId stageTexture[MAX_STAGES] = {};

    // Guards the texture map, so that textures can be created, locked and unlocked while another
    // thread draws.
    std::mutex textureLock;
    std::unordered_map<TextureId, Texture> textures;
    TextureId nextTexture = 0;

    std::unordered_map<ProgramKey, Program, ProgramKeyHash> programs;
    // World x view and x projection for the current transforms.
    Matrix worldView{}, worldViewProj{};
    // False when worldView and worldViewProj are older than the transforms.
    bool productsValid = false;
    Program* currentProgram = nullptr;
    // The GL texture name last bound per unit; ~0u stands for unknown and forces a bind.
    GLuint boundTexture[MAX_STAGES] = {~0u, ~0u, ~0u, ~0u};
    int activeUnit = 0;
    bool attribOn[6] = {};
    bool glStateValid = false;
    bool lastWasTL = false;
    bool programDirty = true;
    bool texturesDirty = true;
    uint32_t programLayout = 0;

    bool locked = false, lockReadOnly = true;
    std::vector<uint8_t> lockPixels;

public:
    // The last picture shown, top row first, filled by Show when keepPresentedCopy is set. It
    // stays empty until then.
    std::vector<uint32_t> presented;
    int presentedWidth = 0, presentedHeight = 0;
};

}  // namespace

std::unique_ptr<Device> CreateOpenGLDevice() { return std::make_unique<GLDevice>(); }

// Replaces the options as a whole. Devices read them when they need them, so this may be called
// before or after creating one.
void SetOpenGLOptions(const OpenGLOptions& options) { glOptions = options; }

// Returns false and leaves the outputs untouched if the device is not the OpenGL one or no copy
// has been kept yet. The pixels are copied, so the result does not change with later frames.
bool GetPresentedCopy(const Device& device, std::vector<uint32_t>& pixels, int& width, int& height) {
    const auto* gl = dynamic_cast<const GLDevice*>(&device);
    if (!gl || gl->presented.empty()) return false;
    pixels = gl->presented;
    width = gl->presentedWidth;
    height = gl->presentedHeight;
    return true;
}

}  // namespace plat::gfx
