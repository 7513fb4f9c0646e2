// oCNpc: the model (description, rebuild, overlays, body and head), the body
// slots with the inventory hooks, insertion into and removal from the world,
// the hero take-over and the placement at named places.
#include "engine/camera/zAICamera.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/frame/zPlayerInfo.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zMorphMesh.h"
#include "engine/spatial/zCollObjectCharacter.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zWaynet.h"
#include "game/ai/oAIHuman.h"
#include "game/items/oItem.h"
#include "game/npc/oCollObjectCharacter.h"
#include "game/npc/oFocus.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oSpawn.h"
#include "game/session/oWorld.h"

#include <algorithm>
#include <memory>

namespace {

// A null visual and a visual of some other class both give null, so callers need a single test.
zCModel* AsModel(zCVisual* visual) { return visual ? zDYNAMIC_CAST<zCModel>(visual) : nullptr; }

// The vob's own world comes first. The running game's world stands in when the vob is in no world,
// or in one that is no oCWorld; without a game the result is null.
oCWorld* GameWorldOf(const zCVob* vob) {
    if (zCWorld* home = vob->GetHomeWorld())
        if (oCWorld* world = zDYNAMIC_CAST<oCWorld>(home)) return world;
    return ogame ? ogame->AsGameWorld() : nullptr;
}

// Runs f with static and dynamic collision detection of the vob off.
template <class F>
void WithoutCollision(zCVob* vob, F&& f) {
    // Both switches end up on after f, whatever they were before the call.
    vob->SetCollDetStat(false);
    vob->SetCollDetDyn(false);
    f();
    vob->SetCollDetStat(true);
    vob->SetCollDetDyn(true);
}

}  // namespace

// The name is built on the first call and then shared, so callers may keep the reference.
const zSTRING& oCNpc::HeadNodeName() {
    static const zSTRING name = zSTRING("BIP01") + " HEAD";
    return name;
}

// ---- the model -------------------------------------------------------------------------------------

void oCNpc::SetVisual(zCVisual* newVisual) {
    // The collision kind is chosen after the base class has taken the visual, so a collision
    // object made later is of the character kind.
    oCVob::SetVisual(newVisual);
    SelectCollObjectKind(&oCCollObjectCharacter::kind);
}

// A non-empty name is remembered in upper case, and EnsureModel and DoRebuildModel build from it
// later. An empty name still reaches the base class but leaves the remembered one alone, so the
// model can come back.
void oCNpc::SetVisual(const zSTRING& visualFileName) {
    if (!visualFileName.empty()) {
        visualName = visualFileName;
        visualName.MakeUpperCase();
    }
    oCVob::SetVisual(visualFileName);
}

// Returns the present model or tries to build one first. The result is still null when there is no
// visual name, or while a shrink operation is running, so callers must test it.
zCModel* oCNpc::FetchModel() {
    if (zCModel* model = AsModel(GetVisual())) return model;
    EnsureModel();
    return AsModel(GetVisual());
}

void oCNpc::EnsureModel() {
    // The flag stops a build from starting inside another shrink operation, and without a name
    // there is nothing to build from.
    if (s_inShrinkOperation || visualName.empty()) return;
    // This has to be read before UseShrinkEntry, which makes the entry and would hide whether it
    // was there.
    const bool listed = HasShrinkEntry();
    UseShrinkEntry();  // a new entry rebuilds the model
    if (!listed || AsModel(GetVisual())) return;
    // An entry that outlived its model (a visual set from elsewhere).
    s_inShrinkOperation = true;
    // The flag is set around this call because DoRebuildModel reaches EnsureModel again through
    // UpdateBodyVisual.
    RebuildModel();
    s_inShrinkOperation = false;
}

void oCNpc::RebuildModel() {
    // With both a visual and a controller there is nothing to do; if either is lacking, the whole
    // build runs. The second flag turns away a nested call made while DoRebuildModel is at work.
    if ((GetVisual() && anictrl) || s_rebuildingModel) return;
    s_rebuildingModel = true;
    DoRebuildModel();
    s_rebuildingModel = false;
}

void oCNpc::DoRebuildModel() {
    // The visual must be there before the steps below, since body meshes, overlays, scale and slot
    // visuals are all put on the model it brings.
    SetVisual(visualName);
    if (GetVisual()) {
        UpdateBodyVisual();
    } else {
        zERR_FAULT(zSTRING("NPC ") + GetObjectName() + " [ " + GetName(0) + " ] has invalid visual name [ " +
                   visualName + " ].");
        // This also replaces the remembered visualName, so later rebuilds start from the default
        // visual and do not fail on the bad name again.
        SetVisual(zSTRING(kDefaultVisual));
        // The scale belonged to the visual that failed to load, so the default one is shown at its
        // natural size.
        modelScale = zVECTOR3(1, 1, 1);
        if (!GetVisual()) {
            zERR_FATAL("Whoops. Default Visual not found.");
            return;
        }
    }
    if (zCModel* model = AsModel(GetVisual())) {
        // Drawn only as far as the spawner keeps NPCs, fading out over the
        // last five metres.
        const float range = oCNpcSpawner::GetInsertRange();
        // With a range of 4500, for example, the fade begins at 4000 and ends at 4500.
        model->SetLodFarDistance(range);
        model->SetLodNearFadeOutDistance(range - 500.0f);
        // The last applied overlay first; a refused one leaves the list.
        for (size_t i = overlays.size(); i-- > 0;) {
            if (model->AddOverlayByName(overlays[i])) continue;
            // The last entry fills the gap. As the loop runs downwards, that entry has already
            // been handled: if B in A, B, C is refused, C moves to index 1 and the loop goes on
            // with A. The order of the list is not kept.
            overlays[i] = overlays.back();
            overlays.pop_back();
        }
        model->SetModelScale(modelScale);
        model->fatness = modelFatness;
        if (QueryFightMode() == NPC_WEAPON_FIST)
            if (zCModelNodeState* hand = model->FindNodeByName("ZS_RIGHTHAND"))
                model->AttachVisualToNode(hand, nullptr);
        // This follows the emptying of the right hand above, so a vob that is still in that slot
        // gets its visual back.
        AttachSlotVisuals(model);
    }
    // A controller that outlived the old model is attached again to the NPC. Otherwise
    // EnsureHumanAI has to provide one, as the stand animation below needs it.
    if (anictrl) anictrl->AttachNpc(this);
    else EnsureHumanAI();
    anictrl->PlaceInStandAni();
    // A fresh collision object follows the new model on the next move.
    if (!IsInMovementPhase()) ReplaceCollObject(nullptr);
    // Every built model is listed in the shrink cache from now on.
    UseShrinkEntry();
}

// Puts the visuals of the slot contents back on the nodes of a newly built model. The slots keep
// their vobs while the model is gone, so nothing has to be equipped again.
void oCNpc::AttachSlotVisuals(zCModel* model) {
    for (oCNpcSlot* slot : bodySlots) {
        // The torso is left out because UpdateBodyVisual shows worn armour by changing the body
        // mesh, not by hanging a visual on a node.
        if (!slot->vob || slot->name == "ZS_TORSO") continue;
        zCModelNodeState* node = model->FindNodeByName(slot->name);
        if (!node) continue;
        // An item may not have loaded its visual yet, so it is asked to before the visual is
        // fetched.
        if (oCItem* item = zDYNAMIC_CAST<oCItem>(slot->vob)) item->EnsureVisual();
        model->AttachVisualToNode(node, slot->vob->GetVisual());
    }
}

// Gives up the model, the controller and the collision object but keeps visualName, overlays,
// scale and fatness. DoRebuildModel makes the same model from these when it is next needed.
void oCNpc::ShrinkModel() {
    if (!ogame) return;
    // The base class is called directly, so the choice of collision kind in oCNpc::SetVisual is
    // not run for a null visual.
    oCVob::SetVisual(static_cast<zCVisual*>(nullptr));
    overlays.shrink_to_fit();
    if (anictrl) anictrl->BindVob(this);
    ReleaseHumanAI();
    ReplaceCollObject(nullptr);
}

// Returns 1 when the overlay is listed afterwards, also if it was there before, and 0 when the
// model refuses it. Without a visual the name is just noted, and DoRebuildModel applies it later.
int oCNpc::ApplyOverlay(const zSTRING& fileName) {
    zSTRING name = fileName;
    // The list holds upper-case names, so the same overlay written in another case is found as a
    // duplicate.
    name.MakeUpperCase();
    if (std::find(overlays.begin(), overlays.end(), name) != overlays.end()) return 1;
    if (GetVisual()) {
        zCModel* model = FetchModel();
        if (!model || !AddOverlayToModel(*model, name)) return 0;
    }
    overlays.push_back(name);
    return 1;
}

// Loaded prototypes are kept by name and used again for later requests. A failed load is not kept,
// so the next request tries the file again.
int oCNpc::AddOverlayToModel(zCModel& model, const zSTRING& name) {
    zCModelPrototype* proto = nullptr;
    if (auto it = s_overlayProtos.find(name); it != s_overlayProtos.end()) {
        proto = it->second;
    } else {
        proto = zCModelPrototype::LoadByName(name, model.GetModelProto());
        if (!proto) return 0;
        s_overlayProtos[name] = proto;
    }
    return model.AddOverlay(proto) ? 1 : 0;
}

// Takes the name off the list even when no model exists, so a later rebuild will not bring the
// overlay back. The last entry fills the gap, which changes the order of the list.
void oCNpc::RemoveOverlay(const zSTRING& fileName) {
    zSTRING name = fileName;
    name.MakeUpperCase();
    auto it = std::find(overlays.begin(), overlays.end(), name);
    if (it == overlays.end()) return;
    *it = overlays.back();
    overlays.pop_back();
    if (!GetVisual()) return;
    if (zCModel* model = FetchModel()) model->RemoveOverlayByName(name);
}

// The value is stored first and passed on if there is a visual. For a shrunk NPC it waits for
// DoRebuildModel, so setting a scale does not force a model to be built.
void oCNpc::AssignModelScale(const zVECTOR3& scale) {
    modelScale = scale;
    if (!GetVisual()) return;
    if (zCModel* model = FetchModel()) model->SetModelScale(scale);
}

void oCNpc::AssignFatness(float fatness) {
    modelFatness = fatness;
    if (!GetVisual()) return;
    if (zCModel* model = FetchModel()) model->fatness = fatness;
}

// Builds the overlay name from the visual name without its extension: HUMANS.MDS with the suffix
// _wounded gives HUMANS_wounded.mds. A name without a dot is used whole. The name is filled in
// even when the result is false.
bool oCNpc::HasOverlayFile(const zSTRING& suffix, zSTRING& name) const {
    const size_t dot = visualName.find('.');
    name = zSTRING(visualName.substr(0, dot)) + suffix + ".mds";
    if (!zoptions) return false;
    std::unique_ptr<zFILE> file(zNewFileObject(name));
    // SearchFile reports success as 0. The search starts at the animation directory.
    return file && file->SearchFile(name, zoptions->GetDirectoryText(DIR_ANIMS), true) == 0;
}

// Brings the wounded overlay and its flag into line with the hitpoints, so it has to be called
// after they change. An NPC at 0 keeps whatever it has.
void oCNpc::UpdateWoundedState() {
    if (GetHitpoints() < 1) return;
    zSTRING name;
    // A player counts as wounded at 1 or 2 hitpoints, and not while the water state is above 1.
    // Rising to 3 or going into deeper water leads to the branch that takes the overlay off.
    if (IsAnyPlayer() && GetHitpoints() <= 2 && (!anictrl || anictrl->GetWaterState() <= 1)) {
        if (IsWounded() || !HasOverlayFile("_wounded", name)) return;
        ApplyOverlay(name);
        // The controller works with animation IDs it has read before, so it reads them again once
        // the overlay has changed the model's animations.
        if (anictrl) anictrl->ReadAniIDs();
        stateFlags |= STATE_WOUNDED;
    } else if (IsWounded() && HasOverlayFile("_wounded", name)) {
        RemoveOverlay(name);
        if (anictrl) anictrl->ReadAniIDs();
        stateFlags &= ~STATE_WOUNDED;
    }
}

// ---- body and head -----------------------------------------------------------------------------------

void oCNpc::SetVisualBody(const zSTRING& bodyMesh, int bodyTex, int skinColor, const zSTRING& headMesh, int headTex,
                          int teethTex, int armorInstance) {
    bodyMeshName = bodyMesh;
    // The body texture shares stateFlags with other states. The old field is cleared and the new
    // value masked, so a number too large for the field cannot spill into neighbouring bits.
    stateFlags = (stateFlags & ~STATE_BODYTEX_MASK) |
                 ((static_cast<uint32_t>(bodyTex) << STATE_BODYTEX_SHIFT) & STATE_BODYTEX_MASK);
    bodySkin = static_cast<int16_t>(skinColor);
    headMeshName = headMesh;
    headMeshName.MakeUpperCase();
    headTexture = static_cast<int16_t>(headTex);
    teethTexture = static_cast<int16_t>(teethTex);
    // A savegame being loaded brings the worn armour with the inventory.
    if (ogame && !ogame->IsLoadingSavegameState() && armorInstance > 0) {
        oCWorld* world = ogame->AsGameWorld();
        // CreateVob hands over a reference, and both ways out of this block give it back with
        // Release.
        zCVob* made = world ? world->CreateVob(oCWorld::kKindItem, armorInstance) : nullptr;
        if (oCItem* armor = made ? zDYNAMIC_CAST<oCItem>(made) : nullptr;
            armor && armor->GetWear() == oCItem::WEAR_TORSO) {
            // The armour goes into the inventory before it is equipped, and this path returns
            // without the update at the end of the method.
            StoreInInventory(armor);
            EquipItem(armor);
            armor->Release();
            return;
        }
        // The instance gave something other than torso armour; it is dropped and the plain body is
        // shown.
        if (made) made->Release();
    }
    // A shrunk NPC just keeps the new values, and the rebuild calls UpdateBodyVisual itself.
    if (GetVisual()) UpdateBodyVisual();
}

// Dresses the model from the stored body values and the torso slot, then measures its height. It
// has to run again whenever either of them changes.
void oCNpc::UpdateBodyVisual() {
    EnsureModel();
    zCModel* model = AsModel(GetVisual());
    if (!model) return;
    zSTRING mesh = bodyMeshName;
    int armorTex = 0;
    // Worn armour replaces the body mesh as a whole and brings its own texture number; the body's
    // texture and skin are still set on it below.
    if (oCItem* armor = zDYNAMIC_CAST<oCItem>(QueryInSlot("ZS_TORSO"))) {
        mesh = armor->GetVisualChangeName();
        armorTex = armor->GetVisualSkin();
    }
    // Without a mesh name the present body stays as it is, but the head is still updated.
    if (!mesh.empty()) {
        // The old meshes go first, or the former body would stay on the model together with the
        // new one.
        model->RemoveAllMeshLibs();
        model->ApplyMeshLib(mesh);
        model->SetMeshLibTexAniFrame(mesh, 0, QueryBodyTexVar(), "BODY");
        model->SetMeshLibTexAniFrame(mesh, 1, bodySkin, "BODY");
        model->SetMeshLibTexAniFrame(mesh, 0, armorTex, "ARMOR");
    }
    UpdateHeadVisual();
    SetShowVisual(true);
    modelHeight = kDefaultModelHeight;
    if (const zCModelPrototype* proto = model->GetModelProto()) {
        // The height runs from the root node to the top of the prototype's box: a top of 100 and a
        // root at 10 give 90. A result of zero or less leaves the default in place.
        const float height = proto->bbox3D.maxs.y - proto->rootNodeTrans.y;
        if (height > 0.0f) modelHeight = height;
    }
}

void oCNpc::UpdateHeadVisual() {
    zCModel* model = AsModel(GetVisual());
    if (!model || headMeshName.empty()) return;
    zCModelNodeState* head = model->FindNodeByName(HeadNodeName());
    if (!head) return;
    // CreateByName hands over a reference. It is held until the textures are set and given back at
    // the end. If no morph mesh can be made, the old head stays.
    zCMorphMesh* morph = zCMorphMesh::CreateByName(headMeshName);
    if (!morph) return;
    model->AttachVisualToNode(head, morph);
    morph->SetTextureVar(0, headTexture, "HEAD");
    // The head takes the same skin number as the body, so the two match.
    morph->SetTextureVar(1, bodySkin, "HEAD");
    morph->SetTextureVar(0, teethTexture, "TEETH");
    morph->Release();
}

namespace {

// A model without a head node, a node without a visual and a head that is no morph mesh all give
// null.
zCMorphMesh* HeadMorphOf(zCModel* model) {
    zCModelNodeState* head = model ? model->FindNodeByName(oCNpc::HeadNodeName()) : nullptr;
    return head && head->visual ? zDYNAMIC_CAST<zCMorphMesh>(head->visual) : nullptr;
}

}  // namespace

// FetchModel may build the model for this, so playing a face animation can bring a shrunk NPC back
// to full size.
int oCNpc::RunHeadMorph(const zSTRING& name, float intensity, float holdTime) {
    zCMorphMesh* morph = HeadMorphOf(FetchModel());
    if (!morph) return 0;
    morph->PlayAniByName(name, intensity, holdTime);
    return 1;
}

int oCNpc::HaltHeadMorph(const zSTRING& name) {
    // An NPC with neither a visual nor a name to build one from has nothing playing, which counts
    // as success.
    if (!GetVisual() && visualName.empty()) return 1;
    zCMorphMesh* morph = HeadMorphOf(FetchModel());
    if (!morph) return 0;
    morph->StopAni(name);
    return 1;
}

// Hands the progress and the state of health of this NPC to the one it turns into. Hitpoints go
// over as a share of the maximum, because the two may have different maxima.
void oCNpc::CopyStateToTransformation(oCNpc* target) {
    if (!target) return;
    target->AssignLevel(QueryLevel());
    target->AssignLP(QueryLP());
    target->AssignXP(QueryXP());
    target->AssignXPNext(QueryXPNext());
    target->UpdateWoundedState();
    // A source without maximum hitpoints gives no share; the target keeps its own.
    if (const int max = QueryAttribute(ATR_HITPOINTS_MAX); max > 0) {
        // With 30 of 120 the share is 0.25, so a target with a maximum of 200 gets 50. The cast
        // cuts off any fraction.
        const float share = float(GetHitpoints()) / float(max);
        target->AssignAttribute(ATR_HITPOINTS,
                                static_cast<int>(share * float(target->QueryAttribute(ATR_HITPOINTS_MAX))));
    }
    // The hitpoints have just changed, so the wounded state is worked out again from the new
    // value.
    target->UpdateWoundedState();
    zCModel* own = FetchModel();
    zCModel* other = target->FetchModel();
    if (own && other) other->speedFactor = own->speedFactor;
}

// ---- body slots and inventory ---------------------------------------------------------------------------

oCNpcSlot* oCNpc::QuerySlot(const zSTRING& name) const {
    for (oCNpcSlot* slot : bodySlots)
        if (slot->name == name) return slot;
    return nullptr;
}

// A missing slot and an empty one both give null; use QuerySlot to tell them apart.
zCVob* oCNpc::QueryInSlot(const zSTRING& name) const {
    const oCNpcSlot* slot = QuerySlot(name);
    return slot ? slot->vob : nullptr;
}

void oCNpc::RemoveFromSlot(const zSTRING& slotName) {
    oCNpcSlot* slot = QuerySlot(slotName);
    if (!slot || !slot->vob) return;
    zCVob* vob = slot->vob;
    // The slot may hold the last reference. This one keeps the vob alive until the item has been
    // put away, and the Release at the end balances it.
    vob->AddReference();
    if (zCModel* model = AsModel(GetVisual()))
        if (zCModelNodeState* node = model->FindNodeByName(slotName)) model->AttachVisualToNode(node, nullptr);
    slot->SetVob(nullptr);
    if (oCItem* item = zDYNAMIC_CAST<oCItem>(vob)) {
        // The item has left the slot by now, so its flag is cleared before the inventory methods
        // handle it.
        item->RemoveFlags(oCItem::ITEM_INSLOT);
        // An active item is unequipped and then toggled back to equipped, so it is worn again and
        // not in the hand. Other items go to the inventory, and a vob that is no item just leaves
        // the slot.
        if (item->TestFlags(oCItem::ITEM_ACTIVE)) {
            // Back to where the item is carried.
            UnequipItem(item);
            ToggleEquipped(item);
        } else {
            StoreInInventory(item);
        }
    }
    vob->Release();
}

// ---- world presence ----------------------------------------------------------------------------------------

void oCNpc::AbortActions() {
    // Queued messages go first, so that none of them starts a new action after the current one has
    // been ended.
    if (zCEventManager* events = GetEventManager(1)) events->FlushMessages();
    // A running hit is the controller's current action too.
    if (anictrl) anictrl->EndHit();
    StopWalkingAndTurning();
    // Nothing is steered to any more: a vob the trace followed may go.
    rbt.targetVob = nullptr;
    rbt.targetPos = zVECTOR3(0, 0, 0);
}

// Walking, swimming and diving go back to the stand; other actions are left to run. Turning ends
// in every case where there is a controller.
void oCNpc::StopWalkingAndTurning() {
    if (anictrl) {
        const int action = anictrl->GetActionMode();
        if (anictrl->IsInWalkLoop() || action == oCAniCtrl_Human::ANI_ACTION_SWIM ||
            action == oCAniCtrl_Human::ANI_ACTION_DIVE)
            anictrl->ReturnToStand();
        anictrl->EndTurning();
    }
}

// Brings the NPC into play at a position: into the world, awake, armed, in the right animation and
// with its routine running. The order matters, since the later steps use the model and the
// controller made by the earlier ones.
void oCNpc::Activate(const zVECTOR3& position) {
    oCWorld* world = GameWorldOf(this);
    if (!GetHomeWorld() && world) world->EnableVob(this);
    if (!AsModel(GetVisual())) EnsureModel();
    BreakOffActivities(false, false);
    WithoutCollision(this, [&] {
        // SearchNpcPos works on a copy, so the NPC may end up at a place other than the one asked
        // for.
        zVECTOR3 place = position;
        SearchNpcPos(place);
        SetWorldPos(place);
    });
    PutToSleep(false);
    if (zCCollisionObject* coll = GetCollObject(); coll && coll->Kind() == &zCCollObjectCharacter::kind)
        static_cast<zCCollObjectCharacter*>(coll)->InvalidateSpatialState(true);
    EnsureHumanAI();

    // Players, the dead and an NPC that carries a vob keep their hands as they are.
    if (!IsAnyPlayer() && GetHitpoints() > 0 && !carryVob) {
        if (!IsCreatureGuild()) {
            // Emptying the hands through RemoveFromSlot puts drawn weapons back where they are
            // carried, so EquipBestWeapon below can choose among them.
            AssignFightMode(NPC_WEAPON_NONE);
            RemoveFromSlot("ZS_RIGHTHAND");
            RemoveFromSlot("ZS_LEFTHAND");
        }
        const bool rightFree = !zDYNAMIC_CAST<oCVob>(QueryInSlot("ZS_RIGHTHAND"));
        const bool leftFree = !zDYNAMIC_CAST<oCVob>(QueryInSlot("ZS_LEFTHAND"));
        if (rightFree && leftFree) {
            EquipBestWeapon(static_cast<int>(oCItem::ITEM_MELEE));
            EquipBestWeapon(static_cast<int>(oCItem::ITEM_RANGED));
        }
    }

    if (zCModel* model = AsModel(GetVisual())) {
        // Old animations are stopped first, so the pose chosen below does not mix with what ran
        // before.
        model->StopAnisInLayers(1, 256);
        if (GetHitpoints() > 0) {
            const int mode = QueryFightMode();
            // The scripts read the fight mode from the instance data, so it is written there as
            // well.
            scriptBlock.SetInt(OFS_FIGHTMODE, mode);
            if (mode != NPC_WEAPON_NONE) anictrl->SelectWeaponAnis(mode);
            anictrl->SelectWalkMode(oCAniCtrl_Human::ANI_WALKMODE_RUN);
            anictrl->PlaceInStandAni();
        } else {
            // A dead NPC is shown lying at once, without playing its fall again.
            model->PlayAniByName("S_DEAD");
        }
    }
    BreakOffActivities(false, false);
    // This comes before the routine starts, as it flushes the message queue and would take the
    // routine's first messages with it.
    AbortActions();
    // A cutscene that holds the NPC keeps it: the routine waits for its end.
    state.EnterRoutineState(false);
    if (ogame) {
        zCScriptParser& parser = ogame->GetGameParser();
        // SELF must point to this NPC before the script function runs, or it would work on
        // whichever NPC was bound last.
        parser.BindInstance("SELF", &scriptBlock);
        parser.CallScriptFunctionByName(kRefreshAtInsert);
    }
}

// Takes the NPC out of the world and puts it to sleep. Players stop early: their vob list is
// cleared, but they stay in the world.
void oCNpc::Deactivate() {
    ClearVobList();
    if (GetHomeWorld() && !visualName.empty() && !AsModel(GetVisual())) EnsureModel();
    if (IsAnyPlayer()) return;
    ReleaseEffects();
    // Activities are broken off while the NPC is still in its world, before DisableVob takes it
    // out.
    BreakOffActivities(false, false);
    if (GetHomeWorld())
        if (oCWorld* world = GameWorldOf(this)) world->DisableVob(this);
    AssignFocusVob(nullptr);
    ClearVobList();
    vobList.shrink_to_fit();
    PutToSleep(true);
    state.EndTalkAndCutscene();
}

// ---- hero take-over and placement -------------------------------------------------------------------------

namespace {

// The camera follows the NPC alone in its normal mode, told that the NPC
// was put there directly. A camera that has loaded no mode yet (its camera
// script is read on first use) gets its mode from the hero's AI in the
// next frame.
void RetargetCamera(zCAICamera& camera, oCNpc* npc) {
    camera.ClearTargetList();
    camera.SetTarget(npc);
    if (!camera.GetCurrentModeName().IsEmpty()) camera.SwitchMode("CAMMODNORMAL");
    camera.NotifyEvent(0x8000);
}

}  // namespace

void oCNpc::TakeOverAsHero() {
    if (!oCFocusMode::GetCurrent()) oCFocusMode::InitFocusModes();
    // The former hero is looked up before oplayer changes further down. It drops its vob list and
    // focus, which it no longer needs.
    if (oCNpc* old = oCGame::GetHero()) {
        old->ClearVobList();
        old->vobList.shrink_to_fit();
        old->AssignFocusVob(nullptr);
    }
    ClearVobList();
    vobList.shrink_to_fit();
    AssignFocusVob(nullptr);

    if (zCPlayerInfo* info = zCPlayerInfo::GetLocalPlayer()) info->SetPlayerVob(this);
    oplayer = this;
    if (ogame) ogame->GetGameParser().BindInstance("HERO", &scriptBlock);

    const int mode = QueryFightMode();
    // No weapon gives focus mode 0, the modes up to NPC_WEAPON_2HS give 1, and those above it give
    // 2.
    s_heroFocusMode = mode == NPC_WEAPON_NONE ? 0 : mode <= NPC_WEAPON_2HS ? 1 : 2;
    oCFocusMode::Activate(s_heroFocusMode);

    oCAIHuman* ai = EnsureHumanAI();
    ai->SetCamModeByFightMode(-1);

    zCAICamera* cameraAI = ogame ? ogame->QueryCameraAI() : nullptr;
    zCVob* cameraVob = ogame ? ogame->QueryCameraVob() : nullptr;
    // The camera is moved just when its vob is already in a world.
    if (cameraAI && cameraVob && cameraVob->GetHomeWorld()) {
        RetargetCamera(*cameraAI, this);
        const zVECTOR3 forward = GetForwardDir();
        zMATRIX4 place = trafoOSToWS;
        // The camera gets the NPC's rotation and stands 200 units behind it: for an NPC at the
        // origin facing +z that is (0, 0, -200).
        place.SetPosition(GetWorldPos() - forward * 200.0f);
        cameraVob->SetWorldMatrix(place);
    }
    ai->SetFlagBit3(false);
}

// Waypoints are tried before vobs, so a waypoint wins when both have the name. Returns 0 without
// moving the NPC if there is no world or no such place.
int oCNpc::BeamToNamedPlace(const zSTRING& name) {
    zCWorld* world = GetHomeWorld();
    if (!world && ogame) world = ogame->QueryWorld();
    if (!world) return 0;
    zVECTOR3 position, direction;
    if (zCWaypoint* waypoint = world->GetWayNet() ? world->GetWayNet()->LookupWaypoint(name) : nullptr) {
        position = waypoint->GetPositionWorld();
        direction = waypoint->GetAtVectorWorld();
    } else if (zCVob* vob = world->LookupVobByName(name)) {
        position = vob->GetWorldPos();
        direction = vob->GetForwardDir();
    } else {
        return 0;
    }
    WithoutCollision(this, [&] {
        // The direction is flattened so the NPC stays upright. A place that points straight up or
        // down leaves nothing over, and the NPC keeps its facing.
        direction.y = 0.0f;
        SetWorldPos(position);
        if (direction.Length() > 0.0f) FaceDirection(zVECTOR3(direction).Normalize());
    });
    // Activate enters the NPC into the world if needed and starts its animations and routine at
    // the new place.
    Activate(GetWorldPos());
    if (IsAnyPlayer())
        if (zCAICamera* cameraAI = ogame ? ogame->QueryCameraAI() : nullptr) RetargetCamera(*cameraAI, this);
    // The spawner checks last, when the NPC already stands at its new position.
    if (oCNpcSpawner* spawner = ogame ? ogame->GetSpawner() : nullptr) spawner->CheckAll(false);
    return 1;
}
