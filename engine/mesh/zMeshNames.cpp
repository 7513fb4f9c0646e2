/*
 * Vets a mesh name as plain text, first as a whole, then part by part between slashes of either
 * kind.
 */
#include "engine/mesh/zMeshNames.h"

bool zIsSafeMeshName(const zSTRING& name) {
    if (name.empty()) return false;
    if (name[0] == '\\' || name[0] == '/') return false;
    if (name.find(':') != std::string::npos) return false;
    if (name.find('\0') != std::string::npos) return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("\\/", start);
        if (end == std::string::npos) end = name.size();
        // Exact match only, so "a..b" passes.
        if (name.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}
