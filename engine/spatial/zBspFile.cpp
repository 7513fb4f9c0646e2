// The compiled block of a world's level: version, length, the level mesh in
// the compiled mesh format, then the tree's chunks (header, polygon
// references, records in pre-order, leaf light positions, sectors, end).
#include "engine/foundation/zAssert.h"
#include "engine/foundation/zChunkFile.h"
#include "engine/foundation/zError.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"

#include <cstring>
#include <string>
#include <unordered_map>

namespace {

// Turns a whole tree into one block of bytes and back. SaveBIN sorts and writes the mesh, then
// walks the nodes with an explicit stack; LoadBIN checks the block's head, loads the mesh and
// passes each chunk to its reader. Pointers are stored as numbers: polygons by their place in the
// mesh, polygon lists by their offset in polyRefList, leaves by their slot in leafStore. Loading
// therefore depends on order: mesh first, then references, tree, and whatever names leaves. A
// failed load ends in ClearTree, so no half-built tree stays behind.
enum : uint16_t {
    kChunkHeader = 0xC000,
    kChunkPolyRefs = 0xC010,
    kChunkTree = 0xC040,
    kChunkLightPositions = 0xC045,
    kChunkSectors = 0xC050,
    kChunkEnd = 0xC0FF,
    kMeshChunkEnd = 0xB060,
};

constexpr uint16_t kSubVersion = 3;
// Both directions report a length above this value, but the check itself does not stop the work.
constexpr uint32_t kImplausibleLength = 90000000u;
// Box (24 bytes) plus first polygon reference and count (8 bytes).
constexpr size_t kLeafRecord = 32;
// The 32 bytes of a leaf, then child flags (1), plane distance (4), plane normal (12) and a
// reserved word (4). LoadBIN checks counts against both sizes, so they must change together with
// the writes in SaveBIN.
constexpr size_t kNodeRecord = 53;

// Records carry no type of their own, so the parent's flags tell the reader what comes next. A
// leaf in front and a node behind give 0x01 + 0x04 + 0x02 = 0x07.
enum : uint8_t {
    kFrontPresent = 0x01,
    kBackPresent = 0x02,
    kFrontIsLeaf = 0x04,
    kBackIsLeaf = 0x08,
};

zSTRING Decimal(uint64_t v) { return zSTRING(std::to_string(v).c_str()); }

}  // namespace

// The mesh version is part of the number, so a change of mesh format also makes LoadBIN pass over
// older blocks. A mesh version of 9 would give 0x309 in the upper half, 0x03090000 in all.
uint32_t zCBspTree::GetFileVersion() { return static_cast<uint32_t>(0x300 + zCMesh::GetFileVersion()) << 16; }

// ---- writing -----------------------------------------------------------------------------------------

void zCBspTree::SaveBIN(std::vector<uint8_t>& out) {
    zCPolygon::RevertFrameChanges();
    s_currentTree = this;
    zCChunkWriter w(out);
    // The buffer may already hold other data, so the length is measured and patched relative to
    // this point.
    const size_t start = out.size();
    w.U32(GetFileVersion());
    // Placeholder for the length, patched once the last chunk is closed.
    w.U32(0);

    // A tree without mesh (a flat one of loose polygons) writes an empty mesh.
    zCMesh* mesh = levelMesh;
    // Set only when the mesh is made here, so that the later Release drops the temporary and not
    // the tree's own mesh.
    zCMesh* emptyMesh = nullptr;
    if (!mesh) mesh = emptyMesh = new zCMesh;
    // The mesh is written in the order the leaves reference its polygons, so
    // that a leaf's polygons lie together in the file.
    if (polyRefCount > 0) mesh->SortByPolyOrder(polyRefList.get(), polyRefCount);

    // Built after the sort, because the stored indices must be positions in the mesh as it is
    // written.
    std::unordered_map<const zCPolygon*, uint32_t> polyIndices;
    polyIndices.reserve(static_cast<size_t>(mesh->GetNumPoly()) + 1031);
    // Going downwards lets the lowest index win if a polygon occurs twice. One at slots 2 and 5
    // would map to 2, and the check below would then trip at 5.
    for (int i = mesh->GetNumPoly() - 1; i >= 0; --i) polyIndices[mesh->Poly(i)] = static_cast<uint32_t>(i);
    for (int i = 0; i < mesh->GetNumPoly(); ++i) {
        auto it = polyIndices.find(mesh->Poly(i));
        zASSERT_REASON(it != polyIndices.end() && it->second == static_cast<uint32_t>(i),
                       "polyIndices[mesh->SharePoly(i)] && *(polyIndices[mesh->SharePoly(i)]) == i");
    }
    bool unknownPoly = false;
    // A polygon outside the mesh gets an index that LoadBIN refuses as out of range. The flag
    // delays the report until the block is complete.
    auto indexOf = [&](const zCPolygon* poly) -> uint32_t {
        auto it = polyIndices.find(poly);
        if (it != polyIndices.end()) return it->second;
        unknownPoly = true;
        return 0xFFFFFFFFu;
    };

    mesh->SaveMSH(out);
    if (emptyMesh) emptyMesh->Release();

    w.StartChunk(kChunkHeader);
    w.U16(kSubVersion);
    w.U32(static_cast<uint32_t>(treeMode));

    w.StartChunk(kChunkPolyRefs);
    w.U32(static_cast<uint32_t>(polyRefCount));
    for (int i = 0; i < polyRefCount; ++i) w.U32(indexOf(polyRefList[i]));

    w.StartChunk(kChunkTree);
    // A root must exist. A lone leaf is written as 0 nodes and 1 leaf whatever the counters hold,
    // the one case in which the reader accepts zero nodes.
    const bool rootIsLeaf = rootNode->IsLeaf();
    w.U32(rootIsLeaf ? 0u : static_cast<uint32_t>(nodeCount));
    w.U32(rootIsLeaf ? 1u : static_cast<uint32_t>(leafCount));
    std::vector<const zTBspBase*> stack{rootNode};
    while (!stack.empty()) {
        const zTBspBase* record = stack.back();
        stack.pop_back();
        w.Vec(record->bbox.mins);
        w.Vec(record->bbox.maxs);
        const bool hasPolys = record->numPolys > 0 && record->polyList;
        // The list must point into polyRefList, since only its offset is kept: a list starting at
        // entry 40 is stored as 40. A record without polygons stores 0 and 0.
        w.U32(hasPolys ? static_cast<uint32_t>(record->polyList - polyRefList.get()) : 0u);
        w.U32(hasPolys ? static_cast<uint32_t>(record->numPolys) : 0u);
        if (record->IsLeaf()) continue;
        const auto* node = static_cast<const zTBspNode*>(record);
        uint8_t childFlags = 0;
        if (node->front) childFlags |= kFrontPresent | (node->front->IsLeaf() ? kFrontIsLeaf : 0);
        if (node->back) childFlags |= kBackPresent | (node->back->IsLeaf() ? kBackIsLeaf : 0);
        w.U8(childFlags);
        w.F32(node->splitPlane.distance);
        w.Vec(node->splitPlane.normal);
        w.U32(0);  // reserved: fills the node record to its 53 bytes
        // Back goes on the stack first so that front comes off first. ReadTreeRecords hands out
        // its slots in this same order.
        if (node->back) stack.push_back(node->back);
        if (node->front) stack.push_back(node->front);
    }

    w.StartChunk(kChunkLightPositions);
    // Written by slot in leafStore, not by the walk above. The reader numbers leaves in pre-order,
    // so positions and sector indices match after loading only if the store is in that order too.
    const int leafs = rootIsLeaf ? 1 : leafCount;
    for (int i = 0; i < leafs; ++i) w.Vec(leafStore[i].lightPosition);

    if (!sectorList.empty()) {
        w.StartChunk(kChunkSectors);
        w.U32(static_cast<uint32_t>(sectorList.size()));
        for (const zTBspSector* sector : sectorList) {
            w.Line(sector->sectorName);
            w.U32(static_cast<uint32_t>(sector->leafList.size()));
            w.U32(static_cast<uint32_t>(sector->portalList.size()));
            for (const zTBspLeaf* leaf : sector->leafList) {
                // The subtraction below means something only for an element of leafStore, hence
                // the check first.
                if (!leaf || !leaf->IsLeaf()) zERR_FATAL("D: Save-BSP: Leafs expected !!!");
                w.U32(static_cast<uint32_t>(leaf - leafStore.get()));
            }
            for (const zCPolygon* portal : sector->portalList) w.U32(indexOf(portal));
        }
        w.U32(static_cast<uint32_t>(portalPolyList.size()));
        for (const zCPolygon* portal : portalPolyList) w.U32(indexOf(portal));
    }

    w.StartChunk(kChunkEnd);
    // LoadBIN stops at the chunk's id and does not read this byte.
    w.U8(0x42);
    w.EndChunk();

    // The 8 bytes of version and length are not counted: a block of 1008 bytes stores 1000.
    // LoadBIN adds them back.
    const size_t length = out.size() - start - 8;
    w.PatchU32(start + 4, static_cast<uint32_t>(length));
    if (length > kImplausibleLength)
        zERR_FAULT(zSTRING("D: BSP: SAVEBIN: problem !!?? An Hersteller wenden :( !!! chunkLen: ") + Decimal(length));
    if (unknownPoly) zERR_FAULT("D: BSP: SAVEBIN: the tree refers to polygons outside its level mesh");
}

// ---- reading -----------------------------------------------------------------------------------------

namespace {

// The end of the compiled mesh that starts at pos: just after its end chunk;
// 0 when the block ends first.
size_t FindMeshEnd(const uint8_t* data, size_t pos, size_t end) {
    zCChunkReader r(data, end, pos);
    uint16_t id = 0;
    uint32_t length = 0;
    // Hops from head to head without looking at the contents. Zero can stand for failure because
    // the search starts behind the block's 8-byte head.
    while (r.GetChunkHead(id, length)) {
        if (!r.Has(length)) return 0;
        r.pos += length;
        if (id == kMeshChunkEnd) return r.pos;
    }
    return 0;
}

}  // namespace

// The record readers of LoadBIN (a friend of the tree).
class zCBspTreeFile {
public:
    // Both readers return false at the first value that does not fit and leave the tree partly
    // filled; LoadBIN then clears it.
    static bool ReadTreeRecords(zCBspTree& tree, zCChunkReader& c, int nodes, int leafs);
    static bool ReadSectors(zCBspTree& tree, zCChunkReader& c, int numMeshPolys);
};

// Returns 1 for a loaded tree and 0 for a skipped, foreign or damaged block. Once the head has
// been read, consumed is set in every case, so the caller can step past a block that was not
// loaded.
int zCBspTree::LoadBIN(const uint8_t* data, size_t size, int skip, size_t& consumed) {
    consumed = 0;
    ClearTree();
    auto damaged = [this](const char* what) {
        zERR_FAULT(zSTRING("D: BSP: LOADBIN: damaged level block: ") + zSTRING(what) + zReadingFile());
        ClearTree();
        return 0;
    };
    if (!data || size < 8) return damaged("header cut short");
    zCChunkReader r(data, size);
    const uint32_t version = r.U32();
    const uint32_t length = r.U32();
    // Clamped to the data: with a size of 100, a length of 50 gives 58 and a length of 200 gives
    // 100. The size test above keeps size - 8 from wrapping.
    consumed = static_cast<size_t>(length) <= size - 8 ? static_cast<size_t>(length) + 8 : size;
    if (length > kImplausibleLength)
        zERR_FAULT(zSTRING("D: BSP: LOADBIN: problem !!?? An Hersteller wenden :( !!! chunkLen: ") + Decimal(length) +
                   zReadingFile());
    // A skipped block, or one of another mesh format, leaves the tree empty.
    if (skip || version != GetFileVersion()) return 0;
    if (static_cast<size_t>(length) > size - 8) return damaged("block longer than the data");
    const size_t blockEnd = 8 + static_cast<size_t>(length);

    s_currentTree = this;
    // The block stores no length for the mesh, so its end is found from its chunks and LoadMSH
    // gets exactly that span.
    const size_t meshEnd = FindMeshEnd(data, 8, blockEnd);
    if (meshEnd == 0) return damaged("level mesh cut short");
    levelMesh = new zCMesh;
    if (!levelMesh->LoadMSH(data + 8, meshEnd - 8)) {
        ClearTree();  // the mesh reader reported why
        return 0;
    }
    const int numMeshPolys = levelMesh->GetNumPoly();
    bool haveRefs = false, haveTree = false;

    r.pos = meshEnd;
    while (r.pos < blockEnd) {
        uint16_t id = 0;
        uint32_t chunkLength = 0;
        // A chunk head is a 2-byte id and a 4-byte length. It is measured against blockEnd because
        // r spans all the data and could run on into what follows the block.
        if (blockEnd - r.pos < 6 || !r.GetChunkHead(id, chunkLength)) return damaged("chunk header cut short");
        if (static_cast<size_t>(chunkLength) > blockEnd - r.pos) return damaged("chunk longer than the block");
        const size_t chunkEnd = r.pos + chunkLength;
        // Limits the reads of a case to its own chunk, while positions still count from the start
        // of data.
        zCChunkReader c(data, chunkEnd, r.pos);
        switch (id) {
        case kChunkHeader: {
            if (!c.Has(6)) return damaged("header chunk cut short");
            const uint16_t subVersion = c.U16();
            if (subVersion != kSubVersion) {
                zERR_FAULT(zSTRING("D: zBSP(zCBspTree::LoadBIN): wrong bsp-file version, engine: ") +
                           Decimal(kSubVersion) + zSTRING(", file: ") + Decimal(subVersion) + zReadingFile());
                ClearTree();
                return 0;
            }
            const uint32_t mode = c.U32();
            // The value is unsigned, so a negative mode fails here as well.
            if (mode > zBSP_MODE_OUTDOOR) return damaged("unknown tree mode");
            treeMode = static_cast<int32_t>(mode);
            break;
        }
        case kChunkPolyRefs: {
            // The tree's records point into polyRefList, so replacing the array after them would
            // leave those pointers dangling.
            if (haveRefs || haveTree) return damaged("polygon references repeated or after the tree");
            if (!c.Has(4)) return damaged("polygon references cut short");
            const uint32_t n = c.U32();
            // Dividing the room avoids an overflow in n * 4: with 40 bytes left, at most 10
            // references pass.
            if (n > (chunkEnd - c.pos) / 4) return damaged("polygon reference count beyond the chunk");
            polyRefList.reset(n > 0 ? new zCPolygon*[n] : nullptr);  // every entry is set below or the tree goes
            polyRefCount = static_cast<int32_t>(n);
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t index = c.U32();
                if (index >= static_cast<uint32_t>(numMeshPolys)) return damaged("polygon index out of range");
                polyRefList[i] = levelMesh->Poly(static_cast<int>(index));
            }
            haveRefs = true;
            break;
        }
        case kChunkTree: {
            if (haveTree) return damaged("tree repeated");
            if (!c.Has(8)) return damaged("tree counts cut short");
            const uint32_t nodes = c.U32();
            const uint32_t leafs = c.U32();
            const size_t room = chunkEnd - c.pos;
            // The two divisions come first so that the products after them cannot overflow. One
            // node with two leaves needs 53 + 64 = 117 bytes.
            if (leafs == 0 || (nodes == 0 && leafs != 1) || nodes > room / kNodeRecord || leafs > room / kLeafRecord ||
                nodes * kNodeRecord + leafs * kLeafRecord > room)
                return damaged("record counts do not fit the chunk");
            if (!zCBspTreeFile::ReadTreeRecords(*this, c, static_cast<int>(nodes), static_cast<int>(leafs)))
                return damaged("tree records do not match their counts");
            haveTree = true;
            break;
        }
        case kChunkLightPositions: {
            // Fills the leaves made by the tree chunk, which has to come earlier. A short chunk
            // leaves the remaining leaves as they are.
            for (int i = 0; i < leafCount && c.Has(12); ++i) leafStore[i].lightPosition = c.Vec();
            break;
        }
        case kChunkSectors: {
            if (!zCBspTreeFile::ReadSectors(*this, c, numMeshPolys)) return damaged("sectors out of range");
            break;
        }
        case kChunkEnd: return 1;
        default: break;
        }
        // Moves on by the stored length, however much the case has read; this also passes over
        // unknown chunks and extra bytes.
        r.pos = chunkEnd;
    }
    // A block that ends exactly at a chunk boundary is accepted without an end chunk.
    return 1;
}

// Rebuilds the tree without recursion, mirroring the walk in SaveBIN. The polygon references must
// be loaded already. It succeeds only if the child flags use up exactly the given numbers of nodes
// and leaves.
bool zCBspTreeFile::ReadTreeRecords(zCBspTree& tree, zCChunkReader& c, int nodes, int leafs) {
    // The single leaf of the cleared tree goes; a tree without nodes is one
    // leaf record.
    tree.nodeStore.reset(nodes > 0 ? new zTBspNode[static_cast<size_t>(nodes)] : nullptr);
    tree.leafStore.reset(new zTBspLeaf[static_cast<size_t>(leafs)]);
    tree.nodeCount = nodes;
    tree.leafCount = leafs;
    tree.rootNode = nullptr;
    zTBspLeaf* const leafBase = tree.leafStore.get();
    int nextNode = 0, nextLeaf = 0;

    // Slots are taken when an item is read: pre-order hands them out front
    // subtree first, exactly as the writer walked.
    struct Item {
        // A finishing item reads no data. It lies below the node's children on the stack and so
        // comes up when both subtrees are done.
        bool finish;
        bool isLeaf;
        bool isFront;
        zTBspNode* node;  // the parent to link to, or the node to finish
    };
    // The root has no parent, so its isFront is not looked at.
    std::vector<Item> stack{Item{false, nodes == 0, true, nullptr}};
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        if (item.finish) {
            // All leaves taken since the node was read belong to it. If it was read with nextLeaf
            // at 3 and nextLeaf is now 8, it has 5 leaves from slot 3 on.
            item.node->numLeafs = static_cast<int32_t>(leafBase + nextLeaf - item.node->firstLeaf);
            continue;
        }
        zTBspBase* record = nullptr;
        if (item.isLeaf) {
            // Flags can ask for more records than were counted. As each record uses up a slot,
            // these limits also make the loop end.
            if (nextLeaf >= leafs) return false;
            record = &leafBase[nextLeaf++];
        } else {
            if (nextNode >= nodes) return false;
            record = &tree.nodeStore[static_cast<size_t>(nextNode++)];
        }
        record->parent = item.node;
        if (!item.node) tree.rootNode = record;
        else if (item.isFront) item.node->front = record;
        else item.node->back = record;

        if (!c.Has(item.isLeaf ? kLeafRecord : kNodeRecord)) return false;
        // Read on its own because C++ does not fix the order in which function arguments are
        // evaluated.
        const zVECTOR3 mins = c.Vec();
        record->bbox = zTAlignedBox3D(mins, c.Vec());
        const uint32_t first = c.U32();
        const uint32_t count = c.U32();
        if (count > 0) {
            // Written as a subtraction because first + count could wrap. With 10 references, first
            // 8 and count 3 fail, as only 2 remain.
            if (first > static_cast<uint32_t>(tree.polyRefCount) ||
                count > static_cast<uint32_t>(tree.polyRefCount) - first)
                return false;
            record->polyList = tree.polyRefList.get() + first;
            record->numPolys = static_cast<int32_t>(count);
        }
        if (item.isLeaf) continue;
        auto* node = static_cast<zTBspNode*>(record);
        const uint8_t childFlags = c.U8();
        node->splitPlane.distance = c.F32();
        node->splitPlane.normal = c.Vec();
        c.pos += 4;  // reserved
        node->CalcSplitAxis();
        // The next leaf to be read is the first of this subtree, so its leaves form one unbroken
        // run in leafStore.
        node->firstLeaf = leafBase + nextLeaf;
        // Pushed in reverse of the order wanted: front is read first, then back, then the node is
        // finished.
        stack.push_back(Item{true, false, false, node});
        if (childFlags & kBackPresent) stack.push_back(Item{false, (childFlags & kBackIsLeaf) != 0, false, node});
        if (childFlags & kFrontPresent) stack.push_back(Item{false, (childFlags & kFrontIsLeaf) != 0, true, node});
    }
    return nextNode == nodes && nextLeaf == leafs;
}

bool zCBspTreeFile::ReadSectors(zCBspTree& tree, zCChunkReader& c, int numMeshPolys) {
    // The list holds plain pointers, so the sectors are deleted before it is emptied. A repeated
    // chunk thus replaces the earlier one.
    for (zTBspSector* sector : tree.sectorList) delete sector;
    tree.sectorList.clear();
    tree.portalPolyList.clear();
    if (!c.Has(4)) return false;
    const uint32_t numSectors = c.U32();
    // Each sector takes at least a line feed and two counts.
    if (numSectors > c.Left() / 9) return false;
    for (uint32_t s = 0; s < numSectors; ++s) {
        auto* sector = new zTBspSector;
        // Handed to the tree before it is filled, so the early returns below need not delete it.
        tree.AddSector(sector);
        std::string name;
        // A name without a line feed runs to the end of the chunk, and the size check after it
        // then fails.
        while (c.Has(1)) {
            const char ch = static_cast<char>(c.U8());
            if (ch == '\n') break;
            name.push_back(ch);
        }
        sector->sectorName = zSTRING(name.c_str());
        if (!c.Has(8)) return false;
        const uint32_t numLeafs = c.U32();
        const uint32_t numPortals = c.U32();
        // The first test keeps the subtraction in the second from wrapping. With 40 bytes left
        // there is room for 10 indices, so 6 leaves allow at most 4 portals.
        if (numLeafs > c.Left() / 4 || numPortals > c.Left() / 4 - numLeafs) return false;
        for (uint32_t i = 0; i < numLeafs; ++i) {
            const uint32_t index = c.U32();
            if (index >= static_cast<uint32_t>(tree.leafCount)) return false;
            sector->leafList.push_back(&tree.leafStore[index]);
        }
        for (uint32_t i = 0; i < numPortals; ++i) {
            const uint32_t index = c.U32();
            if (index >= static_cast<uint32_t>(numMeshPolys)) return false;
            sector->portalList.push_back(tree.levelMesh->Poly(static_cast<int>(index)));
        }
        // Two entries for each portal, all starting at 0.
        sector->portalState.assign(sector->portalList.size() * 2, 0);
    }
    if (!c.Has(4)) return false;
    const uint32_t numPortalPolys = c.U32();
    if (numPortalPolys > c.Left() / 4) return false;
    for (uint32_t i = 0; i < numPortalPolys; ++i) {
        const uint32_t index = c.U32();
        if (index >= static_cast<uint32_t>(numMeshPolys)) return false;
        tree.portalPolyList.push_back(tree.levelMesh->Poly(static_cast<int>(index)));
    }
    // Comes last, when every sector and portal list is complete; a failed read does not get here.
    tree.RelinkSectorMaterials();
    return true;
}
