// zCMeshSoftSkin: weights, node boxes, the skin's file part and skinning.
#include "engine/mesh/zSoftSkin.h"

#include "engine/foundation/zError.h"
#include "engine/mesh/zModel.h"

#include <algorithm>
#include <cstring>

// Keeps a mesh whose positions follow model nodes, with the weights packed in one byte stream that
// is built, saved, loaded and skinned from. Building runs AllocWeightStream, then AddWeightCount
// and AddWeight position by position, then BuildNodeIndexList and BuildNodeBoxes, in that order.
// Weights are read through positionOffsets, which IndexStream fills and the Add methods clear, so
// the index has to be built after the last write. Drawing enters through a function pointer set in
// zCModel and ends in RenderSkin, which fills the camera-space tables before the progressive mesh
// draws from them.
zCLASS_DEFINITION(zCMeshSoftSkin, zCProgMeshProto, 0, 0)

namespace {

// The cast is unchecked, so the visual passed in must really be a zCMeshSoftSkin.
int DrawSoftSkin(zCVisual* skin, zTRenderContext& ctx, const std::vector<zMATRIX4>& nodeMatrices,
                 zTVobLightSet* lightSet, float fatness) {
    return static_cast<zCMeshSoftSkin*>(skin)->RenderSkin(ctx, nodeMatrices, lightSet, fatness);
}

// The bool exists so that its initialiser runs with the program's static objects and sets the draw
// pointer without a setup call.
const bool s_skinHook = [] {
    zCModel::s_drawSoftSkin = &DrawSoftSkin;
    return true;
}();

}  // namespace

namespace {

enum : uint16_t {
    kChunkSkin = 0xE100,
    kChunkSkinEnd = 0xE110,
};

// The result is false in every case, so a caller can report and fail in one expression.
bool Damaged(const char* what) {
    zERR_FAULT(zSTRING("D: PMESH: damaged soft skin: ") + what);
    return false;
}

}  // namespace

zCMeshSoftSkin::~zCMeshSoftSkin() { ClearSkin(); }

// Empties the skin data but not the base mesh, which is why failing loads also call Clear(). The
// boxes are owned raw pointers and must be deleted before the list is emptied.
void zCMeshSoftSkin::ClearSkin() {
    for (zTOrientedBox3D* box : nodeBoxes) delete box;
    nodeBoxes.clear();
    nodeIndices.clear();
    extraRecords.clear();
    weightStream.clear();
    positionOffsets.clear();
    writeCursor = 0;
}

// Reserves 4 bytes per position and 17 per weight: 2 positions with 3 weights in all take 8 + 51 =
// 59 bytes. Negative counts are taken as zero.
void zCMeshSoftSkin::AllocWeightStream(int numPositions, int numWeights) {
    weightStream.assign(
        static_cast<size_t>(std::max(numPositions, 0)) * 4 + static_cast<size_t>(std::max(numWeights, 0)) * 17, 0);
    positionOffsets.clear();
    writeCursor = 0;
}

// Opens the next position's entry. Exactly n AddWeight calls must follow before the next count,
// because nothing else marks where an entry ends.
void zCMeshSoftSkin::AddWeightCount(int n) {
    if (writeCursor + 4 > weightStream.size()) weightStream.resize(writeCursor + 4);
    const uint32_t v = static_cast<uint32_t>(n);
    std::memcpy(&weightStream[writeCursor], &v, 4);
    writeCursor += 4;
    positionOffsets.clear();
}

void zCMeshSoftSkin::AddWeight(const zTSkinWeight& weight) {
    if (writeCursor + 17 > weightStream.size()) weightStream.resize(writeCursor + 17);
    std::memcpy(&weightStream[writeCursor], &weight, 17);
    writeCursor += 17;
    // IndexStream judges its offsets by their number alone, so stale ones would pass as current if
    // they were kept after a write.
    positionOffsets.clear();
}

// Walks from count to count to find where each entry starts. Two positions with 1 and 2 weights
// start at 0 and 21, and the walk must end at byte 59.
bool zCMeshSoftSkin::IndexStream() {
    if (static_cast<int>(positionOffsets.size()) == positions.num) return true;
    positionOffsets.clear();
    size_t at = 0;
    for (int i = 0; i < positions.num; ++i) {
        if (weightStream.size() - at < 4) return false;
        uint32_t n;
        std::memcpy(&n, &weightStream[at], 4);
        // Dividing the bytes left, instead of multiplying n by 17, keeps a huge count from
        // overflowing the check.
        if (n > (weightStream.size() - at - 4) / 17) return false;
        positionOffsets.push_back(static_cast<uint32_t>(at));
        at += 4 + static_cast<size_t>(n) * 17;
    }
    if (at != weightStream.size()) {
        positionOffsets.clear();
        return false;
    }
    return true;
}

// Does not build the index itself: a position that is not indexed counts as having no weights, so
// loops over it do nothing.
int zCMeshSoftSkin::GetNumWeights(int position) const {
    if (position < 0 || position >= static_cast<int>(positionOffsets.size())) return 0;
    uint32_t n;
    std::memcpy(&n, &weightStream[positionOffsets[static_cast<size_t>(position)]], 4);
    return static_cast<int>(n);
}

// There is no range check: the position must be indexed and k below GetNumWeights(position).
// memcpy is used because packed 17-byte records leave the floats unaligned.
zTSkinWeight zCMeshSoftSkin::GetWeight(int position, int k) const {
    zTSkinWeight w;
    std::memcpy(static_cast<void*>(&w),
                &weightStream[positionOffsets[static_cast<size_t>(position)] + 4 + static_cast<size_t>(k) * 17], 17);
    return w;
}

// Lists each node once, in order of first use; nodeBoxes and the file follow the same order.
void zCMeshSoftSkin::BuildNodeIndexList() {
    nodeIndices.clear();
    if (!IndexStream()) return;
    for (int i = 0; i < positions.num; ++i)
        for (int k = 0; k < GetNumWeights(i); ++k) {
            const int node = GetWeight(i, k).nodeIndex;
            if (std::find(nodeIndices.begin(), nodeIndices.end(), node) == nodeIndices.end())
                nodeIndices.push_back(node);
        }
}

void zCMeshSoftSkin::BuildNodeBoxes() {
    for (zTOrientedBox3D* box : nodeBoxes) delete box;
    nodeBoxes.clear();
    IndexStream();
    for (int node : nodeIndices) {
        zTAlignedBox3D box;
        bool found = false;
        for (int j = 0; j < positions.num; ++j) {
            // Only the first weight counts here, so a position adds to the box of its home node
            // alone.
            if (GetNumWeights(j) <= 0 || GetWeight(j, 0).nodeIndex != node) continue;
            for (int s = 0; s < numSubMeshes; ++s) {
                const zTProgMeshSubMesh& m = subMeshes[s];
                for (int t = 0; t < m.triangles.num; ++t) {
                    const zTProgMeshTriangle tr = m.triangles[t];
                    bool touches = false;
                    for (uint16_t w : tr.wedge) touches |= m.wedges[w].position == j;
                    if (!touches) continue;
                    // All three corners are taken, so the box also reaches positions that belong
                    // to neighbouring nodes.
                    for (uint16_t w : tr.wedge) {
                        const zVECTOR3 p = positions[m.wedges[w].position];
                        if (!found) {
                            box = zTAlignedBox3D(p, p);
                            found = true;
                        }
                        box.mins =
                            zVECTOR3(std::min(box.mins.x, p.x), std::min(box.mins.y, p.y), std::min(box.mins.z, p.z));
                        box.maxs =
                            zVECTOR3(std::max(box.maxs.x, p.x), std::max(box.maxs.y, p.y), std::max(box.maxs.z, p.z));
                    }
                }
            }
        }
        auto* ob = new zTOrientedBox3D;
        if (found) {
            ob->SetFromAlignedBox(box);
            // Shrinks the box about its centre: an extent of 10 becomes 8.
            for (float& e : ob->extent) e *= 0.8f;
        } else {
            // A node that is no position's home still gets a tiny box, which keeps nodeBoxes[k]
            // paired with nodeIndices[k].
            for (float& e : ob->extent) e = 0.0001f;
        }
        nodeBoxes.push_back(ob);
    }
}

void zCMeshSoftSkin::SkinPositions(const std::vector<zMATRIX4>& m, float fraction, float fatness,
                                   std::vector<zVECTOR3>& out) const {
    out.assign(static_cast<size_t>(positions.num), zVECTOR3(0, 0, 0));
    if (static_cast<int>(positionOffsets.size()) != positions.num) return;
    const int numNodes = static_cast<int>(m.size());
    for (int i = 0; i < positions.num; ++i) {
        const int n = GetNumWeights(i);
        if (n <= 0) continue;
        // Fatness pushes the point along its normal before the node matrix is applied; at 0 the
        // normal is left out.
        const zVECTOR3 normal =
            (fatness != 0.0f && i < positionNormals.num) ? positionNormals[i] * fatness : zVECTOR3(0, 0, 0);
        if (fraction < 0.6f) {
            const zTSkinWeight w = GetWeight(i, 0);
            if (w.nodeIndex < numNodes) out[static_cast<size_t>(i)] = m[w.nodeIndex] * (w.position + normal);
            continue;
        }
        zVECTOR3 v(0, 0, 0);
        for (int k = 0; k < n; ++k) {
            const zTSkinWeight w = GetWeight(i, k);
            // The weights are used as stored, without normalising. Weights 0.75 and 0.25 on points
            // with x = 10 and x = 20 give 7.5 + 5 = 12.5.
            if (w.nodeIndex < numNodes) v += (m[w.nodeIndex] * (w.position + normal)) * w.weight;
        }
        out[static_cast<size_t>(i)] = v;
    }
}

int zCMeshSoftSkin::RenderSkin(zTRenderContext& ctx, const std::vector<zMATRIX4>& nodeMatrices, zTVobLightSet* lightSet,
                               float fatness) {
    zTProgMeshLod lod;
    if (!SelectLod(ctx, lod)) return 0;
    if (!IndexStream()) return 0;
    SkinPositions(nodeMatrices, lod.fraction, fatness, CamPositionTable());
    std::vector<zVECTOR3>& normals = CamNormalTable();
    // Normals are worked out only when the chosen detail would be subdivided; otherwise the table
    // is not filled here.
    if (WouldSubdivide(lod.fraction)) SkinNormals(nodeMatrices, normals);
    const int drawn = RenderProgMesh(ctx, 6, &lod, lightSet, 0.0f, 1.0f);
    // Leaves no normals of this skin behind in the table after the draw.
    normals.clear();
    return drawn;
}

// Positions beyond the end of positionNormals keep a zero normal, and the results are not
// normalised here.
void zCMeshSoftSkin::SkinNormals(const std::vector<zMATRIX4>& m, std::vector<zVECTOR3>& out) const {
    out.assign(static_cast<size_t>(positions.num), zVECTOR3(0, 0, 0));
    if (static_cast<int>(positionOffsets.size()) != positions.num) return;
    const int numNodes = static_cast<int>(m.size());
    for (int i = 0; i < positions.num && i < positionNormals.num; ++i) {
        if (GetNumWeights(i) <= 0) continue;
        const zTSkinWeight w = GetWeight(i, 0);
        if (w.nodeIndex < numNodes) out[static_cast<size_t>(i)] = m[w.nodeIndex].TransformDirection(positionNormals[i]);
    }
}

// The order written here is the order LoadMRM reads: version, mesh chunks, then the skin data as
// plain bytes up to the end chunk.
int zCMeshSoftSkin::SaveMRM(zCChunkWriter& w) {
    w.StartChunk(kChunkSkin);
    w.U32(static_cast<uint32_t>(GetFileVersion()));
    zCProgMeshProto::SaveMRM(w);
    w.U32(static_cast<uint32_t>(weightStream.size()));
    w.Bytes(weightStream.data(), weightStream.size());
    w.U32(static_cast<uint32_t>(extraRecords.size() / 16));
    w.Bytes(extraRecords.data(), extraRecords.size() / 16 * 16);
    w.U16(static_cast<uint16_t>(nodeIndices.size()));
    for (int node : nodeIndices) w.U32(static_cast<uint32_t>(node));
    for (size_t k = 0; k < nodeIndices.size(); ++k) {
        if (k < nodeBoxes.size() && nodeBoxes[k]) {
            nodeBoxes[k]->SaveTree(w.Target());
        } else {
            // The loader reads one box per node index, so a missing box is written as a default
            // one to keep the two in step.
            zTOrientedBox3D empty;
            empty.SaveTree(w.Target());
        }
    }
    w.StartChunk(kChunkSkinEnd);
    w.EndChunk();
    return 1;
}

// Skips unknown chunks until the end chunk or the end of the data. A later skin chunk replaces an
// earlier one.
int zCMeshSoftSkin::LoadMRM(zCModelByteReader& r) {
    bool haveSkin = false;
    for (;;) {
        uint16_t id = 0;
        size_t end = 0;
        if (r.AtEnd()) break;
        if (!r.NextChunk(id, end)) {
            ClearSkin();
            Clear();
            return Damaged("chunk header");
        }
        if (id == kChunkSkinEnd) {
            r.EndChunk(end);
            return haveSkin ? 1 : (Damaged("no skin chunk"), 0);
        }
        if (id != kChunkSkin) {
            r.EndChunk(end);
            continue;
        }
        ClearSkin();
        const uint32_t version = r.U32();
        r.EndChunk(end);
        if (r.failed || version != static_cast<uint32_t>(GetFileVersion())) {
            zERR_WARNING(zSTRING("D: PMESH: soft skin of another version: ") + zSTRING(static_cast<int>(version)));
            return 0;
        }
        if (!zCProgMeshProto::LoadMRM(r)) return 0;
        // Drops both the skin and the mesh, so a damaged file leaves nothing half loaded, and
        // gives 0 because Damaged is false.
        auto fail = [&](const char* what) {
            ClearSkin();
            Clear();
            return Damaged(what) ? 1 : 0;
        };
        const uint32_t streamSize = r.U32();
        // The size is checked against the bytes left before the copy, since it comes straight from
        // the file.
        if (r.failed || streamSize > r.Left()) return fail("weight stream size");
        weightStream.assign(r.data + r.pos, r.data + r.pos + streamSize);
        r.pos += streamSize;
        // Must come after the mesh is loaded, because the stream is checked against positions.num.
        if (!IndexStream()) return fail("weight stream does not match the positions");
        const uint32_t extra = r.U32();
        if (r.failed || extra > r.Left() / 16) return fail("extra records");
        extraRecords.assign(r.data + r.pos, r.data + r.pos + static_cast<size_t>(extra) * 16);
        r.pos += static_cast<size_t>(extra) * 16;
        const int numNodes = r.U16();
        for (int k = 0; k < numNodes; ++k) {
            const uint32_t node = r.U32();
            // A weight stores its node in one byte, so no larger index could be referred to.
            if (node > 255) return fail("node index");
            nodeIndices.push_back(static_cast<int>(node));
        }
        if (r.failed) return fail("node indices");
        for (int k = 0; k < numNodes; ++k) {
            auto* box = new zTOrientedBox3D;
            // The box joins the list before it is loaded, so that ClearSkin deletes it if LoadTree
            // fails.
            nodeBoxes.push_back(box);
            size_t at = r.pos;
            if (!box->LoadTree(r.data, r.size, at)) return fail("node box");
            r.pos = at;
        }
        haveSkin = true;
    }
    // Reached when the data runs out without an end chunk, which still counts as success if a skin
    // was read.
    if (!haveSkin) {
        Clear();
        return Damaged("no skin chunk") ? 1 : 0;
    }
    return 1;
}
