// Shared by the files of the external script functions: the argument readers
// and result writers of the calling convention, and one function per family
// that hands the family's handlers to the registry.
//
// A family file defines its handlers and one AddXxxHandlers function; the
// registry in oGameExternal.cpp calls each of them once. A function whose
// handler is added here must be removed from the placeholder list there.
#pragma once

#include "engine/foundation/zString.h"
#include "engine/script/zParser.h"

#include <utility>
#include <vector>

class oCNpc;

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
