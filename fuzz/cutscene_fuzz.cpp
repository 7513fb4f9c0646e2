// Cutscene files on arbitrary bytes: the bytes are opened as an archive and
// read into a cutscene staged in a small world of actors; its roles are cast,
// the first block is started and played over a window, and the cutscene is
// stopped and written again. The same bytes are then read as a cutscene file
// by name (a context reading the file below the cutscene directory, played
// for the hero), as the cutscene manager's savegame form (the history pool)
// and as the cutscene player's savegame form (its contexts, processed twice
// and stopped).
//
// Seeds: run with VELKOR_WRITE_SEEDS=<folder> to write a cutscene with two
// roles and two blocks in both modes, and a savegame of a manager and of a
// player with a running context, into the folder.
#include "engine/camera/zCCSContext.h"
#include "engine/camera/zCCSCutscene.h"
#include "engine/camera/zCCSLib.h"
#include "engine/camera/zCCSManager.h"
#include "engine/camera/zCCSPlayer.h"
#include "engine/camera/zCCSProps.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <unistd.h>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

void IgnoreFatal() {}

// Staged at a vob of the world, as a cutscene context stages it.
class FuzzCutscene : public zCCutscene {
public:
    zCVob* GetStage() override { return stage; }
    zCVob* stage = nullptr;
};

struct Scene {
    zCWorld* world = nullptr;
    zCVob* stage = nullptr;
    std::vector<zCVob*> actors;
    zCCSManager* manager = nullptr;
    std::string folder;  // the engine root: cutscene files are written here
};

Scene& TheScene() {
    static Scene scene = [] {
        Scene s;
        zInstallObjectFactory(new zCObjectFactory());
        s.world = new zCWorld();
        const char* names[] = {"STAGE", "HERO", "SMITH", "GUARD", "GUARD"};
        float x = 0;
        for (const char* name : names) {
            auto* vob = new zCVob();
            vob->SetObjectName(name);
            s.world->InsertVob(vob);
            vob->SetWorldPos(zVECTOR3(x, 0, 0));
            x += 400;
            s.actors.push_back(vob);
        }
        s.stage = s.actors[0];
        s.manager = new zCCSManager();
        s.manager->GetLibrary()->SetLoaded(true);
        s.folder =
            (std::filesystem::temp_directory_path() / ("velkor-cutscene-fuzz-" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(s.folder);
        zFILE::SetRootDirectory("C:\\CSFUZZ", zSTRING(s.folder));
        zFILE::InitFileSystem();
        return s;
    }();
    return scene;
}

zCCSAtomicBlock* Line(zCEventMessage* message) {
    auto* atomic = new zCCSAtomicBlock();
    atomic->SetCommand(message);
    message->Release();
    return atomic;
}

void WriteSeeds(const char* folder) {
    auto* cs = new zCCutscene();
    cs->InitNewCutscene(nullptr);
    cs->GetProperties()->SetName("CS_SEED");
    cs->GetProperties()->stageName = "SEEDSTAGE";
    auto* smith = new zCCSRole();
    smith->SetRoleName("SMITH");
    smith->roleType = zCCSRole::CSRdelayable;
    cs->AddRole(smith);
    smith->Release();
    zCCSBlockBase* first = cs->GetChild(0);
    zCCSAtomicBlock* a = Line(new zCEventCore(zCEventCore::zEVENT_TRIGGER, nullptr));
    first->InsertChild(a, 0);
    a->Release();
    zCCSAtomicBlock* b = Line(new zCEvMsgCutscene(zCEvMsgCutscene::EV_CS_RESUME));
    first->InsertChild(b, 1);
    b->Release();
    first->GetChildPosition(1)->position = 0.5f;
    cs->NewChild(-1, 1);
    zCCSAtomicBlock* c = Line(new zCEventCore(zCEventCore::zEVENT_UNTRIGGER, nullptr));
    cs->GetChild(1)->InsertChild(c, 1);
    c->Release();
    for (int mode : {zARC_MODE_ASCII, zARC_MODE_BIN_SAFE}) {
        zCBuffer buffer;
        zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, mode, 0, zARC_FLAG_QUIET | zARC_FLAG_BRIEF_HEADER);
        arc->WriteObject(cs);
        arc->Close();
        arc->Release();
        const std::string path = std::string(folder) + (mode == zARC_MODE_ASCII ? "/cs_ascii" : "/cs_binsafe");
        if (FILE* file = std::fopen(path.c_str(), "wb")) {
            std::fwrite(buffer.GetDataPtr(), 1, buffer.GetUsedBytes(), file);
            std::fclose(file);
        }
    }
    // A manager with a pool entry and a player with a playing context, as a
    // savegame stores them.
    Scene& scene = TheScene();
    zCCSPlayer* player = scene.manager->NewPlayer(scene.world);
    zCCSCutsceneContext* context = player->StartCutscene(cs, scene.actors[1], "CS_SEED");
    if (context) context->CheckPlay(0, 0, 0);
    const std::pair<zCObject*, const char*> saves[] = {{scene.manager, "/manager_save"}, {player, "/player_save"}};
    for (const auto& [object, name] : saves) {
        zCBuffer buffer;
        zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, zARC_MODE_ASCII, 1, zARC_FLAG_QUIET);
        arc->WriteObject(object);
        arc->Close();
        arc->Release();
        if (FILE* file = std::fopen((std::string(folder) + name).c_str(), "wb")) {
            std::fwrite(buffer.GetDataPtr(), 1, buffer.GetUsedBytes(), file);
            std::fclose(file);
        }
    }
    player->StopAndUnregister();
    player->Release();
    cs->Release();
}

// Unbinds every event manager that the read data bound to the cutscene, so
// that nothing keeps it alive.
void Unbind(zCVob* vob, zCCutscene* cs) {
    if (!vob) return;
    if (zCEventManager* manager = vob->GetEventManager(1)) {
        if (manager->GetCutscene() == cs) manager->AssignCutscene(nullptr);
        manager->ReleaseAllMessages();
        manager->MarkActive(false);
    }
}

// Back to the fixed scene: every other vob leaves the world, no manager
// keeps a cutscene or a message.
void ResetScene(Scene& scene, zCCutscene* cs) {
    std::vector<zCVob*> present;
    scene.world->CollectVobsDerivedFrom(zCVob::GetStaticClassDef(), present);
    for (zCVob* vob : present) {
        Unbind(vob, cs);
        if (std::find(scene.actors.begin(), scene.actors.end(), vob) == scene.actors.end()) scene.world->DetachVob(vob);
    }
}

// The bytes as a cutscene file read by name and played for the hero.
void ReadByName(Scene& scene, const uint8_t* data, size_t size) {
    const std::string path = scene.folder + "/FUZZ.CS";
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    zCCSPlayer* player = scene.manager->NewPlayer(scene.world);
    zSTRING name("fuzz");
    zCCSCutsceneContext* context = player->StartCutsceneByName(name, scene.actors[1]);
    if (context) {
        context->SetTriggered();
        context->CheckPlay(0, 0, 0);
        context->CheckPlay(0, 0, 0);
    }
    player->StopAndUnregister();
    ResetScene(scene, nullptr);
    player->Release();
}

// The bytes as a savegame of the manager or of the player.
void ReadSavegameForms(Scene& scene, zCBuffer& buffer) {
    for (int form = 0; form < 2; ++form) {
        buffer.Rewind();
        zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer, zARC_FLAG_QUIET);
        if (!arc) return;
        if (form == 0) {
            auto* manager = new zCCSManager();
            arc->ReadObject(manager);
            arc->Close();
            arc->Release();
            zSTRING name("CS_SEED");
            (void)manager->TimesPlayed(name);
            manager->ResetDailyPoolItems();
            manager->Release();
            continue;
        }
        zCCSPlayer* player = scene.manager->NewPlayer(scene.world);
        arc->ReadObject(player);
        arc->Close();
        arc->Release();
        player->ProcessList(zVECTOR3(0, 0, 0), 1, 2, 0);
        player->ProcessList(zVECTOR3(0, 0, 0), 1, 3, 0);
        player->StopAndUnregister();
        ResetScene(scene, nullptr);
        player->Release();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = [] {
        zerr.onFatal = &IgnoreFatal;
        if (const char* folder = std::getenv("VELKOR_WRITE_SEEDS")) WriteSeeds(folder);
        return true;
    }();
    (void)once;
    if (size > (1u << 20)) return 0;
    Scene& scene = TheScene();
    zCBuffer buffer(static_cast<int>(size));
    if (size) buffer.WriteBytes(data, static_cast<int>(size));
    zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer, zARC_FLAG_QUIET);
    if (!arc) return 0;
    auto* cs = new FuzzCutscene();
    cs->stage = scene.stage;
    arc->ReadObject(cs);
    arc->Close();
    arc->Release();

    int reason = 0;
    (void)cs->AddMainRole(scene.actors[1]);
    (void)cs->CastRoles(reason);
    if (zCCSBlockBase* block = cs->GetChild(0)) {
        block->ResolveRoleReferences(cs->GetRoleVobs(), cs->GetRoles());
        const zCCSEventManagerList& list = cs->GetRoleEventManagers();
        if (list.size() == 1) {
            block->Start(list[0]);
            block->Play(list[0], 0.0f, 1.0f);
            block->Play(list[0], 1.0f, 10.0f);
            (void)block->IsFinished(list[0]);
        } else {
            block->StartSync(list);
            block->PlaySync(list, 0.0f, 1.0f);
            block->PlaySync(list, 1.0f, 10.0f);
            (void)block->IsFinishedSync(list);
        }
        (void)block->GetLength();
    }
    zCArchiver* out = zarcFactory.OpenWriteNewBuffer(zARC_MODE_BIN_SAFE, 0, zARC_FLAG_QUIET);
    out->WriteObject(cs);
    out->Close();
    out->Release();
    cs->Stop();

    for (zCVob* vob : cs->GetRoleVobs()) Unbind(vob, cs);
    Unbind(cs->GetMainRoleVob(), cs);
    for (zCCSRole* role : cs->GetRoles())
        if (role) Unbind(role->GetIntegratedVob(), cs);
    ResetScene(scene, cs);
    cs->Release();

    ReadByName(scene, data, size);
    ReadSavegameForms(scene, buffer);
    return 0;
}
