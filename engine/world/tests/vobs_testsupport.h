// Test doubles for the trigger and mover tests: a sound system that records
// its calls, a vob that records the events it receives, and archive round
// trips through memory.
#pragma once

#include "engine/audio/zSound.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/world/zEventManager.h"
#include "engine/world/tests/zWorldTestSupport.h"

#include <string>
#include <vector>

namespace vtest {

// Records "start <name> slot <n>", "play <name> slot <n> loop <m> -> <handle>"
// and "halt <handle>".
class RecordingSoundSystem : public zCSoundSystemDummy {
public:
    RecordingSoundSystem() : previous(g_soundSystem) { g_soundSystem = this; }
    ~RecordingSoundSystem() override { g_soundSystem = previous; }

    zCSoundFX* CreateSoundFromFile(const zSTRING& fileName) override {
        zCSoundFX* fx = zCSoundSystemDummy::CreateSoundFromFile(fileName);
        fx->SetObjectName(fileName);
        return fx;
    }
    int Start3DFromFile(const zSTRING& fileName, zCVob*, int slot, zTSound3DState*) override {
        calls.push_back("start " + std::string(fileName.ToChar()) + " slot " + std::to_string(slot));
        return ++lastHandle;
    }
    int PlaySound3D(zCSoundFX* effect, zCVob*, int slot, zTSound3DState* state) override {
        ++lastHandle;
        calls.push_back("play " + std::string(effect ? effect->GetObjectName().ToChar() : "?") + " slot " +
                        std::to_string(slot) + " loop " + std::to_string(state ? state->loopMode : -1) + " -> " +
                        std::to_string(lastHandle));
        return lastHandle;
    }
    void Halt(const int& handle) override { calls.push_back("halt " + std::to_string(handle)); }

    std::vector<std::string> calls;
    int lastHandle = 0;

private:
    zCSoundSystem* previous;
};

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
