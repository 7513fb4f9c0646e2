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
// The same bytes are read as the AIs of moving objects: every object of the
// archive that is such an AI, or a vob carrying one, is stepped, asked about
// collisions, given a contact and written again, and its links are broken
// (the archive's objects may name each other in a ring); then the bytes are
// read straight into a fresh arrow AI and a fresh torch AI.
//
// Seeds: run with VELKOR_WRITE_SEEDS=<folder> to write one savegame archive
// per mode holding a controller with its modes set, one per mode holding
// routine overlays followed by a spawn list, and one per mode holding a
// flying arrow, a thrown torch and a thrown object with their AIs
// ("objectai_"). The "arrow_" seeds come from test_npc's arrow savegame
// test (VELKOR_WRITE_ARROW_SEEDS=<folder>).
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/spatial/zCollisionDetector.h"
#include "engine/spatial/zCollisionObject.h"
#include "game/ai/oAIDrop.h"
#include "game/ai/oAIHuman.h"
#include "game/ai/oAIVobMove.h"
#include "game/ai/oMission.h"
#include "game/ai/oNews.h"
#include "game/ai/oNpc_States.h"
#include "game/combat/oAIArrow.h"
#include "game/items/oItem.h"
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

void WriteObjectAISeed(const char* folder, int mode, int& written) {
    zCBuffer buffer;
    zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, mode, 1);
    if (!arc) return;
    auto* arrow = new oCItem();
    session->QueryWorld()->InsertVob(arrow);
    auto* shot = new oCAIArrow();
    arrow->AttachAI(shot);
    shot->SetupAIVob(arrow, owner, nullptr);
    auto* torch = new oCItem();
    session->QueryWorld()->InsertVob(torch);
    auto* thrown = new oCAIVobMoveTorch();
    thrown->Init(torch, owner, zVECTOR3(0, 100, 0), 30.0f, 100.0f, nullptr);
    // A plain thrown object, touching its thrower still.
    auto* stone = new oCItem();
    session->QueryWorld()->InsertVob(stone);
    auto* flung = new oCAIVobMove();
    flung->Init(stone, owner, zVECTOR3(50, 120, 0), 10.0f, 100.0f, nullptr);
    flung->AddTouchedVob(owner);
    arc->WriteObject(shot);
    arc->WriteObject(torch);
    arc->WriteObject(flung);
    arc->WriteObject(stone);
    arc->Close();
    arc->Release();
    session->QueryWorld()->DetachVob(arrow);
    session->QueryWorld()->DetachVob(torch);
    session->QueryWorld()->DetachVob(stone);
    shot->Release();
    thrown->Release();
    flung->Release();
    arrow->Release();
    torch->Release();
    stone->Release();
    const std::string path = std::string(folder) + "/objectai_" + zARC_MODE_NAMES[mode].ToChar();
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(buffer.GetDataPtr(), 1, buffer.GetUsedBytes(), file);
        std::fclose(file);
        ++written;
    }
}

void WriteSeeds(const char* folder) {
    int written = 0;
    for (int mode : {zARC_MODE_BINARY, zARC_MODE_ASCII, zARC_MODE_BIN_SAFE}) WriteObjectAISeed(folder, mode, written);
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

// Steps an AI of a moving object as its host would, then breaks its links.
void ExerciseObjectAI(oCAISound* ai, zCVob* host) {
    ai->AddReference();
    int remove = 0;
    ai->UpdateAI(host, remove);
    (void)ai->AcceptsCollisionWith(nullptr);
    (void)ai->AcceptsCollisionWith(owner);
    if (auto* arrow = zDYNAMIC_CAST<oCAIArrow>(ai)) {
        (void)arrow->AcceptsCollisionWith(arrow->GetShooter());
        arrow->HitVob(arrow->GetTarget(), zVECTOR3(0, 0, 0));
    }
    if (auto* torch = zDYNAMIC_CAST<oCAIVobMoveTorch>(ai)) (void)torch->ExtinguishIfUnderWater();
    zCCollObjectProjectile own;
    own.SetClientVob(host);
    zCCollObjectLevelPolys level;
    zCCollisionReport report;
    report.collObject0 = &own;
    report.collObject1 = &level;
    ai->OnCollision(&report);
    ai->UpdateAI(host, remove);
    if (zCArchiver* out = zarcFactory.OpenWriteNewBuffer(zARC_MODE_ASCII, 1)) {
        out->WriteObject(ai);
        out->Close();
        out->Release();
    }
    ai->BreakLinks();
    ai->Release();
}

void ReadObjectAIs(zCBuffer& buffer) {
    buffer.Rewind();
    if (zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer)) {
        for (int guard = 0; guard < 64 && !arc->EndOfArchive(); ++guard) {
            zCObject* object = arc->ReadObjectAs<zCObject>(nullptr);
            if (auto* ai = zDYNAMIC_CAST<oCAISound>(object)) ExerciseObjectAI(ai, nullptr);
            if (auto* vob = zDYNAMIC_CAST<zCVob>(object))
                if (auto* ai = zDYNAMIC_CAST<oCAISound>(vob->GetAI())) ExerciseObjectAI(ai, vob);
            if (object) object->Release();
            else if (!arc->ReadChunkStart("")) break;
        }
        arc->Close();
        arc->Release();
    }
    for (int kind = 0; kind < 2; ++kind) {
        buffer.Rewind();
        zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer);
        if (!arc) return;
        oCAISound* ai = kind == 0 ? static_cast<oCAISound*>(new oCAIArrow()) : new oCAIVobMoveTorch();
        ai->ReadFromArchive(*arc);
        arc->Close();
        arc->Release();
        ExerciseObjectAI(ai, nullptr);
        ai->Release();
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
    ReadObjectAIs(buffer);
    return 0;
}
