// The prototypes of the visual classes that load files, in registry order.
#pragma once

#include "engine/world/zVisual.h"

#include <vector>

struct zCVisualTestAccess {
    static const std::vector<zCVisual*>& VisualClasses() { return zCVisual::VisualClassList(); }
};
