// The session's savegame writing and reading (oCGame).
#include "engine/camera/zCCSManager.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/mesh/zModel.h"
#include "engine/ui/zView.h"
#include "engine/world/zAIBase.h"
#include "engine/world/zWorld.h"
#include "game/ai/oAIHuman.h"
#include "game/ai/oMission.h"
#include "game/items/oMobFire.h"
#include "game/items/oMobInter.h"
#include "game/items/oQuestLog.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGameClock.h"
#include "game/session/oGameInfo.h"
#include "game/session/oGame_internal.h"
#include "game/session/oGuilds.h"
#include "game/session/oInfo.h"
#include "game/session/oRtnManager.h"
#include "game/session/oSavegame.h"
#include "game/session/oSavegameSlot.h"
#include "game/session/oWorld.h"

#include <memory>
#include <vector>

namespace {

// The player is told whether or not the message output is switched on.
void TellPlayer(const zSTRING& text) {
    zERR_WARNING("U: GAME: " + text);
    const int wasOn = zCView::IsMessageOutputOn();
    zCView::SetMessageOutput(1);
    zCView::WriteToMessageView(text);
    zCView::SetMessageOutput(wasOn);
}

// Every fire that burns lights its flames (again).
void RelightBurningFires(oCWorld* gameWorld) {
    if (!gameWorld) return;
    for (oCVob* vob : gameWorld->GetVobList())
        if (auto* fire = zDYNAMIC_CAST<oCMobFire>(vob)) fire->PlaceEffects();
}

}  // namespace

void oSettleLoadedNpcs(oCWorld& gameWorld) {
    const std::vector<oCNpc*> npcs = gameWorld.GetNpcList();
    for (oCNpc* npc : npcs) {
        if (!npc->GetHomeWorld()) continue;
        oCAIHuman* ai = npc->QueryAniCtrl();
        zCModel* model = npc->GetVisual() ? zDYNAMIC_CAST<zCModel>(npc->GetVisual()) : nullptr;
        if (npc->GetHitpoints() < 1) {
            if (!ai || !model) continue;
            const int move = ai->GetMoveState();
            if (move == 5 || move == 6) {
                model->PlayAniByName("S_DROWNED");
                npc->EnablePhysics(false);
            } else {
                model->PlayAniByName("S_DEADB");
                model->StepAnimations(0.0f);
                // The body settles on the ground it lies on, whatever
                // alignment it had when it fell.
                const int align = ai->GetAlignMode();
                ai->SetAlignMode(align | 3);
                ai->PrepareFrame(npc);
                ai->UpdateSurfaceEffects();
                ai->SetAlignMode(align);
            }
            continue;
        }
        // Without a floor below the NPC stays where it was saved (it does not
        // rise by the probe's height with every load).
        zVECTOR3 place = npc->GetWorldPos() + zVECTOR3(0, 100, 0);
        zCVob* floorVob = nullptr;
        if (!npc->GetFloorPositionAndVob(place, floorVob)) continue;
        if (floorVob && zDYNAMIC_CAST<oCMobInter>(floorVob)) npc->SearchNpcPos(place);
        const bool cdStatic = npc->GetCollDetStat(), cdDynamic = npc->GetCollDetDyn();
        npc->SetCollDet(false);
        npc->SetWorldPos(place);
        npc->SetCollDetStat(cdStatic);
        npc->SetCollDetDyn(cdDynamic);
    }
}

void oCGame::PrepareWorldWrite() {
    oCWorld* gameWorld = AsGameWorld();
    if (!gameWorld) return;
    for (oCNpc* npc : gameWorld->GetNpcList()) npc->StoreSlotsForSave();
    for (oCVob* vob : gameWorld->GetVobList())
        if (auto* fire = zDYNAMIC_CAST<oCMobFire>(vob)) fire->DeleteEffects();
}

void oCGame::RestoreAfterWorldWrite() {
    oCWorld* gameWorld = AsGameWorld();
    if (!gameWorld) return;
    for (oCNpc* npc : gameWorld->GetNpcList()) {
        npc->RestoreSlotsAfterSave();
        // Writing packed the unequipped items away: an open inventory screen
        // lists them again.
        if (npc->QueryInventory().IsOpen()) npc->QueryInventory().UnpackAll();
    }
    if (!writingForLevelChange) RelightBurningFires(gameWorld);
}

void oCGame::StoreWorld(const char* fileName, int saveMode, int binary, int value) {
    oCWorld* gameWorld = AsGameWorld();
    oCNpc* player = oplayer;
    const bool takenOut = player && gameWorld && player->GetHomeWorld() == gameWorld;
    zMATRIX4 matrix;
    if (takenOut) {
        matrix = player->GetEffectiveMatrix();
        player->AddReference();
        player->ReleasePerceivedObjects();
        gameWorld->DetachVob(player);
        oplayer = nullptr;
    }
    // The flames and what the NPCs hold for an interaction stay out of the file.
    PrepareWorldWrite();
    if (world) world->WriteWorldFile(fileName, saveMode, binary, value);
    RestoreAfterWorldWrite();
    if (!takenOut) return;
    if (!player->GetHomeWorld()) {
        matrix.RebuildOrthonormal();
        gameWorld->InsertVob(player);
        player->SetCollDet(false);
        player->SetWorldMatrix(matrix);
        player->SetOnFloor(player->GetWorldPos());
        player->SetCollDet(true);
    }
    oplayer = player;
    player->Release();
}

// no caller here: the editor restores a world file through the session
bool oCGame::RestoreWorld(const char* fileName, int loadMode) {
    if (!world) return false;
    const bool opened = world->OpenWorldFile(fileName, loadMode) != 0;
    HideEditorVobs(world->GetGlobalVobTree());
    RelightBurningFires(AsGameWorld());
    return opened;
}

zSTRING oCGame::GetWorldFileName() const {
    const oCWorld* gameWorld = AsGameWorld();
    return gameWorld ? gameWorld->GetWorldFileName() : zSTRING();
}

bool oCGame::WriteSavegameContent(oCSavegameSlotWriter& writer, bool withGlobals) {
    // A save of the player's shows its screen with the progress; a level
    // change writes behind its load screen.
    if (withGlobals) ShowSaveScreen(true);
    if (world) {
        const zSTRING worldFile = GetWorldFileName();
        if (worldFile.empty()) {
            writer.Fail("no world is loaded");
        } else {
            writer.WriteHeader(worldFile);
            // The session's camera is no object of the world's state.
            zCVob* eye = cameraVob && cameraVob->GetHomeWorld() == world ? cameraVob : nullptr;
            if (eye) {
                eye->AddReference();
                world->DetachVob(eye);
            }
            PrepareWorldWrite();
            writer.WriteWorldState(*world, worldFile);
            RestoreAfterWorldWrite();
            if (eye) {
                world->InsertVob(eye);
                eye->Release();
            }
        }
    }
    if (withGlobals) {
        if (zCArchiver* arc = writer.OpenGameData()) {
            int day = 0, hour = 0, minute = 0;
            GetWorldTime(day, hour, minute);
            arc->WriteInt("day", day);
            arc->WriteInt("hour", hour);
            arc->WriteInt("min", minute);
            if (infoManager) infoManager->WriteToArchive(*arc);
            oCMissionManager::GetMissionManager().WriteToArchive(*arc);
            GetQuestLog()->WriteToArchive(*arc);
            // The cutscenes' history: how often each was played.
            arc->WriteObject(QueryCutsceneManager());
            gameParser.WriteGlobalsToArchive(*arc);
            if (guildTable) guildTable->WriteToArchive(*arc);
            writer.CloseGameData(arc);
        }
    }
    writer.WriteStatistics(statisticsLog);
    if (withGlobals) HideSaveScreen();
    return !writer.HasFailed();
}

bool oCGame::WriteSavegameSlot(int slot, bool withGlobals) {
    // The working slot needs no slot list (a level change of a session
    // without a game manager).
    std::unique_ptr<oCSavegameManager> own;
    oCSavegameManager* slots = savegameManager;
    if (!slots) {
        if (slot != oCSavegameManager::kCurrentSlot) return false;
        own = std::make_unique<oCSavegameManager>();
        slots = own.get();
    }
    oCSavegameSlotWriter writer(*slots, slot);
    bool ok = writer.Begin() && WriteSavegameContent(writer, withGlobals);
    // Without the game manager's description the slot keeps the one it had.
    oCSavegameInfo* record = nullptr;
    if (slot >= 0) {
        if (oCSavegameInfo* old = slots->GetSlotInfo(slot)) {
            record = new oCSavegameInfo(slot);
            record->CopyDescriptionFrom(*old);
        }
    }
    ok = writer.Commit(record) && ok;
    if (record) record->Release();
    if (!ok) TellPlayer("The game could not be saved.");
    return ok;
}

void oCGame::KeepVobAIs(zCTree_Vob* node) {
    // Depth first without recursion: a tree read from a file may be deep.
    std::vector<zCTree_Vob*> pending;
    if (node) pending.push_back(node);
    while (!pending.empty()) {
        zCTree_Vob* at = pending.back();
        pending.pop_back();
        for (auto* child = static_cast<zCTree_Vob*>(at->GetFirstChild()); child;
             child = static_cast<zCTree_Vob*>(child->GetNextSibling()))
            pending.push_back(child);
        zCVob* vob = at->GetData();
        zCAIBase* ai = vob ? vob->GetAI() : nullptr;
        if (!ai) continue;
        if (keptAIs.size() == keptAIs.capacity())
            keptAIs.reserve(keptAIs.capacity() <= 15 ? keptAIs.capacity() + 16 : keptAIs.capacity() * 3 / 2);
        ai->AddReference();
        keptAIs.push_back(ai);
    }
}

void oCGame::ReleaseKeptAIs() {
    std::vector<zCAIBase*> kept;
    kept.swap(keptAIs);
    for (zCAIBase* ai : kept) ai->Release();
}

bool oCGame::ReadSavegameSlot(int slot, bool withGlobals) {
    if (!savegameManager) return false;
    // Nothing of the running game is touched before the slot passed.
    oCSavegameSlotCheck check;
    if (!check.Run(*savegameManager, slot)) {
        TellPlayer("The savegame cannot be loaded: " + check.Problem() + ".");
        return false;
    }
    return ReadCheckedSavegameSlot(slot, withGlobals, check);
}

bool oCGame::ReadCheckedSavegameSlot(int slot, bool withGlobals, const oCSavegameSlotCheck& check) {
    if (!savegameManager) return false;
    loadProblem = "The savegame cannot be loaded: it could not be copied into the savegame folder's working copy.";
    int opened = slot;
    OpenSavegameSlot(opened);
    if (opened != oCSavegameManager::kCurrentSlot) {
        // The cause the copy met, where the file layer knows it.
        const int failure = savegameManager->GetCopyToCurrentFailure();
        if (failure == zFILE_RESULT_NO_SPACE) loadProblem += " The disk is full.";
        else if (failure == zFILE_RESULT_ACCESS) loadProblem += " Is the savegame folder write-protected?";
        HideLoadScreen();
        TellPlayer(loadProblem);
        return false;
    }
    loadProblem = "The savegame could not be loaded.";
    const zSTRING current = oCSavegameManager::CurrentDirectory();
    const zSTRING worldFile = check.WorldFileName();

    // From here the running game is replaced: the world's static part
    // (when it is another world) and its objects from "current".
    oplayer = nullptr;
    ClearGameData();
    if (auto* info = dynamic_cast<oCPlayerInfo*>(zCPlayerInfo::GetLocalPlayer())) info->SetPlayerVob(nullptr);
    // The world already loaded keeps its static part; its objects go before
    // the saved ones come, while their AI objects are held until then.
    const bool sameWorld = world && GetWorldFileName() == worldFile;
    if (sameWorld) {
        ReleaseKeptAIs();
        KeepVobAIs(world->GetGlobalVobTree());
        if (oCWorld* gameWorld = AsGameWorld()) gameWorld->DeleteGameLists();
    }
    savegameStateChecked = true;
    LoadWorld(oCSavegameManager::kCurrentSlot, worldFile);
    savegameStateChecked = false;
    if (sameWorld) ReleaseKeptAIs();
    const bool ok = world && GetWorldFileName() == worldFile;
    // The player must be one of the loaded world's objects.
    if (ok && oplayer && !world->FindVobInTree(static_cast<zCVob*>(oplayer))) oplayer = nullptr;
    if (!ok || !oplayer) {
        zERR_FAULT("U: GAME: No player found. The savegame " + zSTRING(slot) + " could not be loaded.");
        HideLoadScreen();
        TellPlayer(loadProblem);
        return false;
    }
    PlacePlayerInWorld(oplayer, false, zSTRING());
    if (auto* info = dynamic_cast<oCPlayerInfo*>(zCPlayerInfo::GetLocalPlayer())) info->SetPlayerVob(oplayer);
    if (withGlobals) {
        if (zCArchiver* arc = oCSavegameFiles::OpenGameDataForReading(current)) {
            int day = check.Day(), hour = check.Hour(), minute = check.Minute();
            arc->ReadInt("day", day);
            arc->ReadInt("hour", hour);
            arc->ReadInt("min", minute);
            if (infoManager) infoManager->ReadFromArchive(*arc);
            oCMissionManager::GetMissionManager().ReadFromArchive(*arc);
            GetQuestLog()->Clear();
            GetQuestLog()->ReadFromArchive(*arc);
            // Read into the session's manager; without one the entry is passed.
            zCCSManager* cutscenes = QueryCutsceneManager();
            zCObject* history = arc->ReadObject(cutscenes);
            if (history && history != cutscenes) history->Release();
            gameParser.ReadGlobalsFromArchive(*arc);
            if (guildTable) guildTable->ReadFromArchive(*arc);
            oCSavegameFiles::CloseGameData(arc);
            // The saved time is set on the clock alone: setting the world
            // time would restart every routine and send the NPCs back to
            // their routine places, undoing where they stood and what they
            // held when the game was saved.
            if (gameClock) {
                gameClock->SetDay(day + hour / 24);
                gameClock->SetTime(hour, minute);
            }
        }
    }
    if (routineManager) routineManager->ResumeRoutinesAfterLoad();
    // (A session without a game script has no init functions to run.)
    if (gameParser.FindSymbolIndex("INIT_GLOBAL") > 0) RunInitScripts();
    statisticsLog.ReadStatisticsLog(current);
    if (!QueryCamera()) CreateDefaultCamera();
    if (oCWorld* gameWorld = AsGameWorld()) oSettleLoadedNpcs(*gameWorld);
    int day = 0, hour = 0, minute = 0;
    GetWorldTime(day, hour, minute);
    RunObjectRoutinesBetween(0, 0, hour, minute);
    HideLoadScreen();
    return true;
}
