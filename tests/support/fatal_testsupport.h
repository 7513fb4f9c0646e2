// Catches Fatal reports while a FatalCatcher lives: the log's fatal routine
// only counts instead of ending the program. The previous routine is
// restored after.
#pragma once

#include "engine/foundation/zError.h"

#include <atomic>

namespace testsupport {

class FatalCatcher {
public:
    FatalCatcher();
    ~FatalCatcher();
    FatalCatcher(const FatalCatcher&) = delete;
    FatalCatcher& operator=(const FatalCatcher&) = delete;

    // Fatal reports since this catcher began.
    int Count() const;

private:
    zERROR::FatalHandler previous;
    int start;
};

}  // namespace testsupport
