// The output-unit library reader on arbitrary bytes: the bytes are opened as
// an archive (its header names the text or the binary-safe mode), read into a
// library, every entry is searched by its name and its commands are listed,
// and the library is written again.
//
// Seeds: run with VELKOR_WRITE_SEEDS=<folder> to write a small library in
// both modes into the folder.
#include "engine/camera/tests/zCCSLib_testaccess.h"
#include "engine/camera/zCCSCutscene.h"
#include "engine/camera/zCCSLib.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void IgnoreFatal() {}
void NoPump() {}

void WriteSeeds(const char* folder) {
    auto* lib = new zCCSLib();
    lib->SetLoaded(true);
    const char* names[] = {"SVM_5_ATTACK", "DIA_HELLO_1", "DIA_HELLO_0", "INFO_SMITH_2"};
    int index = 0;
    for (const char* name : names) {
        zCCSBlock* unit = index % 2 ? new zCCSSyncBlock() : new zCCSBlock();
        unit->SetBlockName(name);
        for (int line = 0; line < 2; ++line) {
            auto* atomic = new zCCSAtomicBlock();
            auto* message = new zCEvMsgCutscene(static_cast<zCEvMsgCutscene::zTCutsceneSubType>((line + index) % 4));
            atomic->SetCommand(message);
            message->Release();
            unit->InsertChild(atomic, line);
            atomic->Release();
            unit->GetChildPosition(line)->position = static_cast<float>(line);
        }
        lib->Add(unit);
        unit->Release();
        ++index;
    }
    lib->RemoveItem(1, false);  // a hole: written compact
    for (int mode : {zARC_MODE_ASCII, zARC_MODE_BIN_SAFE}) {
        zCBuffer buffer;
        zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, mode, 0, zARC_FLAG_QUIET | zARC_FLAG_BRIEF_HEADER);
        arc->WriteObject(lib);
        arc->Close();
        arc->Release();
        const std::string path = std::string(folder) + (mode == zARC_MODE_ASCII ? "/ou_csl" : "/ou_bin");
        if (FILE* file = std::fopen(path.c_str(), "wb")) {
            std::fwrite(buffer.GetDataPtr(), 1, buffer.GetUsedBytes(), file);
            std::fclose(file);
        }
    }
    lib->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = [] {
        zerr.onFatal = &IgnoreFatal;
        zCCSLibTestAccess::SetEventPump(&NoPump);
        if (const char* folder = std::getenv("VELKOR_WRITE_SEEDS")) WriteSeeds(folder);
        return true;
    }();
    (void)once;
    if (size > (1u << 20)) return 0;
    zCBuffer buffer(static_cast<int>(size));
    if (size) buffer.WriteBytes(data, static_cast<int>(size));
    zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer, zARC_FLAG_QUIET);
    if (!arc) return 0;
    zCCSLib* lib = arc->ReadObjectAs<zCCSLib>(nullptr);
    arc->Close();
    arc->Release();
    if (!lib) return 0;
    for (int i = 0; i < lib->GetNumInList(); ++i) {
        zCCSBlock* unit = lib->GetItem(i);
        if (!unit) continue;
        (void)lib->Search(unit->GetBlockName());
        zCCSBlockIterator it = unit->ListBlocks();
        while (zCEventMessage* command = zCCSBlockBase::NextCommand(it))
            (void)command->SubTypeName(command->GetSubType());
        (void)unit->GetLength();
    }
    if (lib->GetNumInList() > 0) lib->RemoveItem(0, false);
    (void)lib->Search("DIA_HELLO_1");
    zCArchiver* out = zarcFactory.OpenWriteNewBuffer(zARC_MODE_BIN_SAFE, 0, zARC_FLAG_QUIET);
    out->WriteObject(lib);
    out->Close();
    out->Release();
    lib->Release();
    return 0;
}
