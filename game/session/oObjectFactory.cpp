/*
 * Makes the game's own classes behind the engine's factory interface, so engine code that asks for
 * a world, a waypoint or a player info receives the game's kind through the base pointer. NPCs and
 * items are built plain first and then bound to their script instance.
 */
#include "game/session/oObjectFactory.h"

#include "game/items/oItem.h"
#include "game/npc/oNPC.h"
#include "game/session/oGameInfo.h"
#include "game/session/oWaypoint.h"
#include "game/session/oWorld.h"

zCLASS_DEFINITION(oCObjectFactory, zCObjectFactory, 0, 0)

zCGameInfo* oCObjectFactory::NewGameInfo() { return new oCGameInfo(); }

zCPlayerInfo* oCObjectFactory::NewPlayerInfo() { return new oCPlayerInfo(); }

zCWorld* oCObjectFactory::NewWorld() { return new oCWorld(); }

zCWaypoint* oCObjectFactory::NewWaypoint() { return new oCWaypoint(); }

zCWay* oCObjectFactory::NewWay() { return new oCWay(); }

zCCSManager* oCObjectFactory::NewCutsceneManager() {
    // The class is looked up by name at run time, so this code needs no link to the cutscene
    // classes.
    if (!zCClassDef::FindClass("oCCSManager")) return zCObjectFactory::NewCutsceneManager();
    // The manager classes are complete only where the cutscene code is.
    return reinterpret_cast<zCCSManager*>(CreateByClassName("oCCSManager"));
}

oCNpc* oCObjectFactory::NewNpc(int instanceIndex) {
    auto* npc = new oCNpc();
    if (instanceIndex != -1) npc->BindScriptInstance(instanceIndex);
    return npc;
}

oCItem* oCObjectFactory::NewItem(int instanceIndex) {
    auto* item = new oCItem();
    if (instanceIndex != -1) item->BindScriptInstance(instanceIndex, 1);
    return item;
}
