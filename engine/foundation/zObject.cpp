/*
 * Keeps the registry of class descriptors and the life cycle of reference-counted objects.
 * Descriptors enter themselves in one shared list as they are constructed. The first lookup after
 * a change sorts that list, links bases by name and computes version checksums, so exact lookups
 * can use binary search. Object allocation and release pass through AllocateObject and FreeObject,
 * which maintain the descriptor's counts and object list, while AssignName and the object's
 * destructor maintain its name hash. Base links and registry positions are valid only while the
 * registry is closed, so code that uses them calls EnsureClosed first.
 */
#include "engine/foundation/zObject.h"

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zAssert.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zChecksum.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zMemory.h"

#include <algorithm>
#include <cstring>

namespace {

// Descriptors are static objects of many translation units, so the registry
// is created by the first registration (a pointer is initialised before any
// constructor runs) and deleted by the last descriptor that leaves it.
struct Registry {
    std::vector<zCClassDef*> defs;
    bool closed = false;  // sorted, bases linked, checksums computed
};
Registry* registry = nullptr;

// Room for 180 pointers up front spares reallocations during static initialisation; it is no
// limit, the vector still grows beyond it.
constexpr size_t kRegistryInitialRoom = 180;
// Works as a mask only because NAME_HASH_SIZE is a power of two: 1024 - 1 = 0x3FF keeps the low
// ten bits. Buckets thus run from 0 to 1023 and never equal NO_HASH_BUCKET.
constexpr uint32_t kNameHashMask = zCClassDef::NAME_HASH_SIZE - 1;

void EnsureClosed() {
    if (registry && !registry->closed) zCClassDef::CloseRegistration();
}

// Gives the order that both the sort and the binary searches rely on, so they must keep using the
// same function. The common length is compared first, then the shorter name wins: "zCOb" comes
// before "zCObject". With an empty name n is 0 and memcmp is not called.
int CompareNames(const zSTRING& a, const zSTRING& b) {
    const size_t n = std::min(a.size(), b.size());
    const int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (c) return c < 0 ? -1 : 1;
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool EqualIgnoreCase(const zSTRING& a, const zSTRING& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (zSTRING::ToUpperByte(static_cast<unsigned char>(a[i])) !=
            zSTRING::ToUpperByte(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// AssignName and FindNamedObject both take the bucket from here; if they computed it differently,
// named objects could not be found. The bytes are hashed as they stand, so a lower-case name
// usually lands in another bucket than its stored upper-case form.
uint16_t NameBucket(const zSTRING& name) {
    return static_cast<uint16_t>(CRC32Update(name.data(), name.size(), 0) & kNameHashMask);
}

void DefaultCheckFailed(const char* condition, const char* file, int line, const zSTRING& reason) {
    // Stops in the debugger before the report, because the report may end the program.
    if (IsDebuggerAttached()) BreakIntoDebugger();
    ReportAssertion(condition, file, static_cast<unsigned>(line), reason);
}

void ReportLine(const zSTRING& line, std::vector<zSTRING>* lines) {
    zerr.DebugText(line);
    if (lines) lines->push_back(line);
}

}  // namespace

// ===========================================================================
// zCClassDef

zCClassDef::zCClassDef(const char* className_, const char* baseClassName_, zTCreateInstanceFunc createFunc_,
                       size_t objectSize, uint32_t classFlags_, uint16_t archiveVersion_,
                       const char* scriptClassName_)
    : className(className_),
      baseClassName(baseClassName_),
      scriptClassName(scriptClassName_),
      createFunc(createFunc_),
      savedCreateFunc(createFunc_),
      classFlags(classFlags_),
      classSize(objectSize),
      archiveVersion(archiveVersion_) {
    if (!registry) {
        registry = new Registry;
        registry->defs.reserve(kRegistryInitialRoom);
    }
    // make_unique value-initialises the array, so every bucket starts as an empty chain. Other
    // code tests nameHash, not the flag, to see whether names are hashed.
    if (classFlags & zCLASS_FLAG_TRACK_OBJECTS) nameHash = std::make_unique<zCObject*[]>(NAME_HASH_SIZE);
    registry->defs.push_back(this);
    registry->closed = false;
}

zCClassDef::~zCClassDef() {
    // Must come first: the report reads objectList, which is emptied just below.
    ReportLiveObjects();
    nameHash.reset();
    objectList.clear();
    objectList.shrink_to_fit();
    createFunc = savedCreateFunc = nullptr;
    baseClassDef = nullptr;
    if (!registry) return;
    auto& defs = registry->defs;
    auto it = std::find(defs.begin(), defs.end(), this);
    if (it != defs.end()) {
        *it = defs.back();
        defs.pop_back();
    }
    // The order is gone and other descriptors may name this one as their
    // base: the next lookup closes the registry again.
    registry->closed = false;
    // The last descriptor to leave deletes the registry. The null pointer lets later lookups
    // return null or 0, and a later registration would create a new one.
    if (defs.empty()) {
        delete registry;
        registry = nullptr;
    }
}

zCObject* zCClassDef::CreateNewInstance() {
    if (createFunc) return createFunc();
    zERR_FAULT(zSTRING("D: zObject(zCClassDef::CreateNewInstance): tried to create instance of abstrace class: ") +
               className);
    return nullptr;
}

int zCClassDef::CompareByName(const zCClassDef* a, const zCClassDef* b) {
    return CompareNames(a->className, b->className);
}

void zCClassDef::CloseRegistration() {
    if (!registry || registry->defs.empty()) return;
    auto& defs = registry->defs;
    // Sorting puts equal names side by side, so the duplicate check below only needs to compare
    // neighbours.
    std::sort(defs.begin(), defs.end(),
              [](const zCClassDef* a, const zCClassDef* b) { return CompareByName(a, b) < 0; });
    // Has to be set before the hierarchy is linked: LinkClassHierarchy calls FindClass, which
    // calls EnsureClosed and would otherwise start closing again without end.
    registry->closed = true;
    for (size_t i = 1; i < defs.size(); ++i)
        if (CompareByName(defs[i - 1], defs[i]) == 0)
            zERR_FAULT(zSTRING("D: zObject(zCClassDef::CloseRegistration): class registered twice: ") +
                       defs[i]->className);
    LinkClassHierarchy();
}

void zCClassDef::LinkClassHierarchy() {
    auto& defs = registry->defs;
    // Every base link is looked up afresh at each closing, so a link to a descriptor that has
    // since been destroyed is replaced or becomes null.
    for (zCClassDef* def : defs)
        def->baseClassDef = def->baseClassName == "NULL" ? nullptr : FindClass(def->baseClassName);

    // A circular hierarchy would make every class test loop forever: cut it
    // at the class where it is found.
    for (zCClassDef* def : defs) {
        size_t steps = 0;
        for (const zCClassDef* walk = def->baseClassDef; walk; walk = walk->baseClassDef) {
            // A chain without a circle has fewer bases than there are descriptors. With 3
            // registered classes a walk takes at most 2 steps, so reaching a fourth proves a
            // circle.
            if (++steps > defs.size()) {
                zERR_FAULT(zSTRING("D: zObject(zCClassDef::CloseRegistration): circular base classes at ") +
                           def->className);
                def->baseClassDef = nullptr;
                break;
            }
        }
    }

    // The archivers write this with every object: any version change in the
    // class or one of its bases changes it.
    for (zCClassDef* def : defs) {
        zCCRC16 crc;
        crc.Reset();
        for (const zCClassDef* walk = def; walk; walk = walk->baseClassDef) {
            // The bytes are split by hand, low byte first, so the sum does not depend on the
            // machine's byte order: version 0x1234 adds 0x34, then 0x12. The walk runs from the
            // class itself up to its root, and that order is part of the result.
            const unsigned char bytes[2] = {static_cast<unsigned char>(walk->archiveVersion & 0xFF),
                                            static_cast<unsigned char>(walk->archiveVersion >> 8)};
            crc.AddData(bytes, sizeof bytes);
        }
        def->archiveVersionSum = crc.GetValue();
    }
}

bool zCClassDef::IsRegistrationClosed() { return registry && registry->closed; }

zCClassDef* zCClassDef::FindClass(const zSTRING& name) {
    EnsureClosed();
    if (!registry) return nullptr;
    const auto& defs = registry->defs;
    auto it = std::lower_bound(defs.begin(), defs.end(), name,
                               [](const zCClassDef* d, const zSTRING& n) { return CompareNames(d->className, n) < 0; });
    if (it != defs.end() && CompareNames((*it)->className, name) == 0) return *it;
    return nullptr;
}

// Case-insensitive order differs from the sorted order, so a binary search would not work here. If
// two names differ only in case, the first in byte order is returned, "FOO" before "foo".
zCClassDef* zCClassDef::FindClassIgnoreCase(const zSTRING& name) {
    EnsureClosed();
    if (!registry) return nullptr;
    for (zCClassDef* def : registry->defs)
        if (EqualIgnoreCase(def->className, name)) return def;
    return nullptr;
}

uint16_t zCClassDef::FindClassIndex() const {
    EnsureClosed();
    if (!registry) return NOT_REGISTERED;
    const auto& defs = registry->defs;
    auto it = std::lower_bound(defs.begin(), defs.end(), this,
                               [](const zCClassDef* a, const zCClassDef* b) { return CompareByName(a, b) < 0; });
    // A name registered twice (reported at closing) needs the slow way.
    if (it == defs.end() || *it != this) it = std::find(defs.begin(), defs.end(), this);
    // Position 0xFFFF would look the same as NOT_REGISTERED, so positions from there on are
    // reported as not registered.
    if (it == defs.end() || it - defs.begin() >= NOT_REGISTERED) return NOT_REGISTERED;
    return static_cast<uint16_t>(it - defs.begin());
}

zCObject* zCClassDef::CreateInstanceAt(int position) {
    // Only the low 16 bits count: 0x10002 selects position 2. NOT_REGISTERED becomes 65535, which
    // yields null unless the registry is that large.
    zCClassDef* def = GetClassDefByIndex(position & 0xFFFF);
    return def ? def->CreateNewInstance() : nullptr;
}

int zCClassDef::GetNumClassDefs() {
    EnsureClosed();
    return registry ? static_cast<int>(registry->defs.size()) : 0;
}

zCClassDef* zCClassDef::GetClassDefByIndex(int index) {
    EnsureClosed();
    if (!registry || index < 0 || index >= static_cast<int>(registry->defs.size())) return nullptr;
    return registry->defs[static_cast<size_t>(index)];
}

int zCClassDef::IsSubclassOf(const zCClassDef* baseClassDef, const zCClassDef* classDef) {
    if (!classDef) return 0;
    EnsureClosed();
    // The walk starts at the class itself, so a class counts as its own subclass. It ends because
    // closing has cut circular chains.
    for (; classDef; classDef = classDef->baseClassDef)
        if (classDef == baseClassDef) return 1;
    return 0;
}

zCObject* zCClassDef::FindNamedObject(const zSTRING& name) const {
    if (name.IsEmpty() || !nameHash) return nullptr;
    for (zCObject* obj = nameHash[NameBucket(name)]; obj; obj = obj->hashNext)
        if (obj->objectName.size() == name.size() && std::memcmp(obj->objectName.data(), name.data(), name.size()) == 0)
            return obj;
    return nullptr;
}

zCObject* zCClassDef::GetObjectByIndex(int index) const {
    if (index < 0 || index >= GetNumObjects()) return nullptr;
    return objectList[static_cast<size_t>(index)];
}

void zCClassDef::TrackCreated(void* object, zCClassDef* classDef) {
    if (!classDef) return;
    ++classDef->numLivingObjects;
    ++classDef->numCreatedObjects;
    // The constructor has not run yet, so only the address is stored and the object must not be
    // read here.
    if (classDef->classFlags & zCLASS_FLAG_TRACK_OBJECTS) classDef->objectList.push_back(static_cast<zCObject*>(object));
    if (classDef == &zCObject::classDef)
        zERR_FAULT("D: created instance of abstract 'zCObject' ?! => missing zCLASS_DECLARATION ?");
}

void zCClassDef::TrackDeleted(zCObject* object, zCClassDef* classDef) {
    if (!classDef) return;
    // Only the living count goes down; numCreatedObjects keeps the total of all allocations.
    --classDef->numLivingObjects;
    if (!(classDef->classFlags & zCLASS_FLAG_TRACK_OBJECTS)) return;
    // Only the address is compared: the object is already destroyed here
    // (it left the name hash at the end of its destructor).
    auto& list = classDef->objectList;
    auto it = std::find(list.begin(), list.end(), object);
    if (it != list.end()) {
        *it = list.back();
        list.pop_back();
    }
}

// Being noexcept, the allocation operators may return null: the new expression then skips the
// constructor and yields null. A failed allocation is not counted.
void* zCClassDef::AllocateObject(size_t size, zCClassDef* classDef) noexcept {
    void* memory = zmalloc().Alloc(size);
    if (memory) TrackCreated(memory, classDef);
    return memory;
}

void zCClassDef::FreeObject(void* object, zCClassDef* classDef) noexcept {
    if (!object) return;
    // Tracking ends before the memory goes back, since the allocator may hand out the same address
    // again.
    TrackDeleted(static_cast<zCObject*>(object), classDef);
    zmalloc().Release(object);
}

// Prints the classes whose base is parent and calls itself for each of them one level deeper; a
// null parent starts at the root classes. Each level indents by four blanks, so depth 2 gives
// eight.
void zCClassDef::ReportClassTree(int depth, zCClassDef* parent, std::vector<zSTRING>* lines) {
    EnsureClosed();
    if (!registry) return;
    // Copy: reports must survive a registry that changes while they run.
    const std::vector<zCClassDef*> defs = registry->defs;
    for (zCClassDef* def : defs) {
        if (def->baseClassDef != parent) continue;
        zSTRING line = zSTRING("D: ") + zSTRING::Blanks(4u * static_cast<unsigned>(std::max(depth, 0))) + " - " +
                       def->className;
        if (def->numLivingObjects > 0) line += zSTRING(" [objs ") + zSTRING(def->numLivingObjects) + "]";
        if (def->numCreatedObjects > 0) line += zSTRING(" [ctor ") + zSTRING(def->numCreatedObjects) + "]";
        if (def->numLivingObjects > 0 && def->nameHash) {
            int used = 0;
            // Counts occupied buckets, not objects: 256 used buckets out of 1024 are shown as a
            // share of 0.25.
            for (int i = 0; i < NAME_HASH_SIZE; ++i) used += def->nameHash[i] != nullptr;
            line += zSTRING(" [hash ") + zSTRING(static_cast<float>(used) / NAME_HASH_SIZE, 4) + "]";
        }
        // A class whose base name was not registered is linked as a root, so it shows up under the
        // null parent and is marked because its recorded base is not "NULL".
        const zSTRING expectedBase = parent ? parent->className : zSTRING("NULL");
        if (def->baseClassName != expectedBase) line += " (BASE_CLASS CORRUPT)";
        ReportLine(line, lines);
        ReportClassTree(depth + 1, def, lines);
    }
}

void zCClassDef::SumLiveObjects(int& numObjects, int& numBytes, zCClassDef* parent) {
    EnsureClosed();
    // Only the outermost call with a null parent resets the totals; the recursive calls add to
    // them. A call with a parent adds its descendants, without the parent itself, to whatever the
    // caller passed in.
    if (!parent) numObjects = numBytes = 0;
    if (!registry) return;
    const std::vector<zCClassDef*> defs = registry->defs;
    for (zCClassDef* def : defs) {
        if (def->baseClassDef != parent) continue;
        numObjects += def->numLivingObjects;
        // Counts the fixed object size only: 3 living objects of 40 bytes add 120, whatever
        // further memory they hold.
        numBytes += def->numLivingObjects * static_cast<int>(def->classSize);
        SumLiveObjects(numObjects, numBytes, def);
    }
}

void zCClassDef::ReportLiveObjects(std::vector<zSTRING>* lines) const {
    if (numLivingObjects <= 0) return;
    const int count = GetNumObjects();
    // Reports at most the last four entries, newest position first: with 10 objects, indices 9 to
    // 6. An untracked class has an empty list, so nothing is printed for it.
    for (int i = count - 1; i >= 0 && i >= count - 4; --i) {
        const zCObject* obj = objectList[static_cast<size_t>(i)];
        if (obj->refCtr == 0) continue;
        ReportLine(zSTRING("D: OBJ: ") + zSTRING(i) + obj->objectName + ", refs: " + zSTRING(obj->refCtr), lines);
    }
}

// ===========================================================================
// zCObject

zCClassDef zCObject::classDef("zCObject", "NULL", nullptr, sizeof(zCObject), 0, 0, "");

// A function address is a constant, so the pointer is set before any static constructor runs.
zTObjectCheckFailedFunc zCObject::checkFailedFunc = &DefaultCheckFailed;

zCObject::~zCObject() {
    // Release arrives here with a count of 0 or below. Deleting a new object directly leaves its
    // count at 1 and triggers this check.
    if (refCtr > 0)
        checkFailedFunc("refCtr<=0", __FILE__, __LINE__, "D: OBJ: tried to delete zCObject with refCtr greater than 0 !");
    else if (refCtr < -1)
        checkFailedFunc("refCtr>=-1", __FILE__, __LINE__, "D: OBJ: deleting an already deleted zCObject ?!");
    // Leaving the name hash here, while the object still exists, keeps the
    // hash free of destroyed objects whatever way the object ends.
    if (hashIndex != zCClassDef::NO_HASH_BUCKET) UnlinkName();
    // Lies below -1, in the range that the second check above reports.
    refCtr = -999;
    objectName.Clear();
}

void zCObject::AddReference() { std::atomic_ref<int32_t>(refCtr).fetch_add(1); }

int zCObject::Release() {
    // fetch_sub returns the count before the subtraction, hence the extra - 1. Deciding on this
    // result, not on a second read of refCtr, ensures that of two threads dropping the last two
    // references only one sees 0.
    const int left = std::atomic_ref<int32_t>(refCtr).fetch_sub(1) - 1;
    // The destructor is virtual, so the operator delete of the object's own class runs and the
    // right descriptor is updated. The return value is a local copy, as the object is gone by
    // then.
    if (left <= 0) delete this;
    return left;
}

// Uses the remembered hashOwner because the destructor calls this: there GetClassDescriptor would
// already resolve to zCObject's version and give the wrong descriptor.
void zCObject::UnlinkName() {
    if (hashOwner && hashOwner->nameHash) {
        // Walks the links instead of the objects, so the head of the bucket and an entry further
        // down are removed in the same way.
        for (zCObject** link = &hashOwner->nameHash[hashIndex]; *link; link = &(*link)->hashNext) {
            if (*link == this) {
                *link = hashNext;
                break;
            }
        }
    }
    hashNext = nullptr;
    hashOwner = nullptr;
    hashIndex = zCClassDef::NO_HASH_BUCKET;
}

int zCObject::AssignName(const zSTRING& name) {
    // Upper case first, so that "foo" and "FOO" cannot both be taken.
    zSTRING upper(name);
    upper.MakeUpperCase();
    zCClassDef* def = GetClassDescriptor();
    if (!def || !def->nameHash) {
        objectName = upper;
        return 1;
    }
    // Tested before anything changes, so a refused name leaves the old name and its hash entry
    // intact.
    if (!upper.IsEmpty() && def->FindNamedObject(upper)) return 0;
    if (objectName.IsEmpty() && upper.IsEmpty()) return 1;
    // The old entry must go before hashIndex and hashNext are overwritten, since UnlinkName finds
    // the chain through hashIndex and closes the gap with hashNext.
    if (hashIndex != zCClassDef::NO_HASH_BUCKET) UnlinkName();
    objectName = upper;
    if (objectName.IsEmpty()) return 1;
    hashIndex = NameBucket(objectName);
    hashOwner = def;
    // The object becomes the new head of its bucket; its own link has to be set first or the rest
    // of the chain would be lost.
    hashNext = def->nameHash[hashIndex];
    def->nameHash[hashIndex] = this;
    return 1;
}

zCObject* zCObject::MakeCopy() {
    zCClassDef* def = GetClassDescriptor();
    zCObject* copy = def ? def->CreateNewInstance() : nullptr;
    if (!copy) return nullptr;
    // The copy travels through a binary memory archive written as a savegame,
    // so it takes over everything the class archives, run-time state included.
    zCArchiver* arcWrite = zarcFactory.OpenWriteNewBuffer(zARC_MODE_BINARY, 1, 0);
    if (!arcWrite) return copy;
    arcWrite->WriteObject(this);
    if (zCBuffer* buffer = arcWrite->GetBuffer()) {
        // The reader works on the writer's buffer, so the writer is closed and released only after
        // the reader is finished.
        if (zCArchiver* arcRead = zarcFactory.OpenReadBuffer(*buffer, 0)) {
            arcRead->ReadObject(copy);
            arcRead->Close();
            arcRead->Release();
        }
        buffer->SwitchAccessMode(1);
    }
    arcWrite->Close();
    arcWrite->Release();
    return copy;
}
