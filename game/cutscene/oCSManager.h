// The game's cutscene classes: the manager the game's object factory makes
// (it creates the event messages of output units by index and the game's
// players and properties), the player that calms the world's NPCs when a
// global cutscene starts, the properties that keep vobs which cannot act out
// of roles, and the trigger that addresses the world's cutscene player.
#pragma once

#include "engine/camera/zCCSManager.h"

class oCCSManager : public zCCSManager {
    zCLASS_DECLARATION(oCCSManager)
public:
    // The number of entries of the message list.
    static constexpr int NUM_MESSAGES = 24;

    // Fills the message names, kind by kind, with "SEPARATOR" between kinds.
    oCCSManager();

    // A new message of the row's kind and subtype (the caller's reference);
    // null for separators and indices outside the list.
    zCEventMessage* CreateOutputUnitMessage(int index) override;
    // An "EV_PLAYANISOUND" conversation message.
    zCEventMessage* CreateDefaultOutputUnitMessage() override;
    zCCSPlayer* NewPlayer(zCWorld* world) override;
    zCCSProps* NewProperties() override;
};
