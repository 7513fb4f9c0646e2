// The game clock, the world time and the object routines.
#include "game/session/oGameClock.h"
#include "engine/foundation/zTimer.h"
#include "engine/world/zAIBase.h"
#include "engine/world/zEventManager.h"
#include "game/items/oItem.h"
#include "game/items/oMobInter.h"
#include "game/npc/oNPC.h"
#include "game/session/oRtnManager.h"
#include "game/session/oWorld.h"
#include "game/session/oZoneMusic.h"
#include "game/session/tests/oSession_testsupport.h"

#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// The day is left as a fresh clock has it, which the tests below take to be 0.
oCGameClock At(int hour, int minute) {
    oCGameClock clock;
    clock.SetTime(hour, minute);
    return clock;
}

TEST(GameClock, TimeTable) {
    struct Case {
        int hour, minute;
        int wantHour, wantMinute;
        const char* text;
    };
    // Hour and minute wrap separately and nothing carries over: 25:70 gives 25 - 24 = 1 and 70 -
    // 60 = 10, so 1:10 and not 2:10. 24:00 is 0:00 of the same day, since setting a time does not
    // touch the day number.
    for (const Case& c : {Case{25, 70, 1, 10, "1:10"}, Case{9, 5, 9, 5, "9:05"}, Case{23, 40, 23, 40, "23:40"},
                          Case{0, 0, 0, 0, "0:00"}, Case{24, 0, 0, 0, "0:00"}}) {
        SCOPED_TRACE(std::to_string(c.hour) + ":" + std::to_string(c.minute));
        oCGameClock clock = At(c.hour, c.minute);
        // Both start at -1, which is no time of day, so a value that GetTime failed to write would
        // show up.
        int h = -1, m = -1;
        clock.GetTime(h, m);
        EXPECT_EQ(h, c.wantHour);
        EXPECT_EQ(m, c.wantMinute);
        EXPECT_EQ(clock.GetTimeString(), c.text);
        EXPECT_EQ(clock.DayNumber(), 0);
    }
}

TEST(GameClock, SpansDaylightAndSky) {
    struct Case {
        int hour, minute;
        bool inNightSpan;  // 22:00 to 6:00
        bool day;
    };
    // The span runs over midnight, its end before its start. The end is exclusive: 5:30 is inside,
    // 6:00 is not. Daylight is a separate range, from 6:30 inclusive to 18:30 exclusive, so 6:00
    // and 18:30 are neither in the night span nor day.
    for (const Case& c :
         {Case{23, 59, true, false}, Case{5, 30, true, false}, Case{6, 0, false, false}, Case{21, 59, false, false},
          Case{6, 30, false, true}, Case{18, 29, false, true}, Case{18, 30, false, false}, Case{6, 29, false, false}}) {
        SCOPED_TRACE(std::to_string(c.hour) + ":" + std::to_string(c.minute));
        const oCGameClock clock = At(c.hour, c.minute);
        EXPECT_EQ(clock.IsWithinSpan(22, 0, 6, 0), c.inNightSpan);
        EXPECT_EQ(clock.IsDay(), c.day);
    }
    // Equal ends: only that instant.
    EXPECT_TRUE(At(8, 0).IsWithinSpan(8, 0, 8, 0));
    EXPECT_FALSE(At(8, 1).IsWithinSpan(8, 0, 8, 0));
    // The sky's cycle turns over at noon and not at midnight. Midnight is half way at 0.5, noon
    // itself still counts as the full 1.0, and one minute later the value has started again near 0
    // (1 of 1440 minutes, about 0.0007).
    EXPECT_FLOAT_EQ(At(0, 0).GetSkyTime(), 0.5f);
    EXPECT_FLOAT_EQ(At(12, 0).GetSkyTime(), 1.0f);
    EXPECT_LT(At(12, 1).GetSkyTime(), 0.01f);
    // The comparison is strict: a time is past only after its own minute has begun to run out, so
    // 8:00 is not past 8:00. The object routines below show the same rule.
    EXPECT_TRUE(At(8, 1).IsPast(8, 0));
    EXPECT_FALSE(At(8, 0).IsPast(8, 0));
    int hour = 22, minute = 50;
    // Unlike SetTime, adding does carry: 50 + 20 = 70 minutes leave 10 and carry one hour, and 22
    // + 1 + 1 = 24 wraps to 0.
    oCGameClock::AddToTime(hour, minute, 1, 20);
    EXPECT_EQ(hour, 0);
    EXPECT_EQ(minute, 10);
    // A routine overlay's offsets from a script, at the ends of what an int holds.
    struct Offset {
        int hour, minute, addHours, addMinutes, wantHour, wantMinute;
    };
    constexpr int kMax = std::numeric_limits<int>::max();
    // 2147483647 hours leave 7 after whole days, so 3:00 becomes 10:00. 59 + 2147483647 minutes
    // are 35791395 hours and 6 minutes, and those hours leave 3, giving 3:06. With both offsets
    // the hours are 23 + 7 + 3 = 33, so 9:06. The sums do not fit an int, so they must be formed
    // in a wider type before they are wrapped.
    for (const Offset o :
         {Offset{3, 0, kMax, 0, 10, 0}, Offset{0, 59, 0, kMax, 3, 6}, Offset{23, 59, kMax, kMax, 9, 6}}) {
        SCOPED_TRACE(std::to_string(o.addHours) + "/" + std::to_string(o.addMinutes));
        hour = o.hour, minute = o.minute;
        oCGameClock::AddToTime(hour, minute, o.addHours, o.addMinutes);
        EXPECT_EQ(hour, o.wantHour);
        EXPECT_EQ(minute, o.wantMinute);
    }
    // Negative results are not wrapped into the day. The true hour sum lies below the lowest int,
    // because the minutes carry further hours downwards, and the hour is then held at that lowest
    // value; the minute stays zero or negative.
    hour = 0, minute = 0;
    oCGameClock::AddToTime(hour, minute, std::numeric_limits<int>::min(), std::numeric_limits<int>::min());
    EXPECT_EQ(hour, std::numeric_limits<int>::min());
    EXPECT_LE(minute, 0);
}

}  // namespace

namespace sessiontest {
namespace {

class ClockSessionTest : public SessionTest {};

// The AI of a torch lying in the world.
class IdleAI : public zCAIBase {
public:
    // Empty on purpose: what counts is only that this AI is of another class than the one a
    // burning torch is created with.
    void UpdateAI(zCVob*, int&) override {}
};

TEST_F(ClockSessionTest, WorldTimeAndTheDayBoundary) {
    int day = -1, hour = -1, minute = -1;
    // The world time carries surplus hours into the day: 30 hours are day 1, 6:00. The clock's own
    // SetTime would drop that day.
    game->SetWorldTime(0, 30, 0);
    game->GetWorldTime(day, hour, minute);
    EXPECT_EQ(day, 1);
    EXPECT_EQ(hour, 6);
    EXPECT_EQ(minute, 0);

    // A torch burning on the ground and an NPC that is not the player.
    oCWorld* world = game->AsGameWorld();
    // The test keeps a reference of its own to each created object and releases it at the end, so
    // the pointers can still be asked after the world has dropped an object.
    auto* npc = static_cast<oCNpc*>(world->CreateVobFromInstance(oCWorld::kKindNpc, "NPC_GUARD"));
    world->InsertVob(npc);
    auto* torch = static_cast<oCItem*>(world->CreateVobFromInstance(oCWorld::kKindItem, "ITLSTORCHBURNING"));
    world->InsertVob(torch);
    // A torch with any other AI stays.
    auto* other = static_cast<oCItem*>(world->CreateVobFromInstance(oCWorld::kKindItem, "ITLSTORCHBURNING"));
    world->InsertVob(other);
    auto* ai = new IdleAI;
    other->AttachAI(ai);
    // The vob now holds the AI, so the test gives up its own reference.
    ai->Release();
    // The day change tells the two torches apart by their AI. Had the created torch none, its
    // removal below would prove nothing about that choice.
    ASSERT_NE(torch->GetMoveAI(), nullptr);

    oCGameClock* clock = game->GetGameClock();
    // The clock starts at exactly 0:00 of day 3, so that the step of one whole day ends precisely
    // on the boundary.
    clock->SetDay(3);
    clock->SetTime(0, 0);
    clock->AdvanceBy(oCGameClock::kUnitsPerDay);
    // Exactly one day keeps the day.
    EXPECT_EQ(clock->DayNumber(), 3);
    EXPECT_TRUE(torch->GetHomeWorld());
    EXPECT_EQ(ScriptInt("REFRESHED"), 0);
    // Read before the step across midnight, so that exactly one more routine check can be asserted
    // for it.
    const int checks = game->GetRoutineManager()->GetNumChecks();
    // Only going beyond the boundary changes the day: the time was a full day, 40 units more make
    // it day 4 with 40 units left. The same step calls the script's refresh once, checks the
    // routines once and removes the burning torch from the world.
    clock->AdvanceBy(40.0f);
    EXPECT_EQ(clock->DayNumber(), 4);
    EXPECT_FLOAT_EQ(clock->GetTimeOfDay(), 40.0f);
    EXPECT_EQ(game->GetRoutineManager()->GetNumChecks(), checks + 1);
    EXPECT_EQ(ScriptInt("REFRESHED"), 1);
    EXPECT_FALSE(torch->GetHomeWorld());
    // Leaving the world must also take the torch off the item list, or the list would keep an
    // object that is no longer there.
    EXPECT_FALSE(world->IsItemListed(torch));
    EXPECT_TRUE(npc->GetHomeWorld());
    EXPECT_TRUE(other->GetHomeWorld());
    npc->Release();
    torch->Release();
    other->Release();
}

TEST_F(ClockSessionTest, StartTimeComesFromTheTimeSwitch) {
    for (const auto& [line, hour, minute] :
         {std::tuple<const char*, int, int>{"", 8, 0}, {"-TIME:14:30", 14, 30}, {"-TIME:6:05", 6, 5}}) {
        SCOPED_TRACE(line);
        // The clock has to be created after the restart, since the start hour and minute are asked
        // for only once CreateGameClock has run. A one-digit hour such as 6:05 is accepted as
        // well.
        Restart(line);
        game->CreateGameClock();
        EXPECT_EQ(game->GetStartHour(), hour);
        EXPECT_EQ(game->GetStartMinute(), minute);
    }
}

// An interactive object that counts its triggers.
class CountingMob : public oCMobInter {
public:
    // Only logs and does not call the base class, so the object's state stays as it was. The
    // expectations below on repeated lever triggers depend on that.
    void OnTrigger(zCVob*, zCVob*) override { log->push_back(GetObjectName().ToChar() + std::string("+")); }
    void OnUntrigger(zCVob*, zCVob*) override { log->push_back(GetObjectName().ToChar() + std::string("-")); }
    // Not owned, and null until SetUp sets it. It must point to the fixture's list before the
    // first trigger.
    std::vector<std::string>* log = nullptr;
};

// The same record for a plain vob. The two kinds behave differently during a catch-up, where an
// interactive object's trigger is held back and a plain vob's is not.
class CountingVob : public zCVob {
public:
    void OnTrigger(zCVob*, zCVob*) override { log->push_back(GetObjectName().ToChar() + std::string("+")); }
    void OnUntrigger(zCVob*, zCVob*) override { log->push_back(GetObjectName().ToChar() + std::string("-")); }
    std::vector<std::string>* log = nullptr;
};

// Fills the world with five plain vobs and two levers that write their triggers to one shared log.
// An entry's first argument chooses how its name is read: 1 for a vob's name, 0 for a scheme name.
// The last is the wanted state: 1 triggers ("+"), 0 untriggers ("-").
class ObjectRoutineTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        zCWorld* world = game->QueryWorld();
        for (const char* name : {"A", "B", "C", "D", "E"}) {
            auto* vob = new CountingVob;
            vob->log = &log;
            vob->AssignName(name);
            world->InsertVob(vob);
            // The world keeps the vob from here on.
            vob->Release();
        }
        for (const char* name : {"LEVER1", "LEVER2"}) {
            auto* mob = new CountingMob;
            mob->log = &log;
            mob->AssignName(name);
            // Both levers share one scheme, so an entry for LEVER reaches both while an entry for
            // LEVER1 reaches only that one.
            mob->SetScemeName("LEVER");
            world->InsertVob(mob);
            mob->Release();
        }
    }
    // The frame runs of the object routines with the clock at that time.
    void RunAt(int day, int hour, int minute) {
        game->GetGameClock()->SetDay(day);
        game->GetGameClock()->SetTime(hour, minute);
        game->RunObjectRoutines();
    }
    // Empties the log as it reads it, so each expectation sees only what ran since the last call.
    // Every entry is followed by a space, hence the trailing blank in the expected texts.
    std::string Log() {
        std::string text;
        for (const std::string& s : log) text += s + " ";
        log.clear();
        return text;
    }
    std::vector<std::string> log;
};

TEST_F(ObjectRoutineTest, ATimeOutsideTheDayIsNotSet) {
    // Hides the fixture's list of the same name: log is the captured log output here, while Log()
    // still reads the triggers.
    testsupport::LogCapture log;
    // The hour must be 0 to 23 and the minute 0 to 59, and each of the six refused entries writes
    // one message. The lowest int is written as -2147483647 - 1 because 2147483648 alone does not
    // fit an int.
    for (const auto& [hour, minute] :
         std::vector<std::pair<int, int>>{{24, 0}, {-1, 0}, {7, 60}, {7, -1}, {420, 2147483647}, {-2147483647 - 1, 0}})
        game->InsertObjectRoutine(1, "A", hour, minute, 1);
    EXPECT_EQ(log.Count("is no time of day"), 6);
    game->InsertObjectRoutine(1, "B", 8, 0, 1);
    RunAt(0, 8, 1);
    EXPECT_EQ(Log(), "B+ ");
    // A span given by any numbers is a span within the day.
    game->RunObjectRoutinesBetween(420, 2147483647, -2147483647 - 1, -1);
    // Both catch-ups share one reading of the log, so B may run only once over the two. It runs
    // although the frame run at 8:01 already had it: a catch-up goes by its span, not by what the
    // day ran so far.
    game->RunObjectRoutinesBetween(7, 0, 9, 0);
    EXPECT_EQ(Log(), "B+ ");
}

TEST_F(ObjectRoutineTest, DailyRunsInTimeOrder) {
    game->InsertObjectRoutine(1, "B", 8, 0, 1);
    game->InsertObjectRoutine(1, "C", 20, 0, 0);
    game->InsertObjectRoutine(1, "A", 8, 0, 1);  // same time: after B
    game->InsertObjectRoutine(0, "LEVER", 6, 0, 1);
    struct Step {
        int day, hour, minute;
        const char* runs;
    };
    const Step steps[] = {
        {0, 5, 0, ""},
        {0, 6, 0, ""},  // not past before the end of its minute
        {0, 6, 1, "LEVER2+ LEVER1+ "},  // in the order of the world's tree
        {0, 8, 1, "B+ A+ "},
        {0, 23, 0, "C- "},
        {0, 23, 30, ""},  // the day's entries ran
        {1, 6, 1, "LEVER2+ LEVER1+ "},  // a new day begins again
        {1, 23, 0, "B+ A+ C- "},
    };
    // The steps build on each other, since the place reached in the day's list is kept from one
    // run to the next. One run can take several entries: at 23:00 of day 1 everything after 6:01
    // runs at once, in time order.
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.day) + " " + std::to_string(s.hour) + ":" + std::to_string(s.minute));
        RunAt(s.day, s.hour, s.minute);
        EXPECT_EQ(Log(), s.runs);
    }
}

TEST_F(ObjectRoutineTest, EntriesInsertedAfterTheirTime) {
    game->InsertObjectRoutine(1, "A", 10, 0, 1);
    game->InsertObjectRoutine(1, "C", 14, 0, 1);
    RunAt(0, 10, 0);
    EXPECT_EQ(Log(), "");
    // At the cursor's place or behind it: on the next frame; before it
    // (the cursor passed its place): tomorrow.
    game->InsertObjectRoutine(1, "D", 10, 0, 1);
    game->InsertObjectRoutine(1, "B", 9, 0, 1);
    // B's 9:00 is past as well, but it was inserted before the cursor, so it is missing here and
    // again at 23:00.
    RunAt(0, 10, 1);
    EXPECT_EQ(Log(), "A+ D+ ");
    RunAt(0, 23, 0);
    EXPECT_EQ(Log(), "C+ ");
    // The new day puts the cursor back to the start, so B gets its turn; A is not due before
    // 10:01.
    RunAt(1, 9, 30);
    EXPECT_EQ(Log(), "B+ ");
}

TEST_F(ObjectRoutineTest, CatchUpOverSpans) {
    struct Case {
        int frameHour;  // a frame run before the catch-up (-1: none)
        int h1, m1, h2, m2;
        const char* runs;
    };
    int day = 10;
    // The start of a span is inclusive, so A runs even for 0:00 to 0:00. From 22:00 to 1:00 the
    // span crosses midnight and runs D of the evening before A and B of the morning. 9:00 to 10:00
    // holds no entry.
    for (const Case& c : {Case{-1, 0, 0, 0, 0, "A+ "}, Case{21, 22, 0, 1, 0, "D+ A+ B+ "},
                          Case{-1, 0, 0, 14, 30, "A+ B+ C- "}, Case{8, 9, 0, 10, 0, ""}}) {
        SCOPED_TRACE(std::to_string(c.h1) + ":" + std::to_string(c.m1) + " " + std::to_string(c.h2) + ":" +
                     std::to_string(c.m2));
        game->ClearObjectRoutines();
        game->InsertObjectRoutine(1, "A", 0, 0, 1);
        game->InsertObjectRoutine(1, "B", 0, 30, 1);
        game->InsertObjectRoutine(1, "C", 8, 0, 0);
        game->InsertObjectRoutine(1, "D", 23, 30, 1);
        // A new day for each case, so that a frame run starts from the beginning of the list.
        ++day;
        if (c.frameHour >= 0) {
            // The cursor stands after the entries the day ran so far.
            RunAt(day, c.frameHour, 1);
            // Throws away what the frame run logged; only the catch-up is compared.
            Log();
        }
        game->RunObjectRoutinesBetween(c.h1, c.m1, c.h2, c.m2);
        EXPECT_EQ(Log(), c.runs);
    }
    // After a catch-up up to 14:30 the frame runs go on with the evening.
    game->ClearObjectRoutines();
    game->InsertObjectRoutine(1, "C", 8, 0, 0);
    game->InsertObjectRoutine(1, "D", 23, 30, 1);
    game->GetGameClock()->SetTime(14, 30);
    // The catch-up has to move the cursor past C. Otherwise the run at 23:31 would log "C- D+ "
    // and untrigger C twice.
    game->RunObjectRoutinesBetween(0, 0, 14, 30);
    EXPECT_EQ(Log(), "C- ");
    RunAt(game->GetGameClock()->DayNumber(), 23, 31);
    EXPECT_EQ(Log(), "D+ ");
}

TEST_F(ObjectRoutineTest, CatchUpRecordsInteractiveStatesAndSwitchesThemAtTheEnd) {
    // By name an interactive object only records the wanted state while
    // catching up; the recorded states are switched after the whole span.
    game->InsertObjectRoutine(1, "LEVER1", 7, 0, 1);
    game->InsertObjectRoutine(1, "A", 7, 30, 1);
    game->InsertObjectRoutine(0, "LEVER", 9, 0, 1);
    // LEVER1 is due at 7:00 and A at 7:30, yet A comes first in the log because the lever waits
    // for the end. The scheme entry at 9:00 lies outside the span.
    game->RunObjectRoutinesBetween(0, 0, 8, 0);
    EXPECT_EQ(Log(), "A+ LEVER1+ ");
    auto* lever = static_cast<oCMobInter*>(game->QueryWorld()->LookupVobByName("LEVER1"));
    // Switching at the end must also clear the recorded state, or it could be applied again later.
    EXPECT_FALSE(lever->HasPendingRoutineState());
    // The counting lever keeps its state 0, so the scheme entry still finds
    // both levers short of the wanted state.
    RunAt(game->GetGameClock()->DayNumber(), 9, 1);
    EXPECT_EQ(Log(), "LEVER2+ LEVER1+ ");
}

}  // namespace
}  // namespace sessiontest

namespace sessiontest {
namespace {

TEST_F(ClockSessionTest, TheMusicHearsDayAndNightFromTheGameClock) {
    // With both queries empty, the answer has to come from the session's own game clock.
    oCZoneMusic::SetGameQueries(nullptr, nullptr);
    oCGameClock* clock = game->GetGameClock();
    // The expected answers alternate, so one that stuck at its last value would fail. 18:30 and
    // 6:30 are the exact turning points of the clock's IsDay.
    for (const auto& [hour, minute, day] :
         {std::tuple{12, 0, true}, std::tuple{18, 30, false}, std::tuple{6, 30, true}, std::tuple{2, 0, false}}) {
        SCOPED_TRACE(std::to_string(hour) + ":" + std::to_string(minute));
        clock->SetTime(hour, minute);
        EXPECT_EQ(oCZoneMusic::IsDayNow(), day);
    }
}

}  // namespace
}  // namespace sessiontest
