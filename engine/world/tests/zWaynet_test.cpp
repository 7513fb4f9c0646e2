// The way net: name order and lookup, editing, the archive forms, the route
// search and route following, ground measurements and spots.
#include "engine/world/zWaynet.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zTimer.h"
#include "engine/spatial/tests/zBspFlat_testsupport.h"
#include "engine/world/tests/zWorldTestSupport.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

using namespace wtest;

namespace {

// A waypoint that refuses the vobs named in `refused`.
class TestWaypoint : public zCWaypoint {
    // Registers the class with the object system. The archive test relies on it: these waypoints
    // are written as "TestWaypoint:zCWaypoint" and created again when read.
    zCLASS_DECLARATION(TestWaypoint)
public:
    // A null vob is accepted as long as nobody puts null into the set, so a search without a
    // traveller finds every waypoint open.
    bool CanBeUsedBy(const zCVob* vob) override { return !refused.count(vob); }
    std::set<const zCVob*> refused;
};
zCLASS_DEFINITION(TestWaypoint, zCWaypoint, 0, 0)

zCWaypoint* MakeWp(const char* name, const zVECTOR3& pos) {
    // Makes a TestWaypoint although the type returned is the base. The route tests cast back to it
    // to fill `refused`. The caller gets the creator's reference.
    zCWaypoint* wp = new TestWaypoint();
    wp->SetName(name);
    wp->SetPositionWorld(pos);
    return wp;
}

std::vector<std::string> Names(const zCWayNet& net) {
    std::vector<std::string> names;
    // Keeps the order of the net's own list, so the tests can check the sorting with it.
    for (zCWaypoint* wp : net.GetWaypointList()) names.push_back(wp->GetName());
    return names;
}

// The ends of every way of the net in list order, "A-B".
std::vector<std::string> WayNames(const zCWayNet& net) {
    std::vector<std::string> names;
    for (zCWay* way : net.GetWayList())
        names.push_back(way->GetLeftWaypoint()->GetName() + "-" + way->GetRightWaypoint()->GetName());
    return names;
}

// A net owned by the test (objects live on the heap).
struct NetHolder {
    explicit NetHolder(zCWorld* world = nullptr) : net(new zCWayNet(world)) {}
    // Releasing here also covers a test that an ASSERT ends early.
    ~NetHolder() { net->Release(); }
    zCWayNet* operator->() const { return net; }
    zCWayNet& operator*() const { return *net; }
    zCWayNet* net;
};

bool Near(const zVECTOR3& a, const zVECTOR3& b, float eps = 1e-3f) {
    // Compares each axis by itself, with the tolerance excluded. A NaN makes the comparison false,
    // so it can never pass as near.
    return std::fabs(a.x - b.x) < eps && std::fabs(a.y - b.y) < eps && std::fabs(a.z - b.z) < eps;
}

class WaynetTest : public testing::Test {
protected:
    void SetUp() override { net = new zCWayNet(); }
    void TearDown() override { net->Release(); }
    // A waypoint in the net (the net holds it).
    zCWaypoint* Add(const char* name, const zVECTOR3& pos) {
        zCWaypoint* wp = MakeWp(name, pos);
        // The test does not release the waypoint afterwards: the pointer returned is borrowed and
        // good only while the waypoint is in the net.
        net->InsertWaypoint(wp);
        return wp;
    }
    zCWayNet* net = nullptr;
};

TEST_F(WaynetTest, NamesSortByteWiseAndLookUpByBisection) {
    // Given out of order on purpose. "a" is stored as "A", which gives two waypoints of the same
    // name, and both are kept.
    for (const char* name : {"B", "a", "AB", "A", "Z", "ABC", "_"}) {
        zCWaypoint* wp = new zCWaypoint();
        wp->SetName(name);
        // The name is stored in upper case; lower case only through markers.
        net->InsertWaypoint(wp);
    }
    // The underscore (0x5F) comes after Z (0x5A) in byte order, so it is last. A prefix such as AB
    // stands before ABC.
    EXPECT_EQ(Names(*net), (std::vector<std::string>{"A", "A", "AB", "ABC", "B", "Z", "_"}));

    struct Case {
        const char* name;
        bool found;
    };
    const Case cases[] = {{"A", true},  {"AB", true},  {"ABC", true}, {"B", true}, {"Z", true},
                          {"_", true},  {"ABCD", false}, {"", false},  {"a", false}, {"C", false}};
    for (const Case& c : cases) {
        // The lookup takes the name as given: "a" finds nothing although SetName turned it into
        // "A". "C" falls between two entries and "ABCD" goes past a prefix, the places where a
        // bisection could stop at the wrong neighbour.
        zCWaypoint* wp = net->LookupWaypoint(c.name);
        EXPECT_EQ(wp != nullptr, c.found) << c.name;
        if (wp) {
            EXPECT_EQ(wp->GetName(), c.name);
        }
    }
    // With no waypoints at all, lookup, nearest and route search must each answer null.
    NetHolder empty;
    EXPECT_EQ(empty->LookupWaypoint("A"), nullptr);
    EXPECT_EQ(empty->ClosestWaypoint(zVECTOR3(0, 0, 0)), nullptr);
    EXPECT_EQ(empty->FindRoute(zVECTOR3(0, 0, 0), zVECTOR3(1, 1, 1), nullptr), nullptr);
}

TEST_F(WaynetTest, MarkerNamesWinAndLowerCaseSortsLast) {
    // A marker's name (kept in upper case by the object) replaces the
    // waypoint's own; SetName renames the marker as given.
    zCVobWaypoint* marker = new zCVobWaypoint();
    marker->SetWorldPos(zVECTOR3(1, 2, 3));
    marker->AssignName("mk");
    zCWaypoint* wp = new zCWaypoint();
    // Takes over the marker's name and position and holds a reference to it, hence the count of 2
    // below.
    wp->InitFromVob(marker);
    EXPECT_EQ(marker->GetVobType(), zVOB_TYPE_WAYPOINT);
    EXPECT_EQ(wp->GetName(), "MK");
    EXPECT_TRUE(Near(wp->GetPositionWorld(), zVECTOR3(1, 2, 3)));
    // Passes through to the marker, so both report the new name, in upper case.
    wp->SetName("other");
    EXPECT_EQ(wp->GetName(), "OTHER");
    EXPECT_EQ(marker->GetObjectName(), "OTHER");
    EXPECT_EQ(marker->GetRefCtr(), 2);
    wp->Release();
    EXPECT_EQ(marker->GetRefCtr(), 1);  // the waypoint gave its reference back
    marker->Release();

    // Compare: byte order unsigned, a prefix first, never 0.
    zCWaypoint* a = MakeWp("ABC", {});
    zCWaypoint* b = MakeWp("AB", {});
    // The byte 0xC4 is 196 when read unsigned and sorts after the letters. As a signed char it
    // would be negative and come before them.
    zCWaypoint* c = MakeWp("\xC4", {});
    EXPECT_EQ(zCWayNet::CompareWaypointNames(a, b), 1);
    EXPECT_EQ(zCWayNet::CompareWaypointNames(b, a), -1);
    // Equal names give 1 as well, so a result of 0 cannot be used to detect a copy.
    EXPECT_EQ(zCWayNet::CompareWaypointNames(a, a), 1);
    EXPECT_EQ(zCWayNet::CompareWaypointNames(a, c), -1);
    for (zCWaypoint* wp2 : {a, b, c}) wp2->Release();
}

TEST_F(WaynetTest, WaysAreMadeOnceAndDeletedWithTheirEnds) {
    zCWaypoint* a = Add("A", zVECTOR3(0, 0, 0));
    zCWaypoint* b = MakeWp("B", zVECTOR3(100.9f, -20.5f, 3));  // not yet in the net
    // Puts B into the net as well, as it was missing there. The net takes a reference of its own,
    // so the test can drop its one right after.
    net->CreateWay(a, b);
    b->Release();
    ASSERT_TRUE(net->HasWaypoint(b));
    // The same way again, the reverse direction and a way from a waypoint to itself all leave the
    // net as it is.
    net->CreateWay(a, b);
    net->CreateWay(b, a);
    net->CreateWay(a, a);
    ASSERT_EQ(net->GetNumWays(), 1);
    zCWay* ab = net->GetWayList().front();
    // Each axis is cut to a whole number before adding: 100.9 gives 100 and 20.5 gives 20, 123 in
    // total. Rounding the sum would give 124.
    EXPECT_EQ(ab->GetCost(), 100 + 20 + 3);  // truncated per axis
    EXPECT_EQ(a->GetWayList(), std::vector<zCWay*>{ab});
    EXPECT_EQ(b->GetWayList(), std::vector<zCWay*>{ab});

    zCWaypoint* c = Add("C", zVECTOR3(0, 0, 50));
    net->CreateWay(b, c);
    // New ways go to the front, both in the net's list and in those of the waypoints. The left end
    // is the first argument of CreateWay.
    EXPECT_EQ(WayNames(*net), (std::vector<std::string>{"B-C", "A-B"}));
    EXPECT_EQ(b->GetWayList().front()->GetRightWaypoint(), c);  // newest first

    zCWaypoint* stranger = MakeWp("X", {});
    net->DeleteWaypoint(stranger);  // not in the net: nothing
    EXPECT_EQ(stranger->GetRefCtr(), 1);
    stranger->Release();
    net->DeleteWay(a, c);  // not joined: nothing
    EXPECT_EQ(net->GetNumWays(), 2);
    // The way was made as B-C; naming its ends the other way round finds it too.
    net->DeleteWay(c, b);
    EXPECT_EQ(WayNames(*net), std::vector<std::string>{"A-B"});
    EXPECT_TRUE(c->GetWayList().empty());

    // Takes the last way, A-B, along. It must also leave A's own list, or A would keep a pointer
    // to a deleted way.
    net->DeleteWaypoint(b);
    EXPECT_EQ(net->GetNumWays(), 0);
    EXPECT_EQ(Names(*net), (std::vector<std::string>{"A", "C"}));
    EXPECT_TRUE(a->GetWayList().empty());
}

TEST_F(WaynetTest, LengthEstimatesAndJumpDistance) {
    struct Case {
        zVECTOR3 l, r;
        float length, jump;
    };
    // In these rows the length is 15/16 of the longest axis plus 3/8 of each other one, signs
    // ignored. The third row gives 15 + 3 + 3 = 21. The jump is 0.8 of the same estimate without
    // y: 0.8 * (15 + 3) = 14.4.
    const Case cases[] = {
        {{0, 0, 0}, {160, 0, 0}, 150.0f, 120.0f},
        {{0, 0, 0}, {160, 80, 0}, 180.0f, 120.0f},  // 150 + 30; y ignored for the jump
        {{0, 0, 0}, {-16, 8, 8}, 21.0f, 0.8f * 18.0f},  // 15 + 3/8 of 8
        {{5, 5, 5}, {5, 5, 5}, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        // A net for each case, so that the front of the way list is the way just made.
        NetHolder local;
        zCWaypoint* l = MakeWp("L", c.l);
        zCWaypoint* r = MakeWp("R", c.r);
        local->CreateWay(l, r);
        l->Release();
        r->Release();
        zCWay* way = local->GetWayList().front();
        EXPECT_FLOAT_EQ(way->LengthEstimate(), c.length);
        EXPECT_FLOAT_EQ(way->JumpDistance(), c.jump);
    }
}

TEST_F(WaynetTest, ConsistencyCheckListsEveryPairOfCopies) {
    testsupport::LogCapture log;
    // An empty net is consistent: no names come back and nothing is logged, even with the report
    // switched on.
    EXPECT_EQ(net->CheckConsistency(true), "");
    EXPECT_EQ(log.Count("U: WAYNET: Waynet consistency check failed. Check zWatch-Messages."), 0);
    for (const char* name : {"B", "A", "B", "C", "B", "C"}) Add(name, {});
    // Every pair of equal names counts. Three Bs form three pairs and two Cs form one, which gives
    // B three times and C once. With false the list is only returned, not logged.
    EXPECT_EQ(net->CheckConsistency(false), "B, B, B, C");
    EXPECT_EQ(log.Count("U: WAYNET: Waynet consistency check failed. Check zWatch-Messages."), 0);
    net->CheckConsistency(true);
    // One message for the whole check, not one for each pair.
    EXPECT_EQ(log.Count("U: WAYNET: Waynet consistency check failed. Check zWatch-Messages."), 1);
}

TEST_F(WaynetTest, ClosestAndSecondClosestBreakTiesByNameOrder) {
    NetHolder one;
    one->InsertWaypoint(MakeWp("ONLY", {}));
    // A single waypoint is the closest but leaves no second one, so the answer is null.
    EXPECT_EQ(one->SecondClosestWaypoint({}), nullptr);
    EXPECT_EQ(one->ClosestWaypoint({5, 5, 5})->GetName(), "ONLY");

    Add("Y", zVECTOR3(10, 0, 0));
    Add("X", zVECTOR3(0, -10, 0));
    Add("FAR", zVECTOR3(100, 0, 0));
    // X and Y are both 10 units away. X wins by its place in name order although Y was inserted
    // first.
    EXPECT_EQ(net->ClosestWaypoint({0, 0, 0})->GetName(), "X");
    EXPECT_EQ(net->SecondClosestWaypoint({0, 0, 0})->GetName(), "Y");
    EXPECT_EQ(net->ClosestWaypoint({90, 0, 0})->GetName(), "FAR");
    // From x = 90, FAR is 10 away, Y is 80 and X about 90.6, so no tie is involved here.
    EXPECT_EQ(net->SecondClosestWaypoint({90, 0, 0})->GetName(), "Y");
}

// A net of waypoints on a line with optional ways; routes by name.
class RouteTest : public WaynetTest {
protected:
    // Uses up the route: GetNextWaypoint moves its cursor, and a second walk would find nothing.
    // If `ways` is given, it receives the two end names of the way that leads to each waypoint,
    // without a separator.
    std::vector<std::string> Walk(zCRoute* route, std::vector<std::string>* ways = nullptr) {
        std::vector<std::string> names;
        while (zCWaypoint* wp = route->GetNextWaypoint()) {
            names.push_back(wp->GetName());
            // A route from a waypoint to itself has no ways, so the current way has to be tested
            // before its ends are read.
            if (ways && route->GetCurrentWay())
                ways->push_back(route->GetCurrentWay()->GetLeftWaypoint()->GetName() +
                                route->GetCurrentWay()->GetRightWaypoint()->GetName());
            // Ends the walk if a broken route runs in a circle, so that the test fails instead of
            // hanging.
            if (names.size() > 100) break;
        }
        return names;
    }
};

TEST_F(RouteTest, RouteABCGivesBThenCThenNothing) {
    zCWaypoint* a = Add("A", zVECTOR3(0, 0, 0));
    zCWaypoint* b = Add("B", zVECTOR3(100, 0, 0));
    zCWaypoint* c = Add("C", zVECTOR3(100, 0, 100));
    net->CreateWay(a, b);
    net->CreateWay(b, c);
    // The second round searches the same net again and must not be misled by what the first search
    // left in the waypoints.
    for (int round = 0; round < 2; ++round) {  // stale search state is harmless
        zCRoute* route = net->FindRoute("A", "C", nullptr);
        ASSERT_NE(route, nullptr);
        std::vector<std::string> ways;
        // The start is not handed out, only the waypoints still to be reached.
        EXPECT_EQ(Walk(route, &ways), (std::vector<std::string>{"B", "C"}));
        EXPECT_EQ(ways, (std::vector<std::string>{"AB", "BC"}));
        EXPECT_EQ(route->GetNextWaypoint(), nullptr);
        // A route is not reference counted like the net's objects; the caller deletes it.
        delete route;
    }
    // Backwards, and from positions to the nearest waypoints.
    zCRoute* back = net->FindRoute(zVECTOR3(90, 0, 90), zVECTOR3(-5, 0, 0), nullptr);
    ASSERT_NE(back, nullptr);
    // (90, 0, 90) is nearest to C and (-5, 0, 0) to A. Ways can be walked from either end, so the
    // route leads back through B.
    EXPECT_EQ(Walk(back), (std::vector<std::string>{"B", "A"}));
    delete back;
    zCRoute* named = net->FindRoute(zVECTOR3(1, 0, 0), zSTRING("C"), nullptr);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->GetNumWays(), 2);
    delete named;
    // An unknown name gives null at once, whether it is the goal or the start.
    EXPECT_EQ(net->FindRoute(zVECTOR3(1, 0, 0), zSTRING("NOPE"), nullptr), nullptr);
    EXPECT_EQ(net->FindRoute("NOPE", "A", nullptr), nullptr);

    // A route to itself hands out its waypoint once.
    zCRoute* self = net->FindRoute("B", "B", nullptr);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->GetNumWays(), 0);
    // Unlike on longer routes, the start itself is handed out here, so that a follower still gets
    // a goal.
    EXPECT_EQ(self->GetNextWaypoint(), b);
    EXPECT_EQ(self->GetNextWaypoint(), nullptr);
    delete self;

    // Unreachable: no route.
    Add("ISLAND", zVECTOR3(50, 0, 50));
    // ISLAND lies in the middle of the others, but no way leads to it. Being near does not count.
    EXPECT_EQ(net->FindRoute("A", "ISLAND", nullptr), nullptr);
}

TEST_F(RouteTest, RefusedWaypointsAreAvoidedAndTheShortestRouteWins) {
    // A - B - D is short; A - C1 - C2 - D goes around.
    zCWaypoint* a = Add("A", zVECTOR3(0, 0, 0));
    // The cast is valid because Add goes through MakeWp, which creates a TestWaypoint.
    auto* b = static_cast<TestWaypoint*>(Add("B", zVECTOR3(100, 0, 0)));
    zCWaypoint* c1 = Add("C1", zVECTOR3(0, 0, 300));
    zCWaypoint* c2 = Add("C2", zVECTOR3(200, 0, 300));
    zCWaypoint* d = Add("D", zVECTOR3(200, 0, 0));
    net->CreateWay(a, c1);
    net->CreateWay(c1, c2);
    net->CreateWay(c2, d);
    net->CreateWay(a, b);
    net->CreateWay(b, d);
    TestVob* walker = NewVob("WALKER");
    // Only WALKER is turned away from B. A search without a traveller still passes through it.
    b->refused.insert(walker);

    zCRoute* free = net->FindRoute("A", "D", nullptr);
    ASSERT_NE(free, nullptr);
    // A-B-D costs 100 + 100 = 200, while the way around costs 300 + 200 + 300 = 800.
    EXPECT_EQ(Walk(free), (std::vector<std::string>{"B", "D"}));
    delete free;
    zCRoute* around = net->FindRoute("A", "D", walker);
    ASSERT_NE(around, nullptr);
    // With B closed to this vob, the search has to take the dearer way.
    EXPECT_EQ(Walk(around), (std::vector<std::string>{"C1", "C2", "D"}));
    delete around;
    // Refused everywhere on the way: no route.
    static_cast<TestWaypoint*>(c2)->refused.insert(walker);
    // B closes the short branch and C2 the long one, so nothing is left for the walker.
    EXPECT_EQ(net->FindRoute("A", "D", walker), nullptr);
    walker->Release();
}

TEST_F(RouteTest, FarApartWaypointsSaturateTheirCosts) {
    // Costs of ways across huge distances stay positive and do not overflow.
    zCWaypoint* a = Add("A", zVECTOR3(-3e9f, -3e9f, 0));
    zCWaypoint* b = Add("B", zVECTOR3(3e9f, 3e9f, 0));
    zCWaypoint* c = Add("C", zVECTOR3(3e9f, 3e9f, 1e30f));
    net->CreateWay(a, b);
    net->CreateWay(b, c);
    // The newest way comes first, so the back of B's list is A-B. Each of its two axes differs by
    // 6e9, more than a 32-bit integer holds, so the cost stops at INT32_MAX.
    EXPECT_EQ(b->GetWayList().back()->GetCost(), INT32_MAX);
    zCRoute* route = net->FindRoute("A", "C", nullptr);
    ASSERT_NE(route, nullptr);
    // Both ways cost the maximum. Adding them in 32 bits must not wrap to a negative total, or the
    // search could go wrong.
    EXPECT_EQ(Walk(route), (std::vector<std::string>{"B", "C"}));
    delete route;
}

TEST_F(RouteTest, ACheaperChainReopensAClosedWaypoint) {
    // The estimate lures the search to S-X first; the cheap chain through Y
    // arrives later and must replace X's parent.
    zCWaypoint* s = Add("S", zVECTOR3(0, 0, 0));
    zCWaypoint* x = Add("X", zVECTOR3(100, 0, 0));
    zCWaypoint* y = Add("Y", zVECTOR3(0, 0, 10));
    zCWaypoint* t = Add("T", zVECTOR3(200, 0, 0));
    // A way's cost is its Manhattan length: bend S-X with a detour point.
    zCWaypoint* bend = Add("BEND", zVECTOR3(50, 400, 0));
    // S-BEND and BEND-X cost 50 + 400 each, 900 in all. S-Y-X costs 10 + 110 = 120.
    net->CreateWay(s, bend);
    net->CreateWay(bend, x);
    net->CreateWay(s, y);
    net->CreateWay(y, x);
    net->CreateWay(x, t);
    zCRoute* route = net->FindRoute("S", "T", nullptr);
    ASSERT_NE(route, nullptr);
    // 120 to X and 100 on to T make 220, against 1000 through BEND.
    EXPECT_EQ(Walk(route), (std::vector<std::string>{"Y", "X", "T"}));
    delete route;
}

TEST_F(RouteTest, InterpolatedPositionAlongTheRoute) {
    zCWaypoint* a = Add("A", zVECTOR3(0, 0, 0));
    zCWaypoint* b = Add("B", zVECTOR3(16000, 0, 0));  // estimate 15000
    zCWaypoint* b2 = Add("B2", zVECTOR3(16000, 0, 0));  // coincident with B
    zCWaypoint* c = Add("C", zVECTOR3(16000, 0, 3200));  // estimate 3000
    net->CreateWay(a, b);
    // A way without length in the middle of the route. Dividing by its length while interpolating
    // would give NaN.
    net->CreateWay(b, b2);
    net->CreateWay(b2, c);
    zCRoute* route = net->FindRoute("A", "C", nullptr);
    ASSERT_NE(route, nullptr);
    ASSERT_EQ(route->GetNumWays(), 3);
    struct Case {
        float speed;
        int minutes;
        zVECTOR3 expected;
    };
    // One minute at speed 3 walks 5000 units (a third of the first way).
    const Case cases[] = {
        {3.0f, 0, {0, 0, 0}},
        {3.0f, 1, {16000.0f / 3.0f, 0, 0}},
        {3.0f, 3, {16000, 0, 0}},     // exactly the end of the first way
        {3.0f, 10, {16000, 0, 3200}},  // past the end: the end waypoint
    };
    // Progress is counted in estimated length but applied to the real positions: 5000 of 15000 is
    // a third of the way, x = 5333.3. Three minutes use up the 15000 exactly. Ten minutes make
    // 50000, more than the 18000 of the whole route.
    for (const Case& cs : cases) {
        // Filled with a position that no case expects, so that a call which leaves it untouched is
        // noticed.
        zVECTOR3 out(-1, -1, -1);
        ASSERT_TRUE(route->GetInterpolatedPosition(cs.speed, cs.minutes, out)) << cs.minutes;
        EXPECT_TRUE(Near(out, cs.expected, 0.5f)) << cs.speed << " " << cs.minutes << ": " << out.x << " " << out.z;
        EXPECT_FALSE(std::isnan(out.x));
    }
    // The walk does not move the route's cursor.
    EXPECT_EQ(route->GetNextWaypoint(), b);
    delete route;

    // A zero-length last step lands on the far end, never NaN.
    zCRoute* shortRoute = net->FindRoute("B", "B2", nullptr);
    ASSERT_NE(shortRoute, nullptr);
    zVECTOR3 out;
    ASSERT_TRUE(shortRoute->GetInterpolatedPosition(1.0f, 0, out));
    EXPECT_TRUE(Near(out, b2->GetPositionWorld()));
    delete shortRoute;
    zCRoute* single = net->FindRoute("C", "C", nullptr);
    ASSERT_TRUE(single->GetInterpolatedPosition(1.0f, 5, out));
    // A route without ways has nothing to interpolate and gives the place of its only waypoint,
    // however much time has passed.
    EXPECT_TRUE(Near(out, c->GetPositionWorld()));
    delete single;
}

// ---- archive ----------------------------------------------------------------------

std::string WriteAscii(zCObject* object) {
    zCBuffer buffer;
    zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, zARC_MODE_ASCII, 0);
    // The entry name "net" has to match the one ReadNet asks for and the one Body searches for.
    arc->WriteObject("net", object);
    arc->Close();
    arc->Release();
    // Built with an explicit length, since the buffer's bytes are not known to end in a zero.
    return std::string(reinterpret_cast<const char*>(buffer.GetDataPtr()), buffer.GetUsedBytes());
}

zCWayNet* ReadNet(const std::string& text, zCWorld* world = nullptr) {
    zCBuffer buffer(static_cast<int>(text.size()));
    buffer.WriteBytes(text.data(), static_cast<int>(text.size()));
    // Writing leaves the position at the end, so the buffer goes back to its start before the
    // archiver reads it.
    buffer.Rewind();
    zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer);
    if (!arc) return nullptr;
    // The net is made beforehand and read into, so that it can be given the world where the old
    // format looks for its markers.
    auto* net = new zCWayNet(world);
    zCObject* read = arc->ReadObject("net", net);
    arc->Close();
    arc->Release();
    // A refused object gives null, and the net made above is released here. On success the caller
    // owns the net and releases it.
    if (!read) {
        net->Release();
        return nullptr;
    }
    return net;
}

// The archive from its first object on (without the header).
std::string Body(const std::string& text) {
    const size_t start = text.find("[net ");
    // Without the entry the whole text comes back, so a failed comparison shows what was really
    // written.
    return start == std::string::npos ? text : text.substr(start);
}

TEST_F(WaynetTest, ArchiveKeysAreExactAndWaysComeBackReversed) {
    zCWaypoint* a = Add("A", zVECTOR3(1, 2, 3));
    zCWaypoint* b = Add("B", zVECTOR3(4, 5, 6));
    zCWaypoint* c = Add("C", zVECTOR3(7, 8, 9));
    // The only waypoint without a way, and so the only one in the waypoint section. The others are
    // written together with their ways.
    Add("LONE", zVECTOR3(0, 0, 0))->SetWaterDepth(30);
    net->CreateWay(a, b);
    net->CreateWay(b, c);
    const std::string text = WriteAscii(net);
    // Ways are written in list order, the newest first: B-C, then A-B. B appears in both, so the
    // second time only a reference to object 2 is written instead of its fields.
    const std::string expected =
        "[net zCWayNet 0 0]\n"
        "\twaynetVersion=int:1\n"
        "\tnumWaypoints=int:1\n"
        "\t[waypoint0 TestWaypoint:zCWaypoint 0 1]\n"
        "\t\twpName=string:LONE\n"
        "\t\twaterDepth=int:30\n"
        "\t\tunderWater=bool:0\n"
        "\t\tposition=vec3:0 0 0\n"
        "\t\tdirection=vec3:1 0 0\n"
        "\t[]\n"
        "\tnumWays=int:2\n"
        "\t[wayl0 TestWaypoint:zCWaypoint 0 2]\n"
        "\t\twpName=string:B\n"
        "\t\twaterDepth=int:0\n"
        "\t\tunderWater=bool:0\n"
        "\t\tposition=vec3:4 5 6\n"
        "\t\tdirection=vec3:1 0 0\n"
        "\t[]\n"
        "\t[wayr0 TestWaypoint:zCWaypoint 0 3]\n"
        "\t\twpName=string:C\n"
        "\t\twaterDepth=int:0\n"
        "\t\tunderWater=bool:0\n"
        "\t\tposition=vec3:7 8 9\n"
        "\t\tdirection=vec3:1 0 0\n"
        "\t[]\n"
        "\t[wayl1 TestWaypoint:zCWaypoint 0 4]\n"
        "\t\twpName=string:A\n"
        "\t\twaterDepth=int:0\n"
        "\t\tunderWater=bool:0\n"
        "\t\tposition=vec3:1 2 3\n"
        "\t\tdirection=vec3:1 0 0\n"
        "\t[]\n"
        "\t[wayr1 \xA7 0 2]\n"
        "\t[]\n"
        "[]\n";
    EXPECT_EQ(Body(text), expected);

    zCWayNet* read = ReadNet(text);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(Names(*read), (std::vector<std::string>{"A", "B", "C", "LONE"}));
    // Reading adds the ways in file order, each at the front of the list, so the order is the
    // reverse of the one saved.
    EXPECT_EQ(WayNames(*read), (std::vector<std::string>{"A-B", "B-C"}));
    EXPECT_EQ(read->LookupWaypoint("LONE")->GetWaterDepth(), 30);
    // Only the net's reference may remain. One that is left over from reading or from a way would
    // show here as a 2.
    for (zCWaypoint* wp : read->GetWaypointList()) EXPECT_EQ(wp->GetRefCtr(), 1) << wp->GetName();
    read->Release();

    NetHolder empty;
    EXPECT_EQ(Body(WriteAscii(empty.net)),
              "[net zCWayNet 0 0]\n\twaynetVersion=int:1\n\tnumWaypoints=int:0\n\tnumWays=int:0\n[]\n");
}

TEST_F(WaynetTest, OldFormatIsImportedFromMarkerObjects) {
    zCWorld* world = new zCWorld();
    for (const char* name : {"WP_A", "WP_B", "WP_C"}) {
        zCVobWaypoint* marker = new zCVobWaypoint();
        marker->AssignName(name);
        // The fourth letter of the name sets the place: A at the origin, B at x = 100 and C at x =
        // 100, z = 100.
        marker->SetWorldPos(zVECTOR3(name[3] == 'A' ? 0.0f : 100.0f, 0, name[3] == 'C' ? 100.0f : 0.0f));
        world->InsertVob(marker);
        marker->Release();
    }
    // Its name is found in the world, but it is no waypoint marker, so the archive entry that
    // names it must be passed over.
    TestVob* plain = NewVob("NOT_A_WP");
    world->InsertVob(plain);
    plain->Release();
    const std::string header =
        "Velkor Archive\nver 1\nzCArchiverGeneric\nASCII\nsaveGame 0\nEND\nobjects 1\nEND\n\n";
    // The old form stores names only. The text from the bracket on in the first entry is no part
    // of the name. WP_C is missing from the waypoint entries and comes in through way1. A way
    // without a slash or with an unknown end is left out, and reading goes on.
    const std::string body =
        "[net zCWayNet 0 0]\n"
        "waynetVersion=int:0\n"
        "numWaypoints=int:4\n"
        "waypoint0=string:WP_A[ignored]\n"
        "waypoint1=string:NOT_A_WP\n"
        "waypoint2=string:MISSING\n"
        "waypoint3=string:WP_B\n"
        "numWays=int:4\n"
        "way0=string:WP_A/WP_B\n"
        "way1=string:WP_B/WP_C\n"
        "way2=string:WP_ANOSLASH\n"
        "way3=string:WP_A/MISSING\n"
        "[]\n";
    // The world has to be passed along, because the names are looked up among its vobs.
    zCWayNet* read = ReadNet(header + body, world);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(Names(*read), (std::vector<std::string>{"WP_A", "WP_B", "WP_C"}));
    EXPECT_EQ(WayNames(*read), (std::vector<std::string>{"WP_B-WP_C", "WP_A-WP_B"}));
    EXPECT_TRUE(Near(read->LookupWaypoint("WP_C")->GetPositionWorld(), zVECTOR3(100, 0, 100)));
    // The markers have left the world and the waypoints let go of them.
    EXPECT_EQ(world->LookupVobByName("WP_A"), nullptr);
    // Only the plain vob is left; the three markers were taken out during the import.
    EXPECT_EQ(world->GetVobCount(), 1);
    for (zCWaypoint* wp : read->GetWaypointList()) EXPECT_EQ(wp->GetVob(), nullptr);
    read->Release();
    world->Release();
}

TEST_F(WaynetTest, DamagedArchivesAreRefusedWithoutLeaks) {
    const std::string header =
        "Velkor Archive\nver 1\nzCArchiverGeneric\nASCII\nsaveGame 0\nEND\nobjects 3\nEND\n\n";
    testsupport::LogCapture log;
    // The first three bodies claim two thousand million entries and are the three caught by the
    // count check. The fourth has a net in a waypoint's place. In the last one the right end
    // refers back to object 1, the left end, so no way may come of it.
    const char* bodies[] = {
        // Counts far beyond the entries.
        "[net zCWayNet 0 0]\nwaynetVersion=int:1\nnumWaypoints=int:2000000000\n[]\n",
        "[net zCWayNet 0 0]\nwaynetVersion=int:1\nnumWaypoints=int:0\nnumWays=int:2000000000\n[]\n",
        "[net zCWayNet 0 0]\nwaynetVersion=int:0\nnumWaypoints=int:2000000000\nnumWays=int:-5\n[]\n",
        // An object of another class where a waypoint belongs.
        "[net zCWayNet 0 0]\nwaynetVersion=int:1\nnumWaypoints=int:1\n[waypoint0 zCWayNet 0 1]\n[]\n[]\n",
        // A way from a waypoint to itself.
        ("[net zCWayNet 0 0]\nwaynetVersion=int:1\nnumWaypoints=int:0\nnumWays=int:1\n"
         "[wayl0 zCWaypoint 0 1]\nwpName=string:A\n[]\n[wayr0 \xA7 0 1]\n[]\n[]\n"),
    };
    for (const char* body : bodies) {
        zCWayNet* read = ReadNet(header + body);
        // Both outcomes are allowed: the archive is refused as a whole, or a net comes back with
        // what could be read.
        if (!read) continue;
        EXPECT_LE(read->GetNumWaypoints(), 1);
        EXPECT_EQ(read->GetNumWays(), 0);
        // A waypoint that did come through must be held by the net alone, with no reference left
        // from the part that failed.
        for (zCWaypoint* wp : read->GetWaypointList()) EXPECT_EQ(wp->GetRefCtr(), 1);
        read->Release();
    }
    // The counts no archive of that size holds refuse it at once.
    EXPECT_EQ(log.Count("is more than the rest of the archive holds"), 3);
    // Comes from the fourth body: an object of the wrong class is treated like a missing entry.
    EXPECT_EQ(log.Count("D: WAYNET: waypoint entry 0 missing; way net truncated"), 1);
}

// ---- ground ---------------------------------------------------------------------------

class GroundTest : public testing::Test {
protected:
    void SetUp() override {
        world = new zCWorld();
        stone = new zCMaterial("STONE");
    }
    void TearDown() override {
        // The world goes first, while the material that its polygons were made with still exists.
        world->Release();
        stone->Release();
    }
    zCWorld* world = nullptr;
    zCMaterial* stone = nullptr;
    // Holds the polygons the tree is built from. As a member it lives until after TearDown, and so
    // outlasts the world.
    Ground ground;
};

TEST_F(GroundTest, HeightsDropOntoTheGround) {
    // The square reaches 100 units from the origin to each side. OVER stands above it, while
    // BESIDE at x = 500 is well outside.
    ground.AddSquare(0, 100, true, stone);
    zCBspTreeTestAccess::BuildFlat(*world->GetBspTree(), ground.Polys());
    zCWayNet* net = world ? new zCWayNet(world) : nullptr;
    zCWaypoint* over = MakeWp("OVER", zVECTOR3(10, 500, 10));
    zCWaypoint* beside = MakeWp("BESIDE", zVECTOR3(500, 500, 0));
    zCWaypoint* high = MakeWp("HIGH", zVECTOR3(0, 1200, 0));  // ground beyond the ray
    net->InsertWaypoint(over);
    net->InsertWaypoint(beside);
    net->InsertWaypoint(high);
    net->CorrectHeights();
    // The waypoint ends 50 units above the ground at 0, not on it.
    EXPECT_TRUE(Near(over->GetPositionWorld(), zVECTOR3(10, 50, 10)));
    // Where no ground is found, the position stays exactly as it was.
    EXPECT_TRUE(Near(beside->GetPositionWorld(), zVECTOR3(500, 500, 0)));
    EXPECT_TRUE(Near(high->GetPositionWorld(), zVECTOR3(0, 1200, 0)));
    net->Release();
}

TEST_F(GroundTest, GroundProfileFindsChasmsAndJumpableOnes) {
    // Ledge at x in [-50, 50], pit floor 500 below from 50 to 350, and
    // (optionally) the far ledge at [350, 450].
    struct Case {
        bool farLedge;
        float chasm;
        int jumpable;
    };
    const Case cases[] = {{true, 500.0f, 1}, {false, 500.0f, 0}};
    for (const Case& c : cases) {
        // The polygons live only for this round, so the tree has to be emptied at the end of the
        // loop body, before they go and before the next case builds its own.
        Ground g;
        g.AddSquare(0, 50, true, stone, zVECTOR3(0, 0, 0));
        // Centred at 200 and reaching 150 to each side, the pit covers x from 50 to 350 and joins
        // the ledges without a gap.
        g.AddSquare(-500, 150, true, stone, zVECTOR3(200, 0, 0));
        if (c.farLedge) g.AddSquare(0, 50, true, stone, zVECTOR3(400, 0, 0));
        zCBspTreeTestAccess::BuildFlat(*world->GetBspTree(), g.Polys());
        NetHolder net(world);
        zCWaypoint* l = MakeWp("L", zVECTOR3(0, 50, 0));
        zCWaypoint* r = MakeWp("R", zVECTOR3(400, 50, 0));
        net->CreateWay(l, r);
        l->Release();
        r->Release();
        zCWay* way = net->GetWayList().front();
        way->MeasureGroundProfile(world);
        // The depth is the drop from the near ledge at 0 to the pit at -500; the far ledge makes
        // no difference to it.
        EXPECT_FLOAT_EQ(way->GetChasmDepth(), c.chasm) << c.farLedge;
        // The way is jumpable only if the ground comes back up before the far end. Without the far
        // ledge the chasm has no other side.
        EXPECT_EQ(way->IsJumpable(), c.jumpable) << c.farLedge;
        world->GetBspTree()->ClearTree();
    }
    // Shorter than one sample: nothing measured.
    NetHolder net(world);
    zCWaypoint* l = MakeWp("L", zVECTOR3(0, 50, 0));
    // The ends are just 19 units apart, so the way is too short for a single sample and the depth
    // keeps its starting value of 0.
    zCWaypoint* r = MakeWp("R", zVECTOR3(19, 50, 0));
    net->CreateWay(l, r);
    l->Release();
    r->Release();
    net->GetWayList().front()->MeasureGroundProfile(world);
    EXPECT_EQ(net->GetWayList().front()->GetChasmDepth(), 0.0f);
}

TEST_F(GroundTest, SpotsAreReservedByTimeAndByPresence) {
    const float savedTotal = ztimer.totalMillis;
    ztimer.totalMillis = 1000.0f;
    zCVobSpot* spot = new zCVobSpot();
    TestVob* holder = NewVob("HOLDER");
    TestVob* other = NewVob("OTHER");
    // All three vobs stand at the origin, so with these boxes the holder is at the spot from the
    // beginning.
    holder->AssignLocalBBox(zTAlignedBox3D(zVECTOR3(-10, -10, -10), zVECTOR3(10, 10, 10)));
    other->AssignLocalBBox(zTAlignedBox3D(zVECTOR3(-10, -10, -10), zVECTOR3(10, 10, 10)));
    EXPECT_FALSE(spot->CanBeUsedBy(other));  // in no world
    world->InsertVob(spot);
    world->InsertVob(holder);
    world->InsertVob(other);
    // The reservation counts from the clock: 1000 + 5000 makes it end at 6000.
    spot->MarkAsUsed(5000.0f, holder);
    EXPECT_FALSE(spot->CanBeUsedBy(other));
    // The reservation shuts out others, never the one who holds it.
    EXPECT_TRUE(spot->CanBeUsedBy(holder));
    ztimer.totalMillis = 6000.0f;  // reservation over, holder still there
    EXPECT_FALSE(spot->CanBeUsedBy(other));
    // At z = 75 the holder's box reaches from 65 to 85, clear of the spot. With the time over too,
    // nothing keeps the spot taken. OTHER still stands there, but only the holder's presence
    // counts.
    holder->SetWorldPos(zVECTOR3(0, 0, 75));  // left the box
    EXPECT_TRUE(spot->CanBeUsedBy(other));
    EXPECT_EQ(spot->GetHolder(), nullptr);
    ztimer.totalMillis = savedTotal;
    // The casts give the list a single element type, which the loop over a braced list needs.
    for (zCVob* vob : {static_cast<zCVob*>(spot), static_cast<zCVob*>(holder), static_cast<zCVob*>(other)})
        vob->Release();
}

}  // namespace

namespace {

TEST(WorldWaynet, TheWorldOwnsANetAndRenewsItWhenCleared) {
    zCWorld* world = new zCWorld();
    zCWayNet* net = world->GetWayNet();
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(net->GetWorld(), world);
    net->InsertWaypoint(MakeWp("A", {}));
    // Keeps the old net alive through the clearing, so that its reference count can still be read
    // afterwards.
    net->AddReference();
    world->ClearVobs();
    EXPECT_NE(world->GetWayNet(), nullptr);
    // The world now has a different, empty net. A pointer fetched before ClearVobs no longer names
    // the world's net.
    EXPECT_EQ(world->GetWayNet()->GetNumWaypoints(), 0);
    EXPECT_EQ(net->GetRefCtr(), 1);  // the world gave its reference back
    net->Release();
    world->Release();
}

}  // namespace
