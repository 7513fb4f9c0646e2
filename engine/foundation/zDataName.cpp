/*
 * Screens file names by their text alone: a plain character scan first, then a walk over the parts
 * between separators.
 */
#include "engine/foundation/zDataName.h"

bool zHasParentPart(const zSTRING& name) {
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("\\/", start);
        if (end == std::string::npos) end = name.size();
        // Whole parts only: "A/../B" matches, "A..B" does not.
        if (name.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

bool zIsNameBelowRoot(const zSTRING& name) {
    if (name.empty() || name[0] == '\\' || name[0] == '/') return false;
    if (name.find(':') != std::string::npos || name.find('\0') != std::string::npos) return false;
    return !zHasParentPart(name);
}
