// The session's key handler: the keys the player's AI does not read as held
// states. The status, log, map and inventory keys open the player's screens,
// the lock key switches the target lock, the number keys draw and put away
// weapons and select spells, and in test mode every other key goes to the
// developer keys. Key codes are the keyboard's scan codes (2 to 11 the
// number keys 1 to 0, 29 Left Ctrl, 56 Left Alt, 66 F8).
#include "engine/camera/zCCSPlayer.h"
#include "engine/foundation/zTimer.h"
#include "engine/ui/zInput.h"
#include "engine/ui/zView.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oAIHuman.h"
#include "game/items/oItem.h"
#include "game/items/oItemContainer.h"
#include "game/items/oMobContainer.h"
#include "game/magic/oSpellBook.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNPC_Internal.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"

bool oCGame::IsTargetLocked() { return oCNpc::IsTargetLockOn(); }
void oCGame::SetTargetLocked(bool on) { oCNpc::SetTargetLock(on); }

namespace {

// Logical keys this handler answers.
enum : int {
    kKeyInventory = 15,
    kKeyShowStatus = 20,
    kKeyShowLog = 21,
    kKeyShowMap = 22,
    kKeyLockTarget = 24,
};
// Scan codes.
enum : int {
    kCode1 = 2,
    kCode2 = 3,
    kCode3 = 4,
    kCode4 = 5,
    kCode0 = 11,
    kCodeLeftCtrl = 29,
    kCodeLeftAlt = 56,
    kCodeF8 = 66,
};

// Made anew for each key press around the current player; `ctrl` may be null. The key methods
// return 1 even when they do nothing, so a weapon key is not passed on to the developer keys.
class PlayerKeys {
public:
    explicit PlayerKeys(oCNpc& npc) : player(npc), ctrl(npc.QueryAniCtrl()) {}

    bool CanChangeWeapons() const { return player.MayUseWeaponKeys(); }
    // A player without an event manager counts as idle.
    bool Idle() {
        zCEventManager* events = player.GetEventManager(1);
        return !events || events->IsIdle(false);
    }
    void CloseSpellCircle() {
        if (oCSpellBook* book = player.QuerySpellBook()) book->StartClose(false);
    }
    void CloseInventory() {
        if (player.QueryInventory().IsOpen()) player.QueryInventory().Close();
    }
    // A chest the player has open is closed and left before a weapon comes out.
    void CloseContainer() {
        // The cast also gives null when the player uses no object or one that is not a container,
        // so both cases end here.
        auto* container = zDYNAMIC_CAST<oCMobContainer>(player.QueryInteractMob());
        if (!container) return;
        container->Close(&player);
        container->OnEndInteraction(&player);
    }
    // The message is created only if there is an event manager to take it. Changing weapons sends
    // two messages, and Remove has to go before Draw.
    void Send(oCMsgWeapon::TWeaponSubType type, int mode) {
        if (zCEventManager* events = player.GetEventManager(0))
            events->ReceiveMessage(new oCMsgWeapon(type, mode, 0), &player);
    }
    void Remove() { Send(oCMsgWeapon::EV_REMOVEWEAPON, oCNpc::NPC_WEAPON_NONE); }
    void Draw(int mode) { Send(oCMsgWeapon::EV_DRAWWEAPON, mode); }
    bool HasRangedWithMunition() {
        oCItem* weapon = player.QueryRangedWeapon();
        return weapon && player.HasAmmunitionFor(weapon);
    }

    // Bare hands draw, a melee weapon out is put away, and any other mode is put away before
    // drawing. The spell circle closes even if the key has no toggle to take.
    int MeleeKey(int code) {
        if (!CanChangeWeapons()) return 1;
        CloseSpellCircle();
        if (!zinput || !zinput->TakeKeyToggle(code)) return 1;
        CloseInventory();
        CloseContainer();
        const int mode = player.QueryFightMode();
        if (mode == oCNpc::NPC_WEAPON_NONE) {
            Draw(oCNpc::NPC_WEAPON_FIST);
        } else if (mode >= oCNpc::NPC_WEAPON_DAG && mode <= oCNpc::NPC_WEAPON_2HS) {
            Remove();
        } else {
            Remove();
            Draw(oCNpc::NPC_WEAPON_FIST);
        }
        return 1;
    }

    // Ammunition is checked before the current weapon is put away, so without any the player keeps
    // what is in hand. Drawing asks for the bow mode, while both bow and crossbow count as already
    // out.
    int RangedKey(int code) {
        if (!CanChangeWeapons()) return 1;
        if (!zinput || !zinput->TakeKeyToggle(code)) return 1;
        CloseSpellCircle();
        CloseInventory();
        CloseContainer();
        const int mode = player.QueryFightMode();
        if (mode == oCNpc::NPC_WEAPON_NONE) {
            if (HasRangedWithMunition()) Draw(oCNpc::NPC_WEAPON_BOW);
        } else if (mode == oCNpc::NPC_WEAPON_BOW || mode == oCNpc::NPC_WEAPON_CBOW) {
            Remove();
        } else if (HasRangedWithMunition()) {
            Remove();
            Draw(oCNpc::NPC_WEAPON_BOW);
        }
        return 1;
    }

    int MagicKey(int code) {
        if (!CanChangeWeapons() || !player.HasAnySpell()) return 1;
        if (!zinput || !zinput->TakeKeyToggle(code)) return 1;
        CloseInventory();
        CloseContainer();
        DrawMagic();
        // With magic already out, DrawMagic sends nothing and this puts it away, which makes the
        // key a switch.
        if (player.QueryFightMode() == oCNpc::NPC_WEAPON_MAG) Remove();
        return 1;
    }

    // Magic out: from nothing a draw, from another weapon remove and draw.
    void DrawMagic() {
        // Relies on the order of the weapon modes: those below NPC_WEAPON_MAG are put away first,
        // and magic itself or anything above it is left alone.
        const int mode = player.QueryFightMode();
        if (mode == oCNpc::NPC_WEAPON_NONE) {
            Draw(oCNpc::NPC_WEAPON_MAG);
        } else if (mode < oCNpc::NPC_WEAPON_MAG) {
            Remove();
            Draw(oCNpc::NPC_WEAPON_MAG);
        }
    }

    int SpellKey(int code) {
        if (!CanChangeWeapons()) return 1;
        int character = KeyToCharacter(code, 0, 0);
        // Places 0 after 9, so the keys 4 to 9 become 1 to 6 and 0 becomes 7.
        if (character == '0') character = '9' + 1;
        const int keyNumber = character - '3';
        if (player.QueryInventory().IsOpen()) return 1;
        CloseContainer();
        oCSpellBook* book = player.QuerySpellBook();
        // Pressing the key of the spell already in hand puts magic away. This is tested before the
        // swimming check below, so it also works in the water.
        if (player.QueryFightMode() == oCNpc::NPC_WEAPON_MAG && book && book->GetSelectedItem() &&
            book->GetKeyByItem(book->GetSelectedItem()) == keyNumber) {
            Remove();
            return 1;
        }
        if (!player.HasAnySpell() || (ctrl && ctrl->GetActionMode() == oCAniCtrl_Human::ANI_ACTION_SWIM)) return 1;
        const int position = book->GetPositionOfKey(keyNumber);
        // Positions count from 1 and 0 means the key has no spell; SetSelection counts from 0,
        // hence the minus one.
        if (position == 0) return 1;
        book->SetSelection(position - 1);
        if (oCItem* rune = book->GetSelectedItem()) {
            if (zCView* view = ogame ? ogame->GetGameView(oCGame::GAME_VIEW_SCREEN) : nullptr) {
                view->WriteTextCentered(rune->GetDisplayName());
                view->ShowTimedTextCentered(rune->GetDisplayName(), 1000.0f);
            }
        }
        // If the book is open or magic is already out, changing the selection is enough and no
        // draw is sent.
        if (!book->IsOpen() && player.QueryFightMode() < oCNpc::NPC_WEAPON_MAG) DrawMagic();
        return 1;
    }

private:
    oCNpc& player;
    oCAIHuman* ctrl;
};

}  // namespace

bool oCGame::IsGlobalCutsceneRunning() const {
    auto* player = world ? zDYNAMIC_CAST<zCCSPlayer>(world->GetCutscenePlayer()) : nullptr;
    return player && player->FindRunningGlobalCutscene();
}

// Returns 1 when the key was used and 0 when it was not, which includes every key while there is
// no player or a global cutscene runs. Logical keys come first, so a number key bound to one of
// them opens that screen and reaches the weapon keys only if its case breaks out.
int oCGame::HandleInput(int key) {
    oCNpc* player = GetHero();
    if (!player) return 0;
    if (IsGlobalCutsceneRunning()) return 0;
    PlayerKeys keys(*player);
    oCAIHuman* ctrl = player->QueryAniCtrl();

    // Step 1: the logical keys.
    switch (zinput ? zinput->GetLogicalKeyOfCode(key) : 0) {
    case kKeyLockTarget:
        // The key counts as used even when the control setting keeps the lock from changing.
        if (useTarvos1Controls == 0) SetTargetLocked(!IsTargetLocked());
        return 1;
    case kKeyShowStatus:
        keys.CloseInventory();
        player->OpenStatusScreen();
        return 1;
    case kKeyShowLog:
        keys.CloseInventory();
        player->OpenLogScreen();
        return 1;
    case kKeyShowMap: {
        const int bodyState = player->QueryBodyState();
        // The map opens only for a conscious, idle player who stands, uses no object and is not in
        // the water. Otherwise the key goes on to step 2.
        if (!player->IsInUnconsciousState() && !player->QueryInteractMob() && keys.Idle() && ctrl &&
            ctrl->IsStandPose() && bodyState != oCNpc::BS_SWIM && bodyState != oCNpc::BS_DIVE) {
            player->AbortActions();
            keys.CloseInventory();
            player->OpenMapScreen();
            return 1;
        }
        break;
    }
    case kKeyInventory:
        // Unconsciousness turns the key away only while time passes; in a frame of zero length the
        // checks below decide alone.
        if (ztimer.frameMillis != 0.0f && player->IsInUnconsciousState()) break;
        if (keys.Idle() && !player->QueryInteractMob()) {
            player->OpenInventory(0);
            if (ctrl) ctrl->EndLookAt();
        }
        return 1;
    default: break;
    }

    // Step 2: the key codes.
    if (key == kCode1) return keys.MeleeKey(key);
    if (key == kCode2) return keys.RangedKey(key);
    if (key == kCode3) return keys.MagicKey(key);
    // Codes 5 to 11, the keys 4 to 0; the three weapon keys were handled above.
    if (key >= kCode4 && key <= kCode0) return keys.SpellKey(key);
    // Takes all remaining keys in test mode, so the F8 combination below works only outside it.
    if (testMode) return HandleDeveloperKey(key);
    if (key == kCodeF8 && zinput && zinput->IsKeyDown(kCodeLeftAlt) && zinput->IsKeyDown(kCodeLeftCtrl)) {
        player->BeamToPosition(player->GetWorldPos());
        return 1;
    }
    return 0;
}
