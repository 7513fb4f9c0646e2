// modelgen_humanbody: writes the demo human's body and head in the model
// source formats, deterministically:
//   "HUM_BODY.ASC"        the body mesh library: two soft skins over the
//                         human skeleton, "ZM_BODY" (the naked body, texture
//                         "HUM_BODY_NAKED_V0_C0.TGA") and "ZM_ARMOR" (the
//                         clothing over the torso, texture "HUM_ARMOR_V0.TGA");
//                         the texture names carry "BODY" and "ARMOR", which is
//                         how the character picks their texture variations;
//   "HUM_HEAD.MMS"        the head morph mesh: its rest shape "HUM_HEAD.ASC"
//                         and the morph animation "VISEME" (mouth shapes
//                         played at random while speaking) from
//                         "HUM_HEAD_VISEME.ASC".
// and the three textures they name (32 x 32, 24 bit) into a second folder.
// The skeleton's bone names and rest places are the human model's. The
// generator reads every model file back through the engine's readers and
// fails when one does not load as intended.
#include "engine/mesh/tests/zFileASC_testsupport.h"
#include "engine/mesh/zFileASC.h"
#include "engine/mesh/zMesh.h"
#include "engine/mesh/zModelProto.h"
#include "engine/mesh/zMorphMesh.h"
#include "tools/support/tool.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

const char* const kUsage =
    "usage: modelgen_humanbody ANIMDIR TEXDIR\n"
    "\n"
    "Writes HUM_BODY.ASC (the body mesh library with the soft skins ZM_BODY and\n"
    "ZM_ARMOR), HUM_HEAD.MMS with HUM_HEAD.ASC and HUM_HEAD_VISEME.ASC (the head\n"
    "morph mesh with the animation VISEME) into ANIMDIR and their textures\n"
    "HUM_BODY_NAKED_V0_C0.TGA, HUM_ARMOR_V0.TGA and HUM_HEAD_V0_C0.TGA into TEXDIR.\n"
    "\n"
    "Exit codes: 0 written, 1 writing or reading back failed, 2 wrong usage.\n";

using asctest::Mesh;
using asctest::V3;
using Weights = std::vector<std::vector<std::pair<std::string, float>>>;

// The bones the skins hang on: name, parent, rest place (export space, z
// up, the figure looking along -y), as in the human model.
struct BodyBone {
    const char* name;
    const char* parent;
    V3 at;
};

const BodyBone kBones[] = {
    {"BIP01", nullptr, {0, 0, 90}},
    {"BIP01 SPINE", "BIP01", {0, 0, 102}},
    {"BIP01 HEAD", "BIP01 SPINE", {0, 0, 150}},
    {"BIP01 L UPPERARM", "BIP01 SPINE", {24, 0, 144}},
    {"BIP01 R UPPERARM", "BIP01 SPINE", {-24, 0, 144}},
    {"BIP01 L HAND", "BIP01 L UPPERARM", {24, 0, 100}},
    {"BIP01 R HAND", "BIP01 R UPPERARM", {-24, 0, 100}},
    {"BIP01 L THIGH", "BIP01", {10, 0, 86}},
    {"BIP01 R THIGH", "BIP01", {-10, 0, 86}},
};

// One skin part: a box around a bone; the vertices of its `blendFace`
// (0 none, -1 the low z face, +1 the high z face) share their weight half
// and half with the part's `blendWith` bone, so the joints bend smoothly.
struct Part {
    const char* bone;
    V3 lo, hi;
    int blendFace;
    const char* blendWith;
};

const Part kBodyParts[] = {
    {"BIP01", {-15, -9, 78}, {15, 9, 100}, 1, "BIP01 SPINE"},
    {"BIP01 SPINE", {-17, -9, 100}, {17, 9, 148}, 0, nullptr},
    {"BIP01 HEAD", {-4, -4, 146}, {4, 4, 152}, -1, "BIP01 SPINE"},
    {"BIP01 L UPPERARM", {19, -5, 104}, {29, 5, 146}, 1, "BIP01 SPINE"},
    {"BIP01 R UPPERARM", {-29, -5, 104}, {-19, 5, 146}, 1, "BIP01 SPINE"},
    {"BIP01 L HAND", {20, -4, 88}, {28, 4, 104}, 1, "BIP01 L UPPERARM"},
    {"BIP01 R HAND", {-28, -4, 88}, {-20, 4, 104}, 1, "BIP01 R UPPERARM"},
    {"BIP01 L THIGH", {4, -7, 0}, {16, 7, 82}, 1, "BIP01"},
    {"BIP01 R THIGH", {-16, -7, 0}, {-4, 7, 82}, 1, "BIP01"},
};

const Part kArmorParts[] = {
    {"BIP01", {-17, -11, 70}, {17, 11, 101}, 1, "BIP01 SPINE"},
    {"BIP01 SPINE", {-19, -11, 101}, {19, 11, 146}, 0, nullptr},
};

// Appends the boxes of the parts to one mesh with their weights.
void AddParts(const Part* parts, size_t count, Mesh& mesh, Weights& weights) {
    for (size_t p = 0; p < count; ++p) {
        const Part& part = parts[p];
        const Mesh box = asctest::Box(part.lo, part.hi);
        const int base = static_cast<int>(mesh.verts.size());
        const int tbase = static_cast<int>(mesh.tverts.size());
        for (size_t k = 0; k < box.verts.size(); ++k) {
            mesh.verts.push_back(box.verts[k]);
            const bool high = (k & 4) != 0;
            const bool blended = part.blendFace != 0 && high == (part.blendFace > 0);
            if (blended) weights.push_back({{part.bone, 0.5f}, {part.blendWith, 0.5f}});
            else weights.push_back({{part.bone, 1.0f}});
        }
        for (const auto& uv : box.tverts) mesh.tverts.push_back(uv);
        for (asctest::Face f : box.faces) {
            f.a += base, f.b += base, f.c += base;
            mesh.faces.push_back(f);
        }
        for (auto t : box.tfaces) {
            for (int& i : t) i += tbase;
            mesh.tfaces.push_back(t);
        }
    }
}

asctest::Node SkinNode(const char* name, int material, const Mesh& mesh) {
    asctest::Node node;
    node.name = name;
    node.parent = "BIP01";
    node.hasMesh = true;
    node.softSkin = true;
    node.mesh = mesh;
    node.materialRef = material;
    return node;
}

std::string BodyAsc() {
    asctest::Writer w;
    w.Scene(0, 0).Materials({{"HUM_BODY", "C:\\TEXTURES\\HUM_BODY_NAKED_V0_C0.TGA", {0.75f, 0.58f, 0.47f}, {}},
                             {"HUM_ARMOR", "C:\\TEXTURES\\HUM_ARMOR_V0.TGA", {0.45f, 0.35f, 0.25f}, {}}});
    for (const BodyBone& b : kBones) {
        asctest::Node bone;
        bone.name = b.name;
        if (b.parent) bone.parent = b.parent;
        bone.pos = b.at;
        w.Object(bone);
    }
    Mesh body, armor;
    Weights bodyWeights, armorWeights;
    AddParts(kBodyParts, std::size(kBodyParts), body, bodyWeights);
    AddParts(kArmorParts, std::size(kArmorParts), armor, armorWeights);
    return w.Object(SkinNode("ZM_BODY", 0, body))
        .Object(SkinNode("ZM_ARMOR", 1, armor))
        .SoftSkinVerts("ZM_BODY", bodyWeights)
        .SoftSkinVerts("ZM_ARMOR", armorWeights)
        .Text();
}

// ---- the head ------------------------------------------------------------------------------------

// A head turned on a lathe about the z axis of the head bone: rings of
// kSegments vertices between two poles; segment kFront faces along -y.
constexpr int kSegments = 8;
constexpr int kFront = 6;  // angle 270 degrees: (0, -1)
struct Ring {
    float z, radius;
};
const Ring kRings[] = {{2, 5}, {5, 8}, {9, 9}, {13, 9}, {17, 8}, {20, 5}};
constexpr int kRingCount = static_cast<int>(std::size(kRings));
constexpr float kChin = -1, kCrown = 23;
// The mouth: the front and its two neighbours on the two lowest rings but
// the first.
constexpr int kLip = 1;  // lower lip ring; the upper lip ring is kLip + 1

int RingVertex(int ring, int segment) { return 1 + ring * kSegments + (segment % kSegments); }

// One mouth shape: open moves the lower lip down (and back), round pulls
// the mouth's corners in and the lips forward.
Mesh Head(float open, float round) {
    const double pi = 3.14159265358979;
    Mesh m;
    m.verts.push_back({0, 0, kChin});
    m.tverts.push_back({0.5f, 0.0f});
    for (int r = 0; r < kRingCount; ++r)
        for (int s = 0; s < kSegments; ++s) {
            const double angle = 2.0 * pi * s / kSegments;
            float x = static_cast<float>(kRings[r].radius * std::cos(angle));
            float y = static_cast<float>(kRings[r].radius * std::sin(angle));
            float z = kRings[r].z;
            const int fromFront = std::abs(s - kFront);
            const bool mouth = (r == kLip || r == kLip + 1) && fromFront <= 1;
            if (mouth) {
                if (r == kLip) z -= open;
                if (fromFront == 1) x *= 1.0f - 0.3f * round;
                else y -= round;
            }
            m.verts.push_back({x, y, z});
            m.tverts.push_back({static_cast<float>(s) / kSegments, static_cast<float>(r + 1) / (kRingCount + 1)});
        }
    m.verts.push_back({0, 0, kCrown});
    m.tverts.push_back({0.5f, 1.0f});
    const int top = static_cast<int>(m.verts.size()) - 1;
    auto face = [&m](int a, int b, int c) {
        m.faces.push_back({a, b, c, 0});
        m.tfaces.push_back({a, b, c});
    };
    for (int s = 0; s < kSegments; ++s) {
        face(0, RingVertex(0, s + 1), RingVertex(0, s));
        for (int r = 0; r + 1 < kRingCount; ++r) {
            face(RingVertex(r, s), RingVertex(r, s + 1), RingVertex(r + 1, s + 1));
            face(RingVertex(r, s), RingVertex(r + 1, s + 1), RingVertex(r + 1, s));
        }
        face(top, RingVertex(kRingCount - 1, s), RingVertex(kRingCount - 1, s + 1));
    }
    return m;
}

const asctest::Material kHeadMaterial = {"HUM_HEAD", "C:\\TEXTURES\\HUM_HEAD_V0_C0.TGA", {0.75f, 0.58f, 0.47f}, {}};

asctest::Node HeadNode() {
    asctest::Node head;
    head.name = "ZM_HEAD";
    head.materialRef = 0;
    return head;
}

std::string HeadAsc() {
    asctest::Node head = HeadNode();
    head.hasMesh = true;
    head.mesh = Head(0, 0);
    return asctest::Writer().Scene(0, 0).Materials({kHeadMaterial}).Object(head).Text();
}

// The mouth shapes of speech, frame 0 the rest shape: half open, wide open,
// rounded, nearly closed.
struct Shape {
    float open, round;
};
const Shape kVisemes[] = {{0, 0}, {1.5f, 0}, {3.0f, 0}, {1.0f, 1.0f}, {0.5f, 0}};
constexpr int kVisemeFrames = static_cast<int>(std::size(kVisemes));

std::string VisemeAsc() {
    asctest::Node head = HeadNode();
    // The frames carry positions only: the texture mapping is the rest shape's.
    for (const Shape& s : kVisemes) {
        Mesh frame = Head(s.open, s.round);
        frame.tverts.clear();
        frame.tfaces.clear();
        head.meshAnimation.push_back(frame);
    }
    return asctest::Writer().Scene(0, kVisemeFrames - 1).Materials({kHeadMaterial}).Object(head).Text();
}

std::string HeadScript() {
    return "// The demo human's head: the rest shape and the mouth shapes of speech,\r\n"
           "// played in random order. Written by modelgen_humanbody.\r\n"
           "MorphMesh (\"HUM_HEAD\")\r\n{\r\n"
           "\tmorphRef (\"HUM_HEAD.ASC\")\r\n"
           "\tmorphAni (\"VISEME\" 1 0.05 -1 0.05 \"D\" \"HUM_HEAD_VISEME.ASC\" 1 " +
           std::to_string(kVisemeFrames - 1) + " SPD:12)\r\n}\r\n";
}

// ---- textures ------------------------------------------------------------------------------------

constexpr int kTexSize = 32;

// A texture of one colour with a pattern: each pixel's shade is the
// pattern's value (0..255) at it, blended over the base colour.
template <typename Pattern>
std::vector<uint8_t> Texture(const uint8_t base[3], Pattern pattern) {
    std::vector<uint8_t> rgb;
    for (int y = 0; y < kTexSize; ++y)
        for (int x = 0; x < kTexSize; ++x) {
            const int shade = pattern(x, y);
            for (int c = 0; c < 3; ++c) rgb.push_back(static_cast<uint8_t>(base[c] * (155 + shade * 100 / 255) / 255));
        }
    return rgb;
}

// Skin: a soft grain. Armour: leather rows with stitched seams. Head: skin
// with two eyes and a mouth on the front column (the lathe's u 0.75).
int Grain(int x, int y) { return 200 + ((x * 7 + y * 13) % 5) * 10; }
int Leather(int x, int y) { return y % 8 == 0 ? (x % 4 < 2 ? 120 : 200) : 215 + ((x * 3 + y * 5) % 4) * 10; }
int Face(int x, int y) {
    const int front = kTexSize * 3 / 4;
    const bool eye = y >= 18 && y <= 19 && (x == front - 2 || x == front + 2);
    const bool mouth = y == 9 && x >= front - 2 && x <= front + 2;
    return eye ? 20 : mouth ? 90 : Grain(x, y);
}

bool WriteTextures(const std::string& dir) {
    const uint8_t skin[3] = {226, 176, 140};
    const uint8_t leather[3] = {120, 84, 52};
    bool ok = tool::WriteTga24(dir + "HUM_BODY_NAKED_V0_C0.TGA", kTexSize, kTexSize, Texture(skin, Grain));
    ok &= tool::WriteTga24(dir + "HUM_ARMOR_V0.TGA", kTexSize, kTexSize, Texture(leather, Leather));
    ok &= tool::WriteTga24(dir + "HUM_HEAD_V0_C0.TGA", kTexSize, kTexSize, Texture(skin, Face));
    return ok;
}

// ---- reading back --------------------------------------------------------------------------------

bool BodyReadsBack(const std::string& text) {
    auto* proto = new zCModelPrototype;
    const bool loaded = proto->Load3DSMAXAscText(text.c_str(), "HUM_BODY.ASC", nullptr, "", 0, 0,
                                                 zASC_LOAD_MESH | zASC_LOAD_TREE, 25.0f);
    bool head = false;
    for (const zTModelProtoNode* node : proto->nodeList) head |= node->nodeName == "BIP01 HEAD";
    const bool ok = loaded && head && proto->meshSoftSkinList.size() == 2;
    proto->DropReference();
    if (!ok) std::fprintf(stderr, "modelgen_humanbody: the body library does not read back with two skins\n");
    return ok;
}

// The rest shape and the animation's frames as the morph reader gets them:
// one mesh per frame with the same vertices.
bool HeadReadsBack(const std::string& rest, const std::string& visemes) {
    bool ok = true;
    for (const auto& [text, frames] : {std::pair<const std::string*, int>{&rest, 1}, {&visemes, kVisemeFrames}}) {
        auto* proto = new zCModelPrototype;
        const bool loaded = proto->Load3DSMAXAscText(text->c_str(), "HUM_HEAD.ASC", nullptr, "0", 0, frames - 1,
                                                     zASC_LOAD_MESH | zASC_LOAD_TREE | zASC_LOAD_PLAIN_MESH, -1.0f);
        int count = 0;
        for (const zTModelProtoNode* node : proto->nodeList)
            if (auto* mesh = node->visual ? dynamic_cast<zCMesh*>(node->visual) : nullptr) {
                for (zCVisual* v = mesh; v; v = v->GetNextLodVisual()) {
                    auto* frame = dynamic_cast<zCMesh*>(v);
                    if (!frame || frame->GetNumVert() != 2 + kRingCount * kSegments) ok = false;
                    ++count;
                }
                break;
            }
        proto->DropReference();
        ok &= loaded && count == frames;
    }
    if (!ok) std::fprintf(stderr, "modelgen_humanbody: the head does not read back frame by frame\n");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    tool::CommandLine line("modelgen_humanbody", kUsage, {}, 2, 2);
    if (const int end = line.Parse(argc, argv); end >= 0) return end;
    const std::string dir = line.Arg(0) + "/";
    const std::string texDir = line.Arg(1) + "/";
    const std::string body = BodyAsc();
    const std::string head = HeadAsc();
    const std::string visemes = VisemeAsc();
    bool ok = BodyReadsBack(body);
    ok &= HeadReadsBack(head, visemes);
    ok &= tool::WriteText(dir + "HUM_BODY.ASC", body);
    ok &= tool::WriteText(dir + "HUM_HEAD.MMS", HeadScript());
    ok &= tool::WriteText(dir + "HUM_HEAD.ASC", head);
    ok &= tool::WriteText(dir + "HUM_HEAD_VISEME.ASC", visemes);
    ok &= WriteTextures(texDir);
    return ok ? tool::kDone : tool::kFailed;
}
