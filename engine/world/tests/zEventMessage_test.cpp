// Event messages: delivery through the manager, core events, the packed form
// and the archive forms of messages and managers.
#include "engine/camera/zCCSCutscene.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/world/tests/zEventManager_testaccess.h"
#include "engine/world/tests/zEventMessage_testsupport.h"
#include "engine/world/tests/zWorldTestSupport.h"
#include "engine/world/zEventManager.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace wtest;

namespace {

// A message whose queue behaviour is chosen per case; counts its releases
// through its destructor.
class FlagMessage : public zCEventMessage {
public:
    FlagMessage(char tag, bool job, bool urgent, bool oneShot, int* destroyed)
        : tag(tag), job(job), urgent(urgent), oneShot(oneShot), destroyed(destroyed) {}
    // Runs when the last reference goes, so the counter shows whether the manager has given up its
    // reference. The counter must outlive the message; a null pointer means the message is not
    // counted.
    ~FlagMessage() override {
        if (destroyed) ++*destroyed;
    }
    bool IsQueuedJob() override { return job; }
    bool IsUrgent() override { return urgent; }
    bool IsOneShot() override { return oneShot; }
    char tag;
    bool job, urgent, oneShot;
    int* destroyed;
};

// Records handled messages and core events as a string.
class Recorder : public TestVob {
public:
    void HandleEventMessage(zCEventMessage* message, zCVob*) override {
        // Messages of other classes carry no tag and leave the log unchanged.
        if (auto* m = dynamic_cast<FlagMessage*>(message)) log += m->tag;
    }
    void OnTrigger(zCVob* source, zCVob* instigator) override { Add("T", source, instigator); }
    void OnUntrigger(zCVob* source, zCVob* instigator) override { Add("U", source, instigator); }
    void OnTouch(zCVob* other) override { Add("t", other, nullptr); }
    void OnUntouch(zCVob* other) override { Add("u", other, nullptr); }
    void OnLevelTouch() override { log += "L"; }
    // Writes the damaging vob before the source, then the damage cut to a whole number, the type
    // and the height of the hit. Damage 12 of type 3 at (0, 7, 0) from I, sent by O, gives
    // "DIO12/3@7".
    void OnDamage(zCVob* other, zCVob* source, float damage, int type, const zVECTOR3& at) override {
        Add("D", other, source);
        log += std::to_string(static_cast<int>(damage)) + "/" + std::to_string(type) + "@" +
               std::to_string(static_cast<int>(at.y));
    }
    // A null vob is written as "-", so a missing argument shows up in the expected string instead
    // of crashing the test.
    void Add(const char* what, zCVob* a, zCVob* b) {
        log += what;
        log += a ? a->GetObjectName().ToChar() : "-";
        log += b ? b->GetObjectName().ToChar() : "-";
    }
    std::string log;
};

class MessageTest : public testing::Test {
protected:
    void SetUp() override {
        zInstallObjectFactory(new zCObjectFactory());  // event managers on demand
        world = new zCWorld();
        host = new Recorder();
        host->AssignName("H");
        world->InsertVob(host);
        // This vob acts as the sender and is put in no world, which the pack test uses for its
        // lookup without a world.
        other = NewVob("O");
        // Borrowed from the host, so TearDown does not release it.
        manager = host->GetEventManager();
    }
    // The host leaves the world before its own reference is dropped, and the factory goes last
    // because it was installed before the other objects were made.
    void TearDown() override {
        world->DetachVob(host);
        host->Release();
        other->Release();
        world->Release();
        zReleaseObjectFactory();
    }
    // The cast is unchecked, so this may be called only while the queue holds nothing but
    // FlagMessages.
    std::string Tags() {
        std::string tags;
        for (int i = 0; i < manager->CountMessages(); ++i)
            tags += static_cast<FlagMessage*>(manager->MessageAt(i))->tag;
        return tags;
    }
    zCWorld* world = nullptr;
    Recorder* host = nullptr;
    TestVob* other = nullptr;
    zCEventManager* manager = nullptr;
};

TEST_F(MessageTest, ReceiveChoosesBetweenAtOnceAndTheQueue) {
    struct Case {
        const char* why;
        bool job, urgent, oneShot;
        bool waiting;  // a job is queued already
        bool inWorld, cutscene;
        const char* handledAfter;  // by the host, right after the call
        const char* queueAfter;
        // Counted after the test has dropped its own reference: 1 means nobody else kept the
        // message, 0 means the queue or the sender still holds it.
        int destroyed;
    } cases[] = {
        {"plain, empty queue: at once, released", false, false, true, false, true, false, "m", "", 1},
        {"plain while another waits: at the end", false, false, true, true, true, false, "", "wm", 0},
        {"urgent while another waits: at once", false, true, true, true, true, false, "m", "w", 1},
        {"job, empty queue: queued", true, false, true, false, true, false, "", "m", 0},
        {"urgent job: at the front", true, true, true, true, true, false, "", "mw", 0},
        {"not one-shot: handled, kept by the sender", false, false, false, false, true, false, "m", "", 0},
        {"host in no world: dropped", false, false, true, false, false, false, "", "", 1},
        {"no world, not one-shot: dropped all the same", false, false, false, false, false, false, "", "", 1},
        {"no world but owned by a cutscene: handled", false, false, true, false, false, true, "m", "", 1},
    };
    // The cases share one host and manager, so each one has to put back the world, the cutscene
    // and the queue before the next starts.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        int destroyed = 0;
        if (c.waiting) {
            // The waiting message gets no counter, so that only the release of 'm' is counted.
            manager->Enqueue(new FlagMessage('w', true, false, true, nullptr));
            manager->MarkActive(true);
        }
        auto* cutscene = c.cutscene ? new zCCutscene() : nullptr;
        manager->AssignCutscene(cutscene);
        if (!c.inWorld) world->DetachVob(host);
        auto* message = new FlagMessage('m', c.job, c.urgent, c.oneShot, &destroyed);
        // Keeps the message readable after the call even if the manager has released it; the
        // cutscene flag is checked through it below.
        message->AddReference();  // the test's own look
        host->log.clear();
        manager->ReceiveMessage(message, other);
        EXPECT_EQ(host->log, c.handledAfter);
        EXPECT_EQ(Tags(), c.queueAfter);
        // Receiving stamps the message with the manager's state: the flag is set exactly when a
        // cutscene owns the manager, whatever the sender left in it.
        EXPECT_EQ(message->GetCutsceneFlag(), c.cutscene);
        message->Release();
        EXPECT_EQ(destroyed, c.destroyed);
        // A message that is not one-shot still has its creation reference after being handled, and
        // the test must drop it as the sender. The conditions come first because in the other
        // cases the message may already be destroyed; ContainsMessage is only given the pointer.
        if (!c.oneShot && c.inWorld && !manager->ContainsMessage(message)) message->Release();  // the sender's
        if (!c.inWorld) world->InsertVob(host);
        manager->AssignCutscene(nullptr);
        if (cutscene) cutscene->Release();
        // Must happen within the iteration: a message still queued points at the local counter and
        // increments it when destroyed.
        manager->ReleaseAllMessages();
        manager->MarkActive(false);
    }
}

TEST_F(MessageTest, CoreEventsReachTheirHandlersEvenPastAWaitingJob) {
    // This job keeps the queue occupied. A plain message would have to line up behind it, as the
    // previous test shows.
    manager->Enqueue(new FlagMessage('w', true, false, true, nullptr));
    zCVob* instigator = NewVob("I");
    struct Case {
        zCEventCore* message;
        const char* expected;
    } cases[] = {
        {new zCEventCore(zCEventCore::zEVENT_TRIGGER, nullptr, instigator), "TOI"},
        {new zCEventCore(zCEventCore::zEVENT_UNTRIGGER, nullptr, instigator), "UOI"},
        {new zCEventCore(zCEventCore::zEVENT_TOUCH, nullptr), "tO-"},
        {new zCEventCore(zCEventCore::zEVENT_UNTOUCH, nullptr), "uO-"},
        {new zCEventCore(zCEventCore::zEVENT_TOUCHLEVEL, nullptr), "L"},
        {new zCEventCore(instigator, nullptr, 12.0f, 3, zVECTOR3(0, 7, 0)), "DIO12/3@7"},
        {new zCEventCore(9, nullptr), ""},  // unknown subtype: nothing
    };
    for (const Case& c : cases) {
        host->log.clear();
        // The events were built with a null other vob, so the "O" in the expected strings comes
        // from the sender passed here.
        manager->ReceiveMessage(c.message, other);
        EXPECT_EQ(host->log, c.expected);
    }
    // Only the job is left, so none of the core events went into the queue.
    EXPECT_EQ(Tags(), "w");
    manager->ReleaseAllMessages();
    instigator->Release();
}

TEST_F(MessageTest, CoreEventPackSizesAndRoundTrip) {
    const struct {
        uint16_t subType;
        // Size of the payload alone; the header adds another 32 bits.
        uint32_t bits;
    } cases[] = {{0, 64}, {1, 64}, {2, 32}, {3, 32}, {4, 32}, {5, 25 * 8}, {6, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subType);
        auto* sent = new zCEventCore(c.subType, host, host);
        // Every field is filled for every subtype, so that a field the subtype does not pack must
        // come back as null or 0.
        sent->damageVob = host;
        sent->damage = 2.5f;
        // Above 127, so the value would come back negative if it passed through a signed byte.
        sent->damageType = 200;
        sent->hitLocation = zVECTOR3(1, -2, 3);
        zCBuffer buffer(65536);
        zCEventMessage::PackWithHeader(sent, buffer, manager);
        sent->Release();
        // A damage event, for example, takes 32 + 200 = 232 bits, a touch 32 + 32 = 64.
        EXPECT_EQ(buffer.GetPosBits(), 32 + c.bits);
        buffer.Rewind();
        zCEventMessage* read = zCEventMessage::CreateFromBuffer(buffer, manager);
        auto* core = zDYNAMIC_CAST<zCEventCore>(read);
        ASSERT_NE(core, nullptr);
        EXPECT_EQ(core->GetSubType(), c.subType);
        EXPECT_EQ(core->otherVob, host);  // resolved in the host's world
        // Only trigger and untrigger (0 and 1) carry the instigator; for the other subtypes it is
        // lost in packing.
        EXPECT_EQ(core->instigatorVob, c.subType <= 1 ? host : nullptr);
        const bool damage = c.subType == zCEventCore::zEVENT_DAMAGE;
        EXPECT_EQ(core->damageVob, damage ? host : nullptr);
        EXPECT_EQ(core->damage, damage ? 2.5f : 0.0f);
        EXPECT_EQ(core->damageType, damage ? 200 : 0);
        EXPECT_EQ(core->hitLocation.z, damage ? 3.0f : 0.0f);
        // Without a world no reference is resolved.
        zCEventManager* homeless = other->GetEventManager();
        // The same packet is read a second time, now for a manager whose host is in no world. The
        // message is still created, only with a null vob.
        buffer.Rewind();
        core->Release();
        core = zDYNAMIC_CAST<zCEventCore>(zCEventMessage::CreateFromBuffer(buffer, homeless));
        ASSERT_NE(core, nullptr);
        EXPECT_EQ(core->otherVob, nullptr);
        core->Release();
    }
}

TEST_F(MessageTest, DamagedOrForeignPacketsAreRefused) {
    const int vobIndex = static_cast<int>(zCVob::GetStaticClassDef()->FindClassIndex());
    const int coreIndex = static_cast<int>(zCEventCore::GetStaticClassDef()->FindClassIndex());
    const int cutsceneIndex = static_cast<int>(zCCutscene::GetStaticClassDef()->FindClassIndex());
    struct Case {
        const char* why;
        // The class index sits in the low 16 bits and the subtype above it, so 5 << 16 | coreIndex
        // announces a damage event. A bare class index means subtype 0, and -1 means that no
        // header is written.
        int header;
        int payloadBits;  // of zero bits after the header
    } cases[] = {
        {"a vob class", vobIndex, 64},
        {"a class that is no message", cutsceneIndex, 64},
        {"an index past the registry", 0xFFFF, 64},
        {"a damage event cut short", 5 << 16 | coreIndex, 40},
        {"a trigger without its instigator", coreIndex, 32},
        {"no header at all", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Made anew for each case, so that the count below covers just one packet.
        testsupport::LogCapture log;
        zCBuffer buffer(64);
        if (c.header >= 0) buffer.WriteValueBits(c.header, 32);
        // Written a byte at a time, so the sizes must be multiples of 8. The damage case supplies
        // 40 of the 200 bits it needs, the trigger case 32 of 64.
        for (int i = 0; i < c.payloadBits; i += 8) buffer.WriteValueBits(0, 8);
        buffer.Rewind();
        EXPECT_EQ(zCEventMessage::CreateFromBuffer(buffer, manager), nullptr);
        // A refusal gives null and exactly one fault in the log.
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 1);
    }
}

// Writes the object to an archive in memory and returns its text. The text is fetched before the
// archive is closed and copied into the result, so it outlives both.
std::string ArchiveText(zCObject* object, int mode) {
    zCArchiver* arc = zarcFactory.OpenWriteNewBuffer(mode, 0, zARC_FLAG_QUIET);
    arc->WriteObject(object);
    zSTRING text;
    arc->GetBufferString(text);
    arc->Close();
    arc->Release();
    return text.ToChar();
}

TEST_F(MessageTest, CoreEventArchiveForms) {
    auto* core = new zCEventCore(zCEventCore::zEVENT_DAMAGE, host, host);
    core->damage = 4.0f;
    core->damageType = 7;
    core->hitLocation = zVECTOR3(1, 2, 3);
    const std::string props = ArchiveText(core, zARC_MODE_ASCII_PROPS);
    // The property form spells out the subtype names, and the number after them is the index
    // counted from 0: DAMAGE is the sixth name, hence 5.
    EXPECT_NE(props.find("subType=enum;TRIGGER;UNTRIGGER;TOUCH;UNTOUCH;TOUCHLEVEL;DAMAGE;:5"), std::string::npos) << props;
    // The property form leaves out the hit location, which the plain ASCII form below does
    // contain.
    EXPECT_EQ(props.find("hitLocation"), std::string::npos);
    const std::string ascii = ArchiveText(core, zARC_MODE_ASCII);
    EXPECT_NE(ascii.find("subType=enum:5"), std::string::npos) << ascii;
    EXPECT_NE(ascii.find("hitLocation=vec3:1 2 3"), std::string::npos);

    // Reading into an existing message resets its vob references.
    for (int mode : {zARC_MODE_BINARY, zARC_MODE_ASCII}) {
        zCArchiver* arc = zarcFactory.OpenWriteNewBuffer(mode, 0, zARC_FLAG_QUIET);
        arc->WriteObject(core);
        // Starts with a different subtype and with all three vob references set, so the nulls
        // expected below can only come from reading.
        zCEventCore& target = *new zCEventCore(zCEventCore::zEVENT_TOUCH, other, other);
        target.damageVob = other;
        // Reads straight from the writer's buffer, so the writer is closed and released only after
        // the reader is done.
        zCArchiver* in = zarcFactory.OpenReadBuffer(*arc->GetBuffer(), zARC_FLAG_QUIET);
        ASSERT_NE(in, nullptr);
        in->ReadObject(&target);
        in->Close();
        in->Release();
        arc->Close();
        arc->Release();
        EXPECT_EQ(target.GetSubType(), zCEventCore::zEVENT_DAMAGE);
        // The message was written with the host as other vob and instigator, yet neither comes
        // back: the archive restores the values but no vob references.
        EXPECT_EQ(target.otherVob, nullptr);
        EXPECT_EQ(target.instigatorVob, nullptr);
        EXPECT_EQ(target.damageVob, nullptr);
        EXPECT_EQ(target.damage, 4.0f);
        EXPECT_EQ(target.damageType, 7);
        EXPECT_EQ(target.hitLocation.y, 2.0f);
        target.Release();
    }
    core->Release();
}

TEST_F(MessageTest, ManagerArchiveKeepsStateButNotTheQueue) {
    auto* cutscene = new zCCutscene();
    manager->AssignCutscene(cutscene);
    // The manager holds its own reference to the cutscene, so the test can drop its one at once.
    cutscene->Release();
    manager->Enqueue(new FlagMessage('w', true, false, true, nullptr));
    manager->MarkActive(true);
    zCArchiver* arc = zarcFactory.OpenWriteNewBuffer(zARC_MODE_ASCII, 0, zARC_FLAG_QUIET);
    arc->WriteObject(manager);
    // A second manager for the same host takes the archived state, so it can be compared with an
    // original that still has a message queued.
    auto* readBack = new zCEventManager(host);
    zCArchiver* in = zarcFactory.OpenReadBuffer(*arc->GetBuffer(), zARC_FLAG_QUIET);
    ASSERT_NE(in, nullptr);
    in->ReadObject(readBack);
    in->Close();
    in->Release();
    arc->Close();
    arc->Release();
    EXPECT_TRUE(readBack->IsActive());
    EXPECT_NE(readBack->GetCutscene(), nullptr);
    EXPECT_EQ(readBack->CountMessages(), 0);
    // Gives up the cutscene and then runs an empty pass, so the copy holds nothing and is off the
    // active list before it is released.
    readBack->AssignCutscene(nullptr);
    readBack->ProcessQueue();  // empty: leaves the active list
    EXPECT_FALSE(readBack->IsActive());
    readBack->Release();
    manager->ReleaseAllMessages();
    manager->MarkActive(false);
    manager->AssignCutscene(nullptr);
}

TEST_F(MessageTest, AHandlerMayDropItsOwnHostDuringThePass) {
    // The host's queue: a parallel message that drops the host, then one
    // that must no longer be dispatched.
    class Dropper : public Recorder {
    public:
        // The message is recorded first, so the log reads "a" only while the first message is
        // handled. Detaching drops the world's reference and Release the creator's; after that the
        // object is gone and no member may be touched.
        void HandleEventMessage(zCEventMessage* message, zCVob* source) override {
            Recorder::HandleEventMessage(message, source);
            if (log == "a") {
                GetHomeWorld()->DetachVob(this);
                Release();  // the last reference
            }
        }
    };
    class ParallelJob : public FlagMessage {
    public:
        // Being parallel, it does not block the pass, so the second message would follow in the
        // same pass if the host were still there.
        ParallelJob(char tag) : FlagMessage(tag, true, false, true, nullptr) {}
        bool IsParallel() override { return true; }
    };
    auto* dropper = new Dropper();
    world->InsertVob(dropper);  // the world's reference and the handler's own
    zCEventManager* own = dropper->GetEventManager();
    // Parallel messages are put at the front, so 'b' is queued first to end up behind 'a'.
    own->Enqueue(new ParallelJob('b'));
    own->Enqueue(new ParallelJob('a'));
    own->MarkActive(true);
    // Taken after the manager was marked active, so it includes it. One less afterwards means the
    // manager left the list together with its host; the pointer to it must not be used after the
    // pass.
    const int before = zCEventManagerTestAccess::CountActiveManagers();
    zCEventManager::ProcessActiveManagers();  // must not touch the dropped host
    EXPECT_EQ(zCEventManagerTestAccess::CountActiveManagers(), before - 1);
}

TEST_F(MessageTest, QueueListing) {
    // Static because the printer is a lambda without captures, which can reach only such
    // variables. They survive a repeated run of the test, hence the clearing.
    static std::vector<std::string> lines;
    static std::vector<int> ys;
    lines.clear();
    ys.clear();
    zCEventManager::SetQueuePrinter(
        [](int, int y, const zSTRING& text) {
            lines.push_back(text.ToChar());
            ys.push_back(y);
        },
        2000);
    auto* parallel = new zCEventCore(zCEventCore::zEVENT_TOUCH, nullptr);
    // The flag is what adds "(CS)" to the listed name.
    parallel->SetCutsceneFlag(true);
    manager->Enqueue(new zCEventCore(zCEventCore::zEVENT_DAMAGE, nullptr));
    manager->Enqueue(parallel);
    // A subtype without a name is listed as an empty string but still takes up a line.
    manager->Enqueue(new zCEventCore(9, nullptr));
    manager->Enqueue(new zCEventCore(zCEventCore::zEVENT_TRIGGER, nullptr));
    manager->Enqueue(new zCEventCore(zCEventCore::zEVENT_UNTOUCH, nullptr));
    // Lines start at the given y and are 2000 apart, the distance set with the printer. Five
    // messages are queued, but the fifth would start at 8100 and is left out.
    manager->PrintQueue(10, 100);
    // The listing stops once the next line would pass the screen's bottom.
    EXPECT_EQ(lines, (std::vector<std::string>{"DAMAGE", "TOUCH(CS)", "", "TRIGGER"}));
    EXPECT_EQ(ys, (std::vector<int>{100, 2100, 4100, 6100}));
    // Takes the printer out again, so that no later listing writes into this test's vectors.
    zCEventManager::SetQueuePrinter(nullptr, 0);
    manager->ReleaseAllMessages();
}

TEST(MessageSelfTest, EveryMessageClassPacksAndArchivesPerSubtype) {
    testsupport::LogCapture log;
    // Runs without the fixture, so there is no host or world. Besides the count of failed round
    // trips, the log must be free of faults, since a refused packet is reported there.
    EXPECT_EQ(testsupport::TestMessageClasses(), 0);
    EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0);
}

}  // namespace
