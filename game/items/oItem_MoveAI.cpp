// oCItem: the AI that moves an item thrown, dropped or carried burning.
#include "game/ai/oAIVobMove.h"
#include "game/items/oItem.h"

oCAIVobMove* oCItem::GetMoveAI() {
    if (!TestFlags(ITEM_TORCH)) return oCVob::GetMoveAI();
    if (auto* own = zDYNAMIC_CAST<oCAIVobMoveTorch>(GetAI())) return own;
    auto* ai = new oCAIVobMoveTorch();
    AttachAI(ai);
    ai->Release();
    return ai;
}
