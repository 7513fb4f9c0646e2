// The ASC text reader: lines, words, blocks and the block readers. What the
// prototype makes of the parts (tree, progressive meshes, soft skins, the
// animation) is in zModelASC.cpp.
#include "engine/mesh/zFileASC.h"

#include "engine/foundation/zDataName.h"
#include "engine/foundation/zError.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/spatial/zPolygon.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

// Reads an ASC export line by line and builds materials, meshes, node transforms and per-frame
// matrices from it. NextLine is the one cursor: a block reader is entered after its opening line
// and normally reads through its closing brace, so its caller goes on behind the block. The scene
// must be read before meshes and tracks, because it fixes the frame range they filter by, and the
// material list before objects that refer to it by number. Materials gather in pendingMaterials,
// and the mirroring found in a node's transform stays in scaleSigns for its animation. The first
// refusal sets failed, which makes NextLine return false and so ends the reading loops.
int zCModelASCReader::s_lastNodeMeshBuildFlags = 0;
int zCModelASCReader::s_lastSoftSkinBuildFlags = 0;

namespace {

// Word rules of the export: T counts every tab as a word, B separates by
// blanks only, W by any white space, C makes every colon a word. Words are
// numbered from 1; a skip character only separates words, a delimiter that
// is not also skipped is a word of its own. A missing word is empty.
enum class Rule {
    // Example: a line of three tabs, "*MESH_VERTEX 0", then three numbers each behind a tab. The
    // leading tabs are words 1 to 3, the key is 4, the index 5, and the numbers are 7, 9 and 11
    // with tabs between them. The word numbers used with this rule therefore depend on how deeply
    // the line is indented.
    T,
    // Tabs stay glued to the words here, so the indentation does not shift the numbering: a key
    // with leading tabs is still word 1 and its value word 2.
    B,
    W,
    C
};

inline bool IsSkip(Rule r, char c) {
    switch (r) {
    case Rule::W: return c == ' ' || c == '\t' || c == '\r';
    default: return c == ' ';
    }
}

// Word asks IsSkip first, so the characters that really come out as one-character words are the
// tab under T and the colon under C. Blanks are listed here too but have been skipped by then.
inline bool IsDelim(Rule r, char c) {
    switch (r) {
    case Rule::T: return c == ' ' || c == '\t';
    case Rule::B: return c == ' ';
    case Rule::W: return c == ' ' || c == '\t' || c == '\r';
    case Rule::C: return c == ':';
    }
    return false;
}

// Walks the text once and counts down n at each word start. The result is a view into s, so s must
// outlive it and stay unchanged while the view is used. A NUL character ends the returned word but
// does not start a new one when it stands inside a word.
std::string_view Word(const zSTRING& s, int n, Rule r) {
    const char* d = s.data();
    const size_t size = s.size();
    bool inWord = false;
    for (size_t i = 0; i < size; ++i) {
        const char c = d[i];
        bool starts = false;
        if (c != '\0' && IsSkip(r, c)) {
            inWord = false;
        } else if (c != '\0' && IsDelim(r, c)) {
            inWord = false;
            starts = true;
        } else if (!inWord) {
            inWord = true;
            starts = true;
        }
        if (!starts || --n != 0) continue;
        if (c != '\0' && IsDelim(r, c)) return std::string_view(d + i, 1);
        size_t e = i;
        while (e < size && d[e] != '\0' && !IsSkip(r, d[e]) && !IsDelim(r, d[e])) ++e;
        return std::string_view(d + i, e - i);
    }
    return std::string_view();
}

bool Has(const zSTRING& line, const char* key) { return line.find(key) != std::string::npos; }

// Numbers of a word: the conversion stops at the word's end (a separator or
// the end of the line). Out-of-range and non-finite values are clamped or 0.
int ToInt(std::string_view word) {
    // An empty view may have a null data pointer, which strtol must not be given.
    if (word.empty()) return 0;
    const long v = std::strtol(word.data(), nullptr, 10);
    // The clamp leaves room below the int limits, so that small sums on a value from the file,
    // such as the + 1 of the frame count, do not overflow.
    return static_cast<int>(std::max(-1000000000L, std::min(v, 1000000000L)));
}
int ToInt(const zSTRING& word) { return ToInt(std::string_view(word.data(), word.size())); }

float ToFloat(std::string_view word) {
    if (word.empty()) return 0.0f;
    const float v = std::strtof(word.data(), nullptr);
    // strtof also accepts words such as "inf" and "nan" and turns overflow into infinity. Those
    // become 0 here, so they do not spread through positions and matrices.
    return std::isfinite(v) ? v : 0.0f;
}

float FloatT(const zSTRING& s, int n) { return ToFloat(Word(s, n, Rule::T)); }
int IntT(const zSTRING& s, int n) { return ToInt(Word(s, n, Rule::T)); }

// Swaps the roles of y and z and flips signs: (1, 2, 3) becomes (-1, 3, -2). Positions and
// rotation axes must both go through it, and exactly once. What ReadNodeTM stores in a node is
// already converted.
zVECTOR3 Convert(const zVECTOR3& v) { return zVECTOR3(-v.x, v.z, -v.y); }

// The text between the first and the second double quote.
zSTRING QuotedText(const zSTRING& s) {
    const size_t first = s.find('"');
    // Without a quote the whole text comes back, and without a closing quote everything behind the
    // first one.
    if (first == std::string::npos) return s;
    zSTRING rest = s.substr(first + 1);
    const size_t second = rest.find('"');
    if (second != std::string::npos) rest.erase(second);
    return rest;
}

void CutBefore(zSTRING& s, char c) {
    const size_t at = s.find(c);
    if (at != std::string::npos) s.erase(at);
}

// Zero counts as positive, so a missing or flat scale component does not produce a 0 that would
// collapse the matrix.
float Sign(float v) { return v < 0 ? -1.0f : 1.0f; }

}  // namespace

// The right-handed rotation by angle about the (normalised) axis. An axis
// without length or direction turns nothing.
zMATRIX4 zAscAxisAngle(zVECTOR3 axis, float angle) {
    const float length = axis.Length();
    // Written as a negated comparison so that a NaN length, for which every comparison is false,
    // also lands in the fallback.
    if (!(length > 1e-12f) || !std::isfinite(length)) axis = zVECTOR3(1, 0, 0), angle = 0;
    zMATRIX4 m;
    m.SetToAxisRotationRad(axis, angle);
    return m;
}

zMATRIX4 zAscScale(const zVECTOR3& s) {
    zMATRIX4 m;
    m.SetToIdentity();
    m[0][0] = s.x, m[1][1] = s.y, m[2][2] = s.z;
    return m;
}

// ---- state --------------------------------------------------------------------------

zCModelASCReader::zCModelASCReader(zCModelPrototype* p, const zSTRING& t, const zSTRING& path) : proto(p), text(t) {
    zSTRING upper = path;
    upper.MakeUpperCase();
    const size_t slash = upper.find_last_of("\\/");
    const zSTRING dir = slash == std::string::npos ? zSTRING() : zSTRING(upper.substr(0, slash + 1));
    baseName = slash == std::string::npos ? upper : zSTRING(upper.substr(slash + 1));
    const size_t dot = baseName.find_last_of('.');
    if (dot != std::string::npos) baseName.erase(dot);
    noLod = Has(dir, "NOLOD");
    fileName = path.empty() ? baseName + ".ASC" : path;
}

zCModelASCReader::~zCModelASCReader() {
    // Each entry stands for one reference held by the reader, either from creating the material or
    // from AddReference on one that was found. Adding an entry without such a reference would
    // release a material too often.
    for (zCMaterial* m : createdMaterials) m->Release();
    for (auto& entry : animated) delete entry.second;
}

zSTRING zCModelASCReader::Where() const { return zSTRING(" (") + fileName + ", line " + zSTRING(lineNumber) + ")"; }

void zCModelASCReader::Refuse(const zSTRING& message) {
    // Only the first refusal is reported, since later ones would merely be consequences of the
    // same damage.
    if (!failed) zERR_FAULT(message + Where());
    failed = true;
}

bool zCModelASCReader::RefuseTruncated() {
    // Braces outside quoted names open and close the blocks.
    int depth = 0, lineNo = 1, openedAt = 0;
    bool quoted = false;
    for (const char c : text) {
        if (c == '\n') {
            ++lineNo;
            // Quotes do not span lines. Resetting here keeps one unpaired quote from hiding the
            // braces of all later lines.
            quoted = false;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == '{') {
            if (depth++ == 0) openedAt = lineNo;
        } else if (!quoted && c == '}' && depth > 0) {
            --depth;
        }
    }
    if (depth == 0) return false;
    zERR_FAULT(zSTRING("D: MDL: ASC file damaged, it ends inside the block opened at line ") + zSTRING(openedAt) +
               ": " + fileName + ", line " + zSTRING(lineNo));
    failed = true;
    return true;
}

// Delivers the next line in upper case, without its line end, and counts it. Keys, node names and
// material names are therefore compared in upper case throughout. Once failed is set it returns
// false, so loops built on it stop without checking the flag themselves.
bool zCModelASCReader::NextLine() {
    if (failed || textPos >= text.size()) return false;
    size_t end = text.find('\n', textPos);
    if (end == std::string::npos) end = text.size();
    size_t stop = end;
    if (stop > textPos && text[stop - 1] == '\r') --stop;
    line.assign(text, textPos, stop - textPos);
    // After a last line without a newline this lies one past the text's size, hence the test with
    // >= above.
    textPos = end + 1;
    ++lineNumber;
    line.MakeUpperCase();
    return true;
}

// Expects that the line opening the block has already been read, so the depth starts at 1. It
// stops with the matching closing line as the current one, and the caller's next NextLine yields
// what follows the block.
void zCModelASCReader::SkipBlock() {
    int depth = 1;
    while (depth > 0 && NextLine()) {
        if (Has(line, "{")) ++depth;
        else if (Has(line, "}")) --depth;
    }
}

zVECTOR3 zCModelASCReader::ReadVec3() const {
    return zVECTOR3(ToFloat(Word(line, 2, Rule::W)), ToFloat(Word(line, 3, Rule::W)), ToFloat(Word(line, 4, Rule::W)));
}

// ---- scene ------------------------------------------------------------------------------

bool zCModelASCReader::ReadScene(float& frameSpeed) {
    int sceneFirst = 0, sceneLast = 0;
    while (NextLine()) {
        if (Has(line, "*SCENE_FIRSTFRAME")) sceneFirst = IntT(line, 3);
        else if (Has(line, "*SCENE_LASTFRAME")) sceneLast = IntT(line, 3);
        else if (Has(line, "*SCENE_FRAMESPEED")) frameSpeed = FloatT(line, 3);
        else if (Has(line, "*SCENE_TICKSPERFRAME")) continue;
        else if (Has(line, "*SCENE_ENVMAP")) SkipBlock();
        else if (Has(line, "}")) break;
    }
    if (failed) return false;
    // 999999 stands for an open end and is replaced by the scene's last frame. This must come
    // before the subtraction below, which would change the marker.
    if (lastFrame == 999999) lastFrame = sceneLast;
    numFrames = lastFrame - firstFrame + 1;
    firstFrame -= sceneFirst;
    lastFrame -= sceneFirst;
    // A range that begins before the scene's first frame turns negative here. It could not be
    // matched against the sample and mesh counters, which start at 0.
    if (firstFrame < 0 || lastFrame < 0) {
        Refuse("D: zModel(zCModelPrototype::ReadScene): illegal frame-range in MDS");
        return false;
    }
    return true;
}

// ---- node transform ------------------------------------------------------------------------

void zCModelASCReader::ReadNodeTM(zTModelProtoNode* node) {
    zVECTOR3 position(0, 0, 0), axis(0, 0, 0);
    float angle = 0;
    while (NextLine()) {
        if (Has(line, "*TM_ROW0") || Has(line, "*TM_ROW1") || Has(line, "*TM_ROW2")) continue;
        if (Has(line, "*TM_ROW3")) position = ReadVec3();
        else if (Has(line, "*TM_SCALEAXISANG") || Has(line, "*TM_SCALEAXIS")) continue;
        else if (Has(line, "*TM_SCALE")) scaleSigns = ReadVec3();
        else if (Has(line, "*TM_ROTAXIS")) axis = ReadVec3();
        else if (Has(line, "*TM_ROTANGLE")) angle = ToFloat(Word(line, 2, Rule::B));
        else if (Has(line, "}")) break;
    }
    // Only the mirroring of the scale survives; a zero component counts as +1.
    scaleSigns = zVECTOR3(-Sign(scaleSigns.x), Sign(scaleSigns.z), -Sign(scaleSigns.y));
    if (axis.x == 0 && axis.y == 0 && axis.z == 0) axis = zVECTOR3(1, 0, 0), angle = 0;
    axis = Convert(axis);
    zMATRIX4 m = zAscAxisAngle(axis, angle) * zAscScale(scaleSigns);
    m.SetPosition(Convert(position));
    node->trafoObjToWorld = m;
    node->rotAxis = axis;
    node->rotAngle = angle;
}

// ---- meshes -----------------------------------------------------------------------------

zCMesh* zCModelASCReader::ReadMesh(const zSTRING& nodeName, int materialIndex) {
    auto* mesh = new zCMesh;
    mesh->SetMeshName(baseName + nodeName);
    int numVerts = 0, numFaces = 0, numTVerts = 0, numTVFaces = 0;
    std::vector<zCPolyVertex*> verts;
    std::vector<zCPolygon*> faces;
    std::vector<int> faceMaterials;
    std::vector<zVECTOR2> tverts;
    while (NextLine()) {
        if (Has(line, "*MESH_NUMVERTEX")) numVerts = ToInt(Word(line, 2, Rule::B));
        else if (Has(line, "*MESH_NUMFACES")) numFaces = ToInt(Word(line, 2, Rule::B));
        else if (Has(line, "*MESH_VERTEX_LIST")) ReadVertexList(mesh, numVerts, verts);
        else if (Has(line, "*MESH_FACE_LIST")) ReadFaceList(mesh, numFaces, verts, faces, faceMaterials);
        else if (Has(line, "*MESH_NUMTVERTEX")) numTVerts = ToInt(Word(line, 2, Rule::B));
        else if (Has(line, "*MESH_NUMTVFACES")) numTVFaces = ToInt(Word(line, 2, Rule::B));
        else if (Has(line, "*MESH_TVERTLIST")) ReadTVertList(numTVerts, tverts);
        else if (Has(line, "*MESH_TFACELIST")) ReadTFaceList(numTVFaces, faces, tverts);
        else if (Has(line, "}")) break;
    }
    // Materials and planes come last, when faces and faceMaterials are complete.
    AssignMaterials(mesh, faces, faceMaterials, materialIndex);
    for (int i = 0; i < mesh->GetNumPoly(); ++i) mesh->Poly(i)->ComputePlane();
    return mesh;
}

void zCModelASCReader::ReadVertexList(zCMesh* mesh, int n, std::vector<zCPolyVertex*>& verts) {
    verts.clear();
    // A line's position in the list is the vertex index the faces refer to. The index written in
    // the line is not read.
    for (int i = 0; i < n && NextLine(); ++i) {
        if (Has(line, "}")) return;  // fewer lines than the count: the list ends here
        const zVECTOR3 p(FloatT(line, 7), FloatT(line, 9), FloatT(line, 11));
        verts.push_back(mesh->AddVertex(Convert(p)));
    }
    // Reads past entries beyond the count, up to the closing brace. Otherwise the caller would
    // take that brace for the end of the whole mesh.
    while (NextLine())
        if (Has(line, "}")) break;
}

void zCModelASCReader::ReadFaceList(zCMesh* mesh, int n, const std::vector<zCPolyVertex*>& verts,
                                    std::vector<zCPolygon*>& faces, std::vector<int>& faceMaterials) {
    faces.clear();
    faceMaterials.clear();
    const int numVerts = static_cast<int>(verts.size());
    for (int i = 0; i < n && NextLine(); ++i) {
        if (Has(line, "}")) return;
        const auto corner = [&](int n, char stop) {
            std::string_view w = Word(line, n, Rule::C);
            const size_t at = w.find(stop);
            return ToInt(at == std::string_view::npos ? w : w.substr(0, at));
        };
        // In "*MESH_FACE 0: A: 5 B: 6 C: 7" each colon is a word, so "A" is word 4, its colon 5
        // and the corner 5 is word 6. B and C follow three words apart, at 9 and 12.
        const int ia = corner(6, 'B'), ib = corner(9, 'C'), ic = corner(12, 'A');
        // The face's material id, with tabs belonging to the words.
        const int material = ToInt(Word(line, 18, Rule::B));
        if (ia < 0 || ib < 0 || ic < 0 || ia >= numVerts || ib >= numVerts || ic >= numVerts) {
            zERR_WARNING(zSTRING("D: MDL: ASC face with a corner past the vertex list skipped") + Where());
            // A null entry holds the place of the skipped face. ReadTFaceList pairs texture faces
            // with faces by list position, and faceMaterials runs parallel, so dropping the entry
            // would shift all later faces.
            faces.push_back(nullptr);
            faceMaterials.push_back(0);
            continue;
        }
        const auto at = [&](int k) { return verts[static_cast<size_t>(k)]; };
        faces.push_back(mesh->AddPoly(at(ia), at(ib), at(ic)));
        faceMaterials.push_back(material);
    }
    while (NextLine())
        if (Has(line, "}")) break;
}

void zCModelASCReader::ReadTVertList(int n, std::vector<zVECTOR2>& tverts) {
    tverts.clear();
    for (int i = 0; i < n && NextLine(); ++i) {
        if (Has(line, "}")) return;
        // The v axis is turned over: 0.25 in the file becomes 0.75 on the polygon.
        tverts.emplace_back(FloatT(line, 7), 1.0f - FloatT(line, 9));
    }
    while (NextLine())
        if (Has(line, "}")) break;
}

void zCModelASCReader::ReadTFaceList(int n, const std::vector<zCPolygon*>& faces, const std::vector<zVECTOR2>& tverts) {
    const int numT = static_cast<int>(tverts.size());
    for (int i = 0; i < n && NextLine(); ++i) {
        if (Has(line, "}")) return;
        // The line belongs to face i by its position. Lines beyond the faces, or for a face that
        // was skipped, are consumed without effect.
        if (static_cast<size_t>(i) >= faces.size() || !faces[static_cast<size_t>(i)]) continue;
        zCPolygon* poly = faces[static_cast<size_t>(i)];
        const int index[3] = {IntT(line, 7), IntT(line, 9), IntT(line, 11)};
        for (int k = 0; k < 3 && k < poly->GetNumVertices(); ++k) {
            if (index[k] < 0 || index[k] >= numT) continue;  // a bad index leaves that corner as it was
            zCPolyFeature* feature = poly->GetFeature(k);
            if (!feature) continue;
            feature->texU = tverts[static_cast<size_t>(index[k])].x;
            feature->texV = tverts[static_cast<size_t>(index[k])].y;
        }
    }
    while (NextLine())
        if (Has(line, "}")) break;
}

// Chooses the material list for one mesh. Pending materials, such as a wireframe colour read
// earlier in the object, go before the list named by materialIndex. With neither, the polygons
// keep the material they have.
void zCModelASCReader::AssignMaterials(zCMesh* mesh, const std::vector<zCPolygon*>& faces,
                                       const std::vector<int>& faceMaterials, int materialIndex) {
    (void)mesh;
    if (faces.empty()) return;
    const std::vector<zCMaterial*>* list = nullptr;
    if (!pendingMaterials.empty()) list = &pendingMaterials;
    else if (materialIndex >= 0 && static_cast<size_t>(materialIndex) < materialRefLists.size())
        list = &materialRefLists[static_cast<size_t>(materialIndex)];
    if (!list || list->empty()) return;
    for (size_t i = 0; i < faces.size(); ++i) {
        if (!faces[i]) continue;
        const int k = faceMaterials[i];
        // An id outside the list falls back to the first material: with three entries, id 5 takes
        // entry 0. An object with a single plain material thus gets it on every face, whatever ids
        // the faces carry.
        zCMaterial* material =
            k >= 0 && static_cast<size_t>(k) < list->size() ? (*list)[static_cast<size_t>(k)] : list->front();
        if (material != faces[i]->GetMaterial()) faces[i]->SetMaterial(material);
    }
}

// Reads one mesh per frame and links the frames inside the range into a chain that begins at the
// node's visual. Frames are numbered by the order of their "*MESH" blocks from 0, which fits the
// range as ReadScene rebased it. A visual the node had before is released first.
void zCModelASCReader::ReadMeshAnimation(Object& object) {
    zTModelProtoNode* node = object.node;
    zReleaseNodeVisual(node);
    int frame = -1;
    zCVisual* tail = nullptr;
    while (NextLine()) {
        if (Has(line, "}")) break;
        if (!Has(line, "*MESH")) continue;
        ++frame;
        if (frame < firstFrame || frame > lastFrame) {
            SkipBlock();
            continue;
        }
        zCMesh* mesh = ReadMesh(object.nodeName, object.materialIndex);
        if (!node->visual) {
            node->SetVisual(mesh);
            // The node now holds the first frame, so the creation reference from ReadMesh is given
            // up. Later frames keep theirs for the chain, and zReleaseVisualChain gives it back.
            mesh->Release();
        } else {
            tail->AddLodVisual(mesh);  // the chain keeps the creation reference
        }
        tail = mesh;
    }
}

void zReleaseVisualChain(zCVisual* head) {
    if (!head) return;
    // The chain is only released with its last holder: a head that lives on
    // keeps its frames.
    if (head->GetRefCtr() == 1) {
        std::vector<zCVisual*> chain;
        // The members are collected before any is released, because a released visual can no
        // longer be asked for its successor. The test against the head and the upper bound end the
        // walk if the chain loops.
        for (zCVisual* v = head->GetNextLodVisual(); v && v != head && chain.size() < 1000000;
             v = v->GetNextLodVisual())
            chain.push_back(v);
        for (zCVisual* c : chain) c->Release();
    }
    head->Release();
}

void zReleaseNodeVisual(zTModelProtoNode* node) {
    if (!node || !node->visual) return;
    zCVisual* visual = node->visual;
    // Cleared before the release, so the node does not point to a visual that may already be gone.
    node->visual = nullptr;
    zReleaseVisualChain(visual);
}

// ---- animation tracks ---------------------------------------------------------------------

std::unique_ptr<std::vector<zMATRIX4>> zCModelASCReader::ReadAni(zTModelProtoNode* node) {
    const size_t count = static_cast<size_t>(std::max(numFrames, 0));
    // frameBudget is shared by all animations of the load. Each takes its frame count from it
    // before memory is reserved, so many nodes with long ranges cannot add up without limit.
    if (numFrames > 32767 || frameBudget < count) {
        Refuse(zSTRING("D: MDL: ASC animation has more frames than it can hold: ") + baseName);
        return nullptr;
    }
    frameBudget -= count;
    auto frames = std::make_unique<std::vector<zMATRIX4>>(count, zMATRIX4::Identity);
    std::vector<zMATRIX4> positions(count, zMATRIX4::Identity), rotations(count, zMATRIX4::Identity);
    int tracks = 0;
    bool hasPos = false, hasRot = false;
    while (NextLine()) {
        if (Has(line, "*CONTROL_POS_TRACK")) {
            ReadTrack(positions, false);
            ++tracks, hasPos = true;
        } else if (Has(line, "*CONTROL_ROT_TRACK")) {
            ReadTrack(rotations, true);
            // The specific track keys must be tested before the general "*CONTROL_" branch below,
            // which would skip their blocks.
            ++tracks, hasRot = true;
        } else if (Has(line, "*CONTROL_") || Has(line, "{")) {
            SkipBlock();
        } else if (Has(line, "}")) {
            break;
        }
    }
    if (tracks == 0 || !node || failed) return nullptr;
    const zMATRIX4 scale = zAscScale(scaleSigns);
    zMATRIX4 restRotation = zAscAxisAngle(node->rotAxis, node->rotAngle);
    for (size_t f = 0; f < count; ++f) {
        zMATRIX4 t;
        t.SetToIdentity();
        // Without a position track the node stays at its rest position in every frame. The
        // rotation below falls back to the rest rotation in the same way.
        t.SetPosition(hasPos ? positions[f].GetPosition() : node->trafoObjToWorld.GetPosition());
        zMATRIX4 r = hasRot ? rotations[f] : restRotation;
        // Same order of factors as in ReadNodeTM, so a frame with the rest values gives the rest
        // matrix.
        r.SetPosition(zVECTOR3(0, 0, 0));
        (*frames)[f] = (t * r) * scale;
    }
    return frames;
}

void zCModelASCReader::ReadTrack(std::vector<zMATRIX4>& frames, bool rotation) {
    size_t next = 0;
    for (int i = 0; NextLine(); ++i) {
        if (Has(line, "}")) break;
        if (i < firstFrame || i > lastFrame || next >= frames.size()) continue;
        zMATRIX4& m = frames[next++];
        const zVECTOR3 v(FloatT(line, 7), FloatT(line, 9), FloatT(line, 11));
        if (!rotation) {
            m.SetPosition(Convert(v));
            continue;
        }
        float angle = FloatT(line, 13);
        zVECTOR3 axis = v;
        if (axis.x == 0 && axis.y == 0 && axis.z == 0) axis = zVECTOR3(1, 0, 0), angle = 0;
        const zVECTOR3 keep = m.GetPosition();
        m = zAscAxisAngle(Convert(axis), angle);
        m.SetPosition(keep);
    }
}

// ---- materials ------------------------------------------------------------------------------

zCMaterial* zCModelASCReader::NewMaterial(const zSTRING& name) {
    auto* material = name.empty() ? new zCMaterial : new zCMaterial(name);
    createdMaterials.push_back(material);
    return material;
}

// Makes one list per top-level material, in file order, so that the number of "*MATERIAL_REF" can
// serve as an index. A plain material gives a list of one, a multi-material a list of its
// sub-materials.
void zCModelASCReader::ReadMaterialList() {
    materialRefLists.clear();
    while (NextLine()) {
        if (Has(line, "*MATERIAL_COUNT")) {
            const int n = ToInt(Word(line, 2, Rule::W));
            // Capacity only: bounded by the text that is left.
            if (n > 0) materialRefLists.reserve(std::min<size_t>(static_cast<size_t>(n), text.size() - textPos));
        } else if (Has(line, "*MATERIAL")) {
            pendingMaterials.clear();
            ReadMaterial(0);
            // Stored even when nothing was collected, since leaving out an empty list would
            // renumber the materials behind it.
            materialRefLists.push_back(pendingMaterials);
            pendingMaterials.clear();
        } else if (Has(line, "}")) {
            break;
        }
    }
}

// Reads one material and appends it to pendingMaterials once its block is done. Sub-materials are
// read by recursion and appended in file order, which is the order the face ids count in. The
// multi-material itself is not appended.
void zCModelASCReader::ReadMaterial(int depth) {
    if (depth > 16) {
        // Sub-materials nest only one level in the export.
        SkipBlock();
        return;
    }
    zCMaterial* material = nullptr;
    bool created = false, multi = false;
    zVECTOR3 diffuse(0, 0, 0);
    while (NextLine()) {
        if (Has(line, "*MATERIAL_NAME")) {
            zSTRING name = baseName + "-" + QuotedText(line);
            if (zCMaterial* found = zCMaterial::FindByName(name)) {
                // Held for the load: replacing meshes may drop its last user.
                found->AddReference();
                createdMaterials.push_back(found);
                material = found;
                created = false;
                multi = false;
                // A material already known by this name is used as it stands. The rest of the
                // block is skipped, so the file changes neither its colour nor its texture.
                SkipBlock();
                break;
            }
            material = NewMaterial(name);
            created = true;
            multi = false;
        } else if (Has(line, "*MATERIAL_DIFFUSE")) {
            diffuse = ReadVec3();
        } else if (Has(line, "*MAP_DIFFUSE")) {
            // Within a multi-material the map block is still read to its end, but its values go
            // nowhere.
            ReadMap(multi ? nullptr : material);
        } else if (Has(line, "*MAP_")) {
            SkipBlock();
        } else if (Has(line, "*NUMSUBMTLS")) {
            // A multi-material is only the list of its sub-materials.
            multi = true;
            material = nullptr;
        } else if (Has(line, "*SUBMATERIAL")) {
            ReadMaterial(depth + 1);
        } else if (Has(line, "{")) {
            SkipBlock();
        } else if (Has(line, "}")) {
            break;
        }
    }
    if (!material || multi || failed) return;
    if (created) {
        // Starts from the present colour so that alpha keeps its value while the three channels
        // are replaced.
        zRGBA colour = material->GetColor();
        const auto channel = [](float v) {
            const float c = v * 255.0f;
            // Clamps and then cuts off the fraction: 0.5 gives 127.5 and becomes 127, and anything
            // from 1.0 up becomes 255.
            return static_cast<uint8_t>(c <= 0 ? 0 : c >= 255 ? 255 : static_cast<int>(c));
        };
        colour.r = channel(diffuse.x), colour.g = channel(diffuse.y), colour.b = channel(diffuse.z);
        material->SetColor(colour);
    }
    if (material->GetObjectName().empty()) {
        Refuse("D: zModel(): material without name !");
        return;
    }
    pendingMaterials.push_back(material);
    material->SetFlag(zCMaterial::FLAG_SMOOTH, true);
}

// Reads a map block to its end and applies what it finds to the material, if there is one.
void zCModelASCReader::ReadMap(zCMaterial* material) {
    while (NextLine()) {
        // Must precede the "*BITMAP" test, which would match this key too and take its line for
        // the texture name.
        if (Has(line, "*BITMAP_FILTER")) continue;
        if (Has(line, "*BITMAP")) {
            zSTRING file = QuotedText(line);
            // Only the file name is kept, since the directory in the export belongs to the machine
            // it was made on.
            const size_t slash = file.find_last_of("\\/:");
            if (slash != std::string::npos) file.erase(0, slash + 1);
            if (!material || file.empty()) continue;
            if (!zIsNameBelowRoot(file)) {
                zERR_FAULT(zSTRING("D: MDL: refused texture name in ASC: ") + file + Where());
                continue;
            }
            material->SetTextureName(file);
        } else if (Has(line, "*MAP_REFLECT")) {
            const float amount = ToFloat(Word(line, 2, Rule::W));
            if (material && amount != 0) {
                material->SetFlag(zCMaterial::FLAG_ENV_MAPPING, true);
                material->environmentalMappingStrength = amount;
            }
        } else if (Has(line, "}")) {
            break;
        }
    }
}

// Gives an object without pending materials an unnamed one in its wireframe colour. The current
// line must still be the "*WIREFRAME_COLOR" line, as the channels are taken from its words 3, 5
// and 7.
void zCModelASCReader::CreateWireframeMaterial() {
    zCMaterial* material = NewMaterial(zSTRING());
    const auto channel = [](float v) {
        const float c = v * 255.0f;
        return static_cast<uint8_t>(c <= 0 ? 0 : c >= 255 ? 255 : static_cast<int>(c));
    };
    zRGBA colour = material->GetColor();
    colour.r = channel(FloatT(line, 3));
    colour.g = channel(FloatT(line, 5));
    colour.b = channel(FloatT(line, 7));
    material->SetColor(colour);
    pendingMaterials.push_back(material);
}

// ---- objects ----------------------------------------------------------------------------------

void zCModelASCReader::NodeNameRules(Object& object) {
    zSTRING name = QuotedText(line);
    zSTRING attribute;
    const size_t q1 = name.find('\'');
    if (q1 != std::string::npos) {
        const size_t q2 = name.find('\'', q1 + 1);
        if (q2 != std::string::npos) attribute = name.substr(q1 + 1, q2 - q1 - 1);
        name.erase(q1);
    }
    name.StripTrailing(' ');
    object.nodeName = name;

    if (zCModelMeshTree* entry = proto->FindMeshTreeNode(name); entry && entry->data) {
        // When the tree itself is being loaded, a known name means a duplicate. In other loads it
        // is the expected case, and the object then works on the prototype's own node.
        if (loadFlags & zASC_LOAD_TREE) {
            Refuse(zSTRING("D: zModelProto(zModelProto::ReadGeom): Same node-name used several times: ") + name);
            object.skipNode = true;
            return;
        }
        // Only a node created here may be deleted. One taken from the tree belongs to the
        // prototype, and nodeIsNew tells the two apart.
        if (object.node && object.nodeIsNew) delete object.node;  // a second name line
        object.node = entry->data;
        object.nodeIsNew = false;
        if (entry->parent && entry->parent->data) {
            object.parentEntry = entry->parent;
            object.parentName = entry->parent->data->nodeName;
        }
    } else {
        if (!object.node || !object.nodeIsNew) {
            object.node = new zTModelProtoNode;
            object.nodeIsNew = true;
        }
        object.node->nodeName = name;
    }

    // The first matching rule wins, and the mark may stand anywhere in the name. BIP01 nodes give
    // transforms and animation but no mesh, ZM_ nodes a mesh but no animation track, ZS_ nodes no
    // mesh, and other names are skipped.
    if (Has(name, "BIP01")) {
        object.skipMesh = true;
        if (Has(name, " FOOTSTEPS") || Has(name, "SCHRITTE")) object.skipNode = true;
    } else if (Has(name, "ZM_")) {
        if (!attribute.empty() && attribute[0] == '1') object.skipNode = true;
        object.skipAni = true;
        if (object.skipMesh) object.skipNode = true;
    } else if (Has(name, "ZS_")) {
        object.skipMesh = true;
    } else {
        object.skipNode = true;
    }
    // A load of animations alone does not extend the model, so nodes the prototype does not know
    // are passed over.
    if (object.nodeIsNew && !(loadFlags & (zASC_LOAD_MESH | zASC_LOAD_TREE))) object.skipNode = true;
}

// Reads one object block and dispatches its sub-blocks. The name must come first, since it
// supplies the node, and the parent must come before "*NODE_TM", where the local transform is
// derived from it. Mesh keys with a suffix are tested before plain "*MESH", which would match them
// too.
void zCModelASCReader::ReadGeomobj(Object& object) {
    object.skipMesh = !(loadFlags & zASC_LOAD_MESH);
    object.skipAni = !(loadFlags & zASC_LOAD_ANI);
    pendingMaterials.clear();
    while (NextLine()) {
        if (Has(line, "*NODE_NAME")) {
            NodeNameRules(object);
            if (object.skipNode) {
                // The rest of the object is consumed, so the caller continues with the next
                // object.
                SkipBlock();
                return;
            }
        } else if (Has(line, "*NODE_PARENT")) {
            zSTRING parent = QuotedText(line);
            CutBefore(parent, '\'');
            parent.StripTrailing(' ');
            object.parentName = parent;
            object.parentEntry = proto->FindMeshTreeNode(parent);
            if (object.parentEntry && !object.parentEntry->data) object.parentEntry = nullptr;
        } else if (Has(line, "*NODE_TM")) {
            if (!object.node) {
                Refuse("D: MDL: no mnode !!!");
                return;
            }
            zTModelProtoNode* node = object.node;
            ReadNodeTM(node);
            if (object.parentEntry && object.parentEntry->data) {
                // The world matrix is expressed relative to the parent. With an unrotated parent
                // at height 100 and the child at 150, the local translation is 50 along y.
                node->trafo = object.parentEntry->data->trafoObjToWorld.InverseRigid() * node->trafoObjToWorld;
            } else {
                node->trafo = node->trafoObjToWorld;
                // A node without a known parent counts as root: its position moves to the
                // prototype, and its local transform keeps only the rotation and mirroring.
                proto->rootNodeTrans = node->trafoObjToWorld.GetPosition();
                node->trafo.SetPosition(zVECTOR3(0, 0, 0));
            }
            const zVECTOR3 t = node->trafo.GetPosition();
            node->translation[0] = t.x, node->translation[1] = t.y, node->translation[2] = t.z;
        } else if (Has(line, "*MESH_ANIMATION")) {
            if (object.skipMesh || !object.node) SkipBlock();
            else ReadMeshAnimation(object);
        } else if (Has(line, "*MESH_SOFTSKIN")) {
            if (object.skipMesh || !object.node) {
                SkipBlock();
                continue;
            }
            zCMesh* mesh = ReadMesh(object.nodeName, object.materialIndex);
            zReleaseNodeVisual(object.node);
            object.node->SetVisual(mesh);
            mesh->Release();
            object.softSkin = true;
        } else if (Has(line, "*MESH")) {
            if (object.skipMesh || !object.node) {
                SkipBlock();
                continue;
            }
            zCMesh* mesh = ReadMesh(object.nodeName, object.materialIndex);
            zReleaseNodeVisual(object.node);
            object.node->SetVisual(mesh);
            mesh->Release();
        } else if (Has(line, "*WIREFRAME_COLOR")) {
            if (pendingMaterials.empty()) CreateWireframeMaterial();
        } else if (Has(line, "*TM_ANIMATION")) {
            if (object.skipAni) SkipBlock();
            else object.frames = ReadAni(object.node);
        } else if (Has(line, "*MATERIAL_REF")) {
            object.materialIndex = ToInt(Word(line, 2, Rule::W));
        } else if (Has(line, "*IK_JOINT") || Has(line, "{")) {
            // Unknown blocks are skipped as a whole. Otherwise their closing brace would be taken
            // for the end of the object.
            SkipBlock();
        } else if (Has(line, "}")) {
            return;
        }
    }
}

// ---- soft-skin weights -------------------------------------------------------------------------

zCMesh* zCModelASCReader::ReadSoftSkinVertList(std::vector<VertexWeights>& weights) {
    weights.clear();
    zCMesh* mesh = nullptr;
    if (!NextLine()) return nullptr;
    zSTRING name = line;
    name.StripTrailing(' ');
    name.StripLeading('\t');
    name = baseName + name;
    auto& list = proto->sourceVisuals;
    for (size_t k = 0; k < list.size(); ++k) {
        auto* candidate = dynamic_cast<zCMesh*>(list[k]);
        if (candidate && candidate->GetMeshName() == name) {
            mesh = candidate;
            // The last entry fills the gap, so the order of sourceVisuals is not kept. The mesh
            // leaves the list and is handed to the caller.
            list[k] = list.back();
            list.pop_back();
            break;
        }
    }
    if (!mesh) {
        zERR_WARNING(zSTRING("D: MDL: ASC weights of an unknown soft-skin mesh skipped: ") + name + Where());
        SkipBlock();
        return nullptr;
    }
    if (!NextLine()) return mesh;
    int n = ToInt(line);
    n = std::max(0, std::min(n, mesh->GetNumVert()));
    // Sized by the mesh and not by the count in the file. Vertices without a line keep empty
    // lists.
    weights.resize(static_cast<size_t>(mesh->GetNumVert()));
    for (int i = 0; i < n && NextLine(); ++i) {
        if (Has(line, "}")) return mesh;
        VertexWeights& out = weights[static_cast<size_t>(i)];
        // The count is the line's first run of characters (a leading tab gives 0).
        int k = !line.empty() && line[0] == '\t' ? 0 : ToInt(line);
        k = std::max(0, std::min(k, 16));
        zSTRING rest = line;
        const auto cutPastQuote = [](zSTRING& s) {
            const size_t q = s.find('"');
            if (q == std::string::npos) s.clear();
            else s.erase(0, q + 1);
        };
        // From here rest begins with a node name. For a tab-separated line with 2, "A", 0.7, "B",
        // 0.3 it starts at A, and its second tab word is 0.7. The two cuts in the loop pass A's
        // closing quote and B's opening quote, so the next round starts at B. When no quote is
        // left, rest becomes empty and the loop ends.
        cutPastQuote(rest);
        const zVECTOR3 position = mesh->Vertex(i)->position;
        for (int w = 0; w < k && !rest.empty(); ++w) {
            const float weight = ToFloat(rest.GetWord(2, zSTRING("\t"), zSTRING("\t")));
            zSTRING nodeName = rest;
            CutBefore(nodeName, '"');
            cutPastQuote(rest);
            cutPastQuote(rest);
            int index = 0;
            for (size_t j = 0; j < proto->nodeList.size(); ++j)
                if (proto->nodeList[j]->nodeName == nodeName) {
                    index = static_cast<int>(j);
                    break;
                }
            if (index >= 256) {
                Refuse("D: zModelProto(zCModelPrototype::ReadSoftSkinVertList): model has more than 256 nodes");
                return mesh;
            }
            const zMATRIX4 toNode = static_cast<size_t>(index) < proto->nodeList.size()
                                        ? proto->nodeList[static_cast<size_t>(index)]->trafoObjToWorld.InverseRigid()
                                        : zMATRIX4::Identity;
            out.weights.push_back(weight);
            out.nodes.push_back(index);
            // The vertex is carried from world space into the node's space, so that the node's
            // later movement can be applied to it directly.
            out.positions.push_back(toNode * position);
        }
        // Trim: the first small weight after the first ends the list, at most
        // three are kept, and a cut list is renormalised.
        size_t kept = out.weights.size();
        bool cut = false;
        for (size_t p = 1; p < out.weights.size(); ++p)
            if (out.weights[p] <= 0.01f) {
                // The small weight itself is still kept, as p + 1 includes it.
                kept = p + 1;
                cut = true;
                break;
            }
        if (kept > 3) kept = 3, cut = true;
        if (cut) {
            out.weights.resize(kept), out.nodes.resize(kept), out.positions.resize(kept);
            float sum = 0;
            for (float w : out.weights) sum += w;
            const float rest = 1.0f - sum;
            // The missing part is shared out evenly, not in proportion. Of 0.5, 0.3, 0.1 and 0.1
            // the first three stay, 0.1 is missing, and they become about 0.533, 0.333 and 0.133.
            // A sum of 1 or more is left alone.
            if (rest > 0)
                for (float& w : out.weights) w += rest / static_cast<float>(kept);
        }
    }
    while (NextLine())
        if (Has(line, "}")) break;
    return mesh;
}
