// Packed event messages on arbitrary data. The first byte chooses the mode:
// even values read the packet as it is (any class index); odd values first
// point the header's class index at the n-th event message class (n = the
// index found there), so that the unpackers of every class are reached.
// The rest of the input is the packet.
//
// Seeds: run with VELKOR_WRITE_SEEDS=<folder> to write one packet for every
// subtype of every event message class (in the odd mode) into the folder.
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObject.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zVob.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<int> MessageClassIndices() {
    std::vector<int> indices;
    for (int i = 0; i < zCClassDef::GetNumClassDefs(); ++i) {
        zCClassDef* classDef = zCClassDef::GetClassDefByIndex(i);
        if (classDef && !classDef->IsAbstract() &&
            zCClassDef::IsSubclassOf(zCEventMessage::GetStaticClassDef(), classDef))
            indices.push_back(i);
    }
    return indices;
}

void WriteSeeds(const char* folder) {
    const std::vector<int> classes = MessageClassIndices();
    int written = 0;
    for (size_t ordinal = 0; ordinal < classes.size(); ++ordinal) {
        zCObject* instance = zCClassDef::GetClassDefByIndex(classes[ordinal])->CreateNewInstance();
        auto* message = zDYNAMIC_CAST<zCEventMessage>(instance);
        const int subTypes = message ? std::max(1, message->CountSubTypes()) : 0;
        for (int j = 0; j < subTypes; ++j) {
            message->SetSubType(static_cast<uint16_t>(j));
            if (auto* core = zDYNAMIC_CAST<zCEventCore>(message)) {
                core->damage = 3.5f;
                core->damageType = 17;
                core->hitLocation = zVECTOR3(1, 2, 3);
            }
            zCBuffer buffer(256);
            buffer.WriteValueBits(static_cast<int>(uint32_t(j) << 16 | ordinal), 32);
            message->Pack(buffer, nullptr);
            const std::string path = std::string(folder) + "/" + message->GetClassDescriptor()->GetClassName().ToChar() +
                                     "_" + std::to_string(j);
            if (FILE* file = std::fopen(path.c_str(), "wb")) {
                const uint8_t mode = 1;
                std::fwrite(&mode, 1, 1, file);
                std::fwrite(buffer.GetDataPtr(), 1, buffer.GetUsedBytes(), file);
                std::fclose(file);
                ++written;
            }
        }
        if (instance) instance->Release();
    }
    std::fprintf(stderr, "wrote %d seeds\n", written);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zerr.SetFilterLevel(-1);
    if (const char* folder = std::getenv("VELKOR_WRITE_SEEDS")) WriteSeeds(folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const std::vector<int> classes = MessageClassIndices();
    std::vector<uint8_t> packet(data + 1, data + size);
    if ((data[0] & 1) && packet.size() >= 2 && !classes.empty()) {
        // The low 16 bits of the header come first in the packet.
        const int ordinal = (packet[0] | packet[1] << 8) % static_cast<int>(classes.size());
        packet[0] = static_cast<uint8_t>(classes[static_cast<size_t>(ordinal)] & 0xFF);
        packet[1] = static_cast<uint8_t>(classes[static_cast<size_t>(ordinal)] >> 8);
    }
    zCBuffer buffer;
    if (!packet.empty()) buffer.WriteBytes(packet.data(), static_cast<int>(packet.size()));
    buffer.Rewind();
    static zCVob* host = new zCVob();
    static zCEventManager* manager = new zCEventManager(host);
    if (zCEventMessage* message = zCEventMessage::CreateFromBuffer(buffer, manager)) {
        // What was read must pack again.
        zCBuffer out;
        zCEventMessage::PackWithHeader(message, out, manager);
        message->Release();
    }
    return 0;
}
