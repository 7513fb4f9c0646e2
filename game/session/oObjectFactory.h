// The game's object factory: installed by the game manager's start-up in
// place of the engine's, it makes the game's classes where the engine would
// make its own, and makes NPCs and items by script instance.
#pragma once

#include "engine/foundation/zObjectFactory.h"
#include "game/session/oGameInfo.h"

class oCItem;
class oCNpc;

class oCObjectFactory : public zCObjectFactory {
    zCLASS_DECLARATION(oCObjectFactory)
public:
    oCObjectFactory() = default;

    zCGameInfo* NewGameInfo() override;
    zCPlayerInfo* NewPlayerInfo() override;
    zCWorld* NewWorld() override;
    zCWaypoint* NewWaypoint() override;
    zCWay* NewWay() override;
    // The game's cutscene manager ("oCCSManager"); the engine's where the
    // cutscene classes are not linked in (a program without them).
    zCCSManager* NewCutsceneManager() override;

    // A default NPC or item; bound to the script instance unless the index
    // is -1.
    virtual oCNpc* NewNpc(int instanceIndex);
    virtual oCItem* NewItem(int instanceIndex);
};
