#include "engine/world/zEventManager.h"

#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/world/zVob.h"

zCLASS_DEFINITION(zCEventMessage, zCObject, 0, 1)
zCLASS_DEFINITION(zCEventManager, zCObject, 0, 0)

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

zCEventManager::~zCEventManager() {
    while (!messageList.empty()) {
        zCEventMessage* message = messageList.back();
        messageList.pop_back();
        message->Release();
    }
}

void zCEventManager::ReceiveMessage(zCEventMessage* message, zCVob* /*source*/) {
    if (!message) return;
    if (!hostVob || !hostVob->GetHomeWorld()) {
        RetireIfDone(message);
        return;
    }
    messageList.push_back(message);
}

zCNetVobControl* zCEventManager::GetNetVobControl(int /*dontCreate*/) { return nullptr; }

void zCEventManager::RetireIfDone(zCEventMessage* message) {
    if (message && message->IsOneShot()) message->Release();
}
