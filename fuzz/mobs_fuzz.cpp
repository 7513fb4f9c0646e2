// Interactive objects on arbitrary bytes: an archive holding one object of
// any of the focusable or interactive classes (chests in both their world
// and savegame forms). The first byte chooses whether the object is asked
// for as a focusable object or as any world object; the object read is put
// into the session's world, asked for its spots, access, triggers and
// contents, and removed again.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObjectFactory.h"
#include "game/items/oItem.h"
#include "game/items/oMobContainer.h"
#include "game/items/oMobFire.h"
#include "game/items/oMobInter.h"
#include "game/items/oMobItemSlot.h"
#include "game/items/tests/oItems_fixture.h"
#include "game/items/tests/oMob_fixture.h"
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
        const std::string script = std::string(itemfixture::kScript) + mobtest::kMobScript;
        ogame->GetGameParser().CompileSourceText("MOBS.D", script.c_str());
        ogame->GetGameParser().LinkCode();
        auto* created = static_cast<oCWorld*>(theObjectFactory->NewWorld());
        ogame->AssignWorld(created);
        return created;
    }();
    return world;
}

void Exercise(oCWorld* world, zCVob* vob) {
    world->InsertVob(vob);
    if (auto* mob = zDYNAMIC_CAST<oCMOB>(vob)) {
        mob->GetFocusName();
        mob->GetSchemeName();
    }
    if (auto* mob = zDYNAMIC_CAST<oCMobInter>(vob)) {
        mob->PrepareSpots();
        mob->GetUseWithItem();
        mob->CanChangeState(nullptr, mob->GetState(), mob->GetState() + 1);
        mob->OnTrigger(nullptr, nullptr);
        mob->OnUntrigger(nullptr, nullptr);
        mob->CountItems(0);
    }
    if (auto* fire = zDYNAMIC_CAST<oCMobFire>(vob)) fire->DeleteEffects();
    if (auto* slot = zDYNAMIC_CAST<oCMobItemSlot>(vob))
        if (oCItem* item = slot->RemoveItem()) item->Release();
    if (vob->GetHomeWorld()) vob->LeaveWorld();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 18)) return 0;
    oCWorld* world = Session();
    zCBuffer buffer(static_cast<int>(size));
    buffer.WriteBytes(data + 1, static_cast<int>(size - 1));
    buffer.Rewind();
    zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer);
    if (arc) {
        zCVob* vob = (data[0] & 1) ? arc->ReadObjectAs<zCVob>("") : arc->ReadObjectAs<oCMOB>("");
        arc->Close();
        arc->Release();
        if (vob) {
            Exercise(world, vob);
            vob->Release();
        }
    }
    // Whatever was made is dropped again: no input leaves objects behind.
    world->DeleteGameLists();
    return 0;
}
