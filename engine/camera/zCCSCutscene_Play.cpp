// Playing a cutscene: start, block by block advance, loop or end, interrupt,
// resume, skip, and the stop message to keyframed cameras among the roles.
#include "engine/camera/zCCSCutscene.h"

#include "engine/camera/zCCSProps.h"
#include "engine/world/zVob.h"

namespace {

void Hold(zCObject* object) {
    if (object) object->AddReference();
}
void Drop(zCObject* object) {
    if (object) object->Release();
}

// The keyframed camera and its control message are found by class name: a
// program without them has no camera roles to stop.
constexpr uint16_t kCameraStopSubType = 4;

}  // namespace

void zCCutscene::Rewind() {
    actualBlock = 0;
    PrepareBlock();
}

void zCCutscene::PrepareBlock() {
    currentBlock = GetChild(actualBlock);
    for (size_t i = 0; i < roleEvMan.size(); ++i) {
        zCVob* vob = i < roleVobs.size() ? roleVobs[i] : nullptr;
        roleEvMan[i] = vob ? vob->GetEventManager(1) : nullptr;
        // A manager held by another cutscene keeps its owner; just free ones are taken, so
        // StartPlay has to settle ownership before it calls Rewind.
        if (roleEvMan[i] && !roleEvMan[i]->GetCutscene()) roleEvMan[i]->AssignCutscene(this);
    }
    if (currentBlock) currentBlock->ResolveRoleReferences(roleVobs, roles);
}

// With exactly one role the block gets that manager directly; otherwise the whole list goes
// through the Sync calls. A plain zCCSBlock leaves StartSync and PlaySync empty and answers true
// to IsFinishedSync, so with two roles it starts nothing and the next Process moves past it.
void zCCutscene::StartCurrentBlock() {
    if (!currentBlock) return;
    if (roleEvMan.size() == 1) currentBlock->Start(roleEvMan[0]);
    else currentBlock->StartSync(roleEvMan);
}

bool zCCutscene::StartPlay() {
    if (roleEvMan.empty()) return false;
    if (roleEvMan.size() < roleVobs.size()) roleEvMan.resize(roleVobs.size(), nullptr);
    bool ok = true;
    for (size_t i = 0; i < roleEvMan.size(); ++i) {
        zCVob* vob = i < roleVobs.size() ? roleVobs[i] : nullptr;
        roleEvMan[i] = vob ? vob->GetEventManager(1) : nullptr;
        zCObject* ownerObject = roleEvMan[i] ? roleEvMan[i]->GetCutscene() : nullptr;
        if (!ownerObject) continue;
        auto* owner = zDYNAMIC_CAST<zCCutscene>(ownerObject);
        const bool ownerGlobal = owner && owner->props && owner->props->IsGlobal();
        // A held role is taken over in one case: this cutscene is global and the holder is a local
        // zCCutscene. The holder may also be this cutscene itself, so a start while it still owns
        // its roles is refused.
        if (!props || !props->IsGlobal() || ownerGlobal || !owner) {
            ok = false;
            continue;
        }
        // A global cutscene takes the role from a local one.
        Hold(owner);
        owner->Stop();
        Drop(owner);
    }
    if (!ok) return false;
    Rewind();
    for (size_t i = 0; i < roleVobs.size(); ++i) {
        zCVob* vob = roleVobs[i];
        if (!vob) continue;
        // Sent after Rewind has bound the managers and before the first block starts, so a role
        // hears of the cutscene ahead of its first command.
        if (zCEventManager* manager = vob->GetEventManager(0))
            manager->ReceiveMessage(NewMessage(zCEvMsgCutscene::EV_CS_STARTPLAY, vob), nullptr);
    }
    StartCurrentBlock();
    return true;
}

int zCCutscene::Process(float from, float to) {
    // The call that ends the cutscene reports 2; later calls on the finished one return 0.
    if (IsFinished()) return 0;
    if (!currentBlock) PrepareBlock();
    if (!currentBlock) return 0;
    if (roleEvMan.size() == 1) currentBlock->Play(roleEvMan[0], from, to);
    else currentBlock->PlaySync(roleEvMan, from, to);
    // The managers are not counted and playing may have removed the role vob, so slot 0 is fetched
    // again before IsFinished uses it.
    if (!roleEvMan.empty()) roleEvMan[0] = !roleVobs.empty() && roleVobs[0] ? roleVobs[0]->GetEventManager(1) : nullptr;
    // Playing may have stopped the cutscene (a role went away).
    if (!currentBlock) return IsFinished() ? 2 : 0;
    const bool done =
        roleEvMan.size() == 1 ? currentBlock->IsFinished(roleEvMan[0]) : currentBlock->IsFinishedSync(roleEvMan);
    if (!done) return 0;
    int result = 1;
    // With three blocks, finishing block 2 makes actualBlock 3: a looping cutscene goes back to
    // block 0 and returns 1, its roles still bound and without a new EV_CS_STARTPLAY; otherwise it
    // stops and returns 2.
    ++actualBlock;
    if (actualBlock >= GetNumOfChildren()) {
        if (props && props->IsLooping()) {
            actualBlock = 0;
            currentBlock = nullptr;
        } else {
            Stop();
            return 2;
        }
    }
    if (actualBlock < GetNumOfChildren()) {
        PrepareBlock();
        StartCurrentBlock();
    }
    return result;
}

void zCCutscene::SendToOwnedRoles(uint16_t subType) {
    zCEventManager* mainManager = mainRoleVob ? mainRoleVob->GetEventManager(0) : nullptr;
    // Decided once before the loop: unless the main role vob's manager belongs to this cutscene,
    // nobody gets the message. The slots are refreshed either way, and ReleaseOwnedRoles relies on
    // them.
    const bool mainOwned = mainManager && mainManager->GetCutscene() == this;
    if (roleEvMan.size() < roleVobs.size()) roleEvMan.resize(roleVobs.size(), nullptr);
    for (size_t i = 0; i < roleVobs.size(); ++i) {
        zCVob* vob = roleVobs[i];
        roleEvMan[i] = vob ? vob->GetEventManager(1) : nullptr;
        if (vob && mainOwned && roleEvMan[i] && roleEvMan[i]->GetCutscene() == this)
            roleEvMan[i]->ReceiveMessage(NewMessage(subType, vob), nullptr);
    }
}

void zCCutscene::ReleaseOwnedRoles() {
    for (size_t i = 0; i < roleVobs.size() && i < roleEvMan.size(); ++i) {
        zCEventManager* manager = roleEvMan[i];
        // Also keeps a vob that fills two roles from being released twice: after the first pass
        // its manager no longer has this cutscene.
        if (!manager || manager->GetCutscene() != this) continue;
        zCVob* vob = roleVobs[i];
        Hold(vob);
        manager->FlushMessages();
        manager->AssignCutscene(nullptr);
        // Comes after the flush, which could otherwise discard the camera's stop message.
        if (vob) StopCameraVob(vob);
        Drop(vob);
    }
}

void zCCutscene::Interrupt() {
    // The event managers may hold the last references on this cutscene.
    Hold(this);
    SendToOwnedRoles(zCEvMsgCutscene::EV_CS_INTERRUPT);
    ReleaseOwnedRoles();
    Release();
}

bool zCCutscene::Resume() {
    // Checks the roles before changing anything, so a refusal here leaves the bindings as they
    // were.
    for (zCVob* vob : roleVobs) {
        if (!vob) continue;
        zCEventManager* manager = vob->GetEventManager(0);
        if (manager && manager->GetCutscene() && manager->GetCutscene() != this) return false;
    }
    SendToOwnedRoles(zCEvMsgCutscene::EV_CS_RESUME);
    if (roleEvMan.size() < roleVobs.size()) roleEvMan.resize(roleVobs.size(), nullptr);
    for (size_t i = 0; i < roleVobs.size(); ++i) {
        roleEvMan[i] = roleVobs[i] ? roleVobs[i]->GetEventManager(0) : nullptr;
        if (roleEvMan[i]) roleEvMan[i]->AssignCutscene(this);
    }
    if (actualBlock < GetNumOfChildren()) PrepareBlock();
    if (!currentBlock) return false;
    StartCurrentBlock();
    return true;
}

bool zCCutscene::SkipIfUnlocked() {
    // With two locked blocks, blocks 0 and 1 must play out; from actualBlock 2 on a global
    // cutscene can be skipped.
    if (!props || !props->IsGlobal() || actualBlock < props->GetNumLockedBlocks()) return false;
    Stop();
    return true;
}

void zCCutscene::StopCameraVob(zCVob* vob) {
    if (!vob) return;
    static const zSTRING cameraClass("zCCSCamera");
    static const zSTRING messageClass("zCCSCamera_EventMsg");
    zCClassDef* camera = zCClassDef::FindClass(cameraClass);
    if (!camera || !zCClassDef::IsSubclassOf(camera, vob->GetClassDescriptor())) return;
    zCClassDef* messageDef = zCClassDef::FindClass(messageClass);
    zCObject* object = messageDef ? messageDef->CreateNewInstance() : nullptr;
    auto* message = zDYNAMIC_CAST<zCEventMessage>(object);
    if (!message) {
        Drop(object);
        return;
    }
    message->SetSubType(kCameraStopSubType);
    // ReceiveMessage takes over the new message's reference; without a manager it is released
    // here, or it would leak.
    if (zCEventManager* manager = vob->GetEventManager(0)) manager->ReceiveMessage(message, nullptr);
    else message->Release();
}
