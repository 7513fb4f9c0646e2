// World loading of the session: the load and save screens with their
// progress bar, a new game, the loading of a world's static part and of its
// saved state from the working slot "current", clearing the game's data
// between games, and the level change.
#include "engine/audio/zSound.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zResource.h"
#include "engine/mesh/zMesh.h"
#include "engine/render/zRenderer.h"
#include "engine/sky/zSky.h"
#include "engine/spatial/zBspTree.h"
#include "engine/ui/zView.h"
#include "engine/world/zWaynet.h"
#include "engine/world/zWorld.h"
#include "game/ai/oMission.h"
#include "game/ai/oNews.h"
#include "game/items/oDialogueManager.h"
#include "game/items/oMobFire.h"
#include "game/items/oQuestLog.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oGameClock.h"
#include "game/session/oGame_internal.h"
#include "game/session/oGuilds.h"
#include "game/session/oInfo.h"
#include "game/session/oRoom.h"
#include "game/session/oRtnManager.h"
#include "game/session/oSavegame.h"
#include "game/session/oSpawn.h"
#include "game/session/oVob.h"
#include "game/session/oWorld.h"
#include "game/ui/oViewProgressBar.h"

#include <cstdlib>
#include <memory>

using ogame_internal::BaseNameOf;

oCNpc* oCGame::excludedNpc = nullptr;

namespace {

// What the world reports of its loading goes to the session's progress.
class SessionProgress : public zCWorldProgress {
public:
    explicit SessionProgress(oCGame& owner) : game(owner) {}
    void SetPercent(int percent) override { game.SetProgress(percent); }
    void EnterSubRange(int low, int high) override { game.EnterProgressRange(low, high); }
    void LeaveSubRange() override { game.LeaveProgressRange(); }

private:
    oCGame& game;
};

// A sub-range of the progress for the lifetime of the object.
class ProgressRange {
public:
    ProgressRange(oCGame& owner, int from, int to) : game(owner) { game.EnterProgressRange(from, to); }
    ~ProgressRange() { game.LeaveProgressRange(); }
    ProgressRange(const ProgressRange&) = delete;
    ProgressRange& operator=(const ProgressRange&) = delete;

private:
    oCGame& game;
};

constexpr int kMinimumBarStep = 3;
// The fight mode of a spell in hand.
constexpr int kFightModeMagic = 7;
// The resource manager's time of immediate loading during a level change
// and for the first frames after it.
constexpr float kLevelChangeLoadMillis = 100000000.0f;
constexpr float kAfterLevelChangeLoadMillis = 1500.0f;

void PresentScreen() {
    if (zCView::screenView) zCView::screenView->DrawTree();
    if (zrenderer) zrenderer->Vid_Present(0, nullptr, nullptr);
}

void RemoveView(zCView*& view) {
    if (!view) return;
    if (view->GetOwner()) view->GetOwner()->RemoveChild(view);
    delete view;
    view = nullptr;
}

}  // namespace

// ---- progress -----------------------------------------------------------------------------------

void oCGame::SetProgress(int percent) {
    if (progressBar) progressBar->SetProgress(percent);
    if (progressListener) progressListener->SetPercent(percent);
}

void oCGame::EnterProgressRange(int from, int to) {
    if (progressBar) progressBar->EnterSubRange(from, to);
    if (progressListener) progressListener->EnterSubRange(from, to);
}

void oCGame::LeaveProgressRange() {
    if (progressBar) progressBar->LeaveSubRange();
    if (progressListener) progressListener->LeaveSubRange();
}

// ---- load and save screens ------------------------------------------------------------------

void oCGame::ShowLoadScreen(bool defaultPicture, const zSTRING& worldFile) {
    if (loadScreenView) HideLoadScreen();
    loadScreenView = new zCView(0, 0, 8192, 8192, VIEW_WINDOW);
    loadScreenView->SetBlendMode(2);
    if (zCView::screenView) zCView::screenView->AddChild(loadScreenView);
    // Textures are found by name in the texture directories.
    if (zoptions) zoptions->ChangeDir(DIR_TEX_DESKTOP);
    const zSTRING picture = defaultPicture ? zSTRING("loading.tga") : "loading_" + BaseNameOf(worldFile) + ".tga";
    loadScreenView->SetBackgroundTexture(picture.Lower());

    progressBar = new oCViewTarvosProgressBar(4692, 1000, 7692, 1500, VIEW_WINDOW);
    progressBar->SetBlendMode(2);
    loadScreenView->AddChild(progressBar);
    progressBar->PrepareBar();
    // After PrepareBar, which starts a bar at a step of 1.
    progressBar->SetMinimumStep(kMinimumBarStep);
    PresentScreen();
    if (!progressAdapter) progressAdapter = std::make_unique<SessionProgress>(*this);
    if (world) world->SetProgressBar(progressAdapter.get());
}

void oCGame::HideLoadScreen() {
    if (progressBar && progressBar->GetOwner() == loadScreenView) {
        progressBar->GetOwner()->RemoveChild(progressBar);
        delete progressBar;
        progressBar = nullptr;
    }
    RemoveView(loadScreenView);
    if (world) world->SetProgressBar(nullptr);
}

void oCGame::ShowSaveScreen(bool withPicture) {
    if (saveScreenView) HideSaveScreen();
    if (withPicture) {
        zCView* screen = zCView::screenView;
        const int w = screen ? screen->ToVirtualX(320) : 0;
        const int h = screen ? screen->ToVirtualY(200) : 0;
        saveScreenView = new zCView(4096 - w / 2, 4096 - h / 2, 4096 + w / 2, 4096 + h / 2, VIEW_WINDOW);
        saveScreenView->SetBlendMode(2);
        if (screen) screen->AddChild(saveScreenView);
        if (zoptions) zoptions->ChangeDir(DIR_TEX_DESKTOP);
        saveScreenView->SetBackgroundTexture("saving.tga");
        progressBar = new oCViewTarvosProgressBar(2000, 5700, 6192, 6900, VIEW_WINDOW);
        saveScreenView->AddChild(progressBar);
        progressBar->PrepareBar();
        progressBar->SetMinimumStep(kMinimumBarStep);
    }
    PresentScreen();
    if (!progressAdapter) progressAdapter = std::make_unique<SessionProgress>(*this);
    if (world) world->SetProgressBar(progressAdapter.get());
}

void oCGame::HideSaveScreen() {
    if (progressBar && progressBar->GetOwner() == saveScreenView) {
        if (progressBar->GetOwner()) progressBar->GetOwner()->RemoveChild(progressBar);
        delete progressBar;
        progressBar = nullptr;
    }
    RemoveView(saveScreenView);
    if (world) world->SetProgressBar(nullptr);
}

// ---- loading ---------------------------------------------------------------------------------

void oCGame::LoadWorldWithProgress(const zSTRING& worldFile) {
    {
        ProgressRange range(*this, 0, 75);
        if (world && !world->OpenWorldFile(worldFile, 0)) {
            zERR_FAULT("U: GAME: the world " + worldFile + " could not be loaded");
            worldLoadFailed = true;
        }
    }
    SetProgress(76);
    if (world) HideEditorVobs(static_cast<zCTree_Vob*>(world->GetGlobalVobTree()->GetFirstChild()));
    SetProgress(79);
    ProgressRange range(*this, 80, 100);
    RunStartupScripts();
    RunInitScripts();
}

void oCGame::LoadWorldMeshPart(const zSTRING& worldFile) {
    zSTRING name = worldFile;
    const int at = name.FindText(".sav");
    if (at >= 0) name.replace(static_cast<size_t>(at), 4, ".VLK");
    ProgressRange range(*this, 0, 100);
    if (world && !world->OpenWorldFile(name, 2)) {
        zERR_FAULT("U: GAME: the world " + name + " could not be loaded");
        worldLoadFailed = true;
    }
}

zSTRING oCGame::SavedWorldStateName(const zSTRING& worldFile) {
    return zSTRING("current\\") + BaseNameOf(worldFile) + "." + "sav";
}

void oCGame::LoadSavedWorldState(const zSTRING& worldFile) {
    const zSTRING stateFile = SavedWorldStateName(worldFile);
    oCWorld* gameWorld = AsGameWorld();
    {
        ProgressRange range(*this, 0, 95);
        if (gameWorld && !gameWorld->OpenSavegameFile(stateFile, 1, savegameStateChecked))
            zERR_FAULT("U: GAME: the saved state " + stateFile + " could not be loaded");
    }
    {
        ProgressRange range(*this, 95, 100);
        if (world) HideEditorVobs(static_cast<zCTree_Vob*>(world->GetGlobalVobTree()->GetFirstChild()));
    }
    // Fires burning when the state was written burn again.
    if (gameWorld)
        for (oCVob* vob : gameWorld->GetVobList())
            if (auto* fire = zDYNAMIC_CAST<oCMobFire>(vob)) fire->PlaceEffects();
    if (!loadingSavegameState) RunInitScripts();
}

void oCGame::OpenSavegameSlot(int& slot) {
    ShowLoadScreen(true, zSTRING());
    // The slot's files come into the working slot; from here on the game
    // loads from "current". A slot that could not be copied stays as it is.
    if (!savegameManager || !savegameManager->CopyToCurrent(slot)) return;
    slot = oCSavegameManager::kCurrentSlot;
}

bool oCGame::SavegameWorldExists(const zSTRING& worldFile) {
    if (!zoptions) return false;
    zoptions->ChangeDir(DIR_SAVEGAMES);
    zFILE_FILE file(SavedWorldStateName(worldFile));
    return file.IsPresent();
}

void oCGame::BuildWorldData() {
    if (!world || world->GetCompiled()) return;
    const bool outdoor = zoptions && zoptions->HasCommandLineSwitch("OUTDOOR");
    const zSTRING compile = zoptions ? zoptions->GetString("INTERNAL", "gameCompile", "1.0") : zSTRING("1.0");
    world->CompileWorld(outdoor ? 1 : 0, static_cast<float>(std::atof(compile.c_str())), 0, 0, nullptr);
    // The lighting step of a game compile only sets up the level's vertex
    // normals; the light itself comes with the world's file.
    if (zCMesh* level = world->GetBspTree()->GetMesh()) level->CalcNormals();
}

void oCGame::ClearWorldForLoad() {
    if (spawner) spawner->ClearEntries();
    if (world) world->ClearAll();
}

void oCGame::LoadWorld(int slot, const zSTRING& worldFile) {
    worldLoadFailed = false;
    if (worldFile.IsEmpty() || !world) return;
    SetProgress(12);
    if (slot == -2) {
        ClearWorldForLoad();
        {
            ProgressRange range(*this, 15, 97);
            LoadWorldWithProgress(worldFile);
        }
        BuildWorldData();
    } else {
        int s = 15;
        if (AsGameWorld() && AsGameWorld()->GetWorldFileName() != worldFile) {
            ProgressRange range(*this, 15, 40);
            LoadWorldMeshPart(worldFile);
            s = 40;
        }
        SetProgress(s + 2);
        BuildWorldData();
        loadingSavegameState = true;
        {
            ProgressRange range(*this, s + 4, 97);
            LoadSavedWorldState(worldFile);
        }
        loadingSavegameState = false;
    }
    if (zCWayNet* net = world->GetWayNet()) net->CorrectHeights();
    if (g_soundSystem) {
        const bool indoor = zDYNAMIC_CAST<zCSkyControler_Indoor>(world->GetActiveSkyControler()) != nullptr;
        if (indoor) g_soundSystem->SelectRoomType(8, 0.4f);
        else g_soundSystem->SelectRoomType(0, 0.0f);
    }
    SetProgress(100);
}

void oCGame::LoadGame(int slot, const zSTRING& worldFile) {
    zERR_WARNING("B: GAME: LoadGame (slot " + zSTRING(slot) + "): " + worldFile);
    ClearGameData();
    // A new game starts without the missions of the last one.
    if (slot == -2) oCMissionManager::GetMissionManager().ClearAll();
    ShowLoadScreen(true, worldFile);
    SetProgress(0);
    {
        ProgressRange range(*this, 0, 92);
        LoadWorld(slot, worldFile);
    }
    {
        ProgressRange range(*this, 92, 100);
        PlacePlayerInWorld(nullptr, true, zSTRING());
    }
    if (slot == -2) {
        InitNpcAttitudes();
        // The world (and its sky) outlives the last game: the new one's sky
        // starts at its first day, as the clock does.
        if (world)
            if (zCSkyControler* sky = world->PickSkyControler()) sky->ResetDay();
    }
    SetWorldTime(0, startHour, startMinute);
    SetProgress(100);
    HideLoadScreen();
}

void oCGame::ClearGameData() {
    for (const char* name : {"SELF", "OTHER", "VICTIM", "ITEM"}) gameParser.BindInstance(name, nullptr);
    // The script variables of the last session go; a savegame brings its own.
    gameParser.ClearAllIntVariables();
    if (spawner) spawner->ClearEntries();
    dialogueManager.reset();
    // A new game and a savegame start from untold infos without choices.
    RebuildInfoList();
    if (questLog) questLog->Clear();
    if (g_soundSystem) g_soundSystem->HaltAll();
    CreateDefaultCamera();
    oCVob::ClearDebugList();
    if (roomList) roomList->Clear();
    ClearObjectRoutines();
}

void oCGame::CheckWorldEmptied(bool withOtherObjects) {
    if (oCWorld* gameWorld = AsGameWorld())
        for (oCNpc* npc : gameWorld->GetNpcList())
            zERR_FAULT("U: GAME: There is an illegal NSC still in NpcList :" + npc->QueryInstanceName());
    const int live = oCNpc::GetStaticClassDef()->GetNumLivingObjects();
    if (live > (withOtherObjects ? 0 : 1)) oCNpc::GetStaticClassDef()->ReportLiveObjects();
    if (oCNews::DropHeldNpcs() > 0) zERR_FAULT("U: NEWS: Illegal News detected holding references to npcs !");
}

void oCGame::InitNpcAttitudes() {
    oCWorld* gameWorld = AsGameWorld();
    oCNpc* player = GetHero();
    if (!gameWorld || !guildTable) return;
    const int playerGuild = player ? player->QueryTrueGuild() : 0;
    for (oCNpc* npc : gameWorld->GetNpcList()) {
        if (npc == player) continue;
        const int attitude = guildTable->AttitudeBetween(npc->QueryTrueGuild(), playerGuild);
        npc->AssignAttitude(attitude);
        npc->AssignTempAttitude(attitude);
    }
}

void oCGame::RefreshNpcAttitudes() {
    oCWorld* gameWorld = AsGameWorld();
    oCNpc* player = GetHero();
    if (!gameWorld || !guildTable || !player) return;
    const int playerGuild = player->QueryTrueGuild();
    for (oCNpc* npc : gameWorld->GetNpcList()) {
        if (npc == player) continue;
        const int attitude = guildTable->AttitudeBetween(npc->QueryTrueGuild(), playerGuild);
        npc->AssignTempAttitude(attitude);
        npc->AssignAttitude(attitude);
    }
}

// ---- level change --------------------------------------------------------------------------------

namespace {

// The target of a level change: a world visited before (its state in the
// working slot) or a world file of the world folder.
bool LevelChangeTargetExists(oCGame& game, const zSTRING& worldFile) {
    if (worldFile.IsEmpty()) return false;
    if (game.SavegameWorldExists(worldFile)) return true;
    if (!zoptions) return false;
    zoptions->ChangeDir(DIR_WORLD);
    std::unique_ptr<zFILE> file(zNewFileObject(worldFile));
    return file && file->IsPresent();
}

}  // namespace

// no caller here: a change-level trigger only keeps its names; the level change comes by the game's own path
void oCGame::RequestLevelChange(const zSTRING& worldFile, const zSTRING& startPoint) {
    // A world that is nowhere would leave the game without one.
    if (!LevelChangeTargetExists(*this, worldFile)) {
        zERR_FAULT("U: GAME: there is no world " + worldFile + " to change to");
        return;
    }
    levelChangePending = true;
    levelChangeWorld = worldFile;
    levelChangeStartPoint = startPoint;
    // A spell in hand is put away at once, without the animation.
    if (oCNpc* player = GetHero(); player && player->QueryFightMode() == kFightModeMagic) {
        auto* remove = new oCMsgWeapon(oCMsgWeapon::EV_FORCEREMOVEWEAPON, 0, 0);
        player->EV_ForceRemoveWeapon(*remove);
        remove->Release();
    }
}

void oCGame::PerformLevelChange(const zSTRING& worldFile, const zSTRING& startPoint) {
    gameParser.ClearInstanceBindings();
    if (zresMan) {
        zresMan->PurgeAll();
        // Everything the change needs loads at once.
        zresMan->cacheInImmedMsec = kLevelChangeLoadMillis;
    }
    ShowLoadScreen(false, worldFile);
    SetProgress(0);

    oCWorld* gameWorld = AsGameWorld();
    oCNpc* oldPlayer = GetHero();
    if (oldPlayer) {
        oldPlayer->AddReference();
        // Out of the world the player keeps neither his ground polygon (the
        // detach drops it) nor what he perceived there.
        oldPlayer->ReleasePerceivedObjects();
        if (gameWorld) gameWorld->DetachVob(oldPlayer);
        oplayer = nullptr;
    }
    SetProgress(2);

    excludedNpc = oldPlayer;
    RemoveBurningTorches();
    writingForLevelChange = true;
    {
        ProgressRange range(*this, 5, 35);
        if (!WriteSavegameSlot(-1, false))
            zERR_FAULT("U: GAME: the state of the world left could not be written: " +
                       (gameWorld ? gameWorld->GetWorldFileName() : zSTRING()));
    }
    writingForLevelChange = false;
    excludedNpc = nullptr;

    const int kind = SavegameWorldExists(worldFile) ? -1 : -2;
    SetProgress(37);

    ClearWorldForLoad();
    if (g_soundSystem) g_soundSystem->HaltAll();
    CreateDefaultCamera();
    oCVob::ClearDebugList();
    if (roomList) roomList->Clear();
    ClearObjectRoutines();
    CheckWorldEmptied(false);
    SetProgress(40);

    {
        ProgressRange range(*this, 40, 92);
        LoadWorld(kind, worldFile);
    }
    {
        ProgressRange range(*this, 95, 98);
        if (oldPlayer && GetHero()) zERR_FAULT("U: CHL: Two Players found...");
        PlacePlayerInWorld(oldPlayer, true, startPoint);
    }
    // The level change cleared every instance binding.
    if (infoManager) infoManager->RebindScriptInstances();
    RunInitScripts();
    if (oldPlayer) oldPlayer->Release();

    if ((gameWorld = AsGameWorld())) {
        for (oCNpc* npc : gameWorld->GetNpcList())
            if (!npc->IsAnyPlayer()) npc->RefreshArmorAndMunition();
    }
    RemoveBurningTorches();
    levelChangePending = false;

    if (routineManager) routineManager->RestartRoutines(kind == -1);
    int day = 0, hour = 0, minute = 0;
    GetWorldTime(day, hour, minute);
    RunObjectRoutinesBetween(0, 0, hour, minute);
    if (spawner) spawner->CheckAll(true);
    if (kind == -2) InitNpcAttitudes();
    SetProgress(100);
    HideLoadScreen();
    // The first frames in the new world may still load at once.
    if (zresMan) zresMan->cacheInImmedMsec = kAfterLevelChangeLoadMillis;
}
