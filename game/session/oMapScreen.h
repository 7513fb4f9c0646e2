// The map screen: the hero uses the map item of the current world
// ("ITWR_MAP_<WORLD>", else its "_CITY" variant), which opens its map
// document.
#pragma once

#include "engine/foundation/zString.h"

class oCNpc;

class oCMapScreen {
public:
    oCMapScreen() = default;
    virtual ~oCMapScreen() = default;
    void Show();
    // The map item instance the player would use; empty when none applies.
    static zSTRING ChooseMapInstance(oCNpc& player, const zSTRING& worldFile);
};
