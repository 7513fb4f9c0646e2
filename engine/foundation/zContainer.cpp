/*
 * Out-of-line helpers through which the array templates report fatal access errors and sort raw
 * bytes.
 */
#include "engine/foundation/zContainer.h"

#include "engine/foundation/zError.h"

#include <cstdlib>

namespace zContainerDetail {

void ReportCheckedAccess(const char* text) { LogFatalText(text); }

void QuickSortBytes(void* base, size_t n, size_t size, int (*compare)(const void*, const void*)) {
    // Elements that compare equal may end up in any order.
    std::qsort(base, n, size, compare);
}

}  // namespace zContainerDetail
