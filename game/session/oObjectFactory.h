// The game's object factory: installed by the game manager's start-up in
// place of the engine's, it makes the game's classes where the engine would
// make its own.
#pragma once

#include "engine/foundation/zObjectFactory.h"
#include "engine/frame/zPlayerInfo.h"

// The game's description of a running game: the engine's, with an empty name.
class oCGameInfo : public zCGameInfo {
public:
    oCGameInfo() = default;
    void Init() override;
};

class oCObjectFactory : public zCObjectFactory {
    zCLASS_DECLARATION(oCObjectFactory)
public:
    oCObjectFactory() = default;

    zCGameInfo* NewGameInfo() override;
    zCWorld* NewWorld() override;
};
