// Writes ASC texts in the export's tab layout (one tab per block level,
// numbers in lists separated by tabs) for the ASC tests, the fuzz seeds and
// the benchmark: a scene, materials, nodes with transforms, meshes, soft-skin
// meshes with weights, transform tracks and mesh animations.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace asctest {

// Builds the text of an ASC export in memory. Plain structs describe vertices, faces, meshes,
// nodes and materials, and the writer turns them into blocks appended to one string. The text
// follows the order of the calls, which chain because each block call returns the writer. Values
// go out as given: indexes, names and list sizes are not checked against each other. A box helper
// supplies ready geometry, and the two-bone model shows a whole file put together from header to
// skin weights.
struct V3 {
    float x = 0, y = 0, z = 0;
};

// The corners are zero-based indexes into the verts of the same mesh. The material number goes out
// as MESH_MTLID and is separate from the node's materialRef.
struct Face {
    int a = 0, b = 0, c = 0;
    int material = 0;
};

// Positions and texture coordinates have separate index lists, so a corner can share a position
// and still have its own texture coordinate. Either texture list may be empty, and its block is
// then left out.
struct Mesh {
    std::vector<V3> verts;
    std::vector<Face> faces;
    std::vector<std::pair<float, float>> tverts;
    // Indexes into tverts, not verts; Box adds one entry per face, in the same order as faces.
    std::vector<std::array<int, 3>> tfaces;
};

struct Node {
    std::string name;
    std::string parent;  // empty: none
    V3 pos;
    V3 axis;  // all zero: no rotation
    // Written next to the axis as it stands, with no unit conversion and no normalising of the
    // axis.
    float angle = 0;
    // False leaves out the scale, scale axis and scale angle lines together, for a node without
    // any scale entry.
    bool hasScale = true;
    V3 scale{1, 1, 1};
    bool hasMesh = false;
    // Only chooses the block key, MESH_SOFTSKIN instead of MESH, and has no effect unless hasMesh
    // is set. The weights are not part of the node; they are written by SoftSkinVerts.
    bool softSkin = false;
    Mesh mesh;
    // Index into the top-level list given to Materials. Zero is a valid reference; a negative
    // value omits the line.
    int materialRef = -1;
    // One sample per frame, with the position in the vector as the frame number. An empty track
    // writes no block.
    std::vector<V3> posTrack;
    std::vector<std::pair<V3, float>> rotTrack;  // axis, angle
    // One complete mesh per entry, written whether or not hasMesh is set.
    std::vector<Mesh> meshAnimation;
};

struct Material {
    std::string name;
    std::string bitmap;
    V3 diffuse{0.5f, 0.5f, 0.5f};
    std::vector<Material> subs;
};

// Fixed notation with four decimals, so 0.025 becomes 0.0250 and 0.00004 becomes 0.0000. Tests
// that compare values read back must allow for this rounding.
inline std::string Num(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", static_cast<double>(v));
    return buf;
}

class Writer {
public:
    // The header goes in at construction, so it precedes whatever blocks are added later.
    Writer() { out = "*3DSMAX_ASCIIEXPORT\t200\n*COMMENT \"AsciiExport Version  2,00\"\n"; }

    Writer& Scene(int first, int last, float speed = 25) {
        out += "*SCENE {\n\t*SCENE_FILENAME \"test.max\"\n";
        out += "\t*SCENE_FIRSTFRAME " + std::to_string(first) + "\n";
        out += "\t*SCENE_LASTFRAME " + std::to_string(last) + "\n";
        // The 160 ticks per frame must match the factor used for the sample times in Object;
        // change them together.
        out += "\t*SCENE_FRAMESPEED " + Num(speed) + "\n\t*SCENE_TICKSPERFRAME 160\n}\n";
        return *this;
    }

    Writer& Materials(const std::vector<Material>& list) {
        out += "*MATERIAL_LIST {\n\t*MATERIAL_COUNT " + std::to_string(list.size()) + "\n";
        // The position in the list becomes the material's index, which is the number a node's
        // materialRef names.
        for (size_t k = 0; k < list.size(); ++k) WriteMaterial(list[k], k, 1, "*MATERIAL");
        out += "}\n";
        return *this;
    }

    // Writes one complete node block. Nodes without a mesh, such as bones and slots, use the same
    // GEOMOBJECT key and simply lack the mesh part.
    Writer& Object(const Node& n) {
        out += "*GEOMOBJECT {\n\t*NODE_NAME \"" + n.name + "\"\n";
        if (!n.parent.empty()) out += "\t*NODE_PARENT \"" + n.parent + "\"\n";
        // The reference comes before the meshes, which take their materials from it.
        if (n.materialRef >= 0) out += "\t*MATERIAL_REF " + std::to_string(n.materialRef) + "\n";
        out += "\t*NODE_TM {\n\t\t*NODE_NAME \"" + n.name + "\"\n";
        // These rows stay the identity whatever the node's rotation or scale; those values appear
        // only in the TM_ROTAXIS, TM_ROTANGLE and TM_SCALE lines below.
        out += "\t\t*TM_ROW0 1.0000\t0.0000\t0.0000\n\t\t*TM_ROW1 0.0000\t1.0000\t0.0000\n";
        out += "\t\t*TM_ROW2 0.0000\t0.0000\t1.0000\n";
        // The position is written twice, here as the last matrix row and again as TM_POS, and both
        // must agree.
        out += "\t\t*TM_ROW3 " + Num(n.pos.x) + "\t" + Num(n.pos.y) + "\t" + Num(n.pos.z) + "\n";
        out += "\t\t*TM_POS " + Num(n.pos.x) + "\t" + Num(n.pos.y) + "\t" + Num(n.pos.z) + "\n";
        out += "\t\t*TM_ROTAXIS " + Num(n.axis.x) + "\t" + Num(n.axis.y) + "\t" + Num(n.axis.z) + "\n";
        out += "\t\t*TM_ROTANGLE " + Num(n.angle) + "\n";
        if (n.hasScale) {
            out += "\t\t*TM_SCALE " + Num(n.scale.x) + "\t" + Num(n.scale.y) + "\t" + Num(n.scale.z) + "\n";
            out += "\t\t*TM_SCALEAXIS 0.0000\t0.0000\t0.0000\n\t\t*TM_SCALEAXISANG 0.0000\n";
        }
        out += "\t}\n";
        if (n.hasMesh) WriteMesh(n.mesh, n.softSkin ? "\t*MESH_SOFTSKIN {\n" : "\t*MESH {\n", "\t}\n");
        if (!n.meshAnimation.empty()) {
            out += "\t*MESH_ANIMATION {\n";
            // Only the opening and closing lines move one tab deeper here; WriteMesh keeps the
            // inner lines at their usual depth.
            for (const Mesh& m : n.meshAnimation) WriteMesh(m, "\t\t*MESH {\n", "\t\t}\n");
            out += "\t}\n";
        }
        // One track is enough to open the block, and with neither the whole block is absent, so no
        // empty TM_ANIMATION is written.
        if (!n.posTrack.empty() || !n.rotTrack.empty()) {
            out += "\t*TM_ANIMATION {\n\t\t*NODE_NAME \"" + n.name + "\"\n";
            if (!n.posTrack.empty()) {
                out += "\t\t*CONTROL_POS_TRACK {\n";
                for (size_t k = 0; k < n.posTrack.size(); ++k) {
                    const V3& p = n.posTrack[k];
                    // Sample times are in ticks: entries 0, 1 and 2 get 0, 160 and 320.
                    out += "\t\t\t*CONTROL_POS_SAMPLE " + std::to_string(k * 160) + "\t" + Num(p.x) + "\t" + Num(p.y) +
                           "\t" + Num(p.z) + "\n";
                }
                out += "\t\t}\n";
            }
            if (!n.rotTrack.empty()) {
                out += "\t\t*CONTROL_ROT_TRACK {\n";
                for (size_t k = 0; k < n.rotTrack.size(); ++k) {
                    const auto& [a, angle] = n.rotTrack[k];
                    out += "\t\t\t*CONTROL_ROT_SAMPLE " + std::to_string(k * 160) + "\t" + Num(a.x) + "\t" + Num(a.y) +
                           "\t" + Num(a.z) + "\t" + Num(angle) + "\n";
                }
                out += "\t\t}\n";
            }
            out += "\t}\n";
        }
        out += "\t*PROP_MOTIONBLUR 0\n\t*PROP_CASTSHADOW 1\n\t*PROP_RECVSHADOW 1\n";
        out += "}\n";
        return *this;
    }

    // weights per vertex: (node name, weight) pairs.
    Writer& SoftSkinVerts(const std::string& nodeName,
                          const std::vector<std::vector<std::pair<std::string, float>>>& weights) {
        // A top-level block, outside any object, tied to its mesh only by the node name, which
        // stands unquoted on its own line. The number after it is the count of weight lists, so
        // the caller must pass one list per vertex, in vertex order.
        out += "*MESH_SOFTSKINVERTS {\n" + nodeName + "\n" + std::to_string(weights.size()) + "\n";
        for (const auto& list : weights) {
            // Each line starts with its own pair count: {"BIP01 SPINE", 0.75} and {"BIP01", 0.25}
            // give 2, then each quoted name with 0.7500 and 0.2500. The weights are not
            // normalised, and an empty list gives a lone 0.
            out += std::to_string(list.size());
            for (const auto& [name, w] : list) out += "\t\"" + name + "\"\t" + Num(w);
            out += "\n";
        }
        out += "}\n";
        return *this;
    }

    // Appends the text unchanged, so the caller supplies tabs, line ends and closing braces. This
    // is the way to add blocks the other methods don't write, or broken ones.
    Writer& Raw(const std::string& text) {
        out += text;
        return *this;
    }

    // The reference is to the writer's own string: later calls change what it shows, and it ends
    // with the writer. Copy it to keep it longer.
    const std::string& Text() const { return out; }

private:
    // Calls itself for sub-materials, one tab deeper each time. At depth 1 the key has one tab and
    // its entries two; a sub-material's key therefore lines up with its parent's entries.
    void WriteMaterial(const Material& m, size_t index, int depth, const char* key) {
        const std::string tab(static_cast<size_t>(depth), '\t');
        out += tab + key + " " + std::to_string(index) + " {\n";
        out += tab + "\t*MATERIAL_NAME \"" + m.name + "\"\n";
        out += tab + "\t*MATERIAL_CLASS \"Standard\"\n";
        out +=
            tab + "\t*MATERIAL_DIFFUSE " + Num(m.diffuse.x) + "\t" + Num(m.diffuse.y) + "\t" + Num(m.diffuse.z) + "\n";
        if (!m.bitmap.empty()) {
            out += tab + "\t*MAP_DIFFUSE {\n" + tab + "\t\t*MAP_NAME \"Map\"\n";
            out += tab + "\t\t*BITMAP \"" + m.bitmap + "\"\n" + tab + "\t\t*BITMAP_FILTER Pyramidal\n" + tab + "\t}\n";
        }
        if (!m.subs.empty()) {
            out += tab + "\t*NUMSUBMTLS " + std::to_string(m.subs.size()) + "\n";
            // Sub-materials are numbered from 0 again within each parent, matching the count
            // written just before.
            for (size_t k = 0; k < m.subs.size(); ++k) WriteMaterial(m.subs[k], k, depth + 1, "*SUBMATERIAL");
        }
        out += tab + "}\n";
    }

    // List lines keep the layout of a mesh directly inside its object (the
    // readers count the tabs).
    void WriteMesh(const Mesh& m, const char* open, const char* close) {
        // The caller's opening and closing strings carry the key, the braces and their tabs, so
        // one body serves plain, soft-skin and animation meshes.
        out += open;
        // The time is 0 for every mesh, including those of a mesh animation, where only their
        // order tells the frames apart.
        out += "\t\t*TIMEVALUE 0\n";
        out += "\t\t*MESH_NUMVERTEX " + std::to_string(m.verts.size()) + "\n";
        out += "\t\t*MESH_NUMFACES " + std::to_string(m.faces.size()) + "\n";
        out += "\t\t*MESH_VERTEX_LIST {\n";
        for (size_t k = 0; k < m.verts.size(); ++k)
            out += "\t\t\t*MESH_VERTEX    " + std::to_string(k) + "\t" + Num(m.verts[k].x) + "\t" + Num(m.verts[k].y) +
                   "\t" + Num(m.verts[k].z) + "\n";
        out += "\t\t}\n\t\t*MESH_FACE_LIST {\n";
        for (size_t k = 0; k < m.faces.size(); ++k) {
            const Face& f = m.faces[k];
            out += "\t\t\t*MESH_FACE    " + std::to_string(k) + ":    A:    " + std::to_string(f.a) +
                   " B:    " + std::to_string(f.b) + " C:    " + std::to_string(f.c) +
                   " AB:    1 BC:    1 CA:    1\t *MESH_SMOOTHING 1 \t*MESH_MTLID " + std::to_string(f.material) + "\n";
        }
        out += "\t\t}\n";
        // The two texture lists are tested separately, so a mesh may have coordinates without
        // texture faces, or the reverse.
        if (!m.tverts.empty()) {
            out += "\t\t*MESH_NUMTVERTEX " + std::to_string(m.tverts.size()) + "\n\t\t*MESH_TVERTLIST {\n";
            for (size_t k = 0; k < m.tverts.size(); ++k)
                out += "\t\t\t*MESH_TVERT " + std::to_string(k) + "\t" + Num(m.tverts[k].first) + "\t" +
                       Num(m.tverts[k].second) + "\t0.0000\n";
            out += "\t\t}\n";
        }
        if (!m.tfaces.empty()) {
            out += "\t\t*MESH_NUMTVFACES " + std::to_string(m.tfaces.size()) + "\n\t\t*MESH_TFACELIST {\n";
            for (size_t k = 0; k < m.tfaces.size(); ++k)
                out += "\t\t\t*MESH_TFACE " + std::to_string(k) + "\t" + std::to_string(m.tfaces[k][0]) + "\t" +
                       std::to_string(m.tfaces[k][1]) + "\t" + std::to_string(m.tfaces[k][2]) + "\n";
            out += "\t\t}\n";
        }
        out += close;
    }

    std::string out;
};

// A box from (x0, y0, z0) to (x1, y1, z1) in the export's space (12
// triangles, every face material id 0, with texture coordinates).
inline Mesh Box(V3 lo, V3 hi) {
    // Corner k takes its x from bit 0, y from bit 1 and z from bit 2. Corner 5 (binary 101) is
    // thus (hi.x, lo.y, hi.z), and corners 0 to 3 are the low-z side, which TwoBoneModel's weights
    // rely on.
    Mesh m;
    for (int k = 0; k < 8; ++k)
        m.verts.push_back({(k & 1) ? hi.x : lo.x, (k & 2) ? hi.y : lo.y, (k & 4) ? hi.z : lo.z});
    // Each row walks round one side, counter-clockwise seen from outside when lo is below hi on
    // each axis. Reordering a row can turn its triangles inward.
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    m.tverts = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const auto& q : quads) {
        // Both triangles share the diagonal from the first to the third corner: {0, 2, 3, 1} gives
        // 0, 2, 3 and 0, 3, 1. The texture faces below split the same way, so each side shows the
        // full 0 to 1 square.
        m.faces.push_back({q[0], q[1], q[2], 0});
        m.faces.push_back({q[0], q[2], q[3], 0});
        m.tfaces.push_back({0, 1, 2});
        m.tfaces.push_back({0, 2, 3});
    }
    return m;
}

// The two-bone model: "BIP01" at (0, 0, 50) with "BIP01 SPINE" 20 above it,
// a "ZM_CHEST" box carried by the spine, a soft-skin "ZM_BODY" box weighted
// to both bones, a slot "ZS_RIGHTHAND", one material "SKIN". With frames, a
// three-frame track: both bones move along x, the spine turns about z.
inline std::string TwoBoneModel(bool withTracks = true) {
    Writer w;
    w.Scene(0, 2).Materials({{"SKIN", "C:\\maps\\skin.tga", {1, 0.5f, 0.25f}, {}}});
    Node root;
    root.name = "BIP01";
    root.pos = {0, 0, 50};
    Node spine;
    spine.name = "BIP01 SPINE";
    spine.parent = "BIP01";
    spine.pos = {0, 0, 70};
    if (withTracks) {
        // Three samples cover frames 0 to 2 of the scene, and the first equals the node's own
        // position, so frame 0 agrees with the transform.
        root.posTrack = {{0, 0, 50}, {10, 0, 50}, {20, 0, 50}};
        spine.posTrack = {{0, 0, 70}, {10, 0, 70}, {20, 0, 70}};
        spine.rotTrack = {{{0, 0, 1}, 0}, {{0, 0, 1}, 0.25f}, {{0, 0, 1}, 0.5f}};
    }
    Node chest;
    chest.name = "ZM_CHEST";
    chest.parent = "BIP01 SPINE";
    chest.pos = {0, 0, 70};
    chest.hasMesh = true;
    chest.mesh = Box({-10, -5, 65}, {10, 5, 80});
    chest.materialRef = 0;
    Node body;
    body.name = "ZM_BODY";
    body.parent = "BIP01";
    body.pos = {0, 0, 0};
    body.hasMesh = true;
    body.softSkin = true;
    body.mesh = Box({-15, -10, 0}, {15, 10, 60});
    body.materialRef = 0;
    Node slot;
    slot.name = "ZS_RIGHTHAND";
    slot.parent = "BIP01 SPINE";
    slot.pos = {20, 0, 70};
    std::vector<std::vector<std::pair<std::string, float>>> weights;
    for (int k = 0; k < 8; ++k) {
        // Corners 0 to 3 lie at z 0 and follow the root alone; corners 4 to 7 lie at z 60 and are
        // shared 0.75 to 0.25. Each list adds up to 1.
        if (k < 4) weights.push_back({{"BIP01", 1.0f}});
        else weights.push_back({{"BIP01 SPINE", 0.75f}, {"BIP01", 0.25f}});
    }
    // Parents are written before their children, and the weights after the body they name. The
    // string is returned by value, so it outlives the local writer.
    return w.Object(root)
        .Object(spine)
        .Object(chest)
        .Object(body)
        .Object(slot)
        .SoftSkinVerts("ZM_BODY", weights)
        .Text();
}

}  // namespace asctest
