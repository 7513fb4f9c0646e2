// The map screen.
#include "game/session/oMapScreen.h"

#include "engine/world/zEventManager.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"

// The bare file name decides the map. "NewWorld\NewWorld.zen" becomes "NEWWORLD", so
// "ITWR_MAP_NEWWORLD" is tried first and "ITWR_MAP_NEWWORLD_CITY" second. The folder is cut off
// before the dot is searched, so a dot in a folder name cannot shorten the result.
zSTRING oCMapScreen::ChooseMapInstance(oCNpc& player, const zSTRING& worldFile) {
    zSTRING base = worldFile;
    const size_t slash = base.find_last_of("\\/");
    if (slash != std::string::npos) base.erase(0, slash + 1);
    const size_t dot = base.find('.');
    if (dot != std::string::npos) base.erase(dot);
    base.MakeUpperCase();
    if (base.IsEmpty()) return zSTRING();
    zSTRING name = "ITWR_MAP_" + base;
    if (!player.FindInventoryItemByName(name, 1)) name += "_CITY";
    // Looked up again because the name may have just become the "_CITY" variant, which is not
    // known to be carried yet.
    return player.FindInventoryItemByName(name, 1) ? name : zSTRING();
}

void oCMapScreen::Show() {
    oCNpc* player = oCGame::GetHero();
    if (!ogame || !ogame->AsGameWorld() || !player) return;
    const zSTRING name = ChooseMapInstance(*player, ogame->GetWorldFileName());
    if (name.IsEmpty()) return;
    zCEventManager* events = player->GetEventManager(1);
    if (events) events->ReceiveMessage(new oCMsgManipulate(oCMsgManipulate::EV_USEITEM, name, -1), player);
}
