#include "engine/foundation/zCache.h"

// Constant-initialised: caches that are static objects of other files may
// link themselves in before this file's dynamic initialisation runs.
zCCacheBase* zCCacheBase::head = nullptr;
zCCacheBase* zCCacheBase::cursor = nullptr;
uint32_t zCCacheBase::tick = 0;

zCCacheBase::zCCacheBase() {
    next = head;
    prevLink = &head;
    if (head) head->prevLink = &next;
    head = this;
}

zCCacheBase::~zCCacheBase() {
    if (next) next->prevLink = prevLink;
    if (prevLink) *prevLink = next;
    if (cursor == this) cursor = nullptr;
}

uint32_t zCCacheBase::AgeNextCache() {
    zCCacheBase* cache = cursor ? cursor : head;
    if (cache) {
        cursor = cache;
        cache->Age();
        // A data object deleted by the ageing may own caches: a cache that
        // goes unlinks itself, and clears the cursor when it held it.
        if (cursor == cache) cursor = cache->next;
    }
    return ++tick;
}

void zCCacheBase::ClearAllCaches() {
    for (zCCacheBase* cache = head; cache; cache = cache->next) cache->Clear();
    cursor = nullptr;
}
