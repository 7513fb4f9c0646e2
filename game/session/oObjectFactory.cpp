#include "game/session/oObjectFactory.h"

#include "game/session/oWorld.h"

zCLASS_DEFINITION(oCObjectFactory, zCObjectFactory, 0, 0)

void oCGameInfo::Init() {
    zCGameInfo::Init();
    SetName("");
}

zCGameInfo* oCObjectFactory::NewGameInfo() { return new oCGameInfo(); }

zCWorld* oCObjectFactory::NewWorld() { return new oCWorld(); }
