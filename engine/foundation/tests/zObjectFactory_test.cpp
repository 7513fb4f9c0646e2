/*
 * Checks the global object factory: who owns it, how it creates products, and what happens when a
 * product cannot be made. Some products are looked up by class name in the class registry, others
 * come from maker functions installed through static setters. The tests compare living-object
 * counts, reference counts and captured log lines. The installed factory and the makers are both
 * global, so the fixture releases the factory, and the tests that change makers put the former
 * ones back themselves.
 */
#include "engine/foundation/zObjectFactory.h"

#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

// Stands in for the game's factory, which makes its own world class.
class zCTestGameFactory : public zCObjectFactory {
    zCLASS_DECLARATION(zCTestGameFactory)
public:
    // The address of worldMarker serves as a recognisable pointer. It is compared and must not be
    // dereferenced, as there is no world behind it.
    zCWorld* NewWorld() override { return reinterpret_cast<zCWorld*>(&worldMarker); }
    static int worldMarker;
};
int zCTestGameFactory::worldMarker = 0;
zCLASS_DEFINITION(zCTestGameFactory, zCObjectFactory, 0, 0)

// Product stand-in, registered under a product's class name while no real
// class of that name exists.
class zCTestProduct : public zCObject {
    zCLASS_DECLARATION(zCTestProduct)
};
zCLASS_DEFINITION(zCTestProduct, zCObject, 0, 0)

namespace {

// Installs a factory for one test and leaves none behind.
class ObjectFactoryTest : public testing::Test {
protected:
    // Starts from no factory, so one left over from elsewhere stops the test before it can distort
    // the object counts.
    void SetUp() override { ASSERT_EQ(theObjectFactory, nullptr); }
    void TearDown() override { zReleaseObjectFactory(); }
};

zSTRING madePath;
// Notes the path it was given and makes nothing. The test needs the argument, not a file.
zFILE* RecordFileObject(const zSTRING& path) {
    madePath = path;
    return nullptr;
}

zCVob* seenHost = nullptr;
zCEventManager* RecordEventManager(zCVob* host) {
    seenHost = host;
    return nullptr;
}

}  // namespace

TEST_F(ObjectFactoryTest, InstallingReleasesTheFactoryBefore) {
    const zCClassDef& engineDef = zCObjectFactory::classDef;
    // Counts are compared with this starting value, so engine factories already alive do not
    // matter.
    const int live = engineDef.GetNumLivingObjects();

    auto* engine = zDYNAMIC_CAST<zCObjectFactory>(zCClassDef::FindClass("zCObjectFactory")->CreateNewInstance());
    ASSERT_NE(engine, nullptr);
    zInstallObjectFactory(engine);
    EXPECT_EQ(theObjectFactory, engine);
    // The factory holds a single reference, so releasing the old one without this comparison would
    // destroy the factory being installed.
    zInstallObjectFactory(engine);  // the same one again changes nothing
    EXPECT_EQ(engine->GetRefCtr(), 1);
    EXPECT_EQ(engineDef.GetNumLivingObjects(), live + 1);
    EXPECT_EQ(theObjectFactory->NewGameInfo(), nullptr);
    EXPECT_EQ(theObjectFactory->NewPlayerInfo(), nullptr);

    // The install takes over the reference from new, and the test keeps no pointer of its own.
    // Living objects are counted for the exact class: the derived factory does not add to the
    // engine factory's count.
    zInstallObjectFactory(new zCTestGameFactory);
    EXPECT_EQ(engineDef.GetNumLivingObjects(), live);  // released to 0 and destroyed
    EXPECT_EQ(theObjectFactory->NewWorld(), reinterpret_cast<zCWorld*>(&zCTestGameFactory::worldMarker));
    EXPECT_EQ(zCTestGameFactory::classDef.GetNumLivingObjects(), 1);

    zReleaseObjectFactory();
    EXPECT_EQ(theObjectFactory, nullptr);
    EXPECT_EQ(zCTestGameFactory::classDef.GetNumLivingObjects(), 0);
}

TEST_F(ObjectFactoryTest, CreatesRegisteredProductsByClassName) {
    zInstallObjectFactory(new zCObjectFactory);
    // The makers return different pointer types, so void* gives them one signature. The cast back
    // to zCObject further down relies on that base lying at the start of the object.
    struct Product { const char* className; std::function<void*()> make; };
    const Product products[] = {
        {"zCWorld", [] { return static_cast<void*>(theObjectFactory->NewWorld()); }},
        {"zCWaypoint", [] { return static_cast<void*>(theObjectFactory->NewWaypoint()); }},
        {"zCWay", [] { return static_cast<void*>(theObjectFactory->NewWay()); }},
        {"zCCSManager", [] { return static_cast<void*>(theObjectFactory->NewCutsceneManager()); }},
    };
    for (const Product& p : products) {
        zCClassDef* real = zCClassDef::FindClass(p.className);
        // Where the product's class is not built, a stand-in registers its name.
        std::unique_ptr<zCClassDef> standIn;
        if (!real)
            standIn = std::make_unique<zCClassDef>(p.className, "zCObject", &zCTestProduct::CreateInstanceOfClass,
                                                   sizeof(zCTestProduct), 0, 0, "");
        auto* obj = static_cast<zCObject*>(p.make());
        ASSERT_NE(obj, nullptr) << p.className;
        EXPECT_EQ(obj->GetRefCtr(), 1);
        if (real) {
            EXPECT_TRUE(zCClassDef::IsSubclassOf(real, obj->GetClassDescriptor())) << p.className;
        } else {
            // The object was found under another name but is still a zCTestProduct, so the cast to
            // its own class succeeds.
            EXPECT_NE(zDYNAMIC_CAST<zCTestProduct>(obj), nullptr) << p.className;
        }
        // The product arrives with one reference, which belongs to the caller. Without this
        // release the final count of living objects would not be 0.
        obj->Release();
    }
    EXPECT_EQ(zCTestProduct::classDef.GetNumLivingObjects(), 0);
}

TEST_F(ObjectFactoryTest, UnknownProductsAreNullWithAFault) {
    zInstallObjectFactory(new zCObjectFactory);
    testsupport::LogCapture log;
    EXPECT_EQ(zCObjectFactory::CreateByClassName("zCTestNoSuchProduct"), nullptr);
    EXPECT_EQ(log.Count("D: zCObjectFactory: class not registered: zCTestNoSuchProduct"), 1);

    // Abstract classes are refused by the registry.
    EXPECT_EQ(zCObjectFactory::CreateByClassName("zCObject"), nullptr);
    EXPECT_EQ(log.Count("abstrace class: zCObject"), 1);

    // Each setter returns the maker it replaces. Null removes the maker, and the old ones are kept
    // here because they are static and would stay changed for later tests.
    const auto oldFile = zCObjectFactory::SetFileObjectMaker(nullptr);
    const auto oldEvent = zCObjectFactory::SetEventManagerMaker(nullptr);
    const auto oldControl = zCObjectFactory::SetVobNetControlMaker(nullptr);
    const auto oldSession = zCObjectFactory::SetSessionMaker(nullptr);
    // A product without a maker gives null and one fault that names its class. The caller gets the
    // null, so it has to check.
    EXPECT_EQ(theObjectFactory->NewSession(), nullptr);
    EXPECT_EQ(theObjectFactory->NewFileObject("\\DATA\\X.TGA"), nullptr);
    EXPECT_EQ(theObjectFactory->NewEventManager(nullptr), nullptr);
    EXPECT_EQ(theObjectFactory->NewVobNetControl(nullptr), nullptr);
    EXPECT_EQ(log.Count("D: zCObjectFactory: no maker installed for zFILE_ARFS"), 1);
    EXPECT_EQ(log.Count("no maker installed for zCEventManager"), 1);
    EXPECT_EQ(log.Count("no maker installed for zCNetVobControl"), 1);
    EXPECT_EQ(log.Count("no maker installed for zCSession"), 1);
    zCObjectFactory::SetSessionMaker(oldSession);
    zCObjectFactory::SetFileObjectMaker(oldFile);
    zCObjectFactory::SetEventManagerMaker(oldEvent);
    zCObjectFactory::SetVobNetControlMaker(oldControl);
}

TEST_F(ObjectFactoryTest, InstalledMakersReceiveTheirArguments) {
    zInstallObjectFactory(new zCObjectFactory);
    const auto oldFile = zCObjectFactory::SetFileObjectMaker(&RecordFileObject);
    const auto oldEvent = zCObjectFactory::SetEventManagerMaker(&RecordEventManager);
    testsupport::LogCapture log;
    theObjectFactory->NewFileObject("\\DATA\\X.TGA");
    EXPECT_EQ(madePath, "\\DATA\\X.TGA");
    // Any distinct address will do as the host, because the recording maker stores the pointer
    // without reading through it.
    int hostStandIn = 0;
    theObjectFactory->NewEventManager(reinterpret_cast<zCVob*>(&hostStandIn));
    EXPECT_EQ(seenHost, reinterpret_cast<zCVob*>(&hostStandIn));
    // Both makers returned null, yet nothing is logged: a null from an installed maker is a valid
    // answer, not a fault.
    EXPECT_EQ(log.Lines().size(), 0u);
    // Puts the old maker back and checks in the same step that the recording one was still
    // installed.
    EXPECT_EQ(zCObjectFactory::SetFileObjectMaker(oldFile), &RecordFileObject);
    EXPECT_EQ(zCObjectFactory::SetEventManagerMaker(oldEvent), &RecordEventManager);
}
