// The archiving self-test of the event messages: every message class with
// subtypes is archived once per subtype, then each subtype of every
// creatable message class is packed and unpacked once. Problems are reported
// as Faults; the answer is the number of pack round trips that did not read
// back what was written.
#pragma once

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zArchiverGeneric.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObject.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zVob.h"

#include <cstdint>

namespace testsupport {

inline void MessageVariants(zCObject* object, int variant, zCClassDef* classDef, int& numVariants) {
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

inline int TestMessageClasses() {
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

}  // namespace testsupport
