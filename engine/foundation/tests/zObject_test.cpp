/*
 * Exercises the run-time class registry and the reference-counted objects that depend on it. The
 * small classes defined at the top enter the registry by name, and the tests then look them up,
 * walk their base chains, create objects from them and compare counters, names and report texts.
 * Registry, counters and name hashes are shared by the whole program, so most counts are compared
 * with a value read at the start of the test. Tests release what they create, because a tracked
 * object left alive would upset the later tests that expect an empty object list. Where a failed
 * object check must not end the program, a recording routine is installed for the length of the
 * test.
 */
#include "engine/foundation/zObject.h"

#include "engine/foundation/zChecksum.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Test classes

class zCTestPlain : public zCObject {
    zCLASS_DECLARATION(zCTestPlain)
public:
    // Counting in a static lets a test see that the destructor ran without touching the freed
    // object.
    ~zCTestPlain() override { ++destroyed; }
    // Sets the counter directly, so that a test can reach states such as 0 or -999 without the
    // matching calls.
    void SetRefCtr(int value) { refCtr = value; }
    static int destroyed;
};
int zCTestPlain::destroyed = 0;
// The last two arguments are the class flags and the archive version, here both 0.
zCLASS_DEFINITION(zCTestPlain, zCObject, 0, 0)

// Versions 7 -> 0 -> 5 -> zCObject (0).
class zCTestVersion5 : public zCObject {
    zCLASS_DECLARATION(zCTestVersion5)
};
zCLASS_DEFINITION(zCTestVersion5, zCObject, 0, 5)

class zCTestVersion0Mid : public zCTestVersion5 {
    zCLASS_DECLARATION(zCTestVersion0Mid)
};
zCLASS_DEFINITION(zCTestVersion0Mid, zCTestVersion5, 0, 0)

class zCTestVersion7 : public zCTestVersion0Mid {
    zCLASS_DECLARATION(zCTestVersion7)
};
// The scripted form takes a script class name as well. Version 7 on top of 0 and 5 gives the
// checksum tests a chain with a zero in the middle.
zCLASS_DEFINITION_SCRIPTED(zCTestVersion7, zCTestVersion0Mid, zCLASS_FLAG_NO_ARCHIVE, 7, "C_TEST")

class zCTestTracked : public zCObject {
    zCLASS_DECLARATION(zCTestTracked)
};
zCLASS_DEFINITION(zCTestTracked, zCObject, zCLASS_FLAG_TRACK_OBJECTS, 0)

class zCTestTrackedChild : public zCTestTracked {
    zCLASS_DECLARATION(zCTestTrackedChild)
};
zCLASS_DEFINITION(zCTestTrackedChild, zCTestTracked, zCLASS_FLAG_TRACK_OBJECTS | zCLASS_FLAG_NO_ARCHIVE, 0)

class zCTestAbstract : public zCObject {
    zCLASS_DECLARATION(zCTestAbstract)
};
zCLASS_DEFINITION_ABSTRACT(zCTestAbstract, zCObject, 0, 0)

// Its base class name is registered nowhere.
class zCTestOrphan : public zCObject {
    zCLASS_DECLARATION(zCTestOrphan)
};
// zCTestNoSuchBase is not a C++ type, so the macro can use it as a name only. The C++ base is
// still zCObject, which makes the registry and the language disagree about this class on purpose.
zCLASS_DEFINITION(zCTestOrphan, zCTestNoSuchBase, 0, 0)

// Without declarations: counted and created as their nearest declared base.
class zCTestUndeclared : public zCObject {};
class zCTestUndeclaredChild : public zCTestPlain {};

namespace {

struct CheckRecord {
    int calls = 0;
    std::string condition;
    std::string reason;
};
// The check routine is a plain function pointer without a context argument, so its results have to
// land in a variable at namespace scope.
CheckRecord checkRecord;

// Stands in for the routine that ends the program. It returns, so the destructor that failed the
// check carries on and the test can look at the record afterwards. The texts are copied into
// strings and stay valid after the call.
void RecordCheck(const char* condition, const char*, int, const zSTRING& reason) {
    ++checkRecord.calls;
    checkRecord.condition = condition;
    checkRecord.reason = reason;
}

}  // namespace

struct zCObjectTestAccess {
    // Hands back the routine that was installed before, which the caller needs to restore it
    // later.
    static zTObjectCheckFailedFunc SetCheckFailedFunc(zTObjectCheckFailedFunc func) {
        const zTObjectCheckFailedFunc old = zCObject::checkFailedFunc;
        zCObject::checkFailedFunc = func;
        return old;
    }
};

namespace {

// Installs the recording routine for failed object checks.
class RecordedChecks {
public:
    // Starts with an empty record, so the call counts in a test begin at 0. The record is shared:
    // a second instance created inside the first would wipe what the first had collected.
    RecordedChecks() : old(zCObjectTestAccess::SetCheckFailedFunc(&RecordCheck)) { checkRecord = CheckRecord(); }
    ~RecordedChecks() { zCObjectTestAccess::SetCheckFailedFunc(old); }

private:
    zTObjectCheckFailedFunc old;
};

// Computes the expected hash bucket independently of the class under test: the low ten bits of the
// CRC32, a value from 0 to 1023. Pass the name in upper case, since that is the form in which
// objects store it.
uint16_t Bucket(const std::string& name) {
    return static_cast<uint16_t>(CRC32Update(name.data(), name.size(), 0) & 1023);
}

}  // namespace

// ---------------------------------------------------------------------------
// Registry

TEST(ClassDefTest, RegistryClosesSortedWithBasesLinked) {
    zCClassDef::CloseRegistration();
    EXPECT_TRUE(zCClassDef::IsRegistrationClosed());
    const int n = zCClassDef::GetNumClassDefs();
    // A lower bound, because classes from elsewhere in the program register too. The eight classes
    // defined above and zCObject account for nine.
    ASSERT_GE(n, 10);
    for (int i = 0; i < n; ++i) {
        zCClassDef* def = zCClassDef::GetClassDefByIndex(i);
        EXPECT_EQ(def->FindClassIndex(), i) << def->GetClassName();
        if (i > 0) {
            // Strictly less, so two neighbours with the same name would fail here as well as two
            // in the wrong order.
            EXPECT_LT(zCClassDef::CompareByName(zCClassDef::GetClassDefByIndex(i - 1), def), 0);
        }
    }
    EXPECT_EQ(zCClassDef::GetClassDefByIndex(n), nullptr);

    EXPECT_EQ(zCObject::classDef.GetBaseClassDef(), nullptr);
    EXPECT_EQ(zCTestVersion7::classDef.GetBaseClassDef(), &zCTestVersion0Mid::classDef);
    EXPECT_EQ(zCTestVersion0Mid::classDef.GetBaseClassDef(), &zCTestVersion5::classDef);
    EXPECT_EQ(zCTestVersion5::classDef.GetBaseClassDef(), &zCObject::classDef);
    // The orphan ends up with a null base just like the root. The two differ in the base name: the
    // root's is the text "NULL", while the orphan names a class that was not found.
    EXPECT_EQ(zCTestOrphan::classDef.GetBaseClassDef(), nullptr);

    EXPECT_EQ(zCTestVersion7::classDef.GetScriptClassName(), "C_TEST");
    EXPECT_EQ(zCTestVersion7::classDef.GetClassFlags(), uint32_t(zCLASS_FLAG_NO_ARCHIVE));
    EXPECT_EQ(zCTestTrackedChild::classDef.GetClassFlags(), uint32_t(zCLASS_FLAG_TRACK_OBJECTS | zCLASS_FLAG_NO_ARCHIVE));
    EXPECT_EQ(zCTestVersion7::classDef.GetBaseClassName(), "zCTestVersion0Mid");
    EXPECT_EQ(zCObject::classDef.GetBaseClassName(), "NULL");
}

TEST(ClassDefTest, LookupByName) {
    EXPECT_EQ(zCClassDef::FindClass("zCObject"), &zCObject::classDef);
    EXPECT_EQ(zCClassDef::FindClass("zcobject"), nullptr);
    EXPECT_EQ(zCClassDef::FindClassIgnoreCase("zcobject"), &zCObject::classDef);
    EXPECT_EQ(zCClassDef::FindClass("zCTestVersion0Mid"), &zCTestVersion0Mid::classDef);
    // The start of three registered names, but itself not a class: a lookup must match the whole
    // name.
    EXPECT_EQ(zCClassDef::FindClass("zCTestVersion"), nullptr);
    EXPECT_EQ(zCClassDef::FindClass(""), nullptr);
    EXPECT_EQ(zCClassDef::FindClassIgnoreCase("ZCTESTNOSUCH"), nullptr);
}

TEST(ClassDefTest, NameOrderIsBytewiseUnsignedWithPrefixFirst) {
    struct Case { const char* a; const char* b; int sign; };
    // 'Z' (0x5A) sorts before 'a' (0x61), so case is not folded. The byte 0xE4 is 228 and sorts
    // after 'z' (122); compared as signed char it would be -28 and come first.
    const Case cases[] = {
        {"zCA", "zCB", -1}, {"zCAB", "zCA", 1}, {"Zz", "aa", -1}, {"\xE4", "z", 1}, {"zCSame", "zCSame", 0},
    };
    for (const Case& c : cases) {
        // Constructing a definition also registers it. Both go away at the end of the iteration,
        // so the pair with equal names is never there when a lookup sorts the registry.
        zCClassDef a(c.a, "zCObject", nullptr, 8, 0, 0, ""), b(c.b, "zCObject", nullptr, 8, 0, 0, "");
        const int r = zCClassDef::CompareByName(&a, &b);
        // Reduces the result to -1, 0 or 1, as the size of a non-zero result does not matter: 5
        // becomes 1 - 0 = 1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST(ClassDefTest, LateRegistrationIsSortedAndLinkedAtTheNextLookup) {
    zCClassDef::CloseRegistration();
    const int before = zCClassDef::GetNumClassDefs();
    {
        // Registers at construction and leaves the registry at destruction. The inner block exists
        // so that the destructor runs before the checks that follow it.
        zCClassDef late("zCAAATestLate", "zCTestVersion5", nullptr, 8, 0, 3, "");
        EXPECT_FALSE(zCClassDef::IsRegistrationClosed());
        // Until the next lookup the definition is merely listed: no base link and a checksum of 0.
        EXPECT_EQ(late.GetBaseClassDef(), nullptr);
        EXPECT_EQ(late.GetArchiveVersionSum(), 0);

        // This lookup does the pending work: it sorts, links the bases, computes the checksum and
        // closes registration again, which the next lines verify.
        EXPECT_EQ(zCClassDef::FindClass("zCAAATestLate"), &late);
        EXPECT_TRUE(zCClassDef::IsRegistrationClosed());
        EXPECT_EQ(late.GetBaseClassDef(), &zCTestVersion5::classDef);
        EXPECT_EQ(zCClassDef::GetNumClassDefs(), before + 1);
        // After the common "zC", 'A' sorts before 'T', so the late class must be placed in front
        // and not appended.
        EXPECT_LT(late.FindClassIndex(), zCTestVersion5::classDef.FindClassIndex());
        // The versions as 16-bit values with the low byte first, from the class itself up to the
        // root: 3 (late), 5 (zCTestVersion5), 0 (zCObject).
        const unsigned char versions[] = {3, 0, 5, 0, 0, 0};
        EXPECT_EQ(late.GetArchiveVersionSum(), CRC16Update(versions, sizeof versions, 0));
    }
    EXPECT_EQ(zCClassDef::FindClass("zCAAATestLate"), nullptr);
    EXPECT_EQ(zCClassDef::GetNumClassDefs(), before);
    // Removing a definition must leave the rest in strict order, or later lookups could miss
    // classes.
    for (int i = 1; i < zCClassDef::GetNumClassDefs(); ++i)
        EXPECT_LT(zCClassDef::CompareByName(zCClassDef::GetClassDefByIndex(i - 1), zCClassDef::GetClassDefByIndex(i)), 0);
}

TEST(ClassDefTest, VersionChecksumsCoverTheBaseChain) {
    zCClassDef::CloseRegistration();
    // With a start value of 0, a CRC over zero bytes stays 0, so a chain made of version 0 classes
    // sums to 0 whatever its length.
    EXPECT_EQ(zCObject::classDef.GetArchiveVersionSum(), 0);
    EXPECT_EQ(zCTestPlain::classDef.GetArchiveVersionSum(), 0);
    // Taken over the bytes 5, 0, 0, 0: version 5, then the root's 0.
    EXPECT_EQ(zCTestVersion5::classDef.GetArchiveVersionSum(), 0xCC00);
    EXPECT_EQ(zCTestVersion7::classDef.GetArchiveVersion(), 7);
    // The chain 7, 0, 5, 0 gives the bytes 7, 0, 0, 0, 5, 0, 0, 0. The zero version in the middle
    // is part of the sum; leaving it out would change the result. Fixed numbers are used here so
    // that a change of the algorithm shows up too.
    EXPECT_EQ(zCTestVersion7::classDef.GetArchiveVersionSum(), 0x2A41);
}

TEST(ClassDefTest, SubclassTestWalksTheBaseChain) {
    zCClassDef* const v5 = &zCTestVersion5::classDef;
    zCClassDef* const v7 = &zCTestVersion7::classDef;
    zCClassDef* const root = &zCObject::classDef;
    zCClassDef* const orphan = &zCTestOrphan::classDef;
    struct Case { const zCClassDef* base; const zCClassDef* cls; int expected; };
    // The base comes first, the class to test second. A class counts as its own subclass, and a
    // null class as nobody's. The orphan is not below the root although C++ derives it from
    // zCObject, because the walk follows the registry links.
    const Case cases[] = {
        {v7, v7, 1}, {v5, v7, 1}, {root, v7, 1}, {v7, v5, 0}, {root, orphan, 0}, {orphan, orphan, 1}, {v5, nullptr, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(zCClassDef::IsSubclassOf(c.base, c.cls), c.expected);

    zCObject* obj = new zCTestVersion7;
    zCObject* plain = new zCTestPlain;
    EXPECT_EQ(zDYNAMIC_CAST<zCTestVersion5>(obj), obj);
    EXPECT_EQ(zDYNAMIC_CAST<zCObject>(obj), obj);
    EXPECT_EQ(zDYNAMIC_CAST<zCTestVersion5>(plain), nullptr);
    EXPECT_EQ(zDYNAMIC_CAST<zCTestVersion5>(static_cast<zCObject*>(nullptr)), nullptr);
    const zCObject* constObj = obj;
    EXPECT_EQ(zDYNAMIC_CAST<zCTestVersion0Mid>(constObj), constObj);
    obj->Release();
    plain->Release();
}

TEST(ClassDefTest, CreatesObjectsByNameAndPosition) {
    zCClassDef* def = zCClassDef::FindClass("zCTestVersion7");
    ASSERT_NE(def, nullptr);
    // Both counters are read first, since other tests may already have created objects of this
    // class.
    const int live = def->GetNumLivingObjects(), created = def->GetNumCreatedObjects();
    zCObject* obj = def->CreateNewInstance();
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->GetClassDescriptor(), def);
    EXPECT_EQ(obj->GetRefCtr(), 1);
    EXPECT_EQ(def->GetNumLivingObjects(), live + 1);
    EXPECT_EQ(def->GetNumCreatedObjects(), created + 1);

    const int pos = def->FindClassIndex();
    zCObject* byPos = zCClassDef::CreateInstanceAt(pos);
    // Only the low 16 bits of the position count: with pos 5, 0x10005 selects class 5 again.
    zCObject* byLow16 = zCClassDef::CreateInstanceAt(0x10000 + pos);
    EXPECT_EQ(byPos->GetClassDescriptor(), def);
    EXPECT_EQ(byLow16->GetClassDescriptor(), def);
    EXPECT_EQ(zCClassDef::CreateInstanceAt(zCClassDef::GetNumClassDefs()), nullptr);

    obj->Release();
    byPos->Release();
    byLow16->Release();
    EXPECT_EQ(def->GetNumLivingObjects(), live);
    // Releasing lowers the number of living objects but not the number created, which still
    // includes the three made here.
    EXPECT_EQ(def->GetNumCreatedObjects(), created + 3);
}

TEST(ClassDefTest, AbstractClassesCannotBeCreated) {
    testsupport::LogCapture log;
    EXPECT_EQ(zCObject::classDef.CreateNewInstance(), nullptr);
    EXPECT_EQ(zCTestAbstract::classDef.CreateNewInstance(), nullptr);
    EXPECT_TRUE(zCTestAbstract::classDef.IsAbstract());
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    // rfind with position 0 tests for a prefix. The expected text stops after '#', so the line
    // number in the log may change freely, while the rest must match letter for letter, spelling
    // included.
    EXPECT_EQ(lines[0].rfind("Fault: 0 D: zObject(zCClassDef::CreateNewInstance): tried to create instance of "
                             "abstrace class: zCObject .... <zObject.cpp,#",
                             0),
              0u)
        << lines[0];
    EXPECT_NE(lines[1].find("abstrace class: zCTestAbstract"), std::string::npos);
}

// ---------------------------------------------------------------------------
// References and destruction

TEST(ObjectTest, ReleasingTheLastReferenceDestroys) {
    RecordedChecks checks;
    const int live = zCTestPlain::classDef.GetNumLivingObjects();
    zCTestPlain::destroyed = 0;
    auto* obj = new zCTestPlain;
    EXPECT_EQ(obj->GetRefCtr(), 1);
    obj->AddReference();
    // Release returns the new count: 1 from construction, 2 after AddReference, back to 1.
    EXPECT_EQ(obj->Release(), 1);
    EXPECT_EQ(zCTestPlain::destroyed, 0);
    // The count reaches 0 and the object is destroyed inside this call. From here on obj dangles,
    // so the checks use the static counters.
    EXPECT_EQ(obj->DropReference(), 0);
    EXPECT_EQ(zCTestPlain::destroyed, 1);
    EXPECT_EQ(zCTestPlain::classDef.GetNumLivingObjects(), live);

    // A counter already at 0: the release goes to -1, which the destructor accepts.
    auto* zero = new zCTestPlain;
    zero->SetRefCtr(0);
    EXPECT_EQ(zero->Release(), -1);
    EXPECT_EQ(zCTestPlain::destroyed, 2);
    EXPECT_EQ(checkRecord.calls, 0);
}

TEST(ObjectTest, DeletingAHeldOrDestroyedObjectIsReported) {
    RecordedChecks checks;
    auto* held = new zCTestPlain;
    held->AddReference();
    // The count is 2 here, so the check for refCtr<=0 fails. The recorder returns and the deletion
    // completes.
    delete held;
    EXPECT_EQ(checkRecord.calls, 1);
    EXPECT_EQ(checkRecord.condition, "refCtr<=0");
    EXPECT_EQ(checkRecord.reason, "D: OBJ: tried to delete zCObject with refCtr greater than 0 !");

    auto* gone = new zCTestPlain;
    // -999 passes the first check, being below 0, and fails the second, so exactly one more call
    // is recorded. Together the two checks accept 0 and -1.
    gone->SetRefCtr(-999);
    delete gone;
    EXPECT_EQ(checkRecord.calls, 2);
    EXPECT_EQ(checkRecord.condition, "refCtr>=-1");
    EXPECT_EQ(checkRecord.reason, "D: OBJ: deleting an already deleted zCObject ?!");
}

TEST(ObjectDeathTest, DeletingAHeldObjectEndsTheProgram) {
    // The threadsafe style runs the test program anew for the child process, so the child does not
    // inherit threads in an unknown state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // No RecordedChecks here: the default routine has to run, because its exit code and its
    // message are what is tested. A new object starts with one reference, so a plain delete is
    // enough to trigger it.
    EXPECT_EXIT(
        {
            zCObject* obj = new zCTestPlain;
            delete obj;
        },
        testing::ExitedWithCode(6),
        "ASSERTION failed: refCtr<=0 .*tried to delete zCObject with refCtr greater than 0");
}

TEST(ObjectTest, UndeclaredClassesCountAsTheirDeclaredBase) {
    testsupport::LogCapture log;
    const int rootLive = zCObject::classDef.GetNumLivingObjects();
    const int plainLive = zCTestPlain::classDef.GetNumLivingObjects();

    // Without its own declaration the class inherits the descriptor of zCObject, which is abstract
    // in the registry, hence the message.
    zCObject* bare = new zCTestUndeclared;
    EXPECT_EQ(log.Count("Fault: 0 D: created instance of abstract 'zCObject' ?! => missing zCLASS_DECLARATION ?"), 1);
    EXPECT_EQ(bare->GetClassDescriptor(), &zCObject::classDef);
    EXPECT_EQ(zCObject::classDef.GetNumLivingObjects(), rootLive + 1);

    zCObject* child = new zCTestUndeclaredChild;
    EXPECT_EQ(child->GetClassDescriptor(), &zCTestPlain::classDef);
    EXPECT_EQ(zCTestPlain::classDef.GetNumLivingObjects(), plainLive + 1);
    EXPECT_EQ(zDYNAMIC_CAST<zCTestPlain>(child), child);

    bare->Release();
    child->Release();
    EXPECT_EQ(zCObject::classDef.GetNumLivingObjects(), rootLive);
    EXPECT_EQ(zCTestPlain::classDef.GetNumLivingObjects(), plainLive);
    // Still one line: the child's nearest declared base, zCTestPlain, is not abstract, so creating
    // it logs nothing.
    EXPECT_EQ(log.Lines().size(), 1u);
}

TEST(ObjectTest, CopyOfAnAbstractClassIsRefused) {
    testsupport::LogCapture log;
    // Plain new works, since the class is abstract for the registry and not for C++.
    zCObject* abstract = new zCTestAbstract;
    EXPECT_EQ(abstract->MakeCopy(), nullptr);
    EXPECT_EQ(log.Count("abstrace class: zCTestAbstract"), 1);
    // The refusal is logged once, by the instance creation; MakeCopy adds no line under its own
    // name.
    EXPECT_EQ(log.Count("MakeCopy"), 0);

    // Copies of other classes go through a memory archive (see the archiver tests).
    const int live = zCTestPlain::classDef.GetNumLivingObjects();
    zCObject* plain = new zCTestPlain;
    zCObject* copy = plain->CreateCopy();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetClassDescriptor(), &zCTestPlain::classDef);
    // The copy is an object of its own with its own reference, so it is released separately from
    // its source.
    copy->Release();
    plain->Release();
    abstract->Release();
    EXPECT_EQ(zCTestPlain::classDef.GetNumLivingObjects(), live);
}

// ---------------------------------------------------------------------------
// Names and tracked classes

TEST(TrackedObjectTest, NamesAreUpperCaseAndUniqueWithinTheClass) {
    auto* a = new zCTestTracked;
    auto* b = new zCTestTracked;
    const zCClassDef& def = zCTestTracked::classDef;

    EXPECT_EQ(a->AssignName("foo"), 1);
    EXPECT_EQ(a->QueryName(), "FOO");
    EXPECT_EQ(a->GetNameHashBucket(), Bucket("FOO"));
    EXPECT_EQ(def.FindNamedObject("FOO"), a);
    EXPECT_EQ(def.FindNamedObject("foo"), nullptr);  // callers pass upper case
    // An object without a name is not in the hash, so the empty name finds nothing although b has
    // none at this point.
    EXPECT_EQ(def.FindNamedObject(""), nullptr);

    EXPECT_EQ(b->AssignName("FOO"), 0);  // taken
    EXPECT_EQ(b->QueryName(), "");
    EXPECT_EQ(b->GetNameHashBucket(), zCClassDef::NO_HASH_BUCKET);
    EXPECT_EQ(a->AssignName("Foo"), 0);  // already its own

    EXPECT_EQ(a->AssignName(""), 1);
    EXPECT_EQ(a->GetNameHashBucket(), zCClassDef::NO_HASH_BUCKET);
    EXPECT_EQ(def.FindNamedObject("FOO"), nullptr);
    // Clearing twice succeeds, and b is nameless at the same time: the uniqueness rule does not
    // apply to empty names.
    EXPECT_EQ(a->AssignName(""), 1);
    EXPECT_EQ(b->SetObjectName("foo"), 1);
    EXPECT_EQ(def.FindNamedObject("FOO"), b);

    // Renaming moves the object between buckets.
    EXPECT_EQ(b->AssignName("bar"), 1);
    EXPECT_EQ(def.FindNamedObject("FOO"), nullptr);
    EXPECT_EQ(def.FindNamedObject("BAR"), b);

    // The hash belongs to the exact class: a subclass object is not found here.
    auto* child = new zCTestTrackedChild;
    EXPECT_EQ(child->AssignName("bar"), 1);
    EXPECT_EQ(zCTestTrackedChild::classDef.FindNamedObject("BAR"), child);
    EXPECT_EQ(def.FindNamedObject("BAR"), b);

    a->Release();
    b->Release();
    child->Release();
    // Release must take the object out of the hash as well, otherwise the lookup would return a
    // freed object.
    EXPECT_EQ(def.FindNamedObject("BAR"), nullptr);
    EXPECT_EQ(zCTestTrackedChild::classDef.FindNamedObject("BAR"), nullptr);
}

TEST(TrackedObjectTest, UntrackedClassesAllowEqualNames) {
    auto* a = new zCTestPlain;
    auto* b = new zCTestPlain;
    EXPECT_EQ(a->AssignName("same"), 1);
    EXPECT_EQ(b->AssignName("same"), 1);
    // Returns 1, where a tracked class answers 0 for an object's own name: without a hash there is
    // nothing to find the name in.
    EXPECT_EQ(a->AssignName("same"), 1);
    EXPECT_EQ(b->GetObjectName(), "SAME");
    EXPECT_EQ(zCTestPlain::classDef.FindNamedObject("SAME"), nullptr);
    EXPECT_EQ(a->GetNameHashBucket(), zCClassDef::NO_HASH_BUCKET);
    a->Release();
    b->Release();
}

TEST(TrackedObjectTest, ObjectsSharingABucketStayFindable) {
    // Four names whose hashes fall into the same bucket.
    std::vector<std::string> names;
    const uint16_t bucket = Bucket("N0");
    // "N0" matches itself, so names[0] is always "N0". The loop tries N1, N2 and so on until three
    // more fall into that bucket.
    for (int i = 0; names.size() < 4; ++i) {
        const std::string name = "N" + std::to_string(i);
        if (Bucket(name) == bucket) names.push_back(name);
    }
    const zCClassDef& def = zCTestTracked::classDef;
    std::vector<zCObject*> objs;
    for (const std::string& n : names) {
        objs.push_back(new zCTestTracked);
        ASSERT_EQ(objs.back()->AssignName(n.c_str()), 1);
        EXPECT_EQ(objs.back()->GetNameHashBucket(), bucket);
    }
    // Checks the four names together after each change, so a broken link shows even when it loses
    // a neighbour of the removed object. The pointers are compared and not followed, which matters
    // once some are released.
    auto expectFound = [&](const std::vector<bool>& present) {
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(def.FindNamedObject(names[i].c_str()), present[i] ? objs[i] : nullptr) << names[i];
    };
    expectFound({true, true, true, true});

    objs[1]->AssignName("ELSEWHERE");  // out of the middle of the chain
    expectFound({true, false, true, true});
    objs[3]->Release();  // the chain's head
    expectFound({true, false, true, false});
    objs[0]->Release();  // the chain's tail
    expectFound({false, false, true, false});
    EXPECT_EQ(def.FindNamedObject("ELSEWHERE"), objs[1]);
    objs[1]->Release();
    objs[2]->Release();
    expectFound({false, false, false, false});
}

TEST(TrackedObjectTest, ObjectListHoldsTheLiveObjects) {
    const zCClassDef& def = zCTestTracked::classDef;
    // The exact lists below need an empty start, so this stops the test if an earlier one left an
    // object alive.
    ASSERT_EQ(def.GetNumObjects(), 0);
    zCObject* a = new zCTestTracked;
    zCObject* b = new zCTestTracked;
    zCObject* c = new zCTestTracked;
    zCObject* child = new zCTestTrackedChild;
    // In order of creation, and without the subclass object, which is listed by its own class.
    EXPECT_EQ(def.GetObjectList(), (std::vector<zCObject*>{a, b, c}));
    EXPECT_EQ(zCTestTrackedChild::classDef.GetObjectList(), (std::vector<zCObject*>{child}));
    a->Release();  // the last entry moves into the gap
    EXPECT_EQ(def.GetObjectList(), (std::vector<zCObject*>{c, b}));
    EXPECT_EQ(def.GetObjectByIndex(1), b);
    EXPECT_EQ(def.GetObjectByIndex(2), nullptr);
    EXPECT_EQ(def.GetNumLivingObjects(), 2);
    b->Release();
    c->Release();
    child->Release();
    EXPECT_EQ(def.GetNumObjects(), 0);
    EXPECT_EQ(zCTestTrackedChild::classDef.GetNumObjects(), 0);
}

// ---------------------------------------------------------------------------
// Diagnostics

TEST(ClassDefTest, ClassTreeReport) {
    zCObject* a = new zCTestTracked;
    zCObject* b = new zCTestTracked;
    a->AssignName("A");
    std::vector<zSTRING> lines;
    zCClassDef::ReportClassTree(0, nullptr, &lines);
    // Returns the first line with the given start. If there is none, the returned text names what
    // was searched, so a failed comparison explains itself.
    auto find = [&](const std::string& start) -> std::string {
        for (const zSTRING& l : lines)
            if (l.rfind(start, 0) == 0) return l;
        return "(missing " + start + ")";
    };
    EXPECT_EQ(find("D:  - zCObject").find("CORRUPT"), std::string::npos);
    // Other tests of this program may have made objects of these classes:
    // their counts are left out of the comparison.
    auto withoutCounts = [](std::string line) {
        for (const char* tag : {" [objs ", " [ctor "}) {
            const std::size_t at = line.find(tag);
            // Removes the tag from its leading space through the closing bracket. For " [objs 2]"
            // at position 10 the bracket is at 18, so 18 + 1 - 10 = 9 characters go.
            if (at != std::string::npos) line.erase(at, line.find(']', at) + 1 - at);
        }
        return line;
    };
    EXPECT_EQ(withoutCounts(find("D:      - zCTestVersion5")), "D:      - zCTestVersion5");
    const std::string v7 = "D: " + std::string(12, ' ') + " - zCTestVersion7";  // depth 3
    EXPECT_EQ(find(v7).rfind(v7, 0), 0u);
    // Printed at depth 0 for want of a base. The root has no base either but must not carry the
    // mark, as checked above.
    EXPECT_EQ(withoutCounts(find("D:  - zCTestOrphan")), "D:  - zCTestOrphan (BASE_CLASS CORRUPT)");
    const std::string created = std::to_string(zCTestTracked::classDef.GetNumCreatedObjects());
    // One named object over 1024 buckets is 0.0009766; b has no name and does not count.
    EXPECT_EQ(find("D:      - zCTestTracked"), "D:      - zCTestTracked [objs 2] [ctor " + created + "] [hash 0.0009766]");
    a->Release();
    b->Release();
}

TEST(ClassDefTest, LiveObjectSumsAndReport) {
    // The start values differ from those of the second call on purpose. If the function added to
    // its arguments instead of setting them, the difference below would be 7 objects and not 6.
    int objs = -1, bytes = -1;
    zCClassDef::SumLiveObjects(objs, bytes, nullptr);
    std::vector<zCObject*> made;
    for (const char* name : {"A", "B", "C", "D", "E"}) {
        made.push_back(new zCTestTracked);
        made.back()->AssignName(name);
    }
    made.push_back(new zCTestVersion7);
    int objs2 = 0, bytes2 = 0;
    zCClassDef::SumLiveObjects(objs2, bytes2, nullptr);
    EXPECT_EQ(objs2, objs + 6);
    EXPECT_EQ(bytes2, bytes + 5 * int(sizeof(zCTestTracked)) + int(sizeof(zCTestVersion7)));

    made[4]->AddReference();
    std::vector<zSTRING> lines;
    zCTestTracked::classDef.ReportLiveObjects(&lines);
    // Each line runs the list index and the name together: "4E" is the object at index 4 named E,
    // whose second reference was added above. The order goes from the highest index down to 1.
    const std::vector<zSTRING> expected = {"D: OBJ: 4E, refs: 2", "D: OBJ: 3D, refs: 1", "D: OBJ: 2C, refs: 1",
                                           "D: OBJ: 1B, refs: 1"};
    EXPECT_EQ(lines, expected);
    // Gives back the extra reference; the loop below drops one per object, which would leave E
    // alive.
    made[4]->Release();
    for (zCObject* o : made) o->Release();
}
