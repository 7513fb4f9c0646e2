// Morph mesh prototypes from their files: the compiled chunk file (".MMB":
// 0xE000 start, 0xE020 version and name followed by the reference mesh's
// chunks and its raw rest positions, 0xE010 source stamps, 0xE030 the
// animations) and the morph script (".MMS") that names the ASC files of the
// reference and of every animation.
#include "engine/foundation/zDataName.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/mesh/zFileASC.h"
#include "engine/mesh/zMesh.h"
#include "engine/mesh/zModelChunk.h"
#include "engine/mesh/zModelProto.h"
#include "engine/mesh/zMorphMesh.h"
#include "engine/mesh/zProgMesh.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

// LoadMMB acts on the header, source and animation ids. The start chunk, or an id it does not
// know, is passed over by EndChunk at the foot of its loop.
enum : uint16_t {
    kChunkStart = 0xE000,
    kChunkSources = 0xE010,
    kChunkHeader = 0xE020,
    kChunkAnis = 0xE030,
};

// Raise this whenever the order or size of anything SaveMMB or WriteAni writes changes. LoadMMB
// accepts only an equal number, and on a mismatch LoadByName falls back to the script.
constexpr uint32_t kMmbVersion = 3;
// Tested per axis in GenerateMorphAni: an offset of 0.0009 on all three axes still counts as
// resting, while 0.001 on one axis counts as moved.
constexpr float kVertexEpsilon = 0.001f;
// Builder flags of the reference mesh: no triangle planes, smoothed normals,
// no cleanup, subdivision edges.
constexpr int kRefBuildFlags = zCProgMeshBuild::NO_PLANES | zCProgMeshBuild::SMOOTH_ALL | zCProgMeshBuild::NO_CLEANUP |
                               zCProgMeshBuild::SUBDIV_EDGES;

zSTRING DirText(int index) { return zoptions ? zoptions->GetDirectoryText(index) : zSTRING(); }

// The upper-case name without directory and extension.
zSTRING BaseName(const zSTRING& name) {
    // The directory goes first so that a dot in it cannot be taken for the extension: "a.b/face"
    // gives "FACE". Only the last dot cuts, so "Face.v2.mms" gives "FACE.V2".
    zSTRING base = name;
    const size_t slash = base.find_last_of("\\/");
    if (slash != std::string::npos) base = base.substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos) base = base.substr(0, dot);
    return base.Upper();
}

// The text between the first two double quotes (empty without them).
zSTRING Quoted(const std::string& text) {
    const size_t a = text.find('"');
    if (a == std::string::npos) return zSTRING();
    const size_t b = text.find('"', a + 1);
    if (b == std::string::npos) return zSTRING();
    return zSTRING(text.substr(a + 1, b - a - 1));
}

// Line feeds are not separators here because ParseMorphScript has already cut the text into lines.
// Quotes are not honoured, so a quoted name in an animation line must be free of blanks, or the
// arguments behind it shift by one.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
        const size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r') ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

// Both conversions read a leading number and ignore what follows; text without a number gives 0
// rather than an error.
int ToInt(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }
float ToFloat(const std::string& text) { return std::strtof(text.c_str(), nullptr); }

// Releases every mesh of a chain of frame meshes.
void ReleaseChain(zCMesh* first) {
    // The meshes are collected before the first Release, because a mesh that goes with its last
    // reference would take the link to the next frame with it.
    std::vector<zCMesh*> meshes;
    for (zCVisual* v = first; v; v = v->GetNextLodVisual()) {
        auto* mesh = dynamic_cast<zCMesh*>(v);
        if (!mesh) break;
        meshes.push_back(mesh);
    }
    for (zCMesh* mesh : meshes) mesh->Release();
}

// ReadAni must read the same fields in the same order. The ASC name is not part of the record;
// SaveMMB puts it into the source chunk.
void WriteAni(zCChunkWriter& w, const zTMorphAnimation& ani) {
    w.Line(ani.aniName);
    w.F32(ani.blendInSpeed);
    w.F32(ani.blendOutSpeed);
    w.F32(ani.holdTime);
    w.I32(ani.layer);
    w.F32(ani.speed);
    w.U8(ani.flags);
    w.I32(ani.numVerts);
    w.I32(ani.numFrames);
    for (int i = 0; i < ani.numVerts; ++i) w.I32(ani.vertIndexList[static_cast<size_t>(i)]);
    for (const zVECTOR3& v : ani.vertPosList) w.F32(v.x), w.F32(v.y), w.F32(v.z);
}

// One animation record; null when it does not fit the chunk or its sizes
// make no sense (the reason in 'why').
std::unique_ptr<zTMorphAnimation> ReadAni(zCModelByteReader& r, const char*& why) {
    auto ani = std::make_unique<zTMorphAnimation>();
    ani->aniName = r.Line();
    ani->blendInSpeed = r.F32();
    ani->blendOutSpeed = r.F32();
    ani->holdTime = r.F32();
    ani->layer = r.I32();
    ani->speed = r.F32();
    ani->flags = r.U8();
    ani->numVerts = r.I32();
    ani->numFrames = r.I32();
    // One test covers all the reads above, before the two counts are used for anything.
    if (r.failed) {
        why = "animation cut short";
        return nullptr;
    }
    // A NaN makes every ordered comparison false, so it is refused here. Infinite blend speeds and
    // hold times pass; only the frame speed must be finite.
    if (std::isnan(ani->blendInSpeed) || std::isnan(ani->blendOutSpeed) || std::isnan(ani->holdTime) ||
        !std::isfinite(ani->speed)) {
        why = "animation timing not a number";
        return nullptr;
    }
    // An animation that moves no vertex is valid, but it needs at least one frame.
    if (ani->numVerts < 0 || ani->numFrames < 1) {
        why = "animation sizes";
        return nullptr;
    }
    const size_t verts = static_cast<size_t>(ani->numVerts);
    const size_t frames = static_cast<size_t>(ani->numFrames);
    // The counts are held against the bytes left before anything is allocated, by division so that
    // no product can overflow. With 640 bytes left and 10 vertices, the indices take 40 and (640 -
    // 40) / 12 / 10 allows 5 frames; a count of 6 is refused. The first test keeps the subtraction
    // from wrapping, and verts > 0 keeps the division from dividing by zero.
    if (verts > r.Left() / 4 || (verts > 0 && frames > (r.Left() - verts * 4) / 12 / verts)) {
        why = "animation larger than its chunk";
        return nullptr;
    }
    ani->vertIndexList.resize(verts);
    for (int& index : ani->vertIndexList) index = r.I32();
    ani->vertPosList.resize(verts * frames);
    for (zVECTOR3& v : ani->vertPosList) v.x = r.F32(), v.y = r.F32(), v.z = r.F32();
    if (r.failed) {
        why = "animation cut short";
        return nullptr;
    }
    return ani;
}

}  // namespace

zCMorphMeshProto::AnimatedMeshLoader zCMorphMeshProto::s_animatedMeshLoader = nullptr;

// ---------------------------------------------------------------------------
// Loading by name

zCMorphMeshProto* zCMorphMeshProto::LoadByName(const zSTRING& name) {
    const zSTRING base = BaseName(name);
    if (base.empty()) return nullptr;
    // A loaded prototype is found by its base name alone, so the directory in the given name plays
    // no part and no file is touched.
    for (zCMorphMeshProto* p = s_first; p; p = p->next)
        if (p->morphProtoName == base) {
            p->AddReference();
            return p;
        }
    if (!zIsNameBelowRoot(name)) {
        zERR_FAULT(zSTRING("D: MORPH: refused morph mesh name: ") + name);
        return nullptr;
    }
    // The new prototype starts with a count of 1, and that reference is the one handed to the
    // caller.
    auto* proto = new zCMorphMeshProto;
    // A failed LoadMMB leaves the prototype as it was, so the script below starts from an empty
    // one.
    if (proto->LoadMMB(base + ".MMB")) return proto;
    if (!proto->LoadmorphScript(base + ".MMS")) {
        // Drops the only reference, which destroys the half-built prototype.
        proto->DropReference();
        return nullptr;
    }
    // A failed write only warns; the prototype built from the script is returned all the same.
    proto->SaveMMB(base + ".MMB");
    return proto;
}

// ---------------------------------------------------------------------------
// Compiled file

bool zCMorphMeshProto::LoadMMB(const zSTRING& fileName) {
    zCModelFileBytes bytes;
    if (!zModelReadCompiledFile(DIR_COMPILED_ANIMS, fileName, bytes)) return false;
    if (LoadMMB(bytes.data(), bytes.size())) return true;
    zERR_WARNING(zSTRING("D: MORPH: compiled morph mesh not used: ") + fileName);
    return false;
}

bool zCMorphMeshProto::LoadMMB(const uint8_t* data, size_t size) {
    // Everything is read into locals and moved into the members only after the last check, so a
    // refusal midway leaves the prototype unchanged.
    zCModelByteReader r(data, size);
    zSTRING name;
    zCProgMeshProto* mesh = nullptr;
    std::vector<zVECTOR3> positions;
    std::vector<std::unique_ptr<zTMorphAnimation>> anis;
    const char* why = nullptr;  // damage
    bool outdated = false;

    uint16_t id = 0;
    size_t end = 0;
    while (!why && !outdated && !r.AtEnd()) {
        if (!r.NextChunk(id, end)) {
            why = "chunk header";
            break;
        }
        if (id == kChunkHeader) {
            // The version is tested before the rest of the chunk, since another version may lay
            // out what follows differently.
            const uint32_t version = r.U32();
            if (r.failed) {
                why = "header cut short";
                break;
            }
            if (version != kMmbVersion) {
                zERR_WARNING(zSTRING("D: MORPH: compiled morph mesh of another version: ") +
                             zSTRING(static_cast<int>(version)));
                outdated = true;
                break;
            }
            name = r.Line();
            if (r.failed) {
                why = "header cut short";
                break;
            }
            // The mesh's own chunks come after the header chunk, not inside it, so the header is
            // closed before LoadMRM reads on.
            r.EndChunk(end);
            // Should a second header chunk appear, the later mesh replaces the earlier one, whose
            // reference is given back here.
            if (mesh) mesh->Release();
            mesh = new zCProgMeshProto;
            if (!mesh->LoadMRM(r)) {
                // The mesh reader reports its own damage.
                mesh->Release();
                // Cleared so that the common exit does not release the mesh again. Setting
                // outdated instead of a reason ends the loop without a second Fault.
                mesh = nullptr;
                outdated = true;
                break;
            }
            // The rest positions are raw data outside any chunk, so the read limit is widened from
            // the last chunk to the whole buffer.
            r.end = r.size;
            // The file stores no count of its own for the rest positions; it follows from the mesh
            // just read. 100 positions need 1200 bytes, which is checked before the resize.
            const size_t count = static_cast<size_t>(std::max(mesh->positions.num, 0));
            if (r.failed || count > r.Left() / 12) {
                why = "rest positions cut short";
                break;
            }
            positions.resize(count);
            for (zVECTOR3& p : positions) p.x = r.F32(), p.y = r.F32(), p.z = r.F32();
            // Skips EndChunk, because 'end' still holds the end of the header chunk, far behind
            // the reader. The next chunk header follows the positions directly.
            continue;
        }
        // With automatic conversion off, the stamps are not looked at and the chunk is skipped
        // like an unknown one.
        if (id == kChunkSources && zCModelPrototype::s_autoConvertData) {
            const uint16_t count = r.U16();
            for (int i = 0; i < count && !r.failed; ++i) {
                const zTFileTime stamp = r.Time();
                const zSTRING source = r.Line();
                // Entries with an empty name do not count; SaveMMB writes such entries for
                // animations without an ASC name.
                if (!r.failed && !source.empty() && zIsNameBelowRoot(source) &&
                    !zCModelPrototype::CheckSourceTimeStamp(stamp, source))
                    outdated = true;
            }
            if (r.failed) why = "source list cut short";
        } else if (id == kChunkAnis) {
            const uint16_t count = r.U16();
            anis.clear();
            for (int i = 0; i < count && !why; ++i) {
                // ReadAni gives a reason with every null it returns, so the loop stops at the
                // first bad record.
                std::unique_ptr<zTMorphAnimation> ani = ReadAni(r, why);
                if (ani) anis.push_back(std::move(ani));
            }
            // Also catches a list whose count itself could not be read.
            if (!why && r.failed) why = "animation list cut short";
        }
        r.EndChunk(end);
    }
    if (!why && !outdated && !mesh) why = "no reference mesh";
    // Every moved vertex names a rest position; a reference shape covers
    // the positions from the first on.
    for (size_t i = 0; !why && !outdated && i < anis.size(); ++i)
        for (const int index : anis[i]->vertIndexList)
            if (index < 0 || static_cast<size_t>(index) >= positions.size()) {
                why = "animation vertex outside the reference mesh";
                break;
            }
    if (why || outdated) {
        // An outdated file ends here without a Fault, since it is an ordinary reason to go back to
        // the script. The animations read so far are freed by their unique_ptr.
        if (why) zERR_FAULT(zSTRING("D: MORPH: damaged compiled morph mesh: ") + why);
        if (mesh) mesh->Release();
        return false;
    }

    // The name comes from the header chunk, not from the file's name, and LoadByName's search for
    // loaded prototypes compares against it.
    morphProtoName = name;
    if (morphRefMesh) morphRefMesh->Release();
    // The reference from creating the mesh passes to the member, so there is no AddReference here.
    morphRefMesh = mesh;
    morphRefPositions = std::move(positions);
    alphaTest = mesh->alphaTest;
    // The entries of a playing zCMorphMesh point straight at these animations, so load into a
    // prototype only while no instance uses its animations.
    for (zTMorphAnimation* ani : aniList) delete ani;
    aniList.clear();
    for (auto& ani : anis) {
        // Without an ASC name, saving these animations again writes empty source names, which the
        // source check passes over.
        ani->ascName.clear();
        aniList.push_back(ani.release());
    }
    return true;
}

void zCMorphMeshProto::SaveMMB(std::vector<uint8_t>& out) const {
    zCChunkWriter w(out);
    w.StartChunk(kChunkStart);
    w.StartChunk(kChunkHeader);
    w.U32(kMmbVersion);
    w.Line(morphProtoName);
    if (morphRefMesh) morphRefMesh->SaveMRM(w);
    // Closed before the positions are written, so that they stand outside the chunks where LoadMMB
    // expects them.
    w.EndChunk();
    // Must be the mesh's own position count, because LoadMMB takes the number of raw positions
    // from the mesh it has read.
    const int count = morphRefMesh ? morphRefMesh->positions.num : 0;
    for (int i = 0; i < count; ++i) {
        // The rest copy is preferred to the mesh's positions, which drawing may have morphed; the
        // mesh only fills in where the copy is shorter.
        const zVECTOR3 p = static_cast<size_t>(i) < morphRefPositions.size() ? morphRefPositions[static_cast<size_t>(i)]
                                                                             : morphRefMesh->positions[i];
        w.F32(p.x), w.F32(p.y), w.F32(p.z);
    }

    w.StartChunk(kChunkSources);
    // The count is a 16-bit field here and in the animation chunk, so a prototype must not hold
    // more than 65535 animations.
    w.U16(static_cast<uint16_t>(aniList.size()));
    for (const zTMorphAnimation* ani : aniList) {
        // An animation without an ASC name still writes an entry, with a default stamp, so that
        // the list matches the count above.
        zTFileTime stamp;
        if (!ani->ascName.empty()) zCModelPrototype::FindSourceTime(ani->ascName, stamp);
        w.Time(stamp);
        w.Line(ani->ascName);
    }

    w.StartChunk(kChunkAnis);
    w.U16(static_cast<uint16_t>(aniList.size()));
    for (const zTMorphAnimation* ani : aniList) WriteAni(w, *ani);
    w.EndChunk();
}

void zCMorphMeshProto::SaveMMB(const zSTRING& fileName) {
    std::vector<uint8_t> bytes;
    SaveMMB(bytes);
    if (!zModelWriteCompiledFile(DIR_COMPILED_ANIMS, fileName, bytes))
        zERR_WARNING(zSTRING("D: MORPH: compiled morph mesh not written: ") + fileName);
}

// ---------------------------------------------------------------------------
// Script

bool zCMorphMeshProto::LoadmorphScript(const zSTRING& fileName) {
    const zSTRING upper = fileName.Upper();
    const size_t slash = upper.find_last_of("\\/");
    const zSTRING namePart = slash == std::string::npos ? upper : zSTRING(upper.substr(slash + 1));
    // A name that is refused leaves the pointer null and ends in the same "not found" Fault as a
    // missing script.
    std::unique_ptr<zFILE> file(zIsNameBelowRoot(upper) ? zNewFileObject(namePart) : nullptr);
    if (!zoptions || !file || file->SearchFile(namePart, DirText(DIR_ANIMS), true) != 0 || file->Open(false) != 0) {
        zERR_FAULT(zSTRING("D: zMorphMesh(zCMorphMeshProto::LoadmorphScript): MMS not found: ") + upper);
        return false;
    }
    zSTRING text;
    const bool read = file->ReadWholeFile(text) == 0;
    // Closed before the result is judged, so the failing path leaves no open file either.
    file->Close();
    if (!read) {
        zERR_FAULT(zSTRING("D: zMorphMesh(zCMorphMeshProto::LoadmorphScript): MMS not readable: ") + upper);
        return false;
    }
    // Set before parsing; SaveMMB later stores this name in the header, and LoadByName finds the
    // loaded prototype by it.
    morphProtoName = BaseName(file->GetBaseNamePart());
    if (ParseMorphScript(text)) return true;
    zERR_FAULT(zSTRING("D: MORPH: morph script gives no reference mesh: ") + upper);
    return false;
}

bool zCMorphMeshProto::ParseMorphScript(const zSTRING& text) {
    vertexMap.clear();
    size_t at = 0;
    // Running up to and including the size handles a last line without a line feed. Text ending in
    // one gives a final empty line that matches no keyword, and lf + 1 then lies beyond the size
    // and ends the loop.
    while (at <= text.size()) {
        size_t lf = text.find('\n', at);
        if (lf == std::string::npos) lf = text.size();
        // Upper-casing the whole line makes keywords, flag letters and "SPD:" independent of case,
        // and turns animation and file names into upper case as well.
        const zSTRING line = zSTRING(text.substr(at, lf - at)).Upper();
        at = lf + 1;
        // A "//" anywhere drops the whole line, including what stands before it.
        if (line.find("//") != std::string::npos || line.find("MORPHMESH") != std::string::npos) continue;
        // The reference line must come before the animation lines, which need both its mesh and
        // its vertex map.
        if (line.find("MORPHREF") != std::string::npos) ReadMorphRef(line);
        else if (line.find("MORPHANI") != std::string::npos) ReadMorphAni(line);
    }
    // The map serves only while the script is read. Success depends on the reference mesh alone,
    // so animation lines that failed do not fail the script.
    vertexMap.clear();
    vertexMap.shrink_to_fit();
    return morphRefMesh != nullptr;
}

void zCMorphMeshProto::ReadMorphRef(const zSTRING& line) {
    const zSTRING asc = Quoted(line);
    float frameRate = 1.0f;
    // Only frame 0 is read, which becomes the rest shape.
    zCMesh* mesh = LoadAnimatedMesh(asc, 0, 0, frameRate);
    if (!mesh) return;
    auto* pm = new zCProgMeshProto;
    std::vector<int> map;
    // Build may order the positions differently from the source mesh; the map records, for each
    // reference position, the source vertex it came from. GenerateMorphAni needs it to match later
    // frames.
    zCProgMeshBuild::Build(mesh, pm, &map, kRefBuildFlags);
    ReleaseChain(mesh);
    // The map must have exactly one entry per position, as GenerateMorphAni looks it up by
    // position index.
    if (pm->positions.num <= 0 || map.size() != static_cast<size_t>(pm->positions.num)) {
        zERR_FAULT(zSTRING("D: MORPH: reference mesh not usable: ") + asc);
        pm->Release();
        return;
    }
    pm->lodStrength = 0.35f;
    pm->lodMorphFraction = 0.03f;
    SetRefMesh(pm);
    // SetRefMesh holds a reference of its own, so the one from creating the mesh is given back.
    pm->Release();
    vertexMap = std::move(map);
}

void zCMorphMeshProto::ReadMorphAni(const zSTRING& line) {
    const size_t open = line.find('(');
    const size_t close = open == std::string::npos ? std::string::npos : line.find(')', open + 1);
    if (close == std::string::npos) {
        zERR_FAULT(zSTRING("D: MORPH: morph animation without its arguments: ") + line);
        return;
    }
    const std::string args = line.substr(open + 1, close - open - 1);
    const std::vector<std::string> words = Words(args);
    // The nine words are name, layer, blend-in time, hold time, blend-out time, flags, ASC file,
    // first frame and last frame. For example, "SMILE" 1 0.5 -1 0.5 S "SMILE.ASC" 0 10 SPD:25
    // gives a hold time of -1000 ms and so FLAG_HOLD, layer 999 instead of 1 because of the S, and
    // 0.025 frames per millisecond, one frame every 40 ms.
    if (words.size() < 9) {
        zERR_FAULT(zSTRING("D: MORPH: morph animation with too few arguments: ") + line);
        return;
    }
    if (!morphRefMesh) {
        zERR_FAULT(zSTRING("D: MORPH: morph animation before the reference mesh: ") + line);
        return;
    }
    const zSTRING asc = Quoted(words[6]);
    // Needed before the frames are compared, because a reference shape stores absolute positions
    // and the others store offsets.
    const bool refShape = words[5].find('R') != std::string::npos;
    float frameRate = 1.0f;
    zCMesh* chain = LoadAnimatedMesh(asc, ToInt(words[7]), ToInt(words[8]), frameRate);
    if (!chain) return;
    zTMorphAnimation* ani = GenerateMorphAni(chain, vertexMap, refShape);
    ReleaseChain(chain);
    if (!ani) return;

    ani->aniName = Quoted(words[0]);
    ani->layer = ToInt(words[1]);
    const float blendIn = ToFloat(words[2]);
    ani->holdTime = ToFloat(words[3]) * 1000.0f;
    const float blendOut = ToFloat(words[4]);
    // LoadAnimatedMesh reports a rate of 1, so without "SPD:" the animation runs at one frame per
    // second.
    ani->speed = frameRate * 0.001f;
    ani->blendInSpeed = zTMorphAnimation::BlendInSpeed(blendIn);
    ani->blendOutSpeed = zTMorphAnimation::BlendOutSpeed(blendOut);
    ani->flags = 0;
    if (words[5].find('D') != std::string::npos) ani->flags |= zTMorphAnimation::FLAG_RANDOM_FRAMES;
    if (words[5].find('S') != std::string::npos) {
        ani->flags |= zTMorphAnimation::FLAG_ADDITIVE;
        // Overrides the layer given in the script, so that additive animations come after the
        // ordinary layers.
        ani->layer = 999;
    }
    if (refShape) ani->flags |= zTMorphAnimation::FLAG_REF_SHAPE;
    if (ani->holdTime < 0.0f) ani->flags |= zTMorphAnimation::FLAG_HOLD;
    ani->ascName = asc;
    const size_t spd = args.find("SPD:");
    if (spd != std::string::npos) ani->speed = ToFloat(args.substr(spd + 4)) * 0.001f;
    // strtof also accepts "INF" and "NAN". Such a speed would make ReadAni refuse the whole
    // compiled file later, so it becomes one frame per second.
    if (!std::isfinite(ani->speed)) ani->speed = 0.001f;
    aniList.push_back(ani);
}

namespace {

// The ASC reader's node meshes over the frame range: the first node with a
// visual gives the chain. The temporary prototype's reference on the head
// becomes the caller's, and the chain keeps the frames' own references.
zCMesh* LoadAscAnimatedMesh(const zSTRING& ascName, int firstFrame, int lastFrame) {
    auto* model = new zCModelPrototype;
    model->SetModelProtoName(ascName);
    zCMesh* head = nullptr;
    if (model->Load3DSMAXAsc(nullptr, ascName, "0", firstFrame, lastFrame,
                             zASC_LOAD_MESH | zASC_LOAD_TREE | zASC_LOAD_PLAIN_MESH, -1.0f)) {
        for (const zTModelProtoNode* node : model->nodeList) {
            if (!node->visual) continue;
            // The first node with a visual decides: if that visual is not a zCMesh, the result is
            // null and later nodes are not tried.
            head = dynamic_cast<zCMesh*>(node->visual);
            // Taken before the prototype is dropped below, or the mesh could go with it.
            if (head) head->AddReference();
            break;
        }
    }
    model->DropReference();
    return head;
}

}  // namespace

zCMesh* zCMorphMeshProto::LoadAnimatedMesh(const zSTRING& ascName, int firstFrame, int lastFrame, float& frameRate) {
    frameRate = 1.0f;
    // An empty name also arrives here when the script line had no quoted file name, since Quoted
    // then returns an empty string.
    if (ascName.empty() || !zIsNameBelowRoot(ascName)) {
        zERR_FAULT(zSTRING("D: MORPH: refused ASC file name: ") + ascName);
        return nullptr;
    }
    zCMesh* mesh = s_animatedMeshLoader ? s_animatedMeshLoader(ascName, firstFrame, lastFrame)
                                        : LoadAscAnimatedMesh(ascName, firstFrame, lastFrame);
    if (!mesh) zERR_FAULT(zSTRING("D: MORPH: no mesh in ASC file: ") + ascName);
    return mesh;
}

zTMorphAnimation* zCMorphMeshProto::GenerateMorphAni(zCMesh* chain, const std::vector<int>& map, bool refShape) const {
    if (!chain || !morphRefMesh) return nullptr;
    // The smaller count keeps every index below valid in both the mesh and the rest copy.
    const int numPositions = std::min(morphRefMesh->positions.num, static_cast<int>(morphRefPositions.size()));
    const int numTriangles = morphRefMesh->GetNumTriangles();
    std::vector<zCMesh*> frames;
    for (zCVisual* v = chain; v; v = v->GetNextLodVisual()) {
        auto* mesh = dynamic_cast<zCMesh*>(v);
        if (!mesh) break;
        frames.push_back(mesh);
    }
    std::vector<int> moved;
    // The flags let a position enter the list once, however many frames move it. The list is in
    // order of discovery: if frame 0 moves 5 and frame 1 moves 2 and 5, it is {5, 2}.
    std::vector<char> isMoved(static_cast<size_t>(std::max(numPositions, 0)), 0);
    moved.reserve(isMoved.size());
    for (zCMesh* m : frames) {
        const int numVerts = m->GetNumVert();
        // A reference shape must match vertex for vertex. Other animations may have fewer
        // vertices, but not more, which also keeps 'l' inside isMoved.
        if (refShape ? (numVerts != numPositions || m->GetNumPoly() != numTriangles)
                     : (numVerts > numPositions || m->GetNumPoly() > numTriangles)) {
            zERR_FAULT(refShape ? "D: (zCMorphMeshProto::GenerateMorphAni): verts/polys of refShapeAni differ from "
                                  "morphRef-mesh"
                                : "D: (zCMorphMeshProto::GenerateMorphAni): animated mesh has more verts/polys than "
                                  "morphRef-mesh");
            return nullptr;
        }
        for (int l = 0; l < numVerts; ++l) {
            const int source = static_cast<size_t>(l) < map.size() ? map[static_cast<size_t>(l)] : -1;
            if (source < 0 || source >= numVerts) {
                zERR_FAULT("D: (zCMorphMeshProto::GenerateMorphAni): animated mesh and morphRef-mesh do not match");
                return nullptr;
            }
            // Stands after the source check, so that each frame is still tested against the map
            // even for positions already listed.
            if (isMoved[static_cast<size_t>(l)]) continue;
            const zVECTOR3 d = m->Vertex(source)->position - morphRefPositions[static_cast<size_t>(l)];
            if (refShape || std::fabs(d.x) >= kVertexEpsilon || std::fabs(d.y) >= kVertexEpsilon ||
                std::fabs(d.z) >= kVertexEpsilon) {
                isMoved[static_cast<size_t>(l)] = 1;
                moved.push_back(l);
            }
        }
    }
    if (moved.empty()) {
        // A single frame equal to the rest shape is kept, with all its vertices listed and offsets
        // below the threshold. Several frames without movement give no animation.
        if (frames.size() != 1) return nullptr;
        for (int l = 0; l < frames[0]->GetNumVert(); ++l) moved.push_back(l);
    }
    auto* ani = new zTMorphAnimation;
    ani->numVerts = static_cast<int>(moved.size());
    ani->numFrames = static_cast<int>(frames.size());
    ani->vertIndexList = moved;
    ani->vertPosList.resize(moved.size() * frames.size());
    for (size_t f = 0; f < frames.size(); ++f) {
        zCMesh* m = frames[f];
        for (size_t i = 0; i < moved.size(); ++i) {
            const int l = moved[i];
            const int source = static_cast<size_t>(l) < map.size() ? map[static_cast<size_t>(l)] : -1;
            // A frame with fewer vertices than another keeps the rest position.
            zVECTOR3 p = source >= 0 && source < m->GetNumVert() ? m->Vertex(source)->position
                                                                 : morphRefPositions[static_cast<size_t>(l)];
            // Where the rest position is 1.0 and the frame has 1.5, the stored value is 0.5; a
            // reference shape stores 1.5 itself.
            if (!refShape) p -= morphRefPositions[static_cast<size_t>(l)];
            // All vertices of a frame lie together, in the order of the moved list. With the list
            // {5, 2}, vertex 2 of frame 1 is at 1 * 2 + 1 = 3.
            ani->vertPosList[f * moved.size() + i] = p;
        }
    }
    return ani;
}

// ---------------------------------------------------------------------------
// Conversion

zCMorphMeshConvertFileHandler::zCMorphMeshConvertFileHandler() {
    AddExtension("mms");
    label = "zCMorphMesh";
}

int zCMorphMeshConvertFileHandler::ProcessFile(zSTRING& fileName, const char* /*directory*/, zTFindData /*record*/) {
    // Tested here because LoadByName drops the extension and would accept a name with any other.
    if (fileName.find(".MMS") == std::string::npos) {
        zERR_FAULT(zSTRING("D: MORPH: Convert: Unknown filetype: ") + fileName);
        return 0;
    }
    // The conversion happens inside this call. A prototype that is already loaded, or whose
    // compiled file is current, also counts as converted.
    zCMorphMeshProto* proto = zCMorphMeshProto::LoadByName(fileName);
    if (!proto) return 0;
    auto* morph = new zCMorphMesh(proto);
    morph->SetAlphaTest(proto->alphaTest != 0);
    morph->Release();
    // Gives back the reference from LoadByName; the temporary visual has already been released
    // above.
    proto->DropReference();
    return 1;
}
