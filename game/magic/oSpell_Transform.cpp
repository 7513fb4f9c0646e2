// The transformation spells (47 to 58): the caster leaves the world and a
// character of another script instance takes its place as the player until
// the player turns back. Both directions need a free place for the one who
// enters the world; without one the effect "TRANSFORM_NOPLACEFX" plays and
// the previous state stays.
#include "engine/foundation/zError.h"
#include "engine/world/zWorld.h"
#include "game/ai/oAIHuman.h"
#include "game/magic/oSpell.h"
#include "game/magic/oVisualFX.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"

#include <cmath>

namespace {

constexpr const char* kNoPlaceFx = "TRANSFORM_NOPLACEFX";
constexpr uint32_t kNpcVobKind = 130;

oCWorld* GameWorldOf(zCVob* vob) {
    if (zCWorld* home = vob ? vob->GetHomeWorld() : nullptr)
        if (oCWorld* world = zDYNAMIC_CAST<oCWorld>(home)) return world;
    return ogame ? ogame->AsGameWorld() : nullptr;
}

void StandUp(oCNpc* npc) {
    if (oCAIHuman* ai = npc->QueryAniCtrl()) ai->PlaceInStandAni();
}

}  // namespace

void oCSpell::SpawnNoPlaceEffect(const zVECTOR3& position) {
    if (oCVisualFX* fx = oCVisualFX::SpawnEffectAt(kNoPlaceFx, position, nullptr, 1, 0.0f, 0, 0)) fx->Release();
}

void oCSpell::Transform() {
    oCNpc* former = casterNpc;
    oCWorld* world = GameWorldOf(former);
    if (!former || !world) return;
    former->AddReference();
    if (formerNpc) formerNpc->Release();
    formerNpc = former;
    const zMATRIX4 matrix = former->GetEffectiveMatrix();
    zVECTOR3 position = former->GetWorldPos();
    if (former->QueryInstanceName().IsEmpty())
        zERR_FAULT("oCSpell :: CastSpecificSpell(): (Transform) could not insert npc. given instance is invalid");

    oCNpc* created = zDYNAMIC_CAST<oCNpc>(world->CreateVob(kNpcVobKind, transformInstance));
    if (!created) {
        formerNpc->Release();
        formerNpc = nullptr;
        return;
    }
    casterNpc = created;
    created->TakeOverAsHero();

    former->Deactivate();
    former->CloseSpellBook(true);
    former->SwitchFightMode(0);
    StandUp(former);

    created->SetWorldMatrix(matrix);
    created->SetCollDet(false);
    world->InsertVob(created);
    if (!created->SearchNpcPos(position)) {
        SpawnNoPlaceEffect(position);
        created->SetCollDet(true);
        world->DetachVob(created);
        former->TakeOverAsHero();
        created->Deactivate();
        created->Release();
        casterNpc = former;
        formerNpc->Release();
        formerNpc = nullptr;
        former->Activate(position);
        spellEnded = 0;
        return;
    }
    former->CopyStateToTransformation(created);
    created->SetCollDet(true);
    created->Activate(position);
    StandUp(created);
    created->Release();  // the world holds it
    created->AddActiveSpell(this);
    created->SetBodyStateBits(oCNpc::BS_MOD_TRANSFORMED);
    spellEnded = 0;
    targetNpc = created;
    targetVob = created;
    if (created->IsAnyPlayer()) created->AssessFakeGuild();
}

void oCSpell::EndTransform() {
    spellEnded = 1;
    if (!IsTransformSpell() || !formerNpc || !targetNpc) return;
    oCNpc* former = formerNpc;
    oCNpc* transformed = targetNpc;
    oCWorld* world = GameWorldOf(transformed);
    if (!world) return;
    // The transformed character's active spells hold this spell; both stay
    // alive until the turn is done.
    AddReference();
    transformed->AddReference();

    former->SetWorldMatrix(transformed->GetEffectiveMatrix());
    former->SetCollDet(false);
    if (!former->GetHomeWorld()) world->EnableVob(former);
    zVECTOR3 position = transformed->GetWorldPos();
    if (!former->SearchNpcPos(position)) {
        SpawnNoPlaceEffect(transformed->GetWorldPos());
        former->SetCollDet(true);
        former->Deactivate();
        spellEnded = 0;
        transformed->Release();
        Release();
        return;
    }
    zVECTOR3 forward = transformed->GetForwardDir();
    forward.y = 0.0f;
    former->Activate(position);
    former->ClearWorldRotation();
    const float length = std::sqrt(forward.x * forward.x + forward.z * forward.z);
    if (length > 1e-4f) former->FaceDirection(forward * (1.0f / length));
    former->SetCollDet(true);
    // Within its own frame (the Return key is read there) the transformed
    // character's active-spell step drops this ended spell and its step
    // takes it out of the world afterwards; outside, the world takes it out
    // now (kept listed and asleep).
    const bool ownFrame = transformed->IsInMovementPhase();
    if (!ownFrame) world->DisableVob(transformed);
    transformed->CopyStateToTransformation(former);
    StandUp(former);
    former->TakeOverAsHero();

    if (CreateEffect()) {
        effect->Init(former, nullptr, nullptr);
        effect->SetSpellTargetTypes(settings.GetInt(OFS_TARGET_KINDS));
        effect->Cast(1);
        ReleaseEffect();
    }
    if (zCEventManager* events = former->GetEventManager(0)) {
        auto* message = new oCMsgConversation(oCMsgConversation::EV_PLAYANI_NOOVERLAY, "T_TRFSHOOT_2_STAND");
        message->SetHighPriority(1);
        events->ReceiveMessage(message, former);
    }
    former->BroadcastPerception(30, former, nullptr);
    if (!ownFrame) transformed->RemoveActiveSpell(this);
    // The turn back is done: the character that leaves is neither caster nor
    // target any more, and the former one needs no reference from here.
    casterNpc = former;
    casterVob = former;
    targetNpc = nullptr;
    targetVob = nullptr;
    formerNpc->Release();
    formerNpc = nullptr;
    transformed->Release();
    Release();
}
