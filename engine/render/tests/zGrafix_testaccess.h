// Counts the picture handles that hold an image.
#pragma once

#include "engine/render/zGrafix.h"

struct zCGrafixHandleTestAccess {
    static int CountListedHandles() {
        int n = 0;
        for (zCGrafixHandle* h = zCGrafixHandle::first; h; h = h->next) ++n;
        return n;
    }
};
