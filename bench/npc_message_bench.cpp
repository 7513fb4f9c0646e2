// The object copy a cutscene makes of an NPC message each time it plays,
// against writing and reading the same entries directly through a binary
// memory archive (the floor of any archive-based copy). Compare the time of
// BM_ObjectCopy with BM_DirectEntries: the copy should stay within 2x.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "game/npc/oNpcMessages.h"

#include <benchmark/benchmark.h>

namespace {

oCMsgConversation* MakeMessage() {
    auto* message = new oCMsgConversation(oCMsgConversation::EV_PLAYANISOUND, zSTRING("DIA_GREET_01.WAV"),
                                          zSTRING("Hello, stranger. What brings you here?"));
    message->SetHighPriority(1);
    return message;
}

void BM_ObjectCopy(benchmark::State& state) {
    oCMsgConversation* message = MakeMessage();
    for (auto _ : state) {
        zCObject* copy = message->CreateCopy();
        benchmark::DoNotOptimize(copy);
        copy->Release();
    }
    message->Release();
}
BENCHMARK(BM_ObjectCopy);

void BM_DirectEntries(benchmark::State& state) {
    oCMsgConversation* message = MakeMessage();
    for (auto _ : state) {
        zCArchiver* out = zarcFactory.OpenWriteNewBuffer(zARC_MODE_BINARY, 1, 0);
        out->WriteEnum("subType", "", message->GetSubType());
        out->WriteBool("highPriority", message->highPriority);
        out->WriteBool("inUse", message->inUse);
        out->WriteBool("deleted", message->deleted);
        out->WriteString("text", message->text);
        out->WriteString("name", message->name);
        zCBuffer* buffer = out->GetBuffer();
        zCArchiver* in = zarcFactory.OpenReadBuffer(*buffer, 0);
        int value = 0;
        zSTRING text, name;
        in->ReadEnum("subType", value);
        in->ReadBool("highPriority", value);
        in->ReadBool("inUse", value);
        in->ReadBool("deleted", value);
        in->ReadString("text", text);
        in->ReadString("name", name);
        benchmark::DoNotOptimize(name);
        in->Close();
        in->Release();
        buffer->SwitchAccessMode(1);
        out->Close();
        out->Release();
    }
    message->Release();
}
BENCHMARK(BM_DirectEntries);

}  // namespace
