// Chests and doors on arbitrary bytes. First byte, bit 0 clear: the rest is
// a chest's contents text, made into items. Bit 0 set: the rest is an
// archive holding one lockable object (chest or door, world file or
// savegame form); bit 1 asks for the lock's pick moves and a scrambled
// combination. Every object read is put into the session's world, its
// lock and contents are used, and it is removed again.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObjectFactory.h"
#include "game/items/oItem.h"
#include "game/items/oMobContainer.h"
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
        ogame->GetGameParser().CompileSourceText("LOCKS.D", script.c_str());
        ogame->GetGameParser().LinkCode();
        auto* created = static_cast<oCWorld*>(theObjectFactory->NewWorld());
        ogame->AssignWorld(created);
        return created;
    }();
    return world;
}

void Exercise(oCWorld* world, oCMobLockable* lock, bool picks) {
    world->InsertVob(lock);
    lock->GetSchemeName();
    lock->CanChangeState(nullptr, 0, 1);
    if (picks) {
        lock->ScrambleCombination(4);
        for (int i = 0; i < 8; ++i) lock->PickLock(nullptr, (i & 1) ? 'R' : 'L');
    }
    if (auto* chest = zDYNAMIC_CAST<oCMobContainer>(lock)) {
        chest->CountItems(0);
        if (!chest->GetItems().empty()) {
            oCItem* first = chest->GetItems().front();
            chest->Remove(first, 1);
        }
        if (picks) chest->Destroy();
    }
    if (lock->GetHomeWorld()) lock->LeaveWorld();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 18)) return 0;
    oCWorld* world = Session();
    if (!(data[0] & 1)) {
        auto* chest = new oCMobContainer();
        chest->CreateContents(zSTRING(std::string(reinterpret_cast<const char*>(data + 1), size - 1)));
        Exercise(world, chest, false);
        chest->Release();
    } else {
        zCBuffer buffer(static_cast<int>(size));
        buffer.WriteBytes(data + 1, static_cast<int>(size - 1));
        buffer.Rewind();
        zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer);
        if (arc) {
            zCVob* vob = arc->ReadObjectAs<zCVob>("");
            arc->Close();
            arc->Release();
            if (auto* lock = zDYNAMIC_CAST<oCMobLockable>(vob)) Exercise(world, lock, (data[0] & 2) != 0);
            if (vob) vob->Release();
        }
    }
    // Whatever was made is dropped again: no input leaves objects behind.
    world->DeleteGameLists();
    return 0;
}
