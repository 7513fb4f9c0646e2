// The compiled mesh file: chunks of header, bounds, materials (a binary
// archive), vertices, features, polygons and an end mark. The reader treats
// its input as untrusted: every count, length and index is checked and a
// damaged file is refused with one Fault.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zAssert.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zChunkFile.h"
#include "engine/foundation/zDataName.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zOption.h"
#include "engine/mesh/zBspLevelImport.h"
#include "engine/mesh/zFile3DS.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/render/zLightMap.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zTexFile.h"
#include "engine/render/zTexture.h"
#include "engine/spatial/zSpatialPools.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>

namespace {

// SaveMSH writes the chunks in the order header, bounds, materials, lightmaps, vertices, features,
// polygons, end. LoadMSH depends on the polygons coming last of the tables, because it turns their
// indices into pointers to what it has read by then. kChunkLightmapsOld is read but not written:
// there each mapping is followed by its own texture, while kChunkLightmaps stores the textures
// first and lets its records name them by index.
enum : uint16_t {
    kChunkHeader = 0xB000,
    kChunkBounds = 0xB010,
    kChunkMaterials = 0xB020,
    kChunkLightmapsOld = 0xB025,
    kChunkLightmaps = 0xB026,
    kChunkVertices = 0xB030,
    kChunkFeatures = 0xB040,
    kChunkPolygons = 0xB050,
    kChunkEnd = 0xB060,
};

// Written after the lightmap records: their axes are the held (scaled) ones.
// Files without it hold the axes as given and are read the earlier way.
constexpr uint32_t kLightmapAxesHeld = 1;

// Goes into the header first. LoadMSH refuses any other number with a warning, and LoadByName then
// falls back to the source file, so a change to the layout of a chunk needs a new number here.
constexpr uint16_t kFileVersion = 9;

// Declared ahead because FindSourceTime uses it before its definition further down.
std::unique_ptr<zFILE> NewMeshFile(const zSTRING& path);

// The feature of one 24-byte record (texture coordinates, static light,
// normal), made in locals so it is stored into its place in one go.
inline zCPolyFeature MakeFeature(const uint8_t* p) {
    // The offsets mirror what SaveMSH writes per feature: texU at 0, texV at 4, the packed static
    // light at 8 and the normal at 12, 16 and 20. The dynamic light has no place in the file.
    zCPolyFeature f;
    f.texU = zLoadF32(p);
    f.texV = zLoadF32(p + 4);
    f.staticLight.SetPacked(zLoadU32(p + 8));
    f.normal = zVECTOR3(zLoadF32(p + 12), zLoadF32(p + 16), zLoadF32(p + 20));
    f.dynamicLight = f.staticLight;  // derived from the static light after loading
    return f;
}

// Room for count features, not yet made; freed with operator delete[].
zCPolyFeature* AllocFeatureBlock(size_t count) {
    // The block is released as raw memory and no destructor runs for its elements, so a member
    // that needs destroying must not enter zCPolyFeature unnoticed.
    static_assert(std::is_trivially_destructible_v<zCPolyFeature>);
    return static_cast<zCPolyFeature*>(::operator new[](count * sizeof(zCPolyFeature)));
}

// Returns false in every case, so that a check can report and refuse in one statement, as in ok =
// Damaged("vertex count").
bool Damaged(const char* what) {
    zERR_FAULT(zSTRING("D: MSH: damaged compiled mesh: ") + what + zReadingFile());
    return false;
}

// Without an options object a switch counts as not given.
bool SwitchGiven(const char* name) { return zoptions && zoptions->HasCommandLineSwitch(name); }

}  // namespace

int zCMesh::GetFileVersion() { return kFileVersion; }

// Tries the real recentring on one polygon at a time, compares the coordinates exactly and puts
// the saved records back. SaveMSH asks this first because a shared record belongs to several
// corners: moving it for one polygon would shift the texture on its neighbours too. The filter on
// material and waveMode must match the one in SaveMSH, or the answer would cover other polygons
// than those recentred there.
bool zCMesh::RecenteringMovesSharedFeatures() {
    std::vector<zCPolyFeature> before;
    for (zCPolygon* poly : polyList) {
        const zCMaterial* material = poly->GetMaterial();
        if (!material || material->waveMode != 0) continue;
        const int n = poly->GetNumVertices();
        before.resize(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) before[static_cast<size_t>(k)] = *poly->GetFeature(k);
        poly->RecenterTexCoords();
        bool moved = false;
        for (int k = 0; k < n; ++k) {
            const zCPolyFeature& f = *poly->GetFeature(k);
            moved |= f.texU != before[static_cast<size_t>(k)].texU || f.texV != before[static_cast<size_t>(k)].texV;
        }
        // The whole records are restored before the result is looked at, so the early return
        // leaves the mesh unchanged as well.
        for (int k = 0; k < n; ++k) *poly->GetFeature(k) = before[static_cast<size_t>(k)];
        if (moved) return true;
    }
    return false;
}

// Works in two stages. First the side tables are built: vertex index by address, feature index per
// corner, and the distinct materials, lightmaps and lightmap textures. Then the chunks are written
// from them, and the polygon chunk refers to the other tables by position. A list must therefore
// not change its order between the two stages.
void zCMesh::SaveMSH(std::vector<uint8_t>& out) {
    // Comes before any feature or polygon is read, so that the tables below are taken from the
    // reverted state.
    zCPolygon::RevertFrameChanges();
    zCChunkWriter w(out);

    // The name and the source's time go in only when the source is found.
    w.StartChunk(kChunkHeader);
    w.U16(kFileVersion);
    zTFileTime sourceTime;
    const bool haveSource = FindSourceTime(meshName, sourceTime);
    w.Time(haveSource ? sourceTime : zTFileTime{});  // zeros without a source
    // The name is empty exactly when no source was found. LoadMSH compares the stamp only for a
    // name that is not empty, so the zero time is not taken for an old source.
    const zSTRING name = haveSource ? meshName : zSTRING();
    w.Bytes(name.data(), name.size());
    // No length is stored for the name; this newline is what ends it for the reader.
    w.U8('\n');

    // Recentring works per polygon: shared features are given back to their
    // polygons first when some polygon would move its coordinates (a mesh
    // read from a compiled file usually has none to move).
    if (featArray && RecenteringMovesSharedFeatures()) UnshareFeatures();
    // Has to run before the feature table is collected below, since that table copies the
    // coordinates. Polygons without a material or with a waveMode other than 0 keep theirs.
    for (zCPolygon* poly : polyList) {
        const zCMaterial* material = poly->GetMaterial();
        if (material && material->waveMode == 0) poly->RecenterTexCoords();
    }

    // File indices live in side tables: vertices and features stay untouched.
    std::unordered_map<const zCPolyVertex*, uint32_t> vertIndex;
    for (size_t k = 0; k < vertList.size(); ++k) vertIndex.emplace(vertList[k], static_cast<uint32_t>(k));
    // cornerFeature[p][k] is the place in feats of corner k of polygon p. Both branches below fill
    // it, and the polygon chunk writes it out.
    std::vector<std::vector<uint32_t>> cornerFeature;
    std::vector<zCPolyFeature> feats;
    if (SwitchGiven("VLKSAVEOLDMETHOD")) {
        // Each distinct feature record of the corners once, in order of first use.
        std::unordered_map<const zCPolyFeature*, uint32_t> seen;
        cornerFeature.resize(polyList.size());
        for (size_t p = 0; p < polyList.size(); ++p)
            for (int k = 0; k < polyList[p]->GetNumVertices(); ++k) {
                const zCPolyFeature* f = polyList[p]->GetFeature(k);
                // The size of feats before the push is the index of a new record: the third
                // distinct one gets 2, and a later corner pointing to the same record finds 2
                // again. Records are told apart by address, so two equal records at different
                // addresses are both written.
                auto [it, fresh] = seen.emplace(f, static_cast<uint32_t>(feats.size()));
                if (fresh) feats.push_back(*f);
                cornerFeature[p].push_back(it->second);
            }
    } else {
        // The mesh's features are shared for the writing (an already shared
        // mesh as it is): the table is the shared block in its order.
        ShareFeatures();
        // Copying the block in its order makes a corner's index simply its pointer minus
        // featArray. That holds because after ShareFeatures the corners point into this one block.
        feats.assign(featArray, featArray + numFeat);
        cornerFeature.resize(polyList.size());
        for (size_t p = 0; p < polyList.size(); ++p)
            for (int k = 0; k < polyList[p]->GetNumVertices(); ++k)
                cornerFeature[p].push_back(static_cast<uint32_t>(polyList[p]->GetFeature(k) - featArray));
    }
    // Listed by first use, each once. A polygon without a material adds nothing here and is
    // written with index -1.
    std::vector<zCMaterial*> materials;
    for (zCPolygon* poly : polyList) {
        zCMaterial* m = poly->GetMaterial();
        if (m && std::find(materials.begin(), materials.end(), m) == materials.end()) materials.push_back(m);
    }
    // The distinct lightmaps in order of creation, and their textures in the
    // order the lightmaps first use them (never by address).
    std::vector<zCLightMap*> lightmaps;
    for (zCPolygon* poly : polyList)
        if (zCLightMap* map = poly->GetLightMap()) lightmaps.push_back(map);
    // Sorting brings repeated pointers together, which std::unique needs to drop them, and the
    // polygon chunk searches the list by the same serial order. Polygons with the serials 7, 3, 7
    // give the list 3, 7 and are written with the indices 1, 0, 1.
    std::sort(lightmaps.begin(), lightmaps.end(),
              [](const zCLightMap* a, const zCLightMap* b) { return a->GetSerial() < b->GetSerial(); });
    lightmaps.erase(std::unique(lightmaps.begin(), lightmaps.end()), lightmaps.end());
    std::vector<zCTexture*> lightmapTextures;
    for (zCLightMap* map : lightmaps) {
        zASSERT_REASON(map->GetTexture() != nullptr, "a lightmap without texture");
        if (std::find(lightmapTextures.begin(), lightmapTextures.end(), map->GetTexture()) == lightmapTextures.end())
            lightmapTextures.push_back(map->GetTexture());
    }

    w.StartChunk(kChunkBounds);
    bbox3D.WriteTo(w.Target());
    // The tree follows the box directly in the same chunk. LoadMSH takes the first 24 bytes as the
    // box and hands the rest to LoadTree, so the order matters.
    obbox3D.SaveTree(out);

    // Without materials the chunk is left out. The reader's table is then empty, and -1 is the one
    // material index it accepts.
    if (!materials.empty()) {
        for (const zCMaterial* m : materials) {
            // The texture is brought in now: its alpha flag comes with its pixels.
            zCTexture* texture = m->GetTexture();
            if (texture) texture->TouchForDrawing(-1.0f);
            // Must be settled before the flag goes into the archive below. The loop can switch
            // alphaTest on but not off, so a flag that was set earlier stays set.
            if (m->alphaFunc == zRND_ALPHA_FUNC_TEST || (texture && texture->HasAlpha())) alphaTest = 1;
        }
        w.StartChunk(kChunkMaterials);
        zCBuffer buffer(4096);
        // The brief header: a mesh written twice is the same bytes (no date,
        // no user name inside the mesh or a level that holds it).
        zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, zARC_MODE_BINARY, 0, zARC_FLAG_BRIEF_HEADER);
        if (arc) {
            arc->WriteInt("", static_cast<int>(materials.size()));
            for (zCMaterial* m : materials) {
                // The name goes ahead of the object so that the reader can look for a material
                // already loaded under it before it reads the object.
                arc->WriteString("", m->GetObjectName());
                arc->WriteObject("", m);
            }
            // Follows the last material; LoadMSH reads it at the same place.
            arc->WriteBool("", alphaTest);
            arc->Close();
            arc->Release();
            w.Bytes(buffer.GetDataPtr(), buffer.GetUsedBytes());
        } else {
            zERR_FAULT(zSTRING("D: MSH: cannot open the material archive") + zReadingFile());
        }
    }

    if (!lightmaps.empty()) {
        // The textures stand one after another without a length; the reader learns where the next
        // one starts from how far the texture's own loader got. Behind them comes the number of
        // lightmaps, then 40 bytes for each: three vectors of 12 bytes and the texture index of 4.
        w.StartChunk(kChunkLightmaps);
        w.U32(static_cast<uint32_t>(lightmapTextures.size()));
        for (zCTexture* texture : lightmapTextures) {
            zCTexStreamMemory stream;
            if (!texture || !texture->SaveToStream(stream))
                zERR_FAULT("D: MSH: a lightmap texture could not be written");
            w.Bytes(stream.bytes.data(), stream.bytes.size());
        }
        w.U32(static_cast<uint32_t>(lightmaps.size()));
        for (const zCLightMap* map : lightmaps) {
            // The order is origin, vAxis, uAxis. The reader's addLightmap assigns the second and
            // third vector in this order, so both places have to change together.
            w.Vec(map->origin);
            w.Vec(map->vAxis);
            w.Vec(map->uAxis);
            const auto at = std::find(lightmapTextures.begin(), lightmapTextures.end(), map->GetTexture());
            w.U32(static_cast<uint32_t>(at - lightmapTextures.begin()));
        }
        // Stands right behind the records, where the reader looks for it at 40 times the number of
        // lightmaps.
        w.U32(kLightmapAxesHeld);
    }

    w.StartChunk(kChunkVertices);
    w.U32(static_cast<uint32_t>(vertList.size()));
    for (const zCPolyVertex* v : vertList) w.Vec(v->position);

    w.StartChunk(kChunkFeatures);
    w.U32(static_cast<uint32_t>(feats.size()));
    for (const zCPolyFeature& f : feats) {
        w.F32(f.texU);
        w.F32(f.texV);
        w.U32(f.staticLight.GetPacked());
        w.Vec(f.normal);
    }

    w.StartChunk(kChunkPolygons);
    // A record has a fixed part of 24 bytes: material 2, lightmap 2, plane distance 4, normal 12,
    // flags 1, sector 2, corner count 1. Then come 8 bytes per corner, a vertex and a feature
    // index, so a triangle takes 48 bytes. The reader's offsets and its room checks are built on
    // these sizes.
    w.U32(static_cast<uint32_t>(polyList.size()));
    for (size_t p = 0; p < polyList.size(); ++p) {
        const zCPolygon* poly = polyList[p];
        const zCMaterial* m = poly->GetMaterial();
        // -1 stands for no material. It is written as 65535 and becomes -1 again through the
        // reader's cast to int16_t.
        int16_t matIndex = -1;
        for (size_t k = 0; k < materials.size(); ++k)
            if (materials[k] == m) matIndex = static_cast<int16_t>(k);
        w.U16(static_cast<uint16_t>(matIndex));
        int16_t lightmapIndex = -1;
        if (const zCLightMap* map = poly->GetLightMap()) {
            // The binary search is valid because lightmaps was sorted with this same comparison.
            // The lightmap is sure to be found, as the list was collected from these polygons.
            const auto at = std::lower_bound(
                lightmaps.begin(), lightmaps.end(), map,
                [](const zCLightMap* a, const zCLightMap* b) { return a->GetSerial() < b->GetSerial(); });
            lightmapIndex = static_cast<int16_t>(at - lightmaps.begin());
        }
        w.U16(static_cast<uint16_t>(lightmapIndex));
        w.F32(poly->GetPlane().distance);
        w.Vec(poly->GetPlane().normal);
        w.U8(poly->flags);
        w.U16(static_cast<uint16_t>(poly->sectorIndex));
        w.U8(static_cast<uint8_t>(poly->GetNumVertices()));
        for (int k = 0; k < poly->GetNumVertices(); ++k) {
            auto it = vertIndex.find(poly->GetPolyVertex(k));
            w.U32(it != vertIndex.end() ? it->second : 0);
            w.U32(cornerFeature[p][static_cast<size_t>(k)]);
        }
    }

    w.StartChunk(kChunkEnd);
    // The end chunk carries no content. It is the one chunk closed by hand, since no StartChunk
    // follows it.
    w.EndChunk();
    // The features go back to the polygons.
    UnshareFeatures();
}

// -1 means not decided yet: the first header that LoadMSH reads replaces it with 0 or 1 from the
// command line. A value set before that is kept.
int zCMesh::s_autoConvertData = -1;

// Only the part after the last slash is searched for, so "LEVELS\\OLD.3DS" is looked up as
// "OLD.3DS" below the mesh directory. Names starting with "#" are those of unnamed meshes and have
// no source. The time is written only on success; on false the caller's value is untouched.
bool zCMesh::FindSourceTime(const zSTRING& name, zTFileTime& time) {
    if (name.IsEmpty() || name[0] == '#' || !zoptions) return false;
    const zSTRING meshDir = zSTRING(zoptions->GetDirectoryText(DIR_MESHES)).Upper();
    if (meshDir.IsEmpty()) return false;
    const size_t slash = name.find_last_of("\\/");
    const zSTRING base = slash == std::string::npos ? name : zSTRING(name.substr(slash + 1));
    if (base.IsEmpty() || base == "." || base == "..") return false;
    std::unique_ptr<zFILE> file = NewMeshFile(base);
    if (!file || file->SearchFile(base, meshDir, true) != 0) return false;
    zTFileInfo info;
    if (file->GetTimeStamp(info) != 0) return false;
    time = info.modified;
    return true;
}

// Walks through the chunks, giving each a reader that ends where the chunk ends. Tables go into
// the mesh or into locals, and the polygon chunk links them together. A failed check clears ok,
// which ends the loop; the geometry made so far is then freed. The return value 1 thus means a
// complete table set, though possibly one without polygons, which LoadByName checks for itself.
int zCMesh::LoadMSH(const uint8_t* data, size_t size, bool shared) {
    if (shared && SwitchGiven("ZNOSHAREDFEATURES")) shared = false;
    // The old geometry goes first, so it is gone even when the new data is refused.
    FreeGeometry();
    zCChunkReader r(data, size);
    std::vector<zCMaterial*> materials;
    // Per-polygon mode reads each corner's feature straight from the file's
    // feature records (24 bytes each from here on) into the corner's own.
    const uint8_t* fileFeats = nullptr;
    size_t numFileFeats = 0;
    // Compared with the number of feature records at the end, to tell a file with one record per
    // corner from one whose features were shared when written.
    size_t totalCorners = 0;
    bool haveBounds = false, haveVerts = false, haveFeats = false, havePolys = false;
    bool ended = false, ok = true;
    std::vector<zCLightMap*> lightmaps;
    // Drops the references that the load itself holds, on success as well as on refusal. The
    // polygons have their own to the materials by then, taken at the end of the polygon chunk. The
    // early returns in the header chunk have to call it because they bypass the end of the method.
    auto releaseMaterials = [&] {
        for (zCMaterial* m : materials)
            if (m) m->Release();
        materials.clear();
        for (zCLightMap* l : lightmaps)
            if (l) l->Release();
        lightmaps.clear();
    };
    // One lightmap texture in its stream form at the reader's position; null
    // (and the reason given) when it cannot be read.
    auto readLightmapTexture = [&](zCChunkReader& c) -> zCTexture* {
        // The stream spans the rest of the chunk because the size of the texture is not stored.
        // How far the loader moved decides where reading goes on.
        zCTexStreamMemory stream(c.data + c.pos, c.Left());
        zCTexture* texture = zrenderer ? zrenderer->NewTexture() : nullptr;
        if (!texture) texture = new zCTexture;
        // A texture that loaded but consumed nothing, or more than the chunk had left, is refused
        // too: the position behind it would be useless for what follows.
        if (!texture->LoadFromStream(stream) || stream.Pos() <= 0 || static_cast<size_t>(stream.Pos()) > c.Left()) {
            texture->Release();
            return nullptr;
        }
        c.pos += static_cast<size_t>(stream.Pos());
        texture->SetCacheLocked(1);  // lightmaps stay in memory
        return texture;
    };
    auto addLightmap = [&](zCChunkReader& c, zCTexture* texture, bool held) {
        auto* map = new zCLightMap;
        // The three vectors are read in separate statements because the order in which C++
        // evaluates call arguments is not fixed, and each read moves the reader.
        const zVECTOR3 origin = c.Vec();
        const zVECTOR3 first = c.Vec();
        const zVECTOR3 second = c.Vec();
        // Held axes are stored as the lightmap keeps them and are copied. Axes of earlier files
        // are the plain ones and go through SetLightMapParameters, which has to do the conversion;
        // sending held axes through it would convert them twice.
        if (held) {
            map->origin = origin;
            map->vAxis = first;
            map->uAxis = second;
        } else {
            map->SetLightMapParameters(origin, first, second);
        }
        map->AttachTexture(texture);
        lightmaps.push_back(map);
    };
    // Stops at the end chunk, at the first refusal or when the data is used up. Data that stops
    // after a whole chunk without an end chunk is accepted.
    while (ok && !ended && r.pos < r.end) {
        uint16_t id = 0;
        uint32_t length = 0;
        if (!r.GetChunkHead(id, length)) {
            ok = Damaged("chunk header cut short");
            break;
        }
        if (!r.Has(length)) {
            ok = Damaged("chunk longer than the file");
            break;
        }
        // Computed after the length was checked, so chunkEnd cannot lie beyond the data.
        const size_t chunkEnd = r.pos + length;
        zCChunkReader c(data, chunkEnd, r.pos);
        switch (id) {
        case kChunkHeader: {
            if (!c.Has(18)) {
                ok = Damaged("header cut short");
                break;
            }
            // Another version is a normal outcome and gets a warning, not a Fault; the caller can
            // build the mesh from its source instead.
            const uint16_t version = c.U16();
            if (version != kFileVersion) {
                zERR_WARNING(zSTRING("D: MSH: compiled mesh of another version: ") +
                             zSTRING(std::to_string(version).c_str()));
                releaseMaterials();
                return 0;
            }
            const zTFileTime stamp = c.Time();
            zSTRING name;
            // The name runs up to the newline, or to the end of the chunk when there is none. An
            // empty name leaves meshName as it was.
            const size_t nameStart = c.pos;
            while (c.Has(1) && data[c.pos] != '\n') ++c.pos;
            name.assign(reinterpret_cast<const char*>(data + nameStart), c.pos - nameStart);
            if (!name.IsEmpty()) meshName = name;
            if (s_autoConvertData < 0) s_autoConvertData = SwitchGiven("ZAUTOCONVERTDATA") ? 1 : 0;
            zTFileTime source;
            // The search for the source runs only with the switch on and a stored name. The
            // comparison is strict: a source with the same time as the stamp counts as unchanged.
            if (s_autoConvertData > 0 && !name.IsEmpty() && FindSourceTime(name, source) && stamp < source) {
                zERR_WARNING(zSTRING("D: MSH: the source of the compiled mesh is newer: ") + name);
                releaseMaterials();
                return 0;
            }
            break;
        }
        case kChunkBounds: {
            if (!c.Has(24)) {
                ok = Damaged("bounds cut short");
                break;
            }
            size_t at = c.pos;
            // ReadFrom moves the position on, so LoadTree starts right behind the box. With
            // haveBounds set, the box is not calculated at the end.
            bbox3D.ReadFrom(data, chunkEnd, at);  // the 24 bytes are there
            if (!obbox3D.LoadTree(data, chunkEnd, at)) ok = false;  // LoadTree reported it
            haveBounds = true;
            break;
        }
        case kChunkMaterials: {
            // An empty chunk still gets a buffer of one byte.
            zCBuffer buffer(static_cast<int>(length > 0 ? length : 1));
            buffer.Reset();
            if (length) buffer.WriteBytes(data + c.pos, static_cast<int>(length));
            // Writing moved the position to the end; the archive has to start reading at the
            // beginning.
            buffer.SetPosBytes(0);
            zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer);
            if (!arc) {
                ok = Damaged("material archive");
                break;
            }
            int count = 0;
            arc->ReadInt("", count);
            // Polygon records hold the material index as a signed 16-bit number, so no larger
            // table could be addressed.
            if (count < 0 || count > 32767 || arc->IsDamaged()) {
                arc->Close();
                arc->Release();
                ok = Damaged("material count");
                break;
            }
            for (int k = 0; k < count && ok; ++k) {
                zSTRING name;
                arc->ReadString("", name);
                zCMaterial* existing = name.IsEmpty() ? nullptr : zCMaterial::FindByName(name);
                if (existing) {
                    // The list owns one reference per entry whichever way the material came in,
                    // and releaseMaterials gives each of them back. A found material therefore
                    // needs this extra one.
                    existing->AddReference();
                    // The archive's copy is read past and dropped.
                    if (zCObject* copy = arc->ReadObject("", nullptr)) copy->Release();
                    materials.push_back(existing);
                    continue;
                }
                zCMaterial* m = arc->ReadObjectAs<zCMaterial>("");
                if (!m) ok = Damaged("material object");
                else materials.push_back(m);
            }
            int alpha = alphaTest;
            if (ok && arc->ReadBool("", alpha)) alphaTest = alpha ? 1 : 0;
            if (ok && arc->IsDamaged()) ok = false;  // the archive reported it
            arc->Close();
            arc->Release();
            break;
        }
        case kChunkVertices: {
            // A second table would replace the block that vertArray holds and leave polygons
            // pointing at the first one. The feature and polygon chunks refuse a repeat for the
            // same reason.
            if (haveVerts) {
                ok = Damaged("second vertex table");
                break;
            }
            haveVerts = true;
            if (!c.Has(4)) {
                ok = Damaged("vertex count");
                break;
            }
            const uint32_t count = c.U32();
            // Dividing the room left avoids a product that could overflow 32 bits: 400 million
            // vertices of 12 bytes would wrap around. With 100 bytes left, at most 8 vertices
            // pass. The feature and polygon counts are checked in the same way with 24 bytes each.
            if (count > (chunkEnd - c.pos) / 12) {
                ok = Damaged("vertex count beyond the chunk");
                break;
            }
            // One block in both modes; the first edit hands it to the pool.
            vertList.assign(count, nullptr);
            // The pool hands out plain memory; the loop below constructs each vertex in its place.
            zCPolyVertex* const block = static_cast<zCPolyVertex*>(zAllocPoolBlock(zPolyVertexPool(), count));
            vertArray = block;
            numVertArray = count;
            zCPolyVertex** const list = vertList.data();
            const uint8_t* at = data + c.pos;
            for (uint32_t k = 0; k < count; ++k, at += 12) {
                zCPolyVertex* v = new (block + k) zCPolyVertex;
                v->position = zVECTOR3(zLoadF32(at), zLoadF32(at + 4), zLoadF32(at + 8));
                list[k] = v;
            }
            c.pos += static_cast<size_t>(count) * 12;
            break;
        }
        case kChunkFeatures: {
            if (haveFeats) {
                ok = Damaged("second feature table");
                break;
            }
            haveFeats = true;
            if (!c.Has(4)) {
                ok = Damaged("feature count");
                break;
            }
            const uint32_t count = c.U32();
            if (count > (chunkEnd - c.pos) / 24) {
                ok = Damaged("feature count beyond the chunk");
                break;
            }
            // Set in both modes, since the polygon chunk checks the corners' feature indices
            // against it. While no feature table has been read it is 0, and any corner is refused.
            numFileFeats = count;
            if (!shared) {
                fileFeats = data + c.pos;
                // Leaves the records unread; the polygon chunk copies from them corner by corner,
                // and the main loop moves to the next chunk by itself.
                break;
            }
            featArray = new zCPolyFeature[std::max<size_t>(count, 1)];
            numFeat = static_cast<int32_t>(count);
            for (uint32_t k = 0; k < count; ++k) featArray[k] = MakeFeature(c.Here() + static_cast<size_t>(k) * 24);
            c.pos += static_cast<size_t>(count) * 24;
            break;
        }
        case kChunkPolygons: {
            if (havePolys) {
                ok = Damaged("second polygon table");
                break;
            }
            havePolys = true;
            if (!c.Has(4)) {
                ok = Damaged("polygon count");
                break;
            }
            const uint32_t count = c.U32();
            if (count > (chunkEnd - c.pos) / 24) {
                ok = Damaged("polygon count beyond the chunk");
                break;
            }
            // The corners' pointers (and in per-polygon mode their own
            // features) go into blocks; every corner takes 8 bytes of what
            // follows the records' fixed parts.
            const size_t maxCorners = std::max<size_t>((chunkEnd - c.pos - static_cast<size_t>(count) * 24) / 8, 1);
            cornerVerts = new zCPolyVertex*[maxCorners];
            cornerFeats = new zCPolyFeature*[maxCorners];
            polyArray = static_cast<zCPolygon*>(zAllocPoolBlock(zPolygonPool(), count));
            if (!shared) cornerOwnFeats = AllocFeatureBlock(maxCorners);  // filled corner by corner
            polyList.resize(count);
            // Each polygon holds one reference to its material: they are
            // counted here and taken in one step per material after the
            // records (the polygons stay unfreed until then, also when the
            // table is refused half-way).
            std::vector<int> materialUses(materials.size(), 0);
            // The records are read through locals only (one loop per feature
            // mode): stores into the new polygons and corners cannot then
            // make the reader fetch its tables and counts again. False when a
            // damaged record ended the table; made counts the polygons made
            // (all of them are freed with the rest then).
            size_t made = 0;
            // The feature mode is a template argument, so the inner loop carries no test for it.
            // The lambda works on local cursors that move forward through the corner blocks, and
            // each polygon keeps pointers to its own stretch.
            const auto readRecords = [&]<bool kShared>() -> bool {
                const uint8_t* at = data + c.pos;
                const uint8_t* const tableEnd = data + chunkEnd;
                zCPolygon* const block = polyArray;
                zCPolygon** const polys = polyList.data();
                zCPolyVertex** cornerVert = cornerVerts;
                zCPolyFeature** cornerFeat = cornerFeats;
                zCPolyFeature* own = cornerOwnFeats;
                zCPolyVertex* const* const verts = vertList.data();
                const size_t numVerts = vertList.size();
                zCPolyFeature* const table = featArray;
                const uint8_t* const feats = fileFeats;
                const size_t numFeats = numFileFeats;
                zCMaterial* const* const mats = materials.data();
                const int numMats = static_cast<int>(materials.size());
                zCLightMap* const* const maps = lightmaps.data();
                const int numMaps = static_cast<int>(lightmaps.size());
                int* const uses = materialUses.data();
                size_t corners = 0;
                for (uint32_t k = 0; k < count; ++k) {
                    // The fixed part of this record is known to be there: the
                    // count was checked against the chunk, and every record
                    // checks the room for its corners and the records after it.
                    const int16_t matIndex = static_cast<int16_t>(zLoadU16(at));
                    const int16_t lightmapIndex = static_cast<int16_t>(zLoadU16(at + 2));
                    const float distance = zLoadF32(at + 4);
                    const zVECTOR3 normal(zLoadF32(at + 8), zLoadF32(at + 12), zLoadF32(at + 16));
                    const uint8_t flags = at[20];
                    const int16_t sector = static_cast<int16_t>(zLoadU16(at + 21));
                    const uint8_t numCorners = at[23];
                    at += 24;
                    // Asks for this record's corners plus the fixed parts of all records still to
                    // come. For the first of 3 records with 4 corners that is 32 + 48 = 80 bytes.
                    // This keeps the next fixed part readable and the sum of all corners within
                    // maxCorners.
                    if (static_cast<size_t>(tableEnd - at) <
                        static_cast<size_t>(numCorners) * 8 + static_cast<size_t>(count - k - 1) * 24) {
                        return Damaged("polygon corners cut short");
                    }
                    // Tested before the polygon is constructed, so a record refused here adds
                    // nothing to made. -1 is allowed for both and means none.
                    if (matIndex < -1 || matIndex >= numMats || lightmapIndex < -1 || lightmapIndex >= numMaps) {
                        return Damaged(lightmapIndex >= 0 ? "lightmap index" : "material index");
                    }
                    // Fresh block memory: ask for the lines a few records ahead.
                    if (k + 8 < count) {
                        __builtin_prefetch(reinterpret_cast<const char*>(block + k + 8), 1, 0);
                        __builtin_prefetch(reinterpret_cast<const char*>(block + k + 8) + 64, 1, 0);
                    }
                    zCPolygon* const poly = ::new (static_cast<void*>(block + k)) zCPolygon;
                    polys[k] = poly;
                    // Counted right after construction: if a corner is refused further down, this
                    // polygon already exists and must be freed with the others.
                    made = k + 1;
                    // The polygon gets pointers into the shared corner blocks, not arrays of its
                    // own. An edit of the mesh has to call ReleaseBlockStorage first for that
                    // reason.
                    poly->vertList = cornerVert;
                    poly->featList = cornerFeat;
                    poly->numVert = numCorners;
                    // The stored flags are kept and the relight flag is added for every loaded
                    // polygon, whatever the file holds.
                    poly->flags = static_cast<uint8_t>(flags | zCPolygon::FLAG_NEEDS_RELIGHT);
                    poly->sectorIndex = sector;
                    // The plane is taken from the file and not worked out again from the vertices.
                    poly->SetPlane(zTPlane3D{distance, normal});
                    for (int n = 0; n < numCorners; ++n, at += 8) {
                        const uint32_t vi = zLoadU32(at);
                        uint32_t fi = zLoadU32(at + 4);
                        // An index beyond the table is tried again by its upper 16 bits: with 100
                        // features, 0x00050000 becomes 5. An index that fits is used as it is, and
                        // the next line refuses what is still too large.
                        if (fi >= numFeats) fi >>= 16;
                        if (vi >= numVerts || fi >= numFeats) return Damaged("corner index");
                        cornerVert[n] = verts[vi];
                        if constexpr (kShared) {
                            cornerFeat[n] = table + fi;
                        } else {
                            // Constructs the feature in the raw block. Corners that name the same
                            // record each get a copy, so that a polygon can change its features
                            // without touching another.
                            cornerFeat[n] = ::new (static_cast<void*>(own + n))
                                zCPolyFeature(MakeFeature(feats + static_cast<size_t>(fi) * 24));
                        }
                    }
                    cornerVert += numCorners;
                    cornerFeat += numCorners;
                    if constexpr (!kShared) own += numCorners;
                    corners += numCorners;
                    if (matIndex >= 0) {
                        // Set directly, without taking a reference; the use counter stands for it
                        // until the references are added after the loop.
                        poly->material = mats[matIndex];
                        ++uses[matIndex];
                    }
                    if (lightmapIndex >= 0) poly->SetLightMap(maps[lightmapIndex]);
                }
                totalCorners += corners;
                return true;
            };
            // A refusal was reported by the reader.
            ok = shared ? readRecords.template operator()<true>() : readRecords.template operator()<false>();
            // After a refusal only the first made places hold constructed polygons. Block size and
            // list are cut to that number so that freeing does not touch the raw rest.
            numPolyArray = made;
            polyList.resize(made);
            // Runs after a refusal too, because the polygons already made give back a material
            // reference when they are freed. For 500 polygons of one material this is a single
            // call with 500. It must come before releaseMaterials, which could otherwise drop the
            // last reference.
            for (size_t m = 0; m < materials.size(); ++m)
                if (materialUses[m] > 0) materials[m]->AddReferences(materialUses[m]);
            break;
        }
        case kChunkLightmapsOld: {
            if (!c.Has(4)) {
                ok = Damaged("lightmap count");
                break;
            }
            const uint32_t count = c.U32();
            // Nothing is allocated by the count, so it needs no bound beforehand: the loop stops
            // at the first record without its 36 bytes.
            for (uint32_t k = 0; k < count && ok; ++k) {
                if (!c.Has(36)) {
                    ok = Damaged("lightmap cut short");
                    break;
                }
                // A second reader keeps the place of the mapping while c goes on to the texture.
                // The lightmap is thus created only once its texture has been read.
                zCChunkReader mapping(c.data, c.end, c.pos);
                c.pos += 36;
                zCTexture* texture = readLightmapTexture(c);
                if (!texture) {
                    ok = Damaged("lightmap texture");
                    break;
                }
                addLightmap(mapping, texture, false);
                texture->Release();
            }
            if (ok) hasLightmaps = 1;
            break;
        }
        case kChunkLightmaps: {
            if (!c.Has(4)) {
                ok = Damaged("lightmap texture count");
                break;
            }
            const uint32_t numTextures = c.U32();
            std::vector<zCTexture*> textures;
            for (uint32_t k = 0; k < numTextures && ok; ++k) {
                zCTexture* texture = c.pos < c.end ? readLightmapTexture(c) : nullptr;
                if (!texture) ok = Damaged("lightmap texture");
                else textures.push_back(texture);
            }
            if (ok && !c.Has(4)) ok = Damaged("lightmap count");
            const uint32_t count = ok ? c.U32() : 0;
            // Each record is 36 bytes of mapping and 4 bytes of texture index.
            if (ok && count > (c.Left()) / 40) ok = Damaged("lightmap count beyond the chunk");
            bool held = false;
            // Looks ahead for the mark without moving c. With 3 records it lies 120 bytes on, so
            // at least 124 must be left; with fewer, the file has no mark and its axes are
            // converted.
            if (ok && c.Left() >= static_cast<size_t>(count) * 40 + 4) {
                zCChunkReader mark(c.data, c.end, c.pos + static_cast<size_t>(count) * 40);
                held = mark.U32() == kLightmapAxesHeld;
            }
            for (uint32_t k = 0; k < count && ok; ++k) {
                zCChunkReader mapping(c.data, c.end, c.pos);
                c.pos += 36;
                const uint32_t textureIndex = c.U32();
                if (textureIndex >= textures.size()) {
                    ok = Damaged("lightmap texture index");
                    break;
                }
                addLightmap(mapping, textures[textureIndex], held);
            }
            // Reached after a refusal as well, so the textures read up to that point are given
            // back in both cases.
            for (zCTexture* texture : textures) texture->Release();  // the lightmaps hold theirs
            if (ok) hasLightmaps = 1;
            break;
        }
        case kChunkEnd: ended = true; break;
        default:  // unknown chunks are skipped
            break;
        }
        // Set from the chunk's length and not from what was consumed, so unread content, unknown
        // chunks and the feature records left in place are stepped over.
        r.pos = chunkEnd;
    }
    releaseMaterials();
    if (!ok) {
        FreeGeometry();
        return 0;
    }
    // A shared mesh without a feature table still gets a block, because a featArray that is not
    // null is what marks shared mode, for instance in SaveMSH.
    if (shared && !featArray) {
        featArray = new zCPolyFeature[1];
        numFeat = 0;
    }
    // Without a bounds chunk the oriented-box tree is built anew and the box taken from it.
    if (!haveBounds) CalcBBox3D(false);
    // Every corner had its own record: the equal ones are merged now.
    if (shared && totalCorners == numFileFeats && numFileFeats > 0) ShareFeaturesNow();
    return 1;
}

// ---- loading by name ---------------------------------------------------------------

bool zCMesh::s_autoConvertMeshes = true;

namespace {

// Files go through the engine's object factory when there is one, else straight to the disk. The
// caller owns the result.
std::unique_ptr<zFILE> NewMeshFile(const zSTRING& path) {
    if (theObjectFactory) return std::unique_ptr<zFILE>(theObjectFactory->NewFileObject(path));
    return std::make_unique<zFILE_FILE>(path);
}

// Writes the compiled form of an imported mesh beside its kind, so that later
// runs read it instead of importing again. A failure costs only that.
void SaveCompiledMesh(zCMesh* mesh, const zSTRING& key) {
    const zSTRING dir = zoptions ? zSTRING(zoptions->GetDirectoryText(DIR_COMPILED_MESHES)) : zSTRING();
    if (dir.IsEmpty() || zoptions->ChangeDir(DIR_COMPILED_MESHES) != 0) return;
    // The key has no directory part, so "HUT.3DS" becomes "HUT.MSH" in the compiled directory.
    // Without a dot, find_last_of gives npos and substr keeps the whole key.
    const size_t dot = key.find_last_of('.');
    const zSTRING target = dir + zSTRING(key.substr(0, dot)) + ".MSH";
    zERR_MESSAGE(9, 0, "D: MSH: Saving Mesh: " + zSTRING(key.substr(0, dot)) + ".MSH");
    std::vector<uint8_t> bytes;
    mesh->SaveMSH(bytes);
    // The bytes go to a separate file first, which takes the target's place only if all of them
    // were written. An existing compiled mesh is thus not overwritten by half a file.
    zFILE* temp = zCreateFileBeside(target);
    if (!temp) {
        zERR_WARNING("D: MSH: can't create the compiled mesh " + target);
        return;
    }
    const bool written = temp->Write(bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    if (!zReplaceWithFile(temp, target, written))
        zERR_WARNING("D: MSH: writing the compiled mesh " + target + " failed");
}

}  // namespace

const zSTRING* zCMesh::ExtensionAt(int index) const {
    // Static, because the caller gets a pointer to it that must outlive the call. Index 0 is the
    // only entry, and null ends the list.
    static const zSTRING extension(".BSP");
    return index == 0 ? &extension : nullptr;
}

zSTRING zCMesh::FindSourceFile(const zSTRING& name, const zSTRING& key) {
    if (!zoptions || zoptions->ChangeDir(DIR_MESHES) != 0) return zSTRING();
    if (NewMeshFile(name)->IsPresent()) return name;
    zSTRING source;
    const zSTRING meshDir = zSTRING(zoptions->GetDirectoryText(DIR_MESHES)).Upper();
    std::unique_ptr<zFILE> search = NewMeshFile(key);
    if (!meshDir.IsEmpty() && search->SearchFile(key, meshDir, true) == 0) {
        const zSTRING found = search->GetFullPath().Upper();
        // Both paths are upper case here, so the root can be found and cut off: below
        // "\\DATA\\MESHES\\", the path "\\DATA\\MESHES\\OLD\\HUT.3DS" gives "OLD\\HUT.3DS". If the
        // root does not appear in the path, the key is used. A result that would lead out of the
        // mesh directory is dropped.
        const size_t at = found.find(meshDir);
        source = at == std::string::npos ? key : zSTRING(found.substr(at + meshDir.size()));
        if (!zIsNameBelowRoot(source)) source.clear();
    }
    // Set again after the search, since the caller passes the result on to ImportSourceFile as a
    // path relative to this directory.
    zoptions->ChangeDir(DIR_MESHES);
    return source;
}

bool zCMesh::ImportSourceFile(const zSTRING& source, zCMesh* mesh) {
    const size_t dot = source.find_last_of('.');
    // Includes the dot, and a name without one gives an empty extension, which matches neither
    // reader.
    const zSTRING extension = dot == std::string::npos ? zSTRING() : zSTRING(source.substr(dot)).Upper();
    if (extension.find("3DS") != std::string::npos) return Load3dsFile(source, mesh);
    if (extension.find("BSP") != std::string::npos) return LoadQuakeBsp(source, mesh, nullptr);
    return false;
}

// Tries three places in turn: the loaded meshes, the compiled file, the source file. A mesh that
// fails to load or has no polygons is released and the next place is tried. Each way out with a
// mesh hands the caller one reference.
zCMesh* zCMesh::LoadByName(const zSTRING& fileName, bool noMerge) {
    zSTRING name = fileName;
    name.MakeUpperCase();
    if (!zIsNameBelowRoot(name)) {
        zERR_FAULT(zSTRING("D: MSH: refused mesh name: ") + fileName);
        return nullptr;
    }
    const size_t slash = name.find_last_of("\\/");
    // Loaded meshes are known by the bare file name, so "A\\HUT.3DS" and "B\\HUT.3DS" share the
    // key "HUT.3DS" and the second request gets the mesh of the first.
    const zSTRING key = slash == std::string::npos ? name : zSTRING(name.substr(slash + 1));
    if (zCMesh* loaded = FindLoaded(key)) return loaded;
    if (s_autoConvertMeshes && zoptions && zoptions->ChangeDir(DIR_COMPILED_MESHES) == 0) {
        const size_t dot = key.find_last_of('.');
        const zSTRING compiled = zSTRING(key.substr(0, dot)) + ".MSH";
        std::unique_ptr<zFILE> file = NewMeshFile(compiled);
        if (file->IsPresent() && file->Open(false) == 0) {
            zSTRING bytes;
            const bool read = file->ReadWholeFile(bytes) == 0;
            file->Close();
            if (read) {
                // Has to live while LoadMSH runs, so that the messages built with zReadingFile()
                // can tell which file they are about.
                const zCReadingFile reading(file->GetFullPath());
                auto* mesh = new zCMesh;
                if (mesh->LoadMSH(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false) &&
                    mesh->GetNumPoly() > 0) {
                    mesh->SortByMaterial();
                    // Replaces the name LoadMSH may have taken from the file, so that the next
                    // request for this key finds the mesh among the loaded ones.
                    mesh->meshName = key;
                    return mesh;
                }
                mesh->Release();
            }
        }
    }
    // A source below the mesh directory (3DS or a Quake level): the name as
    // given, else the first file of its base name anywhere below that directory.
    const bool bsp = key.find("BSP") != std::string::npos;
    if ((key.find("3DS") != std::string::npos || bsp) && zoptions) {
        const zSTRING source = FindSourceFile(name, key);
        // Found elsewhere, it may be loaded under that name already.
        if (!source.IsEmpty() && source != name)
            if (zCMesh* loaded = FindLoaded(source)) return loaded;
        if (!source.IsEmpty()) {
            auto* mesh = new zCMesh;
            if (ImportSourceFile(source, mesh) && mesh->GetNumPoly() > 0) {
                // Merging deletes polygons, so it comes before the sort. noMerge matters only for
                // an import; a compiled mesh is taken as it was stored.
                if (!noMerge) mesh->ConvertTrisToPolys(false);
                mesh->SortByMaterial();
                // Must be set before SaveCompiledMesh: SaveMSH uses meshName to find the source,
                // and with it the name and time for the header.
                mesh->meshName = key;
                if (s_autoConvertMeshes) SaveCompiledMesh(mesh, key);
                return mesh;
            }
            mesh->Release();
        }
    }
    zERR_WARNING(zSTRING("D: MSH: no mesh loaded for ") + name);
    return nullptr;
}
