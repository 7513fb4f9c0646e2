// zCVisual: what a world object shows (meshes, models, particle effects,
// decals ...). This is the common base: the operations that objects, the
// world's drawing and the ray casts use, the chain of coarser levels of
// detail, and the process-wide list of visual classes that picks the class
// for a file name by its extension.
#pragma once

#include "engine/foundation/zObject.h"
#include "engine/spatial/zBBox3D.h"
#include "engine/world/zTraceRay.h"

#include <vector>

class zCVob;
class zCWorld;
class zCVobLight;
struct zTOrientedBox3D;
struct zTRenderContext;

class zCVisual : public zCObject {
    zCLASS_DECLARATION(zCVisual)
public:
    zCVisual() = default;
    // Clears the chain links; the rest of the chain is left alone.
    ~zCVisual() override;

    virtual bool Render(zTRenderContext& renderContext) = 0;
    // True: GetBounds is in object space.
    virtual bool HasLocalBBox() const { return true; }
    virtual zTAlignedBox3D GetBounds() = 0;
    virtual zTOrientedBox3D* GetOrientedBox() { return nullptr; }
    // The name the visual was loaded by (upper case). (The object name
    // query of zCObject is not virtual, so the visual's has its own name.)
    virtual zSTRING GetVisualName() = 0;
    virtual bool IsVisualFinished() { return false; }
    virtual void OnAttachToVob(zCVob* vob) { (void)vob; }
    virtual void ApplyDynamicLight(const std::vector<zCVobLight*>& lights, const zMATRIX4& vobMatrix) {
        (void)lights;
        (void)vobMatrix;
    }
    // Visuals drawn together share a key; the base's is the visual itself.
    virtual const void* GetBatchKey() { return this; }
    // False: ray tests stop at the object's box.
    virtual bool SupportsRayTrace() { return false; }
    // Ray in object space.
    virtual bool IntersectRay(const zVECTOR3& start, const zVECTOR3& ray, int flags, zTTraceRayReport& report) {
        (void)start;
        (void)ray;
        (void)flags;
        (void)report;
        return true;
    }
    virtual void OnVobLeaveWorld(zCVob* vob, zCWorld* world) {
        (void)vob;
        (void)world;
    }
    virtual void OnVobEnterWorld(zCVob* vob, zCWorld* world) {
        (void)vob;
        (void)world;
    }
    // The file extensions the class loads (".3DS" ...), null past the last.
    virtual const zSTRING* ExtensionAt(int index) const {
        (void)index;
        return nullptr;
    }
    // The visual of the chain to draw at a camera distance, and its alpha.
    virtual void SelectLodVisual(float distance, zCVisual*& lodVisual, float& alpha);
    virtual bool UsesAlphaTest() { return false; }
    virtual void SetAlphaTest(bool on) { (void)on; }
    // A new visual of the class loaded from the file (one reference), or null.
    virtual zCVisual* CreateFromFile(const zSTRING& fileName) {
        (void)fileName;
        return nullptr;
    }

    // Appends a coarser visual at the end of the chain (no reference taken).
    void AddLodVisual(zCVisual* lodVisual);
    zCVisual* GetNextLodVisual() const { return nextLodVisual; }
    zCVisual* GetPrevLodVisual() const { return prevLodVisual; }
    void SetLodFarDistance(float distance) { lodFarDistance = distance; }
    void SetLodNearFadeOutDistance(float distance) { lodNearFadeOutDistance = distance; }
    float GetLodFarDistance() const { return lodFarDistance; }
    float GetLodNearFadeOutDistance() const { return lodNearFadeOutDistance; }

    // The list of visual classes: one prototype per creatable visual class
    // that names at least one extension, in the registry's (name) order.
    static void InitVisualClasses();
    static void CleanupVisualClasses();
    // Finds the class for the name (the first class, and its first
    // extension, contained in the name) and lets it load the file; null when
    // no extension matches or the load fails.
    static zCVisual* LoadVisual(const zSTRING& fileName);

protected:
    friend struct zCVisualTestAccess;
    // One prototype per visual class that loads files, in registry order.
    static std::vector<zCVisual*>& VisualClassList();

    zCVisual* nextLodVisual = nullptr;  // not counted
    zCVisual* prevLodVisual = nullptr;  // not counted
    float lodFarDistance = 50000.0f;
    float lodNearFadeOutDistance = 49000.0f;

public:
    // (needed by the demo world) The visual's part of an awake vob's frame
    // step (the model advances its animations and moves the vob by its root
    // motion); nothing for other visuals.
    virtual void StepForVob(zCVob* vob) { (void)vob; }
};

// Visuals that play animations.
class zCVisualAnimate : public zCVisual {
    zCLASS_DECLARATION(zCVisualAnimate)
public:
    virtual int PlayAnimation(const zSTRING& name) = 0;
    virtual void HaltAnimation(const zSTRING& name) = 0;
    virtual bool IsAnimationRunning(const zSTRING& name) = 0;
    // The name of the first animation, empty when there is none.
    virtual zSTRING GetFirstAnimationName() = 0;
};
