// The rows of the NPC event-message executor: for every message class (in
// the order the executor tests them) and subtype, the handler that runs the
// message and what its answer means. Handlers answer nonzero when the
// message is finished and zero while it still runs; they keep their
// progress in the message. The subsystems that own a message's behaviour
// install their handlers into their rows.
#pragma once

#include "engine/foundation/zString.h"

#include <cstdint>

class oCNpc;
class zCEventMessage;

enum oTMsgOutcome : uint8_t {
    // Marked deleted when the handler answers finished, else left queued.
    oMSG_DONE_WHEN_FINISHED,
    // Marked deleted whatever the handler answers.
    oMSG_ALWAYS_DONE,
    // Not marked here: the handler ends the message itself (a queue flush)
    // or the event manager disposes of it.
    oMSG_NEVER_MARKED,
    // Marked deleted without running anything.
    oMSG_DELETE_UNEXECUTED,
};

// The message classes in the executor's test order.
enum oTMsgClass : int {
    oMSGCLASS_NONE = -1,
    oMSGCLASS_CUTSCENE = 0,
    oMSGCLASS_DAMAGE,
    oMSGCLASS_MOVEMENT,
    oMSGCLASS_ATTACK,
    oMSGCLASS_CONVERSATION,
    oMSGCLASS_WEAPON,
    oMSGCLASS_MANIPULATE,
    oMSGCLASS_USEITEM,
    oMSGCLASS_STATE,
    oMSGCLASS_MAGIC,
    oMSGCLASS_COUNT,
};

using oTNpcMsgHandler = int (*)(oCNpc& npc, zCEventMessage& message);

class oCNpcEventTable {
public:
    struct Row {
        oTMsgOutcome outcome = oMSG_DELETE_UNEXECUTED;
        oTNpcMsgHandler handler = nullptr;
    };

    // The first class of the test order the message is of (derived classes
    // count as their base); oMSGCLASS_NONE for other messages.
    static oTMsgClass ClassOf(const zCEventMessage* message);
    static int NumSubTypes(oTMsgClass messageClass);
    // A subtype out of its class's range gives oMSG_DELETE_UNEXECUTED.
    static Row GetRow(oTMsgClass messageClass, int subType);

    // The cutscene file an "EV_CUTSCENE" message names: ".CS" is appended
    // unless the name holds a dot at position 1 or later; empty stays empty.
    static zSTRING CutsceneFileName(const zSTRING& name);

private:
    // The row of a subtype within its class's range; null otherwise.
    static Row* FindRow(oTMsgClass messageClass, int subType);
    friend struct oCNpcEventTableTestAccess;
};
