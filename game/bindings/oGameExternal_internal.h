// Shared by the files of the external script functions: the argument readers
// and result writers of the calling convention, and one function per family
// that hands the family's handlers to the registry.
//
// A family file defines its handlers and one AddXxxHandlers function; the
// registry in oGameExternal.cpp calls each of them once. A function whose
// handler is added here must be removed from the placeholder list there.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zString.h"
#include "engine/script/zParser.h"

#include <utility>
#include <vector>

class oCItem;
class oCMobInter;
class oCNpc;
class oCWorld;
class zCVob;

using oTScriptHandlerList = std::vector<std::pair<const char*, zTScriptExternal>>;

namespace oGameExternal {

// The parser that runs the handler (set by the machine before each call).
zCScriptParser& Parser();

// Argument readers: call them in reverse parameter order.
int PopInt();
float PopFloat();
zSTRING PopString();
// An instance argument as an NPC: null for null and for other objects.
oCNpc* PopNpc();
// An instance argument as a world object, an NPC or an item: null for null
// and for other objects.
zCVob* PopVob();

// Leaves a string result: the function's own result string is replaced and
// handed to the machine, which copies it into the script.
void ReturnString(zSTRING& own, zSTRING&& text);

}  // namespace oGameExternal

// The families. Each appends its (name, handler) pairs.
void AddNpcScriptHandlers(oTScriptHandlerList& list);
void AddNpcItemScriptHandlers(oTScriptHandlerList& list);
void AddSoundModelScriptHandlers(oTScriptHandlerList& list);
void AddWorldScriptHandlers(oTScriptHandlerList& list);
void AddActionQueueScriptHandlers(oTScriptHandlerList& list);
void AddLookupScriptHandlers(oTScriptHandlerList& list);
void AddInfoScriptHandlers(oTScriptHandlerList& list);
void AddStateScriptHandlers(oTScriptHandlerList& list);
void AddRoutineScriptHandlers(oTScriptHandlerList& list);
void AddDocumentScriptHandlers(oTScriptHandlerList& list);

// ---- world queries, world changes and the NPC senses -------------------------------------------
// The families of the world's questions and changes and of what an NPC
// senses, with the NPC queries they share.
void AddWorldQueryScriptHandlers(oTScriptHandlerList& list);
void AddWorldChangeScriptHandlers(oTScriptHandlerList& list);
void AddSenseScriptHandlers(oTScriptHandlerList& list);

// The filters of an NPC search over the perceived objects; a negative value
// lets every NPC pass.
struct oTNpcDetectFilter {
    int instance = -1;  // script instance index
    int guild = -1;  // true guild
    int state = -1;  // AI state function
    bool extended = false;  // fit for action only, the player only when allowed
    bool playerAllowed = true;
    int attitude = -1;  // the candidate's true guild towards the searcher's guild
};

// The spots where Wld_SpawnNpcRange tries to place one character: first 150
// units ahead of the NPC; after each failure a random distance between 100
// and 100 + range (the engine generator) along a direction that turns in
// steps of 18 degrees to one side up to 54, then the NPC's own place, then
// on to the other side from -18 degrees.
class oCNpcSpawnSpots {
public:
    explicit oCNpcSpawnSpots(const zMATRIX4& npcMatrix);
    const zVECTOR3& Spot() const { return spot; }
    // The spot failed: on to the next.
    void Fail(float range);

private:
    zMATRIX4 own;
    zMATRIX4 turning;
    zVECTOR3 origin;
    zVECTOR3 spot;
    float angle = 0.0f;
    float side = 1.0f;
};

namespace oGameExternal {

// The session's game world, or null.
oCWorld* ScriptSessionWorld();
// The NPC while the session world's NPC list holds it, else null.
oCNpc* NpcInSessionWorld(oCNpc* npc);
// Fit for action and under none of the spells that disable (33, 37, 39).
bool IsFitForScriptAction(const oCNpc& npc);
// The nearest perceived NPC passing the filter (the earlier one on equal
// distance); null for the player as searcher.
oCNpc* DetectNpcFiltered(oCNpc& self, const oTNpcDetectFilter& filter);
oCNpc* DetectNpcWithAttitude(oCNpc& self, oTNpcDetectFilter filter, int attitude);
// The nearest interactive object within 500 units whose scheme contains the
// text, that the NPC could use and whose centre it has a free line to.
oCMobInter* FindMobByScheme(oCNpc& self, const zSTRING& scheme);
// A free line from the NPC to the centre of the object's box.
bool HasFreeLineTo(oCNpc& self, zCVob* vob);
// The place of a spawn point: a waypoint of that name, else an object of
// that name; false when there is neither.
bool SpawnPointPosition(oCWorld& world, const zSTRING& name, zVECTOR3& position);
// A new NPC of the instance at the free place nearest to the spot, through
// the session's spawner; null when there is none (the NPC is gone again).
oCNpc* SpawnNpcAt(int instance, const zVECTOR3& spot);
// A new item of the instance (one reference for the caller), created
// through the world; null when the index names no item.
oCItem* NewScriptItem(oCWorld& world, int instance);
// A distance for the scripts: cut toward zero, 2147483647 beyond the int range.
int ScriptDistance(float distance);
// The fit NPCs around (perception range 2) whose guild is the NPC's true guild.
int CountComrades(oCNpc& self);
// A probe of that length along the NPC's facing: true when the level stops
// it; met is the object it hit first, if any.
bool ProbeWayAhead(oCNpc& self, float length, zCVob*& met);

}  // namespace oGameExternal
