// Names of data files that come from data (worlds, scripts, models, compiled
// files) must stay below the data root.
#pragma once

#include "engine/foundation/zString.h"

// Whether some part of the name between separators ("\" or "/") is "..".
bool zHasParentPart(const zSTRING& name);

// Whether the name stays below the directory it is looked up in: not empty,
// no absolute path, no drive, host or stream (":"), no ".." part and no zero
// byte.
bool zIsNameBelowRoot(const zSTRING& name);
