// The object model: reference-counted objects that know their class, the
// class descriptors and the class registry.
//
// Every persistent or shared object derives from zCObject. Each class owns
// one static descriptor (zCClassDef) with its name, its base class name, a
// function that creates an instance, flags and the version of its archived
// form. Through the registry objects are created by class name, classes are
// tested at run time (zDYNAMIC_CAST), live objects are counted per class and,
// for tracked classes, found by their object name.
//
// Declaring a class
// -----------------
// In the class body (first, it leaves the access at public):
//
//     class zCFoo : public zCBar {
//         zCLASS_DECLARATION(zCFoo)
//     public:
//         ...
//     };
//
// In exactly one .cpp file, one of:
//
//     zCLASS_DEFINITION(zCFoo, zCBar, flags, version)
//     zCLASS_DEFINITION_SCRIPTED(zCFoo, zCBar, flags, version, "C_FOO")
//     zCLASS_DEFINITION_ABSTRACT(zCFoo, zCBar, flags, version)
//
// `flags` combines zCLASS_FLAG_*; `version` is the 16-bit version of the
// class's archived form. The base is recorded by name and linked when the
// registration closes; a name that is not registered leaves the class
// without base (it then behaves as a root class). The abstract form registers no create function (the
// class cannot be created by name). The declaration gives the class its
// descriptor (`zCFoo::classDef`, `zCFoo::GetStaticClassDef()`), the override
// of GetClassDescriptor, and allocation operators that count the objects in
// the descriptor. A class without its own declaration is counted, created and
// archived as its nearest declared base.
//
// Objects start with one reference, owned by whoever created them. Holders
// call AddReference and Release; the last Release destroys the object. Never
// `delete` an object that others may still hold (it is reported as a failed
// consistency check), and never create zCObjects as automatic or static
// variables. The object model takes no locks.
//
// Object names are upper case. In a tracked class (zCLASS_FLAG_TRACK_OBJECTS)
// a name is unique among the live objects of exactly that class, and
// FindNamedObject finds it through a 1024-bucket hash keyed by the CRC-32 of
// the name; the object leaves the hash at the end of its destructor. The
// hash is chosen through GetClassDescriptor, so name objects only once they
// are fully constructed.
//
// Registration happens during static initialisation in any order. The engine
// start-up closes it (zCClassDef::CloseRegistration): the registry is sorted
// by class name, base descriptors are linked and version checksums computed.
// A lookup made before that closes the registration itself.
#pragma once

#include "engine/foundation/zString.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class zCArchiver;
class zCClassDef;
class zCObject;

enum : uint32_t {
    zCLASS_FLAG_TRACK_OBJECTS = 1,  // list of live objects and a name hash
    zCLASS_FLAG_NO_ARCHIVE = 2,     // archivers write the objects as null references
    zCLASS_FLAG_RESOURCE = 4,       // a resource class (derives from zCResource)
};

using zTCreateInstanceFunc = zCObject* (*)();

// ---------------------------------------------------------------------------

class zCClassDef {
public:
    static constexpr uint16_t NOT_REGISTERED = 0xFFFF;
    static constexpr uint16_t NO_HASH_BUCKET = 0xFFFF;
    static constexpr int NAME_HASH_SIZE = 1024;

    // Registers the descriptor.
    zCClassDef(const char* className, const char* baseClassName, zTCreateInstanceFunc createFunc, size_t objectSize,
               uint32_t classFlags, uint16_t archiveVersion, const char* scriptClassName);
    ~zCClassDef();
    zCClassDef(const zCClassDef&) = delete;
    zCClassDef& operator=(const zCClassDef&) = delete;

    // A new object of exactly this class with one reference; null (and a
    // Fault) for a class without create function.
    zCObject* CreateNewInstance();

    // Exact, case-sensitive lookup; null when the name is not registered.
    static zCClassDef* FindClass(const zSTRING& className);
    // Lookup ignoring letter case (linear; for the console).
    static zCClassDef* FindClassIgnoreCase(const zSTRING& className);
    // Position in the sorted registry (event messages carry it); NOT_REGISTERED if absent.
    uint16_t FindClassIndex() const;
    // CreateNewInstance of the descriptor at a position (low 16 bits); null outside.
    static zCObject* CreateInstanceAt(int position);

    // 1 when `classDef` is `baseClassDef` or derives from it, else 0 (also for
    // null). Note the order: the base to test against comes first.
    static int IsSubclassOf(const zCClassDef* baseClassDef, const zCClassDef* classDef);

    // The live object of this (tracked) class whose name is exactly `name`
    // (pass it upper case); null for an empty name or an untracked class. Adds
    // no reference.
    zCObject* FindNamedObject(const zSTRING& name) const;

    // Called by the allocation and release operators only.
    static void TrackCreated(void* object, zCClassDef* classDef);
    static void TrackDeleted(zCObject* object, zCClassDef* classDef);
    // The allocation and release operators of every declared class.
    static void* AllocateObject(size_t size, zCClassDef* classDef) noexcept;
    static void FreeObject(void* object, zCClassDef* classDef) noexcept;

    // Sorts the registry, links the base descriptors and computes the version
    // checksums. The engine start-up calls it once; lookups call it when a
    // registration or an unregistration happened since it last ran.
    static void CloseRegistration();
    static bool IsRegistrationClosed();

    // Registry enumeration, in name order.
    static int GetNumClassDefs();
    static zCClassDef* GetClassDefByIndex(int index);

    // Byte-wise unsigned comparison of the class names; a prefix sorts first.
    static int CompareByName(const zCClassDef* a, const zCClassDef* b);

    const zSTRING& GetClassName() const { return className; }
    const zSTRING& GetBaseClassName() const { return baseClassName; }
    const zSTRING& GetScriptClassName() const { return scriptClassName; }
    zCClassDef* GetBaseClassDef() const { return baseClassDef; }
    uint32_t GetClassFlags() const { return classFlags; }
    bool IsAbstract() const { return createFunc == nullptr; }
    size_t GetClassSize() const { return classSize; }
    uint16_t GetArchiveVersion() const { return archiveVersion; }
    uint16_t GetArchiveVersionSum() const { return archiveVersionSum; }
    int GetNumLivingObjects() const { return numLivingObjects; }
    int GetNumCreatedObjects() const { return numCreatedObjects; }
    // Live objects of a tracked class. Removal moves the last entry into the
    // gap, so the order is the allocation order only until the first removal.
    const std::vector<zCObject*>& GetObjectList() const { return objectList; }
    int GetNumObjects() const { return static_cast<int>(objectList.size()); }
    zCObject* GetObjectByIndex(int index) const;

    // Diagnostics. The lines are handed to the log's debug text (which shows
    // nothing) and, when `lines` is given, appended to it.
    static void ReportClassTree(int depth, zCClassDef* parent, std::vector<zSTRING>* lines = nullptr);
    static void SumLiveObjects(int& numObjects, int& numBytes, zCClassDef* parent);
    void ReportLiveObjects(std::vector<zSTRING>* lines = nullptr) const;

private:
    friend class zCObject;

    static void LinkClassHierarchy();

    zSTRING className;
    zSTRING baseClassName;
    zSTRING scriptClassName;
    zCClassDef* baseClassDef = nullptr;
    zTCreateInstanceFunc createFunc = nullptr;
    zTCreateInstanceFunc savedCreateFunc = nullptr;
    uint32_t classFlags = 0;
    size_t classSize = 0;
    int32_t numLivingObjects = 0;
    int32_t numCreatedObjects = 0;
    std::unique_ptr<zCObject*[]> nameHash;  // tracked classes only
    std::vector<zCObject*> objectList;      // tracked classes only
    uint16_t archiveVersion = 0;
    uint16_t archiveVersionSum = 0;
};

// ---------------------------------------------------------------------------

// Failed consistency checks of the object model (an object deleted while
// held, or deleted twice) go to this routine. The default logs a Fatal, which
// ends the program; the application installs its assertion report here.
using zTObjectCheckFailedFunc = void (*)(const char* condition, const char* file, int line, const zSTRING& reason);

class zCObject {
public:
    static zCClassDef classDef;
    static zCClassDef* GetStaticClassDef() { return &zCObject::classDef; }
    // Only classes without a declaration of their own use these (a Fault).
    static void* operator new(size_t size) noexcept { return zCClassDef::AllocateObject(size, &zCObject::classDef); }
    static void operator delete(void* p) noexcept { zCClassDef::FreeObject(p, &zCObject::classDef); }

    zCObject() = default;
    // A copy is a new object: one reference, no name, in no hash.
    zCObject(const zCObject&) {}
    zCObject& operator=(const zCObject&) { return *this; }

    virtual zCClassDef* GetClassDescriptor() const { return &zCObject::classDef; }
    virtual void WriteToArchive(zCArchiver& arc) { (void)arc; }
    virtual void ReadFromArchive(zCArchiver& arc) { (void)arc; }
    virtual ~zCObject();

    void AddReference();
    // Drops one reference; at 0 or below the object is destroyed. Returns the
    // new count: at 0 or below the caller must not touch the object again.
    int Release();
    int DropReference() { return Release(); }
    int GetRefCtr() const { return std::atomic_ref<const int32_t>(refCtr).load(); }

    // The name, always upper case.
    const zSTRING& QueryName() const { return objectName; }
    const zSTRING& GetObjectName() const { return objectName; }
    // Stores the name in upper case. In a tracked class the upper-case name
    // must be unique: 0 when another object, or this one, already carries
    // it (nothing changes then), else 1. The empty name is never refused.
    int AssignName(const zSTRING& name);
    int SetObjectName(const zSTRING& name) { return AssignName(name); }

    // A new object of the same class holding a copy of this object's archived
    // state (one reference); null for a class without create function. The
    // copy goes through a memory archive; the object name is not copied.
    zCObject* MakeCopy();
    zCObject* CreateCopy() { return MakeCopy(); }

    // Bucket of the class's name hash holding the object, or NO_HASH_BUCKET.
    uint16_t GetNameHashBucket() const { return hashIndex; }

protected:
    // Counted atomically (AddReference, Release): a resource is referenced
    // from the loader thread and the main thread at once.
    alignas(std::atomic_ref<int32_t>::required_alignment) int32_t refCtr = 1;

private:
    friend class zCClassDef;
    friend struct zCObjectTestAccess;

    // What a failed reference-count check at destruction calls (a Fatal).
    static zTObjectCheckFailedFunc checkFailedFunc;

    void UnlinkName();

    uint16_t hashIndex = zCClassDef::NO_HASH_BUCKET;
    zCObject* hashNext = nullptr;
    zCClassDef* hashOwner = nullptr;  // whose name hash holds the object
    zSTRING objectName;
};

// `obj` as a T when its class is T or derives from T, else null.
template <class T>
T* zDYNAMIC_CAST(zCObject* obj) {
    return obj && zCClassDef::IsSubclassOf(T::GetStaticClassDef(), obj->GetClassDescriptor()) ? static_cast<T*>(obj)
                                                                                               : nullptr;
}

template <class T>
const T* zDYNAMIC_CAST(const zCObject* obj) {
    return obj && zCClassDef::IsSubclassOf(T::GetStaticClassDef(), obj->GetClassDescriptor())
               ? static_cast<const T*>(obj)
               : nullptr;
}

// ---------------------------------------------------------------------------
// Class declaration macros (see the top of this file).

#define zCLASS_DECLARATION(className_)                                                                     \
public:                                                                                                    \
    static zCClassDef classDef;                                                                            \
    static zCClassDef* GetStaticClassDef() { return &className_::classDef; }                               \
    zCClassDef* GetClassDescriptor() const override { return &className_::classDef; }                      \
    static zCObject* CreateInstanceOfClass();                                                                 \
    static void* operator new(size_t size) noexcept {                                                      \
        return zCClassDef::AllocateObject(size, &className_::classDef);                                    \
    }                                                                                                      \
    static void operator delete(void* p) noexcept { zCClassDef::FreeObject(p, &className_::classDef); }    \
                                                                                                           \
public:

#define zCLASS_DEFINITION_SCRIPTED(className_, baseClassName_, classFlags_, archiveVersion_, scriptClass_) \
    zCObject* className_::CreateInstanceOfClass() { return new className_; }                                  \
    zCClassDef className_::classDef(#className_, #baseClassName_, &className_::CreateInstanceOfClass,         \
                                    sizeof(className_), classFlags_, archiveVersion_, scriptClass_);

#define zCLASS_DEFINITION(className_, baseClassName_, classFlags_, archiveVersion_) \
    zCLASS_DEFINITION_SCRIPTED(className_, baseClassName_, classFlags_, archiveVersion_, "")

#define zCLASS_DEFINITION_ABSTRACT(className_, baseClassName_, classFlags_, archiveVersion_)            \
    zCClassDef className_::classDef(#className_, #baseClassName_, nullptr, sizeof(className_), classFlags_, \
                                    archiveVersion_, "");
