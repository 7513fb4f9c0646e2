// Test doubles for the trigger and mover tests: a vob that records the
// events it receives, and archive round trips through memory.
#pragma once

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/world/zEventManager.h"
#include "engine/world/tests/zWorldTestSupport.h"

#include <string>
#include <vector>

namespace vtest {

// A vob that records the trigger events it gets: "T <source> <instigator>",
// "U <source> <instigator>", "D <source> <damage>" (names, "-" for null).
class Receiver : public wtest::TestVob {
public:
    static std::string NameOf(zCVob* vob) { return vob ? std::string(vob->GetObjectName().ToChar()) : "-"; }
    void OnTrigger(zCVob* source, zCVob* instigator) override {
        events.push_back("T " + NameOf(source) + " " + NameOf(instigator));
    }
    void OnUntrigger(zCVob* source, zCVob* instigator) override {
        events.push_back("U " + NameOf(source) + " " + NameOf(instigator));
    }
    void OnDamage(zCVob*, zCVob* source, float damage, int type, const zVECTOR3&) override {
        events.push_back("D " + NameOf(source) + " " + std::to_string(static_cast<int>(damage)) + " " +
                         std::to_string(type));
    }
    std::vector<std::string> events;
};

// Vobs make their event managers through the object factory; the tests
// install a factory and the maker of the plain event manager when missing.
inline void InstallEventManagers() {
    if (!theObjectFactory) zInstallObjectFactory(new zCObjectFactory());
    zCObjectFactory::SetEventManagerMaker([](zCVob* host) -> zCEventManager* { return new zCEventManager(host); });
}

// Writes the object in the mode and reads it back into `into` (which must
// be of the same class).
inline bool RoundTrip(zCObject* object, zCObject* into, int mode, bool saveGame = false) {
    zCBuffer buffer;
    zCArchiver* out = zarcFactory.OpenWriteBuffer(&buffer, mode, saveGame ? 1 : 0);
    if (!out) return false;
    out->WriteObject("obj", object);
    out->Close();
    out->Release();
    zCArchiver* in = zarcFactory.OpenReadBuffer(buffer);
    if (!in) return false;
    zCObject* read = in->ReadObject("obj", into);
    const bool ok = read == into && !in->IsDamaged();
    in->Close();
    in->Release();
    return ok;
}

}  // namespace vtest
