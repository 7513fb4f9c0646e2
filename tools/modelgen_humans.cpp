// modelgen_humans: writes the demo's human and meat-bug models in the model
// source formats, deterministically: "HUMANS.MDS" (skeleton with "BIP01",
// "BIP01 HEAD" and the body slots, a stand and the walking sets of the bare
// hands, the fists, the one-handed weapons, the bow and magic in run, walk
// and sneak, the walk-mode transitions, the changes between drawn weapons,
// wading, swimming, diving, jumping, climbing and falling, taking and
// putting down items, the combined head look "T_LOOK"), the overlays
// "HUMANS_SWIM.MDS", "HUMANS_SPRINT.MDS", "HUMANS_1HST1.MDS" and
// "HUMANS_BOWT1.MDS", and
// "MEATBUG.MDS". Every animation takes a frame range of one shared motion
// file, so the files stay small. The generator reads back what it wrote and
// fails when a file does not load.
#include "engine/mesh/zFileASC.h"
#include "engine/mesh/zModelAni.h"
#include "engine/mesh/zModelProto.h"
#include "tools/support/tool.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "usage: modelgen_humans OUTDIR\n"
    "\n"
    "Writes HUMANS.MDS, HUMANS_SWIM.MDS, HUMANS_SPRINT.MDS, HUMANS_1HST1.MDS, HUMANS_BOWT1.MDS,\n"
    "HUMANS_TORCH.MDS, MEATBUG.MDS and the ASC files they name into OUTDIR.\n"
    "\n"
    "Exit codes: 0 written, 1 writing or reading back failed, 2 wrong usage.\n";

struct Bone {
    const char* name;
    const char* parent;
    double x, y, z;  // export space: z up, looking along -y
    double lo[3], hi[3];  // a box around the bone, none when lo == hi
};

const Bone kHuman[] = {
    {"BIP01", nullptr, 0, 0, 90, {-16, -10, -8}, {16, 10, 12}},
    {"BIP01 SPINE", "BIP01", 0, 0, 102, {-18, -10, 0}, {18, 10, 46}},
    {"BIP01 HEAD", "BIP01 SPINE", 0, 0, 150, {-9, -10, 0}, {9, 8, 22}},
    {"BIP01 L UPPERARM", "BIP01 SPINE", 24, 0, 144, {-5, -5, -40}, {5, 5, 0}},
    {"BIP01 R UPPERARM", "BIP01 SPINE", -24, 0, 144, {-5, -5, -40}, {5, 5, 0}},
    {"BIP01 L HAND", "BIP01 L UPPERARM", 24, 0, 100, {-4, -4, -10}, {4, 4, 0}},
    {"BIP01 R HAND", "BIP01 R UPPERARM", -24, 0, 100, {-4, -4, -10}, {4, 4, 0}},
    {"BIP01 L THIGH", "BIP01", 10, 0, 86, {-7, -7, -86}, {7, 7, 0}},
    {"BIP01 R THIGH", "BIP01", -10, 0, 86, {-7, -7, -86}, {7, 7, 0}},
    {"ZS_RIGHTHAND", "BIP01 R HAND", -24, -4, 94, {0, 0, 0}, {0, 0, 0}},
    {"ZS_LEFTHAND", "BIP01 L HAND", 24, -4, 94, {0, 0, 0}, {0, 0, 0}},
    {"ZS_SWORD", "BIP01", 16, 4, 92, {0, 0, 0}, {0, 0, 0}},
    {"ZS_LONGSWORD", "BIP01 SPINE", 0, 12, 130, {0, 0, 0}, {0, 0, 0}},
    {"ZS_BOW", "BIP01 SPINE", 0, 12, 126, {0, 0, 0}, {0, 0, 0}},
    {"ZS_CROSSBOW", "BIP01 SPINE", 0, 12, 122, {0, 0, 0}, {0, 0, 0}},
    {"ZS_HELMET", "BIP01 HEAD", 0, 0, 164, {0, 0, 0}, {0, 0, 0}},
    {"ZS_TORSO", "BIP01 SPINE", 0, 0, 120, {0, 0, 0}, {0, 0, 0}},
};

const Bone kBug[] = {
    {"BIP01", nullptr, 0, 0, 6, {-6, -10, -4}, {6, 10, 4}},
    {"BIP01 HEAD", "BIP01", 0, -10, 6, {-3, -5, -3}, {3, 0, 3}},
};

// The shared motion: frames 0-7 stand (breathing), 8-23 a stride, 24-31 a
// turn of the hips, 32-40 the head looking over a three by three grid.
constexpr int kStand[2] = {0, 7};
constexpr int kStride[2] = {8, 23};
constexpr int kTurn[2] = {24, 31};
constexpr int kLookFirst = 32;
// Root motion: frames 41-56 the stride walked backwards, 57-64 a side step
// to the left, 65-72 one to the right. The stride of 8-23 carries the root
// forward, so a walking loop moves the model by itself.
constexpr int kBackStride[2] = {41, 56};
constexpr int kStepLeft[2] = {57, 64};
constexpr int kStepRight[2] = {65, 72};
// Distances per frame at 25 frames a second (cm): the run covers 350 cm a
// second; walking and sneaking play the same frames at a lower rate.
constexpr double kRunPerFrame = 14.0;
constexpr double kBackPerFrame = 8.0;
constexpr double kSidePerFrame = 8.0;
constexpr const char* kWalkRate = " SPD:12";  // 168 cm a second
constexpr const char* kSneakRate = " SPD:8";  // 112 cm a second
// Fight frames follow from 73 on (see the fight block below).
constexpr int kFightFirst = kStepRight[1] + 1;
constexpr int kFightLast = 140;
// Swimming follows: frames 141-148 treading water, 149-156 a stroke that
// carries the body forward, 157-164 one that carries it back. A swimmer
// is held with its lowest root at the water's surface: the root lies 20
// below the model's origin here, so that the body hangs in the water up to
// the shoulders, the head above it. Frames 165-172 take the body down
// under the surface: the dive from swimming.
constexpr int kSwimStand[2] = {kFightLast + 1, kFightLast + 8};
constexpr int kSwimStroke[2] = {kFightLast + 9, kFightLast + 16};
constexpr int kSwimBackStroke[2] = {kFightLast + 17, kFightLast + 24};
constexpr double kSwimDepth = 110.0;
constexpr double kSwimPerFrame = 6.0;
constexpr int kDiveDown[2] = {kFightLast + 25, kFightLast + 32};
constexpr double kDiveDepth = 150.0;
constexpr int kFrames = kDiveDown[1] + 1;

std::string Num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", std::fabs(v) < 0.00005 ? 0.0 : v);
    return text;
}

std::string Header(const std::string& scene, int lastFrame) {
    return "*3DSMAX_ASCIIEXPORT\t200\n*COMMENT \"written by modelgen_humans\"\n*SCENE {\n\t*SCENE_FILENAME \"" + scene +
           "\"\n\t*SCENE_FIRSTFRAME 0\n\t*SCENE_LASTFRAME " + std::to_string(lastFrame) +
           "\n\t*SCENE_FRAMESPEED 25\n\t*SCENE_TICKSPERFRAME 192\n}\n";
}

std::string NodeTm(const std::string& name, double x, double y, double z) {
    const std::string p = Num(x) + "\t" + Num(y) + "\t" + Num(z);
    return "\t*NODE_TM {\n\t\t*NODE_NAME \"" + name +
           "\"\n\t\t*INHERIT_POS 0 0 0\n\t\t*INHERIT_ROT 0 0 0\n\t\t*INHERIT_SCL 0 0 0\n"
           "\t\t*TM_ROW0 1.0000\t0.0000\t0.0000\n\t\t*TM_ROW1 0.0000\t1.0000\t0.0000\n"
           "\t\t*TM_ROW2 0.0000\t0.0000\t1.0000\n\t\t*TM_ROW3 " +
           p + "\n\t\t*TM_POS " + p +
           "\n\t\t*TM_ROTAXIS 0.0000\t0.0000\t0.0000\n\t\t*TM_ROTANGLE 0.0000\n"
           "\t\t*TM_SCALE 1.0000\t1.0000\t1.0000\n\t\t*TM_SCALEAXIS 0.0000\t0.0000\t0.0000\n"
           "\t\t*TM_SCALEAXISANG 0.0000\n\t}\n";
}

std::string Helper(const Bone& b) {
    std::string out = "*HELPEROBJECT {\n\t*NODE_NAME \"" + std::string(b.name) + "\"\n";
    if (b.parent) out += "\t*NODE_PARENT \"" + std::string(b.parent) + "\"\n";
    return out + "\t*HELPER_CLASS \"Bone\"\n" + NodeTm(b.name, b.x, b.y, b.z);
}

// A box on the bone as a mesh carrier "ZM_<bone>".
std::string BoxCarrier(const Bone& b) {
    // The carrier's name must not name a bone: "ZM_" + the bone's own part.
    const char* part = std::strchr(b.name, ' ');
    std::string carrier = std::string("ZM_") + (part ? part + 1 : "PELVIS");
    for (char& c : carrier)
        if (c == ' ') c = '_';
    std::string out = "*GEOMOBJECT {\n\t*NODE_NAME \"" + carrier + "\"\n\t*NODE_PARENT \"" + b.name +
                      "\"\n\t*MATERIAL_REF 0\n" + NodeTm(carrier, b.x, b.y, b.z);
    out += "\t*MESH {\n\t\t*TIMEVALUE 0\n\t\t*MESH_NUMVERTEX 8\n\t\t*MESH_NUMFACES 12\n\t\t*MESH_VERTEX_LIST {\n";
    const double at[3] = {b.x, b.y, b.z};
    for (int k = 0; k < 8; ++k) {
        out += "\t\t\t*MESH_VERTEX    " + std::to_string(k);
        for (int axis = 0; axis < 3; ++axis)
            out += "\t" + Num(at[axis] + (((k >> axis) & 1) ? b.hi[axis] : b.lo[axis]));
        out += "\n";
    }
    out += "\t\t}\n\t\t*MESH_FACE_LIST {\n";
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    int face = 0;
    for (const auto& q : quads)
        for (const int* tri : {q, q + 1}) {
            // (q0 q1 q2) and (q0 q2 q3)
            const int b2 = tri == q ? q[1] : q[2], c2 = tri == q ? q[2] : q[3];
            out += "\t\t\t*MESH_FACE    " + std::to_string(face++) + ":    A:    " + std::to_string(q[0]) +
                   " B:    " + std::to_string(b2) + " C:    " + std::to_string(c2) +
                   " AB:    1 BC:    1 CA:    1\t *MESH_SMOOTHING 1 \t*MESH_MTLID 0\n";
        }
    out += "\t\t}\n\t\t*MESH_NUMTVERTEX 4\n\t\t*MESH_TVERTLIST {\n";
    const char* const uvs[4] = {"0.0000\t0.0000", "1.0000\t0.0000", "1.0000\t1.0000", "0.0000\t1.0000"};
    for (int k = 0; k < 4; ++k) out += "\t\t\t*MESH_TVERT " + std::to_string(k) + "\t" + uvs[k] + "\t0.0000\n";
    out += "\t\t}\n\t\t*MESH_NUMTVFACES 12\n\t\t*MESH_TFACELIST {\n";
    for (int k = 0; k < 12; ++k)
        out += "\t\t\t*MESH_TFACE " + std::to_string(k) + (k % 2 ? "\t0\t2\t3\n" : "\t0\t1\t2\n");
    return out + "\t\t}\n\t}\n\t*PROP_MOTIONBLUR 0\n\t*PROP_CASTSHADOW 1\n\t*PROP_RECVSHADOW 1\n}\n";
}

template <size_t N>
std::string ModelAsc(const Bone (&bones)[N], const char* scene, const char* texture) {
    std::string out = Header(scene, 0);
    out +=
        "*MATERIAL_LIST {\n\t*MATERIAL_COUNT 1\n\t*MATERIAL 0 {\n\t\t*MATERIAL_NAME \"SKIN\"\n"
        "\t\t*MATERIAL_CLASS \"Standard\"\n\t\t*MATERIAL_DIFFUSE 0.7000\t0.5500\t0.4500\n"
        "\t\t*MAP_DIFFUSE {\n\t\t\t*MAP_NAME \"Skin\"\n\t\t\t*BITMAP \"C:\\\\TEXTURES\\\\" +
        std::string(texture) + "\"\n\t\t\t*BITMAP_FILTER Pyramidal\n\t\t}\n\t}\n}\n";
    for (const Bone& b : bones) out += Helper(b) + "}\n";
    for (const Bone& b : bones)
        if (b.lo[0] != b.hi[0]) out += BoxCarrier(b);
    return out;
}

// The root's shift from its rest place at a frame, in export space (the
// model looks along -y, its right is -x): a steady pace along each range, so
// a loop's wrap continues the motion without a jump.
std::array<double, 3> RootShift(int f) {
    if (f >= kStride[0] && f <= kStride[1]) return {0, -kRunPerFrame * (f - kStride[0]), 0};
    if (f >= kBackStride[0] && f <= kBackStride[1]) return {0, kBackPerFrame * (f - kBackStride[0]), 0};
    if (f >= kStepLeft[0] && f <= kStepLeft[1]) return {kSidePerFrame * (f - kStepLeft[0]), 0, 0};
    if (f >= kStepRight[0] && f <= kStepRight[1]) return {-kSidePerFrame * (f - kStepRight[0]), 0, 0};
    if (f >= kSwimStand[0] && f <= kSwimStand[1]) return {0, 0, -kSwimDepth};
    if (f >= kSwimStroke[0] && f <= kSwimStroke[1]) return {0, -kSwimPerFrame * (f - kSwimStroke[0]), -kSwimDepth};
    if (f >= kSwimBackStroke[0] && f <= kSwimBackStroke[1])
        return {0, kSwimPerFrame * (f - kSwimBackStroke[0]), -kSwimDepth};
    if (f >= kDiveDown[0] && f <= kDiveDown[1])
        return {0, -kSwimPerFrame * (f - kDiveDown[0]),
                -kSwimDepth - kDiveDepth * (f - kDiveDown[0]) / (kDiveDown[1] - kDiveDown[0])};
    return {0, 0, 0};
}

// The legs' swing over the frames that walk backwards or sideways: the
// forward stride's, played in reverse or halved.
int StrideFrameFor(int f) {
    if (f >= kBackStride[0] && f <= kBackStride[1]) return kStride[1] - (f - kBackStride[0]);
    if (f >= kStepLeft[0] && f <= kStepLeft[1]) return kStride[0] + (f - kStepLeft[0]);
    if (f >= kStepRight[0] && f <= kStepRight[1]) return kStride[0] + 8 + (f - kStepRight[0]);
    return f;
}

// The swing (radians about the export's x axis) of a bone at a frame, and
// the root's lift.
double FightSwing(const std::string& bone, int f);

double Swing(const std::string& bone, int f) {
    const double pi = 3.14159265358979;
    if (f >= kSwimStand[0]) {
        // The arms sweep: slowly treading water, a full stroke forward.
        const bool stroke = f >= kSwimStroke[0];
        const double t = 2.0 * pi * ((f - kSwimStand[0]) % 8) / 8.0;
        if (bone == "BIP01 L UPPERARM" || bone == "BIP01 R UPPERARM") return (stroke ? -1.2 : -0.3) * std::sin(t) - 0.6;
        return 0.0;
    }
    if (f >= kFightFirst) return FightSwing(bone, f);
    if (f > kLookFirst + 8) f = StrideFrameFor(f);
    if (f >= kStride[0] && f <= kStride[1]) {
        const double s = std::sin(2.0 * pi * (f - kStride[0]) / (kStride[1] - kStride[0] + 1));
        if (bone == "BIP01 L THIGH" || bone == "BIP01 R UPPERARM") return 0.5 * s;
        if (bone == "BIP01 R THIGH" || bone == "BIP01 L UPPERARM") return -0.5 * s;
    } else if (f >= kTurn[0] && f <= kTurn[1]) {
        if (bone == "BIP01 L THIGH") return 0.2 * std::sin(pi * (f - kTurn[0]) / (kTurn[1] - kTurn[0]));
    } else if (f >= kLookFirst) {
        // The head's nine poses: left to right, up to down.
        const int cell = f - kLookFirst;
        if (bone == "BIP01 HEAD") return 0.3 * ((cell / 3) - 1);
    } else if (bone == "BIP01 SPINE") {
        return 0.03 * std::sin(2.0 * pi * f / (kStand[1] + 1));
    }
    return 0.0;
}

double Yaw(const std::string& bone, int f) {
    if (f >= kLookFirst && f <= kLookFirst + 8 && bone == "BIP01 HEAD") return 0.6 * (((f - kLookFirst) % 3) - 1);
    return 0.0;
}

// A rotation in export space (right-handed, z up).
struct Rot {
    double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    Rot operator*(const Rot& o) const {
        Rot r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) r.m[i][j] = m[i][0] * o.m[0][j] + m[i][1] * o.m[1][j] + m[i][2] * o.m[2][j];
        return r;
    }
    void Apply(const double v[3], double out[3]) const {
        for (int i = 0; i < 3; ++i) out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    }
    static Rot AboutX(double a) {
        Rot r;
        r.m[1][1] = r.m[2][2] = std::cos(a);
        r.m[2][1] = std::sin(a);
        r.m[1][2] = -r.m[2][1];
        return r;
    }
    static Rot AboutZ(double a) {
        Rot r;
        r.m[0][0] = r.m[1][1] = std::cos(a);
        r.m[1][0] = std::sin(a);
        r.m[0][1] = -r.m[1][0];
        return r;
    }
    // Unit axis and angle (radians, 0..pi); (1, 0, 0) and 0 for none.
    void AxisAngle(double axis[3], double& angle) const {
        const double c = std::clamp((m[0][0] + m[1][1] + m[2][2] - 1.0) * 0.5, -1.0, 1.0);
        angle = std::acos(c);
        const double v[3] = {m[2][1] - m[1][2], m[0][2] - m[2][0], m[1][0] - m[0][1]};
        const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (angle < 1e-9 || len < 1e-12) {
            axis[0] = 1, axis[1] = axis[2] = 0, angle = 0;
            return;
        }
        for (int i = 0; i < 3; ++i) axis[i] = v[i] / len;
    }
};

void ApplyFightRootMotion(std::vector<std::vector<std::array<double, 3>>>& pos, int frames);

// Every bone's full model-space pose at a frame: each sample of a track is
// the node's whole rotation and position, not a change since the last one.
// Children follow their parent's turn. The root of a model that walks by
// its motion carries the stride's shift (the meat bug's stays in place).
template <size_t N>
std::string MotionAsc(const Bone (&bones)[N], const char* scene, int frames, bool rootMoves) {
    std::vector<std::vector<Rot>> rot(N, std::vector<Rot>(static_cast<size_t>(frames)));
    std::vector<std::vector<std::array<double, 3>>> pos(
        N, std::vector<std::array<double, 3>>(static_cast<size_t>(frames)));
    for (size_t i = 0; i < N; ++i) {
        size_t parent = N;
        for (size_t j = 0; j < i; ++j)
            if (bones[i].parent && std::string(bones[j].name) == bones[i].parent) parent = j;
        for (int f = 0; f < frames; ++f) {
            const size_t k = static_cast<size_t>(f);
            const Rot local = Rot::AboutZ(Yaw(bones[i].name, f)) * Rot::AboutX(Swing(bones[i].name, f));
            if (parent == N) {
                rot[i][k] = local;
                const std::array<double, 3> shift = rootMoves ? RootShift(f) : std::array<double, 3>{0, 0, 0};
                pos[i][k] = {bones[i].x + shift[0], bones[i].y + shift[1], bones[i].z + shift[2]};
                continue;
            }
            rot[i][k] = rot[parent][k] * local;
            const double offset[3] = {bones[i].x - bones[parent].x, bones[i].y - bones[parent].y,
                                      bones[i].z - bones[parent].z};
            double moved[3];
            rot[parent][k].Apply(offset, moved);
            for (int a = 0; a < 3; ++a)
                pos[i][k][static_cast<size_t>(a)] = pos[parent][k][static_cast<size_t>(a)] + moved[a];
        }
    }
    ApplyFightRootMotion(pos, frames);
    std::string out = Header(scene, frames - 1);
    for (size_t i = 0; i < N; ++i) {
        const Bone& b = bones[i];
        out += Helper(b);
        out += "\t*TM_ANIMATION {\n\t\t*NODE_NAME \"" + std::string(b.name) + "\"\n\t\t*CONTROL_POS_TRACK {\n";
        for (int f = 0; f < frames; ++f) {
            const auto& p = pos[i][static_cast<size_t>(f)];
            out += "\t\t\t*CONTROL_POS_SAMPLE " + std::to_string(f * 192) + "\t" + Num(p[0]) + "\t" + Num(p[1]) + "\t" +
                   Num(p[2]) + "\n";
        }
        out += "\t\t}\n\t\t*CONTROL_ROT_TRACK {\n";
        for (int f = 0; f < frames; ++f) {
            double axis[3], angle;
            rot[i][static_cast<size_t>(f)].AxisAngle(axis, angle);
            // The reader mirrors export space into the engine's (z up to y
            // up), which turns the sense of a rotation: the angle is written
            // negated so that positions and rotations agree there.
            out += "\t\t\t*CONTROL_ROT_SAMPLE " + std::to_string(f * 192) + "\t" + Num(axis[0]) + "\t" + Num(axis[1]) +
                   "\t" + Num(axis[2]) + "\t" + Num(angle > 0 ? -angle : 0.0) + "\n";
        }
        out += "\t\t}\n\t}\n}\n";
    }
    return out;
}

// ---- the model scripts ---------------------------------------------------------------------------

struct Script {
    std::string text;
    void Ani(const std::string& name, const std::string& next, const char* flags, const char* asc, const int range[2],
             int layer = 1, const char* options = "") {
        text += "\t\tani (\"" + name + "\" " + std::to_string(layer) + " \"" + next + "\" 0.1 0.1 " + flags + " \"" +
                asc + "\" F " + std::to_string(range[0]) + " " + std::to_string(range[1]) + options + ")\r\n";
    }
};

const char* const kMoves = "HUMANS_MOVES.ASC";
constexpr int kHalf1[2] = {kStride[0], kStride[0] + 7};
constexpr int kHalf2[2] = {kStride[0] + 8, kStride[1]};
constexpr int kShort[2] = {kStride[0], kStride[0] + 3};
// A short piece of the stand: a change that moves nobody.
constexpr int kStandShort[2] = {kStand[0], kStand[0] + 3};
constexpr int kBackHalf1[2] = {kBackStride[0], kBackStride[0] + 7};
constexpr int kBackHalf2[2] = {kBackStride[0] + 8, kBackStride[1]};
constexpr int kBackShort[2] = {kBackStride[0], kBackStride[0] + 3};

constexpr int kSwimStandShort[2] = {kSwimStand[0], kSwimStand[0] + 3};
constexpr int kSwimStrokeShort[2] = {kSwimStroke[0], kSwimStroke[0] + 3};
constexpr int kSwimBackShort[2] = {kSwimBackStroke[0], kSwimBackStroke[0] + 3};

// One walking set: X = tag + word (e.g. "1HRUN"), played at the rate of
// its walk mode (none for the run).
void WalkSet(Script& s, const std::string& x, const char* rate) {
    const std::string stand = "S_" + x;
    s.Ani(stand, stand, "M.", kMoves, kStand);
    s.Ani("T_" + x + "_2_" + x + "L", "S_" + x + "L", "M.", kMoves, kShort, 1, rate);
    s.Ani("S_" + x + "L", "S_" + x + "L", "M.", kMoves, kHalf1, 1, rate);
    s.Ani("T_" + x + "L_2_" + x, stand, "M.", kMoves, kShort, 1, rate);
    s.Ani("T_" + x + "L_2_" + x + "R", "S_" + x + "R", "M.", kMoves, kShort, 1, rate);
    s.Ani("S_" + x + "R", "S_" + x + "R", "M.", kMoves, kHalf2, 1, rate);
    s.Ani("T_" + x + "R_2_" + x + "L", "S_" + x + "L", "M.", kMoves, kShort, 1, rate);
    s.Ani("T_" + x + "R_2_" + x, stand, "M.", kMoves, kShort, 1, rate);
    s.Ani("T_" + x + "TURNL", "", "M.", kMoves, kTurn, 20);
    s.Ani("T_" + x + "TURNR", "", "M.", kMoves, kTurn, 20);
    s.Ani("T_" + x + "STRAFEL", stand, "M.", kMoves, kStepLeft, 1, rate);
    s.Ani("T_" + x + "STRAFER", stand, "M.", kMoves, kStepRight, 1, rate);
    s.Ani("T_" + x + "_2_" + x + "BL", "S_" + x + "BL", "M.", kMoves, kBackShort, 1, rate);
    s.Ani("S_" + x + "BL", "S_" + x + "BL", "M.", kMoves, kBackHalf2, 1, rate);
    s.Ani("T_" + x + "BL_2_" + x, stand, "M.", kMoves, kBackShort, 1, rate);
    s.Ani("T_" + x + "BL_2_" + x + "BR", "S_" + x + "BR", "M.", kMoves, kBackShort, 1, rate);
    s.Ani("S_" + x + "BR", "S_" + x + "BR", "M.", kMoves, kBackHalf1, 1, rate);
    s.Ani("T_" + x + "BR_2_" + x + "BL", "S_" + x + "BL", "M.", kMoves, kBackShort, 1, rate);
    s.Ani("T_" + x + "BR_2_" + x, stand, "M.", kMoves, kBackShort, 1, rate);
}

// The walking sets of one weapon tag in run, walk and sneak, and the
// walk-mode changes between them, standing and walking.
void MoveSets(Script& s, const std::string& t) {
    WalkSet(s, t + "RUN", "");
    WalkSet(s, t + "WALK", kWalkRate);
    WalkSet(s, t + "SNEAK", kSneakRate);
    const char* const pairs[][2] = {{"RUN", "WALK"},  {"WALK", "RUN"},   {"RUN", "SNEAK"},
                                    {"SNEAK", "RUN"}, {"WALK", "SNEAK"}, {"SNEAK", "WALK"}};
    for (const auto& p : pairs) {
        s.Ani("T_" + t + p[0] + "_2_" + t + p[1], "S_" + t + p[1], "M.", kMoves, kShort);
        s.Ani("T_" + t + p[0] + "L_2_" + t + p[1] + "L", "S_" + t + p[1] + "L", "M.", kMoves, kShort);
    }
}

void FightSet(Script& s, const std::string& tag);
void BowSet(Script& s);
void MagicSet(Script& s);
void WeaponSwitches(Script& s);

// Using the demo's interactive objects: for each scheme the way from the
// stand to state 0, the loops of states 0 and 1, the changes between them
// and the way back to the stand from either state (the stand's frames, which
// carry no root motion: the character stands at the object's place while the
// object moves).
void MobSchemeAnis(Script& s, const char* scheme) {
    const std::string x = std::string("_") + scheme + "_";
    s.Ani("T" + x + "STAND_2_S0", "S" + x + "S0", "M.", kMoves, kStandShort);
    s.Ani("S" + x + "S0", "S" + x + "S0", "M.", kMoves, kStand);
    s.Ani("T" + x + "S0_2_S1", "S" + x + "S1", "M.", kMoves, kStandShort);
    s.Ani("S" + x + "S1", "S" + x + "S1", "M.", kMoves, kStand);
    s.Ani("T" + x + "S1_2_S0", "S" + x + "S0", "M.", kMoves, kStandShort);
    s.Ani("T" + x + "S0_2_STAND", "S_RUN", "M.", kMoves, kStandShort);
    s.Ani("T" + x + "S1_2_STAND", "S_RUN", "M.", kMoves, kStandShort);
}

void MobSchemeAnis(Script& s) {
    for (const char* scheme : {"LEVER", "BENCH", "CHEST", "DOOR"}) MobSchemeAnis(s, scheme);
}

// A door is used from one of its two sides: its scheme carries the side of
// the spot the character stands at ("DOOR_FRONT", "DOOR_BACK").
void DoorSideAnis(Script& s) {
    for (const char* scheme : {"DOOR_FRONT", "DOOR_BACK"}) MobSchemeAnis(s, scheme);
}

void Tags(Script& s, const std::vector<std::pair<const char*, const char*>>& tags);

// Using the demo's items that have a scheme, from the inventory: reading a
// document ("MAP") and drinking a potion ("POTION"). The way from the stand
// to state 0, its loop and the way back, on the stand's frames; the item's
// script of state 0 runs on the way back, and a drunk potion is gone then.
void ItemSchemeAnis(Script& s) {
    for (const char* scheme : {"MAP", "POTION"}) {
        const std::string x = std::string("_") + scheme + "_";
        s.Ani("T" + x + "STAND_2_S0", "S" + x + "S0", "M.", kMoves, kStandShort);
        s.Ani("S" + x + "S0", "S" + x + "S0", "M.", kMoves, kStand);
        s.Ani("T" + x + "S0_2_STAND", "S_RUN", "M.", kMoves, kStandShort);
        if (std::string(scheme) == "POTION") Tags(s, {{"DEF_DESTROY_ITEM", ""}});
    }
}

void LocomotionAnis(Script& s);

std::string HumansScript() {
    Script s;
    s.text =
        "// The demo's human: skeleton with the body slots, the walking sets of the\r\n"
        "// bare hands, the fists and one-handed weapons, the head look. Written by\r\n"
        "// modelgen_humans.\r\nModel (\"HUMANS\")\r\n{\r\n\tMeshAndTree (\"HUMANS.ASC\")\r\n\taniEnum\r\n\t{\r\n";
    s.Ani("S_STAND", "S_STAND", "M.", kMoves, kStand);
    for (const char* tag : {"", "FIST", "1H", "BOW"}) MoveSets(s, tag);
    // Swimming, which the swimming overlay redefines.
    s.Ani("S_SWIM", "S_SWIM", "M.", kMoves, kSwimStand);
    s.Ani("S_SWIMF", "S_SWIMF", "M.", kMoves, kSwimStroke);
    s.Ani("T_SWIM_2_SWIMF", "S_SWIMF", "M.", kMoves, kSwimStrokeShort);
    s.Ani("T_SWIMF_2_SWIM", "S_SWIM", "M.", kMoves, kSwimStandShort);
    LocomotionAnis(s);
    // Taking an item from the ground: bending down, held down until the item
    // is taken, standing up (frames of the stand).
    constexpr int kBendDown[2] = {kStand[0], kStand[0] + 3};
    constexpr int kBent[2] = {kStand[0] + 3, kStand[0] + 4};
    s.Ani("T_STAND_2_IGET", "S_IGET", "M.", kMoves, kBendDown);
    s.Ani("S_IGET", "S_IGET", "M.", kMoves, kBent);
    s.Ani("T_IGET_2_STAND", "S_STAND", "M.", kMoves, kBendDown);
    // The head look: nine poses combined by two coordinates.
    for (int cell = 0; cell < 9; ++cell) {
        const int range[2] = {kLookFirst + cell, kLookFirst + cell};
        s.Ani("S_LOOK" + std::to_string(cell + 1), "", "M.", kMoves, range, 30);
    }
    s.text += "\t\taniComb (\"T_LOOK\" 30 \"T_LOOK\" 0.3 0.3 M. \"S_LOOK\" 9)\r\n";
    for (const char* tag : {"FIST", "1H"}) FightSet(s, tag);
    MobSchemeAnis(s);
    DoorSideAnis(s);
    ItemSchemeAnis(s);
    BowSet(s);
    MagicSet(s);
    WeaponSwitches(s);
    // Putting an item down: bending down, held down until it is set on the
    // ground, standing up (frames of the stand, like taking one).
    s.Ani("T_STAND_2_IDROP", "S_IDROP", "M.", kMoves, kBendDown);
    s.Ani("S_IDROP", "S_IDROP", "M.", kMoves, kBent);
    s.Ani("T_IDROP_2_STAND", "S_STAND", "M.", kMoves, kBendDown);
    s.text += "\t}\r\n}\r\n";
    return s.text;
}

// An overlay on the human: the animations it redefines.
std::string OverlayScript(const char* name, const std::vector<std::string>& anis, const char* flags,
                          const int* loop = kHalf1, const int* change = kShort) {
    Script s;
    s.text = std::string("// An overlay of the demo's human. Written by modelgen_humans.\r\nModel (\"") + name +
             "\")\r\n{\r\n\tMeshAndTree (\"HUMANS.ASC\" DONT_USE_MESH)\r\n\taniEnum\r\n\t{\r\n";
    for (const std::string& ani : anis) s.Ani(ani, ani, flags, kMoves, ani[0] == 'S' ? loop : change);
    return s.text + "\t}\r\n}\r\n";
}

std::string BugScript() {
    Script s;
    s.text =
        "// The demo's meat bug, the engine's default visual. Written by modelgen_humans.\r\n"
        "Model (\"MEATBUG\")\r\n{\r\n\tMeshAndTree (\"MEATBUG.ASC\")\r\n\taniEnum\r\n\t{\r\n";
    s.Ani("S_STAND", "S_STAND", "M.", "MEATBUG_MOVES.ASC", kStand);
    s.Ani("S_RUNL", "S_RUNL", "M.", "MEATBUG_MOVES.ASC", kStride);
    return s.text + "\t}\r\n}\r\n";
}

// ---- the fight block -----------------------------------------------------------------------------
// Frames 73-80 draw (the right arm comes up), 81-120 a two-step swing of the
// right arm (hits at 10 and 25 of the animation), 121-128 the parade (arm
// raised and held), 129-140 a stumble and fall (the spine leans back). The
// swing carries the body forward: each step of the swing moves the root 20
// units ahead, which the attack animations play as their root motion.
constexpr int kDraw[2] = {73, 80};
constexpr int kSwing[2] = {81, 120};
constexpr int kSwingStep1[2] = {81, 100};
constexpr int kParade[2] = {121, 128};
constexpr int kFall[2] = {129, 140};
static_assert(kFall[1] == kFightLast, "the fight frames end the motion");

double FightSwing(const std::string& bone, int f) {
    const double pi = 3.14159265358979;
    if (f <= kDraw[1]) {
        if (bone == "BIP01 R UPPERARM") return -1.2 * (f - kDraw[0]) / (kDraw[1] - kDraw[0]);
    } else if (f <= kSwing[1]) {
        // Two strokes: raise, strike down at frame 10 and 25 of the swing.
        const int t = f - kSwing[0];
        if (bone == "BIP01 R UPPERARM") return -1.4 * std::cos(2.0 * pi * (t % 20) / 20.0) - 0.2;
        if (bone == "BIP01 SPINE") return 0.15 * std::sin(2.0 * pi * t / 20.0);
    } else if (f <= kParade[1]) {
        if (bone == "BIP01 R UPPERARM" || bone == "BIP01 L UPPERARM") return -1.6;
    } else {
        const double t = static_cast<double>(f - kFall[0]) / (kFall[1] - kFall[0]);
        if (bone == "BIP01 SPINE") return 1.2 * t;
        if (bone == "BIP01 HEAD") return 0.3 * t;
    }
    return 0.0;
}

// The swing's forward steps: the whole body moves 20 units along the
// export's -y (the look direction) per stroke.
void ApplyFightRootMotion(std::vector<std::vector<std::array<double, 3>>>& pos, int frames) {
    for (int f = kSwing[0]; f <= kSwing[1] && f < frames; ++f) {
        const double ahead = 20.0 * (f - kSwing[0]) / 20.0;
        for (auto& bone : pos) bone[static_cast<size_t>(f)][1] -= ahead;
    }
}

// The events of the last animation written: a block of "*eventTag" lines
// at frame 0.
void Tags(Script& s, const std::vector<std::pair<const char*, const char*>>& tags) {
    s.text += "\t\t{\r\n";
    for (const auto& [tag, value] : tags)
        s.text += std::string("\t\t\t*eventTag (0 \"") + tag + "\" \"" + value + "\")\r\n";
    s.text += "\t\t}\r\n";
}

// The fight set of one fight-mode tag ("FIST" or "1H"): draw and sheathe,
// the weapon stand, the attacks with their combo tags, parades, and (once)
// the hit, stumble, death and wounded animations.
// The weapon stand of a tag, drawing from the run into it and on into the
// weapon's run, and back: into the weapon stand and on to the bare run.
void DrawSet(Script& s, const std::string& t) {
    const std::string stand = "S_" + t;
    s.Ani(stand, stand, "M.", kMoves, kStand);
    s.Ani("T_RUN_2_" + t, stand, "M.", kMoves, kDraw);
    s.Ani("T_" + t + "_2_" + t + "RUN", "S_" + t + "RUN", "M.", kMoves, kShort);
    s.Ani("T_" + t + "RUN_2_" + t, stand, "M.", kMoves, kDraw);
    s.Ani("T_" + t + "_2_RUN", "S_RUN", "M.", kMoves, kDraw);
}

void FightSet(Script& s, const std::string& t) {
    const std::string walkStand = "S_" + t + "RUN";
    DrawSet(s, t);
    const std::string other = t == "FIST" ? "1H" : "FIST";
    s.Ani("T_" + t + "_2_" + other, "S_" + other, "M.", kMoves, kDraw);
    // The forward attack: a two-step combo; left, right and on the run one step each.
    s.Ani("S_" + t + "ATTACK", walkStand, "M.", kMoves, kSwing);
    Tags(s, {{"DEF_HIT_LIMB", "ZS_RIGHTHAND"},
             {"DEF_OPT_FRAME", "10 25"},
             {"DEF_HIT_END", "19 39"},
             {"DEF_WINDOW", "12 17 27 36"},
             {"DEF_DIR", "OO"}});
    for (const char* side : {"L", "R"}) {
        s.Ani("T_" + t + "ATTACK" + side, walkStand, "M.", kMoves, kSwingStep1);
        Tags(s, {{"DEF_HIT_LIMB", "ZS_RIGHTHAND"},
                 {"DEF_OPT_FRAME", "10"},
                 {"DEF_HIT_END", "19"},
                 {"DEF_WINDOW", "12 17"},
                 {"DEF_DIR", side}});
    }
    s.Ani("T_" + t + "ATTACKMOVE", walkStand, "M.", kMoves, kSwingStep1);
    // No combo on the run: an empty window, so none of an earlier swing is kept.
    Tags(s, {{"DEF_HIT_LIMB", "ZS_RIGHTHAND"},
             {"DEF_OPT_FRAME", "10"},
             {"DEF_HIT_END", "19"},
             {"DEF_WINDOW", "0 0"},
             {"DEF_DIR", "O"}});
    s.Ani("T_" + t + "PARADE_0", walkStand, "M.", kMoves, kParade);
    s.Ani("T_" + t + "PARADEJUMPB", walkStand, "M.", kMoves, kParade);
    if (t != "FIST") return;
    // Shared by every fight mode. A blow drives the body away from the
    // striker: the flinch and the stumble from the front step back (the
    // backward stride), the stumble from behind steps ahead.
    s.Ani("T_GOTHIT", "", "M.", kMoves, kBackShort, 20);
    for (const char* b : {"", "B"}) {
        const std::string x = b;
        s.Ani("T_STUMBLE" + x, "S_RUN", "M.", kMoves, x.empty() ? kBackShort : kShort);
        s.Ani("T_DEAD" + x, "S_DEAD" + x, "M.", kMoves, kFall);
        const int last[2] = {kFall[1], kFall[1]};
        s.Ani("S_DEAD" + x, "S_DEAD" + x, "M.", kMoves, last);
        s.Ani("T_STAND_2_WOUNDED" + x, "S_WOUNDED" + x, "M.", kMoves, kFall);
        s.Ani("S_WOUNDED" + x, "S_WOUNDED" + x, "M.", kMoves, last);
        s.Ani("T_WOUNDED" + x + "_2_DEAD" + x, "S_DEAD" + x, "M.", kMoves, last);
        s.Ani("T_WOUNDED" + x + "_TRY", "S_WOUNDED" + x, "M.", kMoves, last);
        s.Ani("T_WOUNDED" + x + "_2_STAND", "S_RUN", "M.", kMoves, kFall);
    }
}

// Wading, swimming and diving, jumping, climbing, hanging and falling. The
// water walk strides slowly through the stride frames; swimming and diving
// forward carry the root like a walk; the climbs, the hang and the falls
// hold the stand's frames (the controller moves the body onto a ledge, and
// physics moves it through the air). What the movement base must not
// treat as a fall carries the fly flag "F": the air loops, the hang and
// the pull-up from it.
void LocomotionAnis(Script& s) {
    constexpr const char* kWadeRate = " SPD:8";
    for (const char* b : {"", "B"}) {
        const std::string d = b, l = "WALKW" + d + "L", r = "WALKW" + d + "R";
        const int* stride = d.empty() ? kShort : kBackShort;
        s.Ani("T_WALK_2_" + l, "S_" + l, "M.", kMoves, stride, 1, kWadeRate);
        s.Ani("S_" + l, "S_" + l, "M.", kMoves, d.empty() ? kHalf1 : kBackHalf2, 1, kWadeRate);
        s.Ani("T_" + l + "_2_WALK", "S_WALK", "M.", kMoves, stride, 1, kWadeRate);
        s.Ani("T_" + l + "_2_" + r, "S_" + r, "M.", kMoves, stride, 1, kWadeRate);
        s.Ani("T_" + r + "_2_" + l, "S_" + l, "M.", kMoves, stride, 1, kWadeRate);
        s.Ani("S_" + r, "S_" + r, "M.", kMoves, d.empty() ? kHalf2 : kBackHalf1, 1, kWadeRate);
        s.Ani("T_" + r + "_2_WALK", "S_WALK", "M.", kMoves, stride, 1, kWadeRate);
    }
    s.Ani("T_WALKWTURNL", "", "M.", kMoves, kTurn, 20);
    s.Ani("T_WALKWTURNR", "", "M.", kMoves, kTurn, 20);
    // Into the water from each walk mode's loop, and out of it.
    for (const char* word : {"RUN", "WALK", "SNEAK"}) {
        const std::string w = word;
        s.Ani("T_" + w + "L_2_WALKWL", "S_WALKWL", "M.", kMoves, kShort, 1, kWadeRate);
        s.Ani("T_" + w + "L_2_WALKWBL", "S_WALKWBL", "M.", kMoves, kBackShort, 1, kWadeRate);
    }
    s.Ani("T_WALKWL_2_RUNL", "S_RUNL", "M.", kMoves, kShort);
    s.Ani("T_WALKWBL_2_WALKBL", "S_WALKBL", "M.", kMoves, kBackShort, 1, kWalkRate);
    // Swimming backwards, turning, and between swimming and wading.
    s.Ani("T_SWIM_2_SWIMB", "S_SWIMB", "M.", kMoves, kSwimBackShort);
    s.Ani("S_SWIMB", "S_SWIMB", "M.", kMoves, kSwimBackStroke);
    s.Ani("T_SWIMB_2_SWIM", "S_SWIM", "M.", kMoves, kSwimStandShort);
    s.Ani("T_SWIMTURNL", "", "M.", kMoves, kTurn, 20);
    s.Ani("T_SWIMTURNR", "", "M.", kMoves, kTurn, 20);
    s.Ani("T_WALKWL_2_SWIMF", "S_SWIMF", "M.", kMoves, kSwimStrokeShort);
    s.Ani("T_SWIMF_2_WALKWL", "S_WALKWL", "M.", kMoves, kShort, 1, kWadeRate);
    s.Ani("T_WALKWBL_2_SWIMB", "S_SWIMB", "M.", kMoves, kSwimBackShort);
    s.Ani("T_SWIMB_2_WALKWBL", "S_WALKWBL", "M.", kMoves, kBackShort, 1, kWadeRate);
    // Diving: down from swimming, the dive loops, up again, drowning.
    s.Ani("T_SWIM_2_DIVE", "S_DIVE", "M.", kMoves, kDiveDown);
    s.Ani("S_DIVE", "S_DIVE", "M.", kMoves, kStand);
    s.Ani("T_DIVE_2_DIVEF", "S_DIVEF", "M.", kMoves, kShort);
    s.Ani("S_DIVEF", "S_DIVEF", "M.", kMoves, kHalf1);
    s.Ani("T_DIVEF_2_DIVE", "S_DIVE", "M.", kMoves, kStandShort);
    s.Ani("T_DIVEF_2_SWIM", "S_SWIM", "M.", kMoves, kSwimStandShort);
    s.Ani("T_DIVETURNL", "", "M.", kMoves, kTurn, 20);
    s.Ani("T_DIVETURNR", "", "M.", kMoves, kTurn, 20);
    const int lying[2] = {kFall[1], kFall[1]};
    s.Ani("T_DIVE_2_DROWNED", "S_DROWNED", "M.", kMoves, kFall);
    s.Ani("S_DROWNED", "S_DROWNED", "M.", kMoves, lying);
    // Jumps: standing, forward from a stride, straight up; the landings.
    s.Ani("T_STAND_2_JUMP", "S_JUMP", "M.", kMoves, kStandShort);
    s.Ani("T_RUNL_2_JUMP", "S_JUMP", "M.", kMoves, kShort);
    s.Ani("T_RUNR_2_JUMP", "S_JUMP", "M.", kMoves, kShort);
    s.Ani("S_JUMP", "S_JUMP", "MF", kMoves, kStand);
    s.Ani("T_JUMP_2_STAND", "S_RUN", "M.", kMoves, kStandShort);
    s.Ani("T_JUMP_2_RUNL", "S_RUNL", "M.", kMoves, kShort);
    s.Ani("T_STAND_2_JUMPUP", "S_JUMPUP", "M.", kMoves, kStandShort);
    s.Ani("S_JUMPUP", "S_JUMPUP", "MF", kMoves, kStand);
    // Climbing: the low and the middle climb, the hang and pulling up.
    for (const char* height : {"LOW", "MID"}) {
        const std::string h = height;
        s.Ani("T_STAND_2_JUMPUP" + h, "S_JUMPUP" + h, "M.", kMoves, kStandShort);
        s.Ani("S_JUMPUP" + h, "T_JUMPUP" + h + "_2_STAND", "M.", kMoves, kStand);
        s.Ani("T_JUMPUP" + h + "_2_STAND", "S_RUN", "M.", kMoves, kStand);
    }
    s.Ani("T_JUMPUP_2_HANG", "S_HANG", "MF", kMoves, kStandShort);
    s.Ani("S_HANG", "S_HANG", "MF", kMoves, kStand);
    s.Ani("T_HANG_2_STAND", "S_RUN", "MF", kMoves, kStand);
    s.Ani("T_HANG_2_FALLDN", "S_FALLDN", "MF", kMoves, kStandShort);
    // Falling: feet first, forwards and backwards; landing, lying, getting
    // up; falling into deep water.
    s.Ani("T_JUMPUP_2_FALLDN", "S_FALLDN", "MF", kMoves, kStandShort);
    s.Ani("T_JUMP_2_FALLDN", "S_FALLDN", "MF", kMoves, kStandShort);
    s.Ani("S_FALLDN", "S_FALLDN", "MF", kMoves, kStand);
    s.Ani("T_FALLDN_2_STAND", "S_RUN", "M.", kMoves, kStandShort);
    s.Ani("T_FALLDN_2_DIVE", "S_DIVE", "M.", kMoves, kStandShort);
    for (const char* b : {"", "B"}) {
        const std::string d = b;
        s.Ani("T_FALLDN_2_FALL" + d, "S_FALL" + d, "MF", kMoves, kStandShort);
        s.Ani("S_FALL" + d, "S_FALL" + d, "MF", kMoves, kStand);
        s.Ani("T_FALL" + d + "_2_FALLEN" + d, "S_FALLEN" + d, "M.", kMoves, kFall);
        s.Ani("S_FALLEN" + d, "S_FALLEN" + d, "M.", kMoves, lying);
        s.Ani("T_FALLEN" + d + "_2_STAND", "S_RUN", "M.", kMoves, kFall);
        s.Ani("T_FALL" + d + "_2_DIVE", "S_DIVE", "M.", kMoves, kStandShort);
    }
}

// The bow: drawing and putting it away (the draw frames), the bow stand,
// and from standing or walking with the bow the aim (arm raised and held,
// the parade frames), the shot from the aim and back, reloading, and back
// from the aim to walking. The arrow leaves where the shot begins.
void BowSet(Script& s) {
    const std::string t = "BOW";
    DrawSet(s, t);
    const int held[2] = {kParade[1], kParade[1]};
    for (const char* from : {"RUN", "WALK", "WALKL", "WALKR"})
        s.Ani("T_" + t + from + "_2_BOWAIM", "S_BOWAIM", "M.", kMoves, kParade);
    s.Ani("S_BOWAIM", "S_BOWAIM", "M.", kMoves, held);
    s.Ani("T_BOWAIM_2_BOWSHOOT", "S_BOWSHOOT", "M.", kMoves, kShort);
    s.Ani("S_BOWSHOOT", "S_BOWSHOOT", "M.", kMoves, held);
    s.Ani("T_BOWSHOOT_2_BOWAIM", "S_BOWAIM", "M.", kMoves, kShort);
    s.Ani("T_BOWRELOAD", "S_BOWAIM", "M.", kMoves, kShort);
    s.Ani("T_BOWAIM_2_" + t + "WALK", "S_" + t + "WALK", "M.", kMoves, kDraw);
}

// Magic: its walking sets, drawing and putting it away (the draw frames)
// and the weapon stand the switches end in. The spells' own animations
// are not the model's: without them a spell leaves the hand at once.
void MagicSet(Script& s) {
    MoveSets(s, "MAG");
    DrawSet(s, "MAG");
}

// The changes from one drawn weapon to another, weapon stand to weapon
// stand, between every two of the fists, the one-handed weapons, the bow
// and magic (the draw frames).
void WeaponSwitches(Script& s) {
    const char* const tags[] = {"FIST", "1H", "BOW", "MAG"};
    for (const char* from : tags)
        for (const char* to : tags) {
            const std::string a = from, b = to;
            // The fists' and the one-handed weapons' changes come with their fight sets.
            if (a == b || ((a == "FIST" || a == "1H") && (b == "FIST" || b == "1H"))) continue;
            s.Ani("T_" + a + "_2_" + b, "S_" + b, "M.", kMoves, kDraw);
        }
}

// Reads an ASC motion back over a frame range; false when it gives no animation.
bool ReadsBack(const std::string& asc, int first, int last, const Bone* bones, size_t count) {
    auto* proto = new zCModelPrototype;
    zTModelProtoNode* nodes[32] = {};
    for (size_t i = 0; i < count; ++i) {
        zMATRIX4 m;
        m.SetToIdentity();
        zTModelProtoNode* parent = nullptr;
        for (size_t j = 0; j < i; ++j)
            if (bones[i].parent && std::string(bones[j].name) == bones[i].parent) parent = nodes[j];
        nodes[i] = proto->AddNode(bones[i].name, parent, m);
    }
    zCModelAni* ani = nullptr;
    const bool ok =
        proto->Load3DSMAXAscText(asc.c_str(), "CHECK.ASC", &ani, "S_CHECK", first, last, zASC_LOAD_ANI, 25.0f) && ani &&
        ani->GetNumFrames() > 0;
    proto->DropReference();
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    tool::CommandLine line("modelgen_humans", kUsage, {}, 1, 1);
    if (const int end = line.Parse(argc, argv); end >= 0) return end;
    const std::string dir = line.Arg(0) + "/";
    const std::string moves = MotionAsc(kHuman, "humans.max", kFrames, true);
    const std::string bugMoves = MotionAsc(kBug, "meatbug.max", kStride[1] + 1, false);
    bool ok = ReadsBack(moves, kStand[0], kStand[1], kHuman, std::size(kHuman)) &&
              ReadsBack(bugMoves, kStride[0], kStride[1], kBug, std::size(kBug));
    if (!ok) std::fprintf(stderr, "modelgen_humans: a motion file does not read back\n");
    ok &= tool::WriteText(dir + "HUMANS.MDS", HumansScript());
    ok &= tool::WriteText(dir + "HUMANS.ASC", ModelAsc(kHuman, "humans.max", "HUM_BODY_NAKED_V0_C0.TGA"));
    ok &= tool::WriteText(dir + kMoves, moves);
    ok &= tool::WriteText(dir + "HUMANS_SWIM.MDS",
                          OverlayScript("HUMANS_SWIM", {"S_SWIM", "S_SWIMF", "T_SWIM_2_SWIMF", "T_SWIMF_2_SWIM"}, "M.",
                                        kSwimStroke, kSwimStrokeShort));
    ok &= tool::WriteText(dir + "HUMANS_SPRINT.MDS",
                          OverlayScript("HUMANS_SPRINT", {"S_RUNL", "S_RUNR", "T_RUN_2_RUNL", "T_RUNL_2_RUN"}, "M."));
    // The one-handed stance of the first talent level, applied by the talent.
    ok &= tool::WriteText(
        dir + "HUMANS_1HST1.MDS",
        OverlayScript("HUMANS_1HST1", {"S_1HRUN", "S_1HRUNL", "T_1HRUN_2_1HRUNL", "T_1HRUNL_2_1HRUN"}, "M."));
    // The bow stance of the first talent level (the guard's).
    ok &= tool::WriteText(
        dir + "HUMANS_BOWT1.MDS",
        OverlayScript("HUMANS_BOWT1", {"S_BOWRUN", "S_BOWRUNL", "T_BOWRUN_2_BOWRUNL", "T_BOWRUNL_2_BOWRUN"}, "M."));
    // Holding a burning torch (applied while one is in the left hand).
    ok &= tool::WriteText(dir + "HUMANS_TORCH.MDS",
                          OverlayScript("HUMANS_TORCH", {"T_RUN_2_RUNL", "T_RUNL_2_RUN"}, "M."));
    ok &= tool::WriteText(dir + "MEATBUG.MDS", BugScript());
    ok &= tool::WriteText(dir + "MEATBUG.ASC", ModelAsc(kBug, "meatbug.max", "MEATBUG.TGA"));
    ok &= tool::WriteText(dir + "MEATBUG_MOVES.ASC", bugMoves);
    return ok ? tool::kDone : tool::kFailed;
}
