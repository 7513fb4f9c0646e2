// oCItem: a game object that can be picked up, carried and used. Here so far:
// its script instance and its amount.
#pragma once

#include "game/session/oVob.h"

#include <cstdint>

class oCItem : public oCVob {
    zCLASS_DECLARATION(oCItem)
public:
    oCItem() { vobType = zVOB_TYPE_ITEM; }

    // Binds the item to the game script's instance `index` with an amount:
    // the item takes the instance's name as its object name.
    virtual void BindScriptInstance(int index, int amount);
    int QueryInstanceIndex() override { return instanceIndex; }
    zSTRING QueryInstanceName() override;
    int GetAmount() const { return amount; }

protected:
    int32_t instanceIndex = -1;
    int32_t amount = 1;
};
