// What the tests reach of an NPC beyond its behaviour: the body-state flag
// table as the script's constants filled it, and an exchange set up
// directly between two NPCs over one container (the game opens exchanges
// through its trade and plunder screens).
#pragma once

#include "game/items/oItemContainer.h"
#include "game/npc/oNPC.h"

#include <cstddef>
#include <cstdint>

struct oCNpcTestAccess {
    static uint32_t BodyStateFlags(int index) {
        return index >= 0 && index < oCNpc::kNumBodyStates ? oCNpc::s_bodyStateFlags[static_cast<size_t>(index)] : 0;
    }
    static void BeginExchange(oCNpc& npc, oCNpc* partner, oCItemContainer* container) {
        npc.EndExchangeSession();
        if (partner == &npc) partner = nullptr;
        if (partner) partner->EndExchangeSession();
        npc.exchangePartner = partner;
        npc.exchangeContainer = container;
        if (container) container->Open();
        if (partner) {
            partner->exchangePartner = &npc;
            partner->exchangeContainer = container;
        }
        oCNpc::s_exchangeRunning = true;
    }
};
