/*
 * Supplies the cutscene tests with actors, messages and archives whose effects can be compared as
 * text. NewAtomic wraps a tagged message in an atomic block, and an actor that receives it appends
 * the tag to its log. Stage provides the world and the object factory these objects live in.
 * WriteArchive and ReadArchive turn an object into bytes and back.
 */
#include "engine/camera/tests/zCCSTestSupport.h"

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zObjectFactory.h"
#include "tests/support/archive_testsupport.h"

#include <cstring>
#include <vector>

namespace cstest {

zCLASS_DEFINITION(zCCSTestMessage, zCEventMessage, 0, 0)
zCLASS_DEFINITION(zCCSTestActor, zCVob, 0, 0)

void zCCSTestMessage::WriteToArchive(zCArchiver& arc) {
    zCEventMessage::WriteToArchive(arc);
    arc.WriteString("tag", tag);
    arc.WriteFloat("minDur", minDur);
    arc.WriteInt("timing", timing);
    arc.WriteInt("job", job);
    arc.WriteString("refName", refName);
}

void zCCSTestMessage::ReadFromArchive(zCArchiver& arc) {
    // The fields are read in the order and under the names used for writing, base class first.
    // Both methods must be changed together.
    zCEventMessage::ReadFromArchive(arc);
    arc.ReadString("tag", tag);
    arc.ReadFloat("minDur", minDur);
    arc.ReadInt("timing", timing);
    arc.ReadInt("job", job);
    arc.ReadString("refName", refName);
}

void zCCSTestActor::HandleEventMessage(zCEventMessage* message, zCVob* /*source*/) {
    // Each entry ends with a semicolon, so a log shows order and number of messages. Other message
    // classes leave no trace.
    if (auto* m = zDYNAMIC_CAST<zCCSTestMessage>(message)) log += std::string(m->tag) + ";";
    if (auto* m = zDYNAMIC_CAST<zCEvMsgCutscene>(message))
        log += std::string(m->SubTypeName(m->GetSubType())) + (m->isMainRole ? "(main)" : "") + ";";
}

Stage::Stage() {
    // The factory is installed before the world is made, and the destructor undoes both in
    // reverse.
    zInstallObjectFactory(new zCObjectFactory());
    world = new zCWorld();
}

Stage::~Stage() {
    world->Release();
    zReleaseObjectFactory();
}

zCCSTestActor* Stage::Actor(const char* name, float x) {
    auto* actor = new zCCSTestActor();
    actor->SetObjectName(name);
    world->InsertVob(actor);
    actor->SetWorldPos(zVECTOR3(x, 0, 0));
    actor->Release();  // the world holds it
    return actor;
}

zCCSAtomicBlock* NewAtomic(const char* tag, float minDuration, int timing, bool job, const char* refName) {
    auto* message = new zCCSTestMessage(tag, minDuration, timing, job);
    message->refName = refName;
    auto* block = new zCCSAtomicBlock();
    block->SetCommand(message);
    // The block keeps the message, and the caller has to release the block.
    message->Release();
    return block;
}

std::string WriteArchive(zCObject* object, int mode, bool savegame) {
    zCBuffer buffer;
    zCArchiver* arc =
        zarcFactory.OpenWriteBuffer(&buffer, mode, savegame ? 1 : 0, zARC_FLAG_QUIET | zARC_FLAG_BRIEF_HEADER);
    arc->WriteObject(object);
    arc->Close();
    arc->Release();
    const uint8_t* data = buffer.GetDataPtr();
    std::vector<uint8_t> bytes(data, data + buffer.GetUsedBytes());
    // The dates in the header are removed so that the result doesn't depend on when it was
    // written.
    bytes = testsupport::WithoutArchiveDates(bytes);
    return std::string(bytes.begin(), bytes.end());
}

zCObject* ReadArchive(const std::string& bytes) {
    zCBuffer buffer(static_cast<int>(bytes.size()));
    // An empty string writes nothing, and null is returned if no archive can be opened.
    if (!bytes.empty()) buffer.WriteBytes(bytes.data(), static_cast<int>(bytes.size()));
    zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer, zARC_FLAG_QUIET | zARC_FLAG_BRIEF_HEADER);
    if (!arc) return nullptr;
    zCObject* object = arc->ReadObject(nullptr);
    arc->Close();
    arc->Release();
    return object;
}

}  // namespace cstest
