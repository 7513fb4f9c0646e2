#pragma once

#include "engine/foundation/zString.h"

// Names of mesh and model files that come from worlds, scripts and compiled
// files must stay below their data directory: no absolute path, no drive or
// stream (":"), no ".." part and no NUL.
bool zIsSafeMeshName(const zSTRING& name);
