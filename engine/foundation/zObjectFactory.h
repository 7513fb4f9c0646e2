// The object factory: the engine creates the objects that the game may
// replace by subclasses of its own through one installed factory object
// (`theObjectFactory`), so engine code creates game objects without knowing
// the game's classes. The game derives its factory from zCObjectFactory and
// overrides the operations it wants.
//
// Every operation returns a new object owned by the caller (objects derived
// from zCObject come with one reference), or null when it cannot be made.
#pragma once

#include "engine/foundation/zObject.h"

class zCCSManager;
class zCEventManager;
class zCGameInfo;
class zCNetVobControl;
class zCPlayerInfo;
class zCSession;
class zCVob;
class zCWay;
class zCWaypoint;
class zCWorld;
class zFILE;

class zCObjectFactory : public zCObject {
    zCLASS_DECLARATION(zCObjectFactory)
public:
    zCObjectFactory() = default;

    virtual zCEventManager* NewEventManager(zCVob* host);
    // A file object on a path (not opened); the caller deletes it.
    virtual zFILE* NewFileObject(const zSTRING& path);
    virtual zCSession* NewSession();
    virtual zCCSManager* NewCutsceneManager();
    virtual zCNetVobControl* NewVobNetControl(zCVob* vob);
    virtual zCGameInfo* NewGameInfo();
    virtual zCPlayerInfo* NewPlayerInfo();
    virtual zCWorld* NewWorld();
    virtual zCWaypoint* NewWaypoint();
    virtual zCWay* NewWay();

    // Products that need constructor arguments are made by functions that
    // their own classes install during static initialisation. Until one is
    // installed, the operation reports a Fault and returns null. Each setter
    // returns the maker it replaces.
    using FileObjectMaker = zFILE* (*)(const zSTRING& path);
    using EventManagerMaker = zCEventManager* (*)(zCVob* host);
    // Creates the vob control and hands it the vob (its Init).
    using VobNetControlMaker = zCNetVobControl* (*)(zCVob* vob);
    // The session is no zCObject: the session module installs its maker.
    using SessionMaker = zCSession* (*)();
    static FileObjectMaker SetFileObjectMaker(FileObjectMaker maker);
    static EventManagerMaker SetEventManagerMaker(EventManagerMaker maker);
    static VobNetControlMaker SetVobNetControlMaker(VobNetControlMaker maker);
    static SessionMaker SetSessionMaker(SessionMaker maker);

    // A new object of a registered class, by class name; null with a Fault
    // when the class is not registered or cannot be created.
    static zCObject* CreateByClassName(const char* className);
};

// The installed factory (holds one reference), null before the engine start-up
// and after its shutdown.
extern zCObjectFactory* theObjectFactory;

// Releases the installed factory, if any, and installs `factory` with the
// reference its creator holds.
void zInstallObjectFactory(zCObjectFactory* factory);
// Releases the installed factory and clears `theObjectFactory`.
void zReleaseObjectFactory();
