// The savegame reader of the projectile AI reads from arbitrary archive
// bytes: every object of the archive that is a projectile AI is stepped,
// asked about collisions, given a contact and written again; the bytes are
// then read straight into a fresh projectile AI as a savegame holds it.
//
// Seeds: the test "HandlingTest.AFlyingArrowComesBackFromASavegameWithoutItsTarget"
// of test_npc writes them when VELKOR_WRITE_ARROW_SEEDS names a folder.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zTimer.h"
#include "game/combat/oAIArrow.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"

#include <cstddef>
#include <cstdint>

namespace {

void IgnoreFatal() {}

void Exercise(oCAIArrow* ai) {
    int remove = 0;
    ai->UpdateAI(ai->GetArrowVob(), remove);
    (void)ai->AcceptsCollisionWith(nullptr);
    (void)ai->AcceptsCollisionWith(ai->GetShooter());
    ai->HitVob(ai->GetTarget(), zVECTOR3(0, 0, 0));
    ai->UpdateAI(ai->GetArrowVob(), remove);
    if (zCArchiver* out = zarcFactory.OpenWriteNewBuffer(zARC_MODE_ASCII, 1)) {
        out->WriteObject(ai);
        out->Close();
        out->Release();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zerr.SetFilterLevel(-1);
    zerr.onFatal = &IgnoreFatal;
    zInstallObjectFactory(new oCObjectFactory());
    auto* session = new oCGame();
    ogame = session;
    session->GetGameParser().CompileSourceText("FUZZ.D", "CONST FLOAT RANGED_CHANCE_MINDIST = 1000.0;\n");
    session->GetGameParser().LinkCode();
    session->AssignWorld(static_cast<oCWorld*>(theObjectFactory->NewWorld()));
    ztimer.frameMillis = 100.0f;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    zCBuffer buffer(static_cast<int>(size));
    if (size) buffer.WriteBytes(data, static_cast<int>(size));
    if (zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer)) {
        for (int guard = 0; guard < 64 && !arc->EndOfArchive(); ++guard) {
            zCObject* object = arc->ReadObjectAs<zCObject>(nullptr);
            if (auto* ai = zDYNAMIC_CAST<oCAIArrow>(object)) Exercise(ai);
            if (object) object->Release();
            else if (!arc->ReadChunkStart("")) break;
        }
        arc->Close();
        arc->Release();
    }
    buffer.Rewind();
    if (zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer)) {
        auto* ai = new oCAIArrow();
        ai->ReadFromArchive(*arc);
        Exercise(ai);
        ai->Release();
        arc->Close();
        arc->Release();
    }
    return 0;
}
