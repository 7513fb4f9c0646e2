// The compiled mesh file: chunks of header, bounds, materials (a binary
// archive), vertices, features, polygons and an end mark. The reader treats
// its input as untrusted: every count, length and index is checked and a
// damaged file is refused with one Fault.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/mesh/zMaterial.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zOption.h"
#include "engine/mesh/zMesh.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

namespace {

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

constexpr uint16_t kFileVersion = 9;

struct Writer {
    std::vector<uint8_t>& out;
    size_t chunkStart = SIZE_MAX;
    void Bytes(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    }
    void U8(uint8_t v) { out.push_back(v); }
    void U16(uint16_t v) { U8(static_cast<uint8_t>(v)), U8(static_cast<uint8_t>(v >> 8)); }
    void U32(uint32_t v) { U16(static_cast<uint16_t>(v)), U16(static_cast<uint16_t>(v >> 16)); }
    void F32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        U32(v);
    }
    void Vec(const zVECTOR3& v) { F32(v.x), F32(v.y), F32(v.z); }
    void StartChunk(uint16_t id) {
        EndChunk();
        chunkStart = out.size();
        U16(id);
        U32(0);
    }
    void EndChunk() {
        if (chunkStart == SIZE_MAX) return;
        const uint32_t length = static_cast<uint32_t>(out.size() - chunkStart - 6);
        for (int b = 0; b < 4; ++b) out[chunkStart + 2 + b] = static_cast<uint8_t>(length >> (8 * b));
        chunkStart = SIZE_MAX;
    }
};

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    bool Has(size_t n) const { return size - pos >= n; }
    uint8_t U8() { return data[pos++]; }
    uint16_t U16() {
        const uint16_t v = static_cast<uint16_t>(data[pos] | (data[pos + 1] << 8));
        pos += 2;
        return v;
    }
    uint32_t U32() {
        const uint32_t lo = U16();
        return lo | (static_cast<uint32_t>(U16()) << 16);
    }
    float F32() {
        const uint32_t v = U32();
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
    zVECTOR3 Vec() {
        const float x = F32(), y = F32();
        return zVECTOR3(x, y, F32());
    }
};

bool Damaged(const char* what) {
    zERR_FAULT(zSTRING("D: MSH: damaged compiled mesh: ") + what);
    return false;
}

}  // namespace

int zCMesh::GetFileVersion() { return kFileVersion; }

void zCMesh::SaveMSH(std::vector<uint8_t>& out) {
    zCPolygon::RevertFrameChanges(true);
    Writer w{out};

    w.StartChunk(kChunkHeader);
    w.U16(kFileVersion);
    for (int k = 0; k < 16; ++k) w.U8(0);  // source time stamp: not known here
    const zSTRING name = (!meshName.IsEmpty() && meshName[0] != '#') ? meshName : zSTRING();
    w.Bytes(name.data(), name.size());
    w.U8('\n');

    for (zCPolygon* poly : polyList) {
        const zCMaterial* material = poly->GetMaterial();
        if (material && material->waveMode == 0) poly->RecenterTexCoords();
    }

    // File indices live in side tables: vertices and features stay untouched.
    std::unordered_map<const zCPolyVertex*, uint32_t> vertIndex;
    for (size_t k = 0; k < vertList.size(); ++k) vertIndex.emplace(vertList[k], static_cast<uint32_t>(k));
    std::vector<std::vector<uint32_t>> cornerFeature;
    const std::vector<zCPolyFeature> feats = ShareFeatureTable(cornerFeature);
    std::vector<zCMaterial*> materials;
    for (zCPolygon* poly : polyList) {
        zCMaterial* m = poly->GetMaterial();
        if (m && std::find(materials.begin(), materials.end(), m) == materials.end()) materials.push_back(m);
    }

    w.StartChunk(kChunkBounds);
    w.Vec(bbox3D.mins);
    w.Vec(bbox3D.maxs);
    obbox3D.SaveTree(out);

    if (!materials.empty()) {
        for (const zCMaterial* m : materials)
            if (m->alphaFunc == zRND_ALPHA_FUNC_TEST) alphaTest = 1;
        w.StartChunk(kChunkMaterials);
        zCBuffer buffer(4096);
        zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, zARC_MODE_BINARY, 0, 0);
        if (arc) {
            arc->WriteInt("", static_cast<int>(materials.size()));
            for (zCMaterial* m : materials) {
                arc->WriteString("", m->GetObjectName());
                arc->WriteObject("", m);
            }
            arc->WriteBool("", alphaTest);
            arc->Close();
            arc->Release();
            w.Bytes(buffer.GetDataPtr(), buffer.GetUsedBytes());
        } else {
            zERR_FAULT("D: MSH: cannot open the material archive");
        }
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
    w.U32(static_cast<uint32_t>(polyList.size()));
    for (size_t p = 0; p < polyList.size(); ++p) {
        const zCPolygon* poly = polyList[p];
        const zCMaterial* m = poly->GetMaterial();
        int16_t matIndex = -1;
        for (size_t k = 0; k < materials.size(); ++k)
            if (materials[k] == m) matIndex = static_cast<int16_t>(k);
        w.U16(static_cast<uint16_t>(matIndex));
        w.U16(0xFFFF);  // no lightmap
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
    w.EndChunk();
}

int zCMesh::LoadMSH(const uint8_t* data, size_t size) {
    FreeGeometry();
    Reader r{data, size};
    std::vector<zCMaterial*> materials;
    std::vector<zCPolyFeature> feats;
    bool haveBounds = false, ended = false, ok = true;
    int result = 0;
    auto releaseMaterials = [&] {
        for (zCMaterial* m : materials)
            if (m) m->Release();
        materials.clear();
    };
    while (ok && !ended && r.pos < r.size) {
        if (!r.Has(6)) {
            ok = Damaged("chunk header cut short");
            break;
        }
        const uint16_t id = r.U16();
        const uint32_t length = r.U32();
        if (!r.Has(length)) {
            ok = Damaged("chunk longer than the file");
            break;
        }
        const size_t chunkEnd = r.pos + length;
        Reader c{data, chunkEnd, r.pos};
        switch (id) {
            case kChunkHeader: {
                if (!c.Has(18)) {
                    ok = Damaged("header cut short");
                    break;
                }
                const uint16_t version = c.U16();
                if (version != kFileVersion) {
                    zERR_WARNING(zSTRING("D: MSH: compiled mesh of another version: ") +
                                 zSTRING(std::to_string(version).c_str()));
                    releaseMaterials();
                    return 0;
                }
                c.pos += 16;
                zSTRING name;
                while (c.Has(1)) {
                    const char ch = static_cast<char>(c.U8());
                    if (ch == '\n') break;
                    name += ch;
                }
                meshName = name;
                break;
            }
            case kChunkBounds: {
                if (!c.Has(24)) {
                    ok = Damaged("bounds cut short");
                    break;
                }
                bbox3D.mins = c.Vec();
                bbox3D.maxs = c.Vec();
                size_t at = c.pos;
                if (!obbox3D.LoadTree(data, chunkEnd, at)) ok = false;  // LoadTree reported it
                haveBounds = true;
                break;
            }
            case kChunkMaterials: {
                zCBuffer buffer(static_cast<int>(length > 0 ? length : 1));
                buffer.Reset();
                if (length) buffer.WriteBytes(data + c.pos, static_cast<int>(length));
                buffer.SetPosBytes(0);
                zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer);
                if (!arc) {
                    ok = Damaged("material archive");
                    break;
                }
                int count = 0;
                arc->ReadInt("", count);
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
                if (!c.Has(4)) {
                    ok = Damaged("vertex count");
                    break;
                }
                const uint32_t count = c.U32();
                if (count > (chunkEnd - c.pos) / 12) {
                    ok = Damaged("vertex count beyond the chunk");
                    break;
                }
                vertList.reserve(count);
                for (uint32_t k = 0; k < count; ++k) AddVertex(c.Vec());
                break;
            }
            case kChunkFeatures: {
                if (!c.Has(4)) {
                    ok = Damaged("feature count");
                    break;
                }
                const uint32_t count = c.U32();
                if (count > (chunkEnd - c.pos) / 24) {
                    ok = Damaged("feature count beyond the chunk");
                    break;
                }
                feats.resize(count);
                for (zCPolyFeature& f : feats) {
                    f.texU = c.F32();
                    f.texV = c.F32();
                    f.staticLight.SetPacked(c.U32());
                    f.normal = c.Vec();
                    f.dynamicLight = f.staticLight;
                }
                break;
            }
            case kChunkPolygons: {
                if (!c.Has(4)) {
                    ok = Damaged("polygon count");
                    break;
                }
                const uint32_t count = c.U32();
                if (count > (chunkEnd - c.pos) / 24) {
                    ok = Damaged("polygon count beyond the chunk");
                    break;
                }
                for (uint32_t k = 0; k < count && ok; ++k) {
                    if (!c.Has(24)) {
                        ok = Damaged("polygon record cut short");
                        break;
                    }
                    const int16_t matIndex = static_cast<int16_t>(c.U16());
                    const int16_t lightmapIndex = static_cast<int16_t>(c.U16());
                    const float distance = c.F32();
                    const zVECTOR3 normal = c.Vec();
                    const uint8_t flags = c.U8();
                    const int16_t sector = static_cast<int16_t>(c.U16());
                    const uint8_t corners = c.U8();
                    if (!c.Has(static_cast<size_t>(corners) * 8)) {
                        ok = Damaged("polygon corners cut short");
                        break;
                    }
                    if (matIndex < -1 || matIndex >= static_cast<int>(materials.size()) || lightmapIndex < -1 ||
                        lightmapIndex >= 0) {
                        ok = Damaged(lightmapIndex >= 0 ? "lightmap index without lightmaps" : "material index");
                        break;
                    }
                    auto* poly = new zCPolygon;
                    poly->flags = static_cast<uint8_t>(flags | zCPolygon::FLAG_NEEDS_RELIGHT);
                    poly->sectorIndex = sector;
                    poly->SetPlane(zTPlane3D{distance, normal});
                    poly->ReserveVerts(corners);  // one allocation for all corners
                    for (int n = 0; n < corners; ++n) {
                        const uint32_t vi = c.U32();
                        uint32_t fi = c.U32();
                        if (fi >= feats.size()) fi >>= 16;
                        if (vi >= vertList.size() || fi >= feats.size()) {
                            ok = Damaged("corner index");
                            break;
                        }
                        poly->AssignVertex(n, vertList[vi]);
                        poly->AssignFeature(n, feats[fi]);
                    }
                    if (!ok) {
                        delete poly;
                        break;
                    }
                    if (matIndex >= 0) poly->SetMaterial(materials[static_cast<size_t>(matIndex)]);
                    polyList.push_back(poly);
                }
                break;
            }
            case kChunkEnd:
                ended = true;
                break;
            default:  // lightmaps and unknown chunks are skipped
                break;
        }
        r.pos = chunkEnd;
    }
    releaseMaterials();
    if (!ok) return 0;
    if (!haveBounds) CalcBBox3D(false);
    for (zCPolygon* poly : polyList) poly->ResetDynamicLight();
    result = 1;
    return result;
}

// ---- loading by name ---------------------------------------------------------------

bool zCMesh::s_autoConvertMeshes = true;

namespace {

std::unique_ptr<zFILE> NewMeshFile(const zSTRING& path) {
    if (theObjectFactory) return std::unique_ptr<zFILE>(theObjectFactory->NewFileObject(path));
    return std::make_unique<zFILE_FILE>(path);
}

// Names from world files stay below the mesh directories.
bool SafeMeshName(const zSTRING& name) {
    if (name.empty()) return false;
    if (name[0] == '\\' || name[0] == '/') return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("\\/", start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

zCMesh* zCMesh::LoadByName(const zSTRING& fileName, bool noMerge) {
    (void)noMerge;  // only source imports merge triangles
    zSTRING name = fileName;
    name.MakeUpperCase();
    if (!SafeMeshName(name)) {
        zERR_FAULT(zSTRING("D: MSH: refused mesh name: ") + fileName);
        return nullptr;
    }
    const size_t slash = name.find_last_of("\\/");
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
                auto* mesh = new zCMesh;
                if (mesh->LoadMSH(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) &&
                    mesh->GetNumPoly() > 0) {
                    mesh->meshName = key;
                    return mesh;
                }
                mesh->Release();
            }
        }
    }
    // Source formats are imported by their own readers; none is loaded here.
    zERR_WARNING(zSTRING("D: MSH: no mesh loaded for ") + name);
    return nullptr;
}
