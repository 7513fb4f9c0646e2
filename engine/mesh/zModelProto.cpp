// Model prototypes: the process-wide list, reference counting, the sorted
// animation index, overlays, preparing the animations after a load, the node
// tree, and the compiled-file helpers shared by the model files.
#include "engine/mesh/zModelProto.h"
#include "engine/foundation/zDataName.h"

#include "engine/foundation/zChecksum.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/mesh/zModelChunk.h"
#include "engine/world/zVisual.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

// Keeps model prototypes shared: a prototype is looked up by file name in a process-wide linked
// list, loaded when absent, and deleted when its last reference goes. Its nodes sit in a tree,
// whose entries own them, and in a flat list that only points to them. PrepareAnis sorts, numbers
// and links the animations, because FindAniIndex searches them by halving. An overlay is spread
// over its base's numbering, so an id means the same animation in both. The rest serves compiled
// files: finding a source's time stamp, reusing read buffers and replacing a file whole.
zCModelPrototype* zCModelPrototype::s_modelRoot = nullptr;
// Goes up by one with each constructed prototype, so two of them share no serial short of a 32-bit
// wrap.
uint32_t zCModelPrototype::s_nextSerial = 1;
bool zCModelPrototype::s_autoConvertData = false;
bool zCModelPrototype::s_convertingModels = false;

// ---- nodes ---------------------------------------------------------------------

zTModelProtoNode::zTModelProtoNode() {
    trafo.SetToIdentity();
    trafoObjToWorld.SetToIdentity();
}

zTModelProtoNode::~zTModelProtoNode() { SetVisual(nullptr); }

// The early return matters: with the same visual, releasing first could drop its last reference
// before AddReference is reached. Null just gives the held reference back.
void zTModelProtoNode::SetVisual(zCVisual* newVisual) {
    if (newVisual == visual) return;
    if (visual) visual->Release();
    visual = newVisual;
    if (visual) visual->AddReference();
}

// ---- life ------------------------------------------------------------------------

zCModelPrototype::zCModelPrototype() : serial(s_nextSerial++) {
    // The initialiser has already set serial, which ResetFields needs for the placeholder name.
    ResetFields();
    // New prototypes go in at the head, so FindLoadedPrototype meets the newest first.
    next = s_modelRoot;
    if (s_modelRoot) s_modelRoot->prev = this;
    s_modelRoot = this;
}

zCModelPrototype::~zCModelPrototype() {
    // Takes the last reference off itself, so refCtr must be 1 on entry; DropReference restores
    // that value before it deletes.
    if (--refCtr != 0) zERR_FATAL("D:zModel(zCModelProto::Destructor): Reference-Ctr not zero !");
    Clear();
    if (prev) prev->next = next;
    if (next) next->prev = prev;
    if (s_modelRoot == this) s_modelRoot = next;
    next = prev = nullptr;
}

int zCModelPrototype::DropReference() {
    const int count = --refCtr;
    if (count <= 0) {
        // Put back because the destructor decrements once more: 1 becomes 0 here, is set to 1
        // again, and the destructor brings it to 0. A count that was already 0 arrives there as -1
        // and raises the fatal error.
        refCtr = count + 1;
        delete this;
    }
    // A local copy, so returning it after the delete does not touch the freed object.
    return count;
}

void zCModelPrototype::ResetFields() {
    bbox3D = zTAlignedBox3D();
    bbox3DCollDet = zTAlignedBox3D();
    rootNodeTrans = zVECTOR3(0, 0, 0);
    nodeListChecksum = 0;
    fileSourceType = 0;
    // A placeholder no file name can have.
    modelProtoName = zSTRING("#") + zSTRING(static_cast<unsigned int>(serial));
}

// fileSourceType has to be set before this call, since it picks the extension: "Humans" gives
// HUMANS.ASC for type 1 and HUMANS.MDS otherwise. The upper-case result is the key
// FindLoadedPrototype compares with.
void zCModelPrototype::SetModelProtoName(const zSTRING& name) {
    modelProtoName = name;
    modelProtoName.MakeUpperCase();
    fileName = modelProtoName + (fileSourceType == 1 ? ".ASC" : ".MDS");
}

void zCModelPrototype::ReleaseSoftSkins() {
    for (zCVisual* skin : meshSoftSkinList)
        if (skin) skin->Release();
    meshSoftSkinList.clear();
}

// Drops the meshes but keeps nodes, tree and animations, so visuals can be set again on the same
// hierarchy.
void zCModelPrototype::ReleaseMeshes() {
    ReleaseSoftSkins();
    for (zTModelProtoNode* node : nodeList)
        if (node) node->SetVisual(nullptr);
}

// Deletes the nodes before the tree entries, since they are reached through the entries' data. A
// stack of its own replaces recursion, so a deep hierarchy does not use up the call stack. The
// pointers in nodeList dangle afterwards until Clear empties it.
void zCModelPrototype::DestroyTreeNodes() {
    delete meshTree.data;
    meshTree.data = nullptr;
    std::vector<zCModelMeshTree*> stack;
    for (zCModelMeshTree* c = meshTree.firstChild; c; c = c->next) stack.push_back(c);
    while (!stack.empty()) {
        zCModelMeshTree* entry = stack.back();
        stack.pop_back();
        delete entry->data;
        entry->data = nullptr;
        for (zCModelMeshTree* c = entry->firstChild; c; c = c->next) stack.push_back(c);
    }
    meshTree.DeleteChildren();
    meshTree.RemoveFromParent();
}

// The order matters: visuals are released through nodeList while the nodes still exist, then the
// tree deletes the nodes, and the list is emptied after that. Null animations are expected, since
// an overlay has empty slots.
void zCModelPrototype::Clear() {
    ReleaseSoftSkins();
    for (zTModelProtoNode* node : nodeList)
        if (node) node->SetVisual(nullptr);
    DestroyTreeNodes();
    for (zCModelAni* ani : protoAnis)
        if (ani) ani->Release();
    protoAnis.clear();
    for (zTAniEvent* event : modelEvents) delete event;
    modelEvents.clear();
    nodeList.clear();
    meshAndTreeSource.clear();
    // Set-aside source meshes whose weights never came.
    for (zCVisual* visual : sourceVisuals)
        if (visual) visual->Release();
    sourceVisuals.clear();
    sourceVisuals.shrink_to_fit();
    baseModelProto = nullptr;
    ResetFields();
}

// ---- by name -----------------------------------------------------------------------

namespace {

// Cuts after the last slash of either kind, so Anims\Humans.mds becomes HUMANS.MDS.
zSTRING FileNamePart(const zSTRING& name) {
    const size_t slash = name.find_last_of("\\/");
    zSTRING part = slash == std::string::npos ? name : zSTRING(name.substr(slash + 1));
    part.MakeUpperCase();
    return part;
}

}  // namespace

// Returns the pointer without adding a reference; LoadByName adds one for its caller.
zCModelPrototype* zCModelPrototype::FindLoadedPrototype(const zSTRING& fileName) {
    const zSTRING key = FileNamePart(fileName);
    for (zCModelPrototype* p = s_modelRoot; p; p = p->next)
        if (p->fileName == key) return p;
    return nullptr;
}

// On success the caller gets one reference either way: added to a prototype already loaded, or the
// one a new prototype starts with. baseProto counts only for a fresh load; a prototype found in
// the list is returned as it is.
zCModelPrototype* zCModelPrototype::LoadByName(const zSTRING& fileName, zCModelPrototype* baseProto) {
    if (zCModelPrototype* loaded = FindLoadedPrototype(fileName)) {
        loaded->AddReference();
        return loaded;
    }
    auto* proto = new zCModelPrototype;
    const bool ok =
        fileName.find(".ASC") != std::string::npos ? proto->LoadModelASC(fileName) : proto->LoadModelScript(fileName);
    if (!ok) {
        // Dropping the only reference deletes the half-loaded prototype and takes it out of the
        // list.
        proto->DropReference();
        return nullptr;
    }
    if (baseProto) proto->InitAsOverlay(baseProto);
    return proto;
}

// ---- animations ----------------------------------------------------------------------

int zCModelPrototype::FindAniIndex(const zSTRING& name) const {
    if (protoAnis.empty()) return -1;
    int lo = 0, hi = static_cast<int>(protoAnis.size()) - 1;
    // Halving search, valid while protoAnis is sorted by zModelAniNameCompare. With A, B, C and
    // the name C, mid is 1 and compares greater, lo becomes 2, and the one slot left decides.
    while (true) {
        const int mid = (lo + hi) / 2;
        const zCModelAni* ani = protoAnis[static_cast<size_t>(mid)];
        const int c = ani ? zModelAniNameCompare(name, ani->aniName) : -1;
        if (hi <= lo) return c == 0 ? mid : -1;
        if (c == 0) return mid;
        if (c > 0) lo = mid + 1;
        else hi = mid - 1;
        // Reached when the lower half is empty: with two slots mid is 0, and a smaller name sets
        // hi to -1.
        if (lo > hi) return -1;
    }
}

zCModelAni* zCModelPrototype::FindAni(const zSTRING& name) const {
    const int index = FindAniIndex(name);
    return index < 0 ? nullptr : protoAnis[static_cast<size_t>(index)];
}

bool zCModelPrototype::AddAni(zCModelAni* ani) {
    if (!ani) return false;
    if (FindAni(ani->aniName)) {
        zERR_FAULT(zSTRING("D: zModel(zCModelPrototype::AddAni): ani already defined: ") + ani->aniName);
        return false;
    }
    // Inserting at the sorted place keeps FindAni working between adds. Later slots shift, so
    // aniId is left to PrepareAnis. The comparison reads names through the pointers, so the list
    // must hold no null here.
    const auto at = std::lower_bound(
        protoAnis.begin(), protoAnis.end(), ani,
        [](const zCModelAni* a, const zCModelAni* b) { return zModelAniNameCompare(a->aniName, b->aniName) < 0; });
    protoAnis.insert(at, ani);
    return true;
}

bool zCModelPrototype::InitAsOverlay(zCModelPrototype* base) {
    if (!base) return false;
    const zSTRING head =
        zSTRING("D: ME: Loading overlay mds ") + modelProtoName + " for base-mds " + base->modelProtoName + " failed: ";
    if (base->protoAnis.size() < protoAnis.size()) {
        zERR_FAULT(head + "overlay has more anis than base!");
        return false;
    }
    // One slot per base animation, null where the overlay has none. With A, B, C in the base and
    // only C in the overlay, the table becomes null, null, C, and C gets aniId 2.
    std::vector<zCModelAni*> table(base->protoAnis.size(), nullptr);
    bool failed = false;
    for (zCModelAni* ani : protoAnis) {
        if (!ani) continue;
        const int i = base->FindAniIndex(ani->aniName);
        if (i < 0) {
            zERR_FAULT(head + "ani in overlay not present in base: " + ani->aniName);
            // The loop goes on so that each missing name is reported. On failure protoAnis stays
            // as it was, though animations already found have their new aniId.
            failed = true;
            continue;
        }
        table[static_cast<size_t>(i)] = ani;
        ani->aniId = i;
    }
    if (failed) return false;
    protoAnis = std::move(table);
    // No reference is added, so the base has to stay alive while the overlay uses it.
    baseModelProto = base;
    return true;
}

bool zCModelPrototype::PrepareAnis() {
    // Empty slots go first because the sort reads names through the pointers; linking comes after
    // the sort because FindAni needs the order.
    protoAnis.erase(std::remove(protoAnis.begin(), protoAnis.end(), nullptr), protoAnis.end());
    std::stable_sort(protoAnis.begin(), protoAnis.end(), [](const zCModelAni* a, const zCModelAni* b) {
        return zModelAniNameCompare(a->aniName, b->aniName) < 0;
    });
    bool failed = false;
    for (size_t i = 0; i < protoAnis.size(); ++i) {
        zCModelAni* ani = protoAnis[i];
        // The id equals the slot, which GetAni relies on.
        ani->aniId = static_cast<int>(i);
        // A next name that is not found leaves nextAni null and is no failure.
        if (!ani->nextAniName.empty())
            ani->nextAni = ani->nextAniName == ani->aniName ? ani : FindAni(ani->nextAniName);
    }
    // Aliases are all tried before the first combination, and neither loop stops at a failure, so
    // one run reports every unresolved alias.
    for (zCModelAni* ani : protoAnis) {
        if (!ani->ResolveAlias(this)) {
            zERR_FAULT(zSTRING("D: zModel(zCModelAni::ResolveAlias): Could not resolve aniAlias: ") + ani->aniName);
            failed = true;
        }
    }
    for (zCModelAni* ani : protoAnis)
        if (!ani->ResolveComb(this)) failed = true;
    if (failed) zERR_FAULT(zSTRING("D: FATAL ! .. goodbye !! (model ") + modelProtoName + ")");
    return !failed;
}

// ---- node tree -------------------------------------------------------------------------

zTModelProtoNode* zCModelPrototype::AddNode(const zSTRING& name, zTModelProtoNode* parent, const zMATRIX4& trafo) {
    auto* node = new zTModelProtoNode;
    node->nodeName = name;
    node->trafo = trafo;
    zCModelMeshTree* parentEntry = &meshTree;
    if (parent) {
        // The parent's entry is looked up by name, and the first match takes the child. Without a
        // match the node becomes a root and parentNode stays null.
        zCModelMeshTree* found = FindMeshTreeNode(parent->nodeName);
        if (found) {
            parentEntry = found;
            node->parentNode = parent;
        }
    }
    // The tree entry now owns the node. nodeListChecksum is not updated here.
    parentEntry->AddChild(node);
    nodeList.push_back(node);
    return node;
}

uint32_t zCModelPrototype::CalcNodeListChecksum() const {
    zCCRC32 crc;
    for (const zTModelProtoNode* node : nodeList) crc.AddData(node->nodeName.data(), node->nodeName.size());
    return crc.GetValue();
}

// Walks depth first, parents before children, from the whole tree when start is null. Among equal
// names the first in that order wins.
zCModelMeshTree* zCModelPrototype::FindMeshTreeNode(const zSTRING& name, zCModelMeshTree* start) {
    if (!start) start = &meshTree;
    std::vector<zCModelMeshTree*> stack{start};
    while (!stack.empty()) {
        zCModelMeshTree* entry = stack.back();
        stack.pop_back();
        if (entry->data && entry->data->nodeName == name) return entry;
        std::vector<zCModelMeshTree*> children;
        for (zCModelMeshTree* c = entry->firstChild; c; c = c->next) children.push_back(c);
        // Pushed in reverse so that the first child is popped first.
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return nullptr;
}

// Same walk as FindMeshTreeNode, with the depth carried along for two blanks per level. An entry
// without a node prints as "%".
void zCModelPrototype::PrintNodeTree(zCModelMeshTree* start, int depth) {
    if (!start) start = &meshTree;
    std::vector<std::pair<zCModelMeshTree*, int>> stack{{start, depth}};
    while (!stack.empty()) {
        auto [entry, d] = stack.back();
        stack.pop_back();
        zSTRING line = zSTRING::Blanks(static_cast<unsigned>(d) * 2) + "- ";
        if (entry->data) {
            line += entry->data->nodeName;
            if (!entry->data->parentNode) line += " (root)";
        } else {
            line += "%";
        }
        zERR_MESSAGE(1, 0, zSTRING("D: ") + line);  // log lines begin with their author
        std::vector<zCModelMeshTree*> children;
        for (zCModelMeshTree* c = entry->firstChild; c; c = c->next) children.push_back(c);
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.emplace_back(*it, d + 1);
    }
}

// ---- names and files ----------------------------------------------------------------------

bool zCModelPrototype::IsSafeName(const zSTRING& name) { return zIsNameBelowRoot(name); }

namespace {

zSTRING DirText(int index) { return zoptions ? zoptions->GetDirectoryText(index) : zSTRING(); }

// The part of a source path below "DIR_ANIMS" (names are searched from there).
zSTRING BelowAnimDir(const zSTRING& path) {
    // Both sides are upper-cased, so the prefix matches in any case; the result is upper-case even
    // when nothing is cut off.
    zSTRING upper = path;
    upper.MakeUpperCase();
    zSTRING dir = DirText(DIR_ANIMS);
    dir.MakeUpperCase();
    if (!dir.empty() && upper.compare(0, dir.size(), dir) == 0) return upper.substr(dir.size());
    return upper;
}

}  // namespace

// The stamp is reset first, so false never leaves an old one behind. Only the bare file name is
// searched for; folders in sourceName are dropped.
bool zCModelPrototype::FindSourceTime(const zSTRING& sourceName, zTFileTime& stamp) {
    stamp = zTFileTime();
    if (sourceName.empty() || !zoptions) return false;
    const zSTRING below = BelowAnimDir(sourceName);
    const size_t slash = below.find_last_of("\\/");
    const zSTRING name = slash == std::string::npos ? below : zSTRING(below.substr(slash + 1));
    if (!IsSafeName(name)) return false;
    std::unique_ptr<zFILE> file(zNewFileObject(name));
    if (!file || file->SearchFile(name, DirText(DIR_ANIMS), true) != 0) return false;
    zTFileInfo info;
    if (file->GetTimeStamp(info) != 0) return false;
    stamp = info.modified;
    return true;
}

// A source that is unnamed or not found counts as up to date, so compiled files work without their
// sources. Equal times pass too.
bool zCModelPrototype::CheckSourceTimeStamp(const zTFileTime& stamp, const zSTRING& sourceName) {
    zTFileTime found;
    if (sourceName.empty() || !FindSourceTime(sourceName, found)) return true;
    return !(stamp < found);
}

namespace {

// Buffers of finished reads, largest kept first; at most four, each up to 8 MB.
struct FileBufferPool {
    std::mutex lock;
    // In the order the buffers were given back; Resize takes the first that is big enough.
    std::vector<std::pair<uint8_t*, size_t>> free;
    ~FileBufferPool() {
        for (auto& b : free) delete[] b.first;
    }
};

FileBufferPool& BufferPool() {
    static FileBufferPool pool;
    return pool;
}

}  // namespace

uint8_t* zCModelFileBytes::Resize(size_t n) {
    if (n > capacity) {
        // Has to come before the lock below, since Release locks the same non-recursive mutex. The
        // old contents are not carried over.
        Release();
        FileBufferPool& pool = BufferPool();
        {
            std::lock_guard<std::mutex> guard(pool.lock);
            for (size_t i = 0; i < pool.free.size(); ++i)
                if (pool.free[i].second >= n) {
                    buffer = pool.free[i].first;
                    // The real size is kept, not n: a 4096-byte buffer taken for 1000 bytes goes
                    // back as 4096.
                    capacity = pool.free[i].second;
                    pool.free.erase(pool.free.begin() + static_cast<std::ptrdiff_t>(i));
                    break;
                }
        }
        if (!buffer) {
            buffer = new uint8_t[n];
            capacity = n;
        }
    }
    length = n;
    return buffer;
}

void zCModelFileBytes::Release() {
    length = 0;
    if (!buffer) return;
    FileBufferPool& pool = BufferPool();
    std::lock_guard<std::mutex> guard(pool.lock);
    // 8 << 20 is 8,388,608 bytes, so four buffers hold 32 MB at most. A larger buffer, or a fifth,
    // is deleted.
    if (capacity <= (size_t{8} << 20) && pool.free.size() < 4) {
        pool.free.emplace_back(buffer, capacity);
    } else {
        delete[] buffer;
    }
    buffer = nullptr;
    capacity = 0;
}

// The bytes are emptied first and again after a failed read, so false leaves them empty. An empty
// file is a success.
bool zModelReadCompiledFile(int dirIndex, const zSTRING& name, zCModelFileBytes& bytes) {
    bytes.Release();
    if (!zoptions || !zCModelPrototype::IsSafeName(name)) return false;
    std::unique_ptr<zFILE> file(zNewFileObject(DirText(dirIndex) + name));
    if (!file || !file->IsPresent() || file->Open(false) != 0) return false;
    const int size = file->GetFileSize();
    bool ok = size >= 0;
    if (ok) {
        uint8_t* to = bytes.Resize(static_cast<size_t>(size));
        // A short read counts as a failure. Size 0 skips Read, since Resize(0) may return null.
        ok = size == 0 || file->Read(to, size) == size;
    }
    file->Close();
    if (!ok) bytes.Release();
    return ok;
}

bool zModelWriteCompiledFile(int dirIndex, const zSTRING& name, const std::vector<uint8_t>& bytes) {
    if (!zoptions || !zCModelPrototype::IsSafeName(name)) return false;
    // The compiled folder is only a cache: one the user removed is made again.
    zFILE_FILE folder(DirText(dirIndex));
    if (!folder.HasDirectory()) folder.MakeDirectory();
    const zSTRING target = DirText(dirIndex) + name;
    // The data goes to a separate file first, and ok tells zReplaceWithFile whether it was written
    // completely, so the target is not overwritten piece by piece.
    zFILE* temp = zCreateFileBeside(target);
    if (!temp) return false;
    const bool ok =
        bytes.empty() || temp->Write(bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    return zReplaceWithFile(temp, target, ok);
}
