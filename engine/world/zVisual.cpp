/*
 * Picks, shares and swaps the visuals that vobs show. InitVisualClasses fills a list of prototypes
 * from the class registry and LoadVisual asks those prototypes for a file, so it finds nothing
 * before that call or after CleanupVisualClasses. zCVob::SetVisual loads by this path, then moves
 * the vob's reference, world notices, box and collision kind over to the new visual. Coarser
 * visuals hang on a linked chain that SelectLodVisual walks by distance, and placeholders sit in a
 * cache with one entry per vob class.
 */
#include "engine/world/zVisual.h"

#include "engine/foundation/zError.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <map>

zCLASS_DEFINITION_ABSTRACT(zCVisual, zCObject, 0, 0)
zCLASS_DEFINITION_ABSTRACT(zCVisualAnimate, zCVisual, 0, 0)

namespace {

// The lists below are never destroyed: the engine's shutdown releases what
// they hold. A program that ends without it (the fast exit) must not have
// their storage freed under the visuals, which would then be held by
// nothing.

// Placeholder visual per vob class (null entries too: a failed load is not
// tried again); one reference each.
std::map<const zCClassDef*, zCVisual*>& PlaceholderCache() {
    static auto* const cache = new std::map<const zCClassDef*, zCVisual*>();
    return *cache;
}

}  // namespace

// ---- the visual ---------------------------------------------------------------------

zCVisual::~zCVisual() {
    nextLodVisual = nullptr;
    prevLodVisual = nullptr;
}

void zCVisual::AddLodVisual(zCVisual* lodVisual) {
    if (!lodVisual) return;
    zCVisual* last = this;
    // A visual already in the chain is not linked again (that would close a loop).
    for (zCVisual* v = this; v; v = v->nextLodVisual) {
        if (v == lodVisual) return;
        last = v;
    }
    last->nextLodVisual = lodVisual;
    // Whatever followed the added visual before is cut off here, so a chain is built by adding its
    // visuals one at a time.
    lodVisual->nextLodVisual = nullptr;
    lodVisual->prevLodVisual = last;
}

// Takes the first visual whose far distance is not exceeded, so far distances have to rise along
// the chain for each visual to get its turn. Beyond the last far distance the result is null with
// alpha 0.
void zCVisual::SelectLodVisual(float distance, zCVisual*& lodVisual, float& alpha) {
    zCVisual* current = this;
    while (current && distance > current->lodFarDistance) current = current->nextLodVisual;
    if (!current) {
        lodVisual = nullptr;
        alpha = 0.0f;
        return;
    }
    lodVisual = current;
    alpha = 1.0f;
    // Alpha falls linearly between the two distances. With the defaults 49000 and 50000, a
    // distance of 49500 gives (50000 - 49500) / 1000 = 0.5.
    if (distance > current->lodNearFadeOutDistance) {
        const float range = current->lodFarDistance - current->lodNearFadeOutDistance;
        alpha = range > 0.0f ? (current->lodFarDistance - distance) / range : 0.0f;
    }
}

// ---- the list of visual classes ----------------------------------------------------------

void zCVisual::InitVisualClasses() {
    // Dropping the old prototypes first lets the list be rebuilt without double entries.
    CleanupVisualClasses();
    const int count = zCClassDef::GetNumClassDefs();
    for (int i = 0; i < count; ++i) {
        zCClassDef* classDef = zCClassDef::GetClassDefByIndex(i);
        if (!classDef || classDef->IsAbstract()) continue;
        if (!zCClassDef::IsSubclassOf(zCVisual::GetStaticClassDef(), classDef)) continue;
        auto* prototype = static_cast<zCVisual*>(classDef->CreateNewInstance());
        if (!prototype) continue;
        // A class without extensions can't be picked by file name, so its instance goes at once. A
        // listed prototype keeps its creation reference until CleanupVisualClasses.
        if (prototype->ExtensionAt(0)) VisualClassList().push_back(prototype);
        else prototype->Release();
    }
}

void zCVisual::CleanupVisualClasses() {
    for (zCVisual* prototype : VisualClassList()) prototype->Release();
    VisualClassList().clear();
}

// One prototype per visual class that loads files, in registry order.
std::vector<zCVisual*>& zCVisual::VisualClassList() {
    static auto* const list = new std::vector<zCVisual*>();
    return *list;
}

zCVisual* zCVisual::LoadVisual(const zSTRING& fileName) {
    for (zCVisual* prototype : VisualClassList()) {
        for (int i = 0;; ++i) {
            const zSTRING* extension = prototype->ExtensionAt(i);
            if (!extension) break;
            // The extension may stand anywhere in the name, not just at its end. The first match
            // decides: when that class fails to load the file, no later class is tried.
            if (extension->Length() > 0 && fileName.FindText(0, extension->ToChar()) >= 0)
                return prototype->CreateFromFile(fileName);
        }
    }
    return nullptr;
}

// ---- the vob's visual -------------------------------------------------------------------------

void zCVob::SetVisual(zCVisual* newVisual) {
    if (zvobGlobals.ignoreVisuals || newVisual == visual) return;
    if (visual) {
        // The old visual must be told before the release, which may destroy it.
        if (homeWorld) visual->OnVobLeaveWorld(this, homeWorld);
        visual->Release();
        visual = nullptr;
    }
    if (!newVisual) {
        flags1.showVisual = 0;
        return;
    }
    newVisual->AddReference();
    visual = newVisual;
    visual->OnAttachToVob(this);
    flags1.showVisual = 1;

    // The box refresh can open and close a movement phase, and the end of a phase is where the
    // collision switches take effect. Both are therefore off during the refresh and restored
    // afterwards.
    const bool cdStat = GetCollDetStat();
    const bool cdDyn = GetCollDetDyn();
    SetCollDetStat(false);
    SetCollDetDyn(false);
    RefreshBBoxFromVisual();
    SetCollDetDyn(cdDyn);
    SetCollDetStat(cdStat);
    SelectCollObjectKindByVisual();
    if (homeWorld && visual) visual->OnVobEnterWorld(this, homeWorld);
}

void zCVob::SetVisual(const zSTRING& visualFileName) {
    if (visualFileName.Length() == 0 || zvobGlobals.ignoreVisuals) return;
    // Visual names are kept in upper case, so the name is converted before the comparison; asking
    // for the visual already shown loads nothing.
    zSTRING name = visualFileName;
    name.MakeUpperCase();
    if (visual && visual->GetVisualName() == name) return;
    zCVisual* loaded = zCVisual::LoadVisual(name);
    if (loaded) {
        // SetVisual takes its own reference, so the one from loading is dropped afterwards. A
        // failed load leaves the current visual in place.
        if (loaded != visual) SetVisual(loaded);
        loaded->Release();
        return;
    }
    zERR_FAULT(zSTRING("D: (zCVob::SetVisual): could not load visual '") + visualFileName + "' for vobName '" +
               QueryName() + "' of class '" + GetClassDescriptor()->GetClassName() + "'");
}

zCVisual* zCVob::GetPlaceholderVisual() {
    const zCClassDef* classDef = GetClassDescriptor();
    auto& cache = PlaceholderCache();
    // A hit may be null, meaning that both files failed earlier for this class. The caller gets no
    // reference of its own; the cache holds it.
    if (auto it = cache.find(classDef); it != cache.end()) return it->second;
    zCVisual* placeholder = zCVisual::LoadVisual(zSTRING("INVISIBLE_") + classDef->GetClassName() + ".3DS");
    if (!placeholder) placeholder = zCVisual::LoadVisual("INVISIBLE_DEFAULT.3DS");
    cache[classDef] = placeholder;
    return placeholder;
}

void zCVob::ReleasePlaceholderVisuals() {
    for (auto& [classDef, placeholder] : PlaceholderCache())
        if (placeholder) placeholder->Release();
    PlaceholderCache().clear();
}
