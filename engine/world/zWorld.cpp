/*
 * Holds the vobs of a world in an object tree and keeps the name hash, the list of active vobs,
 * the zone lists and the bsp tree in step with it. InsertVobUnder claims a vob for the world and
 * enters it everywhere, ending in OnVobAdded; removal goes through OnVobRemoved first and only
 * then through the vob's own DetachFromWorld. Each vob carries its links back (homeWorld,
 * globalVobTreeNode, activeListIndex, nameHashEntry), so that membership tests and removals need
 * no search of the tree. ClearVobs empties a subtree or, given null, the whole world, and then
 * also starts a new way net.
 */
#include "engine/world/zWorld.h"

#include "engine/foundation/zChecksum.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/render/zVobLightSet.h"
#include "engine/sky/zSky.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zAIBase.h"
#include "engine/world/zVisual.h"
#include "engine/world/zWaynet.h"
#include "engine/world/zZone.h"

#include <algorithm>
#include <cfloat>

zCLASS_DEFINITION(zCWorld, zCObject, 0, 1)

float zCWorld::s_vobFarClipZScale = -1.0f;

namespace {

// Taken over the name's bytes as they stand, without case folding. Insertion and lookup must both
// use this function, or a listed name would not be found.
uint32_t NameCrc(const zSTRING& name) { return CRC32Update(name.ToChar(), static_cast<size_t>(name.Length()), 0); }

bool IsZone(const zCVob* vob) {
    // Looked up again only when the registry changed size.
    static const zCClassDef* zoneClass = nullptr;
    // -1 can equal no class count, so the first call looks the class up. Once the class is found
    // the registry is not asked again.
    static int lookedUpAt = -1;
    if (!zoneClass && lookedUpAt != zCClassDef::GetNumClassDefs()) {
        lookedUpAt = zCClassDef::GetNumClassDefs();
        zoneClass = zCClassDef::FindClass("zCZone");
    }
    // While the zone class is not registered, no vob counts as a zone.
    return zoneClass && zCClassDef::IsSubclassOf(zoneClass, vob->GetClassDescriptor());
}

}  // namespace

// ---- construction and destruction ------------------------------------------------------

zCWorld::zCWorld() {
    // The scale is shared by all worlds: it starts at -1, the first world reads it from the
    // options and later worlds reuse it. The lower clamp bound of 0.0001 keeps it above 0, so this
    // test fails from then on.
    if (s_vobFarClipZScale <= 0.0f) {
        float scale = zoptions ? zoptions->GetFloat("ENGINE", "zVobFarClipZScale", 1.0f) : 1.0f;
        ClampValue(scale, 0.0001f, 9999999.0f);
        s_vobFarClipZScale = scale;
    }
    // A scale of 1 gives about 0.621; the smallest scale gives just over 0.4.
    vobFarClipZScalability = s_vobFarClipZScale * 0.22142857f + 0.4f;
    activeVobList.reserve(128);
    waynet = new zCWayNet(this);
}

zCWorld::~zCWorld() {
    // The world goes away: its cutscene player stops and is not renewed.
    ownerSession = nullptr;
    RenewCutscenePlayer();
    // This also swaps the way net for a new, empty one, which is the net released further down.
    ClearVobs(nullptr);
    ClearStaticWorld();
    DestroyZones();
    // Nodes of vobs that could not leave (they belong to no world) go with
    // the root; their vobs forget them.
    struct Forget {
        // Goes through the children first and then clears the link from both sides. It has to run
        // before DeleteChildren, as the vobs would otherwise keep pointers to deleted nodes.
        static void Run(zCTree_Vob* node) {
            for (zCTree_Vob* child = node->GetFirstChild(); child; child = child->GetNextSibling()) Run(child);
            if (zCVob* vob = node->GetData()) {
                vob->globalVobTreeNode = nullptr;
                node->SetData(nullptr);
            }
        }
    };
    Forget::Run(&globalVobTree);
    globalVobTree.DeleteChildren();
    while (!activeVobList.empty()) RemoveActiveVob(activeVobList.back());
    if (waynet) waynet->Release();
    waynet = nullptr;
    for (zCSkyControler** sky : {&skyControlerIndoor, &skyControlerOutdoor}) {
        if (!*sky) continue;
        // The global pointer is cleared before the reference is given back, so that it cannot
        // outlast the controller.
        if (zCSkyControler::GetActiveSkyControler() == *sky) zCSkyControler::SetActiveSkyControler(nullptr);
        (*sky)->Release();
        *sky = nullptr;
    }
    activeSkyControler = nullptr;
    if (cutscenePlayer) cutscenePlayer->Release();
    cutscenePlayer = nullptr;
}

// ---- clearing ----------------------------------------------------------------------------------

void zCWorld::ClearAll() {
    ClearVobs(nullptr);
    ClearStaticWorld();
}

// Works from the leaves upwards: the children are cleared first, then the node's own vob. Returns
// 1 when that vob was detached, which tells the calling loop that its child list has changed. The
// root carries no vob and gives 0, as does a vob of another world, whose node is simply stepped
// over.
int zCWorld::ClearVobs(zCTree_Vob* node) {
    // The cached light lists name vobs and lights that may be about to go.
    ClearVobLightCache();
    if (!node) {
        // The cutscene player ends; a world of a session starts with a new
        // one from the session's cutscene manager.
        RenewCutscenePlayer();
        // Happens only when the whole world is cleared. Pointers to the former net, its waypoints
        // or its routes must not be kept across this call.
        if (waynet) waynet->Release();
        waynet = new zCWayNet(this);
        loadBudgetPending = 1;
        node = &globalVobTree;
        ClearZoneSorter();
    }
    for (zCTree_Vob* child = node->GetFirstChild(); child;) {
        // A removed vob's children moved up in front: start again at the front.
        if (ClearVobs(child)) child = node->GetFirstChild();
        else child = child->GetNextSibling();
    }
    zCVob* vob = node->GetData();
    if (!vob || vob->homeWorld != this) return 0;
    DetachVob(vob);
    return 1;
}

// ---- the tree ------------------------------------------------------------------------------------

zCTree_Vob* zCWorld::InsertVobUnder(zCVob* vob, zCTree_Vob* parent) {
    // A vob can be in one world at a time; one that already has a homeWorld is refused with null.
    // Setting homeWorld at once also makes a repeated insertion of the same vob during the steps
    // below return early.
    if (!vob || vob->homeWorld) return nullptr;
    if (!parent) parent = &globalVobTree;
    vob->homeWorld = this;

    if (!vob->globalVobTreeNode) {
        vob->globalVobTreeNode = parent->AddChild(vob);
    } else {
        // The vob still has a node, as after the removal of a whole subtree. The node is hooked in
        // only if it has no parent; the vobs below it are then entered one by one. Their nodes
        // already have a parent, so the shape of the subtree is kept.
        zCTree_Vob* node = vob->globalVobTreeNode;
        if (!node->GetParent()) parent->AddChildNode(node);
        for (zCTree_Vob* child = node->GetFirstChild(); child;) {
            zCTree_Vob* next = child->GetNextSibling();
            if (zCVob* childVob = child->GetData()) InsertVobUnder(childVob, node);
            child = next;
        }
    }
    // The root has no vob, so top level vobs get no parent-relative matrix.
    if (parent->GetData()) vob->InitParentRelativeTrafo();
    // Zones join the zone lists before their movement phase completes (the
    // zone has no world yet, so the sorter is not touched twice).
    if (zCZone* zone = zDYNAMIC_CAST<zCZone>(vob)) AddZone(zone);

    // Place without collision.
    const bool cdStat = vob->GetCollDetStat();
    const bool cdDyn = vob->GetCollDetDyn();
    // Both flags were saved above and are put back once the movement phase has finished, so the
    // vob leaves with the settings it came with.
    vob->SetCollDetStat(false);
    vob->SetCollDetDyn(false);
    vob->StartMovementPhase();
    vob->FlagPositionChanged();
    vob->FinishMovementPhase();
    vob->SetCollDetDyn(cdDyn);
    vob->SetCollDetStat(cdStat);

    // The world's own reference, one for each inserted vob.
    vob->AddReference();
    if (VobBelongsInBsp(vob)) bspTree.PlaceVob(vob);
    // Sleeping vobs stay out of the active list.
    if (vob->GetSleepMode() != zVOB_SLEEPING) AddActiveVob(vob);
    if (vob->ai) vob->ai->HostVobAddedToWorld(vob, this);
    if (vob->visual) vob->visual->OnVobEnterWorld(vob, this);
    OnVobAdded(vob);
    return vob->globalVobTreeNode;
}

zCTree_Vob* zCWorld::InsertVobBelow(zCVob* vob, zCVob* parentVob) {
    if (!parentVob || !parentVob->globalVobTreeNode) return nullptr;
    return InsertVobUnder(vob, parentVob->globalVobTreeNode);
}

// Returns the new number of vobs. The vob is in the name hash before OnEnterWorld runs, so it can
// already be found by name there.
int zCWorld::OnVobAdded(zCVob* vob) {
    AddVobToNameHash(vob);
    vob->OnEnterWorld(this);
    return ++vobCount;
}

// The mirror of OnVobAdded: OnLeaveWorld runs while the vob is still listed everywhere. Callers
// detach the vob itself afterwards.
int zCWorld::OnVobRemoved(zCVob* vob) {
    vob->OnLeaveWorld(this);
    RemoveVobFromLists(vob);
    return --vobCount;
}

void zCWorld::RemoveVobFromLists(zCVob* vob) {
    if (zCZone* zone = zDYNAMIC_CAST<zCZone>(vob)) RemoveZone(zone);
    bspTree.RemoveVobFromFrameList(vob);
    // Entries are set to null rather than erased, so the positions of the others do not shift.
    // Whoever goes through walkList must skip nulls.
    for (zCVob*& entry : walkList)
        if (entry == vob) entry = nullptr;
    RemoveVobFromNameHash(vob);
}

void zCWorld::DetachVob(zCVob* vob) {
    if (!vob || vob->homeWorld != this) return;
    OnVobRemoved(vob);
    vob->DetachFromWorld(true);
}

// Cuts the node from its parent first and then takes every vob of the subtree out of the world.
// Vobs that have others below them keep their nodes, so InsertVobUnder can bring the subtree back
// as a whole.
void zCWorld::DetachVobSubtree(zCVob* vob) {
    if (!vob || !vob->globalVobTreeNode) return;
    ReparentVobSubtree(vob, nullptr);
    RemoveVobSubtree(vob->globalVobTreeNode, 1);
}

int zCWorld::RemoveVobSubtree(zCTree_Vob* node, int top) {
    zCVob* vob = node->GetData();
    const bool hasChildren = node->GetFirstChild() != nullptr;
    if (vob) {
        // Keeps the vob alive until the end of the function, because detaching may give back the
        // world's reference while the node and its children are still needed.
        vob->AddReference();
        if (vob->homeWorld == this) {
            OnVobRemoved(vob);
            // True only for a top vob without children. With children the flag is false, since the
            // loop below still walks this node.
            vob->DetachFromWorld(!hasChildren && top);
        }
    }
    if (hasChildren) {
        for (zCTree_Vob* child = node->GetFirstChild(); child;) {
            zCTree_Vob* next = child->GetNextSibling();
            RemoveVobSubtree(child, 0);
            child = next;
        }
    }
    if (vob) {
        // A count of 1 means that only the reference taken above is left, so the Release below
        // deletes the vob although its node still has children. The fault is reported and the
        // removal goes on.
        if (vob->GetRefCtr() == 1 && vob->globalVobTreeNode && vob->globalVobTreeNode->GetFirstChild())
            zerr.Report(zERR_TYPE_FAULT, 0,
                        "D: WLD: zCVobs leaking, uneven refCtrs in vobSubTree! (Removing vobSubtree from world; "
                        "Release() deletes parentVob but not children",
                        0, 0, 2005, "zWorld", nullptr);
        vob->Release();
    }
    return 1;
}

// With a null parent the node is only cut loose and stays without a parent. The vobs' world
// membership is not touched here.
void zCWorld::ReparentVobSubtree(zCVob* vob, zCTree_Vob* newParent) {
    if (!vob || !vob->globalVobTreeNode) return;
    zCTree_Vob* node = vob->globalVobTreeNode;
    node->RemoveFromParent();
    if (newParent) newParent->AddChildNode(node);
    // A phase that the caller has already opened is left open for the caller to finish; only a
    // phase started here is closed here.
    const bool opened = !vob->IsInMovementPhase();
    if (opened) vob->StartMovementPhase();
    vob->FlagPositionChanged();
    // A shift by zero keeps the world position while the vob still passes through the position
    // update under its new parent.
    vob->ShiftWorldPos(zVECTOR3(0, 0, 0));
    if (opened) vob->FinishMovementPhase();
}

void zCWorld::MoveVobSubtreeTo(zCVob* vob, zCVob* newParentVob) {
    if (!newParentVob || !newParentVob->globalVobTreeNode) return;
    ReparentVobSubtree(vob, newParentVob->globalVobTreeNode);
}

// ---- lookups -------------------------------------------------------------------------------------------

zCVob* zCWorld::FindVobInTree(zCVob* vob, zCTree_Vob* node) {
    if (!vob) return nullptr;
    if (!node) node = &globalVobTree;
    if (node->GetData() == vob) return vob;
    for (zCTree_Vob* child = node->GetFirstChild(); child; child = child->GetNextSibling())
        if (zCVob* found = FindVobInTree(vob, child)) return found;
    return nullptr;
}

// Compares id by id through the subtree, so the cost grows with the number of vobs. Id 0 is never
// searched for.
zCVob* zCWorld::FindVobById(uint32_t id, zCTree_Vob* node) {
    if (id == 0) return nullptr;
    if (!node) node = &globalVobTree;
    if (zCVob* vob = node->GetData(); vob && vob->GetVobID() == id) return vob;
    for (zCTree_Vob* child = node->GetFirstChild(); child; child = child->GetNextSibling())
        if (zCVob* found = FindVobById(id, child)) return found;
    return nullptr;
}

void zCWorld::zCVobNameHash::Grow() {
    const std::vector<Slot> old = std::move(slots);
    // The table goes 64, 128, 256 and so on. It must stay a power of two, because size - 1 serves
    // as the mask for wrapping around.
    slots.assign(old.empty() ? 64 : old.size() * 2, Slot{0, 0});
    shift = 32 - HighestBitIndex(static_cast<int32_t>(slots.size()));
    for (const Slot& slot : old)
        if (slot.entry) Place(slot.crc, slot.entry);
}

// Linear probing: starts at the home slot and takes the first slot whose entry number is 0. The
// loop ends only because Insert keeps at least half of the slots free.
void zCWorld::zCVobNameHash::Place(uint32_t crc, uint32_t entry) {
    const size_t mask = slots.size() - 1;
    size_t i = Home(crc);
    while (slots[i].entry) i = (i + 1) & mask;
    slots[i] = Slot{crc, entry};
}

int32_t zCWorld::zCVobNameHash::Insert(zCVob* vob, const zSTRING& name, uint32_t crc) {
    // Holds the table at half full or less. With 64 slots the 32nd name still fits (32 * 2 = 64),
    // the 33rd gives 66 and doubles the table first; an empty table grows to 64 on the first name.
    if ((count + 1) * 2 > slots.size()) Grow();
    std::vector<uint32_t>& bucket = buckets[crc & (VOB_HASH_SIZE - 1)];
    // A world of thousands of names holds a few in every bucket: one
    // allocation for them rather than one per doubling.
    if (bucket.capacity() == 0) bucket.reserve(4);
    // The bucket's size before the push is the position the entry will get there.
    Entry entry{vob, name, crc, static_cast<uint32_t>(bucket.size())};
    uint32_t number;
    // Numbers of removed entries are used again, so the numbers of living entries never change and
    // vobs can store them.
    if (!freeEntries.empty()) {
        number = freeEntries.back();
        freeEntries.pop_back();
        entries[number - 1] = std::move(entry);
    } else {
        entries.push_back(std::move(entry));
        // Numbers are one higher than the index: the first entry is number 1. That leaves 0 to
        // mean a free slot, or a vob that is not listed.
        number = static_cast<uint32_t>(entries.size());
    }
    bucket.push_back(number);
    Place(crc, number);
    ++count;
    return static_cast<int32_t>(number);
}

void zCWorld::zCVobNameHash::Remove(int32_t entryNumber) {
    if (entryNumber <= 0 || static_cast<size_t>(entryNumber) > entries.size()) return;
    const auto number = static_cast<uint32_t>(entryNumber);
    Entry& entry = entries[number - 1];
    // A null vob marks an entry already removed, so its number cannot get into freeEntries twice.
    if (!entry.vob) return;
    // Unordered removal from the bucket: its last entry takes the hole.
    std::vector<uint32_t>& bucket = buckets[entry.crc & (VOB_HASH_SIZE - 1)];
    // Example: from a bucket {5, 8, 9} entry 5 goes, 9 moves to position 0 and the bucket is {9,
    // 8}. If the entry is itself the last one, it is written onto itself and then popped.
    const uint32_t moved = bucket.back();
    bucket[entry.bucketSlot] = moved;
    entries[moved - 1].bucketSlot = entry.bucketSlot;
    bucket.pop_back();
    // Out of the open hash; later entries of the run whose home slot does
    // not lie between the hole and them move back.
    const size_t mask = slots.size() - 1;
    size_t hole = Home(entry.crc);
    while (slots[hole].entry != number) hole = (hole + 1) & mask;
    // No free slot may lie between an entry's home slot and its place. With the hole at 10, an
    // entry at 11 whose home is 10 moves back and leaves the hole at 11; an entry at 12 whose home
    // is 12 stays.
    for (size_t next = (hole + 1) & mask; slots[next].entry; next = (next + 1) & mask) {
        const size_t home = Home(slots[next].crc);
        // The second form covers a run that wraps around the end. In 64 slots with the hole at 62
        // and the next entry at 1, a home of 63 lies between and the entry stays; a home of 61
        // does not, and it moves.
        const bool homeBetween = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
        if (!homeBetween) {
            slots[hole] = slots[next];
            hole = next;
        }
    }
    slots[hole] = Slot{0, 0};
    entry = Entry{nullptr, std::string(), 0, 0};
    freeEntries.push_back(number);
    --count;
}

// Of several vobs with the same name, the one earliest in the bucket is taken, whatever the order
// of the slots. Equal names have equal checksums and so share a bucket. This is insertion order
// only until a removal moves a last entry forward.
zCVob* zCWorld::zCVobNameHash::First(const zSTRING& name, uint32_t crc) const {
    const Entry* first = nullptr;
    ForEachNamed(name, crc, [&](const Entry& entry) {
        if (!first || entry.bucketSlot < first->bucketSlot) first = &entry;
    });
    return first ? first->vob : nullptr;
}

// Appends to the result without clearing it, in bucket order, so its first find is the vob that
// First would return.
void zCWorld::zCVobNameHash::All(const zSTRING& name, uint32_t crc, std::vector<zCVob*>& result) const {
    std::vector<const Entry*> found;
    ForEachNamed(name, crc, [&](const Entry& entry) { found.push_back(&entry); });
    std::sort(found.begin(), found.end(), [](const Entry* a, const Entry* b) { return a->bucketSlot < b->bucketSlot; });
    for (const Entry* entry : found) result.push_back(entry->vob);
}

std::vector<zCVob*> zCWorld::zCVobNameHash::Bucket(int bucket) const {
    std::vector<zCVob*> vobs;
    for (uint32_t number : buckets[bucket & (VOB_HASH_SIZE - 1)]) vobs.push_back(entries[number - 1].vob);
    return vobs;
}

void zCWorld::AddVobToNameHash(zCVob* vob) {
    // Vobs without a name are not listed, and a vob that is listed already is not entered a second
    // time.
    if (!vob || vob->QueryName().IsEmpty() || vob->nameHashEntry > 0) return;
    vob->nameHashEntry = vobHash.Insert(vob, vob->QueryName(), NameCrc(vob->QueryName()));
}

void zCWorld::RemoveVobFromNameHash(zCVob* vob) {
    // The vob's entry is found without its name, so a name changed behind
    // the world's back leaves no entry behind.
    if (!vob || vob->nameHashEntry <= 0) return;
    vobHash.Remove(vob->nameHashEntry);
    vob->nameHashEntry = 0;
}

zCVob* zCWorld::LookupVobByName(const zSTRING& name) {
    if (name.IsEmpty()) return nullptr;
    return vobHash.First(name, NameCrc(name));
}

// An empty name leaves the result as it was.
void zCWorld::LookupVobsByName(const zSTRING& name, std::vector<zCVob*>& result) {
    if (name.IsEmpty()) return;
    vobHash.All(name, NameCrc(name), result);
}

// Appends a vob before those below it, the start node's own vob included. With derived set, the
// class relation decides; otherwise the class must be exactly the same.
void zCWorld::CollectVobs(const zCClassDef* classDef, bool derived, std::vector<zCVob*>& result, zCTree_Vob* node) {
    if (zCVob* vob = node->GetData()) {
        const zCClassDef* own = vob->GetClassDescriptor();
        if (derived ? zCClassDef::IsSubclassOf(classDef, own) != 0 : own == classDef) result.push_back(vob);
    }
    for (zCTree_Vob* child = node->GetFirstChild(); child; child = child->GetNextSibling())
        CollectVobs(classDef, derived, result, child);
}

void zCWorld::CollectVobsOfClass(const zCClassDef* classDef, std::vector<zCVob*>& result, zCTree_Vob* node) {
    if (classDef) CollectVobs(classDef, false, result, node ? node : &globalVobTree);
}

void zCWorld::CollectVobsDerivedFrom(const zCClassDef* classDef, std::vector<zCVob*>& result, zCTree_Vob* node) {
    if (classDef) CollectVobs(classDef, true, result, node ? node : &globalVobTree);
}

// Children come before their parent. The next sibling is read before the descent, because the
// callback may take the child's node out of the tree.
void zCWorld::WalkVobTreeNode(zCTree_Vob* node, zCVobCallback& callback, void* parameter) {
    for (zCTree_Vob* child = node->GetFirstChild(); child;) {
        zCTree_Vob* next = child->GetNextSibling();
        WalkVobTreeNode(child, callback, parameter);
        child = next;
    }
    if (zCVob* vob = node->GetData()) callback.HandleVob(vob, parameter);
}

void zCWorld::WalkVobTree(zCVobCallback& callback, void* parameter, zCTree_Vob* node) {
    WalkVobTreeNode(node ? node : &globalVobTree, callback, parameter);
}

int zCWorld::CountSubtreeNodes(const zCTree_Vob* node) const { return node ? node->CountNodes() : 0; }

// ---- active vobs -------------------------------------------------------------------------------------------

void zCWorld::AddActiveVob(zCVob* vob) {
    // An index of -1 means in no active list; a vob with an index is not added again.
    if (!vob || vob->activeListIndex >= 0) return;
    vob->activeListIndex = static_cast<int32_t>(activeVobList.size());
    activeVobList.push_back(vob);
}

void zCWorld::RemoveActiveVob(zCVob* vob) {
    if (!vob || vob->activeListIndex < 0) return;
    // The index is not backed by this list, so only the vob's mark is reset and no other vob's
    // place is touched.
    if (!IsActiveVob(vob)) {
        vob->activeListIndex = -1;
        return;
    }
    const auto index = static_cast<size_t>(vob->activeListIndex);
    // The last vob fills the gap, which avoids shifting but changes the order: A B C D without B
    // becomes A D C.
    zCVob* last = activeVobList.back();
    activeVobList[index] = last;
    last->activeListIndex = static_cast<int32_t>(index);
    activeVobList.pop_back();
    // Must come after the last vob's index is set: when the removed vob is itself the last, that
    // line has just written its old index again.
    vob->activeListIndex = -1;
}

// The index alone is not enough; the slot it names must exist in this list and hold this very vob.
bool zCWorld::IsActiveVob(const zCVob* vob) const {
    return vob && vob->activeListIndex >= 0 && static_cast<size_t>(vob->activeListIndex) < activeVobList.size() &&
           activeVobList[static_cast<size_t>(vob->activeListIndex)] == vob;
}

// ---- frame callbacks --------------------------------------------------------------------------------------------

void zCWorld::AddFrameCallback(zCWorldPerFrameCallback* callback) {
    if (!callback) return;
    for (zCWorldPerFrameCallback* listed : perFrameCallbackList)
        if (listed == callback) return;
    perFrameCallbackList.push_back(callback);
}

void zCWorld::RemoveFrameCallback(zCWorldPerFrameCallback* callback) {
    for (size_t i = 0; i < perFrameCallbackList.size(); ++i) {
        if (perFrameCallbackList[i] == callback) {
            // The last callback takes the free place, so the order of calls can change after a
            // removal.
            perFrameCallbackList[i] = perFrameCallbackList.back();
            perFrameCallbackList.pop_back();
            return;
        }
    }
}

void zCWorld::RunFrameCallbacks(zCViewCamera* camera) {
    // A callback may remove itself: walk a copy.
    const std::vector<zCWorldPerFrameCallback*> callbacks = perFrameCallbackList;
    // A callback removed by another during the pass is still called from the copy and must live
    // until the pass ends; one added during it is first called in the next pass.
    for (zCWorldPerFrameCallback* callback : callbacks) callback->DoWorldPerFrameCallback(this, camera);
}

// ---- level --------------------------------------------------------------------------------------------------------

int zCWorld::VobBelongsInBsp(const zCVob* vob) const {
    if (!vob || placeZonesInBsp) return 1;
    return IsZone(vob) ? 0 : 1;
}
