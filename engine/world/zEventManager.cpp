#include "engine/world/zEventManager.h"

#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/world/zVob.h"

zCLASS_DEFINITION(zCEventMessage, zCObject, 0, 1)
zCLASS_DEFINITION(zCEventManager, zCObject, 0, 0)
zCLASS_DEFINITION(zCCutscene, zCObject, 0, 0)

namespace {

zCEventManager* MakeEventManager(zCVob* host) { return new zCEventManager(host); }

const bool makerInstalled = (zCObjectFactory::SetEventManagerMaker(&MakeEventManager), true);

}  // namespace

// ---- messages ----------------------------------------------------------------

void zCEventMessage::Pack(zCBuffer& /*buffer*/, zCEventManager* /*manager*/) {}
void zCEventMessage::Unpack(zCBuffer& /*buffer*/, zCEventManager* /*manager*/) {}

void zCEventMessage::PackWithHeader(zCEventMessage* message, zCBuffer& buffer, zCEventManager* manager) {
    if (!message) return;
    const uint32_t index = message->GetClassDescriptor()->FindClassIndex();
    buffer.WriteValueBits(static_cast<int>(uint32_t(message->subType) << 16 | (index & 0xFFFF)), 32);
    message->Pack(buffer, manager);
}

zCEventMessage* zCEventMessage::CreateFromBuffer(zCBuffer& buffer, zCEventManager* manager) {
    (void)makerInstalled;
    const auto header = static_cast<uint32_t>(buffer.ReadValueBits(32));
    if (buffer.GetError()) {
        zERR_FAULT("D: zCEventMessage: packed message cut short");
        return nullptr;
    }
    const int index = static_cast<int>(header & 0xFFFF);
    zCClassDef* classDef = index < zCClassDef::GetNumClassDefs() ? zCClassDef::GetClassDefByIndex(index) : nullptr;
    if (!classDef || classDef->IsAbstract() ||
        !zCClassDef::IsSubclassOf(zCEventMessage::GetStaticClassDef(), classDef)) {
        zERR_FAULT(zSTRING("D: zCEventMessage: packed message names no event message class: ") +
                   zSTRING(static_cast<int>(index)));
        return nullptr;
    }
    auto* message = zDYNAMIC_CAST<zCEventMessage>(classDef->CreateNewInstance());
    if (!message) return nullptr;
    message->subType = static_cast<uint16_t>(header >> 16);
    message->Unpack(buffer, manager);
    if (buffer.GetError()) {
        zERR_FAULT("D: zCEventMessage: packed message cut short");
        message->Release();
        return nullptr;
    }
    return message;
}

// ---- manager -------------------------------------------------------------------

int zCEventManager::s_suppressProcessing = 0;

namespace {

std::vector<zCEventManager*>& ActiveManagers() {
    static std::vector<zCEventManager*> list;
    return list;
}

}  // namespace

zCEventManager::~zCEventManager() {
    MarkActive(false);
    if (cutscene) cutscene->Release();
    cutscene = nullptr;
    ReleaseAllMessages();
}

void zCEventManager::ReleaseAllMessages() {
    while (!messageList.empty()) {
        zCEventMessage* message = messageList.back();
        messageList.pop_back();
        message->Release();
    }
    messageList.shrink_to_fit();
}

void zCEventManager::OnTrigger(zCVob* source, zCVob* instigator) {
    if (hostVob) hostVob->OnTrigger(source, instigator);
}

void zCEventManager::OnUntrigger(zCVob* source, zCVob* instigator) {
    if (hostVob) hostVob->OnUntrigger(source, instigator);
}

void zCEventManager::OnTouch(zCVob* other) {
    if (hostVob) hostVob->OnTouch(other);
}

void zCEventManager::OnUntouch(zCVob* other) {
    if (hostVob) hostVob->OnUntouch(other);
}

void zCEventManager::OnLevelTouch() {
    if (hostVob) hostVob->OnLevelTouch();
}

void zCEventManager::OnDamage(zCVob* other, zCVob* source, float damage, int damageType,
                              const zVECTOR3& hitLocation) {
    if (hostVob) hostVob->OnDamage(other, source, damage, damageType, hitLocation);
}

void zCEventManager::ReceiveMessage(zCEventMessage* message, zCVob* /*source*/) {
    if (!message) return;
    if (!hostVob || !hostVob->GetHomeWorld()) {
        RetireIfDone(message);
        return;
    }
    messageList.push_back(message);
}

void zCEventManager::FlushMessages() {
    const bool state = HasCutscene();
    for (int i = CountMessages() - 1; i >= 0; --i) {
        if (i >= CountMessages()) continue;
        zCEventMessage* message = messageList[static_cast<size_t>(i)];
        if (message->GetCutsceneFlag() == state) RetireIfDone(message);
    }
    cleared = 1;
}

bool zCEventManager::IsIdle(bool ignoreParallel) {
    if (!ignoreParallel) return messageList.empty();
    for (zCEventMessage* message : messageList)
        if (!message->IsMarkedDeleted() && !message->IsParallel()) return false;
    return true;
}

void zCEventManager::AssignCutscene(zCCutscene* newCutscene) {
    if (newCutscene) newCutscene->AddReference();
    if (cutscene) cutscene->Release();
    cutscene = newCutscene;
    if (!cutscene)
        for (zCEventMessage* message : messageList) message->SetCutsceneFlag(false);
}

bool zCEventManager::ContainsMessage(zCEventMessage* message) {
    for (zCEventMessage* queued : messageList)
        if (queued == message) return true;
    return false;
}

void zCEventManager::MarkActive(bool on) {
    if ((active != 0) == on) return;
    active = on ? 1 : 0;
    auto& list = ActiveManagers();
    if (on) {
        list.push_back(this);
        return;
    }
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] == this) {
            list[i] = list.back();
            list.pop_back();
            return;
        }
    }
}

zCEventMessage* zCEventManager::MessageAt(int index) {
    if (index < 0 || index >= CountMessages()) return nullptr;
    return messageList[static_cast<size_t>(index)];
}

zCEventMessage* zCEventManager::CurrentMessage() {
    for (zCEventMessage* message : messageList)
        if (!message->IsParallel()) return message;
    return nullptr;
}

void zCEventManager::PrintQueue(int /*x*/, int /*y*/) {}

zCNetVobControl* zCEventManager::GetNetVobControl(int /*dontCreate*/) { return nullptr; }

void zCEventManager::Unqueue(zCEventMessage* message) {
    for (auto it = messageList.begin(); it != messageList.end(); ++it) {
        if (*it == message) {
            messageList.erase(it);
            return;
        }
    }
}

void zCEventManager::Enqueue(zCEventMessage* message) {
    if (!message) return;
    if (message->IsUrgent() || message->IsParallel()) messageList.insert(messageList.begin(), message);
    else messageList.push_back(message);
}

void zCEventManager::ProcessQueue() {
    if (!hostVob || !hostVob->GetHomeWorld()) return;
    if (messageList.empty()) {
        MarkActive(false);
        return;
    }
    // Purge what was marked deleted in the last pass.
    for (int i = CountMessages() - 1; i >= 0; --i) {
        zCEventMessage* message = messageList[static_cast<size_t>(i)];
        if (message->IsMarkedDeleted()) {
            Unqueue(message);
            message->Release();
        }
    }
    cleared = 0;
    const int count = CountMessages();
    // The live count is checked on every step: a handler may unqueue messages.
    for (int i = 0; i < count && i < CountMessages(); ++i) {
        zCEventMessage* message = messageList[static_cast<size_t>(i)];
        if (message->GetCutsceneFlag() != HasCutscene() && !message->IgnoresCutsceneState()) continue;
        message->AddReference();
        Dispatch(message, hostVob, nullptr);
        const bool parallel = message->IsParallel();
        if (!cleared && !message->IsQueuedJob()) message->MarkDeleted();
        message->Release();
        if (cleared || !parallel) break;
    }
}

void zCEventManager::Dispatch(zCEventMessage* message, zCVob* host, zCVob* source) {
    if (!message || !host) return;
    host->HandleEventMessage(message, source);
}

void zCEventManager::RetireIfDone(zCEventMessage* message) {
    if (!message || !message->IsOneShot()) return;
    Unqueue(message);
    message->Release();
}

void zCEventManager::ProcessActiveManagers() {
    if (s_suppressProcessing) return;
    auto& list = ActiveManagers();
    for (size_t i = 0; i < list.size(); ++i) {
        zCEventManager* manager = list[i];
        manager->ProcessQueue();
    }
}

int zCEventManager::CountActiveManagers() { return static_cast<int>(ActiveManagers().size()); }
