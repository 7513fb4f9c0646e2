// Items on arbitrary bytes. The first byte chooses what the rest is:
//   0  a packed inventory text, looked up, walked, unpacked and packed again;
//   1  an archive holding one item object;
//   2  an archive holding an NPC inventory section (savegame form, in a
//      chunk "npc");
//   3  an archive holding a plain container's contents.
// The session's script is the item fixture; its world makes the items.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObjectFactory.h"
#include "game/items/oItem.h"
#include "game/items/oItemContainer.h"
#include "game/items/tests/oItems_fixture.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void IgnoreFatal() {}

oCWorld* Session() {
    static oCWorld* world = [] {
        zerr.onFatal = &IgnoreFatal;
        zerr.SetFilterLevel(-1);
        zInstallObjectFactory(new oCObjectFactory());
        ogame = new oCGame();
        ogame->GetGameParser().CompileSourceText("ITEMS.D", itemfixture::kScript);
        ogame->GetGameParser().LinkCode();
        auto* created = static_cast<oCWorld*>(theObjectFactory->NewWorld());
        ogame->AssignWorld(created);
        return created;
    }();
    return world;
}

void Packed(const std::string& text) {
    oCNpc* npc = static_cast<oCObjectFactory*>(theObjectFactory)->NewNpc(-1);
    oCNpcInventory& inv = npc->QueryInventory();
    inv.SetPacked(text.c_str());
    int amount = 0;
    bool equipped = false;
    for (const char* name : {"ITMI_GOLD", "ITMW_SWORD", "ITRU_FIREBOLT"})
        inv.FindPackedEntry(name, false, amount, equipped);
    zSTRING name;
    for (int k = 0; k < 4; ++k) inv.GetPackedInstanceName(k, name);
    inv.GetAmount(ogame->GetGameParser().FindSymbolIndex("ITMI_GOLD"));
    // A walk over every position, as the screens do; each step ends.
    for (int i = 0, n = inv.GetEntryCount(); i < n && i < 64; ++i) inv.GetEntry(i);
    inv.PackAll(true);
    inv.UnpackAll();
    if (inv.GetEntryCount() > oCNpcInventory::kMaxEntries + 64) __builtin_trap();
    inv.ClearInventory();
    npc->Release();
}

void Archive(int kind, const uint8_t* data, size_t size) {
    zCBuffer buffer(static_cast<int>(size ? size : 1));
    if (size) buffer.WriteBytes(data, static_cast<int>(size));
    buffer.Rewind();
    zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer);
    if (!arc) return;
    if (kind == 1) {
        if (oCItem* item = arc->ReadObjectAs<oCItem>("")) item->Release();
    } else if (kind == 2) {
        oCNpc* npc = static_cast<oCObjectFactory*>(theObjectFactory)->NewNpc(-1);
        arc->ReadChunkStart("npc");
        npc->QueryInventory().ReadFromArchive(*arc);
        npc->QueryInventory().UnpackAll();
        npc->Release();
    } else {
        oCItemContainer container;
        container.ReadFromArchive(*arc);
    }
    arc->Close();
    arc->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 18)) return 0;
    oCWorld* world = Session();
    const int kind = data[0] & 3;
    if (kind == 0) Packed(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    else Archive(kind, data + 1, size - 1);
    // Whatever was made is dropped again: no input leaves objects behind.
    world->DeleteGameLists();
    return 0;
}
