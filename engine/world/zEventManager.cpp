/*
 * Delivers messages to a vob, either at once or from a queue worked off in later passes.
 * ReceiveMessage takes over the sender's reference and dispatches the message or queues it and
 * lists the manager as active. ProcessActiveManagers walks that list, and each manager runs its
 * queue through Dispatch, which calls the host's handlers. Messages marked deleted stay queued
 * until the next pass purges them. Messages can also travel through a bit buffer: the header names
 * class and subtype, and Pack and Unpack must then handle the same fields in the same order.
 */
#include "engine/world/zEventManager.h"

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zArchiverGeneric.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <cstring>

zCLASS_DEFINITION(zCEventMessage, zCObject, 0, 1)
zCLASS_DEFINITION(zCEventCore, zCEventMessage, 0, 0)
zCLASS_DEFINITION(zCEventManager, zCObject, 0, 0)

namespace {

zCEventManager* MakeEventManager(zCVob* host) { return new zCEventManager(host); }

// The comma expression makes the call part of a variable's initialiser, so the maker is installed
// during static initialisation.
const bool makerInstalled = (zCObjectFactory::SetEventManagerMaker(&MakeEventManager), true);

// The archiving test's variants: the subtypes of message classes, none for
// every other class.
void MessageVariants(zCObject* object, int variant, zCClassDef* classDef, int& numVariants) {
    // Called without an object this counts the variants of a class; called with one it switches
    // that object to the given variant. Counting needs a temporary instance because CountSubTypes
    // is virtual.
    if (!object) {
        numVariants = 0;
        if (!classDef || !zCClassDef::IsSubclassOf(zCEventMessage::GetStaticClassDef(), classDef)) return;
        zCObject* instance = classDef->CreateNewInstance();
        if (auto* message = zDYNAMIC_CAST<zCEventMessage>(instance)) numVariants = message->CountSubTypes();
        if (instance) instance->Release();
        return;
    }
    if (auto* message = zDYNAMIC_CAST<zCEventMessage>(object)) message->SetSubType(static_cast<uint16_t>(variant));
}

}  // namespace

// ---- messages ----------------------------------------------------------------

void zCEventMessage::Pack(zCBuffer& /*buffer*/, zCEventManager* /*manager*/) {}
// A message class that overrides neither Pack nor Unpack travels as its header alone.
void zCEventMessage::Unpack(zCBuffer& /*buffer*/, zCEventManager* /*manager*/) {}

// The list of choices is built only in properties mode, with a semicolon after each name, as in
// "TRIGGER;UNTRIGGER;". Otherwise it is empty and just the value is written.
void zCEventMessage::WriteToArchive(zCArchiver& arc) {
    zSTRING choices;
    if (arc.InPropertiesMode()) {
        const int count = CountSubTypes();
        for (int i = 0; i < count; ++i) choices += SubTypeName(i) + ";";
    }
    arc.WriteEnum("subType", choices.ToChar(), subType);
}

void zCEventMessage::ReadFromArchive(zCArchiver& arc) {
    // Starts from the present subtype, which is kept when the entry cannot be read.
    int value = subType;
    if (arc.ReadEnum("subType", value)) subType = static_cast<uint16_t>(value);
}

// ---- core events -------------------------------------------------------------------

namespace {

// Indexed by subtype, so the order must follow the enum.
const char* const kCoreSubTypeNames[zCEventCore::zEVENT_CORE_NUM_SUBTYPES] = {
    "TRIGGER", "UNTRIGGER", "TOUCH", "UNTOUCH", "TOUCHLEVEL", "DAMAGE"};

// Id 0 stands for "no vob"; ResolveVobId turns it back into null.
uint32_t VobIdOf(const zCVob* vob) { return vob ? vob->GetVobID() : 0; }

// Ids are looked up in the world of the manager's host, so without a manager, host or world the
// result is null.
zCVob* ResolveVobId(uint32_t id, zCEventManager* manager) {
    if (id == 0 || !manager || !manager->GetHostVob()) return nullptr;
    zCWorld* world = manager->GetHostVob()->GetHomeWorld();
    return world ? world->FindVobById(id) : nullptr;
}

// Sends the float's bit pattern unchanged, 1.0 as 0x3F800000, so no precision is lost. The memcpy
// avoids reading a float through an integer pointer, which the language does not allow.
void WriteFloat32(zCBuffer& buffer, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    buffer.WriteValueBits(static_cast<int>(bits), 32);
}

float ReadFloat32(zCBuffer& buffer) {
    const auto bits = static_cast<uint32_t>(buffer.ReadValueBits(32));
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

}  // namespace

// The vob pointers are simply overwritten because the message holds no references to them. The
// subtype is left alone, since Unpack still needs it after this call.
void zCEventCore::ClearFields() {
    otherVob = instigatorVob = damageVob = nullptr;
    damage = 0.0f;
    damageType = 0;
    hitLocation = zVECTOR3(0, 0, 0);
}

bool zCEventCore::IsNetworked() {
    return subType != zEVENT_TOUCH && subType != zEVENT_UNTOUCH && subType != zEVENT_TOUCHLEVEL;
}

zSTRING zCEventCore::SubTypeName(int type) {
    if (type < 0 || type >= zEVENT_CORE_NUM_SUBTYPES) return zSTRING();
    return zSTRING(kCoreSubTypeNames[type]);
}

void zCEventCore::WriteToArchive(zCArchiver& arc) {
    zCEventMessage::WriteToArchive(arc);
    arc.WriteGroupBegin("DAMAGE");
    arc.WriteFloat("damage", damage);
    arc.WriteByte("damageType", static_cast<uint8_t>(damageType));
    // The location is left out in properties mode, and ReadFromArchive makes the same test. The
    // vob pointers are not archived, so they are null after loading.
    if (!arc.InPropertiesMode()) arc.WriteVec3("hitLocation", hitLocation);
    arc.WriteGroupEnd("DAMAGE");
}

void zCEventCore::ReadFromArchive(zCArchiver& arc) {
    zCEventMessage::ReadFromArchive(arc);
    ClearFields();
    arc.ReadFloat("damage", damage);
    uint8_t type = 0;
    if (arc.ReadByte("damageType", type)) damageType = type;
    if (!arc.InPropertiesMode()) arc.ReadVec3("hitLocation", hitLocation);
}

// The subtype decides the length: 200 bits for damage, 64 for trigger and untrigger, 32 for the
// rest. A field added here must be added at the same place in Unpack.
void zCEventCore::Pack(zCBuffer& buffer, zCEventManager* /*manager*/) {
    buffer.WriteValueBits(static_cast<int>(VobIdOf(otherVob)), 32);
    if (subType == zEVENT_TRIGGER || subType == zEVENT_UNTRIGGER)
        buffer.WriteValueBits(static_cast<int>(VobIdOf(instigatorVob)), 32);
    if (subType == zEVENT_DAMAGE) {
        buffer.WriteValueBits(static_cast<int>(VobIdOf(damageVob)), 32);
        WriteFloat32(buffer, damage);
        buffer.WriteValueBits(damageType & 0xFF, 8);
        WriteFloat32(buffer, hitLocation.x);
        WriteFloat32(buffer, hitLocation.y);
        WriteFloat32(buffer, hitLocation.z);
    }
}

// The subtype must be set beforehand, because it selects the fields to read; both callers here set
// it first.
void zCEventCore::Unpack(zCBuffer& buffer, zCEventManager* manager) {
    ClearFields();
    otherVob = ResolveVobId(static_cast<uint32_t>(buffer.ReadValueBits(32)), manager);
    if (subType == zEVENT_TRIGGER || subType == zEVENT_UNTRIGGER)
        instigatorVob = ResolveVobId(static_cast<uint32_t>(buffer.ReadValueBits(32)), manager);
    if (subType == zEVENT_DAMAGE) {
        damageVob = ResolveVobId(static_cast<uint32_t>(buffer.ReadValueBits(32)), manager);
        damage = ReadFloat32(buffer);
        damageType = buffer.ReadByteBits(8);
        hitLocation.x = ReadFloat32(buffer);
        hitLocation.y = ReadFloat32(buffer);
        hitLocation.z = ReadFloat32(buffer);
    }
    // A cut-short packet leaves nothing half read behind.
    if (buffer.GetError()) ClearFields();
}

void zCEventMessage::PackWithHeader(zCEventMessage* message, zCBuffer& buffer, zCEventManager* manager) {
    if (!message) return;
    const uint32_t index = message->GetClassDescriptor()->FindClassIndex();
    // Subtype in the upper 16 bits, class index in the lower: subtype 5 of class 12 becomes
    // 0x0005000C. The reader must number its classes the same way, or the index names another
    // class.
    buffer.WriteValueBits(static_cast<int>(uint32_t(message->subType) << 16 | (index & 0xFFFF)), 32);
    message->Pack(buffer, manager);
}

// Runs the archive test, then packs and unpacks every subtype of each concrete message class. The
// second part compares bit counts and the buffer's error flag, not field values. Returns the
// number of failures in that part.
int zCEventMessage::TestArchiving() {
    zerr.DebugText("D: Testing zCEventMessage derived classes...");
    zCArchiverGeneric::TestClassArchiving(&MessageVariants);

    int failures = 0;
    zCVob* vob = new zCVob();
    const int numClasses = zCClassDef::GetNumClassDefs();
    for (int c = 0; c < numClasses; ++c) {
        zCClassDef* classDef = zCClassDef::GetClassDefByIndex(c);
        if (!classDef || classDef->IsAbstract() ||
            !zCClassDef::IsSubclassOf(zCEventMessage::GetStaticClassDef(), classDef))
            continue;
        auto* instance = zDYNAMIC_CAST<zCEventMessage>(classDef->CreateNewInstance());
        if (!instance) continue;
        const int numSubTypes = instance->CountSubTypes();
        if (numSubTypes > 0)
            zerr.DebugText(zSTRING("D: EM: >>> Testing Pack()/Unpack() zCEventMessage: ") + classDef->GetClassName() +
                           " (numSubTypes:" + zSTRING(numSubTypes) + ")");
        for (int j = 0; j < numSubTypes; ++j) {
            // Each subtype gets a new message and manager, so nothing carries over from the one
            // before.
            auto* message = zDYNAMIC_CAST<zCEventMessage>(classDef->CreateNewInstance());
            zCEventManager* manager =
                theObjectFactory ? theObjectFactory->NewEventManager(vob) : new zCEventManager(vob);
            if (!message || !manager) {
                if (message) message->Release();
                if (manager) manager->Release();
                ++failures;
                continue;
            }
            message->SetSubType(static_cast<uint16_t>(j));
            zCBuffer buffer(65536);
            message->Pack(buffer, manager);
            // Unpack has to end at exactly this position; a field missing on one side shows up as
            // a difference.
            const uint32_t written = buffer.GetPosBits();
            buffer.Rewind();
            buffer.SwitchAccessMode(1);
            message->Unpack(buffer, manager);
            if (buffer.GetError() || buffer.GetPosBits() != written) {
                zERR_FAULT(zSTRING("D: EM: Pack()/Unpack() differ: ") + classDef->GetClassName() + ", subtype " +
                           zSTRING(j));
                ++failures;
            }
            message->Release();
            manager->Release();
        }
        instance->Release();
    }
    vob->Release();
    return failures;
}

// Returns a message that the caller owns, or null after a bad header or short data. Bits already
// read stay consumed in either case.
zCEventMessage* zCEventMessage::CreateFromBuffer(zCBuffer& buffer, zCEventManager* manager) {
    (void)makerInstalled;
    const auto header = static_cast<uint32_t>(buffer.ReadValueBits(32));
    if (buffer.GetError()) {
        zERR_FAULT("D: zCEventMessage: packed message cut short");
        return nullptr;
    }
    // The mask keeps the index between 0 and 65535, so only the upper bound needs a test.
    const int index = static_cast<int>(header & 0xFFFF);
    zCClassDef* classDef = index < zCClassDef::GetNumClassDefs() ? zCClassDef::GetClassDefByIndex(index) : nullptr;
    // Tested before anything is created, because an abstract class cannot be instantiated and an
    // instance of another class would be lost in the cast below.
    if (!classDef || classDef->IsAbstract() ||
        !zCClassDef::IsSubclassOf(zCEventMessage::GetStaticClassDef(), classDef)) {
        zERR_FAULT(zSTRING("D: zCEventMessage: packed message names no event message class: ") +
                   zSTRING(static_cast<int>(index)));
        return nullptr;
    }
    auto* message = zDYNAMIC_CAST<zCEventMessage>(zCClassDef::CreateInstanceAt(index));
    if (!message) return nullptr;
    // Has to come before Unpack, which chooses its fields by subtype. A header of 0x0005000C gives
    // subtype 5.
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

// A static inside the function is built on first use, so the list is ready even during static
// initialisation. It holds plain pointers without references; the destructor takes the manager
// out.
std::vector<zCEventManager*>& zCEventManager::ActiveManagers() {
    static std::vector<zCEventManager*> list;
    return list;
}

zCEventManager::~zCEventManager() {
    // Comes first, so that the active list does not keep a pointer to a dying manager.
    MarkActive(false);
    if (cutscene) cutscene->Release();
    cutscene = nullptr;
    ReleaseAllMessages();
}

void zCEventManager::ReleaseAllMessages() {
    while (!messageList.empty()) {
        zCEventMessage* message = messageList.back();
        // Taken out before the release, so code run by the release does not find the message still
        // queued.
        messageList.pop_back();
        message->Release();
    }
    messageList.shrink_to_fit();
}

// This and the handlers after it call the host directly, without creating or queueing a message.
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

void zCEventManager::ReceiveMessage(zCEventMessage* message, zCVob* source) {
    if (!message) return;
    // A host outside any world still accepts messages while a cutscene is assigned.
    if ((!hostVob || !hostVob->GetHomeWorld()) && !HasCutscene()) {
        // Nobody will ever run it: dropped, whatever kind of message it is.
        message->Release();
        return;
    }
    // Records the state at arrival. ProcessQueue and FlushMessages later compare it with the
    // current state to pick the messages that belong to it.
    message->SetCutsceneFlag(HasCutscene());
    const bool isCore = zDYNAMIC_CAST<zCEventCore>(message) != nullptr;
    // Queued jobs always wait. Other messages wait only behind a non-empty queue, and then only if
    // they are neither urgent nor core events. Queueing loses the source: ProcessQueue dispatches
    // with null in its place.
    if (message->IsQueuedJob() || (!message->IsUrgent() && !messageList.empty() && !isCore)) {
        Enqueue(message);
        MarkActive(true);
        return;
    }
    // Handled at once; a handler must not see the message vanish under it.
    message->AddReference();
    Dispatch(message, hostVob, source);
    RetireIfDone(message);
    message->Release();
}

// Retires the one-shot messages that belong to the present cutscene state; the others stay queued.
// It walks backwards because retiring erases entries.
void zCEventManager::FlushMessages() {
    const bool state = HasCutscene();
    for (int i = CountMessages() - 1; i >= 0; --i) {
        // A release can run code that shortens the queue further, so the index is tested again.
        if (i >= CountMessages()) continue;
        zCEventMessage* message = messageList[static_cast<size_t>(i)];
        if (message->GetCutsceneFlag() == state) RetireIfDone(message);
    }
    // Tells a ProcessQueue pass that is still running to stop, as the queue has changed under it.
    cleared = 1;
}

// The strict form wants an empty queue. The other form overlooks parallel messages and those only
// waiting to be purged.
bool zCEventManager::IsIdle(bool ignoreParallel) {
    if (!ignoreParallel) return messageList.empty();
    for (zCEventMessage* message : messageList)
        if (!message->IsMarkedDeleted() && !message->IsParallel()) return false;
    return true;
}

bool zCEventManager::IsCutsceneObject(const zCObject* object) {
    if (!object) return false;
    // The class is looked up by name, so this code needs no cutscene header.
    static const zSTRING className("zCCutscene");
    return zCClassDef::IsSubclassOf(zCClassDef::FindClass(className), object->GetClassDescriptor()) != 0;
}

void zCEventManager::AssignCutscene(zCObject* newCutscene) {
    if (newCutscene && !IsCutsceneObject(newCutscene)) {
        zERR_WARNING(zSTRING("D: zCEventManager: a ") + newCutscene->GetClassDescriptor()->GetClassName() +
                     " cannot own an event manager; only cutscenes do");
        return;
    }
    // The new reference is taken before the old one is released, so assigning the same cutscene
    // again cannot destroy it.
    if (newCutscene) newCutscene->AddReference();
    if (cutscene) cutscene->Release();
    cutscene = newCutscene;
    // Messages queued during the cutscene are moved to the normal state; otherwise ProcessQueue
    // would keep skipping those that respect the cutscene state.
    if (!cutscene)
        for (zCEventMessage* message : messageList) message->SetCutsceneFlag(false);
}

bool zCEventManager::ContainsMessage(zCEventMessage* message) {
    for (zCEventMessage* queued : messageList)
        if (queued == message) return true;
    return false;
}

void zCEventManager::MarkActive(bool on) {
    // The flag mirrors membership in the list, and this exit keeps a manager from being listed
    // twice.
    if ((active != 0) == on) return;
    active = on ? 1 : 0;
    auto& list = ActiveManagers();
    if (on) {
        list.push_back(this);
        return;
    }
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] == this) {
            // Fills the gap with the last entry instead of shifting the rest, so the list keeps no
            // particular order.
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

// Returns the first message that would block those behind it, even if it is already marked
// deleted.
zCEventMessage* zCEventManager::CurrentMessage() {
    for (zCEventMessage* message : messageList)
        if (!message->IsParallel()) return message;
    return nullptr;
}

namespace {

zCEventManager::zTQueuePrinter queuePrinter = nullptr;
int queueLineHeight = 0;

constexpr int kVirtualScreenMax = 8191;

}  // namespace

void zCEventManager::SetQueuePrinter(zTQueuePrinter printer, int lineHeight) {
    queuePrinter = printer;
    queueLineHeight = lineHeight;
}

// Suffixes add up: a trigger from a cutscene that is marked deleted reads "TRIGGER(CS)(D)". An
// index out of range gives an empty string.
zSTRING zCEventManager::QueueLineText(int index) {
    zCEventMessage* message = MessageAt(index);
    if (!message) return zSTRING();
    zSTRING text = message->SubTypeName(message->GetSubType());
    if (message->IsParallel()) text += "(O)";
    if (message->GetCutsceneFlag()) text += "(CS)";
    if (message->IsMarkedDeleted()) text += "(D)";
    return text;
}

void zCEventManager::PrintQueue(int x, int y) {
    if (!queuePrinter) return;
    const int h = queueLineHeight;
    for (int i = 0; i < CountMessages(); ++i) {
        queuePrinter(x, y + i * h, QueueLineText(i));
        // Stops when the bottom of the next line would pass the screen's end. With y = 0 and a
        // height of 1000, eight lines are printed, the last at 7000.
        if (y + (i + 2) * h > kVirtualScreenMax) break;
    }
}

// The queued messages are not written. A manager loaded as active with an empty queue turns
// inactive in its next pass.
void zCEventManager::WriteToArchive(zCArchiver& arc) {
    arc.WriteBool("cleared", cleared);
    arc.WriteBool("active", active);
    arc.WriteObject("emCutscene", cutscene);
}

void zCEventManager::ReadFromArchive(zCArchiver& arc) {
    int value = 0;
    if (arc.ReadBool("cleared", value)) cleared = value ? 1 : 0;
    value = active;
    // Goes through MarkActive rather than setting the flag, so the list of active managers stays
    // in step.
    if (arc.ReadBool("active", value)) MarkActive(value != 0);
    zCObject* object = arc.ReadObject("emCutscene", nullptr);
    zCObject* newCutscene = IsCutsceneObject(object) ? object : nullptr;
    if (object && !newCutscene)
        zERR_WARNING(zSTRING("D: zCEventManager: \"emCutscene\" holds no cutscene but a ") +
                     object->GetClassDescriptor()->GetClassName());
    // AssignCutscene takes a reference of its own, so the one from reading is released afterwards.
    // A null here drops any cutscene held before.
    AssignCutscene(newCutscene);
    if (object) object->Release();
}

zCNetVobControl* zCEventManager::GetNetVobControl(int /*dontCreate*/) { return nullptr; }

// Only removes the entry; the queue's reference passes to the caller, who must release it. A
// message that is not queued is ignored.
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
    // Front entries run newest first: with A and B waiting, adding parallel P and then Q gives Q,
    // P, A, B. The queue takes over the reference.
    if (message->IsUrgent() || message->IsParallel()) messageList.insert(messageList.begin(), message);
    else messageList.push_back(message);
}

// One pass purges finished messages, then runs from the front up to and including the first one
// that is not parallel.
void zCEventManager::ProcessQueue() {
    if (!hostVob || !hostVob->GetHomeWorld()) return;
    if (messageList.empty()) {
        MarkActive(false);
        return;
    }
    // Purge what was marked deleted in the last pass.
    for (int i = CountMessages() - 1; i >= 0; --i) {
        if (i >= CountMessages()) continue;
        zCEventMessage* message = messageList[static_cast<size_t>(i)];
        if (message->IsMarkedDeleted()) {
            messageList.erase(messageList.begin() + i);
            message->Release();
        }
    }
    // An emptied queue deactivates the manager in the next pass.
    if (messageList.empty()) return;
    // Reset before the handlers run, so that only a flush made during this pass ends it.
    cleared = 0;
    // Fixed at the start, so handlers that keep adding messages cannot make the pass endless.
    const int count = CountMessages();
    // The live count is checked on every step: a handler may unqueue messages.
    for (int i = 0; i < count && i < CountMessages() && hostVob; ++i) {
        zCEventMessage* message = messageList[static_cast<size_t>(i)];
        // Messages of the other cutscene state stay queued and do not block those behind them.
        if (message->GetCutsceneFlag() != HasCutscene() && !message->IgnoresCutsceneState()) continue;
        // Keeps the message alive while its handler runs, even if the handler flushes the queue.
        message->AddReference();
        Dispatch(message, hostVob, nullptr);
        if (cleared) {
            message->Release();
            break;
        }
        // Ordinary messages run once and are purged in the next pass. A queued job is not marked
        // here, so it is dispatched again in later passes until something marks it deleted.
        if (!message->IsQueuedJob()) message->MarkDeleted();
        // Read before the release, which may destroy the message.
        const bool parallel = message->IsParallel();
        message->Release();
        // The first message that is not parallel ends the pass. With parallel P, then A and B,
        // this pass runs P and A, and B waits until A is purged.
        if (!parallel) break;
    }
}

// Core events are turned into calls of the host's own handlers; all other messages go to
// HandleEventMessage as they are.
void zCEventManager::Dispatch(zCEventMessage* message, zCVob* host, zCVob* source) {
    if (!message || !host) return;
    auto* core = zDYNAMIC_CAST<zCEventCore>(message);
    if (!core) {
        host->HandleEventMessage(message, source);
        return;
    }
    switch (core->GetSubType()) {
    case zCEventCore::zEVENT_TRIGGER: host->OnTrigger(source, core->instigatorVob); break;
    case zCEventCore::zEVENT_UNTRIGGER: host->OnUntrigger(source, core->instigatorVob); break;
    case zCEventCore::zEVENT_TOUCH: host->OnTouch(source); break;
    case zCEventCore::zEVENT_UNTOUCH: host->OnUntouch(source); break;
    case zCEventCore::zEVENT_TOUCHLEVEL: host->OnLevelTouch(); break;
    case zCEventCore::zEVENT_DAMAGE:
        host->OnDamage(core->otherVob, source, core->damage, core->damageType, core->hitLocation);
        break;
    default: break;
    }
}

// Releases the reference that the queue or the sender handed over, so a caller that still needs
// the message must hold one of its own, as ReceiveMessage does.
void zCEventManager::RetireIfDone(zCEventMessage* message) {
    if (!message || !message->IsOneShot()) return;
    Unqueue(message);
    message->Release();
}

void zCEventManager::ProcessActiveManagers() {
    if (s_suppressProcessing) return;
    auto& list = ActiveManagers();
    // Goes by index and reads the size each time, because handlers can activate further managers
    // and make the vector reallocate. Those appended are still reached in this pass.
    for (size_t i = 0; i < list.size(); ++i) {
        // A handler may drop the last reference to the manager's host (and
        // with it to the manager) while its pass runs.
        zCEventManager* manager = list[i];
        manager->AddReference();
        manager->ProcessQueue();
        manager->Release();
    }
}
