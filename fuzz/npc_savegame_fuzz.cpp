// The savegame readers of the human AI read from arbitrary archive bytes:
// every object of the archive is read as a human animation controller (the
// NPC it names included), so damaged modes and hosts meet the code that
// uses them; what was read is written again and asked for its stand pose.
// The same bytes are also read as an NPC's AI states, as a news memory and
// as the mission manager, and each is written again.
//
// The same bytes are then read as an NPC's routine overlays and as the
// spawn list of a game session (whose script knows one state function), and
// the overlays read are written again.
//
// Seeds: run with VELKOR_WRITE_SEEDS=<folder> to write one savegame archive
// per mode holding a controller with its modes set, and one per mode holding
// routine overlays followed by a spawn list.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObjectFactory.h"
#include "game/ai/oAIHuman.h"
#include "game/ai/oMission.h"
#include "game/ai/oNews.h"
#include "game/ai/oNpc_States.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oRtnManager.h"
#include "game/session/oSpawn.h"
#include "game/session/oWorld.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void IgnoreFatal() {}

// The session the routine and spawn readers need, made once.
oCGame* session = nullptr;
oCNpc* owner = nullptr;

void MakeSession() {
    zInstallObjectFactory(new oCObjectFactory());
    session = new oCGame();
    ogame = session;
    session->GetGameParser().CompileSourceText("FUZZ.D", "FUNC VOID ZS_WORK() {};\n");
    session->GetGameParser().LinkCode();
    session->CreateGameClock();
    session->AssignWorld(static_cast<oCWorld*>(theObjectFactory->NewWorld()));
    owner = new oCNpc();
    owner->SetObjectName("OWNER");
}

void WriteRoutineSeed(const char* folder, int mode, int& written) {
    zCBuffer buffer;
    zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, mode, 1);
    if (!arc) return;
    const int state = session->GetGameParser().FindSymbolIndex("ZS_WORK");
    owner->rtnOverlay = true;
    owner->InsertRoutine(1, 0, 2, 30, state, "WP_A");
    owner->InsertRoutine(2, 30, 3, 0, state, "WP_B");
    owner->EndOverlay();
    session->GetRoutineManager()->WriteOverlays(*arc, owner, true);
    oCNpcSpawner spawner;
    auto* waiting = new oCNpc();
    spawner.AddSpawnEntry(waiting, zVECTOR3(100, 0, 200), 2500.0f);
    waiting->Release();
    spawner.WriteToArchive(*arc);
    spawner.ClearEntries();
    session->GetRoutineManager()->RemoveRoutine(owner);
    arc->Close();
    arc->Release();
    const std::string path = std::string(folder) + "/routine_" + zARC_MODE_NAMES[mode].ToChar();
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(buffer.GetDataPtr(), 1, buffer.GetUsedBytes(), file);
        std::fclose(file);
        ++written;
    }
}

void ReadRoutineAndSpawns(zCBuffer& buffer) {
    buffer.Rewind();
    zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer);
    if (!arc) return;
    oCRtnManager* routines = session->GetRoutineManager();
    routines->ReadOverlays(*arc, owner);
    (void)routines->FindCurrentEntries(owner, owner->rtnNow, owner->rtnBefore);
    routines->CheckConsistency(owner);
    for (oCRtnEntry* entry : routines->GetEntriesOf(owner)) (void)routines->FormatEntry(entry);
    if (zCArchiver* out = zarcFactory.OpenWriteNewBuffer(zARC_MODE_ASCII, 1)) {
        routines->WriteOverlays(*out, owner, false);
        out->Close();
        out->Release();
    }
    oCNpcSpawner spawner;
    spawner.ReadFromArchive(*arc);
    spawner.ClearEntries();
    routines->RemoveRoutine(owner);
    owner->rtnOverlayCount = 0;
    arc->Close();
    arc->Release();
}

void WriteSeeds(const char* folder) {
    int written = 0;
    for (int mode : {zARC_MODE_BINARY, zARC_MODE_ASCII, zARC_MODE_BIN_SAFE}) {
        zCBuffer buffer;
        zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, mode, 1);
        if (!arc) continue;
        auto* ai = new oCAIHuman();
        ai->SelectWalkMode(oCAniCtrl_Human::ANI_WALKMODE_SNEAK);
        ai->ChangeActionMode(oCAniCtrl_Human::ANI_ACTION_SWIM);
        arc->WriteObject(ai);
        ai->Release();
        arc->Close();
        arc->Release();
        const std::string path = std::string(folder) + "/controller_" + zARC_MODE_NAMES[mode].ToChar();
        if (FILE* file = std::fopen(path.c_str(), "wb")) {
            std::fwrite(buffer.GetDataPtr(), 1, buffer.GetUsedBytes(), file);
            std::fclose(file);
            ++written;
        }
    }
    // AI states, a news memory and missions as a savegame writes them.
    for (int mode : {zARC_MODE_BINARY, zARC_MODE_ASCII}) {
        zCBuffer buffer;
        zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, mode, 1);
        if (!arc) continue;
        auto* npc = new oCNpc();
        npc->hasRoutine = true;
        npc->rtnOverlayCount = 2;
        npc->state.WriteToArchive(*arc);
        npc->GetNewsMemory().Insert(new oCNews(3, true, nullptr, nullptr, nullptr, false));
        npc->GetNewsMemory().WriteToArchive(*arc);
        npc->GetNewsMemory().ClearNews();
        npc->Release();
        oCMissionManager missions;
        missions.WriteToArchive(*arc);
        arc->Close();
        arc->Release();
        const std::string path = std::string(folder) + "/aistates_" + zARC_MODE_NAMES[mode].ToChar();
        if (FILE* file = std::fopen(path.c_str(), "wb")) {
            std::fwrite(buffer.GetDataPtr(), 1, buffer.GetUsedBytes(), file);
            std::fclose(file);
            ++written;
        }
    }
    for (int mode : {zARC_MODE_BINARY, zARC_MODE_ASCII, zARC_MODE_BIN_SAFE}) WriteRoutineSeed(folder, mode, written);
    std::fprintf(stderr, "wrote %d seeds\n", written);
}

// Opens the bytes as an archive of their own and hands it to the reader.
template <class F>
void ReadArchive(const uint8_t* data, size_t size, F&& read) {
    zCBuffer buffer(static_cast<int>(size));
    if (size) buffer.WriteBytes(data, static_cast<int>(size));
    zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer);
    if (!arc) return;
    read(*arc);
    arc->Close();
    arc->Release();
}

void WriteBack(void (*write)(zCArchiver&, void*), void* object) {
    if (zCArchiver* out = zarcFactory.OpenWriteNewBuffer(zARC_MODE_ASCII, 1)) {
        write(*out, object);
        out->Close();
        out->Release();
    }
}

void ReadAIStatesNewsAndMissions(const uint8_t* data, size_t size) {
    ReadArchive(data, size, [](zCArchiver& arc) {
        auto* npc = new oCNpc();
        npc->state.ReadFromArchive(arc);
        npc->GetNewsMemory().ReadFromArchive(arc);
        oCMissionManager missions;
        missions.ReadFromArchive(arc);
        (void)npc->state.GetStateDebugText();
        (void)npc->state.GetCurrentStateID();
        (void)npc->GetNewsMemory().SearchNews(1, nullptr, nullptr);
        WriteBack([](zCArchiver& out, void* o) { static_cast<oCNpc*>(o)->state.WriteToArchive(out); }, npc);
        WriteBack([](zCArchiver& out, void* o) { static_cast<oCNpc*>(o)->GetNewsMemory().WriteToArchive(out); }, npc);
        WriteBack([](zCArchiver& out, void* o) { static_cast<oCMissionManager*>(o)->WriteToArchive(out); }, &missions);
        npc->GetNewsMemory().ClearNews();
        npc->Release();
    });
}

void Exercise(oCAniCtrl_Human* ai) {
    (void)ai->GetWalkModeString();
    (void)ai->IsInStandPose();
    ai->SelectWalkMode(ai->GetWalkMode());
    ai->ChangeActionMode(ai->GetActionMode());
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
    MakeSession();
    if (const char* folder = std::getenv("VELKOR_WRITE_SEEDS")) WriteSeeds(folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    zCBuffer buffer(static_cast<int>(size));
    if (size) buffer.WriteBytes(data, static_cast<int>(size));
    zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer);
    if (!arc) return 0;
    for (int guard = 0; guard < 64 && !arc->EndOfArchive(); ++guard) {
        oCAniCtrl_Human* ai = arc->ReadObjectAs<oCAniCtrl_Human>(nullptr);
        if (ai) {
            Exercise(ai);
            ai->Release();
        } else if (!arc->ReadChunkStart("")) {
            break;
        }
    }
    arc->Close();
    arc->Release();
    ReadAIStatesNewsAndMissions(data, size);
    ReadRoutineAndSpawns(buffer);
    return 0;
}
