/*
 * Makes the engine's replaceable objects by one of two routes: looking a class name up among the
 * registered classes, or calling a maker function that another module has installed. The makers
 * are static and so shared by all factory objects, while the virtual operations let a subclass
 * replace a single product. The free functions at the end swap or clear the one installed factory
 * and give back the reference it held.
 */
#include "engine/foundation/zObjectFactory.h"

#include "engine/foundation/zError.h"

#include <utility>

zCLASS_DEFINITION(zCObjectFactory, zCObject, 0, 0)

zCObjectFactory* theObjectFactory = nullptr;

namespace {

// These null values are constant-initialised, before any dynamic initialiser runs. A maker
// installed during another file's static initialisation is therefore not overwritten, whatever the
// order of the files.
zCObjectFactory::FileObjectMaker fileObjectMaker = nullptr;
zCObjectFactory::EventManagerMaker eventManagerMaker = nullptr;
zCObjectFactory::VobNetControlMaker vobNetControlMaker = nullptr;
zCObjectFactory::SessionMaker sessionMaker = nullptr;

void ReportMissingMaker(const char* product) {
    zERR_FAULT(zSTRING("D: zCObjectFactory: no maker installed for ") + product);
}

// The products made by class name derive from zCObject alone, so the object
// is the product at the same address.
template <class T>
T* CreateProduct(const char* className) {
    return reinterpret_cast<T*>(zCObjectFactory::CreateByClassName(className));
}

}  // namespace

zCObjectFactory::FileObjectMaker zCObjectFactory::SetFileObjectMaker(FileObjectMaker maker) {
    // Passing null takes the maker out again, and the returned one lets the caller put it back
    // later.
    return std::exchange(fileObjectMaker, maker);
}

zCObjectFactory::EventManagerMaker zCObjectFactory::SetEventManagerMaker(EventManagerMaker maker) {
    return std::exchange(eventManagerMaker, maker);
}

zCObjectFactory::VobNetControlMaker zCObjectFactory::SetVobNetControlMaker(VobNetControlMaker maker) {
    return std::exchange(vobNetControlMaker, maker);
}

zCObjectFactory::SessionMaker zCObjectFactory::SetSessionMaker(SessionMaker maker) {
    return std::exchange(sessionMaker, maker);
}

zCObject* zCObjectFactory::CreateByClassName(const char* className) {
    zCClassDef* def = zCClassDef::FindClass(className);
    if (!def) {
        zERR_FAULT(zSTRING("D: zCObjectFactory: class not registered: ") + className);
        return nullptr;
    }
    return def->CreateNewInstance();
}

zCEventManager* zCObjectFactory::NewEventManager(zCVob* host) {
    if (eventManagerMaker) return eventManagerMaker(host);
    ReportMissingMaker("zCEventManager");
    return nullptr;
}

zFILE* zCObjectFactory::NewFileObject(const zSTRING& path) {
    if (fileObjectMaker) return fileObjectMaker(path);
    ReportMissingMaker("zFILE_ARFS");
    return nullptr;
}

// no caller here: the world editor makes its engine session through the factory; the game makes its own oCGame
zCSession* zCObjectFactory::NewSession() {
    if (sessionMaker) return sessionMaker();
    ReportMissingMaker("zCSession");
    return nullptr;
}
zCCSManager* zCObjectFactory::NewCutsceneManager() { return CreateProduct<zCCSManager>("zCCSManager"); }

zCNetVobControl* zCObjectFactory::NewVobNetControl(zCVob* vob) {
    if (vobNetControlMaker) return vobNetControlMaker(vob);
    ReportMissingMaker("zCNetVobControl");
    return nullptr;
}

// The base factory makes no game info and reports no Fault, so null is an ordinary result here.
zCGameInfo* zCObjectFactory::NewGameInfo() { return nullptr; }
zCPlayerInfo* zCObjectFactory::NewPlayerInfo() { return nullptr; }
zCWorld* zCObjectFactory::NewWorld() { return CreateProduct<zCWorld>("zCWorld"); }
zCWaypoint* zCObjectFactory::NewWaypoint() { return CreateProduct<zCWaypoint>("zCWaypoint"); }
zCWay* zCObjectFactory::NewWay() { return CreateProduct<zCWay>("zCWay"); }

void zInstallObjectFactory(zCObjectFactory* factory) {
    // Without this test, installing the same factory again could destroy it through Release and
    // then store the dead pointer.
    if (factory == theObjectFactory) return;
    if (theObjectFactory) theObjectFactory->Release();
    theObjectFactory = factory;
}

void zReleaseObjectFactory() {
    zCObjectFactory* old = theObjectFactory;
    // Cleared before the release, so that code running during the factory's destruction finds null
    // and not a dying object.
    theObjectFactory = nullptr;
    if (old) old->Release();
}
