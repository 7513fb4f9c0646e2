// Stand-ins for the cutscene tests: a message whose minimum duration, timing
// kind, referenced vob name and queueing can be set (and survive a copy), an
// actor vob that records what it receives and whose cutscene state flags can
// be set, and a small world with a factory for event managers.
#pragma once

#include "engine/camera/zCCSCutscene.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <string>

namespace cstest {

class zCCSTestMessage : public zCEventMessage {
    zCLASS_DECLARATION(zCCSTestMessage)
public:
    zCCSTestMessage() = default;
    zCCSTestMessage(const char* text, float minDuration, int timing = 0, bool job = false)
        : tag(text),
          minDur(minDuration),
          timing(timing),
          job(job ? 1 : 0) {}
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    bool IsQueuedJob() override { return job != 0; }
    void MarkDeleted() override { deleted = 1; }
    bool IsMarkedDeleted() override { return deleted != 0; }
    zSTRING ReferencedVobName() override { return refName; }
    void SetReferencedVobName(const zSTRING& name) override { refName = name; }
    void SetReferencedVob(zCVob* vob) override { refVob = vob; }
    int TimingKind() override { return timing; }
    float MinimumDuration() override { return minDur; }

    zSTRING tag;
    float minDur = 0.0f;
    int timing = 0;
    int job = 0;
    zSTRING refName;
    zCVob* refVob = nullptr;  // not archived
    int deleted = 0;
};

// An actor: records the tags of test messages and the names of cutscene
// messages it handles.
class zCCSTestActor : public zCVob {
    zCLASS_DECLARATION(zCCSTestActor)
public:
    zCCSTestActor() = default;
    void HandleEventMessage(zCEventMessage* message, zCVob* source) override;
    int CutsceneStateFlags() override { return csFlags; }
    int csFlags = 0;
    std::string log;
};

// A world with the object factory installed; vobs made here are inserted
// and released with it.
class Stage {
public:
    Stage();
    ~Stage();
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;
    zCCSTestActor* Actor(const char* name, float x = 0.0f);
    zCWorld* world = nullptr;
};

// A new atomic block playing a new test message (the block holds it).
zCCSAtomicBlock* NewAtomic(const char* tag, float minDuration, int timing = 0, bool job = false,
                           const char* refName = "");

// Writes the object into a memory archive of the mode and returns the bytes
// of the body (the header's date line left out).
std::string WriteArchive(zCObject* object, int mode, bool savegame);
// Reads the first object of archive bytes (one reference, or null).
zCObject* ReadArchive(const std::string& bytes);

}  // namespace cstest
