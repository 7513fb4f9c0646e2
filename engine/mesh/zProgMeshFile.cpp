// The compiled progressive mesh ".MRM": chunk 0xB100 holds the version, the
// data block as it lies in memory, the sub-mesh records (ten pairs of byte
// position and count each), the materials as a binary archive, the box, the
// oriented-box tree and the detail parameters; chunk 0xB1FF ends the mesh.
// The reader treats the file as untrusted: every list must lie inside the
// block and every index inside its table, otherwise the mesh is refused with
// one Fault.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zProgMesh.h"
#include "engine/render/zRenderDispatcher.h"
#include "engine/render/zTexture.h"

#include <cmath>
#include <limits>

namespace {

// Writes a progressive mesh as one binary chunk and reads it back. Loading copies the data block
// whole and turns stored byte positions into pointers into it, so the lists are usable only as
// long as the block lives. ReadPair checks where a list lies, ValidateData then checks the indices
// inside, and materials, box and detail parameters follow. The records carry no tags, so a change
// to the order in SaveMRM needs the same change in LoadMRM.
enum : uint16_t {
    kChunkMesh = 0xB100,
    kChunkEnd = 0xB1FF,
};
// Only an exact match is loaded. A changed record layout needs a new number here, or files written
// before the change would be read in the new layout.
constexpr uint16_t kVersion = 5;

// Raises the Fault and always returns false, so a check can report and leave in one statement; in
// LoadMRM that false becomes 0.
bool Damaged(const char* what) {
    zERR_FAULT(zSTRING("D: PMESH: damaged mesh file: ") + what + zReadingFile());
    return false;
}

// Tests that num elements of T starting at list.data end within the block. An empty list passes
// before its pointer is looked at, as that may be null or a leftover position. The product is
// formed in 64 bits, so a large count cannot wrap to a small size.
template <class T>
bool ListInside(const zTPMList<T>& list, const uint8_t* block, int dataSize) {
    if (list.num < 0) return false;
    if (list.num == 0) return true;
    const uint64_t offset = static_cast<uint64_t>(list.data - block);
    return offset + static_cast<uint64_t>(list.num) * sizeof(T) <= static_cast<uint64_t>(dataSize);
}

template <class T>
void WritePair(zCChunkWriter& w, const zTPMList<T>& list, const uint8_t* block) {
    w.U32(list.data ? static_cast<uint32_t>(list.data - block) : 0);
    w.U32(static_cast<uint32_t>(list.num));
}

// Points the list at (offset, count) when it lies inside the block.
template <class T>
bool ReadPair(zCModelByteReader& r, zTPMList<T>& list, uint8_t* block, int dataSize) {
    const uint32_t offset = r.U32();
    const uint32_t count = r.U32();
    if (count == 0) {
        // Kept so that a rewrite gives the same bytes; never read through.
        list.data = block + (offset <= static_cast<uint32_t>(dataSize) ? offset : 0u);
        list.num = 0;
        return true;
    }
    // The sum needs 64 bits: offset 0xFFFFFFF0 with 8 elements of 4 bytes would wrap to 16 in 32
    // bits and pass. The first test keeps the count from turning negative when it is stored as an
    // int.
    if (count > static_cast<uint32_t>(std::numeric_limits<int>::max()) ||
        static_cast<uint64_t>(offset) + static_cast<uint64_t>(count) * sizeof(T) > static_cast<uint64_t>(dataSize))
        return false;
    list.data = block + offset;
    list.num = static_cast<int>(count);
    return true;
}

// A mesh named in the detail texture presets gives the textured materials
// it brings along that preset's detail texture and scale.
void ApplyMeshDetailPreset(zCMaterial* material, const zSTRING& meshName) {
    if (meshName.IsEmpty()) return;
    const zTDetailTexturePreset* preset = zCRenderDispatcher::FindDetailTexturePreset(meshName.Upper());
    if (!preset) return;
    zCTexture* detail =
        preset->detailTextureName.IsEmpty() ? nullptr : zCTexture::LoadByName(preset->detailTextureName);
    material->SetDetailTexture(detail, preset->scale);
    if (detail) detail->Release();
    material->detailObjectScale = preset->scale;
}

}  // namespace

namespace {

// Largest of n unsigned 16-bit values lying `stride` bytes apart from
// `first` (loops without early exits, so the compiler can vectorise them).
template <size_t stride>
uint32_t MaxU16(const uint8_t* first, size_t n) {
    // An empty range gives 0, just like a range of zeros, so callers test the count first;
    // otherwise an empty list against an empty table would fail on 0 >= 0. The copy through memcpy
    // allows values that are not aligned.
    uint16_t m = 0;
    for (size_t i = 0; i < n; ++i) {
        uint16_t v;
        std::memcpy(&v, first + i * stride, 2);
        m = v > m ? v : m;
    }
    return m;
}

}  // namespace

// Goes from the outside in: first that a list lies in the block, then its values, because the
// scans read through the list pointers without a test of their own. The first failure raises the
// Fault and ends the check. The drawing code leans on the ranges proved here, for instance when
// BuildRemap indexes by wedge number.
bool zCProgMeshProto::ValidateData() const {
    const uint8_t* block = dataBlock.get();
    if (!block && dataSize > 0) return Damaged("no data block");
    if (!ListInside(positions, block, dataSize) || !ListInside(positionNormals, block, dataSize))
        return Damaged("positions outside the data block");
    // Wedges name their position with 16 bits, so numbers 0 to 65535 are the most they can reach.
    if (positions.num > 65536) return Damaged("too many positions");
    if (positionNormals.num != 0 && positionNormals.num != positions.num)
        return Damaged("position normals do not match the positions");
    if (numSubMeshes < 0 || numSubMeshes > kMaxSubMeshes) return Damaged("sub-mesh count");
    {
        // A float is not finite when its exponent bits are all set.
        uint32_t notFinite = 0;
        // Three floats per position, tested as bits: infinity (0x7F800000) and NaN (0x7FC00000)
        // have the full exponent, the largest finite float (0x7F7FFFFF) does not.
        const size_t n = static_cast<size_t>(positions.num) * 3;
        for (size_t i = 0; i < n; ++i) {
            uint32_t bits;
            std::memcpy(&bits, positions.data + i * 4, 4);
            notFinite |= (bits & 0x7F800000u) == 0x7F800000u;
        }
        if (notFinite) return Damaged("position not finite");
    }
    const int numSteps = numSubMeshes > 0 ? subMeshes[0].lodSteps.num : 0;
    for (int s = 0; s < numSubMeshes; ++s) {
        const zTProgMeshSubMesh& m = subMeshes[s];
        if (!ListInside(m.triangles, block, dataSize) || !ListInside(m.wedges, block, dataSize) ||
            !ListInside(m.colors, block, dataSize) || !ListInside(m.triPlaneIndices, block, dataSize) ||
            !ListInside(m.triPlaneList, block, dataSize) || !ListInside(m.triEdges, block, dataSize) ||
            !ListInside(m.edges, block, dataSize) || !ListInside(m.edgeScores, block, dataSize) ||
            !ListInside(m.wedgeParents, block, dataSize) || !ListInside(m.lodSteps, block, dataSize))
            return Damaged("sub-mesh list outside the data block");
        const int nw = m.wedges.num;
        const auto count = [](int n) { return static_cast<size_t>(n); };
        // The wedge limit also serves the 16-bit loop over the parents below: a count of 65536
        // would become 0 there and skip the scan. It keeps 0xFFFF free as the mark for no parent,
        // too.
        if (nw > 65535 || m.triangles.num > 65535) return Damaged("sub-mesh too large");
        // Wedge position: the u16 at byte 20 of each 24-byte wedge.
        if (nw > 0 && MaxU16<24>(m.wedges.data + 20, count(nw)) >= static_cast<uint32_t>(positions.num))
            return Damaged("wedge position index");
        if (m.triangles.num > 0 && MaxU16<2>(m.triangles.data, count(m.triangles.num) * 3) >= static_cast<uint32_t>(nw))
            return Damaged("triangle wedge index");
        if (m.wedgeParents.num != 0 && m.wedgeParents.num != nw) return Damaged("wedge parent count");
        {
            // Parents always come earlier: the walk along a chain ends.
            uint16_t bad = 0;
            const uint16_t n = static_cast<uint16_t>(m.wedgeParents.num);
            for (uint16_t i = 0; i < n; ++i) {
                // For wedge 5, parent 4 gives 5 > 5, which is false and passes; parent 5 gives 6 >
                // 5 and is refused. Wedge 0 passes only with 0xFFFF.
                uint16_t p;
                std::memcpy(&p, m.wedgeParents.data + static_cast<size_t>(i) * 2, 2);
                // p + 1 wraps 0xFFFF to 0: "none" always passes.
                bad |= static_cast<uint16_t>(static_cast<uint16_t>(p + 1) > i);
            }
            if (bad) return Damaged("wedge parent index");
        }
        // Plane indices are optional: a count of 0 means absent, any other count must match the
        // triangles one to one.
        if (m.triPlaneIndices.num != 0 && m.triPlaneIndices.num != m.triangles.num) return Damaged("plane index count");
        if (m.triPlaneIndices.num > 0 && MaxU16<2>(m.triPlaneIndices.data, count(m.triPlaneIndices.num)) >=
                                             static_cast<uint32_t>(m.triPlaneList.num))
            return Damaged("plane index");
        if (m.triEdges.num != 0 && m.triEdges.num != m.triangles.num) return Damaged("triangle edge count");
        if (m.triEdges.num > 0 &&
            MaxU16<2>(m.triEdges.data, count(m.triEdges.num) * 3) >= static_cast<uint32_t>(m.edges.num))
            return Damaged("triangle edge index");
        if (m.edges.num > 0 && MaxU16<2>(m.edges.data, count(m.edges.num) * 2) >= static_cast<uint32_t>(nw))
            return Damaged("edge wedge index");
        if (m.edgeScores.num != m.edges.num) return Damaged("edge score count");
        if (m.lodSteps.num != numSteps) return Damaged("detail step count differs between sub-meshes");
        // Compared with > where the index checks use >=, because a step holds counts, and a step
        // may use all triangles and wedges.
        if (m.lodSteps.num > 0 &&
            (MaxU16<4>(m.lodSteps.data, count(m.lodSteps.num)) > static_cast<uint32_t>(m.triangles.num) ||
             MaxU16<4>(m.lodSteps.data + 2, count(m.lodSteps.num)) > static_cast<uint32_t>(nw)))
            return Damaged("detail step");
    }
    // GetSubMeshCounts picks a step by vertex count, and the counts 0 to positions.num make
    // positions.num + 1 entries.
    if (numSteps > positions.num + 1) return Damaged("more detail steps than positions");
    return true;
}

// Writes the block unchanged and describes the lists by their position in it, so no list has to be
// written out singly.
int zCProgMeshProto::SaveMRM(zCChunkWriter& w) {
    const uint8_t* block = dataBlock.get();
    w.StartChunk(kChunkMesh);
    w.U16(kVersion);
    w.U32(static_cast<uint32_t>(dataSize));
    if (dataSize > 0) w.Bytes(block, static_cast<size_t>(dataSize));
    w.U8(static_cast<uint8_t>(numSubMeshes));
    WritePair(w, positions, block);
    WritePair(w, positionNormals, block);
    for (int s = 0; s < numSubMeshes; ++s) {
        const zTProgMeshSubMesh& m = subMeshes[s];
        WritePair(w, m.triangles, block);
        WritePair(w, m.wedges, block);
        zTPMList<uint32_t> noColors;  // stored with count 0
        // The position is still written beside the zero count, and ReadPair keeps it for the next
        // save.
        noColors.data = m.colors.data;
        WritePair(w, noColors, block);
        WritePair(w, m.triPlaneIndices, block);
        WritePair(w, m.triPlaneList, block);
        WritePair(w, m.wedgeParents, block);
        WritePair(w, m.lodSteps, block);
        WritePair(w, m.triEdges, block);
        WritePair(w, m.edges, block);
        WritePair(w, m.edgeScores, block);
    }
    zCBuffer buffer(4096);
    zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, zARC_MODE_BINARY, 0, 0);
    if (!arc) {
        zERR_FAULT(zSTRING("D: PMESH: cannot open the material archive") + zReadingFile());
    } else {
        for (int s = 0; s < numSubMeshes; ++s) {
            zCMaterial* m = subMeshes[s].material;
            // The name goes ahead of the object so that LoadMRM can look for a material already in
            // memory before it reads the stored one.
            arc->WriteString("", m ? m->GetObjectName() : zSTRING());
            arc->WriteObject("", m);
        }
        arc->WriteBool("", alphaTest != 0);
        arc->Close();
        arc->Release();
        w.Bytes(buffer.GetDataPtr(), buffer.GetUsedBytes());
    }
    const float box[6] = {bbox.mins.x, bbox.mins.y, bbox.mins.z, bbox.maxs.x, bbox.maxs.y, bbox.maxs.z};
    for (float f : box) w.F32(f);
    obbox.SaveTree(w.Target());
    w.F32(lodStrength);
    w.F32(lodDistanceOffset);
    w.F32(lodMorphFraction);
    w.I32(lodMinVertices);
    w.StartChunk(kChunkEnd);
    w.EndChunk();
    return 1;
}

void zCProgMeshProto::SaveMRM(std::vector<uint8_t>& out) {
    zCChunkWriter w(out);
    SaveMRM(w);
}

int zCProgMeshProto::LoadMRM(const uint8_t* data, size_t size) {
    zCModelByteReader r(data, size);
    return LoadMRM(r);
}

// Returns 1 once a mesh chunk has been read whole, otherwise 0 with the mesh emptied. Unknown
// chunks are skipped, and a further mesh chunk replaces the one before it, since reading one
// starts with Clear. The end chunk is consumed too, which leaves the reader behind this mesh.
int zCProgMeshProto::LoadMRM(zCModelByteReader& r) {
    bool haveMesh = false;
    for (;;) {
        uint16_t id = 0;
        size_t end = 0;
        if (r.AtEnd()) break;
        if (!r.NextChunk(id, end)) {
            if (haveMesh) break;  // a cut tail after a whole mesh
            Clear();
            return Damaged("chunk header");
        }
        if (id == kChunkEnd) {
            r.EndChunk(end);
            break;
        }
        if (id != kChunkMesh) {
            r.EndChunk(end);
            continue;
        }
        Clear();
        const uint16_t version = r.U16();
        if (r.failed) return Damaged("short mesh chunk");
        if (version != kVersion) {
            zERR_WARNING(zSTRING("D: PMESH: mesh file of another version: ") + zSTRING(static_cast<int>(version)) +
                         zReadingFile());
            return 0;
        }
        const uint32_t size = r.U32();
        // The size is held against the bytes really left before anything is allocated, so a wild
        // value cannot ask for gigabytes.
        if (r.failed || size > r.Left() || size > static_cast<uint32_t>(std::numeric_limits<int>::max()))
            return Damaged("data block size");
        dataSize = static_cast<int>(size);
        dataBlock.reset(new uint8_t[size > 0 ? size : 1]);
        if (size) std::memcpy(dataBlock.get(), r.data + r.pos, size);
        r.pos += size;
        uint8_t* block = dataBlock.get();
        const int count = r.U8();
        if (count > kMaxSubMeshes) {
            Clear();
            return Damaged("more than 31 sub-meshes");
        }
        bool ok = ReadPair(r, positions, block, dataSize) && ReadPair(r, positionNormals, block, dataSize);
        subMeshes.reset(new zTProgMeshSubMesh[static_cast<size_t>(count > 0 ? count : 1)]);
        numSubMeshes = count;
        for (int s = 0; s < count && ok; ++s) {
            zTProgMeshSubMesh& m = subMeshes[s];
            ok = ReadPair(r, m.triangles, block, dataSize) && ReadPair(r, m.wedges, block, dataSize) &&
                 ReadPair(r, m.colors, block, dataSize) && ReadPair(r, m.triPlaneIndices, block, dataSize) &&
                 ReadPair(r, m.triPlaneList, block, dataSize) && ReadPair(r, m.wedgeParents, block, dataSize) &&
                 ReadPair(r, m.lodSteps, block, dataSize) && ReadPair(r, m.triEdges, block, dataSize) &&
                 ReadPair(r, m.edges, block, dataSize) && ReadPair(r, m.edgeScores, block, dataSize);
        }
        if (!ok || r.failed) {
            Clear();
            return Damaged("list outside the data block");
        }
        // ValidateData has already raised the Fault, so 0 is returned without a second one.
        if (!ValidateData()) {
            Clear();
            return 0;
        }
        // Materials: a binary archive straight after the records.
        {
            // The archive's length is not stored, so the archive is given everything left in the
            // reader, box and parameters included; GetReadPosition tells afterwards how much of it
            // was used.
            const size_t left = r.Left();
            zCBuffer buffer(static_cast<int>(left > 0 ? left : 1));
            buffer.Reset();
            if (left) buffer.WriteBytes(r.data + r.pos, static_cast<int>(left));
            buffer.SetPosBytes(0);
            zCArchiver* arc = left ? zarcFactory.OpenReadBuffer(buffer) : nullptr;
            if (!arc) {
                Clear();
                return Damaged("material archive");
            }
            for (int s = 0; s < count && ok; ++s) {
                zSTRING name;
                arc->ReadString("", name);
                // A material of that name already in memory is shared, with a reference added for
                // this sub-mesh. The stored copy must still be read and dropped, otherwise the
                // archive would stand before it when the next name is read.
                zCMaterial* material = name.IsEmpty() ? nullptr : zCMaterial::FindByName(name);
                if (material) {
                    material->AddReference();
                    if (zCObject* copy = arc->ReadObject("", nullptr)) copy->Release();
                } else {
                    material = arc->ReadObjectAs<zCMaterial>("");
                    // Only a material that came out of this archive takes the mesh's preset; a
                    // shared one is left unchanged.
                    if (material && material->GetTexture()) ApplyMeshDetailPreset(material, GetObjectName());
                }
                // The material is not yet stored in a sub-mesh, so the reference taken above has
                // to be given back here.
                if (!material || arc->IsDamaged()) {
                    if (material) material->Release();
                    ok = false;
                    break;
                }
                subMeshes[s].material = material;
            }
            int alpha = 0;
            if (ok) arc->ReadBool("", alpha);
            if (arc->IsDamaged()) ok = false;
            const int used = arc->GetReadPosition();
            arc->Close();
            arc->Release();
            if (!ok || used < 0 || static_cast<size_t>(used) > left) {
                Clear();
                return Damaged("material");
            }
            SetAlphaTest(alpha != 0);
            r.pos += static_cast<size_t>(used);
        }
        float box[6];
        for (float& f : box) f = r.F32();
        bbox.mins = zVECTOR3(box[0], box[1], box[2]);
        bbox.maxs = zVECTOR3(box[3], box[4], box[5]);
        size_t at = r.pos;
        // The tree is bounded by the end of its chunk, not of the data, and gets a copy of the
        // position that is taken over only on success.
        if (r.failed || !obbox.LoadTree(r.data, end, at)) {
            Clear();
            return Damaged("box");
        }
        r.pos = at;
        lodStrength = r.F32();
        lodDistanceOffset = r.F32();
        lodMorphFraction = r.F32();
        lodMinVertices = r.I32();
        if (r.failed) {
            Clear();
            return Damaged("detail parameters");
        }
        r.EndChunk(end);
        haveMesh = true;
    }
    if (!haveMesh) {
        Clear();
        return Damaged("no mesh chunk");
    }
    return 1;
}
