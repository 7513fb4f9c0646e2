// The model hierarchy file (".MDH"): chunk 0xD100 (version 3, the nodes in
// list order with parent index, trafo, the boxes, the root translation and
// the node checksum), 0xD110 (source stamp and name) and 0xD120 (end). The
// reader checks the source stamp first, reads the nodes aside and adds them
// only when the whole chunk was sound.
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/mesh/zModelChunk.h"
#include "engine/mesh/zModelProto.h"

#include <memory>
#include <unordered_map>

namespace {

// Turns a prototype's node hierarchy into chunked bytes and back. Writing stores each parent as
// its index in the node list, and reading uses that index to rebuild list and tree together, so
// parents have to come before their children. With s_autoConvertData set, a read passes over the
// data twice: first for the source stamp, then for the nodes. LoadMDH and SaveMDH wrap this in the
// shared compiled-file helpers.
enum : uint16_t {
    kChunkHierarchy = 0xD100,
    kChunkSource = 0xD110,
    kChunkEnd = 0xD120,
};

// A hierarchy chunk with another number is refused, so raise it whenever the layout changes.
constexpr uint32_t kMdhVersion = 3;
// Marks a root node. It lies inside the 16-bit index range, so index 65535 cannot name a parent.
constexpr uint16_t kNoParent = 0xFFFF;

// Six floats, mins before maxs; ReadBox has to keep the same order.
void WriteBox(zCChunkWriter& w, const zTAlignedBox3D& box) {
    w.F32(box.mins.x), w.F32(box.mins.y), w.F32(box.mins.z);
    w.F32(box.maxs.x), w.F32(box.maxs.y), w.F32(box.maxs.z);
}

zTAlignedBox3D ReadBox(zCModelByteReader& r) {
    zTAlignedBox3D box;
    // The comma operator runs left to right, so the reads follow the order in the file.
    box.mins.x = r.F32(), box.mins.y = r.F32(), box.mins.z = r.F32();
    box.maxs.x = r.F32(), box.maxs.y = r.F32(), box.maxs.z = r.F32();
    return box;
}

zSTRING AnimDirText() { return zoptions ? zoptions->GetDirectoryText(DIR_ANIMS) : zSTRING(); }

}  // namespace

void zCModelPrototype::WriteMDHChunks(std::vector<uint8_t>& out) {
    zCChunkWriter w(out);
    w.StartChunk(kChunkHierarchy);
    w.U32(kMdhVersion);
    w.U16(static_cast<uint16_t>(nodeList.size()));
    for (const zTModelProtoNode* node : nodeList) {
        w.Line(node->nodeName);
        // The parent is searched by name, and the first match gives the index. A parent outside
        // the list leaves kNoParent, and the node comes back as a root.
        uint16_t parentIndex = kNoParent;
        if (node->parentNode)
            for (size_t k = 0; k < nodeList.size(); ++k)
                if (nodeList[k]->nodeName == node->parentNode->nodeName) {
                    parentIndex = static_cast<uint16_t>(k);
                    break;
                }
        w.U16(parentIndex);
        for (const auto& row : node->trafo.m)
            for (const float v : row) w.F32(v);
    }
    WriteBox(w, bbox3D);
    WriteBox(w, bbox3DCollDet);
    w.F32(rootNodeTrans.x), w.F32(rootNodeTrans.y), w.F32(rootNodeTrans.z);
    // The stored value goes out as it is; CalcNodeListChecksum is not called here.
    w.U32(nodeListChecksum);

    w.StartChunk(kChunkSource);
    zTFileTime stamp;
    const zSTRING sourceName = AnimDirText() + meshAndTreeSource;
    // When the source is not found the stamp keeps its default. Without a source name an empty
    // line is written, which CheckSourceTimeStamp accepts.
    if (!meshAndTreeSource.empty()) FindSourceTime(sourceName, stamp);
    w.Time(stamp);
    w.Line(meshAndTreeSource.empty() ? zSTRING() : sourceName);

    w.StartChunk(kChunkEnd);
    w.EndChunk();
}

// The file is named after modelProtoName, so the final name has to be set before; otherwise the
// placeholder would name it.
void zCModelPrototype::SaveMDH() {
    std::vector<uint8_t> bytes;
    WriteMDHChunks(bytes);
    zModelWriteCompiledFile(DIR_COMPILED_ANIMS, modelProtoName + ".MDH", bytes);
}

bool zCModelPrototype::ReadMDHChunks(zCModelByteReader& r) {
    // The source stamp is checked before any node is added.
    if (s_autoConvertData) {
        const size_t start = r.pos;
        uint16_t id = 0;
        size_t end = 0;
        while (r.NextChunk(id, end)) {
            if (id == kChunkSource) {
                const zTFileTime stamp = r.Time();
                const zSTRING source = r.Line();
                if (r.failed) return false;
                if (!CheckSourceTimeStamp(stamp, source)) return false;
            }
            if (id == kChunkEnd) break;
            r.EndChunk(end);
        }
        if (r.failed) return false;
        // The loop may leave through the end chunk without closing it, so position and limit are
        // both set back for the second pass.
        r.pos = start;
        r.end = r.size;
    }

    uint16_t id = 0;
    size_t end = 0;
    while (r.NextChunk(id, end)) {
        if (id == kChunkEnd) {
            r.EndChunk(end);
            return true;
        }
        if (id == kChunkHierarchy) {
            if (r.U32() != kMdhVersion || r.failed) return false;
            const uint16_t count = r.U16();
            // Each node takes at least a line feed, a parent index and a trafo.
            if (r.failed || static_cast<size_t>(count) * 67 > r.Left()) return false;
            struct Read {
                zSTRING name;
                uint16_t parent;
                zMATRIX4 trafo;
            };
            // 67 is 1 + 2 + 64 bytes, the 64 being sixteen floats. A count of 100 thus needs 6700
            // bytes left, which keeps a damaged count from sizing this vector far beyond the data.
            std::vector<Read> nodes(count);
            for (Read& node : nodes) {
                node.name = r.Line();
                node.parent = r.U16();
                for (auto& row : node.trafo.m)
                    for (float& v : row) v = r.F32();
            }
            const zTAlignedBox3D box = ReadBox(r);
            const zTAlignedBox3D collBox = ReadBox(r);
            zVECTOR3 rootTrans;
            rootTrans.x = r.F32(), rootTrans.y = r.F32(), rootTrans.z = r.F32();
            const uint32_t checksum = r.U32();
            // One check covers the reads above; this chunk has not changed the prototype yet.
            if (r.failed) return false;

            nodeList.clear();
            nodeList.reserve(count);
            // Leads from a node to its tree entry, so a parent is found without a name search and
            // nodes of equal name stay apart.
            std::unordered_map<const zTModelProtoNode*, zCModelMeshTree*> entries;
            for (size_t k = 0; k < nodes.size(); ++k) {
                auto* node = new zTModelProtoNode;
                node->nodeName = std::move(nodes[k].name);
                node->trafo = nodes[k].trafo;
                zCModelMeshTree* parentEntry = &meshTree;
                const uint16_t p = nodes[k].parent;
                // Only an index below k points to a node already built. Node 3 with parent 5, or
                // with itself, is hung at the top, which also rules out cycles.
                if (p != kNoParent && p < k) {
                    zTModelProtoNode* parent = nodeList[p];
                    node->parentNode = parent;
                    parentEntry = entries.at(parent);
                }
                entries[node] = parentEntry->AddChild(node);
                nodeList.push_back(node);
            }
            bbox3D = box;
            bbox3DCollDet = collBox;
            rootNodeTrans = rootTrans;
            nodeListChecksum = checksum;
        }
        r.EndChunk(end);
    }
    // Data that stops without an end chunk is still accepted if no read failed.
    return !r.failed;
}

bool zCModelPrototype::ReadMDHBytes(const uint8_t* data, size_t size) {
    zCModelByteReader r(data, size);
    return ReadMDHChunks(r);
}

// A file that cannot be read gives false without a message from here; only refused contents bring
// the warning.
bool zCModelPrototype::LoadMDH(const zSTRING& name) {
    zCModelFileBytes bytes;
    if (!zModelReadCompiledFile(DIR_COMPILED_ANIMS, name, bytes)) return false;
    if (ReadMDHBytes(bytes.data(), bytes.size())) return true;
    zERR_WARNING(zSTRING("D: MDL: hierarchy file refused (damaged, of another version or outdated): ") + name);
    return false;
}
