// Catches Fatal reports and failed consistency checks while a FatalCatcher
// lives: the log's fatal routine and the check report only count instead of
// ending the program. The previous routines are restored after.
#pragma once

#include "engine/foundation/zAssert.h"
#include "engine/foundation/zError.h"

#include <atomic>

namespace testsupport {

class FatalCatcher {
public:
    FatalCatcher();
    ~FatalCatcher();
    FatalCatcher(const FatalCatcher&) = delete;
    FatalCatcher& operator=(const FatalCatcher&) = delete;

    // Fatal reports and failed checks since this catcher began.
    int Count() const;

private:
    zERROR::FatalHandler previous;
    void (*previousCheck)(const char*, const char*, unsigned, const zSTRING&);
    int start;
};

}  // namespace testsupport
