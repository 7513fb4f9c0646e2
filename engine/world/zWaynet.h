// The way net: named waypoints joined by undirected ways, owned by a world.
// Characters find routes through it (zCWayNet::FindRoute), game code looks
// waypoints up by name, and the world file stores it in its "WayNet" chunk.
//
// Waypoints are reference counted objects (the net holds one reference to
// each); ways belong to the net. Both are made through the object factory
// (theObjectFactory->NewWaypoint / NewWay) so that the game can hand out its
// own subclasses with their own usability tests.
//
// The route search is a best-first search with integer Manhattan costs. Its
// state lives in the waypoints and ways and is told apart from the state of
// earlier searches by a search stamp, so no reset pass is needed.
//
// Also here: the marker objects of the object tree that belong to the net
// (zCVobWaypoint, zCVobStartpoint) and the free point zCVobSpot that one
// character at a time may reserve.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zObject.h"
#include "engine/foundation/zString.h"
#include "engine/world/zVob.h"

#include <cstdint>
#include <deque>
#include <vector>

class zCArchiver;
class zCRoute;
class zCWay;
class zCViewCamera;
class zCWayNet;
class zCWorld;

// A marker object for a waypoint in the object tree.
class zCVobWaypoint : public zCVob {
    zCLASS_DECLARATION(zCVobWaypoint)
public:
    zCVobWaypoint();
};

// The place where the player starts in a world.
class zCVobStartpoint : public zCVob {
    zCLASS_DECLARATION(zCVobStartpoint)
public:
    zCVobStartpoint();
};

// A free point that one character at a time may reserve.
class zCVobSpot : public zCVob {
    zCLASS_DECLARATION(zCVobSpot)
public:
    zCVobSpot() = default;

    // The vob holds the spot for the given milliseconds of the frame timer's
    // running total from now.
    void MarkAsUsed(float milliseconds, zCVob* vob);
    // False while another vob's reservation runs, for a spot in no world, and
    // while the holder still stands in the box of 100 x 200 x 100 units
    // around the spot; otherwise the spot is freed and true.
    bool CanBeUsedBy(zCVob* vob);

    zCVob* GetHolder() const { return holder; }
    float GetFreeUntil() const { return freeUntil; }

private:
    float freeUntil = 0.0f;
    zCVob* holder = nullptr;  // no reference held
};

class zCWaypoint : public zCObject {
    zCLASS_DECLARATION(zCWaypoint)
public:
    zCWaypoint() = default;
    ~zCWaypoint() override;

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    // Whether the vob may step on the waypoint; the game refines it.
    virtual bool CanBeUsedBy(const zCVob* vob) {
        (void)vob;
        return true;
    }

    zVECTOR3* GetLocation() { return &position; }
    const zVECTOR3& GetPositionWorld() const { return position; }
    void SetPositionWorld(const zVECTOR3& pos) { position = pos; }
    const zVECTOR3& GetAtVectorWorld() const { return direction; }
    void SetAtVectorWorld(const zVECTOR3& dir) { direction = dir; }
    int GetWaterDepth() const { return waterDepth; }
    void SetWaterDepth(int depth) { waterDepth = depth; }
    bool IsUnderWater() const { return underWater != 0; }
    void SetUnderWater(bool on) { underWater = on ? 1 : 0; }

    // The name; a waypoint with a marker first takes over its marker's name.
    const zSTRING& FetchName();
    const zSTRING& GetName() const { return name; }
    // The name in upper case; the marker gets the text as given. The place
    // in the net's name order does not change.
    void SetName(const zSTRING& text);
    // Name (upper case), position and facing of the marker, which the
    // waypoint then holds (one reference).
    void InitFromVob(zCVob* vob);
    // Deletes the ways still listed at the waypoint, takes the marker out of
    // its world and gives it back.
    void ReleaseWaysAndVob();

    zCVob* GetVob() const { return wpVob; }
    // The ways that end here, most recently connected first.
    const std::vector<zCWay*>& GetWayList() const { return wayList; }
    int GetNumWays() const { return static_cast<int>(wayList.size()); }

private:
    friend class zCWay;
    friend class zCWayNet;

    void UnlinkWay(zCWay* way);

    // Route search state (valid while searchStamp is the net's counter).
    int32_t searchStamp = 0;
    int32_t pathCost = 0;
    int32_t estimateCost = 0;
    int32_t score = 0;
    int32_t listState = 0;  // 0 in no list, 1 open, 2 closed
    zCWay* parentWay = nullptr;
    // Open list links (the open list is threaded through the waypoints).
    zCWaypoint* openPrev = nullptr;
    zCWaypoint* openNext = nullptr;

    int32_t waterDepth = 0;
    int32_t underWater = 0;
    zVECTOR3 position{0, 0, 0};
    zVECTOR3 direction{1, 0, 0};
    zSTRING name;
    zCVob* wpVob = nullptr;
    std::vector<zCWay*> wayList;  // front first; the ways are not owned
};

// An undirected way between two waypoints. The net owns its ways; a way is
// deleted with Release().
class zCWay : public zCObject {
    zCLASS_DECLARATION(zCWay)
public:
    zCWay() = default;
    ~zCWay() override;

    // Sets the ends, clears the measured values, lists the way at the front
    // of both ends' way lists and computes the cost.
    virtual void Connect(zCWaypoint* leftWp, zCWaypoint* rightWp);
    // Samples the ground every 20 units from the higher end and records a
    // chasm (a drop of more than 200 over the first half) and whether the
    // ground rises again enough to jump it.
    virtual void MeasureGroundProfile(zCWorld* world);
    // The drop as a positive depth; 0 when none was measured.
    virtual float GetChasmDepth() const { return -chasmDepth; }
    virtual int IsJumpable() const { return jumpable; }
    virtual bool CanBeUsedBy(const zCVob* vob) {
        (void)vob;
        return true;
    }
    virtual bool IsObjectOnWay(const zCVob* vob) {
        (void)vob;
        return false;
    }

    // 15/16 of the largest coordinate difference plus 3/8 of the others.
    float LengthEstimate() const;
    // The estimate over x and z only, times 0.8.
    float JumpDistance() const;

    zCWaypoint* GetLeftWaypoint() const { return left; }
    zCWaypoint* GetRightWaypoint() const { return right; }
    // The end that is not `from` (the left end unless `from` is the left).
    zCWaypoint* GetGoalWaypoint(const zCWaypoint* from) const { return left == from ? right : left; }
    int GetCost() const { return cost; }

private:
    friend class zCWayNet;

    int32_t cost = 0;
    int32_t searchStamp = 0;
    float chasmDepth = 0.0f;
    int32_t jumpable = 0;
    zCWaypoint* left = nullptr;
    zCWaypoint* right = nullptr;

public:
    // (needed by charmove)
    // Debug drawing (zWaynetDraw.cpp): a red line between the ends through
    // the camera; the label "  [C]", "  [J]" or "  [CJ]" for a chasm and a
    // jumpable way ("" for neither).
    void Draw(zCViewCamera* camera);
    zSTRING GetDrawLabel() const;

    // (needed by pmeshrest) Writes the name labels of near way ends at a
    // position in the screen view's virtual units; the user interface
    // installs its screen text writer here (none: no labels).
    using LabelWriter = void (*)(int x, int y, const zSTRING& text);
    static LabelWriter s_labelWriter;
};

// A found route: the ways from the start to the target in walking order.
// Made by zCWayNet::CreateRoute and owned by the caller. It refers to the
// net's waypoints and ways without holding them: drop routes before the net
// is edited.
class zCRoute {
public:
    zCRoute() = default;
    virtual ~zCRoute() = default;
    zCRoute(const zCRoute&) = delete;
    zCRoute& operator=(const zCRoute&) = delete;

    // Advances one way and returns the waypoint at its far end; null when
    // the route is finished. A route without ways hands out its single
    // waypoint once.
    zCWaypoint* GetNextWaypoint();
    zCWay* GetCurrentWay() const { return currentWay; }
    zCWaypoint* GetCurrentWaypoint() const { return currentWp; }
    zCWaypoint* GetStartWaypoint() const { return startWp; }
    // Where a walker of the speed stands after the minutes (1 speed unit is
    // 100000 / 60 units per minute); false when it cannot be told.
    bool GetInterpolatedPosition(float speed, int minutes, zVECTOR3& out);

    int GetNumWays() const { return static_cast<int>(wayList.size()); }
    zCWay* GetWay(int index) const { return wayList[static_cast<size_t>(index)]; }

private:
    friend class zCWayNet;

    std::vector<zCWay*> wayList;
    zCWaypoint* startWp = nullptr;
    zCWaypoint* currentWp = nullptr;
    zCWay* currentWay = nullptr;
    int cursor = -1;  // position in wayList; -1 before the first step
};

class zCWayNet : public zCObject {
    zCLASS_DECLARATION(zCWayNet)
public:
    zCWayNet() = default;
    explicit zCWayNet(zCWorld* ownerWorld) : world(ownerWorld) {}
    ~zCWayNet() override;
    zCWayNet(const zCWayNet&) = delete;
    zCWayNet& operator=(const zCWayNet&) = delete;

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    zCWorld* GetWorld() const { return world; }
    void SetWorld(zCWorld* ownerWorld) { world = ownerWorld; }

    // ---- editing ------------------------------------------------------------------
    // Adds the waypoint in name order unless it is listed; takes over the
    // caller's reference (given back when it was listed already).
    void InsertWaypoint(zCWaypoint* waypoint);
    bool HasWaypoint(const zCWaypoint* waypoint) const;
    // By bisection over the name order; the name is compared byte for byte.
    zCWaypoint* LookupWaypoint(const zSTRING& wpName);
    // Joins the two waypoints (inserting them when they are not listed),
    // unless they are the same or joined already.
    void CreateWay(zCWaypoint* first, zCWaypoint* second);
    void DeleteWay(zCWaypoint* first, zCWaypoint* second);
    // Removes a listed waypoint with all its ways and its marker.
    void DeleteWaypoint(zCWaypoint* waypoint);
    // Drops every waypoint onto the ground below it (raised by 50).
    void CorrectHeights();
    // Takes every marker out of its world and gives it back.
    void DetachWaypointVobs();
    // The names that occur more than once (one entry per pair of copies,
    // ", " between entries); with `report` a Fault is logged when any exist.
    zSTRING CheckConsistency(bool report);

    int GetNumWaypoints() const { return static_cast<int>(waypointList.size()); }
    int GetNumWays() const { return static_cast<int>(wayList.size()); }
    // Name order.
    const std::vector<zCWaypoint*>& GetWaypointList() const { return waypointList; }
    // Most recently made first.
    const std::deque<zCWay*>& GetWayList() const { return wayList; }

    // ---- queries and routes ---------------------------------------------------------
    zCWaypoint* ClosestWaypoint(const zVECTOR3& pos);
    zCWaypoint* SecondClosestWaypoint(const zVECTOR3& pos);
    // A new route (the caller deletes it) or null; with a vob, waypoints and
    // ways that refuse it are not used.
    zCRoute* FindRoute(const zVECTOR3& from, const zVECTOR3& to, const zCVob* vob);
    zCRoute* FindRoute(const zVECTOR3& from, const zSTRING& toName, const zCVob* vob);
    zCRoute* FindRoute(const zSTRING& fromName, const zSTRING& toName, const zCVob* vob);
    bool SearchRoute(zCWaypoint* start, zCWaypoint* target, const zCVob* vob);
    // The route found by the last successful search that ended at target.
    zCRoute* CreateRoute(zCWaypoint* target);

    int GetSearchCounter() const { return searchCounter; }

    // Name order: byte order, a prefix first; never 0 (an equal name sorts
    // after the present one).
    static int CompareWaypointNames(zCWaypoint* newWp, zCWaypoint* presentWp);

private:
    void ReadOldFormat(zCArchiver& arc);
    zCWaypoint* WaypointFromWorldMarker(const zSTRING& wpName);
    void InsertSorted(zCWaypoint* waypoint);
    void AddWay(zCWaypoint* leftWp, zCWaypoint* rightWp);
    void UnlinkAndDeleteWay(zCWay* way);

    // Open list of the route search: threaded through the waypoints, kept in
    // score order at insertion time (an improved open waypoint keeps its
    // place), equal scores in insertion order.
    void OpenClear();
    void OpenInsert(zCWaypoint* waypoint);
    zCWaypoint* OpenPopFront();

    zCWorld* world = nullptr;
    std::vector<zCWaypoint*> waypointList;  // name order, one reference each
    std::deque<zCWay*> wayList;             // front first, owned
    zCWaypoint* openHead = nullptr;
    zCWaypoint* openTail = nullptr;
    int32_t searchCounter = 0;

public:
    // (needed by charmove)
    // Debug drawing of every way through the camera (zWaynetDraw.cpp).
    void Draw(zCViewCamera* camera);
};
