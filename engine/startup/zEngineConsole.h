// The engine console's per-frame heap display and the large-box listing.
#pragma once

#include "engine/foundation/zMemory.h"
#include "engine/world/zWorld.h"

#include <vector>

// The heap statistics, drawn once per frame on the screen view while shown:
// rows from y = 5000 one line apart, labels at x = 2600, values at 5600 and
// the difference to the previous frame at 7200.
struct zTShowMemText {
    int x;
    int y;
    zSTRING text;
};
class zCShowMemCallback : public zCWorldPerFrameCallback {
public:
    void DoWorldPerFrameCallback(zCWorld* world, zCViewCamera* camera) override;
    // The texts of one frame for a line height; the statistics read become
    // the previous frame's.
    std::vector<zTShowMemText> Compose(int lineHeight);

private:
    friend struct zCShowMemCallbackTestAccess;
    // Where the allocator statistics come from: the program's allocator
    // when null.
    using StatisticsSource = void (*)(zTMallocStats& stats);
    static StatisticsSource statisticsSource;

    zTMallocStats previous{};
};

// Names the visual of every vob wider than 5000 along an axis (zones and
// static lights left out); the lines go to the debug text.
class zCVobCallback_PrintBigBBox : public zCVobCallback {
public:
    void HandleVob(zCVob* vob, void* parameter) override;
    int found = 0;
};

zCShowMemCallback* GetShowMemCallback();
// The console's process-wide state back to the start (tests): the heap
// display detached and deleted, the fog zones insertable again, the drawing
// switches its commands flip back to their start.
void ResetEngineConsoleState();
