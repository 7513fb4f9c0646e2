// The game manager's savegame entry: whether the menu and saving are
// allowed, writing and loading a slot, the quick-save keys; and the potion
// hot keys.
#include "engine/camera/zCCSPlayer.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zTexConvert.h"
#include "engine/ui/zInput.h"
#include "engine/ui/zMenu.h"
#include "engine/ui/zView.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oAIHuman.h"
#include "game/items/oDialogueManager.h"
#include "game/items/oItemContainer.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oGameManager.h"
#include "game/session/oSavegame.h"
#include "game/session/oSavegameSlot.h"
#include "game/session/oWorld.h"

#include <cstdlib>
#include <ctime>
#include <memory>

namespace {

constexpr int kKeyF5 = 63;
constexpr int kKeyF9 = 67;
// The logical keys of the hot keys.
constexpr int kLogicalKeyPotion = 28;
constexpr int kLogicalKeyHeal = 29;

// Body states (the index in bits 0..6 of the body state word).
enum : uint32_t {
    BS_FALL = 10,
    BS_SIT = 11,
    BS_LIE = 12,
    BS_INVENTORY = 13,
    BS_ITEMINTERACT = 14,
    BS_MOBINTERACT = 15,
    BS_MOBINTERACT_INTERRUPT = 16,
    BS_TAKEITEM = 17,
    BS_DROPITEM = 18,
    BS_PICKPOCKET = 20,
    BS_CASTING = 28,
};
constexpr uint32_t kBodyStateIndexMask = 0x7F;
// Controlled, transformed and the unnamed modifier above them.
constexpr uint32_t kNoSaveModifiers = 2048 | 4096 | 8192;

// The animations that take a dying or fainting character to the ground.
const char* const kLifelessTransitions[] = {
    "T_DEAD", "T_DEADB", "T_WOUNDED_2_DEAD", "T_WOUNDEDB_2_DEADB", "T_STAND_2_WOUNDED", "T_STAND_2_WOUNDEDB"};

// The player is told whether or not the message output is switched on.
void TellPlayer(const zSTRING& text) {
    zERR_WARNING("U: GAME: " + text);
    const int wasOn = zCView::IsMessageOutputOn();
    zCView::SetMessageOutput(1);
    zCView::WriteToMessageView(text);
    zCView::SetMessageOutput(wasOn);
}

}  // namespace

bool CGameManager::DecideMenuAllowed(const MenuConditions& c, bool& savingAllowed) {
    savingAllowed = false;
    const uint32_t state = c.bodyState & kBodyStateIndexMask;
    const bool menu = c.player && c.sessionWithCamera && !c.globalCutscene && state != BS_FALL &&
                      state != BS_INVENTORY && state != BS_PICKPOCKET && !c.partnerInTalkState &&
                      c.conversationFinished && !c.exchangeScreenOpen && !c.inventoryOpen;
    if (!menu) return false;
    switch (state) {
    case BS_SIT:
    case BS_LIE:
    case BS_ITEMINTERACT:
    case BS_MOBINTERACT:
    case BS_MOBINTERACT_INTERRUPT:
    case BS_TAKEITEM:
    case BS_DROPITEM:
    case BS_CASTING: return true;
    default: break;
    }
    savingAllowed = (c.bodyState & kNoSaveModifiers) == 0 && !c.lifelessTransition && !c.lifeless;
    return true;
}

// The dying or fainting player whose model still plays the fall to the
// ground.
static bool InLifelessTransition(oCNpc& player) {
    if (!player.IsLifeless() && !player.IsInUnconsciousState()) return false;
    oCAIHuman* ctrl = player.QueryAniCtrl();
    if (!ctrl) return false;
    for (const char* name : kLifelessTransitions)
        if (ctrl->IsActiveByName(name)) return true;
    return false;
}

CGameManager::MenuConditions CGameManager::QueryMenuConditions() const {
    MenuConditions c;
    oCNpc* player = oCGame::GetHero();
    c.player = player != nullptr;
    c.sessionWithCamera = session && session->QueryCamera();
    if (!player || !session) return c;
    c.globalCutscene = session->IsGlobalCutsceneRunning();
    c.bodyState = player->QueryBodyStateWord();
    if (oCNpc* partner = player->GetTalkPartner()) {
        const int talk = session->GetGameParser().FindSymbolIndex("ZS_TALK");
        c.partnerInTalkState = talk >= 0 && partner->GetRunningStateFunc() == talk;
    }
    if (oCDialogueManager* dialogue = session->GetDialogueManager()) c.conversationFinished = dialogue->HasFinished();
    c.exchangeScreenOpen = oCNpc::IsExchangeRunning() || player->QueryExchangePartner() != nullptr;
    c.inventoryOpen = player->QueryInventory().IsOpen();
    c.lifelessTransition = InLifelessTransition(*player);
    c.lifeless = player->IsLifeless();
    // Any other item screen (a chest's, a trader's, a plundered body's)
    // beside the player's own inventory.
    for (const oCItemContainer* screen : oCItemContainer::GetOpenList())
        if (screen && screen != &player->QueryInventory()) c.exchangeScreenOpen = true;
    return c;
}

bool CGameManager::IsMenuAllowed(bool& savingAllowed) {
    return DecideMenuAllowed(QueryMenuConditions(), savingAllowed);
}

bool CGameManager::WriteSavegame(int slot) {
    if (slot < 0 || !session || !savegameManager) return false;
    oCSavegameInfo* old = savegameManager->GetSlotInfo(slot);
    if (!old) return false;

    // The new description; the slot's record changes only when the save
    // succeeded.
    auto* record = new oCSavegameInfo(slot);
    record->CopyDescriptionFrom(*old);
    // A save without a title is named after the world the slot held. The
    // empty slot's marks count as no title: kept, they would make the
    // written slot look empty.
    if (record->title.empty() || record->title == "---" || record->title == "???")
        record->title = "... " + old->worldName;
    const std::time_t now = std::time(nullptr);
    playTime += static_cast<int32_t>(std::llabs(static_cast<long long>(now - playTimeStamp)));
    playTimeStamp = now;
    record->playTimeSeconds = playTime;
    int day = 0, hour = 0, minute = 0;
    session->GetWorldTime(day, hour, minute);
    record->timeDay = day;
    record->timeHour = hour;
    record->timeMin = minute;
    if (const oCWorld* world = session->AsGameWorld()) record->worldName = world->GetWorldName();

    // The thumbnail: the frame as the player sees it.
    std::unique_ptr<zCTexConGeneric> picture(zrenderer ? zrenderer->NewTextureConverter() : nullptr);
    if (picture) {
        session->DrawFrame();
        if (!zrenderer->Vid_GetFrontBufferCopy(*picture)) picture.reset();
    }

    oCSavegameSlotWriter writer(*savegameManager, slot);
    bool ok = writer.Begin() && session->WriteSavegameContent(writer, true);
    if (ok && picture) writer.WriteThumbnail(*record, picture.get());
    ok = writer.Commit(record) && ok;
    record->Release();
    if (!ok) {
        // The typed title went into the slot's record: it is read again from
        // the slot, which is unchanged.
        savegameManager->Reinit();
        TellPlayer("The game could not be saved. The savegame in this slot is unchanged.");
    }
    return ok;
}

bool CGameManager::LoadSavegame(int slot) {
    if (slot < 0 || !session || !savegameManager) return false;
    oCSavegameInfo* record = savegameManager->GetSlotInfo(slot);
    if (!record || record->IsIncompatible() || !record->IsValid()) return false;
    // Before a game runs, or after one ended, the player is in the main menu,
    // where the game's message lines are not drawn: he reads a notice there.
    const bool inMainMenu = !session->QueryCamera() || exitSession;
    // The savegame is checked before the running game is let go.
    oCSavegameSlotCheck check;
    if (!check.Run(*savegameManager, slot)) {
        const zSTRING text = "The savegame cannot be loaded: " + check.Problem() + ".";
        TellPlayer(text);
        if (inMainMenu) zCMenu::ShowNotice(text);
        return false;
    }
    exitSession = 0;
    GameSessionReset();
    const bool ok = session->ReadCheckedSavegameSlot(slot, true, check);
    if (!ok && (inMainMenu || !oCGame::GetHero())) zCMenu::ShowNotice(session->GetLoadProblem());
    if (!ok && !oCGame::GetHero()) {
        // The game is gone with the damaged savegame: back to the main menu.
        ExitSession();
        return false;
    }
    // A failed load before left the session paused for the main menu.
    if (ok && session->IsPaused()) session->ResumeGame();
    playTime = record->playTimeSeconds;
    playTimeStamp = std::time(nullptr);
    return ok;
}

CGameManager::QuickKeyAction CGameManager::DecideQuickKey(int key, bool keysEnabled, bool newPress, bool controlHeld,
                                                          bool testMode, bool worldLoaded, bool savingAllowed) {
    if ((key != kKeyF5 && key != kKeyF9) || !keysEnabled || !newPress || controlHeld != testMode) return QUICK_NONE;
    if (key == kKeyF9) return QUICK_LOAD;
    return worldLoaded && savingAllowed ? QUICK_SAVE : QUICK_NONE;
}

bool CGameManager::HandleQuickSaveKey(int key) {
    if ((key != kKeyF5 && key != kKeyF9) || !session || !zinput || !zoptions) return false;
    const bool enabled = zoptions->GetBool("GAME", "useQuickSaveKeys", false);
    const bool newPress = enabled && zinput->TakeKeyToggle(key) != 0;
    bool savingAllowed = false;
    if (key == kKeyF5 && newPress) IsMenuAllowed(savingAllowed);
    switch (DecideQuickKey(key, enabled, newPress, zinput->IsKeyDown(KEY_LCTRL) != 0, session->IsInTestMode(),
                           session->QueryCamera() != nullptr, savingAllowed)) {
    case QUICK_SAVE: WriteSavegame(oCSavegameManager::kQuickSaveSlot); return true;
    // Quick load takes the key also when the slot holds nothing to load.
    case QUICK_LOAD: LoadSavegame(oCSavegameManager::kQuickSaveSlot); return true;
    default: return false;
    }
}

bool CGameManager::HandlePotionKey(int key) {
    if (!session || !zinput || !zoptions) return false;
    const int logical = zinput->GetLogicalKeyOfCode(key);
    const char* function = logical == kLogicalKeyPotion ? "PLAYER_HOTKEY_LAME_POTION"
                           : logical == kLogicalKeyHeal ? "PLAYER_HOTKEY_LAME_HEAL"
                                                        : nullptr;
    if (!function || !zoptions->GetBool("GAME", "usePotionKeys", true)) return false;
    if (!zinput->TakeKeyToggle(key) || !session->QueryCamera() || session->IsInTestMode()) return false;
    oCNpc* player = oCGame::GetHero();
    if (!player) return false;
    // Without the script function the key does nothing.
    const int index = session->GetGameParser().FindSymbolIndex(function);
    if (index >= 1)
        player->GetEventManager()->ReceiveMessage(new oCMsgManipulate(oCMsgManipulate::EV_CALLSCRIPT, index), player);
    return true;
}
