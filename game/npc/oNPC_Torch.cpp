// oCNpc: torches. Using an unlit torch puts a burning one into the left
// hand and changes how the NPC holds its arm (an overlay by guild); using
// a torch while one burns puts it away. Animations that need the hand put
// the torch away and mark it to be lit again; the overlay change can wait
// until the NPC stands. The torch bits live in the NPC's active-info record.
#include "engine/world/zWorld.h"
#include "game/ai/oAIHuman.h"
#include "game/ai/oAIVobMove.h"
#include "game/items/oItem.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNPC_Internal.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"

const char* const oCNpc::kUnlitTorch = "ITLSTORCH";

namespace {

// Set while RestoreTorch runs: lighting the torch may lead back into it.
bool s_restoringTorch = false;

bool IsTorchItem(const zCVob* vob) {
    const oCItem* item = zDYNAMIC_CAST<oCItem>(const_cast<zCVob*>(vob));
    return item && item->TestFlags(oCItem::ITEM_TORCH);
}

bool IsBurningTorchItem(const zCVob* vob) {
    return zDYNAMIC_CAST<oCItem>(const_cast<zCVob*>(vob)) && vob->GetObjectName() == oCNpc::kBurningTorch;
}

oCWorld* GameWorld(const oCNpc& npc) {
    if (oCWorld* world = zDYNAMIC_CAST<oCWorld>(npc.GetHomeWorld())) return world;
    return ogame ? ogame->AsGameWorld() : nullptr;
}

// The torch and every object beneath it stay out of archives.
void KeepOutOfArchives(zCVob* vob) {
    vob->SetDontWriteIntoArchive(true);
    if (zCTree_Vob* node = vob->GetGlobalVobTreeNode())
        for (zCTree_Vob* child = node->GetFirstChild(); child; child = child->GetNextSibling())
            if (child->GetData()) KeepOutOfArchives(child->GetData());
}

}  // namespace

bool oCNpc::HasTorchInHand() const {
    zCVob* held = QueryLeftHandVob();
    if (!held) held = QueryRightHandVob();
    return IsTorchItem(held);
}

void oCNpc::ApplyTorchOverlay(bool on, bool atOnce) {
    TActiveInfo* info = UseActiveInfo();
    if (!info) return;
    info->bits = on ? (info->bits | TActiveInfo::TORCH) : (info->bits & ~TActiveInfo::TORCH);
    if (!atOnce) {
        info->bits |= TActiveInfo::PENDING;
        ProcessPendingTorchOverlay();
        return;
    }
    info->bits &= ~TActiveInfo::PENDING;
    const char* overlay = nullptr;
    if (QueryTrueGuild() >= 54) overlay = "ORC_TORCH.MDS";
    else if (QueryTrueGuild() <= 16) overlay = "HUMANS_TORCH.MDS";
    if (!overlay) return;
    if (on) ApplyOverlay(overlay);
    else RemoveOverlay(overlay);
}

void oCNpc::ProcessPendingTorchOverlay() {
    TActiveInfo* info = UseActiveInfo();
    if (!info || !GetVisual() || !anictrl) return;
    EnsureModel();
    if (!(info->bits & TActiveInfo::PENDING)) return;
    const bool standing = anictrl->IsAniIdActive(anictrl->GetStandAni()) ||
                          anictrl->IsAniIdActive(anictrl->FightModeStandAni(anictrl->QueryWeaponMode()));
    if (!standing) return;
    if (anictrl->IsAniIdActive(anictrl->FindAniByName("T_FOODHUGE_STAND_2_S0"))) return;
    ApplyTorchOverlay((info->bits & TActiveInfo::TORCH) != 0, true);
}

void oCNpc::RestoreTorch() {
    if (s_restoringTorch) return;
    s_restoringTorch = true;
    TActiveInfo* info = FindActiveInfo();
    if (info && (info->bits & TActiveInfo::RELIGHT)) {
        info->bits &= ~TActiveInfo::RELIGHT;
        oCItem* torch = nullptr;
        if (zCVob* right = QueryRightHandVob(); IsBurningTorchItem(right)) torch = zDYNAMIC_CAST<oCItem>(right);
        else torch = FindInventoryItemByName(kUnlitTorch, 1);
        if (torch) UseItem(torch);
    }
    ApplyTorchOverlay(IsBurningTorchItem(QueryLeftHandVob()), false);
    s_restoringTorch = false;
}

int oCNpc::UseTorch(oCItem* item) {
    if (!item || item->GetDisplayName() == kBurningTorch) return 1;
    if (HasTorchInHand()) {
        zCVob* left = QueryLeftHandVob();
        if (IsBurningTorchItem(left)) {
            left->AddReference();
            RemoveFromSlot("ZS_LEFTHAND", 0);
            StoreInInventory(static_cast<oCItem*>(left));
            left->Release();
            ApplyTorchOverlay(false, false);
        } else if (zCVob* right = QueryRightHandVob()) {
            right->AddReference();
            RemoveFromSlot("ZS_RIGHTHAND", 0);
            auto* rightItem = zDYNAMIC_CAST<oCItem>(right);
            PutInSlot("ZS_LEFTHAND", right, rightItem && inventory.IsIn(rightItem));
            right->Release();
            ApplyTorchOverlay(true, true);
        }
        return 1;
    }
    oCWorld* world = GameWorld(*this);
    if (!world) return 1;
    oCItem* piece = WithdrawFromInventory(item, 1);
    if (piece) {
        // The unlit piece leaves the game; the burning torch replaces it.
        piece->AddReference();
        world->DetachVob(piece);
        piece->Release();
    }
    auto* torch = zDYNAMIC_CAST<oCItem>(world->CreateVobFromInstance(oCWorld::kKindItem, kBurningTorch));
    if (!torch) return 1;
    PutInSlot("ZS_LEFTHAND", torch, false);
    KeepOutOfArchives(torch);
    ApplyTorchOverlay(true, true);
    // The burning torch carries its own AI from now on: let go of, it goes
    // out where it comes under water.
    if (oCAIVobMove* ai = torch->GetMoveAI()) ai->Init(torch, this, torch->GetWorldPos(), 0.0f, 0.0f, nullptr);
    torch->Release();
    return 1;
}
