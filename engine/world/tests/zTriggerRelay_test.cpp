// Trigger lists, the teleport trigger and the relay objects.
#include "engine/audio/zSound.h"
#include "engine/foundation/zRand.h"
#include "engine/foundation/zTimer.h"
#include "engine/world/tests/vobs_testsupport.h"
#include "engine/world/zMover.h"
#include "engine/world/zVobMisc.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vtest;
using Strings = std::vector<std::string>;

namespace {

// Counts 3D plays of sound objects.
class RecordingSoundSystemLite : public zCSoundSystemDummy {
public:
    // Takes the place of the global sound system and remembers the one it found. The destructor
    // puts that one back, so the object has to go out of scope before the fixture is done.
    RecordingSoundSystemLite() : previous(g_soundSystem) { g_soundSystem = this; }
    ~RecordingSoundSystemLite() override { g_soundSystem = previous; }
    int PlaySound3D(zCSoundFX* effect, zCVob*, int slot, zTSound3DState* state) override {
        if (effect && slot == 0 && !state) ++plays;
        return 1;
    }
    int plays = 0;

private:
    zCSoundSystem* previous;
};

// Each test gets a fresh world with logging receivers named A to F, WIN and FAIL, and a hero of
// character kind 1. It drives the triggers by direct calls or RunFrames and compares what Take
// returns.
class RelayTest : public testing::Test {
public:
    void SetUp() override {
        // The timer is global, so its values are saved here and restored in TearDown.
        savedTotal = ztimer.totalMillis;
        savedFrame = ztimer.frameMillis;
        ztimer.totalMillis = 1000.0f;
        InstallEventManagers();
        world = new zCWorld();
        log.clear();
        for (const char* name : {"A", "B", "C", "D", "E", "F", "WIN", "FAIL"}) Target(name);
        hero = NewVob("HERO", 1);
    }
    void TearDown() override {
        world->Release();
        ztimer.totalMillis = savedTotal;
        ztimer.frameMillis = savedFrame;
    }
    // A receiver that writes "<own name>:<event>" into the shared log.
    class LogReceiver : public Receiver {
    public:
        // Keeps a bare pointer to the fixture's log, which has to outlive the receiver; TearDown
        // releases the world while the log still exists.
        explicit LogReceiver(std::vector<std::string>* sharedLog) : shared(sharedLog) {}
        // An entry reads receiver, event, source, instigator: "A:T LIST HERO" means that A got a
        // trigger from LIST and that HERO set it off.
        void OnTrigger(zCVob* source, zCVob* instigator) override {
            shared->push_back(std::string(GetObjectName().ToChar()) + ":T " + NameOf(source) + " " +
                              NameOf(instigator));
        }
        void OnUntrigger(zCVob* source, zCVob* instigator) override {
            shared->push_back(std::string(GetObjectName().ToChar()) + ":U " + NameOf(source) + " " +
                              NameOf(instigator));
        }
        std::vector<std::string>* shared;
    };
    LogReceiver* Target(const char* name) {
        auto* vob = new LogReceiver(&log);
        vob->AssignName(name);
        world->InsertVob(vob);
        // The world holds the vob from here on, so the returned pointer is usable as long as the
        // vob stays in the world.
        vob->Release();
        return vob;
    }
    Receiver* NewVob(const char* name, int kind) {
        auto* vob = new Receiver();
        vob->AssignName(name);
        vob->characterKind = kind;
        world->InsertVob(vob);
        vob->Release();
        return vob;
    }
    // Takes over the caller's reference, as Target does. An omitted target is still assigned, as
    // an empty string, so one set earlier has to be passed again, as CodeMasterOrders does with
    // WIN.
    template <class T>
    T* Insert(T* vob, const char* name, const char* target = "") {
        vob->AssignName(name);
        vob->SetTriggerTarget(target);
        world->InsertVob(vob);
        vob->Release();
        return vob;
    }
    // Advances the clock before the world processes its active vobs, so they see the new time.
    // With the default step, 20 frames are 2000 ms.
    void RunFrames(int count, float millis = 100.0f) {
        for (int i = 0; i < count; ++i) {
            ztimer.frameMillis = millis;
            ztimer.totalMillis += millis;
            world->ProcessActiveVobs();
        }
    }
    Strings Take() {
        Strings all = log;
        log.clear();
        return all;
    }

    std::vector<std::string> log;
    float savedTotal = 0, savedFrame = 0;
    zCWorld* world = nullptr;
    Receiver* hero = nullptr;
};

// Entry i goes to slot i of both arrays, so an empty name in the middle keeps its slot. The caller
// owns the list until Insert takes the reference over.
zCTriggerList* NewList(int process, std::vector<std::pair<const char*, float>> entries) {
    auto* list = new zCTriggerList();
    list->listProcess = process;
    for (size_t i = 0; i < entries.size(); ++i) {
        list->targets[i] = entries[i].first;
        list->fireDelays[i] = entries[i].second;
    }
    return list;
}

TEST_F(RelayTest, ListServesAllInOrderWithDelays) {
    auto* list = Insert(NewList(zCTriggerList::LP_ALL, {{"A", 0}, {"B", 2}, {"C", 0}}), "LIST");
    list->OnTrigger(nullptr, hero);
    EXPECT_EQ(Take(), Strings({"A:T LIST HERO"}));
    // A was served inside OnTrigger, without a frame. B waits 2 seconds: 19 frames make 1900 ms,
    // the 20th reaches 2000. C has no delay of its own and follows in the same frame.
    RunFrames(19);
    EXPECT_TRUE(Take().empty());
    RunFrames(1);
    EXPECT_EQ(Take(), Strings({"B:T LIST HERO", "C:T LIST HERO"}));
    // After the last entry the list sleeps again and its index is back at 0, so the next
    // activation starts with A.
    EXPECT_TRUE(list->GetSleeping());
    EXPECT_EQ(list->GetActTarget(), 0);
    // Untriggers take the same road when they are passed on.
    list->OnUntrigger(nullptr, hero);
    RunFrames(20);
    EXPECT_EQ(Take(), Strings({"A:U LIST HERO", "B:U LIST HERO", "C:U LIST HERO"}));
    list->flags &= ~zCTrigger::zTRIGGER_SEND_UNTRIGGER;
    list->OnUntrigger(nullptr, hero);
    RunFrames(20);
    EXPECT_TRUE(Take().empty());
}

TEST_F(RelayTest, ListServesNextOneAndSkipsEmptyEntries) {
    // One trigger serves one entry in this mode. The empty slot 1 is passed over within the same
    // activation, so four triggers give A, C, A, C with no silent turn.
    auto* list = Insert(NewList(zCTriggerList::LP_NEXT_ONE, {{"A", 0}, {"", 0}, {"C", 0}}), "LIST");
    for (int i = 0; i < 4; ++i) list->OnTrigger(nullptr, hero);
    EXPECT_EQ(Take(), Strings({"A:T LIST HERO", "C:T LIST HERO", "A:T LIST HERO", "C:T LIST HERO"}));
    // With no entry to find, the search for the next one has to end by itself and leave the index
    // at 0.
    auto* empty = Insert(NewList(zCTriggerList::LP_NEXT_ONE, {}), "EMPTY");
    empty->OnTrigger(nullptr, hero);
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(empty->GetActTarget(), 0);
}

TEST_F(RelayTest, RandomListNeverRepeatsAnEntry) {
    zSRand(12345);
    auto* list = Insert(
        NewList(zCTriggerList::LP_RAND_ONE, {{"A", 0}, {"B", 0}, {"C", 0}, {"D", 0}, {"E", 0}, {"F", 0}}), "LIST");
    std::string last;
    int served = 0;
    for (int i = 0; i < 200; ++i) {
        list->OnTrigger(nullptr, hero);
        for (const std::string& event : Take()) {
            // The receivers have names of one letter, so the first character tells who was served.
            // last starts empty, so the first event passes whatever it is.
            EXPECT_NE(event.substr(0, 1), last) << i;
            last = event.substr(0, 1);
            ++served;
        }
    }
    // Without this count, a list that served nobody would pass the loop above.
    EXPECT_EQ(served, 200);
    // Seeded, the sequence is the same every run.
    zSRand(7);
    const int first = zRand();
    zSRand(7);
    EXPECT_EQ(zRand(), first);
    EXPECT_LE(first, zRAND_MAX);
}

// An activation takes 2 from the count: with a limit of 2 the first trigger reaches A and brings
// it to 0, and the second reaches nobody.
TEST_F(RelayTest, ListCountsEachActivationTwice) {
    auto* list = NewList(zCTriggerList::LP_ALL, {{"A", 0}});
    list->numCanBeActivated = 2;
    // The list is written and read back into itself, so the limit checked below is the one that
    // came out of the archive.
    ASSERT_TRUE(RoundTrip(list, list, zARC_MODE_ASCII));
    Insert(list, "LIST");
    list->OnTrigger(nullptr, hero);
    list->OnTrigger(nullptr, hero);
    EXPECT_EQ(Take(), Strings({"A:T LIST HERO"}));
    EXPECT_EQ(list->GetCountCanBeActivated(), 0);
}

TEST_F(RelayTest, TeleportMovesToTheTargetAndKeepsTheCollisionFlags) {
    RecordingSoundSystemLite sound;
    Receiver* spot = NewVob("SPOT", 0);
    // Switched on first, so that the checks for false below show that the teleport cleared both
    // flags on the destination.
    spot->SetCollDet(true);
    zMATRIX4 place = zMATRIX4::Identity;
    place.SetPosition(zVECTOR3(100, 200, 300));
    spot->SetWorldMatrix(place);
    // Gives the destination a direction of its own, so the comparison of forward vectors shows
    // that the rotation is taken over too.
    spot->TurnLocalY(90);
    auto* teleport = new zCTriggerTeleport();
    teleport->sfxTeleport = "BEAM.WAV";
    ASSERT_TRUE(RoundTrip(teleport, teleport, zARC_MODE_BIN_SAFE));
    Insert(teleport, "PORT", "SPOT");
    // The two flags differ, so a teleport that set both alike or exchanged them would fail the
    // checks.
    hero->SetCollDetStat(true);
    hero->SetCollDetDyn(false);
    teleport->OnTouch(hero);
    EXPECT_FLOAT_EQ(hero->GetWorldPos().x, 100.0f);
    EXPECT_FLOAT_EQ(hero->GetWorldPos().z, 300.0f);
    EXPECT_NEAR(hero->GetForwardDir().x, spot->GetForwardDir().x, 1e-5f);
    EXPECT_FALSE(spot->GetCollDetStat());
    EXPECT_FALSE(spot->GetCollDetDyn());
    EXPECT_TRUE(hero->GetCollDetStat());
    EXPECT_FALSE(hero->GetCollDetDyn());
    EXPECT_EQ(sound.plays, 1);
    // No destination: nothing moves.
    teleport->SetTriggerTarget("NOWHERE");
    Receiver* other = NewVob("OTHER", 1);
    teleport->OnTouch(other);
    EXPECT_FLOAT_EQ(other->GetWorldPos().x, 0.0f);
}

TEST_F(RelayTest, UntouchTriggerFiresWhenAnObjectLeavesAnother) {
    // Opens the inherited touch list, so that the test can set who is touching by hand instead of
    // moving vobs.
    struct Untouch : zCTriggerUntouch {
        std::vector<zCVob*>& List() { return touchVobList; }
    };
    auto* untouch = Insert(new Untouch(), "UNTOUCH", "A");
    Receiver* crate = NewVob("CRATE", 0);
    Receiver* barrel = NewVob("BARREL", 0);
    untouch->List() = {crate, barrel};
    // The player leaves: nothing.
    untouch->OnUntouch(hero);
    // The crate leaves while the barrel still touches.
    untouch->List() = {barrel};
    // The barrel is still in the list, so the crate's leaving fires, with the crate as instigator.
    untouch->OnUntouch(crate);
    EXPECT_EQ(Take(), Strings({"A:T UNTOUCH CRATE"}));
    untouch->List() = {};
    // The list is empty now, so the barrel's leaving fires nothing. OnTouch and OnTrigger pass
    // nothing to A either.
    untouch->OnUntouch(barrel);
    untouch->OnTouch(barrel);
    untouch->OnTrigger(barrel, barrel);
    EXPECT_TRUE(Take().empty());
}

TEST_F(RelayTest, WorldStartFiresOnlyTheFirstTimeInAGame) {
    auto* start = Insert(new zCTriggerWorldStart(), "START", "A");
    start->fireOnlyFirstTime = 1;
    start->OnWorldLoaded();
    EXPECT_EQ(Take(), Strings({"A:T START START"}));
    auto* fromWorld = new zCTriggerWorldStart();
    // start has fired by now, but a world archive does not carry that state, so the new trigger is
    // free to fire.
    ASSERT_TRUE(RoundTrip(start, fromWorld, zARC_MODE_ASCII));
    Insert(fromWorld, "START2", "A");
    fromWorld->OnWorldLoaded();
    EXPECT_EQ(Take(), Strings({"A:T START2 START2"})) << "a world read fires again";
    auto* fromSave = new zCTriggerWorldStart();
    // The last argument asks for a savegame, which does carry the fired state; together with
    // fireOnlyFirstTime it keeps the trigger silent.
    ASSERT_TRUE(RoundTrip(start, fromSave, zARC_MODE_BIN_SAFE, true));
    Insert(fromSave, "START3", "A");
    fromSave->OnWorldLoaded();
    EXPECT_TRUE(Take().empty()) << "a savegame after the first firing does not";
}

TEST_F(RelayTest, MessageFilterMapsEvents) {
    auto* filter = Insert(new zCMessageFilter(), "FILTER", "GATE");
    zCTrigger* gates[3];
    for (auto*& gate : gates) gate = Insert(new zCTrigger(), "GATE");
    filter->onTrigger = zCMessageFilter::MT_DISABLE;
    filter->onUntrigger = zCMessageFilter::MT_TRIGGER;
    ASSERT_TRUE(RoundTrip(filter, filter, zARC_MODE_ASCII));
    for (zCTrigger* gate : gates) ASSERT_TRUE(gate->IsEnabled());
    // The event managers hand the disable message to every gate at once.
    filter->OnTrigger(nullptr, hero);
    for (zCTrigger* gate : gates) {
        EXPECT_FALSE(gate->IsEnabled());
        // No frame has run since the trigger, so an empty queue shows that the message was handled
        // at once.
        EXPECT_EQ(gate->GetEventManager()->CountMessages(), 0);
    }
    auto* relay = Insert(new zCMessageFilter(), "FILTER2", "A");
    relay->onUntrigger = zCMessageFilter::MT_TRIGGER;
    relay->OnUntrigger(nullptr, hero);
    relay->onTrigger = 9;  // unknown: nothing
    relay->OnTrigger(nullptr, hero);
    EXPECT_EQ(Take(), Strings({"A:T FILTER2 HERO"}));
}

TEST_F(RelayTest, CodeMasterOrders) {
    Receiver* slaves[3] = {NewVob("SA", 0), NewVob("SB", 0), NewVob("SC", 0)};
    // With zUNTRIGGER_CANCELS, "AB-AC" counts A and B, takes A back and adds C: A is open, so
    // nothing fires until one more A. In "BABC" the second B changes nothing, and WIN still comes
    // once. With zFIRST_FALSE_IS_FAILURE a single B out of turn is enough for FAIL.
    const struct Case {
        uint8_t flags;
        const char* sequence;  // slaves triggering, '-' for an untrigger of the next one
        Strings expected;
    } cases[] = {
        {0, "BABC", {"WIN:T MASTER HERO"}},
        {0, "AB-AC", {"WIN:T MASTER HERO"}},  // untriggers cancel nothing
        {zCCodeMaster::zUNTRIGGER_CANCELS, "AB-AC", {}},
        {zCCodeMaster::zUNTRIGGER_CANCELS, "AB-ACA", {"WIN:T MASTER HERO"}},
        {zCCodeMaster::zORDER_RELEVANT, "BAC", {"FAIL:T MASTER HERO"}},
        {zCCodeMaster::zORDER_RELEVANT, "ABC", {"WIN:T MASTER HERO"}},
        {zCCodeMaster::zORDER_RELEVANT | zCCodeMaster::zFIRST_FALSE_IS_FAILURE, "B", {"FAIL:T MASTER HERO"}},
        {zCCodeMaster::zORDER_RELEVANT | zCCodeMaster::zFIRST_FALSE_IS_FAILURE, "ABC", {"WIN:T MASTER HERO"}},
    };
    for (const Case& c : cases) {
        auto* master = new zCCodeMaster();
        master->slaveVobName[0] = "SA";
        master->slaveVobName[1] = "SB";
        master->slaveVobName[2] = "SC";
        master->triggerTargetFailure = "FAIL";
        master->flags = c.flags;
        master->SetTriggerTarget("WIN");
        ASSERT_TRUE(RoundTrip(master, master, zARC_MODE_BIN_SAFE));
        Insert(master, "MASTER", "WIN");
        bool untrigger = false;
        for (const char* p = c.sequence; *p; ++p) {
            if (*p == '-') {
                untrigger = true;
                continue;
            }
            // The letter gives the index, 'A' being 0, so a sequence may hold just A, B, C and the
            // dash.
            zCVob* slave = slaves[*p - 'A'];
            if (untrigger) master->OnUntrigger(slave, hero);
            else master->OnTrigger(slave, hero);
            untrigger = false;
        }
        EXPECT_EQ(Take(), c.expected) << c.sequence << " flags " << int(c.flags);
        world->DetachVob(master);
    }
}

TEST_F(RelayTest, CodeMasterResetAndSavegame) {
    Receiver* a = NewVob("SA", 0);
    auto* master = new zCCodeMaster();
    master->slaveVobName[0] = "SA";
    master->slaveVobName[1] = "SB";
    master->flags = zCCodeMaster::zORDER_RELEVANT;
    Insert(master, "MASTER", "WIN");
    master->OnTrigger(a, hero);
    EXPECT_EQ(master->GetNumSlavesTriggered(), 1);
    auto* copy = new zCCodeMaster();
    // The count of triggered slaves travels in the savegame. The copy never joins the world, so
    // the test releases it itself.
    ASSERT_TRUE(RoundTrip(master, copy, zARC_MODE_ASCII, true));
    EXPECT_EQ(copy->GetNumSlavesTriggered(), 1);
    EXPECT_EQ(copy->slaveVobName[1], zSTRING("SB"));
    EXPECT_EQ(*copy->TargetNameAt(1), zSTRING(""));
    copy->Release();
    // Handed straight to the master, not through its event manager, and released here because the
    // test made it.
    auto* reset = new zCEventCommon(zCEventCommon::zEVENT_RESET);
    master->HandleEventMessage(reset, nullptr);
    reset->Release();
    EXPECT_EQ(master->GetNumSlavesTriggered(), 0);
}

// A mover that notes the mover messages it is handed.
class NotingMover : public zCMover {
public:
    std::vector<std::pair<int, int>> seen;  // subtype, fixed key
    void HandleEventMessage(zCEventMessage* message, zCVob* sender) override {
        // Noted before the base class handles it, so the entry holds the fields as they were sent.
        if (auto* m = zDYNAMIC_CAST<zCEventMover>(message)) seen.emplace_back(m->GetSubType(), m->gotoFixedKeyframe);
        zCMover::HandleEventMessage(message, sender);
    }
};

TEST_F(RelayTest, MoverControllerSendsEachMoverItsMessage) {
    auto* control = Insert(new zCMoverControler(), "CONTROL", "LIFT");
    control->moverMessage = zCEventMover::zEVENT_GOTO_KEY_NEXT;
    control->gotoFixedKey = 4;
    ASSERT_TRUE(RoundTrip(control, control, zARC_MODE_ASCII));
    // Both movers carry the target name LIFT and two triggers follow, so each has to see two
    // messages with key 4.
    NotingMover* lifts[2] = {Insert(new NotingMover(), "LIFT"), Insert(new NotingMover(), "LIFT")};
    control->OnTrigger(nullptr, hero);
    control->OnTrigger(nullptr, hero);
    for (NotingMover* lift : lifts) {
        const std::vector<std::pair<int, int>> expected(2, {zCEventMover::zEVENT_GOTO_KEY_NEXT, 4});
        EXPECT_EQ(lift->seen, expected);
    }
}

// Every class written, read into a fresh object and written again gives the
// same bytes, in the text and the safe binary mode, as world and savegame.
TEST_F(RelayTest, EveryClassRoundTripsByteForByte) {
    auto bytesOf = [](zCObject* object, int mode, bool saveGame) {
        zCBuffer buffer;
        zCArchiver* out = zarcFactory.OpenWriteBuffer(&buffer, mode, saveGame ? 1 : 0);
        out->WriteObject("obj", object);
        out->Close();
        out->Release();
        std::string bytes(reinterpret_cast<const char*>(buffer.GetDataPtr()), buffer.GetUsedBytes());
        // The header's date has the second of the write: two writes a second
        // apart differ there and nowhere else.
        const size_t date = bytes.find("\ndate ");
        // The position found is itself a line break, so the search for the end of the line starts
        // one further on; otherwise it would find that same break and erase nothing.
        if (date != std::string::npos) bytes.erase(date, bytes.find('\n', date + 1) - date);
        return bytes;
    };
    auto* list = NewList(zCTriggerList::LP_RAND_ONE, {{"A", 0}, {"", 1.5f}, {"C", 2}});
    auto* teleport = new zCTriggerTeleport();
    teleport->sfxTeleport = "BEAM.WAV";
    auto* start = new zCTriggerWorldStart();
    start->fireOnlyFirstTime = 1;
    start->hasFired = 1;
    auto* filter = new zCMessageFilter();
    filter->onTrigger = zCMessageFilter::MT_TOGGLE_ENABLED;
    filter->onUntrigger = zCMessageFilter::MT_NONE;
    auto* master = new zCCodeMaster();
    master->slaveVobName[0] = "SA";
    master->slaveVobName[3] = "SD";
    master->triggerTargetFailure = "FAIL";
    master->flags = zCCodeMaster::zUNTRIGGER_CANCELS | zCCodeMaster::zFIRST_FALSE_IS_FAILURE;
    auto* control = new zCMoverControler();
    control->moverMessage = zCEventMover::zEVENT_GOTO_KEY_PREV;
    control->gotoFixedKey = 2;
    auto* mover = new zCMover();
    zTMov3DKeyframe key;
    key.pos = zVECTOR3(1, 2, 3);
    mover->SetKeyframes({zTMov3DKeyframe{}, key});
    mover->moverBehavior = zMOVER_NSTATE_LOOP;
    std::vector<zCTriggerBase*> objects = {
        list, teleport, start, filter, master, control, mover, new zCTriggerUntouch(), new zCTrigger()};
    for (zCTriggerBase* object : objects) {
        object->SetTriggerTarget("TARGET");
        for (int mode : {zARC_MODE_ASCII, zARC_MODE_BIN_SAFE}) {
            for (bool saveGame : {false, true}) {
                const std::string first = bytesOf(object, mode, saveGame);
                auto* copy = static_cast<zCTriggerBase*>(
                    zCObjectFactory::CreateByClassName(object->GetClassDescriptor()->GetClassName().ToChar()));
                ASSERT_NE(copy, nullptr);
                ASSERT_TRUE(RoundTrip(object, copy, mode, saveGame));
                // A value lost in reading shows up as a difference, since the copy then writes
                // what its constructor set.
                EXPECT_EQ(bytesOf(copy, mode, saveGame), first) << object->GetClassDescriptor()->GetClassName().ToChar()
                                                                << " mode " << mode << " save " << saveGame;
                copy->Release();
            }
        }
        object->Release();
    }
}

}  // namespace
